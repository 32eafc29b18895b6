// A cheaper match finder for the default level: the nearest pair, the
// nearest 3-byte string and a short walk along the chain of earlier
// positions that share their next 4 bytes. It adds a position in constant
// time, so positions inside a copy taken at once cost almost nothing; it may
// miss the nearest occurrence of some lengths, which only costs size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "pack/implode_match.h"

struct ImplodeHashFinder {
  const uint8_t* data;
  uint32_t size;
  uint32_t window;
  uint32_t maxChain;    // 4-byte candidates examined per position
  uint32_t niceLength;  // a copy this long ends the search
  uint32_t inserted;  // positions below this are in the tables
  // Latest positions modulo 2^16. An entry may be stale or belong to other
  // bytes with the same hash; every candidate is checked against the data.
  std::vector<uint16_t> pairs;  // per byte pair
  std::vector<uint16_t> head3;  // per hash of 3 bytes
  std::vector<uint16_t> head4;  // per hash of 4 bytes
  std::vector<uint16_t> chain;  // per position modulo the ring: distance to the previous one of its 4-byte hash
};

void ImplodeFinderInit(ImplodeHashFinder& finder, const uint8_t* data, uint32_t size, uint32_t window,
                       uint32_t maxChain, uint32_t niceLength);

// Same contract as for ImplodeMatchFinder: lists the copies found at
// `position` (strictly increasing length and distance) and adds it.
void ImplodeFindMatches(ImplodeHashFinder& finder, uint32_t position, ImplodeMatchList& matches);
