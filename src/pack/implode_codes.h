// The implode format's fixed codes as the encoder needs them: the exact bit
// cost of every token, and the writer that turns a parse into a stream.
//
// Every code table of the format is constant, so the cost of a token is known
// before anything is written; the parsers compare parses by these costs and
// the writer's output length always equals the cost they computed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

constexpr unsigned ImplodeMinCopy = 2;
constexpr unsigned ImplodeMaxCopy = 518;
// A copy of length 2 codes its distance with 2 low bits, so it reaches only
// this far back whatever the dictionary size.
constexpr unsigned ImplodeShortCopyReach = 256;
// The end-of-stream code: a copy flag, length symbol 15 and extra value 255.
constexpr unsigned ImplodeEndBits = 16;
constexpr unsigned ImplodeHeaderBytes = 2;
// The largest window, dictionary size 6.
constexpr unsigned ImplodeMaxWindow = 4096;

constexpr unsigned ImplodeWindow(unsigned dictBits) { return 64u << dictBits; }

// One step of a parse. `length` 1 is a literal (the byte comes from the
// input); 2..518 is a copy from `distance` bytes back.
struct ImplodeToken {
  uint16_t length;
  uint16_t distance;
};

// Bits of a literal, its flag included: 9 in mode 0, 1 + code length in mode 1.
unsigned ImplodeLiteralBits(unsigned mode, uint8_t byte);

// Bits of a copy, flag included. The caller keeps the copy legal: length
// 2..518, distance 1..256 for length 2 and 1..window otherwise.
unsigned ImplodeCopyBits(unsigned length, unsigned distance, unsigned dictBits);

// The part of ImplodeCopyBits that depends on the length alone (flag, length
// code, extra bits), and the part that depends on the distance.
unsigned ImplodeLengthBits(unsigned length);
unsigned ImplodeDistanceBits(unsigned length, unsigned distance, unsigned dictBits);

// Total bits of a parse's tokens, without header and end code.
uint64_t ImplodeParseBits(const uint8_t* data, const std::vector<ImplodeToken>& tokens, unsigned mode,
                          unsigned dictBits);

// Stream size in bytes for a parse of `tokenBits` bits: header, tokens, end
// code and the zero bits that complete the last byte.
size_t ImplodeStreamBytes(uint64_t tokenBits);

// Writes the whole stream: header, the tokens over `data`, end code, padding.
std::vector<uint8_t> ImplodeWriteStream(const uint8_t* data, const std::vector<ImplodeToken>& tokens,
                                        unsigned mode, unsigned dictBits);
