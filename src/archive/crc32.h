// The standard CRC-32 (reflected polynomial 0xEDB88320) as a running step
// without inversion: callers start from 0xFFFFFFFF and invert the end value.
#pragma once

#include <stdint.h>

constexpr uint32_t Crc32Start = 0xFFFFFFFFu;

uint32_t Crc32Update(const void* data, uint32_t length, uint32_t crc);
