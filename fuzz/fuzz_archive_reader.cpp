// libFuzzer over the archive readers: the input is the whole package file,
// served from memory through the POSIX side of the seam, and the header
// reader, the integrity pass and the record walk run on it with the
// extraction going into a scratch directory.
//
// The walk runs even when the CRC does not match: the stub would stop
// there, but the walk must hold on any bytes, and a fuzzer rarely forges a
// CRC. After each input, nothing may exist beside the extraction directory:
// a name that escaped it is a crash.
#include <dirent.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "archive/archive.h"
#include "base/extract_job.h"
#include "fuzzed_package.h"

namespace {

std::string scratchRoot;  // holds only out/
std::string extractDir;   // scratchRoot/out

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void MakeScratch() {
  struct stat st;
  std::string base = stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/zerud-fuzz-XXXXXX";
  char name[256];
  snprintf(name, sizeof name, "%s", pattern.c_str());
  if (!mkdtemp(name)) abort();
  scratchRoot = name;
  extractDir = scratchRoot + "/out";
}

void RemoveScratch() { nftw(scratchRoot.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

// True when the scratch root holds nothing but the extraction directory.
bool OnlyExtractDirBeside() {
  DIR* dir = opendir(scratchRoot.c_str());
  if (!dir) return false;
  bool alone = true;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..") && strcmp(entry->d_name, "out"))
      alone = false;
  }
  closedir(dir);
  return alone;
}

void EmptyExtractDir() {
  nftw(extractDir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  mkdir(extractDir.c_str(), 0755);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeScratch();
  mkdir(extractDir.c_str(), 0755);
  atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  ExtractJob job;
  OpenFuzzedPackage(data, size, &job);
  snprintf(job.extractDir, sizeof job.extractDir, "%s", extractDir.c_str());

  SysWindow owner = nullptr;
  if (ReadArchiveHeader(owner, &job)) {
    VerifyArchiveChecksum(owner, &job);
    ExtractAllFiles(owner, &job);
  }
  SysClose(job.archiveHandle);
  ReleaseJobTexts(&job);

  if (!OnlyExtractDirBeside()) {
    fprintf(stderr, "a record's name reached outside the extraction directory\n");
    abort();
  }
  EmptyExtractDir();
  return 0;
}
