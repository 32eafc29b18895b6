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
  // of the maximum level in total (under one percent on executables).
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
// give it the fewest bits.
ImplodedData ImplodeBest(const uint8_t* data, size_t size, ImplodeLevel level);

// Decoders reject a stream whose first read holds 4 bytes or fewer, and only
// empty input gives such a short stream.
constexpr size_t ImplodeMinUsableStream = 5;

// Whether a file of `fileSize` bytes is worth storing as the imploded
// `streamSize` bytes rather than as itself: the stream must be smaller and
// long enough for every decoder. Otherwise the packer stores the file raw.
bool ImplodedIsWorthStoring(size_t fileSize, size_t streamSize);
