#include "archive/crc32.h"

namespace {

// One entry per byte value: the register's step over that byte.
struct Crc32Table {
  uint32_t entry[256];
};

constexpr Crc32Table BuildCrc32Table() {
  Crc32Table table{};
  for (uint32_t value = 0; value < 256; ++value) {
    uint32_t step = value;
    for (int bit = 0; bit < 8; ++bit) step = (step >> 1) ^ (0xEDB88320u & (0u - (step & 1)));
    table.entry[value] = step;
  }
  return table;
}

constexpr Crc32Table kCrc32Table = BuildCrc32Table();

}  // namespace

// A byte at a time through a 1 KiB table: wider tables would be faster, but
// each costs the stub kilobytes, and the disk that the package comes from is
// slower than this loop.
uint32_t Crc32Update(const void* data, uint32_t length, uint32_t crc) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (uint32_t i = 0; i < length; ++i) crc = kCrc32Table.entry[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}
