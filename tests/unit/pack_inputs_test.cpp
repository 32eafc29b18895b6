// The packer's decisions about its inputs: stored names, the checks that
// keep a package extractable, the order of records, the target and the
// format's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/format.h"
#include "pack/code_page.h"
#include "pack/pack_inputs.h"

namespace {

PackSource Source(const std::string& path, std::vector<std::string> components, uint64_t size = 1) {
  return PackSource{path, std::move(components), size};
}

std::vector<std::string> StoredNames(const std::vector<PackFile>& files) {
  std::vector<std::string> names;
  for (const PackFile& file : files) names.push_back(file.storedName);
  return names;
}

TEST(PackInputs, StoredNamesJoinComponentsInCodePage1252AndSortBytewise) {
  const std::vector<PackSource> sources = {
      Source("d/b/z.txt", {"b", "z.txt"}),
      Source("d/caf\xC3\xA9.txt", {"caf\xC3\xA9.txt"}),
      Source("d/B.txt", {"B.txt"}),
      Source("d/a b/c.txt", {"a b", "c.txt"}),
      Source("d/ab", {"ab"}),
      Source("x/readme", {"readme"}),
  };
  // Sorted by the code page 1252 bytes: blank (0x20) before 'B' (0x42),
  // backslash (0x5C) before 'b' (0x62), é (0xE9) last.
  const std::vector<std::string> expected = {"B.txt", "a b\\c.txt", "ab", "b\\z.txt", "caf\xE9.txt", "readme"};
  std::vector<PackSource> shuffled = sources;
  do {
    std::vector<PackFile> files;
    PackProblem problem;
    ASSERT_TRUE(PlanPackFiles(shuffled, DefaultCodePage, &files, &problem)) << problem.what << ": " << problem.why;
    EXPECT_EQ(StoredNames(files), expected);
    std::rotate(shuffled.begin(), shuffled.begin() + 1, shuffled.end());
  } while (shuffled.front().sourcePath != sources.front().sourcePath);

  std::vector<PackFile> files;
  PackProblem problem;
  ASSERT_TRUE(PlanPackFiles(sources, DefaultCodePage, &files, &problem));
  const PackFile& accented = files[4];
  EXPECT_EQ(accented.shownName, "caf\xC3\xA9.txt");
  EXPECT_EQ(accented.sourcePath, "d/caf\xC3\xA9.txt");
  EXPECT_EQ(files[3].shownName, "b\\z.txt");
}

// A name the stub would refuse is refused here, with the reason in words;
// the decision is the stub's own.
TEST(PackInputs, NamesTheStubRefusesAreExplained) {
  const struct {
    std::vector<std::string> components;
    const char* why;  // part of the message; null: accepted
  } cases[] = {
      {{"bin", "app.exe"}, nullptr},
      {{"a b", "caf\xC3\xA9 \xE2\x82\xAC.txt"}, nullptr},
      {{"console.txt"}, nullptr},
      {{"com0"}, nullptr},
      {{"aux.c"}, "names the Windows device AUX"},
      {{"src", "CON"}, "names the Windows device CON"},
      {{"Lpt3.log"}, "names the Windows device LPT3"},
      {{"con .txt"}, "'con .txt' names the Windows device CON"},
      {{"COM\xC2\xB9"}, "'COM\xC2\xB9' names the Windows device COM\xC2\xB9"},
      {{"lpt\xC2\xB3 .log"}, "names the Windows device LPT\xC2\xB3"},
      {{"notes."}, "ends in a dot"},
      {{"dir ", "x"}, "ends in a blank"},
      {{"a:b"}, "holds ':'"},
      {{"what?"}, "holds '?'"},
      {{"star*"}, "holds '*'"},
      {{"pipe|"}, "holds '|'"},
      {{"<x>"}, "holds '<'"},
      {{"q\"uote"}, "holds '\"'"},
      {{"tab\there"}, "control character 0x09"},
      {{"back\\slash"}, "backslash"},
      {{"caf\xC3\xA9 \xC4\x81"}, nullptr},  // outside the code page: kept in UTF-8
      {{"latin\xE9"}, "not valid UTF-8 (byte 0xE9 at offset 5)"},
      {{std::string(MaxStoredNameBytes, 'n')}, nullptr},
      {{std::string(MaxStoredNameBytes + 1, 'n')}, "256 bytes long"},
      {{std::string(200, 'd'), std::string(MaxStoredNameBytes - 201, 'f')}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.components.back());
    std::vector<PackFile> files;
    PackProblem problem;
    const bool accepted = PlanPackFiles({Source("in/put", c.components)}, DefaultCodePage, &files, &problem);
    EXPECT_EQ(accepted, c.why == nullptr) << problem.why;
    if (accepted) {
      EXPECT_TRUE(IsPlainRelativeName(files[0].storedName.c_str()));
      continue;
    }
    EXPECT_EQ(problem.what, "in/put");
    EXPECT_NE(problem.why.find(c.why), std::string::npos) << problem.why;
  }
}

TEST(PackInputs, ExplanationsAgreeWithTheStubsDecision) {
  for (const char* name : {"a", "a\\b", "a\\\\b", "\\a", "a\\", ".", "..", "a\\..\\b", ". .", "nul.txt", "x\x7f",
                           "\xE9t\xE9", "C:x", "a/b", "com1", "COM9.x", "lpt0", "prn.", "ok\\ fine", "NUL .x",
                           "COM\xB2", "LPT\xB9.txt", "COM\xB4"}) {
    SCOPED_TRACE(name);
    const std::string why = WhyStubRefusesName(name, DefaultCodePage);
    EXPECT_EQ(why.empty(), IsPlainRelativeName(name)) << why;
  }
}

// A UTF-8 name gets every check an ANSI name gets, read in UTF-8; bytes
// that are no UTF-8 (which Windows could not turn into UTF-16) are refused.
// The packer's explanation and the stub's decision agree on each.
TEST(PackInputs, Utf8NamesGetTheStubsChecks) {
  const struct {
    const char* name;
    bool plain;
  } cases[] = {
      {"\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B\\\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt", true},
      {"\xE4\xB8\xAD\xE6\x96\x87\\\xE8\xAF\xB4\xE6\x98\x8E.txt", true},
      {"R\xC3\xA9sum\xC3\xA9 \xE2\x80\x93 notes.txt", true},
      {"\xF0\x9D\x84\x9E.txt", true},                  // four bytes, two UTF-16 units
      {"COM\xC2\xB9", false},                             // COM with superscript one
      {"lpt\xC2\xB2.log", false},                         // LPT with superscript two
      {"Com\xC2\xB3 .txt", false},
      {"COM\xC2\xB4", true},                              // an acute accent is no digit
      {"COM\xD0\xB9", true},                              // nor is a Cyrillic letter ending in 0xB9
      {"CON\xC3\xA9", true},
      {".\xE4\xB8\xAD", true},                            // no stem at all
      {"\xE4\xB8\xAD\\.x", true},
      {"d\\NUL.\xE6\x96\x87", false},
      {"\xE4\xB8\xAD\xE6\x96\x87.", false},           // trailing dot
      {"\xE4\xB8\xAD\xE6\x96\x87 \\a", false},      // trailing blank
      {"..\\\xE4\xB8\xAD", false},
      {"\xE4\xB8\xAD\\\\a", false},                  // an empty component
      {"\xE4\xB8\xAD\x01", false},                      // a control character
      {"\xE4\xB8\xAD:x", false},
      {"LPT\xB9", false},                                  // code page 1252 bytes: no UTF-8
      {"caf\xE9", false},
      {"a\xC0\xAF" "b", false},                            // an overlong slash
      {"a\xE0\x80\xAF", false},                          // another one
      {"\xED\xA0\x80.txt", false},                       // a surrogate
      {"\xF4\x90\x80\x80", false},                      // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"a\xE4\xB8", false},                               // cut short
      {"\xB8\xAD", false},                                // continuation bytes alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPlainRelativeName(c.name, true), c.plain);
    const std::string why = WhyStubRefusesName(c.name, DefaultCodePage, true);
    EXPECT_EQ(why.empty(), c.plain) << why;
  }
  EXPECT_NE(WhyStubRefusesName("COM\xC2\xB9.txt", DefaultCodePage, true).find("names the Windows device COM\xC2\xB9"), std::string::npos);
}

// One name beyond plain ASCII gives every file its UTF-8 name; the record's
// name is then the best ANSI form. Names that differ only in letter case,
// in any of the scripts, still clash; so do names that share an ANSI form,
// which a stub that knows no Unicode names would extract to one file.
TEST(PackInputs, UnicodeNamesKeepTheirUtf8FormBesideTheirAnsiForm) {
  std::vector<PackFile> files;
  PackProblem problem;
  ASSERT_TRUE(PlanPackFiles({Source("d/\xE4\xB8\xAD.txt", {"\xE4\xB8\xAD.txt"}),
                             Source("d/\xE6\x97\xA5\xE6\x9C\xAC.txt", {"\xE6\x97\xA5\xE6\x9C\xAC.txt"}),
                             Source("d/a.txt", {"a.txt"}), Source("d/Caf\xC3\xA9", {"Caf\xC3\xA9"})},
                            DefaultCodePage, &files, &problem))
      << problem.why;
  EXPECT_TRUE(HasUtf8Names(files));
  EXPECT_EQ(StoredNames(files), (std::vector<std::string>{"Caf\xE9", "_.txt", "__.txt", "a.txt"}));
  for (const PackFile& file : files) EXPECT_EQ(file.recordText, file.shownName);
  EXPECT_EQ(files[1].shownName, "\xE4\xB8\xAD.txt");

  EXPECT_FALSE(PlanPackFiles({Source("d/\xE4\xB8\xAD.txt", {"\xE4\xB8\xAD.txt"}),
                              Source("d/\xE6\x97\xA5.txt", {"\xE6\x97\xA5.txt"})},
                             DefaultCodePage, &files, &problem));
  EXPECT_EQ(problem.why, "stored as '\xE6\x97\xA5.txt', whose ANSI form '_.txt' (for a stub that knows no Unicode "
                         "names) is also that of '\xE4\xB8\xAD.txt' (d/\xE4\xB8\xAD.txt): such a stub would "
                         "extract both to the same file; rename one of them");

  ASSERT_TRUE(PlanPackFiles({Source("d/a.txt", {"a.txt"})}, DefaultCodePage, &files, &problem));
  EXPECT_FALSE(HasUtf8Names(files));
  EXPECT_EQ(files[0].recordText, "");

  const std::vector<std::pair<std::string, std::string>> clashes = {
      {"\xD0\xB4\xD0\xBE\xD0\xBA", "\xD0\x94\xD0\x9E\xD0\x9A"},  // док, ДОК
      {"\xCE\xB1\xCF\x82", "\xCE\x91\xCE\xA3"},                      // ας, ΑΣ
      {"\xCE\xAC", "\xCE\x86"},                                         // ά, Ά
      {"\xC5\x93\xC5\xBE", "\xC5\x92\xC5\xBD"},                      // œž, ŒŽ
      {"\xD1\x91", "\xD0\x81"},                                         // ё, Ё
  };
  for (const auto& clash : clashes) {
    SCOPED_TRACE(clash.second);
    EXPECT_FALSE(PlanPackFiles({Source("1", {clash.first, "x"}), Source("2", {clash.second})}, DefaultCodePage, &files, &problem));
    EXPECT_NE(problem.why.find("takes as a file name"), std::string::npos) << problem.why;
  }
  EXPECT_FALSE(PlanPackFiles({Source("1", {"\xD1\x91"}), Source("2", {"\xD0\x81"})}, DefaultCodePage, &files, &problem));
  EXPECT_NE(problem.why.find("only in letter case"), std::string::npos) << problem.why;

  // Lengths in UTF-16 units, as Windows counts: 255 Chinese characters
  // (765 bytes) fit, one more does not, nor does a character beyond U+FFFF
  // (two units) in place of the last.
  const std::string chinese = "\xE4\xB8\xAD", clef = "\xF0\x9D\x84\x9E";
  std::string part;
  for (int i = 0; i < 85; i++) part += chinese;
  const std::vector<std::string> longest = {part, part, part.substr(3 * 2)};  // 85 + 1 + 85 + 1 + 83
  EXPECT_TRUE(PlanPackFiles({Source("l", longest)}, DefaultCodePage, &files, &problem)) << problem.why;
  for (const std::string& last : {longest.back() + chinese, longest.back().substr(3) + clef}) {
    std::vector<std::string> longer = longest;
    longer.back() = last;
    EXPECT_FALSE(PlanPackFiles({Source("l", longer)}, DefaultCodePage, &files, &problem));
    EXPECT_NE(problem.why.find("is 256 UTF-16 units long"), std::string::npos) << problem.why;
  }
}

// The ANSI form is written in the package's code page; a double-byte
// character whose second byte a stub reading byte by byte would take for a
// separator, refuse, or upper-case in the target's name becomes '_' too.
TEST(PackInputs, TheBestAnsiFormIsInThePackagesCodePage) {
  const struct {
    uint32_t codePage;
    const char* utf8;
    const char* ansi;
  } cases[] = {
      {1252, "Caf\xC3\xA9 \xD0\xB4.txt", "Caf\xE9 _.txt"},
      {1251, "Caf\xC3\xA9 \xD0\xB4.txt", "Caf_ \xE4.txt"},
      {932, "\xE8\xAA\xAC\xE6\x98\x8E.txt", "\x90\xE0\x96\xBE.txt"},  // 説明: second bytes beyond ASCII
      {932, "\xE3\x82\xBD", "_"},                                  // ソ: 0x83 0x5C, a backslash
      {932, "\xE3\x83\x9D", "_"},                                  // ポ: 0x83 0x7C, a bar
      {932, "\xE3\x83\x95", "_"},                                  // フ: 0x83 0x74, a letter t
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(BestAnsiName(c.utf8, c.codePage), c.ansi);
  }
}

TEST(PackInputs, AUnicodeTargetIsFoundByItsUtf8Name) {
  std::vector<PackFile> files;
  PackProblem problem;
  ASSERT_TRUE(PlanPackFiles({Source("d/\xE4\xB8\xAD/\xD0\xB8.exe", {"\xE4\xB8\xAD", "\xD0\xB8.exe"}),
                             Source("d/\xE6\x97\xA5\xE6\x9C\xAC/\xD0\xB8.exe", {"\xE6\x97\xA5\xE6\x9C\xAC", "\xD0\xB8.exe"})},
                            DefaultCodePage, &files, &problem));
  size_t index = files.size();
  ASSERT_TRUE(FindTarget(files, "\xE6\x97\xA5\xE6\x9C\xAC/\xD0\xB8.exe", &index, &problem)) << problem.why;
  EXPECT_EQ(files[index].shownName, "\xE6\x97\xA5\xE6\x9C\xAC\\\xD0\xB8.exe");
  EXPECT_FALSE(FindTarget(files, "\xE6\x97\xA5\xE6\x9C\xAC/\xD0\x98.EXE", &index, &problem));
  EXPECT_NE(problem.why.find("did you mean '\xE6\x97\xA5\xE6\x9C\xAC\\\xD0\xB8.exe'?"), std::string::npos) << problem.why;
}

TEST(PackInputs, FilesThatWindowsWouldExtractToOnePathClash) {
  const struct {
    std::vector<PackSource> sources;
    const char* what;
    const char* why;
  } cases[] = {
      {{Source("a/x.txt", {"x.txt"}), Source("b/x.txt", {"x.txt"})}, "b/x.txt", "as is a/x.txt"},
      {{Source("d/README", {"README"}), Source("d/readme", {"readme"})}, "d/readme", "only in letter case"},
      {{Source("d/\xC3\x89t\xC3\xA9", {"\xC3\x89t\xC3\xA9"}), Source("e/\xC3\xA9t\xC3\xA9", {"\xC3\xA9t\xC3\xA9"})},
       "e/\xC3\xA9t\xC3\xA9", "only in letter case"},
      {{Source("bin", {"bin"}), Source("d/bin/app.exe", {"bin", "app.exe"})}, "d/bin/app.exe",
       "inside a directory 'bin' that bin takes as a file name"},
      {{Source("Docs", {"Docs"}), Source("d/docs/a/b", {"docs", "a", "b"})}, "d/docs/a/b", "'Docs'"},
      {{Source("d/docs/a", {"docs", "a"}), Source("d/DOCS/A/b", {"DOCS", "A", "b"})}, "d/DOCS/A/b", "'docs\\a'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<PackFile> files;
    PackProblem problem;
    EXPECT_FALSE(PlanPackFiles(c.sources, DefaultCodePage, &files, &problem));
    EXPECT_EQ(problem.what, c.what);
    EXPECT_NE(problem.why.find(c.why), std::string::npos) << problem.why;
  }
  // Directories that differ in letter case only hold different files: Windows
  // merges them, and no file is lost.
  std::vector<PackFile> files;
  PackProblem problem;
  EXPECT_TRUE(PlanPackFiles({Source("1", {"Bin", "a"}), Source("2", {"bin", "b"})}, DefaultCodePage, &files, &problem)) << problem.why;
}

TEST(PackInputs, TheTargetIsFoundByItsStoredName) {
  std::vector<PackFile> files;
  PackProblem problem;
  ASSERT_TRUE(PlanPackFiles({Source("dist/bin/App.exe", {"bin", "App.exe"}), Source("dist/r", {"r"}),
                             Source("dist/caf\xC3\xA9.exe", {"caf\xC3\xA9.exe"})},
                            DefaultCodePage, &files, &problem));
  const struct {
    const char* given;
    const char* found;  // null: not found
    const char* why;
  } cases[] = {
      {"bin\\App.exe", "bin\\App.exe", nullptr},
      {"bin/App.exe", "bin\\App.exe", nullptr},
      {"caf\xC3\xA9.exe", "caf\xE9.exe", nullptr},
      {"bin/app.exe", nullptr, "did you mean 'bin\\App.exe'?"},
      {"dist/bin/App.exe", nullptr, "did you mean 'bin\\App.exe'?"},
      {"App.exe", nullptr, "did you mean 'bin\\App.exe'?"},  // named without its folder
      {"other.exe", nullptr, "relative to each input directory"},
      {"caf\xC4\x81.exe", nullptr, "is not among the packed files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    size_t index = files.size();
    const bool found = FindTarget(files, c.given, &index, &problem);
    EXPECT_EQ(found, c.found != nullptr);
    if (found) {
      EXPECT_EQ(files[index].storedName, c.found);
    } else {
      EXPECT_EQ(problem.what, "--target");
      EXPECT_NE(problem.why.find(c.why), std::string::npos) << problem.why;
    }
  }
}

TEST(PackInputs, HeaderTextsAreConvertedAndMustFitSixteenBits) {
  std::string text;
  PackProblem problem;
  ASSERT_TRUE(ConvertHeaderText("--title", "D\xC3\xA9mo \xE2\x84\xA2", DefaultCodePage, &text, &problem));
  EXPECT_EQ(text, "D\xE9mo \x99");
  EXPECT_FALSE(ConvertHeaderText("--dir", "C:\\\xE6\x97\xA5", DefaultCodePage, &text, &problem));
  EXPECT_EQ(problem.what, "--dir");
  EXPECT_NE(problem.why.find("U+65E5"), std::string::npos) << problem.why;

  // 32 bytes of fields and terminators, then the texts.
  const size_t room = 0xFFFF - ArchiveHeaderBase;
  EXPECT_TRUE(CheckHeaderSize({std::string(room - 4, 't'), "", "", "TEMP", ""}, &problem));
  EXPECT_FALSE(CheckHeaderSize({std::string(room - 3, 't'), "", "", "TEMP", ""}, &problem));
  EXPECT_NE(problem.why.find("65,536 bytes"), std::string::npos) << problem.why;
}

// --dir is TEMP or a directory the stub can offer as it stands: it expands
// nothing and resolves nothing.
TEST(PackInputs, TheDirectoryIsTempOrAnAbsoluteWindowsPath) {
  for (const std::string& good : std::vector<std::string>{"TEMP", "C:\\Program Files\\Acme", "\\\\server\\share\\Acme",
                                 "C:\\" + std::string(256, 'a')}) {
    PackProblem problem;
    EXPECT_TRUE(CheckExtractionDirectory(good, DefaultCodePage, &problem)) << good << ": " << problem.why;
  }
  const struct {
    std::string directory;
    const char* why;
  } bad[] = {
      {"temp", "is not TEMP: only TEMP, in capitals, means a fresh temporary directory"},
      {"Temp", "give --dir TEMP"},
      {"", "is empty; give TEMP, or an absolute Windows path"},
      {"%ProgramFiles%\\Acme", "holds an environment variable, which the stub never expands"},
      {"Acme", "is a relative path"},
      {"..\\Acme", "is a relative path"},
      {"C:Acme", "is a relative path"},
      {"/opt/acme", "is a Unix path"},
      // The stub takes a slash for part of a name: the hint is the path it can use.
      {"d:/Acme/", "has a slash, which the stub does not read as a separator; write d:\\Acme\\"},
      {"C:\\Program Files/Acme", "write C:\\Program Files\\Acme"},
      {"C:\\" + std::string(257, 'a'), "is 260 characters long; the stub's paths hold at most 259"},
      {"C:\\Acme\\a<b", "it holds '<', which Windows forbids in names"},
      {"C:\\Acme\\what?", "it holds '?'"},
      {"C:\\Acme\\con", "names the Windows device CON"},
      {"C:\\Acme.\\x", "ends in a dot"},
  };
  for (const auto& c : bad) {
    PackProblem problem;
    EXPECT_FALSE(CheckExtractionDirectory(c.directory, DefaultCodePage, &problem)) << c.directory;
    EXPECT_EQ(problem.what, "--dir");
    EXPECT_NE(problem.why.find(c.why), std::string::npos) << c.directory << ": " << problem.why;
  }
}

TEST(PackInputs, UnpackedSizesMustFitThirtyTwoBits) {
  PackProblem problem;
  std::vector<PackFile> files = {{"a", "a", "a", 0xFFFFFFF0u, ""}, {"b", "b", "b", 0xF, ""}};
  EXPECT_TRUE(CheckUnpackedTotal(files, &problem));
  files[1].size = 0x10;
  EXPECT_FALSE(CheckUnpackedTotal(files, &problem));
  EXPECT_NE(problem.why.find("4,294,967,296"), std::string::npos) << problem.why;
}

// Each record's data must start at an offset the stub's signed 32-bit seek
// reaches; the data itself may run past 2 GiB.
TEST(PackInputs, RecordsMustStartWhereTheStubCanSeek) {
  const uint64_t archiveStart = 40960, header = ArchiveHeaderBase + 4;
  const uint64_t firstData = archiveStart + header + RecordHeaderBase + 5;
  // Sizes that put the second record's data start exactly at the last
  // reachable offset, and one byte beyond it.
  const uint64_t fits = MaxReachableOffset - firstData - RecordHeaderBase - 7;
  uint64_t dataStart = 0;
  EXPECT_EQ(FirstUnreachableRecord(archiveStart, header, {{5, fits}, {7, 3000000000u}}, &dataStart), 2u);
  EXPECT_EQ(FirstUnreachableRecord(archiveStart, header, {{5, fits + 1}, {7, 1}}, &dataStart), 1u);
  EXPECT_EQ(dataStart, MaxReachableOffset + 1);
  EXPECT_EQ(FirstUnreachableRecord(archiveStart, header, {{5, fits + 1}, {7, 1}, {1, 1}}, nullptr), 1u);
  EXPECT_EQ(FirstUnreachableRecord(archiveStart, header, {}, nullptr), 0u);
}

TEST(PackInputs, AStubMustBeAProgramWithoutAnArchiveMarker) {
  std::vector<uint8_t> stub(4096, 0);
  stub[0] = 'M', stub[1] = 'Z';
  PackProblem problem;
  EXPECT_TRUE(CheckStub(stub, "s.exe", &problem));
  // The marker at a multiple of 4, as in a package given by mistake.
  std::vector<uint8_t> package = stub;
  const uint32_t marker[2] = {ArchiveMarkerWord1, ArchiveMarkerWord2};
  memcpy(package.data() + 2048, marker, sizeof marker);
  EXPECT_FALSE(CheckStub(package, "s.exe", &problem));
  EXPECT_NE(problem.why.find("offset 2,048"), std::string::npos) << problem.why;
  // Off the 4-byte grid the stub never sees it.
  std::vector<uint8_t> offGrid = stub;
  memcpy(offGrid.data() + 2050, marker, sizeof marker);
  EXPECT_TRUE(CheckStub(offGrid, "s.exe", &problem));
  std::vector<uint8_t> text(4096, 'x');
  EXPECT_FALSE(CheckStub(text, "notes.txt", &problem));
  EXPECT_NE(problem.why.find("no MZ header"), std::string::npos);
}

}  // namespace
