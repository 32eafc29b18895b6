// Showing the switches. A package started from a command prompt writes
// them there, as a console program would; started from the desktop it has
// no console to write to and shows them in a message box.
#include <windows.h>

#include "base/launch_options.h"
#include "run/help.h"

// The console's output: the handle the parent gave for it (redirected to a
// file or a pipe, perhaps), else the console itself, opened (*opened).
static HANDLE ConsoleOutput(bool* opened) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  *opened = false;
  if (out && out != INVALID_HANDLE_VALUE) return out;
  out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  *opened = out != INVALID_HANDLE_VALUE;
  return out;
}

// A console shows the text in any language as UTF-16; a file or a pipe
// takes its bytes in the ANSI code page, as the text stands.
static void WriteToConsole(HANDLE out, const char* text) {
  static WCHAR wide[2 + HelpTextSize];
  DWORD mode, written;
  const int length = lstrlenA(text);
  const int units = MultiByteToWideChar(CP_ACP, 0, text, length, wide, 2 + HelpTextSize);
  if (GetConsoleMode(out, &mode) && units > 0)
    WriteConsoleW(out, wide, static_cast<DWORD>(units), &written, nullptr);
  else
    WriteFile(out, text, static_cast<DWORD>(length), &written, nullptr);
}

uint32_t ShowHelp(SysModule instance, const char* caption) {
  static char text[2 + HelpTextSize];
  // The prompt is back before the package writes: its lines start on one of
  // their own.
  text[0] = '\r';
  text[1] = '\n';
  ComposeHelpText(instance, text + 2);
  // A console of its own already (Wine hands a console program's console
  // on to the programs it starts, windowed ones too): the same console.
  const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
  if (attached || GetLastError() == ERROR_ACCESS_DENIED) {
    bool opened;
    HANDLE out = ConsoleOutput(&opened);
    if (out != INVALID_HANDLE_VALUE) WriteToConsole(out, text);
    if (opened) CloseHandle(out);
    if (attached) FreeConsole();
    return 0;
  }
  // The box ends with its last line.
  const int length = lstrlenA(text);
  if (length >= 4) text[length - 2] = '\0';
  if (!CurrentOptions.quiet) MessageBoxA(nullptr, text + 2, caption, MB_OK | MB_ICONINFORMATION);
  return 0;
}
