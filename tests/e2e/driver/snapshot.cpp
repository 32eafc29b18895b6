/*
 * Reads the windows of other processes from outside and writes them as JSON text. TopLevelWindows
 * picks the windows of the processes that AddDescendants has gathered, ReadWindow fills a
 * WindowInfo with one ControlInfo per descendant, and WindowJson turns that into the text the
 * driver compares between polls. Texts, list entries and check states come from messages the
 * program must answer, so they go through SendTimeout, and the first one left unanswered ends the
 * reading with complete false. Class names, styles, rectangles and visibility are asked of the
 * system and need no answer.
 */
#include "snapshot.h"

#include <tlhelp32.h>

#include <algorithm>
#include <stdio.h>

namespace {

// A program that is busy (extracting without pumping messages) must not
// stall the driver for long; its windows are read again at the next poll.
const UINT kMessageTimeoutMs = 2000;
// Each entry costs two messages. Those from index 200 on are left out of items, so a select step
// cannot reach them.
const int kMaxItems = 200;

// The return value tells whether the window answered; what it answered is in *result and may
// itself be an error such as LB_ERR.
bool SendTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result) {
  DWORD_PTR ignored = 0;
  return SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                             result ? result : &ignored) != 0;
}

// WM_GETTEXT is marshalled between processes; GetWindowText would read only
// the caption Windows keeps itself, not an edit control's contents.
bool ReadText(HWND hwnd, std::string* utf8) {
  DWORD_PTR length = 0;
  if (!SendTimeout(hwnd, WM_GETTEXTLENGTH, 0, 0, &length)) return false;
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendTimeout(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&text[0]), &copied)) return false;
  // The text may change between the two messages, so the shorter length counts. The resize also
  // drops the terminator: for "Retry" the buffer has 6 characters and 5 remain.
  text.resize(std::min<size_t>(copied, length));
  *utf8 = Utf8(text);
  return true;
}

std::string ReadClass(HWND hwnd) {
  wchar_t name[256];
  int n = GetClassNameW(hwnd, name, 256);
  return Utf8(std::wstring(name, n > 0 ? n : 0));
}

// False means that a message went unanswered; an entry that vanished meanwhile ends the list early
// and still counts as read.
bool ReadItems(ControlInfo* control, bool listBox) {
  UINT countMessage = listBox ? LB_GETCOUNT : CB_GETCOUNT;
  UINT lengthMessage = listBox ? LB_GETTEXTLEN : CB_GETLBTEXTLEN;
  UINT textMessage = listBox ? LB_GETTEXT : CB_GETLBTEXT;
  UINT selectionMessage = listBox ? LB_GETCURSEL : CB_GETCURSEL;
  DWORD_PTR count = 0;
  if (!SendTimeout(control->hwnd, countMessage, 0, 0, &count)) return false;
  control->hasItems = true;
  for (int i = 0; i < static_cast<int>(count) && i < kMaxItems; ++i) {
    DWORD_PTR length = 0;
    if (!SendTimeout(control->hwnd, lengthMessage, i, 0, &length)) return false;
    if (static_cast<LONG_PTR>(length) < 0) break;  // LB_ERR: the list changed meanwhile
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendTimeout(control->hwnd, textMessage, i, reinterpret_cast<LPARAM>(&text[0]), &copied)) return false;
    text.resize(std::min<size_t>(static_cast<size_t>(copied), length));
    control->items.push_back(Utf8(text));
  }
  DWORD_PTR selected = 0;
  if (!SendTimeout(control->hwnd, selectionMessage, 0, 0, &selected)) return false;
  control->selected = static_cast<int>(static_cast<LONG_PTR>(selected));
  return true;
}

bool IsCheckable(HWND button) {
  // Button types are numbers, not separate bits: BS_AUTOCHECKBOX is 3, while BS_DEFPUSHBUTTON is 1
  // and BS_CHECKBOX 2. A bit test would mix them up, so they are compared whole after masking.
  LONG type = GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
         type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

bool ReadControl(HWND hwnd, ControlInfo* control) {
  control->hwnd = hwnd;
  control->id = GetDlgCtrlID(hwnd);
  control->className = ReadClass(hwnd);
  if (!ReadText(hwnd, &control->text)) return false;
  control->enabled = IsWindowEnabled(hwnd) != 0;
  control->visible = IsWindowVisible(hwnd) != 0;
  GetWindowRect(hwnd, &control->rect);
  const char* cls = control->className.c_str();
  // Window class names ignore case, hence _stricmp. Push buttons keep checked at -1, which leaves
  // the field out of the JSON.
  if (_stricmp(cls, "Button") == 0 && IsCheckable(hwnd)) {
    DWORD_PTR state = 0;
    if (!SendTimeout(hwnd, BM_GETCHECK, 0, 0, &state)) return false;
    control->checked = static_cast<int>(state);
  } else if (_stricmp(cls, "ListBox") == 0) {
    return ReadItems(control, true);
  } else if (_stricmp(cls, "ComboBox") == 0) {
    return ReadItems(control, false);
  }
  return true;
}

// Only gathers handles; ReadWindow sends its messages once the enumeration is over.
BOOL CALLBACK CollectChild(HWND hwnd, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
  return TRUE;
}

struct TopLevelSearch {
  const std::vector<DWORD>* processIds;
  bool everyProcess;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND hwnd, LPARAM param) {
  TopLevelSearch* search = reinterpret_cast<TopLevelSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  const std::vector<DWORD>& ids = *search->processIds;
  bool watched = search->everyProcess ? pid != GetCurrentProcessId()
                                      : std::find(ids.begin(), ids.end(), pid) != ids.end();
  if (watched && IsWindowVisible(hwnd)) search->found.push_back(hwnd);
  return TRUE;
}

std::string RectJson(const RECT& r) {
  char text[96];
  snprintf(text, sizeof text, "[%ld,%ld,%ld,%ld]", static_cast<long>(r.left), static_cast<long>(r.top),
           static_cast<long>(r.right), static_cast<long>(r.bottom));
  return text;
}

const char* Bool(bool value) { return value ? "true" : "false"; }

std::string ControlJson(const ControlInfo& c) {
  std::string json = "{\"id\":" + std::to_string(c.id) + ",\"class\":" + JsonString(c.className) +
                     ",\"text\":" + JsonString(c.text) + ",\"enabled\":" + Bool(c.enabled) +
                     ",\"visible\":" + Bool(c.visible) + ",\"rect\":" + RectJson(c.rect);
  if (c.checked >= 0) json += ",\"checked\":" + std::to_string(c.checked);
  if (c.hasItems) {
    json += ",\"items\":[";
    for (size_t i = 0; i < c.items.size(); ++i) json += (i ? "," : "") + JsonString(c.items[i]);
    json += "],\"selected\":" + std::to_string(c.selected);
  }
  return json + "}";
}

}  // namespace

// The first call only measures. Lengths are passed explicitly, so no terminator is counted, and
// empty text returns early because the conversion fails on a length of 0.
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char ch : utf8) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (ch < 0x20) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04x", ch);
          out += escaped;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  return out + "\"";
}

std::string HandleText(HWND hwnd) {
  char text[32];
  snprintf(text, sizeof text, "\"0x%llx\"", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(hwnd)));
  return text;
}

WindowInfo ReadWindow(HWND hwnd, DWORD processId) {
  WindowInfo window;
  window.hwnd = hwnd;
  window.processId = processId;
  // Read first because it needs the program's answer: a busy program is given up here, before its
  // controls are tried.
  if (!ReadText(hwnd, &window.title)) {
    window.complete = false;
    return window;
  }
  window.className = ReadClass(hwnd);
  window.visible = IsWindowVisible(hwnd) != 0;
  window.enabled = IsWindowEnabled(hwnd) != 0;
  GetWindowRect(hwnd, &window.rect);
  RECT client = {};
  GetClientRect(hwnd, &client);
  // The RECT is passed as two POINTs, which moves both corners to screen coordinates in one call.
  MapWindowPoints(hwnd, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
  window.client = client;

  GUITHREADINFO gui = {};
  gui.cbSize = sizeof gui;
  // Focus belongs to a thread, so the thread that owns the window is asked. IsChild rejects focus
  // on the window itself or in another window of that thread; focus then stays null, and DoKey
  // posts to the window unless the step names a control.
  if (GetGUIThreadInfo(GetWindowThreadProcessId(hwnd, nullptr), &gui) && gui.hwndFocus != nullptr &&
      IsChild(hwnd, gui.hwndFocus)) {
    window.focus = gui.hwndFocus;
    window.focusId = GetDlgCtrlID(gui.hwndFocus);
  }

  std::vector<HWND> children;
  EnumChildWindows(hwnd, CollectChild, reinterpret_cast<LPARAM>(&children));
  for (HWND child : children) {
    ControlInfo control;
    if (!ReadControl(child, &control)) {
      window.complete = false;
      return window;
    }
    window.controls.push_back(control);
  }
  // A window destroyed or hidden while it was read (its program closing it)
  // may have given empty texts on the way.
  window.complete = IsWindow(hwnd) && IsWindowVisible(hwnd);
  return window;
}

// Neither InternalGetWindowText nor GetClassNameW sends a message, so a stopped program does not
// hold up the driver here.
std::string UnansweredWindowJson(HWND hwnd, DWORD processId) {
  wchar_t caption[512] = L"";
  InternalGetWindowText(hwnd, caption, sizeof caption / sizeof caption[0]);
  return "\"hwnd\":" + HandleText(hwnd) + ",\"pid\":" + std::to_string(processId) +
         ",\"title\":" + JsonString(Utf8(caption)) + ",\"class\":" + JsonString(ReadClass(hwnd));
}

// Poll emits a window event whenever this text differs from the last one, so a field that changes
// by itself would produce events without end.
std::string WindowJson(const WindowInfo& w) {
  std::string json = "\"hwnd\":" + HandleText(w.hwnd) + ",\"pid\":" + std::to_string(w.processId) +
                     ",\"title\":" + JsonString(w.title) + ",\"class\":" + JsonString(w.className) +
                     ",\"visible\":" + Bool(w.visible) + ",\"enabled\":" + Bool(w.enabled) +
                     ",\"rect\":" + RectJson(w.rect) + ",\"client\":" + RectJson(w.client) + ",\"focus\":";
  json += w.focus ? std::to_string(w.focusId) : std::string("null");
  json += ",\"controls\":[";
  for (size_t i = 0; i < w.controls.size(); ++i) json += (i ? "," : "") + ControlJson(w.controls[i]);
  return json + "]";
}

std::vector<HWND> TopLevelWindows(const std::vector<DWORD>& processIds, bool everyProcess) {
  TopLevelSearch search{&processIds, everyProcess, {}};
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Repeats passes over one snapshot until a pass adds nothing. With 10 in the set and the list 30
// (parent 20), 20 (parent 10), the first pass adds 20, the second 30, and the third ends it. Ids
// are only added, so a child found once stays watched after its parent has ended.
void AddDescendants(std::vector<DWORD>* processIds) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  std::vector<PROCESSENTRY32W> all;
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless dwSize is set.
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) all.push_back(entry);
  CloseHandle(snapshot);
  // Grandchildren are found on later passes, once their parent is in the set.
  bool added = true;
  while (added) {
    added = false;
    for (const PROCESSENTRY32W& p : all) {
      bool parentWatched = std::find(processIds->begin(), processIds->end(), p.th32ParentProcessID) != processIds->end();
      bool watched = std::find(processIds->begin(), processIds->end(), p.th32ProcessID) != processIds->end();
      if (parentWatched && !watched) {
        processIds->push_back(p.th32ProcessID);
        added = true;
      }
    }
  }
}

std::string WithoutAccelerators(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      // The extra ++i skips the second '&', so that it is not taken for a marker of its own: "A &&
      // B" gives "A & B".
      if (i + 1 < text.size() && text[i + 1] == '&') out += '&', ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}
