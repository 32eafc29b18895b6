#include "base/run_log.h"

#include "base/launch_options.h"
#include "base/text.h"
#include "platform/log_file.h"

static SysFile logFile = SysInvalidFile;
static bool logStarted;
static LogLine sharedLine;  // the common lines', one at a time, off the stack

bool LogWanted() { return logFile != SysInvalidFile; }

// Standard error is the one place left to say that the log the caller asked
// for is not kept.
static void SayLogIsLeftOut(const char* path, SysLogOutcome outcome, uint32_t error) {
  LogLine& line = sharedLine;
  line.length = 0;
  line.text[0] = '\0';
  LogAdd(&line, "log ");
  LogAdd(&line, path);
  if (outcome == SysLogRefused) {
    LogAdd(&line, " refused: not a regular file with one link; the run goes on without a log");
  } else {
    LogAdd(&line, " cannot be opened (system error ");
    LogAddNumber(&line, error);
    LogAdd(&line, "); the run goes on without a log");
  }
  SysWriteStandardError(line.text);
  SysWriteStandardError("\r\n");
}

// The log is written between a failure and its report: the calls that
// write it keep the last error the report will name.
void StartRunLog() {
  if (logStarted) return;
  logStarted = true;
  const char* path = CurrentOptions.logPath;
  if (!path || !path[0]) return;
  const uint32_t saved = SysGetLastError();
  SysLogOutcome outcome = SysLogNotOpened;
  logFile = SysOpenLogFile(path, &outcome);
  if (outcome != SysLogOpened) SayLogIsLeftOut(path, outcome, SysGetLastError());
  SysSetLastError(saved);
}

void EndRunLog() {
  SysCloseLogFile(logFile);
  logFile = SysInvalidFile;
  logStarted = false;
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

// A control character (below a blank, and DEL) as "<0D>": '<' and '>' are
// no part of any Windows path, and the bytes of other characters, ANSI or
// UTF-8, are never below 0x20.
static bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

void LogAdd(LogLine* line, const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  // Two bytes stay free for the line's end; an escape is written whole or
  // not at all.
  const uint32_t room = LogLineSize - 3;
  for (const char* at = text ? text : ""; *at; ++at) {
    const unsigned char c = static_cast<unsigned char>(*at);
    if (!IsControl(*at)) {
      if (line->length >= room) break;
      line->text[line->length++] = *at;
      continue;
    }
    if (line->length + 4 > room) break;
    char* out = line->text + line->length;
    out[0] = '<';
    out[1] = kHex[c >> 4];
    out[2] = kHex[c & 15];
    out[3] = '>';
    line->length += 4;
  }
  line->text[line->length] = '\0';
}

void LogAddNumber(LogLine* line, uint32_t value) {
  char digits[12];
  WriteDecimal(digits, value);
  LogAdd(line, digits);
}

void LogEnd(LogLine* line) {
  if (!LogWanted()) return;
  line->text[line->length++] = '\r';
  line->text[line->length++] = '\n';
  const uint32_t saved = SysGetLastError();  // see StartRunLog
  SysAppendToLog(logFile, line->text, line->length);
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
