// Finding the archive in the package file and reading its header: the probe
// rule, the window decision, every failure with its exact report, and the
// text buffers the strings are read into.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_test_support.h"
#include "base/format.h"
#include "platform/platform_control.h"
#include "run/host_reset.h"
#include "run/options.h"
#include "ui/ui_control.h"

namespace {

const char kPrefix[] = "Please wait while ";
const char kSuffix[] = " is unpacked and tested for integrity.";

class ArchiveText : public HostTest {};

TEST_F(ArchiveText, AppendGrowsOnlyWhenTheTextDoesNotFit) {
  struct Case {
    uint32_t held;      // characters already in a 1024-byte buffer
    uint32_t appended;  // characters appended
    uint32_t capacity;  // capacity afterwards
  } cases[] = {
      {0, 1023, 1024},     // fills it exactly, with its zero
      {1023, 1, 1030},     // C + L + 5
      {1000, 100, 1129},
      {0, 5000, 6029},
  };
  for (const Case& c : cases) {
    TextBuffer buffer = {static_cast<char*>(SysAlloc(1024)), 1024};
    std::string held(c.held, 'h'), appended(c.appended, 'a');
    memcpy(buffer.text, held.c_str(), held.size() + 1);
    ASSERT_TRUE(AppendText(&buffer, appended.c_str()));
    EXPECT_EQ(buffer.capacity, c.capacity) << c.held << " + " << c.appended;
    EXPECT_EQ(std::string(buffer.text), held + appended);
    ReleaseText(&buffer);
  }
}

TEST_F(ArchiveText, AFailedGrowthLeavesTheBufferAsItWas) {
  TextBuffer buffer = {static_cast<char*>(SysAlloc(1024)), 1024};
  std::string held(1020, 'h');
  memcpy(buffer.text, held.c_str(), held.size() + 1);
  HostFailAllocAbove(1024);
  EXPECT_FALSE(AppendText(&buffer, "abcdef"));
  EXPECT_EQ(buffer.capacity, 1024u);
  EXPECT_EQ(std::string(buffer.text), held);
  ReleaseText(&buffer);
}

// A package built by the writer with a chosen header.
struct HeaderPackage {
  Bytes bytes;
  PackageLayout layout;
};

HeaderPackage BuildHeaderPackage(const PackageRecipe& recipe) {
  HeaderPackage package;
  package.bytes = BuildOrFail(recipe, &package.layout);
  return package;
}

PackageRecipe SimpleRecipe() {
  PackageRecipe recipe;
  recipe.stub = TestStub(37);
  recipe.archiveVersion = 3;
  recipe.archiveFlags = ArchiveKeepFiles;
  recipe.title = "Demo Product";
  recipe.internetInfoUrl = "http://example.invalid/inet";
  recipe.browserInfoUrl = "http://example.invalid/browser";
  recipe.defaultDirectory = "C:\\Program Files\\Demo";
  recipe.skippedText = "skipped";
  recipe.unpackedSize = 1000;
  PackageEntry file;
  file.name = "a.txt";
  file.content = TextBytes("a");
  recipe.files = {file};
  return recipe;
}

class ArchiveHeader : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    CurrentOptions.startHidden = 1;
  }
  void TearDown() override {
    CurrentOptions.startHidden = 1;
    LanguageBase = 0;
    ArchiveTest::TearDown();
  }
  uint32_t Position() {
    uint32_t position = 0;
    EXPECT_TRUE(SysSeek(job.archiveHandle, 0, SysSeekCurrent, &position));
    return position;
  }
};

TEST_F(ArchiveHeader, ReadsEveryFieldAndFramesTheTitle) {
  PackageRecipe recipe = SimpleRecipe();
  HeaderPackage package = BuildHeaderPackage(recipe);
  OpenPackage(package.bytes);
  ASSERT_TRUE(ReadArchiveHeader(TestOwner(), &job));
  ExpectReports({}, "no report");
  EXPECT_EQ(job.markerOffset, 40u);
  EXPECT_EQ(job.header.marker[0], ArchiveMarkerWord1);
  EXPECT_EQ(job.header.marker[1], ArchiveMarkerWord2);
  EXPECT_EQ(job.header.archiveVersion, 3);
  EXPECT_EQ(job.header.headerSize, package.layout.firstRecordOffset - package.layout.markerOffset);
  EXPECT_EQ(job.header.archiveFlags, ArchiveKeepFiles);
  EXPECT_EQ(job.header.archiveCrc, GetU32(package.bytes, 40 + 15));
  EXPECT_EQ(job.header.fileCount, 1u);
  EXPECT_EQ(job.requiredBytes, 1100u);
  EXPECT_EQ(std::string(job.titleText.text), kPrefix + recipe.title + kSuffix);
  EXPECT_STREQ(job.internetInfoUrl.text, recipe.internetInfoUrl.c_str());
  EXPECT_STREQ(job.browserInfoUrl.text, recipe.browserInfoUrl.c_str());
  EXPECT_STREQ(job.defaultDirectory.text, recipe.defaultDirectory.c_str());
  EXPECT_EQ(Position(), package.layout.firstRecordOffset) << "just after the skipped text";
}

// The last string is dropped, unless the package says it holds the
// target's arguments.
TEST_F(ArchiveHeader, TheLastStringIsKeptOnlyAsTheTargetsArguments) {
  for (uint32_t flags : {0u, ArchiveTargetArguments}) {
    HostResetControls();
    ReleaseJobTexts(&job);
    PackageRecipe recipe = SimpleRecipe();
    recipe.archiveFlags = flags;
    recipe.skippedText = "/quiet \"C:\\x y\"";
    HeaderPackage package = BuildHeaderPackage(recipe);
    OpenPackage(package.bytes);
    ASSERT_TRUE(ReadArchiveHeader(TestOwner(), &job)) << flags;
    ExpectReports({}, "no report");
    if (flags) {
      EXPECT_STREQ(job.targetArguments.text, recipe.skippedText.c_str());
    } else {
      EXPECT_EQ(job.targetArguments.text, nullptr);
    }
    EXPECT_EQ(Position(), package.layout.firstRecordOffset) << flags;
  }
}

TEST_F(ArchiveHeader, TitleFramingFollowsTheLanguageTexts) {
  struct Case {
    const char* what;
    int16_t languageBase;
    const char* title;
    std::string expected;
  } cases[] = {
      {"an empty title joins the two texts", 0, "", std::string(kPrefix) + kSuffix},
      {"a title of 5000 bytes is read whole", 0, nullptr, ""},
      {"missing texts leave the bare title", 5000, "Bare", "Bare"},
  };
  std::string longTitle(5000, 'T');
  cases[1].title = longTitle.c_str();
  cases[1].expected = kPrefix + longTitle + kSuffix;
  for (const Case& c : cases) {
    HostResetControls();
    ReleaseJobTexts(&job);
    LanguageBase = c.languageBase;
    PackageRecipe recipe = SimpleRecipe();
    recipe.title = c.title;
    OpenPackage(BuildHeaderPackage(recipe).bytes);
    ASSERT_TRUE(ReadArchiveHeader(TestOwner(), &job)) << c.what;
    EXPECT_EQ(std::string(job.titleText.text), c.expected) << c.what;
  }
}

// While the start-hidden option is set the archive decides, once.
TEST_F(ArchiveHeader, TheHiddenFlagDecidesTheWindowWhileTheOptionIsSet) {
  struct Case {
    const char* what;
    uint16_t startHidden;
    uint32_t flags;
    bool cutAfterFlags;  // the header ends right after the flags field
    std::vector<uint16_t> shows;
    uint16_t startHiddenAfter;
  } cases[] = {
      {"hidden", 1, ArchiveHidden, false, {1}, 1},
      {"shown", 1, ArchiveKeepFiles | ArchiveNoRebootDelete, false, {0}, 0},
      {"hidden even when a later field fails", 1, ArchiveHidden, true, {1}, 1},
      {"already decided", 0, ArchiveHidden, false, {}, 0},
  };
  for (const Case& c : cases) {
    HostResetControls();
    ReleaseJobTexts(&job);
    CurrentOptions.startHidden = c.startHidden;
    PackageRecipe recipe = SimpleRecipe();
    recipe.archiveFlags = c.flags;
    Bytes bytes = BuildHeaderPackage(recipe).bytes;
    if (c.cutAfterFlags) bytes.resize(40 + 15);
    OpenPackage(bytes);
    EXPECT_EQ(ReadArchiveHeader(TestOwner(), &job), c.cutAfterFlags ? 0 : 1) << c.what;
    std::vector<uint16_t> shows;
    for (const HostShow& show : HostShowCalls()) {
      EXPECT_EQ(show.window, TestOwner());
      shows.push_back(show.hidden);
    }
    EXPECT_EQ(shows, c.shows) << c.what;
    EXPECT_EQ(CurrentOptions.startHidden, c.startHiddenAfter) << c.what;
  }
}

// The package ends early: inside a fixed field the field keeps the bytes it
// got and the next field fails; inside a string the string's code is
// reported. Reaching the end is no failed call: system error 0, whatever
// stale value the last error held.
TEST_F(ArchiveHeader, AHeaderCutShortReportsTheFieldItEndsIn) {
  PackageRecipe recipe = SimpleRecipe();
  recipe.archiveFlags = ArchiveKeepFiles | 0x01020300u;
  HeaderPackage package = BuildHeaderPackage(recipe);
  const uint32_t m = package.layout.markerOffset;
  const uint32_t title = m + 27;
  const uint32_t inet = title + static_cast<uint32_t>(recipe.title.size()) + 1;
  const uint32_t browser = inet + static_cast<uint32_t>(recipe.internetInfoUrl.size()) + 1;
  const uint32_t directory = browser + static_cast<uint32_t>(recipe.browserInfoUrl.size()) + 1;
  const uint32_t skipped = directory + static_cast<uint32_t>(recipe.defaultDirectory.size()) + 1;
  const char* package_ = job.modulePath;
  struct Case {
    const char* what;
    uint32_t length;  // bytes of the package kept
    uint32_t code;
    bool packageDetail;
  } cases[] = {
      {"right after the marker", m + 8, ErrorHeaderVersion, true},
      {"after the version", m + 9, ErrorHeaderSize, true},
      {"inside headerSize", m + 10, ErrorHeaderFlags, true},
      {"after headerSize", m + 11, ErrorHeaderFlags, true},
      {"inside the flags", m + 13, ErrorHeaderCrc, true},
      {"inside the CRC", m + 16, ErrorHeaderFileCount, true},
      {"inside the file count", m + 22, ErrorHeaderUnpackedSize, true},
      {"inside the unpacked size", m + 24, ErrorHeaderTitle, false},
      {"inside the title", title + 3, ErrorHeaderTitle, false},
      {"before the Internet address", inet, ErrorHeaderUrl, false},
      {"inside the browser address", browser + 2, ErrorHeaderUrl, false},
      {"inside the default directory", directory + 1, ErrorHeaderDirectory, false},
      {"inside the skipped text", skipped + 3, ErrorHeaderDirectory, false},
  };
  for (const Case& c : cases) {
    HostResetControls();
    ReleaseJobTexts(&job);
    memset(&job.header.archiveVersion, 0, sizeof job.header.archiveVersion);
    job.header.headerSize = 0;
    job.header.archiveFlags = 0;
    OpenPackage(Bytes(package.bytes.begin(), package.bytes.begin() + c.length));
    EXPECT_FALSE(ReadArchiveHeader(TestOwner(), &job)) << c.what;
    ExpectReports({{c.code, 0, c.packageDetail ? package_ : nullptr, nullptr}}, c.what);
  }
  // The partly read fields keep the bytes they got, the rest stay 0.
  HostResetControls();
  job.header.headerSize = 0;
  job.header.archiveFlags = 0;
  OpenPackage(Bytes(package.bytes.begin(), package.bytes.begin() + m + 13));
  EXPECT_FALSE(ReadArchiveHeader(TestOwner(), &job));
  uint16_t headerSize = static_cast<uint16_t>(package.bytes[m + 9] | package.bytes[m + 10] << 8);
  EXPECT_EQ(job.header.headerSize, headerSize);
  EXPECT_EQ(job.header.archiveFlags, recipe.archiveFlags & 0xFFFFu);
}

// Failures of the system calls: the system's error goes into the report,
// and a failure during the scan is followed by "not found". The header is
// read through a buffer of 65,535 bytes, halved while memory is short:
// `refusedSizes` of its sizes are refused first (15: every one, and the
// reads go to the file one field, one probe and one text byte at a time).
// A failed fill of the buffer is the failure of the field that needed it.
TEST_F(ArchiveHeader, SystemFailuresAreReportedWithTheirError) {
  const char* package = job.modulePath;
  constexpr uint32_t kNoBuffer = 15;
  struct Case {
    const char* what;
    uint32_t refusedSizes;
    HostOperation operation;
    uint32_t call;
    uint32_t error;
    bool succeeds;
    std::vector<ExpectedReport> reports;
  } cases[] = {
      {"the rewind fails: the scan still runs", kNoBuffer, HostOpSeek, 1, 131, true,
       {{ErrorSeek, 131, package, nullptr}}},
      {"a position query fails", kNoBuffer, HostOpSeek, 2, 6, false,
       {{ErrorSeek, 6, package, nullptr}, {ErrorMarkerNotFound, 0, package, nullptr}}},
      {"a probe read fails", kNoBuffer, HostOpRead, 3, 30, false,
       {{ErrorRead, 30, package, nullptr}, {ErrorMarkerNotFound, 0, package, nullptr}}},
      {"the version read fails", kNoBuffer, HostOpRead, 13, 30, false, {{ErrorHeaderVersion, 30, package, nullptr}}},
      {"a title byte read fails", kNoBuffer, HostOpRead, 22, 30, false, {{ErrorHeaderTitle, 30, nullptr, nullptr}}},
      {"buffered: the rewind fails, the scan still runs", 0, HostOpSeek, 1, 131, true,
       {{ErrorSeek, 131, package, nullptr}}},
      {"buffered: the first fill fails in the scan", 0, HostOpRead, 1, 30, false,
       {{ErrorRead, 30, package, nullptr}, {ErrorMarkerNotFound, 0, package, nullptr}}},
      // A buffer of 63 bytes: its second fill begins at the unpacked size
      // (offset 63), its third inside the browser address (126).
      {"buffered: the fill the unpacked size needs fails", 10, HostOpRead, 2, 30, false,
       {{ErrorHeaderUnpackedSize, 30, package, nullptr}}},
      {"buffered: a fill inside an address fails", 10, HostOpRead, 3, 30, false,
       {{ErrorHeaderUrl, 30, nullptr, nullptr}}},
      {"no memory for the title", 0, HostOpAlloc, 2, 8, false, {{ErrorOutOfMemory, 8, nullptr, nullptr}}},
      {"no memory for the skipped text", 0, HostOpAlloc, 6, 8, false, {{ErrorOutOfMemory, 8, nullptr, nullptr}}},
  };
  Bytes bytes = BuildHeaderPackage(SimpleRecipe()).bytes;
  for (const Case& c : cases) {
    HostResetControls();
    ReleaseJobTexts(&job);
    OpenPackage(bytes);
    if (c.refusedSizes) HostFailCalls(HostOpAlloc, 1, c.refusedSizes, SysErrorNotEnoughMemory);
    HostFailCalls(c.operation, c.call, 1, c.error);
    EXPECT_EQ(ReadArchiveHeader(TestOwner(), &job), c.succeeds ? 1 : 0) << c.what;
    ExpectReports(c.reports, c.what);
  }
}

// Through the buffer the header takes one read of the package where it is
// small, and leaves the file just after the header's last text, as reading
// it piece by piece would.
TEST_F(ArchiveHeader, TheBufferReadsTheHeaderAtOnceAndLeavesTheFileAfterIt) {
  const PackageRecipe recipe = SimpleRecipe();
  HeaderPackage package = BuildHeaderPackage(recipe);
  OpenPackage(package.bytes);
  HostFailCalls(HostOpRead, 2, 1, 30);  // a second read would fail
  ASSERT_TRUE(ReadArchiveHeader(TestOwner(), &job));
  ExpectReports({}, "one read");
  uint32_t position = 0;
  ASSERT_TRUE(SysSeek(job.archiveHandle, 0, SysSeekCurrent, &position));
  uint32_t stringBytes = 0;
  for (const std::string* text : {&recipe.title, &recipe.internetInfoUrl, &recipe.browserInfoUrl,
                                  &recipe.defaultDirectory, &recipe.skippedText})
    stringBytes += static_cast<uint32_t>(text->size()) + 1;
  EXPECT_EQ(position, package.layout.markerOffset + sizeof(ArchiveFixedHeader) + stringBytes);
}

TEST_F(ArchiveHeader, ATitleThatCannotGrowIsOutOfMemory) {
  PackageRecipe recipe = SimpleRecipe();
  recipe.title.assign(2000, 't');
  OpenPackage(BuildHeaderPackage(recipe).bytes);
  HostFailAllocAbove(1024);
  EXPECT_FALSE(ReadArchiveHeader(TestOwner(), &job));
  ExpectReports({{ErrorOutOfMemory, SysErrorNotEnoughMemory, nullptr, nullptr}}, "growth");
  ASSERT_NE(job.titleText.text, nullptr) << "the buffer stays with what it held";
  EXPECT_EQ(std::string(job.titleText.text), kPrefix + std::string(1024 - sizeof kPrefix, 't'));
}

// No real header holds a text longer than its 16-bit size: a longer one is
// refused once that many bytes were read, with the string's own error,
// instead of being read to the end of the file.
TEST_F(ArchiveHeader, ATextLongerThanAnyHeaderHoldsStopsAtTheLimit) {
  HeaderPackage package = BuildHeaderPackage(SimpleRecipe());
  Bytes bytes = package.bytes;
  bytes.insert(bytes.begin() + package.layout.markerOffset + sizeof(ArchiveFixedHeader), 3 * PackageTextLimit, 'T');
  OpenPackage(bytes);
  EXPECT_FALSE(ReadArchiveHeader(TestOwner(), &job));
  ExpectReports({{ErrorHeaderTitle, 0, nullptr, nullptr}}, "a title past the limit");
  EXPECT_EQ(Position(), package.layout.markerOffset + sizeof(ArchiveFixedHeader) + PackageTextLimit);
}

// The scan probes 0, 4, 8, ... with one read each and moves on past a first
// marker word whose second word is wrong.
TEST_F(ArchiveHeader, TheScanFindsOnlyAMarkerAtAMultipleOfFour) {
  Bytes archive = BuildHeaderPackage(SimpleRecipe()).bytes;
  Bytes header(archive.begin() + 40, archive.end());  // marker and all after it
  Bytes word1(4), word2(4);
  PutU32(&word1, 0, ArchiveMarkerWord1);
  PutU32(&word2, 0, ArchiveMarkerWord2);
  auto join = [](std::vector<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    const char* what;
    Bytes package;
    bool found;
    uint32_t markerOffset;
    uint32_t misses;  // UpdateProgress calls: one per probe that missed
  } cases[] = {
      {"at offset 40", join({TestStub(40), header}), true, 40, 10},
      {"at offset 0", header, true, 0, 0},
      {"at offset 38", join({TestStub(38), header}), false, 0,
       static_cast<uint32_t>(38 + header.size() + 3) / 4},
      {"word 1, word 1, word 2 at 40", join({TestStub(40), word1, word1, word2, TestStub(4), header}),
       true, 56, 13},
      {"word 1 at the end", join({TestStub(40), word1}), false, 0, 10},
      {"no archive, a length not a multiple of 4", TestStub(39), false, 0, 10},
  };
  for (const Case& c : cases) {
    HostResetControls();
    ReleaseJobTexts(&job);
    OpenPackage(c.package);
    EXPECT_EQ(LocateArchive(TestOwner(), &job), c.found ? 1 : 0) << c.what;
    if (c.found) {
      ExpectReports({}, c.what);
      EXPECT_EQ(job.markerOffset, c.markerOffset) << c.what;
      EXPECT_EQ(Position(), c.markerOffset + 8) << c.what;
    } else {
      ExpectReports({{ErrorMarkerNotFound, 0, job.modulePath, nullptr}}, c.what);
    }
    EXPECT_EQ(HostProgressCalls().size(), c.misses) << c.what;
    for (const HostProgress& call : HostProgressCalls()) {
      EXPECT_EQ(call.window, TestOwner());
      EXPECT_EQ(call.requiredBytes, 0u);
    }
  }
}

}  // namespace
