// The CRC-32 register's step over one byte, for each byte value: the table
// of the small loop and the first of the sliced ones.
#pragma once

#include <stdint.h>

struct Crc32Table {
  uint32_t entry[256];
};

constexpr Crc32Table BuildCrc32ByteTable() {
  Crc32Table table{};
  for (uint32_t value = 0; value < 256; ++value) {
    uint32_t step = value;
    for (int bit = 0; bit < 8; ++bit) step = (step >> 1) ^ (0xEDB88320u & (0u - (step & 1)));
    table.entry[value] = step;
  }
  return table;
}

constexpr Crc32Table kCrc32ByteTable = BuildCrc32ByteTable();
