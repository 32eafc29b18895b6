// SHA-256 (FIPS 180-4), for the installer hash that package managers check.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct Sha256 {
  uint32_t state[8];
  uint64_t length;  // bytes hashed so far
  uint8_t block[64];
  size_t used;  // bytes waiting in block
};

void Sha256Begin(Sha256* hash);
void Sha256Add(Sha256* hash, const uint8_t* data, size_t size);
// The digest as 64 upper-case hexadecimal digits.
std::string Sha256HexDigest(Sha256* hash);
