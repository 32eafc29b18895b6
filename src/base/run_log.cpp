#include "base/run_log.h"

#include "base/launch_options.h"
#include "base/text.h"
#include "platform/log_file.h"

// The log's full path, formed as the run starts: the run changes the
// current directory while it starts the target.
static char logFullPath[SysPathChars];
static LogLine sharedLine;  // the common lines', one at a time, off the stack

bool LogWanted() { return CurrentOptions.logPath && CurrentOptions.logPath[0]; }

// The log is written between a failure and its report: the calls that
// write it keep the last error the report will name.
void StartRunLog() {
  const uint32_t saved = SysGetLastError();
  logFullPath[0] = '\0';
  if (LogWanted() && !SysFullPathName(CurrentOptions.logPath, logFullPath, SysPathChars)) logFullPath[0] = '\0';
  SysSetLastError(saved);
}

// "2026-12-17 21:13:08 ": the digits of `value`, at least `width` of them.
static void AddPadded(LogLine* line, uint32_t value, uint32_t width, const char* after) {
  char digits[12];
  char* end = WriteDecimal(digits, value);
  for (uint32_t length = static_cast<uint32_t>(end - digits); length < width; ++length) LogAdd(line, "0");
  LogAdd(line, digits);
  LogAdd(line, after);
}

void LogBegin(LogLine* line, const char* text) {
  line->length = 0;
  line->text[0] = '\0';
  SysLocalTime now;
  SysGetLocalTime(&now);
  AddPadded(line, now.year, 4, "-");
  AddPadded(line, now.month, 2, "-");
  AddPadded(line, now.day, 2, " ");
  AddPadded(line, now.hour, 2, ":");
  AddPadded(line, now.minute, 2, ":");
  AddPadded(line, now.second, 2, " ");
  LogAdd(line, text);
}

void LogAdd(LogLine* line, const char* text) {
  // Two bytes stay free for the line's end.
  AppendBounded(line->text, LogLineSize - 2, &line->length, text ? text : "");
}

void LogAddNumber(LogLine* line, uint32_t value) {
  char digits[12];
  WriteDecimal(digits, value);
  LogAdd(line, digits);
}

void LogEnd(LogLine* line) {
  if (!LogWanted() || !logFullPath[0]) return;
  line->text[line->length++] = '\r';
  line->text[line->length++] = '\n';
  const uint32_t saved = SysGetLastError();  // see StartRunLog
  SysAppendToFile(logFullPath, line->text, line->length);
  SysSetLastError(saved);
}

void LogEvent(const char* text, const char* detail) {
  if (!LogWanted()) return;
  LogBegin(&sharedLine, text);
  if (detail) LogAdd(&sharedLine, detail);
  LogEnd(&sharedLine);
}

void LogEventNumber(const char* text, uint32_t value) {
  if (!LogWanted()) return;
  LogBegin(&sharedLine, text);
  LogAddNumber(&sharedLine, value);
  LogEnd(&sharedLine);
}
