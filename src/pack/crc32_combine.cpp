// Polynomial arithmetic modulo the CRC polynomial, in the reflected bit
// order of the CRC itself (bit 31 is x^0). Appending n zero bytes to a
// message multiplies its remainder by x^(8n); the initial and final
// inversions cancel out in the combination.
#include "pack/crc32_combine.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr uint32_t kOne = 1u << 31;  // x^0

constexpr uint32_t MultiplyModulo(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = kOne; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = b & 1 ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(2^n) for n = 0..63, each the square of the one before.
struct PowerTable {
  uint32_t power[64];
};

constexpr PowerTable BuildPowerTable() {
  PowerTable table{};
  table.power[0] = kOne >> 1;  // x^1
  for (unsigned n = 1; n < 64; ++n) table.power[n] = MultiplyModulo(table.power[n - 1], table.power[n - 1]);
  return table;
}

constexpr PowerTable kPowers = BuildPowerTable();

// x^(8 * bytes) modulo the polynomial.
uint32_t ShiftForBytes(uint64_t bytes) {
  uint32_t shift = kOne;
  for (unsigned n = 3; bytes != 0 && n < 64; bytes >>= 1, ++n) {
    if (bytes & 1) shift = MultiplyModulo(kPowers.power[n], shift);
  }
  return shift;
}

}  // namespace

uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength) {
  return MultiplyModulo(ShiftForBytes(secondLength), first) ^ second;
}
