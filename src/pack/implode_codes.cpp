#include "pack/implode_codes.h"

#include <stdexcept>

namespace {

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

constexpr PrefixCode kLengthCode = BuildPrefixCode(kImplodeLengthCodeLengths);
constexpr PrefixCode kDistanceCode = BuildPrefixCode(kImplodeDistanceCodeLengths);
constexpr PrefixCode kLiteralCode = BuildPrefixCode(kImplodeLiteralCodeLengths);

// Low raw bits of a distance: 2 for a length-2 copy, k otherwise.
constexpr unsigned DistanceLowBits(unsigned length, unsigned dictBits) { return length == 2 ? 2 : dictBits; }

// An LSB-first bit writer into a buffer sized for the worst case: whole
// bytes leave the accumulator four at a time.
struct BitWriter {
  uint8_t* next;
  uint64_t pending;
  unsigned pendingCount;
};

// At most 32 bits at a time (a copy's fields together take at most 30).
inline void PutBits(BitWriter& writer, uint32_t value, unsigned count) {
  writer.pending |= static_cast<uint64_t>(value) << writer.pendingCount;
  writer.pendingCount += count;
  if (writer.pendingCount >= 32) {
    for (unsigned n = 0; n < 4; ++n) writer.next[n] = static_cast<uint8_t>(writer.pending >> (8 * n));
    writer.next += 4;
    writer.pending >>= 32;
    writer.pendingCount -= 32;
  }
}

void FlushBits(BitWriter& writer) {
  for (; writer.pendingCount > 0; writer.pendingCount = writer.pendingCount > 8 ? writer.pendingCount - 8 : 0) {
    *writer.next++ = static_cast<uint8_t>(writer.pending);
    writer.pending >>= 8;
  }
}

// A group of fields ready for the writer: `bits` in stream order from bit 0.
struct Field {
  uint16_t bits;
  uint8_t count;
};

// Per copy length: the copy flag, the length code and the extra bits, sent
// with one write.
struct LengthFields {
  Field field[ImplodeMaxCopy + 2];
};

constexpr LengthFields BuildLengthFields() {
  LengthFields fields{};
  for (unsigned length = ImplodeMinCopy; length <= ImplodeMaxCopy + 1; ++length) {
    const unsigned symbol = kImplodeLengthSymbols.symbol[length];
    const unsigned codeLength = kLengthCode.length[symbol];
    const unsigned extra = length - kImplodeLengthBase[symbol];
    fields.field[length] = Field{static_cast<uint16_t>(1u | kLengthCode.bits[symbol] << 1 | extra << (1 + codeLength)),
                                 static_cast<uint8_t>(1 + codeLength + kImplodeLengthExtraBits[symbol])};
  }
  return fields;
}

constexpr LengthFields kLengthFields = BuildLengthFields();

// The distance code and its low bits.
inline Field DistanceField(unsigned length, unsigned distance, unsigned dictBits) {
  const unsigned lowBits = DistanceLowBits(length, dictBits);
  const unsigned high = (distance - 1) >> lowBits;
  const unsigned low = (distance - 1) & ((1u << lowBits) - 1);
  return Field{static_cast<uint16_t>(kDistanceCode.bits[high] | low << kDistanceCode.length[high]),
               static_cast<uint8_t>(kDistanceCode.length[high] + lowBits)};
}

inline void PutLiteral(BitWriter& writer, unsigned mode, uint8_t byte) {
  if (mode == 0) {
    PutBits(writer, static_cast<uint32_t>(byte) << 1, 9);
  } else {
    PutBits(writer, static_cast<uint32_t>(kLiteralCode.bits[byte]) << 1, 1 + kLiteralCode.length[byte]);
  }
}

inline void PutCopy(BitWriter& writer, unsigned length, unsigned distance, unsigned dictBits) {
  const Field lengthField = kLengthFields.field[length];
  const Field distanceField = DistanceField(length, distance, dictBits);
  PutBits(writer, lengthField.bits | static_cast<uint32_t>(distanceField.bits) << lengthField.count,
          lengthField.count + distanceField.count);
}

}  // namespace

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

uint64_t ImplodeParseBitsWithin(const uint8_t* data, const std::vector<ImplodeToken>& tokens, unsigned mode,
                                unsigned dictBits) {
  uint64_t bits = 0;
  size_t position = 0;
  for (const ImplodeToken& token : tokens) {
    if (token.length == 1 || (token.length > 2 && token.distance > ImplodeWindow(dictBits))) {
      for (unsigned n = 0; n < token.length; ++n) bits += ImplodeLiteralBits(mode, data[position + n]);
    } else {
      bits += ImplodeCopyBits(token.length, token.distance, dictBits);
    }
    position += token.length;
  }
  return bits;
}

namespace {

// Bits of a parse's copies with dictionary size `dictBits`.
uint64_t CopyBits(const std::vector<ImplodeToken>& tokens, unsigned dictBits) {
  uint64_t bits = 0;
  for (const ImplodeToken& token : tokens) {
    if (token.length > 1) bits += ImplodeCopyBits(token.length, token.distance, dictBits);
  }
  return bits;
}

}  // namespace

ImplodeAllParseBits ImplodeParseBitsForAll(const uint8_t* data, const std::vector<ImplodeToken>& tokens) {
  // One pass for what every choice needs: the literals' bits in both modes,
  // the copies' bits with the largest window, and the farthest copy. Most
  // parses of longer inputs reach beyond the smaller windows, which then
  // need no pricing at all.
  uint64_t literalBits[2] = {0, 0};
  uint64_t copyBits[3] = {0, 0, 0};
  unsigned farthest = 0;
  size_t position = 0;
  for (const ImplodeToken& token : tokens) {
    if (token.length == 1) {
      literalBits[0] += kImplodeCosts.literal[0][data[position]];
      literalBits[1] += kImplodeCosts.literal[1][data[position]];
    } else {
      copyBits[2] += ImplodeCopyBits(token.length, token.distance, 6);
      if (token.length > 2 && token.distance > farthest) farthest = token.distance;
    }
    position += token.length;
  }
  for (unsigned dictBits = 4; dictBits < 6; ++dictBits) {
    if (farthest <= ImplodeWindow(dictBits)) copyBits[dictBits - 4] = CopyBits(tokens, dictBits);
  }
  ImplodeAllParseBits all;
  for (unsigned mode = 0; mode < 2; ++mode) {
    for (unsigned k = 0; k < 3; ++k) {
      all.bits[mode][k] = farthest <= ImplodeWindow(4 + k) ? literalBits[mode] + copyBits[k] : UINT64_MAX;
    }
  }
  return all;
}

ImplodeBitString ImplodeWriteTokens(const uint8_t* data, const std::vector<ImplodeToken>& tokens, unsigned mode,
                                    unsigned dictBits) {
  if (mode > 1 || dictBits < 4 || dictBits > 6) throw std::invalid_argument("implode: bad mode or dictionary size");
  // A token takes at most 30 bits; the writer flushes in groups of 4 bytes.
  ImplodeBitString bits{std::vector<uint8_t>(4 * tokens.size() + 8), 0};
  BitWriter writer{bits.bytes.data(), 0, 0};
  size_t position = 0;
  for (const ImplodeToken& token : tokens) {
    if (token.length == 1) {
      PutLiteral(writer, mode, data[position]);
    } else {
      PutCopy(writer, token.length, token.distance, dictBits);
    }
    position += token.length;
  }
  bits.bitCount = 8 * static_cast<uint64_t>(writer.next - bits.bytes.data()) + writer.pendingCount;
  FlushBits(writer);
  bits.bytes.resize(static_cast<size_t>(writer.next - bits.bytes.data()));
  return bits;
}

void ImplodeJoinStart(ImplodeStreamJoin& join, unsigned mode, unsigned dictBits, std::vector<uint8_t>& out) {
  if (mode > 1 || dictBits < 4 || dictBits > 6) throw std::invalid_argument("implode: bad mode or dictionary size");
  join = ImplodeStreamJoin{0, 0};
  out.push_back(static_cast<uint8_t>(mode));
  out.push_back(static_cast<uint8_t>(dictBits));
}

namespace {

// Up to 8 bits (`count`) at the end of the join.
inline void JoinByte(ImplodeStreamJoin& join, uint32_t byte, unsigned count, std::vector<uint8_t>& out) {
  join.pending |= byte << join.pendingCount;
  join.pendingCount += count;
  if (join.pendingCount >= 8) {
    out.push_back(static_cast<uint8_t>(join.pending));
    join.pending >>= 8;
    join.pendingCount -= 8;
  }
}

}  // namespace

void ImplodeJoinBits(ImplodeStreamJoin& join, const ImplodeBitString& bits, std::vector<uint8_t>& out) {
  const size_t wholeBytes = static_cast<size_t>(bits.bitCount / 8);
  const uint8_t* from = bits.bytes.data();
  if (join.pendingCount == 0) {
    // On a byte boundary (a whole stream's one string always is): the bytes
    // as they are.
    out.insert(out.end(), from, from + wholeBytes);
  } else {
    // Each byte completes the pending bits and leaves as many pending.
    const size_t at = out.size();
    out.resize(at + wholeBytes);
    uint32_t pending = join.pending;
    for (size_t n = 0; n < wholeBytes; ++n) {
      pending |= static_cast<uint32_t>(from[n]) << join.pendingCount;
      out[at + n] = static_cast<uint8_t>(pending);
      pending >>= 8;
    }
    join.pending = pending;
  }
  const unsigned rest = static_cast<unsigned>(bits.bitCount % 8);
  if (rest > 0) JoinByte(join, bits.bytes[wholeBytes] & ((1u << rest) - 1), rest, out);
}

void ImplodeJoinEnd(ImplodeStreamJoin& join, std::vector<uint8_t>& out) {
  const Field end = kLengthFields.field[ImplodeMaxCopy + 1];
  JoinByte(join, end.bits & 0xFF, 8, out);
  JoinByte(join, static_cast<uint32_t>(end.bits) >> 8, end.count - 8, out);
  if (join.pendingCount > 0) JoinByte(join, 0, 8 - join.pendingCount, out);
}

// One stream is one join of one bit string: the same code writes a whole
// input and the segments of a large one.
std::vector<uint8_t> ImplodeWriteStream(const uint8_t* data, const std::vector<ImplodeToken>& tokens,
                                        unsigned mode, unsigned dictBits) {
  const ImplodeBitString bits = ImplodeWriteTokens(data, tokens, mode, dictBits);
  std::vector<uint8_t> out;
  out.reserve(ImplodeHeaderBytes + bits.bytes.size() + 3);
  ImplodeStreamJoin join;
  ImplodeJoinStart(join, mode, dictBits, out);
  ImplodeJoinBits(join, bits, out);
  ImplodeJoinEnd(join, out);
  return out;
}
