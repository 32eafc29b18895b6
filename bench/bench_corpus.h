// The corpus the encoder and packer benchmarks share: text, executables and
// Windows DLLs from this machine, read once.
#pragma once

#include <dirent.h>
#include <stdint.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

// KindCount must stay last: it sizes kKindNames and per-kind arrays indexed by a file's kind, so a
// new kind goes before it and needs a name below.
enum Kind { Text, Binary, Mixed, KindCount };
const char* const kKindNames[KindCount] = {"text", "binary", "mixed"};

struct CorpusFile {
  Kind kind;
  Bytes data;
};

// A path that cannot be opened gives an empty result. The file is read whole before the cut, so
// `limit` bounds what is returned, not what is read.
inline Bytes ReadFile(const std::string& path, size_t limit) {
  std::ifstream file(path, std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (data.size() > limit) data.resize(limit);
  return data;
}

// An empty suffix matches every name not starting with a dot, subdirectories included; a directory
// that cannot be opened gives an empty list.
inline std::vector<std::string> SortedFiles(const std::string& directory, const std::string& suffix) {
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
  // readdir promises no order, and AddFiles stops at a budget, so sorting keeps the choice of
  // files repeatable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

inline void AddFiles(std::vector<CorpusFile>& corpus, Kind kind, const std::vector<std::string>& paths, size_t budget,
              size_t perFileLimit) {
  size_t total = 0;
  for (const std::string& path : paths) {
    if (total >= budget) break;
    // The break above keeps budget - total from wrapping. With budget 1100000 and limit 600000,
    // two files of 700000 bytes give 600000 and 500000, and a third is not read.
    Bytes data = ReadFile(path, std::min(perFileLimit, budget - total));
    if (data.empty()) continue;
    total += data.size();
    corpus.push_back(CorpusFile{kind, std::move(data)});
  }
}

// About 3.5 MB: licenses and C headers; Linux executables; Windows DLLs
// (code, data and resources in one file).
inline const std::vector<CorpusFile>& Corpus() {
  // Built on the first call; later calls return the same vector.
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

inline size_t CorpusBytes() {
  size_t total = 0;
  for (const CorpusFile& file : Corpus()) total += file.data.size();
  return total;
}

}  // namespace bench
