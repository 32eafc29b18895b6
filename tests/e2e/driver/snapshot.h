// What the UI driver reads from the windows of the program under test.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ControlInfo {
  HWND hwnd = nullptr;
  int id = 0;
  std::string className;  // UTF-8
  std::string text;       // UTF-8
  bool enabled = false;
  bool visible = false;
  RECT rect = {};          // screen coordinates
  int checked = -1;        // check boxes and radio buttons: BM_GETCHECK, else -1
  bool hasItems = false;   // list and combo boxes
  std::vector<std::string> items;
  int selected = -1;
};

struct WindowInfo {
  HWND hwnd = nullptr;
  // Whether every part was read: false when the program did not answer in
  // time, or the window went away while it was being read.
  bool complete = true;
  DWORD processId = 0;
  std::string title;
  std::string className;
  bool visible = false;
  bool enabled = false;
  RECT rect = {};    // window rectangle, screen coordinates
  RECT client = {};  // client area, screen coordinates
  HWND focus = nullptr;
  int focusId = 0;   // control id of the focus window, 0 when none of ours
  std::vector<ControlInfo> controls;
};

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);

// Reads the title, class, rectangles, focus and every descendant control of
// a top-level window of another process. Stops at the first part that
// cannot be read, leaving `complete` false.
WindowInfo ReadWindow(HWND hwnd, DWORD processId);

// What can be read of a window without its program's answer: its class and
// the caption the system keeps, as JSON fields like WindowJson's. For a
// program that is busy or stopped, whose windows ReadWindow cannot read.
std::string UnansweredWindowJson(HWND hwnd, DWORD processId);

// The window as one JSON object (without the braces' surroundings: a whole
// line is made by the caller), fields in a fixed order so that a changed
// window gives a changed text.
std::string WindowJson(const WindowInfo& window);

std::string JsonString(const std::string& utf8);
std::string HandleText(HWND hwnd);

// Visible top-level windows whose process is in the given set, or with
// everyProcess, those of every process but this one.
std::vector<HWND> TopLevelWindows(const std::vector<DWORD>& processIds, bool everyProcess);

// The started process and every process descending from it.
void AddDescendants(std::vector<DWORD>* processIds);

// Text with the '&' accelerator markers removed ("&&" stays one '&').
std::string WithoutAccelerators(const std::string& text);
