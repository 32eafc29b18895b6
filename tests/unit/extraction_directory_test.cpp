// The temporary extraction directory, the free-space check and the removal
// of directory trees, through the POSIX backend.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "archive_test_support.h"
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
    setenv("TMPDIR", savedTmp.c_str(), 1);
    HostTest::TearDown();
  }
  void MakeDir(const std::string& name) { ASSERT_EQ(mkdir((temp / name).c_str(), 0755), 0) << name; }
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

TEST_F(TempDirectory, StaleEmptyLeftoversGoThoseHoldingFilesStay) {
  MakeDir("qib1.tmp");
  MakeDir("qib1.tmp/a");
  MakeDir("qib1.tmp/a/b");
  MakeDir("QIB2.TMP");
  MakeDir("QIB2.TMP/empty");
  MakeDir("QIB2.TMP/full");
  WriteBytes(temp / "QIB2.TMP/full/keep.txt", {1});
  MakeDir("~qib3");
  MakeDir("~qibfull");
  WriteBytes(temp / "~qibfull/x", {1});
  WriteBytes(temp / "qib9.tmp", {1});  // a plain file of that name is left alone
  MakeDir("other");

  ASSERT_TRUE(PrepareTempDirectory(kOwner, &job));
  EXPECT_FALSE(PathExists(temp / "qib1.tmp"));
  EXPECT_FALSE(PathExists(temp / "QIB2.TMP/empty"));
  EXPECT_TRUE(PathExists(temp / "QIB2.TMP/full/keep.txt"));
  EXPECT_FALSE(PathExists(temp / "~qib3"));
  EXPECT_TRUE(PathExists(temp / "~qibfull/x"));
  EXPECT_TRUE(PathExists(temp / "qib9.tmp"));
  EXPECT_TRUE(PathExists(temp / "other"));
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

TEST_F(Tree, DeleteTreeRefusesShortPathsAndReportsMissingOnes) {
  EXPECT_FALSE(DeleteTree("C:\\"));
  EXPECT_FALSE(DeleteTree((dir / "absent").c_str()));
}

}  // namespace
