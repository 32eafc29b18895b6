// Who may change a directory, read from its descriptor text, and what an
// elevated run does with the directories it makes and those it is given.
// Wine gives every process an elevated token and keeps no descriptor, so
// the decisions are shown here, through the seam: the token and the
// descriptors are the test's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "base/format.h"
#include "base/launch_options.h"
#include "extractdir/choose_directory_control.h"
#include "extractdir/program_folder.h"
#include "launch/launch_control.h"
#include "pack/archive_writer.h"
#include "platform/platform_control.h"
#include "run/run.h"
#include "ui/ui_control.h"

namespace {

constexpr const char* kUser = "S-1-5-21-1004336348-1177238915-682003330-1000";
#define TRUSTED_INSTALLER "S-1-5-80-956008885-3418522649-1831038044-1849251797-2714974570"

// Descriptors as Windows and Wine write them.
TEST(ProgramFolder, OthersMayWriteReadsOwnerAndEntriesThatApplyToTheDirectory) {
  const struct {
    const char* what;
    const char* descriptor;
    bool othersMayWrite;
  } cases[] = {
      {"C:\\Program Files",
       "O:" TRUSTED_INSTALLER "D:PAI(A;;FA;;;" TRUSTED_INSTALLER ")(A;CIIO;GA;;;" TRUSTED_INSTALLER
       ")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)"
       "(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)(A;OICIIO;GXGR;;;AC)",
       false},
      {"a drive's root: every user may make folders",
       "O:" TRUSTED_INSTALLER "D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;;0x4;;;AU)"
       "(A;OICIIO;SDGXGWGR;;;AU)",
       true},
      {"C:\\ProgramData: users may add files",
       "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;CI;0x100116;;;BU)", true},
      {"a program folder the stub made", "O:BA" ProgramFolderDescriptor, false},
      {"Wine, mode 0755, the run's user owns it",
       "O:S-1-5-21-1004336348-1177238915-682003330-1000D:(A;OICI;FA;;;SY)"
       "(A;OICI;FA;;;S-1-5-21-1004336348-1177238915-682003330-1000)(A;OICI;0x1200a9;;;WD)",
       false},
      {"Wine, mode 0777", "O:" "S-1-5-21-1004336348-1177238915-682003330-1000" "D:(A;OICI;FA;;;WD)", true},
      {"owned by another user", "O:S-1-5-21-1-2-3-1001D:(A;;FA;;;SY)", true},
      {"no access list at all", "O:BAD:NO_ACCESS_CONTROL", true},
      {"no access list given", "O:BA", true},
      {"no owner given", "D:(A;;FA;;;SY)", true},
      {"write rights by name", "O:BAD:(A;;FA;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BU)", true},
      {"read rights by name", "O:BAD:(A;;FA;;;SY)(A;;FRFX;;;BU)", false},
      {"a right not known here", "O:BAD:(A;;ZZ;;;BU)", true},
      {"delete: the directory can be renamed away", "O:BAD:(A;;0x10000;;;AU)", true},
      {"write DAC", "O:BAD:(A;;WD;;;WD)", true},
      {"a deny entry is not counted on", "O:BAD:(D;;FA;;;WD)(A;;FA;;;WD)", true},
      {"a deny entry alone", "O:BAD:(D;;FA;;;WD)(A;;FA;;;SY)", false},
      {"passed on to what is made below only", "O:BAD:(A;OICIIO;FA;;;BU)(A;;FA;;;SY)", false},
      {"creator owner stands for no one here", "O:BAD:(A;OICI;FA;;;CO)", false},
      {"a conditional allow counts", "O:BAD:(XA;;FA;;;WD;(WIN://x))", true},
      {"an entry not understood", "O:BAD:(A;;FA)", true},
      {"an entry not closed", "O:BAD:(A;;FA;;;SY", true},
      {"a group and a system list beside", "O:BAG:SYD:P(A;;FA;;;SY)S:(ML;;NW;;;HI)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OthersMayWrite(c.descriptor, kUser), c.othersMayWrite) << c.what;
}

SysWindow const kMainWindow = reinterpret_cast<SysWindow>(0x77);

// Whole runs of a package that offers a directory, with /T and /Q, under a
// token the test chooses.
class ElevatedRun : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    LanguageBase = 0;
    recipe = DemoRunRecipe();
    recipe.defaultDirectory = "C:\\Program Files\\Demo";
    target = work / "given";
    Arrange();
  }
  // A fresh start for every case of a table: quiet, with a log.
  void Arrange() {
    HostResetControls();
    CurrentOptions = DefaultLaunchOptions;
    HostSetDiskFreeSpace(8, 512, 100000, 200000);
    CurrentOptions.logPath = logPath.c_str();
    CurrentOptions.quiet = 1;
  }
  void TearDown() override {
    CurrentOptions = DefaultLaunchOptions;
    HostTest::TearDown();
  }
  SysOk Run() {
    std::string error;
    EXPECT_TRUE(WritePackage(package, recipe, &error)) << error;
    HostSetModulePath(package.c_str());
    CurrentOptions.targetDir = target.c_str();
    return RunExtraction(kMainWindow, &exitCode);
  }
  std::string Log() {
    Bytes bytes = ReadBytes(logPath);
    return std::string(bytes.begin(), bytes.end());
  }

  ScratchDir work;
  std::string package = work / "setup.exe";
  std::string logPath = work / "run.log";
  std::string target;
  PackageRecipe recipe;
  uint32_t exitCode = 0xDEADu;
};

const char* const kUsersMayWrite = "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)";
const char* const kAdministratorsOnly = "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// An existing /T directory: refused by an elevated run when others may
// change it (error 47, exit 1603, the reason logged, nothing written);
// used when only administrators may, or when the run is not elevated.
TEST_F(ElevatedRun, AnExistingDirectoryOthersMayChangeIsRefused) {
  const struct {
    const char* what;
    bool elevated;
    const char* descriptor;  // 0: cannot be read
    bool runs;
    const char* logged;
  } cases[] = {
      {"elevated, users may write", true, kUsersMayWrite, false,
       "refused for an elevated run: users who are not administrators may change files in "},
      {"elevated, rights cannot be read", true, nullptr, false,
       "refused for an elevated run, its rights cannot be read: "},
      {"elevated, administrators only", true, kAdministratorsOnly, true, "file written: "},
      {"not elevated, users may write", false, kUsersMayWrite, true, "file written: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Arrange();
    ASSERT_EQ(system(("rm -rf '" + target + "' '" + logPath + "'").c_str()), 0);
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    HostSetTokenIdentity(kUser, c.elevated);
    HostSetSecurityText(target.c_str(), c.descriptor);
    EXPECT_EQ(Run(), c.runs ? 1 : 0);
    const std::string log = Log();
    EXPECT_NE(log.find(std::string(c.logged) + (c.runs ? "" : target)), std::string::npos) << log;
    if (c.runs) continue;
    EXPECT_EQ(exitCode, ExitCodeFailed);
    EXPECT_NE(log.find("error 47: Error ZRK047 : "), std::string::npos) << log;
    EXPECT_NE(log.find(c.descriptor ? "(system error 0)" : "(system error 5)"), std::string::npos) << log;
    EXPECT_FALSE(PathExists(target + "/readme.txt"));
    EXPECT_TRUE(HostLaunches().empty());
  }
}

// With a person at the screen and no /T the directory is the one the
// person confirmed in the dialog: it is used as it is.
TEST_F(ElevatedRun, ADirectoryConfirmedInTheDialogIsNotJudged) {
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  HostSetTokenIdentity(kUser, true);
  HostSetSecurityText(target.c_str(), kUsersMayWrite);
  CurrentOptions.quiet = 0;
  recipe.defaultDirectory = target;
  std::string error;
  ASSERT_TRUE(WritePackage(package, recipe, &error)) << error;
  HostSetModulePath(package.c_str());
  EXPECT_TRUE(RunExtraction(kMainWindow, &exitCode));
  EXPECT_EQ(ReadBytes(target + "/readme.txt"), TextBytes("read me"));
}

// A /T directory that does not exist is made, with its missing parents,
// each with the rights of a program folder when the token is elevated;
// with default rights when it is not.
TEST_F(ElevatedRun, TheDirectoriesItMakesGetTheRightsOfAProgramFolder) {
  for (bool elevated : {true, false}) {
    SCOPED_TRACE(elevated ? "elevated" : "not elevated");
    Arrange();
    ASSERT_EQ(system(("rm -rf '" + work / "new" + "' '" + logPath + "'").c_str()), 0);
    HostSetTokenIdentity(kUser, elevated);
    target = work / "new\\Acme";
    ASSERT_TRUE(Run());
    EXPECT_EQ(ReadBytes(work / "new/Acme/readme.txt"), TextBytes("read me"));
    std::vector<std::string> secured;
    for (const HostSecuredDirectory& made : HostSecuredDirectories()) {
      EXPECT_EQ(made.descriptor, ProgramFolderDescriptor) << made.path;
      secured.push_back(made.path);
    }
    // The extraction's own sub-directory (bin) inherits them.
    EXPECT_EQ(secured, elevated ? (std::vector<std::string>{work / "new", work / "new\\Acme"})
                                : std::vector<std::string>{});
    EXPECT_EQ(Log().find("made with the rights of a program folder (an elevated run): " + work / "new") !=
                  std::string::npos,
              elevated);
  }
}

// A TEMP package's run directory under /T is its private one, whoever may
// write /T's directory: nothing is refused there.
TEST_F(ElevatedRun, ATemporaryPackageUnderAUserWritableDirectoryIsNotRefused) {
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  HostSetTokenIdentity(kUser, true);
  HostSetSecurityText(target.c_str(), kUsersMayWrite);
  recipe.defaultDirectory = ArchiveTempDirectoryName;
  recipe.archiveFlags = ArchiveKeepFiles;
  ASSERT_TRUE(Run());
  ASSERT_EQ(HostLaunches().size(), 1u);
  EXPECT_EQ(HostLaunches()[0].targetPath.rfind(target + "\\QIB", 0), 0u);
}

}  // namespace
