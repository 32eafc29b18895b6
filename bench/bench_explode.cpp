// Decoding speed of our implode decoder next to libstorm's explode, on the
// same libstorm-made streams (dictionary 4096, binary and ASCII literal
// coding) of a few MB of text, executables and a mix of both; ours also with
// the 32-bit bit accumulator of the i686 stub (Ours32). The decoders read
// from memory and hand their output to a callback that only counts it, so
// the figures are decoding speed in MB/s of decoded output.
#include <benchmark/benchmark.h>

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../tests/unit/storm_reference.h"
#include "archive/explode.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr size_t kCorpusSize = 2 << 20;

// Regular files under `dir`, in name order, concatenated up to kCorpusSize.
Bytes Gather(const char* dir, bool executablesOnly) {
  std::vector<fs::path> paths;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    if (executablesOnly && (it->status(error).permissions() & fs::perms::owner_exec) == fs::perms::none) continue;
    paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  Bytes out;
  for (const fs::path& path : paths) {
    std::ifstream file(path, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (out.size() >= kCorpusSize) break;
  }
  if (out.size() > kCorpusSize) out.resize(kCorpusSize);
  return out;
}

// Alternating 32 KB pieces of text and executable code.
Bytes Mixed(const Bytes& text, const Bytes& binary) {
  constexpr size_t kPiece = 32 << 10;
  Bytes out;
  for (size_t at = 0; at < std::min(text.size(), binary.size()) && out.size() < kCorpusSize; at += kPiece) {
    out.insert(out.end(), text.begin() + at, text.begin() + std::min(text.size(), at + kPiece));
    out.insert(out.end(), binary.begin() + at, binary.begin() + std::min(binary.size(), at + kPiece));
  }
  return out;
}

enum CorpusKind { kText, kBinary, kMixed };

const Bytes& CorpusData(CorpusKind kind) {
  static const Bytes text = Gather("/usr/include", false);
  static const Bytes binary = Gather("/usr/bin", true);
  static const Bytes mixed = Mixed(text, binary);
  return kind == kText ? text : kind == kBinary ? binary : mixed;
}

const Bytes& Stream(CorpusKind kind, uint32_t mode) {
  static std::map<std::pair<int, uint32_t>, Bytes> streams;
  Bytes& stream = streams[{kind, mode}];
  if (stream.empty()) stream = storm::Implode(CorpusData(kind), mode, 4096);
  return stream;
}

// In-memory source and a sink that only counts, shared by both decoders.
struct MemoryPipe {
  const Bytes* in;
  size_t at;
  size_t written;
  uint8_t lastByte;
};

uint32_t ReadMemory(char* buffer, uint32_t* size, void* context) {
  MemoryPipe& p = *static_cast<MemoryPipe*>(context);
  const size_t give = std::min<size_t>(*size, p.in->size() - p.at);
  memcpy(buffer, p.in->data() + p.at, give);
  p.at += give;
  return static_cast<uint32_t>(give);
}

void CountOutput(char* buffer, uint32_t* size, void* context) {
  MemoryPipe& p = *static_cast<MemoryPipe*>(context);
  p.written += *size;
  if (*size > 0) p.lastByte = static_cast<uint8_t>(buffer[*size - 1]);
}

// Captures the output once, to check a decoder before timing it.
void CaptureOutput(char* buffer, uint32_t* size, void* context) {
  static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), buffer, buffer + *size);
}

struct CapturePipe {
  MemoryPipe pipe;
  Bytes out;
};

uint32_t ReadForCapture(char* buffer, uint32_t* size, void* context) {
  return ReadMemory(buffer, size, &static_cast<CapturePipe*>(context)->pipe);
}

void WriteForCapture(char* buffer, uint32_t* size, void* context) {
  CaptureOutput(buffer, size, &static_cast<CapturePipe*>(context)->out);
}

typedef uint32_t (*DecoderFn)(ExplodeReadFn, ExplodeWriteFn, void*, void*);

uint32_t OursDecoder(ExplodeReadFn read, ExplodeWriteFn write, void* work, void* context) {
  return Explode(read, write, work, context);
}

// The 32-bit accumulator of the i686 stub, on this machine's registers.
uint32_t Ours32Decoder(ExplodeReadFn read, ExplodeWriteFn write, void* work, void* context) {
  return ExplodeWithAccumulator<32>(read, write, work, context);
}

uint32_t LibstormDecoder(ExplodeReadFn read, ExplodeWriteFn write, void* work, void* context) {
  return explode(read, write, static_cast<char*>(work), context);
}

void RunDecoder(benchmark::State& state, DecoderFn decoder, CorpusKind kind, uint32_t mode) {
  const Bytes& data = CorpusData(kind);
  const Bytes& stream = Stream(kind, mode);
  std::vector<char> work(storm::kWorkBufferSize, 0);

  CapturePipe check{{&stream, 0, 0, 0}, {}};
  if (decoder(ReadForCapture, WriteForCapture, work.data(), &check) != 0 || check.out != data) {
    state.SkipWithError("decoded output differs from the corpus");
    return;
  }
  for (auto _ : state) {
    MemoryPipe pipe{&stream, 0, 0, 0};
    benchmark::DoNotOptimize(decoder(ReadMemory, CountOutput, work.data(), &pipe));
    benchmark::DoNotOptimize(pipe.lastByte);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  state.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(data.size());
}

bool RegisterAll() {
  const std::pair<CorpusKind, const char*> corpora[] = {{kText, "text"}, {kBinary, "binary"}, {kMixed, "mixed"}};
  const std::pair<uint32_t, const char*> modes[] = {{storm::kBinary, "mode0"}, {storm::kAscii, "mode1"}};
  const std::pair<DecoderFn, const char*> decoders[] = {
      {OursDecoder, "Ours"}, {Ours32Decoder, "Ours32"}, {LibstormDecoder, "Libstorm"}};
  for (const auto& corpus : corpora)
    for (const auto& mode : modes)
      for (const auto& decoder : decoders) {
        const std::string name = std::string("Explode/") + corpus.second + "/" + mode.second + "/" + decoder.second;
        benchmark::RegisterBenchmark(name.c_str(), RunDecoder, decoder.first, corpus.first, mode.first)
            ->Unit(benchmark::kMillisecond);
      }
  return true;
}

const bool registered = RegisterAll();

}  // namespace
