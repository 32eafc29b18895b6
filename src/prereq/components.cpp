// The component checks: walk a list of libraries, probing each by name, and
// when one is missing, offer the package's information address.
#include "prereq/components.h"

#include <string.h>

#include "base/extract_job.h"
#include "base/launch_options.h"
#include "base/run_log.h"
#include "base/text.h"
#include "prereq/component_services.h"
#include "ui/report.h"
#include "ui/resources.h"

namespace {

// A library the checks look for: the string with its name and, for the one
// whose version matters, the string with the version it must exceed. The
// fallbacks are the English strings, for a string table that lacks them.
struct Component {
  uint32_t nameOffset;  // 0 ends a list
  const char* fallbackName;
  uint32_t minimumOffset;  // 0: any version will do
  const char* fallbackMinimum;
};

constexpr Component InternetComponents[] = {
    {StrWininet, "wininet.dll", 0, 0},
    {StrSchannel, "schannel.dll", 0, 0},
    {0, 0, 0, 0},
};

constexpr Component BrowserComponents[] = {
    {StrWininet, "wininet.dll", 0, 0},
    {StrShdocvw, "shdocvw.dll", StrShdocvwMinimum, "4.72.2106.8"},
    {StrMshtml, "mshtml.dll", 0, 0},
    {StrUrlmon, "urlmon.dll", 0, 0},
    {0, 0, 0, 0},
};

// The dialog results of the Continue and Cancel buttons.
constexpr intptr_t InfoContinue = 2;
constexpr intptr_t InfoCancel = 1;

enum WalkOutcome {
  AllPresent,
  SomethingMissing,    // missing, or not newer than its minimum version
  VersionUnreadable,   // reported as error 11: the check fails without a dialog
};

void CopyText(char* buffer, uint32_t capacity, const char* text) {
  uint32_t length = 0;
  while (text[length] && length + 1 < capacity) {
    buffer[length] = text[length];
    ++length;
  }
  buffer[length] = 0;
}

void ReadString(uint32_t offset, const char* fallback, char* buffer, uint32_t capacity) {
  if (!LoadResText(GetAppInstance(), LanguageBase + offset, buffer, capacity)) {
    CopyText(buffer, capacity, fallback);
  }
}

bool HasText(const TextBuffer& buffer) { return buffer.text != 0 && buffer.text[0] != 0; }

WalkOutcome ReportUnreadableVersion(SysWindow owner) {
  ReportAbortOnly(owner, ErrorOutOfMemory, SysGetLastError(), 0, 0);
  return VersionUnreadable;
}

// The version of the library `name` (just probed) against the entry's
// minimum, read from its file in the system directory. A library that is
// not there, or whose version resource is missing, unreadable or without
// fixed file information, has no version to compare: that is error 11.
WalkOutcome CheckMinimumVersion(SysWindow owner, const char* name, const Component& entry) {
  char path[SysPathChars];
  uint32_t size = FindComponentPath(name, path) ? ComponentVersionInfoSize(path) : 0;
  void* block = size ? SysAlloc(size) : 0;
  if (!block) return ReportUnreadableVersion(owner);

  char minimum[SysPathChars];
  ReadString(entry.minimumOffset, entry.fallbackMinimum, minimum, sizeof minimum);
  uint32_t mostSignificant = 0;
  uint32_t leastSignificant = 0;
  WalkOutcome outcome;
  if (!ReadComponentVersion(path, block, size, &mostSignificant, &leastSignificant)) {
    outcome = ReportUnreadableVersion(owner);
  } else {
    char installed[VersionTextSize];
    FormatVersionText(mostSignificant, leastSignificant, installed);
    outcome = VersionTextExceeds(installed, minimum) ? AllPresent : SomethingMissing;
  }
  SysFree(block);
  return outcome;
}

// Probes the list in order and stops at the first library that is missing
// or too old; the probes are released as soon as each entry is examined.
WalkOutcome WalkComponents(SysWindow owner, const Component* list) {
  for (const Component* entry = list; entry->nameOffset != 0; ++entry) {
    char name[SysPathChars];
    ReadString(entry->nameOffset, entry->fallbackName, name, sizeof name);
    ComponentProbe probe = ProbeComponent(name);
    if (!probe) {
      LogEvent("component check: missing ", name);
      return SomethingMissing;
    }
    WalkOutcome outcome = entry->minimumOffset ? CheckMinimumVersion(owner, name, *entry) : AllPresent;
    ReleaseComponent(probe);
    if (outcome == SomethingMissing) LogEvent("component check: too old ", name);
    if (outcome != AllPresent) return outcome;
  }
  LogEvent("component check: all present");
  return AllPresent;
}

// Something is missing: without an address the package does not insist, and
// the check passes; with one, the user decides.
SysOk AskToContinue(SysWindow owner, ExtractJob* job, uint32_t templateOffset, const TextBuffer& address) {
  if (!HasText(address)) return 1;
  // With nobody at the screen to follow the address, the package does not
  // go on without what it needs: the run fails, and nobody cancelled it.
  if (RunsUnattended()) {
    LogEvent("unattended: the information dialog is not shown; answered Cancel");
    return 0;
  }
  intptr_t answer = ShowInfoDialog(owner, templateOffset, address.text);
  if (answer == InfoCancel) job->userCancelled = 1;
  return answer == InfoContinue ? 1 : 0;
}

SysOk CheckComponents(SysWindow owner, ExtractJob* job, const Component* list, uint32_t templateOffset,
                      const TextBuffer& address) {
  switch (WalkComponents(owner, list)) {
    case AllPresent: return 1;
    case SomethingMissing: return AskToContinue(owner, job, templateOffset, address);
    default: return 0;
  }
}

bool IsSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

SysOk CheckInternetComponents(SysWindow owner, ExtractJob* job) {
  LogEvent("component check: Internet components");
  return CheckComponents(owner, job, InternetComponents, DlgInternetInfo, job->internetInfoUrl);
}

SysOk CheckBrowserComponents(SysWindow owner, ExtractJob* job) {
  LogEvent("component check: browser components");
  return CheckComponents(owner, job, BrowserComponents, DlgBrowserInfo, job->browserInfoUrl);
}

SysOk RunComponentChecks(SysWindow owner, ExtractJob* job) {
  if (job->header.archiveVersion < 2) {
    if (!CheckInternetComponents(owner, job)) return 0;
    return CheckBrowserComponents(owner, job);
  }
  // Later archives name the one check they need by giving its address.
  if (HasText(job->internetInfoUrl)) return CheckInternetComponents(owner, job);
  if (HasText(job->browserInfoUrl)) return CheckBrowserComponents(owner, job);
  return 1;
}

void FormatVersionText(uint32_t mostSignificant, uint32_t leastSignificant, char* text) {
  const uint32_t parts[4] = {mostSignificant >> 16, mostSignificant & 0xFFFFu,
                             leastSignificant >> 16, leastSignificant & 0xFFFFu};
  char* out = text;
  for (int i = 0; i < 4; ++i) {
    if (i) *out++ = '.';
    out = WriteDecimal(out, parts[i]);
  }
}

bool VersionTextExceeds(const char* installed, const char* minimum) {
  return strncmp(installed, minimum, strlen(minimum)) > 0;
}

bool IsOpenableAddress(const char* address) {
  const char first = address[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  uint32_t length = 1;
  while (IsSchemeCharacter(address[length])) ++length;
  // One letter before the colon is a drive ("C:\setup.exe"), not a scheme;
  // and a file URL names a path on disk, which may be relative as well.
  if (address[length] != ':' || length < 2) return false;
  return !(length == 4 && (address[0] | 0x20) == 'f' && (address[1] | 0x20) == 'i' &&
           (address[2] | 0x20) == 'l' && (address[3] | 0x20) == 'e');
}
