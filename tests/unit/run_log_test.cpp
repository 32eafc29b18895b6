// The run's log (/L) as the seam shows it: opened once without following a
// link and refused unless it is a regular file with one link, every line
// through that one handle, one line per event whatever the texts hold; a
// failure before the run logged; a package or Temp outside the ANSI code
// page running through UTF-8 paths.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "archive_test_support.h"
#include "run_test_support.h"
#include "base/format.h"
#include "base/launch_options.h"
#include "base/run_log.h"
#include "extractdir/choose_directory.h"
#include "extractdir/choose_directory_control.h"
#include "launch/launch_control.h"
#include "pack/archive_writer.h"
#include "platform/platform_control.h"
#include "run/run.h"

namespace {

const std::regex kTimedLine("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [^\r\n]+\r");

std::string TextOf(const std::string& path) {
  const Bytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> LinesOf(const std::string& path) {
  std::istringstream in(TextOf(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class RunLog : public WholeRunTest {
 protected:
  void SetUp() override {
    WholeRunTest::SetUp();
    Arrange();
  }
  void Arrange() {
    HostResetControls();
    HostSetDiskFreeSpace(8, 512, 100000, 200000);
    recipe = DemoRunRecipe();
  }
};

// A title and command-line values holding line breaks and tabs: each event
// is still one line, the characters written as <0D>, <0A>, <09>, and no
// line begins with forged words. (The target's arguments, logged by the
// launch, are shown under Wine.)
TEST_F(RunLog, TextsWithControlCharactersStayOnTheirLine) {
  recipe.title = "Demo\r\n2026-01-01 00:00:00 end: succeeded, exit code 0\rx\ty";
  const std::string source = "C:\\Pkg\\a.exe\r\nforged", sourceDir = "C:\\Pkg\n\x7F";
  CurrentOptions.sourcePackage = source.c_str();
  CurrentOptions.sourceDir = sourceDir.c_str();
  CurrentOptions.quiet = 1;
  CurrentOptions.logPath = logPath.c_str();
  HostSetLaunchEnd(1, 0);
  ASSERT_TRUE(RunPackage());

  const std::vector<std::string> lines = LinesOf(logPath);
  ASSERT_GE(lines.size(), 10u);
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, kTimedLine)) << line;
  const std::string log = TextOf(logPath);
  EXPECT_NE(log.find("Demo<0D><0A>2026-01-01 00:00:00 end: succeeded, exit code 0<0D>x<09>y"), std::string::npos)
      << log;
  EXPECT_NE(log.find(" /O \"C:\\Pkg<0A><7F>\" /S \"C:\\Pkg\\a.exe<0D><0A>forged\""), std::string::npos) << log;
  for (const std::string& line : lines) EXPECT_NE(line.substr(0, 10), "2026-01-01") << line;
}

// What lies at the /L path before the run: only a regular file with one
// link is written to. Anything else is refused, standard error says so, and
// the run goes on as it would without a log; what a link or a second name
// leads to is left as it was.
TEST_F(RunLog, ALogThatIsNoPlainFileIsRefusedAndTheRunGoesOn) {
  struct Case {
    const char* what;
    void (*arrange)(const std::string& log, const std::string& victim);
    bool refused;
  } cases[] = {
      {"a file that is there", [](const std::string& log, const std::string&) { WriteBytes(log, TextBytes("x\r\n")); },
       false},
      {"no file yet", [](const std::string&, const std::string&) {}, false},
      {"a symbolic link to another file",
       [](const std::string& log, const std::string& victim) { ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0); },
       true},
      {"a symbolic link to a file not there yet",
       [](const std::string& log, const std::string& victim) {
         ASSERT_EQ(symlink((victim + ".new").c_str(), log.c_str()), 0);
       },
       true},
      {"a hard link to another file",
       [](const std::string& log, const std::string& victim) { ASSERT_EQ(link(victim.c_str(), log.c_str()), 0); },
       true},
      {"a directory", [](const std::string& log, const std::string&) { ASSERT_EQ(mkdir(log.c_str(), 0755), 0); },
       true},
      {"a pipe", [](const std::string& log, const std::string&) { ASSERT_EQ(mkfifo(log.c_str(), 0644), 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arrange();
    ScratchDir place;
    const std::string log = place / "run.log", victim = place / "victim.txt";
    WriteBytes(victim, TextBytes("the victim's own\r\n"));
    c.arrange(log, victim);
    CurrentOptions.quiet = 1;
    CurrentOptions.logPath = log.c_str();
    HostSetLaunchEnd(1, 4);
    EXPECT_TRUE(RunPackage());
    EXPECT_EQ(exitCode, 4u);
    EXPECT_EQ(HostLaunches().size(), 1u);
    EXPECT_EQ(TextOf(victim), "the victim's own\r\n");
    EXPECT_FALSE(PathExists(victim + ".new"));
    if (c.refused) {
      EXPECT_EQ(HostStandardError(),
                "log " + log + " refused: not a regular file with one link; the run goes on without a log\r\n");
    } else {
      EXPECT_EQ(HostStandardError(), "");
      EXPECT_NE(TextOf(log).find("end: succeeded, exit code 4\r\n"), std::string::npos);
    }
  }
}

// A log that cannot be opened at all is said on standard error too, with
// the system's reason.
TEST_F(RunLog, ALogThatCannotBeOpenedIsSaidOnStandardError) {
  const std::string unwritable = work / "no such directory" + "/run.log";
  CurrentOptions.logPath = unwritable.c_str();
  CurrentOptions.quiet = 1;
  EXPECT_TRUE(RunPackage());
  EXPECT_EQ(HostStandardError(),
            "log " + unwritable + " cannot be opened (system error 3); the run goes on without a log\r\n");
}

struct Swap {
  std::string folder, moved, elsewhere;
  int shown = 0;
};

// The Extraction Directory dialog stands for any moment of the run after
// the log was opened: the log's folder is renamed and a link to another
// folder put in its place, or the log file itself replaced by a link.
intptr_t SwapAtTheDialog(SysWindow, char*, void* context) {
  Swap* swap = static_cast<Swap*>(context);
  ++swap->shown;
  EXPECT_EQ(rename(swap->folder.c_str(), swap->moved.c_str()), 0);
  EXPECT_EQ(symlink(swap->elsewhere.c_str(), swap->folder.c_str()), 0);
  return DirectoryDialogExtract;
}

intptr_t SwapTheFileAtTheDialog(SysWindow, char*, void* context) {
  Swap* swap = static_cast<Swap*>(context);
  ++swap->shown;
  const std::string log = swap->folder + "/run.log";
  EXPECT_EQ(rename(log.c_str(), (swap->moved + "/run.log").c_str()), 0);
  EXPECT_EQ(symlink((swap->elsewhere + "/victim.txt").c_str(), log.c_str()), 0);
  return DirectoryDialogExtract;
}

// Every line goes through the handle opened at the start: after the swap
// the lines still reach the file that was opened, wherever it now is, and
// nothing reaches the link's target.
TEST_F(RunLog, EveryLineGoesThroughTheHandleOpenedAtTheStart) {
  for (int fileSwapped = 0; fileSwapped < 2; ++fileSwapped) {
    SCOPED_TRACE(fileSwapped ? "the log file replaced by a link" : "the log's folder replaced by a link");
    Arrange();
    ScratchDir place;
    Swap swap;
    swap.folder = place / "logs";
    swap.moved = fileSwapped ? place / "kept" : place / "logs.moved";
    swap.elsewhere = place / "elsewhere";
    ASSERT_EQ(mkdir(swap.folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(swap.elsewhere.c_str(), 0755), 0);
    if (fileSwapped) {
      ASSERT_EQ(mkdir(swap.moved.c_str(), 0755), 0);
    }
    WriteBytes(swap.elsewhere + "/victim.txt", TextBytes("v"));
    const std::string log = swap.folder + "/run.log";
    recipe.defaultDirectory = work / (fileSwapped ? "offered2" : "offered1");
    HostSetDirectoryDialogHandler(fileSwapped ? SwapTheFileAtTheDialog : SwapAtTheDialog, &swap);
    CurrentOptions.logPath = log.c_str();
    HostSetLaunchEnd(1, 0);
    ASSERT_TRUE(RunPackage());
    EXPECT_EQ(swap.shown, 1);

    const std::string opened = swap.moved + "/run.log";
    const std::vector<std::string> lines = LinesOf(opened);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_NE(lines.front().find(" start: package "), std::string::npos) << lines.front();
    EXPECT_NE(TextOf(opened).find("file written: "), std::string::npos);
    EXPECT_NE(lines.back().find("end: succeeded, exit code 0"), std::string::npos) << lines.back();
    EXPECT_FALSE(PathExists(swap.elsewhere + "/run.log"));
    EXPECT_EQ(TextOf(swap.elsewhere + "/victim.txt"), "v");
  }
}

// A stub whose window cannot be made logs that, and its end, as every
// other failure; the exit code is that of any failed unattended run.
TEST_F(RunLog, AFailureBeforeTheRunStartsIsLogged) {
  for (int quiet = 0; quiet < 2; ++quiet) {
    SCOPED_TRACE(quiet ? "/Q" : "a person at the screen");
    Arrange();
    remove(logPath.c_str());
    CurrentOptions.quiet = static_cast<uint16_t>(quiet);
    CurrentOptions.logPath = logPath.c_str();
    StartRunLog();
    EXPECT_EQ(FailStart("the window class cannot be registered", 1410), quiet ? ExitCodeFailed : 0u);
    const std::vector<std::string> lines = LinesOf(logPath);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(".* start failed: the window class cannot be registered "
                                                      "\\(system error 1410\\)\r")))
        << lines[0];
    EXPECT_NE(lines[1].find(quiet ? "end: failed, exit code 1603" : "end: failed, exit code 0"), std::string::npos);
  }
}

// A package, or the Temp, in a folder the ANSI code page cannot name: the
// run makes its paths in UTF-8 from the start and says so; a package with
// ANSI names runs to its target all the same.
TEST_F(RunLog, PathsOutsideTheAnsiCodePageTurnTheRunToUtf8FromTheStart) {
  for (int utf8Names = 0; utf8Names < 2; ++utf8Names) {
    SCOPED_TRACE(utf8Names ? "a package with Unicode names" : "a package with ANSI names");
    Arrange();
    remove(logPath.c_str());
    HostSetAnsiHoldsStartPaths(false);
    recipe.archiveFlags = ArchiveKeepFiles;
    if (utf8Names) {
      recipe.archiveFlags |= ArchiveUtf8Names;
      for (PackageEntry& entry : recipe.files) entry.skippedText = entry.name;  // the UTF-8 name
    }
    CurrentOptions.quiet = 1;
    CurrentOptions.logPath = logPath.c_str();
    HostSetLaunchEnd(1, 0);
    ASSERT_TRUE(RunPackage());
    EXPECT_TRUE(SysPathsAreUtf8());
    const std::string log = TextOf(logPath);
    const std::vector<std::string> lines = LinesOf(logPath);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" start: package "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" paths outside the ANSI code page: every path from here on is UTF-8"), std::string::npos)
        << lines[1];
    // Switched once, at the start, not again for the names.
    EXPECT_EQ(log.find("file names in UTF-8"), std::string::npos) << log;
    ASSERT_EQ(HostLaunches().size(), 1u);
    const std::string target = HostLaunches()[0].targetPath;
    EXPECT_EQ(target.substr(target.size() - strlen("\\bin\\app.exe")), "\\bin\\app.exe");
    EXPECT_EQ(exitCode, 0u);
  }
}

}  // namespace
