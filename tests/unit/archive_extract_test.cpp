// The record walk: packages from the writer extracted byte-exact, the
// registrations for deletion at reboot, the target, and every failure of the
// walk with its report. Names from the package that could leave the
// extraction directory create nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_test_support.h"
#include "base/format.h"
#include "platform/platform_control.h"
#include "run/host_reset.h"
#include "storm_reference.h"

namespace {

// Every path below `root`, relative, sorted; directories end in '/'.
std::vector<std::string> ListTree(const std::string& root, const std::string& prefix = "") {
  std::vector<std::string> found;
  DIR* dir = opendir((root + "/" + prefix).c_str());
  if (!dir) return found;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    std::string relative = prefix + name;
    if (stat((root + "/" + relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      found.push_back(relative + "/");
      std::vector<std::string> below = ListTree(root, relative + "/");
      found.insert(found.end(), below.begin(), below.end());
    } else {
      found.push_back(relative);
    }
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

Bytes SampleText(size_t size) {
  static const char kWords[] = "the quick brown fox jumps over the lazy dog; ";
  Bytes text(size);
  for (size_t i = 0; i < size; i++) text[i] = static_cast<uint8_t>(kWords[(i * 7 + i / 13) % (sizeof kWords - 1)]);
  return text;
}

Bytes SampleBinary(size_t size) {
  Bytes data(size);
  uint32_t x = 12345;
  for (size_t i = 0; i < size; i++) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<uint8_t>((x >> 16) % 7 == 0 ? x >> 24 : i % 5);
  }
  return data;
}

PackageEntry Stored(const std::string& name, const Bytes& content, uint32_t flags = 0) {
  PackageEntry file;
  file.name = name;
  file.content = content;
  file.fileFlags = flags;
  return file;
}

PackageEntry Imploded(const std::string& name, const Bytes& content, uint32_t type, uint32_t dictionary) {
  PackageEntry file = Stored(name, content);
  file.imploded = storm::Implode(content, type, dictionary);
  return file;
}

class ArchiveExtract : public ArchiveTest {
 protected:
  PackageLayout layout;

  // Builds and opens the package, reads its header and checks it, and
  // forgets what those stages recorded.
  void Prepare(const PackageRecipe& recipe, std::function<void(Bytes*)> patch = nullptr) {
    Bytes package = BuildOrFail(recipe, &layout);
    if (patch) {
      patch(&package);
      RefreshArchiveCrc(&package, layout);
    }
    HostResetControls();
    ReleaseJobTexts(&job);
    OpenPackage(package);
    ASSERT_TRUE(ReadArchiveHeader(TestOwner(), &job));
    ASSERT_TRUE(VerifyArchiveChecksum(TestOwner(), &job));
    HostResetControls();
    SysSetLastError(StaleLastError);
  }
  // The path the extractor forms for a name: extractDir, a backslash, the name.
  std::string Formed(const std::string& name) const { return OutDir() + "\\" + name; }
  std::vector<std::string> Registrations() const {
    std::vector<std::string> paths;
    for (const HostRebootMove& move : HostRebootMoves()) {
      EXPECT_FALSE(move.hasNewPath);
      paths.push_back(move.existingPath);
    }
    return paths;
  }
  // The offset of a record's field after its name and skipped text.
  uint32_t TailOffset(const PackageRecipe& recipe, size_t record) const {
    const PackageEntry& file = recipe.files[record];
    return layout.recordOffsets[record] + 21 + static_cast<uint32_t>(file.name.size() + file.skippedText.size()) + 2;
  }
};

PackageRecipe RoundTripRecipe() {
  PackageRecipe recipe;
  recipe.stub = TestStub(1001);
  recipe.title = "Round trip";
  recipe.files = {
      Stored("readme.txt", TextBytes("Read me first.\r\n")),
      Stored("first.exe", TextBytes("MZ first"), FileIsTarget),
      Stored("sub\\dir\\file.txt", SampleText(70000)),  // more than one copy block
      Imploded("big.bin", SampleBinary(150000), storm::kBinary, 4096),
      Imploded("sub\\text.txt", SampleText(30000), storm::kAscii, 1024),
      Imploded("mid.txt", SampleText(5000), storm::kAscii, 2048),
      Stored("empty.txt", {}),
      Stored("sub\\app.exe", TextBytes("MZ the target"), FileIsTarget),
  };
  return recipe;
}

TEST_F(ArchiveExtract, ExtractsEveryFileByteExactAndRegistersItInOrder) {
  PackageRecipe recipe = RoundTripRecipe();
  Prepare(recipe);
  uint32_t progressAfterCheck = job.progressDone;
  ASSERT_TRUE(ExtractAllFiles(TestOwner(), &job));
  ExpectReports({}, "a sound package");

  uint32_t written = 0;
  for (const PackageEntry& file : recipe.files) {
    std::string disk = file.name;
    std::replace(disk.begin(), disk.end(), '\\', '/');
    EXPECT_EQ(ReadBytes(OutDir() + "/" + disk), file.content) << file.name;
    written += static_cast<uint32_t>(file.content.size());
  }
  EXPECT_EQ(ListTree(OutDir()),
            (std::vector<std::string>{"big.bin", "empty.txt", "first.exe", "mid.txt", "readme.txt", "sub/",
                                      "sub/app.exe", "sub/dir/", "sub/dir/file.txt", "sub/text.txt"}));
  EXPECT_STREQ(job.targetPath, Formed("sub\\app.exe").c_str()) << "the later target wins";
  EXPECT_EQ(job.progressDone, progressAfterCheck + written);
  EXPECT_EQ(Registrations(),
            (std::vector<std::string>{Formed("readme.txt"), Formed("first.exe"), Formed("sub"),
                                      Formed("sub\\dir"), Formed("sub\\dir\\file.txt"), Formed("big.bin"),
                                      Formed("sub\\text.txt"), Formed("mid.txt"), Formed("empty.txt"),
                                      Formed("sub\\app.exe")}));
  EXPECT_EQ(job.fileName.text, nullptr) << "each name is released after its file";
}

// The walk's registrations reach the system's list in one write, also when
// the walk fails midway; where the list refuses the write, each path is
// registered alone, in the same order.
TEST_F(ArchiveExtract, RegistrationsGoToTheListInOneWriteOrAloneWhereItIsRefused) {
  PackageRecipe recipe = RoundTripRecipe();
  const std::vector<std::string> all = {Formed("readme.txt"), Formed("first.exe"), Formed("sub"),
                                        Formed("sub\\dir"), Formed("sub\\dir\\file.txt"), Formed("big.bin"),
                                        Formed("sub\\text.txt"), Formed("mid.txt"), Formed("empty.txt"),
                                        Formed("sub\\app.exe")};
  struct Case {
    const char* what;
    uint32_t refusal;  // of the list's write
    bool failMidway;   // the fifth record's marker is wrong
    uint32_t writes;
    size_t registered;
  } cases[] = {
      {"one write", 0, false, 1, all.size()},
      {"refused: each alone", SysErrorAccessDenied, false, 0, all.size()},
      {"a failure midway: what was made", 0, true, 1, 6},
  };
  // sub\\text.txt's record marker is wrong.
  auto breakFifthRecord = [&](Bytes* p) { (*p)[layout.recordOffsets[4] + 7] ^= 1; };
  for (const Case& c : cases) {
    Prepare(recipe, c.failMidway ? std::function<void(Bytes*)>(breakFifthRecord) : nullptr);
    std::string remove = "rm -rf '" + OutDir() + "'/*";
    ASSERT_EQ(system(remove.c_str()), 0);
    HostRefuseRebootList(c.refusal);
    EXPECT_EQ(ExtractAllFiles(TestOwner(), &job), c.failMidway ? 0 : 1) << c.what;
    EXPECT_EQ(HostRebootListWrites(), c.writes) << c.what;
    EXPECT_EQ(Registrations(), std::vector<std::string>(all.begin(), all.begin() + c.registered)) << c.what;
    HostResetControls();
  }
}

TEST_F(ArchiveExtract, RegistrationFollowsTheFlagAndSkipsExistingDirectories) {
  PackageRecipe recipe;
  recipe.stub = TestStub();
  recipe.files = {Stored("sub\\dir\\file.txt", TextBytes("x"))};
  struct Case {
    const char* what;
    uint32_t flags;
    bool subExists;
    std::vector<std::string> registered;
  } cases[] = {
      {"new directories", 0, false, {Formed("sub"), Formed("sub\\dir"), Formed("sub\\dir\\file.txt")}},
      {"sub exists", 0, true, {Formed("sub\\dir"), Formed("sub\\dir\\file.txt")}},
      {"no deletion at reboot", ArchiveNoRebootDelete, false, {}},
  };
  for (const Case& c : cases) {
    recipe.archiveFlags = c.flags;
    Prepare(recipe);
    std::string remove = "rm -rf '" + OutDir() + "'/*";
    ASSERT_EQ(system(remove.c_str()), 0);
    if (c.subExists) mkdir((OutDir() + "/sub").c_str(), 0755);
    ASSERT_TRUE(ExtractAllFiles(TestOwner(), &job)) << c.what;
    EXPECT_EQ(Registrations(), c.registered) << c.what;
    EXPECT_EQ(ReadBytes(OutDir() + "/sub/dir/file.txt"), TextBytes("x")) << c.what;
  }
}

// fileCount 0 reads nothing at all: every read and seek would fail.
TEST_F(ArchiveExtract, NoRecordsIsSuccessWithoutReadingAnything) {
  PackageRecipe recipe;
  recipe.stub = TestStub();
  recipe.trailer = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Prepare(recipe);
  HostFailCalls(HostOpRead, 1, 1000, 30);
  HostFailCalls(HostOpSeek, 1, 1000, 30);
  EXPECT_TRUE(ExtractAllFiles(TestOwner(), &job));
  ExpectReports({}, "no records");
  EXPECT_STREQ(job.targetPath, "");
  EXPECT_TRUE(ListTree(OutDir()).empty());
}

// A record header that ends early reports the field it ends in. The
// package path is the detail, except for the two strings; the system
// error is 0 (no call failed), not the stale last error.
TEST_F(ArchiveExtract, ARecordHeaderCutShortReportsTheFieldItEndsIn) {
  PackageRecipe recipe;
  recipe.stub = TestStub();
  recipe.files = {Stored("name.txt", TextBytes("data")), Stored("two.txt", TextBytes("2"))};
  recipe.files[0].skippedText = "skip";
  Bytes sound = BuildOrFail(recipe, &layout);
  const uint32_t r = layout.recordOffsets[0];
  const uint32_t tail = TailOffset(recipe, 0);
  const char* path = job.modulePath;
  struct Case {
    const char* what;
    uint32_t length;
    uint32_t code;
    const char* detail;
  } cases[] = {
      {"no record at all", r, ErrorRecordMarkerRead, path},
      {"inside the first marker word", r + 2, ErrorRecordMarkerRead, path},
      {"before the second marker word", r + 4, ErrorRecordMarkerRead, path},
      {"before the version", r + 8, ErrorRecordVersion, path},
      {"before the record header size", r + 9, ErrorRecordHeaderSize, path},
      {"inside the record header size", r + 10, ErrorRecordStorage, path},
      {"before the storage method", r + 11, ErrorRecordStorage, path},
      {"before the flags", r + 13, ErrorRecordFlags, path},
      {"inside the flags", r + 14, ErrorRecordSequenceRead, path},
      {"before the sequence number", r + 17, ErrorRecordSequenceRead, path},
      {"inside the sequence number", r + 19, ErrorRecordName, nullptr},
      {"inside the name", r + 24, ErrorRecordName, nullptr},
      {"inside the skipped text", tail - 2, ErrorRecordName, nullptr},
      {"before the packed size", tail, ErrorRecordPackedSize, path},
      {"before the spare value", tail + 4, ErrorRecordSpare, path},
      {"inside the spare value", tail + 6, ErrorRecordCrc, path},
      {"before the CRC", tail + 8, ErrorRecordCrc, path},
  };
  for (const Case& c : cases) {
    HostResetControls();
    OpenPackage(Bytes(sound.begin(), sound.begin() + c.length));
    job.header.fileCount = 2;
    job.markerOffset = layout.markerOffset;
    job.header.headerSize = static_cast<uint16_t>(layout.firstRecordOffset - layout.markerOffset);
    EXPECT_FALSE(ExtractAllFiles(TestOwner(), &job)) << c.what;
    ExpectReports({{c.code, 0, c.detail, nullptr}}, c.what);
    EXPECT_TRUE(ListTree(OutDir()).empty()) << c.what;
    EXPECT_EQ(job.fileName.text, nullptr) << c.what << ": a half-read name is released";
  }
}

// Faults of the walk itself, each with its exact report and what it leaves.
TEST_F(ArchiveExtract, EachFailureOfTheWalkStopsItWithItsReport) {
  PackageRecipe recipe;
  recipe.stub = TestStub();
  recipe.files = {Stored("a.txt", TextBytes("first")), Stored("b.txt", TextBytes("second"))};
  struct Case {
    const char* what;
    std::function<void(Bytes*)> patch;
    std::function<void()> before;  // after the package is opened
    uint32_t code;
    uint32_t systemError;
    std::string detail;  // "" for the package path
    std::vector<std::string> left;
  } cases[] = {
      {"the second marker word is wrong",
       [&](Bytes* p) { (*p)[layout.recordOffsets[1] + 7] ^= 1; }, nullptr, ErrorRecordMarker, 0, "", {"a.txt"}},
      {"the first marker word is wrong",
       [&](Bytes* p) { (*p)[layout.recordOffsets[0]] ^= 1; }, nullptr, ErrorRecordMarker, 0, "", {}},
      {"the first record is numbered 2",
       [&](Bytes* p) { PutU32(p, layout.recordOffsets[0] + 17, 2); }, nullptr, ErrorSequence, 0, "", {}},
      {"the second record is numbered 3",
       [&](Bytes* p) { PutU32(p, layout.recordOffsets[1] + 17, 3); }, nullptr, ErrorSequence, 0, "", {"a.txt"}},
      {"storage method 3 leaves an empty file",
       [&](Bytes* p) { PutU16(p, layout.recordOffsets[0] + 11, 3); }, nullptr, ErrorBadStorage, 0, "", {"a.txt"}},
      {"the file cannot be created", nullptr,
       [&] { mkdir((OutDir() + "/b.txt").c_str(), 0755); }, ErrorCreateFile, 0, Formed("b.txt"), {"a.txt", "b.txt/"}},
      {"the seek to a record fails", nullptr, [] { HostFailCalls(HostOpSeek, 1, 1, 6); }, ErrorSeek, 6, "", {}},
      // The walk's read buffer is the first allocation, the name's the second.
      {"no memory for the name", nullptr, [] { HostFailCalls(HostOpAlloc, 2, 1, 8); }, ErrorOutOfMemory, 8,
       "none", {}},
      // Without memory for a read buffer every field and text byte is a read
      // of its own: the fourteenth is the skipped text's.
      {"a failed read of the skipped text", nullptr,
       [] {
         HostFailCalls(HostOpAlloc, 1, 15, SysErrorNotEnoughMemory);
         HostFailCalls(HostOpRead, 14, 1, 30);
       },
       ErrorRecordName, 30, "none", {}},
      // Through the buffer a failed fill is the failure of the field that
      // needed it: the first fill, of the first record's marker.
      {"the buffer's first fill fails", nullptr, [] { HostFailCalls(HostOpRead, 1, 1, 30); },
       ErrorRecordMarkerRead, 30, "", {}},
  };
  for (const Case& c : cases) {
    Prepare(recipe, c.patch);
    if (c.before) c.before();
    EXPECT_FALSE(ExtractAllFiles(TestOwner(), &job)) << c.what;
    const char* detail = c.detail.empty() ? job.modulePath : c.detail == "none" ? nullptr : c.detail.c_str();
    ExpectReports({{c.code, c.systemError, detail, nullptr}}, c.what);
    EXPECT_EQ(ListTree(OutDir()), c.left) << c.what;
    if (PathExists(OutDir() + "/a.txt") && c.code == ErrorBadStorage) {
      EXPECT_TRUE(ReadBytes(OutDir() + "/a.txt").empty()) << c.what;
    }
    std::string remove = "rm -rf '" + OutDir() + "'/*";
    ASSERT_EQ(system(remove.c_str()), 0);
  }
}

TEST_F(ArchiveExtract, ADirectoryPartThatNamesAFileCannotBeCreated) {
  PackageRecipe recipe;
  recipe.stub = TestStub();
  recipe.files = {Stored("a.txt", TextBytes("first")), Stored("a.txt\\b.txt", TextBytes("second"))};
  Prepare(recipe);
  EXPECT_FALSE(ExtractAllFiles(TestOwner(), &job));
  ExpectReports({{ErrorCreateDirectory, 0, Formed("a.txt").c_str(), nullptr}}, "a file in the way");
  EXPECT_EQ(ListTree(OutDir()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(Registrations(), std::vector<std::string>{Formed("a.txt")});
}

// Records are reached with signed 32-bit positions: one at 2 GiB or later
// cannot be.
TEST_F(ArchiveExtract, ARecordBeyondTwoGigabytesCannotBeReached) {
  PackageRecipe recipe;
  recipe.stub = TestStub();
  recipe.files = {Imploded("a.txt", SampleText(100), storm::kAscii, 1024), Stored("b.txt", TextBytes("b"))};
  // An imploded record's data ends with its stream, so packedSize only
  // moves the next record.
  Prepare(recipe, [&](Bytes* p) { PutU32(p, TailOffset(recipe, 0), 0x7FFFFFF0u); });
  EXPECT_FALSE(ExtractAllFiles(TestOwner(), &job));
  ExpectReports({{ErrorSeek, SysErrorNegativeSeek, job.modulePath, nullptr}}, "2 GiB");
  EXPECT_EQ(ReadBytes(OutDir() + "/a.txt"), SampleText(100));
}

// A path longer than 259 characters is never cut (cut, "app.exe" and
// blanks would become the target itself): the first part that does not fit
// is refused, a directory with error 18, the file with error 32, and
// nothing is created. A path of exactly 259 characters fits.
TEST_F(ArchiveExtract, ALongPathIsRefusedNotCut) {
  std::string deep = OutDir();
  while (deep.size() < 250) deep += "/" + std::string(std::min<size_t>(100, 249 - deep.size()), 'd');
  ASSERT_EQ(deep.size(), 250u);
  ASSERT_EQ(system(("mkdir -p '" + deep + "'").c_str()), 0);
  const struct {
    const char* name;
    uint32_t code;
  } cases[] = {
      {"abcdefghijklmnop.txt", ErrorCreateFile},
      {"abcdefghij\\klmnop.txt", ErrorCreateDirectory},
      {"abc\\defghijklmnop.txt", ErrorCreateFile},
      {"abcdefgh", 0},  // 250 + 1 + 8 = 259
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostResetControls();
    PackageRecipe recipe;
    recipe.stub = TestStub();
    recipe.files = {Stored(c.name, TextBytes("long"))};
    Prepare(recipe);
    snprintf(job.extractDir, sizeof job.extractDir, "%s", deep.c_str());
    const std::string formed = (deep + "\\" + c.name).substr(0, 259);
    EXPECT_EQ(ExtractAllFiles(TestOwner(), &job), c.code == 0 ? 1 : 0);
    if (c.code == 0) {
      ExpectReports({}, "a path of 259 characters");
      EXPECT_EQ(ReadBytes(deep + "/abcdefgh"), TextBytes("long"));
    } else {
      ExpectReports({{c.code, 0, formed.c_str(), nullptr}}, c.name);
      EXPECT_EQ(ListTree(deep), std::vector<std::string>{});
      EXPECT_EQ(Registrations(), std::vector<std::string>{});
    }
    ASSERT_EQ(system(("rm -rf '" + deep + "'/*").c_str()), 0);
  }
}

// A name whose directory, or the file itself, exists as a link, or a file
// with another name (a hard link): in a temporary directory the run made,
// that is refused (error 32 naming it, nothing written behind it); in a
// directory the user chose (or /T's), the link or the name is replaced by
// the walk's own entry, and what it led to is left as it was.
TEST_F(ArchiveExtract, ALinkOnTheWayIsRefusedInTheRunsOwnDirectoryAndReplacedElsewhere) {
  const struct {
    const char* what;
    const char* link;      // below the extraction directory
    bool toDirectory;      // a link to dir/victim, else to dir/victim.txt
    bool hardLink;         // a second name of dir/victim.txt instead of a link
    const char* name;      // the record's name
    const char* written;   // where the walk's file is, below the extraction directory
    const char* utf8Name;  // the record's UTF-8 name, for a package with Unicode names
  } cases[] = {
      {"a directory link", "data", true, false, "data\\new.txt", "data/new.txt", nullptr},
      {"a link deeper down", "sub\\data", true, false, "sub\\data\\new.txt", "sub/data/new.txt", nullptr},
      {"a file link", "notes.txt", false, false, "notes.txt", "notes.txt", nullptr},
      {"a directory link where the file goes", "notes.txt", true, false, "notes.txt", "notes.txt", nullptr},
      {"a hard link", "notes.txt", false, true, "notes.txt", "notes.txt", nullptr},
      {"a link named in UTF-8", "donn\xC3\xA9" "es", true, false, "donn_es\\new.txt", "donn\xC3\xA9" "es/new.txt",
       "donn\xC3\xA9" "es\\new.txt"},
  };
  for (const auto& c : cases) {
    for (uint16_t ownDirectory : {1, 0}) {
      SCOPED_TRACE(std::string(c.what) + (ownDirectory ? ", own directory" : ", chosen directory"));
      ASSERT_EQ(system(("rm -rf '" + OutDir() + "' '" + dir / "victim" + "'").c_str()), 0);
      mkdir((dir / "victim").c_str(), 0755);
      WriteBytes(dir / "victim/kept.txt", TextBytes("kept"));
      WriteBytes(dir / "victim.txt", TextBytes("precious"));
      PackageRecipe recipe;
      recipe.stub = TestStub();
      recipe.files = {Stored(c.name, TextBytes("written"))};
      if (c.utf8Name) {
        recipe.archiveFlags = ArchiveUtf8Names;
        recipe.files[0].skippedText = c.utf8Name;
      }
      Prepare(recipe);
      std::string link = OutDir() + "/" + c.link;
      std::replace(link.begin(), link.end(), '\\', '/');
      ASSERT_EQ(system(("mkdir -p \"$(dirname '" + link + "')\"").c_str()), 0);
      if (c.hardLink)
        ASSERT_EQ(::link((dir / "victim.txt").c_str(), link.c_str()), 0);
      else
        ASSERT_EQ(symlink((dir / (c.toDirectory ? "victim" : "victim.txt")).c_str(), link.c_str()), 0);
      job.tempDirCreated = ownDirectory;

      EXPECT_EQ(ExtractAllFiles(TestOwner(), &job), ownDirectory ? 0 : 1);
      if (ownDirectory) {
        ExpectReports({{ErrorCreateFile, 0, Formed(c.link).c_str(), nullptr}}, c.what);
      } else {
        EXPECT_TRUE(HostReports().empty());
        struct stat entry;
        ASSERT_EQ(lstat(link.c_str(), &entry), 0);
        EXPECT_FALSE(S_ISLNK(entry.st_mode)) << "the link itself was replaced";
        EXPECT_EQ(ReadBytes(OutDir() + "/" + c.written), TextBytes("written"));
      }
      // What the link or the other name led to is as it was.
      EXPECT_EQ(ReadBytes(dir / "victim.txt"), TextBytes("precious"));
      EXPECT_EQ(ListTree(dir / "victim"), (std::vector<std::string>{"kept.txt"}));
    }
  }
}

TEST(ArchiveNames, OnlyPlainRelativeNamesAreAccepted) {
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {
      {"a.txt", true},
      {"sub\\dir\\file.txt", true},
      {"name with blanks.txt", true},
      {".hidden", true},
      {"a..b", true},
      {"consoles.txt", true},
      {"COM0", true},
      {"\xE9t\xE9.txt", true},
      {"", false},
      {".", false},
      {"..", false},
      {"..\\evil.txt", false},
      {"sub\\..\\..\\evil.txt", false},
      {"\\rooted.txt", false},
      {"sub\\\\double.txt", false},
      {"sub\\", false},
      {"a/b.txt", false},
      {"C:evil.txt", false},
      {"file.txt:stream", false},
      {"trailing.", false},
      {"trailing ", false},
      {"sub\\. .\\x", false},
      {"nul", false},
      {"CON.txt", false},
      {"CONIN$", false},
      {"sub\\conout$.log", false},
      {"CONIN", true},
      {"CONIN$x", true},
      {"sub\\com1", false},
      {"Lpt9.log", false},
      // Blanks before the extension are dropped, and the superscript digits
      // of code page 1252 are port numbers too.
      {"CON .txt", false},
      {"NUL .x", false},
      {"COM1 .a", false},
      {"aux  .c", false},
      {"sub\\prn .log\\x", false},
      {"COM\xB9", false},
      {"lpt\xB2.txt", false},
      {"LPT\xB3 .log", false},
      {"COM\xB4", true},  // an acute accent, no digit
      {"CON x.txt", true},
      {"COM10", true},
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {"tab\there", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainRelativeName(c.name), c.plain) << '"' << c.name << '"';
}

// A name that is refused creates nothing, anywhere, and registers nothing.
// Under ArchiveUtf8Names every path comes from the record's UTF-8 name (its
// skipped text); the ANSI name beside it is what a stub that knows nothing
// of the flag uses, as this one does when the flag is clear.
TEST_F(ArchiveExtract, UnicodeNamesComeFromTheRecordsUtf8Text) {
  PackageRecipe recipe;
  recipe.stub = TestStub();
  recipe.archiveFlags = ArchiveUtf8Names;
  recipe.files = {Stored("Caf\xE9\\readme.txt", TextBytes("accented")),
                  Stored("__\\__.txt", TextBytes("Chinese")),
                  Stored("_________\\_____.exe", TextBytes("MZ Cyrillic"), FileIsTarget)};
  recipe.files[0].skippedText = "Caf\xC3\xA9\\readme.txt";
  recipe.files[1].skippedText = "\xE4\xB8\xAD\xE6\x96\x87\\\xE8\xAF\xB4\xE6\x98\x8E.txt";
  recipe.files[2].skippedText = "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B\\"
                                "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.exe";
  Prepare(recipe);
  ASSERT_TRUE(ExtractAllFiles(TestOwner(), &job));
  ExpectReports({}, "Unicode names");
  std::vector<std::string> expected;
  for (const PackageEntry& file : recipe.files) {
    std::string disk = file.skippedText;
    std::replace(disk.begin(), disk.end(), '\\', '/');
    EXPECT_EQ(ReadBytes(OutDir() + "/" + disk), file.content) << disk;
    expected.push_back(Formed(file.skippedText.substr(0, file.skippedText.find('\\'))));
    expected.push_back(Formed(file.skippedText));
  }
  EXPECT_EQ(Registrations(), expected);
  EXPECT_STREQ(job.targetPath, Formed(recipe.files[2].skippedText).c_str());

  // The same records as a stub that ignores the flag reads them.
  ASSERT_EQ(system(("rm -rf '" + OutDir() + "' && mkdir '" + OutDir() + "'").c_str()), 0);
  Prepare(recipe);
  job.header.archiveFlags &= ~ArchiveUtf8Names;
  ASSERT_TRUE(ExtractAllFiles(TestOwner(), &job));
  EXPECT_EQ(ListTree(OutDir()), (std::vector<std::string>{"Caf\xE9/", "Caf\xE9/readme.txt", "__/", "__/__.txt",
                                                          "_________/", "_________/_____.exe"}));
}

std::string Repeated(const std::string& text, size_t times) {
  std::string repeated;
  while (times--) repeated += text;
  return repeated;
}

// A UTF-8 name gets every check an ANSI name gets, whatever its ANSI form
// says; and it is never cut: a path that does not fit is refused whole.
TEST_F(ArchiveExtract, AnUnsafeUnicodeNameCreatesNothing) {
  const char* names[] = {"..\\evil.txt", "\xE4\xB8\xAD\\..\\..\\evil.txt", "\xC0\xAF" "evil.txt",
                         "COM\xC2\xB9", "\xE4\xB8\xAD.", "caf\xE9.txt", "\xED\xA0\x80.txt", ""};
  for (const char* name : names) {
    PackageRecipe recipe;
    recipe.stub = TestStub();
    recipe.archiveFlags = ArchiveUtf8Names;
    recipe.files = {Stored("harmless.txt", TextBytes("evil"))};
    recipe.files[0].skippedText = name;
    Prepare(recipe);
    EXPECT_FALSE(ExtractAllFiles(TestOwner(), &job)) << name;
    ExpectReports({{ErrorCreateFile, 0, Formed(name).c_str(), nullptr}}, name);
    EXPECT_TRUE(ListTree(OutDir()).empty()) << name;
    EXPECT_TRUE(HostRebootMoves().empty()) << name;
  }

  std::string deep = OutDir();
  while (deep.size() < 250) deep += "/" + std::string(std::min<size_t>(100, 249 - deep.size()), 'd');
  ASSERT_EQ(system(("mkdir -p '" + deep + "'").c_str()), 0);
  // Counted in UTF-16 units, as Windows counts: eight Chinese characters
  // (24 bytes) fit after the 251 characters, nine do not; a character
  // beyond U+FFFF counts two.
  const std::string chinese = "\xE4\xB8\xAD", clef = "\xF0\x9D\x84\x9E";
  const struct {
    std::string name;
    bool fits;
  } lengths[] = {{Repeated(chinese, 8), true}, {Repeated(chinese, 9), false}, {Repeated(clef, 4), true},
               {Repeated(clef, 4) + chinese, false}};
  for (const auto& c : lengths) {
    const std::string& name = c.name;
    SCOPED_TRACE(name);
    PackageRecipe recipe;
    recipe.stub = TestStub();
    recipe.archiveFlags = ArchiveUtf8Names;
    recipe.files = {Stored("x", TextBytes("long"))};
    recipe.files[0].skippedText = name;
    Prepare(recipe);
    snprintf(job.extractDir, sizeof job.extractDir, "%s", deep.c_str());
    const bool fits = c.fits;
    EXPECT_EQ(ExtractAllFiles(TestOwner(), &job), fits ? 1 : 0);
    EXPECT_EQ(PathExists(deep + "/" + name), fits);
    EXPECT_EQ(Registrations().size(), fits ? 1u : 0u);
  }
}

TEST_F(ArchiveExtract, AnUnsafeNameCreatesNothing) {
  const char* names[] = {"..\\evil.txt", "sub\\..\\..\\evil.txt", "\\evil.txt", "sub/../../evil.txt",
                         "C:evil.txt", "", "sub\\..", "nul"};
  for (const char* name : names) {
    PackageRecipe recipe;
    recipe.stub = TestStub();
    recipe.files = {Stored(name, TextBytes("evil"))};
    Prepare(recipe);
    EXPECT_FALSE(ExtractAllFiles(TestOwner(), &job)) << name;
    ExpectReports({{ErrorCreateFile, 0, Formed(name).c_str(), nullptr}}, name);
    EXPECT_TRUE(ListTree(OutDir()).empty()) << name;
    EXPECT_EQ(ListTree(dir.path), (std::vector<std::string>{"out/", "package.exe"})) << name;
    EXPECT_TRUE(HostRebootMoves().empty()) << name;
  }
}

}  // namespace
