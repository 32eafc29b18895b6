// Starting the target's process and awaiting it, through the process seam's
// host stand-ins: CreateProcessA first; on error 740 (the target's manifest
// asks for administrator rights) ShellExecuteExA with the same file,
// arguments and directory, whose process is awaited in the same way.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "base/extract_job.h"
#include "base/format.h"
#include "launch/launch.h"
#include "launch/launch_control.h"
#include "platform/platform.h"
#include "run/host_reset.h"
#include "run/options.h"

namespace {

SysWindow const kOwner = reinterpret_cast<SysWindow>(0x77);
constexpr uint32_t ErrorAccessDenied = 5;

class LaunchProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    HostResetControls();
    memset(&job, 0, sizeof job);
    strcpy(job.modulePath, "C:\\Downloads\\package.exe");
    CurrentOptions = DefaultLaunchOptions;
    arguments = "/quiet /log \"C:\\x y.log\"";
  }
  void TearDown() override { HostResetControls(); }

  // Plans the target `name` in C:\T\QIB1.tmp\bin and starts it.
  SysOk Start(const char* name, uint32_t flags = ArchiveTargetArguments) {
    strcpy(job.targetPath, (std::string("C:\\T\\QIB1.tmp\\bin\\") + name).c_str());
    job.header.archiveFlags = flags;
    job.targetArguments.text = &arguments[0];
    EXPECT_TRUE(PlanLaunch(&job, "C:\\Work", &plan));
    SysSetLastError(0);
    return StartTargetProcess(kOwner, &job, &plan, &process);
  }

  ExtractJob job;
  LaunchPlan plan;
  TargetProcess process = nullptr;
  std::string arguments;
};

TEST_F(LaunchProcess, AnOrdinaryStartIsCreatedAwaitedAndItsExitCodeKept) {
  HostProcessScript script;
  script.exitCode = 1603;
  HostSetProcessScript(script);
  ASSERT_TRUE(Start("app.exe"));
  ASSERT_EQ(HostProcessStarts().size(), 1u);
  const HostProcessStart& start = HostProcessStarts()[0];
  EXPECT_EQ(start.call, HostCreateProcess);
  EXPECT_EQ(start.program, "C:\\T\\QIB1.tmp\\bin\\APP.EXE");
  EXPECT_EQ(start.commandLine, "APP.EXE " + arguments);
  EXPECT_FALSE(start.hidden);

  AwaitTargetProcess(&job, &plan, process);
  EXPECT_EQ(HostAwaitedProcesses(), std::vector<TargetProcess>{HostCreatedProcess});
  EXPECT_EQ(HostClosedProcesses(), std::vector<TargetProcess>{HostCreatedProcess});
  EXPECT_EQ(job.targetAwaited, 1);
  EXPECT_EQ(job.targetExitCode, 1603u);
}

// Error 740: the shell starts the same file in the same directory with the
// same arguments, and that process is awaited like any other.
TEST_F(LaunchProcess, ElevationRequiredGoesThroughTheShellAndIsAwaited) {
  HostProcessScript script;
  script.createError = SysErrorElevationRequired;
  script.exitCode = 7;
  for (uint32_t flags : {ArchiveTargetArguments, 0u}) {
    SCOPED_TRACE(flags ? "with arguments" : "without arguments");
    HostResetLaunches();
    HostSetProcessScript(script);
    job.targetAwaited = 0;
    ASSERT_TRUE(Start("setup.exe", flags));
    ASSERT_EQ(HostProcessStarts().size(), 2u);
    EXPECT_EQ(HostProcessStarts()[0].call, HostCreateProcess);
    const HostProcessStart& shell = HostProcessStarts()[1];
    EXPECT_EQ(shell.call, HostShellExecute);
    EXPECT_EQ(shell.owner, kOwner);
    EXPECT_EQ(shell.program, "C:\\T\\QIB1.tmp\\bin\\SETUP.EXE");
    EXPECT_EQ(shell.commandLine, flags ? arguments : "");
    EXPECT_EQ(shell.directory, "C:\\T\\QIB1.tmp\\bin");
    EXPECT_FALSE(shell.hidden);

    AwaitTargetProcess(&job, &plan, process);
    EXPECT_EQ(HostAwaitedProcesses(), std::vector<TargetProcess>{HostShellProcess});
    EXPECT_EQ(HostClosedProcesses(), std::vector<TargetProcess>{HostShellProcess});
    EXPECT_EQ(job.targetAwaited, 1);
    EXPECT_EQ(job.targetExitCode, 7u);
  }
}

// Only error 740 calls for the shell; a refused consent is the user's
// cancel, any other failure a plain failure, each with its last error.
TEST_F(LaunchProcess, FailuresKeepTheirLastError) {
  struct Case {
    const char* what;
    uint32_t createError;
    uint32_t shellError;
    size_t starts;
    uint16_t cancelled;
  } cases[] = {
      {"not a program", ErrorAccessDenied, 0, 1, 0},
      {"the user refuses consent", SysErrorElevationRequired, SysErrorCancelled, 2, 1},
      {"the shell fails", SysErrorElevationRequired, SysErrorFileNotFound, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostResetLaunches();
    HostProcessScript script;
    script.createError = c.createError;
    script.shellError = c.shellError;
    HostSetProcessScript(script);
    job.userCancelled = 0;
    EXPECT_FALSE(Start("app.exe"));
    EXPECT_EQ(SysGetLastError(), c.shellError ? c.shellError : c.createError);
    EXPECT_EQ(HostProcessStarts().size(), c.starts);
    EXPECT_EQ(job.userCancelled, c.cancelled);
    EXPECT_EQ(process, nullptr);
  }
}

// The companion keeps its command line and stays hidden through the shell
// too, and is not awaited; nor is a start for which the shell hands back no
// process, nor a process whose wait fails. A target whose end cannot be
// learnt, for want of a process or because the wait failed, is marked so:
// its files must stay.
TEST_F(LaunchProcess, WhatIsNotAwaited) {
  struct Case {
    const char* what;
    const char* name;
    bool shellGivesProcess;
    bool waitEnds;
    std::vector<TargetProcess> awaited;
    uint16_t unwatched;
  } cases[] = {
      {"the companion", "qib_zar.exe", true, true, {}, 0},
      {"the companion, no process from the shell", "qib_zar.exe", false, true, {}, 0},
      {"no process from the shell", "app.exe", false, true, {}, 1},
      {"a failed wait", "app.exe", true, false, {HostShellProcess}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostResetLaunches();
    HostProcessScript script;
    script.createError = SysErrorElevationRequired;
    script.shellGivesProcess = c.shellGivesProcess;
    script.waitEnds = c.waitEnds;
    script.exitCode = 9;
    HostSetProcessScript(script);
    job.targetAwaited = 0;
    job.targetUnwatched = 0;
    ASSERT_TRUE(Start(c.name));
    AwaitTargetProcess(&job, &plan, process);
    EXPECT_EQ(job.targetUnwatched, c.unwatched);
    EXPECT_EQ(HostAwaitedProcesses(), c.awaited);
    EXPECT_EQ(job.targetAwaited, 0);
    EXPECT_EQ(HostClosedProcesses().size(), c.shellGivesProcess ? 1u : 0u);
  }
}

TEST_F(LaunchProcess, TheCompanionGoesThroughTheShellHiddenWithItsOwnCommandLine) {
  HostProcessScript script;
  script.createError = SysErrorElevationRequired;
  HostSetProcessScript(script);
  ASSERT_TRUE(Start("qib_zar.exe"));
  ASSERT_EQ(HostProcessStarts().size(), 2u);
  EXPECT_TRUE(HostProcessStarts()[0].hidden);
  const HostProcessStart& shell = HostProcessStarts()[1];
  EXPECT_EQ(shell.program, "C:\\T\\QIB1.tmp\\bin\\QIB_ZAR_32.EXE");
  EXPECT_EQ(shell.commandLine, "\"C:\\Work\" \"C:\\Downloads\\package.exe\"");
  EXPECT_TRUE(shell.hidden);
}

}  // namespace

namespace {

// Waiting for the whole process tree (ArchiveWaitForAll): the target joins a
// group, on either way of starting it, and the group is awaited after the
// target; without the flag, for the companion, or where the system makes no
// group, the target alone is awaited, with its own exit code either way.
TEST_F(LaunchProcess, WaitingForAllAwaitsTheTargetsGroupAfterTheTarget) {
  const struct Case {
    const char* what;
    uint32_t flags;
    const char* name;
    uint32_t createError;  // 740: started through the shell
    bool groupCreatable;
    bool groupAccepts;
    std::vector<std::string> calls;
  } cases[] = {
      {"flag clear", 0, "app.exe", 0, true, true, {}},
      {"created", ArchiveWaitForAll, "app.exe", 0, true, true, {"create", "add", "wait", "close"}},
      {"through the shell", ArchiveWaitForAll, "app.exe", 740, true, true, {"create", "add", "wait", "close"}},
      {"no group to be had", ArchiveWaitForAll, "app.exe", 0, false, true, {"create"}},
      // The Windows side's wait then returns at once: its group holds nothing.
      {"the group refuses the target", ArchiveWaitForAll, "app.exe", 0, true, false, {"create", "add", "wait", "close"}},
      {"the companion", ArchiveWaitForAll, "qib_zar.exe", 0, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostResetControls();
    HostProcessScript script;
    script.createError = c.createError;
    script.groupCreatable = c.groupCreatable;
    script.groupAccepts = c.groupAccepts;
    script.exitCode = 7;
    HostSetProcessScript(script);
    job.targetAwaited = 0;
    ASSERT_TRUE(Start(c.name, c.flags));
    AwaitTargetProcess(&job, &plan, process);
    EXPECT_EQ(HostGroupCalls(), c.calls);
    const bool companion = strcmp(c.name, "qib_zar.exe") == 0;
    EXPECT_EQ(HostAwaitedProcesses().size(), companion ? 0u : 1u);
    if (!companion) {
      EXPECT_EQ(job.targetExitCode, 7u);
    }
  }
}

// A wait for the group that fails says nothing of its processes' end: the
// files stay, although the target itself was awaited.
TEST_F(LaunchProcess, AFailedWaitForTheGroupKeepsTheFiles) {
  HostProcessScript script;
  script.groupWaitEnds = false;
  script.exitCode = 5;
  HostSetProcessScript(script);
  job.targetAwaited = 0;
  job.targetUnwatched = 0;
  ASSERT_TRUE(Start("app.exe", ArchiveWaitForAll));
  AwaitTargetProcess(&job, &plan, process);
  EXPECT_EQ(HostGroupCalls(), (std::vector<std::string>{"create", "add", "wait", "close"}));
  EXPECT_EQ(job.targetAwaited, 1);
  EXPECT_EQ(job.targetExitCode, 5u);
  EXPECT_EQ(job.targetUnwatched, 1);
}

// A start that fails lets go of the group it made.
TEST_F(LaunchProcess, AFailedStartClosesItsGroup) {
  HostProcessScript script;
  script.createError = ErrorAccessDenied;
  HostSetProcessScript(script);
  EXPECT_FALSE(Start("app.exe", ArchiveWaitForAll));
  EXPECT_EQ(SysGetLastError(), ErrorAccessDenied);
  EXPECT_EQ(HostGroupCalls(), (std::vector<std::string>{"create", "close"}));
}

}  // namespace
