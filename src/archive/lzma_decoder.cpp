// The LZMA decoder: a range decoder over adaptive binary probabilities, and
// the literal, match and repeated-match symbols they code. The hot state
// (range, code, input, window position) lives in locals for the whole run.
#include "archive/lzma_decoder.h"

namespace {

// Each normalisation shifts in at most one byte, which is enough because a coded or direct bit is
// only ever taken after the range has been brought back to at least 2^24.
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kProbBits = 11;
constexpr uint32_t kProbOne = 1u << kProbBits;
// Each bit moves its probability by 1/32 of the way: from 1024, a zero bit gives 1056 and a one
// bit 992. The rounding down keeps values within 31 to 2017, so neither bit value ever becomes
// impossible to code.
constexpr uint32_t kMoveBits = 5;
constexpr uint32_t kLiteralStates = 7;  // states below it follow a literal
constexpr uint32_t kEndSlotModel = 14;  // slots from it on send their middle bits direct
constexpr uint32_t kMatchMinLength = 2;

// Literals lead back to state 0 in steps: 7 goes to 4, then 1, then 0; 10 goes to 4 first, and 11
// to 5.
inline uint32_t StateAfterLiteral(uint32_t state) { return state < 4 ? 0 : state < 10 ? state - 3 : state - 6; }

}  // namespace

// The coding byte packs (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0 and pb 2. The output is filled
// in even when the result is false.
bool LzmaReadProperties(const uint8_t bytes[sizeof(LzmaBlockProperties)], LzmaBlockProperties* properties) {
  properties->coding = bytes[0];
  properties->dictionarySize = bytes[1] | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]} << 16 | uint32_t{bytes[4]} << 24;
  uint32_t coding = properties->coding;
  const uint32_t lc = coding % 9;
  coding /= 9;
  const uint32_t lp = coding % 5;
  const uint32_t pb = coding / 5;
  // These limits are also the table bounds: lc + lp sizes the literal table and pb the
  // per-position rows, so decoding with unchecked properties could index past them.
  return coding < 25 && lc + lp <= LzmaMostLiteralBits && pb <= LzmaMostPositionBits &&
         properties->dictionarySize >= LzmaLeastDictionary && properties->dictionarySize <= LzmaMostDictionary;
}

// The code stays zero here, so LzmaStartCoder must follow before the first run. The window is not
// cleared: dictPos and dictFull at zero make the distance checks refuse bytes not yet written.
void LzmaStartBlock(LzmaDecoder* decoder, const LzmaBlockProperties& properties, uint8_t* dict) {
  decoder->dict = dict;
  decoder->dictSize = properties.dictionarySize;
  decoder->dictPos = 0;
  decoder->dictFull = 0;
  decoder->position = 0;
  decoder->lc = properties.coding % 9;
  decoder->lp = properties.coding / 9 % 5;
  decoder->pb = properties.coding / 45;
  decoder->range = 0xFFFFFFFFu;
  decoder->code = 0;
  decoder->state = 0;
  decoder->rep[0] = decoder->rep[1] = decoder->rep[2] = decoder->rep[3] = 0;
  decoder->pendingLength = 0;
  // Fills the tables as one flat array with even odds (1024 of 2048), which works only while every
  // member of LzmaProbs is made of uint16_t.
  uint16_t* prob = reinterpret_cast<uint16_t*>(&decoder->probs);
  for (uint32_t i = 0; i < sizeof decoder->probs / sizeof *prob; i++) prob[i] = kProbOne / 2;
}

bool LzmaStartCoder(LzmaDecoder* decoder, const uint8_t bytes[5]) {
  decoder->range = 0xFFFFFFFFu;
  decoder->code = uint32_t{bytes[1]} << 24 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 8 | bytes[4];
  return bytes[0] == 0;
}

// The range decoder's steps, on the run's locals `range`, `code` and `in`.
#define NORMALIZE()                    \
  if (range < kTop) {                  \
    range <<= 8;                       \
    code = (code << 8) | *in++;        \
  }
// Decodes one bit with probability *p into `bit` (0 or 1) and adapts *p.
#define DECODE_BIT(p, bit)                                 \
  do {                                                     \
    NORMALIZE();                                           \
    uint32_t prob_ = *(p);                                 \
    uint32_t bound_ = (range >> kProbBits) * prob_;        \
    if (code < bound_) {                                   \
      range = bound_;                                      \
      *(p) = static_cast<uint16_t>(prob_ + ((kProbOne - prob_) >> kMoveBits)); \
      bit = 0;                                             \
    } else {                                               \
      range -= bound_;                                     \
      code -= bound_;                                      \
      *(p) = static_cast<uint16_t>(prob_ - (prob_ >> kMoveBits)); \
      bit = 1;                                             \
    }                                                      \
  } while (0)
// Walks a bit tree: symbol starts at 1 and takes one bit per level.
#define TREE_BIT(probs, symbol)         \
  do {                                  \
    uint32_t b_;                        \
    DECODE_BIT(&(probs)[symbol], b_);   \
    symbol = (symbol << 1) | b_;        \
  } while (0)

namespace {

// Carries the coder's locals into the helpers and back. The macros work on variables named range,
// code and in, so each helper unpacks them first and must store them again before it returns.
struct RunState {
  uint32_t range, code;
  const uint8_t* in;
};

// A length symbol (0 to 271, before the minimum match length is added).
inline uint32_t DecodeLength(RunState& rs, LzmaLengthProbs* probs, uint32_t posState) {
  uint32_t range = rs.range, code = rs.code;
  const uint8_t* in = rs.in;
  uint32_t bit, symbol = 1, base;
  DECODE_BIT(&probs->choice, bit);
  if (!bit) {
    TREE_BIT(probs->low[posState], symbol);
    TREE_BIT(probs->low[posState], symbol);
    TREE_BIT(probs->low[posState], symbol);
    // Three tree bits leave symbol at 8 to 15, its leading 1 included. The unsigned base wraps, so
    // the sum comes out as 0 to 7.
    base = 0 - 8;
  } else {
    DECODE_BIT(&probs->choice2, bit);
    if (!bit) {
      TREE_BIT(probs->mid[posState], symbol);
      TREE_BIT(probs->mid[posState], symbol);
      TREE_BIT(probs->mid[posState], symbol);
      // Here the leading 1 is worth just the 8 this group starts at, so 8 to 15 stands as it is.
      base = 8 - 8;
    } else {
      for (int i = 0; i < 8; i++) TREE_BIT(probs->high, symbol);
      // Eight tree bits leave 256 to 511, which becomes 16 to 271.
      base = 16 - 256;
    }
  }
  rs.range = range;
  rs.code = code;
  rs.in = in;
  return symbol + base;
}

// The distance of a new match, minus one, for a length symbol `length`.
inline uint32_t DecodeDistance(RunState& rs, LzmaProbs* probs, uint32_t length) {
  uint32_t range = rs.range, code = rs.code;
  const uint8_t* in = rs.in;
  // Matches of 2, 3 and 4 bytes have slot tables of their own; all longer ones share the fourth.
  uint16_t* slotProbs = probs->slot[length < 3 ? length : 3];
  uint32_t slot = 1;
  for (int i = 0; i < 6; i++) TREE_BIT(slotProbs, slot);
  slot -= 64;
  uint32_t distance = slot;
  if (slot >= 4) {
    const uint32_t directBits = (slot >> 1) - 1;
    // The slot gives the top two bits and the number of bits below them: slot 5 starts at 6 with
    // one low bit, slot 13 at 96 with five. Slots 0 to 3 are the distance itself.
    distance = (2 | (slot & 1)) << directBits;
    uint16_t* reversed;
    uint32_t reversedBits;
    if (slot < kEndSlotModel) {
      // The trees lie packed end to end, and m starts at 1: slot 4 uses entry 1, slot 5 entry 2,
      // slot 6 entries 3 to 5, and slot 13 ends at entry 114, the table's last.
      reversed = probs->special + distance - slot;
      reversedBits = directBits;
    } else {
      // Even-odds bits, highest first, down to bit 4; the align tree supplies the last four. Slot
      // 14 has six low bits, so two are read here, for bits 5 and 4.
      for (uint32_t i = directBits - 4; i > 0; i--) {
        NORMALIZE();
        range >>= 1;
        // code >= range: a one bit, taken off code (branch-free).
        code -= range;
        // If the subtraction went below zero, the top bit is set and the mask is all ones: range
        // is added back and mask + 1 adds nothing to the distance. Otherwise the mask is zero and
        // a one bit is added.
        const uint32_t mask = 0u - (code >> 31);
        code += range & mask;
        distance += (mask + 1) << (i + 3);
      }
      reversed = probs->align;
      reversedBits = 4;
    }
    // These trees send the lowest bit first, so m picks the probability while bit i goes straight
    // to its place in the distance.
    uint32_t m = 1;
    for (uint32_t i = 0; i < reversedBits; i++) {
      uint32_t bit;
      DECODE_BIT(&reversed[m], bit);
      m = (m << 1) | bit;
      distance |= bit << i;
    }
  }
  rs.range = range;
  rs.code = code;
  rs.in = in;
  return distance;
}

}  // namespace

// May move *input past the record's real bytes into the zeros after them, so the caller compares
// it with the end afterwards. A copy still pending means the record's size cut a match short,
// which fails too.
bool LzmaFinishBlock(LzmaDecoder* decoder, const uint8_t** input) {
  if (decoder->range < kTop) {
    decoder->range <<= 8;
    decoder->code = (decoder->code << 8) | *(*input)++;
  }
  return decoder->code == 0 && decoder->pendingLength == 0;
}

bool LzmaDecodeRun(LzmaDecoder* decoder, uint32_t dictLimit, const uint8_t** input, const uint8_t* inputLimit) {
  uint8_t* const dict = decoder->dict;
  const uint32_t dictSize = decoder->dictSize;
  uint32_t dictPos = decoder->dictPos;
  uint32_t position = decoder->position;
  uint32_t state = decoder->state;
  uint32_t rep0 = decoder->rep[0], rep1 = decoder->rep[1], rep2 = decoder->rep[2], rep3 = decoder->rep[3];
  uint32_t pending = decoder->pendingLength;
  LzmaProbs* const probs = &decoder->probs;
  const uint32_t pbMask = (1u << decoder->pb) - 1;
  const uint32_t lpMask = (1u << decoder->lp) - 1;
  const uint32_t lc = decoder->lc;
  uint32_t range = decoder->range, code = decoder->code;
  const uint8_t* in = *input;
  bool ok = true;

  for (;;) {
    // A copy: from rep0 + 1 bytes back, as far as the window's limit lets it.
    if (pending > 0) {
      // A pending copy goes first because it needs no input: it can finish even when *input is
      // already at its limit. dictLimit must not be below dictPos.
      const uint32_t room = dictLimit - dictPos;
      const uint32_t count = pending < room ? pending : room;
      // rep0 is the distance minus one. With dictPos 2, rep0 4 and a window of 4096, the copy
      // starts at 4093, near the end of the previous pass.
      uint32_t from = dictPos >= rep0 + 1 ? dictPos - rep0 - 1 : dictPos + dictSize - rep0 - 1;
      pending -= count;
      position += count;
      if (from + count <= dictSize) {  // no wrap: forward, overlapping as copies do
        const uint8_t* source = dict + from;
        uint8_t* target = dict + dictPos;
        // Must go byte by byte: with rep0 0 each byte read is the one just written, so the last
        // byte repeats.
        for (uint32_t i = 0; i < count; i++) target[i] = source[i];
      } else {
        // Only the source can wrap; the target stays below dictLimit, which is at most dictSize.
        for (uint32_t i = 0; i < count; i++) {
          dict[dictPos + i] = dict[from];
          if (++from == dictSize) from = 0;
        }
      }
      dictPos += count;
    }
    // Tested between symbols only, so a symbol once begun is read to its end, past inputLimit if
    // need be.
    if (dictPos >= dictLimit || in >= inputLimit) break;

    const uint32_t posState = position & pbMask;
    uint32_t bit;
    DECODE_BIT(&probs->isMatch[state][posState], bit);
    if (!bit) {
      // A literal, in the context of the byte before it.
      const uint32_t previous = dictPos > 0 ? dict[dictPos - 1] : decoder->dictFull ? dict[dictSize - 1] : 0;
      // Each context has 0x300 entries: 0x100 for plain bits and two sets of 0x100 for steered
      // ones. With lc 3 and lp 0, a previous byte of 0x61 selects context 3.
      uint16_t* literal = probs->literal + 0x300 * (((position & lpMask) << lc) + (previous >> (8 - lc)));
      uint32_t symbol = 1;
      if (state >= kLiteralStates) {
        // After a match: steered by the byte the last distance points at,
        // until the first bit that differs from it.
        const uint32_t at = dictPos >= rep0 + 1 ? dictPos - rep0 - 1 : dictPos + dictSize - rep0 - 1;
        uint32_t matchByte = dict[at];
        do {
          const uint32_t matchBit = (matchByte >> 7) & 1;
          matchByte <<= 1;
          DECODE_BIT(&literal[((1 + matchBit) << 8) + symbol], bit);
          symbol = (symbol << 1) | bit;
          if (matchBit != bit) break;
        } while (symbol < 0x100);
      }
      while (symbol < 0x100) TREE_BIT(literal, symbol);
      dict[dictPos++] = static_cast<uint8_t>(symbol);
      position++;
      state = StateAfterLiteral(state);
      continue;
    }
    RunState rs;
    uint32_t length;
    DECODE_BIT(&probs->isRep[state], bit);
    if (!bit) {
      // The length has to come first, as it selects the slot table for the distance.
      rs = RunState{range, code, in};
      length = DecodeLength(rs, &probs->length, posState);
      const uint32_t distance = DecodeDistance(rs, probs, length);
      range = rs.range;
      code = rs.code;
      in = rs.in;
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = distance;
      state = state < kLiteralStates ? 7 : 10;
    } else {
      DECODE_BIT(&probs->isRepG0[state], bit);
      if (!bit) {
        DECODE_BIT(&probs->isRep0Long[state][posState], bit);
        if (!bit) {
          // One byte from the last distance.
          state = state < kLiteralStates ? 9 : 11;
          pending = 1;
          // Catches a repeat at the block's very start too: rep0 and dictPos are both 0 there.
          if (rep0 >= (decoder->dictFull ? dictSize : dictPos)) {
            ok = false;
            break;
          }
          continue;
        }
      } else {
        // The chosen distance moves to the front and those before it shift down: from a, b, c, d,
        // choosing c gives c, a, b, d, and choosing d gives d, a, b, c.
        uint32_t distance;
        DECODE_BIT(&probs->isRepG1[state], bit);
        if (!bit) {
          distance = rep1;
        } else {
          DECODE_BIT(&probs->isRepG2[state], bit);
          if (!bit) {
            distance = rep2;
          } else {
            distance = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = distance;
      }
      rs = RunState{range, code, in};
      length = DecodeLength(rs, &probs->repLength, posState);
      range = rs.range;
      code = rs.code;
      in = rs.in;
      state = state < kLiteralStates ? 8 : 11;
    }
    // Also refuses the end marker (distance 2^32 - 1): blocks have none.
    if (rep0 >= (decoder->dictFull ? dictSize : dictPos)) {
      ok = false;
      break;
    }
    // Nothing is copied yet: the next turn of the loop does it, as far as dictLimit, and leaves
    // the rest to the next run.
    pending = length + kMatchMinLength;
  }

  // Stored on failure as well as success; the next run resumes from these fields, even in the
  // middle of a copy.
  decoder->dictPos = dictPos;
  decoder->position = position;
  decoder->state = state;
  decoder->rep[0] = rep0;
  decoder->rep[1] = rep1;
  decoder->rep[2] = rep2;
  decoder->rep[3] = rep3;
  decoder->pendingLength = pending;
  decoder->range = range;
  decoder->code = code;
  *input = in;
  return ok;
}
