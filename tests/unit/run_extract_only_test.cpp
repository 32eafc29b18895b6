// /X DIR, extract only: the package is checked and its files extracted into
// DIR itself, made with its parents, for a TEMP package as for one that
// offers a directory; the target is not started, nothing is removed and
// nothing registered for deletion at reboot, with or without /Q and /P.
#include <stdlib.h>
#include <string.h>

#include <sstream>

#include "archive_test_support.h"
#include "run_test_support.h"
#include "base/format.h"
#include "extractdir/choose_directory.h"
#include "extractdir/choose_directory_control.h"
#include "launch/launch_control.h"
#include "pack/archive_writer.h"
#include "platform/platform_control.h"
#include "run/options.h"
#include "run/run.h"
#include "ui/ui_control.h"

namespace {

intptr_t CountDirectoryDialog(SysWindow, char*, void* context) {
  ++*static_cast<int*>(context);
  return DirectoryDialogExtract;
}

class ExtractOnly : public WholeRunTest {
 protected:
  void SetUp() override {
    WholeRunTest::SetUp();
    Arrange();
  }
  void Arrange() {
    HostResetControls();
    CurrentOptions = DefaultLaunchOptions;
    HostSetDiskFreeSpace(8, 512, 100000, 200000);
    dialogs = 0;
    HostSetDirectoryDialogHandler(CountDirectoryDialog, &dialogs);
    recipe = DemoRunRecipe();
  }
  std::string Log() {
    const Bytes bytes = ReadBytes(logPath);
    return std::string(bytes.begin(), bytes.end());
  }

  int dialogs = 0;
};

TEST_F(ExtractOnly, EveryFileGoesIntoTheDirectoryAndNothingElseHappens) {
  for (const char* offered : {ArchiveTempDirectoryName, "C:\\Offered"}) {
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(std::string(offered) + (mode == 0 ? ", no other option" : mode == 1 ? ", /Q" : ", /P"));
      Arrange();
      recipe.defaultDirectory = offered;
      recipe.archiveFlags = ArchiveExitCode;  // the code of a run that started nothing
      const std::string made = std::string("out dir ") + char('0' + mode);
      const std::string out = work / made + "\\parent\\x";  // the missing parents made too
      const std::string onDisk = work / made + "/parent/x";
      CurrentOptions.extractOnly = 1;
      CurrentOptions.extractOnlyDir = out.c_str();
      CurrentOptions.cleanupDir = "C:\\Launcher";  // not registered either
      CurrentOptions.quiet = mode == 1;
      CurrentOptions.progressOnly = mode == 2;
      CurrentOptions.logPath = logPath.c_str();
      remove(logPath.c_str());
      ASSERT_TRUE(RunPackage());
      EXPECT_EQ(exitCode, 0u);
      EXPECT_EQ(ReadBytes(onDisk + "/bin/app.exe"), TextBytes("MZ target"));
      EXPECT_EQ(ReadBytes(onDisk + "/readme.txt"), TextBytes("read me"));
      EXPECT_TRUE(HostLaunches().empty());
      EXPECT_TRUE(HostRebootMoves().empty());
      EXPECT_TRUE(HostReports().empty());
      EXPECT_EQ(dialogs, 0);
      const std::string log = Log();
      EXPECT_NE(log.find(" /X \"" + out + "\""), std::string::npos);
      EXPECT_NE(log.find("extraction directory: " + out + "\r\n"), std::string::npos);
      EXPECT_NE(log.find("extract only: the target is not started"), std::string::npos);
      EXPECT_NE(log.find("extract only: not registered for deletion at reboot: C:\\Launcher"), std::string::npos);
      EXPECT_EQ(log.find("removed "), std::string::npos);
      EXPECT_NE(log.find("end: succeeded, exit code 0"), std::string::npos);
    }
  }
  EXPECT_FALSE(PathExists(work / "C:\\Offered"));
}

// The package is checked as in every run: a damaged one extracts nothing
// that stays unchecked and ends with the failure's code.
TEST_F(ExtractOnly, ADamagedPackageFailsAsInEveryRun) {
  const std::string out = work / "out";
  CurrentOptions.extractOnly = 1;
  CurrentOptions.extractOnlyDir = out.c_str();
  CurrentOptions.quiet = 1;
  EXPECT_FALSE(RunPackage(true));
  EXPECT_EQ(exitCode, ExitCodeFailed);
  EXPECT_TRUE(HostLaunches().empty());
  EXPECT_FALSE(PathExists(out + "/bin/app.exe"));
}

// /X without a directory has nowhere to go: it fails before a file is
// written, and never runs the package as if /X had not been given.
TEST_F(ExtractOnly, WithoutADirectoryItFailsAndStartsNothing) {
  CurrentOptions.extractOnly = 1;
  CurrentOptions.targetDir = (work / "given by /T").c_str();
  ASSERT_FALSE(RunPackage());
  ASSERT_EQ(HostReports().size(), 1u);
  EXPECT_EQ(HostReports()[0].code, 47u);
  EXPECT_TRUE(HostLaunches().empty());
  EXPECT_FALSE(PathExists(work / "given by /T"));
}

// A directory that cannot be made: Abort ends the run, with or without a
// person at the screen; no dialog is offered instead, /X named the place.
TEST_F(ExtractOnly, ADirectoryThatCannotBeMadeEndsTheRunAtAbort) {
  WriteBytes(work / "file", TextBytes("x"));
  const std::string out = work / "file\\sub";
  int reports = 0;
  HostSetReportHandler(
      [](const ErrorRequest&, void* context) {
        ++*static_cast<int*>(context);
        return ChoiceAbort;
      },
      &reports);
  CurrentOptions.extractOnly = 1;
  CurrentOptions.extractOnlyDir = out.c_str();
  recipe.archiveFlags = ArchiveExitCode;
  EXPECT_FALSE(RunPackage());
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(exitCode, ExitCodeFailed);
}

}  // namespace
