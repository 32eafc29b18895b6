// The stub's CRC: slicing by sixteen (crc32_sliced.cpp), through tables
// built at the first call instead of carried in the program. They take
// 16 KiB of zeroed memory and no byte of the stub's file; built, the loop
// runs at several times the small one's speed.
#include <atomic>

#include "archive/crc32.h"
#include "archive/crc32_table.h"

namespace {

constexpr int kSlices = 16;
Crc32Table builtTables[kSlices];
// 0 not built, 1 being built (by the caller that won the exchange), 2 built.
std::atomic<uint8_t> builtState;

void BuildTables() {
  builtTables[0] = kCrc32ByteTable;
  for (int k = 1; k < kSlices; ++k)
    for (uint32_t value = 0; value < 256; ++value) {
      const uint32_t previous = builtTables[k - 1].entry[value];
      builtTables[k].entry[value] = (previous >> 8) ^ kCrc32ByteTable.entry[previous & 0xFF];
    }
}

// True once the tables can be read. The first caller builds them; a caller
// on another thread meanwhile (the tool checks records on several) goes the
// small loop's way this once.
bool TablesReady() {
  uint8_t state = builtState.load(std::memory_order_acquire);
  if (state == 2) return true;
  if (state != 0 || !builtState.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) return false;
  BuildTables();
  builtState.store(2, std::memory_order_release);
  return true;
}

uint32_t LoadLittle32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t StepWord(uint32_t word, int ahead) {
  const Crc32Table* t = builtTables;
  return t[ahead + 3].entry[word & 0xFF] ^ t[ahead + 2].entry[(word >> 8) & 0xFF] ^
         t[ahead + 1].entry[(word >> 16) & 0xFF] ^ t[ahead].entry[word >> 24];
}

}  // namespace

uint32_t Crc32UpdateBuilt(const void* data, uint32_t length, uint32_t crc) {
  if (!TablesReady()) return Crc32UpdateSmall(data, length, crc);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (; length >= kSlices; bytes += kSlices, length -= kSlices)
    crc = StepWord(LoadLittle32(bytes) ^ crc, 12) ^ StepWord(LoadLittle32(bytes + 4), 8) ^
          StepWord(LoadLittle32(bytes + 8), 4) ^ StepWord(LoadLittle32(bytes + 12), 0);
  return Crc32UpdateSmall(bytes, length, crc);
}
