// The switches that /? and /H show: one line each, in the chosen language.
#include <gtest/gtest.h>

#include <string>

#include "run/help.h"
#include "ui/resources.h"

namespace {

class HelpText : public ::testing::Test {
 protected:
  void TearDown() override { LanguageBase = 0; }
  std::string Compose(int16_t base) {
    LanguageBase = base;
    char text[HelpTextSize];
    ComposeHelpText(nullptr, text);
    return text;
  }
};

TEST_F(HelpText, EverySwitchHasALineInEachLanguage) {
  for (int16_t base : {0, 1000, 2000, 3000, 4000}) {
    SCOPED_TRACE(base);
    const std::string text = Compose(base);
    size_t lines = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) lines++;
    EXPECT_EQ(lines, HelpLineCount + 1);  // the heading and one line per switch
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    for (const char* switchName : {"\r\n/Q ", "\r\n/P ", "\r\n/T ", "\r\n/L ", "\r\n/X ", "\r\n/A ", "\r\n/D ",
                                   "\r\n/O ", "\r\n/? /H "})
      EXPECT_NE(text.find(switchName), std::string::npos) << switchName;
  }
}

TEST_F(HelpText, EnglishAndGermanSayWhatTheSwitchesDo) {
  const std::string english = Compose(0);
  EXPECT_EQ(english.substr(0, 11), "Switches:\r\n");
  EXPECT_NE(english.find("\r\n/X DIR  only extract, into DIR\r\n"), std::string::npos) << english;
  EXPECT_NE(english.find("\r\n/A ARGS  the rest of the line for the program\r\n"), std::string::npos);
  const std::string german = Compose(2000);
  EXPECT_EQ(german.substr(0, 11), "Schalter:\r\n");
  // The resources hand the stub its texts in the ANSI code page.
  EXPECT_NE(german.find("\r\n/A ARGS  Rest der Zeile f\xfcrs Programm\r\n"), std::string::npos) << german;
}

// A language without the strings still names every switch.
TEST_F(HelpText, MissingStringsLeaveTheSwitchesThemselves) {
  const std::string text = Compose(9000);
  EXPECT_EQ(text, "/Q\r\n/P\r\n/T DIR\r\n/L FILE\r\n/X DIR\r\n/A ARGS\r\n/D DIR\r\n/O DIR /S FILE\r\n/? /H\r\n");
}

}  // namespace
