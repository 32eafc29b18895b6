/*
 * Sends a failure to the log first and then to the error dialog, or answers Abort itself when the
 * run is unattended. The abort-only form just fills in a request and takes the same path.
 */
#include "ui/report.h"

#include "base/launch_options.h"
#include "base/run_log.h"
#include "ui/message_text.h"
#include "ui/resources.h"

// A null detail adds nothing, while an empty one still shows as " []".
static void LogDetail(LogLine* line, const char* detail) {
  if (!detail) return;
  LogAdd(line, " [");
  LogAdd(line, detail);
  LogAdd(line, "]");
}

// "error 13: Error ZRK013 : Corrupt archive. ... (system error 0) details",
// in English whatever the language of the dialog.
static void LogError(const ErrorRequest& request) {
  if (!LogWanted()) return;
  char message[MessageBufferBytes];
  // LanguageBase is left out here, so the lookup lands on the English strings at base 0.
  ComposeErrorMessage(GetAppInstance(), StrMessageBase, request.code, message);
  LogLine line;
  LogBegin(&line, "error ");
  LogAddNumber(&line, request.code);
  LogAdd(&line, ": ");
  LogAdd(&line, message);
  LogAdd(&line, " (system error ");
  LogAddNumber(&line, request.systemError);
  LogAdd(&line, ")");
  LogDetail(&line, request.detail1);
  LogDetail(&line, request.detail2);
  LogEnd(&line);
}

ErrorChoice ReportError(ErrorRequest request) {
  LogError(request);
  if (!RunsUnattended()) return ShowErrorDialog(request);
  // The request's disabledButtons play no part here: Abort is returned whatever they say.
  LogEvent("unattended: the error dialog is not shown; answered Abort");
  return ChoiceAbort;
}

ErrorChoice ReportAbortOnly(SysWindow owner, uint32_t code, uint32_t systemError,
                            const char* detail1, const char* detail2) {
  // The language base is added here because the string loaders take the final id.
  ErrorRequest request = {owner,
                          ButtonsAbortOnly,
                          code,
                          static_cast<uint32_t>(LanguageBase + StrMessageBase),
                          systemError,
                          detail1,
                          detail2};
  return ReportError(request);
}
