// A whole LZMA package from data in memory: BuildPackage's counterpart for
// StorageLzma, every file of the recipe in LZMA records, in solid blocks.
// For tests and benchmarks; `zerud pack` streams its blocks instead
// (tools/zerud/lzma_pipeline.cpp), with the same bytes as the result.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/lzma_encoder.h"

// The recipe's files' contents go in (their `imploded` streams are not
// used); each record's spareValue becomes its unpacked size.
bool BuildLzmaPackage(const PackageRecipe& recipe, const LzmaSettings& settings, std::vector<uint8_t>* package,
                      std::string* error, PackageLayout* layout = nullptr);
