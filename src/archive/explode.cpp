// Decoder of the PKWARE DCL "implode" stream: a 2-byte header (literal
// coding, dictionary size), then LZ77 tokens under fixed prefix codes, sent
// least significant bit first, up to the end code (a copy of length 519).
//
// Memory: everything lives in the caller's work area, as two byte buffers:
//   input   ExplodeInputChunk bytes, refilled through the read callback;
//   window  the last 4,096 delivered bytes (the largest dictionary), then the
//           block being decoded, then room for one longest copy and for the
//           8-byte overshoot of the fast copy.
// Decoded bytes go into the window from offset 4,096 on. Once a whole block
// of 4,096 bytes is there it is delivered, and the window slides down by
// 4,096 so that the block just delivered becomes the dictionary.
// The decoder state itself is a small record on the stack; the prefix-code
// tables are constant and built at compile time from the code lengths.
#include "archive/explode.h"

#include <stddef.h>
#include <string.h>

namespace {

// ---------------------------------------------------------------------------
// Constant tables, built at compile time.

constexpr uint32_t kMaxWindow = 4096;     // dictionary byte 6
constexpr uint32_t kLongestCopy = 518;    // length 519 is the end code
constexpr uint32_t kEndLength = 519;
constexpr uint32_t kCopyOvershoot = 8;    // the fast copy moves 8 bytes at a time

// Layout of the work area.
constexpr uint32_t kInputOffset = 0;
constexpr uint32_t kWindowOffset = kInputOffset + ExplodeInputChunk;
constexpr uint32_t kBlockStart = kMaxWindow;  // first undelivered byte in the window
constexpr uint32_t kFlushAt = kBlockStart + ExplodeOutputBlock;
constexpr uint32_t kWindowBytes = kFlushAt + kLongestCopy + kCopyOvershoot;
static_assert(kWindowOffset + kWindowBytes <= ExplodeWorkAreaSize,
              "input buffer and window must fit in the work area");

// Code lengths of the three fixed prefix codes.
constexpr uint8_t kLengthCodeBits[16] = {3, 2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
constexpr uint16_t kLengthBase[16] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr uint8_t kLengthExtraBits[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

constexpr uint8_t DistanceCodeBits(int symbol) {
  return symbol == 0 ? 2 : symbol <= 2 ? 4 : symbol <= 6 ? 5 : symbol <= 21 ? 6 : symbol <= 47 ? 7 : 8;
}

constexpr uint8_t kLiteralCodeBits[256] = {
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

constexpr int kMaxCodeBits = 13;

// The stream sends each code as the complement of its canonical (DEFLATE
// style) code, most significant bit first. The accumulator holds the first
// bit received in bit 0, so the lookup index of a code is its complemented
// canonical value with the bits reversed.
struct CodeIndexes {
  uint16_t index[256];
};

constexpr CodeIndexes StreamIndexes(const uint8_t* bits, int count) {
  CodeIndexes out{};
  int lengthCount[kMaxCodeBits + 1] = {};
  for (int s = 0; s < count; ++s) ++lengthCount[bits[s]];
  int next[kMaxCodeBits + 2] = {};
  int code = 0;
  for (int len = 1; len <= kMaxCodeBits; ++len) {
    code = (code + lengthCount[len - 1]) << 1;
    next[len] = code;
  }
  for (int s = 0; s < count; ++s) {
    const int len = bits[s];
    const int canonical = next[len]++;
    const int complemented = ~canonical & ((1 << len) - 1);
    int reversed = 0;
    for (int b = 0; b < len; ++b) reversed |= ((complemented >> b) & 1) << (len - 1 - b);
    out.index[s] = static_cast<uint16_t>(reversed);
  }
  return out;
}

// Length symbols: one lookup of 8 bits gives code length, base and extra bits.
struct LengthEntry {
  uint16_t base;
  uint8_t codeBits;
  uint8_t extraBits;
};
struct LengthTable {
  LengthEntry entry[256];
};

constexpr LengthTable BuildLengthTable() {
  LengthTable table{};
  const CodeIndexes codes = StreamIndexes(kLengthCodeBits, 16);
  for (int s = 0; s < 16; ++s) {
    const int len = kLengthCodeBits[s];
    for (int i = codes.index[s]; i < 256; i += 1 << len)
      table.entry[i] = LengthEntry{kLengthBase[s], kLengthCodeBits[s], kLengthExtraBits[s]};
  }
  return table;
}

// Distance symbols: high part of (distance - 1) and code length.
struct DistanceEntry {
  uint8_t high;
  uint8_t codeBits;
};
struct DistanceTable {
  DistanceEntry entry[256];
};

constexpr DistanceTable BuildDistanceTable() {
  uint8_t bits[64] = {};
  for (int s = 0; s < 64; ++s) bits[s] = DistanceCodeBits(s);
  DistanceTable table{};
  const CodeIndexes codes = StreamIndexes(bits, 64);
  for (int s = 0; s < 64; ++s)
    for (int i = codes.index[s]; i < 256; i += 1 << bits[s])
      table.entry[i] = DistanceEntry{static_cast<uint8_t>(s), bits[s]};
  return table;
}

// Literals (mode 1) take two levels: the first 8 bits select either a byte
// (codes of up to 8 bits) or one of the second-level tables, which the next
// 5 bits index (codes of 9 to 13 bits). An entry is the byte value plus the
// whole code length in bits 8-11, or kLiteralLink plus a table number.
constexpr int kLiteralRootBits = 8;
constexpr int kLiteralSubBits = kMaxCodeBits - kLiteralRootBits;
constexpr uint16_t kLiteralLink = 0x8000;
constexpr int kLiteralSubTables = 14;  // 8-bit prefixes of codes longer than 8 bits

struct LiteralTable {
  uint16_t root[1 << kLiteralRootBits];
  uint16_t sub[kLiteralSubTables << kLiteralSubBits];
  int subTablesUsed;
};

constexpr LiteralTable BuildLiteralTable() {
  LiteralTable table{};
  const CodeIndexes codes = StreamIndexes(kLiteralCodeBits, 256);
  for (int s = 0; s < 256; ++s) {
    const int len = kLiteralCodeBits[s];
    const uint16_t leaf = static_cast<uint16_t>(s | len << 8);
    const int index = codes.index[s];
    if (len <= kLiteralRootBits) {
      for (int i = index; i < (1 << kLiteralRootBits); i += 1 << len) table.root[i] = leaf;
      continue;
    }
    const int prefix = index & ((1 << kLiteralRootBits) - 1);
    if (!(table.root[prefix] & kLiteralLink))
      table.root[prefix] = static_cast<uint16_t>(kLiteralLink | table.subTablesUsed++);
    const int sub = (table.root[prefix] & ~kLiteralLink) << kLiteralSubBits;
    const int rest = index >> kLiteralRootBits;
    const int restBits = len - kLiteralRootBits;
    for (int i = rest; i < (1 << kLiteralSubBits); i += 1 << restBits) table.sub[sub + i] = leaf;
  }
  return table;
}

constexpr LengthTable kLengthTable = BuildLengthTable();
constexpr DistanceTable kDistanceTable = BuildDistanceTable();
constexpr LiteralTable kLiteralTable = BuildLiteralTable();
static_assert(kLiteralTable.subTablesUsed == kLiteralSubTables, "literal code shape");

// Every code is complete, so every table slot must have been filled: a slot
// left at zero would be a mistake in the code lengths above.
constexpr bool TablesComplete() {
  for (int i = 0; i < 256; ++i) {
    if (kLengthTable.entry[i].codeBits == 0 || kDistanceTable.entry[i].codeBits == 0) return false;
    if (kLiteralTable.root[i] == 0) return false;
  }
  for (int i = 0; i < (kLiteralSubTables << kLiteralSubBits); ++i)
    if (kLiteralTable.sub[i] == 0) return false;
  return true;
}
static_assert(TablesComplete(), "prefix code tables must cover every bit pattern");

// ---------------------------------------------------------------------------
// Decoder state.

// The bit accumulator is as wide as a register: 32 bits on the i686 stub.
typedef uintptr_t BitBuffer;
constexpr uint32_t kBitBufferBits = sizeof(BitBuffer) * 8;

struct Decoder {
  BitBuffer bits;         // received bits, the next one in bit 0
  uint32_t bitCount;      // how many of them are valid
  const unsigned char* in;
  const unsigned char* inEnd;
  unsigned char* input;   // the input buffer in the work area
  unsigned char* window;  // the window in the work area
  uint32_t pos;           // next write position in the window
  uint32_t historyStart;  // first byte of the window that holds output
  uint32_t dictionaryBits;
  bool literalsCoded;
  bool inputEnded;
  ExplodeReadFn read;
  ExplodeWriteFn write;
  void* context;
};

// Asks the caller for the next piece of input. False once it has no more.
bool ReadInput(Decoder& d) {
  if (d.inputEnded) return false;
  uint32_t size = ExplodeInputChunk;
  uint32_t got = d.read(reinterpret_cast<char*>(d.input), &size, d.context);
  if (got > ExplodeInputChunk) got = ExplodeInputChunk;  // never trust more than we offered
  if (got == 0) {
    d.inputEnded = true;
    return false;
  }
  d.in = d.input;
  d.inEnd = d.input + got;
  return true;
}

inline BitBuffer LoadLittleEndian(const unsigned char* p) {
  BitBuffer value;
  memcpy(&value, p, sizeof value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = sizeof value == 8 ? __builtin_bswap64(value) : __builtin_bswap32(value);
#endif
  return value;
}

// Tops the accumulator up to at least kBitBufferBits - 7 bits, or to all the
// input that is left. With a whole word of input at hand it loads the word at
// once; the bits above bitCount then already hold the next input bits, which
// the following refill ORs in again unchanged.
void RefillSlow(Decoder& d) {
  while (d.bitCount <= kBitBufferBits - 8) {
    if (d.in == d.inEnd && !ReadInput(d)) return;
    d.bits |= static_cast<BitBuffer>(*d.in++) << d.bitCount;
    d.bitCount += 8;
  }
}

inline void Refill(Decoder& d) {
  if (static_cast<size_t>(d.inEnd - d.in) >= sizeof(BitBuffer)) {
    d.bits |= LoadLittleEndian(d.in) << d.bitCount;
    d.in += (kBitBufferBits - 1 - d.bitCount) >> 3;
    d.bitCount |= kBitBufferBits - 8;
    return;
  }
  RefillSlow(d);
}

inline void DropBits(Decoder& d, uint32_t count) {
  d.bits >>= count;
  d.bitCount -= count;
}

inline uint32_t LowBits(BitBuffer value, uint32_t count) {
  return static_cast<uint32_t>(value) & ((1u << count) - 1);
}

// ---------------------------------------------------------------------------
// Output.

void Deliver(Decoder& d, uint32_t from, uint32_t to) {
  if (to <= from) return;
  uint32_t size = to - from;
  d.write(reinterpret_cast<char*>(d.window + from), &size, d.context);
}

// Delivers the completed block and slides the window so that the block, now
// the dictionary, sits below kBlockStart with any overflow after it.
void FlushBlock(Decoder& d) {
  Deliver(d, kBlockStart, kFlushAt);
  memmove(d.window, d.window + ExplodeOutputBlock, d.pos - ExplodeOutputBlock);
  d.pos -= ExplodeOutputBlock;
  d.historyStart = 0;
}

// Appends `length` bytes taken from `distance` bytes back; the caller has
// checked that the distance stays inside the output.
inline void CopyMatch(Decoder& d, uint32_t distance, uint32_t length) {
  unsigned char* out = d.window + d.pos;
  const unsigned char* from = out - distance;
  unsigned char* const end = out + length;
  d.pos += length;
  if (distance < kCopyOvershoot) {
    // A short period repeats: once one whole period multiple of at least
    // 8 bytes stands in front of the output, copy from that far back instead.
    const uint32_t period = distance * ((kCopyOvershoot + distance - 1) / distance);
    unsigned char* const periodic = out + (period - distance);
    while (out < end && out < periodic) *out++ = *from++;
    from = out - period;
  }
  while (out < end) {
    memcpy(out, from, kCopyOvershoot);
    out += kCopyOvershoot;
    from += kCopyOvershoot;
  }
}

// ---------------------------------------------------------------------------
// Tokens. Each returns ExplodeOk to go on, or the result that ends decoding.
// A token whose bits are not all there means the input ended before the end
// code; nothing of it is output.

constexpr uint32_t kContinue = 0xFFFFFFFF;

inline uint32_t DecodeLiteral(Decoder& d) {
  // Flag bit 0 is still in the accumulator.
  uint32_t value;
  uint32_t bits;
  if (!d.literalsCoded) {
    value = LowBits(d.bits >> 1, 8);
    bits = 9;
  } else {
    uint32_t entry = kLiteralTable.root[LowBits(d.bits >> 1, kLiteralRootBits)];
    if (entry & kLiteralLink)
      entry = kLiteralTable.sub[((entry & ~kLiteralLink) << kLiteralSubBits) |
                                LowBits(d.bits >> (1 + kLiteralRootBits), kLiteralSubBits)];
    value = entry & 0xFF;
    bits = 1 + (entry >> 8);
  }
  if (bits > d.bitCount) return ExplodeInputEnded;
  DropBits(d, bits);
  d.window[d.pos++] = static_cast<unsigned char>(value);
  return kContinue;
}

inline uint32_t DecodeCopy(Decoder& d) {
  // Flag bit 1 is still in the accumulator.
  const LengthEntry len = kLengthTable.entry[LowBits(d.bits >> 1, 8)];
  const uint32_t lengthBits = 1 + len.codeBits + len.extraBits;
  if (lengthBits > d.bitCount) return ExplodeInputEnded;
  const uint32_t length = len.base + LowBits(d.bits >> (1 + len.codeBits), len.extraBits);
  DropBits(d, lengthBits);
  if (length == kEndLength) return ExplodeOk;

  if (d.bitCount < 14) Refill(d);
  const DistanceEntry dist = kDistanceTable.entry[LowBits(d.bits, 8)];
  const uint32_t lowBits = length == 2 ? 2 : d.dictionaryBits;
  const uint32_t distanceBits = dist.codeBits + lowBits;
  if (distanceBits > d.bitCount) return ExplodeInputEnded;
  const uint32_t distance = (static_cast<uint32_t>(dist.high) << lowBits) +
                            LowBits(d.bits >> dist.codeBits, lowBits) + 1;
  DropBits(d, distanceBits);
  if (distance > d.pos - d.historyStart) return ExplodeBadData;
  CopyMatch(d, distance, length);
  return kContinue;
}

// Bits one token may need before the distance: flag, length code, extra bits.
constexpr uint32_t kTokenHeadBits = 16;

uint32_t DecodeTokens(Decoder& d) {
  for (;;) {
    if (d.bitCount < kTokenHeadBits) {
      Refill(d);
      if (d.bitCount == 0) return ExplodeInputEnded;
    }
    const uint32_t result = (d.bits & 1) ? DecodeCopy(d) : DecodeLiteral(d);
    if (result != kContinue) return result;
    if (d.pos >= kFlushAt) FlushBlock(d);
  }
}

// The first block must hold more than the 2-byte header and a few bits; then
// the dictionary byte is checked before the literal-coding byte.
uint32_t ReadHeader(Decoder& d) {
  if (!ReadInput(d) || d.inEnd - d.in <= 4) return ExplodeShortFirstBlock;
  const unsigned char literalCoding = d.in[0];
  const unsigned char dictionary = d.in[1];
  if (dictionary < 4 || dictionary > 6) return ExplodeBadDictionary;
  if (literalCoding > 1) return ExplodeBadLiteralCoding;
  d.literalsCoded = literalCoding == 1;
  d.dictionaryBits = dictionary;
  d.in += 2;
  return ExplodeOk;
}

}  // namespace

uint32_t Explode(ExplodeReadFn read, ExplodeWriteFn write, void* workArea, void* context) {
  unsigned char* area = static_cast<unsigned char*>(workArea);
  Decoder d = {};
  d.input = area + kInputOffset;
  d.window = area + kWindowOffset;
  d.pos = kBlockStart;
  d.historyStart = kBlockStart;
  d.read = read;
  d.write = write;
  d.context = context;
  d.in = d.inEnd = d.input;

  uint32_t result = ReadHeader(d);
  if (result != ExplodeOk) return result;
  result = DecodeTokens(d);
  Deliver(d, kBlockStart, d.pos);
  return result;
}
