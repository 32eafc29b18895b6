// The run's log (/L): one line per event, the local time first, appended to
// the file the option names. Writing it never changes the run: a log that
// cannot be opened or written is left out, and the last error stays.
//
// The file is opened once, as the run starts, and every line goes through
// that one handle: a link or another file put at the path later receives
// nothing. A link at the path itself, a directory, a device, or a file with
// more than one name is refused: the run goes on without a log and says so
// on standard error. Control characters in what a line is given (a title,
// a path, target arguments) are written as <0D>, <0A>, ... so that one event
// is always one line.
#pragma once

#include <stdint.h>

// Room for a line: a target's command line (up to 4 KiB) and a few words.
constexpr uint32_t LogLineSize = 4400;

struct LogLine {
  char text[LogLineSize];
  uint32_t length;
};

// Whether the log is open; callers skip composing lines nobody reads.
bool LogWanted();
// Opens the log that /L names, once: a second call before EndRunLog does
// nothing, so that the entry point can open it before the run does.
void StartRunLog();
// Closes the log; the next StartRunLog opens it anew.
void EndRunLog();

// A line is begun with its first words, added to, and written by LogEnd.
// What does not fit the line is cut.
void LogBegin(LogLine* line, const char* text);
void LogAdd(LogLine* line, const char* text);
void LogAddNumber(LogLine* line, uint32_t value);
void LogEnd(LogLine* line);

// The common lines: `text`, then `detail` when given.
void LogEvent(const char* text, const char* detail = nullptr);
// `text`, then the number.
void LogEventNumber(const char* text, uint32_t value);
