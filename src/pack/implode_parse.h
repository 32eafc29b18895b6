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
  uint32_t maxChain;    // 4-byte candidates examined per position
  uint32_t niceLength;  // a copy this long ends the search
  uint32_t lazyBelow;   // the next position is tried only after a copy shorter than this
};

// The default level's effort, chosen on a corpus of text, C headers, Linux
// executables and Windows DLLs for twice the reference encoder's speed.
constexpr ImplodeLazyEffort ImplodeDefaultEffort{16, 32, 32};

// Greedy parse with one position of look-ahead, choosing among the copies
// found by the bits they save against literals in `mode`.
std::vector<ImplodeToken> ImplodeLazyParse(const uint8_t* data, uint32_t size, unsigned mode, unsigned dictBits,
                                           const ImplodeLazyEffort& effort);

// The cheapest parse there is: shortest path over positions, with every copy
// the data offers (for each length, its nearest occurrence).
std::vector<ImplodeToken> ImplodeOptimalParse(const uint8_t* data, uint32_t size, unsigned mode,
                                              unsigned dictBits);

// Bit cost of the optimal parse, without header and end code, for each
// literal mode (index 0, 1) and dictionary size (index k - 4), found in one
// pass over the data.
struct ImplodeOptimalCosts {
  uint64_t bits[2][3];
};
ImplodeOptimalCosts ImplodeOptimalParseCosts(const uint8_t* data, uint32_t size);
