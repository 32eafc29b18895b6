// The host side of the run's window operations and of the error dialog.
//
// There is no window on the host: every call is recorded (ui_control.h),
// UpdateProgress pumps nothing, and ReportError hands the request to the
// handler that a test or the zerud tool installed.
//
// Nothing here is POSIX: the Windows build of the zerud tool uses this file
// too, so that the archive stages report to its console instead of dialogs.
#include <atomic>
#include <string>
#include <vector>

#include "ui/progress.h"
#include "ui/report.h"
#include "ui/ui_control.h"

namespace {

std::vector<HostReport> reports;
std::vector<HostProgress> progressCalls;
std::vector<HostShow> showCalls;
std::vector<std::string> statusTexts;
HostReportHandler reportHandler;
void* reportContext;
ErrorChoice reportAnswer = ChoiceAbort;
HostProgressHandler progressHandler;
void* progressContext;

// The zerud tool runs the integrity pass beside the records, so reports
// may come from two threads at once: each recording is made under this
// lock. The handlers are set before and after such runs, never during.
std::atomic_flag recordingBusy = ATOMIC_FLAG_INIT;

struct RecordingLock {
  RecordingLock() {
    while (recordingBusy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~RecordingLock() { recordingBusy.clear(std::memory_order_release); }
};

}  // namespace

ErrorChoice ShowErrorDialog(ErrorRequest request) {
  {
    RecordingLock lock;
    reports.push_back(HostReport{request.owner, request.disabledButtons, request.code,
                                request.messageBaseId, request.systemError,
                                request.detail1 != nullptr,
                                request.detail1 ? request.detail1 : "",
                                request.detail2 != nullptr,
                                request.detail2 ? request.detail2 : ""});
  }
  if (reportHandler) return reportHandler(request, reportContext);
  return reportAnswer;
}

void UpdateProgress(SysWindow window, uint32_t progressDone, uint32_t requiredBytes) {
  if (progressHandler) {
    if (requiredBytes != 0) progressHandler(progressDone, requiredBytes, progressContext);
    return;
  }
  RecordingLock lock;
  progressCalls.push_back(HostProgress{window, progressDone, requiredBytes});
}

void SetStatusText(const char* text) {
  RecordingLock lock;
  statusTexts.push_back(text ? text : "");
}

void ShowMainWindow(SysWindow window, uint16_t hidden) {
  RecordingLock lock;
  showCalls.push_back(HostShow{window, hidden});
}

void CenterWindow(SysWindow) {}

const std::vector<HostReport>& HostReports() { return reports; }
const std::vector<HostProgress>& HostProgressCalls() { return progressCalls; }
const std::vector<HostShow>& HostShowCalls() { return showCalls; }
const std::vector<std::string>& HostStatusTexts() { return statusTexts; }

void HostSetReportHandler(HostReportHandler handler, void* context) {
  reportHandler = handler;
  reportContext = context;
}

void HostSetReportAnswer(ErrorChoice answer) { reportAnswer = answer; }

void HostSetProgressHandler(HostProgressHandler handler, void* context) {
  progressHandler = handler;
  progressContext = context;
}

void HostResetUi() {
  reports.clear();
  progressCalls.clear();
  showCalls.clear();
  statusTexts.clear();
  reportHandler = nullptr;
  reportContext = nullptr;
  reportAnswer = ChoiceAbort;
  progressHandler = nullptr;
  progressContext = nullptr;
}
