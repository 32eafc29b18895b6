// The parts of a Windows program's PE headers that the packer edits: the
// section table, the data directories, and the resource section, which it
// can replace with one of another size.
//
// Only what a stub needs is supported: PE32 and PE32+ images whose resource
// directory starts its own section, with nothing after that section but the
// base relocations (which can move, since nothing points into them but their
// data directory entry), and no certificate table (a stub is signed as a
// package, after packing).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct PeSection {
  std::string name;
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawOffset;
};

struct PeImage {
  bool pe32Plus;
  uint32_t sectionAlignment;
  uint32_t fileAlignment;
  size_t optionalHeaderOffset;
  size_t dataDirectoryOffset;  // the first data directory entry
  uint32_t dataDirectoryCount;
  size_t sectionTableOffset;
  std::vector<PeSection> sections;
};

// Data directory entries the packer reads.
enum : uint32_t {
  PeDirectoryResource = 2,
  PeDirectorySecurity = 4,
  PeDirectoryRelocation = 5,
};

// Reads the headers of the image at the start of `file` (a package's stub
// part counts: bytes after the image are ignored). False with the reason.
bool ReadPeImage(const std::vector<uint8_t>& file, PeImage* image, std::string* why);

// A data directory entry: its RVA and size (0, 0 when the image has fewer
// entries).
void PeDataDirectory(const std::vector<uint8_t>& file, const PeImage& image, uint32_t index, uint32_t* rva,
                     uint32_t* size);

// The resource section's bytes (virtual size, zero-filled past the raw data)
// and its RVA. False with the reason when the image has no resource section
// or one the packer cannot rewrite.
bool ReadPeResourceSection(const std::vector<uint8_t>& file, const PeImage& image, std::vector<uint8_t>* bytes,
                           uint32_t* rva, std::string* why);

// Replaces the resource section of the image in `file` (which holds the
// image alone) by `bytes`, laid out for the same RVA: the sections after it
// move, the headers follow (section table, data directories, SizeOfImage,
// SizeOfInitializedData) and the checksum is recomputed.
bool ReplacePeResourceSection(std::vector<uint8_t>* file, const std::vector<uint8_t>& bytes, std::string* why);

// The image checksum over `file`, the checksum field itself taken as zero.
uint32_t PeChecksum(const std::vector<uint8_t>& file, size_t checksumOffset);

// Where the checksum field of the image lies in its file.
size_t PeChecksumOffset(const PeImage& image);

// The checksum of a file written piece by piece. The checksum is a one's
// complement sum of the file's little-endian 16-bit words (with the
// checksum field taken as zero) plus the file's length; such a sum does not
// depend on the order of its terms, so pieces may be added in any order,
// each with the file offset it lies at (its parity places each byte in its
// word). A sum starts at 0.
uint32_t PeChecksumAdd(uint32_t sum, uint64_t offset, const uint8_t* data, size_t size);
// The sum of two sums of disjoint pieces.
uint32_t PeChecksumCombine(uint32_t a, uint32_t b);
uint32_t PeChecksumFinish(uint32_t sum, uint64_t fileLength);
