// The upper-case table Windows compares file names with: the simple
// upper-case mapping of each UTF-16 unit, generated at build time from the
// Unicode data files (cmake/upper_case_table.py). Units not in it map to
// themselves.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct UpperCasePair {
  uint16_t unit;
  uint16_t upper;
};
// Sorted by unit.
extern const UpperCasePair kUpperCaseTable[];
extern const size_t kUpperCaseTableSize;
