#include "archive/crc32.h"

#include "archive/crc32_table.h"

// A byte at a time through a 1 KiB table: the loop for the last bytes of
// the wider ones, and for a call that finds their tables not yet built.
uint32_t Crc32UpdateSmall(const void* data, uint32_t length, uint32_t crc) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (uint32_t i = 0; i < length; ++i) crc = kCrc32ByteTable.entry[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// The tool checks whole packages from memory, where this loop is what it
// waits for; the stub never links the constant sliced tables, and builds
// its own at run time.
uint32_t Crc32Update(const void* data, uint32_t length, uint32_t crc) {
#ifdef ZERUD_CRC32_SLICED
  return Crc32UpdateFolded(data, length, crc);
#else
  return Crc32UpdateBuilt(data, length, crc);
#endif
}
