// libstorm's implode and explode, an independent implementation of the
// format, used as the reference in tests and benchmarks. The library ships
// no header; these are the classic DCL entry points (checked against the
// library: argument order as below, C calling convention).
#pragma once

#include <stdint.h>

#include <algorithm>
#include <vector>

extern "C" {
typedef unsigned int (*StormReadFn)(char* buffer, unsigned int* size, void* param);
typedef void (*StormWriteFn)(char* buffer, unsigned int* size, void* param);
unsigned int implode(StormReadFn read, StormWriteFn write, char* workBuffer, void* param,
                     unsigned int* type, unsigned int* dictionarySize);
unsigned int explode(StormReadFn read, StormWriteFn write, char* workBuffer, void* param);
}

namespace storm {

constexpr uint32_t kBinary = 0;  // CMP_BINARY: literals as plain bytes
constexpr uint32_t kAscii = 1;   // CMP_ASCII: literals through the fixed code
// The classic library needs 36,312 bytes for implode and 12,596 for explode;
// libstorm's own records may be larger on 64-bit hosts, so give it room.
constexpr size_t kWorkBufferSize = 1 << 16;

struct Pipe {
  const std::vector<uint8_t>* in;
  size_t at;
  std::vector<uint8_t> out;
};

inline unsigned int PipeRead(char* buffer, unsigned int* size, void* param) {
  Pipe& p = *static_cast<Pipe*>(param);
  const size_t give = std::min<size_t>(*size, p.in->size() - p.at);
  std::copy(p.in->begin() + p.at, p.in->begin() + p.at + give, buffer);
  p.at += give;
  return static_cast<unsigned int>(give);
}

inline void PipeWrite(char* buffer, unsigned int* size, void* param) {
  Pipe& p = *static_cast<Pipe*>(param);
  p.out.insert(p.out.end(), buffer, buffer + *size);
}

inline std::vector<uint8_t> Implode(const std::vector<uint8_t>& data, uint32_t type, uint32_t dictionarySize) {
  std::vector<char> work(kWorkBufferSize, 0);  // the library wants it zeroed
  Pipe pipe{&data, 0, {}};
  unsigned int t = type;
  unsigned int d = dictionarySize;
  implode(PipeRead, PipeWrite, work.data(), &pipe, &t, &d);
  return pipe.out;
}

struct Exploded {
  uint32_t result;
  std::vector<uint8_t> out;
};

inline Exploded Explode(const std::vector<uint8_t>& stream) {
  std::vector<char> work(kWorkBufferSize, 0);
  Pipe pipe{&stream, 0, {}};
  const uint32_t result = explode(PipeRead, PipeWrite, work.data(), &pipe);
  return Exploded{result, pipe.out};
}

}  // namespace storm
