#include "pack/implode_encoder.h"

#include <algorithm>
#include <stdexcept>

#include "pack/implode_codes.h"
#include "pack/implode_parse.h"

namespace {

void CheckOptions(size_t size, unsigned mode, unsigned dictBits) {
  if (mode > ImplodeLiteralsCoded) throw std::invalid_argument("implode: literal mode must be 0 or 1");
  if (dictBits < ImplodeMinDictBits || dictBits > ImplodeMaxDictBits) {
    throw std::invalid_argument("implode: dictionary size must be 4, 5 or 6");
  }
  if (size > ImplodeMaxInputSize) throw std::length_error("implode: input too large");
}

std::vector<ImplodeToken> Parse(const uint8_t* data, uint32_t size, unsigned mode, unsigned dictBits,
                                ImplodeLevel level, uint32_t history = 0) {
  if (level == ImplodeLevel::Maximum) return ImplodeOptimalParse(data, size, mode, dictBits, history);
  return ImplodePricedParse(data, size, mode, dictBits, ImplodeDefaultEffort, history);
}

ImplodedData Imploded(const uint8_t* data, const std::vector<ImplodeToken>& tokens, unsigned mode,
                      unsigned dictBits) {
  return ImplodedData{ImplodeWriteStream(data, tokens, mode, dictBits), static_cast<ImplodeLiteralMode>(mode),
                      dictBits};
}

// The literal mode whose literals cost less over the whole input: the
// better guess for the mode of the whole stream.
unsigned CheaperLiteralMode(const uint8_t* data, uint32_t size) {
  ImplodeModeVote vote;
  ImplodeVoteAdd(vote, data, size);
  return ImplodeVotedMode(vote);
}

// The literal mode and dictionary size of the smallest of the six costs,
// bits[mode][dictBits - 4]. *mode and *dictBits come in as the choice that
// wins ties with it.
void PickCheapest(const uint64_t (&bits)[2][3], unsigned* mode, unsigned* dictBits) {
  for (unsigned m = 0; m <= 1; ++m) {
    for (unsigned k = ImplodeMinDictBits; k <= ImplodeMaxDictBits; ++k) {
      if (bits[m][k - 4] < bits[*mode][*dictBits - 4]) {
        *mode = m;
        *dictBits = k;
      }
    }
  }
}

// A priced parse for one mode and window, and the cheapest choice of mode
// and dictionary size that writes its tokens.
struct PricedChoice {
  std::vector<ImplodeToken> tokens;
  unsigned mode;
  unsigned dictBits;
  uint64_t bits;
};

PricedChoice PricedParse(const uint8_t* data, uint32_t size, unsigned mode, unsigned dictBits) {
  PricedChoice choice{ImplodePricedParse(data, size, mode, dictBits, ImplodeDefaultEffort), mode, dictBits, 0};
  const ImplodeAllParseBits priced = ImplodeParseBitsForAll(data, choice.tokens);
  PickCheapest(priced.bits, &choice.mode, &choice.dictBits);
  choice.bits = priced.bits[choice.mode][choice.dictBits - 4];
  return choice;
}

void KeepCheaper(PricedChoice& best, PricedChoice&& other) {
  if (other.bits < best.bits) best = std::move(other);
}

// A smaller window is worth a parse of its own when the best tokens so far,
// their copies beyond it sent as literals, cost no more than they do now:
// its nearer copies cost a bit or two less, which on small inputs
// can outweigh the copies it loses. Beyond this length no input of the
// benchmarks' corpora gained from it, and pricing it costs a pass over the
// tokens.
constexpr uint32_t kSmallerWindowInputs = 128 * 1024;

// Default level: a priced parse with the largest window, guided by the
// cheaper literal mode; its tokens are then priced in both modes and with
// every smaller dictionary whose window holds all their copies. A second
// parse is made only where the first one's prices say it pays: in the other
// literal mode when that prices cheaper (the vote counts every byte, the
// stream only its literals), and with a smaller window as above. Most
// inputs take one parse.
ImplodedData BestPriced(const uint8_t* data, uint32_t size) {
  const unsigned voted = CheaperLiteralMode(data, size);
  PricedChoice best = PricedParse(data, size, voted, ImplodeMaxDictBits);
  if (best.mode != voted) KeepCheaper(best, PricedParse(data, size, best.mode, ImplodeMaxDictBits));
  for (unsigned dictBits = ImplodeMaxDictBits - 1; size <= kSmallerWindowInputs && dictBits >= ImplodeMinDictBits;
       --dictBits) {
    if (best.dictBits <= dictBits) continue;
    if (ImplodeParseBitsWithin(data, best.tokens, best.mode, dictBits) > best.bits) continue;
    KeepCheaper(best, PricedParse(data, size, best.mode, dictBits));
  }
  return Imploded(data, best.tokens, best.mode, best.dictBits);
}

// Maximum level: the optimal costs of all six choices come from one pass;
// only the winner's parse is traced.
ImplodedData BestOptimal(const uint8_t* data, uint32_t size) {
  const ImplodeOptimalCosts costs = ImplodeOptimalParseCosts(data, size);
  unsigned bestMode = 0, bestDictBits = ImplodeMinDictBits;
  PickCheapest(costs.bits, &bestMode, &bestDictBits);
  return Imploded(data, ImplodeOptimalParse(data, size, bestMode, bestDictBits), bestMode, bestDictBits);
}

}  // namespace

void ImplodeVoteAdd(ImplodeModeVote& vote, const uint8_t* data, size_t size) {
  for (size_t n = 0; n < size; ++n) vote.codedBits += ImplodeLiteralBits(ImplodeLiteralsCoded, data[n]);
  vote.bytes += size;
}

ImplodeLiteralMode ImplodeVotedMode(const ImplodeModeVote& vote) {
  return vote.codedBits < uint64_t{9} * vote.bytes ? ImplodeLiteralsCoded : ImplodeLiteralsPlain;
}

ImplodeBitString ImplodeSegment(const uint8_t* data, uint32_t history, uint32_t length, ImplodeLiteralMode mode,
                                ImplodeLevel level) {
  if (history > ImplodeSegmentHistory || length > ImplodeSegmentBytes)
    throw std::length_error("implode: segment or history too long");
  const std::vector<ImplodeToken> tokens =
      Parse(data, history + length, mode, ImplodeSegmentDictBits, level, history);
  return ImplodeWriteTokens(data + history, tokens, mode, ImplodeSegmentDictBits);
}

ImplodedData ImplodeSegmented(const uint8_t* data, size_t size, ImplodeLevel level) {
  ImplodeModeVote vote;
  ImplodeVoteAdd(vote, data, size);
  ImplodedData imploded{{}, ImplodeVotedMode(vote), ImplodeSegmentDictBits};
  ImplodeStreamJoin join;
  ImplodeJoinStart(join, imploded.mode, imploded.dictBits, imploded.stream);
  for (size_t start = 0; start < size; start += ImplodeSegmentBytes) {
    const uint32_t history = static_cast<uint32_t>(std::min<size_t>(start, ImplodeSegmentHistory));
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(size - start, ImplodeSegmentBytes));
    ImplodeJoinBits(join, ImplodeSegment(data + start - history, history, length, imploded.mode, level),
                    imploded.stream);
  }
  ImplodeJoinEnd(join, imploded.stream);
  return imploded;
}

std::vector<uint8_t> Implode(const uint8_t* data, size_t size, ImplodeLiteralMode mode, unsigned dictBits,
                             ImplodeLevel level) {
  CheckOptions(size, mode, dictBits);
  const uint32_t size32 = static_cast<uint32_t>(size);
  return ImplodeWriteStream(data, Parse(data, size32, mode, dictBits, level), mode, dictBits);
}

ImplodedData ImplodeBest(const uint8_t* data, size_t size, ImplodeLevel level) {
  CheckOptions(size, ImplodeLiteralsPlain, ImplodeMinDictBits);
  const uint32_t size32 = static_cast<uint32_t>(size);
  return level == ImplodeLevel::Maximum ? BestOptimal(data, size32) : BestPriced(data, size32);
}

bool ImplodedIsWorthStoring(size_t fileSize, size_t streamSize) {
  return streamSize < fileSize && streamSize >= ImplodeMinUsableStream;
}
