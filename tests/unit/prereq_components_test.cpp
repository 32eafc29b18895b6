// The component checks against a scripted system: which libraries are
// probed and in what order, the text comparison of versions, when the
// information dialog appears and what its answer means, error 11, and which
// checks an archive version asks for.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "base/extract_job.h"
#include "platform/platform_control.h"
#include "prereq/component_control.h"
#include "prereq/components.h"
#include "run/host_reset.h"
#include "ui/report.h"
#include "ui/resources.h"
#include "ui/ui_control.h"

namespace {

// Scripts a system through Host controls (libraries present, their versions, the dialog's answer),
// runs a check on a hand-built ExtractJob, and compares the recorded probes, dialogs and reports
// with what a table row expects. In the table tests HostResetControls opens a row, and faults and
// answers must be set after it, since it clears them. The job is not part of that reset: it lives
// in the fixture, is zeroed before a test and keeps its values from row to row. The version text
// and link address functions need no scripted system and are checked by plain tables.
typedef std::vector<std::string> Names;

const Names kInternetWalk = {"wininet.dll", "schannel.dll"};
// The order is part of the expectation, since probe records are compared as sequences. Walks that
// stop early are written as a prefix of this list: the first two names mean a stop at shdocvw.dll.
const Names kBrowserWalk = {"wininet.dll", "shdocvw.dll", "mshtml.dll", "urlmon.dll"};

// Only this answer lets a check pass when a component is missing. Both others fail it, so a dialog
// that could not be shown counts as a refusal.
constexpr intptr_t kContinue = 2;
constexpr intptr_t kCancel = 1;
constexpr intptr_t kNotShown = -1;

// Packs two 16-bit version parts into one word, the first in the high half: Most(4, 72) is
// 0x00040048. The low part must stay below 65536 or it would spill into the high one.
uint32_t Most(uint32_t major, uint32_t minor) { return (major << 16) | minor; }
uint32_t Least(uint32_t build, uint32_t revision) { return (build << 16) | revision; }

Names Join(const Names& a, const Names& b) {
  Names all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

class ComponentChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    HostResetControls();
    // LanguageBase is a global that some tests move, so it is put back before and after a test; a
    // leftover base would shift the message ids of the next one.
    LanguageBase = 0;
    // Leaves both addresses without text and archiveVersion at 0, so a test that sets no version
    // gets the behaviour from before version 2.
    memset(&job, 0, sizeof job);
  }
  void TearDown() override { LanguageBase = 0; }

  // Sets a URL field: 0 leaves the buffer without text.
  void SetUrl(TextBuffer* buffer, const char* text, std::string* storage) {
    if (!text) {
      buffer->text = 0;
      buffer->capacity = 0;
      return;
    }
    *storage = text;
    // The buffer borrows the string's memory, so the storage has to outlive the check and stay
    // unchanged meanwhile; that is why the fixture holds it. The capacity counts the terminator:
    // an empty string gives 1, no text gives 0.
    buffer->text = &(*storage)[0];
    buffer->capacity = static_cast<uint32_t>(storage->size() + 1);
  }
  void SetUrls(const char* internet, const char* browser) {
    SetUrl(&job.internetInfoUrl, internet, &internetText);
    SetUrl(&job.browserInfoUrl, browser, &browserText);
  }
  void SetShdocvwVersion(uint32_t most, uint32_t least) {
    // Edits the scripted library in place, so it must come after HostResetControls. Without this
    // call shdocvw.dll has a version that passes, as the rows with nothing missing rely on.
    HostLibrary& library = HostComponentLibrary("shdocvw.dll");
    library.mostSignificant = most;
    library.leastSignificant = least;
  }

  // An arbitrary value that is not null; the tests only compare it with the owner recorded for a
  // dialog or report.
  SysWindow owner = reinterpret_cast<SysWindow>(static_cast<intptr_t>(0x5150));
  ExtractJob job;
  std::string internetText;
  std::string browserText;
};

TEST(VersionText, FormatsTheFourPartsInDecimal) {
  struct Case {
    uint32_t most, least;
    const char* text;
  };
  const Case cases[] = {
      {Most(4, 72), Least(2106, 8), "4.72.2106.8"},
      {Most(6, 0), Least(2900, 2180), "6.0.2900.2180"},
      {0, 0, "0.0.0.0"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, "65535.65535.65535.65535"},
      {Most(10, 0), Least(19041, 1), "10.0.19041.1"},
  };
  for (const Case& c : cases) {
    // The longest text, 65535 four times with three dots, is 23 characters and needs 24 bytes with
    // its terminator.
    char text[VersionTextSize];
    // Without a terminator from FormatVersionText the comparison would run on into these x
    // characters and fail.
    memset(text, 'x', sizeof text);
    FormatVersionText(c.most, c.least, text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(VersionText, ComparesAsTextOverTheMinimumsLength) {
  struct Case {
    const char* installed;
    const char* minimum;
    // True only when the installed text sorts strictly after the minimum within the minimum's
    // length. For "4.72.2106.8" that is 11 characters; for an empty minimum it is none, so nothing
    // exceeds it.
    bool exceeds;
  };
  const Case cases[] = {
      {"4.72.2106.9", "4.72.2106.8", true},
      {"4.72.2106.8", "4.72.2106.8", false},   // equal is not enough
      {"4.72.2106.80", "4.72.2106.8", false},  // longer, but equal over the minimum's length
      {"4.72.2106", "4.72.2106.8", false},     // shorter: its end sorts first
      {"4.8.0.0", "4.72.2106.8", true},        // text, not numbers: '8' > '7'
      {"10.0.19041.1", "4.72.2106.8", false},  // '1' < '4'
      {"anything", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionTextExceeds(c.installed, c.minimum), c.exceeds)
        << c.installed << " against " << c.minimum;
  }
}

TEST_F(ComponentChecks, ShdocvwMustBeNewerThanTheMinimumText) {
  struct Case {
    uint32_t most, least;
    bool passes;
  };
  // The outcome follows the text comparison: 4.72.3110.8 passes because '3' sorts after '2' in the
  // third part, and 4.71.1712.6 fails because '1' sorts before '2' in the second.
  const Case cases[] = {
      {Most(5, 0), Least(2920, 0), true},
      {Most(4, 72), Least(2106, 8), false},
      {Most(4, 72), Least(3110, 8), true},
      {Most(4, 71), Least(1712, 6), false},
      {Most(10, 0), Least(19041, 1), false},
      {Most(6, 0), Least(2900, 2180), true},
  };
  // Set once, because the reset inside the loop leaves the job alone. The dialog's answer does not
  // survive it and is given again for each row.
  SetUrls("", "http://example.com/ie");
  HostSetInfoDialogResult(kCancel);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.most >> 16) << "." << (c.most & 0xFFFF) << "."
                                    << (c.least >> 16) << "." << (c.least & 0xFFFF));
    HostResetControls();
    HostSetInfoDialogResult(kCancel);
    SetShdocvwVersion(c.most, c.least);
    EXPECT_EQ(CheckBrowserComponents(owner, &job), c.passes ? 1 : 0);
    EXPECT_EQ(HostInfoDialogs().size(), c.passes ? 0u : 1u);
    // An old shdocvw.dll ends the walk like a missing one.
    EXPECT_EQ(HostProbedNames(),
              c.passes ? kBrowserWalk : Names(kBrowserWalk.begin(), kBrowserWalk.begin() + 2));
    // Whatever the walk opened must be released again, also when it stops early.
    EXPECT_EQ(HostOpenProbes(), 0);
  }
  // A library that is too old leads to the dialog, not to an error report; only an unreadable
  // version is reported.
  EXPECT_TRUE(HostReports().empty());
}

TEST_F(ComponentChecks, InternetCheckProbesInOrderAndAsksOnlyWithAnAddress) {
  struct Case {
    const char* missing;  // 0: nothing missing
    const char* url;      // 0: no text at all
    intptr_t answer;
    SysOk result;
    Names probed;
    // A dialog takes both a missing library and an address that is not empty. With no address
    // there is nothing to offer, and the check passes in spite of the missing library.
    bool dialog;
  };
  const Case cases[] = {
      {0, "http://example.com/net", kCancel, 1, kInternetWalk, false},
      {"schannel.dll", "http://example.com/net", kContinue, 1, kInternetWalk, true},
      {"schannel.dll", "http://example.com/net", kCancel, 0, kInternetWalk, true},
      {"schannel.dll", "http://example.com/net", kNotShown, 0, kInternetWalk, true},
      {"schannel.dll", "", kCancel, 1, kInternetWalk, false},
      {"schannel.dll", 0, kCancel, 1, kInternetWalk, false},
      // Without wininet.dll, schannel.dll is not looked for.
      {"wininet.dll", "", kCancel, 1, {"wininet.dll"}, false},
      {"wininet.dll", "http://example.com/net", kCancel, 0, {"wininet.dll"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.missing ? c.missing : "none") << " missing, url "
                                    << (c.url ? c.url : "(none)") << ", answer " << c.answer);
    HostResetControls();
    if (c.missing) HostComponentLibrary(c.missing).present = false;
    HostSetInfoDialogResult(c.answer);
    // The browser address must not stand in for the Internet one.
    SetUrls(c.url, "http://example.com/browser");
    EXPECT_EQ(CheckInternetComponents(owner, &job), c.result);
    EXPECT_EQ(HostProbedNames(), c.probed);
    EXPECT_EQ(HostOpenProbes(), 0);
    ASSERT_EQ(HostInfoDialogs().size(), c.dialog ? 1u : 0u);
    if (c.dialog) {
      EXPECT_EQ(HostInfoDialogs()[0].owner, owner);
      // 101 is the Internet check's dialog and 103 the browser check's, so a mix-up of the two
      // shows here.
      EXPECT_EQ(HostInfoDialogs()[0].templateOffset, 101u);
      EXPECT_EQ(HostInfoDialogs()[0].address, c.url);
    }
  }
  EXPECT_TRUE(HostReports().empty());
}

TEST_F(ComponentChecks, BrowserWalkStopsAtTheFirstMissingLibrary) {
  struct Case {
    const char* missing;
    const char* url;
    intptr_t answer;
    SysOk result;
    // Includes the missing library itself, which has to be probed to be found missing: 3 for
    // mshtml.dll. A missing urlmon.dll gives 4, the same as a complete walk.
    size_t probedCount;  // how far along the browser list the walk came
  };
  const Case cases[] = {
      {0, "http://example.com/ie", kCancel, 1, 4},
      {"wininet.dll", "http://example.com/ie", kCancel, 0, 1},
      {"shdocvw.dll", "http://example.com/ie", kContinue, 1, 2},
      {"mshtml.dll", "http://example.com/ie", kCancel, 0, 3},  // urlmon.dll never probed
      {"mshtml.dll", "", kCancel, 1, 3},
      {"urlmon.dll", "http://example.com/ie", kNotShown, 0, 4},
      {"urlmon.dll", 0, kCancel, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.missing ? c.missing : "none") << " missing, url "
                                    << (c.url ? c.url : "(none)"));
    HostResetControls();
    if (c.missing) HostComponentLibrary(c.missing).present = false;
    HostSetInfoDialogResult(c.answer);
    // The Internet address is given in all rows, so a browser check that read the wrong field
    // would show a dialog where the row has no browser address.
    SetUrls("http://example.com/net", c.url);
    EXPECT_EQ(CheckBrowserComponents(owner, &job), c.result);
    EXPECT_EQ(HostProbedNames(), Names(kBrowserWalk.begin(), kBrowserWalk.begin() + c.probedCount));
    EXPECT_EQ(HostOpenProbes(), 0);
    // The null test has to come before *c.url, because one row has no text at all.
    bool dialog = c.missing && c.url && *c.url;
    ASSERT_EQ(HostInfoDialogs().size(), dialog ? 1u : 0u);
    if (dialog) {
      EXPECT_EQ(HostInfoDialogs()[0].owner, owner);
      EXPECT_EQ(HostInfoDialogs()[0].templateOffset, 103u);
      EXPECT_EQ(HostInfoDialogs()[0].address, c.url);
    }
  }
  EXPECT_TRUE(HostReports().empty());
}

TEST_F(ComponentChecks, UnreadableVersionIsErrorElevenWithoutADialog) {
  enum Fault { NoResource, Unreadable, NoFixedInfo, NotInSystemDirectory, NoMemory };
  struct Case {
    Fault fault;
    int16_t base;
    const char* url;
    // The code left by the step that failed, kept in the report. It is what separates the faults,
    // though NoResource and NoFixedInfo share one.
    uint32_t systemError;
  };
  const Case cases[] = {
      {NoResource, 0, "http://example.com/ie", HostErrorResourceTypeNotFound},
      {NoResource, 2000, "", HostErrorResourceTypeNotFound},  // reported even without an address
      {Unreadable, 0, "http://example.com/ie", HostErrorResourceDataNotFound},
      {NoFixedInfo, 3000, "http://example.com/ie", HostErrorResourceTypeNotFound},
      {NotInSystemDirectory, 0, "http://example.com/ie", SysErrorFileNotFound},
      {NoMemory, 4000, "http://example.com/ie", SysErrorNotEnoughMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fault " << c.fault << ", base " << c.base);
    HostResetControls();
    LanguageBase = c.base;
    HostLibrary& shdocvw = HostComponentLibrary("shdocvw.dll");
    switch (c.fault) {
      case NoResource: shdocvw.versionResource = HostVersionNone; break;
      case Unreadable: shdocvw.versionResource = HostVersionUnreadable; break;
      case NoFixedInfo: shdocvw.versionResource = HostVersionWithoutFixedInfo; break;
      // The library is still found by the probe, but its file is not where the version is looked
      // up, hence the file-not-found code.
      case NotInSystemDirectory: shdocvw.inSystemDirectory = false; break;
      // Fails the first allocation after this point and no other, so nothing that allocates
      // through the platform may be put between here and the check.
      case NoMemory: HostFailCalls(HostOpAlloc, 1, 1, SysErrorNotEnoughMemory); break;
    }
    SetUrls("http://example.com/net", c.url);
    HostSetInfoDialogResult(kContinue);  // a dialog, if one were shown, would pass the check

    EXPECT_EQ(CheckBrowserComponents(owner, &job), 0);
    EXPECT_TRUE(HostInfoDialogs().empty());
    EXPECT_EQ(HostProbedNames(), Names(kBrowserWalk.begin(), kBrowserWalk.begin() + 2));
    EXPECT_EQ(HostOpenProbes(), 0);
    ASSERT_EQ(HostReports().size(), 1u);
    const HostReport& report = HostReports()[0];
    EXPECT_EQ(report.owner, owner);
    // The same code for all five faults, whatever the cause; memory is short in only one of them.
    EXPECT_EQ(report.code, static_cast<uint32_t>(ErrorOutOfMemory));
    EXPECT_EQ(report.disabledButtons, 6u);
    // The message id moves with the language: base 3000 gives 3107.
    EXPECT_EQ(report.messageBaseId, static_cast<uint32_t>(c.base + 107));
    EXPECT_EQ(report.systemError, c.systemError);
    EXPECT_FALSE(report.hasDetail1);
    EXPECT_FALSE(report.hasDetail2);
  }
}

TEST_F(ComponentChecks, MissingStringsFallBackToTheEnglishNames) {
  LanguageBase = 9000;  // no string table there
  SetUrls("http://example.com/net", "http://example.com/ie");
  HostSetInfoDialogResult(kCancel);
  // The minimum's fallback still makes 4.72.2106.8 too old.
  SetShdocvwVersion(Most(4, 72), Least(2106, 8));
  // The zeroed job has archiveVersion 0, so both checks run: the Internet one passes after two
  // probes, then the browser one stops at shdocvw.dll, four probes in all.
  EXPECT_EQ(RunComponentChecks(owner, &job), 0);
  EXPECT_EQ(HostProbedNames(), Join(kInternetWalk, Names(kBrowserWalk.begin(), kBrowserWalk.begin() + 2)));
  ASSERT_EQ(HostInfoDialogs().size(), 1u);
  EXPECT_EQ(HostInfoDialogs()[0].templateOffset, 103u);
}

TEST_F(ComponentChecks, ArchiveVersionChoosesTheChecks) {
  struct Case {
    uint8_t archiveVersion;
    const char* internetUrl;
    const char* browserUrl;
    const char* missing;
    // Before version 2 the result is that of both checks, joined with a stop at the first failure.
    // From version 2 at most one runs, and an Internet address settles which, even beside a
    // browser address.
    SysOk result;
    Names probed;
  };
  // wininet.dll occurs twice in this list, because each check walks its own list from the start.
  const Names kBoth = Join(kInternetWalk, kBrowserWalk);
  const Case cases[] = {
      // Before version 2: both, whatever the addresses say.
      {1, "", "", 0, 1, kBoth},
      {0, 0, 0, 0, 1, kBoth},
      {1, "http://example.com/net", "http://example.com/ie", 0, 1, kBoth},
      // ... the browser check only when the Internet check passed.
      {1, "http://example.com/net", "http://example.com/ie", "schannel.dll", 0, kInternetWalk},
      {1, "", "http://example.com/ie", "schannel.dll", 1, kBoth},
      {1, "", "http://example.com/ie", "urlmon.dll", 0, kBoth},
      // From version 2: the check whose address is given, the Internet one first.
      {2, "http://example.com/net", "http://example.com/ie", 0, 1, kInternetWalk},
      {2, "http://example.com/net", "", "schannel.dll", 0, kInternetWalk},
      {2, "", "http://example.com/ie", 0, 1, kBrowserWalk},
      {2, 0, "http://example.com/ie", "mshtml.dll", 0, Names(kBrowserWalk.begin(), kBrowserWalk.begin() + 3)},
      {2, "", "", "wininet.dll", 1, {}},
      {2, 0, 0, 0, 1, {}},
      {255, "http://example.com/net", 0, 0, 1, kInternetWalk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << int(c.archiveVersion) << ", internet "
                                    << (c.internetUrl ? c.internetUrl : "(none)") << ", browser "
                                    << (c.browserUrl ? c.browserUrl : "(none)") << ", missing "
                                    << (c.missing ? c.missing : "none"));
    HostResetControls();
    if (c.missing) HostComponentLibrary(c.missing).present = false;
    // With this answer a missing library fails its check if there is an address. So version 1
    // without schannel.dll goes on to the browser walk when the Internet address is empty, and
    // stops before it when one is given.
    HostSetInfoDialogResult(kCancel);
    job.header.archiveVersion = c.archiveVersion;
    SetUrls(c.internetUrl, c.browserUrl);
    EXPECT_EQ(RunComponentChecks(owner, &job), c.result);
    EXPECT_EQ(HostProbedNames(), c.probed);
  }
}

TEST(LinkAddress, OnlyAddressesWithAUrlSchemeAreOpened) {
  struct Case {
    const char* address;
    // Openable means a scheme before the first colon: a letter, then at least one more letter,
    // digit, '+', '-' or '.'. A single letter is a drive, and "file" is refused in either case.
    // Nothing need follow the colon, so "ftp:" passes.
    bool openable;
  };
  const Case cases[] = {
      {"http://www.example.com/ie", true},
      {"HTTPS://example.com", true},
      {"mailto:help@example.com", true},
      {"zerud-test+x.1:payload", true},
      {"ftp:", true},
      {"www.example.com", false},       // the shell would try a file of that name first
      {"setup.exe", false},
      {"C:\\Windows\\notepad.exe", false},  // a drive, not a scheme
      {"c:setup.exe", false},
      {"\\\\server\\share\\setup.exe", false},
      {"file:///C:/setup.exe", false},
      {"FILE:setup.exe", false},
      {"files:x", true},
      {"1http://example.com", false},
      {"ht tp://example.com", false},
      {":http", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOpenableAddress(c.address), c.openable) << c.address;
}

}  // namespace
