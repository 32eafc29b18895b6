// zerud test and zerud extract, run as the built program on packages from
// the writer: exit status, extracted bytes, and the stub's messages on
// stderr for damaged packages.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive_test_support.h"
#include "base/format.h"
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

  ToolRun Run(const std::string& arguments) {
    std::string command = "'" + ToolPath() + "' " + arguments + " >'" + (dir / "stdout") + "' 2>'" +
                          (dir / "stderr") + "'";
    int status = system(command.c_str());
    Bytes out = ReadBytes(dir / "stdout"), err = ReadBytes(dir / "stderr");
    return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
                   std::string(err.begin(), err.end())};
  }
  std::string Quoted(const std::string& name) { return "'" + (dir / name) + "'"; }
};

PackageRecipe ToolSpec() {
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
  PackageRecipe recipe = ToolSpec();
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
  Bytes sound = BuildOrFail(ToolSpec(), &layout);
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
      {"no archive", &noArchive, {"Error ZRK005 : Corrupt archive. Failed to find an archive description."}},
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

// Names and titles come from the package: on the terminal their control
// characters are shown escaped, in the listing and in error details alike
// (the JSON listing escapes them its own way).
TEST_F(ArchiveTool, ControlCharactersFromThePackageAreShownEscaped) {
  PackageRecipe recipe = ToolSpec();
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

// On Linux a backslash in a path the user types is part of a name: the
// package 'pk\g.exe' is that file, not pk/g.exe, and -C 'we\ird' is that
// directory. Only the names inside the package have backslash separators.
TEST_F(ArchiveTool, PathsTheUserTypesKeepTheirBackslashes) {
  std::string error;
  ASSERT_TRUE(WritePackage(dir / "pk\\g.exe", ToolSpec(), &error)) << error;
  mkdir((dir / "pk").c_str(), 0755);
  PackageRecipe decoy = ToolSpec();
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
  EXPECT_EQ(ReadBytes(dir / "we\\ird/bin/app.exe"), ToolSpec().files[1].content);
  EXPECT_FALSE(PathExists(dir / "we"));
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
