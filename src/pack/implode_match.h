// Finds earlier occurrences of the bytes at a position, nearest first, for
// the implode parsers: hash chains over 3-byte strings inside the window plus
// the nearest occurrence of every byte pair for length-2 copies.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct ImplodeMatch {
  uint16_t length;
  uint16_t distance;
};

// Copies found at one position, with strictly increasing length and distance.
// For any length up to the last entry's, the first entry at least that long
// gives the nearest distance among the positions searched: distance cost
// never falls as distance grows, so that is the cheapest copy of that length.
// The first entry may be a length-2 copy; it is only listed within reach of
// a length-2 copy.
constexpr unsigned ImplodeMatchListCapacity = 48;
struct ImplodeMatchList {
  unsigned count;
  ImplodeMatch entry[ImplodeMatchListCapacity];
};

struct ImplodeMatchFinder {
  const uint8_t* data;
  uint32_t size;
  uint32_t window;
  uint32_t maxChain;    // 3-byte candidates examined per search; 0: all in the window
  uint32_t niceLength;  // a match this long ends the search
  uint32_t inserted;    // positions below this are in the tables
  std::vector<uint32_t> head3;  // position + 1 of the latest 3-byte string per hash, 0: none
  std::vector<uint32_t> chain;  // per position modulo the window: the previous one of its hash
  std::vector<uint32_t> head2;  // position + 1 of the latest occurrence of each byte pair
};

void ImplodeMatchFinderInit(ImplodeMatchFinder& finder, const uint8_t* data, uint32_t size, uint32_t window,
                            uint32_t maxChain, uint32_t niceLength);

// Adds positions from finder.inserted up to (not including) `end`.
void ImplodeInsertUpTo(ImplodeMatchFinder& finder, uint32_t end);

// Lists the copies available at `position` (all earlier positions are added
// first; `position` itself is not). Positions must not go backwards between
// calls.
void ImplodeFindMatches(ImplodeMatchFinder& finder, uint32_t position, ImplodeMatchList& matches);

// Number of equal bytes at a and b, at most `limit`.
unsigned ImplodeMatchLength(const uint8_t* a, const uint8_t* b, unsigned limit);
