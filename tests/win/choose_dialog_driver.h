// Drives the modal dialogs of the directory choice from inside the test
// process: a thread timer, dispatched by whichever modal loop is running,
// carries out a script of steps. A step looks at the thread's dialogs and
// either acts (returning true, so the next step follows at the next tick)
// or waits (false). Actions that could open a modal loop are posted, never
// sent, so that no step runs inside another.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace choose_test {

// The thread's visible dialogs: the Extraction Directory dialog has the
// Extract button (110), the browser has the path box (1088).
struct Dialogs {
  HWND extraction = 0;
  HWND browser = 0;
};

inline BOOL CALLBACK CollectDialog(HWND window, LPARAM context) {
  Dialogs* found = reinterpret_cast<Dialogs*>(context);
  char className[16] = "";
  GetClassNameA(window, className, sizeof className);
  if (strcmp(className, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  if (GetDlgItem(window, 110)) found->extraction = window;
  if (GetDlgItem(window, 1088)) found->browser = window;
  return TRUE;
}

inline Dialogs FindDialogs() {
  Dialogs found;
  EnumThreadWindows(GetCurrentThreadId(), CollectDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

inline std::string Text(HWND window) {
  char text[1024] = "";
  if (window) GetWindowTextA(window, text, sizeof text);
  return text;
}

inline std::string ItemText(HWND dialog, int id) { return Text(GetDlgItem(dialog, id)); }

inline void Click(HWND dialog, int id) { PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

inline void PostKey(HWND target, WPARAM key) { PostMessageA(target, WM_KEYDOWN, key, 0); }

inline std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

typedef std::function<bool(const Dialogs&)> Step;

struct Script {
  std::vector<Step> steps;
  size_t next = 0;
  int ticks = 0;
  bool rescued = false;  // the script stalled and the dialogs were closed
  bool inTick = false;
};

inline Script* activeScript;

// A stalled script would leave a modal dialog open for ever: after a few
// seconds the dialogs are cancelled and the test fails on `rescued`.
inline void Rescue(const Dialogs& open) {
  activeScript->rescued = true;
  if (open.browser) PostMessageA(open.browser, WM_COMMAND, IDCANCEL, 0);
  if (open.extraction) EndDialog(open.extraction, -2);
}

inline void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
  Script* script = activeScript;
  if (!script || script->inTick) return;
  script->inTick = true;
  Dialogs open = FindDialogs();
  if (script->next >= script->steps.size()) {
    if (open.browser || open.extraction) Rescue(open);
  } else if (++script->ticks > 400) {
    Rescue(open);
  } else if (script->steps[script->next](open)) {
    ++script->next;
  }
  script->inTick = false;
}

// Runs `body` (which shows a modal dialog) while the script drives it.
template <typename Body>
void RunScripted(Script* script, Body body) {
  activeScript = script;
  UINT_PTR timer = SetTimer(0, 0, 25, Tick);
  body();
  KillTimer(0, timer);
  activeScript = nullptr;
  // The timer's last messages must not reach the next test.
  MSG message;
  while (PeekMessageA(&message, 0, WM_TIMER, WM_TIMER, PM_REMOVE)) {
  }
  EXPECT_FALSE(script->rescued) << "stalled at step " << script->next;
  EXPECT_EQ(script->next, script->steps.size()) << "the dialog ended early";
}

// Directories made for one test under the temporary path, removed after it.
struct TempTree {
  std::string root;  // ends with a backslash
  std::vector<std::string> made;
  TempTree() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    root = std::string(temp) + "zerud-choose-" + std::to_string(GetCurrentProcessId()) + "\\";
    Make("");
  }
  void Make(const std::string& relative) {
    std::string path = root + relative;
    EXPECT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
    made.push_back(path);
  }
  void Forget(const std::string& relative) { made.push_back(root + relative); }
  ~TempTree() {
    // The open-file dialog makes the directory it shows the current one,
    // which cannot be removed while it is.
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    SetCurrentDirectoryA(temp);
    for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveDirectoryA(it->c_str());
  }
};

}  // namespace choose_test
