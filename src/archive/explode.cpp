// Decoder of the PKWARE DCL "implode" stream: a 2-byte header (literal
// coding, dictionary size), then LZ77 tokens under fixed prefix codes, sent
// least significant bit first, up to the end code (a copy of length 519).
//
// Memory: the data lives in the caller's work area, as two byte buffers:
//   input   ExplodeInputChunk bytes, refilled through the read callback;
//   window  the last 4,096 delivered bytes (the largest dictionary), then the
//           block being decoded, then room for what one step may add past
//           the block (a run of literals and a longest copy) and for the
//           overshoot of the fast copy.
// Decoded bytes go into the window from offset 4,096 on. Once a whole block
// of 4,096 bytes is there it is delivered, and the window slides down by
// 4,096 so that the block just delivered becomes the dictionary.
// The decoder state itself is a small record on the stack; the prefix-code
// tables are constant and built at compile time from the code lengths, but
// for the literal table of mode 1 (16 KiB), filled once per process in
// zeroed memory.
//
// The bit accumulator is a template parameter: Explode takes a register's
// width (32 bits in the i686 stub, 64 on x86_64), and the tests run both.
#include "archive/explode.h"

#include <stddef.h>
#include <string.h>

#include <atomic>

#include "archive/implode_tables.h"
#include "base/format.h"

namespace {

// ---------------------------------------------------------------------------
// Constant tables, built at compile time.

constexpr uint32_t kMaxWindow = 4096;     // dictionary byte 6
constexpr uint32_t kLongestCopy = 518;    // length 519 is the end code
constexpr uint32_t kEndLength = 519;
constexpr uint32_t kCopyStep = 8;         // the fast copy moves 8 bytes at a time,
constexpr uint32_t kWideCopyStep = 16;    // or 16 when the distance allows
constexpr uint32_t kShortCopy = 32;       // copied in one go when the distance allows
constexpr uint32_t kCopyOvershoot = kShortCopy;

// Layout of the work area.
constexpr uint32_t kInputOffset = 0;
constexpr uint32_t kWindowOffset = kInputOffset + ExplodeInputChunk;
constexpr uint32_t kBlockStart = kMaxWindow;  // first undelivered byte in the window
constexpr uint32_t kFlushAt = kBlockStart + ExplodeOutputBlock;
constexpr uint32_t kLiteralRun = 6;       // plain literals decoded in one step (64-bit accumulator)
constexpr uint32_t kWindowBytes = kFlushAt + kLiteralRun + kLongestCopy + kCopyOvershoot;
static_assert(kWindowOffset + kWindowBytes <= ExplodeWorkAreaSize,
              "input buffer and window must fit in the work area");

// The longest code of the three (a literal code).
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

// Length symbols: one lookup of 8 bits gives the base, where the extra bits
// start (after flag and code) and their mask, and the bits of the whole
// field. Padded to 8 bytes so that an entry's address is a shift away.
struct LengthEntry {
  uint16_t base;
  uint16_t extraMask;
  uint8_t extraShift;
  uint8_t totalBits;
  uint16_t padding;
};
struct LengthTable {
  LengthEntry entry[256];
};

constexpr LengthTable BuildLengthTable() {
  LengthTable table{};
  const CodeIndexes codes = StreamIndexes(kImplodeLengthCodeLengths, 16);
  for (int s = 0; s < 16; ++s) {
    const int len = kImplodeLengthCodeLengths[s];
    for (int i = codes.index[s]; i < 256; i += 1 << len)
      table.entry[i] = LengthEntry{kImplodeLengthBase[s], static_cast<uint16_t>((1 << kImplodeLengthExtraBits[s]) - 1),
                                   static_cast<uint8_t>(1 + len),
                                   static_cast<uint8_t>(1 + len + kImplodeLengthExtraBits[s]), 0};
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
  const uint8_t* bits = kImplodeDistanceCodeLengths;
  DistanceTable table{};
  const CodeIndexes codes = StreamIndexes(bits, 64);
  for (int s = 0; s < 64; ++s)
    for (int i = codes.index[s]; i < 256; i += 1 << bits[s])
      table.entry[i] = DistanceEntry{static_cast<uint8_t>(s), bits[s]};
  return table;
}

// Literals (mode 1): one lookup of 13 bits, the longest literal code, gives
// the byte value and, in bits 8-11, the code length: one load and no branch,
// which matters most for binary data, whose bytes mostly take the long
// codes. The table takes 16 KiB; the stub carries only the code indexes
// (512 bytes) and fills the table, about 8,000 stores, at the first stream
// in this mode (SharedLiteralTable).
constexpr int kLiteralPeekBits = kMaxCodeBits;
constexpr CodeIndexes kLiteralIndexes = StreamIndexes(kImplodeLiteralCodeLengths, 256);

struct LiteralTable {
  uint16_t entry[1 << kLiteralPeekBits];
};

constexpr void FillLiteralTable(LiteralTable& table) {
  for (int s = 0; s < 256; ++s) {
    const int len = kImplodeLiteralCodeLengths[s];
    for (int i = kLiteralIndexes.index[s]; i < (1 << kLiteralPeekBits); i += 1 << len)
      table.entry[i] = static_cast<uint16_t>(s | len << 8);
  }
}

// The literal table, filled by the first stream in mode 1 and then only
// read. The caller that wins the exchange fills it; a stream on another
// thread meanwhile (the tool decodes on several) fills `own` this once.
LiteralTable sharedLiterals;
std::atomic<uint8_t> sharedLiteralsState;  // 0 empty, 1 being filled, 2 filled

const LiteralTable* SharedLiteralTable(LiteralTable* own) {
  uint8_t state = sharedLiteralsState.load(std::memory_order_acquire);
  if (state == 2) return &sharedLiterals;
  if (state == 0 && sharedLiteralsState.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
    FillLiteralTable(sharedLiterals);
    sharedLiteralsState.store(2, std::memory_order_release);
    return &sharedLiterals;
  }
  FillLiteralTable(*own);
  return own;
}

constexpr LengthTable kLengthTable = BuildLengthTable();
constexpr DistanceTable kDistanceTable = BuildDistanceTable();

// Every code is complete, so every table slot must have been filled: a slot
// left at zero would be a mistake in the code lengths above.
constexpr bool TablesComplete() {
  for (int i = 0; i < 256; ++i)
    if (kLengthTable.entry[i].totalBits == 0 || kDistanceTable.entry[i].codeBits == 0) return false;
  LiteralTable literals{};
  FillLiteralTable(literals);
  for (int i = 0; i < (1 << kLiteralPeekBits); ++i)
    if (literals.entry[i] == 0) return false;
  return true;
}
static_assert(TablesComplete(), "prefix code tables must cover every bit pattern");

// ---------------------------------------------------------------------------
// Decoder state.

// The accumulator type of each width.
template <unsigned kBits>
struct Accumulator;
template <>
struct Accumulator<32> {
  typedef uint32_t Type;
};
template <>
struct Accumulator<64> {
  typedef uint64_t Type;
};

template <typename BitBuffer>
constexpr uint32_t kBitBufferBits = sizeof(BitBuffer) * 8;

template <typename BitBuffer>
struct BitReader {
  BitBuffer bits;  // received bits, the next one in bit 0
  uint32_t count;  // how many of them are valid
  const unsigned char* in;
  const unsigned char* end;
};

// The token loop keeps a copy of the bit reader and the output position in
// locals, so that they stay in registers; they are written back here only
// around the calls that need them (reading input, delivering a block).
template <typename BitBuffer>
struct Decoder {
  BitReader<BitBuffer> reader;
  uint32_t pos;           // next write position in the window
  uint32_t historyStart;  // first byte of the window that holds output
  uint32_t dictionaryBits;
  bool inputEnded;
  unsigned char* input;   // the input buffer in the work area
  unsigned char* window;  // the window in the work area
  ExplodeReadFn read;
  ExplodeWriteFn write;
  void* context;
};

// Asks the caller for the next piece of input. False once it has no more.
template <typename BitBuffer>
bool ReadInput(Decoder<BitBuffer>& d) {
  if (d.inputEnded) return false;
  uint32_t size = ExplodeInputChunk;
  uint32_t got = d.read(reinterpret_cast<char*>(d.input), &size, d.context);
  if (got > ExplodeInputChunk) got = ExplodeInputChunk;  // never trust more than we offered
  if (got == 0) {
    d.inputEnded = true;
    return false;
  }
  d.reader.in = d.input;
  d.reader.end = d.input + got;
  return true;
}

template <typename BitBuffer>
inline BitBuffer LoadLittleEndian(const unsigned char* p) {
  BitBuffer value;
  memcpy(&value, p, sizeof value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = static_cast<BitBuffer>(sizeof value == 8 ? __builtin_bswap64(value) : __builtin_bswap32(value));
#endif
  return value;
}

// Tops the accumulator up to at least kBitBufferBits - 8 bits, or to all the
// input there is, byte by byte across reads of new input.
template <typename BitBuffer>
void RefillSlow(Decoder<BitBuffer>& d) {
  BitReader<BitBuffer>& r = d.reader;
  while (r.count < kBitBufferBits<BitBuffer> - 8) {
    if (r.in == r.end && !ReadInput(d)) return;
    r.bits |= static_cast<BitBuffer>(*r.in++) << r.count;
    r.count += 8;
  }
}

// Makes sure `need` bits are at hand if the input has them. With a whole word
// of input in the buffer it always loads the word and takes in as many whole
// bytes as fit, with no test of `count`, which would be a branch the
// processor cannot predict. The bits above `count` then already hold the
// next input bits, which the following refill ORs in again unchanged.
template <typename BitBuffer>
inline void TopUp(BitReader<BitBuffer>& r, Decoder<BitBuffer>& d, uint32_t need) {
  constexpr uint32_t kBits = kBitBufferBits<BitBuffer>;
  if (__builtin_expect(static_cast<size_t>(r.end - r.in) >= sizeof(BitBuffer), 1)) {
    r.bits |= LoadLittleEndian<BitBuffer>(r.in) << r.count;
    r.in += (kBits - 1 - r.count) >> 3;
    r.count |= kBits - 8;
    return;
  }
  if (r.count >= need) return;
  d.reader = r;
  RefillSlow(d);
  r = d.reader;
}

template <typename BitBuffer>
inline void DropBits(BitReader<BitBuffer>& r, uint32_t count) {
  r.bits >>= count;
  r.count -= count;
}

template <typename BitBuffer>
inline uint32_t LowBits(BitBuffer value, uint32_t count) {
  return static_cast<uint32_t>(value) & ((1u << count) - 1);
}

// ---------------------------------------------------------------------------
// Output.

template <typename BitBuffer>
void Deliver(Decoder<BitBuffer>& d, uint32_t from, uint32_t to) {
  if (to <= from) return;
  uint32_t size = to - from;
  d.write(reinterpret_cast<char*>(d.window + from), &size, d.context);
}

// Delivers the completed block and slides the window so that the block, now
// the dictionary, sits below kBlockStart with any overflow after it.
template <typename BitBuffer>
void FlushBlock(Decoder<BitBuffer>& d) {
  Deliver(d, kBlockStart, kFlushAt);
  memmove(d.window, d.window + ExplodeOutputBlock, d.pos - ExplodeOutputBlock);
  d.pos -= ExplodeOutputBlock;
  d.historyStart = 0;
}

// For a distance below 8: the smallest multiple of it that is at least 8.
constexpr uint8_t kWidePeriod[kCopyStep] = {0, 8, 8, 9, 8, 10, 12, 14};

// Appends `length` bytes taken from `distance` bytes back, 8 or 16 bytes at a
// time (writing up to 15 bytes beyond the end); the caller has checked that
// the distance stays inside the output. Returns the new end of the output.
inline unsigned char* CopyMatch(unsigned char* out, uint32_t distance, uint32_t length) {
  const unsigned char* from = out - distance;
  unsigned char* const end = out + length;
  if (distance >= kWideCopyStep) {
    // Most copies are short: two unconditional moves cover them, with no
    // loop whose exit the processor would have to guess. The second move may
    // read what the first one wrote, which the distance of at least 16 bytes
    // keeps correct.
    memcpy(out, from, kWideCopyStep);
    memcpy(out + kWideCopyStep, from + kWideCopyStep, kWideCopyStep);
    out += kShortCopy;
    from += kShortCopy;
    while (out < end) {
      memcpy(out, from, kWideCopyStep);
      out += kWideCopyStep;
      from += kWideCopyStep;
    }
    return end;
  }
  if (distance < kCopyStep) {
    // The copy repeats a short period. After 8 bytes copied one by one, a
    // whole multiple of the period, 8 to 14 bytes, stands before the output
    // (it never exceeds distance + 8), and copying from that far back gives
    // the same bytes 8 at a time.
    for (uint32_t i = 0; i < kCopyStep; ++i) out[i] = from[i];
    out += kCopyStep;
    from = out - kWidePeriod[distance];
  }
  while (out < end) {
    memcpy(out, from, kCopyStep);
    out += kCopyStep;
    from += kCopyStep;
  }
  return end;
}

// ---------------------------------------------------------------------------
// Tokens.

// A literal (flag bit 0, still in `bits`): returns the bits it takes, flag
// included, and its value.
template <bool kCodedLiterals, typename BitBuffer>
inline uint32_t PeekLiteral(BitBuffer bits, const LiteralTable* literals, uint32_t& value) {
  if (!kCodedLiterals) {
    value = LowBits(bits >> 1, 8);
    return 9;
  }
  const uint32_t entry = literals->entry[LowBits(bits >> 1, kLiteralPeekBits)];
  value = entry & 0xFF;
  return 1 + (entry >> 8);
}

// Bits that the loop wants at hand before a token: with 64 bits a whole
// token (at most 30 bits), with 32 flag, length code and extra bits; the
// distance then tops up again.
template <typename BitBuffer>
constexpr uint32_t kTokenBits = kBitBufferBits<BitBuffer> >= 64 ? 30 : 16;
constexpr uint32_t kDistanceBits = 8 + 6;

// Plain literals (binary mode) with a 64-bit accumulator: with 56 bits at hand, the
// flags of the next six tokens would sit at bits 0, 9, ... 45 if they were
// all literals. Counting the literals before the first copy flag and storing
// all six candidate bytes needs no branch; the bytes after the run are
// overwritten by what follows. The token after a shorter run is then known to
// be a copy. This spares the literal-or-copy branch, which the processor
// mispredicts about every third token on executables.
constexpr uint32_t kPlainLiteralBits = 9;
template <typename BitBuffer>
constexpr bool kLiteralRuns = kBitBufferBits<BitBuffer> >= 64;
static_assert(kLiteralRun * kPlainLiteralBits <= 64 - 8, "a run must fit the refilled accumulator");

// Flag i moves from bit 9i to bit i; a stop bit above them ends the count.
inline uint32_t CountPlainLiterals(uint64_t bits) {
  const uint32_t flags = (static_cast<uint32_t>(bits) & 1) | (static_cast<uint32_t>(bits >> 8) & 2) |
                         (static_cast<uint32_t>(bits >> 16) & 4) | (static_cast<uint32_t>(bits >> 24) & 8) |
                         (static_cast<uint32_t>(bits >> 32) & 16) | (static_cast<uint32_t>(bits >> 40) & 32) |
                         (1u << kLiteralRun);
  return static_cast<uint32_t>(__builtin_ctz(flags));
}

inline void StorePlainLiterals(unsigned char* out, uint64_t bits) {
  out[0] = static_cast<unsigned char>(bits >> 1);
  out[1] = static_cast<unsigned char>(bits >> 10);
  out[2] = static_cast<unsigned char>(bits >> 19);
  out[3] = static_cast<unsigned char>(bits >> 28);
  out[4] = static_cast<unsigned char>(bits >> 37);
  out[5] = static_cast<unsigned char>(bits >> 46);
}

// The token functions return kContinue, or the result that ends decoding. A
// token whose bits are not all there means the input ended before the end
// code; nothing of it is output.
constexpr ExplodeResult kContinue = static_cast<ExplodeResult>(0xFFFFFFFFu);

// The token functions are forced inline: called out of line, they would
// take the bit reader and the output position out of registers.
template <bool kCodedLiterals, typename BitBuffer>
[[gnu::always_inline]] inline ExplodeResult DecodeLiteral(BitReader<BitBuffer>& r, const LiteralTable* literals,
                                                          unsigned char*& out) {
  uint32_t value;
  const uint32_t bits = PeekLiteral<kCodedLiterals>(r.bits, literals, value);
  if (bits > r.count) return ExplodeInputEnded;
  DropBits(r, bits);
  *out++ = static_cast<unsigned char>(value);
  return kContinue;
}

// What a copy needs besides the bits: the first byte it may reach back to,
// and the raw low bits of its distance. Kept in locals of the token loop.
struct CopyLimits {
  const unsigned char* history;
  uint32_t dictionaryBits;
};

// A copy, flag bit 1 still in the accumulator.
template <typename BitBuffer>
[[gnu::always_inline]] inline ExplodeResult DecodeCopy(BitReader<BitBuffer>& r, Decoder<BitBuffer>& d,
                                                       CopyLimits limits, unsigned char*& out) {
  const LengthEntry len = kLengthTable.entry[LowBits(r.bits >> 1, 8)];
  if (len.totalBits > r.count) return ExplodeInputEnded;
  const uint32_t length = len.base + (static_cast<uint32_t>(r.bits >> len.extraShift) & len.extraMask);
  DropBits(r, len.totalBits);
  if (length == kEndLength) return ExplodeOk;

  if (kBitBufferBits<BitBuffer> < 64 || r.count < kDistanceBits) TopUp(r, d, kDistanceBits);
  const DistanceEntry dist = kDistanceTable.entry[LowBits(r.bits, 8)];
  // 2 low bits for a copy of length 2, else the dictionary's, chosen without
  // a branch that would follow the data.
  const uint32_t lowBits = limits.dictionaryBits ^ ((limits.dictionaryBits ^ 2) & (0u - (length == 2)));
  const uint32_t distanceBits = dist.codeBits + lowBits;
  if (distanceBits > r.count) return ExplodeInputEnded;
  const uint32_t distance =
      (static_cast<uint32_t>(dist.high) << lowBits) + LowBits(r.bits >> dist.codeBits, lowBits) + 1;
  DropBits(r, distanceBits);
  if (distance > static_cast<uint32_t>(out - limits.history)) return ExplodeBadData;
  out = CopyMatch(out, distance, length);
  return kContinue;
}

// Decodes tokens up to the end code; `literals` is used in mode 1 only.
template <bool kCodedLiterals, typename BitBuffer>
ExplodeResult DecodeTokens(Decoder<BitBuffer>& d, const LiteralTable* literals) {
  BitReader<BitBuffer> r = d.reader;
  unsigned char* const window = d.window;
  unsigned char* const flushAt = window + kFlushAt;
  unsigned char* out = window + d.pos;
  CopyLimits limits = {window + d.historyStart, d.dictionaryBits};
  ExplodeResult status = kContinue;
  while (status == kContinue) {
    TopUp(r, d, kTokenBits<BitBuffer>);
    if (!kCodedLiterals && kLiteralRuns<BitBuffer> && r.count >= kBitBufferBits<BitBuffer> - 8) {
      const uint32_t run = CountPlainLiterals(r.bits);
      StorePlainLiterals(out, r.bits);
      out += run;
      DropBits(r, run * kPlainLiteralBits);
      if (run < kLiteralRun) {
        TopUp(r, d, kTokenBits<BitBuffer>);
        status = DecodeCopy(r, d, limits, out);
      }
    } else if (!(r.bits & 1)) {
      // With no bits left, the zeros read as a literal that does not fit.
      status = DecodeLiteral<kCodedLiterals>(r, literals, out);
    } else {
      status = DecodeCopy(r, d, limits, out);
    }
    if (out >= flushAt) {
      d.pos = static_cast<uint32_t>(out - window);
      FlushBlock(d);
      out = window + d.pos;
      limits.history = window;
    }
  }
  d.pos = static_cast<uint32_t>(out - window);
  return status;
}

// The first block must hold the 2-byte header and a few bits
// (ImplodeMinimumFirstBlock bytes in all); then the dictionary byte is
// checked before the literal-coding byte.
template <typename BitBuffer>
ExplodeResult ReadHeader(Decoder<BitBuffer>& d, bool& codedLiterals) {
  if (!ReadInput(d) || d.reader.end - d.reader.in < static_cast<ptrdiff_t>(ImplodeMinimumFirstBlock))
    return ExplodeShortFirstBlock;
  const unsigned char literalCoding = d.reader.in[0];
  const unsigned char dictionary = d.reader.in[1];
  if (dictionary < 4 || dictionary > 6) return ExplodeBadDictionary;
  if (literalCoding > 1) return ExplodeBadLiteralCoding;
  codedLiterals = literalCoding == 1;
  d.dictionaryBits = dictionary;
  d.reader.in += 2;
  return ExplodeOk;
}

}  // namespace

template <unsigned kAccumulatorBits>
ExplodeResult ExplodeWithAccumulator(ExplodeReadFn read, ExplodeWriteFn write, void* workArea, void* context) {
  typedef typename Accumulator<kAccumulatorBits>::Type BitBuffer;
  unsigned char* area = static_cast<unsigned char*>(workArea);
  Decoder<BitBuffer> d = {};
  d.input = area + kInputOffset;
  d.window = area + kWindowOffset;
  d.pos = kBlockStart;
  d.historyStart = kBlockStart;
  d.read = read;
  d.write = write;
  d.context = context;
  d.reader.in = d.reader.end = d.input;

  bool codedLiterals = false;
  ExplodeResult result = ReadHeader(d, codedLiterals);
  if (result != ExplodeOk) return result;
  if (codedLiterals) {
    LiteralTable own;
    result = DecodeTokens<true>(d, SharedLiteralTable(&own));
  } else {
    result = DecodeTokens<false>(d, nullptr);
  }
  Deliver(d, kBlockStart, d.pos);
  return result;
}

template ExplodeResult ExplodeWithAccumulator<32>(ExplodeReadFn, ExplodeWriteFn, void*, void*);
template ExplodeResult ExplodeWithAccumulator<64>(ExplodeReadFn, ExplodeWriteFn, void*, void*);

ExplodeResult Explode(ExplodeReadFn read, ExplodeWriteFn write, void* workArea, void* context) {
  return ExplodeWithAccumulator<sizeof(void*) * 8>(read, write, workArea, context);
}
