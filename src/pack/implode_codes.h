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

#include "archive/implode_tables.h"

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

// Length symbol of every copy length 0..519 (519 is the end code).
struct ImplodeLengthSymbols {
  uint8_t symbol[ImplodeMaxCopy + 2];
};

constexpr ImplodeLengthSymbols ImplodeBuildLengthSymbols() {
  ImplodeLengthSymbols table{};
  for (unsigned length = ImplodeMinCopy; length <= ImplodeMaxCopy + 1; ++length) {
    unsigned symbol = 15;
    while (symbol > 0 && kImplodeLengthBase[symbol] > length) --symbol;
    table.symbol[length] = static_cast<uint8_t>(symbol);
  }
  return table;
}

inline constexpr ImplodeLengthSymbols kImplodeLengthSymbols = ImplodeBuildLengthSymbols();

// Bits of every token, flags included, indexed directly: the parsers look
// them up for every candidate.
struct ImplodeCostTables {
  uint8_t literal[2][256];                     // by mode, byte
  uint8_t length[ImplodeMaxCopy + 2];          // flag, length code, extra bits
  uint8_t shortDistance[ImplodeShortCopyReach + 1];  // distance of a length-2 copy
  uint8_t distance[3][ImplodeMaxWindow + 1];   // by k - 4, distance of a longer copy
};

constexpr ImplodeCostTables ImplodeBuildCostTables() {
  ImplodeCostTables costs{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    costs.literal[0][byte] = 9;
    costs.literal[1][byte] = static_cast<uint8_t>(1 + kImplodeLiteralCodeLengths[byte]);
  }
  for (unsigned length = ImplodeMinCopy; length <= ImplodeMaxCopy + 1; ++length) {
    const unsigned symbol = kImplodeLengthSymbols.symbol[length];
    costs.length[length] =
        static_cast<uint8_t>(1 + kImplodeLengthCodeLengths[symbol] + kImplodeLengthExtraBits[symbol]);
  }
  for (unsigned distance = 1; distance <= ImplodeShortCopyReach; ++distance) {
    costs.shortDistance[distance] = static_cast<uint8_t>(kImplodeDistanceCodeLengths[(distance - 1) >> 2] + 2);
  }
  for (unsigned dictBits = 4; dictBits <= 6; ++dictBits) {
    for (unsigned distance = 1; distance <= ImplodeWindow(dictBits); ++distance) {
      costs.distance[dictBits - 4][distance] =
          static_cast<uint8_t>(kImplodeDistanceCodeLengths[(distance - 1) >> dictBits] + dictBits);
    }
  }
  return costs;
}

inline constexpr ImplodeCostTables kImplodeCosts = ImplodeBuildCostTables();

// Bits of a literal, its flag included: 9 in mode 0, 1 + code length in mode 1.
inline unsigned ImplodeLiteralBits(unsigned mode, uint8_t byte) { return kImplodeCosts.literal[mode][byte]; }

// The part of a copy's bits that depends on the length alone (flag, length
// code, extra bits), and the part that depends on the distance.
inline unsigned ImplodeLengthBits(unsigned length) { return kImplodeCosts.length[length]; }
inline unsigned ImplodeDistanceBits(unsigned length, unsigned distance, unsigned dictBits) {
  return length == 2 ? kImplodeCosts.shortDistance[distance] : kImplodeCosts.distance[dictBits - 4][distance];
}

// Bits of a copy, flag included. The caller keeps the copy legal: length
// 2..518, distance 1..256 for length 2 and 1..window otherwise.
inline unsigned ImplodeCopyBits(unsigned length, unsigned distance, unsigned dictBits) {
  return ImplodeLengthBits(length) + ImplodeDistanceBits(length, distance, dictBits);
}

// Total bits of a parse's tokens, without header and end code.
uint64_t ImplodeParseBits(const uint8_t* data, const std::vector<ImplodeToken>& tokens, unsigned mode,
                          unsigned dictBits);

// The same with dictionary size `dictBits` when every copy beyond its window
// is sent as literals instead: the cost of a valid stream for that window,
// and a fair guess of what a parse made for it would save.
uint64_t ImplodeParseBitsWithin(const uint8_t* data, const std::vector<ImplodeToken>& tokens, unsigned mode,
                                unsigned dictBits);

// ImplodeParseBits for both literal modes (index 0, 1) and all dictionary sizes
// (index k - 4) at once; UINT64_MAX where a copy lies beyond the window.
struct ImplodeAllParseBits {
  uint64_t bits[2][3];
};
ImplodeAllParseBits ImplodeParseBitsForAll(const uint8_t* data, const std::vector<ImplodeToken>& tokens);

// Writes the whole stream: header, the tokens over `data`, end code, padding.
std::vector<uint8_t> ImplodeWriteStream(const uint8_t* data, const std::vector<ImplodeToken>& tokens,
                                        unsigned mode, unsigned dictBits);

// Part of a stream: the bits of a run of tokens, first bit in bit 0 of
// bytes[0], without header or end code. The segments of a large input are
// written apart, each by its own worker, and joined in order.
struct ImplodeBitString {
  std::vector<uint8_t> bytes;
  uint64_t bitCount;
};

// The bits of `tokens`; `data` is the first byte they cover.
ImplodeBitString ImplodeWriteTokens(const uint8_t* data, const std::vector<ImplodeToken>& tokens, unsigned mode,
                                    unsigned dictBits);

// Joins bit strings into one stream and hands out its bytes as soon as they
// are whole, so that a stream of any length passes through a few bytes.
struct ImplodeStreamJoin {
  uint32_t pending;       // the bits not yet handed out, from bit 0
  unsigned pendingCount;  // fewer than 8 between calls
};

// Starts a stream: its two header bytes go to `out`.
void ImplodeJoinStart(ImplodeStreamJoin& join, unsigned mode, unsigned dictBits, std::vector<uint8_t>& out);
// Appends the bits; the whole bytes they complete go to `out`.
void ImplodeJoinBits(ImplodeStreamJoin& join, const ImplodeBitString& bits, std::vector<uint8_t>& out);
// The end code and the zero bits that fill its last byte.
void ImplodeJoinEnd(ImplodeStreamJoin& join, std::vector<uint8_t>& out);
