// A program's resources as a flat list, read from and written to the
// three-level tree of a PE resource section (type, name, language).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// A type or a name: a number, or a text (UTF-16) when `text` is not empty.
struct ResourceId {
  uint16_t number = 0;
  std::u16string text;
};

bool operator==(const ResourceId& a, const ResourceId& b);
bool operator<(const ResourceId& a, const ResourceId& b);  // texts first, as the tree orders them

struct ResourceItem {
  ResourceId type;
  ResourceId name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  std::vector<uint8_t> data;
};

// Resource types the packer writes.
enum : uint16_t {
  ResourceTypeIcon = 3,
  ResourceTypeString = 6,
  ResourceTypeData = 10,
  ResourceTypeIconGroup = 14,
  ResourceTypeVersion = 16,
  ResourceTypeManifest = 24,
};

// The most a resource section may hold for the packer to read or write it,
// the most items it reads from one, and how many times the section's bytes
// those items' data and names may hold together (a name is held by every
// item below it). The stub's own resources are about 81 KiB and an icon of
// every size is a few MiB; a section is read at its virtual size, zero
// bytes past what its file holds, so a package of 2 KB can make zerud list
// hold 1 + MostItemBytesPerSectionByte times the most.
constexpr uint32_t MostResourceSectionBytes = 16u << 20;
constexpr size_t MostResourceItems = 65536;
constexpr uint32_t MostItemBytesPerSectionByte = 2;

// Reads every item of the section `bytes`, which starts at `sectionRva`; in
// tree order. False with the reason when an offset leaves the section, the
// tree is not three levels deep, a directory or data entry is reached a
// second time, or the items would hold more than MostResourceItems items or
// more data and names than MostItemBytesPerSectionByte times the section's
// bytes.
bool ReadResources(const std::vector<uint8_t>& bytes, uint32_t sectionRva, std::vector<ResourceItem>* items,
                   std::string* why);

// The section for `items` at `sectionRva`: the tree in the order the loader
// searches (texts before numbers, each ascending), data entries, name texts,
// then each item's data on an 8-byte boundary. Empty when the section would
// be larger than MostResourceSectionBytes.
std::vector<uint8_t> WriteResources(std::vector<ResourceItem> items, uint32_t sectionRva);

// The items of one type, in tree order.
std::vector<const ResourceItem*> ResourcesOfType(const std::vector<ResourceItem>& items, uint16_t type);
