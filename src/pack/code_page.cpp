#include "pack/code_page.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "base/format.h"
#include "pack/upper_case.h"
#include "pack/utf8.h"

namespace {

constexpr CodePageInfo kCodePages[] = {
    {1250, "CP1250", false, "Central European: Polish, Czech, Slovak, Hungarian, Slovenian, Croatian, Romanian, ..."},
    {1251, "CP1251", false, "Cyrillic: Russian, Ukrainian, Belarusian, Bulgarian, Serbian, ..."},
    {1252, "CP1252", false, "Western European: English, French, German, Spanish, Italian, Portuguese, ..."},
    {1253, "CP1253", false, "Greek"},
    {1254, "CP1254", false, "Turkish"},
    {1255, "CP1255", false, "Hebrew"},
    {1256, "CP1256", false, "Arabic: Arabic, Persian, Urdu"},
    {1257, "CP1257", false, "Baltic: Estonian, Latvian, Lithuanian"},
    {1258, "CP1258", false, "Vietnamese"},
    {874, "CP874", false, "Thai"},
    {932, "CP932", true, "Japanese"},
    {936, "CP936", true, "Simplified Chinese"},
    {949, "CP949", true, "Korean"},
    {950, "CP950", true, "Traditional Chinese"},
};

// Where glibc's tables and Windows' differ on a character both systems
// could write: Windows' bytes. (glibc's CP1255 lacks the point U+05BA;
// its CP950 is Big5, which writes four box-drawing characters with the
// first of the two codes Windows' table has for them.)
struct Settled {
  uint32_t codePage;
  uint32_t codePoint;
  const char* bytes;
};
constexpr Settled kSettled[] = {
    {1255, 0x05BA, "\xCA"},
    {950, 0x2550, "\xF9\xF9"},
    {950, 0x255E, "\xF9\xE9"},
    {950, 0x2561, "\xF9\xEB"},
    {950, 0x256A, "\xF9\xEA"},
};

const Settled* SettledCharacter(uint32_t codePage, uint32_t codePoint) {
  for (const Settled& settled : kSettled)
    if (settled.codePage == codePage && settled.codePoint == codePoint) return &settled;
  return nullptr;
}

const Settled* SettledBytes(uint32_t codePage, const char* bytes, size_t size) {
  for (const Settled& settled : kSettled)
    if (settled.codePage == codePage && strlen(settled.bytes) == size && memcmp(settled.bytes, bytes, size) == 0)
      return &settled;
  return nullptr;
}

// The C1 controls and the private use area: the systems' tables give them
// bytes the code page leaves undefined, each in its own way.
bool NeverWritten(uint32_t codePoint) {
  return (codePoint >= 0x80 && codePoint < 0xA0) || (codePoint >= 0xE000 && codePoint < 0xF900);
}

// The bytes of one character, 0 when the code page has none for it.
size_t EncodeCharacter(const CodePageInfo& codePage, uint32_t codePoint, char* bytes) {
  if (codePoint < 0x80) {
    bytes[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (NeverWritten(codePoint)) return 0;
  if (const Settled* settled = SettledCharacter(codePage.number, codePoint)) {
    const size_t size = strlen(settled->bytes);
    memcpy(bytes, settled->bytes, size);
    return size;
  }
  const size_t size = SystemEncodeCharacter(codePage, codePoint, bytes);
  // One character, written whole: never decomposed into a letter and a
  // combining mark (glibc does so in 1255 and 1258, Windows does not).
  if (size == 0 || size > (codePage.doubleByte ? 2u : 1u)) return 0;
  // And it reads back as itself.
  uint32_t back[2];
  if (SystemDecodeCharacter(codePage, bytes, size, back) != 1 || back[0] != codePoint) return 0;
  return size;
}

// The character of `size` bytes at `bytes`, 0 when they are not one.
bool DecodeCharacter(const CodePageInfo& codePage, const char* bytes, size_t size, uint32_t* codePoint) {
  if (size == 1 && static_cast<uint8_t>(bytes[0]) < 0x80) {
    *codePoint = static_cast<uint8_t>(bytes[0]);
    return true;
  }
  if (const Settled* settled = SettledBytes(codePage.number, bytes, size)) {
    *codePoint = settled->codePoint;
    return true;
  }
  uint32_t read[2];
  if (SystemDecodeCharacter(codePage, bytes, size, read) != 1 || NeverWritten(read[0])) return false;
  *codePoint = read[0];
  return true;
}

std::string HexByte(uint8_t byte) {
  char text[8];
  snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

std::string CodePointName(uint32_t codePoint) {
  char text[16];
  snprintf(text, sizeof text, "U+%04X", codePoint);
  return text;
}

}  // namespace

const CodePageInfo* FindCodePage(uint32_t number) {
  for (const CodePageInfo& codePage : kCodePages)
    if (codePage.number == number) return &codePage;
  return nullptr;
}

const char* SupportedCodePages() { return "1250 to 1258, 874, 932, 936, 949, 950"; }

CodePageConversion Utf8ToCodePage(uint32_t number, const std::string& utf8) {
  CodePageConversion result{CodePageStatus::Ok, std::string(), 0, 0};
  const CodePageInfo* codePage = FindCodePage(number);
  result.text.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    uint32_t codePoint = 0;
    const size_t length = DecodeUtf8(utf8, at, &codePoint);
    if (length == 0) {
      result.status = CodePageStatus::InvalidUtf8;
      result.offset = at;
      return result;
    }
    char bytes[4];
    const size_t size = codePage ? EncodeCharacter(*codePage, codePoint, bytes) : 0;
    if (size == 0) {
      result.status = CodePageStatus::NotInCodePage;
      result.offset = at;
      result.codePoint = codePoint;
      return result;
    }
    result.text.append(bytes, size);
    at += length;
  }
  return result;
}

std::string CodePageToUtf8(uint32_t number, const std::string& text) {
  const CodePageInfo* codePage = FindCodePage(number);
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    uint32_t codePoint = 0;
    size_t size = 1;
    bool known = codePage && DecodeCharacter(*codePage, &text[at], 1, &codePoint);
    if (!known && codePage && codePage->doubleByte && at + 1 < text.size()) {
      size = 2;
      known = DecodeCharacter(*codePage, &text[at], 2, &codePoint);
      if (!known) size = 1;
    }
    // A byte a single-byte code page leaves undefined reads, as Windows
    // reads it, as the control character of its value where there is one.
    const uint8_t byte = static_cast<uint8_t>(text[at]);
    if (!known) codePoint = (!codePage || !codePage->doubleByte) && byte >= 0x80 && byte < 0xA0 ? byte : 0xFFFD;
    AppendUtf8(&out, codePoint);
    at += size;
  }
  return out;
}

std::string WhyNotInCodePage(uint32_t codePage, const std::string& utf8, const CodePageConversion& conversion) {
  if (conversion.status == CodePageStatus::InvalidUtf8)
    return "is not valid UTF-8 (byte " + HexByte(static_cast<uint8_t>(utf8[conversion.offset])) + " at offset " +
           std::to_string(conversion.offset) + ")";
  size_t length = 1;
  while (conversion.offset + length < utf8.size() &&
         (static_cast<uint8_t>(utf8[conversion.offset + length]) & 0xC0) == 0x80)
    length++;
  return "holds '" + utf8.substr(conversion.offset, length) + "' (" + CodePointName(conversion.codePoint) +
         "), which code page " + std::to_string(codePage) + " cannot represent";
}

std::string WhereCodePageReadsRight(uint32_t number) {
  const CodePageInfo* codePage = FindCodePage(number);
  return "reads right on Windows systems whose ANSI code page is " + std::to_string(number) +
         (codePage ? " (" + std::string(codePage->readers) + ")" : std::string());
}

uint32_t FoldedCodePoint(uint32_t c) {
  // Beyond the basic plane each unit of the surrogate pair stays itself.
  if (c > 0xFFFF) return c;
  const UpperCasePair* end = kUpperCaseTable + kUpperCaseTableSize;
  const UpperCasePair* found = std::lower_bound(
      kUpperCaseTable, end, c, [](const UpperCasePair& pair, uint32_t unit) { return pair.unit < unit; });
  return found != end && found->unit == c ? found->upper : c;
}

std::string FoldedUtf8(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    uint32_t codePoint = 0;
    const size_t length = DecodeUtf8(utf8, at, &codePoint);
    if (length == 0) {
      out += utf8[at++];
      continue;
    }
    AppendUtf8(&out, FoldedCodePoint(codePoint));
    at += length;
  }
  return out;
}

std::string CodePageHeaderNote(uint32_t codePage) {
  if (codePage == DefaultCodePage) return std::string();
  std::string note(ArchiveCodePageNoteTag, sizeof ArchiveCodePageNoteTag);
  note += static_cast<char>(codePage & 0xFF);
  note += static_cast<char>((codePage >> 8) & 0xFF);
  return note;
}

uint32_t CodePageOfHeaderNote(const uint8_t* bytes, size_t size) {
  if (size < sizeof ArchiveCodePageNoteTag + 2 || memcmp(bytes, ArchiveCodePageNoteTag, sizeof ArchiveCodePageNoteTag) != 0) return DefaultCodePage;
  const uint32_t codePage = bytes[4] | (static_cast<uint32_t>(bytes[5]) << 8);
  return FindCodePage(codePage) ? codePage : DefaultCodePage;
}
