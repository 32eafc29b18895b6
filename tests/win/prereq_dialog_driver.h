// Works the modal dialogs that the component checks show, from a thread
// timer that their modal loop dispatches: records every dialog it sees,
// lets a test look at it while it is up, then ends it as a user would.
#pragma once

#include <windows.h>

#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace prereq_test {

// How each dialog is ended.
struct Finish {
  enum Kind { Click, Key, CloseBox } kind;
  int value;  // the button id, or the virtual key
};
const Finish kClickCancel = {Finish::Click, 1};
const Finish kClickContinue = {Finish::Click, 2};
const Finish kClickAbort = {Finish::Click, 101};  // the error dialog
const Finish kEscape = {Finish::Key, VK_ESCAPE};
const Finish kEnter = {Finish::Key, VK_RETURN};
const Finish kCloseBox = {Finish::CloseBox, 0};

struct SeenDialog {
  HWND window;
  std::string title;
  std::map<int, std::string> texts;  // every child by control id
  int focusId;                       // the control holding the focus
  RECT frame;
};

// Looks at a dialog before it is ended: on the tick that found it, and again
// on each later tick until it returns true. Input it sends in between is
// handled by the modal loop before the next tick (timers come last).
typedef bool (*Inspect)(HWND dialog, int tick);

struct DialogDrive {
  Finish finish;
  Inspect inspect;  // may be 0
  std::vector<SeenDialog> seen;
  int inspectTicks;  // ticks spent inspecting the current dialog
  bool finishing;    // the finish was sent to the current dialog
  int ticksFinishing;
  bool rescued;  // a dialog had to be ended by force: the finish did not end it
};

inline DialogDrive drive;

inline std::string WindowText(HWND window) {
  char text[1024] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

inline BOOL CALLBACK FindVisibleDialog(HWND window, LPARAM found) {
  char className[16] = "";
  GetClassNameA(window, className, sizeof className);
  if (strcmp(className, "#32770") == 0 && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

inline BOOL CALLBACK RecordChild(HWND child, LPARAM seen) {
  reinterpret_cast<SeenDialog*>(seen)->texts[GetDlgCtrlID(child)] = WindowText(child);
  return TRUE;
}

inline SeenDialog Observe(HWND dialog) {
  SeenDialog seen = {dialog, WindowText(dialog), {}, 0, {}};
  EnumChildWindows(dialog, RecordChild, reinterpret_cast<LPARAM>(&seen));
  HWND focus = GetFocus();
  seen.focusId = focus ? GetDlgCtrlID(focus) : 0;
  GetWindowRect(dialog, &seen.frame);
  return seen;
}

inline void EndAsUser(HWND dialog, const Finish& finish) {
  switch (finish.kind) {
    case Finish::Click:
      PostMessageA(GetDlgItem(dialog, finish.value), BM_CLICK, 0, 0);
      break;
    case Finish::Key:
      // The modal loop's IsDialogMessage turns these into the dialog's
      // commands, as for a key pressed on the focused control.
      PostMessageA(GetFocus(), WM_KEYDOWN, finish.value, 0);
      PostMessageA(GetFocus(), WM_KEYUP, finish.value, 0xC0000001);
      break;
    case Finish::CloseBox:
      PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
  }
}

inline void CALLBACK DriveTick(HWND, UINT, UINT_PTR, DWORD) {
  HWND dialog = 0;
  EnumThreadWindows(GetCurrentThreadId(), FindVisibleDialog, reinterpret_cast<LPARAM>(&dialog));
  if (!dialog) return;
  if (drive.seen.empty() || drive.seen.back().window != dialog) {
    drive.seen.push_back(Observe(dialog));
    drive.inspectTicks = 0;
    drive.finishing = false;
    drive.ticksFinishing = 0;
  }
  if (!drive.finishing) {
    if (drive.inspect && !drive.inspect(dialog, drive.inspectTicks++) && drive.inspectTicks < 60) {
      return;
    }
    drive.finishing = true;
    EndAsUser(dialog, drive.finish);
    return;
  }
  if (++drive.ticksFinishing > 60) {  // the finish did not end it
    drive.rescued = true;
    EndDialog(dialog, -2);
  }
}

// Runs `call` (which shows dialogs) with the drive set up; returns its result.
template <typename Call>
auto DriveDialogs(Finish finish, Inspect inspect, Call call) {
  drive = DialogDrive{finish, inspect, {}, 0, false, 0, false};
  UINT_PTR timer = SetTimer(0, 0, 30, DriveTick);
  auto result = call();
  KillTimer(0, timer);
  return result;
}

}  // namespace prereq_test
