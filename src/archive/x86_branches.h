// The x86 branch converter of LZMA records (LzmaX86Branches): the 32-bit
// relative targets of CALL (E8) and JMP (E9) made absolute before coding, so
// that calls to one function read alike wherever they stand, and back after
// decoding. Both directions, for the packer and the decoders.
#pragma once

#include <stddef.h>
#include <stdint.h>

// What the converter remembers between pieces of one record.
struct X86BranchState {
  uint32_t previousMask;
  uint32_t previousPosition;
};

// The state at a record's first byte.
void X86BranchStart(X86BranchState* state);
// Converts `buffer` (`size` bytes from the record's byte `position` on) in
// place, toward absolute targets when `encode`, back otherwise. Returns the
// bytes done; the rest (four bytes at most, none of a piece under five)
// need the bytes after them: the caller hands them in again, at the front
// of the next piece. At the record's end the rest stays as it is.
size_t X86BranchConvert(X86BranchState* state, uint32_t position, bool encode, uint8_t* buffer, size_t size);
