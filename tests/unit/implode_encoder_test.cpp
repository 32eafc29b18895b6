// The implode encoder against two decoders (libstorm's explode, independent of
// this project, and the stub's own), and against the format's limits and a brute-force optimum.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/explode.h"
#include "pack/implode_codes.h"
#include "pack/implode_encoder.h"
#include "pack/implode_match.h"
#include "pack/implode_parse.h"
#include "storm_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes with libstorm; fails the test if libstorm reports an error.
Bytes StormExplode(const Bytes& stream) {
  storm::Exploded exploded = storm::Explode(stream);
  EXPECT_EQ(exploded.result, 0u) << "libstorm explode rejected the stream";
  return exploded.out;
}

// The stub's own decoder.
struct ExplodeIo {
  const Bytes* input;
  size_t inputOffset;
  Bytes output;
};

uint32_t ExplodeRead(char* buffer, uint32_t* size, void* context) {
  ExplodeIo* io = static_cast<ExplodeIo*>(context);
  const size_t count = std::min<size_t>(*size, io->input->size() - io->inputOffset);
  memcpy(buffer, io->input->data() + io->inputOffset, count);
  io->inputOffset += count;
  return static_cast<uint32_t>(count);
}

void ExplodeWrite(char* buffer, uint32_t* size, void* context) {
  ExplodeIo* io = static_cast<ExplodeIo*>(context);
  io->output.insert(io->output.end(), buffer, buffer + *size);
}

Bytes OurExplode(const Bytes& stream) {
  ExplodeIo io{&stream, 0, {}};
  std::vector<char> work(ExplodeWorkAreaSize);
  const uint32_t result = Explode(ExplodeRead, ExplodeWrite, work.data(), &io);
  EXPECT_EQ(result, ExplodeOk) << "our explode rejected the stream";
  return io.output;
}

// ---- Inputs ----

Bytes ReadFile(const char* path, size_t limit) {
  std::ifstream file(path, std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (data.size() > limit) data.resize(limit);
  return data;
}

Bytes RandomBytes(size_t size, uint32_t seed, unsigned alphabet = 256) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (uint8_t& byte : data) {
    byte = alphabet == 256 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>('a' + random() % alphabet);
  }
  return data;
}

// Random bytes, then a copy of them `distance` bytes later, then more:
// the cheapest copy is exactly `distance` back.
Bytes RepeatedAt(size_t distance, size_t repeats, uint32_t seed) {
  const Bytes block = RandomBytes(distance, seed);
  Bytes data;
  for (size_t n = 0; n < repeats; ++n) data.insert(data.end(), block.begin(), block.end());
  return data;
}

// Pieces of earlier data copied with random lengths (up to beyond the longest
// copy) and distances, with a few bytes changed: copies of every length class.
Bytes EditedCopies(size_t size, size_t maxDistance, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes data = RandomBytes(64, seed + 1, 4);
  while (data.size() < size) {
    const size_t distance = 1 + random() % std::min(maxDistance, data.size());
    const size_t length = 1 + random() % 700;
    for (size_t n = 0; n < length && data.size() < size; ++n) data.push_back(data[data.size() - distance]);
    data.push_back(static_cast<uint8_t>(random()));
  }
  data.resize(size);
  return data;
}

// Copies whose lengths sit on both sides of every step of the length code,
// a few longer than the longest copy, each cut off by a random byte.
Bytes CopiesAtLengthSteps(uint32_t seed) {
  std::mt19937 random(seed);
  Bytes data = RandomBytes(300, seed + 1, 4);
  for (size_t length : {9, 10, 15, 16, 23, 24, 39, 40, 71, 72, 135, 136, 263, 264, 530, 12, 300}) {
    const size_t distance = 1 + random() % std::min<size_t>(data.size(), 900);
    for (size_t n = 0; n < length; ++n) data.push_back(data[data.size() - distance]);
    data.push_back(static_cast<uint8_t>(random()));
  }
  return data;
}

// Random bytes with one pair that recurs exactly at the reach of a length-2
// copy and one just beyond it.
Bytes PairsAtShortReach() {
  Bytes data = RandomBytes(600, 10);
  data[0] = data[256] = 'Q';
  data[1] = data[257] = 'Z';
  data[300] = data[557] = 'J';
  data[301] = data[558] = 'K';
  return data;
}

Bytes Text(const char* text) { return Bytes(text, text + strlen(text)); }

struct Input {
  std::string name;
  Bytes data;
};

// Inputs that every mode, dictionary size and level must round-trip.
const std::vector<Input>& Corpus() {
  static const std::vector<Input> corpus = [] {
    std::vector<Input> inputs = {
        {"license text", ReadFile("/usr/share/common-licenses/GPL-3", 20000)},
        {"executable", ReadFile("/usr/bin/ls", 24000)},
        {"random bytes", RandomBytes(6000, 1)},
        {"zeros", Bytes(12000, 0)},
        {"one byte", Bytes(1, 'x')},
        {"one space", Text(" ")},
        {"two bytes", Text("ab")},
        {"tiny", Text("abcabcabcabcab")},
        {"small alphabet 1023", RandomBytes(1023, 2, 3)},
        {"small alphabet 1025", RandomBytes(1025, 3, 3)},
        {"small alphabet 4097", RandomBytes(4097, 4, 3)},
        {"block at distance 1024", RepeatedAt(1024, 3, 5)},
        {"block at distance 2048", RepeatedAt(2048, 3, 6)},
        {"block at distance 4096", RepeatedAt(4096, 3, 7)},
        {"block at distance 4097", RepeatedAt(4097, 2, 8)},
        {"edited copies", EditedCopies(12000, 5000, 9)},
    };
    // Runs of different bytes and lengths, around the longest copy.
    Bytes runs;
    for (size_t length : {1, 2, 3, 517, 518, 519, 1037, 5000}) runs.insert(runs.end(), length, uint8_t(length * 7));
    inputs.push_back({"runs", runs});
    inputs.push_back({"pairs at 256 and 257", PairsAtShortReach()});
    return inputs;
  }();
  return corpus;
}

struct Options {
  ImplodeLiteralMode mode;
  unsigned dictBits;
  ImplodeLevel level;
};

std::vector<Options> AllOptions() {
  std::vector<Options> all;
  for (ImplodeLevel level : {ImplodeLevel::Default, ImplodeLevel::Maximum}) {
    for (ImplodeLiteralMode mode : {ImplodeLiteralsPlain, ImplodeLiteralsCoded}) {
      for (unsigned dictBits = ImplodeMinDictBits; dictBits <= ImplodeMaxDictBits; ++dictBits) {
        all.push_back(Options{mode, dictBits, level});
      }
    }
  }
  return all;
}

std::string Describe(const std::string& name, const Options& options) {
  return name + ", mode " + std::to_string(options.mode) + ", k " + std::to_string(options.dictBits) +
         (options.level == ImplodeLevel::Maximum ? ", maximum" : ", default");
}

std::vector<ImplodeToken> ParseFor(const Bytes& data, const Options& options) {
  const uint32_t size = static_cast<uint32_t>(data.size());
  if (options.level == ImplodeLevel::Maximum) {
    return ImplodeOptimalParse(data.data(), size, options.mode, options.dictBits);
  }
  return ImplodePricedParse(data.data(), size, options.mode, options.dictBits, ImplodeDefaultEffort);
}

// ---- Round trips ----

TEST(ImplodeEncoder, EveryModeSizeAndLevelDecodesWithBothDecoders) {
  for (const Input& input : Corpus()) {
    for (const Options& options : AllOptions()) {
      SCOPED_TRACE(Describe(input.name, options));
      const Bytes stream = Implode(input.data.data(), input.data.size(), options.mode, options.dictBits, options.level);
      ASSERT_GE(stream.size(), 2u);
      EXPECT_EQ(stream[0], options.mode);
      EXPECT_EQ(stream[1], options.dictBits);
      EXPECT_TRUE(StormExplode(stream) == input.data);
      EXPECT_TRUE(OurExplode(stream) == input.data);
    }
  }
}

TEST(ImplodeEncoder, BestChoiceDecodesAndNamesItsParameters) {
  for (const Input& input : Corpus()) {
    for (ImplodeLevel level : {ImplodeLevel::Default, ImplodeLevel::Maximum}) {
      SCOPED_TRACE(input.name + (level == ImplodeLevel::Maximum ? ", maximum" : ", default"));
      const ImplodedData best = ImplodeBest(input.data.data(), input.data.size(), level);
      ASSERT_GE(best.stream.size(), 2u);
      EXPECT_EQ(best.stream[0], best.mode);
      EXPECT_EQ(best.stream[1], best.dictBits);
      EXPECT_TRUE(StormExplode(best.stream) == input.data);
      EXPECT_TRUE(OurExplode(best.stream) == input.data);
    }
  }
}

// The worked example of our format notes: three literals and one copy of 11
// bytes from 3 back; no cheaper parse exists, so both levels find it.
TEST(ImplodeEncoder, WorkedExampleEncodesAsDocumented) {
  const Bytes input = Text("abcabcabcabcab");
  const Bytes documented = {0x00, 0x04, 0xc2, 0x88, 0x19, 0x4b, 0x2e, 0x01, 0xff};
  for (ImplodeLevel level : {ImplodeLevel::Default, ImplodeLevel::Maximum}) {
    EXPECT_EQ(Implode(input.data(), input.size(), ImplodeLiteralsPlain, 4, level), documented);
  }
}

// ---- Format limits and framing ----

// Checks what the stream itself cannot show: a length-2 copy beyond 256 or a
// copy beyond the window would be written as a different, wrong distance,
// and a copy reaching before the data is silently accepted by libstorm.
void ExpectWithinLimits(const std::vector<ImplodeToken>& tokens, size_t size, unsigned dictBits) {
  size_t position = 0;
  for (const ImplodeToken& token : tokens) {
    if (token.length != 1) {
      ASSERT_GE(token.length, ImplodeMinCopy) << "at " << position;
      ASSERT_LE(token.length, ImplodeMaxCopy) << "at " << position;
      ASSERT_GE(token.distance, 1u) << "at " << position;
      ASSERT_LE(token.distance, position) << "copy before the start of the data at " << position;
      ASSERT_LE(token.distance, token.length == 2 ? ImplodeShortCopyReach : ImplodeWindow(dictBits))
          << "length " << token.length << " at " << position;
    }
    position += token.length;
  }
  EXPECT_EQ(position, size);
}

// Every parse keeps to the format's limits, and the stream is exactly
// header, tokens, end code and zero padding: nothing a decoder could misread
// as the next record's data.
TEST(ImplodeEncoder, ParsesKeepTheLimitsAndStreamsEndRightAfterTheEndCode) {
  for (const Input& input : Corpus()) {
    for (const Options& options : AllOptions()) {
      SCOPED_TRACE(Describe(input.name, options));
      const std::vector<ImplodeToken> tokens = ParseFor(input.data, options);
      ExpectWithinLimits(tokens, input.data.size(), options.dictBits);
      const uint64_t bits = ImplodeParseBits(input.data.data(), tokens, options.mode, options.dictBits) + ImplodeEndBits;
      const Bytes stream = Implode(input.data.data(), input.data.size(), options.mode, options.dictBits, options.level);
      ASSERT_EQ(stream.size(), ImplodeHeaderBytes + (bits + 7) / 8);
      const unsigned usedInLastByte = static_cast<unsigned>((bits - 1) % 8 + 1);
      EXPECT_EQ(stream.back() >> usedInLastByte, 0) << "padding bits must be zero";
      EXPECT_EQ(stream.back() >> (usedInLastByte - 1) & 1, 1) << "the end code's last bit is a one";
    }
  }
}

TEST(ImplodeEncoder, EmptyInputIsHeaderAndEndCodeAndNotWorthStoring) {
  for (unsigned dictBits = ImplodeMinDictBits; dictBits <= ImplodeMaxDictBits; ++dictBits) {
    const Bytes stream = Implode(nullptr, 0, ImplodeLiteralsCoded, dictBits, ImplodeLevel::Maximum);
    EXPECT_EQ(stream, (Bytes{1, static_cast<uint8_t>(dictBits), 0x01, 0xff}));
    EXPECT_FALSE(ImplodedIsWorthStoring(0, stream.size()));
  }
}

TEST(ImplodeEncoder, WorthStoringOnlyWhenSmallerAndLongEnoughForDecoders) {
  struct Case {
    size_t fileSize, streamSize;
    bool worth;
  };
  const Case cases[] = {
      {1000, 999, true}, {1000, 1000, false}, {1000, 1001, false}, {6, 5, true}, {5, 4, false}, {0, 4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImplodedIsWorthStoring(c.fileSize, c.streamSize), c.worth) << c.fileSize << " / " << c.streamSize;
  }
}

TEST(ImplodeEncoder, RejectsOptionsOutsideTheFormat) {
  const Bytes input = Text("abc");
  EXPECT_THROW(Implode(input.data(), input.size(), static_cast<ImplodeLiteralMode>(2), 6, ImplodeLevel::Default),
               std::invalid_argument);
  for (unsigned dictBits : {0u, 3u, 7u, 12u}) {
    EXPECT_THROW(Implode(input.data(), input.size(), ImplodeLiteralsPlain, dictBits, ImplodeLevel::Default),
                 std::invalid_argument)
        << dictBits;
  }
}

// ---- Parse quality ----

// The cheapest parse by brute force over every distance, not only the
// nearest, with the format's token costs.
uint64_t BruteForceCheapestBits(const Bytes& data, unsigned mode, unsigned dictBits) {
  const size_t size = data.size();
  std::vector<uint64_t> best(size + 1, UINT64_MAX);
  best[0] = 0;
  for (size_t position = 0; position < size; ++position) {
    const uint64_t here = best[position];
    best[position + 1] = std::min(best[position + 1], here + ImplodeLiteralBits(mode, data[position]));
    const size_t reach = std::min<size_t>(position, ImplodeWindow(dictBits));
    for (size_t distance = 1; distance <= reach; ++distance) {
      size_t length = 0;
      while (length < ImplodeMaxCopy && position + length < size &&
             data[position + length] == data[position + length - distance]) {
        ++length;
      }
      for (size_t copy = 2; copy <= length; ++copy) {
        if (copy == 2 && distance > ImplodeShortCopyReach) continue;
        const uint64_t cost = here + ImplodeCopyBits(static_cast<unsigned>(copy), static_cast<unsigned>(distance), dictBits);
        best[position + copy] = std::min(best[position + copy], cost);
      }
    }
  }
  return best[size];
}

TEST(ImplodeEncoder, MaximumLevelFindsTheCheapestParse) {
  const std::vector<Input> inputs = {
      {"small alphabet", RandomBytes(700, 11, 3)},
      {"text", ReadFile("/usr/share/common-licenses/GPL-3", 1100)},
      {"long edited copies", EditedCopies(1100, 1050, 12)},
      {"copies at length steps", CopiesAtLengthSteps(13)},
      {"pairs at 256 and 257", PairsAtShortReach()},
  };
  for (const Input& input : inputs) {
    const uint32_t size = static_cast<uint32_t>(input.data.size());
    // The one-pass costs that pick the mode and dictionary for ImplodeBest.
    const ImplodeOptimalCosts predicted = ImplodeOptimalParseCosts(input.data.data(), size);
    for (unsigned mode = 0; mode <= 1; ++mode) {
      for (unsigned dictBits = ImplodeMinDictBits; dictBits <= ImplodeMaxDictBits; ++dictBits) {
        SCOPED_TRACE(input.name + ", mode " + std::to_string(mode) + ", k " + std::to_string(dictBits));
        const uint64_t cheapest = BruteForceCheapestBits(input.data, mode, dictBits);
        const std::vector<ImplodeToken> tokens = ImplodeOptimalParse(input.data.data(), size, mode, dictBits);
        EXPECT_EQ(ImplodeParseBits(input.data.data(), tokens, mode, dictBits), cheapest);
        EXPECT_EQ(predicted.bits[mode][dictBits - ImplodeMinDictBits], cheapest);
      }
    }
  }
}

TEST(ImplodeEncoder, MaximumLevelBestIsTheSmallestOfAllChoices) {
  for (const Input& input : Corpus()) {
    SCOPED_TRACE(input.name);
    size_t smallest = SIZE_MAX;
    for (const Options& options : AllOptions()) {
      if (options.level != ImplodeLevel::Maximum) continue;
      smallest = std::min(smallest, Implode(input.data.data(), input.data.size(), options.mode, options.dictBits,
                                            ImplodeLevel::Maximum)
                                        .size());
    }
    EXPECT_EQ(ImplodeBest(input.data.data(), input.data.size(), ImplodeLevel::Maximum).stream.size(), smallest);
  }
}

// The smaller windows' price of a parse made for the largest: each copy
// beyond the window becomes its bytes as literals, everything else keeps
// its token. Length-2 copies always fit (they reach 256 bytes).
TEST(ImplodeEncoder, PriceWithinASmallerWindowSendsTheFartherCopiesAsLiterals) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"block at distance 1024", RepeatedAt(1024, 3, 5)},
      {"block at distance 2048", RepeatedAt(2048, 3, 6)},
      {"edited copies", EditedCopies(12000, 5000, 9)},
      {"pairs at 256 and 257", PairsAtShortReach()},
  };
  for (const Case& c : cases) {
    const std::vector<ImplodeToken> tokens =
        ImplodeOptimalParse(c.data.data(), static_cast<uint32_t>(c.data.size()), ImplodeLiteralsPlain, 6);
    for (unsigned dictBits = ImplodeMinDictBits; dictBits <= ImplodeMaxDictBits; ++dictBits) {
      std::vector<ImplodeToken> within;
      for (const ImplodeToken& token : tokens) {
        if (token.length > 2 && token.distance > ImplodeWindow(dictBits)) {
          within.insert(within.end(), token.length, ImplodeToken{1, 0});
        } else {
          within.push_back(token);
        }
      }
      for (unsigned mode = 0; mode <= 1; ++mode) {
        SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode) + ", k " + std::to_string(dictBits));
        EXPECT_EQ(ImplodeParseBitsWithin(c.data.data(), tokens, mode, dictBits),
                  ImplodeParseBits(c.data.data(), within, mode, dictBits));
      }
    }
  }
}

// The default level leaves the inside of copies unsearched and trusts the
// hash finder's few candidates; on real text and code that must cost only a
// little against the optimum. A parse that lost copies it had found (a
// span cut in the wrong place, a copy started early at the wrong cost, a
// dropped length-2 copy) falls well outside.
TEST(ImplodeEncoder, DefaultLevelStaysNearTheCheapestParse) {
  struct Case {
    const char* name;
    Bytes data;
    ImplodeLiteralMode mode;
  };
  const Case cases[] = {
      {"license text", ReadFile("/usr/share/common-licenses/GPL-3", 20000), ImplodeLiteralsCoded},
      {"executable", ReadFile("/usr/bin/ls", 24000), ImplodeLiteralsPlain},
  };
  for (const Case& c : cases) {
    const uint32_t size = static_cast<uint32_t>(c.data.size());
    for (unsigned dictBits = ImplodeMinDictBits; dictBits <= ImplodeMaxDictBits; ++dictBits) {
      SCOPED_TRACE(std::string(c.name) + ", k " + std::to_string(dictBits));
      const uint64_t cheapest =
          ImplodeParseBits(c.data.data(), ImplodeOptimalParse(c.data.data(), size, c.mode, dictBits), c.mode, dictBits);
      const uint64_t bits = ImplodeParseBits(
          c.data.data(), ImplodePricedParse(c.data.data(), size, c.mode, dictBits, ImplodeDefaultEffort), c.mode,
          dictBits);
      EXPECT_GE(bits, cheapest);
      EXPECT_LE(bits, cheapest + cheapest * 15 / 1000) << "more than 1.5 % above the cheapest parse";
    }
  }
}

// What the exact match finder must list at `position`: walking back one byte
// at a time, every copy longer than all nearer ones (length 2 only within its
// reach).
std::vector<ImplodeMatch> NearestOfEveryLength(const Bytes& data, size_t position, size_t window) {
  std::vector<ImplodeMatch> expected;
  const size_t limit = std::min<size_t>(ImplodeMaxCopy, data.size() - position);
  size_t best = 1;
  for (size_t distance = 1; distance <= std::min(position, window); ++distance) {
    size_t length = 0;
    while (length < limit && data[position + length] == data[position + length - distance]) ++length;
    if (length <= best || (length == 2 && distance > ImplodeShortCopyReach)) continue;
    expected.push_back(ImplodeMatch{static_cast<uint16_t>(length), static_cast<uint16_t>(distance)});
    best = length;
  }
  return expected;
}

TEST(ImplodeEncoder, ExactMatchFinderListsTheNearestCopyOfEveryLength) {
  Bytes runs = RandomBytes(200, 14, 2);
  for (size_t length : {600, 3, 520, 40}) {
    runs.insert(runs.end(), length, 0);
    runs.push_back(1);
  }
  // A block seen again in full: its second copy replaces the first in the
  // finder's trees, which must keep everything the first copy held.
  Bytes twice = RandomBytes(300, 17, 2);
  const Bytes block = RandomBytes(600, 18, 2);
  for (int n = 0; n < 2; ++n) twice.insert(twice.end(), block.begin(), block.end());
  const Bytes tail = RandomBytes(600, 19, 2);
  twice.insert(twice.end(), tail.begin(), tail.end());
  const std::vector<Input> inputs = {
      {"block twice", twice},
      {"small alphabet", RandomBytes(1500, 15, 3)},
      {"text", ReadFile("/usr/share/common-licenses/GPL-3", 1500)},
      {"copies at length steps", CopiesAtLengthSteps(16)},
      {"runs", runs},
  };
  for (const Input& input : inputs) {
    for (unsigned dictBits = ImplodeMinDictBits; dictBits <= ImplodeMaxDictBits; ++dictBits) {
      const size_t window = ImplodeWindow(dictBits);
      ImplodeMatchFinder finder;
      ImplodeFinderInit(finder, input.data.data(), static_cast<uint32_t>(input.data.size()),
                        static_cast<uint32_t>(window));
      ImplodeMatchList found;
      for (size_t position = 0; position < input.data.size(); ++position) {
        ImplodeFindMatches(finder, static_cast<uint32_t>(position), found);
        const std::vector<ImplodeMatch> expected = NearestOfEveryLength(input.data, position, window);
        ASSERT_EQ(found.count, expected.size()) << input.name << ", k " << dictBits << ", at " << position;
        for (size_t n = 0; n < expected.size(); ++n) {
          ASSERT_EQ(found.entry[n].length, expected[n].length) << input.name << ", at " << position;
          ASSERT_EQ(found.entry[n].distance, expected[n].distance) << input.name << ", at " << position;
        }
      }
    }
  }
}

// A run costs one literal and then copies of 518 from one byte back, the
// cheapest way the format has to say "more of the same".
TEST(ImplodeEncoder, RunsBecomeLongestCopiesFromOneByteBack) {
  const Bytes run(518 * 20 + 1, 0x41);
  for (unsigned dictBits = ImplodeMinDictBits; dictBits <= ImplodeMaxDictBits; ++dictBits) {
    for (ImplodeLevel level : {ImplodeLevel::Default, ImplodeLevel::Maximum}) {
      const std::vector<ImplodeToken> tokens = ParseFor(run, Options{ImplodeLiteralsPlain, dictBits, level});
      ASSERT_EQ(tokens.size(), 21u);
      EXPECT_EQ(tokens[0].length, 1);
      for (size_t n = 1; n < tokens.size(); ++n) {
        EXPECT_EQ(tokens[n].length, ImplodeMaxCopy);
        EXPECT_EQ(tokens[n].distance, 1);
      }
    }
  }
}

// Random data repeated at exactly the window's size is copied from exactly
// that far back: a window one byte short would leave it all as literals.
TEST(ImplodeEncoder, CopiesReachTheFullWindow) {
  for (unsigned dictBits = ImplodeMinDictBits; dictBits <= ImplodeMaxDictBits; ++dictBits) {
    const Bytes data = RepeatedAt(ImplodeWindow(dictBits), 2, 20 + dictBits);
    for (ImplodeLevel level : {ImplodeLevel::Default, ImplodeLevel::Maximum}) {
      const std::vector<ImplodeToken> tokens = ParseFor(data, Options{ImplodeLiteralsPlain, dictBits, level});
      size_t copied = 0;
      for (const ImplodeToken& token : tokens) {
        if (token.length > 1 && token.distance == ImplodeWindow(dictBits)) copied += token.length;
      }
      EXPECT_EQ(copied, ImplodeWindow(dictBits)) << "k " << dictBits;
    }
  }
}

// ---- Segments ----

// An input of one segment is written exactly as the whole-input encoder
// writes it with the same choices: the join of header, bits and end code is
// the stream, at every bit offset the tokens happen to end on.
TEST(ImplodeSegments, OneSegmentIsTheWholeInputsStream) {
  for (const Input& input : Corpus()) {
    SCOPED_TRACE(input.name);
    for (ImplodeLevel level : {ImplodeLevel::Default, ImplodeLevel::Maximum}) {
      const ImplodedData segmented = ImplodeSegmented(input.data.data(), input.data.size(), level);
      EXPECT_EQ(segmented.stream, Implode(input.data.data(), input.data.size(), segmented.mode,
                                          ImplodeSegmentDictBits, level));
    }
  }
}

// Inputs of several segments, cut at a part of a segment and at whole ones:
// one stream that both decoders read back, whose copies reach back across
// the cuts (the repeated block of the second half costs almost nothing).
TEST(ImplodeSegments, SegmentedStreamsDecodeAndCopyAcrossTheCuts) {
  const Bytes first = RandomBytes(ImplodeSegmentBytes, 41, 16);
  Bytes crossing = first;  // a second segment that repeats the end of the first
  crossing.insert(crossing.end(), first.end() - 3000, first.end());
  for (const Bytes& data : {crossing, RandomBytes(2 * ImplodeSegmentBytes + 777, 42)}) {
    const ImplodedData segmented = ImplodeSegmented(data.data(), data.size(), ImplodeLevel::Default);
    EXPECT_TRUE(StormExplode(segmented.stream) == data);
    EXPECT_TRUE(OurExplode(segmented.stream) == data);
  }
  const size_t firstStream = ImplodeSegmented(first.data(), first.size(), ImplodeLevel::Default).stream.size();
  const size_t crossingStream =
      ImplodeSegmented(crossing.data(), crossing.size(), ImplodeLevel::Default).stream.size();
  EXPECT_LT(crossingStream - firstStream, 100u) << "the 3,000 bytes after the cut were not copied across it";
}

TEST(ImplodeSegments, MaximumLevelSegmentsDecode) {
  const Bytes data = EditedCopies(ImplodeSegmentBytes + 70000, 3000, 43);
  const ImplodedData segmented = ImplodeSegmented(data.data(), data.size(), ImplodeLevel::Maximum);
  EXPECT_TRUE(OurExplode(segmented.stream) == data);
  EXPECT_LE(segmented.stream.size(), ImplodeSegmented(data.data(), data.size(), ImplodeLevel::Default).stream.size());
}

// A program whose parse once read a node left from an earlier span (a long
// copy taken at once, found right after a skipped stretch, ending beyond
// the nodes cleared so far): both levels' streams decode, whole and in
// segments.
TEST(ImplodeSegments, ALargeProgramRoundTripsWholeAndInSegments) {
  const Bytes program = ReadFile("/usr/bin/Xvfb", 4 << 20);
  if (program.size() <= ImplodeSegmentBytes) GTEST_SKIP() << "no /usr/bin/Xvfb (scripts/setup installs it)";
  EXPECT_TRUE(OurExplode(ImplodeBest(program.data(), program.size(), ImplodeLevel::Default).stream) == program);
  EXPECT_TRUE(OurExplode(ImplodeSegmented(program.data(), program.size(), ImplodeLevel::Default).stream) == program);
}

// ---- Determinism ----

// The same bytes at another address and alignment give the same stream.
TEST(ImplodeEncoder, OutputDependsOnlyOnTheInputBytes) {
  for (const Input& input : Corpus()) {
    SCOPED_TRACE(input.name);
    std::vector<uint8_t> shifted(input.data.size() + 3);
    std::copy(input.data.begin(), input.data.end(), shifted.begin() + 3);
    for (ImplodeLevel level : {ImplodeLevel::Default, ImplodeLevel::Maximum}) {
      const ImplodedData first = ImplodeBest(input.data.data(), input.data.size(), level);
      const ImplodedData second = ImplodeBest(shifted.data() + 3, input.data.size(), level);
      EXPECT_TRUE(first.stream == second.stream);
    }
  }
}

}  // namespace
