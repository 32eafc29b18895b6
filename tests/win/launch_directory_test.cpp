// The target starts in its own directory or not at all: a directory another
// program holds without sharing cannot be entered, and the launch is error
// 42 with the system's error, nothing started and the stub's own current
// directory as it was. Run quietly, so that the report is a log line.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/extract_job.h"
#include "base/launch_options.h"
#include "base/run_log.h"
#include "launch/launch.h"

namespace {

// A program that would start: fixture_target, built with the end-to-end
// fixtures, so that only the directory can stop it.
std::string FixtureTarget() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(0, path, MAX_PATH);
  std::string text(path, length);
  return text.substr(0, text.rfind('\\')) + "\\..\\e2e\\fixture_target.exe";
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TargetDirectory, ADirectoryThatCannotBeEnteredIsError42WithTheSystemsError) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string dir = std::string(temp) + "zerud-held-target";
  const std::string target = dir + "\\app.exe";
  const std::string log = std::string(temp) + "zerud-held-target.log";
  CreateDirectoryA(dir.c_str(), nullptr);
  ASSERT_TRUE(CopyFileA(FixtureTarget().c_str(), target.c_str(), FALSE)) << FixtureTarget();
  DeleteFileA(log.c_str());
  // Held as a concurrent clean-up or scanner may hold it: no sharing.
  HANDLE held = CreateFileA(dir.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_FALSE(SetCurrentDirectoryA(dir.c_str())) << "the held directory could be entered";
  const DWORD expected = GetLastError();

  char before[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, before);
  const LaunchOptions saved = CurrentOptions;
  CurrentOptions = DefaultLaunchOptions;
  CurrentOptions.quiet = 1;
  CurrentOptions.logPath = log.c_str();
  StartRunLog();
  static ExtractJob job;
  memset(&job, 0, sizeof job);
  lstrcpyA(job.targetPath, target.c_str());

  EXPECT_FALSE(LaunchTarget(nullptr, &job));
  CurrentOptions = saved;
  CloseHandle(held);
  char after[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, after);
  EXPECT_STREQ(after, before);
  const std::string text = ReadText(log);
  EXPECT_NE(text.find("the target's directory cannot be entered: " + dir), std::string::npos) << text;
  EXPECT_NE(text.find("error 42: "), std::string::npos) << text;
  EXPECT_NE(text.find("(system error " + std::to_string(expected) + ")"), std::string::npos) << text;
  EXPECT_EQ(text.find("target started"), std::string::npos) << text;
  DeleteFileA(target.c_str());
  RemoveDirectoryA(dir.c_str());
  DeleteFileA(log.c_str());
}

}  // namespace
