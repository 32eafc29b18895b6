// The CRC-32 of two pieces joined, from the CRCs of the pieces and the
// second one's length: the package writer checks a record whose header is
// completed after its data without reading either back.
#pragma once

#include <stdint.h>

// `first` and `second` are finished CRCs (inverted, as stored).
uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength);
