// zerud_uidriver: starts a Windows program, watches its windows and follows
// a script, as a user at the keyboard would. Runs in the same wineserver as
// the program under test.
//
// Usage:
//   zerud_uidriver [options] [--] PROGRAM [ARGS...]
//   zerud_uidriver [options] --cmdline "PROGRAM ARGS..." [PROGRAM]
// Options:
//   --script FILE   the steps to follow (UTF-8 text, format below)
//   --step TEXT     one more step, after those of the script (repeatable)
//   --timeout S     end (and terminate the program) after S seconds; default 60
//   --poll MS       how often the windows are read; default 50
//   --cwd DIR       the program's working directory
//   --show N        the show command passed in the start-up info (SW_*)
//   --hold-dir DIR  where `hold` steps put their files; default the TEMP dir
//   --cmdline TEXT  the program's exact command line; with PROGRAM given too,
//                   PROGRAM is the file started and TEXT its command line
//   --all           watch the windows of every other process of the
//                   wineserver, not only those of the program and the
//                   processes it started
//   --no-console    let go of the driver's console before the program starts,
//                   so that it finds none to attach to or inherit, as a
//                   program started from the desktop does not
//   --stop-file F   end early (status 4) as soon as file F exists, after
//                   terminating the program: how a caller stops a run
//
// Output, on stdout, one JSON object per line:
//   {"event":"start","pid":N,"command_line":"..."}
//   {"event":"window","seq":N,"hwnd":"0x..","pid":N,"title":"..","class":"..",
//    "visible":true,"enabled":true,"rect":[l,t,r,b],"client":[l,t,r,b],
//    "focus":ID|null,"controls":[{"id":N,"class":"..","text":"..",
//    "enabled":B,"visible":B,"rect":[..],("checked":N),("items":[..],
//    "selected":N)},...]}
//       when a visible top-level window of the program (or of a process it
//       started; with --all, of any process) appears or anything in it changes. Rectangles are in screen
//       coordinates; "focus" is the control id of the window's focus control.
//       "seq" numbers the windows in the order they appeared.
//   {"event":"unanswered","hwnd":"0x..","pid":N,"title":"..","class":".."}
//       a visible top-level window that could not be read, its program not
//       answering (busy, or stopped), and had not been read before: the
//       caption the system keeps and the class; once per window
//   {"event":"gone","seq":N,"hwnd":"0x.."}  the window was hidden or destroyed
//   {"event":"step","line":N,"verb":"..","seq":N,"hwnd":"0x..","title":".."}
//       a step acted on a window
//   {"event":"exit","code":N}   the program ended with this exit code
//   {"event":"error","line":N,"message":".."}   why the driver failed
//   {"event":"end","status":"ok"|"failed"|"timeout"|"stopped"}
//
// Exit code: 0 when every step ran and the program ended in time; 1 for a
// usage or script mistake or a program that cannot be started; 2 when a step
// failed (no matching window in time, a missing or disabled control, the
// program ended before the steps were done); 3 on the overall timeout, 4 when
// stopped through the stop file (the program and the processes it started
// are terminated in both cases).
//
// Script: one step per line, run in order; '#' starts a comment. A step is a
// verb followed by key=value words and flags; a value with blanks is written
// in double quotes ("a \"b\" c\\d").
//
// Window steps wait for a visible top-level window of the program that
// matches every filter given, the most recently appeared first; a step that
// acts on the window also waits until the window is enabled (a dialog with a
// modal child of its own is not). Filters:
//   title=T     the title is T
//   intitle=T   the title contains T
//   class=C     the window class is C (dialogs: #32770)
//   has=T       the title or a control's text contains T ('&' markers ignored)
//   ctl=ID      the window has a control with this id
//   timeout=S   how long to wait for it; default 10 seconds
// Window steps:
//   expect                      wait for the window, do nothing
//   click id=ID [via=bm|command]
//                               click the control: BM_CLICK (buttons, the
//                               default) or WM_COMMAND BN_CLICKED to its parent
//   settext id=ID text=T        set the control's text (WM_SETTEXT)
//   key name=K [id=ID]          press and release a key (posted WM_KEYDOWN and
//                               WM_KEYUP) on the control id, or else the focus
//                               control; the modal loop's IsDialogMessage turns
//                               Enter into the default button and Escape into
//                               IDCANCEL. K: enter escape tab space up down
//                               left right home end, or vk=0xNN
//   select id=ID text=T|index=N [notify=selchange|dblclk|none]
//                               select an entry of a list or combo box and tell
//                               the parent as a user's click (the default) or
//                               double-click would
//   close [via=close|syscommand]  WM_CLOSE, or WM_SYSCOMMAND SC_CLOSE
//   hold name=NAME              repaint the window, write DIR\NAME.hold (the
//                               window as JSON) and wait until someone deletes
//                               it: a test takes a screenshot meanwhile
// Flags: `closes` (click, key, close): the step is done only once that window
// is gone, so that the next step cannot match it while it closes. `force`
// (click, settext, select): act even on a disabled or hidden control, which
// otherwise fails the step.
// Other steps:
//   sleep seconds=S             wait, reading windows meanwhile
//   exit [code=N] [timeout=S]   wait for the program to end, and check its code
// After the last step the driver waits for the program to end.
//
// Example: answer an error dialog with Retry, then the next one with Abort.
//   click id=102 has="Error" closes
//   click id=101 has="Error"
//   exit code=0
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "script.h"
#include "snapshot.h"

namespace {

const double kDefaultStepTimeout = 10.0;

struct Options {
  std::wstring scriptFile;
  std::string extraSteps;
  double timeout = 60.0;
  DWORD pollMs = 50;
  std::wstring cwd;
  int show = -1;
  std::wstring holdDir;
  bool haveCmdline = false;
  std::wstring cmdline;
  std::vector<std::wstring> program;  // PROGRAM and ARGS
  bool everyProcess = false;
  bool noConsole = false;
  std::wstring stopFile;
};

// A top-level window the driver has seen, with what it last reported.
struct SeenWindow {
  HWND hwnd;
  int seq;
  std::string json;
  bool present;
  WindowInfo last;  // the last complete reading
};

struct Driver {
  Options options;
  std::vector<Step> steps;
  PROCESS_INFORMATION process = {};
  std::vector<DWORD> processIds;
  std::vector<SeenWindow> seen;
  std::vector<HWND> unanswered;     // windows reported as shown but never read
  std::vector<WindowInfo> current;  // visible windows at the last poll, newest first
  int nextSeq = 1;
  size_t stepIndex = 0;
  ULONGLONG stepStart = 0;
  HWND actedOn = nullptr;           // window a `closes` step waits to go away
  std::wstring holdFile;            // file a `hold` step waits to be deleted
  bool exited = false;
  DWORD exitCode = 0;
};

enum StepState { kStepPending, kStepDone, kStepFailed };

void Emit(const std::string& json) {
  fputs(("{" + json + "}\n").c_str(), stdout);
  fflush(stdout);
}

void EmitError(int line, const std::string& message) {
  Emit("\"event\":\"error\",\"line\":" + std::to_string(line) + ",\"message\":" + JsonString(message));
  fprintf(stderr, "zerud_uidriver: %s%s\n", line > 0 ? ("line " + std::to_string(line) + ": ").c_str() : "",
          message.c_str());
}

// ---------------------------------------------------------------- start ---

// Quotes one argument so that the C runtime's parser gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t ch : arg) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(ch == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += ch;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

bool StartProgram(Driver* d) {
  const Options& o = d->options;
  std::wstring commandLine;
  if (o.haveCmdline) {
    commandLine = o.cmdline;
  } else {
    for (size_t i = 0; i < o.program.size(); ++i) commandLine += (i ? L" " : L"") + QuoteArgument(o.program[i]);
  }
  const wchar_t* application = o.haveCmdline && !o.program.empty() ? o.program[0].c_str() : nullptr;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  if (o.show >= 0) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(o.show);
  }
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');
  // Without a console the program must not look for the driver's.
  const DWORD flags = o.noConsole ? DETACHED_PROCESS : 0;
  if (!CreateProcessW(application, buffer.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      o.cwd.empty() ? nullptr : o.cwd.c_str(), &si, &d->process)) {
    EmitError(0, "cannot start " + Utf8(commandLine) + " (error " + std::to_string(GetLastError()) + ")");
    return false;
  }
  d->processIds.push_back(d->process.dwProcessId);
  Emit("\"event\":\"start\",\"pid\":" + std::to_string(d->process.dwProcessId) +
       ",\"command_line\":" + JsonString(Utf8(commandLine)));
  return true;
}

void TerminateAll(Driver* d) {
  AddDescendants(&d->processIds);
  for (DWORD pid : d->processIds) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (h == nullptr) continue;
    TerminateProcess(h, 255);
    CloseHandle(h);
  }
}

// ----------------------------------------------------------------- poll ---

SeenWindow* FindSeen(Driver* d, HWND hwnd) {
  for (SeenWindow& s : d->seen)
    if (s.hwnd == hwnd && s.present) return &s;
  return nullptr;
}

int SeqOf(const Driver& d, HWND hwnd) {
  for (const SeenWindow& s : d.seen)
    if (s.hwnd == hwnd && s.present) return s.seq;
  return 0;
}

// A visible window whose program does not answer (busy, or stopped by a
// test) is reported once as shown, with what the system tells of it: an
// observer of "no window at any time" must see it too. Steps never act on it.
void ReportUnanswered(Driver* d, HWND hwnd, DWORD pid) {
  if (std::find(d->unanswered.begin(), d->unanswered.end(), hwnd) != d->unanswered.end()) return;
  d->unanswered.push_back(hwnd);
  Emit("\"event\":\"unanswered\"," + UnansweredWindowJson(hwnd, pid));
}

// Reads every visible window of the program and reports what is new,
// changed or gone since the last poll.
void Poll(Driver* d) {
  AddDescendants(&d->processIds);
  std::vector<HWND> handles = TopLevelWindows(d->processIds, d->options.everyProcess);
  d->current.clear();
  for (HWND hwnd : handles) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    WindowInfo info = ReadWindow(hwnd, pid);
    SeenWindow* s = FindSeen(d, hwnd);
    // Only complete readings are reported and matched; until the program
    // answers again, steps see the window as it was last read.
    if (!info.complete) {
      if (s != nullptr && IsWindowVisible(hwnd)) d->current.push_back(s->last);
      else if (s == nullptr && IsWindowVisible(hwnd)) ReportUnanswered(d, hwnd, pid);
      continue;
    }
    if (s == nullptr) {
      d->seen.push_back(SeenWindow{hwnd, d->nextSeq++, "", true, {}});
      s = &d->seen.back();
    }
    std::string json = WindowJson(info);
    if (s->json != json) {
      s->json = json;
      Emit("\"event\":\"window\",\"seq\":" + std::to_string(s->seq) + "," + json);
    }
    s->last = info;
    d->current.push_back(info);
  }
  for (SeenWindow& s : d->seen) {
    if (!s.present || std::find(handles.begin(), handles.end(), s.hwnd) != handles.end()) continue;
    s.present = false;
    Emit("\"event\":\"gone\",\"seq\":" + std::to_string(s.seq) + ",\"hwnd\":" + HandleText(s.hwnd));
  }
  std::sort(d->current.begin(), d->current.end(),
            [d](const WindowInfo& a, const WindowInfo& b) { return SeqOf(*d, a.hwnd) > SeqOf(*d, b.hwnd); });
}

// ------------------------------------------------------------- matching ---

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos || WithoutAccelerators(text).find(part) != std::string::npos;
}

const ControlInfo* FindControl(const WindowInfo& w, int id) {
  const ControlInfo* found = nullptr;
  for (const ControlInfo& c : w.controls) {
    if (c.id != id) continue;
    if (c.visible) return &c;
    if (found == nullptr) found = &c;
  }
  return found;
}

bool Matches(const WindowInfo& w, const Step& step) {
  if (StepHas(step, "title") && w.title != StepValue(step, "title")) return false;
  if (StepHas(step, "intitle") && !Contains(w.title, StepValue(step, "intitle"))) return false;
  if (StepHas(step, "class") && w.className != StepValue(step, "class")) return false;
  if (StepHas(step, "ctl") && FindControl(w, atoi(StepValue(step, "ctl").c_str())) == nullptr) return false;
  if (StepHas(step, "has")) {
    std::string part = StepValue(step, "has");
    bool any = Contains(w.title, part);
    for (const ControlInfo& c : w.controls) any = any || Contains(c.text, part);
    if (!any) return false;
  }
  return true;
}

const WindowInfo* FindWindowFor(const Driver& d, const Step& step, bool mustBeEnabled) {
  for (const WindowInfo& w : d.current)
    if (Matches(w, step) && (!mustBeEnabled || w.enabled)) return &w;
  return nullptr;
}

std::string DescribeFilter(const Step& step) {
  std::string text;
  for (const char* key : {"title", "intitle", "class", "has", "ctl"})
    if (StepHas(step, key)) text += std::string(text.empty() ? "" : " ") + key + "=\"" + StepValue(step, key) + "\"";
  return text.empty() ? "window of the program" : "window with " + text;
}

// -------------------------------------------------------------- actions ---

const ControlInfo* UsableControl(const WindowInfo& w, const Step& step, std::string* error) {
  int id = atoi(StepValue(step, "id").c_str());
  const ControlInfo* c = FindControl(w, id);
  if (c == nullptr) {
    *error = "\"" + w.title + "\" has no control " + std::to_string(id);
    return nullptr;
  }
  if (!StepHas(step, "force") && !(c->enabled && c->visible)) {
    *error = "control " + std::to_string(id) + " of \"" + w.title + "\" is " + (c->enabled ? "hidden" : "disabled");
    return nullptr;
  }
  return c;
}

bool DoClick(const WindowInfo& w, const Step& step, std::string* error) {
  const ControlInfo* c = UsableControl(w, step, error);
  if (c == nullptr) return false;
  std::string via = StepValue(step, "via", "bm");
  // Posted, not sent: the click may open a modal dialog or run the whole
  // extraction, and the driver must keep watching meanwhile.
  if (via == "bm") return PostMessageW(c->hwnd, BM_CLICK, 0, 0) != 0;
  if (via == "command")
    return PostMessageW(GetParent(c->hwnd), WM_COMMAND, MAKEWPARAM(c->id, BN_CLICKED),
                        reinterpret_cast<LPARAM>(c->hwnd)) != 0;
  *error = "unknown via=" + via;
  return false;
}

bool DoSetText(const WindowInfo& w, const Step& step, std::string* error) {
  const ControlInfo* c = UsableControl(w, step, error);
  if (c == nullptr) return false;
  std::wstring text = Wide(StepValue(step, "text"));
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(c->hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 5000,
                           &result) ||
      !result) {
    *error = "control " + std::to_string(c->id) + " did not take the text";
    return false;
  }
  return true;
}

struct KeyName {
  const char* name;
  UINT vk;
};
const KeyName kKeys[] = {{"enter", VK_RETURN}, {"escape", VK_ESCAPE}, {"tab", VK_TAB},   {"space", VK_SPACE},
                         {"up", VK_UP},        {"down", VK_DOWN},     {"left", VK_LEFT}, {"right", VK_RIGHT},
                         {"home", VK_HOME},    {"end", VK_END}};

bool DoKey(const WindowInfo& w, const Step& step, std::string* error) {
  std::string name = StepValue(step, "name");
  UINT vk = 0;
  for (const KeyName& k : kKeys)
    if (name == k.name) vk = k.vk;
  if (name.compare(0, 3, "vk=") == 0) vk = strtoul(name.c_str() + 3, nullptr, 0);
  if (vk == 0) {
    *error = "unknown key " + name;
    return false;
  }
  HWND target = w.focus ? w.focus : w.hwnd;
  if (StepHas(step, "id")) {
    const ControlInfo* c = UsableControl(w, step, error);
    if (c == nullptr) return false;
    target = c->hwnd;
  }
  LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
  // Posted into the program's queue, so its modal loop sees them and
  // IsDialogMessage handles them as it does typed keys.
  if (!PostMessageW(target, WM_KEYDOWN, vk, scan | 1)) return false;
  // The key may already have closed the window (Escape, Enter): then the
  // release has nowhere to go, which is no failure.
  PostMessageW(target, WM_KEYUP, vk, scan | 1 | 0xC0000000);
  return true;
}

bool DoSelect(const WindowInfo& w, const Step& step, std::string* error) {
  const ControlInfo* c = UsableControl(w, step, error);
  if (c == nullptr) return false;
  bool listBox = _stricmp(c->className.c_str(), "ListBox") == 0;
  if (!listBox && _stricmp(c->className.c_str(), "ComboBox") != 0) {
    *error = "control " + std::to_string(c->id) + " is a " + c->className + ", not a list or combo box";
    return false;
  }
  int index = -1;
  if (StepHas(step, "index")) {
    index = atoi(StepValue(step, "index").c_str());
  } else {
    std::string text = StepValue(step, "text");
    for (size_t i = 0; i < c->items.size() && index < 0; ++i)
      if (c->items[i] == text) index = static_cast<int>(i);
  }
  if (index < 0 || index >= static_cast<int>(c->items.size())) {
    *error = "control " + std::to_string(c->id) + " has no such entry";
    return false;
  }
  DWORD_PTR result = 0;
  LONG style = GetWindowLongW(c->hwnd, GWL_STYLE);
  bool ok;
  if (listBox && (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)))
    ok = SendMessageTimeoutW(c->hwnd, LB_SETSEL, TRUE, index, SMTO_ABORTIFHUNG, 5000, &result) != 0;
  else
    ok = SendMessageTimeoutW(c->hwnd, listBox ? LB_SETCURSEL : CB_SETCURSEL, index, 0, SMTO_ABORTIFHUNG, 5000,
                             &result) != 0;
  if (!ok) {
    *error = "control " + std::to_string(c->id) + " did not answer";
    return false;
  }
  std::string notify = StepValue(step, "notify", "selchange");
  HWND parent = GetParent(c->hwnd);
  LPARAM from = reinterpret_cast<LPARAM>(c->hwnd);
  if (notify == "none") return true;
  if (notify != "selchange" && notify != "dblclk") {
    *error = "unknown notify=" + notify;
    return false;
  }
  PostMessageW(parent, WM_COMMAND, MAKEWPARAM(c->id, listBox ? LBN_SELCHANGE : CBN_SELCHANGE), from);
  if (notify == "dblclk")
    PostMessageW(parent, WM_COMMAND, MAKEWPARAM(c->id, listBox ? LBN_DBLCLK : CBN_DBLCLK), from);
  return true;
}

bool DoClose(const WindowInfo& w, const Step& step, std::string* error) {
  std::string via = StepValue(step, "via", "close");
  if (via == "close") return PostMessageW(w.hwnd, WM_CLOSE, 0, 0) != 0;
  if (via == "syscommand") return PostMessageW(w.hwnd, WM_SYSCOMMAND, SC_CLOSE, 0) != 0;
  *error = "unknown via=" + via;
  return false;
}

std::wstring HoldDirectory(const Options& o) {
  if (!o.holdDir.empty()) return o.holdDir;
  wchar_t temp[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp, n);
}

// How long a repainted window is given to reach the screen: Wine copies a
// window's surface to the X server shortly after painting, not at once.
const DWORD kPaintSettleMs = 300;

bool StartHold(Driver* d, const WindowInfo& w, const Step& step, std::string* error) {
  // Whoever looks at the screen meanwhile sees the window fully painted.
  RedrawWindow(w.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(kPaintSettleMs);
  std::wstring dir = HoldDirectory(d->options);
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  d->holdFile = dir + Wide(StepValue(step, "name")) + L".hold";
  HANDLE h = CreateFileW(d->holdFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = "cannot write " + Utf8(d->holdFile);
    return false;
  }
  std::string json = "{" + WindowJson(w) + "}\n";
  DWORD written = 0;
  BOOL ok = WriteFile(h, json.data(), static_cast<DWORD>(json.size()), &written, nullptr);
  CloseHandle(h);
  if (!ok || written != json.size()) {
    *error = "cannot write " + Utf8(d->holdFile);
    return false;
  }
  return true;
}

bool DoAction(Driver* d, const WindowInfo& w, const Step& step, std::string* error) {
  if (step.verb == "click") return DoClick(w, step, error);
  if (step.verb == "settext") return DoSetText(w, step, error);
  if (step.verb == "key") return DoKey(w, step, error);
  if (step.verb == "select") return DoSelect(w, step, error);
  if (step.verb == "close") return DoClose(w, step, error);
  if (step.verb == "hold") return StartHold(d, w, step, error);
  return true;  // expect
}

// ---------------------------------------------------------------- steps ---

double StepTimeout(const Step& step) {
  return StepHas(step, "timeout") ? atof(StepValue(step, "timeout").c_str()) : kDefaultStepTimeout;
}

double SecondsSince(ULONGLONG start) { return (GetTickCount64() - start) / 1000.0; }

StepState RunExitStep(Driver* d, const Step& step, std::string* error) {
  if (!d->exited) return kStepPending;
  if (StepHas(step, "code")) {
    DWORD wanted = strtoul(StepValue(step, "code").c_str(), nullptr, 0);
    if (d->exitCode != wanted) {
      *error = "the program ended with " + std::to_string(d->exitCode) + ", not " + std::to_string(wanted);
      return kStepFailed;
    }
  }
  return kStepDone;
}

StepState RunWindowStep(Driver* d, const Step& step, std::string* error) {
  if (d->actedOn != nullptr)
    return IsWindow(d->actedOn) && IsWindowVisible(d->actedOn) ? kStepPending : kStepDone;
  if (!d->holdFile.empty())
    return GetFileAttributesW(d->holdFile.c_str()) == INVALID_FILE_ATTRIBUTES ? kStepDone : kStepPending;
  bool acts = step.verb != "expect";
  const WindowInfo* w = FindWindowFor(*d, step, acts && step.verb != "hold");
  if (w == nullptr) return kStepPending;
  Emit("\"event\":\"step\",\"line\":" + std::to_string(step.line) + ",\"verb\":" + JsonString(step.verb) +
       ",\"seq\":" + std::to_string(SeqOf(*d, w->hwnd)) + ",\"hwnd\":" + HandleText(w->hwnd) +
       ",\"title\":" + JsonString(w->title));
  if (!DoAction(d, *w, step, error)) {
    if (error->empty()) *error = step.verb + " failed (error " + std::to_string(GetLastError()) + ")";
    return kStepFailed;
  }
  if (step.verb == "hold") return kStepPending;
  if (StepHas(step, "closes")) {
    d->actedOn = w->hwnd;
    return kStepPending;
  }
  return kStepDone;
}

StepState RunStep(Driver* d, const Step& step, std::string* error) {
  if (step.verb == "sleep")
    return SecondsSince(d->stepStart) >= atof(StepValue(step, "seconds").c_str()) ? kStepDone : kStepPending;
  if (step.verb == "exit") return RunExitStep(d, step, error);
  return RunWindowStep(d, step, error);
}

std::string PendingReason(const Driver& d, const Step& step) {
  if (d.actedOn != nullptr) return "the window acted on did not close";
  if (!d.holdFile.empty()) return Utf8(d.holdFile) + " was not released";
  if (step.verb == "exit") return "the program did not end";
  return "no " + std::string(step.verb == "expect" || step.verb == "hold" ? "" : "enabled ") + "visible " +
         DescribeFilter(step);
}

void NextStep(Driver* d) {
  ++d->stepIndex;
  d->stepStart = GetTickCount64();
  d->actedOn = nullptr;
  d->holdFile.clear();
}

// Follows the current step one poll at a time, so that every step sees the
// windows as they are after the step before it. Returns the driver's exit
// code, or -1 to go on.
int Advance(Driver* d, bool* advanced) {
  *advanced = false;
  if (d->stepIndex >= d->steps.size()) return d->exited ? 0 : -1;
  const Step& step = d->steps[d->stepIndex];
  std::string error;
  StepState state = RunStep(d, step, &error);
  if (state == kStepDone) {
    NextStep(d);
    *advanced = true;
    return -1;
  }
  if (state == kStepFailed) {
    EmitError(step.line, error);
    return 2;
  }
  if (d->exited && step.verb != "sleep" && step.verb != "exit") {
    EmitError(step.line, "the program ended while waiting: " + PendingReason(*d, step));
    return 2;
  }
  if (step.verb != "sleep" && SecondsSince(d->stepStart) > StepTimeout(step)) {
    EmitError(step.line, "after " + StepValue(step, "timeout", "10") + " s: " + PendingReason(*d, step));
    return 2;
  }
  return -1;
}

// Returns the driver's exit code.
int Run(Driver* d) {
  ULONGLONG started = GetTickCount64();
  d->stepStart = started;
  for (;;) {
    Poll(d);
    if (!d->exited && WaitForSingleObject(d->process.hProcess, 0) == WAIT_OBJECT_0) {
      d->exited = true;
      GetExitCodeProcess(d->process.hProcess, &d->exitCode);
      Poll(d);
      Emit("\"event\":\"exit\",\"code\":" + std::to_string(d->exitCode));
    }
    bool advanced = false;
    int result = Advance(d, &advanced);
    if (result >= 0) return result;
    if (!d->options.stopFile.empty() && GetFileAttributesW(d->options.stopFile.c_str()) != INVALID_FILE_ATTRIBUTES) {
      EmitError(0, "stopped by the caller");
      return 4;
    }
    if (SecondsSince(started) > d->options.timeout) {
      char seconds[32];
      snprintf(seconds, sizeof seconds, "%g", d->options.timeout);
      EmitError(0, std::string("timeout: the program still runs after ") + seconds + " s");
      return 3;
    }
    if (!advanced) Sleep(d->options.pollMs);
  }
}

// ---------------------------------------------------------------- setup ---

bool ReadFileText(const std::wstring& path, std::string* text) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) text->append(buffer, got);
  CloseHandle(h);
  return true;
}

// The records go to stdout, a file or a pipe, which stays; a standard
// handle that was the console is gone with it and is not handed on (Wine
// refuses to start a program with it).
void LetGoOfTheConsole() {
  FreeConsole();
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = GetStdHandle(which);
    if (handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_UNKNOWN)
      SetStdHandle(which, nullptr);
  }
}

bool ParseOptions(int argc, wchar_t** argv, Options* o) {
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--") {
      ++i;
      break;
    }
    if (arg.compare(0, 2, L"--") != 0) break;
    if (arg == L"--all") {
      o->everyProcess = true;
      continue;
    }
    if (arg == L"--no-console") {
      o->noConsole = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::wstring value = argv[++i];
    if (arg == L"--script") o->scriptFile = value;
    else if (arg == L"--step") o->extraSteps += Utf8(value) + "\n";
    else if (arg == L"--timeout") o->timeout = _wtof(value.c_str());
    else if (arg == L"--poll") o->pollMs = wcstoul(value.c_str(), nullptr, 10);
    else if (arg == L"--cwd") o->cwd = value;
    else if (arg == L"--show") o->show = _wtoi(value.c_str());
    else if (arg == L"--hold-dir") o->holdDir = value;
    else if (arg == L"--stop-file") o->stopFile = value;
    else if (arg == L"--cmdline") o->haveCmdline = true, o->cmdline = value;
    else return false;
  }
  for (; i < argc; ++i) o->program.push_back(argv[i]);
  return o->haveCmdline || !o->program.empty();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Driver d;
  if (!ParseOptions(argc, argv, &d.options)) {
    fputs("usage: zerud_uidriver [--script FILE] [--step TEXT] [--timeout S] [--poll MS] [--cwd DIR]\n"
          "                      [--show N] [--hold-dir DIR] [--all] [--no-console] [--stop-file F]\n"
          "                      [--cmdline TEXT]\n"
          "                      [--] PROGRAM [ARGS...]\n",
          stderr);
    return 1;
  }
  std::string text;
  if (!d.options.scriptFile.empty() && !ReadFileText(d.options.scriptFile, &text)) {
    EmitError(0, "cannot read the script " + Utf8(d.options.scriptFile));
    return 1;
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += d.options.extraSteps;
  std::string error;
  if (!ParseScript(text, 1, &d.steps, &error)) {
    EmitError(0, error);
    return 1;
  }
  if (d.options.noConsole) LetGoOfTheConsole();
  if (!StartProgram(&d)) return 1;
  int result = Run(&d);
  if (!d.exited) TerminateAll(&d);
  static const char* const kStatus[] = {"ok", "usage", "failed", "timeout", "stopped"};
  Emit(std::string("\"event\":\"end\",\"status\":") + JsonString(kStatus[result]));
  CloseHandle(d.process.hThread);
  CloseHandle(d.process.hProcess);
  return result;
}
