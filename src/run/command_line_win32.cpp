/*
 * Turns the wide command line into the bytes the options are parsed from. Lone surrogates are
 * refused first; then one code page is chosen for the whole text, so it is never a mixture. UTF-8
 * paths are switched on before the text is handed back.
 */
#include <windows.h>

#include "platform/log_file.h"
#include "platform/wide_path.h"
#include "run/command_line.h"
#include "run/options.h"

// A high surrogate not followed by a low one, or a low one alone.
static bool HasLoneSurrogate(const wchar_t* wide) {
  for (const wchar_t* at = wide; *at; ++at) {
    if (*at >= 0xDC00 && *at <= 0xDFFF) return true;
    if (*at >= 0xD800 && *at <= 0xDBFF) {
      if (!(at[1] >= 0xDC00 && at[1] <= 0xDFFF)) return true;
      // Steps over the low half, which the next round would otherwise take for a lone one.
      ++at;
    }
  }
  return false;
}

CommandLineText ConvertCommandLine(const wchar_t* wide, char** text) {
  *text = nullptr;
  if (HasLoneSurrogate(wide)) return CommandLineRefused;
  const CommandLineText kind = SysAnsiHoldsText(wide) ? CommandLineAnsi : CommandLineUtf8;
  const UINT codePage = kind == CommandLineAnsi ? CP_ACP : CP_UTF8;
  // Length -1 includes the ending zero in the count, so the block needs no extra byte.
  const int bytes = WideCharToMultiByte(codePage, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  char* converted = bytes > 0 ? static_cast<char*>(LocalAlloc(LMEM_FIXED, bytes)) : nullptr;
  if (!converted || !WideCharToMultiByte(codePage, 0, wide, -1, converted, bytes, nullptr, nullptr)) {
    if (converted) LocalFree(converted);
    return CommandLineRefused;
  }
  *text = converted;
  return kind;
}

char* ReadCommandLine() {
  char* text = nullptr;
  switch (ConvertCommandLine(GetCommandLineW(), &text)) {
    case CommandLineRefused:
      SysWriteStandardError("command line refused: it is no Unicode text (or no memory to read it); nothing is run\r\n");
      return nullptr;
    case CommandLineUtf8:
      SysUseUtf8Paths();
      break;
    case CommandLineAnsi:
      break;
  }
  return CommandLineAfterProgramName(text);
}
