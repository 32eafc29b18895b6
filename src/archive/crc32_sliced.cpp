// Slicing by sixteen: table k holds the register's step over a byte
// followed by k zero bytes, so that sixteen bytes cost sixteen independent
// lookups and no chain of shifts between them. Only builds that define
// ZERUD_CRC32_SLICED call it; the stub's link never pulls this file in.
#include "archive/crc32.h"
#include "archive/crc32_table.h"

namespace {

constexpr int kSlices = 16;

struct Crc32SliceTables {
  Crc32Table slice[kSlices];
};

constexpr Crc32SliceTables BuildSliceTables() {
  Crc32SliceTables tables{};
  tables.slice[0] = kCrc32ByteTable;
  for (int k = 1; k < kSlices; ++k)
    for (uint32_t value = 0; value < 256; ++value) {
      const uint32_t previous = tables.slice[k - 1].entry[value];
      tables.slice[k].entry[value] = (previous >> 8) ^ kCrc32ByteTable.entry[previous & 0xFF];
    }
  return tables;
}

constexpr Crc32SliceTables kTables = BuildSliceTables();

// Little-endian whatever the alignment; compilers make one load of it.
uint32_t LoadLittle32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The four bytes of `word` that lie `ahead` bytes before the end of a slice:
// its first byte takes the table of ahead + 3 zero bytes following, its
// last the table of `ahead`.
uint32_t StepWord(uint32_t word, int ahead) {
  const Crc32Table* t = kTables.slice;
  return t[ahead + 3].entry[word & 0xFF] ^ t[ahead + 2].entry[(word >> 8) & 0xFF] ^
         t[ahead + 1].entry[(word >> 16) & 0xFF] ^ t[ahead].entry[word >> 24];
}

}  // namespace

uint32_t Crc32UpdateSliced(const void* data, uint32_t length, uint32_t crc) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (; length >= kSlices; bytes += kSlices, length -= kSlices)
    crc = StepWord(LoadLittle32(bytes) ^ crc, 12) ^ StepWord(LoadLittle32(bytes + 4), 8) ^
          StepWord(LoadLittle32(bytes + 8), 4) ^ StepWord(LoadLittle32(bytes + 12), 0);
  return Crc32UpdateSmall(bytes, length, crc);
}
