// A block is coded in one piece from memory: its files, each converted
// first when it holds x86 code, one after the other. Where each record's
// share of the stream ends is learnt by decoding it with the decoder the
// stub runs, so that the two can never disagree about it.
#include "pack/lzma_encoder.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "LzmaEnc.h"
#include "archive/lzma_decoder.h"
#include "archive/x86_branches.h"
#include "base/format.h"

namespace {

void* Allocate(ISzAllocPtr, size_t size) { return malloc(size); }
void Release(ISzAllocPtr, void* address) { free(address); }
const ISzAlloc kAllocator = {Allocate, Release};

// lc 3, lp 0, pb 2: the encoder's defaults, good for code and text alike.
constexpr int kLc = 3, kLp = 0, kPb = 2;
constexpr uint8_t kCoding = (kPb * 5 + kLp) * 9 + kLc;

uint32_t ReadU32(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

// The levels from 5 on parse optimally over binary-tree matches; what grows
// with the level is how many candidates the match finder weighs (mc) and
// how long a match must be to be taken at once (fb). The candidates cost
// the most time: level 7, the default, weighs 8 and is within about 2 % of
// level 9 (48) at some 1.3 times its speed. Levels 0 to 4 are the
// encoder's own fast ones (hash chains, greedy).
struct LevelTuning {
  int fb;
  uint32_t mc;
};
constexpr LevelTuning kTunings[5] = {{32, 4}, {48, 6}, {64, 8}, {64, 24}, {64, 48}};

CLzmaEncProps PropertiesFor(const LzmaSettings& settings, uint32_t window, uint64_t blockBytes) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = static_cast<int>(settings.level);
  if (settings.level >= 5) {
    props.fb = kTunings[settings.level - 5].fb;
    props.mc = kTunings[settings.level - 5].mc;
  }
  props.dictSize = window;
  props.reduceSize = blockBytes;
  props.lc = kLc;
  props.lp = kLp;
  props.pb = kPb;
  props.writeEndMark = 0;
  props.numThreads = 1;
  return props;
}

// Decodes the stream again, record by record; *ends receives where each
// record's share ends. False when the decoder does not give the input back.
bool Split(const std::vector<uint8_t>& input, const std::vector<size_t>& sizes, uint32_t window,
           std::vector<uint8_t>& stream, std::vector<size_t>* ends) {
  std::unique_ptr<LzmaDecoder> decoder(new LzmaDecoder);
  std::vector<uint8_t> dict(window);
  LzmaBlockProperties properties = {kCoding, window};
  LzmaStartBlock(decoder.get(), properties, dict.data());
  const size_t streamSize = stream.size();
  stream.resize(streamSize + LzmaSymbolInput, 0);
  if (streamSize < 5 || !LzmaStartCoder(decoder.get(), stream.data())) return false;
  const uint8_t* in = stream.data() + 5;
  const uint8_t* const end = stream.data() + streamSize;
  size_t done = 0;
  for (size_t size : sizes) {
    for (size_t left = size; left > 0;) {
      const uint32_t start = decoder->dictPos;
      const uint32_t room = decoder->dictSize - start;
      const uint32_t limit = start + static_cast<uint32_t>(left < room ? left : room);
      // As the stub's last piece of a record: symbols start up to the end.
      if (!LzmaDecodeRun(decoder.get(), limit, &in, end + 1) || in > end) return false;
      const uint32_t made = decoder->dictPos - start;
      if (made == 0 && decoder->pendingLength == 0) return false;  // the stream ended early
      if (memcmp(decoder->dict + start, input.data() + done, made) != 0) return false;
      done += made;
      left -= made;
      if (decoder->dictPos == decoder->dictSize) {
        decoder->dictPos = 0;
        decoder->dictFull = 1;
      }
    }
    ends->push_back(static_cast<size_t>(in - stream.data()));
  }
  // The last record takes the encoder's flush to its end.
  if (!LzmaFinishBlock(decoder.get(), &in) || in != end) return false;
  ends->back() = streamSize;
  stream.resize(streamSize);
  return true;
}

}  // namespace

std::vector<size_t> LzmaBlockStarts(const std::vector<uint64_t>& sizes, uint64_t solidBlock) {
  std::vector<size_t> starts;
  uint64_t inBlock = 0;
  for (size_t i = 0; i < sizes.size(); i++) {
    if (i == 0 || inBlock >= solidBlock) {
      starts.push_back(i);
      inBlock = 0;
    }
    inBlock += sizes[i];
  }
  return starts;
}

bool HasX86Code(const uint8_t* data, size_t size) {
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
  const uint32_t pe = ReadU32(data + 0x3C);
  if (pe > size - 6) return false;
  if (memcmp(data + pe, "PE\0\0", 4) != 0) return false;
  const uint32_t machine = data[pe + 4] | uint32_t{data[pe + 5]} << 8;
  return machine == 0x14C || machine == 0x8664;
}

uint32_t LzmaWindowFor(uint32_t dictionary, uint64_t blockBytes) {
  uint64_t window = blockBytes < dictionary ? blockBytes : dictionary;
  return window < LzmaLeastDictionary ? LzmaLeastDictionary : static_cast<uint32_t>(window);
}

bool EncodeLzmaBlock(const std::vector<LzmaBlockFile>& files, const LzmaSettings& settings,
                     std::vector<std::vector<uint8_t>>* records, std::string* error) {
  std::vector<uint8_t> input;
  std::vector<size_t> sizes;
  std::vector<bool> converted;
  size_t total = 0;
  for (const LzmaBlockFile& file : files) total += file.size;
  input.reserve(total);
  for (const LzmaBlockFile& file : files) {
    const size_t at = input.size();
    input.insert(input.end(), file.data, file.data + file.size);
    const bool x86 = HasX86Code(file.data, file.size);
    if (x86) {
      X86BranchState state;
      X86BranchStart(&state);
      X86BranchConvert(&state, 0, true, input.data() + at, file.size);
    }
    sizes.push_back(file.size);
    converted.push_back(x86);
  }
  const uint32_t window = LzmaWindowFor(settings.dictionary, total);
  const CLzmaEncProps props = PropertiesFor(settings, window, total);
  std::vector<uint8_t> stream(total + total / 2 + 4096);
  SizeT streamSize = stream.size();
  uint8_t written[LZMA_PROPS_SIZE];
  SizeT writtenSize = sizeof written;
  const SRes result = LzmaEncode(stream.data(), &streamSize, input.data(), input.size(), &props, written, &writtenSize,
                                 0, nullptr, &kAllocator, &kAllocator);
  if (result != SZ_OK) {
    *error = result == SZ_ERROR_MEM ? "out of memory for the LZMA encoder" : "the LZMA encoder failed";
    return false;
  }
  stream.resize(streamSize);
  std::vector<size_t> ends;
  if (written[0] != kCoding || !Split(input, sizes, window, stream, &ends)) {
    *error = "the LZMA block does not decode to its files (an encoder fault)";
    return false;
  }
  records->assign(files.size(), {});
  size_t from = 0;
  for (size_t i = 0; i < files.size(); i++) {
    std::vector<uint8_t>& data = (*records)[i];
    data.push_back(static_cast<uint8_t>((i == 0 ? LzmaBlockStart : 0) | (i + 1 == files.size() ? LzmaBlockEnd : 0) |
                                        (converted[i] ? LzmaX86Branches : 0)));
    if (i == 0) {
      data.push_back(kCoding);
      for (int k = 0; k < 4; k++) data.push_back(static_cast<uint8_t>(window >> (8 * k)));
    }
    data.insert(data.end(), stream.begin() + static_cast<std::ptrdiff_t>(from),
                stream.begin() + static_cast<std::ptrdiff_t>(ends[i]));
    from = ends[i];
  }
  return true;
}
