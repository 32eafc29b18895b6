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

// Adds a position followed by at least 4 bytes.
inline void InsertWhole(ImplodeHashFinder& finder, uint32_t position, uint32_t next4) {
  finder.pairs[Pair(next4)] = static_cast<uint16_t>(position);
  finder.head3[Hash3(next4)] = static_cast<uint16_t>(position);
  uint16_t& head = finder.head4[Hash4(next4)];
  const uint32_t back = DistanceTo(position, head);
  finder.chain[position & kRingMask] = static_cast<uint16_t>(back <= ImplodeMaxWindow ? back : 0);
  head = static_cast<uint16_t>(position);
}

void Insert(ImplodeHashFinder& finder, uint32_t position, uint32_t next4) {
  const uint32_t remaining = finder.size - position;
  if (remaining >= 4) {
    InsertWhole(finder, position, next4);
    return;
  }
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
  uint32_t position = finder.inserted;
  const uint32_t wholeEnd = finder.size >= 4 && end > finder.size - 3 ? finder.size - 3 : end;
  for (; position < wholeEnd; ++position) InsertWhole(finder, position, Next4(finder.data + position, 4));
  for (; position < end; ++position) Insert(finder, position, Next4(finder.data + position, finder.size - position));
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

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

uint64_t Load8(const uint8_t* p) {
  uint64_t value;
  memcpy(&value, p, 8);
  return value;
}

// Equal bytes at `there` and `here`, at most `limit` (8 or more); the first
// eight come from one comparison.
inline unsigned LengthAt(const uint8_t* there, const uint8_t* here, uint64_t here8, unsigned limit) {
  const uint64_t differ = Load8(there) ^ here8;
  if (differ != 0) return static_cast<unsigned>(__builtin_ctzll(differ)) >> 3;
  return ImplodeMatchLength(there, here, 8, limit);
}

// ImplodeFindMatches where at least 8 bytes remain, so that the first 8
// bytes of every candidate compare at once.
void FindWithin(ImplodeHashFinder& finder, uint32_t position, ImplodeMatchList& matches) {
  const uint32_t remaining = finder.size - position;
  const unsigned limit = remaining < ImplodeMaxCopy ? remaining : ImplodeMaxCopy;
  const uint8_t* here = finder.data + position;
  const uint32_t reach = position < finder.window ? position : finder.window;
  const uint64_t here8 = Load8(here);
  const uint32_t next4 = static_cast<uint32_t>(here8);
  const uint32_t pairDistance = DistanceTo(position, finder.pairs[Pair(next4)]);
  const uint32_t distance3 = DistanceTo(position, finder.head3[Hash3(next4)]);
  uint32_t distance = DistanceTo(position, finder.head4[Hash4(next4)]);
  unsigned best = 2;
  // Only distances 1..reach are usable; 0 wraps round to above any reach.
  if (pairDistance - 1 < reach) {
    const unsigned length = LengthAt(here - pairDistance, here, here8, limit);
    if (length >= 3 || (length == 2 && pairDistance <= ImplodeShortCopyReach)) Offer(matches, length, pairDistance);
    if (length > best) best = length;
  }
  if (distance3 - 1 < reach && distance3 != pairDistance) {
    const unsigned length = LengthAt(here - distance3, here, here8, limit);
    if (length > best) {
      Offer(matches, length, distance3);
      best = length;
    }
  }
  for (uint32_t examined = 0; examined < finder.maxChain; ++examined) {
    if (distance - 1 >= reach || best >= limit || best >= finder.niceLength) break;
    const uint8_t* there = here - distance;
    if (best < 8 || there[best] == here[best]) {
      const unsigned length = LengthAt(there, here, here8, limit);
      if (length > best) {
        Offer(matches, length, distance);
        best = length;
      }
    }
    const uint32_t back = finder.chain[(position - distance) & kRingMask];
    if (back == 0) break;
    distance += back;
  }
  InsertWhole(finder, position, next4);
  finder.inserted = position + 1;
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
  if (kLittleEndian && finder.size - position >= 8) {
    FindWithin(finder, position, matches);
    return;
  }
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
