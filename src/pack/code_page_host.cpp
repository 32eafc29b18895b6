// The host side of the code page conversion: glibc's iconv, one pair of
// conversion descriptors per code page, opened at first use and kept.
#include <errno.h>
#include <iconv.h>
#include <string.h>

#include "pack/code_page.h"

namespace {

// Characters cross between the code page and UTF-32LE one small buffer at a time. Both entry
// points fetch a descriptor pair from the shared table, then run Convert on one direction of it; 0
// reports every failure, from an unavailable converter to invalid input.
struct Converters {
  uint32_t codePage;
  iconv_t encode;  // UTF-32LE to the code page
  iconv_t decode;  // back
};
// Zero-initialized, so codePage 0 marks a free slot; slots fill from the front and are not
// released.
Converters converters[16];

const Converters* ConvertersOf(const CodePageInfo& codePage) {
  for (Converters& slot : converters) {
    if (slot.codePage == codePage.number) return &slot;
    if (slot.codePage != 0) continue;
    iconv_t encode = iconv_open(codePage.iconv, "UTF-32LE");
    iconv_t decode = iconv_open("UTF-32LE", codePage.iconv);
    // If either direction fails to open, the other is closed and the slot stays free, so a later
    // call tries again.
    if (encode == reinterpret_cast<iconv_t>(-1) || decode == reinterpret_cast<iconv_t>(-1)) {
      if (encode != reinterpret_cast<iconv_t>(-1)) iconv_close(encode);
      if (decode != reinterpret_cast<iconv_t>(-1)) iconv_close(decode);
      return nullptr;
    }
    slot = Converters{codePage.number, encode, decode};
    return &slot;
  }
  return nullptr;
}

// The whole input converted, the output ended; its length, or 0.
size_t Convert(iconv_t converter, const char* in, size_t inSize, char* out, size_t outSize) {
  // Returns the kept descriptor to its initial state, which an earlier failed conversion may have
  // left changed.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* from = const_cast<char*>(in);
  char* to = out;
  size_t left = inSize, room = outSize;
  if (iconv(converter, &from, &left, &to, &room) == static_cast<size_t>(-1) || left != 0) return 0;
  // Writes any buffered output or closing shift sequence, which counts towards the length.
  if (iconv(converter, nullptr, nullptr, &to, &room) == static_cast<size_t>(-1)) return 0;
  return static_cast<size_t>(to - out);
}

}  // namespace

size_t SystemEncodeCharacter(const CodePageInfo& codePage, uint32_t codePoint, char* bytes) {
  const Converters* pair = ConvertersOf(codePage);
  if (!pair) return 0;
  // Shifts fix the byte order on any host: 0x20AC becomes AC 20 00 00.
  const uint8_t in[4] = {static_cast<uint8_t>(codePoint), static_cast<uint8_t>(codePoint >> 8),
                         static_cast<uint8_t>(codePoint >> 16), static_cast<uint8_t>(codePoint >> 24)};
  return Convert(pair->encode, reinterpret_cast<const char*>(in), sizeof in, bytes, 4);
}

size_t SystemDecodeCharacter(const CodePageInfo& codePage, const char* bytes, size_t size, uint32_t* codePoints) {
  const Converters* pair = ConvertersOf(codePage);
  if (!pair) return 0;
  // Room for two code points; longer output makes Convert return 0.
  uint8_t out[8];
  const size_t length = Convert(pair->decode, bytes, size, reinterpret_cast<char*>(out), sizeof out);
  if (length == 0 || length % 4 != 0) return 0;
  for (size_t i = 0; i < length / 4; i++)
    codePoints[i] = out[4 * i] | (out[4 * i + 1] << 8) | (out[4 * i + 2] << 16) | (static_cast<uint32_t>(out[4 * i + 3]) << 24);
  return length / 4;
}
