// The implode decoder against libstorm's implode/explode and hand-made
// streams, driven through its callbacks the way the file stage drives it.
#include "archive/explode.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storm_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Driving the decoder.

// Hands out the stream in pieces whose sizes cycle through `pieces`, never
// more than asked, and notes how the decoder asked.
struct PieceReader {
  const Bytes* stream = nullptr;
  // Used in turn and started over at the end. The list must not be empty, since its size is the
  // divisor that picks the next piece, and a piece of 0 would read as the end of the input.
  std::vector<uint32_t> pieces;
  size_t at = 0;
  size_t calls = 0;
  uint32_t largestRequest = 0;
  // Set by the first answer of 0 bytes. Any later call then sets askedAfterNoMore, which
  // ExpectCallbackContract rejects.
  bool saidNoMore = false;
  bool askedAfterNoMore = false;
};

uint32_t ReadPiece(char* buffer, uint32_t* size, void* context) {
  PieceReader& r = *static_cast<PieceReader*>(context);
  if (r.saidNoMore) r.askedAfterNoMore = true;
  r.largestRequest = std::max(r.largestRequest, *size);
  // The smallest of the request, the current piece and what is left. With pieces {5, 1, 3} and
  // large requests the answers are 5, 1, 3, 5 and so on. The part of a piece that a small request
  // cuts off is not carried over to the next call.
  size_t give = std::min<size_t>({*size, r.pieces[r.calls % r.pieces.size()], r.stream->size() - r.at});
  ++r.calls;
  std::copy(r.stream->begin() + r.at, r.stream->begin() + r.at + give, buffer);
  r.at += give;
  if (give == 0) r.saidNoMore = true;
  return static_cast<uint32_t>(give);
}

struct Decoded {
  ExplodeResult result = ExplodeOk;
  Bytes out;
  std::vector<uint32_t> blocks;
  // A copy of the reader as the run left it. Its stream pointer still refers to the caller's
  // stream, which may be a temporary that is gone by now, so later checks may read only the
  // counters and flags.
  PieceReader reader;
};

// The decoder hands one context pointer to both callbacks, so the reader's state and the place for
// the output travel together in it.
struct DecodeContext {
  PieceReader reader;
  Decoded* decoded;
};

// Copies the block out during the call and notes its size, so that ExpectCallbackContract can
// later check how the output was cut up.
void WriteBlock(char* buffer, uint32_t* size, void* context) {
  Decoded& d = *static_cast<DecodeContext*>(context)->decoded;
  d.blocks.push_back(*size);
  d.out.insert(d.out.end(), buffer, buffer + *size);
}

uint32_t ReadThroughContext(char* buffer, uint32_t* size, void* context) {
  return ReadPiece(buffer, size, &static_cast<DecodeContext*>(context)->reader);
}

constexpr size_t kGuardBytes = 256;
// Not zero, so that a decoder relying on a cleared work area would go wrong here. The same value
// fills the guard zone, where any other byte counts as a stray write.
constexpr uint8_t kStaleByte = 0xA5;

// Runs the decoder with a bit accumulator of `accumulatorBits` over `stream`
// with a work area full of stale bytes and a guard zone behind it that must
// stay untouched.
Decoded DecodeWith(unsigned accumulatorBits, const Bytes& stream, std::vector<uint32_t> pieces) {
  Decoded decoded;
  DecodeContext context{PieceReader{}, &decoded};
  context.reader.stream = &stream;
  context.reader.pieces = std::move(pieces);
  Bytes area(ExplodeWorkAreaSize + kGuardBytes, kStaleByte);
  // Both instantiations have the same signature, so the choice yields one plain function pointer.
  // Every width other than 32 selects the 64-bit one.
  const auto explode = accumulatorBits == 32 ? ExplodeWithAccumulator<32> : ExplodeWithAccumulator<64>;
  decoded.result = explode(ReadThroughContext, WriteBlock, area.data(), &context);
  decoded.reader = context.reader;
  // Looks only at the bytes from ExplodeWorkAreaSize on; the work area in front of them may hold
  // anything after a run.
  EXPECT_TRUE(std::all_of(area.begin() + ExplodeWorkAreaSize, area.end(),
                          [](uint8_t b) { return b == kStaleByte; }))
      << "wrote past the work area";
  return decoded;
}

// The block and request sizes that every decoding must respect.
void ExpectCallbackContract(const Decoded& d) {
  // Holds for failed runs as well as good ones, so tests call it whatever the result was. A run
  // without output passes the block checks, as there is nothing to loop over.
  EXPECT_LE(d.reader.largestRequest, ExplodeInputChunk);
  EXPECT_FALSE(d.reader.askedAfterNoMore);
  for (size_t i = 0; i < d.blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    EXPECT_GT(d.blocks[i], 0u);
    // Only the last block may be partly filled, and even that one must not be empty: a decoder
    // with nothing left to deliver has to skip the write callback.
    if (i + 1 < d.blocks.size()) EXPECT_EQ(d.blocks[i], ExplodeOutputBlock);
    else EXPECT_LE(d.blocks[i], ExplodeOutputBlock);
  }
}

// Stops at the first zero byte, so it serves only for expected output that contains none.
Bytes Text(const char* s) { return Bytes(s, s + strlen(s)); }

// ---------------------------------------------------------------------------
// Hand-made streams. Codes are written in stream order as in the format
// description; raw numbers least significant bit first.

struct BitWriter {
  Bytes bytes;
  uint32_t bitCount = 0;

  // Fills each byte from its lowest bit up and starts a new byte at every multiple of 8. Writing
  // 1, 0, 1 into an empty writer gives 0x05; the unused high bits of the last byte stay 0.
  void Bit(int bit) {
    if (bitCount % 8 == 0) bytes.push_back(0);
    bytes.back() |= static_cast<uint8_t>(bit << (bitCount % 8));
    ++bitCount;
  }
  // Bits of the value above the count are dropped, and a count of 0 writes nothing, as for length
  // symbols without extra bits.
  void Raw(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  void Code(const char* bits) {
    for (; *bits; ++bits) Bit(*bits == '1');
  }
};

// The index is the length symbol, shared with the two tables below. No code is the beginning of
// another, so the decoder can tell where each one ends.
constexpr const char* kLengthCodes[16] = {"101",   "11",    "100",    "011",    "0101",   "0100",
                                          "0011",  "00101", "00100",  "00011",  "00010",  "000011",
                                          "000010", "000001", "0000001", "0000000"};
// Each base is the one before it plus the span of its extra bits: symbol 8 covers 10 and 11, so
// symbol 9 starts at 12. Symbol 15 covers 264 to 519, where 519 is the end code and 518 the
// longest copy.
constexpr uint32_t kLengthBases[16] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr int kLengthExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

// The distance codes the hand-made streams use.
const char* DistanceCode(uint32_t symbol) {
  switch (symbol) {
    case 0: return "11";
    case 62: return "00000001";
    case 63: return "00000000";
  }
  // The failure does not stop the test: the empty code adds no bits, so the stream comes out
  // malformed, but the test is already marked as failed. A new copy case whose distance needs
  // another symbol must add its code above.
  ADD_FAILURE() << "no distance code for symbol " << symbol << " in the test";
  return "";
}

struct StreamBuilder {
  uint8_t mode;
  // Written unchecked as the second header byte, and also the number of low distance bits in Copy.
  // Values 4, 5 and 6 stand for windows of 1024, 2048 and 4096 bytes.
  uint8_t dictionary;
  BitWriter bits;

  StreamBuilder(uint8_t m, uint8_t k) : mode(m), dictionary(k) {}

  // For mode 0 only, where a literal is a 0 bit and eight raw bits, nine in all. Mode 1 streams
  // need CodedLiteral, because there the bits after the flag are read as a code.
  void Literal(uint8_t value) {
    bits.Bit(0);
    bits.Raw(value, 8);
  }
  void CodedLiteral(const char* code) {
    bits.Bit(0);
    bits.Code(code);
  }
  void Length(uint32_t length) {
    // Searches down for the largest base not above the length, so the length must be at least 2 or
    // the index would leave the table. Length 300 gives symbol 15 and the extra value 36 in 8
    // bits.
    int s = 15;
    while (kLengthBases[s] > length) --s;
    bits.Bit(1);
    bits.Code(kLengthCodes[s]);
    bits.Raw(length - kLengthBases[s], kLengthExtra[s]);
  }
  void Copy(uint32_t length, uint32_t distance) {
    Length(length);
    // A copy of length 2 has two low distance bits whatever the dictionary, so it reaches 256
    // bytes at most. Distance 256 becomes symbol 63 and low bits 3; for longer copies with
    // dictionary 6, distance 4001 becomes symbol 62 and low bits 32.
    const int low = length == 2 ? 2 : dictionary;
    bits.Code(DistanceCode((distance - 1) >> low));
    bits.Raw((distance - 1) & ((1u << low) - 1), low);
  }
  Bytes Finish() {
    // The end code is length 519 without a distance: a 1 bit, seven 0 bits and 255 in 8 bits. In a
    // stream without tokens these are the bytes 01 FF.
    Length(519);
    Bytes stream(2 + bits.bytes.size());
    stream[0] = mode;
    stream[1] = dictionary;
    std::copy(bits.bytes.begin(), bits.bytes.end(), stream.begin() + 2);
    return stream;
  }
};

// What a stream of `literals` and then one copy decodes to.
Bytes ExpectedAfterCopy(Bytes out, uint32_t length, uint32_t distance) {
  // Goes byte by byte because a copy may read what it has just written: length 3 at distance 1
  // after "x" gives "xxxx". The distance must lie between 1 and the current size.
  for (uint32_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
  return out;
}

Bytes PseudoRandom(size_t size, uint32_t seed) {
  Bytes out(size);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23 of the state, since the lowest bits of such a generator repeat after a
    // short period. The same seed gives the same bytes on every run.
    b = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

// ---------------------------------------------------------------------------
// A varied corpus, compressed by libstorm.

Bytes TextLike(size_t size) {
  static const char* const kWords[] = {"the ",   "archive ", "file ",   "is ",     "written ", "to ",
                                       "disk, ", "and ",     "each ",   "record ", "holds ",   "its ",
                                       "CRC. ",  "Setup ",   "window\r\n", "0x1F ", "bytes ",  "\t"};
  Bytes out;
  uint32_t seed = 7;
  while (out.size() < size) {
    seed = seed * 1103515245u + 12345u;
    const char* w = kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)];
    out.insert(out.end(), w, w + strlen(w));
  }
  // The loop adds whole words and may overshoot, so the last word can be cut here.
  out.resize(size);
  return out;
}

// Real machine code as input, read through Linux's /proc. The bytes change with each build of the
// test, and a file shorter than the limit is returned whole.
Bytes OwnExecutable(size_t size) {
  std::ifstream file("/proc/self/exe", std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (out.size() > size) out.resize(size);
  return out;
}

struct CorpusFile {
  const char* name;
  Bytes data;
};

const std::vector<CorpusFile>& Corpus() {
  // Built at the first call and then shared by all tests and both accumulator widths.
  static const std::vector<CorpusFile> corpus = {
      {"text", TextLike(150000)},
      {"executable", OwnExecutable(300000)},
      {"random", PseudoRandom(20000, 99)},
      {"zeros", Bytes(70000, 0)},
      {"one byte", Bytes{'x'}},
  };
  return corpus;
}

constexpr uint32_t kModes[] = {storm::kBinary, storm::kAscii};
// Window sizes in bytes, as storm::Implode takes them, unlike the header values 4 to 6 that
// StreamBuilder uses.
constexpr uint32_t kDictionaries[] = {1024, 2048, 4096};

// ---------------------------------------------------------------------------
// Tests.

// Every test runs with both widths of the bit accumulator: 32 bits is the
// i686 stub's, 64 the x86_64 one's, and they take different paths.
class Explode : public ::testing::TestWithParam<unsigned> {
 protected:
  Decoded Decode(const Bytes& stream, std::vector<uint32_t> pieces = {ExplodeInputChunk}) const {
    return DecodeWith(GetParam(), stream, std::move(pieces));
  }
};

INSTANTIATE_TEST_SUITE_P(AccumulatorWidths, Explode, ::testing::Values(32u, 64u),
                         [](const ::testing::TestParamInfo<unsigned>& width) {
                           return "Bits" + std::to_string(width.param);
                         });

TEST_P(Explode, DecodesTheWorkedExample) {
  // After the header come the literals a, b and c, nine bits each. Then a copy: flag 1, code 00100
  // (base 10), extra bit 1, distance code 11 and low bits 2, so length 11 at distance 3. That
  // makes 3 + 11 = 14 bytes, and 01 FF ends the stream.
  const Bytes stream = {0x00, 0x04, 0xc2, 0x88, 0x19, 0x4b, 0x2e, 0x01, 0xff};
  const Decoded d = Decode(stream);
  EXPECT_EQ(d.result, ExplodeOk);
  EXPECT_EQ(d.out, Text("abcabcabcabcab"));
  ExpectCallbackContract(d);
}

TEST_P(Explode, DecodesLibstormStreamsOfEveryModeAndDictionary) {
  // Whole requests, and awkward pieces that split codes across refills.
  const std::vector<std::vector<uint32_t>> chunkings = {{ExplodeInputChunk}, {5, 1, 3, 700, 2, 9}};
  for (const CorpusFile& file : Corpus()) {
    for (uint32_t mode : kModes) {
      for (uint32_t dictionary : kDictionaries) {
        SCOPED_TRACE(std::string(file.name) + " mode " + std::to_string(mode) + " dictionary " +
                     std::to_string(dictionary));
        const Bytes stream = storm::Implode(file.data, mode, dictionary);
        // The uneven list begins with 5 because a first block of fewer bytes is refused, as the
        // header checks below show.
        for (const auto& pieces : chunkings) {
          const Decoded d = Decode(stream, pieces);
          EXPECT_EQ(d.result, ExplodeOk);
          EXPECT_TRUE(d.out == file.data) << "output differs, " << d.out.size() << " bytes";
          ExpectCallbackContract(d);
        }
      }
    }
  }
}

TEST_P(Explode, EmptyInputStreamFailsTheFirstBlockRule) {
  // Two header bytes and the 16-bit end code make four bytes, one fewer than the first block must
  // have. So even a well-formed empty stream is an error and not an empty success.
  const Bytes stream = storm::Implode({}, storm::kBinary, 4096);
  ASSERT_LE(stream.size(), 4u);
  const Decoded d = Decode(stream);
  EXPECT_EQ(d.result, ExplodeShortFirstBlock);
  EXPECT_TRUE(d.out.empty());
}

TEST_P(Explode, DecodesCodedLiteralsOfEveryCodeLength) {
  // Codes from the format description: 4, 5, 11 and 13 bits long.
  StreamBuilder s(1, 6);
  s.CodedLiteral("1111");           // space
  s.CodedLiteral("11011");          // e
  s.CodedLiteral("11101");          // E
  s.CodedLiteral("100011");         // A
  s.CodedLiteral("0100011");        // LF
  s.CodedLiteral("0100010");        // CR
  s.CodedLiteral("00001001001");    // 0x00
  s.CodedLiteral("0000001001000");  // 0x80
  s.CodedLiteral("0000000000000");  // 0xFF
  const Decoded d = Decode(s.Finish());
  EXPECT_EQ(d.result, ExplodeOk);
  EXPECT_EQ(d.out, (Bytes{' ', 'e', 'E', 'A', '\n', '\r', 0x00, 0x80, 0xFF}));
}

// The checks made before decoding, and their order.
struct HeaderCase {
  const char* name;
  std::vector<uint32_t> pieces;
  Bytes stream;
  uint32_t expected;
};

TEST_P(Explode, ChecksFirstBlockThenDictionaryThenLiteralCoding) {
  const Bytes valid = StreamBuilder(0, 4).Finish();  // 00 04 01 FF: four bytes only
  Bytes validLonger = valid;
  validLonger.push_back(0);  // a trailing byte makes the first block long enough
  // Bad headers are padded to five bytes to get past the length check. Rows with two faults fix
  // the order: {2, 9, 0} is reported as short, and with five bytes the same header is reported for
  // its dictionary. The rows with more input later show that a short first read is not topped up.
  const std::vector<HeaderCase> cases = {
      {"dictionary checked before literal coding", {2048}, {2, 9, 0, 0, 0}, ExplodeBadDictionary},
      {"dictionary 3", {2048}, {0, 3, 0, 0, 0}, ExplodeBadDictionary},
      {"dictionary 7", {2048}, {1, 7, 0, 0, 0}, ExplodeBadDictionary},
      {"literal coding 2", {2048}, {2, 4, 0, 0, 0}, ExplodeBadLiteralCoding},
      {"literal coding 255", {2048}, {255, 6, 0, 0, 0}, ExplodeBadLiteralCoding},
      {"no input", {2048}, {}, ExplodeShortFirstBlock},
      {"four-byte stream", {2048}, valid, ExplodeShortFirstBlock},
      {"short block with a bad header", {2048}, {2, 9, 0}, ExplodeShortFirstBlock},
      {"short first block, more later", {4, 2048}, validLonger, ExplodeShortFirstBlock},
      {"one-byte first block, more later", {1, 2048}, validLonger, ExplodeShortFirstBlock},
      {"five-byte first block", {5, 2048}, validLonger, ExplodeOk},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.stream, c.pieces);
    EXPECT_EQ(d.result, c.expected);
    EXPECT_TRUE(d.out.empty());
    // Also holds for the row that succeeds: its stream is only the end code, and the write
    // callback must not be called for zero bytes.
    EXPECT_TRUE(d.blocks.empty());
  }
}

// Cuts of the worked example (tokens end after 9, 18, 27 and 40 bits of the
// bit stream; the end code after 56).
struct CutCase {
  // Counts the two header bytes, so (keptBytes - 2) * 8 bits of tokens remain. Keeping 5 leaves 24
  // bits, enough for the tokens ending at 9 and 18, hence "ab".
  size_t keptBytes;
  const char* expectedOut;
  uint32_t expected;
};

TEST_P(Explode, CutStreamDeliversEveryCompleteToken) {
  const Bytes stream = {0x00, 0x04, 0xc2, 0x88, 0x19, 0x4b, 0x2e, 0x01, 0xff};
  const std::vector<CutCase> cases = {
      {5, "ab", ExplodeInputEnded},
      {6, "abc", ExplodeInputEnded},
      {7, "abcabcabcabcab", ExplodeInputEnded},  // the copy ends on the cut
      {8, "abcabcabcabcab", ExplodeInputEnded},  // half of the end code
      {9, "abcabcabcabcab", ExplodeOk},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE("kept " + std::to_string(c.keptBytes));
    const Bytes cut(stream.begin(), stream.begin() + c.keptBytes);
    // With 2048 the whole cut arrives in one read; with 5 the rest follows a byte at a time, so
    // the input runs out at a refill.
    for (uint32_t piece : {2048u, 5u}) {
      const Decoded d = Decode(cut, {piece, 1});
      EXPECT_EQ(d.result, c.expected);
      EXPECT_EQ(d.out, Text(c.expectedOut));
    }
  }
}

TEST_P(Explode, CutLibstormStreamsEndWithAPrefixOfTheData) {
  for (const CorpusFile& file : Corpus()) {
    if (file.data.size() < 1000) continue;
    for (uint32_t mode : kModes) {
      SCOPED_TRACE(std::string(file.name) + " mode " + std::to_string(mode));
      const Bytes stream = storm::Implode(file.data, mode, 4096);
      // Starts at the smallest first block that is accepted and takes at most 23 cuts, evenly
      // spread. The full size is excluded, so the end code is never complete.
      for (size_t keep = 5; keep < stream.size(); keep += stream.size() / 23 + 1) {
        SCOPED_TRACE("kept " + std::to_string(keep));
        const Bytes cut(stream.begin(), stream.begin() + keep);
        const Decoded d = Decode(cut, {2048, 333});
        EXPECT_EQ(d.result, ExplodeInputEnded);
        // Must stop the test on failure, because the comparison below would otherwise read past
        // the end of the file's data.
        ASSERT_LE(d.out.size(), file.data.size());
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), file.data.begin()));
        // libstorm keeps back the last token before a cut; we keep none back.
        const storm::Exploded reference = storm::Explode(cut);
        EXPECT_GE(d.out.size(), reference.out.size());
        ExpectCallbackContract(d);
      }
    }
  }
}

// One copy after some literals: reach limits, overlaps and the slide of the
// window.
struct CopyCase {
  const char* name;
  uint8_t dictionary;
  size_t literals;
  uint32_t length;
  uint32_t distance;
  uint32_t expected;
};

TEST_P(Explode, CopiesReachExactlyAsFarAsTheOutput) {
  // Each bad row misses by a single byte: 10 literals with distance 11, or 255 with distance 256.
  // Their codes are well formed, so only the check against the output so far can refuse them.
  const std::vector<CopyCase> cases = {
      {"distance = window 1024", 4, 1024, 3, 1024, ExplodeOk},
      {"distance = window 2048", 5, 2048, 518, 2048, ExplodeOk},
      {"distance = window 4096", 6, 4096, 300, 4096, ExplodeOk},
      {"window after a slide", 6, 9000, 518, 4096, ExplodeOk},
      {"window after two slides, overlapping the block end", 6, 12280, 518, 4001, ExplodeOk},
      {"length 2 at 256", 4, 256, 2, 256, ExplodeOk},
      {"length 2 at 1", 6, 1, 2, 1, ExplodeOk},
      {"run of 518 from one byte", 4, 1, 518, 1, ExplodeOk},
      {"period 3", 4, 3, 500, 3, ExplodeOk},
      {"period 7", 5, 7, 77, 7, ExplodeOk},
      {"period 9", 5, 9, 140, 9, ExplodeOk},
      {"first token is a copy", 4, 0, 3, 1, ExplodeBadData},
      {"one byte before the start", 4, 10, 3, 11, ExplodeBadData},
      {"length 2, one byte before the start", 4, 255, 2, 256, ExplodeBadData},
      {"window 4096 before 4096 bytes exist", 6, 4095, 5, 4096, ExplodeBadData},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamBuilder s(0, c.dictionary);
    const Bytes literals = PseudoRandom(c.literals, 5);
    for (uint8_t b : literals) s.Literal(b);
    s.Copy(c.length, c.distance);
    // A literal behind the copy shows that decoding went on at the right bit. After a bad copy it
    // must not appear in the output.
    s.Literal('!');
    const Decoded d = Decode(s.Finish());
    EXPECT_EQ(d.result, c.expected);
    if (c.expected == ExplodeOk) {
      Bytes expected = ExpectedAfterCopy(literals, c.length, c.distance);
      expected.push_back('!');
      EXPECT_TRUE(d.out == expected);
    } else {
      EXPECT_TRUE(d.out == literals) << "the literals before the bad copy are delivered";
    }
    ExpectCallbackContract(d);
  }
}

TEST_P(Explode, IgnoresBytesAfterTheEndCode) {
  const Bytes data = TextLike(3000);
  Bytes stream = storm::Implode(data, storm::kAscii, 2048);
  const uint32_t size = static_cast<uint32_t>(stream.size());
  ASSERT_LT(size, ExplodeInputChunk);  // so that the end code can close the first block
  const Bytes trailer = PseudoRandom(5000, 3);
  stream.insert(stream.end(), trailer.begin(), trailer.end());
  // The end code closes a block that also holds trailing bytes, then one that ends exactly with
  // it, and then its last byte arrives alone in a second read.
  for (const auto& pieces : std::vector<std::vector<uint32_t>>{{2048}, {size, 2048}, {size - 1, 1, 2048}}) {
    const Decoded d = Decode(stream, pieces);
    EXPECT_EQ(d.result, ExplodeOk);
    EXPECT_TRUE(d.out == data);
  }
}

// Damaged streams: the decoder ends with a result code, stays inside its
// work area, and whatever it accepts libstorm decodes the same way.
TEST_P(Explode, DamagedStreamsEndWithAResultCode) {
  const Bytes text = TextLike(6000);
  const Bytes binary = OwnExecutable(6000);
  const std::vector<Bytes> streams = {storm::Implode(text, storm::kAscii, 1024),
                                      storm::Implode(binary, storm::kBinary, 4096)};
  for (const Bytes& original : streams) {
    // Starts behind the 16 header bits, so the header errors cannot occur and only three results
    // are allowed below. The odd step moves through all eight bit positions: 16 is bit 0 of byte
    // 2, and 53 is bit 5 of byte 6.
    for (size_t bit = 16; bit < original.size() * 8; bit += 37) {
      SCOPED_TRACE("flipped bit " + std::to_string(bit));
      Bytes stream = original;
      stream[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      const Decoded d = Decode(stream, {2048, 17});
      EXPECT_TRUE(d.result == ExplodeOk || d.result == ExplodeInputEnded || d.result == ExplodeBadData)
          << d.result;
      ExpectCallbackContract(d);
      // A flipped bit can still leave a valid stream, for instance with one literal changed. The
      // output is therefore compared with libstorm's decoding of the same damaged stream and not
      // with the original data.
      if (d.result == ExplodeOk) {
        const storm::Exploded reference = storm::Explode(stream);
        EXPECT_EQ(reference.result, 0u);
        EXPECT_TRUE(d.out == reference.out);
      }
    }
  }
}

}  // namespace
