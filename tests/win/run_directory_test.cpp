// The run's directory on the real Win32 file system (Wine): the way to it
// held against renames and removal for as long as the run lasts, the claim
// that keeps other runs' pruning out, and many runs at once in one Temp.
// The runs here are threads of this one program, so that the 32-bit build
// covers them without a process start per run: claims and sharing belong
// to handles, not to processes, so a thread's run meets another's exactly
// as two stubs' runs meet.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <set>
#include <string>

#include "base/extract_job.h"
#include "base/launch_options.h"
#include "extractdir/directory_stages.h"
#include "platform/platform.h"

namespace {

std::string TempPath() {
  char path[MAX_PATH];
  GetTempPathA(MAX_PATH, path);
  return path;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteText(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  if (file != INVALID_HANDLE_VALUE) {
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    CloseHandle(file);
  }
}

std::string ReadText(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  char buffer[256];
  DWORD done = 0;
  ::ReadFile(file, buffer, sizeof buffer, &done, nullptr);
  CloseHandle(file);
  return std::string(buffer, done);
}

// Every name below `dir`, relative, directories with a trailing backslash.
void ListTree(const std::string& dir, const std::string& relative, std::set<std::string>* names) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      names->insert(relative + name + "\\");
      ListTree(dir + "\\" + name, relative + name + "\\", names);
    } else {
      names->insert(relative + name);
    }
  } while (FindNextFileA(search, &entry));
  FindClose(search);
}

// The leftovers' patterns in `dir`.
std::set<std::string> Leftovers(const std::string& dir) {
  std::set<std::string> names;
  for (const char* pattern : {"\\qib*.tmp", "\\~qib*"}) {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir + pattern).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) continue;
    do names.insert(entry.cFileName);
    while (FindNextFileA(search, &entry));
    FindClose(search);
  }
  return names;
}

void RemoveAll(const std::string& dir) {
  std::set<std::string> names;
  ListTree(dir, "", &names);
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    std::string path = dir + "\\" + *name;
    if (path.back() == '\\') {
      path.pop_back();
      RemoveDirectoryA(path.c_str());
    } else {
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path.c_str());
    }
  }
  RemoveDirectoryA(dir.c_str());
}

// A /T directory two levels below a fresh folder of the Temp, as a
// deployment names one below a folder that others may write.
class HeldRun : public ::testing::Test {
 protected:
  void SetUp() override {
    base = TempPath() + "zrheld" + std::to_string(GetCurrentProcessId());
    RemoveAll(base);
    ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((base + "\\vendor").c_str(), nullptr));
    dir = base + "\\vendor\\dir";
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    saved = CurrentOptions;
    CurrentOptions.targetDir = dir.c_str();
    CurrentOptions.quiet = 1;  // a failure is reported without a dialog to wait for
    memset(&job, 0, sizeof job);
    job.runDirectoryClaim = SysInvalidFile;
  }
  void TearDown() override {
    ReleaseHeldDirectories(&job);
    CurrentOptions = saved;
    RemoveAll(base);
  }
  std::string base, dir;
  LaunchOptions saved;
  ExtractJob job;
};

// Every attempt another program could make on the way to the files, each
// refused for as long as the run holds the way: a rename of the /T
// directory (to put a link in its place), of a folder above it, of the
// run's own directory, and their removal.
TEST_F(HeldRun, NothingOnTheWayCanBeRenamedOrRemovedUntilTheCleanUpEnds) {
  ASSERT_TRUE(PrepareTempDirectory(nullptr, &job));
  const std::string run = job.extractDir;
  ASSERT_EQ(run.rfind(dir + "\\QIB", 0), 0u) << run;
  WriteText(run + "\\file.txt", "mine");

  const std::string renames[][2] = {
      {dir, dir + ".old"}, {base + "\\vendor", base + "\\vendor.old"}, {run, dir + "\\moved.tmp"}};
  for (const auto& rename : renames) {
    SCOPED_TRACE(rename[0]);
    EXPECT_FALSE(MoveFileExA(rename[0].c_str(), rename[1].c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(Exists(rename[0]));
  }
  EXPECT_FALSE(RemoveDirectoryA(run.c_str()));
  EXPECT_EQ(ReadText(run + "\\file.txt"), "mine");

  // The clean-up removes the run's directory; the way stays held until it
  // ends, then it is free again.
  EXPECT_TRUE(RemoveRunDirectory(&job));
  EXPECT_FALSE(Exists(run));
  EXPECT_FALSE(MoveFileExA(dir.c_str(), (dir + ".old").c_str(), 0));
  ReleaseHeldDirectories(&job);
  EXPECT_TRUE(MoveFileExA(dir.c_str(), (dir + ".old").c_str(), 0));
}

// A run whose process ended without its clean-up (its handles closed by the
// system, as for a killed process) leaves its tree; the next run takes it
// away whole. A live run's tree, with an empty working directory its
// target made, stays; so does the empty directory and the kept file of a
// package that keeps its files.
TEST_F(HeldRun, AbandonedTreesGoWholeLiveOnesStay) {
  ExtractJob killed[3];
  std::string killedDirs[3];
  for (int i = 0; i < 3; i++) {
    memset(&killed[i], 0, sizeof killed[i]);
    killed[i].runDirectoryClaim = SysInvalidFile;
    ASSERT_TRUE(PrepareTempDirectory(nullptr, &killed[i]));
    killedDirs[i] = killed[i].extractDir;
    CreateDirectoryA((killedDirs[i] + "\\bin").c_str(), nullptr);
    WriteText(killedDirs[i] + "\\bin\\app.exe", "half");
  }
  ExtractJob live;
  memset(&live, 0, sizeof live);
  live.runDirectoryClaim = SysInvalidFile;
  ASSERT_TRUE(PrepareTempDirectory(nullptr, &live));
  const std::string liveDir = live.extractDir;
  CreateDirectoryA((liveDir + "\\work").c_str(), nullptr);
  for (ExtractJob& each : killed) ReleaseHeldDirectories(&each);

  ASSERT_TRUE(PrepareTempDirectory(nullptr, &job));
  for (const std::string& gone : killedDirs) EXPECT_FALSE(Exists(gone + "\\bin")) << gone;  // the name may be taken again
  EXPECT_TRUE(Exists(liveDir + "\\work"));
  EXPECT_EQ(Leftovers(dir), (std::set<std::string>{liveDir.substr(dir.size() + 1),
                                                    std::string(job.extractDir).substr(dir.size() + 1)}));
  EXPECT_TRUE(RemoveRunDirectory(&live));
  ReleaseHeldDirectories(&live);
}

// Thirty runs at once, three rounds, in one Temp: every run gets its own
// directory, keeps every file and directory it made (an empty working
// directory too) while the others start, prune and clean up around it, and
// nothing is left at the end.
constexpr int kRuns = 30;
constexpr int kRounds = 3;

struct ManyRuns {
  LONG ready;      // runs that made their files
  LONG released;   // 1: every run may check and clean up
  LONG failures;   // runs that met anything but their own files
  char messages[kRuns][160];
};

struct OneRun {
  ManyRuns* shared;
  int index;
};

DWORD WINAPI RunOnce(void* argument) {
  OneRun* run = static_cast<OneRun*>(argument);
  ManyRuns* shared = run->shared;
  char* message = shared->messages[run->index];
  ExtractJob job;
  memset(&job, 0, sizeof job);
  job.runDirectoryClaim = SysInvalidFile;
  const std::string mine = "run " + std::to_string(run->index);
  bool ok = PrepareTempDirectory(nullptr, &job) != 0;
  const std::string root = job.extractDir;
  if (ok) {
    ok = CreateDirectoryA((root + "\\bin").c_str(), nullptr) && CreateDirectoryA((root + "\\work").c_str(), nullptr);
    WriteText(root + "\\bin\\app.exe", mine);
    WriteText(root + "\\readme.txt", mine);
  }
  if (!ok) wsprintfA(message, "prepare or write failed: %lu", GetLastError());
  InterlockedIncrement(&shared->ready);
  while (shared->released == 0) Sleep(1);
  if (ok) {
    std::set<std::string> names;
    ListTree(root, "", &names);
    const std::set<std::string> expected = {"bin\\", "bin\\app.exe", "readme.txt", "work\\"};
    if (names != expected || ReadText(root + "\\bin\\app.exe") != mine || ReadText(root + "\\readme.txt") != mine) {
      wsprintfA(message, "%s: %u names, not its own files", root.c_str(), static_cast<unsigned>(names.size()));
      ok = false;
    }
    if (!RemoveRunDirectory(&job)) {
      wsprintfA(message, "%s: not removed (%lu)", root.c_str(), GetLastError());
      ok = false;
    }
  }
  ReleaseHeldDirectories(&job);
  if (!ok) InterlockedIncrement(&shared->failures);
  return 0;
}

TEST_F(HeldRun, ThirtyRunsAtOnceEachKeepTheirOwnAndLeaveNothing) {
  for (int round = 0; round < kRounds; round++) {
    SCOPED_TRACE(round);
    ManyRuns shared = {};
    OneRun runs[kRuns];
    HANDLE threads[kRuns];
    for (int i = 0; i < kRuns; i++) {
      runs[i] = OneRun{&shared, i};
      threads[i] = CreateThread(nullptr, 0, RunOnce, &runs[i], 0, nullptr);
      ASSERT_NE(threads[i], nullptr);
    }
    // Every run has its files before any checks them: the later runs' start
    // (their pruning) happened while the earlier ones were live.
    while (shared.ready < kRuns) Sleep(1);
    shared.released = 1;
    WaitForMultipleObjects(kRuns, threads, TRUE, INFINITE);
    for (HANDLE thread : threads) CloseHandle(thread);
    EXPECT_EQ(shared.failures, 0);
    for (int i = 0; i < kRuns; i++)
      if (shared.messages[i][0]) ADD_FAILURE() << "run " << i << ": " << shared.messages[i];
    EXPECT_EQ(Leftovers(dir), std::set<std::string>{});
  }
}

}  // namespace
