// Fuzzes the implode decoder through its callbacks. The first input byte
// picks how the input is cut into read pieces; the rest is the stream.
// Checks: the result is a known code, requests and delivered blocks keep to
// their sizes, delivered bytes come from inside the work area, header
// failures deliver nothing, and any other chunking gives the same result and
// output as long as the first block holds more than 4 bytes. Every decoding
// runs with both widths of the bit accumulator (32 bits is the i686 stub's),
// which must agree on the result and every output byte.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "archive/explode.h"

namespace {

struct Run {
  const uint8_t* data;
  size_t size;
  size_t at;
  std::vector<uint32_t> pieces;
  size_t calls;
  bool saidNoMore;
  const char* area;
  std::vector<uint8_t> out;
  bool lastBlockSeen;  // a block shorter than 4,096 bytes must be the last
};

void Check(bool ok) {
  if (!ok) abort();
}

uint32_t Read(char* buffer, uint32_t* size, void* context) {
  Run& r = *static_cast<Run*>(context);
  Check(!r.saidNoMore);
  Check(*size <= ExplodeInputChunk && *size > 0);
  const size_t give = std::min<size_t>({*size, r.pieces[r.calls % r.pieces.size()], r.size - r.at});
  ++r.calls;
  std::copy(r.data + r.at, r.data + r.at + give, buffer);
  r.at += give;
  r.saidNoMore = give == 0;
  return static_cast<uint32_t>(give);
}

void Write(char* buffer, uint32_t* size, void* context) {
  Run& r = *static_cast<Run*>(context);
  Check(!r.lastBlockSeen);
  Check(*size > 0 && *size <= ExplodeOutputBlock);
  Check(buffer >= r.area && buffer + *size <= r.area + ExplodeWorkAreaSize);
  if (*size < ExplodeOutputBlock) r.lastBlockSeen = true;
  r.out.insert(r.out.end(), buffer, buffer + *size);
}

struct Outcome {
  uint32_t result;
  std::vector<uint8_t> out;
  size_t firstBlock;
};

Outcome Decode(unsigned accumulatorBits, const uint8_t* data, size_t size, std::vector<uint32_t> pieces) {
  // Exactly the work area, so that the sanitizer sees any step outside it.
  std::vector<char> area(ExplodeWorkAreaSize, static_cast<char>(0xA5));
  Run run{data, size, 0, std::move(pieces), 0, false, area.data(), {}, false};
  const auto explode = accumulatorBits == 32 ? ExplodeWithAccumulator<32> : ExplodeWithAccumulator<64>;
  const ExplodeResult result = explode(Read, Write, area.data(), &run);
  const size_t firstBlock = std::min<size_t>({size, run.pieces[0], ExplodeInputChunk});
  return Outcome{result, std::move(run.out), firstBlock};
}

Outcome DecodeWithBothWidths(const uint8_t* data, size_t size, const std::vector<uint32_t>& pieces) {
  Outcome wide = Decode(64, data, size, pieces);
  const Outcome narrow = Decode(32, data, size, pieces);
  Check(narrow.result == wide.result);
  Check(narrow.out == wide.out);
  return wide;
}

const uint32_t kFirstPieces[4] = {ExplodeInputChunk, 5, 1, 64};
const std::vector<uint32_t> kLaterPieces[8] = {{2048}, {1}, {2}, {3, 7}, {13}, {100, 1}, {2047}, {511, 4}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = input[0];
  const uint8_t* stream = input + 1;
  const size_t streamSize = size - 1;

  std::vector<uint32_t> pieces = {kFirstPieces[selector & 3]};
  const std::vector<uint32_t>& later = kLaterPieces[(selector >> 2) & 7];
  pieces.insert(pieces.end(), later.begin(), later.end());

  const Outcome a = DecodeWithBothWidths(stream, streamSize, pieces);
  Check(a.result <= ExplodeBadData);
  if (a.firstBlock <= 4) Check(a.result == ExplodeShortFirstBlock);
  if (a.result == ExplodeBadDictionary || a.result == ExplodeBadLiteralCoding ||
      a.result == ExplodeShortFirstBlock)
    Check(a.out.empty());

  // The same stream in whole requests, and a byte at a time after the header.
  for (const std::vector<uint32_t>& other : {std::vector<uint32_t>{ExplodeInputChunk}, std::vector<uint32_t>{5, 1}}) {
    const Outcome b = DecodeWithBothWidths(stream, streamSize, other);
    if (a.firstBlock > 4 && b.firstBlock > 4) {
      Check(a.result == b.result);
      Check(a.out == b.out);
    }
  }
  return 0;
}
