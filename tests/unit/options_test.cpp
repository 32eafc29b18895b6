#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/options.h"
#include "run/options_control.h"

namespace {

struct CommandLineCase {
  const char* line;
  const char* cleanupDir;
  const char* sourceDir;
  const char* sourcePackage;
};

// How a case appears in test listings and failures: its command line.
void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << '"' << c.line << '"'; }

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {
 protected:
  void SetUp() override {
    HostSetRegistryOption("0001", nullptr);
    HostSetRegistryOption("0002", nullptr);
  }
  void Parse(const char* line) {
    text.assign(line, line + strlen(line) + 1);
    CurrentOptions.startHidden = 0;  // the parser must set it back
    ParseCommandLine(text.data());
  }
  std::vector<char> text;
};

TEST_P(CommandLine, SplitsOptionsAsTheLauncherWrites) {
  const CommandLineCase& c = GetParam();
  Parse(c.line);
  EXPECT_STREQ(CurrentOptions.cleanupDir, c.cleanupDir);
  EXPECT_STREQ(CurrentOptions.sourceDir, c.sourceDir);
  EXPECT_STREQ(CurrentOptions.sourcePackage, c.sourcePackage);
  EXPECT_EQ(CurrentOptions.startHidden, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CommandLineCase{"", "", "", ""},
        CommandLineCase{"/S C:\\Pkg\\setup.exe", "", "C:\\Pkg", "C:\\Pkg\\setup.exe"},
        CommandLineCase{"/D C:\\Temp\\x /S C:\\Pkg\\a.exe", "C:\\Temp\\x ", "C:\\Pkg", "C:\\Pkg\\a.exe"},
        CommandLineCase{"/s C:\\P\\a.exe /o D:\\Out", "", "D:\\Out", "C:\\P\\a.exe "},
        CommandLineCase{"/D 001", "001", "", ""},
        CommandLineCase{"/S", "", "", ""},
        CommandLineCase{"/Sfoo", "", "", ""},
        CommandLineCase{"/X y /S z", "", "z", "z"},
        CommandLineCase{"/S /D x", "x", "", ""},
        CommandLineCase{"/S C:/a b", "", "C:", "C:"},
        CommandLineCase{"/O  D:\\y", "", " D:\\y", ""},
        CommandLineCase{"/N", "", "", ""},
        CommandLineCase{"/S\tC:\\P\\t.exe", "", "C:\\P", "C:\\P\\t.exe"},
        CommandLineCase{"/S setup.exe", "", "setup.exe", "setup.exe"},
        CommandLineCase{"/S \\a.exe", "", "", "\\a.exe"},
        CommandLineCase{"/S C:\\Pkg\\", "", "C:\\Pkg", "C:\\Pkg\\"},
        CommandLineCase{"text before /D d", "d", "", ""},
        CommandLineCase{"/D a/", "a/", "", ""}));

// The unattended options: /Q and /P are flags, /T and /L take a value that
// may stand in one pair of double quotes; the blanks after it go. The
// options of the launcher keep their values exactly.
struct UnattendedCase {
  const char* line;
  uint16_t quiet;
  uint16_t progressOnly;
  const char* targetDir;
  const char* logPath;
  const char* cleanupDir;
};

void PrintTo(const UnattendedCase& c, std::ostream* out) { *out << '"' << c.line << '"'; }

class UnattendedLine : public ::testing::TestWithParam<UnattendedCase> {};

TEST_P(UnattendedLine, ReadsTheDeploymentOptionsInTheSameScan) {
  const UnattendedCase& c = GetParam();
  std::vector<char> text(c.line, c.line + strlen(c.line) + 1);
  CurrentOptions.quiet = CurrentOptions.progressOnly = 1;  // the parser must clear them
  ParseCommandLine(text.data());
  EXPECT_EQ(CurrentOptions.quiet, c.quiet);
  EXPECT_EQ(CurrentOptions.progressOnly, c.progressOnly);
  EXPECT_STREQ(CurrentOptions.targetDir, c.targetDir);
  EXPECT_STREQ(CurrentOptions.logPath, c.logPath);
  EXPECT_STREQ(CurrentOptions.cleanupDir, c.cleanupDir);
  EXPECT_EQ(RunsUnattended(), c.quiet || c.progressOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnattendedLine,
    ::testing::Values(
        UnattendedCase{"", 0, 0, "", "", ""},
        UnattendedCase{"/Q", 1, 0, "", "", ""},
        UnattendedCase{"/q /p", 1, 1, "", "", ""},
        UnattendedCase{"/P\t/D x", 0, 1, "", "", "x"},
        UnattendedCase{"/Qx /Px", 0, 0, "", "", ""},  // no separator: no option
        UnattendedCase{"/T \"C:\\Program Files\\Acme\" /Q", 1, 0, "C:\\Program Files\\Acme", "", ""},
        UnattendedCase{"/L \"C:\\Logs\\setup.log\"", 0, 0, "", "C:\\Logs\\setup.log", ""},
        UnattendedCase{"/T C:\\a b  \t /L x.log", 0, 0, "C:\\a b", "x.log", ""},
        UnattendedCase{"/T \"C:\\in quotes \"  /Q", 1, 0, "C:\\in quotes ", "", ""},  // blanks inside stay
        UnattendedCase{"/T \"C:\\never closed", 0, 0, "\"C:\\never closed", "", ""},
        UnattendedCase{"/T \"\" /L \"", 0, 0, "", "\"", ""},
        UnattendedCase{"/T  \"C:\\x\"", 0, 0, " \"C:\\x\"", "", ""},  // not surrounded: a blank before it
        UnattendedCase{"/T C:/a b", 0, 0, "C:", "", ""},  // a slash, a letter and a blank is an option
        UnattendedCase{"/T \"C:\\Apps /k Demo\" /Q", 1, 0, "\"C:\\Apps", "", ""},  // also between quotes
        // Slashes in the directory are separators, as Windows reads them.
        UnattendedCase{"/T \"C:/Program Files/Acme\" /Q", 1, 0, "C:\\Program Files\\Acme", "", ""},
        UnattendedCase{"/T //server/share/Acme /L a/b.log", 0, 0, "\\\\server\\share\\Acme", "a/b.log", ""},
        UnattendedCase{"/D \"C:\\x\" /T \"C:\\y\"", 0, 0, "C:\\y", "", "\"C:\\x\" "},
        UnattendedCase{"/T", 0, 0, "", "", ""}));

// The administrators' options: /A takes the rest of the line as it stands,
// later slashes and quotes included; /X takes a path as /T does; /? and /H
// are flags. A line without them is read as before.
struct AdminCase {
  const char* line;
  const char* addedArguments;
  uint16_t extractOnly;
  const char* extractOnlyDir;
  uint16_t showHelp;
  uint16_t quiet;
  const char* targetDir;
};

void PrintTo(const AdminCase& c, std::ostream* out) { *out << '"' << c.line << '"'; }

class AdminLine : public ::testing::TestWithParam<AdminCase> {};

TEST_P(AdminLine, ReadsTheAdministratorsOptionsInTheSameScan) {
  const AdminCase& c = GetParam();
  std::vector<char> text(c.line, c.line + strlen(c.line) + 1);
  CurrentOptions.showHelp = CurrentOptions.extractOnly = 1;  // the parser must clear them
  ParseCommandLine(text.data());
  EXPECT_STREQ(CurrentOptions.addedArguments, c.addedArguments);
  EXPECT_STREQ(CurrentOptions.extractOnlyDir, c.extractOnlyDir);
  EXPECT_EQ(CurrentOptions.showHelp, c.showHelp);
  EXPECT_EQ(CurrentOptions.quiet, c.quiet);
  EXPECT_STREQ(CurrentOptions.targetDir, c.targetDir);
  EXPECT_EQ(CurrentOptions.extractOnly, c.extractOnly);
  EXPECT_EQ(ExtractsOnly(), c.extractOnly != 0);
  // /X's directory is the one every /T rule is applied to.
  // /X without a directory has none, even beside a /T.
  const char* given = c.extractOnly ? c.extractOnlyDir : c.targetDir;
  EXPECT_STREQ(GivenTargetDir() ? GivenTargetDir() : "", given);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdminLine,
    ::testing::Values(
        AdminCase{"/Q /A ALLUSERS=1 /norestart \"a b\"", "ALLUSERS=1 /norestart \"a b\"", 0, "", 0, 1, ""},
        AdminCase{"/A /Q /T C:\\x /L y", "/Q /T C:\\x /L y", 0, "", 0, 0, ""},  // no option after /A
        AdminCase{"/a x  ", "x  ", 0, "", 0, 0, ""},                            // blanks kept, either case
        AdminCase{"/A  two", " two", 0, "", 0, 0, ""},
        AdminCase{"/A", "", 0, "", 0, 0, ""},
        AdminCase{"/T C:\\t /A", "", 0, "", 0, 0, "C:\\t"},                     // ends the value before it
        AdminCase{"/Ax /Q", "", 0, "", 0, 1, ""},                               // no separator: no option
        AdminCase{"/X \"C:\\out dir\" /Q", "", 1, "C:\\out dir", 0, 1, ""},
        AdminCase{"/x C:\\o /T C:\\t", "", 1, "C:\\o", 0, 0, "C:\\t"},          // /X wins over /T
        AdminCase{"/X \"\" /T C:\\t", "", 1, "", 0, 0, "C:\\t"},
        AdminCase{"/X", "", 1, "", 0, 0, ""},                                   // no directory: fails later
        AdminCase{"/?", "", 0, "", 1, 0, ""},
        AdminCase{"/h /Q", "", 0, "", 1, 1, ""},
        AdminCase{"/?x", "", 0, "", 0, 0, ""},
        AdminCase{"/Q /T C:\\t", "", 0, "", 0, 1, "C:\\t"}));

TEST_F(CommandLine, RegistryNumbersAreReplacedByTheKeysDefaultValues) {
  HostSetRegistryOption("0001", "C:\\Clean");
  HostSetRegistryOption("0002", "D:\\Source\\pkg.exe");
  Parse("/D 0001 /S 0002");
  EXPECT_STREQ(CurrentOptions.cleanupDir, "C:\\Clean");
  EXPECT_STREQ(CurrentOptions.sourcePackage, "D:\\Source\\pkg.exe");
  EXPECT_STREQ(CurrentOptions.sourceDir, "D:\\Source");

  // Only the first four characters are compared.
  Parse("/D 0001xyz");
  EXPECT_STREQ(CurrentOptions.cleanupDir, "C:\\Clean");
}

TEST_F(CommandLine, MissingRegistryKeysGiveEmptyValuesAndNoDerivedDirectory) {
  Parse("/D 0001 /S 0002");
  EXPECT_STREQ(CurrentOptions.cleanupDir, "");
  EXPECT_STREQ(CurrentOptions.sourcePackage, "");
  EXPECT_STREQ(CurrentOptions.sourceDir, "");
}

TEST_F(CommandLine, OverlongValuesStayWithinTheirBuffers) {
  std::string longValue(3000, 'v');
  HostSetRegistryOption("0002", longValue.c_str());
  Parse("/S 0002");
  EXPECT_STREQ(CurrentOptions.sourcePackage, "");  // dropped, not overflowed

  std::string longPath = "/S C:\\" + std::string(2000, 'p') + "\\x.exe";
  Parse(longPath.c_str());
  EXPECT_STREQ(CurrentOptions.sourceDir, "");  // too long to derive a directory from
}

TEST(ProgramName, TheCommandLineStartsAfterItAndItsBlanks) {
  const char* const cases[][2] = {
      {"setup.exe", ""},
      {"setup.exe /D x", "/D x"},
      {"setup.exe \t  /N", "/N"},
      {"\"C:\\Program Files\\setup.exe\" /S C:\\p.exe", "/S C:\\p.exe"},
      {"\"C:\\a b\\setup.exe\"/N", "/N"},              // a quoted name ends at its closing quote
      {"\"p.exe\"/S C:\\z.exe", "/S C:\\z.exe"},
      {"\"p.exe\"x /N", "x /N"},                        // text after the quote is no longer the name
      {"C:\\a\"b c\"\\setup.exe  /O d", "c\"\\setup.exe  /O d"},  // an unquoted name ends at a blank
      {"\"C:\\never closed /N", ""},
      {"C:\\D\xe9p\xf4t\\setup.exe /N", "/N"},         // code page 1252 letters are no blanks
      {"", ""},
  };
  for (const auto& c : cases) {
    std::vector<char> text(c[0], c[0] + strlen(c[0]) + 1);
    EXPECT_STREQ(CommandLineAfterProgramName(text.data()), c[1]) << c[0];
  }
}

TEST(OptionKeyName, NamesTheVendorKey) {
  char name[OptionKeyNameSize];
  FormatOptionKeyName(name, "0002");
  EXPECT_STREQ(name, "Vandrel\\Link\\Option_0002");
}

}  // namespace
