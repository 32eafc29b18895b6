// LZMA records: the stub's decoder against liblzma as the oracle in both
// directions (it decodes what liblzma writes; liblzma decodes what the
// packer writes), the x86 branch converter against liblzma's, the blocks cut
// by size, and the data stage's outcomes on whole packages.
#include <gtest/gtest.h>
#include <lzma.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/lzma_data.h"
#include "archive/lzma_decoder.h"
#include "archive/x86_branches.h"
#include "archive_test_support.h"
#include "base/format.h"
#include "pack/lzma_encoder.h"
#include "pack/lzma_package.h"
#include "platform/platform_control.h"

namespace {

// Inputs of the kinds a package holds: text, x86 code, zeros, noise, and
// a mix with long repeats far apart.
Bytes TextSample(size_t size) {
  static const char* words[] = {"the ", "archive ", "record ", "stub ", "decoder ", "window ", "of ", "a ",
                                "block ", "\n", "LZMA ", "packs "};
  std::mt19937 random(7);
  Bytes data;
  while (data.size() < size) {
    const char* word = words[random() % 12];
    data.insert(data.end(), word, word + strlen(word));
  }
  data.resize(size);
  return data;
}

Bytes NoiseSample(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  return data;
}

// Something like x86 code in a PE image: calls and jumps to a few targets
// among other bytes, near targets' high bytes 00 or FF.
Bytes X86Sample(size_t size) {
  std::mt19937 random(11);
  Bytes data(size, 0x90);
  data[0] = 'M';
  data[1] = 'Z';
  memset(data.data() + 0x3C, 0, 4);
  data[0x3C] = 0x80;
  memcpy(data.data() + 0x80, "PE\0\0\x4c\x01", 6);
  for (size_t at = 0x200; at + 5 < size; at += 3 + random() % 9) {
    const uint32_t kind = random() % 4;
    if (kind == 0 || kind == 1) {
      data[at] = kind == 0 ? 0xE8 : 0xE9;
      const int32_t target = static_cast<int32_t>(random() % 64) * 4096 - static_cast<int32_t>(at);
      memcpy(data.data() + at + 1, &target, 4);
      at += 5;
    } else {
      data[at] = static_cast<uint8_t>(random());
    }
  }
  return data;
}

Bytes MixedSample(size_t size) {
  Bytes data = TextSample(size / 3);
  Bytes noise = NoiseSample(size / 3, 3);
  data.insert(data.end(), noise.begin(), noise.end());
  data.insert(data.end(), size - data.size(), 0);
  memcpy(data.data() + size - 5000, data.data() + 100, 4000);  // a repeat far back
  return data;
}

// ---- liblzma ----

// liblzma's raw encoder with `filters` (ending in LZMA1).
Bytes LiblzmaRawEncode(const Bytes& input, lzma_filter* filters) {
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
  Bytes out(input.size() + input.size() / 2 + 65536);
  stream.next_in = input.data();
  stream.avail_in = input.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(stream.total_out);
  lzma_end(&stream);
  return out;
}

// liblzma's raw decoder with `filters` on a stream of `size` bytes' output.
Bytes LiblzmaRawDecode(const Bytes& stream, lzma_filter* filters, size_t size) {
  lzma_stream strm = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_decoder(&strm, filters), LZMA_OK);
  Bytes out(size);
  strm.next_in = stream.data();
  strm.avail_in = stream.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  const lzma_ret ret = lzma_code(&strm, LZMA_RUN);
  EXPECT_TRUE(ret == LZMA_OK || ret == LZMA_STREAM_END) << ret;
  EXPECT_EQ(strm.total_out, size);
  lzma_end(&strm);
  return out;
}

// liblzma's .lzma decoder on a block's stream with its properties and size
// in front: the header that format has.
bool LiblzmaDecodesBlock(const Bytes& stream, uint8_t coding, uint32_t dictionary, const Bytes& expected) {
  Bytes file = {coding};
  for (int i = 0; i < 4; i++) file.push_back(static_cast<uint8_t>(dictionary >> (8 * i)));
  for (int i = 0; i < 8; i++) file.push_back(static_cast<uint8_t>(uint64_t{expected.size()} >> (8 * i)));
  file.insert(file.end(), stream.begin(), stream.end());
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) return false;
  Bytes out(expected.size() + 1);
  strm.next_in = file.data();
  strm.avail_in = file.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
  const bool ok = ret == LZMA_STREAM_END && strm.total_out == expected.size() &&
                  memcmp(out.data(), expected.data(), expected.size()) == 0;
  if (!ok) ADD_FAILURE() << "liblzma: " << ret << ", " << strm.total_out << " of " << expected.size() << " bytes";
  lzma_end(&strm);
  return ok;
}

// ---- the decoder, driven as the stub drives it ----

// Decodes `size` bytes of `stream` into a window of `window` bytes, fed
// `piece` bytes of input at a time; the window's content is collected as it
// fills. False on corrupt data or input that runs out.
bool DecodeOurs(const Bytes& stream, uint8_t coding, uint32_t window, size_t size, size_t piece, Bytes* out,
                size_t* taken = nullptr) {
  std::unique_ptr<LzmaDecoder> decoder(new LzmaDecoder);
  Bytes dict(window);
  uint8_t props[5] = {coding, static_cast<uint8_t>(window), static_cast<uint8_t>(window >> 8),
                      static_cast<uint8_t>(window >> 16), static_cast<uint8_t>(window >> 24)};
  LzmaBlockProperties properties;
  if (!LzmaReadProperties(props, &properties)) return false;
  LzmaStartBlock(decoder.get(), properties, dict.data());
  if (stream.size() < 5 || !LzmaStartCoder(decoder.get(), stream.data())) return false;
  Bytes buffer;
  size_t fed = 5, used = 0;  // of the stream: given to the buffer; of the buffer: taken
  out->clear();
  while (out->size() < size) {
    // Refill as the stub does: the rest moved to the front, zeros after the end.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
    used = 0;
    const size_t more = std::min(piece, stream.size() - fed);
    buffer.insert(buffer.end(), stream.begin() + static_cast<std::ptrdiff_t>(fed),
                  stream.begin() + static_cast<std::ptrdiff_t>(fed + more));
    fed += more;
    const size_t real = buffer.size();
    buffer.resize(real + LzmaSymbolInput, 0);
    const bool last = fed == stream.size();
    const uint8_t* in = buffer.data();
    const uint8_t* limit = buffer.data() + (last ? real + 1 : real - LzmaSymbolInput);
    for (;;) {
      const uint32_t start = decoder->dictPos;
      const size_t left = size - out->size();
      const uint32_t room = window - start;
      if (!LzmaDecodeRun(decoder.get(), start + static_cast<uint32_t>(std::min<size_t>(left, room)), &in, limit))
        return false;
      out->insert(out->end(), dict.begin() + start, dict.begin() + decoder->dictPos);
      if (decoder->dictPos == window) decoder->dictPos = 0, decoder->dictFull = 1;
      if (out->size() == size || (decoder->pendingLength == 0 && in >= limit)) break;
    }
    used = static_cast<size_t>(in - buffer.data());
    buffer.resize(real);
    if (used > real) return false;  // read into the zeros: the input ran out
    if (out->size() < size && last && decoder->pendingLength == 0) return false;
  }
  if (taken) *taken = fed - (buffer.size() - used);
  return true;
}

uint8_t Coding(uint32_t lc, uint32_t lp, uint32_t pb) { return static_cast<uint8_t>((pb * 5 + lp) * 9 + lc); }

struct OracleCase {
  const char* name;
  Bytes data;
  uint32_t lc, lp, pb;
  uint32_t dictionary;  // liblzma's, and the window ours decodes with
  uint32_t preset;
};

TEST(LzmaDecoder, DecodesWhatLiblzmaWrites) {
  const Bytes text = TextSample(300000), x86 = X86Sample(200000), mixed = MixedSample(150000);
  const std::vector<OracleCase> cases = {
      {"text, defaults", text, 3, 0, 2, 1u << 20, 6},
      {"text, 4 KiB window wrapping", text, 3, 0, 2, 1u << 12, 6},
      {"mixed, extreme", mixed, 3, 0, 2, 1u << 16, 9 | LZMA_PRESET_EXTREME},
      {"x86, lc 0 lp 4 pb 4", x86, 0, 4, 4, 1u << 18, 6},
      {"x86, lc 4 lp 0 pb 0", x86, 4, 0, 0, 1u << 18, 1},
      {"noise", NoiseSample(100000, 5), 3, 0, 2, 1u << 16, 6},
      {"zeros", Bytes(500000, 0), 1, 3, 1, 1u << 12, 6},
      {"one byte", Bytes(1, 'x'), 3, 0, 2, 1u << 12, 6},
  };
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(c.name);
    lzma_options_lzma options;
    ASSERT_FALSE(lzma_lzma_preset(&options, c.preset));
    options.dict_size = c.dictionary;
    options.lc = c.lc;
    options.lp = c.lp;
    options.pb = c.pb;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const Bytes stream = LiblzmaRawEncode(c.data, filters);
    for (size_t piece : {size_t{1} << 16, size_t{1000}, size_t{2 * LzmaSymbolInput + 1}}) {
      Bytes out;
      ASSERT_TRUE(DecodeOurs(stream, Coding(c.lc, c.lp, c.pb), c.dictionary, c.data.size(), piece, &out))
          << "pieces of " << piece;
      EXPECT_TRUE(out == c.data) << "pieces of " << piece;
    }
  }
}

TEST(LzmaDecoder, RefusesPropertiesItsTablesCannotHold) {
  struct Case {
    uint8_t coding;
    uint32_t dictionary;
    bool ok;
  };
  const Case cases[] = {
      {Coding(3, 0, 2), 1u << 12, true},  {Coding(4, 0, 4), LzmaMostDictionary, true},
      {Coding(0, 4, 0), 1u << 20, true},  {Coding(5, 0, 2), 1u << 20, false},
      {Coding(3, 2, 2), 1u << 20, false}, {225, 1u << 20, false},
      {Coding(3, 0, 2), 4095, false},     {Coding(3, 0, 2), LzmaMostDictionary + 1, false},
  };
  for (const Case& c : cases) {
    uint8_t bytes[5] = {c.coding, static_cast<uint8_t>(c.dictionary), static_cast<uint8_t>(c.dictionary >> 8),
                        static_cast<uint8_t>(c.dictionary >> 16), static_cast<uint8_t>(c.dictionary >> 24)};
    LzmaBlockProperties properties;
    EXPECT_EQ(LzmaReadProperties(bytes, &properties), c.ok) << int{c.coding} << " " << c.dictionary;
  }
}

TEST(LzmaDecoder, RefusesACopyFromBeforeTheBlockAndAnEndMarkerWhereBytesShouldBe) {
  const Bytes data = TextSample(5000);
  lzma_options_lzma options;
  ASSERT_FALSE(lzma_lzma_preset(&options, 6));
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  const Bytes stream = LiblzmaRawEncode(data, filters);
  Bytes out;
  // liblzma ends its raw stream with the end marker: asked for more bytes
  // than there are, the decoder meets it and refuses it.
  EXPECT_FALSE(DecodeOurs(stream, Coding(3, 0, 2), 1u << 16, data.size() + 1, 1 << 16, &out));
  // A stream whose first symbol is a copy (isMatch 1 in the first bit: a
  // code at the top of the range).
  const Bytes copyFirst = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(DecodeOurs(copyFirst, Coding(3, 0, 2), 1u << 16, 10, 1 << 16, &out));
  // The coder's first byte must be zero.
  Bytes badStart = stream;
  badStart[0] = 1;
  EXPECT_FALSE(DecodeOurs(badStart, Coding(3, 0, 2), 1u << 16, data.size(), 1 << 16, &out));
}

// ---- the branch converter ----

TEST(X86Branches, ConvertsAsLiblzmasFilterBothWays) {
  const Bytes program = X86Sample(100000);
  for (const Bytes& data : {program, Bytes(program.begin() + 0x300, program.begin() + 0x307), NoiseSample(50000, 9)}) {
    lzma_options_lzma options;
    ASSERT_FALSE(lzma_lzma_preset(&options, 0));
    // liblzma's x86 filter alone, through an LZMA1 stream decoded again
    // without it: its converted bytes.
    lzma_filter both[] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_filter plain[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const Bytes theirs = LiblzmaRawDecode(LiblzmaRawEncode(data, both), plain, data.size());
    Bytes ours = data;
    X86BranchState state;
    X86BranchStart(&state);
    X86BranchConvert(&state, 0, true, ours.data(), ours.size());
    EXPECT_TRUE(ours == theirs);
    // Back, in pieces as the stub's output comes: the original again.
    X86BranchStart(&state);
    Bytes back, held;
    uint32_t position = 0;
    for (size_t at = 0; at < ours.size(); at += 777) {
      held.insert(held.end(), ours.begin() + static_cast<std::ptrdiff_t>(at),
                  ours.begin() + static_cast<std::ptrdiff_t>(std::min(ours.size(), at + 777)));
      const size_t done = X86BranchConvert(&state, position, false, held.data(), held.size());
      back.insert(back.end(), held.begin(), held.begin() + static_cast<std::ptrdiff_t>(done));
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(done));
      position += static_cast<uint32_t>(done);
    }
    back.insert(back.end(), held.begin(), held.end());
    EXPECT_TRUE(back == data);
  }
}

TEST(LzmaEncoder, KnowsX86ProgramsByTheirHeaders) {
  Bytes program = X86Sample(4096);
  EXPECT_TRUE(HasX86Code(program.data(), program.size()));
  program[0x84] = 0x64;  // AMD64
  program[0x85] = 0x86;
  EXPECT_TRUE(HasX86Code(program.data(), program.size()));
  program[0x84] = 0x64;  // ARM64 (0xAA64)
  program[0x85] = 0xAA;
  EXPECT_FALSE(HasX86Code(program.data(), program.size()));
  program[0x84] = 0x4C;
  program[0x85] = 0x01;
  program[0x3C] = 0xFF;  // the PE header beyond a short file
  program[0x3D] = 0xFF;
  EXPECT_FALSE(HasX86Code(program.data(), 0x200));
  const Bytes text = TextSample(4096);
  EXPECT_FALSE(HasX86Code(text.data(), text.size()));
}

// ---- blocks ----

TEST(LzmaEncoder, CutsBlocksBySizeAlone) {
  struct Case {
    std::vector<uint64_t> sizes;
    uint64_t solidBlock;
    std::vector<size_t> starts;
  };
  const Case cases[] = {
      {{}, 100, {}},
      {{10, 10, 10}, 100, {0}},
      {{60, 40, 1, 99, 100, 0, 5}, 100, {0, 2, 4, 5}},
      {{500, 1, 1}, 100, {0, 1}},
      {{0, 0, 0}, 1, {0}},
      {{3, 3, 3}, 1, {0, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(LzmaBlockStarts(c.sizes, c.solidBlock), c.starts);
}

TEST(LzmaEncoder, SizesTheWindowToTheBlock) {
  EXPECT_EQ(LzmaWindowFor(16u << 20, 100), LzmaLeastDictionary);
  EXPECT_EQ(LzmaWindowFor(16u << 20, 100000), 100000u);
  EXPECT_EQ(LzmaWindowFor(16u << 20, uint64_t{1} << 40), 16u << 20);
}

// The files of the packages these tests build.
std::vector<Bytes> PackageFiles() {
  return {X86Sample(150000), TextSample(70000), Bytes(), NoiseSample(20000, 1), TextSample(1), MixedSample(90000),
          X86Sample(3000)};
}

PackageRecipe LzmaRecipe(const std::vector<Bytes>& contents) {
  PackageRecipe recipe;
  recipe.stub = TestStub();
  recipe.title = "LZMA";
  for (size_t i = 0; i < contents.size(); i++) {
    PackageEntry entry;
    entry.name = "dir\\file" + std::to_string(i) + ".bin";
    entry.content = contents[i];
    if (i == 0) entry.fileFlags = FileIsTarget;
    recipe.files.push_back(entry);
  }
  return recipe;
}

LzmaSettings SmallBlocks() {
  LzmaSettings settings;
  settings.level = 5;
  settings.dictionary = 1u << 16;
  settings.solidBlock = 100000;
  return settings;
}

Bytes BuildLzmaOrFail(const PackageRecipe& recipe, const LzmaSettings& settings, PackageLayout* layout) {
  Bytes package;
  std::string error;
  EXPECT_TRUE(BuildLzmaPackage(recipe, settings, &package, &error, layout)) << error;
  return package;
}

// Where a record's data starts and how long it is, from its header.
struct RecordData {
  size_t offset;
  uint32_t size;
  uint32_t unpacked;
};
RecordData DataOf(const Bytes& package, uint32_t recordOffset) {
  uint16_t headerSize;
  memcpy(&headerSize, package.data() + recordOffset + 9, 2);
  const size_t tail = recordOffset + headerSize - sizeof(RecordFixedTail);
  return RecordData{recordOffset + headerSize, GetU32(package, tail), GetU32(package, tail + 4)};
}

TEST(LzmaEncoder, LiblzmaDecodesEveryBlockThePackerWrites) {
  const std::vector<Bytes> contents = PackageFiles();
  PackageLayout layout;
  const LzmaSettings settings = SmallBlocks();
  const Bytes package = BuildLzmaOrFail(LzmaRecipe(contents), settings, &layout);
  ASSERT_EQ(layout.storageMethods.size(), contents.size());
  // The blocks' streams put together from their records' shares; each
  // record's unpacked size in spareValue, the branch flag on the programs.
  std::vector<uint64_t> sizes;
  for (const Bytes& c : contents) sizes.push_back(c.size());
  const std::vector<size_t> starts = LzmaBlockStarts(sizes, settings.solidBlock);
  ASSERT_GE(starts.size(), 3u);
  size_t blocks = 0;
  Bytes stream, expected;
  uint8_t coding = 0;
  uint32_t dictionary = 0;
  for (size_t i = 0; i <= contents.size(); i++) {
    const bool starting = i == contents.size() || (blocks < starts.size() && starts[blocks] == i);
    if (starting && i > 0) {
      SCOPED_TRACE("block before file " + std::to_string(i));
      EXPECT_TRUE(LiblzmaDecodesBlock(stream, coding, dictionary, expected));
    }
    if (i == contents.size()) break;
    EXPECT_EQ(layout.storageMethods[i], StorageLzma);
    const RecordData data = DataOf(package, layout.recordOffsets[i]);
    EXPECT_EQ(data.unpacked, contents[i].size());
    const uint8_t flags = package[data.offset];
    size_t share = data.offset + 1;
    if (starting) {
      blocks++;
      EXPECT_EQ(flags & LzmaBlockStart, LzmaBlockStart);
      coding = package[share];
      memcpy(&dictionary, package.data() + share + 1, 4);
      uint64_t blockBytes = 0;
      for (size_t k = i; k < contents.size() && (k == i || std::find(starts.begin(), starts.end(), k) == starts.end()); k++)
        blockBytes += contents[k].size();
      EXPECT_EQ(dictionary, LzmaWindowFor(settings.dictionary, blockBytes));
      share += 5;
      stream.clear();
      expected.clear();
    } else {
      EXPECT_EQ(flags & LzmaBlockStart, 0);
    }
    const bool last = i + 1 == contents.size() || std::find(starts.begin(), starts.end(), i + 1) != starts.end();
    EXPECT_EQ((flags & LzmaBlockEnd) != 0, last) << i;
    const bool x86 = HasX86Code(contents[i].data(), contents[i].size());
    EXPECT_EQ((flags & LzmaX86Branches) != 0, x86) << i;
    stream.insert(stream.end(), package.begin() + static_cast<std::ptrdiff_t>(share),
                  package.begin() + static_cast<std::ptrdiff_t>(data.offset + data.size));
    Bytes converted = contents[i];
    X86BranchState state;
    X86BranchStart(&state);
    if (x86) X86BranchConvert(&state, 0, true, converted.data(), converted.size());
    expected.insert(expected.end(), converted.begin(), converted.end());
  }
  EXPECT_EQ(blocks, starts.size());
}

TEST(LzmaEncoder, TheSameFilesGiveTheSameBytes) {
  const std::vector<Bytes> contents = PackageFiles();
  const Bytes once = BuildLzmaOrFail(LzmaRecipe(contents), SmallBlocks(), nullptr);
  EXPECT_TRUE(BuildLzmaOrFail(LzmaRecipe(contents), SmallBlocks(), nullptr) == once);
  // A block's bytes depend on its own files: changing the last block leaves
  // the records of the blocks before it as they were.
  std::vector<Bytes> changed = contents;
  changed.back()[100] ^= 1;
  PackageLayout layout;
  const Bytes other = BuildLzmaOrFail(LzmaRecipe(changed), SmallBlocks(), &layout);
  const size_t lastBlock = layout.recordOffsets[5];  // files 5 and 6 form the last block
  EXPECT_TRUE(std::equal(once.begin() + 64, once.begin() + static_cast<std::ptrdiff_t>(lastBlock), other.begin() + 64));
}

// ---- the data stage on whole packages ----

class LzmaStage : public ArchiveTest {
 protected:
  bool Extract(const Bytes& package) {
    OpenPackage(package);
    job.progressDone = 0;
    if (!ReadArchiveHeader(TestOwner(), &job)) return false;
    job.header.archiveFlags |= ArchiveNoRebootDelete;
    return ExtractAllFiles(TestOwner(), &job);
  }
  Bytes Extracted(size_t i) { return ReadBytes(OutDir() + "/dir/file" + std::to_string(i) + ".bin"); }
};

TEST_F(LzmaStage, ExtractsEveryFileOfEveryBlock) {
  const std::vector<Bytes> contents = PackageFiles();
  for (const LzmaSettings& settings : {SmallBlocks(), LzmaSettings()}) {
    HostResetControls();
    const Bytes package = BuildLzmaOrFail(LzmaRecipe(contents), settings, nullptr);
    ASSERT_TRUE(Extract(package));
    EXPECT_TRUE(HostReports().empty());
    for (size_t i = 0; i < contents.size(); i++) EXPECT_TRUE(Extracted(i) == contents[i]) << i;
    EXPECT_EQ(job.progressDone, MixedSample(90000).size() + 150000 + 70000 + 20000 + 1 + 3000);
  }
}

TEST_F(LzmaStage, TheWindowIsTheBlocksSizeAndTheOnlyAllocation) {
  // One block of 60 KB with a 16 MiB dictionary: the window is 60 KB, and
  // the decoder needs no other heap.
  const Bytes file = TextSample(60000);
  const Bytes package = BuildLzmaOrFail(LzmaRecipe({file}), LzmaSettings(), nullptr);
  HostFailAllocAbove(65535);  // the stub's larger buffers come from the stage's own tables
  ASSERT_TRUE(Extract(package));
  EXPECT_TRUE(Extracted(0) == file);
  HostResetControls();
  HostFailAllocAbove(59999);
  EXPECT_FALSE(Extract(package));
  ASSERT_FALSE(HostReports().empty());
  EXPECT_EQ(HostReports().back().code, uint32_t{ErrorOutOfMemory});
}

// A package of two blocks (files 0..1 and 2..3) to damage.
struct Damage {
  const char* what;
  void (*apply)(Bytes* package, const PackageLayout& layout);
  uint32_t code;
  size_t goodFiles;  // written whole before the failing one
};

void SetFlags(Bytes* p, const PackageLayout& l, size_t record, uint8_t flags) {
  (*p)[DataOf(*p, l.recordOffsets[record]).offset] = flags;
}
void SetPackedSize(Bytes* p, const PackageLayout& l, size_t record, int32_t change) {
  const uint32_t at = l.recordOffsets[record];
  uint16_t headerSize;
  memcpy(&headerSize, p->data() + at + 9, 2);
  const size_t tail = at + headerSize - sizeof(RecordFixedTail);
  PutU32(p, tail, GetU32(*p, tail) + static_cast<uint32_t>(change));
}

TEST_F(LzmaStage, DamagedRecordsGiveTheDataErrors) {
  const std::vector<Bytes> contents = {TextSample(80000), X86Sample(50000), TextSample(30000), NoiseSample(2000, 4)};
  LzmaSettings settings = SmallBlocks();
  const Damage damages[] = {
      {"an unknown flag", [](Bytes* p, const PackageLayout& l) { SetFlags(p, l, 1, 0x80); }, ErrorExplodeOther, 1},
      {"the first record goes on a block none started",
       [](Bytes* p, const PackageLayout& l) { SetFlags(p, l, 0, 0); }, ErrorExplodeOther, 0},
      {"a bad dictionary size",
       [](Bytes* p, const PackageLayout& l) { PutU32(p, DataOf(*p, l.recordOffsets[2]).offset + 2, 1u << 30); },
       ErrorExplodeOther, 2},
      {"a coder whose first byte is not zero",
       [](Bytes* p, const PackageLayout& l) { (*p)[DataOf(*p, l.recordOffsets[0]).offset + 6] = 1; },
       ErrorExplodeOther, 0},
      {"a share one byte short", [](Bytes* p, const PackageLayout& l) { SetPackedSize(p, l, 3, -1); },
       ErrorExplodeTruncated, 3},
      {"a share one byte long", [](Bytes* p, const PackageLayout& l) { SetPackedSize(p, l, 0, 1); },
       ErrorExplodeOther, 0},
      {"the last byte of a block changed",
       [](Bytes* p, const PackageLayout& l) {
         const RecordData d = DataOf(*p, l.recordOffsets[1]);
         (*p)[d.offset + d.size - 1] ^= 0x01;
       },
       0, 1},
      {"a record after the block's end goes on it",
       [](Bytes* p, const PackageLayout& l) { SetFlags(p, l, 2, 0); }, ErrorExplodeOther, 2},
      {"a flipped byte in the stream",
       [](Bytes* p, const PackageLayout& l) { (*p)[DataOf(*p, l.recordOffsets[1]).offset + 500] ^= 0x55; }, 0, 1},
      {"a wrong CRC",
       [](Bytes* p, const PackageLayout& l) {
         const RecordData d = DataOf(*p, l.recordOffsets[1]);
         PutU32(p, d.offset - 4, GetU32(*p, d.offset - 4) ^ 1);
       },
       ErrorFileChecksum, 1},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    HostResetControls();
    PackageLayout layout;
    Bytes package = BuildLzmaOrFail(LzmaRecipe(contents), settings, &layout);
    damage.apply(&package, layout);
    EXPECT_FALSE(Extract(package));
    ASSERT_EQ(HostReports().size(), 1u);
    const uint32_t code = HostReports()[0].code;
    if (damage.code != 0) {
      EXPECT_EQ(code, damage.code);
    } else {
      EXPECT_TRUE(code == ErrorExplodeOther || code == ErrorExplodeTruncated || code == ErrorFileChecksum) << code;
    }
    for (size_t i = 0; i < damage.goodFiles; i++) EXPECT_TRUE(Extracted(i) == contents[i]) << i;
  }
}

// A stub that knows only stored and imploded data sees an unknown method in
// the first record, before any file has data: the LZMA package fails there
// with the unknown-storage error, having written nothing.
TEST_F(LzmaStage, AStubWithoutTheMethodStopsAtTheFirstRecordWithNothingWritten) {
  const std::vector<Bytes> contents = PackageFiles();
  PackageLayout layout;
  Bytes package = BuildLzmaOrFail(LzmaRecipe(contents), SmallBlocks(), &layout);
  for (uint16_t method : layout.storageMethods) EXPECT_EQ(method, StorageLzma);
  // Such a stub's view: the method is one it does not know.
  for (uint32_t offset : layout.recordOffsets) PutU16(&package, offset + 11, 7);
  EXPECT_FALSE(Extract(package));
  ASSERT_EQ(HostReports().size(), 1u);
  EXPECT_EQ(HostReports()[0].code, uint32_t{ErrorBadStorage});
  // The first record's file was created, as every stub does before it reads
  // the method, and nothing was written into it.
  ASSERT_FALSE(contents[0].empty());
  EXPECT_TRUE(PathExists(OutDir() + "/dir/file0.bin"));
  EXPECT_TRUE(Extracted(0).empty());
  EXPECT_FALSE(PathExists(OutDir() + "/dir/file1.bin"));
  EXPECT_EQ(job.progressDone, 0u);
}

// The packer leaves out a block's last stream bytes that no symbol reads;
// a record's last symbols may need no byte more. Many blocks of one file
// each meet both ends of that.
TEST_F(LzmaStage, BlocksEndWhereTheirLastSymbolsDo) {
  std::vector<Bytes> contents;
  for (size_t i = 0; i < 40; i++) {
    Bytes text = TextSample(3000 + 977 * i);
    text[i] ^= static_cast<uint8_t>(i);
    contents.push_back(i % 3 == 2 ? NoiseSample(500 + i, static_cast<uint32_t>(i)) : text);
  }
  LzmaSettings settings = SmallBlocks();
  settings.solidBlock = 1;
  const Bytes package = BuildLzmaOrFail(LzmaRecipe(contents), settings, nullptr);
  ASSERT_TRUE(Extract(package));
  for (size_t i = 0; i < contents.size(); i++) EXPECT_TRUE(Extracted(i) == contents[i]) << i;
}

}  // namespace

#include "lzma_same_bytes.h"

namespace {

// The records of a corpus made from arithmetic alone are the bytes every
// build of the tool writes (tests/win checks the Windows builds against the
// same value).
TEST(LzmaEncoder, WritesTheBytesEveryBuildWrites) {
  std::string error;
  const uint32_t crc = lzma_same_bytes::RecordsCrc(lzma_same_bytes::Corpus(), lzma_same_bytes::Settings(), &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(crc, lzma_same_bytes::kRecordsCrc) << std::hex << crc;
}

}  // namespace
