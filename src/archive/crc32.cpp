#include "archive/crc32.h"

#include <zlib.h>

// zlib's crc32 inverts at entry and at exit; undoing both gives the plain
// table step that the archive readers chain block by block.
uint32_t Crc32Update(const void* data, uint32_t length, uint32_t crc) {
  return ~static_cast<uint32_t>(crc32(~crc, static_cast<const Bytef*>(data), length));
}
