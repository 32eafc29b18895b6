// Decimal numbers stored as resource text.
#pragma once

#include <stdint.h>

// Leading white space and one sign are accepted, a minus negates the value,
// parsing stops at the first character that is not a digit, text without
// digits gives 0, and a value beyond 32 bits gives 0xFFFFFFFF.
uint32_t ParseDecimalNumber(const char* text);
