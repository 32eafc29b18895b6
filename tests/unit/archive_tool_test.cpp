// zerud test and zerud extract, run as the built program on packages from
// the writer: exit status, extracted bytes, and the stub's messages on
// stderr for damaged packages.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "base/format.h"
#include "pack/pack_inputs.h"
#include "pack/utf8.h"
#include "pe_test_image.h"
#include "storm_reference.h"

namespace {

// The tool is built beside the tests: <build>/zerud and
// <build>/tests/unit/zerud_unit_tests.
std::string ToolPath() {
  char self[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "zerud";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/')) + "/../../zerud";
}

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

class ArchiveTool : public ::testing::Test {
 protected:
  ScratchDir dir;

  // `prefix`: shell words before the tool's, such as a change of directory.
  ToolRun Run(const std::string& arguments, const std::string& prefix = "") {
    std::string command = prefix + "'" + ToolPath() + "' " + arguments + " >'" + (dir / "stdout") + "' 2>'" +
                          (dir / "stderr") + "'";
    int status = system(command.c_str());
    Bytes out = ReadBytes(dir / "stdout"), err = ReadBytes(dir / "stderr");
    return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
                   std::string(err.begin(), err.end())};
  }
  std::string Quoted(const std::string& name) { return "'" + (dir / name) + "'"; }
};

PackageRecipe ToolRecipe() {
  PackageRecipe recipe;
  recipe.stub = TestStub(501);
  recipe.title = "Tool test";
  PackageEntry readme;
  readme.name = "readme.txt";
  readme.content = TextBytes("hello\r\n");
  PackageEntry program;
  program.name = "bin\\app.exe";
  program.content = Bytes(20000, 'z');
  program.content[777] = 'y';
  program.imploded = storm::Implode(program.content, storm::kBinary, 4096);
  program.fileFlags = FileIsTarget;
  recipe.files = {readme, program};
  return recipe;
}

TEST_F(ArchiveTool, TestsAndExtractsASoundPackage) {
  PackageRecipe recipe = ToolRecipe();
  std::string error;
  ASSERT_TRUE(WritePackage(dir / "setup.exe", recipe, &error)) << error;

  ToolRun test = Run("test " + Quoted("setup.exe"));
  EXPECT_EQ(test.status, 0) << test.err;
  EXPECT_EQ(test.out, dir / "setup.exe" + ": OK, 2 files\n");
  EXPECT_EQ(test.err, "");

  ToolRun extract = Run("extract " + Quoted("setup.exe") + " -C " + Quoted("unpacked"));
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(ReadBytes(dir / "unpacked/readme.txt"), recipe.files[0].content);
  EXPECT_EQ(ReadBytes(dir / "unpacked/bin/app.exe"), recipe.files[1].content);
}

// A damaged package: the stub's message in English, the system's error when
// there is one, the details, and exit status 1.
TEST_F(ArchiveTool, ReportsADamagedPackageAsTheStubWould) {
  PackageLayout layout;
  Bytes sound = BuildOrFail(ToolRecipe(), &layout);
  Bytes flipped = sound;
  flipped[layout.recordOffsets[1] + 60] ^= 0x40;  // in the imploded data
  Bytes wrongFileCrc = sound;
  PutU32(&wrongFileCrc, layout.recordOffsets[0] + 21 + 11 + 2 + 8, 0x12345678);
  RefreshArchiveCrc(&wrongFileCrc, layout);
  Bytes noArchive = TestStub(64);
  struct Case {
    const char* what;
    const Bytes* package;  // null: no file at all
    std::vector<std::string> lines;
  } cases[] = {
      {"a flipped bit", &flipped,
       {"Error ZRK013 : Corrupt Archive. Checksum failed. The archive has been damaged or altered.",
        "  " + dir / "bad.exe"}},
      {"a wrong file CRC", &wrongFileCrc,
       {"Error ZRK035 : Corrupt File. Checksum failed.", "  " + dir / "bad.exe", "readme.txt"}},
      {"no archive", &noArchive, {"not a ZeRud package"}},
      {"no file", nullptr,
       {"Error ZRK002 : Unable to open the archive.", "system error 2: The system cannot find the file specified."}},
  };
  for (const Case& c : cases) {
    unlink((dir / "bad.exe").c_str());
    if (c.package) WriteBytes(dir / "bad.exe", *c.package);
    for (const char* command : {"test", "extract"}) {
      std::string arguments = std::string(command) + " " + Quoted("bad.exe");
      if (std::string(command) == "extract") arguments += " -C " + Quoted("x");
      ToolRun run = Run(arguments);
      EXPECT_EQ(run.status, 1) << c.what << ", " << command;
      EXPECT_EQ(run.out, "") << c.what << ", " << command;
      for (const std::string& line : c.lines)
        EXPECT_NE(run.err.find(line), std::string::npos) << c.what << ", " << command << ": " << line
                                                         << "\n" << run.err;
    }
  }
}

// The records, one after another, as a package's names.
PackageRecipe WithNames(std::initializer_list<const char*> names) {
  PackageRecipe recipe = ToolRecipe();
  for (const char* name : names) {
    PackageEntry entry;
    entry.name = name;
    entry.content = TextBytes(name);
    recipe.files.push_back(entry);
  }
  return recipe;
}

// 300 files f000 to f299, checked on several threads: the data of f270
// and f280 damaged (their file CRCs fail) and f290's name that of a
// directory under the file f010. Only f270's failure is the stub's.
Bytes ManyFilesFailingFrom(int first) {
  PackageRecipe recipe = ToolRecipe();
  recipe.files.clear();
  for (int k = 0; k < 300; k++) {
    char name[16];
    snprintf(name, sizeof name, k == first + 20 ? "f010\\f%03d" : "f%03d", k);
    PackageEntry entry;
    entry.name = name;
    entry.content = TextBytes(std::string(100 + k, 'a' + k % 26));
    recipe.files.push_back(entry);
  }
  PackageLayout layout;
  Bytes package = BuildOrFail(recipe, &layout);
  for (int k : {first, first + 10}) package[layout.recordOffsets[k + 1] - 1] ^= 1;
  RefreshArchiveCrc(&package, layout);
  return package;
}

// zerud test writes nothing: no file or directory appears, even for a
// moment, in the working directory or the temporary one while it checks a
// sound package or finds what the stub would find in creating the files:
// a file's CRC, and a name that one record makes a file and another (in
// any letter case, as Windows compares names) a directory.
TEST_F(ArchiveTool, TestingCreatesNothing) {
  PackageLayout layout;
  const Bytes sound = BuildOrFail(ToolRecipe(), &layout);
  Bytes wrongFileCrc = sound;
  PutU32(&wrongFileCrc, layout.recordOffsets[0] + 21 + 11 + 2 + 8, 0x12345678);
  RefreshArchiveCrc(&wrongFileCrc, layout);
  // The first file's CRC wrong and the archive's left as it was: the stub
  // stops at the integrity pass and never reaches the file.
  Bytes bothCrcsWrong = sound;
  PutU32(&bothCrcsWrong, layout.recordOffsets[0] + 21 + 11 + 2 + 8, 0x12345678);
  const Bytes fileThenDirectory = BuildOrFail(WithNames({"a", "A\\b.txt"}));
  const Bytes firstOfManyFailures = ManyFilesFailingFrom(270);
  const Bytes directoryThenFile = BuildOrFail(WithNames({"Dir\\x.txt", "DIR"}));
  const std::string package = dir / "pkg.exe";
  const struct {
    const char* what;
    const Bytes* bytes;
    int status;
    std::string err;
  } cases[] = {
      {"a sound package", &sound, 0, ""},
      {"a wrong file CRC", &wrongFileCrc, 1,
       "zerud: " + package + ": Error ZRK035 : Corrupt File. Checksum failed. The archive has been damaged or "
       "altered. Try downloading a new copy.\n  " + package + "\n  readme.txt\n"},
      {"a wrong file CRC in a package whose archive CRC fails", &bothCrcsWrong, 1,
       "zerud: " + package + ": Error ZRK013 : Corrupt Archive. Checksum failed. The archive has been damaged or "
       "altered. Try downloading a new copy.\n  " + package + "\n"},
      {"the first of several failing records, far into the package", &firstOfManyFailures, 1,
       "zerud: " + package + ": Error ZRK035 : Corrupt File. Checksum failed. The archive has been damaged or "
       "altered. Try downloading a new copy.\n  " + package + "\n  f270\n"},
      {"a file, then a directory of its name", &fileThenDirectory, 1,
       "zerud: " + package + ": Error ZRK018 : Failed to create a directory.\n  A\n"},
      {"a directory, then a file of its name", &directoryThenFile, 1,
       "zerud: " + package + ": Error ZRK032 : File creation error. An error occured while trying to create a "
       "file.\n  DIR\n"},
  };
  mkdir((dir / "work").c_str(), 0755);
  mkdir((dir / "tmp").c_str(), 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(package, *c.bytes);
    const int inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(inotify, 0);
    for (const char* watched : {"work", "tmp"})
      ASSERT_GE(inotify_add_watch(inotify, (dir / watched).c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const ToolRun run = Run("test " + Quoted("pkg.exe"), "cd " + Quoted("work") + " && TMPDIR=" + Quoted("tmp") + " ");
    alignas(inotify_event) char events[4096];
    EXPECT_LE(read(inotify, events, sizeof events), 0) << "something was created";
    close(inotify);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
  }
}

// Names and titles come from the package: on the terminal their control
// characters are shown escaped, in the listing and in error details alike
// (the JSON listing escapes them its own way).
TEST_F(ArchiveTool, ControlCharactersFromThePackageAreShownEscaped) {
  PackageRecipe recipe = ToolRecipe();
  recipe.title = "Evil\x1b]0;pwned\x07 \x9D title";  // 0x9D: a C1 control in code page 1252
  PackageEntry odd;
  odd.name = "a\x1b[2Jb.txt";
  odd.content = TextBytes("odd");
  recipe.files.push_back(odd);
  std::string error;
  ASSERT_TRUE(WritePackage(dir / "setup.exe", recipe, &error)) << error;

  ToolRun list = Run("list " + Quoted("setup.exe"));
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("Title:      Evil\\x1b]0;pwned\\x07 \\u009d title\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  a\\x1b[2Jb.txt\n"), std::string::npos) << list.out;
  ToolRun json = Run("list --json " + Quoted("setup.exe"));
  EXPECT_NE(json.out.find("\"name\": \"a\\u001b[2Jb.txt\""), std::string::npos) << json.out;
  // The stub refuses the name (error 32); the detail names it, escaped.
  ToolRun extract = Run("extract " + Quoted("setup.exe") + " -C " + Quoted("out"));
  EXPECT_EQ(extract.status, 1);
  EXPECT_NE(extract.err.find("a\\x1b[2Jb.txt\n"), std::string::npos) << extract.err;
  for (const ToolRun* run : {&list, &json, &extract}) {
    EXPECT_EQ(run->out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run->err.find('\x1b'), std::string::npos);
  }
  EXPECT_EQ(list.out.find("\xC2\x9D"), std::string::npos);
}

// Texts that are not the package's own code page: the stub's manifest (any
// bytes) and the package's path. Direction marks and overrides, which could
// make one name read as another, are escaped like the controls, in text and
// in JSON; bytes that are not UTF-8 are \xNN in text and U+FFFD in JSON,
// which stays valid UTF-8 whatever the package holds.
TEST_F(ArchiveTool, DirectionMarksAndBytesThatAreNotUtf8AreShownEscaped) {
  const std::string level = "as\xC2\x9BIn\xE2\x80\xAEvo\xE2\x81\xA6ker\xFF\xE2\x80";
  const std::string manifest = "<assembly><requestedExecutionLevel level=\"" + level + "\" /></assembly>";
  PackageRecipe recipe = ToolRecipe();
  recipe.stub = MiniImage({Item(24, 1, 0x409, Bytes(manifest.begin(), manifest.end()))});
  std::string error;
  const std::string name = "setup\xE2\x80\x8F\xE2\x80\xAE" "exe.txt\xFE.exe";
  ASSERT_TRUE(WritePackage(dir / name, recipe, &error)) << error;

  ToolRun list = Run("list " + Quoted(name));
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("Execution:  as\\u009bIn\\u202evo\\u2066ker\\xff\\xe2\\x80\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("setup\\u200f\\u202eexe.txt\\xfe.exe\n"), std::string::npos) << list.out;
  ToolRun json = Run("list --json " + Quoted(name));
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"executionLevel\": \"as\\u009bIn\\u202evo\\u2066ker\\ufffd\\ufffd\\ufffd\""),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("setup\\u200f\\u202eexe.txt\\ufffd.exe\""), std::string::npos) << json.out;
  for (const ToolRun* run : {&list, &json}) {
    for (const char* hidden : {"\xC2\x9B", "\xE2\x80\xAE", "\xE2\x80\x8F", "\xE2\x81\xA6"})
      EXPECT_EQ(run->out.find(hidden), std::string::npos);
  }
  for (size_t at = 0; at < json.out.size();) {
    uint32_t character = 0;
    const size_t length = DecodeUtf8(json.out, at, &character);
    ASSERT_NE(length, 0u) << "not UTF-8 at byte " << at;
    at += length;
  }
}

// On Linux a backslash in a path the user types is part of a name: the
// package 'pk\g.exe' is that file, not pk/g.exe, and -C 'we\ird' is that
// directory. Only the names inside the package have backslash separators.
TEST_F(ArchiveTool, PathsTheUserTypesKeepTheirBackslashes) {
  std::string error;
  ASSERT_TRUE(WritePackage(dir / "pk\\g.exe", ToolRecipe(), &error)) << error;
  mkdir((dir / "pk").c_str(), 0755);
  PackageRecipe decoy = ToolRecipe();
  decoy.title = "Decoy";
  ASSERT_TRUE(WritePackage(dir / "pk/g.exe", decoy, &error)) << error;

  const struct {
    std::string arguments;
    std::string out;  // what stdout begins with
  } cases[] = {
      {"list " + Quoted("pk\\g.exe"), "Package:    " + dir / "pk\\g.exe\nTitle:      Tool test\n"},
      {"test " + Quoted("pk\\g.exe"), dir / "pk\\g.exe: OK, 2 files\n"},
      {"extract " + Quoted("pk\\g.exe") + " -C " + Quoted("we\\ird"),
       dir / "pk\\g.exe: 2 files extracted into " + dir / "we\\ird\n"},
  };
  for (const auto& c : cases) {
    ToolRun run = Run(c.arguments);
    EXPECT_EQ(run.status, 0) << c.arguments << "\n" << run.err;
    EXPECT_EQ(run.out.compare(0, c.out.size(), c.out), 0) << c.arguments << "\n" << run.out;
  }
  EXPECT_EQ(ReadBytes(dir / "we\\ird/readme.txt"), TextBytes("hello\r\n"));
  EXPECT_EQ(ReadBytes(dir / "we\\ird/bin/app.exe"), ToolRecipe().files[1].content);
  EXPECT_FALSE(PathExists(dir / "we"));
}

// Every destination is checked before the first file is moved into place:
// a name in the way, or a link where the package has a directory (its files
// would land behind the link), refuses the whole extraction and changes
// nothing.
TEST_F(ArchiveTool, ABlockedExtractionChangesNothing) {
  PackageRecipe recipe = ToolRecipe();
  PackageEntry last;
  last.name = "zz\\last.txt";  // after the others, which a blind move would have placed already
  last.content = TextBytes("last");
  recipe.files.push_back(last);
  std::string error;
  ASSERT_TRUE(WritePackage(dir / "setup.exe", recipe, &error)) << error;
  mkdir((dir / "elsewhere").c_str(), 0755);
  const struct {
    const char* what;
    const char* blocked;  // below out/
    void (*make)(const std::string& path, const std::string& elsewhere);
    const char* why;
  } cases[] = {
      {"a file where a directory goes", "zz",
       [](const std::string& path, const std::string&) { WriteBytes(path, TextBytes("a file")); },
       "in the way of a directory of the package"},
      {"a directory where a file goes", "readme.txt",
       [](const std::string& path, const std::string&) { mkdir(path.c_str(), 0755); },
       "a directory where the package has a file"},
      {"a link where a directory goes", "zz",
       [](const std::string& path, const std::string& elsewhere) { symlink(elsewhere.c_str(), path.c_str()); },
       "a symbolic link where the package has a directory; its files would land behind the link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(system(("rm -rf " + Quoted("out")).c_str()), 0);
    mkdir((dir / "out").c_str(), 0755);
    WriteBytes(dir / "out/keep.txt", TextBytes("mine"));
    c.make(dir / "out/" + c.blocked, dir / "elsewhere");
    ToolRun run = Run("extract " + Quoted("setup.exe") + " -C " + Quoted("out"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zerud: " + dir / "out: nothing extracted: " + dir / "out/" + c.blocked + ": " + c.why + "\n");
    std::vector<std::string> left;
    for (const char* name : {"bin", "bin/app.exe", "keep.txt", "readme.txt", "zz", "zz/last.txt"})
      if (PathExists(dir / "out/" + name)) left.push_back(name);
    std::vector<std::string> expected = {"keep.txt", c.blocked};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(ReadBytes(dir / "out/keep.txt"), TextBytes("mine"));
    EXPECT_FALSE(PathExists(dir / "elsewhere/last.txt"));
    EXPECT_EQ(system(("ls -A " + Quoted("out") + " | grep -q zerud").c_str()) == 0, false) << "staging left";
  }
  // A link where the package has a file is replaced by the file; what it
  // led to stays as it was.
  ASSERT_EQ(system(("rm -rf " + Quoted("out")).c_str()), 0);
  mkdir((dir / "out").c_str(), 0755);
  WriteBytes(dir / "victim.txt", TextBytes("precious"));
  ASSERT_EQ(symlink((dir / "victim.txt").c_str(), (dir / "out/readme.txt").c_str()), 0);
  ToolRun run = Run("extract " + Quoted("setup.exe") + " -C " + Quoted("out"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadBytes(dir / "out/readme.txt"), TextBytes("hello\r\n"));
  EXPECT_EQ(ReadBytes(dir / "victim.txt"), TextBytes("precious"));
}

// Waits for the first entry to appear in `directory` (watched through
// `inotify`, already set up on it) or to be there already; its name, "" when
// nothing comes within 20 seconds.
std::string FirstEntry(int inotify, const std::string& directory) {
  for (;;) {
    if (DIR* dir = opendir(directory.c_str())) {
      std::string found;
      while (const dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) found = entry->d_name;
      closedir(dir);
      if (!found.empty()) return found;
    }
    pollfd ready = {inotify, POLLIN, 0};
    if (poll(&ready, 1, 20000) <= 0) return "";
    alignas(inotify_event) char events[4096];
    if (read(inotify, events, sizeof events) <= 0) return "";
  }
}

// Interrupted once files have reached the staging directory, the
// extraction removes it on its way out: the destination is as it was. The
// tool is stopped the moment the first file appears there, while the large
// second one is still to come, and gets the signal then.
TEST_F(ArchiveTool, AnInterruptedExtractionLeavesNothingBehind) {
  PackageRecipe recipe;
  recipe.stub = TestStub(501);
  PackageEntry first, big;
  first.name = "a.txt";
  first.content = TextBytes("first");
  big.name = "z.bin";
  big.content = Bytes(64 << 20, 0);
  recipe.files = {first, big};
  std::string error;
  ASSERT_TRUE(WritePackage(dir / "big.exe", recipe, &error)) << error;
  const std::string tool = ToolPath(), package = dir / "big.exe", out = dir / "out";

  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    ASSERT_EQ(system(("rm -rf " + Quoted("out")).c_str()), 0);
    mkdir(out.c_str(), 0755);
    const int inotify = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    inotify_add_watch(inotify, out.c_str(), IN_CREATE);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl(tool.c_str(), tool.c_str(), "extract", "-q", package.c_str(), "-C", out.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string staging = FirstEntry(inotify, out);
    bool caught = staging.rfind(".zerud-", 0) == 0 &&
                  inotify_add_watch(inotify, (out + "/" + staging).c_str(), IN_CREATE) >= 0 &&
                  !FirstEntry(inotify, out + "/" + staging).empty();
    kill(child, SIGSTOP);
    kill(child, signalNumber);
    kill(child, SIGCONT);
    int status = 0;
    waitpid(child, &status, 0);
    close(inotify);
    EXPECT_TRUE(caught) << "no file seen in the staging directory";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << "status " << status;
    EXPECT_EQ(system(("test -z \"$(ls -A " + Quoted("out") + ")\"").c_str()), 0) << "something was left in out/";
  }
}

// Every file below `root` (symbolic links as "-> target"), by path, with
// its bytes.
void ReadFiles(const std::string& root, const std::string& below, std::map<std::string, Bytes>* files) {
  DIR* dir = opendir((root + below).c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = below + "/" + name;
    struct stat st;
    if (lstat((root + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      (*files)[path + "/"] = Bytes();
      ReadFiles(root, path, files);
    } else if (S_ISLNK(st.st_mode)) {
      (*files)[path] = TextBytes("->");
    } else {
      (*files)[path] = ReadBytes(root + path);
    }
  }
  closedir(dir);
}

std::map<std::string, Bytes> FilesBelow(const std::string& root) {
  std::map<std::string, Bytes> files;
  ReadFiles(root, "", &files);
  return files;
}

// More records than the extraction walks ahead of its writers, stored and
// imploded, in directories, with a name that later records have again: the
// files are those the stub's order gives, the later record's file the one
// that stays. A damaged record late in the package extracts nothing and
// is reported as test reports it.
TEST_F(ArchiveTool, ExtractsManyRecordsOnEveryCoreInTheStubsOrder) {
  PackageRecipe recipe;
  recipe.stub = TestStub(501);
  std::map<std::string, Bytes> expected;
  for (int i = 0; i < 300; ++i) {
    PackageEntry entry;
    const std::string directory = "d" + std::to_string(i % 7);
    const bool twice = i == 10 || i == 11;  // 10 large, 11 while it may still be written
    entry.name = twice ? "d3\\twice.txt" : directory + "\\f" + std::to_string(i) + ".bin";
    entry.content = Bytes(i == 10 ? 8 << 20 : 1000 + 97 * i, static_cast<uint8_t>('a' + i % 26));
    entry.content[i] = '!';
    if (i % 2) entry.imploded = storm::Implode(entry.content, storm::kBinary, 4096);
    std::string path = "/" + entry.name;
    for (char& c : path) c = c == '\\' ? '/' : c;
    expected[path] = entry.content;
    if (!twice) expected["/" + directory + "/"] = Bytes();
    recipe.files.push_back(entry);
  }
  PackageLayout layout;
  const Bytes sound = BuildOrFail(recipe, &layout);
  WriteBytes(dir / "many.exe", sound);
  const ToolRun extract = Run("extract " + Quoted("many.exe") + " -C " + Quoted("out"));
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(extract.out, dir / "many.exe" + ": 300 files extracted into " + dir / "out" + "\n");
  EXPECT_EQ(expected.at("/d3/twice.txt"), recipe.files[11].content);
  EXPECT_TRUE(FilesBelow(dir / "out") == expected);

  Bytes damaged = sound;
  const size_t stored = 280;  // f280.bin, stored: its data right after its header
  damaged[layout.recordOffsets[stored] + 21 + recipe.files[stored].name.size() + 2 + 12 + 5] ^= 0x01;
  RefreshArchiveCrc(&damaged, layout);
  WriteBytes(dir / "damaged.exe", damaged);
  const ToolRun tested = Run("test " + Quoted("damaged.exe"));
  const ToolRun failed = Run("extract " + Quoted("damaged.exe") + " -C " + Quoted("out2"));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("Error ZRK035 : Corrupt File. Checksum failed."), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("f280.bin"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err, tested.err);
  EXPECT_TRUE(FilesBelow(dir / "out2").empty()) << "something was extracted";
}

// A package of many small stored files, a few of which replace files of the
// destination's.
struct ManyFiles {
  std::string package;
  std::map<std::string, Bytes> before, after;  // the destination's files
};

ManyFiles WriteManyFiles(const ScratchDir& dir, int count) {
  PackageRecipe recipe;
  recipe.stub = TestStub(501);
  ManyFiles made;
  made.package = dir / "many.exe";
  made.before["/keep.txt"] = TextBytes("mine");
  made.before["/d0/"] = Bytes();
  for (int i = 0; i < count; ++i) {
    PackageEntry file;
    const std::string folder = "d" + std::to_string(i % 8), name = "f" + std::to_string(i);
    file.name = folder + "\\" + name;
    file.content = TextBytes("new " + std::to_string(i));
    recipe.files.push_back(file);
    made.after["/" + folder + "/"] = Bytes();
    made.after["/" + folder + "/" + name] = file.content;
    if (i % 8 == 0 && i < 80) made.before["/" + folder + "/" + name] = TextBytes("old " + std::to_string(i));
  }
  for (const auto& kept : made.before)
    if (!made.after.count(kept.first)) made.after[kept.first] = kept.second;
  std::string error;
  EXPECT_TRUE(WritePackage(made.package, recipe, &error)) << error;
  return made;
}

void MakeFiles(const std::string& root, const std::map<std::string, Bytes>& files) {
  ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
  mkdir(root.c_str(), 0755);
  for (const auto& file : files) {
    if (file.first.back() == '/') mkdir((root + file.first).c_str(), 0755);
    else WriteBytes(root + file.first, file.second);
  }
}

pid_t StartExtract(const std::string& package, const std::string& out) {
  const std::string tool = ToolPath();
  const pid_t child = fork();
  if (child == 0) {
    execl(tool.c_str(), tool.c_str(), "extract", "-q", package.c_str(), "-C", out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

// SIGINT or SIGTERM at any moment of an extraction leaves the destination
// as it was (the files it would have replaced included) or with the whole
// package in it, never a mix, and no staging directory. Once the first file
// has been moved into place, the tool finishes the moves before it ends.
// The other moments are random, over the time a whole run takes.
TEST_F(ArchiveTool, AnInterruptionLeavesAllOrNothing) {
  const ManyFiles many = WriteManyFiles(dir, 20000);
  const std::string out = dir / "out";
  MakeFiles(out, many.before);
  const auto started = std::chrono::steady_clock::now();
  ToolRun whole = Run("extract -q " + Quoted("many.exe") + " -C " + Quoted("out"));
  const auto runTime = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(FilesBelow(out), many.after);

  // In the middle of the moves: the first file of the package in place.
  for (int signalNumber : {SIGINT, SIGTERM}) {
    MakeFiles(out, many.before);
    const int inotify = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    inotify_add_watch(inotify, (out + "/d0").c_str(), IN_MOVED_TO);
    const pid_t child = StartExtract(many.package, out);
    ASSERT_GE(child, 0);
    pollfd ready = {inotify, POLLIN, 0};
    const bool seen = poll(&ready, 1, 20000) == 1;
    kill(child, signalNumber);
    int status = 0;
    waitpid(child, &status, 0);
    close(inotify);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << "status " << status;
    EXPECT_EQ(FilesBelow(out), many.after) << "signal " << signalNumber;
  }

  std::mt19937 random(static_cast<unsigned>(time(nullptr)));
  const long span = std::chrono::duration_cast<std::chrono::microseconds>(runTime).count() * 11 / 10;
  int none = 0, all = 0;
  for (int round = 0; round < 8; ++round) {
    MakeFiles(out, many.before);
    const long moment = std::uniform_int_distribution<long>(0, span)(random);
    const int signalNumber = round % 2 ? SIGINT : SIGTERM;
    const pid_t child = StartExtract(many.package, out);
    ASSERT_GE(child, 0);
    usleep(static_cast<useconds_t>(moment));
    kill(child, signalNumber);
    int status = 0;
    waitpid(child, &status, 0);
    const std::map<std::string, Bytes> left = FilesBelow(out);
    none += left == many.before;
    all += left == many.after;
    EXPECT_TRUE(left == many.before || left == many.after)
        << "signal " << signalNumber << " after " << moment << " us left " << left.size() << " entries";
  }
  RecordProperty("nothing", none);
  RecordProperty("everything", all);
}

// Whether process `pid` has the directory at `path` (a real path) open, as
// /proc lists its descriptors: the tool holds every directory it goes into.
bool HoldsOpen(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (!dir) return false;
  bool held = false;
  while (const dirent* entry = held ? nullptr : readdir(dir)) {
    char link[PATH_MAX];
    const ssize_t length = readlink((fds + "/" + entry->d_name).c_str(), link, sizeof link);
    held = length > 0 && std::string(link, static_cast<size_t>(length)) == path;
  }
  closedir(dir);
  return held;
}

// A directory of the destination, sub, swapped for a link to elsewhere (an
// atomic rename exchange) while the tool moves files in. The tool is stopped
// for the swap the moment a file lands in the watched directory: in the
// destination, before the tool goes into sub (it moves 199 more files
// first), or in sub, which it then holds. Whether it had gone into sub when
// it stopped, /proc (sub held) and sub's files tell. Nothing
// lands behind the link: a swap before the tool holds sub ends the moves
// and undoes them; one after it finishes into the held directory, which the
// swap renamed to "swap".
TEST_F(ArchiveTool, ADirectorySwappedForALinkMidWaySendsNothingElsewhere) {
  PackageRecipe recipe;
  recipe.stub = TestStub(501);
  for (int i = 0; i < 400; ++i) {
    PackageEntry file;
    file.name = (i < 200 ? "a" + std::to_string(1000 + i) : "sub\\f" + std::to_string(i));
    file.content = TextBytes("x");
    recipe.files.push_back(file);
  }
  std::string error;
  ASSERT_TRUE(WritePackage(dir / "race.exe", recipe, &error)) << error;
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
  char real[PATH_MAX];
  ASSERT_TRUE(realpath((dir / "out").c_str(), real));
  const std::string out = real, elsewhere = dir / "elsewhere";
  int swappedFirst = 0, swappedAfter = 0;
  for (int round = 0; round < 10; ++round) {
    const std::string watched = round % 2 ? out + "/sub" : out;
    SCOPED_TRACE("round " + std::to_string(round) + ", swapped when a file lands in " + watched);
    ASSERT_EQ(system(("rm -rf " + Quoted("out") + " " + Quoted("elsewhere")).c_str()), 0);
    mkdir(out.c_str(), 0755);
    mkdir((out + "/sub").c_str(), 0755);
    mkdir(elsewhere.c_str(), 0755);
    ASSERT_EQ(symlink(elsewhere.c_str(), (out + "/swap").c_str()), 0);
    const int inotify = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    inotify_add_watch(inotify, watched.c_str(), IN_MOVED_TO);
    const pid_t child = StartExtract(dir / "race.exe", out);
    ASSERT_GE(child, 0);
    pollfd ready = {inotify, POLLIN, 0};
    const bool seen = poll(&ready, 1, 20000) == 1;
    kill(child, SIGSTOP);
    int status = 0;
    waitpid(child, &status, WUNTRACED);  // stopped, or (on a slow machine) already done
    const bool enteredFirst = HoldsOpen(child, out + "/sub") || !FilesBelow(out + "/sub").empty();
    const long swapped = syscall(SYS_renameat2, AT_FDCWD, (out + "/sub").c_str(), AT_FDCWD, (out + "/swap").c_str(),
                                 2 /* RENAME_EXCHANGE */);
    kill(child, SIGCONT);
    if (WIFSTOPPED(status)) waitpid(child, &status, 0);
    close(inotify);
    ASSERT_TRUE(seen);
    ASSERT_EQ(swapped, 0) << strerror(errno);
    EXPECT_TRUE(FilesBelow(elsewhere).empty());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (enteredFirst) {
      swappedAfter++;
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(FilesBelow(out + "/swap").size(), 200u);  // all of sub's files, in the held directory
    } else {
      swappedFirst++;
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_FALSE(PathExists(out + "/a1000"));
    }
  }
  // Both orders were met: the swap before the tool went into sub is the race.
  EXPECT_GT(swappedFirst, 0);
  EXPECT_GT(swappedAfter, 0);
}

// ---- Another user of the machine ----
//
// Root extracts into a directory another user may write to; that user
// renames, links and exchanges what the tool works on. The other user is
// ZERUD_OTHER_USER (made with useradd), else nobody.

struct OtherUser {
  uid_t uid;
  gid_t gid;
};

OtherUser TheOtherUser() {
  const char* name = getenv("ZERUD_OTHER_USER");
  const passwd* entry = getpwnam(name && *name ? name : "nobody");
  return entry ? OtherUser{entry->pw_uid, entry->pw_gid} : OtherUser{65534, 65534};
}

// Runs `act` as the other user, in a process of its own; true when it did
// all it meant to.
bool AsOtherUser(const std::function<bool()>& act) {
  const OtherUser other = TheOtherUser();
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(other.gid) != 0 || setuid(other.uid) != 0) _exit(2);
    _exit(act() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A destination the other user owns, in a tree both can reach, beside a
// folder only root may write to that holds what a swap would aim at.
struct SharedDestination {
  std::string out, secret;
  std::map<std::string, Bytes> secretFiles;
};

SharedDestination ShareDestination(const ScratchDir& dir, const std::vector<std::string>& secretNames) {
  SharedDestination shared{dir / "out", dir / "secret", {}};
  chmod(dir.path.c_str(), 0755);
  EXPECT_EQ(system(("rm -rf '" + shared.out + "' '" + shared.secret + "'").c_str()), 0);
  mkdir(shared.out.c_str(), 0755);
  EXPECT_EQ(chown(shared.out.c_str(), TheOtherUser().uid, TheOtherUser().gid), 0);
  mkdir(shared.secret.c_str(), 0755);
  for (const std::string& name : secretNames) {
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) mkdir((shared.secret + "/" + name.substr(0, slash)).c_str(), 0755);
    WriteBytes(shared.secret + "/" + name, TextBytes("root's own " + name));
  }
  shared.secretFiles = FilesBelow(shared.secret);
  return shared;
}

// As root, with a destination the other user may write to: the moment the
// staging directory appears the tool is stopped, and the other user renames
// it and puts a link to root's folder in its place. Whether the stop came
// before the stages wrote the files root's folder holds too, the staging
// directory's listing tells; the integrity pass and a large first file
// come first, and a second file of its name, which waits until the first
// is written (the records' data are written on every core). The
// stages write through the held directory, wherever it went: nothing
// reaches root's folder, and the package is extracted.
TEST_F(ArchiveTool, AStagingDirectorySwappedForALinkSendsNothingElsewhere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to extract where another user may write";
  PackageRecipe recipe;
  recipe.stub = TestStub(501);
  PackageEntry first, nested, big, again;
  first.name = "passwd";
  first.content = TextBytes("the package's");
  nested.name = "d\\shadow";
  nested.content = TextBytes("the package's too");
  big.name = "a.bin";
  big.content = Bytes(64 << 20, 7);
  again.name = big.name;
  again.content = TextBytes("the package's last word");
  recipe.files = {big, again, first, nested};
  std::string error;
  ASSERT_TRUE(WritePackage(dir / "swap.exe", recipe, &error)) << error;
  int beforeTheirFiles = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const SharedDestination shared = ShareDestination(dir, {"passwd", "d/shadow"});
    const int inotify = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    inotify_add_watch(inotify, shared.out.c_str(), IN_CREATE);
    const pid_t child = StartExtract(dir / "swap.exe", shared.out);
    ASSERT_GE(child, 0);
    const std::string staging = FirstEntry(inotify, shared.out);
    close(inotify);
    ASSERT_EQ(staging.rfind(".zerud-", 0), 0u) << staging;
    const std::string at = shared.out + "/" + staging, secret = shared.secret;
    // Stopped once it holds the directory it made (a swap before that
    // refuses the extraction): let go a moment at a time until it does.
    int status = 0;
    for (;;) {
      kill(child, SIGSTOP);
      waitpid(child, &status, WUNTRACED);
      if (!WIFSTOPPED(status) || HoldsOpen(child, at)) break;
      kill(child, SIGCONT);
      usleep(200);
    }
    ASSERT_TRUE(WIFSTOPPED(status));
    beforeTheirFiles += !PathExists(at + "/passwd");
    const bool swapped = AsOtherUser([&] {
      return rename(at.c_str(), (at + "-moved").c_str()) == 0 && symlink(secret.c_str(), at.c_str()) == 0;
    });
    kill(child, SIGCONT);
    if (WIFSTOPPED(status)) waitpid(child, &status, 0);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(FilesBelow(shared.secret), shared.secretFiles) << "root's folder changed";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(shared.out + "/passwd"), first.content);
    EXPECT_EQ(ReadBytes(shared.out + "/d/shadow"), nested.content);
    EXPECT_EQ(ReadBytes(shared.out + "/a.bin"), again.content);
  }
  EXPECT_EQ(beforeTheirFiles, 10) << "the swap came after the stages had written those files";
}

// As root, an extraction that fails after writing 200 files removes its
// staging directory. The moment the removal deletes its first file the
// tool is stopped, and the other user exchanges the staging directory with
// a planted tree whose d0 is a link to root's folder of the same names
// (an atomic rename exchange). The removal goes on through the descriptors
// it holds: nothing of root's folder is deleted.
TEST_F(ArchiveTool, ARemovalWalksItsOwnTreeWhateverIsExchangedForIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to extract where another user may write";
  PackageRecipe recipe;
  recipe.stub = TestStub(501);
  std::vector<std::string> secretNames;
  for (int i = 0; i < 200; ++i) {
    PackageEntry file;
    file.name = "d0\\f" + std::to_string(i);
    file.content = TextBytes("x");
    recipe.files.push_back(file);
    secretNames.push_back("d0/f" + std::to_string(i));
  }
  PackageEntry big, broken;
  big.name = "z.bin";
  big.content = Bytes(32 << 20, 7);
  broken.name = "zz.bin";
  broken.content = TextBytes("never decoded");
  broken.imploded = Bytes{0, 6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // no end code: the decoder fails
  recipe.files.push_back(big);
  recipe.files.push_back(broken);
  std::string error;
  ASSERT_TRUE(WritePackage(dir / "fails.exe", recipe, &error)) << error;
  int missed = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const SharedDestination shared = ShareDestination(dir, secretNames);
    const std::string planted = shared.out + "/planted", secretD0 = shared.secret + "/d0";
    ASSERT_TRUE(AsOtherUser([&] { return mkdir(planted.c_str(), 0755) == 0 && symlink(secretD0.c_str(), (planted + "/d0").c_str()) == 0; }));
    const int inotify = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    inotify_add_watch(inotify, shared.out.c_str(), IN_CREATE);
    const pid_t child = StartExtract(dir / "fails.exe", shared.out);
    ASSERT_GE(child, 0);
    std::string staging;
    for (int wait = 0; wait < 20000 && staging.empty(); wait++) {
      if (DIR* listing = opendir(shared.out.c_str())) {
        while (const dirent* entry = readdir(listing))
          if (strncmp(entry->d_name, ".zerud-", 7) == 0) staging = entry->d_name;
        closedir(listing);
      }
      if (staging.empty()) usleep(1000);
    }
    ASSERT_FALSE(staging.empty()) << "no staging directory seen";
    const std::string at = shared.out + "/" + staging;
    inotify_add_watch(inotify, at.c_str(), IN_CREATE);
    FirstEntry(inotify, at);  // d0, before the large file and the failure
    inotify_add_watch(inotify, (at + "/d0").c_str(), IN_DELETE);
    pollfd ready = {inotify, POLLIN, 0};
    bool deleting = false;
    alignas(inotify_event) char events[4096];
    while (!deleting && poll(&ready, 1, 20000) == 1) {
      const ssize_t got = read(inotify, events, sizeof events);
      for (ssize_t offset = 0; offset < got;) {
        const inotify_event* event = reinterpret_cast<const inotify_event*>(events + offset);
        deleting = deleting || (event->mask & IN_DELETE);
        offset += static_cast<ssize_t>(sizeof *event + event->len);
      }
    }
    kill(child, SIGSTOP);
    int status = 0;
    waitpid(child, &status, WUNTRACED);
    close(inotify);
    if (deleting && !PathExists(at)) {
      // The removal ran to its end before the stop took (a busy machine):
      // this round missed its moment and is run again.
      kill(child, SIGCONT);
      if (WIFSTOPPED(status)) waitpid(child, &status, 0);
      ASSERT_LT(++missed, 20) << "the removal outran every stop";
      --round;
      continue;
    }
    const bool exchanged = AsOtherUser([&] {
      return syscall(SYS_renameat2, AT_FDCWD, at.c_str(), AT_FDCWD, planted.c_str(), 2 /* RENAME_EXCHANGE */) == 0;
    });
    kill(child, SIGCONT);
    if (WIFSTOPPED(status)) waitpid(child, &status, 0);
    ASSERT_TRUE(deleting) << "the removal was not seen";
    ASSERT_TRUE(exchanged);
    EXPECT_EQ(FilesBelow(shared.secret), shared.secretFiles) << "files of root's folder were deleted";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Nothing of the package is left, under either name.
    for (const auto& entry : FilesBelow(shared.out))
      EXPECT_TRUE(entry.first == "/" + staging || entry.first == "/" + staging + "/" || entry.first == "/" + staging + "/d0" ||
                  entry.first == "/planted/")
          << entry.first;
  }
}

// A SIGKILL leaves the staging directory behind; the same extraction run
// again removes it, and what a live run holds (locked), another user made,
// or the tool never made (not private) it leaves alone.
TEST_F(ArchiveTool, TheNextExtractionRemovesWhatAKilledOneLeft) {
  const std::string out = dir / "out";
  PackageRecipe recipe;
  recipe.stub = TestStub(501);
  PackageEntry first, big;
  first.name = "a.txt";
  first.content = TextBytes("first");
  big.name = "z.bin";
  big.content = Bytes(64 << 20, 0);
  recipe.files = {first, big};
  std::string error;
  ASSERT_TRUE(WritePackage(dir / "big.exe", recipe, &error)) << error;
  mkdir(out.c_str(), 0755);
  const int inotify = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(inotify, 0);
  inotify_add_watch(inotify, out.c_str(), IN_CREATE);
  const pid_t child = StartExtract(dir / "big.exe", out);
  ASSERT_GE(child, 0);
  const std::string staging = FirstEntry(inotify, out);
  inotify_add_watch(inotify, (out + "/" + staging).c_str(), IN_CREATE);
  const bool midway = !FirstEntry(inotify, out + "/" + staging).empty();
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(inotify);
  ASSERT_TRUE(midway);
  ASSERT_TRUE(PathExists(out + "/" + staging)) << "the killed run left nothing to remove";
  // A live run's, locked; and one that looks like a leftover but is another user's.
  mkdir((out + "/.zerud-Live01").c_str(), 0700);
  const int live = open((out + "/.zerud-Live01").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  // And the user's own directory of such a name, which the tool did not make private.
  mkdir((out + "/.zerud-Mine01").c_str(), 0755);
  std::vector<std::string> kept = {".zerud-Live01", ".zerud-Mine01", "a.txt", "z.bin"};
  if (geteuid() == 0) {
    mkdir((out + "/.zerud-Other1").c_str(), 0700);
    ASSERT_EQ(chown((out + "/.zerud-Other1").c_str(), 4242, 4242), 0);
    kept.push_back(".zerud-Other1");
    std::sort(kept.begin(), kept.end());
  }

  const ToolRun again = Run("extract -q " + Quoted("big.exe") + " -C " + Quoted("out"));
  EXPECT_EQ(again.status, 0) << again.err;
  std::vector<std::string> names;
  if (DIR* listing = opendir(out.c_str())) {
    while (const dirent* entry = readdir(listing))
      if (entry->d_name[0] != '.' || (strcmp(entry->d_name, ".") && strcmp(entry->d_name, ".."))) names.push_back(entry->d_name);
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kept);
  close(live);
}

// A package that breaks its own sizes is refused before the stub's stages
// read it: a title that runs past the header's 16-bit size (the stub reads
// it a byte per call to its end), a record name past its record header, or
// files that unpack to more than the header's unpacked size.
TEST_F(ArchiveTool, PackagesThatBreakTheirOwnSizesAreRefused) {
  PackageLayout layout;
  const Bytes sound = BuildOrFail(ToolRecipe(), &layout);
  const uint32_t headerSize = layout.firstRecordOffset - layout.markerOffset;
  Bytes longTitle = sound;
  longTitle.insert(longTitle.begin() + layout.markerOffset + 27, 5000000, 'T');
  Bytes longName = sound;
  longName.insert(longName.begin() + layout.recordOffsets[0] + 21, 100000, 'n');
  RefreshArchiveCrc(&longName, layout);  // sound but for the name
  PackageRecipe understated = ToolRecipe();
  understated.unpackedSize = 1000;  // bin\app.exe alone unpacks to 20,000 bytes
  const Bytes bomb = BuildOrFail(understated);
  PackageRecipe none = ToolRecipe();  // bin\app.exe alone, imploded, and an unpacked size of 0
  none.files = {none.files[1]};
  none.unpackedSize = 0;
  const Bytes zero = BuildOrFail(none);
  const uint16_t recordHeaderSize = static_cast<uint16_t>(21 + 2 + 12 + strlen("readme.txt"));
  const struct {
    const char* what;
    const Bytes* package;
    std::string why;
  } cases[] = {
      {"a 5 MB title", &longTitle,
       "the archive header's texts run past the header's own size of " + std::to_string(headerSize) + " bytes"},
      {"a long record name", &longName,
       "the header of record 1 runs past its own size of " + std::to_string(recordHeaderSize) + " bytes"},
      {"an understated unpacked size", &bomb, "its files unpack to more than the header's unpacked size of 1,000 bytes"},
      {"an unpacked size of 0", &zero, "its files unpack to more than the header's unpacked size of 0 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(dir / "bad.exe", *c.package);
    for (const char* command : {"list", "test", "extract"}) {
      const std::string into = std::string(command) == "extract" ? " -C " + Quoted("out") : "";
      ToolRun run = Run(std::string(command) + " " + Quoted("bad.exe") + into);
      EXPECT_EQ(run.status, 1) << command;
      EXPECT_EQ(run.err, "zerud: " + dir / "bad.exe: " + c.why + "\n") << command;
      EXPECT_EQ(run.out, "") << command;
    }
    EXPECT_EQ(system(("test -z \"$(ls -A " + Quoted("out") + ")\"").c_str()), 0) << "something was extracted";
  }
}

// Headers that lie. A packed size that runs past the package's end is
// refused by list, test and extract before the stages read it. The header
// lies outside the archive CRC; with its CRC note (as zerud pack writes
// it) a changed title or flag is the stub's error 13 for test and extract,
// and without the note such a change passes, as the format has it.
TEST_F(ArchiveTool, HostileHeadersAreRefused) {
  PackageLayout layout;
  const Bytes plain = BuildOrFail(ToolRecipe(), &layout);
  Bytes pastEnd = plain;
  const uint32_t packedSizeAt = layout.recordOffsets[1] + 21 + static_cast<uint32_t>(strlen("bin\\app.exe")) + 2;
  const uint32_t huge = 4294967253u;
  memcpy(&pastEnd[packedSizeAt], &huge, 4);
  RefreshArchiveCrc(&pastEnd, layout);
  WriteBytes(dir / "past.exe", pastEnd);
  const std::string pastWhy = "record 2 runs past the end of the package: its 4,294,967,253 bytes of data from offset " +
                              GroupedNumber(layout.recordOffsets[1] + 21 + strlen("bin\\app.exe") + 2 + 12) +
                              " would end beyond the file's " + GroupedNumber(pastEnd.size()) + " bytes";
  for (const char* command : {"list", "test", "extract"}) {
    const std::string into = std::string(command) == "extract" ? " -C " + Quoted("out") : "";
    const ToolRun run = Run(std::string(command) + " " + Quoted("past.exe") + into);
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.err, "zerud: " + dir / "past.exe: " + pastWhy + "\n") << command;
  }

  PackageRecipe noted = ToolRecipe();
  noted.headerCrc = true;
  const Bytes sound = BuildOrFail(noted, &layout);
  WriteBytes(dir / "sound.exe", sound);
  EXPECT_EQ(Run("test " + Quoted("sound.exe")).status, 0);
  const std::string checksum = "Error ZRK013 : Corrupt Archive. Checksum failed.";
  const struct {
    const char* what;
    size_t offset;  // in the header
    uint8_t flip;
  } changes[] = {
      {"a letter of the title", 27, 0x01},
      {"the keep-files flag", offsetof(ArchiveFixedHeader, archiveFlags), ArchiveKeepFiles},
      {"the unpacked size", offsetof(ArchiveFixedHeader, unpackedSize) + 1, 0x01},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    Bytes changed = sound;
    changed[layout.markerOffset + change.offset] ^= change.flip;
    WriteBytes(dir / "changed.exe", changed);
    const ToolRun tested = Run("test " + Quoted("changed.exe"));
    EXPECT_EQ(tested.status, 1);
    EXPECT_NE(tested.err.find(checksum), std::string::npos) << tested.err;
    const ToolRun extracted = Run("extract " + Quoted("changed.exe") + " -C " + Quoted("out"));
    EXPECT_EQ(extracted.status, 1);
    EXPECT_NE(extracted.err.find(checksum), std::string::npos) << extracted.err;
    EXPECT_EQ(system(("test -z \"$(ls -A " + Quoted("out") + ")\"").c_str()), 0) << "something was extracted";
    // The same change without the note: the format's reader cannot tell.
    Bytes unnoted = plain;
    unnoted[change.offset + (layout.markerOffset)] ^= change.flip;
    WriteBytes(dir / "unnoted.exe", unnoted);
    if (change.offset == 27) {
      EXPECT_EQ(Run("test " + Quoted("unnoted.exe")).status, 0);
    }
  }
}

// Names the stub refuses, in packages made without the packer's checks:
// test and extract refuse them as the stub does, in the name it uses and
// in the ANSI form a stub without Unicode names uses, and a path that
// would not fit is refused, never cut. test measures a TEMP package's
// paths below the shortest temporary directory the stub makes, 27
// characters long.
TEST_F(ArchiveTool, NamesTheStubRefusesAreRefusedInBothForms) {
  const std::string blanks(230, ' ');
  const struct {
    const char* what;
    std::string name;
    std::string utf8Name;  // with Unicode names: the name the stub uses
    uint32_t code;
    std::string shown;  // the path the report names
  } cases[] = {
      {"a name that would be cut to the target's", "app.exe" + blanks + "x", "", 32, ""},
      {"a name of 254 characters", std::string(250, 'n') + ".txt", "", 32, ""},
      {"a directory that would not fit", std::string(235, 'd') + "\\x.txt", "", 18, std::string(235, 'd')},
      {"the console's input", "CONIN$", "", 32, ""},
      {"an ANSI form that leaves the directory", "..\\..\\evil.txt", "good.txt", 32, ""},
      {"an ANSI form that names a device", "CONOUT$", "\xC3\xA9.txt", 32, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PackageRecipe recipe;
    recipe.stub = TestStub(501);
    PackageEntry program, refused;
    program.name = "app.exe";
    program.content = TextBytes("MZ");
    program.fileFlags = FileIsTarget;
    refused.name = c.name;
    refused.content = TextBytes("refused");
    if (!c.utf8Name.empty()) {
      recipe.archiveFlags |= ArchiveUtf8Names;
      program.skippedText = program.name;
      refused.skippedText = c.utf8Name;
    }
    recipe.files = {program, refused};
    std::string error;
    ASSERT_TRUE(WritePackage(dir / "names.exe", recipe, &error)) << error;
    const std::string tag = "Error ZRK0" + std::to_string(c.code) + " ";
    const std::string path = c.shown.empty() ? c.name : c.shown;
    const ToolRun tested = Run("test " + Quoted("names.exe"));
    EXPECT_EQ(tested.status, 1);
    EXPECT_NE(tested.err.find(tag), std::string::npos) << tested.err;
    EXPECT_NE(tested.err.find(path), std::string::npos) << tested.err;
    ASSERT_EQ(system(("rm -rf " + Quoted("out")).c_str()), 0);
    const ToolRun extracted = Run("extract " + Quoted("names.exe") + " -C " + Quoted("out"));
    EXPECT_EQ(extracted.status, 1);
    EXPECT_NE(extracted.err.find(tag), std::string::npos) << extracted.err;
    EXPECT_EQ(system(("test -z \"$(ls -A " + Quoted("out") + ")\"").c_str()), 0) << "something was extracted";
  }
}

// zerud test's verdict is what the stub meets first, in its order: the
// integrity pass before any record, then the records one by one, whatever
// the bounds of a later record or the decoding of later data found.
TEST_F(ArchiveTool, TestReportsWhatTheStubMeetsFirst) {
  const std::string checksum = "Error ZRK013 : Corrupt Archive. Checksum failed.";
  const std::string fileCrc = "Error ZRK035 : Corrupt File. Checksum failed.";
  const std::string tooMuch = "its files unpack to more than the header's unpacked size of 1,000 bytes";
  const std::string longName = "the header of record 2 runs past its own size of ";
  PackageRecipe understated = ToolRecipe();  // bin\app.exe, record 2, unpacks to 20,000 bytes
  understated.unpackedSize = 1000;
  PackageRecipe programFirst = understated;
  std::swap(programFirst.files[0], programFirst.files[1]);
  const struct {
    const char* what;
    const PackageRecipe* recipe;
    void (*damage)(Bytes* package, const PackageLayout& layout);
    const std::string* expected;
  } cases[] = {
      {"a damaged archive whose last file unpacks to too much", &understated,
       [](Bytes* p, const PackageLayout& l) { (*p)[l.recordOffsets[0] + 50] ^= 0x20; }, &checksum},
      {"a damaged archive whose last record's name runs past its header", &understated,
       [](Bytes* p, const PackageLayout& l) {
         p->insert(p->begin() + l.recordOffsets[1] + 21, 70000, 'n');
         (*p)[l.recordOffsets[0] + 50] ^= 0x20;
       },
       &checksum},
      {"a wrong file CRC before a file that unpacks to too much", &understated,
       [](Bytes* p, const PackageLayout& l) {
         (*p)[l.recordOffsets[0] + 48] ^= 0x20;  // readme.txt's stored bytes
         RefreshArchiveCrc(p, l);
       },
       &fileCrc},
      {"a wrong file CRC before a name that runs past its header", &understated,
       [](Bytes* p, const PackageLayout& l) {
         p->insert(p->begin() + l.recordOffsets[1] + 21, 70000, 'n');
         (*p)[l.recordOffsets[0] + 48] ^= 0x20;
         RefreshArchiveCrc(p, l);
       },
       &fileCrc},
      {"a file that unpacks to too much before a wrong file CRC", &programFirst,
       [](Bytes* p, const PackageLayout& l) {
         p->back() ^= 0x20;  // readme.txt's stored bytes, now the last
         RefreshArchiveCrc(p, l);
       },
       &tooMuch},
      {"a name that runs past its header after a sound file", &understated,
       [](Bytes* p, const PackageLayout& l) {
         p->insert(p->begin() + l.recordOffsets[1] + 21, 70000, 'n');
         RefreshArchiveCrc(p, l);
       },
       &longName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PackageLayout layout;
    Bytes package = BuildOrFail(*c.recipe, &layout);
    c.damage(&package, layout);
    WriteBytes(dir / "bad.exe", package);
    ToolRun run = Run("test " + Quoted("bad.exe"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(*c.expected), std::string::npos) << run.err;
    for (const std::string* other : {&checksum, &fileCrc, &tooMuch, &longName})
      if (other != c.expected) {
        EXPECT_EQ(run.err.find(*other), std::string::npos) << run.err;
      }
  }
}

TEST_F(ArchiveTool, UsageErrorsExitWithStatus2) {
  for (const char* arguments : {"", "frobnicate", "test", "test a b", "extract", "extract a -C", "extract -x a"}) {
    ToolRun run = Run(arguments);
    EXPECT_EQ(run.status, 2) << '"' << arguments << '"';
    EXPECT_NE(run.err.find("usage: zerud"), std::string::npos) << arguments;
  }
  ToolRun help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("extract PACKAGE"), std::string::npos);
}

}  // namespace
