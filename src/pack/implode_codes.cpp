#include "pack/implode_codes.h"

#include <stdexcept>

namespace {

// Code lengths of the three fixed prefix codes. The codes themselves follow
// from the lengths: canonical codes (shorter first, equal lengths in symbol
// order), every bit complemented, sent most significant bit first.
constexpr uint8_t kLengthCodeLengths[16] = {3, 2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
constexpr uint16_t kLengthBase[16] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr uint8_t kLengthExtraBits[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

constexpr uint8_t kDistanceCodeLengths[64] = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

constexpr uint8_t kLiteralCodeLengths[256] = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12,  // 0x00
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,  // 0x10
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,   // 0x20
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11,  // 0x30
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,   // 0x40
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,   // 0x50
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,   // 0x60
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12,  // 0x70
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0x80
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0x90
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0xA0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xB0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xC0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xD0
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,  // 0xE0
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0xF0
};

// A prefix code ready for an LSB-first bit writer: `bits` holds the code
// with its first stream bit in bit 0.
struct PrefixCode {
  uint16_t bits[256];
  uint8_t length[256];
};

constexpr unsigned kMaxCodeLength = 13;

template <size_t N>
constexpr PrefixCode BuildPrefixCode(const uint8_t (&lengths)[N]) {
  PrefixCode code{};
  unsigned count[kMaxCodeLength + 1] = {};
  for (size_t symbol = 0; symbol < N; ++symbol) ++count[lengths[symbol]];
  unsigned next[kMaxCodeLength + 1] = {};
  unsigned value = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    value = (value + count[length - 1]) << 1;
    next[length] = value;
  }
  for (size_t symbol = 0; symbol < N; ++symbol) {
    const unsigned length = lengths[symbol];
    const unsigned complemented = next[length]++ ^ ((1u << length) - 1);
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < length; ++bit) reversed |= ((complemented >> (length - 1 - bit)) & 1u) << bit;
    code.bits[symbol] = static_cast<uint16_t>(reversed);
    code.length[symbol] = static_cast<uint8_t>(length);
  }
  return code;
}

constexpr PrefixCode kLengthCode = BuildPrefixCode(kLengthCodeLengths);
constexpr PrefixCode kDistanceCode = BuildPrefixCode(kDistanceCodeLengths);
constexpr PrefixCode kLiteralCode = BuildPrefixCode(kLiteralCodeLengths);

// Length symbol of every copy length 0..519 (519 is the end code).
struct LengthSymbols {
  uint8_t symbol[ImplodeMaxCopy + 2];
};

constexpr LengthSymbols BuildLengthSymbols() {
  LengthSymbols table{};
  for (unsigned length = ImplodeMinCopy; length <= ImplodeMaxCopy + 1; ++length) {
    unsigned symbol = 15;
    while (symbol > 0 && kLengthBase[symbol] > length) --symbol;
    table.symbol[length] = static_cast<uint8_t>(symbol);
  }
  return table;
}

constexpr LengthSymbols kLengthSymbols = BuildLengthSymbols();

// Low raw bits of a distance: 2 for a length-2 copy, k otherwise.
constexpr unsigned DistanceLowBits(unsigned length, unsigned dictBits) { return length == 2 ? 2 : dictBits; }

// An LSB-first bit writer over a byte vector.
struct BitWriter {
  std::vector<uint8_t>* out;
  uint64_t pending;
  unsigned pendingCount;
};

void PutBits(BitWriter& writer, uint32_t value, unsigned count) {
  writer.pending |= static_cast<uint64_t>(value) << writer.pendingCount;
  writer.pendingCount += count;
  while (writer.pendingCount >= 8) {
    writer.out->push_back(static_cast<uint8_t>(writer.pending));
    writer.pending >>= 8;
    writer.pendingCount -= 8;
  }
}

void FlushBits(BitWriter& writer) {
  if (writer.pendingCount > 0) writer.out->push_back(static_cast<uint8_t>(writer.pending));
  writer.pending = 0;
  writer.pendingCount = 0;
}

void PutLiteral(BitWriter& writer, unsigned mode, uint8_t byte) {
  if (mode == 0) {
    PutBits(writer, static_cast<uint32_t>(byte) << 1, 9);
  } else {
    PutBits(writer, static_cast<uint32_t>(kLiteralCode.bits[byte]) << 1, 1 + kLiteralCode.length[byte]);
  }
}

void PutLength(BitWriter& writer, unsigned length) {
  const unsigned symbol = kLengthSymbols.symbol[length];
  PutBits(writer, 1u | static_cast<uint32_t>(kLengthCode.bits[symbol]) << 1, 1 + kLengthCode.length[symbol]);
  PutBits(writer, length - kLengthBase[symbol], kLengthExtraBits[symbol]);
}

void PutDistance(BitWriter& writer, unsigned length, unsigned distance, unsigned dictBits) {
  const unsigned lowBits = DistanceLowBits(length, dictBits);
  const unsigned high = (distance - 1) >> lowBits;
  PutBits(writer, kDistanceCode.bits[high], kDistanceCode.length[high]);
  PutBits(writer, (distance - 1) & ((1u << lowBits) - 1), lowBits);
}

}  // namespace

unsigned ImplodeLiteralBits(unsigned mode, uint8_t byte) {
  return mode == 0 ? 9u : 1u + kLiteralCode.length[byte];
}

unsigned ImplodeLengthBits(unsigned length) {
  const unsigned symbol = kLengthSymbols.symbol[length];
  return 1u + kLengthCode.length[symbol] + kLengthExtraBits[symbol];
}

unsigned ImplodeDistanceBits(unsigned length, unsigned distance, unsigned dictBits) {
  const unsigned lowBits = DistanceLowBits(length, dictBits);
  return kDistanceCode.length[(distance - 1) >> lowBits] + lowBits;
}

unsigned ImplodeCopyBits(unsigned length, unsigned distance, unsigned dictBits) {
  return ImplodeLengthBits(length) + ImplodeDistanceBits(length, distance, dictBits);
}

uint64_t ImplodeParseBits(const uint8_t* data, const std::vector<ImplodeToken>& tokens, unsigned mode,
                          unsigned dictBits) {
  uint64_t bits = 0;
  size_t position = 0;
  for (const ImplodeToken& token : tokens) {
    bits += token.length == 1 ? ImplodeLiteralBits(mode, data[position])
                              : ImplodeCopyBits(token.length, token.distance, dictBits);
    position += token.length;
  }
  return bits;
}

size_t ImplodeStreamBytes(uint64_t tokenBits) {
  return ImplodeHeaderBytes + static_cast<size_t>((tokenBits + ImplodeEndBits + 7) / 8);
}

std::vector<uint8_t> ImplodeWriteStream(const uint8_t* data, const std::vector<ImplodeToken>& tokens,
                                        unsigned mode, unsigned dictBits) {
  if (mode > 1 || dictBits < 4 || dictBits > 6) throw std::invalid_argument("implode: bad mode or dictionary size");
  std::vector<uint8_t> out;
  out.reserve(ImplodeStreamBytes(ImplodeParseBits(data, tokens, mode, dictBits)));
  out.push_back(static_cast<uint8_t>(mode));
  out.push_back(static_cast<uint8_t>(dictBits));
  BitWriter writer{&out, 0, 0};
  size_t position = 0;
  for (const ImplodeToken& token : tokens) {
    if (token.length == 1) {
      PutLiteral(writer, mode, data[position]);
    } else {
      PutLength(writer, token.length);
      PutDistance(writer, token.length, token.distance, dictBits);
    }
    position += token.length;
  }
  PutLength(writer, ImplodeMaxCopy + 1);
  FlushBits(writer);
  return out;
}
