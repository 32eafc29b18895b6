// The default level's parse: a shortest path over positions, priced with the
// format's exact token costs, fed by the hash finder. Searching every
// position would cost twice the time for two tenths of a percent; instead
// the inside of all but short copies is left unsearched, and each copy
// found is followed back over the bytes before it, which finds most copies
// that start at a position not searched.
#include <string.h>

#include <algorithm>

#include "pack/implode_hash_finder.h"
#include "pack/implode_parse.h"

namespace {

// Positions priced before the cheapest path to the last of them is fixed.
// A path that would have crossed that point differently is lost; the loss
// is tiny next to a span this long, and the nodes stay in the cache.
constexpr uint32_t kSpan = 4096;
constexpr uint32_t kNodes = kSpan + ImplodeMaxCopy + 1;

// The cheapest way found so far to reach a position of the span, packed so
// that one unsigned comparison picks the cheaper of two: the cost in the
// high half, the token that ends there (distance, length) in the low half.
// Equal costs go to the nearer copy, then to the shorter one.
using Node = uint64_t;
constexpr Node kUnreached = UINT64_MAX;

inline Node MakeNode(uint32_t cost, unsigned length, unsigned distance) {
  return static_cast<uint64_t>(cost) << 32 | distance << 16 | length;
}
inline uint32_t NodeCost(Node node) { return static_cast<uint32_t>(node >> 32); }
inline uint16_t NodeLength(Node node) { return static_cast<uint16_t>(node); }
inline uint16_t NodeDistance(Node node) { return static_cast<uint16_t>(node >> 16); }

inline void Relax(Node* nodes, uint32_t target, uint32_t cost, unsigned length, unsigned distance) {
  const Node offer = MakeNode(cost, length, distance);
  nodes[target] = offer < nodes[target] ? offer : nodes[target];
}

inline void RelaxLiteral(Node* nodes, uint32_t at, const uint8_t* literalBits, uint8_t byte) {
  Relax(nodes, at + 1, NodeCost(nodes[at]) + literalBits[byte], 1, 0);
}

// RelaxLiteral from `at` up to `end`, each node's cost kept in a register
// for the next instead of read back from the node just written.
inline void RelaxLiterals(Node* nodes, uint32_t at, uint32_t end, const uint8_t* literalBits, const uint8_t* data) {
  Node reached = nodes[at];
  for (; at < end; ++at) {
    const Node offer = MakeNode(NodeCost(reached) + literalBits[data[at]], 1, 0);
    const Node there = nodes[at + 1];
    reached = offer < there ? offer : there;
    nodes[at + 1] = reached;
  }
}

// Lengths `first` to `last` (3 or more) of a copy from `from`.
inline void RelaxLengths(Node* nodes, uint32_t from, uint32_t withDistance, unsigned first, unsigned last,
                         unsigned distance) {
  for (unsigned length = first; length <= last; ++length) {
    Relax(nodes, from + length, withDistance + kImplodeCosts.length[length], length, distance);
  }
}

// Every length the listed copies offer, each from the nearest entry that
// reaches it.
void RelaxCopies(Node* nodes, const uint8_t* distanceBits, uint32_t at, const ImplodeMatchList& matches) {
  const uint32_t cost = NodeCost(nodes[at]);
  const ImplodeMatch& nearest = matches.entry[0];
  if (nearest.distance <= ImplodeShortCopyReach) {
    Relax(nodes, at + 2, cost + kImplodeCosts.length[2] + kImplodeCosts.shortDistance[nearest.distance], 2,
          nearest.distance);
  }
  unsigned first = 3;
  for (unsigned n = 0; n < matches.count; ++n) {
    const ImplodeMatch& match = matches.entry[n];
    RelaxLengths(nodes, at, cost + distanceBits[match.distance], first, match.length, match.distance);
    first = match.length + 1;
  }
}

// How far back a copy is followed over the bytes before where it was found.
constexpr unsigned kMostBack = 24;

// How many of the bytes just before `here` equal those `distance` further
// back, at most `most`; eight at a time while they are all equal.
inline unsigned EqualBefore(const uint8_t* here, unsigned distance, unsigned most) {
  unsigned equal = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (equal + 8 <= most) {
    uint64_t mine, theirs;
    memcpy(&mine, here - equal - 8, 8);
    memcpy(&theirs, here - equal - distance - 8, 8);
    const uint64_t differ = mine ^ theirs;
    if (differ != 0) return equal + (static_cast<unsigned>(__builtin_clzll(differ)) >> 3);
    equal += 8;
  }
#endif
  while (equal < most && *(here - 1 - equal) == *(here - 1 - equal - distance)) ++equal;
  return equal;
}

// A copy found at `at` may have begun earlier, at a position left
// unsearched or whose search met another distance first.
void RelaxStartingEarlier(Node* nodes, const uint8_t* distanceBits, const uint8_t* here, uint32_t at,
                          uint32_t position, const ImplodeMatch& copy) {
  const unsigned most = std::min({kMostBack, at, position - copy.distance, ImplodeMaxCopy - copy.length});
  const unsigned back = EqualBefore(here, copy.distance, most);
  if (back == 0) return;
  const uint32_t from = at - back;
  RelaxLengths(nodes, from, NodeCost(nodes[from]) + distanceBits[copy.distance], std::max(back + 1, 3u),
               copy.length + back, copy.distance);
}

// Appends the path that ends at node `end`, read backwards.
void AppendPath(const Node* nodes, uint32_t end, std::vector<ImplodeToken>& tokens) {
  const size_t first = tokens.size();
  for (uint32_t at = end; at > 0; at -= NodeLength(nodes[at])) {
    tokens.push_back(ImplodeToken{NodeLength(nodes[at]), NodeDistance(nodes[at])});
  }
  std::reverse(tokens.begin() + static_cast<std::ptrdiff_t>(first), tokens.end());
}

struct SpanParse {
  const uint8_t* data;
  unsigned dictBits;
  const ImplodePricedEffort* effort;
  const uint8_t* literalBits;
  const uint8_t* distanceBits;
  ImplodeHashFinder* finder;
  ImplodeMatchList* matches;
  Node* nodes;
};

// Takes a long copy found at `at` as the path's end, starting it where it
// costs least: at `at`, or up to a few bytes earlier where the same bytes
// lie before both ends (a copy this long costs nearly the same at any
// length, so the bytes it takes over are almost free).
void CommitCopy(SpanParse& parse, uint32_t at, uint32_t position, const ImplodeMatch& copy) {
  Node* nodes = parse.nodes;
  const unsigned most = std::min({kMostBack, at, position - copy.distance, ImplodeMaxCopy - copy.length});
  const unsigned back = EqualBefore(parse.data + position, copy.distance, most);
  const uint32_t end = at + copy.length;
  for (uint32_t from = at - back; from <= at; ++from) {
    const unsigned length = end - from;
    Relax(nodes, end, NodeCost(nodes[from]) + ImplodeCopyBits(length, copy.distance, parse.dictBits), length,
          copy.distance);
  }
}

// Prices the positions from `start` on, up to a span's length or a copy
// long enough to be taken at once, and returns how many bytes the cheapest
// path it fixed covers.
uint32_t ParseSpan(SpanParse& parse, uint32_t start, uint32_t span) {
  Node* nodes = parse.nodes;
  const uint8_t* spanData = parse.data + start;
  // Nodes are cleared a copy's length ahead of the positions that reach
  // them, up to the farthest a copy from inside the span reaches: a copy
  // taken at once may end beyond the span.
  const uint32_t reachable = span + ImplodeMaxCopy;
  uint32_t cleared = std::min(reachable, 2 * ImplodeMaxCopy);
  std::fill(nodes + 1, nodes + cleared + 1, kUnreached);
  nodes[0] = MakeNode(0, 0, 0);
  uint32_t skipFrom = 0, skipTo = 0;
  for (uint32_t at = 0; at < span; ++at) {
    if (at == skipFrom) {
      // Inside a copy: only literals lead on from these positions, to nodes
      // the copy's own reach has cleared.
      const uint32_t skipEnd = std::min(skipTo, span);
      RelaxLiterals(nodes, at, skipEnd, parse.literalBits, spanData);
      at = skipEnd;
      if (at == span) break;
    }
    // Before anything reaches beyond them from here (after a skip too).
    if (at + ImplodeMaxCopy >= cleared) {
      const uint32_t upTo = std::min(reachable, cleared + ImplodeMaxCopy);
      std::fill(nodes + cleared + 1, nodes + upTo + 1, kUnreached);
      cleared = upTo;
    }
    RelaxLiteral(nodes, at, parse.literalBits, spanData[at]);
    const uint32_t position = start + at;
    ImplodeFindMatches(*parse.finder, position, *parse.matches);
    if (parse.matches->count == 0) continue;
    const ImplodeMatch longest = parse.matches->entry[parse.matches->count - 1];
    const uint32_t farthest = at + longest.length;
    if (longest.length >= parse.effort->commitLength) {
      CommitCopy(parse, at, position, longest);
      return farthest;
    }
    if (longest.length >= parse.effort->skipInside && farthest - 1 > skipTo) {
      // Searched: the position after the start while the copy is short
      // enough that a better one may start there, and the last position,
      // where the next copy may start a byte early.
      skipFrom = at + (longest.length < parse.effort->secondBelow ? 2 : 1);
      skipTo = farthest - 1;
    }
    RelaxCopies(nodes, parse.distanceBits, at, *parse.matches);
    RelaxStartingEarlier(nodes, parse.distanceBits, parse.data + position, at, position, longest);
  }
  return span;
}

}  // namespace

std::vector<ImplodeToken> ImplodePricedParse(const uint8_t* data, uint32_t size, unsigned mode, unsigned dictBits,
                                             const ImplodePricedEffort& effort, uint32_t history) {
  std::vector<ImplodeToken> tokens;
  ImplodeHashFinder finder;
  ImplodeFinderInit(finder, data, size, ImplodeWindow(dictBits), effort.maxChain, effort.niceLength);
  ImplodeMatchList matches;
  std::vector<Node> nodes(kNodes);
  SpanParse parse{data,    dictBits, &effort, kImplodeCosts.literal[mode], kImplodeCosts.distance[dictBits - 4],
                  &finder, &matches, nodes.data()};
  for (uint32_t start = history; start < size;) {
    const uint32_t end = ParseSpan(parse, start, std::min(size - start, kSpan));
    AppendPath(nodes.data(), end, tokens);
    start += end;
  }
  return tokens;
}
