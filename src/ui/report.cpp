#include "ui/report.h"

#include "ui/resources.h"

ErrorChoice ReportAbortOnly(SysWindow owner, uint32_t code, uint32_t systemError,
                            const char* detail1, const char* detail2) {
  ErrorRequest request = {owner,
                          ButtonsAbortOnly,
                          code,
                          static_cast<uint32_t>(LanguageBase + StrMessageBase),
                          systemError,
                          detail1,
                          detail2};
  return ReportError(request);
}
