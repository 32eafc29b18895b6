// The ANSI code pages a package's texts and names can be written in. The
// stub reads them with the ANSI calls, so they read right only on Windows
// systems whose ANSI code page is the package's: the packer takes UTF-8
// (on Linux as the file system gives it, on Windows from the wide API) and
// writes it in the code page the vendor chooses for the customers' systems.
//
// One conversion for every text and name. It gives the same bytes on Linux
// (glibc's iconv, code_page_host.cpp) and on Windows (WideCharToMultiByte,
// code_page_win32.cpp): a character goes in only when the code page holds
// it as itself (no look-alike, as with WC_NO_BEST_FIT_CHARS), as one byte
// in a single-byte code page and one or two in the others, and reads back
// as the same character; the few characters on which the two systems' tables
// differ are settled here, and the C1 control characters and the private
// use area, which the systems map apart, are never written.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// The code page the stub's texts were always written in, and the default.
constexpr uint32_t DefaultCodePage = 1252;

struct CodePageInfo {
  uint32_t number;     // 1252
  const char* iconv;   // glibc's name for it
  bool doubleByte;     // characters of one or two bytes
  const char* readers; // whose systems use it, for messages
};

// The code page `number`, or 0 when packages cannot be written in it.
const CodePageInfo* FindCodePage(uint32_t number);
// "1250 to 1258, 874, 932, 936, 949, 950", for messages.
const char* SupportedCodePages();

enum class CodePageStatus {
  Ok,
  InvalidUtf8,    // a byte sequence that is not UTF-8
  NotInCodePage,  // a character the code page has no byte(s) for
};

struct CodePageConversion {
  CodePageStatus status;
  std::string text;    // the converted text (complete only when Ok)
  size_t offset;       // where the problem starts in the UTF-8 input
  uint32_t codePoint;  // NotInCodePage: the character
};

// UTF-8 to the code page (one FindCodePage knows).
CodePageConversion Utf8ToCodePage(uint32_t codePage, const std::string& utf8);

// The code page's bytes to UTF-8, for showing package texts. A byte the
// code page does not define is shown as the C1 control of its value (as
// Windows reads it), or as U+FFFD.
std::string CodePageToUtf8(uint32_t codePage, const std::string& text);

// "holds 'Ж' (U+0416), which code page 1252 cannot represent" or "is not
// valid UTF-8 (byte 0xE9 at offset 3)": why `utf8` did not convert.
std::string WhyNotInCodePage(uint32_t codePage, const std::string& utf8, const CodePageConversion& conversion);

// "reads right on Windows systems whose ANSI code page is 1251 (Cyrillic:
// Russian, Ukrainian, ...)".
std::string WhereCodePageReadsRight(uint32_t codePage);

// Upper case as Windows folds names for comparison: the simple upper-case
// mapping of each UTF-16 unit (pack/upper_case.h), so that ǆ, ǅ and Ǆ are
// one name, ß and ẞ two, and a character beyond U+FFFF is itself.
// FoldedUtf8 folds every character of a UTF-8 text (bytes that are not
// UTF-8 stay as they are).
uint32_t FoldedCodePoint(uint32_t codePoint);
std::string FoldedUtf8(const std::string& utf8);

// The package notes its code page where the stub never reads: in the bytes
// between the archive header's last string and its headerSize. A header
// without the note was written in code page 1252.
std::string CodePageHeaderNote(uint32_t codePage);  // empty for 1252
// The code page a header's bytes after its strings note, 1252 when none.
uint32_t CodePageOfHeaderNote(const uint8_t* bytes, size_t size);

// ---- The system's conversion of one character (host or Windows side) ----

// The bytes of `codePoint` (at most 4 are written) in `codePage`, as the
// system converts it without look-alikes; 0 when it has none.
size_t SystemEncodeCharacter(const CodePageInfo& codePage, uint32_t codePoint, char* bytes);
// The characters of `bytes` in `codePage` (at most 2 are written); 0 when
// the bytes are not one whole character of the code page.
size_t SystemDecodeCharacter(const CodePageInfo& codePage, const char* bytes, size_t size, uint32_t* codePoints);
