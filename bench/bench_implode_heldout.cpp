// The default level on the held-out corpus (bench_heldout.h): its size next
// to the maximum level's, and its speed next to libstorm's implode in the
// same run.
//
// Goals: the default level within 0.5 % of the maximum level's size in every
// group, at twice libstorm's speed or more over the whole corpus.
//
// BM_HeldOutDefault encodes every file with libstorm and then with the
// default level, file by file, so that both see the same load on a shared
// machine; its time is the default level's alone. Counters: `of_max` the
// total size over the maximum level's, `of_max_<group>` the same per group
// (`MB_<group>` its input),
// `of_libstorm` the size over libstorm's, `MBps` and `libstorm_MBps` the
// two speeds, `x_libstorm` how many times faster the default level is.
// BM_HeldOutMaximum encodes the corpus at the maximum level once and
// refreshes the cache of its sizes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench_heldout.h"
#include "bench_libstorm.h"
#include "pack/implode_encoder.h"

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct GroupSizes {
  size_t total;
  size_t byGroup[HeldOutGroupCount];
};

void Add(GroupSizes& sizes, HeldOutGroup group, size_t size) {
  sizes.total += size;
  sizes.byGroup[group] += size;
}

GroupSizes HeldOutMaxTotals() {
  GroupSizes sizes{};
  const std::vector<size_t>& maxSizes = HeldOutMaxSizes();
  for (size_t n = 0; n < maxSizes.size(); ++n) Add(sizes, HeldOutCorpus()[n].group, maxSizes[n]);
  return sizes;
}

double Ratio(size_t a, size_t b) { return static_cast<double>(a) / static_cast<double>(b); }

void BM_HeldOutDefault(benchmark::State& state) {
  const GroupSizes maxSizes = HeldOutMaxTotals();
  std::vector<char> work(kStormWorkSize);
  GroupSizes sizes{};
  size_t stormSize = 0;
  double seconds = 0, stormSeconds = 0;
  for (auto _ : state) {
    sizes = GroupSizes{};
    stormSize = 0;
    double iterationSeconds = 0;
    for (const HeldOutFile& file : HeldOutCorpus()) {
      const Clock::time_point start = Clock::now();
      stormSize += StormImplodeSize(file.data, work);
      const Clock::time_point between = Clock::now();
      Add(sizes, file.group, ImplodeBest(file.data.data(), file.data.size(), ImplodeLevel::Default).stream.size());
      const Clock::time_point end = Clock::now();
      stormSeconds += Seconds(start, between);
      iterationSeconds += Seconds(between, end);
    }
    state.SetIterationTime(iterationSeconds);
    seconds += iterationSeconds;
  }
  const double megabytes = static_cast<double>(state.iterations() * HeldOutBytes()) / 1e6;
  state.counters["size"] = static_cast<double>(sizes.total);
  state.counters["of_max"] = Ratio(sizes.total, maxSizes.total);
  for (unsigned group = 0; group < HeldOutGroupCount; ++group) {
    state.counters[std::string("of_max_") + kHeldOutGroupNames[group]] =
        Ratio(sizes.byGroup[group], maxSizes.byGroup[group]);
    state.counters[std::string("MB_") + kHeldOutGroupNames[group]] =
        static_cast<double>(HeldOutBytes(static_cast<HeldOutGroup>(group))) / 1e6;
  }
  state.counters["of_libstorm"] = Ratio(sizes.total, stormSize);
  state.counters["MBps"] = megabytes / seconds;
  state.counters["libstorm_MBps"] = megabytes / stormSeconds;
  state.counters["x_libstorm"] = stormSeconds / seconds;
}

void BM_HeldOutMaximum(benchmark::State& state) {
  MaxSizesCache cache = ReadMaxSizesCache();
  GroupSizes sizes{};
  for (auto _ : state) {
    sizes = GroupSizes{};
    for (const HeldOutFile& file : HeldOutCorpus()) {
      const size_t size = MaxLevelSize(file.data);
      Add(sizes, file.group, size);
      cache[ContentKey(file.data)] = size;
    }
  }
  WriteMaxSizesCache(cache);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * HeldOutBytes()));
  state.counters["size"] = static_cast<double>(sizes.total);
  for (unsigned group = 0; group < HeldOutGroupCount; ++group) {
    state.counters[kHeldOutGroupNames[group]] = static_cast<double>(sizes.byGroup[group]);
  }
}

}  // namespace

BENCHMARK(BM_HeldOutDefault)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_HeldOutMaximum)->Unit(benchmark::kMillisecond)->Iterations(1);
