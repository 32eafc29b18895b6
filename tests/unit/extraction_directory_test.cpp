// The temporary extraction directory, the free-space check and the removal
// of directory trees, through the POSIX backend.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>

#include "archive_test_support.h"
#include "archive/archive.h"
#include "base/extract_job.h"
#include "base/reboot.h"
#include "extractdir/choose_directory.h"
#include "extractdir/directory_stages.h"
#include "platform/platform_control.h"
#include "ui/resources.h"
#include "ui/ui_control.h"

namespace {

SysWindow const kOwner = reinterpret_cast<SysWindow>(0x51);

TEST(FreeSpaceRoot, CutRightBehindTheFirstBackslash) {
  struct Case {
    const char* directory;
    const char* root;
  } cases[] = {{"C:\\Program Files\\Some\\Directory", "C:\\"},
               {"C:\\", "C:\\"},
               {"relative", "relative"},
               {"\\\\server\\share\\x", "\\"}};
  for (const Case& c : cases) {
    char root[SysPathChars];
    FreeSpaceRootPath(root, c.directory);
    EXPECT_STREQ(root, c.root) << c.directory;
  }
}

class FreeSpace : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    LanguageBase = 0;
    memset(&job, 0, sizeof job);
  }
  ExtractJob job;
};

TEST_F(FreeSpace, EnoughWhenTheFreeBytesCoverTheRequirementEvenBeyond4GiB) {
  HostSetDiskFreeSpace(8, 512, 1000, 5000);  // 4,096,000 bytes
  job.requiredBytes = 4096000;
  EXPECT_EQ(CheckFreeSpace(kOwner, &job, "C:\\Out"), SpaceSufficient);
  HostSetDiskFreeSpace(64, 4096, 0x00100000, 0x00200000);  // 256 GiB
  job.requiredBytes = 0xFFFFFFFFu;
  EXPECT_EQ(CheckFreeSpace(kOwner, &job, "C:\\Out"), SpaceSufficient);
  EXPECT_TRUE(HostReports().empty());
}

// requiredBytes wraps for a header near 4 GB (3,904,515,719 bytes and one
// tenth make 0 in 32 bits); the drive is asked for the whole sum.
TEST_F(FreeSpace, TheNeedOfAHeaderNear4GBDoesNotWrap) {
  job.header.unpackedSize = 3904515719u;
  job.requiredBytes = RequiredBytesFor(job.header.unpackedSize);
  ASSERT_EQ(job.requiredBytes, 0u);
  HostSetDiskFreeSpace(8, 512, 262144, 524288);  // 1 GiB
  HostSetReportAnswer(ChoiceAbort);
  EXPECT_EQ(CheckFreeSpace(kOwner, &job, "C:\\Out"), ChoiceAbort);
  EXPECT_EQ(HostReports().size(), 1u);
  HostSetDiskFreeSpace(64, 4096, 0x00100000, 0x00200000);  // 256 GiB
  EXPECT_EQ(CheckFreeSpace(kOwner, &job, "C:\\Out"), SpaceSufficient);
}

TEST_F(FreeSpace, ShortfallOffersAllThreeButtonsWithBothTexts) {
  HostSetDiskFreeSpace(1, 512, 2, 10);  // 1024 bytes
  job.requiredBytes = 1025;
  HostSetReportAnswer(ChoiceIgnore);
  EXPECT_EQ(CheckFreeSpace(kOwner, &job, "C:\\Some\\Dir"), ChoiceIgnore);
  ASSERT_EQ(HostReports().size(), 1u);
  const HostReport& report = HostReports()[0];
  EXPECT_EQ(report.code, 16u);
  EXPECT_EQ(report.disabledButtons, 0u);
  EXPECT_EQ(report.messageBaseId, 107u);
  EXPECT_EQ(report.systemError, 0u);
  EXPECT_EQ(report.detail1, "There are 1024 bytes free in extraction directory C:\\Some\\Dir.");
  EXPECT_EQ(report.detail2, "This product requires 1025 bytes to unpack.");

  HostSetReportAnswer(ChoiceAbort);
  EXPECT_EQ(CheckFreeSpace(kOwner, &job, "C:\\Some\\Dir"), ChoiceAbort);
}

// Retry queries the drive again: the user freed space meanwhile.
ErrorChoice FreeSpaceThenRetry(const ErrorRequest&, void*) {
  HostSetDiskFreeSpace(1, 512, 100, 200);
  return ChoiceRetry;
}

TEST_F(FreeSpace, RetryAsksTheDriveAgain) {
  HostSetDiskFreeSpace(1, 512, 1, 200);
  job.requiredBytes = 2000;
  HostSetReportHandler(FreeSpaceThenRetry, nullptr);
  EXPECT_EQ(CheckFreeSpace(kOwner, &job, "C:\\Out"), SpaceSufficient);
  EXPECT_EQ(HostReports().size(), 1u);
}

TEST_F(FreeSpace, UnknownDriveOffersAbortAndIgnoreOnTheRoot) {
  job.requiredBytes = 10;
  HostSetReportAnswer(ChoiceIgnore);
  EXPECT_EQ(CheckFreeSpace(kOwner, &job, "Q:\\no\\such\\drive"), ChoiceIgnore);
  ASSERT_EQ(HostReports().size(), 1u);
  const HostReport& report = HostReports()[0];
  EXPECT_EQ(report.code, 15u);
  EXPECT_EQ(report.disabledButtons, 2u);
  EXPECT_NE(report.systemError, 0u);
  EXPECT_EQ(report.detail1, "Q:\\");
  EXPECT_EQ(report.detail2, "This product requires 10 bytes to unpack.");
}

// Every file takes whole clusters: the check counts each one's last
// cluster as full, and the requirement text names that count.
TEST_F(FreeSpace, EachFileCountsInWholeClusters) {
  struct Case {
    const char* what;
    uint32_t fileCount;
    uint32_t sectorsPerCluster;  // of 512 bytes
    uint32_t freeClusters;
    uint32_t requiredBytes;
    uint32_t result;
  } cases[] = {
      {"no files: the bytes alone", 0, 128, 1, 65536, SpaceSufficient},
      {"one file in one cluster", 1, 8, 1, 4096 - 4095, SpaceSufficient},
      {"two files, exactly the room", 2, 8, 4, 4 * 4096 - 2 * 4095, SpaceSufficient},
      {"two files, a byte short", 2, 8, 4, 4 * 4096 - 2 * 4095 + 1, ChoiceAbort},
      // 801 files of 10 bytes on 64 KiB clusters, 2 MiB free.
      {"many small files, large clusters", 801, 128, 32, 8811, ChoiceAbort},
      {"the same on 512-byte clusters", 801, 1, 4096, 8811, SpaceSufficient},
  };
  for (const Case& c : cases) {
    HostResetUi();
    job.requiredBytes = c.requiredBytes;
    job.header.fileCount = c.fileCount;
    HostSetDiskFreeSpace(c.sectorsPerCluster, 512, c.freeClusters, 100000);
    HostSetReportAnswer(ChoiceAbort);
    EXPECT_EQ(CheckFreeSpace(kOwner, &job, "C:\\Out"), c.result) << c.what;
    EXPECT_EQ(job.spaceShort, c.result == ChoiceAbort ? 1 : 0) << c.what;
    if (c.result == SpaceSufficient) {
      EXPECT_TRUE(HostReports().empty()) << c.what;
      continue;
    }
    ASSERT_EQ(HostReports().size(), 1u) << c.what;
    const uint64_t needed = c.requiredBytes + uint64_t{c.fileCount} * (c.sectorsPerCluster * 512 - 1);
    EXPECT_EQ(HostReports()[0].code, 16u);
    EXPECT_EQ(HostReports()[0].detail2, "This product requires " + std::to_string(needed) + " bytes to unpack.");
    EXPECT_EQ(HostReports()[0].detail1, "There are " + std::to_string(c.freeClusters * c.sectorsPerCluster * 512) +
                                            " bytes free in extraction directory C:\\Out.");
  }
}

TEST(SpaceInClusters, CountsBeyond32Bits) {
  EXPECT_EQ(SpaceNeededInClusters(10, 0, 4096), 10u);
  EXPECT_EQ(SpaceNeededInClusters(10, 3, 0), 10u);
  EXPECT_EQ(SpaceNeededInClusters(0xFFFFFFFFu, 0xFFFFFFFFu, uint64_t{1} << 20),
            0xFFFFFFFFull + 0xFFFFFFFFull * ((uint64_t{1} << 20) - 1));
}

class TempDirectory : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    LanguageBase = 0;
    memset(&job, 0, sizeof job);
    savedTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", temp.path.c_str(), 1);
    HostSetDiskFreeSpace(8, 512, 100000, 200000);
  }
  void TearDown() override {
    ReleaseHeldDirectories(&job);
    setenv("TMPDIR", savedTmp.c_str(), 1);
    HostTest::TearDown();
  }
  void MakeDir(const std::string& name) { ASSERT_EQ(mkdir((temp / name).c_str(), 0755), 0) << name; }
  std::string MadeName() const {
    std::string made = job.extractDir;
    return made.substr(made.find_last_of("\\/") + 1);
  }
  ScratchDir temp;
  std::string savedTmp;
  ExtractJob job;
};

TEST_F(TempDirectory, FreshDirectoryIsFlaggedAndRegisteredBeforeUse) {
  ASSERT_TRUE(PrepareTempDirectory(kOwner, &job));
  EXPECT_EQ(job.tempDirCreated, 1);
  std::string made = job.extractDir;
  std::string name = made.substr(made.find_last_of("\\/") + 1);
  EXPECT_EQ(name.substr(0, 3), "QIB");
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  struct stat st;
  ASSERT_EQ(stat((temp / name).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(HostRebootMoves().size(), 1u);
  EXPECT_EQ(HostRebootMoves()[0].existingPath, made);
  EXPECT_FALSE(HostRebootMoves()[0].hasNewPath);
}

// The run's own directory is made with a protected descriptor naming
// SYSTEM, the Administrators and the token's user, inherited below; an
// elevated token adds the High label, so that the same user's unelevated
// programs cannot write into it. Without a readable token: default
// security, as before.
TEST_F(TempDirectory, OwnDirectoryIsPrivateToTheTokensUserWithHighLabelWhenElevated) {
  const std::string user = "S-1-5-21-3623811015-3361044348-30300820-1013";
  const std::string owners = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user + ")";
  const struct {
    bool elevated;
    std::string descriptor;
  } tokens[] = {{false, owners}, {true, owners + "S:(ML;OICI;NW;;;HI)"}};
  for (const auto& token : tokens) {
    HostResetPlatform();
    HostSetDiskFreeSpace(8, 512, 100000, 200000);
    HostSetTokenIdentity(user.c_str(), token.elevated);
    ASSERT_TRUE(PrepareTempDirectory(kOwner, &job));
    ASSERT_EQ(HostSecuredDirectories().size(), 1u);
    EXPECT_EQ(HostSecuredDirectories()[0].path, std::string(job.extractDir));
    EXPECT_EQ(HostSecuredDirectories()[0].descriptor, token.descriptor) << token.elevated;
  }

  HostResetPlatform();
  HostSetDiskFreeSpace(8, 512, 100000, 200000);
  HostSetTokenIdentity(nullptr, false);
  ASSERT_TRUE(PrepareTempDirectory(kOwner, &job));
  EXPECT_TRUE(HostSecuredDirectories().empty());
  const std::string made = job.extractDir;
  EXPECT_TRUE(PathExists(temp / made.substr(made.find_last_of('\\') + 1)));
}

// A user-chosen directory is where the software is meant to live: it keeps
// the security it inherits.
TEST_F(TempDirectory, ChosenDirectoryKeepsDefaultSecurity) {
  ASSERT_TRUE(CreateDirectoryPath((temp.path + "\\chosen\\deep").c_str()));
  EXPECT_TRUE(PathExists(temp / "chosen/deep"));
  EXPECT_TRUE(HostSecuredDirectories().empty());
}

// Leftovers nobody holds: a run directory's tree ("qib" and one to four
// hexadecimal digits, any case) goes whole, as does one a pruning renamed
// and did not finish; other matching names (a package that keeps its
// files) lose their empty directories only.
TEST_F(TempDirectory, AbandonedRunsGoWholeOtherLeftoversLoseEmptyDirectories) {
  MakeDir("qib1.tmp");
  MakeDir("qib1.tmp/a");
  MakeDir("qib1.tmp/a/b");
  MakeDir("QIB2.TMP");
  MakeDir("QIB2.TMP/empty");
  MakeDir("QIB2.TMP/full");
  WriteBytes(temp / "QIB2.TMP/full/keep.txt", {1});
  MakeDir("~qibFF.tmp");
  WriteBytes(temp / "~qibFF.tmp/x", {1});
  MakeDir("QIB7-kept.tmp");
  MakeDir("QIB7-kept.tmp/empty");
  WriteBytes(temp / "QIB7-kept.tmp/kept.txt", {1});
  MakeDir("qib12345.tmp");  // five digits: not a run's name
  WriteBytes(temp / "qib12345.tmp/x", {1});
  MakeDir("~qib3");
  MakeDir("~qibfull");
  WriteBytes(temp / "~qibfull/x", {1});
  WriteBytes(temp / "qib9.tmp", {1});  // a plain file of that name is left alone
  MakeDir("other");
  MakeDir("other/empty");

  ASSERT_TRUE(PrepareTempDirectory(kOwner, &job));
  for (const char* gone : {"qib1.tmp", "QIB2.TMP", "~qib1.tmp", "~qib2.TMP", "~qibFF.tmp", "QIB7-kept.tmp/empty", "~qib3"})
    EXPECT_FALSE(PathExists(temp / gone)) << gone;
  for (const char* kept : {"QIB7-kept.tmp/kept.txt", "qib12345.tmp/x", "~qibfull/x", "qib9.tmp", "other/empty"})
    EXPECT_TRUE(PathExists(temp / kept)) << kept;
}

// A live run's directory and its target's (even an empty working directory
// the target just made) stay as they are, whatever their name, while the
// claim is held; once it is let go, the next run takes the tree away.
TEST_F(TempDirectory, ClaimedDirectoriesAreLeftAloneUntilTheClaimGoes) {
  ExtractJob first = {};
  first.runDirectoryClaim = SysInvalidFile;
  ASSERT_TRUE(PrepareTempDirectory(kOwner, &first));
  const std::string firstDir = first.extractDir;
  const std::string firstName = firstDir.substr(firstDir.find_last_of("\\/") + 1);
  MakeDir(firstName + "/work");
  WriteBytes(temp / (firstName + "/setup.exe"), {1});
  MakeDir("QIB5-kept.tmp");
  MakeDir("QIB5-kept.tmp/empty");
  WriteBytes(temp / "QIB5-kept.tmp/kept.txt", {1});
  uint32_t attributes = 0;
  SysFile keptClaim = SysClaimDirectory((temp / "QIB5-kept.tmp").c_str(), &attributes);
  ASSERT_NE(keptClaim, SysInvalidFile);

  ASSERT_TRUE(PrepareTempDirectory(kOwner, &job));
  EXPECT_NE(MadeName(), firstName);
  EXPECT_TRUE(PathExists(temp / (firstName + "/work")));
  EXPECT_TRUE(PathExists(temp / (firstName + "/setup.exe")));
  EXPECT_TRUE(PathExists(temp / "QIB5-kept.tmp/empty"));

  // The first run and its target are gone, without their clean-up.
  ReleaseHeldDirectories(&first);
  SysClose(keptClaim);
  ReleaseHeldDirectories(&job);
  memset(&job, 0, sizeof job);
  ASSERT_TRUE(PrepareTempDirectory(kOwner, &job));
  EXPECT_FALSE(PathExists(temp / (firstName + "/work")));  // the name itself may be taken again
  EXPECT_FALSE(PathExists(temp / (firstName + "/setup.exe")));
  EXPECT_FALSE(PathExists(temp / "QIB5-kept.tmp/empty"));
  EXPECT_TRUE(PathExists(temp / "QIB5-kept.tmp/kept.txt"));
}

// The name is taken by making the directory: a name already there, as a
// directory or a file, is passed over for the next number, and nothing of
// what was there is touched.
TEST_F(TempDirectory, TheNameIsTakenByMakingTheDirectoryTakenNamesArePassedOver) {
  HostSetUniqueSeed(true, 0xABC);
  WriteBytes(temp / "QIBABC.tmp", {1});  // a file: no pruning takes it away
  ASSERT_TRUE(PrepareTempDirectory(kOwner, &job));
  EXPECT_EQ(MadeName(), "QIBABD.tmp");
  EXPECT_TRUE(PathExists(temp / "QIBABC.tmp"));

  // The number wraps past FFFF and never uses 0.
  ReleaseHeldDirectories(&job);
  memset(&job, 0, sizeof job);
  HostSetUniqueSeed(true, 0xFFFF);
  ASSERT_EQ(mkdir((temp / "QIBFFFF.tmp").c_str(), 0755), 0);
  uint32_t attributes = 0;
  SysFile other = SysClaimDirectory((temp / "QIBFFFF.tmp").c_str(), &attributes);  // a live run's
  ASSERT_TRUE(PrepareTempDirectory(kOwner, &job));
  EXPECT_EQ(MadeName(), "QIB1.tmp");
  SysClose(other);
}

// A package that keeps its files gets a name whose tree no later run takes
// for an abandoned one.
TEST_F(TempDirectory, APackageThatKeepsItsFilesGetsAKeptName) {
  HostSetUniqueSeed(true, 0x2A);
  job.header.archiveFlags = ArchiveKeepFiles;
  ASSERT_TRUE(PrepareTempDirectory(kOwner, &job));
  EXPECT_EQ(MadeName(), "QIB2A-kept.tmp");
}

// The temporary path and every directory on its way are held, each checked
// on its handle: a link anywhere on the way (the /T directory, or one of
// its parents) is refused with error 17 before anything is made, and the
// pruning never runs behind it.
TEST_F(TempDirectory, ALinkOnTheWayToTheTemporaryPathIsRefused) {
  ScratchDir victim;
  ASSERT_EQ(mkdir((victim / "qib1.tmp").c_str(), 0755), 0);
  WriteBytes(victim / "qib1.tmp/x", {1});
  WriteBytes(victim / "file", {2});
  // What Wine shows of a link to a file (a plain file) is the last row: the
  // decision for what Windows shows (a reparse point) is the third.
  const struct {
    const char* what;
    const char* name;         // made in the Temp folder
    const char* leadsTo;      // in the victim's folder; 0: a plain file
    const char* temporary;    // the temporary path below the Temp folder
    uint32_t systemError;
  } cases[] = {
      {"the directory is a link", "dir", "", "\\dir", SysErrorReparsePointEncountered},
      {"a folder above it is a link", "up", "", "\\up\\qib1.tmp", SysErrorReparsePointEncountered},
      {"the directory is a link to a file", "tofile", "file", "\\tofile", SysErrorReparsePointEncountered},
      {"the directory is a file", "plain", nullptr, "\\plain", 267},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    if (row.leadsTo) {
      ASSERT_EQ(symlink((victim / row.leadsTo).c_str(), (temp / row.name).c_str()), 0);
    } else {
      WriteBytes(temp / row.name, {3});
    }
    setenv("TMPDIR", (temp.path + row.temporary).c_str(), 1);
    const size_t reports = HostReports().size();
    EXPECT_FALSE(PrepareTempDirectory(kOwner, &job));
    ASSERT_EQ(HostReports().size(), reports + 1);
    EXPECT_EQ(HostReports().back().code, 17u);
    EXPECT_EQ(HostReports().back().systemError, row.systemError);
    EXPECT_EQ(job.tempDirCreated, 0);
    ReleaseHeldDirectories(&job);
  }
  // Nothing made, nothing pruned behind the links.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(victim.path), {}), 2);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(victim / "qib1.tmp"), {}), 1);
}

// A chosen directory is held with every directory on its way once it
// exists; a link anywhere on the way is error 47 with that directory
// (Abort, Retry), a Retry meets the way as it is then, and nothing stays
// held after a refusal.
TEST_F(TempDirectory, AChosenDirectoryWithALinkOnItsWayIsError47) {
  ScratchDir elsewhere;
  ASSERT_EQ(mkdir((elsewhere / "app").c_str(), 0755), 0);
  ASSERT_EQ(symlink(elsewhere.path.c_str(), (temp / "vendor").c_str()), 0);
  const std::string link = temp.path + "\\vendor";
  snprintf(job.extractDir, sizeof job.extractDir, "%s\\app", link.c_str());
  int asked = 0;
  HostSetReportHandler(
      [](const ErrorRequest&, void* context) {
        // Retry first: the link is still there, and is refused again.
        int* count = static_cast<int*>(context);
        ++*count;
        return *count == 1 ? ChoiceRetry : ChoiceAbort;
      },
      &asked);
  EXPECT_FALSE(HoldChosenDirectory(kOwner, &job));
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(HostReports().size(), 2u);
  EXPECT_EQ(HostReports()[0].code, 47u);
  EXPECT_EQ(HostReports()[0].disabledButtons, uint32_t{ButtonsAbortRetry});
  EXPECT_EQ(HostReports()[0].systemError, uint32_t{SysErrorReparsePointEncountered});
  EXPECT_EQ(HostReports()[0].detail1, link);
  EXPECT_EQ(job.heldDirectories.count, 0u);

  ASSERT_EQ(unlink((temp / "vendor").c_str()), 0);
  MakeDir("vendor");
  MakeDir("vendor/app");
  asked = 0;
  EXPECT_TRUE(HoldChosenDirectory(kOwner, &job));
  EXPECT_EQ(asked, 0);
  EXPECT_GE(job.heldDirectories.count, 2u);  // ...\vendor and ...\vendor\app at least
}

// A link among the leftovers is removed as a link; what it leads to is
// never pruned, not even its empty directories.
TEST_F(TempDirectory, StaleLinksGoWithoutBeingWalked) {
  ScratchDir elsewhere;
  ASSERT_EQ(mkdir((elsewhere / "empty").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((elsewhere / "empty/inner").c_str(), 0755), 0);
  ASSERT_EQ(symlink(elsewhere.path.c_str(), (temp / "qibA.tmp").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere / "empty").c_str(), (temp / "~qibB").c_str()), 0);
  MakeDir("qibC.tmp");
  ASSERT_EQ(symlink(elsewhere.path.c_str(), (temp / "qibC.tmp/link").c_str()), 0);

  ASSERT_TRUE(PrepareTempDirectory(kOwner, &job));
  struct stat st;
  for (const char* name : {"qibA.tmp", "~qibB", "qibC.tmp"})
    EXPECT_NE(lstat((temp / name).c_str(), &st), 0) << name;
  EXPECT_TRUE(PathExists(elsewhere / "empty/inner"));
}

TEST_F(TempDirectory, AbortAtTheSpaceCheckCreatesNothingIgnoreGoesOn) {
  HostSetDiskFreeSpace(1, 512, 1, 1);
  job.requiredBytes = 100000;
  HostSetReportAnswer(ChoiceAbort);
  EXPECT_FALSE(PrepareTempDirectory(kOwner, &job));
  EXPECT_EQ(job.tempDirCreated, 0);
  EXPECT_TRUE(HostRebootMoves().empty());

  HostSetReportAnswer(ChoiceIgnore);
  EXPECT_TRUE(PrepareTempDirectory(kOwner, &job));
  EXPECT_EQ(job.tempDirCreated, 1);
}

TEST_F(TempDirectory, UnusableTemporaryPathIsError17WithThePath) {
  setenv("TMPDIR", (temp / "missing").c_str(), 1);
  EXPECT_FALSE(PrepareTempDirectory(kOwner, &job));
  ASSERT_FALSE(HostReports().empty());
  const HostReport& report = HostReports().back();
  EXPECT_EQ(report.code, 17u);
  EXPECT_EQ(report.disabledButtons, 6u);
  EXPECT_NE(report.systemError, 0u);
  EXPECT_EQ(report.detail1, temp / "missing" + "\\");
  EXPECT_EQ(job.tempDirCreated, 0);
}

class Tree : public HostTest {
 protected:
  ScratchDir dir;
};

TEST_F(Tree, DeleteTreeRemovesEverythingBelowWithOrWithoutTrailingBackslash) {
  for (const char* suffix : {"", "\\"}) {
    ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "t/sub").c_str(), 0755), 0);
    WriteBytes(dir / "t/sub/f", {1, 2});
    WriteBytes(dir / "t/noext", {3});
    EXPECT_TRUE(DeleteTree((dir / "t" + suffix).c_str()));
    EXPECT_FALSE(PathExists(dir / "t"));
  }
}

// A link in the tree, to a directory or a file, goes as a link: what it
// leads to stays whole. So does the tree's own root once replaced by a link.
TEST_F(Tree, DeleteTreeRemovesLinksWithoutFollowingThem) {
  ASSERT_EQ(mkdir((dir / "victim").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "victim/sub").c_str(), 0755), 0);
  WriteBytes(dir / "victim/sub/precious.txt", {7});
  WriteBytes(dir / "victim.txt", {8});
  ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "t/data").c_str(), 0755), 0);
  WriteBytes(dir / "t/data/own.txt", {9});
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "t/data/documents").c_str()), 0);
  ASSERT_EQ(symlink((dir / "victim.txt").c_str(), (dir / "t/notes.txt").c_str()), 0);

  EXPECT_TRUE(DeleteTree((dir / "t").c_str()));
  struct stat st;
  EXPECT_NE(lstat((dir / "t").c_str(), &st), 0);
  EXPECT_EQ(ReadBytes(dir / "victim/sub/precious.txt"), Bytes{7});
  EXPECT_EQ(ReadBytes(dir / "victim.txt"), Bytes{8});

  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "root").c_str()), 0);
  EXPECT_TRUE(DeleteTree((dir / "root").c_str()));
  EXPECT_NE(lstat((dir / "root").c_str(), &st), 0);
  EXPECT_EQ(ReadBytes(dir / "victim/sub/precious.txt"), Bytes{7});
}

// Another program swaps a directory of the tree for a link to elsewhere
// between the listing that showed it as a directory and the walk's descent
// into it: the walk checks the name again on its own handle and removes the
// link alone. So does the pruning of stale leftovers in the Temp.
struct Swap {
  std::string directory;  // as the search hands it out, ending in '/'
  std::string name;
  std::string movedTo, linkTo;
  bool done;
};

void SwapForLink(const char* directory, const char* name, void* context) {
  Swap* swap = static_cast<Swap*>(context);
  if (swap->done || swap->directory != directory || swap->name != name) return;
  swap->done = true;
  const std::string path = std::string(directory) + name;
  ASSERT_EQ(rename(path.c_str(), swap->movedTo.c_str()), 0);
  ASSERT_EQ(symlink(swap->linkTo.c_str(), path.c_str()), 0);
}

TEST_F(Tree, ADirectorySwappedForALinkAfterTheListingIsRemovedAsALink) {
  ASSERT_EQ(mkdir((dir / "victim").c_str(), 0755), 0);
  WriteBytes(dir / "victim/precious.txt", {7});
  ASSERT_EQ(mkdir((dir / "victim/empty").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "t/sub").c_str(), 0755), 0);
  WriteBytes(dir / "t/sub/own.txt", {9});
  Swap swap = {dir / "t/", "sub", dir / "moved", dir / "victim", false};
  HostSetFindHook(SwapForLink, &swap);
  DeleteTree((dir / "t").c_str());
  EXPECT_TRUE(swap.done);
  EXPECT_EQ(ReadBytes(dir / "victim/precious.txt"), Bytes{7});
  EXPECT_TRUE(PathExists(dir / "victim/empty"));
  struct stat st;
  EXPECT_NE(lstat((dir / "t").c_str(), &st), 0);

  ASSERT_EQ(mkdir((dir / "qib5.tmp").c_str(), 0755), 0);
  swap = Swap{dir.path + "/", "qib5.tmp", dir / "moved2", dir / "victim", false};
  PruneEmptyDirectories(dir.path.c_str(), "qib*.tmp");
  EXPECT_TRUE(swap.done);
  EXPECT_TRUE(PathExists(dir / "victim/empty"));
  EXPECT_NE(lstat((dir / "qib5.tmp").c_str(), &st), 0);
}

// A removal that fails for a file in use (held without sharing: 32; a
// running program or a file being deleted: access denied; a directory
// whose file waits for its last holder: 145): everything else goes at
// once, then what is left is walked again every 50 ms, for at most two
// seconds for the whole tree; a failure that cannot pass by waiting (a
// read-only file, a missing path) is not waited for.
TEST_F(Tree, DeleteTreeWaitsABoundedTimeForFilesInUse) {
  const struct {
    const char* what;
    HostOperation call;  // the removal that fails
    uint32_t failures;   // how many times in a row
    uint32_t error;
    bool readOnly;       // the file is read-only
    bool removed;
    uint32_t sleptMs;
  } cases[] = {
      {"a file held for a moment", HostOpDeleteFile, 3, SysErrorSharingViolation, false, true, 150},
      {"a running program's file", HostOpDeleteFile, 1, SysErrorAccessDenied, false, true, 50},
      {"a file deleted while still held", HostOpRemoveDirectory, 2, SysErrorDirNotEmpty, false, true, 50},
      {"a file held for good", HostOpDeleteFile, 1000, SysErrorSharingViolation, false, false, 2000},
      {"a read-only file", HostOpDeleteFile, 1000, SysErrorAccessDenied, true, false, 0},
      {"a file that cannot be found", HostOpDeleteFile, 1000, SysErrorFileNotFound, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostResetControls();
    ASSERT_EQ(system(("rm -rf '" + dir / "t" + "'").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "t/sub").c_str(), 0755), 0);
    WriteBytes(dir / "t/sub/held.txt", {1});
    if (c.readOnly) {
      ASSERT_EQ(chmod((dir / "t/sub/held.txt").c_str(), 0444), 0);
    }
    HostFailCalls(c.call, 1, c.failures, c.error);
    EXPECT_EQ(DeleteTree((dir / "t").c_str()), c.removed ? 1 : 0);
    EXPECT_EQ(PathExists(dir / "t"), !c.removed);
    EXPECT_EQ(HostSleptMilliseconds(), c.sleptMs);
  }
}

TEST_F(Tree, DeleteTreeRefusesShortPathsAndReportsMissingOnes) {
  EXPECT_FALSE(DeleteTree("C:\\"));
  EXPECT_FALSE(DeleteTree((dir / "absent").c_str()));
}

}  // namespace
