#include "pack/implode_match.h"

#include <string.h>

#include "pack/implode_codes.h"

namespace {

constexpr unsigned kHashBits = 15;

uint32_t Hash3(const uint8_t* p) {
  const uint32_t value = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
  return (value * 0x9E3779B1u) >> (32 - kHashBits);
}

uint32_t Pair(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }

void Insert(ImplodeMatchFinder& finder, uint32_t position) {
  const uint8_t* p = finder.data + position;
  if (position + 2 < finder.size) {
    const uint32_t hash = Hash3(p);
    finder.chain[position & (ImplodeMaxWindow - 1)] = finder.head3[hash];
    finder.head3[hash] = position + 1;
  }
  if (position + 1 < finder.size) finder.head2[Pair(p)] = position + 1;
}

void Append(ImplodeMatchList& matches, unsigned length, uint32_t distance) {
  // A full list keeps its longest copy; only some nearer alternatives of
  // intermediate lengths are lost.
  if (matches.count == ImplodeMatchListCapacity) --matches.count;
  matches.entry[matches.count++] = ImplodeMatch{static_cast<uint16_t>(length), static_cast<uint16_t>(distance)};
}

}  // namespace

unsigned ImplodeMatchLength(const uint8_t* a, const uint8_t* b, unsigned limit) {
  unsigned length = 0;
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

void ImplodeMatchFinderInit(ImplodeMatchFinder& finder, const uint8_t* data, uint32_t size, uint32_t window,
                            uint32_t maxChain, uint32_t niceLength) {
  finder.data = data;
  finder.size = size;
  finder.window = window;
  finder.maxChain = maxChain;
  finder.niceLength = niceLength;
  finder.inserted = 0;
  finder.head3.assign(size_t{1} << kHashBits, 0);
  finder.chain.assign(ImplodeMaxWindow, 0);
  finder.head2.assign(size_t{1} << 16, 0);
}

void ImplodeInsertUpTo(ImplodeMatchFinder& finder, uint32_t end) {
  for (uint32_t position = finder.inserted; position < end; ++position) Insert(finder, position);
  if (end > finder.inserted) finder.inserted = end;
}

void ImplodeFindMatches(ImplodeMatchFinder& finder, uint32_t position, ImplodeMatchList& matches) {
  ImplodeInsertUpTo(finder, position);
  matches.count = 0;
  const uint32_t remaining = finder.size - position;
  const unsigned limit = remaining < ImplodeMaxCopy ? remaining : ImplodeMaxCopy;
  if (limit < ImplodeMinCopy) return;
  const uint8_t* here = finder.data + position;

  // The nearest earlier pair is the nearest copy of length 2, and also the
  // nearest copy of any length.
  unsigned best = 2;  // longest length listed; chain candidates must beat it
  const uint32_t pairAt = finder.head2[Pair(here)];
  if (pairAt != 0) {
    const uint32_t distance = position - (pairAt - 1);
    const unsigned length = ImplodeMatchLength(finder.data + pairAt - 1, here, limit);
    if (length >= 3 && distance <= finder.window) {
      Append(matches, length, distance);
      best = length;
    } else if (distance <= ImplodeShortCopyReach) {
      Append(matches, 2, distance);
    }
  }
  if (limit < 3 || best >= finder.niceLength || best >= limit) return;

  uint32_t candidate = finder.head3[Hash3(here)];
  uint32_t examined = 0;
  while (candidate != 0) {
    const uint32_t at = candidate - 1;
    const uint32_t distance = position - at;
    if (distance > finder.window) break;
    const uint8_t* there = finder.data + at;
    if (there[best] == here[best]) {
      const unsigned length = ImplodeMatchLength(there, here, limit);
      if (length > best) {
        Append(matches, length, distance);
        best = length;
        if (best >= finder.niceLength || best >= limit) break;
      }
    }
    if (++examined == finder.maxChain) break;
    candidate = finder.chain[at & (ImplodeMaxWindow - 1)];
  }
}
