// Decoder of LZMA streams (the solid blocks of LZMA records, base/format.h),
// for the stub and the tool alike: fixed tables in one plain record, the
// window a buffer the caller owns, input and output in memory. No allocation.
//
// The caller drives it in runs: a run decodes into the window up to a limit
// and from input up to a limit; the caller then writes out what the window
// took, moves on to the window's start when it is full, and brings more
// input. Corrupt data is found where it shows: a copy reaching before the
// block's first byte, an end marker, a first coder byte that is not zero.
#pragma once

#include <stdint.h>

#include "base/format.h"

// A run may read this many bytes past its input limit to finish the symbol
// it began before the limit (one byte per coded bit at most): the caller
// keeps that many readable bytes there, zeros past the end of the input.
constexpr uint32_t LzmaSymbolInput = 64;

// The length coder of matches and of repeated matches.
struct LzmaLengthProbs {
  uint16_t choice;
  uint16_t choice2;
  uint16_t low[1u << LzmaMostPositionBits][8];
  uint16_t mid[1u << LzmaMostPositionBits][8];
  uint16_t high[256];
};

// The adaptive probabilities of a block, all 11-bit.
struct LzmaProbs {
  uint16_t isMatch[12][1u << LzmaMostPositionBits];
  uint16_t isRep[12];
  uint16_t isRepG0[12];
  uint16_t isRepG1[12];
  uint16_t isRepG2[12];
  uint16_t isRep0Long[12][1u << LzmaMostPositionBits];
  uint16_t slot[4][64];
  uint16_t special[1 + 114];  // reversed low bits of distances 4 to 127
  uint16_t align[16];
  LzmaLengthProbs length;
  LzmaLengthProbs repLength;
  uint16_t literal[0x300u << LzmaMostLiteralBits];
};

struct LzmaDecoder {
  // The window: the block's last dictSize bytes, dictPos the next to fill.
  uint8_t* dict;
  uint32_t dictSize;
  uint32_t dictPos;
  uint32_t dictFull;  // 1 once the window has been filled to its end: every byte is history
  uint32_t position;  // bytes decoded in the block, modulo 2^32 (its low bits select contexts)
  uint32_t lc, lp, pb;
  uint32_t range, code;
  uint32_t state;
  uint32_t rep[4];
  uint32_t pendingLength;  // bytes of the last copy still to come (the window's limit cut it)
  LzmaProbs probs;
};

// Reads the properties of a block; false when the coding is out of range
// (lc + lp above LzmaMostLiteralBits, pb above LzmaMostPositionBits) or the
// dictionary size outside LzmaLeastDictionary..LzmaMostDictionary.
bool LzmaReadProperties(const uint8_t bytes[sizeof(LzmaBlockProperties)], LzmaBlockProperties* properties);
// Starts a block with checked properties: fresh tables and state, an empty
// window of properties.dictionarySize bytes at `dict`.
void LzmaStartBlock(LzmaDecoder* decoder, const LzmaBlockProperties& properties, uint8_t* dict);
// Starts the range coder from the block's first five stream bytes; false
// when the first of them is not zero.
bool LzmaStartCoder(LzmaDecoder* decoder, const uint8_t bytes[5]);

// Decodes symbols while dictPos is below dictLimit (at most dictSize) and
// *input below inputLimit; a copy that would pass dictLimit is finished by
// the next run. *input moves past the bytes taken. False on corrupt data.
bool LzmaDecodeRun(LzmaDecoder* decoder, uint32_t dictLimit, const uint8_t** input, const uint8_t* inputLimit);
// Ends a block after its last symbol: the range normalised once more (one
// byte at most from *input), as the encoder's flush leaves it. False unless
// the code is then zero, as it is at the end of an intact stream.
bool LzmaFinishBlock(LzmaDecoder* decoder, const uint8_t** input);
