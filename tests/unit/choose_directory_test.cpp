// The user-chosen extraction directory through the POSIX backend: the
// creation of a path with its parents, and the choice loop with its dialog
// answered by a script.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "base/extract_job.h"
#include "extractdir/choose_directory.h"
#include "extractdir/choose_directory_control.h"
#include "extractdir/directory_stages.h"
#include "platform/platform_control.h"
#include "ui/resources.h"
#include "ui/ui_control.h"

namespace {

// An arbitrary handle value that no test dereferences; it is compared with the owner that the
// dialog and the error reports receive.
SysWindow const kOwner = reinterpret_cast<SysWindow>(0x52);

// Changes its own by-value copy, so `dir.path` keeps its slashes for the direct file checks while
// the code under test gets the backslashed twin.
std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// `st` is read only after `stat` succeeded; a missing path and a plain file both give false.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class CreatePath : public HostTest {
 protected:
  // `base` and `dir` name the same place: paths for `CreateDirectoryPath` are built on `base`, and
  // the results are looked up through `dir`.
  void SetUp() override {
    HostTest::SetUp();
    WriteBytes(dir / "file.txt", {1});
    base = Backslashed(dir.path);
  }
  ScratchDir dir;
  std::string base;
};

// The cases share one scratch directory and run in order: the third finds `x\y` already there
// because the first made it.
TEST_F(CreatePath, CreatesEveryMissingLevel) {
  struct Case {
    std::string path;
    const char* made;  // the directory that must exist afterwards
  } cases[] = {
      {base + "\\x\\y\\z", "x/y/z"},
      {base + "\\t\\u\\", "t/u"},  // a trailing backslash
      {base + "\\x\\y\\w", "x/y/w"},  // parents that exist already
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateDirectoryPath(c.path.c_str()), 1) << c.path;
    EXPECT_TRUE(IsDirectory(dir / c.made)) << c.path;
  }
}

// A result of 1 therefore says that something exists at the path, not that it is a directory.
TEST_F(CreatePath, AnExistingFileCounts) {
  EXPECT_EQ(CreateDirectoryPath((base + "\\file.txt").c_str()), 1);
  EXPECT_FALSE(IsDirectory(dir / "file.txt"));
}

TEST_F(CreatePath, FailsWithTheReasonInTheLastError) {
  std::string overlong(256, 'n');  // one component too long for the file system
  struct Case {
    std::string path;
    uint32_t error;  // 0: any error
  } cases[] = {
      {base + "\\file.txt\\sub\\dir", 0},  // a file stands where a parent should be
      {overlong, 0},                       // no backslash to walk up from
      {"\\" + overlong, 0},                // only a leading backslash
      {base + "\\" + std::string(300, 'p'), 206},  // longer than a path buffer
  };
  for (const Case& c : cases) {
    // Cleared before each case, so that a nonzero value afterwards comes from this call and not
    // from the case before.
    SysSetLastError(0);
    EXPECT_EQ(CreateDirectoryPath(c.path.c_str()), 0) << c.path;
    if (c.error)
      EXPECT_EQ(SysGetLastError(), c.error) << c.path;
    else
      EXPECT_NE(SysGetLastError(), 0u) << c.path;
  }
  EXPECT_FALSE(PathExists(dir / "file.txt/sub"));
}

// The dialog's answers in order; a new path, when given, is what the user
// picked with the browser before answering. Every showing records the path
// it started with and its owner.
struct DialogScript {
  // An empty `newPath` leaves the path as the dialog received it.
  struct Showing {
    intptr_t answer;
    std::string newPath;
  };
  std::vector<Showing> showings;
  std::vector<std::string> seenPaths;
  std::vector<SysWindow> seenOwners;
};

// The number of paths seen so far is the index of this showing, so it is taken before the push.
// The path is recorded before a pick overwrites it, which keeps `seenPaths` the text each showing
// started with. Beyond the script the answer is Cancel, which ends the choice loop instead of
// letting it ask again.
intptr_t AnswerFromScript(SysWindow owner, char* path, void* context) {
  DialogScript* script = static_cast<DialogScript*>(context);
  size_t index = script->seenPaths.size();
  script->seenPaths.push_back(path);
  script->seenOwners.push_back(owner);
  if (index >= script->showings.size()) {
    ADD_FAILURE() << "the dialog was shown more often than scripted";
    return DirectoryDialogCancel;
  }
  const DialogScript::Showing& showing = script->showings[index];
  // The pick is written into the caller's own buffer; that is how it gets back to the choice loop.
  if (!showing.newPath.empty()) strcpy(path, showing.newPath.c_str());
  return showing.answer;
}

// The error dialog's answers in order, each with something the user did
// before answering.
struct ReportScript {
  std::vector<ErrorChoice> answers;
  // May be shorter than `answers`, and an empty function is skipped, so tests list actions just
  // where they need them.
  std::vector<std::function<void()>> actions;
  size_t next;
};

// The action runs before the answer is returned, so its effect is in place when the caller acts on
// the choice. Beyond the script the answer is `ChoiceFailed`, which ends the choice.
ErrorChoice AnswerReportFromScript(const ErrorRequest&, void* context) {
  ReportScript* script = static_cast<ReportScript*>(context);
  if (script->next >= script->answers.size()) {
    ADD_FAILURE() << "more error reports than scripted";
    return ChoiceFailed;
  }
  size_t index = script->next++;
  if (index < script->actions.size() && script->actions[index]) script->actions[index]();
  return script->answers[index];
}

class ChooseDirectory : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    LanguageBase = 0;
    memset(&job, 0, sizeof job);
    job.requiredBytes = 1000;
    // Free space is the product of the first three numbers: 8 * 512 * 100000 = 409,600,000 bytes,
    // far above the 1000 required, so the space check stays silent unless a test sets other
    // numbers.
    HostSetDiskFreeSpace(8, 512, 100000, 200000);
    base = Backslashed(dir.path);
    SetDefault(base + "\\Program Files\\Some\\Directory");
    HostSetDirectoryDialogHandler(AnswerFromScript, &dialog);
  }
  // The handler was given the address of `dialog`, a member of this fixture, and must be unhooked
  // before the fixture is destroyed.
  void TearDown() override {
    HostSetDirectoryDialogHandler(nullptr, nullptr);
    HostTest::TearDown();
  }
  // The job gets a pointer into `defaultText`, not a copy, so the string has to outlive the job's
  // use and be changed through here. The capacity includes the terminator: "C:\Out" has 6
  // characters and gives 7.
  void SetDefault(const std::string& text) {
    defaultText = text;
    job.defaultDirectory.text = &defaultText[0];
    job.defaultDirectory.capacity = static_cast<uint32_t>(defaultText.size() + 1);
  }
  // Replaces the whole script and starts it at its first answer again.
  void ScriptReports(std::vector<ErrorChoice> answers, std::vector<std::function<void()>> actions = {}) {
    reports = ReportScript{answers, actions, 0};
    HostSetReportHandler(AnswerReportFromScript, &reports);
  }
  std::vector<uint32_t> ReportedCodes() {
    std::vector<uint32_t> codes;
    for (const HostReport& report : HostReports()) codes.push_back(report.code);
    return codes;
  }

  ScratchDir dir;
  std::string base;
  std::string defaultText;
  ExtractJob job;
  DialogScript dialog;
  ReportScript reports;
};

// `extractDir` holds the default even after Cancel, so a filled path does not mean that a
// directory was created.
TEST_F(ChooseDirectory, CancelEndsTheChoiceQuietlyAndCreatesNothing) {
  dialog.showings = {{DirectoryDialogCancel, ""}};
  EXPECT_EQ(ChooseExtractionDirectory(kOwner, &job), 0);
  EXPECT_EQ(std::string(job.extractDir), defaultText);
  ASSERT_EQ(dialog.seenPaths.size(), 1u);
  EXPECT_EQ(dialog.seenPaths[0], defaultText);
  EXPECT_EQ(dialog.seenOwners[0], kOwner);
  EXPECT_FALSE(PathExists(dir / "Program Files"));
  EXPECT_TRUE(HostReports().empty());
}

TEST_F(ChooseDirectory, ExtractCreatesAllMissingLevelsForThisRunOnly) {
  dialog.showings = {{DirectoryDialogExtract, ""}};
  EXPECT_EQ(ChooseExtractionDirectory(kOwner, &job), 1);
  EXPECT_EQ(std::string(job.extractDir), defaultText);
  EXPECT_TRUE(IsDirectory(dir / "Program Files/Some/Directory"));
  // The user's directory is not marked as a created temporary one, and no move is queued for the
  // next reboot.
  EXPECT_EQ(job.tempDirCreated, 0);
  EXPECT_TRUE(HostRebootMoves().empty());
  EXPECT_TRUE(HostReports().empty());
}

TEST_F(ChooseDirectory, ADialogThatCannotBeShownIsError46) {
  dialog.showings = {{-1, ""}};
  ScriptReports({ChoiceRetry});  // whatever the choice, the stage fails
  EXPECT_EQ(ChooseExtractionDirectory(kOwner, &job), 0);
  ASSERT_EQ(HostReports().size(), 1u);
  const HostReport& report = HostReports()[0];
  EXPECT_EQ(report.owner, kOwner);
  EXPECT_EQ(report.code, 46u);
  EXPECT_EQ(report.disabledButtons, 6u);
  EXPECT_EQ(report.messageBaseId, 107u);
  EXPECT_EQ(report.systemError, 0u);
  EXPECT_FALSE(report.hasDetail1);
  EXPECT_FALSE(report.hasDetail2);
  EXPECT_FALSE(PathExists(dir / "Program Files"));
}

// A path picked with the browser is the one measured and created, and the
// dialog keeps it when it is shown again.
TEST_F(ChooseDirectory, ShortfallAbortShowsTheDialogAgainWithTheLatestPath) {
  std::string picked = base + "\\picked\\here";
  HostSetDiskFreeSpace(1, 512, 1, 10);  // 512 bytes free
  // The second showing picks nothing, so the first pick must be carried over by the loop itself.
  // With 512 bytes free against 1000 required, both showings end in report 16: Abort leads back to
  // the dialog, Ignore on to the creation.
  dialog.showings = {{DirectoryDialogExtract, picked}, {DirectoryDialogExtract, ""}};
  ScriptReports({ChoiceAbort, ChoiceIgnore});
  EXPECT_EQ(ChooseExtractionDirectory(kOwner, &job), 1);
  ASSERT_EQ(dialog.seenPaths.size(), 2u);
  EXPECT_EQ(dialog.seenPaths[1], picked);
  EXPECT_EQ(ReportedCodes(), (std::vector<uint32_t>{16, 16}));
  EXPECT_EQ(HostReports()[0].detail1, "There are 512 bytes free in extraction directory " + picked + ".");
  EXPECT_EQ(std::string(job.extractDir), picked);
  EXPECT_TRUE(IsDirectory(dir / "picked/here"));
  EXPECT_FALSE(PathExists(dir / "Program Files"));
}

// Unlike Abort, a failed error dialog does not lead back to the directory dialog; a second showing
// would exceed the script and fail the test. Nothing is created, as the space check comes before
// the creation.
TEST_F(ChooseDirectory, AFailedErrorDialogAtTheSpaceCheckEndsTheChoice) {
  HostSetDiskFreeSpace(1, 512, 1, 10);
  dialog.showings = {{DirectoryDialogExtract, ""}};
  ScriptReports({ChoiceFailed});
  EXPECT_EQ(ChooseExtractionDirectory(kOwner, &job), 0);
  EXPECT_FALSE(PathExists(dir / "Program Files"));
}

// The free-space query fails on a root that is a file; Abort goes back to
// the dialog, Ignore goes on to the creation, which fails there too.
TEST_F(ChooseDirectory, UnmeasurableDriveAbortShowsTheDialogIgnoreGoesOn) {
  HostSetDiskFreeSpace(0, 0, 0, 0);  // ask the file system
  // Built on `dir` rather than `base`: the slashes stay, and the single backslash is the one
  // behind the file's name.
  std::string unmeasurable = dir / "file.txt\\Out";  // root: the file "file.txt\"
  WriteBytes(dir / "file.txt", {1});
  dialog.showings = {{DirectoryDialogExtract, unmeasurable},
                     {DirectoryDialogExtract, ""},
                     {DirectoryDialogCancel, ""}};
  // Traced through: showing 1, report 15, Abort; showing 2, report 15, Ignore; the creation fails
  // with report 47, Abort; showing 3 is cancelled and the result is 0.
  ScriptReports({ChoiceAbort, ChoiceIgnore, ChoiceAbort});
  EXPECT_EQ(ChooseExtractionDirectory(kOwner, &job), 0);
  EXPECT_EQ(dialog.seenPaths.size(), 3u);
  EXPECT_EQ(ReportedCodes(), (std::vector<uint32_t>{15, 15, 47}));
  EXPECT_EQ(HostReports()[0].disabledButtons, 2u);
}

class ChooseBlocked : public ChooseDirectory {
 protected:
  // The base class goes first, because it clears the job, fills `base` and sets its own default,
  // which is replaced here. The file `blocker` stands where the parent of `Out` should be, so the
  // creation fails as long as it exists.
  void SetUp() override {
    ChooseDirectory::SetUp();
    WriteBytes(dir / "blocker", {1});
    SetDefault(base + "\\blocker\\Out");
  }
};

TEST_F(ChooseBlocked, CreationFailureOffersAbortAndRetryWithThePath) {
  dialog.showings = {{DirectoryDialogExtract, ""}};
  // Retry repeats the creation without going back to the dialog, hence two reports but one
  // showing.
  ScriptReports({ChoiceRetry, ChoiceFailed});
  EXPECT_EQ(ChooseExtractionDirectory(kOwner, &job), 0);
  EXPECT_EQ(ReportedCodes(), (std::vector<uint32_t>{47, 47}));  // Retry tried again
  const HostReport& report = HostReports()[0];
  EXPECT_EQ(report.owner, kOwner);
  EXPECT_EQ(report.disabledButtons, 4u);
  EXPECT_EQ(report.messageBaseId, 107u);
  EXPECT_NE(report.systemError, 0u);
  EXPECT_EQ(report.detail1, defaultText);
  EXPECT_FALSE(report.hasDetail2);
  EXPECT_EQ(dialog.seenPaths.size(), 1u);
}

TEST_F(ChooseBlocked, RetryAfterTheCauseIsGoneSucceeds) {
  dialog.showings = {{DirectoryDialogExtract, ""}};
  // The blocking file is deleted while the report is still open, so the retried creation succeeds
  // and no second report follows.
  ScriptReports({ChoiceRetry}, {[this] { ASSERT_EQ(unlink((dir / "blocker").c_str()), 0); }});
  EXPECT_EQ(ChooseExtractionDirectory(kOwner, &job), 1);
  EXPECT_EQ(ReportedCodes(), (std::vector<uint32_t>{47}));
  EXPECT_TRUE(IsDirectory(dir / "blocker/Out"));
}

TEST_F(ChooseBlocked, AbortAtTheCreationShowsTheDialogAgain) {
  std::string elsewhere = base + "\\elsewhere";
  // The second showing starts with the path that could not be created, and the pick made there
  // replaces it.
  dialog.showings = {{DirectoryDialogExtract, ""}, {DirectoryDialogExtract, elsewhere}};
  ScriptReports({ChoiceAbort});
  EXPECT_EQ(ChooseExtractionDirectory(kOwner, &job), 1);
  ASSERT_EQ(dialog.seenPaths.size(), 2u);
  EXPECT_EQ(dialog.seenPaths[1], defaultText);
  EXPECT_TRUE(IsDirectory(dir / "elsewhere"));
  EXPECT_EQ(std::string(job.extractDir), elsewhere);
}

TEST_F(ChooseDirectory, ADefaultTooLongForAPathBufferIsRefused) {
  // The last component alone has `SysPathChars` characters, so the default is too long however
  // short the scratch path is.
  SetDefault(base + "\\" + std::string(SysPathChars, 'd'));
  // No showing is scripted, as the refusal comes before the dialog; Abort has no dialog to return
  // to here and ends the stage.
  dialog.showings = {};
  ScriptReports({ChoiceAbort});
  EXPECT_EQ(ChooseExtractionDirectory(kOwner, &job), 0);
  EXPECT_TRUE(dialog.seenPaths.empty());
  ASSERT_EQ(HostReports().size(), 1u);
  EXPECT_EQ(HostReports()[0].code, 47u);
  EXPECT_EQ(HostReports()[0].disabledButtons, 6u);
  EXPECT_EQ(HostReports()[0].systemError, 206u);
}

}  // namespace
