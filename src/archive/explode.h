// Decoder of the PKWARE DCL "implode" format, driven through a read and a
// write callback with one caller-supplied work area, and no other memory
// but the stack and, for streams whose literals are coded, one table of
// 16 KiB of the process's zeroed memory, filled at the first such stream.
#pragma once

#include <stdint.h>

// Fills up to *size bytes of `buffer` with input; returns the number of bytes
// given, 0 when there is no more input. The decoder asks for at most
// ExplodeInputChunk bytes at a time.
typedef uint32_t (*ExplodeReadFn)(char* buffer, uint32_t* size, void* context);
// Takes *size decoded bytes from `buffer`, in order. The bytes stay in the
// decoder's window as its dictionary, so the callback must not change them.
typedef void (*ExplodeWriteFn)(char* buffer, uint32_t* size, void* context);

constexpr uint32_t ExplodeWorkAreaSize = 12596;
constexpr uint32_t ExplodeInputChunk = 2048;
constexpr uint32_t ExplodeOutputBlock = 4096;

enum ExplodeResult : uint32_t {
  ExplodeOk = 0,                // decoded up to the end-of-stream code
  ExplodeBadDictionary = 1,     // second byte not 4, 5 or 6
  ExplodeBadLiteralCoding = 2,  // first byte not 0 or 1
  ExplodeShortFirstBlock = 3,   // the first block read held 4 bytes or fewer
  ExplodeInputEnded = 4,        // input ran out before the end-of-stream code
  ExplodeBadData = 5,           // a copy reaching before the first output byte
};

// Decodes one stream. Before decoding it checks, in this order, the length of
// the first block, the dictionary byte and the literal-coding byte. Decoded
// bytes are delivered also when it stops early. `workArea` holds
// ExplodeWorkAreaSize bytes; its content on entry does not matter.
// The bit accumulator is as wide as a register: 32 bits in the i686 stub.
ExplodeResult Explode(ExplodeReadFn read, ExplodeWriteFn write, void* workArea, void* context);

// The same decoder with a bit accumulator of 32 or 64 bits, whatever the
// register width: the two take different paths through the token loop, and
// the tests run both on any machine.
template <unsigned kAccumulatorBits>
ExplodeResult ExplodeWithAccumulator(ExplodeReadFn read, ExplodeWriteFn write, void* workArea, void* context);
extern template ExplodeResult ExplodeWithAccumulator<32>(ExplodeReadFn, ExplodeWriteFn, void*, void*);
extern template ExplodeResult ExplodeWithAccumulator<64>(ExplodeReadFn, ExplodeWriteFn, void*, void*);
