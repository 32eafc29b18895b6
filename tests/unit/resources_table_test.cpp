// The string tables as generated from res/lang: every language carries the
// same strings with the same placeholders, its own message base and error
// prefixes, and texts that fit their callers' buffers.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ui/host_strings.h"

namespace {

struct Language {
  uint32_t base;
  const char* errorWord;  // the localised word that opens every message
};

const Language kLanguages[] = {
    {0, "Error"}, {1000, "Erreur"}, {2000, "Fehler"}, {3000, "Error"}, {4000, "Errore"},
};

std::map<uint32_t, std::string> AllStrings() {
  std::map<uint32_t, std::string> strings;
  for (uint32_t i = 0; i < HostStringCount; ++i) {
    EXPECT_TRUE(strings.emplace(HostStrings[i].id, HostStrings[i].text).second)
        << "string " << HostStrings[i].id << " given twice";
  }
  return strings;
}

// The offsets every language carries: 100, 102 to 180, and the licence
// page's caption and buttons, 185 to 187.
std::vector<uint32_t> Offsets() {
  std::vector<uint32_t> offsets = {100};
  for (uint32_t offset = 102; offset <= 180; ++offset) offsets.push_back(offset);
  for (uint32_t offset = 185; offset <= 187; ++offset) offsets.push_back(offset);
  return offsets;
}

// The printf conversions of a text, in a canonical order: the order may
// differ between languages, the kinds and their number may not.
std::vector<std::string> Placeholders(const std::string& text) {
  std::vector<std::string> found;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    size_t end = i + 1;
    while (end < text.size() && strchr("lh0123456789.-+ #", text[end])) ++end;
    found.push_back(text.substr(i, end - i + 1));
    i = end;
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(ResourceTable, EveryLanguageHasExactlyTheStringsOfTheScheme) {
  std::map<uint32_t, std::string> strings = AllStrings();
  size_t expected = 0;
  for (const Language& language : kLanguages) {
    for (uint32_t offset : Offsets()) {
      auto found = strings.find(language.base + offset);
      ASSERT_TRUE(found != strings.end()) << "language " << language.base << " lacks " << offset;
      EXPECT_FALSE(found->second.empty()) << language.base + offset;
      ++expected;
    }
  }
  // Nothing else: no string 101 and nothing between the languages' ranges.
  EXPECT_EQ(strings.size(), expected);
}

TEST(ResourceTable, PlaceholdersMatchEnglish) {
  std::map<uint32_t, std::string> strings = AllStrings();
  for (const Language& language : kLanguages) {
    for (uint32_t offset : Offsets()) {
      EXPECT_EQ(Placeholders(strings[language.base + offset]), Placeholders(strings[offset]))
          << "language " << language.base << ", offset " << offset << ": \""
          << strings[language.base + offset] << "\"";
    }
  }
}

TEST(ResourceTable, MessageBaseNamesTheLanguagesFirstMessage) {
  std::map<uint32_t, std::string> strings = AllStrings();
  for (const Language& language : kLanguages) {
    EXPECT_EQ(strings[language.base + 107], std::to_string(language.base + 108));
  }
}

TEST(ResourceTable, MessagesOpenWithTheirNumberedPrefixAndFitTheBuffer) {
  std::map<uint32_t, std::string> strings = AllStrings();
  for (const Language& language : kLanguages) {
    for (uint32_t code = 0; code < 48; ++code) {
      const std::string& message = strings[language.base + 108 + code];
      char prefix[32];
      snprintf(prefix, sizeof prefix, "%s ZRK%03u : ", language.errorWord, code);
      EXPECT_EQ(message.compare(0, strlen(prefix), prefix), 0)
          << "language " << language.base << ", code " << code << ": \"" << message << "\"";
      EXPECT_GT(message.size(), strlen(prefix)) << "no text after the prefix";
      // The error dialog loads messages into 255 bytes.
      EXPECT_LE(message.size(), 254u) << "language " << language.base << ", code " << code;
    }
  }
}

TEST(ResourceTable, TextsFitTheirCallersBuffers) {
  std::map<uint32_t, std::string> strings = AllStrings();
  for (const Language& language : kLanguages) {
    // Caption and class name are read into 64 bytes, the layout numbers
    // into LoadResNumber's 10 bytes.
    for (uint32_t offset : {100u, 162u}) EXPECT_LE(strings[language.base + offset].size(), 63u);
    for (uint32_t offset = 163; offset <= 170; ++offset) {
      EXPECT_LE(strings[language.base + offset].size(), 9u);
    }
    for (uint32_t offset : {102u, 103u, 104u, 105u, 106u}) {
      EXPECT_LE(strings[language.base + offset].size(), 255u);
    }
  }
}

TEST(ResourceTable, LanguageNeutralStringsAreTheSameEverywhere) {
  std::map<uint32_t, std::string> strings = AllStrings();
  for (const Language& language : kLanguages) {
    for (uint32_t offset = 156; offset <= 170; ++offset) {
      EXPECT_EQ(strings[language.base + offset], strings[offset])
          << "language " << language.base << ", offset " << offset;
    }
  }
}

}  // namespace
