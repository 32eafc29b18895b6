// The two parsers of the implode encoder. Both return tokens that obey the
// format's limits for the given dictionary size: copy lengths 2..518, length-2
// copies within 256 bytes, other copies within the window, none reaching
// before the start of the data.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "pack/implode_codes.h"

// Search effort of the lazy parser.
struct ImplodeLazyEffort {
  uint32_t maxChain;    // 3-byte candidates examined per position
  uint32_t niceLength;  // a match this long is taken without further search
  uint32_t lazyBelow;   // the next position is tried only after a match shorter than this
};

// Average literal cost in 1/16 bit for `mode` over the data; guides the lazy
// parser in weighing a copy against the literals it replaces.
uint32_t ImplodeAverageLiteralCost16(const uint8_t* data, size_t size, unsigned mode);

// Greedy parse with one position of look-ahead, choosing among the copies
// found by the gain over literals of `literalCost16` sixteenths of a bit each.
std::vector<ImplodeToken> ImplodeLazyParse(const uint8_t* data, uint32_t size, unsigned dictBits,
                                           uint32_t literalCost16, const ImplodeLazyEffort& effort);

// The cheapest parse over every copy the data offers (for each length the
// nearest occurrence), by shortest path over positions.
std::vector<ImplodeToken> ImplodeOptimalParse(const uint8_t* data, uint32_t size, unsigned mode,
                                              unsigned dictBits);

// Bit cost of the optimal parse, without header and end code, for each
// literal mode (index 0, 1) and dictionary size (index k - 4), found in one
// pass over the data.
struct ImplodeOptimalCosts {
  uint64_t bits[2][3];
};
ImplodeOptimalCosts ImplodeOptimalParseCosts(const uint8_t* data, uint32_t size);
