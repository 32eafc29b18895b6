#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "base/extract_job.h"
#include "launch/launch.h"
#include "run/options.h"

namespace {

class LaunchPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&job, 0, sizeof job);
    strcpy(job.modulePath, "C:\\Downloads\\package.exe");
    CurrentOptions = {"", 1, "", ""};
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

TEST_F(LaunchPlanTest, CompanionCommandLineTooLongIsRefusedNotCut) {
  strcpy(job.targetPath, "C:\\T\\x\\qib_zar.exe");
  std::string longDir(LaunchCommandLineSize, 'd');
  CurrentOptions.sourceDir = longDir.c_str();
  EXPECT_FALSE(PlanLaunch(&job, "C:\\Work", &plan));
}

}  // namespace
