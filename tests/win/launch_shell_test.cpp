// The start through the shell that the stub falls back to when
// CreateProcessA answers 740 (the target asks for administrator rights),
// run here with an ordinary target, fixture_target (built with the
// end-to-end fixtures), which records how it was started: ShellExecuteExA
// starts the file in the plan's directory with the plan's arguments, hands
// back its process, and the wait ends when the process has ended.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <map>
#include <string>

#include "launch/launch.h"
#include "launch/target_process.h"

namespace {

std::string ExeDirectory() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(0, path, MAX_PATH);
  std::string text(path, length);
  return text.substr(0, text.rfind('\\'));
}

std::string FixtureTarget() { return ExeDirectory() + "\\..\\e2e\\fixture_target.exe"; }

std::map<std::string, std::string> ReadRecord(const std::string& path) {
  std::map<std::string, std::string> record;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return record;
}

class ShellStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GetFileAttributesA(FixtureTarget().c_str()), INVALID_FILE_ATTRIBUTES)
        << "build the end-to-end fixtures: " << FixtureTarget();
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    workDir = std::string(temp) + "zerud-shell-start";
    CreateDirectoryA(workDir.c_str(), nullptr);
    recordPath = workDir + "\\target.record";
    DeleteFileA(recordPath.c_str());
    SetEnvironmentVariableA("ZERUD_FIXTURE_RECORD", recordPath.c_str());
    SetEnvironmentVariableA("ZERUD_FIXTURE_EXIT_CODE", "1603");
    // Long enough that a wait that did not wait would be seen.
    SetEnvironmentVariableA("ZERUD_FIXTURE_SLEEP_MS", "700");
    lstrcpyA(plan.directory, workDir.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableA("ZERUD_FIXTURE_RECORD", nullptr);
    SetEnvironmentVariableA("ZERUD_FIXTURE_EXIT_CODE", nullptr);
    SetEnvironmentVariableA("ZERUD_FIXTURE_SLEEP_MS", nullptr);
    DeleteFileA(recordPath.c_str());
    RemoveDirectoryA(workDir.c_str());
  }
  // The plan of a target started as "APP.EXE <arguments>".
  void Plan(const char* arguments, uint16_t companion) {
    lstrcpyA(plan.commandLine, "APP.EXE ");
    lstrcatA(plan.commandLine, arguments);
    plan.argumentsAt = 8;
    plan.companion = companion;
  }

  std::string workDir;
  std::string recordPath;
  LaunchPlan plan = {};
};

TEST_F(ShellStart, StartsTheFileInItsDirectoryWithItsArgumentsAndIsAwaited) {
  Plan("/quiet \"C:\\x y.log\"", 0);
  TargetProcess process = nullptr;
  ASSERT_TRUE(ShellExecuteOf(nullptr, FixtureTarget().c_str(), &plan, &process)) << GetLastError();
  ASSERT_NE(process, nullptr);
  DWORD priority = GetPriorityClass(GetCurrentProcess());

  EXPECT_TRUE(WaitForProcessEnd(process));
  EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0) << "the wait ended before the process";
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), priority);
  uint32_t exitCode = 0;
  EXPECT_TRUE(ReadProcessExitCode(process, &exitCode));
  EXPECT_EQ(exitCode, 1603u);
  CloseProcess(process);

  std::map<std::string, std::string> record = ReadRecord(recordPath);
  EXPECT_EQ(record["current_dir"], workDir);
  const std::string commandLine = record["command_line"];
  const std::string parameters = " /quiet \"C:\\x y.log\"";
  ASSERT_GE(commandLine.size(), parameters.size());
  EXPECT_EQ(commandLine.substr(commandLine.size() - parameters.size()), parameters) << commandLine;
  EXPECT_NE(commandLine.find("fixture_target.exe"), std::string::npos) << commandLine;
  // The show command a process created with this program's start-up
  // information would take.
  STARTUPINFOA startup;
  GetStartupInfoA(&startup);
  const int shown = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWNORMAL;
  EXPECT_EQ(record["show_window"], std::to_string(shown));
}

TEST_F(ShellStart, TheCompanionStartsHidden) {
  Plan("\"C:\\Source\" \"C:\\Source\\setup.exe\"", 1);
  TargetProcess process = nullptr;
  ASSERT_TRUE(ShellExecuteOf(nullptr, FixtureTarget().c_str(), &plan, &process)) << GetLastError();
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
  CloseProcess(process);
  std::map<std::string, std::string> record = ReadRecord(recordPath);
  EXPECT_EQ(record["show_window"], std::to_string(SW_HIDE));
}

// A program whose name holds a blank: the shell quotes the whole name as
// the target's first argument, as the direct start's command line does
// ("SET UP.EXE" /quiet), so the target reads the same arguments either way.
TEST_F(ShellStart, ANameWithABlankIsOneArgument) {
  const std::string program = workDir + "\\set up.exe";
  ASSERT_TRUE(CopyFileA(FixtureTarget().c_str(), program.c_str(), FALSE)) << GetLastError();
  Plan("/quiet", 0);
  TargetProcess process = nullptr;
  ASSERT_TRUE(ShellExecuteOf(nullptr, program.c_str(), &plan, &process)) << GetLastError();
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(WaitForProcessEnd(process));
  CloseProcess(process);
  DeleteFileA(program.c_str());
  const std::string commandLine = ReadRecord(recordPath)["command_line"];
  const std::string end = "set up.exe\" /quiet";
  ASSERT_GT(commandLine.size(), end.size()) << commandLine;
  EXPECT_EQ(commandLine[0], '"') << commandLine;
  EXPECT_EQ(commandLine.substr(commandLine.size() - end.size()), end) << commandLine;
}

TEST_F(ShellStart, AMissingFileFailsWithItsLastError) {
  Plan("", 0);
  TargetProcess process = nullptr;
  EXPECT_FALSE(ShellExecuteOf(nullptr, (workDir + "\\absent.exe").c_str(), &plan, &process));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(process, nullptr);
}

}  // namespace
