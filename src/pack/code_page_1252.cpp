#include "pack/code_page_1252.h"

#include <stdio.h>

#include "pack/utf8.h"

namespace {

// Bytes 0x80..0x9F; the rest of the code page is Latin-1. Zero marks the
// five bytes the code page leaves undefined.
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88..8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98..9F
};

// The byte of a character, or -1 when the code page has none.
int ByteOfCodePoint(uint32_t codePoint) {
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return static_cast<int>(codePoint);
  for (int i = 0; i < 32; i++)
    if (kHighControls[i] != 0 && kHighControls[i] == codePoint) return 0x80 + i;
  return -1;
}

}  // namespace

Cp1252Conversion Utf8ToCp1252(const std::string& utf8) {
  Cp1252Conversion result{Cp1252Status::Ok, std::string(), 0, 0};
  result.text.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    uint32_t codePoint = 0;
    const size_t length = DecodeUtf8(utf8, at, &codePoint);
    if (length == 0) {
      result.status = Cp1252Status::InvalidUtf8;
      result.offset = at;
      return result;
    }
    const int byte = ByteOfCodePoint(codePoint);
    if (byte < 0) {
      result.status = Cp1252Status::NotInCodePage;
      result.offset = at;
      result.codePoint = codePoint;
      return result;
    }
    result.text.push_back(static_cast<char>(byte));
    at += length;
  }
  return result;
}

uint32_t Cp1252CodePoint(uint8_t byte) {
  if (byte >= 0x80 && byte < 0xA0 && kHighControls[byte - 0x80] != 0) return kHighControls[byte - 0x80];
  return byte;
}

std::string Cp1252ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendUtf8(&out, Cp1252CodePoint(static_cast<uint8_t>(c)));
  return out;
}

uint8_t Cp1252UpperCase(uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') return static_cast<uint8_t>(byte - 0x20);
  // à..þ to À..Þ, except ÷ (0xF7), whose partner × is no letter either.
  if (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7) return static_cast<uint8_t>(byte - 0x20);
  switch (byte) {
    case 0x9A: return 0x8A;  // š Š
    case 0x9C: return 0x8C;  // œ Œ
    case 0x9E: return 0x8E;  // ž Ž
    case 0xFF: return 0x9F;  // ÿ Ÿ
    default: return byte;
  }
}

std::string CodePointName(uint32_t codePoint) {
  char text[16];
  snprintf(text, sizeof text, "U+%04X", codePoint);
  return text;
}
