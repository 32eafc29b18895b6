// Fuzzes the LZMA decoder as the data stage drives it. The first byte is the
// block's coding, the second picks the window (4 to 64 KiB), the next two
// the bytes to decode (up to 64 KiB), the rest is the stream. It is decoded
// twice, fed in pieces of two sizes, with the window wrapping, and ended as
// a block's last record is when its last piece has come. Checks: the
// decoder never writes outside the window nor reads past its input limit
// further than LzmaSymbolInput (the buffers are exactly that large, so
// AddressSanitizer sees any stray access), and both feedings agree on the
// outcome and every byte.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "archive/lzma_decoder.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

struct Outcome {
  bool ok;
  bool finishTried;  // the bytes ended with the last piece: the block's end was checked
  bool finished;     // the block's end as the flush leaves it, after the last byte
  std::vector<uint8_t> out;
};

// As lzma_data.cpp: pieces of `piece` bytes with the rest moved to the front,
// zeros after the last byte, symbols started short of the end while more is
// to come and up to the end in the last piece.
Outcome Decode(const uint8_t* coding, const uint8_t* stream, size_t size, uint32_t window, size_t wanted,
               size_t piece) {
  Outcome outcome{false, false, false, {}};
  LzmaBlockProperties properties;
  if (!LzmaReadProperties(coding, &properties)) return outcome;
  std::unique_ptr<LzmaDecoder> decoder(new LzmaDecoder);
  std::unique_ptr<uint8_t[]> dict(new uint8_t[window]);
  LzmaStartBlock(decoder.get(), properties, dict.get());
  if (size < 5 || !LzmaStartCoder(decoder.get(), stream)) return outcome;
  size_t fed = 5;
  std::vector<uint8_t> kept;
  while (outcome.out.size() < wanted) {
    const size_t more = std::min(piece, size - fed);
    std::vector<uint8_t> buffer(kept);
    buffer.insert(buffer.end(), stream + fed, stream + fed + more);
    fed += more;
    const size_t real = buffer.size();
    const bool last = fed == size;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[real + LzmaSymbolInput]());
    std::copy(buffer.begin(), buffer.end(), exact.get());
    const uint8_t* in = exact.get();
    const uint8_t* limit = exact.get() + (last ? real + 1 : real - LzmaSymbolInput);
    for (;;) {
      const uint32_t start = decoder->dictPos;
      const size_t room = std::min<size_t>(window - start, wanted - outcome.out.size());
      if (!LzmaDecodeRun(decoder.get(), start + static_cast<uint32_t>(room), &in, limit)) return outcome;
      Check(decoder->dictPos >= start && decoder->dictPos <= start + room);
      Check(in <= limit + LzmaSymbolInput);
      outcome.out.insert(outcome.out.end(), dict.get() + start, dict.get() + decoder->dictPos);
      if (decoder->dictPos == window) decoder->dictPos = 0, decoder->dictFull = 1;
      if (outcome.out.size() == wanted || (decoder->pendingLength == 0 && in >= limit)) break;
    }
    size_t used = static_cast<size_t>(in - exact.get());
    if (used > real) return outcome;  // the input ran out inside a symbol
    if (outcome.out.size() < wanted && last && decoder->pendingLength == 0) return outcome;
    if (outcome.out.size() == wanted && last) {
      outcome.finishTried = true;
      outcome.finished = LzmaFinishBlock(decoder.get(), &in);
      Check(in <= exact.get() + real + LzmaSymbolInput);
      used = static_cast<size_t>(in - exact.get());
      outcome.finished = outcome.finished && used == real;
    }
    kept.assign(exact.get() + std::min(used, real), exact.get() + real);
  }
  outcome.ok = true;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t window = 4096u << (data[1] % 5);
  const size_t wanted = data[2] | size_t{data[3]} << 8;
  uint8_t coding[5] = {data[0], static_cast<uint8_t>(window), static_cast<uint8_t>(window >> 8),
                       static_cast<uint8_t>(window >> 16), static_cast<uint8_t>(window >> 24)};
  const Outcome large = Decode(coding, data + 4, size - 4, window, wanted, 1 << 16);
  const Outcome small = Decode(coding, data + 4, size - 4, window, wanted, 2 * LzmaSymbolInput + 3);
  Check(large.ok == small.ok);
  if (large.ok) Check(large.out == small.out);
  if (large.ok && large.finishTried && small.finishTried) Check(large.finished == small.finished);
  return 0;
}
