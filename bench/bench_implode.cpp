// Implode encoder: compressed size and speed of both levels against
// libstorm's implode (binary literals, 4096-byte window) on one corpus of
// text, executables and Windows DLLs.
//
// Goals: the default level at most 97 % of libstorm's total size at twice
// its speed or more; the maximum level at most 96 % of its size.
// Counters: `size` is the corpus's total compressed size, `of_libstorm` that
// size over libstorm's, `text`/`binary`/`mixed` the size per kind; the
// bytes_per_second column is the encoding speed.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "pack/implode_encoder.h"

// libstorm ships no header; this is the classic DCL entry point.
extern "C" unsigned int implode(unsigned int (*readBuffer)(char* buffer, unsigned int* size, void* param),
                                void (*writeBuffer)(char* buffer, unsigned int* size, void* param),
                                char* workBuffer, void* param, unsigned int* type, unsigned int* dictionarySize);

namespace {

using namespace bench;

// ---- libstorm ----

struct StormIo {
  const Bytes* input;
  size_t inputOffset;
  Bytes output;
};

unsigned int StormRead(char* buffer, unsigned int* size, void* param) {
  StormIo* io = static_cast<StormIo*>(param);
  const size_t count = std::min<size_t>(*size, io->input->size() - io->inputOffset);
  memcpy(buffer, io->input->data() + io->inputOffset, count);
  io->inputOffset += count;
  return static_cast<unsigned int>(count);
}

void StormWrite(char* buffer, unsigned int* size, void* param) {
  StormIo* io = static_cast<StormIo*>(param);
  io->output.insert(io->output.end(), buffer, buffer + *size);
}

// Larger than the 32-bit library's 36,312 bytes: the 64-bit work area holds
// wider pointers. It must be zeroed before every call.
constexpr size_t kStormWorkSize = 1 << 17;

size_t StormImplodeSize(const Bytes& data, std::vector<char>& work) {
  StormIo io{&data, 0, {}};
  std::fill(work.begin(), work.end(), 0);
  unsigned int type = 0;  // binary literals
  unsigned int dictionarySize = 4096;
  implode(StormRead, StormWrite, work.data(), &io, &type, &dictionarySize);
  return io.output.size();
}

struct Sizes {
  size_t total;
  size_t byKind[KindCount];
};

Sizes StormSizes() {
  static const Sizes sizes = [] {
    Sizes result{};
    std::vector<char> work(kStormWorkSize);
    for (const CorpusFile& file : Corpus()) {
      const size_t size = StormImplodeSize(file.data, work);
      result.total += size;
      result.byKind[file.kind] += size;
    }
    return result;
  }();
  return sizes;
}

void ReportSizes(benchmark::State& state, const Sizes& sizes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
  state.counters["size"] = static_cast<double>(sizes.total);
  state.counters["of_libstorm"] = static_cast<double>(sizes.total) / static_cast<double>(StormSizes().total);
  for (unsigned kind = 0; kind < KindCount; ++kind) {
    state.counters[kKindNames[kind]] = static_cast<double>(sizes.byKind[kind]);
  }
}

void BM_LibstormImplode(benchmark::State& state) {
  std::vector<char> work(kStormWorkSize);
  Sizes sizes{};
  for (auto _ : state) {
    sizes = Sizes{};
    for (const CorpusFile& file : Corpus()) {
      const size_t size = StormImplodeSize(file.data, work);
      sizes.total += size;
      sizes.byKind[file.kind] += size;
    }
  }
  ReportSizes(state, sizes);
}

void BM_ImplodeBest(benchmark::State& state, ImplodeLevel level) {
  Sizes sizes{};
  for (auto _ : state) {
    sizes = Sizes{};
    for (const CorpusFile& file : Corpus()) {
      const size_t size = ImplodeBest(file.data.data(), file.data.size(), level).stream.size();
      sizes.total += size;
      sizes.byKind[file.kind] += size;
    }
  }
  ReportSizes(state, sizes);
}

void BM_ImplodeDefault(benchmark::State& state) { BM_ImplodeBest(state, ImplodeLevel::Default); }
void BM_ImplodeMaximum(benchmark::State& state) { BM_ImplodeBest(state, ImplodeLevel::Maximum); }

}  // namespace

BENCHMARK(BM_LibstormImplode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImplodeDefault)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImplodeMaximum)->Unit(benchmark::kMillisecond)->Iterations(1);
