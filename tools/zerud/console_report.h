// The tool's answer to the stub's error dialog: the message of the code in
// English, the system's error and the details, on stderr; the answer is
// always Abort.
#pragma once

#include <stdint.h>

#include <string>

// From now on every ReportError prints, naming `subject` (the package).
void InstallConsoleReporter(const std::string& subject);
// While `held` is set, reports are added to it instead of printed: for a
// run that decides afterwards which of its findings to show. Null prints
// again. Each thread's reports are held (or printed) by its own call.
// Returns what held them before.
std::string* HoldConsoleReports(std::string* held);

// The text of a Win32 error code, or "" when the tool has none for it.
const char* Win32ErrorText(uint32_t code);
