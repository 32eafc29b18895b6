// The stub's entry point and its one top-level window.
//
// Start-up restricts the DLL search before anything else, chooses the
// language, parses the options and creates the main window hidden; the
// window's one-shot timer starts the extraction run half a second later,
// and the window is destroyed as soon as the run returns, which ends the
// message loop and the program, with the exit code the run gives.
#include <windows.h>

#include <string.h>

#include "base/run_log.h"
#include "extractdir/browse_colours.h"
#include "extractdir/browse_owner.h"
#include "run/command_line.h"
#include "run/help.h"
#include "run/language.h"
#include "run/options.h"
#include "run/run.h"
#include "ui/dpi.h"
#include "ui/progress.h"
#include "ui/progress_window.h"
#include "ui/resources.h"

constexpr UINT_PTR kStartTimerId = 1;
constexpr UINT kStartDelayMs = 500;

static UINT_PTR startTimer;
static uint32_t runExitCode;  // what the run says the process ends with
static bool runMade;

// A DLL planted beside a downloaded package must never be loaded: the
// search for DLLs loaded later is limited to the system directory.
static void RestrictDllSearch() {
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  SetDllDirectoryA("");
}

static void StartRun(HWND window) {
  if (startTimer) KillTimer(window, startTimer);
  HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  RunExtraction(window, &runExitCode);
  runMade = true;
  SetCursor(previous);
  DestroyWindow(window);
}

static LRESULT OnCreate(HWND window) {
  if (!BuildProgressWindow(window)) return -1;
  char pleaseWait[256];
  if (!LoadResText(GetAppInstance(), LanguageBase + StrPleaseWait, pleaseWait, sizeof pleaseWait))
    strcpy(pleaseWait, "Please wait ...");
  SetStatusText(pleaseWait);
  startTimer = SetTimer(window, kStartTimerId, kStartDelayMs, nullptr);
  if (!startTimer) StartRun(window);  // no timer to be had: run at once
  return 0;
}

static LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate(window);
    case WM_TIMER:
      StartRun(window);
      return 0;
    case MessageDpiChanged:
      RelayOutProgressWindow(window, HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_DESTROY:
      if (GetStatusFont()) DeleteObject(GetStatusFont());
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

static void LoadTextOr(HINSTANCE instance, uint32_t offset, char* buffer, uint32_t capacity, const char* fallback) {
  if (!LoadResText(instance, LanguageBase + offset, buffer, capacity)) strcpy(buffer, fallback);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
  RestrictDllSearch();
  SelectLanguage();
  SetShowCommand(showCommand);
  ParseCommandLine(commandLine);
  // Opened before anything can fail, so that every failure is logged.
  StartRunLog();
  SetAppInstance(instance);

  char caption[64];
  char className[64];
  LoadTextOr(instance, StrCaption, caption, sizeof caption, "ZeRud32");
  if (CurrentOptions.showHelp) return static_cast<int>(ShowHelp(instance, caption));
  LoadTextOr(instance, StrClassName, className, sizeof className, "ZERUD32");

  WNDCLASSA windowClass = {};
  windowClass.style = CS_NOCLOSE;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetBackgroundBrush());
  windowClass.lpszClassName = className;
  if (!RegisterClassA(&windowClass))
    return static_cast<int>(FailStart("the window class cannot be registered", GetLastError()));

  HWND window = CreateWindowExA(0, className, caption, WS_CAPTION, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                nullptr, instance, nullptr);
  // Without a timer the run has already been made, inside the window's
  // creation, and destroyed the window: its exit code stands.
  if (!window)
    return static_cast<int>(runMade ? runExitCode : FailStart("the main window cannot be created", GetLastError()));
  SetOwnerWindow(window);
  // Hidden at first; the archive header decides whether it is shown.
  ShowWindow(window, SW_HIDE);

  MSG message;
  BOOL got;
  while ((got = GetMessageA(&message, nullptr, 0, 0)) != 0 && got != -1) {
    if (IsDialogMessageA(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return got == -1 ? -1 : static_cast<int>(runExitCode);
}

// The program's entry. The stub needs nothing of the C run-time's start-up
// code, which would add about 10 KiB to it: it has no static constructors
// (they would not run), no argument vector, no standard streams and no exit
// handlers. It hands WinMain what that code would and ends the process with
// WinMain's result.
// The x87 unit keeps the precision the system starts a process with: the
// arithmetic that depends on it sets its own (base/double_math.h).
extern "C" void WinMainCRTStartup() {
  STARTUPINFOA startup;
  GetStartupInfoA(&startup);
  const int showCommand = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
  char* commandLine = ReadCommandLine();
  if (!commandLine) ExitProcess(ExitCodeFailed);
  ExitProcess(static_cast<UINT>(WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, showCommand)));
}
