// The whole extraction run on the host: the stages in order, stopping at
// the first failure, and the clean-up that follows whatever the outcome.
#include <stdlib.h>
#include <string.h>

#include "archive_test_support.h"
#include "base/format.h"
#include "extractdir/choose_directory.h"
#include "extractdir/choose_directory_control.h"
#include "launch/launch_control.h"
#include "pack/archive_writer.h"
#include "platform/platform_control.h"
#include "prereq/component_control.h"
#include "run/options.h"
#include "run/run.h"
#include "ui/resources.h"
#include "ui/ui_control.h"

namespace {

SysWindow const kMainWindow = reinterpret_cast<SysWindow>(0x77);

class Run : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    LanguageBase = 0;
    CurrentOptions = DefaultLaunchOptions;
    savedTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", temp.path.c_str(), 1);
    HostSetDiskFreeSpace(8, 512, 100000, 200000);
    recipe = DemoRunRecipe();
  }
  void TearDown() override {
    setenv("TMPDIR", savedTmp.c_str(), 1);
    HostTest::TearDown();
  }
  SysOk RunPackage() {
    std::string error;
    EXPECT_TRUE(WritePackage(package, recipe, &error)) << error;
    HostSetModulePath(package.c_str());
    return RunExtraction(kMainWindow, &exitCode);
  }
  std::vector<std::string> RegisteredPaths() {
    std::vector<std::string> paths;
    for (const HostRebootMove& move : HostRebootMoves()) paths.push_back(move.existingPath);
    return paths;
  }

  ScratchDir temp;
  ScratchDir work;
  std::string package = work / "setup.exe";
  std::string savedTmp;
  PackageRecipe recipe;
  uint32_t exitCode = 0xDEADu;
};

TEST_F(Run, TemporaryPackageIsExtractedLaunchedAndRemoved) {
  ASSERT_TRUE(RunPackage());
  ASSERT_EQ(HostLaunches().size(), 1u);
  std::string target = HostLaunches()[0].targetPath;
  std::string dir = target.substr(0, target.size() - strlen("\\bin\\app.exe"));
  EXPECT_EQ(target.substr(dir.size()), "\\bin\\app.exe");
  // The status line got the title; the temporary directory is gone again.
  ASSERT_FALSE(HostStatusTexts().empty());
  EXPECT_EQ(HostStatusTexts().back(), "Please wait while Demo is unpacked and tested for integrity.");
  EXPECT_FALSE(PathExists(temp / dir.substr(dir.find_last_of("\\/") + 1)));
  // Registered for deletion at reboot: the directory first, then what was made in it.
  EXPECT_EQ(RegisteredPaths(), (std::vector<std::string>{dir, dir + "\\readme.txt", dir + "\\bin", target}));
  EXPECT_TRUE(HostReports().empty());
}

TEST_F(Run, KeepFilesLeavesTheTemporaryDirectory) {
  recipe.archiveFlags = ArchiveKeepFiles;
  ASSERT_TRUE(RunPackage());
  std::string target = HostLaunches().at(0).targetPath;
  std::string name = target.substr(0, target.size() - strlen("\\bin\\app.exe"));
  name = name.substr(name.find_last_of("\\/") + 1);
  EXPECT_EQ(ReadBytes(temp / name + "/bin/app.exe"), TextBytes("MZ target"));
}

// A target started through the shell without a process to wait for may run
// on after the stub: its directory stays, registered for deletion at reboot.
TEST_F(Run, AnUnwatchedTargetKeepsItsFiles) {
  HostSetLaunchUnwatched(true);
  ASSERT_TRUE(RunPackage());
  std::string target = HostLaunches().at(0).targetPath;
  std::string dir = target.substr(0, target.size() - strlen("\\bin\\app.exe"));
  EXPECT_EQ(ReadBytes(temp / dir.substr(dir.find_last_of("\\/") + 1) + "/bin/app.exe"), TextBytes("MZ target"));
  EXPECT_EQ(RegisteredPaths(), (std::vector<std::string>{dir, dir + "\\readme.txt", dir + "\\bin", target}));
}

TEST_F(Run, FailedExtractionStillRemovesTheDirectoryAndRegistersCleanup) {
  recipe.files[1].name = "..\\escape.exe";  // refused: error 32 before anything is made
  CurrentOptions.cleanupDir = "C:\\Launcher";
  EXPECT_FALSE(RunPackage());
  ASSERT_EQ(HostReports().size(), 1u);
  EXPECT_EQ(HostReports()[0].code, 32u);
  EXPECT_TRUE(HostLaunches().empty());
  std::vector<std::string> registered = RegisteredPaths();
  ASSERT_GE(registered.size(), 3u);
  std::string dir = registered[0];
  EXPECT_FALSE(PathExists(temp / dir.substr(dir.find_last_of("\\/") + 1)));
  EXPECT_EQ(std::vector<std::string>(registered.end() - 3, registered.end()),
            (std::vector<std::string>{"C:\\Launcher", "C:\\Launcher\\Drasket.exe", "C:\\Launcher"}));
}

TEST_F(Run, UnopenablePackageIsError2AndCleanupRegistrationsStillHappen) {
  CurrentOptions.cleanupDir = "C:\\L";
  HostSetModulePath((work / "absent.exe").c_str());
  EXPECT_FALSE(RunExtraction(kMainWindow, &exitCode));
  ASSERT_EQ(HostReports().size(), 1u);
  EXPECT_EQ(HostReports()[0].code, 2u);
  EXPECT_EQ(HostReports()[0].disabledButtons, 6u);
  EXPECT_EQ(HostReports()[0].detail1, work / "absent.exe");
  EXPECT_NE(HostReports()[0].systemError, 0u);
  EXPECT_TRUE(HostStatusTexts().empty());
  EXPECT_EQ(RegisteredPaths(), (std::vector<std::string>{"C:\\L", "C:\\L\\Drasket.exe", "C:\\L"}));
}

TEST_F(Run, MissingModulePathIsError1) {
  HostSetModulePath(nullptr);
  EXPECT_FALSE(RunExtraction(kMainWindow, &exitCode));
  ASSERT_EQ(HostReports().size(), 1u);
  EXPECT_EQ(HostReports()[0].code, 1u);
  EXPECT_FALSE(HostReports()[0].hasDetail1);
}

TEST_F(Run, DamagedArchiveStopsBeforeTheDirectoryStage) {
  recipe.trailer = {1, 2, 3};
  ASSERT_TRUE(WritePackage(package, recipe, nullptr));
  Bytes bytes = ReadBytes(package);
  bytes.back() ^= 0x01;  // one flipped bit after the last record
  WriteBytes(package, bytes);
  HostSetModulePath(package.c_str());
  EXPECT_FALSE(RunExtraction(kMainWindow, &exitCode));
  ASSERT_EQ(HostReports().size(), 1u);
  EXPECT_EQ(HostReports()[0].code, 13u);
  EXPECT_TRUE(HostRebootMoves().empty());  // no directory was made
  EXPECT_TRUE(HostLaunches().empty());
}

TEST_F(Run, RunResultIsTheLaunchResult) {
  HostSetLaunchResult(0);
  EXPECT_FALSE(RunPackage());
  EXPECT_EQ(HostLaunches().size(), 1u);
}

intptr_t CancelDirectoryDialog(SysWindow, char*, void*) { return DirectoryDialogCancel; }

// With ArchiveExitCode the exit code tells how the run ended; without it, it
// is 0 whatever happened.
TEST_F(Run, ExitCodeTellsHowTheRunEndedOnlyWhenThePackageAsksForIt) {
  struct Case {
    const char* what;
    void (*arrange)(PackageRecipe* recipe);
    SysOk result;
    uint32_t reported;  // the error reported, 0 for none
    uint32_t exitCode;  // with ArchiveExitCode
  } cases[] = {
      {"the target ends with 1603", [](PackageRecipe*) { HostSetLaunchEnd(1, 1603); }, 1, 0, 1603},
      {"the target ends with 0", [](PackageRecipe*) { HostSetLaunchEnd(1, 0); }, 1, 0, 0},
      {"the target ends with 7", [](PackageRecipe*) { HostSetLaunchEnd(1, 7); }, 1, 0, 7},
      {"the companion, not awaited", [](PackageRecipe*) { HostSetLaunchEnd(0, 7); }, 1, 0, 0},
      {"Cancel in the Extraction Directory dialog",
       [](PackageRecipe* recipe) {
         recipe->defaultDirectory = "C:\\Product";
         HostSetDirectoryDialogHandler(CancelDirectoryDialog, nullptr);
       },
       0, 0, ExitCodeUserCancelled},
      {"Cancel in the information dialog",
       [](PackageRecipe* recipe) {
         recipe->internetInfoUrl = "https://example.com/";
         HostComponentLibrary("schannel.dll").present = false;
         HostSetInfoDialogResult(1);
       },
       0, 0, ExitCodeUserCancelled},
      {"an information dialog that cannot be shown",
       [](PackageRecipe* recipe) {
         recipe->internetInfoUrl = "https://example.com/";
         HostComponentLibrary("schannel.dll").present = false;
         HostSetInfoDialogResult(-1);
       },
       0, 0, ExitCodeFailed},
      {"a file whose data cannot be decoded (error 36)",
       [](PackageRecipe* recipe) { recipe->files[0].imploded = {0, 9, 0, 0, 0, 0}; }, 0, ErrorExplodeDictionary,
       ExitCodeFailed},
      {"the target cannot be started", [](PackageRecipe*) { HostSetLaunchResult(0); }, 0, 0, ExitCodeFailed},
  };
  for (const Case& c : cases) {
    for (uint32_t flags : {ArchiveExitCode, 0u}) {
      SCOPED_TRACE(std::string(c.what) + (flags ? ", with the flag" : ", without it"));
      HostResetControls();
      HostSetDiskFreeSpace(8, 512, 100000, 200000);
      PackageRecipe saved = recipe;
      recipe.archiveFlags = flags;
      c.arrange(&recipe);
      exitCode = 0xDEADu;
      const SysOk result = RunPackage();
      EXPECT_EQ(result, c.result);
      ASSERT_EQ(HostReports().size(), c.reported ? 1u : 0u);
      if (c.reported) {
        EXPECT_EQ(HostReports()[0].code, c.reported);
      }
      EXPECT_EQ(exitCode, flags ? c.exitCode : 0u);
      recipe = saved;
    }
  }
}

}  // namespace
