// Runs with nobody at the screen (/Q quiet, /P progress only): every
// question takes its safe answer without a dialog, /T says where to
// extract, the exit code tells how the run ended, and /L keeps a log that
// never changes the run.
#include <stdlib.h>
#include <string.h>

#include <regex>
#include <sstream>

#include "archive_test_support.h"
#include "run_test_support.h"
#include "base/format.h"
#include "base/run_log.h"
#include "extractdir/choose_directory.h"
#include "extractdir/choose_directory_control.h"
#include "launch/launch_control.h"
#include "pack/archive_writer.h"
#include "platform/platform_control.h"
#include "prereq/component_control.h"
#include "run/options.h"
#include "run/run.h"
#include "ui/licence_control.h"
#include "ui/ui_control.h"

namespace {

struct DialogCounter {
  int shown = 0;
  std::string path;  // as the dialog was shown
};

intptr_t CountDirectoryDialog(SysWindow, char* path, void* context) {
  DialogCounter* counter = static_cast<DialogCounter*>(context);
  ++counter->shown;
  counter->path = path;
  return DirectoryDialogExtract;
}

class Unattended : public WholeRunTest {
 protected:
  void SetUp() override {
    WholeRunTest::SetUp();
    Arrange();
  }
  // A fresh start for every case of a table.
  void Arrange() {
    HostResetControls();
    CurrentOptions = DefaultLaunchOptions;
    HostSetDiskFreeSpace(8, 512, 100000, 200000);
    HostSetDirectoryDialogHandler(CountDirectoryDialog, &dialog);
    dialog = DialogCounter();
    recipe = DemoRunRecipe();
  }
  std::vector<std::string> LogLines() {
    std::istringstream in(std::string(reinterpret_cast<const char*>(ReadBytes(logPath).data()),
                                      ReadBytes(logPath).size()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool Logged(const std::string& text) {
    for (const std::string& line : LogLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // Open to the cases' arrangements.
 public:
  DialogCounter dialog;
};

// Every question of the run, asked with nobody at the screen: no dialog is
// shown, the safe answer is taken and logged, and the exit code tells how
// the run ended, whether or not the package asks for exit codes.
TEST_F(Unattended, EveryQuestionTakesItsSafeAnswerAndTheExitCodeTellsTheOutcome) {
  struct Case {
    const char* what;
    void (*arrange)(Unattended* test);
    bool damaged;
    bool launched;
    uint32_t exitCode;
    const char* logged;
  } cases[] = {
      {"the target ends with 7, awaited", [](Unattended*) { HostSetLaunchEnd(1, 7); }, false, true, 7,
       "end: succeeded, exit code 7"},
      {"the companion, not awaited", [](Unattended*) { HostSetLaunchEnd(0, 7); }, false, true, 0,
       "end: succeeded, exit code 0"},
      {"a damaged package: the error dialog, answered Abort", [](Unattended*) {}, true, false, ExitCodeFailed,
       "error 13: Error ZRK013 : "},
      {"too little space for a TEMP package",
       [](Unattended*) { HostSetDiskFreeSpace(1, 512, 0, 200000); }, false, false, ExitCodeDiskFull,
       "error dialog is not shown; answered Abort"},
      {"too little space for a directory the package offers: not asked again",
       [](Unattended* test) {
         test->recipe.defaultDirectory = test->work / "offered";
         HostSetDiskFreeSpace(1, 512, 0, 200000);
       },
       false, false, ExitCodeDiskFull, "error 16: "},
      {"a missing component: the information dialog, answered Cancel",
       [](Unattended* test) {
         test->recipe.internetInfoUrl = "https://example.com/";
         HostComponentLibrary("schannel.dll").present = false;
       },
       false, false, ExitCodeFailed, "information dialog is not shown; answered Cancel"},
      {"a directory under a file: error 47, then the end",
       [](Unattended* test) {
         WriteBytes(test->work / "file", TextBytes("x"));
         test->recipe.defaultDirectory = test->work / "file\\sub";
       },
       false, false, ExitCodeFailed, "error 47: "},
      {"the target cannot be started", [](Unattended*) { HostSetLaunchResult(0); }, false, true, ExitCodeFailed,
       "end: failed, exit code 1603"},
      {"the user refuses consent to the target's elevation",
       [](Unattended*) {
         HostSetLaunchResult(0);
         HostSetLaunchCancelled(true);
       },
       false, true, ExitCodeUserCancelled, "end: failed, exit code 1602"},
  };
  for (const Case& c : cases) {
    for (int mode = 0; mode < 2; ++mode) {
      SCOPED_TRACE(std::string(c.what) + (mode ? ", /P" : ", /Q"));
      Arrange();
      remove(logPath.c_str());
      c.arrange(this);
      CurrentOptions.quiet = mode == 0;
      CurrentOptions.progressOnly = mode == 1;
      CurrentOptions.logPath = logPath.c_str();
      RunPackage(c.damaged);
      EXPECT_TRUE(HostReports().empty());
      EXPECT_TRUE(HostInfoDialogs().empty());
      EXPECT_EQ(dialog.shown, 0);
      EXPECT_EQ(HostLaunches().size(), c.launched ? 1u : 0u);
      EXPECT_EQ(exitCode, c.exitCode);
      EXPECT_TRUE(Logged(c.logged)) << c.logged;
    }
  }
}

TEST_F(Unattended, FailuresBeforeTheHeaderEndWith1603) {
  CurrentOptions.quiet = 1;
  CurrentOptions.logPath = logPath.c_str();
  HostSetModulePath(nullptr);
  EXPECT_FALSE(RunExtraction(kMainWindow, &exitCode));
  EXPECT_EQ(exitCode, ExitCodeFailed);
  EXPECT_TRUE(Logged("error 1: Error ZRK001 : "));

  HostSetModulePath((work / "absent.exe").c_str());
  EXPECT_FALSE(RunExtraction(kMainWindow, &exitCode));
  EXPECT_EQ(exitCode, ExitCodeFailed);
  EXPECT_TRUE(HostReports().empty());
  EXPECT_TRUE(Logged("error 2: Error ZRK002 : "));
  EXPECT_EQ(StartFailureExitCode(), ExitCodeFailed);

  CurrentOptions.quiet = 0;
  EXPECT_EQ(StartFailureExitCode(), 0u);
}

// With a person at the screen and no exit-code flag the outcome stays out of
// the exit code; the flag alone gives the same codes as an unattended run.
TEST_F(Unattended, WithSomebodyAtTheScreenOnlyTheFlagGivesExitCodes) {
  HostSetDiskFreeSpace(1, 512, 0, 200000);
  EXPECT_FALSE(RunPackage());
  ASSERT_EQ(HostReports().size(), 1u);  // error 16, answered Abort
  EXPECT_EQ(exitCode, 0u);

  Arrange();
  recipe.archiveFlags = ArchiveExitCode;
  HostSetDiskFreeSpace(1, 512, 0, 200000);
  EXPECT_FALSE(RunPackage());
  EXPECT_EQ(exitCode, ExitCodeDiskFull);

  // Abort at the free-space question of an offered directory shows the
  // dialog again; a directory with room then ends well.
  Arrange();
  recipe.archiveFlags = ArchiveExitCode;
  recipe.defaultDirectory = work / "offered";
  struct Answers {
    int calls;
  } answers = {0};
  HostSetReportHandler(
      [](const ErrorRequest&, void* context) {
        if (static_cast<Answers*>(context)->calls++ == 0) HostSetDiskFreeSpace(8, 512, 100000, 200000);
        return ChoiceAbort;
      },
      &answers);
  HostSetDiskFreeSpace(1, 512, 0, 200000);
  HostSetLaunchEnd(1, 0);
  EXPECT_TRUE(RunPackage());
  EXPECT_EQ(dialog.shown, 2);
  EXPECT_EQ(exitCode, 0u);
}

// A package with a licence page: after the integrity pass the person at
// the screen accepts the licence and the run goes on, or declines it and the
// run ends as cancelled before the directory is asked for or anything is
// written. Unattended, the administrator has accepted it: no page, a line
// in the log. A damaged package never shows it.
TEST_F(Unattended, TheLicencePageIsAcceptedDeclinedOrTakenAsAcceptedUnattended) {
  struct Case {
    const char* what;
    uint16_t quiet, progressOnly;
    bool accepts, damaged;
    uint32_t pages;
    bool extracted;
    uint32_t exitCode;
    const char* logged;
  } cases[] = {
      {"accepted", 0, 0, true, false, 1, true, 0, "licence: accepted"},
      {"declined", 0, 0, false, false, 1, false, ExitCodeUserCancelled, "licence: declined"},
      {"/Q", 1, 0, false, false, 0, true, 0, "licence: accepted by the administrator (/Q, /P)"},
      {"/P", 0, 1, false, false, 0, true, 0, "licence: accepted by the administrator (/Q, /P)"},
      {"a damaged package", 0, 0, true, true, 0, false, ExitCodeFailed, "error 13: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arrange();
    remove(logPath.c_str());
    const std::string offered = work / ("offered" + std::to_string(&c - cases));
    recipe.archiveFlags = ArchiveExitCode;
    recipe.defaultDirectory = offered;
    HostSetLicence(true, c.accepts);
    HostSetLaunchEnd(1, 0);
    CurrentOptions.quiet = c.quiet;
    CurrentOptions.progressOnly = c.progressOnly;
    CurrentOptions.logPath = logPath.c_str();
    EXPECT_EQ(RunPackage(c.damaged), c.extracted ? 1 : 0);
    EXPECT_EQ(HostLicencePagesShown(), c.pages);
    EXPECT_EQ(dialog.shown, c.extracted && !c.quiet && !c.progressOnly ? 1 : 0);
    EXPECT_EQ(PathExists(offered + "/readme.txt"), c.extracted);
    if (!c.extracted) {
      EXPECT_FALSE(PathExists(offered));
    }
    EXPECT_EQ(HostLaunches().size(), c.extracted ? 1u : 0u);
    EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_TRUE(Logged(c.logged)) << c.logged;
  }
  // Without a licence there is no page and no line about one.
  Arrange();
  remove(logPath.c_str());
  CurrentOptions.quiet = 1;
  CurrentOptions.logPath = logPath.c_str();
  HostSetLaunchEnd(1, 0);
  EXPECT_TRUE(RunPackage());
  EXPECT_EQ(HostLicencePagesShown(), 0u);
  EXPECT_FALSE(Logged("licence"));
}

// /T: an offered directory is replaced, as if typed into the dialog; a
// person still sees the dialog, now with /T's directory in it.
TEST_F(Unattended, TheTargetDirectoryReplacesTheOfferedOne) {
  for (int person = 0; person < 2; ++person) {
    SCOPED_TRACE(person ? "a person at the screen" : "/Q");
    Arrange();
    recipe.defaultDirectory = work / "offered";
    const std::string given = work / (person ? "given by hand" : "given quietly");
    CurrentOptions.targetDir = given.c_str();
    CurrentOptions.quiet = person ? 0 : 1;
    HostSetLaunchEnd(1, 5);
    ASSERT_TRUE(RunPackage());
    EXPECT_EQ(dialog.shown, person ? 1 : 0);
    if (person) {
      EXPECT_EQ(dialog.path, given);
    }
    EXPECT_EQ(ReadBytes(given + "/bin/app.exe"), TextBytes("MZ target"));
    EXPECT_FALSE(PathExists(work / "offered"));
    EXPECT_EQ(HostLaunches().at(0).targetPath, given + "\\bin\\app.exe");
    EXPECT_EQ(exitCode, person ? 0u : 5u);
  }
}

// A TEMP package makes its fresh directory under /T's directory, checks
// the space there and removes it afterwards.
TEST_F(Unattended, ATemporaryPackageMakesItsDirectoryUnderTheTargetDirectory) {
  ScratchDir base;
  CurrentOptions.targetDir = base.path.c_str();
  CurrentOptions.quiet = 1;
  recipe.archiveFlags = ArchiveKeepFiles;
  ASSERT_TRUE(RunPackage());
  const std::string target = HostLaunches().at(0).targetPath;
  EXPECT_EQ(target.substr(0, base.path.size() + 4), base.path + "\\QIB");
  const std::string dir = target.substr(base.path.size() + 1, target.size() - base.path.size() - 1 -
                                                                 strlen("\\bin\\app.exe"));
  EXPECT_EQ(ReadBytes(base / dir + "/bin/app.exe"), TextBytes("MZ target"));
  EXPECT_EQ(ReadBytes(base / dir + "/readme.txt"), TextBytes("read me"));

  // A /T directory that does not exist is made, with its parents, as for a
  // package that offers a directory; one that cannot be made (below a file)
  // is error 18 naming it.
  Arrange();
  const std::string missing = work / "missing\\deeper";
  CurrentOptions.targetDir = missing.c_str();
  CurrentOptions.quiet = 1;
  ASSERT_TRUE(RunPackage());
  EXPECT_EQ(HostLaunches().at(0).targetPath.substr(0, missing.size() + 4), missing + "\\QIB");

  Arrange();
  WriteBytes(work / "file", TextBytes("x"));
  const std::string underFile = work / "file\\sub";
  CurrentOptions.targetDir = underFile.c_str();
  CurrentOptions.quiet = 1;
  CurrentOptions.logPath = logPath.c_str();
  EXPECT_FALSE(RunPackage());
  EXPECT_EQ(exitCode, ExitCodeFailed);
  EXPECT_TRUE(Logged("error 18: Error ZRK018 : "));
  EXPECT_TRUE(Logged(underFile));
}

// /Q keeps the window hidden whatever the archive asks; /P leaves it to the
// archive, as a run without options does.
TEST_F(Unattended, QuietShowsNoWindowAndProgressOnlyLeavesItToTheArchive) {
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode == 0 ? "/Q" : mode == 1 ? "/P" : "no option");
    Arrange();
    CurrentOptions.quiet = mode == 0;
    CurrentOptions.progressOnly = mode == 1;
    ASSERT_TRUE(RunPackage());
    ASSERT_EQ(HostShowCalls().size(), 1u);
    EXPECT_EQ(HostShowCalls()[0].hidden, mode == 0 ? 1 : 0);
  }
}

// One line per event, each with its time, appended to what is there.
TEST_F(Unattended, TheLogTellsTheRunLineByLineAndIsAppendedTo) {
  WriteBytes(logPath, TextBytes("an earlier line\r\n"));
  CurrentOptions.logPath = logPath.c_str();
  CurrentOptions.quiet = 1;
  HostSetLaunchEnd(1, 0);
  ASSERT_TRUE(RunPackage());
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "an earlier line\r");
  const std::regex timed("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [^\r]+\r");
  for (size_t k = 1; k < lines.size(); ++k) EXPECT_TRUE(std::regex_match(lines[k], timed)) << lines[k];
  EXPECT_NE(lines[1].find("start: package " + package + ", stub "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(" /Q /L \"" + logPath + "\""), std::string::npos) << lines[1];
  for (const char* event : {"title, as the status line shows it: Please wait while Demo is unpacked",
                            "stage: verifying the archive", "free space: ", "extraction directory: ",
                            "file written: ", "\\readme.txt (7 bytes)", "\\bin\\app.exe (9 bytes)",
                            "registered for deletion at reboot: ", "stage: clean-up", "removed "})
    EXPECT_TRUE(Logged(event)) << event;
  EXPECT_NE(lines.back().find("end: succeeded, exit code 0"), std::string::npos);
}

// A log that cannot be written changes nothing: the same reports, with the
// same last error, the same result and exit code.
TEST_F(Unattended, ALogThatCannotBeWrittenChangesNothing) {
  const std::string unwritable = work / "no such directory" + "/run.log";
  for (const char* log : {"", unwritable.c_str()}) {
    SCOPED_TRACE(log);
    Arrange();
    CurrentOptions.logPath = log;
    recipe.archiveFlags = ArchiveExitCode;
    recipe.files[0].name = "..\\escape.txt";  // error 32
    EXPECT_FALSE(RunPackage());
    ASSERT_EQ(HostReports().size(), 1u);
    EXPECT_EQ(HostReports()[0].code, 32u);
    EXPECT_EQ(exitCode, ExitCodeFailed);

    Arrange();
    CurrentOptions.logPath = log;
    HostSetModulePath((work / "absent.exe").c_str());
    EXPECT_FALSE(RunExtraction(kMainWindow, &exitCode));
    ASSERT_EQ(HostReports().size(), 1u);
    EXPECT_EQ(HostReports()[0].systemError, SysErrorFileNotFound);
  }
  EXPECT_FALSE(PathExists(unwritable));
}

// The log's own calls keep the last error a report is still to name, as the
// system calls under them do not: a line that cannot be written (3, no such
// directory), one written to a new file, and one appended to a file that was
// there (where CreateFileA sets 183).
TEST_F(Unattended, WritingTheLogKeepsTheLastError) {
  const std::string unwritable = work / "no such directory" + "/run.log";
  const std::string fresh = work / "new.log", there = work / "there.log";
  WriteBytes(there, TextBytes("an earlier line\r\n"));
  for (const std::string& log : {unwritable, fresh, there}) {
    SCOPED_TRACE(log);
    CurrentOptions.logPath = log.c_str();
    SysSetLastError(SysErrorFileNotFound);
    StartRunLog();
    LogEvent("a line between a failure and its report");
    EXPECT_EQ(SysGetLastError(), SysErrorFileNotFound);
    EndRunLog();
    EXPECT_EQ(SysGetLastError(), SysErrorFileNotFound);
  }
  EXPECT_FALSE(PathExists(unwritable));
  for (const std::string& log : {fresh, there}) {
    const Bytes bytes = ReadBytes(log);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("a line between a failure and its report\r\n"),
              std::string::npos)
        << log;
  }
}

}  // namespace
