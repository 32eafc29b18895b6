#include "pack/implode_encoder.h"

#include <stdexcept>

#include "pack/implode_codes.h"
#include "pack/implode_parse.h"

namespace {

// Search effort of the default level, chosen on a corpus of text, headers,
// Linux and Windows executables.
constexpr ImplodeLazyEffort kDefaultEffort{16, 128, 32};

void CheckOptions(size_t size, unsigned mode, unsigned dictBits) {
  if (mode > ImplodeLiteralsCoded) throw std::invalid_argument("implode: literal mode must be 0 or 1");
  if (dictBits < ImplodeMinDictBits || dictBits > ImplodeMaxDictBits) {
    throw std::invalid_argument("implode: dictionary size must be 4, 5 or 6");
  }
  if (size > ImplodeMaxInputSize) throw std::length_error("implode: input too large");
}

uint32_t LiteralCostGuide(const uint8_t* data, size_t size, unsigned mode) {
  return ImplodeAverageLiteralCost16(data, size, mode);
}

std::vector<ImplodeToken> Parse(const uint8_t* data, uint32_t size, unsigned mode, unsigned dictBits,
                                ImplodeLevel level) {
  if (level == ImplodeLevel::Maximum) return ImplodeOptimalParse(data, size, mode, dictBits);
  return ImplodeLazyParse(data, size, dictBits, LiteralCostGuide(data, size, mode), kDefaultEffort);
}

ImplodedData Imploded(const uint8_t* data, const std::vector<ImplodeToken>& tokens, unsigned mode,
                      unsigned dictBits) {
  return ImplodedData{ImplodeWriteStream(data, tokens, mode, dictBits), static_cast<ImplodeLiteralMode>(mode),
                      dictBits};
}

// Default level: one lazy parse per dictionary size, guided by the literal
// mode that is cheaper over the whole input; each parse is then priced in
// both modes.
ImplodedData BestLazy(const uint8_t* data, uint32_t size) {
  const uint32_t plainCost = LiteralCostGuide(data, size, ImplodeLiteralsPlain);
  const uint32_t codedCost = LiteralCostGuide(data, size, ImplodeLiteralsCoded);
  const uint32_t guide = codedCost < plainCost ? codedCost : plainCost;
  std::vector<ImplodeToken> bestTokens;
  uint64_t bestBits = UINT64_MAX;
  unsigned bestMode = 0, bestDictBits = ImplodeMinDictBits;
  for (unsigned dictBits = ImplodeMinDictBits; dictBits <= ImplodeMaxDictBits; ++dictBits) {
    std::vector<ImplodeToken> tokens = ImplodeLazyParse(data, size, dictBits, guide, kDefaultEffort);
    bool improved = false;
    for (unsigned mode = 0; mode <= 1; ++mode) {
      const uint64_t bits = ImplodeParseBits(data, tokens, mode, dictBits);
      if (bits < bestBits) {
        bestBits = bits;
        bestMode = mode;
        bestDictBits = dictBits;
        improved = true;
      }
    }
    if (improved) bestTokens = std::move(tokens);
  }
  return Imploded(data, bestTokens, bestMode, bestDictBits);
}

// Maximum level: the optimal costs of all six choices come from one pass;
// only the winner's parse is traced.
ImplodedData BestOptimal(const uint8_t* data, uint32_t size) {
  const ImplodeOptimalCosts costs = ImplodeOptimalParseCosts(data, size);
  unsigned bestMode = 0, bestDictBits = ImplodeMinDictBits;
  for (unsigned mode = 0; mode <= 1; ++mode) {
    for (unsigned dictBits = ImplodeMinDictBits; dictBits <= ImplodeMaxDictBits; ++dictBits) {
      if (costs.bits[mode][dictBits - 4] < costs.bits[bestMode][bestDictBits - 4]) {
        bestMode = mode;
        bestDictBits = dictBits;
      }
    }
  }
  return Imploded(data, ImplodeOptimalParse(data, size, bestMode, bestDictBits), bestMode, bestDictBits);
}

}  // namespace

std::vector<uint8_t> Implode(const uint8_t* data, size_t size, ImplodeLiteralMode mode, unsigned dictBits,
                             ImplodeLevel level) {
  CheckOptions(size, mode, dictBits);
  const uint32_t size32 = static_cast<uint32_t>(size);
  return ImplodeWriteStream(data, Parse(data, size32, mode, dictBits, level), mode, dictBits);
}

ImplodedData ImplodeBest(const uint8_t* data, size_t size, ImplodeLevel level) {
  CheckOptions(size, ImplodeLiteralsPlain, ImplodeMinDictBits);
  const uint32_t size32 = static_cast<uint32_t>(size);
  return level == ImplodeLevel::Maximum ? BestOptimal(data, size32) : BestLazy(data, size32);
}

bool ImplodedIsWorthStoring(size_t fileSize, size_t streamSize) {
  return streamSize < fileSize && streamSize >= ImplodeMinUsableStream;
}
