// The run's log (/L): one line per event, the local time first, appended to
// the file the option names. Writing it never changes the run: a log that
// cannot be opened or written is left out, and the last error stays.
#pragma once

#include <stdint.h>

// Room for a line: a target's command line (up to 4 KiB) and a few words.
constexpr uint32_t LogLineSize = 4400;

struct LogLine {
  char text[LogLineSize];
  uint32_t length;
};

// Whether /L was given; callers skip composing lines nobody reads.
bool LogWanted();
// Forms the log's full path against the current directory; the run calls
// it first. Lines are written only after it found one.
void StartRunLog();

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
