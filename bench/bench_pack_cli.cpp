// zerud pack as a user runs it: the built program, started once per
// iteration on the encoder benchmark's corpus written out as files, at the
// default and the maximum level, with one worker and with two.
//
// Counters: `size` is the archive the tool wrote (the package without the
// stub), `of_encoder` that size over the encoder's own total for the corpus
// at the same level (BM_ImplodeDefault/BM_ImplodeMaximum measure the encoder
// in-process, in the same run), and the bytes_per_second column is the
// corpus's bytes over the whole run of the program: starting it, walking and
// reading the files, encoding, and writing the package. What the tool adds
// to the encoder is the difference.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench_corpus.h"
#include "pack/implode_encoder.h"

using namespace bench;

namespace {

constexpr size_t kStubBytes = 4096;

std::string BuildDir() {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/')) + "/..";  // <build>/bench/zerud_bench
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return;
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

char corpusRoot[64];

void RemoveCorpusDirectory() {
  const std::string command = std::string("rm -rf '") + corpusRoot + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", corpusRoot);
}

// The corpus as files below one directory (one sub-directory per kind), and
// a stand-in stub beside it. Written once; removed at exit.
std::string CorpusDirectory() {
  if (corpusRoot[0]) return corpusRoot;
  snprintf(corpusRoot, sizeof corpusRoot, "/tmp/zerud-bench-XXXXXX");
  if (!mkdtemp(corpusRoot)) return "";
  atexit(RemoveCorpusDirectory);
  const std::string root = corpusRoot;
  mkdir((root + "/corpus").c_str(), 0777);
  for (unsigned kind = 0; kind < KindCount; kind++) mkdir((root + "/corpus/" + kKindNames[kind]).c_str(), 0777);
  const std::vector<CorpusFile>& corpus = Corpus();
  for (size_t i = 0; i < corpus.size(); i++)
    WriteFile(root + "/corpus/" + kKindNames[corpus[i].kind] + "/" + std::to_string(i), corpus[i].data);
  Bytes stub(kStubBytes, 0);
  stub[0] = 'M', stub[1] = 'Z';
  WriteFile(root + "/stub.exe", stub);
  return root;
}

size_t EncoderTotal(ImplodeLevel level) {
  size_t total = 0;
  for (const CorpusFile& file : Corpus()) total += ImplodeBest(file.data.data(), file.data.size(), level).stream.size();
  return total;
}

// The benchmark's argument is the number of workers (-j).
void BM_ZerudPack(benchmark::State& state, const char* level, ImplodeLevel encoderLevel) {
  const std::string root = CorpusDirectory();
  const std::string package = root + "/package.exe";
  const std::string command = "'" + BuildDir() + "/zerud' pack -q -j " + std::to_string(state.range(0)) +
                              " --level " + level + " --no-target --stub '" + root +
                              "/stub.exe' -o '" + package + "' '" + root + "/corpus'";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) {
      state.SkipWithError("zerud pack failed");
      return;
    }
  }
  struct stat st;
  stat(package.c_str(), &st);
  const double size = static_cast<double>(st.st_size) - kStubBytes;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
  state.counters["size"] = size;
  state.counters["of_encoder"] = size / static_cast<double>(EncoderTotal(encoderLevel));
}

void BM_ZerudPackDefault(benchmark::State& state) { BM_ZerudPack(state, "default", ImplodeLevel::Default); }
void BM_ZerudPackMaximum(benchmark::State& state) { BM_ZerudPack(state, "max", ImplodeLevel::Maximum); }

}  // namespace

// The work happens in the child process: wall-clock time is what counts.
BENCHMARK(BM_ZerudPackDefault)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZerudPackMaximum)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
