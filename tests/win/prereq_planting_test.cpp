// A DLL planted beside the program: the link takes shell32.dll from the
// system directory, never from the program's own directory, where the
// library search looks first.
//
// Whether a library was already loaded decides where a later load by name
// comes from, so each case runs in a fresh process: this test starts its own
// program again, in a role named by an environment variable, and reads the
// outcome from the exit code.
//
// version.dll goes through the same loader, but cannot be tried this way
// under Wine: Wine's own user32.dll imports it, so a version.dll beside the
// program is taken (and fails) before the program starts.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "prereq/component_services.h"
#include "prereq/info_dialog.h"
#include "prereq_dialog_driver.h"
#include "ui/resources.h"

namespace {

using namespace prereq_test;

const char kRoleVariable[] = "ZERUD_PLANTING_ROLE";

std::string ModulePath() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(0, path, MAX_PATH);
  return std::string(path, length);
}

std::string ExeDirectory() {
  std::string path = ModulePath();
  return path.substr(0, path.rfind('\\'));
}

bool InSystemDirectory(HMODULE module) {
  char path[MAX_PATH] = "";
  char system[MAX_PATH] = "";
  if (!GetModuleFileNameA(module, path, MAX_PATH)) return false;
  UINT length = GetSystemDirectoryA(system, MAX_PATH);
  return _strnicmp(path, system, length) == 0 && path[length] == '\\';
}

// Exit codes of the "click" role.
enum : DWORD {
  ChildPassed = 0,
  ChildShellNotLoaded = 1,
  ChildShellNotFromSystem = 2,
};

bool ClickTheLink(HWND dialog, int) {
  SendMessageA(GetDlgItem(dialog, InfoLinkId), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  return true;
}

// A click on a link whose scheme nobody handles: the shell is asked, and
// says it knows no handler.
DWORD ClickALink() {
  SetAppInstance(GetModuleHandleA(0));
  if (GetModuleHandleA("shell32.dll")) return ChildShellNotLoaded;  // too early to tell
  DriveDialogs(kClickContinue, ClickTheLink,
               [&] { return ShowInfoDialog(0, 101, "zerudnohandler:planting"); });
  HMODULE shell = GetModuleHandleA("shell32.dll");
  if (!shell) return ChildShellNotLoaded;
  return InSystemDirectory(shell) ? ChildPassed : ChildShellNotFromSystem;
}

// What an ordinary load by name finds: 0 when it took the planted file.
DWORD LoadByName() {
  HMODULE shell = LoadLibraryA("shell32.dll");
  if (!shell) return GetLastError();
  return InSystemDirectory(shell) ? static_cast<DWORD>(ChildShellNotFromSystem) : 0;
}

DWORD RunChild(const char* role) {
  SetEnvironmentVariableA(kRoleVariable, role);
  std::string command = "\"" + ModulePath() + "\" --gtest_filter=PlantedDlls.*";
  std::vector<char> line(command.begin(), command.end());
  line.push_back(0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessA(0, line.data(), 0, 0, FALSE, 0, 0, 0, &startup, &process);
  SetEnvironmentVariableA(kRoleVariable, 0);
  if (!started) return 0xFFFFFFFF;
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 0xFFFFFFFE;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

TEST(PlantedDlls, LinkTakesTheShellFromTheSystemDirectory) {
  char role[16] = "";
  if (GetEnvironmentVariableA(kRoleVariable, role, sizeof role)) {
    // A child: act out the role and end at once, without gtest's report.
    ExitProcess(strcmp(role, "click") == 0 ? ClickALink() : LoadByName());
  }

  // A module of that name beside the program: a copy of the program itself.
  // (A damaged file would not do: the loader's fallback, a full path into
  // the system directory, would cover a plain load's failure.)
  std::string planted = ExeDirectory() + "\\shell32.dll";
  ASSERT_TRUE(CopyFileA(ModulePath().c_str(), planted.c_str(), FALSE));
  DWORD byName = RunChild("load");
  DWORD clicked = RunChild("click");
  DeleteFileA(planted.c_str());

  // An ordinary load would have taken the planted file...
  EXPECT_EQ(byName, 0u);
  // ... the link did not.
  EXPECT_EQ(clicked, ChildPassed);
}

}  // namespace
