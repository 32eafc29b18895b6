// The converter looks at every E8 and E9 byte whose four following bytes
// end in 00 or FF (a near target); a mask of the E8/E9 bytes among the last
// few says whether the operand may itself hold the start of another.
#include "archive/x86_branches.h"

namespace {

inline bool NearTargetByte(uint8_t b) { return b == 0 || b == 0xFF; }

// By the previous three positions' mask: may an operand start here, and
// which of its bytes the converter checks again after conversion.
constexpr bool kMaskAllowed[8] = {true, true, true, false, true, false, false, false};
constexpr uint32_t kMaskByte[8] = {0, 1, 2, 2, 3, 3, 3, 3};

}  // namespace

void X86BranchStart(X86BranchState* state) {
  state->previousMask = 0;
  state->previousPosition = 0u - 5;
}

size_t X86BranchConvert(X86BranchState* state, uint32_t position, bool encode, uint8_t* buffer, size_t size) {
  if (size < 5) return 0;
  uint32_t mask = state->previousMask;
  uint32_t previous = state->previousPosition;
  if (position - previous > 5) previous = position - 5;
  const size_t limit = size - 5;
  size_t at = 0;
  while (at <= limit) {
    uint8_t b = buffer[at];
    if (b != 0xE8 && b != 0xE9) {
      ++at;
      continue;
    }
    const uint32_t here = position + static_cast<uint32_t>(at);
    const uint32_t gap = here - previous;
    previous = here;
    if (gap > 5) {
      mask = 0;
    } else {
      for (uint32_t i = 0; i < gap; ++i) mask = (mask & 0x77) << 1;
    }
    b = buffer[at + 4];
    if (NearTargetByte(b) && kMaskAllowed[(mask >> 1) & 7] && (mask >> 1) < 0x10) {
      uint32_t source = uint32_t{b} << 24 | uint32_t{buffer[at + 3]} << 16 | uint32_t{buffer[at + 2]} << 8 | buffer[at + 1];
      uint32_t target;
      for (;;) {
        target = encode ? source + (here + 5) : source - (here + 5);
        if (mask == 0) break;
        const uint32_t i = kMaskByte[mask >> 1];
        if (!NearTargetByte(static_cast<uint8_t>(target >> (24 - i * 8)))) break;
        source = target ^ ((1u << (32 - i * 8)) - 1);
      }
      buffer[at + 4] = static_cast<uint8_t>(~(((target >> 24) & 1) - 1));
      buffer[at + 3] = static_cast<uint8_t>(target >> 16);
      buffer[at + 2] = static_cast<uint8_t>(target >> 8);
      buffer[at + 1] = static_cast<uint8_t>(target);
      at += 5;
      mask = 0;
    } else {
      ++at;
      mask |= 1;
      if (NearTargetByte(b)) mask |= 0x10;
    }
  }
  state->previousMask = mask;
  state->previousPosition = previous;
  return at;
}
