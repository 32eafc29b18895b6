// The packer's side of LZMA records (StorageLzma, base/format.h): files cut
// into solid blocks by size, and each block coded as one LZMA stream (by the
// LZMA SDK's encoder, third_party/lzma-sdk) and shared out to its records.
// A block's bytes depend on its files alone, so blocks can be coded on any
// number of threads and the package comes out the same.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct LzmaSettings {
  // 0 (fastest) to 9 (smallest): the encoder's effort (match finder,
  // parsing, fast bytes), not its dictionary. 7 by default.
  uint32_t level = 7;
  uint32_t dictionary = 16u << 20;  // LzmaLeastDictionary .. LzmaMostDictionary
  uint64_t solidBlock = 16u << 20;  // unpacked bytes after which a block ends
};
constexpr uint32_t LzmaMostLevel = 9;

// The index of the first file of every block, for files of these sizes in
// pack order: a block ends after the file that brings it to solidBlock bytes
// or more. A file larger than that is a block of its own.
std::vector<size_t> LzmaBlockStarts(const std::vector<uint64_t>& sizes, uint64_t solidBlock);

// True for a Windows program or library of x86 or x64 code (a PE image
// whose machine is i386 or AMD64): its records go through the x86 branch
// converter.
bool HasX86Code(const uint8_t* data, size_t size);

// The size the block's window is written with: the dictionary, or less for
// a block that is smaller (the stub allocates it whole), never below
// LzmaLeastDictionary.
uint32_t LzmaWindowFor(uint32_t dictionary, uint64_t blockBytes);

struct LzmaBlockFile {
  const uint8_t* data;
  size_t size;
};

// Codes one block and returns each of its records' data (lzmaFlags, the
// properties in the first, the record's share of the stream, the last
// record's with the encoder's flush). The stream is
// decoded again with the stub's decoder, which marks where each record's
// share ends and shows that it gives the files back. False with *error
// when the encoder fails (memory) or the check does.
bool EncodeLzmaBlock(const std::vector<LzmaBlockFile>& files, const LzmaSettings& settings,
                     std::vector<std::vector<uint8_t>>* records, std::string* error);
