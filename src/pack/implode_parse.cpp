#include "pack/implode_parse.h"

#include <algorithm>

#include "pack/implode_match.h"

namespace {

// ---- Optimal parse ----

// Costs are kept for the next ImplodeMaxCopy positions only, in a ring.
constexpr uint32_t kRing = 1024;
constexpr uint32_t kRingMask = kRing - 1;
static_assert(kRing > ImplodeMaxCopy, "the ring must hold every position a copy can reach");
constexpr uint64_t kUnreached = UINT64_MAX;

// Lengths up to this are relaxed one by one. Longer ones share a cost per
// length symbol (its extra bits are free to choose), so each such symbol's
// span is offered as one range: a run of 518 bytes costs a few offers, not
// hundreds of relaxations.
constexpr unsigned kSingleLengthsUpTo = 15;
struct LengthSpan {
  unsigned first, last;
};
constexpr LengthSpan kSharedCostSpans[6] = {{16, 23}, {24, 39}, {40, 71}, {72, 135}, {136, 263}, {264, 518}};
// A range this short is cheaper relaxed position by position.
constexpr unsigned kFewPositions = 4;

// Every position from `start` to `end` can be reached at `cost` by a copy
// from `from` at `distance`.
struct RangeOffer {
  uint64_t cost;
  uint32_t start, end, from;
  uint16_t distance;
};

// A total order, so that the heap's choice never depends on how the heap
// algorithm breaks ties.
bool CheaperFirst(const RangeOffer& a, const RangeOffer& b) {
  if (a.cost != b.cost) return a.cost > b.cost;
  if (a.from != b.from) return a.from < b.from;
  if (a.start != b.start) return a.start > b.start;
  return a.end > b.end;
}

struct PathState {
  unsigned mode;
  unsigned dictBits;
  uint32_t window;
  uint64_t cost[kRing];
  ImplodeToken via[kRing];
  std::vector<RangeOffer> offers;                 // a heap, cheapest on top
  std::vector<std::vector<RangeOffer>> arriving;  // offers by start position modulo the ring
  // Per span of kSharedCostSpans: positions already offered at no more than
  // `cost` by that span's latest offers. Inside a long copy each position
  // offers nearly what the one before did, shifted by one; only the part
  // not yet covered as cheaply needs offering.
  struct Covered {
    uint64_t cost;
    uint32_t start, end;
  } covered[6];
  std::vector<ImplodeToken>* trace;               // if set: per position, the token that ends there
};

// The path starts at `start` (0, or the end of a history).
void PathStateInit(PathState& state, unsigned mode, unsigned dictBits, std::vector<ImplodeToken>* trace,
                   uint32_t start = 0) {
  state.mode = mode;
  state.dictBits = dictBits;
  state.window = ImplodeWindow(dictBits);
  std::fill(std::begin(state.cost), std::end(state.cost), kUnreached);
  std::fill(std::begin(state.via), std::end(state.via), ImplodeToken{0, 0});
  state.cost[start & kRingMask] = 0;
  state.offers.clear();
  state.arriving.assign(kRing, {});
  for (PathState::Covered& covered : state.covered) covered = PathState::Covered{0, 1, 0};
  state.trace = trace;
}

// The cheapest cost of reaching `position`, final once every earlier
// position has been relaxed.
uint64_t Settle(PathState& state, uint32_t position) {
  const uint32_t slot = position & kRingMask;
  std::vector<RangeOffer>& arriving = state.arriving[slot];
  if (!arriving.empty()) {
    for (const RangeOffer& offer : arriving) {
      state.offers.push_back(offer);
      std::push_heap(state.offers.begin(), state.offers.end(), CheaperFirst);
    }
    arriving.clear();
  }
  uint64_t cost = state.cost[slot];
  ImplodeToken via = state.via[slot];
  if (!state.offers.empty()) {
    while (!state.offers.empty() && state.offers.front().end < position) {
      std::pop_heap(state.offers.begin(), state.offers.end(), CheaperFirst);
      state.offers.pop_back();
    }
    if (!state.offers.empty() && state.offers.front().cost < cost) {
      const RangeOffer& offer = state.offers.front();
      cost = offer.cost;
      via = ImplodeToken{static_cast<uint16_t>(position - offer.from), offer.distance};
    }
  }
  if (state.trace) (*state.trace)[position] = via;
  state.cost[slot] = kUnreached;
  return cost;
}

inline void RelaxOne(PathState& state, uint32_t target, uint64_t cost, unsigned length, unsigned distance) {
  const uint32_t slot = target & kRingMask;
  if (cost < state.cost[slot]) {
    state.cost[slot] = cost;
    state.via[slot] = ImplodeToken{static_cast<uint16_t>(length), static_cast<uint16_t>(distance)};
  }
}

void RelaxFrom(PathState& state, uint32_t position, uint64_t cost, uint8_t byte, const ImplodeMatchList& matches) {
  RelaxOne(state, position + 1, cost + kImplodeCosts.literal[state.mode][byte], 1, 0);
  const uint8_t* distanceBits = kImplodeCosts.distance[state.dictBits - 4];
  unsigned shorter = 1;
  for (unsigned n = 0; n < matches.count; ++n) {
    const ImplodeMatch& match = matches.entry[n];
    const unsigned distance = match.distance;
    if (distance > state.window) break;
    unsigned length = shorter + 1;
    const unsigned last = match.length;
    shorter = last;
    if (length == 2) {
      if (distance <= ImplodeShortCopyReach) {
        RelaxOne(state, position + 2, cost + kImplodeCosts.length[2] + kImplodeCosts.shortDistance[distance], 2,
                 distance);
      }
      length = 3;
    }
    const uint64_t withDistance = cost + distanceBits[distance];
    const unsigned lastSingle = std::min(last, kSingleLengthsUpTo);
    for (; length <= lastSingle; ++length) {
      RelaxOne(state, position + length, withDistance + kImplodeCosts.length[length], length, distance);
    }
    if (last <= kSingleLengthsUpTo) continue;
    for (unsigned spanIndex = 0; spanIndex < 6; ++spanIndex) {
      const LengthSpan& span = kSharedCostSpans[spanIndex];
      unsigned from = std::max(length, span.first);
      const unsigned to = std::min(last, span.last);
      if (from > to) continue;
      const uint64_t offerCost = withDistance + kImplodeCosts.length[span.first];
      PathState::Covered& covered = state.covered[spanIndex];
      const bool extends = covered.cost <= offerCost && covered.start <= position + from &&
                           covered.end + 1 >= position + from;
      if (extends) {
        if (covered.end >= position + to) continue;
        from = covered.end + 1 - position;
        covered = PathState::Covered{offerCost, covered.start, position + to};
      } else {
        covered = PathState::Covered{offerCost, position + from, position + to};
      }
      if (to - from < kFewPositions) {
        for (unsigned reach = from; reach <= to; ++reach) RelaxOne(state, position + reach, offerCost, reach, distance);
        continue;
      }
      state.arriving[(position + from) & kRingMask].push_back(
          RangeOffer{offerCost, position + from, position + to, position, static_cast<uint16_t>(distance)});
    }
  }
}

}  // namespace

std::vector<ImplodeToken> ImplodeOptimalParse(const uint8_t* data, uint32_t size, unsigned mode,
                                              unsigned dictBits, uint32_t history) {
  std::vector<ImplodeToken> trace(size_t{size} + 1);
  PathState state;
  PathStateInit(state, mode, dictBits, &trace, history);
  ImplodeMatchFinder finder;
  ImplodeFinderInit(finder, data, size, state.window);
  ImplodeMatchList matches;
  for (uint32_t position = history; position < size; ++position) {
    const uint64_t cost = Settle(state, position);
    ImplodeFindMatches(finder, position, matches);
    RelaxFrom(state, position, cost, data[position], matches);
  }
  Settle(state, size);

  std::vector<ImplodeToken> tokens;
  for (uint32_t at = size; at > history; at -= trace[at].length) tokens.push_back(trace[at]);
  std::reverse(tokens.begin(), tokens.end());
  return tokens;
}

ImplodeOptimalCosts ImplodeOptimalParseCosts(const uint8_t* data, uint32_t size) {
  std::vector<PathState> states(6);
  for (unsigned mode = 0; mode < 2; ++mode) {
    for (unsigned dictBits = 4; dictBits <= 6; ++dictBits) {
      PathStateInit(states[mode * 3 + dictBits - 4], mode, dictBits, nullptr);
    }
  }
  // One search over the largest window serves all three: a match list is
  // ordered by distance, so each state stops at the first entry beyond its
  // own window.
  ImplodeMatchFinder finder;
  ImplodeFinderInit(finder, data, size, ImplodeMaxWindow);
  ImplodeMatchList matches;
  for (uint32_t position = 0; position < size; ++position) {
    ImplodeFindMatches(finder, position, matches);
    for (PathState& state : states) RelaxFrom(state, position, Settle(state, position), data[position], matches);
  }
  ImplodeOptimalCosts costs{};
  for (unsigned n = 0; n < 6; ++n) costs.bits[n / 3][n % 3] = Settle(states[n], size);
  return costs;
}
