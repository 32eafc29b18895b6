// A second corpus for the implode encoder, held out from the one its default
// effort was chosen on (bench_corpus.h): the default level is measured here
// against the maximum level, so that a change tuned on one corpus is judged
// on another. About 47 MB, taken by a fixed rule from files the packages of
// scripts/setup install on Debian (files that are missing are left out, so
// compare runs on the same machine):
//
//   text            section-1 manual pages (decompressed), the kernel's user
//                   headers, Python's standard library sources
//   executables     mid-sized programs: coreutils, binutils, make, bash ...
//   large           programs and libraries of several MB: cmake, python,
//                   libcrypto, qemu, libstdc++
//   incompressible  Debian changelogs as installed (gzip streams)
//   small binaries  slices of 4 to 64 KB of Windows DLLs (Wine's), Linux
//                   libraries and programs, one per file, as the many small
//                   plug-ins, DLLs and resources of an installer's package
//
// The maximum level takes a minute here, so its sizes are kept in a file
// beside the benchmark program, keyed by each file's contents; delete it
// when the maximum level changes.
#pragma once

#include <dirent.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "pack/implode_encoder.h"

namespace bench {

enum HeldOutGroup {
  HeldOutText,
  HeldOutExecutables,
  HeldOutLarge,
  HeldOutIncompressible,
  HeldOutSmallBinaries,
  HeldOutGroupCount
};
const char* const kHeldOutGroupNames[HeldOutGroupCount] = {"text", "executables", "large", "incompressible",
                                                           "small_binaries"};

struct HeldOutFile {
  HeldOutGroup group;
  Bytes data;
};

// A gzip file's contents; empty if it cannot be read.
inline Bytes ReadGzip(const std::string& path) {
  Bytes data;
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return data;
  uint8_t buffer[65536];
  int got;
  while ((got = gzread(file, buffer, sizeof buffer)) > 0) data.insert(data.end(), buffer, buffer + got);
  if (got < 0) data.clear();
  gzclose(file);
  return data;
}

// Whole files in the order given until `budget` bytes are taken; the file
// that crosses the budget is the last and is taken whole.
inline void AddWholeFiles(std::vector<HeldOutFile>& corpus, HeldOutGroup group,
                          const std::vector<std::string>& paths, size_t budget, bool gunzip) {
  size_t total = 0;
  for (const std::string& path : paths) {
    if (total >= budget) break;
    Bytes data = gunzip ? ReadGzip(path) : ReadFile(path, SIZE_MAX);
    if (data.empty()) continue;
    total += data.size();
    corpus.push_back(HeldOutFile{group, std::move(data)});
  }
}

// One slice of every `stride`-th file of at least 64 KB, until `budget`
// bytes are taken. The n-th slice is 4, 8, 16, 32 or 64 KB long (n modulo
// 5) and starts at the file's start or at one of seven points spread over
// the rest of the file (n modulo 8), so slices hold headers, code, data and
// resources alike.
inline void AddSlices(std::vector<HeldOutFile>& corpus, const std::vector<std::string>& paths, size_t stride,
                      size_t budget) {
  size_t total = 0, taken = 0, seen = 0;
  for (const std::string& path : paths) {
    if (total >= budget) break;
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 65536) continue;
    if (seen++ % stride != 0) continue;
    Bytes data = ReadFile(path, SIZE_MAX);
    const size_t length = size_t{4096} << (taken % 5);
    if (data.size() < length) continue;
    const size_t start = (data.size() - length) / 8 * (taken % 8);
    corpus.push_back(HeldOutFile{HeldOutSmallBinaries, Bytes(data.begin() + static_cast<std::ptrdiff_t>(start),
                                                             data.begin() + static_cast<std::ptrdiff_t>(start + length))});
    total += length;
    ++taken;
  }
}

// The first directory, by name, in `parent` whose name starts with `prefix`.
inline std::string FirstDirectory(const std::string& parent, const std::string& prefix) {
  for (const std::string& path : SortedFiles(parent, "")) {
    const std::string name = path.substr(parent.size() + 1);
    struct stat status;
    if (name.compare(0, prefix.size(), prefix) != 0 || stat(path.c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) return path;
  }
  return parent + "/" + prefix;
}

// Every package's changelog.Debian.gz in /usr/share/doc, by package name.
inline std::vector<std::string> DebianChangelogs() {
  std::vector<std::string> paths;
  for (const std::string& directory : SortedFiles("/usr/share/doc", "")) {
    paths.push_back(directory + "/changelog.Debian.gz");
  }
  return paths;
}

inline const std::vector<HeldOutFile>& HeldOutCorpus() {
  static const std::vector<HeldOutFile> corpus = [] {
    std::vector<HeldOutFile> files;
    AddWholeFiles(files, HeldOutText, SortedFiles("/usr/share/man/man1", ".gz"), 3000000, true);
    AddWholeFiles(files, HeldOutText, SortedFiles("/usr/include/linux", ".h"), 1500000, false);
    AddWholeFiles(files, HeldOutText, SortedFiles(FirstDirectory("/usr/lib", "python3."), ".py"), 3000000, false);
    AddWholeFiles(files, HeldOutExecutables,
                  {"/usr/bin/cp", "/usr/bin/du", "/usr/bin/sort", "/usr/bin/find", "/usr/bin/make", "/usr/bin/as",
                   "/usr/bin/ld.bfd", "/usr/bin/objdump", "/usr/bin/readelf", "/usr/bin/openssl",
                   "/usr/bin/osslsigncode", "/usr/bin/icotool", "/usr/bin/wrestool", "/usr/bin/bash",
                   "/usr/bin/dpkg", "/usr/bin/xz"},
                  SIZE_MAX, false);
    AddWholeFiles(files, HeldOutLarge,
                  {"/usr/bin/cmake", "/usr/bin/python3", "/usr/lib/x86_64-linux-gnu/libcrypto.so.3",
                   "/usr/bin/qemu-i386", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"},
                  SIZE_MAX, false);
    AddWholeFiles(files, HeldOutIncompressible, DebianChangelogs(), 2000000, false);
    AddSlices(files, SortedFiles("/usr/lib/i386-linux-gnu/wine/i386-windows", ".dll"), 5, 2000000);
    AddSlices(files, SortedFiles("/usr/lib/x86_64-linux-gnu", ".so"), 1, 1500000);
    AddSlices(files, SortedFiles("/usr/bin", ""), 7, 1500000);
    return files;
  }();
  return corpus;
}

inline size_t HeldOutBytes(HeldOutGroup group) {
  size_t total = 0;
  for (const HeldOutFile& file : HeldOutCorpus()) total += file.group == group ? file.data.size() : 0;
  return total;
}

inline size_t HeldOutBytes() {
  size_t total = 0;
  for (const HeldOutFile& file : HeldOutCorpus()) total += file.data.size();
  return total;
}

// ---- The maximum level's sizes, kept between runs ----

inline uint64_t ContentKey(const Bytes& data) {
  uint64_t hash = 14695981039346656037ull;
  for (uint8_t byte : data) hash = (hash ^ byte) * 1099511628211ull;
  return hash ^ data.size();
}

inline std::string MaxSizesCachePath() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string directory = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string("./x");
  directory.resize(directory.rfind('/') + 1);
  return directory + "implode_max_sizes.cache";
}

using MaxSizesCache = std::map<uint64_t, size_t>;

inline MaxSizesCache ReadMaxSizesCache() {
  MaxSizesCache cache;
  if (FILE* file = fopen(MaxSizesCachePath().c_str(), "r")) {
    unsigned long long key, size;
    while (fscanf(file, "%llx %llu", &key, &size) == 2) cache[key] = size;
    fclose(file);
  }
  return cache;
}

inline void WriteMaxSizesCache(const MaxSizesCache& cache) {
  if (FILE* file = fopen(MaxSizesCachePath().c_str(), "w")) {
    for (const auto& entry : cache) {
      fprintf(file, "%016llx %llu\n", static_cast<unsigned long long>(entry.first),
              static_cast<unsigned long long>(entry.second));
    }
    fclose(file);
  }
}

inline size_t MaxLevelSize(const Bytes& data) {
  return ImplodeBest(data.data(), data.size(), ImplodeLevel::Maximum).stream.size();
}

// The maximum level's size of every file of the held-out corpus, in its
// order: from the cache, and encoded (and cached) where it has none.
inline const std::vector<size_t>& HeldOutMaxSizes() {
  static const std::vector<size_t> sizes = [] {
    MaxSizesCache cache = ReadMaxSizesCache();
    std::vector<size_t> result;
    bool added = false;
    for (const HeldOutFile& file : HeldOutCorpus()) {
      const uint64_t key = ContentKey(file.data);
      auto found = cache.find(key);
      if (found == cache.end()) {
        found = cache.emplace(key, MaxLevelSize(file.data)).first;
        added = true;
      }
      result.push_back(found->second);
    }
    if (added) WriteMaxSizesCache(cache);
    return result;
  }();
  return sizes;
}

}  // namespace bench
