// A small PE32 image with resources, as tests build stubs to read and edit.
#pragma once

#include <string.h>

#include <utility>
#include <vector>

#include "pack/little_endian.h"
#include "pack/pe_resources.h"

typedef std::vector<uint8_t> Bytes;

inline ResourceItem Item(uint16_t type, uint16_t name, uint16_t language, Bytes data) {
  ResourceItem item;
  item.type.number = type;
  item.name.number = name;
  item.language = language;
  item.data = std::move(data);
  return item;
}

// A small PE32 image: .text at 0x1000, .rsrc at 0x2000 holding the bytes
// `resources` (its virtual size `virtualSize`, the bytes' own when 0),
// .reloc behind it; file alignment 0x200, section alignment 0x1000.
constexpr size_t kPe = 0x40, kOptional = kPe + 24, kSections = kOptional + 224;
constexpr uint32_t kRsrcRva = 0x2000;
inline Bytes MiniImageOf(const Bytes& resources, uint32_t virtualSize = 0) {
  if (virtualSize == 0) virtualSize = static_cast<uint32_t>(resources.size());
  const uint32_t rsrcRaw = (static_cast<uint32_t>(resources.size()) + 0x1FF) / 0x200 * 0x200;
  const uint32_t relocRva = kRsrcRva + (virtualSize + 0xFFF) / 0x1000 * 0x1000;
  Bytes image(0x400 + rsrcRaw + 0x200, 0);
  image[0] = 'M', image[1] = 'Z';
  Put32(&image, 0x3C, kPe);
  memcpy(&image[kPe], "PE\0\0", 4);
  Put16(&image, kPe + 4, 0x14C);
  Put16(&image, kPe + 6, 3);
  Put16(&image, kPe + 20, 224);
  Put16(&image, kOptional, 0x10B);
  Put32(&image, kOptional + 8, rsrcRaw + 0x200);  // SizeOfInitializedData
  Put32(&image, kOptional + 32, 0x1000);
  Put32(&image, kOptional + 36, 0x200);
  Put32(&image, kOptional + 56, relocRva + 0x1000);
  Put32(&image, kOptional + 60, 0x200);
  Put32(&image, kOptional + 92, 16);
  Put32(&image, kOptional + 96 + 8 * 2, kRsrcRva);
  Put32(&image, kOptional + 96 + 8 * 2 + 4, virtualSize);
  Put32(&image, kOptional + 96 + 8 * 5, relocRva);
  Put32(&image, kOptional + 96 + 8 * 5 + 4, 12);
  const struct {
    const char* name;
    uint32_t virtualSize, rva, rawSize, raw, flags;
  } sections[] = {{".text", 0x10, 0x1000, 0x200, 0x200, 0x60000020},
                  {".rsrc", virtualSize, kRsrcRva, rsrcRaw, 0x400, 0x40000040},
                  {".reloc", 12, relocRva, 0x200, 0x400 + rsrcRaw, 0x42000040}};
  for (size_t i = 0; i < 3; i++) {
    const size_t at = kSections + 40 * i;
    memcpy(&image[at], sections[i].name, strlen(sections[i].name));
    Put32(&image, at + 8, sections[i].virtualSize);
    Put32(&image, at + 12, sections[i].rva);
    Put32(&image, at + 16, sections[i].rawSize);
    Put32(&image, at + 20, sections[i].raw);
    Put32(&image, at + 36, sections[i].flags);
  }
  memset(&image[0x200], 0xC3, 0x10);  // the code
  std::copy(resources.begin(), resources.end(), image.begin() + 0x400);
  const uint8_t relocations[12] = {0x00, 0x10, 0, 0, 12, 0, 0, 0, 0x04, 0x30, 0x08, 0x30};
  memcpy(&image[0x400 + rsrcRaw], relocations, sizeof relocations);
  return image;
}

// The same image with `items` as its resources.
inline Bytes MiniImage(const std::vector<ResourceItem>& items) { return MiniImageOf(WriteResources(items, kRsrcRva)); }
