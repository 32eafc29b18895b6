/*
 * Checks, from a table, that regional variants of a language share one base.
 */
#include <gtest/gtest.h>

#include "run/language.h"

TEST(Language, ChosenByThePrimaryLanguageOfTheLocale) {
  struct Case {
    // The low ten bits name the language: 0x0407 and 0x0807 both give 7.
    uint32_t locale;
    int16_t base;
  } cases[] = {
      {0x0409, 0},    {0x0407, 2000}, {0x0807, 2000}, {0x080A, 3000}, {0x0C0A, 3000},
      {0x040C, 1000}, {0x0C0C, 1000}, {0x0410, 4000}, {0x0416, 0},    {0x0411, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageBaseForLocale(c.locale), c.base) << std::hex << c.locale;
}
