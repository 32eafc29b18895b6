/*
 * Turns a PE resource section into a flat list of items, and such a list back into a section.
 * Reading walks the three-level tree depth first from offset 0, handing a partly filled item down
 * until a data entry completes it. Writing sorts the list, measures the four areas of the section,
 * then fills a buffer of that size through one cursor per area. Tree links are offsets from the
 * section's start while data entries hold image RVAs, so both directions need the section's RVA.
 */
#include "pack/pe_resources.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "pack/little_endian.h"

namespace {

constexpr uint32_t kDirectoryBytes = 16;
constexpr uint32_t kEntryBytes = 8;
constexpr uint32_t kDataEntryBytes = 16;
// In an entry's first field this bit marks the offset of a text instead of a number; in its
// second, the offset of a subdirectory instead of a data entry.
constexpr uint32_t kHighBit = 0x80000000u;
constexpr int kLevels = 3;  // type, name, language

// Subtracts instead of adding, so no sum can overflow: in 100 bytes, 8 bytes at 96 fail because
// only 4 are left.
bool Inside(const std::vector<uint8_t>& bytes, uint64_t at, uint64_t count) {
  return at <= bytes.size() && count <= bytes.size() - at;
}

// What a tree may make the reader hold: a tree whose entries share a
// directory or a data entry could make a few bytes stand for billions of
// items, so each directory and data entry is read once, and the items'
// data and names together stay within MostItemBytesPerSectionByte times
// the section's bytes.
struct TreeReader {
  const std::vector<uint8_t>& bytes;
  uint32_t sectionRva;
  std::vector<ResourceItem>* items;
  std::string* why;
  std::set<uint32_t> directoriesRead;
  std::set<uint32_t> dataEntriesRead;
  uint64_t held = 0;  // bytes of data and names in the items so far

  bool Fail(const std::string& reason) {
    *why = reason;
    return false;
  }

  // A text is a 16-bit length in UTF-16 units followed by the units, hence the doubled length in
  // the bounds check. The length itself may be read there only because its own two bytes were
  // checked first.
  bool ReadId(uint32_t field, ResourceId* id) {
    *id = ResourceId{};
    if (!(field & kHighBit)) {
      id->number = static_cast<uint16_t>(field);
      return true;
    }
    const uint32_t at = field & ~kHighBit;
    if (!Inside(bytes, at, 2) || !Inside(bytes, at + 2, 2u * Read16(bytes, at)))
      return Fail("a resource name lies outside the resource section");
    for (uint32_t i = 0; i < Read16(bytes, at); i++) id->text.push_back(static_cast<char16_t>(Read16(bytes, at + 2 + 2 * i)));
    // ResourceId uses an empty text to mean a number, so an empty name would pass for number 0.
    if (id->text.empty()) return Fail("a resource has an empty name");
    return true;
  }

  bool ReadLeaf(uint32_t at, ResourceItem item) {
    if (!Inside(bytes, at, kDataEntryBytes)) return Fail("a resource data entry lies outside the resource section");
    if (!dataEntriesRead.insert(at).second) return Fail("a resource data entry is reached twice");
    // The entry lies at a section offset, but the address it holds is an RVA: with the section at
    // 0x5000, RVA 0x5100 is offset 0x100. A lower RVA is refused before the subtraction could
    // wrap.
    const uint32_t rva = Read32(bytes, at), size = Read32(bytes, at + 4);
    if (rva < sectionRva || !Inside(bytes, rva - sectionRva, size))
      return Fail("resource data lies outside the resource section");
    // The total is tested before the data is copied, so a tree over the limit is stopped first. A
    // section of 1000 bytes may yield at most 2000.
    held += size + 2 * (uint64_t{item.type.text.size()} + item.name.text.size());
    if (items->size() == MostResourceItems || held > uint64_t{MostItemBytesPerSectionByte} * bytes.size())
      return Fail("the resource tree holds more than its section's bytes could");
    item.codePage = Read32(bytes, at + 8);
    item.data.assign(bytes.begin() + (rva - sectionRva), bytes.begin() + (rva - sectionRva) + size);
    items->push_back(std::move(item));
    return true;
  }

  // Sets the id of its level on a copy of `partial`, so siblings do not see each other's ids. Only
  // levels 0 and 1 may lead to directories, which keeps the recursion three calls deep at most. On
  // failure the items found so far stay in the list.
  bool ReadDirectory(uint32_t at, int level, const ResourceItem& partial) {
    if (!Inside(bytes, at, kDirectoryBytes)) return Fail("a resource directory lies outside the resource section");
    if (!directoriesRead.insert(at).second) return Fail("a resource directory is reached twice");
    const uint32_t count = Read16(bytes, at + 12) + Read16(bytes, at + 14);
    if (!Inside(bytes, at + kDirectoryBytes, uint64_t{kEntryBytes} * count))
      return Fail("a resource directory lies outside the resource section");
    for (uint32_t i = 0; i < count; i++) {
      const uint32_t entry = at + kDirectoryBytes + kEntryBytes * i;
      const uint32_t nameField = Read32(bytes, entry), target = Read32(bytes, entry + 4);
      ResourceItem item = partial;
      ResourceId id;
      if (!ReadId(nameField, &id)) return false;
      if (level == 0) item.type = id;
      else if (level == 1) item.name = id;
      else if (!id.text.empty()) return Fail("a resource language is a name");
      else item.language = id.number;
      const bool directory = (target & kHighBit) != 0;
      if (directory != (level < kLevels - 1)) return Fail("the resource tree is not three levels deep");
      if (directory ? !ReadDirectory(target & ~kHighBit, level + 1, item) : !ReadLeaf(target, item)) return false;
    }
    return true;
  }
};

// The sorted items grouped: each level's runs of equal ids.
struct Group {
  size_t first, count;
};
// Compares neighbours only, so the range must be sorted and, below the top level, share the ids of
// the levels above. Types 3, 3, 14 give {0, 2} and {2, 1}.
std::vector<Group> Runs(const std::vector<ResourceItem>& items, size_t first, size_t count, int level) {
  std::vector<Group> runs;
  for (size_t i = first; i < first + count; i++) {
    const bool same = !runs.empty() && (level == 0   ? items[i].type == items[i - 1].type
                                        : level == 1 ? items[i].name == items[i - 1].name
                                                     : items[i].language == items[i - 1].language);
    if (same) runs.back().count++;
    else runs.push_back(Group{i, 1});
  }
  return runs;
}

uint32_t Align(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Writes by offset, so `out` must have its full size before PutDirectory is called. Each cursor is
// the next free place in its area.
struct TreeWriter {
  const std::vector<ResourceItem>& items;
  std::vector<uint8_t> out;
  uint32_t nextDirectory = 0;  // where the next directory table goes
  uint32_t nextDataEntry = 0;
  uint32_t nextText = 0;
  uint32_t nextData = 0;
  uint32_t sectionRva = 0;

  uint32_t PutId(const ResourceId& id) {
    if (id.text.empty()) return id.number;
    const uint32_t at = nextText;
    Put16(&out, at, static_cast<uint32_t>(id.text.size()));
    for (size_t i = 0; i < id.text.size(); i++) Put16(&out, at + 2 + 2 * i, id.text[i]);
    nextText += Align(2 + 2 * static_cast<uint32_t>(id.text.size()), 2);
    return kHighBit | at;
  }

  uint32_t PutLeaf(const ResourceItem& item) {
    const uint32_t entry = nextDataEntry;
    nextDataEntry += kDataEntryBytes;
    std::copy(item.data.begin(), item.data.end(), out.begin() + nextData);
    Put32(&out, entry, sectionRva + nextData);
    Put32(&out, entry + 4, static_cast<uint32_t>(item.data.size()));
    Put32(&out, entry + 8, item.codePage);
    nextData = Align(nextData + static_cast<uint32_t>(item.data.size()), 8);
    return entry;
  }

  // Lays out the directory of items[first, first + count) at `level`; its
  // subdirectories come after every table already placed, breadth first.
  uint32_t PutDirectory(size_t first, size_t count, int level, uint32_t at) {
    const std::vector<Group> runs = Runs(items, first, count, level);
    uint16_t named = 0;
    for (const Group& run : runs) named += !(level == 0 ? items[run.first].type : items[run.first].name).text.empty();
    // Sorting has put texts first, so the entries follow in the order these two counts imply. A
    // language is a number, hence the 0 at level 2.
    Put16(&out, at + 12, level < 2 ? named : 0);
    Put16(&out, at + 14, static_cast<uint32_t>(runs.size()) - (level < 2 ? named : 0));
    std::vector<uint32_t> children(runs.size());
    // Every child gets its place before any is written, because the recursive calls below move
    // nextDirectory on for their own children.
    for (size_t i = 0; i < runs.size(); i++) {
      if (level == kLevels - 1) continue;
      children[i] = nextDirectory;
      nextDirectory += kDirectoryBytes + kEntryBytes * static_cast<uint32_t>(Runs(items, runs[i].first, runs[i].count, level + 1).size());
    }
    for (size_t i = 0; i < runs.size(); i++) {
      // A run of several items at the language level repeats one type, name and language; only its
      // first item is written.
      const ResourceItem& item = items[runs[i].first];
      const uint32_t entry = at + kDirectoryBytes + kEntryBytes * static_cast<uint32_t>(i);
      Put32(&out, entry, level == 0 ? PutId(item.type) : level == 1 ? PutId(item.name) : item.language);
      Put32(&out, entry + 4,
            level == kLevels - 1 ? PutLeaf(item) : kHighBit | PutDirectory(runs[i].first, runs[i].count, level + 1, children[i]));
    }
    return at;
  }
};

uint32_t TextBytes(const ResourceId& id) { return id.text.empty() ? 0 : Align(2 + 2 * static_cast<uint32_t>(id.text.size()), 2); }

}  // namespace

bool operator==(const ResourceId& a, const ResourceId& b) { return a.number == b.number && a.text == b.text; }

bool operator<(const ResourceId& a, const ResourceId& b) {
  if (a.text.empty() != b.text.empty()) return !a.text.empty();
  if (a.text.empty()) return a.number < b.number;
  return a.text < b.text;
}

bool ReadResources(const std::vector<uint8_t>& bytes, uint32_t sectionRva, std::vector<ResourceItem>* items,
                   std::string* why) {
  items->clear();
  TreeReader reader{bytes, sectionRva, items, why, {}, {}, 0};
  return reader.ReadDirectory(0, 0, ResourceItem{});
}

std::vector<uint8_t> WriteResources(std::vector<ResourceItem> items, uint32_t sectionRva) {
  // Runs needs equal ids side by side. The sort is stable, so of items with the same three ids the
  // earliest in the list is the one written.
  std::stable_sort(items.begin(), items.end(), [](const ResourceItem& a, const ResourceItem& b) {
    return std::tie(a.type, a.name, a.language) < std::tie(b.type, b.name, b.language);
  });
  // Sizes of the four areas: tables, data entries, texts, data.
  uint64_t tables = 0, texts = 0, data = 0;
  const std::vector<Group> types = Runs(items, 0, items.size(), 0);
  tables += kDirectoryBytes + kEntryBytes * static_cast<uint32_t>(types.size());
  for (const Group& type : types) {
    const std::vector<Group> names = Runs(items, type.first, type.count, 1);
    tables += kDirectoryBytes + kEntryBytes * static_cast<uint32_t>(names.size());
    texts += TextBytes(items[type.first].type);
    for (const Group& name : names) {
      // Counts items, not distinct languages, so repeats can make this larger than what
      // PutDirectory uses but not smaller.
      tables += kDirectoryBytes + kEntryBytes * static_cast<uint32_t>(name.count);
      texts += TextBytes(items[name.first].name);
    }
  }
  for (const ResourceItem& item : items) data += (uint64_t{item.data.size()} + 7) / 8 * 8;
  const uint64_t dataEntries = uint64_t{kDataEntryBytes} * items.size();
  // The offsets are 32-bit: a tree they cannot address is not written.
  if (tables + dataEntries + texts + 8 + data > MostResourceSectionBytes) return {};

  // The cursors start where the areas do. One item with number ids and 5 bytes of data needs three
  // tables of 24 bytes, so its data entry lies at 72, its data at 88, and the section ends at 96.
  TreeWriter writer{items,
                    {},
                    kDirectoryBytes + kEntryBytes * static_cast<uint32_t>(types.size()),
                    static_cast<uint32_t>(tables),
                    static_cast<uint32_t>(tables + dataEntries),
                    Align(static_cast<uint32_t>(tables + dataEntries + texts), 8),
                    sectionRva};
  writer.out.assign(writer.nextData + data, 0);
  writer.PutDirectory(0, items.size(), 0, 0);
  // Drops the room that was reserved for repeated items and not filled.
  writer.out.resize(writer.nextData);
  return writer.out;
}

// The pointers lead into `items` and hold only until that vector changes.
std::vector<const ResourceItem*> ResourcesOfType(const std::vector<ResourceItem>& items, uint16_t type) {
  std::vector<const ResourceItem*> found;
  for (const ResourceItem& item : items)
    if (item.type.text.empty() && item.type.number == type) found.push_back(&item);
  return found;
}
