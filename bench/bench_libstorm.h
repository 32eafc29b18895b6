// libstorm's implode, the reference the encoder benchmarks measure against:
// binary literals and the 4096-byte window, its strongest setting.
#pragma once

#include <string.h>

#include <algorithm>
#include <vector>

#include "bench_corpus.h"

// libstorm ships no header; this is the classic DCL entry point.
extern "C" unsigned int implode(unsigned int (*readBuffer)(char* buffer, unsigned int* size, void* param),
                                void (*writeBuffer)(char* buffer, unsigned int* size, void* param),
                                char* workBuffer, void* param, unsigned int* type, unsigned int* dictionarySize);

namespace bench {

struct StormIo {
  const Bytes* input;
  size_t inputOffset;
  Bytes output;
};

inline unsigned int StormRead(char* buffer, unsigned int* size, void* param) {
  StormIo* io = static_cast<StormIo*>(param);
  const size_t count = std::min<size_t>(*size, io->input->size() - io->inputOffset);
  memcpy(buffer, io->input->data() + io->inputOffset, count);
  io->inputOffset += count;
  return static_cast<unsigned int>(count);
}

inline void StormWrite(char* buffer, unsigned int* size, void* param) {
  StormIo* io = static_cast<StormIo*>(param);
  io->output.insert(io->output.end(), buffer, buffer + *size);
}

// Larger than the 32-bit library's 36,312 bytes: the 64-bit work area holds
// wider pointers. It must be zeroed before every call.
constexpr size_t kStormWorkSize = 1 << 17;

inline size_t StormImplodeSize(const Bytes& data, std::vector<char>& work) {
  StormIo io{&data, 0, {}};
  std::fill(work.begin(), work.end(), 0);
  unsigned int type = 0;  // binary literals
  unsigned int dictionarySize = 4096;
  implode(StormRead, StormWrite, work.data(), &io, &type, &dictionarySize);
  return io.output.size();
}

}  // namespace bench
