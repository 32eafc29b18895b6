// The host side of the run's window operations and of the error dialog.
//
// There is no window on the host: every call is recorded (posix_control.h),
// UpdateProgress pumps nothing, and ReportError hands the request to the
// handler that a test or the zerud tool installed.
//
// Nothing here is POSIX: the Windows build of the zerud tool uses this file
// too, so that the archive stages report to its console instead of dialogs.
#include <string>
#include <vector>

#include "platform/posix_control.h"
#include "run/extract_job.h"
#include "ui/progress.h"
#include "ui/report.h"

namespace {

std::vector<PosixReport> reports;
std::vector<PosixProgress> progressCalls;
std::vector<PosixShow> showCalls;
std::vector<std::string> statusTexts;
PosixReportHandler reportHandler;
void* reportContext;
ErrorChoice reportAnswer = ChoiceAbort;
PosixProgressHandler progressHandler;
void* progressContext;

}  // namespace

ErrorChoice ReportError(ErrorRequest request) {
  reports.push_back(PosixReport{request.owner, request.disabledButtons, request.code,
                                request.messageBaseId, request.systemError,
                                request.detail1 != nullptr,
                                request.detail1 ? request.detail1 : "",
                                request.detail2 != nullptr,
                                request.detail2 ? request.detail2 : ""});
  if (reportHandler) return reportHandler(request, reportContext);
  return reportAnswer;
}

void UpdateProgress(SysWindow window, ExtractJob* job) {
  if (progressHandler) {
    if (job->requiredBytes != 0) progressHandler(job->progressDone, job->requiredBytes, progressContext);
    return;
  }
  progressCalls.push_back(PosixProgress{window, job->progressDone, job->requiredBytes});
}

void SetStatusText(const char* text) { statusTexts.push_back(text ? text : ""); }

void ShowMainWindow(SysWindow window, uint16_t hidden) {
  showCalls.push_back(PosixShow{window, hidden});
}

void CenterWindow(SysWindow) {}

const std::vector<PosixReport>& PosixReports() { return reports; }
const std::vector<PosixProgress>& PosixProgressCalls() { return progressCalls; }
const std::vector<PosixShow>& PosixShowCalls() { return showCalls; }
const std::vector<std::string>& PosixStatusTexts() { return statusTexts; }

void PosixSetReportHandler(PosixReportHandler handler, void* context) {
  reportHandler = handler;
  reportContext = context;
}

void PosixSetReportAnswer(ErrorChoice answer) { reportAnswer = answer; }

void PosixSetProgressHandler(PosixProgressHandler handler, void* context) {
  progressHandler = handler;
  progressContext = context;
}

// Called by PosixResetControl.
void PosixResetUi() {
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
