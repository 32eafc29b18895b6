// The standard CRC-32 (reflected polynomial 0xEDB88320) as a running step
// without inversion: callers start from 0xFFFFFFFF and invert the end value.
#pragma once

#include <stdint.h>

constexpr uint32_t Crc32Start = 0xFFFFFFFFu;

// The build's choice: Crc32UpdateBuilt in the stub, Crc32UpdateFolded where
// ZERUD_CRC32_SLICED is defined (the host's and the Windows tool's builds of
// the archive stages).
uint32_t Crc32Update(const void* data, uint32_t length, uint32_t crc);

// A byte at a time through one 1 KiB table.
uint32_t Crc32UpdateSmall(const void* data, uint32_t length, uint32_t crc);
// Sixteen bytes at a time through sixteen tables (16 KiB); the same results.
uint32_t Crc32UpdateSliced(const void* data, uint32_t length, uint32_t crc);
// The same loop through tables built at the first call, in zeroed memory:
// the stub's, which carries no 16 KiB of tables in its file.
uint32_t Crc32UpdateBuilt(const void* data, uint32_t length, uint32_t crc);
// Carry-less multiplication, 64 bytes at a time, where the processor has it
// (x86-64 with PCLMULQDQ); the sliced loop elsewhere and for the last bytes.
uint32_t Crc32UpdateFolded(const void* data, uint32_t length, uint32_t crc);
bool Crc32CanFold();
