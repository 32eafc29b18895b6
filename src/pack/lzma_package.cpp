/*
 * Builds a package in memory: the file sizes fix where solid blocks begin, each block is encoded
 * whole, and its records then go out in recipe order through one stream.
 */
#include "pack/lzma_package.h"

#include <string.h>

#include "base/format.h"

bool BuildLzmaPackage(const PackageRecipe& recipe, const LzmaSettings& settings, std::vector<uint8_t>* package,
                      std::string* error, PackageLayout* layout) {
  std::vector<uint64_t> sizes;
  uint64_t total = 0;
  for (const PackageEntry& file : recipe.files) sizes.push_back(file.content.size()), total += file.content.size();
  // Past this check the total fits 32 bits, so the cast below drops nothing.
  if (total > 0xFFFFFFFFu) {
    *error = "the files exceed 4 GiB";
    return false;
  }
  // Filled locally and swapped in at the end, so a failure leaves the caller's package untouched.
  std::vector<uint8_t> out;
  MemorySink sink(&out);
  PackageStream stream;
  const uint32_t unpacked = recipe.unpackedSize ? *recipe.unpackedSize : static_cast<uint32_t>(total);
  if (!StartPackage(&stream, &sink, recipe, static_cast<uint32_t>(recipe.files.size()), unpacked, error))
    return false;
  const std::vector<size_t> starts = LzmaBlockStarts(sizes, settings.solidBlock);
  for (size_t b = 0; b < starts.size(); b++) {
    // With starts {0, 3} and five files, the blocks are files 0 to 2 and 3 to 4.
    const size_t end = b + 1 < starts.size() ? starts[b + 1] : recipe.files.size();
    std::vector<LzmaBlockFile> block;
    for (size_t i = starts[b]; i < end; i++)
      block.push_back(LzmaBlockFile{recipe.files[i].content.data(), recipe.files[i].content.size()});
    std::vector<std::vector<uint8_t>> records;
    if (!EncodeLzmaBlock(block, settings, &records, error)) return false;
    for (size_t i = starts[b]; i < end; i++) {
      PackageEntry entry = recipe.files[i];
      entry.spareValue = static_cast<uint32_t>(entry.content.size());
      const std::vector<uint8_t>& data = records[i - starts[b]];
      // The CRC covers the file's own bytes, since EncodeLzmaBlock does its x86 conversion on a
      // copy.
      if (!StartRecord(&stream, entry, StorageLzma, error) || !AppendRecordData(&stream, data.data(), data.size(), error) ||
          !EndRecord(&stream, FileCrcOf(entry.content.data(), entry.content.size()), error))
        return false;
    }
  }
  if (!FinishPackage(&stream, recipe.trailer, recipe.padForSigning, error)) return false;
  package->swap(out);
  if (layout) *layout = stream.layout;
  return true;
}
