// Small inputs that once made zerud's resource and icon readers ask for far
// more memory than the inputs hold, each with the command that reads it and
// the answer zerud gives. One table for the unit test that runs zerud on
// them under a memory limit derived from the readers' caps
// (amplifying_inputs_test.cpp) and for the benchmark that measures the time
// and peak memory they take (bench/amplifying_inputs.cpp). No GoogleTest
// here: the benchmark is a plain program.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pe_test_image.h"

// --- the crafted bytes -------------------------------------------------------

// A resource tree of `n` entries per level, every one at the next level's
// one directory, the last level's all at one data entry: n^3 items from a
// section of 24 n bytes.
inline Bytes SharedTreeSection(uint32_t n, uint32_t sectionRva) {
  const uint32_t table = 16 + 8 * n;
  Bytes section(3 * table + 16 + 8, 0);
  for (uint32_t level = 0; level < 3; level++) {
    const uint32_t at = level * table;
    Put16(&section, at + 14, n);
    for (uint32_t i = 0; i < n; i++) {
      Put32(&section, at + 16 + 8 * i, i + 1);
      Put32(&section, at + 16 + 8 * i + 4, level < 2 ? 0x80000000u | (at + table) : 3 * table);
    }
  }
  Put32(&section, 3 * table, sectionRva + 3 * table + 16);  // the data: the 8 bytes after the entry
  Put32(&section, 3 * table + 4, 8);
  return section;
}

// The tree of a section whose file bytes are this tree alone, its virtual
// size `virtualSize`: one manifest in two languages, each the whole section,
// the most the reader lets its items hold (MostItemBytesPerSectionByte).
inline Bytes ZeroTailSection(uint32_t virtualSize) {
  Bytes section(112, 0);
  Put16(&section, 14, 1);
  Put32(&section, 16, ResourceTypeManifest);
  Put32(&section, 20, 0x80000000u | 24);
  Put16(&section, 24 + 14, 1);
  Put32(&section, 24 + 16, 1);
  Put32(&section, 24 + 20, 0x80000000u | 48);
  Put16(&section, 48 + 14, MostItemBytesPerSectionByte);
  for (uint32_t i = 0; i < MostItemBytesPerSectionByte; i++) {
    Put32(&section, 64 + 8 * i, 0x409 + i);
    Put32(&section, 64 + 8 * i + 4, 80 + 16 * i);
    Put32(&section, 80 + 16 * i, kRsrcRva);
    Put32(&section, 80 + 16 * i + 4, virtualSize);
  }
  return section;
}

// An .ico of `count` entries, all at one image of `imageBytes` bytes.
inline Bytes CrowdedIcon(uint32_t count, uint32_t imageBytes) {
  Bytes ico(6 + 16 * count + imageBytes, 0);
  Put16(&ico, 2, 1);
  Put16(&ico, 4, count);
  for (uint32_t i = 0; i < count; i++) {
    Put32(&ico, 6 + 16 * i + 8, imageBytes);
    Put32(&ico, 6 + 16 * i + 12, 6 + 16 * count);
  }
  return ico;
}

// A version record with its fixed information alone, for --version-info
// to fill.
inline Bytes BareVersionRecord() {
  const char key[] = "VS_VERSION_INFO";
  Bytes record(92, 0);
  Put16(&record, 0, 92);
  Put16(&record, 2, 52);
  for (size_t i = 0; i < sizeof key; i++) Put16(&record, 6 + 2 * i, key[i]);
  Put32(&record, 40, 0xFEEF04BDu);
  Put32(&record, 44, 0x00010000u);
  return record;
}

// --- running zerud -----------------------------------------------------------

inline bool WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && written;
}

inline std::string ReadText(const std::string& path) {
  std::string text;
  if (FILE* file = fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    fclose(file);
  }
  return text;
}

struct ToolProcess {
  int status;            // the exit status; -1 when a signal ended it
  std::string output;    // stdout, then stderr
  double seconds;        // wall time
  long peakKilobytes;    // the largest resident set
};

// Runs `arguments` (the program first) as a child, its stdout and stderr
// into files `capture`.out and .err, its data (heap and private writable
// mappings, RLIMIT_DATA) limited to `dataLimit` bytes when not 0.
inline ToolProcess RunTool(const std::vector<std::string>& arguments, const std::string& capture,
                           uint64_t dataLimit = 0) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  timeval start, end;
  gettimeofday(&start, nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = open((capture + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((capture + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const rlimit limit = {dataLimit, dataLimit};
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        (dataLimit != 0 && setrlimit(RLIMIT_DATA, &limit) != 0))
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage = {};
  const bool waited = child > 0 && wait4(child, &status, 0, &usage) == child;
  gettimeofday(&end, nullptr);
  return ToolProcess{waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                     ReadText(capture + ".out") + ReadText(capture + ".err"),
                     static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_usec - start.tv_usec) / 1e6,
                     usage.ru_maxrss};
}

// --- the cases ---------------------------------------------------------------

// What a case reads: the zerud arguments after the program, and the bytes
// its readers may hold: the files and arguments they read, and their
// resource section with the items read from it.
struct AmplifyingRun {
  std::vector<std::string> arguments;
  uint64_t mayHold;
};

// The bytes a reader of `inputBytes` of input and a resource section of
// `sectionBytes` may hold: the section, its items (at most
// MostItemBytesPerSectionByte times its bytes) and the input.
inline uint64_t ReaderBound(uint64_t inputBytes, uint64_t sectionBytes) {
  return inputBytes + (1 + uint64_t{MostItemBytesPerSectionByte}) * sectionBytes;
}

// The stub for the pack cases: a version record for --version-info to fill.
inline Bytes VersionedStub() { return MiniImage({Item(ResourceTypeVersion, 1, 0x409, BareVersionRecord())}); }

// Packs `stub` into `dir`/package.exe, and lists the package.
inline AmplifyingRun ListPackageOf(const std::string& zerud, const std::string& dir, const Bytes& stub,
                                   uint32_t sectionBytes) {
  const std::string stubPath = dir + "/stub.exe", input = dir + "/a.txt", package = dir + "/package.exe";
  WriteFile(stubPath, stub);
  WriteFile(input, Bytes(100, 'a'));
  RunTool({zerud, "pack", "--stub", stubPath, "--no-target", "-o", package, input}, dir + "/pack");
  return AmplifyingRun{{"list", package}, ReaderBound(ReadText(package).size(), sectionBytes)};
}

// Packs with the versioned stub and `options` (whose own bytes are `extra`).
inline AmplifyingRun PackWith(const std::string& dir, std::vector<std::string> options, uint64_t extra) {
  const Bytes stub = VersionedStub();
  WriteFile(dir + "/stub.exe", stub);
  WriteFile(dir + "/a.txt", Bytes(100, 'a'));
  std::vector<std::string> arguments = {"pack", "--stub", dir + "/stub.exe", "--no-target", "-o", dir + "/package.exe"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(dir + "/a.txt");
  return AmplifyingRun{arguments, ReaderBound(stub.size() + extra, stub.size())};
}

struct AmplifyingCase {
  const char* what;
  AmplifyingRun (*make)(const std::string& zerud, const std::string& dir);  // writes the inputs into `dir`
  int status;          // zerud's exit status
  const char* answer;  // in its output
};

constexpr uint32_t kSharedEntries = 1000;           // 10^9 items
constexpr uint32_t kCrowdedEntries = 4000, kCrowdedImageBytes = 4000000;  // 16 GB of icons
constexpr size_t kLongValueCharacters = 40000;      // past a 16-bit length in UTF-16

const AmplifyingCase kAmplifyingCases[] = {
    {"list: every tree entry at one subdirectory (10^9 items)",
     [](const std::string& zerud, const std::string& dir) {
       const Bytes section = SharedTreeSection(kSharedEntries, kRsrcRva);
       return ListPackageOf(zerud, dir, MiniImageOf(section), static_cast<uint32_t>(section.size()));
     },
     0, "unreadable: the stub a resource data entry is reached twice"},
    {"list: a section of the most bytes, 112 of them in the file",
     [](const std::string& zerud, const std::string& dir) {
       const uint32_t most = MostResourceSectionBytes;
       return ListPackageOf(zerud, dir, MiniImageOf(ZeroTailSection(most), most), most);
     },
     0, "Execution:  not requested"},
    {"list: a section one byte larger",
     [](const std::string& zerud, const std::string& dir) {
       const uint32_t over = MostResourceSectionBytes + 1;
       return ListPackageOf(zerud, dir, MiniImageOf(ZeroTailSection(over), over), 0);  // never read
     },
     0, "unreadable: the stub has a resource section too large to read"},
    {"pack --icon: 4,000 entries at one 4 MB image (16 GB)",
     [](const std::string&, const std::string& dir) {
       const Bytes icon = CrowdedIcon(kCrowdedEntries, kCrowdedImageBytes);
       WriteFile(dir + "/crowded.ico", icon);
       return PackWith(dir, {"--icon", dir + "/crowded.ico"}, icon.size());
     },
     1, "--icon: more than 256 images"},
    {"pack --version-info: a value of 40,000 characters",
     [](const std::string&, const std::string& dir) {
       return PackWith(dir, {"--version-info", "Comments=" + std::string(kLongValueCharacters, 'c')},
                       2 * kLongValueCharacters);
     },
     1, "--version-info: Comments would be longer than the 65535 bytes"},
};
