// CRC-32 speed: the stub's byte-at-a-time loop, the sliced loop that the
// host's and the Windows tool's builds use, and zlib's crc32 for scale, in
// MB/s over 1 MiB from an unaligned start (as the stages feed it: blocks
// of a read buffer, pieces of the decoder's window).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "archive/crc32.h"

namespace {

const std::vector<unsigned char>& Data() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> bytes((1 << 20) + 1);
    uint32_t seed = 1;
    for (unsigned char& b : bytes) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<unsigned char>(seed >> 23);
    }
    return bytes;
  }();
  return data;
}

template <uint32_t (*Update)(const void*, uint32_t, uint32_t)>
void RunCrc(benchmark::State& state) {
  const std::vector<unsigned char>& data = Data();
  const uint32_t length = static_cast<uint32_t>(data.size() - 1);
  for (auto _ : state) benchmark::DoNotOptimize(Update(data.data() + 1, length, Crc32Start));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size() - 1));
}

uint32_t ZlibUpdate(const void* data, uint32_t length, uint32_t crc) {
  return ~static_cast<uint32_t>(crc32(~crc, static_cast<const Bytef*>(data), length));
}

BENCHMARK(RunCrc<Crc32UpdateSmall>)->Name("Crc32/Small");
BENCHMARK(RunCrc<Crc32UpdateSliced>)->Name("Crc32/Sliced");
BENCHMARK(RunCrc<Crc32UpdateBuilt>)->Name("Crc32/BuiltAtRunTime");
BENCHMARK(RunCrc<ZlibUpdate>)->Name("Crc32/Zlib");

}  // namespace
