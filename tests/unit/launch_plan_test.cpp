#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "base/extract_job.h"
#include "base/format.h"
#include "launch/launch.h"
#include "launch/launch_control.h"
#include "platform/platform_control.h"
#include "run/options.h"

namespace {

class LaunchPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&job, 0, sizeof job);
    strcpy(job.modulePath, "C:\\Downloads\\package.exe");
    CurrentOptions = DefaultLaunchOptions;
  }
  void TearDown() override { HostResetPlatform(); }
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

// /A's arguments follow the package's (after a blank) exactly as given,
// for an ordinary target and for msiexec; the companion's line stays its own.
TEST_F(LaunchPlanTest, AddedArgumentsFollowThePackagesOwn) {
  struct Case {
    const char* what;
    const char* target;
    uint32_t flags;
    const char* packaged;
    const char* added;  // /A's text
    const char* commandLine;
    const char* parameters;
  } cases[] = {
      {"after the package's", "C:\\T\\app.exe", ArchiveTargetArguments, "/quiet", "ALLUSERS=1 /norestart \"a b\"",
       "APP.EXE /quiet ALLUSERS=1 /norestart \"a b\"", "/quiet ALLUSERS=1 /norestart \"a b\""},
      {"alone", "C:\\T\\app.exe", 0, "/quiet", "/S", "APP.EXE /S", "/S"},
      {"blanks kept", "C:\\T\\a b.exe", ArchiveTargetArguments, "", " x  ", "\"A B.EXE\"  x  ", " x  "},
      {"empty", "C:\\T\\app.exe", ArchiveTargetArguments, "/quiet", "", "APP.EXE /quiet", "/quiet"},
      {"msiexec's", "C:\\T\\a.msi", ArchiveInstallerTarget | ArchiveTargetArguments, "/qn", "PROP=1",
       "msiexec.exe /i \"C:\\T\\A.MSI\" /qn PROP=1", "/i \"C:\\T\\A.MSI\" /qn PROP=1"},
      {"msiexec's alone", "C:\\T\\a.msi", ArchiveInstallerTarget, "", "/qn PROP=1",
       "msiexec.exe /i \"C:\\T\\A.MSI\" /qn PROP=1", "/i \"C:\\T\\A.MSI\" /qn PROP=1"},
      {"the companion", "C:\\T\\qib_zar.exe", 0, "", "/quiet",
       "QIB_ZAR_32.EXE \"C:\\Work\" \"C:\\Downloads\\package.exe\"", "\"C:\\Work\" \"C:\\Downloads\\package.exe\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    strcpy(job.targetPath, c.target);
    job.header.archiveFlags = c.flags;
    char text[64];
    strcpy(text, c.packaged);
    job.targetArguments.text = text;
    CurrentOptions.addedArguments = c.added;
    ASSERT_TRUE(PlanLaunch(&job, "C:\\Work", &plan));
    EXPECT_STREQ(plan.commandLine, c.commandLine);
    EXPECT_STREQ(plan.commandLine + plan.argumentsAt, c.parameters);
  }
}

TEST_F(LaunchPlanTest, AddedArgumentsThatDoNotFitAreRefusedNotCut) {
  job.header.archiveFlags = ArchiveTargetArguments;
  static char packaged[] = "/q";
  job.targetArguments.text = packaged;
  // "APP.EXE /q", a blank and /A's text: 4,084 characters fit with the zero.
  for (size_t length : {LaunchCommandLineSize - 12, LaunchCommandLineSize - 11}) {
    std::string added(length, 'a');
    CurrentOptions.addedArguments = added.c_str();
    strcpy(job.targetPath, "C:\\T\\app.exe");
    EXPECT_EQ(PlanLaunch(&job, "C:\\Work", &plan), length == LaunchCommandLineSize - 12 ? 1 : 0) << length;
  }
}

// The first bytes of a program file whose optional header names `subsystem`.
std::string ProgramHeaders(uint16_t magic, uint16_t subsystem) {
  std::string image(0x200, '\0');
  image[0] = 'M', image[1] = 'Z';
  image[0x3C] = static_cast<char>(0x80);
  memcpy(&image[0x80], "PE\0\0", 4);
  image[0x80 + 20] = static_cast<char>(magic == 0x10B ? 224 : 240);  // SizeOfOptionalHeader
  image[0x80 + 24] = static_cast<char>(magic & 0xFF), image[0x80 + 25] = static_cast<char>(magic >> 8);
  image[0x80 + 24 + 68] = static_cast<char>(subsystem);
  return image;
}

// Under /Q a console program starts without a console window; a program
// with windows, any program without /Q, and a file that is no program start
// as before.
TEST_F(LaunchPlanTest, AConsoleTargetUnderQuietGetsNoConsoleWindow) {
  const struct {
    const char* what;
    std::string file;
    uint16_t quiet;
    uint16_t noWindow;
  } cases[] = {
      {"console, PE32, /Q", ProgramHeaders(0x10B, 3), 1, 1},
      {"console, PE32+, /Q", ProgramHeaders(0x20B, 3), 1, 1},
      {"console without /Q", ProgramHeaders(0x10B, 3), 0, 0},
      {"windows, /Q", ProgramHeaders(0x10B, 2), 1, 0},
      {"no program, /Q", std::string(0x200, 'x'), 1, 0},
      {"cut short, /Q", ProgramHeaders(0x10B, 3).substr(0, 0x80 + 24 + 60), 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostServeMemoryFile("C:\\T\\TOOL.EXE", c.file.data(), static_cast<uint32_t>(c.file.size()));
    CurrentOptions.quiet = c.quiet;
    strcpy(job.targetPath, "C:\\T\\tool.exe");
    SysSetLastError(1234);
    ASSERT_TRUE(PlanLaunch(&job, "C:\\Work", &plan));
    EXPECT_EQ(plan.noConsoleWindow, c.noWindow);
    EXPECT_EQ(SysGetLastError(), 1234u);  // the reading leaves no trace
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
