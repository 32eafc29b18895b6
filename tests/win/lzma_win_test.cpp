// LZMA records on Windows, in this one long process (the i686 build is the
// release stub's code): the encoder writes the bytes the Linux build writes,
// and the stub's walk unpacks a package of programs, libraries and 20,000
// small files exactly, through the real file calls, in no more memory than
// the block's window and 1 MiB.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "../unit/lzma_same_bytes.h"
#include "archive/archive.h"
#include "base/extract_job.h"
#include "base/format.h"
#include "base/reboot.h"
#include "pack/lzma_package.h"

namespace {

typedef std::vector<uint8_t> Bytes;

TEST(LzmaWin, TheEncoderWritesTheBytesOfEveryBuild) {
  std::string error;
  const uint32_t crc = lzma_same_bytes::RecordsCrc(lzma_same_bytes::Corpus(), lzma_same_bytes::Settings(), &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(crc, lzma_same_bytes::kRecordsCrc) << std::hex << crc;
}

Bytes ReadWhole(const std::string& path) {
  Bytes data;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return data;
  const DWORD size = GetFileSize(file, nullptr);
  data.resize(size);
  DWORD done = 0;
  if (size > 0 && (!ReadFile(file, data.data(), size, &done, nullptr) || done != size)) data.clear();
  CloseHandle(file);
  return data;
}

bool WriteWhole(const std::string& path, const Bytes& data) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool ok = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &done, nullptr) && done == data.size();
  CloseHandle(file);
  return ok;
}

// The process's private memory (its committed bytes), through psapi.
SIZE_T PrivateBytes() {
  typedef BOOL(WINAPI * MemoryInfo)(HANDLE, PROCESS_MEMORY_COUNTERS*, DWORD);
  static const MemoryInfo info = reinterpret_cast<MemoryInfo>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("psapi.dll"), "GetProcessMemoryInfo")));
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  if (!info || !info(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
    return 0;
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

// The most private memory the process held above `base` while it ran.
struct MemoryWatch {
  SIZE_T base;
  volatile SIZE_T most;
  volatile LONG stop;
  HANDLE thread;
};

DWORD WINAPI Watch(void* context) {
  MemoryWatch* watch = static_cast<MemoryWatch*>(context);
  while (!watch->stop) {
    const SIZE_T now = PrivateBytes();
    if (now > watch->base && now - watch->base > watch->most) watch->most = now - watch->base;
    Sleep(1);
  }
  return 0;
}

// Programs and libraries of the system (Wine's, PE images of this machine's
// code), and 20,000 small files in 100 directories.
PackageRecipe ManyFilesRecipe() {
  PackageRecipe recipe;
  recipe.stub = Bytes(1001, 0x5A);
  recipe.stub[0] = 'M', recipe.stub[1] = 'Z';
  char system[MAX_PATH];
  GetSystemDirectoryA(system, MAX_PATH);
  for (const char* name : {"notepad.exe", "kernel32.dll", "user32.dll", "comctl32.dll", "gdi32.dll"}) {
    PackageEntry entry;
    entry.name = std::string("bin\\") + name;
    entry.content = ReadWhole(std::string(system) + "\\" + name);
    EXPECT_FALSE(entry.content.empty()) << name;
    if (entry.name == "bin\\notepad.exe") entry.fileFlags = FileIsTarget;
    recipe.files.push_back(entry);
  }
  for (int i = 0; i < 20000; i++) {
    PackageEntry entry;
    char name[64];
    snprintf(name, sizeof name, "small\\d%02d\\f%05d.txt", i % 100, i);
    entry.name = name;
    std::string text = "small file " + std::to_string(i) + ":";
    for (int k = 0; k < i % 23; k++) text += " line " + std::to_string((i * 31 + k) % 977);
    entry.content.assign(text.begin(), text.end());
    recipe.files.push_back(entry);
  }
  return recipe;
}

std::string FreshDirectory(const char* stem) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string path = std::string(temp) + stem + std::to_string(GetCurrentProcessId());
  DeleteTree(path.c_str());
  CreateDirectoryA(path.c_str(), nullptr);
  return path;
}

// Writes `package` into `dir` and runs the stub's stages on it, as the run
// does, into dir\out; *most receives the most private memory the walk held
// above what the process held before it.
bool ExtractWatched(const std::string& dir, const Bytes& package, SIZE_T* most) {
  const std::string packagePath = dir + "\\package.exe";
  const std::string out = dir + "\\out";
  if (!WriteWhole(packagePath, package) || !CreateDirectoryA(out.c_str(), nullptr)) return false;
  static ExtractJob job;
  memset(&job, 0, sizeof job);
  snprintf(job.modulePath, sizeof job.modulePath, "%s", packagePath.c_str());
  snprintf(job.extractDir, sizeof job.extractDir, "%s", out.c_str());
  job.tempDirCreated = 1;
  job.outputHandle = SysInvalidFile;
  job.archiveHandle = SysOpenRead(job.modulePath);
  if (job.archiveHandle == SysInvalidFile) return false;
  bool ok = ReadArchiveHeader(nullptr, &job);
  job.header.archiveFlags |= ArchiveNoRebootDelete;
  ok = ok && VerifyArchiveChecksum(nullptr, &job);
  MemoryWatch watch = {PrivateBytes(), 0, 0, nullptr};
  watch.thread = CreateThread(nullptr, 0, Watch, &watch, 0, nullptr);
  ok = ok && ExtractAllFiles(nullptr, &job);
  InterlockedExchange(&watch.stop, 1);
  WaitForSingleObject(watch.thread, INFINITE);
  CloseHandle(watch.thread);
  SysClose(job.archiveHandle);
  ReleaseJobTexts(&job);
  *most = watch.most;
  return ok;
}

size_t WrongFiles(const std::string& out, const PackageRecipe& recipe) {
  size_t wrong = 0;
  for (const PackageEntry& entry : recipe.files) {
    if (ReadWhole(out + "\\" + entry.name) != entry.content && wrong++ < 5) ADD_FAILURE() << entry.name;
  }
  return wrong;
}

// The memory is measured against the same walk over the same files stored:
// what Windows (here Wine) and the walk take to make 20,000 files is in both,
// and the LZMA stage may add no more than its window and 1 MiB.
TEST(LzmaWin, ProgramsLibrariesAndTwentyThousandSmallFilesUnpackExactlyInTheirWindow) {
  const PackageRecipe recipe = ManyFilesRecipe();
  LzmaSettings settings;
  settings.level = 1;  // the decoder's test: any level's stream will do, this one is quick
  Bytes package, stored;
  std::string error;
  PackageLayout layout;
  ASSERT_TRUE(BuildLzmaPackage(recipe, settings, &package, &error, &layout)) << error;
  for (uint16_t method : layout.storageMethods) ASSERT_EQ(method, StorageLzma);
  ASSERT_TRUE(BuildPackage(recipe, &stored, &error)) << error;
  // The largest window of the package's blocks.
  std::vector<uint64_t> sizes;
  for (const PackageEntry& entry : recipe.files) sizes.push_back(entry.content.size());
  const std::vector<size_t> starts = LzmaBlockStarts(sizes, settings.solidBlock);
  uint32_t window = 0;
  for (size_t b = 0; b < starts.size(); b++) {
    uint64_t bytes = 0;
    for (size_t i = starts[b]; i < (b + 1 < starts.size() ? starts[b + 1] : sizes.size()); i++) bytes += sizes[i];
    window = std::max(window, LzmaWindowFor(settings.dictionary, bytes));
  }
  ASSERT_GT(PrivateBytes(), 0u);

  const std::string storedDir = FreshDirectory("zerud-stored-");
  SIZE_T storedMost = 0;
  ASSERT_TRUE(ExtractWatched(storedDir, stored, &storedMost));
  DeleteTree(storedDir.c_str());
  const std::string dir = FreshDirectory("zerud-lzma-");
  SIZE_T lzmaMost = 0;
  ASSERT_TRUE(ExtractWatched(dir, package, &lzmaMost));
  EXPECT_EQ(WrongFiles(dir + "\\out", recipe), 0u);
  EXPECT_LE(lzmaMost, storedMost + window + (1u << 20));
  printf("memory above the start: stored %lu KiB, LZMA %lu KiB, window %lu KiB\n",
         static_cast<unsigned long>(storedMost >> 10), static_cast<unsigned long>(lzmaMost >> 10),
         static_cast<unsigned long>(window >> 10));
  DeleteTree(dir.c_str());
}

}  // namespace
