#include "pack/implode_hash_finder.h"

#include <string.h>

#include "pack/implode_codes.h"

namespace {

// Several entries per position a window holds: with as many entries as
// positions, the nearest 3-byte copy was often lost to another string with
// the same hash.
constexpr unsigned kHash3Bits = 14;
constexpr unsigned kHash4Bits = 14;
constexpr uint32_t kRingMask = ImplodeMaxWindow - 1;

// The next four bytes as one number, first byte lowest. Only the bytes
// that exist are read; the missing ones count as zero.
uint32_t Next4(const uint8_t* p, uint32_t remaining) {
  if (remaining >= 4) {
    uint32_t value;
    memcpy(&value, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap32(value);
#endif
    return value;
  }
  uint32_t value = 0;
  for (unsigned n = 0; n < remaining; ++n) value |= static_cast<uint32_t>(p[n]) << (8 * n);
  return value;
}

uint32_t Pair(uint32_t next4) { return next4 & 0xFFFF; }
uint32_t Hash3(uint32_t next4) { return ((next4 & 0xFFFFFF) * 0x9E3779B1u) >> (32 - kHash3Bits); }
uint32_t Hash4(uint32_t next4) { return (next4 * 0x9E3779B1u) >> (32 - kHash4Bits); }

// Distance back to a position stored modulo 2^16.
uint32_t DistanceTo(uint32_t position, uint16_t stored) { return static_cast<uint16_t>(position - stored); }

void Insert(ImplodeHashFinder& finder, uint32_t position, uint32_t next4) {
  const uint32_t remaining = finder.size - position;
  if (remaining < 2) return;
  finder.pairs[Pair(next4)] = static_cast<uint16_t>(position);
  if (remaining < 3) return;
  finder.head3[Hash3(next4)] = static_cast<uint16_t>(position);
  if (remaining < 4) return;
  uint16_t& head = finder.head4[Hash4(next4)];
  const uint32_t back = DistanceTo(position, head);
  finder.chain[position & kRingMask] = static_cast<uint16_t>(back <= ImplodeMaxWindow ? back : 0);
  head = static_cast<uint16_t>(position);
}

void InsertUpTo(ImplodeHashFinder& finder, uint32_t end) {
  for (uint32_t position = finder.inserted; position < end; ++position) {
    Insert(finder, position, Next4(finder.data + position, finder.size - position));
  }
  if (end > finder.inserted) finder.inserted = end;
}

// Adds a copy farther and longer than every copy listed. Candidates come
// nearest first (the pair, the 3-byte string, then the chain going back), so
// a copy that is not farther is one already listed.
void Offer(ImplodeMatchList& matches, unsigned length, uint32_t distance) {
  if (matches.count > 0) {
    const ImplodeMatch& last = matches.entry[matches.count - 1];
    if (last.distance >= distance || last.length >= length) return;
  }
  matches.entry[matches.count++] = ImplodeMatch{static_cast<uint16_t>(length), static_cast<uint16_t>(distance)};
}

}  // namespace

void ImplodeFinderInit(ImplodeHashFinder& finder, const uint8_t* data, uint32_t size, uint32_t window,
                       uint32_t maxChain, uint32_t niceLength) {
  finder.data = data;
  finder.niceLength = niceLength;
  finder.size = size;
  finder.window = window;
  finder.maxChain = maxChain;
  finder.inserted = 0;
  finder.pairs.assign(size_t{1} << 16, 0);
  finder.head3.assign(size_t{1} << kHash3Bits, 0);
  finder.head4.assign(size_t{1} << kHash4Bits, 0);
  finder.chain.assign(ImplodeMaxWindow, 0);
}

void ImplodeFindMatches(ImplodeHashFinder& finder, uint32_t position, ImplodeMatchList& matches) {
  InsertUpTo(finder, position);
  matches.count = 0;
  const uint32_t remaining = finder.size - position;
  const unsigned limit = remaining < ImplodeMaxCopy ? remaining : ImplodeMaxCopy;
  const uint8_t* here = finder.data + position;
  const uint32_t reach = position < finder.window ? position : finder.window;
  const uint32_t next4 = Next4(here, remaining);
  // Copies of 3 bytes or more must beat this; a pair only helps within its reach.
  unsigned best = 2;
  uint32_t pairDistance = 0;
  if (limit >= 2) {
    pairDistance = DistanceTo(position, finder.pairs[Pair(next4)]);
    if (pairDistance != 0 && pairDistance <= reach) {
      const unsigned length = ImplodeMatchLength(here - pairDistance, here, 0, limit);
      if (length >= 3 || (length == 2 && pairDistance <= ImplodeShortCopyReach)) Offer(matches, length, pairDistance);
      if (length > best) best = length;
    }
  }
  if (limit >= 3 && best < limit) {
    const uint32_t distance = DistanceTo(position, finder.head3[Hash3(next4)]);
    if (distance != 0 && distance <= reach && distance != pairDistance && (here - distance)[best] == here[best]) {
      const unsigned length = ImplodeMatchLength(here - distance, here, 0, limit);
      if (length > best) {
        Offer(matches, length, distance);
        best = length;
      }
    }
  }
  if (limit >= 4) {
    uint32_t distance = DistanceTo(position, finder.head4[Hash4(next4)]);
    for (uint32_t examined = 0; examined < finder.maxChain; ++examined) {
      if (distance == 0 || distance > reach || best >= limit || best >= finder.niceLength) break;
      const uint8_t* there = here - distance;
      if (there[best] == here[best]) {
        const unsigned length = ImplodeMatchLength(there, here, 0, limit);
        if (length > best) {
          Offer(matches, length, distance);
          best = length;
        }
      }
      const uint32_t back = finder.chain[(position - distance) & kRingMask];
      if (back == 0) break;
      distance += back;
    }
  }
  Insert(finder, position, next4);
  finder.inserted = position + 1;
}
