// The two parsers of the implode encoder. Both return tokens that obey the
// format's limits for the given dictionary size: copy lengths 2..518, length-2
// copies within 256 bytes, other copies within the window, none reaching
// before the start of the data.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "pack/implode_codes.h"

// Search effort of the priced parse.
struct ImplodePricedEffort {
  uint32_t maxChain;      // 4-byte candidates examined per position
  uint32_t niceLength;    // a copy this long ends the search
  uint32_t commitLength;  // a copy this long is taken as found, its inside unsearched
  uint32_t skipInside;    // inside a copy this long only the first two and the last position are searched
  uint32_t secondBelow;   // ... and the second only while the copy is shorter than this
};

// The default level's effort: on the held-out corpus of the benchmarks (text,
// Linux executables large and small, compressed files, slices of programs
// and libraries) at most 0.44 % above the maximum level in every class, at
// twice libstorm's speed. Twice the chain of 12 candidates costs a few
// percent of the time and gains a tenth of a percent on programs. Copies of
// 4 and 5 bytes are searched inside: a longer copy often starts a byte or
// two into them.
constexpr ImplodePricedEffort ImplodeDefaultEffort{24, 64, 64, 6, 24};

// Shortest path over positions, with the exact token costs of `mode` and
// `dictBits`, over the copies the hash finder offers: with the default
// effort, under one percent above the optimal parse at a fraction of its
// time.
//
// Both parsers take `history`: the first `history` bytes of `data` are input
// that precedes what is parsed (a segment's predecessor). The tokens cover
// data[history, size); their copies may reach back into the history, as the
// decoder's window runs on from the previous segment.
std::vector<ImplodeToken> ImplodePricedParse(const uint8_t* data, uint32_t size, unsigned mode, unsigned dictBits,
                                             const ImplodePricedEffort& effort, uint32_t history = 0);

// The cheapest parse there is: shortest path over positions, with every copy
// the data offers (for each length, its nearest occurrence).
std::vector<ImplodeToken> ImplodeOptimalParse(const uint8_t* data, uint32_t size, unsigned mode,
                                              unsigned dictBits, uint32_t history = 0);

// Bit cost of the optimal parse, without header and end code, for each
// literal mode (index 0, 1) and dictionary size (index k - 4), found in one
// pass over the data.
struct ImplodeOptimalCosts {
  uint64_t bits[2][3];
};
ImplodeOptimalCosts ImplodeOptimalParseCosts(const uint8_t* data, uint32_t size);
