// The packer's encoder for the PKWARE DCL "implode" format, the compressed
// storage method of package records.
//
// A stream is two header bytes (literal mode, dictionary size k), the tokens
// and the end code. Every stream written here decodes with any decoder of
// the format: copies are 2..518 bytes long, length-2 copies reach at most 256
// bytes back, others at most the window (64 * 2^k bytes), none reaches
// before the start of the data, and the stream ends with the end code and
// zero padding. Output depends only on the input bytes and the options.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "pack/implode_codes.h"

// How literals are sent: as plain 8-bit values, or with the format's fixed
// literal code, which is shorter for text and longer for other bytes.
enum ImplodeLiteralMode : uint8_t {
  ImplodeLiteralsPlain = 0,
  ImplodeLiteralsCoded = 1,
};

// Dictionary sizes: k = 4, 5, 6 for windows of 1024, 2048, 4096 bytes.
constexpr unsigned ImplodeMinDictBits = 4;
constexpr unsigned ImplodeMaxDictBits = 6;

enum class ImplodeLevel {
  // A shortest-path parse with the exact token costs over the copies a
  // hash-chain search finds: twice libstorm's speed, within half a percent
  // of the maximum level on every class of input of the benchmarks'
  // held-out corpus.
  Default,
  // The cheapest stream the format allows: a shortest-path parse over every
  // copy the data offers. Several times slower.
  Maximum,
};

// Inputs are limited to what 32-bit positions address.
constexpr size_t ImplodeMaxInputSize = 0xFFFFFFF0u;

// One stream with the parameters it was written with (also its first two
// bytes).
struct ImplodedData {
  std::vector<uint8_t> stream;
  ImplodeLiteralMode mode;
  unsigned dictBits;
};

// Encodes `size` bytes with the given literal mode and dictionary size k
// (4..6). Throws std::invalid_argument for other values and
// std::length_error for inputs above ImplodeMaxInputSize.
std::vector<uint8_t> Implode(const uint8_t* data, size_t size, ImplodeLiteralMode mode, unsigned dictBits,
                             ImplodeLevel level);

// Encodes with the literal mode and dictionary size that suit this input.
// Maximum: the smallest stream of all six choices. Default: one parse with
// the largest window, written with the mode and the smallest dictionary that
// give it the fewest bits; a second parse only where that one's prices show
// the other literal mode or, on short inputs, a smaller window paying.
ImplodedData ImplodeBest(const uint8_t* data, size_t size, ImplodeLevel level);

// Inputs longer than this are encoded in segments of this many bytes, cut
// at fixed offsets from the start. Each segment is parsed on its own (by
// its own worker) with the window's worth of bytes before it as history,
// so its copies may reach back across the cut, and the parts are joined
// into one stream. The cuts depend on the input alone, so the stream is the
// same however many workers made it.
constexpr uint32_t ImplodeSegmentBytes = 1u << 20;
constexpr uint32_t ImplodeSegmentHistory = ImplodeMaxWindow;

// The literal mode of a segmented stream is chosen from all of its bytes
// before any segment is parsed: the mode whose literals cost less.
struct ImplodeModeVote {
  uint64_t codedBits = 0;  // the literals' bits in mode 1
  uint64_t bytes = 0;
};
void ImplodeVoteAdd(ImplodeModeVote& vote, const uint8_t* data, size_t size);
ImplodeLiteralMode ImplodeVotedMode(const ImplodeModeVote& vote);
// A segmented stream uses the largest window throughout.
constexpr unsigned ImplodeSegmentDictBits = ImplodeMaxDictBits;

// The bits of one segment: data[history, history + length), the first
// `history` bytes (at most ImplodeSegmentHistory) being the input's bytes
// just before it.
ImplodeBitString ImplodeSegment(const uint8_t* data, uint32_t history, uint32_t length, ImplodeLiteralMode mode,
                                ImplodeLevel level);

// The whole segmented stream of an input, one segment after the other: what
// the packer's workers make together, for inputs of any length.
ImplodedData ImplodeSegmented(const uint8_t* data, size_t size, ImplodeLevel level);

// Decoders reject a stream whose first read holds 4 bytes or fewer, and only
// empty input gives such a short stream.
constexpr size_t ImplodeMinUsableStream = 5;

// Whether a file of `fileSize` bytes is worth storing as the imploded
// `streamSize` bytes rather than as itself: the stream must be smaller and
// long enough for every decoder. Otherwise the packer stores the file raw.
bool ImplodedIsWorthStoring(size_t fileSize, size_t streamSize);
