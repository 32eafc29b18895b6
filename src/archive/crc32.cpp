#include "archive/crc32.h"

#include "archive/crc32_table.h"

// A byte at a time through a 1 KiB table: wider tables would be faster, but
// each costs the stub kilobytes, and the disk that the package comes from is
// slower than this loop.
uint32_t Crc32UpdateSmall(const void* data, uint32_t length, uint32_t crc) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (uint32_t i = 0; i < length; ++i) crc = kCrc32ByteTable.entry[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// The tool checks whole packages from memory, where this loop is what it
// waits for; the stub never links the sliced tables.
uint32_t Crc32Update(const void* data, uint32_t length, uint32_t crc) {
#ifdef ZERUD_CRC32_SLICED
  return Crc32UpdateFolded(data, length, crc);
#else
  return Crc32UpdateSmall(data, length, crc);
#endif
}
