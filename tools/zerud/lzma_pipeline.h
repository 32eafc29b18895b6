// The records of an LZMA package: its files cut into solid blocks by size
// (LzmaBlockStarts), the blocks coded on every worker at once and written
// in file order as they complete. A block's bytes depend on its files
// alone, so the package is the same for any number of workers.
#pragma once

#include <vector>

#include "pack/archive_writer.h"
#include "pack/pack_inputs.h"
#include "pack_pipeline.h"

// WritePackRecords for settings.method StorageLzma.
bool WriteLzmaRecords(PackageStream* stream, const std::vector<PackFile>& files, const PackSettings& settings,
                      PackReport* report, PackProblem* problem);
