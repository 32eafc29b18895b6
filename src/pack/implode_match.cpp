#include "pack/implode_match.h"

#include <string.h>

#include "pack/implode_codes.h"

namespace {

// Larger than the largest window, so that a position's tree links are never
// overwritten while the position is still inside the window.
constexpr uint32_t kRing = 2 * ImplodeMaxWindow;
constexpr uint32_t kRingMask = kRing - 1;

constexpr unsigned kHashBits = 13;

uint32_t Pair(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }

uint32_t Hash3(const uint8_t* p) {
  const uint32_t value = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
  return (value * 0x9E3779B1u) >> (32 - kHashBits);
}

void Append(ImplodeMatchList& matches, unsigned length, uint32_t distance) {
  matches.entry[matches.count++] = ImplodeMatch{static_cast<uint16_t>(length), static_cast<uint16_t>(distance)};
}

// Makes `position` the root of its pair's tree, splitting the old tree into
// the new root's two subtrees, and lists the copies met on the way when
// `matches` is given.
void Insert(ImplodeMatchFinder& finder, uint32_t position, ImplodeMatchList* matches) {
  const uint32_t remaining = finder.size - position;
  if (remaining < ImplodeMinCopy) return;
  const unsigned limit = remaining < ImplodeMaxCopy ? remaining : ImplodeMaxCopy;
  const uint8_t* data = finder.data;
  const uint8_t* here = data + position;
  unsigned best = 2;
  // The latest position of each pair, kept modulo 2^16: a stale entry can
  // only seem near if the bytes there form the same pair, and then it is an
  // occurrence after all, so checking the bytes keeps the answer exact.
  uint16_t& pairAt = finder.pairs[Pair(here)];
  const uint32_t pairDistance = static_cast<uint16_t>(position - pairAt);
  if (matches && pairDistance != 0 && pairDistance <= ImplodeShortCopyReach && pairDistance <= position &&
      ImplodeMatchLength(here - pairDistance, here, 0, limit < 3 ? limit : 3) == 2) {
    Append(*matches, 2, pairDistance);
  }
  pairAt = static_cast<uint16_t>(position);
  if (limit < 3) return;
  uint32_t& root = finder.root[Hash3(here)];
  uint32_t node = root;
  root = position + 1;

  uint32_t* smallerSlot = &finder.children[2 * (position & kRingMask)];
  uint32_t* largerSlot = smallerSlot + 1;
  // Every node left in the walk shares this many bytes with `here`: the
  // longest prefix shared with the nearest smaller and larger nodes passed.
  unsigned smallerShared = 0, largerShared = 0;
  while (true) {
    if (node == 0 || position - (node - 1) > finder.window) {
      *smallerSlot = 0;
      *largerSlot = 0;
      return;
    }
    const uint32_t at = node - 1;
    const uint32_t distance = position - at;
    const uint8_t* there = data + at;
    uint32_t* links = &finder.children[2 * (at & kRingMask)];
    const unsigned known = smallerShared < largerShared ? smallerShared : largerShared;
    const unsigned length = ImplodeMatchLength(there, here, known, limit);
    if (matches && length > best) {
      Append(*matches, length, distance);
      best = length;
    }
    if (length == limit) {
      // Equal as far as any copy can look: the nearer position serves every
      // later search at least as well, so it takes the old one's place.
      *smallerSlot = links[0];
      *largerSlot = links[1];
      return;
    }
    if (there[length] < here[length]) {
      *smallerSlot = node;
      smallerSlot = &links[1];
      node = links[1];
      smallerShared = length;
    } else {
      *largerSlot = node;
      largerSlot = &links[0];
      node = links[0];
      largerShared = length;
    }
  }
}

}  // namespace

void ImplodeFinderInit(ImplodeMatchFinder& finder, const uint8_t* data, uint32_t size, uint32_t window) {
  finder.data = data;
  finder.size = size;
  finder.window = window;
  finder.inserted = 0;
  finder.root.assign(size_t{1} << kHashBits, 0);
  finder.pairs.assign(size_t{1} << 16, 0);
  finder.children.assign(2 * kRing, 0);
}

void ImplodeInsertUpTo(ImplodeMatchFinder& finder, uint32_t end) {
  for (uint32_t position = finder.inserted; position < end; ++position) Insert(finder, position, nullptr);
  if (end > finder.inserted) finder.inserted = end;
}

void ImplodeFindMatches(ImplodeMatchFinder& finder, uint32_t position, ImplodeMatchList& matches) {
  ImplodeInsertUpTo(finder, position);
  matches.count = 0;
  Insert(finder, position, &matches);
  finder.inserted = position + 1;
}
