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
