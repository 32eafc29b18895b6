/*
 * Parses the headers of a Windows program held in memory, copies out its resource section, swaps
 * in one of another size and recomputes the image checksum. ReadPeImage comes first: it checks the
 * header offsets and section ranges once, and the other functions use the resulting PeImage
 * without checking them again. A replacement lays out the resource section and what follows it,
 * rebuilds the bytes from a copy of the old file, then patches the headers and finally the
 * checksum. The checksum can also be built piece by piece, because each piece is summed with its
 * offset in the file.
 */
#include "pack/pe_image.h"

#include <string.h>

#include "pack/little_endian.h"
#include "pack/pe_resources.h"

namespace {

// Offsets in the headers.
constexpr size_t kNewHeaderPointer = 0x3C;  // e_lfanew in the DOS header
constexpr size_t kCoffHeaderBytes = 20;
constexpr size_t kSectionHeaderBytes = 40;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
// In the optional header, the same for PE32 and PE32+.
constexpr size_t kSizeOfInitializedData = 8;
constexpr size_t kSectionAlignment = 32;
constexpr size_t kFileAlignment = 36;
constexpr size_t kSizeOfImage = 56;
constexpr size_t kCheckSum = 64;
constexpr uint32_t kSectionInitializedData = 0x40;

// Works for an alignment that is not a power of two, but divides by it, so it must not be zero;
// ReadPeImage refuses such images. 0x1234 aligned to 0x200 gives 0x1400.
uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

size_t SectionHeaderAt(const PeImage& image, size_t index) {
  return image.sectionTableOffset + index * kSectionHeaderBytes;
}

// The reasons have no subject ("has no resources"), so the message that shows them has to name the
// file first.
bool Fail(std::string* why, const std::string& reason) {
  *why = reason;
  return false;
}

// The index of the section that starts with the resource directory.
bool FindResourceSection(const std::vector<uint8_t>& file, const PeImage& image, size_t* index, std::string* why) {
  uint32_t rva = 0, size = 0;
  PeDataDirectory(file, image, PeDirectoryResource, &rva, &size);
  if (rva == 0) return Fail(why, "has no resources");
  for (size_t i = 0; i < image.sections.size(); i++) {
    // Only an exact match will do: the whole section is replaced later, so anything lying before
    // the directory in the same section would be lost.
    if (image.sections[i].virtualAddress == rva) {
      *index = i;
      return true;
    }
  }
  return Fail(why, "has its resources inside another section, which the packer cannot rewrite");
}

// Only the base relocations may follow the resource section: they can move.
bool OnlyRelocationsFollow(const std::vector<uint8_t>& file, const PeImage& image, size_t resourceIndex,
                           std::string* why) {
  // Without a relocation directory the address stays 0, so an ordinary section after the resources
  // is refused. Code and data cannot move, since other parts of the image refer to their
  // addresses.
  uint32_t relocationRva = 0, relocationSize = 0;
  PeDataDirectory(file, image, PeDirectoryRelocation, &relocationRva, &relocationSize);
  for (size_t i = resourceIndex + 1; i < image.sections.size(); i++) {
    if (image.sections[i].virtualAddress != relocationRva)
      return Fail(why, "has section " + image.sections[i].name + " after its resources");
  }
  return true;
}

}  // namespace

// On failure the image may be partly filled and must not be used.
bool ReadPeImage(const std::vector<uint8_t>& file, PeImage* image, std::string* why) {
  // 64 bytes cover the DOS header, including the four bytes at 0x3C read next.
  if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z') return Fail(why, "is not a Windows program");
  const size_t pe = Read32(file, kNewHeaderPointer);
  // The offset is compared with the file size before the subtraction, which would otherwise wrap
  // around for an offset past the end.
  if (pe > file.size() || file.size() - pe < 4 + kCoffHeaderBytes || memcmp(&file[pe], "PE\0\0", 4) != 0)
    return Fail(why, "is not a PE image");
  const size_t coff = pe + 4;
  const uint16_t sectionCount = Read16(file, coff + 2);
  const uint16_t optionalBytes = Read16(file, coff + 16);
  image->optionalHeaderOffset = coff + kCoffHeaderBytes;
  image->sectionTableOffset = image->optionalHeaderOffset + optionalBytes;
  // 96 bytes reach the end of the PE32 directory count and cover every fixed field used here, the
  // checksum included. PE32+ needs 112, which is checked once the magic is known.
  if (optionalBytes < 96 || file.size() < image->sectionTableOffset + sectionCount * kSectionHeaderBytes)
    return Fail(why, "has truncated headers");
  const size_t optional = image->optionalHeaderOffset;
  const uint16_t magic = Read16(file, optional);
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) return Fail(why, "has an unknown optional header");
  image->pe32Plus = magic == kMagicPe32Plus;
  const size_t directoryCountAt = optional + (image->pe32Plus ? 108 : 92);
  image->dataDirectoryOffset = directoryCountAt + 4;
  if (directoryCountAt + 4 > image->sectionTableOffset) return Fail(why, "has truncated headers");
  // The count in the file is cut to the entries that really fit before the section table. A PE32
  // optional header of 224 bytes leaves (224 - 96) / 8 = 16.
  const uint32_t room = static_cast<uint32_t>((image->sectionTableOffset - image->dataDirectoryOffset) / 8);
  image->dataDirectoryCount = Read32(file, directoryCountAt);
  if (image->dataDirectoryCount > room) image->dataDirectoryCount = room;
  image->sectionAlignment = Read32(file, optional + kSectionAlignment);
  image->fileAlignment = Read32(file, optional + kFileAlignment);
  if (image->sectionAlignment == 0 || image->fileAlignment == 0) return Fail(why, "has a zero alignment");
  image->sections.clear();
  for (size_t i = 0; i < sectionCount; i++) {
    const size_t at = SectionHeaderAt(*image, i);
    PeSection section;
    // A name of exactly eight characters has no terminating zero, hence the bounded length.
    section.name.assign(reinterpret_cast<const char*>(&file[at]), strnlen(reinterpret_cast<const char*>(&file[at]), 8));
    section.virtualSize = Read32(file, at + 8);
    section.virtualAddress = Read32(file, at + 12);
    section.rawSize = Read32(file, at + 16);
    section.rawOffset = Read32(file, at + 20);
    // Written as a subtraction because the 32-bit sum of offset and size could wrap and pass.
    if (section.rawOffset > file.size() || section.rawSize > file.size() - section.rawOffset)
      return Fail(why, "has section " + section.name + " beyond the end of the file");
    image->sections.push_back(section);
  }
  return true;
}

void PeDataDirectory(const std::vector<uint8_t>& file, const PeImage& image, uint32_t index, uint32_t* rva,
                     uint32_t* size) {
  *rva = *size = 0;
  // A directory beyond the count reads as address 0 and size 0, which callers take as absent.
  if (index >= image.dataDirectoryCount) return;
  *rva = Read32(file, image.dataDirectoryOffset + 8 * index);
  *size = Read32(file, image.dataDirectoryOffset + 8 * index + 4);
}

bool ReadPeResourceSection(const std::vector<uint8_t>& file, const PeImage& image, std::vector<uint8_t>* bytes,
                           uint32_t* rva, std::string* why) {
  size_t index = 0;
  if (!FindResourceSection(file, image, &index, why)) return false;
  const PeSection& section = image.sections[index];
  const uint32_t size = section.virtualSize ? section.virtualSize : section.rawSize;
  // The virtual size is only a claim in the header, not bounded by the file's length, so it is
  // limited before memory is allocated.
  if (size > MostResourceSectionBytes) return Fail(why, "has a resource section too large to read");
  // Bytes past the raw data stay zero, as they would in the loaded image; raw padding beyond the
  // virtual size is left out.
  bytes->assign(size, 0);
  const uint32_t raw = section.rawSize < size ? section.rawSize : size;
  if (raw != 0) memcpy(bytes->data(), file.data() + section.rawOffset, raw);  // an empty section has no bytes
  *rva = section.virtualAddress;
  return true;
}

// The section keeps its address, so addresses inside the new bytes must be based on the one
// ReadPeResourceSection returned. Every refusal comes before the first write: on failure the file
// is unchanged.
bool ReplacePeResourceSection(std::vector<uint8_t>* file, const std::vector<uint8_t>& bytes, std::string* why) {
  PeImage image;
  size_t index = 0;
  uint32_t certificateRva = 0, certificateSize = 0;
  if (!ReadPeImage(*file, &image, why) || !FindResourceSection(*file, image, &index, why) ||
      !OnlyRelocationsFollow(*file, image, index, why))
    return false;
  PeDataDirectory(*file, image, PeDirectorySecurity, &certificateRva, &certificateSize);
  if (certificateSize != 0) return Fail(why, "is signed; sign the package instead, after packing");

  // The new layout: everything before the resource section stays; the
  // sections after it follow it anew, in memory and in the file.
  const std::vector<uint8_t> old = *file;
  // A copy to edit: image.sections keeps the old addresses and offsets, still needed to copy the
  // data and to recognise the relocation section.
  std::vector<PeSection> sections = image.sections;
  PeSection& resources = sections[index];
  const uint32_t oldResourceRaw = resources.rawSize;
  resources.virtualSize = static_cast<uint32_t>(bytes.size());
  resources.rawSize = AlignUp(resources.virtualSize, image.fileAlignment);
  // With resources at address 0x5000 and offset 0x3000, 0x1234 new bytes and alignments of 0x1000
  // and 0x200, the next section goes to address 0x7000 and offset 0x4400.
  uint32_t nextAddress = AlignUp(resources.virtualAddress + resources.virtualSize, image.sectionAlignment);
  uint32_t nextOffset = resources.rawOffset + resources.rawSize;
  for (size_t i = index + 1; i < sections.size(); i++) {
    sections[i].virtualAddress = nextAddress;
    sections[i].rawOffset = nextOffset;
    nextAddress = AlignUp(nextAddress + sections[i].virtualSize, image.sectionAlignment);
    nextOffset += sections[i].rawSize;
  }
  // The furthest end of any section's data, whatever the table's order; bytes from there on belong
  // to no section.
  size_t oldEnd = 0;
  for (const PeSection& section : image.sections)
    if (section.rawOffset + static_cast<size_t>(section.rawSize) > oldEnd) oldEnd = section.rawOffset + section.rawSize;

  file->assign(old.begin(), old.begin() + resources.rawOffset);
  file->insert(file->end(), bytes.begin(), bytes.end());
  // Pads the data with zeros up to its aligned raw size, where the next section begins.
  file->resize(resources.rawOffset + resources.rawSize, 0);
  for (size_t i = index + 1; i < sections.size(); i++) {
    const PeSection& before = image.sections[i];
    file->insert(file->end(), old.begin() + before.rawOffset, old.begin() + before.rawOffset + before.rawSize);
  }
  file->insert(file->end(), old.begin() + oldEnd, old.end());  // whatever followed the sections

  for (size_t i = index; i < sections.size(); i++) {
    const size_t at = SectionHeaderAt(image, i);
    Put32(file, at + 8, sections[i].virtualSize);
    Put32(file, at + 12, sections[i].virtualAddress);
    Put32(file, at + 16, sections[i].rawSize);
    Put32(file, at + 20, sections[i].rawOffset);
  }
  // Only the size changes here, as the directory's address is still the section's start.
  Put32(file, image.dataDirectoryOffset + 8 * PeDirectoryResource + 4, resources.virtualSize);
  uint32_t relocationRva = 0, relocationSize = 0;
  PeDataDirectory(old, image, PeDirectoryRelocation, &relocationRva, &relocationSize);
  for (size_t i = index + 1; i < sections.size(); i++)
    if (image.sections[i].virtualAddress == relocationRva)
      Put32(file, image.dataDirectoryOffset + 8 * PeDirectoryRelocation, sections[i].virtualAddress);

  const size_t optional = image.optionalHeaderOffset;
  const PeSection& last = sections.back();
  // The image size is the aligned end of the last section in memory, so it follows the new layout.
  Put32(file, optional + kSizeOfImage, AlignUp(last.virtualAddress + last.virtualSize, image.sectionAlignment));
  const uint32_t characteristics = Read32(*file, SectionHeaderAt(image, index) + 36);
  // The header's total is corrected by the difference: raw data growing from 0x400 to 0x600 adds
  // 0x200.
  if (characteristics & kSectionInitializedData)
    Put32(file, optional + kSizeOfInitializedData,
            Read32(*file, optional + kSizeOfInitializedData) - oldResourceRaw + resources.rawSize);
  // Must stay the last write, since the sum covers all the fields patched above.
  Put32(file, optional + kCheckSum, PeChecksum(*file, optional + kCheckSum));
  return true;
}

// Leaves out the four bytes of the checksum field itself, so its old value does not matter. The
// field must lie wholly inside the file.
uint32_t PeChecksum(const std::vector<uint8_t>& file, size_t checksumOffset) {
  uint32_t sum = PeChecksumAdd(0, 0, file.data(), checksumOffset);
  const size_t after = checksumOffset + 4;
  sum = PeChecksumAdd(sum, after, file.data() + after, file.size() - after);
  return PeChecksumFinish(sum, file.size());
}

size_t PeChecksumOffset(const PeImage& image) { return image.optionalHeaderOffset + kCheckSum; }

// One's complement addition of 16-bit sums: the carry out of bit 15 comes
// back in at bit 0. A sum is 0 only while every term was 0.
uint32_t PeChecksumCombine(uint32_t a, uint32_t b) {
  // Both terms must be at most 0xFFFF; then one fold is enough: 0xFFFF + 0xFFFF = 0x1FFFE becomes
  // 0xFFFF.
  const uint32_t sum = a + b;
  return (sum & 0xFFFF) + (sum >> 16);
}

uint32_t PeChecksumAdd(uint32_t sum, uint64_t offset, const uint8_t* data, size_t size) {
  // A plain 64-bit sum of the words, folded once at the end: it cannot
  // overflow below 2^48 words.
  uint64_t words = 0;
  size_t at = 0;
  // At an odd offset the first byte is the high half of a word whose low half ended the piece
  // before. Added apart, 0x34 and 0x1200 still make 0x1234.
  if ((offset & 1) != 0 && size > 0) words += static_cast<uint32_t>(data[at++]) << 8;
  for (; at + 1 < size; at += 2) words += data[at] | static_cast<uint32_t>(data[at + 1]) << 8;
  // A last single byte counts as a low half; at the end of the file its missing high half is zero.
  if (at < size) words += data[at];
  if (words == 0) return sum;
  // The remainder equals repeated folding because 0x10000 leaves 1 when divided by 0xFFFF. Only a
  // nonzero multiple differs: 0x1FFFE leaves 0 but folds to 0xFFFF, which the next line restores.
  const uint32_t folded = static_cast<uint32_t>(words % 0xFFFF);
  return PeChecksumCombine(sum, folded == 0 ? 0xFFFF : folded);
}

// Applied once, after all pieces are combined: with the length added, the result may exceed 16
// bits and no longer suits PeChecksumCombine.
uint32_t PeChecksumFinish(uint32_t sum, uint64_t fileLength) {
  return static_cast<uint32_t>(sum + fileLength);
}
