#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "base/extract_job.h"
#include "base/format.h"
#include "launch/launch.h"
#include "launch/launch_control.h"
#include "run/options.h"

namespace {

class LaunchPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&job, 0, sizeof job);
    strcpy(job.modulePath, "C:\\Downloads\\package.exe");
    CurrentOptions = DefaultLaunchOptions;
  }
  ExtractJob job;
  LaunchPlan plan;
};

TEST_F(LaunchPlanTest, OrdinaryTargetRunsInItsDirectoryUnderItsUpperCaseName) {
  strcpy(job.targetPath, "C:\\T\\QIB1.tmp\\bin\\setup-x.exe");
  ASSERT_TRUE(PlanLaunch(&job, "C:\\Work", &plan));
  EXPECT_STREQ(plan.directory, "C:\\T\\QIB1.tmp\\bin");
  EXPECT_STREQ(plan.commandLine, "SETUP-X.EXE");
  EXPECT_STREQ(job.targetPath, "C:\\T\\QIB1.tmp\\bin\\SETUP-X.EXE");  // only the name changes
  EXPECT_EQ(plan.companion, 0);
}

TEST_F(LaunchPlanTest, SpecialTargetStartsItsCompanionWithTheSourcePaths) {
  strcpy(job.targetPath, "C:\\T\\x\\Qib_Zar.exe");
  ASSERT_TRUE(PlanLaunch(&job, "C:\\Work", &plan));
  EXPECT_STREQ(job.targetPath, "C:\\T\\x\\QIB_ZAR_32.EXE");
  EXPECT_STREQ(plan.directory, "C:\\T\\x");
  // Without options: the current directory and the package file.
  EXPECT_STREQ(plan.commandLine, "QIB_ZAR_32.EXE \"C:\\Work\" \"C:\\Downloads\\package.exe\"");
  EXPECT_EQ(plan.companion, 1);

  strcpy(job.targetPath, "C:\\T\\x\\qib_zar.exe");
  CurrentOptions.sourceDir = "D:\\Media";
  CurrentOptions.sourcePackage = "D:\\Media\\setup.exe";
  ASSERT_TRUE(PlanLaunch(&job, "C:\\Work", &plan));
  EXPECT_STREQ(plan.commandLine, "QIB_ZAR_32.EXE \"D:\\Media\" \"D:\\Media\\setup.exe\"");
}

// When the stub could not learn its current directory, nothing stands in
// for it: an ordinary target does not need it, the companion takes /O
// instead, and without /O it is not started at all.
TEST_F(LaunchPlanTest, AnUnknownCurrentDirectoryIsNeverPassedOn) {
  const struct {
    const char* target;
    const char* sourceDir;  // the /O option, "" when not given
    const char* commandLine;  // null: refused
  } cases[] = {
      {"C:\\T\\bin\\app.exe", "", "APP.EXE"},
      {"C:\\T\\x\\qib_zar.exe", "D:\\Media", "QIB_ZAR_32.EXE \"D:\\Media\" \"C:\\Downloads\\package.exe\""},
      {"C:\\T\\x\\qib_zar.exe", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + ", /O '" + c.sourceDir + "'");
    strcpy(job.targetPath, c.target);
    CurrentOptions.sourceDir = c.sourceDir;
    memset(&plan, 0x5A, sizeof plan);
    SysOk planned = PlanLaunch(&job, nullptr, &plan);
    EXPECT_EQ(planned, c.commandLine ? 1 : 0);
    if (planned) {
      EXPECT_STREQ(plan.commandLine, c.commandLine);
    }
  }
}

TEST_F(LaunchPlanTest, CompanionNameThatDoesNotFitIsRefused) {
  memset(job.targetPath, 'a', SysPathChars - 13);
  strcpy(job.targetPath + SysPathChars - 13, "\\qib_zar.exe");  // 259 characters in all
  EXPECT_FALSE(PlanLaunch(&job, "C:\\Work", &plan));
}

// The package's arguments follow an ordinary target's name, only under
// ArchiveTargetArguments; the companion keeps its own command line.
TEST_F(LaunchPlanTest, ArgumentsFollowTheNameOnlyWhenThePackageSaysSo) {
  struct Case {
    const char* what;
    const char* target;
    uint32_t flags;
    const char* arguments;  // the header's last string
    const char* commandLine;
    const char* parameters;  // from argumentsAt on
    const char* program = nullptr;  // null: the target itself
  } cases[] = {
      {"arguments", "C:\\T\\bin\\app.exe", ArchiveTargetArguments, "/quiet \"D:\\x y\"",
       "APP.EXE /quiet \"D:\\x y\"", "/quiet \"D:\\x y\""},
      {"the same text without the flag", "C:\\T\\bin\\app.exe", 0, "/quiet", "APP.EXE", ""},
      // A name with a blank is one argument, quoted; the parameters are the same.
      {"a name with a blank", "C:\\T\\bin\\Setup Tool.exe", ArchiveTargetArguments, "/S C:\\z.exe",
       "\"SETUP TOOL.EXE\" /S C:\\z.exe", "/S C:\\z.exe"},
      {"a name with a blank, no arguments", "C:\\T\\a b.exe", 0, "", "\"A B.EXE\"", ""},
      {"the flag with an empty text", "C:\\T\\bin\\app.exe", ArchiveTargetArguments, "", "APP.EXE", ""},
      {"the companion", "C:\\T\\qib_zar.exe", ArchiveTargetArguments, "/quiet",
       "QIB_ZAR_32.EXE \"C:\\Work\" \"C:\\Downloads\\package.exe\"", "\"C:\\Work\" \"C:\\Downloads\\package.exe\""},
      // A Windows Installer package: msiexec.exe of the system directory
      // installs it, the package's full path quoted, the arguments after it.
      {"an installer", "C:\\T\\d x\\Setup.msi", ArchiveInstallerTarget | ArchiveTargetArguments, "/qn REBOOT=R",
       "msiexec.exe /i \"C:\\T\\d x\\SETUP.MSI\" /qn REBOOT=R", "/i \"C:\\T\\d x\\SETUP.MSI\" /qn REBOOT=R",
       HostSystemDirectory "\\msiexec.exe"},
      {"an installer without arguments", "C:\\T\\a.msi", ArchiveInstallerTarget, "/qn",
       "msiexec.exe /i \"C:\\T\\A.MSI\"", "/i \"C:\\T\\A.MSI\"", HostSystemDirectory "\\msiexec.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    strcpy(job.targetPath, c.target);
    job.header.archiveFlags = c.flags;
    char text[64];
    strcpy(text, c.arguments);
    job.targetArguments.text = text;
    ASSERT_TRUE(PlanLaunch(&job, "C:\\Work", &plan));
    EXPECT_STREQ(plan.commandLine, c.commandLine);
    EXPECT_STREQ(plan.commandLine + plan.argumentsAt, c.parameters);
    EXPECT_STREQ(plan.program, c.program ? c.program : job.targetPath);
    EXPECT_STREQ(plan.directory, std::string(job.targetPath, strrchr(job.targetPath, '\\')).c_str());
  }
}

TEST_F(LaunchPlanTest, ArgumentsThatDoNotFitAreRefusedNotCut) {
  job.header.archiveFlags = ArchiveTargetArguments;
  // "APP.EXE", a blank and the arguments: 4,095 characters fit the buffer
  // with its zero, one more does not.
  for (size_t length : {LaunchCommandLineSize - 9, LaunchCommandLineSize - 8}) {
    std::string arguments(length, 'a');
    job.targetArguments.text = &arguments[0];
    strcpy(job.targetPath, "C:\\T\\app.exe");
    EXPECT_EQ(PlanLaunch(&job, "C:\\Work", &plan), length == LaunchCommandLineSize - 9 ? 1 : 0) << length;
  }
}

TEST_F(LaunchPlanTest, CompanionCommandLineTooLongIsRefusedNotCut) {
  strcpy(job.targetPath, "C:\\T\\x\\qib_zar.exe");
  std::string longDir(LaunchCommandLineSize, 'd');
  CurrentOptions.sourceDir = longDir.c_str();
  EXPECT_FALSE(PlanLaunch(&job, "C:\\Work", &plan));
}

}  // namespace
