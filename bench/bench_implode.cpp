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

#include "pack/implode_encoder.h"

// libstorm ships no header; this is the classic DCL entry point.
extern "C" unsigned int implode(unsigned int (*readBuffer)(char* buffer, unsigned int* size, void* param),
                                void (*writeBuffer)(char* buffer, unsigned int* size, void* param),
                                char* workBuffer, void* param, unsigned int* type, unsigned int* dictionarySize);

namespace {

using Bytes = std::vector<uint8_t>;

enum Kind { Text, Binary, Mixed, KindCount };
const char* const kKindNames[KindCount] = {"text", "binary", "mixed"};

struct CorpusFile {
  Kind kind;
  Bytes data;
};

Bytes ReadFile(const std::string& path, size_t limit) {
  std::ifstream file(path, std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (data.size() > limit) data.resize(limit);
  return data;
}

std::vector<std::string> SortedFiles(const std::string& directory, const std::string& suffix) {
  std::vector<std::string> paths;
  if (DIR* dir = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name[0] == '.' || name.size() < suffix.size()) continue;
      if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
      paths.push_back(directory + "/" + name);
    }
    closedir(dir);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

void AddFiles(std::vector<CorpusFile>& corpus, Kind kind, const std::vector<std::string>& paths, size_t budget,
              size_t perFileLimit) {
  size_t total = 0;
  for (const std::string& path : paths) {
    if (total >= budget) break;
    Bytes data = ReadFile(path, std::min(perFileLimit, budget - total));
    if (data.empty()) continue;
    total += data.size();
    corpus.push_back(CorpusFile{kind, std::move(data)});
  }
}

// About 3.5 MB: licenses and C headers; Linux executables; Windows DLLs
// (code, data and resources in one file).
const std::vector<CorpusFile>& Corpus() {
  static const std::vector<CorpusFile> corpus = [] {
    std::vector<CorpusFile> files;
    AddFiles(files, Text, SortedFiles("/usr/share/common-licenses", ""), 400000, SIZE_MAX);
    AddFiles(files, Text, SortedFiles("/usr/include", ".h"), 800000, SIZE_MAX);
    AddFiles(files, Binary,
             {"/usr/bin/ls", "/usr/bin/tar", "/usr/bin/gzip", "/usr/bin/grep", "/usr/bin/sed", "/usr/bin/ninja"},
             1200000, SIZE_MAX);
    AddFiles(files, Mixed,
             {"/usr/lib/i386-linux-gnu/wine/i386-windows/comctl32.dll",
              "/usr/lib/i386-linux-gnu/wine/i386-windows/crypt32.dll",
              "/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll"},
             1100000, 600000);
    return files;
  }();
  return corpus;
}

size_t CorpusBytes() {
  size_t total = 0;
  for (const CorpusFile& file : Corpus()) total += file.data.size();
  return total;
}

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
