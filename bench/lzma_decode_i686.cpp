// The stub's LZMA decoder against Debian's liblzma on i686, the release
// stub's processor, in one 32-bit process: for each file named, liblzma's
// raw LZMA1 encoder (preset 6, lc 3 lp 0 pb 2, the packer's coding) makes a
// stream, then both decoders decode it in turns, three times, and must give
// the file back. Prints MB/s of each and their ratio.
//
// A Linux i386 program built by scripts/bench with clang and lld against the
// i386 C library and liblzma.so.5 that Wine's 32-bit side brings along; the
// machine has no 32-bit development headers, so the few calls it makes are
// declared here. The decoder is compiled as the stub compiles it (-Os).
#include <stddef.h>
#include <stdint.h>

#include "archive/lzma_decoder.h"

extern "C" {
typedef struct FILE FILE;
FILE* fopen(const char*, const char*);
size_t fread(void*, size_t, size_t, FILE*);
int fclose(FILE*);
int fseek(FILE*, long, int);
long ftell(FILE*);
int printf(const char*, ...);
void* malloc(size_t);
void free(void*);
void exit(int);
struct timespec32 {
  long seconds;
  long nanoseconds;
};
int clock_gettime(int, timespec32*);
int memcmp(const void*, const void*, size_t);

struct lzma_filter {
  uint64_t id;
  void* options;
};
int lzma_lzma_preset(void* options, uint32_t preset);
int lzma_raw_buffer_encode(const lzma_filter* filters, const void* allocator, const uint8_t* in, size_t in_size,
                           uint8_t* out, size_t* out_pos, size_t out_size);
int lzma_raw_buffer_decode(const lzma_filter* filters, const void* allocator, const uint8_t* in, size_t* in_pos,
                           size_t in_size, uint8_t* out, size_t* out_pos, size_t out_size);
}

namespace {

constexpr uint64_t kFilterLzma1 = 0x4000000000000001ull;

double Now() {
  timespec32 t;
  clock_gettime(1, &t);  // CLOCK_MONOTONIC
  return static_cast<double>(t.seconds) + static_cast<double>(t.nanoseconds) / 1e9;
}

uint8_t* ReadFile(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (!file) return nullptr;
  fseek(file, 0, 2);
  *size = static_cast<size_t>(ftell(file));
  fseek(file, 0, 0);
  uint8_t* data = static_cast<uint8_t*>(malloc(*size + 1));
  const bool ok = data && fread(data, 1, *size, file) == *size;
  fclose(file);
  if (!ok) free(data);
  return ok ? data : nullptr;
}

// Decodes with the stub's decoder, its window the whole file (the stub's
// window for a block of that size), the stream with its zeros after it.
bool DecodeOurs(const uint8_t* stream, size_t streamSize, uint8_t* window, uint32_t size, LzmaDecoder* decoder) {
  uint8_t props[5] = {0x5D, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
                      static_cast<uint8_t>(size >> 24)};
  LzmaBlockProperties properties;
  if (!LzmaReadProperties(props, &properties)) return false;
  LzmaStartBlock(decoder, properties, window);
  if (!LzmaStartCoder(decoder, stream)) return false;
  const uint8_t* in = stream + 5;
  return LzmaDecodeRun(decoder, size, &in, stream + streamSize + 1) && decoder->dictPos == size;
}

bool DecodeLiblzma(const uint8_t* stream, size_t streamSize, uint8_t* out, size_t size, const lzma_filter* filters) {
  size_t inPos = 0, outPos = 0;
  const int result = lzma_raw_buffer_decode(filters, nullptr, stream, &inPos, streamSize, out, &outPos, size);
  return (result == 0 || result == 1 || result == 10) && outPos == size;  // OK, STREAM_END, BUF_ERROR: all out
}

}  // namespace

int main(int argc, char** argv) {
  static uint64_t options[64];  // lzma_options_lzma, filled by liblzma; dict_size is its first field
  if (lzma_lzma_preset(options, 6) != 0) return 1;
  lzma_filter filters[2] = {{kFilterLzma1, options}, {~0ull, nullptr}};
  LzmaDecoder* decoder = static_cast<LzmaDecoder*>(malloc(sizeof(LzmaDecoder)));
  double ours = 0, theirs = 0, bytes = 0;
  for (int i = 1; i < argc; i++) {
    size_t size = 0;
    uint8_t* data = ReadFile(argv[i], &size);
    if (!data || size < 4096 || size > (64u << 20)) {
      free(data);
      continue;
    }
    *reinterpret_cast<uint32_t*>(options) = static_cast<uint32_t>(size);
    const size_t room = size + size / 2 + 65536;
    uint8_t* stream = static_cast<uint8_t*>(malloc(room + LzmaSymbolInput));
    uint8_t* out = static_cast<uint8_t*>(malloc(size));
    size_t streamSize = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, data, size, stream, &streamSize, room) != 0) return 1;
    for (uint32_t k = 0; k < LzmaSymbolInput; k++) stream[streamSize + k] = 0;
    for (int round = 0; round < 3; round++) {
      const double start = Now();
      const bool a = DecodeOurs(stream, streamSize, out, static_cast<uint32_t>(size), decoder) && memcmp(out, data, size) == 0;
      const double between = Now();
      const bool b = DecodeLiblzma(stream, streamSize, out, size, filters) && memcmp(out, data, size) == 0;
      const double end = Now();
      if (!a || !b) {
        printf("%s: %s did not decode\n", argv[i], a ? "liblzma" : "the stub's decoder");
        return 1;
      }
      ours += between - start;
      theirs += end - between;
      bytes += static_cast<double>(size);
    }
    free(stream);
    free(out);
    free(data);
  }
  printf("i686 decoder: %.1f MB/s, liblzma %.1f MB/s, %.2f of liblzma's speed (%.1f MB decoded by each)\n",
         bytes / 1e6 / ours, bytes / 1e6 / theirs, theirs / ours, bytes / 1e6);
  return 0;
}

extern "C" void StartMain(int* stack) {
  exit(main(stack[0], reinterpret_cast<char**>(stack + 1)));
}
__asm__(".globl _start\n_start:\n xor %ebp,%ebp\n mov %esp,%eax\n and $-16,%esp\n sub $12,%esp\n push %eax\n call StartMain\n hlt\n");
