// LZMA packages on the held-out corpus (bench_heldout.h), class by class:
// the records' data against `xz -9e` of a tar of the same files (liblzma's
// preset 9 extreme on a ustar archive made here, the bytes the xz tool
// writes for it), the encoder's speed on one core (a worker's), and the
// stub's decoder against liblzma's on the same streams.
//
// Goals: every class within 5 % of xz -9e (of_xz_<class> <= 1.05), at no
// less than 2 MB/s per worker (MBps); the decoder at 0.8 of liblzma's speed
// or more (x_liblzma_decoder; the i686 figure is scripts/bench's).
//
// BM_LzmaHeldOut packs each class as `zerud pack --method lzma` would with
// the default settings (blocks by the solid-block size, each coded on one
// core), then each class's tar with xz -9e. Counters per class: of_xz_<c>
// (size over xz's), MBps_<c>; overall MBps and xz_MBps (xz -9e's speed on
// one core). BM_LzmaDecode decodes every class's blocks with the stub's
// decoder and with liblzma's, interleaved.
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "archive/lzma_decoder.h"
#include "archive/x86_branches.h"
#include "bench_heldout.h"
#include "pack/lzma_encoder.h"

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::vector<const HeldOutFile*> FilesOf(HeldOutGroup group) {
  std::vector<const HeldOutFile*> files;
  for (const HeldOutFile& file : HeldOutCorpus())
    if (file.group == group) files.push_back(&file);
  return files;
}

// A ustar archive of the files, as tar writes one: a 512-byte header per
// file, the data padded to 512, two zero blocks at the end.
Bytes Tar(const std::vector<const HeldOutFile*>& files) {
  Bytes tar;
  size_t n = 0;
  for (const HeldOutFile* file : files) {
    char header[512] = {};
    snprintf(header, 100, "heldout/%06zu.bin", n++);
    snprintf(header + 100, 8, "%07o", 0644);
    snprintf(header + 108, 8, "%07o", 0);
    snprintf(header + 116, 8, "%07o", 0);
    snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(file->data.size()));
    snprintf(header + 136, 12, "%011o", 0);
    header[156] = '0';
    memcpy(header + 257, "ustar", 6);
    memcpy(header + 263, "00", 2);
    memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    snprintf(header + 148, 8, "%06o", sum);
    tar.insert(tar.end(), header, header + 512);
    tar.insert(tar.end(), file->data.begin(), file->data.end());
    tar.resize((tar.size() + 511) / 512 * 512, 0);
  }
  tar.resize(tar.size() + 1024, 0);
  return tar;
}

size_t XzSize(const Bytes& data) {
  Bytes out(lzma_stream_buffer_bound(data.size()));
  size_t written = 0;
  if (lzma_easy_buffer_encode(9 | LZMA_PRESET_EXTREME, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(),
                              out.data(), &written, out.size()) != LZMA_OK)
    return 0;
  return written;
}

// A class's blocks as the packer codes them: each block's records' data.
struct CodedBlock {
  Bytes input;  // the block's files, converted where they hold x86 code
  Bytes stream;
  uint32_t window;
};

size_t PackClass(const std::vector<const HeldOutFile*>& files, const LzmaSettings& settings,
                 std::vector<CodedBlock>* blocks) {
  std::vector<uint64_t> sizes;
  for (const HeldOutFile* file : files) sizes.push_back(file->data.size());
  const std::vector<size_t> starts = LzmaBlockStarts(sizes, settings.solidBlock);
  size_t total = 0;
  for (size_t b = 0; b < starts.size(); b++) {
    const size_t end = b + 1 < starts.size() ? starts[b + 1] : files.size();
    std::vector<LzmaBlockFile> block;
    CodedBlock coded;
    for (size_t i = starts[b]; i < end; i++) block.push_back(LzmaBlockFile{files[i]->data.data(), files[i]->data.size()});
    std::vector<std::vector<uint8_t>> records;
    std::string error;
    if (!EncodeLzmaBlock(block, settings, &records, &error)) return 0;
    for (size_t i = 0; i < records.size(); i++) {
      total += records[i].size();
      const size_t head = i == 0 ? 6 : 1;
      coded.stream.insert(coded.stream.end(), records[i].begin() + static_cast<std::ptrdiff_t>(head), records[i].end());
      if (i == 0) memcpy(&coded.window, records[i].data() + 2, 4);
      Bytes content = files[starts[b] + i]->data;
      if (records[i][0] & LzmaX86Branches) {
        X86BranchState state;
        X86BranchStart(&state);
        X86BranchConvert(&state, 0, true, content.data(), content.size());
      }
      coded.input.insert(coded.input.end(), content.begin(), content.end());
    }
    if (blocks) blocks->push_back(std::move(coded));
  }
  return total;
}

std::vector<CodedBlock>& CodedBlocks(HeldOutGroup group) {
  static std::vector<CodedBlock> blocks[HeldOutGroupCount];
  if (blocks[group].empty()) PackClass(FilesOf(group), LzmaSettings(), &blocks[group]);
  return blocks[group];
}

// With ZERUD_HELDOUT_DIR set, each class's files are also written below it
// (<class>/<n>.bin), for scripts/bench to pack with other tools.
void WriteClasses(const char* directory) {
  mkdir(directory, 0755);
  for (unsigned group = 0; group < HeldOutGroupCount; ++group) {
    const std::string dir = std::string(directory) + "/" + kHeldOutGroupNames[group];
    mkdir(dir.c_str(), 0755);
    size_t n = 0;
    for (const HeldOutFile* file : FilesOf(static_cast<HeldOutGroup>(group))) {
      char name[32];
      snprintf(name, sizeof name, "/%05zu.bin", n++);
      if (FILE* out = fopen((dir + name).c_str(), "wb")) {
        fwrite(file->data.data(), 1, file->data.size(), out);
        fclose(out);
      }
    }
  }
}

void BM_LzmaHeldOut(benchmark::State& state) {
  const LzmaSettings settings;
  if (const char* directory = getenv("ZERUD_HELDOUT_DIR")) WriteClasses(directory);
  double seconds = 0, xzSeconds = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    double iteration = 0;
    for (unsigned group = 0; group < HeldOutGroupCount; ++group) {
      const std::vector<const HeldOutFile*> files = FilesOf(static_cast<HeldOutGroup>(group));
      const Clock::time_point start = Clock::now();
      const size_t packed = PackClass(files, settings, nullptr);
      const Clock::time_point between = Clock::now();
      const size_t xz = XzSize(Tar(files));
      const Clock::time_point end = Clock::now();
      const size_t input = HeldOutBytes(static_cast<HeldOutGroup>(group));
      const std::string name = kHeldOutGroupNames[group];
      state.counters["of_xz_" + name] = static_cast<double>(packed) / static_cast<double>(xz);
      state.counters["MBps_" + name] = static_cast<double>(input) / 1e6 / Seconds(start, between);
      state.counters["size_" + name] = static_cast<double>(packed);
      state.counters["xz_" + name] = static_cast<double>(xz);
      state.counters["MB_" + name] = static_cast<double>(input) / 1e6;
      iteration += Seconds(start, between);
      xzSeconds += Seconds(between, end);
      bytes += input;
    }
    state.SetIterationTime(iteration);
    seconds += iteration;
  }
  state.counters["MBps"] = static_cast<double>(bytes) / 1e6 / seconds;
  state.counters["xz_MBps"] = static_cast<double>(bytes) / 1e6 / xzSeconds;
}

// The stub's way: the window wrapping as the block fills it, each run's
// bytes copied out (as the stub writes them out).
bool DecodeOurs(const CodedBlock& block, Bytes* dict, Bytes* out) {
  std::unique_ptr<LzmaDecoder> decoder(new LzmaDecoder);
  dict->assign(block.window, 0);
  out->resize(block.input.size());
  uint8_t props[5] = {0x5D, static_cast<uint8_t>(block.window), static_cast<uint8_t>(block.window >> 8),
                      static_cast<uint8_t>(block.window >> 16), static_cast<uint8_t>(block.window >> 24)};
  LzmaBlockProperties properties;
  if (!LzmaReadProperties(props, &properties)) return false;
  LzmaStartBlock(decoder.get(), properties, dict->data());
  Bytes stream = block.stream;
  stream.resize(stream.size() + LzmaSymbolInput, 0);
  if (!LzmaStartCoder(decoder.get(), stream.data())) return false;
  const uint8_t* in = stream.data() + 5;
  const uint8_t* limit = stream.data() + block.stream.size() + 1;
  size_t done = 0;
  while (done < out->size()) {
    const uint32_t start = decoder->dictPos;
    const size_t room = std::min<size_t>(block.window - start, out->size() - done);
    if (!LzmaDecodeRun(decoder.get(), start + static_cast<uint32_t>(room), &in, limit)) return false;
    const uint32_t made = decoder->dictPos - start;
    if (made == 0) return false;
    memcpy(out->data() + done, dict->data() + start, made);
    done += made;
    if (decoder->dictPos == block.window) decoder->dictPos = 0, decoder->dictFull = 1;
  }
  return memcmp(out->data(), block.input.data(), out->size()) == 0;
}

bool DecodeLiblzma(const CodedBlock& block, Bytes* out) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  options.dict_size = block.window;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&strm, filters) != LZMA_OK) return false;
  out->assign(block.input.size(), 0);
  strm.next_in = block.stream.data();
  strm.avail_in = block.stream.size();
  strm.next_out = out->data();
  strm.avail_out = out->size();
  const lzma_ret ret = lzma_code(&strm, LZMA_RUN);
  const bool ok = (ret == LZMA_OK || ret == LZMA_STREAM_END) && strm.total_out == block.input.size();
  lzma_end(&strm);
  return ok;
}

void BM_LzmaDecode(benchmark::State& state) {
  double ours = 0, theirs = 0;
  size_t bytes = 0;
  Bytes dict, out;
  for (auto _ : state) {
    for (unsigned group = 0; group < HeldOutGroupCount; ++group) {
      for (const CodedBlock& block : CodedBlocks(static_cast<HeldOutGroup>(group))) {
        const Clock::time_point start = Clock::now();
        const bool a = DecodeOurs(block, &dict, &out);
        const Clock::time_point between = Clock::now();
        const bool b = DecodeLiblzma(block, &out);
        const Clock::time_point end = Clock::now();
        if (!a || !b) state.SkipWithError("a block did not decode");
        ours += Seconds(start, between);
        theirs += Seconds(between, end);
        bytes += block.input.size();
      }
    }
  }
  state.counters["MBps"] = static_cast<double>(bytes) / 1e6 / ours;
  state.counters["liblzma_MBps"] = static_cast<double>(bytes) / 1e6 / theirs;
  state.counters["x_liblzma_decoder"] = theirs / ours;
}

}  // namespace

BENCHMARK(BM_LzmaHeldOut)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_LzmaDecode)->Unit(benchmark::kMillisecond)->Iterations(3);
