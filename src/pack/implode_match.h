// Finds earlier occurrences of the bytes at a position for the implode
// parsers: for every copy length, the nearest position that offers it.
//
// Positions inside the window whose first three bytes hash alike form a
// binary search tree ordered by the bytes that follow (up to the longest
// copy), with the most recent position at the root; each new position becomes
// the root, splitting the tree around its own bytes. A search therefore meets
// positions from nearest to farthest, and for every length of 3 or more it
// meets the nearest position that matches at least that long: those
// positions form one contiguous run in the tree's order, and the most recent
// of a run always lies on the path to any key inside it. Length-2 copies come
// from the latest position of every byte pair.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "pack/implode_codes.h"

struct ImplodeMatch {
  uint16_t length;
  uint16_t distance;
};

// Copies found at one position, with strictly increasing length and distance.
// For any length up to the last entry's, the first entry at least that long
// gives the nearest distance among the positions searched: distance cost
// never falls as distance grows, so that is the cheapest copy of that length.
// A length-2 entry is listed only within the reach of a length-2 copy.
// Lengths run from 2 to 518 and strictly increase, so the list never holds
// more than 517 entries.
constexpr unsigned ImplodeMatchListCapacity = 517;
struct ImplodeMatchList {
  unsigned count;
  ImplodeMatch entry[ImplodeMatchListCapacity];
};

struct ImplodeMatchFinder {
  const uint8_t* data;
  uint32_t size;
  uint32_t window;
  uint32_t inserted;  // positions below this are in the trees
  std::vector<uint16_t> pairs;     // per byte pair: the latest position, modulo 2^16
  std::vector<uint32_t> root;      // per hash of 3 bytes: position + 1 of the latest, 0: none
  std::vector<uint32_t> children;  // per position modulo the ring: smaller, larger subtree
};

void ImplodeFinderInit(ImplodeMatchFinder& finder, const uint8_t* data, uint32_t size, uint32_t window);

// Adds positions from finder.inserted up to (not including) `end`.
void ImplodeInsertUpTo(ImplodeMatchFinder& finder, uint32_t end);

// Lists the copies available at `position` and adds the position. Earlier
// positions not yet added are added first. Positions must increase between
// calls.
void ImplodeFindMatches(ImplodeMatchFinder& finder, uint32_t position, ImplodeMatchList& matches);

// Number of equal bytes at a and b from `from` on, at most `limit`.
inline unsigned ImplodeMatchLength(const uint8_t* a, const uint8_t* b, unsigned from, unsigned limit) {
  unsigned length = from;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (length + 8 <= limit) {
    uint64_t x, y;
    memcpy(&x, a + length, 8);
    memcpy(&y, b + length, 8);
    if (x != y) return length + (static_cast<unsigned>(__builtin_ctzll(x ^ y)) >> 3);
    length += 8;
  }
#endif
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}
