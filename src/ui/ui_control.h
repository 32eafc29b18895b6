// Host only: the host side of the run's windows and of the error dialog.
// Every call is recorded; ReportError is answered by a handler that a test
// or the zerud tool installs, UpdateProgress may go to a handler instead.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "ui/report.h"

struct HostReport {
  SysWindow owner;
  uint32_t disabledButtons;
  uint32_t code;
  uint32_t messageBaseId;
  uint32_t systemError;
  bool hasDetail1;  // detail1 was given (it may still be empty)
  std::string detail1;
  bool hasDetail2;
  std::string detail2;
};
struct HostProgress {
  SysWindow window;
  uint32_t progressDone;
  uint32_t requiredBytes;
};
struct HostShow {
  SysWindow window;
  uint16_t hidden;
};

const std::vector<HostReport>& HostReports();
const std::vector<HostProgress>& HostProgressCalls();
const std::vector<HostShow>& HostShowCalls();
const std::vector<std::string>& HostStatusTexts();

// Every error dialog shown (every ReportError of a run with somebody at the
// screen) is recorded, then answered by the handler, or with the scripted
// answer when no handler is installed (ChoiceAbort at first).
typedef ErrorChoice (*HostReportHandler)(const ErrorRequest& request, void* context);
void HostSetReportHandler(HostReportHandler handler, void* context);
void HostSetReportAnswer(ErrorChoice answer);

// From now on UpdateProgress calls go to the handler instead of the
// recordings, those with a zero total nowhere (the zerud tool draws its
// progress bar; long runs would otherwise record a call per block). 0 goes
// back to recording.
typedef void (*HostProgressHandler)(uint32_t progressDone, uint32_t requiredBytes, void* context);
void HostSetProgressHandler(HostProgressHandler handler, void* context);

// Back to the start: no recordings, no handler, answer ChoiceAbort.
void HostResetUi();
