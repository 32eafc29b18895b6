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

#include <vector>

#include "bench_corpus.h"
#include "bench_libstorm.h"
#include "pack/implode_encoder.h"

namespace {

using namespace bench;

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
