#include "console_report.h"

#include <stdio.h>

#include "commands.h"
#include "platform/platform.h"
#include "ui/report.h"
#include "ui/resources.h"
#include "ui/ui_control.h"

namespace {

std::string reportSubject;
// Each thread holds its own: the integrity pass of zerud test runs beside
// the records.
thread_local std::string* heldReports;

// The errors the POSIX side of the seam sets, with the system's own wording.
struct Win32Text {
  uint32_t code;
  const char* text;
};
const Win32Text kWin32Texts[] = {
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {18, "There are no more files."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {38, "Reached the end of the file."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
};

// The message of the code, found as the stub finds it: the base string holds
// the id of the message of code 0.
std::string MessageText(const ErrorRequest& request) {
  uint32_t firstMessage = 0;
  char text[255];
  if (LoadResNumber(GetAppInstance(), request.messageBaseId, &firstMessage) &&
      LoadResText(GetAppInstance(), firstMessage + request.code, text, sizeof text))
    return text;
  return "Internal Error";
}

std::string ReportText(const ErrorRequest& request) {
  std::string text = "zerud: " + Printable(reportSubject) + ": " + MessageText(request) + "\n";
  if (request.systemError != 0) {
    const char* reason = Win32ErrorText(request.systemError);
    text += "  system error " + std::to_string(request.systemError);
    text += std::string(*reason ? ": " : "") + reason + "\n";
  }
  // The details hold names from the package.
  if (request.detail1) text += "  " + Printable(request.detail1) + "\n";
  if (request.detail2) text += "  " + Printable(request.detail2) + "\n";
  return text;
}

ErrorChoice PrintReport(const ErrorRequest& request, void*) {
  if (heldReports)
    *heldReports += ReportText(request);
  else
    fputs(ReportText(request).c_str(), stderr);
  return ChoiceAbort;
}

}  // namespace

const char* Win32ErrorText(uint32_t code) {
  for (const Win32Text& entry : kWin32Texts)
    if (entry.code == code) return entry.text;
  return "";
}

std::string* HoldConsoleReports(std::string* held) {
  std::string* before = heldReports;
  heldReports = held;
  return before;
}

void InstallConsoleReporter(const std::string& subject) {
  reportSubject = subject;
  HostSetReportHandler(PrintReport, nullptr);
}
