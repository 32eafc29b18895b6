/*
 * Gives a stub a product's icon, version strings, caption, execution level, manifest identity and
 * licence, and reads them back from a package. ApplyStubIdentity unpacks the resource section into
 * a list of items, lets one function per setting edit that list, and writes the section back in a
 * single last step, so a refused setting leaves the stub's bytes as they were. ReadStubIdentity
 * goes through the same formats to fill a listing. The helpers between them parse and build
 * version records, icon files, string table blocks and manifest text.
 */
#include "pack/stub_identity.h"

#include <string.h>

#include <algorithm>

#include "pack/little_endian.h"
#include "pack/pe_image.h"
#include "pack/pe_resources.h"
#include "pack/utf8.h"
#include "res/resource_ids.h"

// The keys a caller may set, compared exactly, case included. FileVersion and ProductVersion also
// end up as numbers in the record's fixed part.
const char* const VersionInfoKeys[12] = {"CompanyName",      "FileDescription", "FileVersion",
                                         "ProductName",      "ProductVersion",  "LegalCopyright",
                                         "OriginalFilename", "InternalName",    "Comments",
                                         "LegalTrademarks",  "PrivateBuild",    "SpecialBuild"};

namespace {

constexpr uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr size_t kFixedInfoBytes = 52;
constexpr size_t kFixedFileVersion = 8;      // dwFileVersionMS, then LS
constexpr size_t kFixedProductVersion = 16;  // dwProductVersionMS, then LS
// The root counts as depth 1. ParseVersionNode refuses anything deeper than this, which bounds its
// recursion.
constexpr int kVersionDepth = 4;             // root, file info, table, string
constexpr uint16_t kIconLanguage = 0;        // neutral: found whatever the user's language
constexpr size_t kMostNodeBytes = 0xFFFF;    // a version node's length is 16 bits
// An icon file holds a few images, each in bytes of its own; more, or
// images that share bytes, would make a small file stand for many times its
// size in resources.
constexpr size_t kMostIconImages = 256;

// Returns false so that a caller can store the reason and leave in one statement.
bool Fail(std::string* why, const std::string& reason) {
  *why = reason;
  return false;
}

void Append16(std::vector<uint8_t>* bytes, uint32_t value) {
  bytes->push_back(static_cast<uint8_t>(value));
  bytes->push_back(static_cast<uint8_t>(value >> 8));
}
// Counts from the start of the buffer. That also holds for a version node built in a buffer of its
// own, because its parent places it at a multiple of 4.
void PadTo4(std::vector<uint8_t>* bytes) {
  while (bytes->size() % 4) bytes->push_back(0);
}

// --- text ----------------------------------------------------------------------

// UTF-8 to UTF-16; false on bytes that are not UTF-8.
bool Utf8ToUtf16(const std::string& utf8, std::u16string* out) {
  out->clear();
  for (size_t at = 0; at < utf8.size();) {
    uint32_t code = 0;
    const size_t length = DecodeUtf8(utf8, at, &code);
    if (length == 0) return false;
    // Code points past 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
    // upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
    if (code >= 0x10000) {
      out->push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(code));
    }
    at += length;
  }
  return true;
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    uint32_t code = text[i];
    // A high surrogate followed by a low one is taken as a pair, and ++i steps over the second
    // unit: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate that fails this test
    // has no partner and falls to the next branch.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (code >= 0xD800 && code < 0xE000)
      code = 0xFFFD;
    AppendUtf8(&out, code);
  }
  return out;
}

std::u16string Ascii16(const char* text) {
  std::u16string out;
  while (*text) out.push_back(static_cast<char16_t>(*text++));
  return out;
}

// --- the version record: a tree of keyed nodes ---------------------------------------

struct VersionNode {
  std::u16string key;
  uint16_t type = 0;           // 1: the value is text
  std::vector<uint8_t> value;  // as stored; a text as UTF-16 with its terminator
  std::vector<VersionNode> children;
};

// Reads the node at `at`, which must end by `end`: its length, value length and type in 16 bits
// each, the key with its zero, then the value and the children on 4-byte boundaries. The
// boundaries are counted from the start of `bytes`, so the root has to lie at offset 0. On false
// the node may be partly filled.
bool ParseVersionNode(const std::vector<uint8_t>& bytes, size_t at, size_t end, int depth, VersionNode* node) {
  if (depth > kVersionDepth || end - at < 6) return false;
  const size_t length = Read16(bytes, at), valueLength = Read16(bytes, at + 2);
  node->type = Read16(bytes, at + 4);
  if (length < 6 || length > end - at) return false;
  const size_t nodeEnd = at + length;
  size_t position = at + 6;
  for (;; position += 2) {
    if (position + 2 > nodeEnd) return false;
    const char16_t c = static_cast<char16_t>(Read16(bytes, position));
    if (c == 0) break;
    node->key.push_back(c);
  }
  // The padding after a key may be missing when the key ends the node; the cut keeps the
  // subtraction below from wrapping.
  position = std::min((position + 2 + 3) / 4 * 4, nodeEnd);
  // A text's length counts UTF-16 units, so 5 stands for 10 bytes, while other values count bytes.
  // A length that runs past the node is cut at its end instead of being refused.
  const size_t valueBytes = std::min(node->type == 1 ? 2 * valueLength : valueLength, nodeEnd - position);
  node->value.assign(bytes.begin() + position, bytes.begin() + position + valueBytes);
  position = (position + valueBytes + 3) / 4 * 4;
  while (position < nodeEnd) {
    node->children.emplace_back();
    if (!ParseVersionNode(bytes, position, nodeEnd, depth + 1, &node->children.back())) return false;
    // A child's length leaves out the padding behind it: 30 bytes at offset 40 put the next child
    // at 72. The call above has refused lengths under 6, so the position moves on each time.
    position = (position + Read16(bytes, position) + 3) / 4 * 4;
  }
  return true;
}

// The node's bytes; false with the key of the first node, inner ones first,
// that is longer than its 16-bit length can say.
bool WriteVersionNode(const VersionNode& node, std::vector<uint8_t>* bytes, std::u16string* overlong) {
  std::vector<uint8_t>& out = *bytes;
  // Holds room for the three header fields, which are filled in last because the node's length is
  // known only once its children are in.
  out.assign(6, 0);
  for (char16_t c : node.key) Append16(&out, c);
  Append16(&out, 0);
  PadTo4(&out);
  out.insert(out.end(), node.value.begin(), node.value.end());
  for (const VersionNode& child : node.children) {
    // Padding goes before a child, not after it, so it counts in this node's length and not in the
    // child's.
    PadTo4(&out);
    std::vector<uint8_t> childBytes;
    if (!WriteVersionNode(child, &childBytes, overlong)) return false;
    out.insert(out.end(), childBytes.begin(), childBytes.end());
  }
  if (out.size() > kMostNodeBytes) {
    *overlong = node.key;
    return false;
  }
  // The reverse of the doubling in ParseVersionNode: a text's length is stored in UTF-16 units,
  // its terminator included.
  const size_t valueLength = node.type == 1 ? node.value.size() / 2 : node.value.size();
  out[0] = static_cast<uint8_t>(out.size()), out[1] = static_cast<uint8_t>(out.size() >> 8);
  out[2] = static_cast<uint8_t>(valueLength), out[3] = static_cast<uint8_t>(valueLength >> 8);
  out[4] = static_cast<uint8_t>(node.type);
  return true;
}

// Null when no child has exactly this key. The pointer is good only until the children vector
// changes.
VersionNode* ChildNamed(VersionNode* node, const char* key) {
  for (VersionNode& child : node->children)
    if (child.key == Ascii16(key)) return &child;
  return nullptr;
}

std::vector<uint8_t> TextValue(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) Append16(&bytes, c);
  Append16(&bytes, 0);
  return bytes;
}

// Ends at the first zero unit, so the terminator and whatever follows it are left out; a value
// without a terminator is read to its end, except for an odd last byte.
std::u16string ValueText(const VersionNode& node) {
  std::u16string text;
  for (size_t at = 0; at + 1 < node.value.size(); at += 2) {
    const char16_t c = static_cast<char16_t>(Read16(node.value, at));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// The first string table of the record, made when there is none.
VersionNode* StringTable(VersionNode* root) {
  VersionNode* info = ChildNamed(root, "StringFileInfo");
  if (!info) {
    // Inserting can move the children in memory, so `info` is taken again afterwards.
    root->children.insert(root->children.begin(), VersionNode{Ascii16("StringFileInfo"), 1, {}, {}});
    info = &root->children.front();
  }
  // The key is two hexadecimal numbers: language 0x0409, US English, and code page 0x04B0, which
  // is 1200, UTF-16.
  if (info->children.empty()) info->children.push_back(VersionNode{Ascii16("040904B0"), 1, {}, {}});
  return &info->children.front();
}

// A key the table has keeps its place and gets the new value; a new one goes to the end. The
// comparison is exact.
void SetVersionString(VersionNode* table, const std::u16string& key, const std::u16string& value) {
  for (VersionNode& entry : table->children) {
    if (entry.key == key) {
      entry.value = TextValue(value);
      return;
    }
  }
  table->children.push_back(VersionNode{key, 1, TextValue(value), {}});
}

// "a.b.c.d" of a version's two 32-bit halves.
static std::string FourNumberVersion(uint32_t most, uint32_t least) {
  // Each half holds two 16-bit numbers, the more significant one on top: 0x00010002 and 0x00030004
  // give 1.2.3.4.
  return std::to_string(most >> 16) + "." + std::to_string(most & 0xFFFF) + "." + std::to_string(least >> 16) + "." +
         std::to_string(least & 0xFFFF);
}

std::string FixedVersionText(const std::vector<uint8_t>& fixed, size_t at) {
  return FourNumberVersion(Read32(fixed, at), Read32(fixed, at + 4));
}

bool ApplyVersionStrings(std::vector<ResourceItem>* items, const StubIdentity& identity, std::string* why) {
  if (identity.versionStrings.empty()) return true;
  ResourceItem* record = nullptr;
  // The first version item is the one edited. `record` points into `items`, so nothing in this
  // function may add or remove items.
  for (ResourceItem& item : *items)
    if (item.type.text.empty() && item.type.number == ResourceTypeVersion) record = record ? record : &item;
  if (!record) return Fail(why, "has no version record to fill");
  VersionNode root;
  // The fixed value must have its full size before version numbers are written into it at offsets
  // 8 to 23 below.
  if (!ParseVersionNode(record->data, 0, record->data.size(), 1, &root) || root.value.size() != kFixedInfoBytes ||
      Read32(root.value, 0) != kFixedInfoSignature)
    return Fail(why, "has a version record that cannot be read");
  VersionNode* table = StringTable(&root);
  for (const auto& given : identity.versionStrings) {
    std::u16string key, value;
    if (!IsVersionInfoKey(given.first) || !Utf8ToUtf16(given.first, &key))
      return Fail(why, "--version-info: unknown key '" + given.first + "'");
    if (!Utf8ToUtf16(given.second, &value)) return Fail(why, "--version-info " + given.first + ": not UTF-8");
    uint32_t most = 0, least = 0;
    const bool file = given.first == "FileVersion", product = given.first == "ProductVersion";
    // These two keys are stored twice, as numbers in the fixed value and as the text given. 1.2
    // puts 0x00010002 in the first half and 0 in the second, but the string stays 1.2.
    if (file || product) {
      if (!ParseFixedVersion(given.second, &most, &least))
        return Fail(why, "--version-info " + given.first + " takes a version of 1 to 4 numbers (a, a.b, a.b.c "
                             "or a.b.c.d, each 0 to 65535), not '" + given.second + "'");
      Put32(&root.value, (file ? kFixedFileVersion : kFixedProductVersion), most);
      Put32(&root.value, (file ? kFixedFileVersion : kFixedProductVersion) + 4, least);
    }
    SetVersionString(table, key, value);
  }
  std::u16string overlong;
  // A node's length includes its children, so the table or the root can be too long even when each
  // string fits. On failure the record's data is left half written, and ApplyStubIdentity then
  // gives up the whole list.
  if (!WriteVersionNode(root, &record->data, &overlong))
    return Fail(why, "--version-info: " + Utf16ToUtf8(overlong) + " would be longer than the " +
                         std::to_string(kMostNodeBytes) + " bytes an entry of the version record can hold");
  return true;
}

// --- icons ---------------------------------------------------------------------------

struct IcoImage {
  // The file's entry has 16 bytes. The last four, the image's offset in the file, are left out
  // because an icon group holds a 16-bit icon number in that place.
  std::vector<uint8_t> entry;  // the directory entry's first 12 bytes: size, colours, planes, bits, bytes
  std::vector<uint8_t> data;
};

bool ReadIco(const std::vector<uint8_t>& ico, std::vector<IcoImage>* images, std::string* why) {
  const std::string notIco = "--icon: not an icon file (.ico)";
  // The header is three 16-bit fields: zero, 1 for an icon, and the number of images, which may
  // not be zero.
  if (ico.size() < 6 || Read16(ico, 0) != 0 || Read16(ico, 2) != 1 || Read16(ico, 4) == 0) return Fail(why, notIco);
  const size_t count = Read16(ico, 4);
  if (ico.size() < 6 + 16 * count) return Fail(why, notIco + ": its directory is cut short");
  if (count > kMostIconImages) return Fail(why, "--icon: more than " + std::to_string(kMostIconImages) + " images");
  if (ico.size() > MostResourceSectionBytes)
    return Fail(why, "--icon: larger than " + std::to_string(MostResourceSectionBytes >> 20) + " MiB");
  std::vector<std::pair<uint32_t, uint32_t>> spans;  // each image's offset and end
  for (size_t i = 0; i < count; i++) {
    const size_t at = 6 + 16 * i;
    const uint32_t bytes = Read32(ico, at + 8), offset = Read32(ico, at + 12);
    // The offset is tested before it is subtracted, so the difference cannot wrap. With the size
    // limit above, this also keeps offset + bytes within 32 bits for the spans.
    if (bytes == 0 || offset > ico.size() || bytes > ico.size() - offset)
      return Fail(why, notIco + ": image " + std::to_string(i + 1) + " lies outside the file");
    spans.emplace_back(offset, offset + bytes);
  }
  // Images in bytes of their own, after the directory: together no larger
  // than the file.
  std::sort(spans.begin(), spans.end());
  // Once sorted by offset, each span needs comparing only with the one before it. With two images
  // the directory ends at 38: spans 38 to 138 and 138 to 200 pass, while 38 to 138 and 100 to 200
  // overlap.
  for (size_t i = 0; i < spans.size(); i++)
    if (spans[i].first < (i == 0 ? 6 + 16 * count : spans[i - 1].second))
      return Fail(why, notIco + ": its images share bytes");
  // Goes through the directory again, not through the sorted spans, so the images keep the order
  // they have in the icon file.
  for (size_t i = 0; i < count; i++) {
    const size_t at = 6 + 16 * i;
    const uint32_t bytes = Read32(ico, at + 8), offset = Read32(ico, at + 12);
    images->push_back(IcoImage{std::vector<uint8_t>(ico.begin() + at, ico.begin() + at + 12),
                               std::vector<uint8_t>(ico.begin() + offset, ico.begin() + offset + bytes)});
  }
  return true;
}

// The icon's images become icons numbered after those the stub has, and
// group 1 (the one Explorer shows) names them all.
bool ApplyIcon(std::vector<ResourceItem>* items, const StubIdentity& identity, std::string* why) {
  if (identity.icon.empty()) return true;
  std::vector<IcoImage> images;
  if (!ReadIco(identity.icon, &images, why)) return false;
  // Numbering starts past the stub's highest icon number, so no icon another group may name is
  // replaced: with icons 1 to 3 present, the new ones start at 4.
  uint32_t nextId = 1;
  for (const ResourceItem* icon : ResourcesOfType(*items, ResourceTypeIcon))
    if (icon->name.text.empty()) nextId = std::max<uint32_t>(nextId, icon->name.number + 1u);
  // Tested before the list is changed; it keeps every new number within the 16 bits an icon's name
  // has.
  if (nextId + images.size() > 0xFFFF) return Fail(why, "has no room for more icons");
  // Removes group 1 in every language it comes in, so that none is left beside the new group. The
  // icons the old group named stay in the list.
  items->erase(std::remove_if(items->begin(), items->end(),
                              [](const ResourceItem& item) {
                                return item.type.text.empty() && item.type.number == ResourceTypeIconGroup &&
                                       item.name.text.empty() && item.name.number == 1;
                              }),
               items->end());
  ResourceItem group;
  group.type.number = ResourceTypeIconGroup;
  group.name.number = 1;
  group.language = kIconLanguage;
  // The group starts like an icon file, with zero, 1 and the image count. Each image then adds 14
  // bytes: the 12 kept from the file's entry and the number of its icon.
  Append16(&group.data, 0);
  Append16(&group.data, 1);
  Append16(&group.data, static_cast<uint32_t>(images.size()));
  for (const IcoImage& image : images) {
    ResourceItem icon;
    icon.type.number = ResourceTypeIcon;
    icon.name.number = static_cast<uint16_t>(nextId++);
    icon.language = kIconLanguage;
    icon.data = image.data;
    items->push_back(icon);
    group.data.insert(group.data.end(), image.entry.begin(), image.entry.end());
    Append16(&group.data, icon.name.number);
  }
  items->push_back(group);
  return true;
}

// --- the caption ---------------------------------------------------------------------

// String ids are the language's base (0, 1000, ... 4000, see ui/resources.h)
// plus the string's offset; a string table resource holds a block of 16
// strings, block n the ids 16 (n - 1) to 16 n - 1, each a 16-bit length and
// that many UTF-16 units.
constexpr uint32_t kLanguageIdStep = 1000;
constexpr uint32_t kLanguageCount = 5;
constexpr uint32_t kStringsPerBlock = 16;

// A block does not store a count: exactly 16 strings are read, and an id without a string is a
// length of 0. Bytes after the sixteenth string are ignored.
bool ReadStringBlock(const std::vector<uint8_t>& data, std::vector<std::u16string>* strings) {
  strings->assign(kStringsPerBlock, std::u16string());
  size_t at = 0;
  for (std::u16string& text : *strings) {
    if (at + 2 > data.size()) return false;
    const size_t length = Read16(data, at);
    at += 2;
    // Halves the bytes left instead of doubling the length, so an odd last byte cannot count as
    // half a unit.
    if (length > (data.size() - at) / 2) return false;
    for (size_t i = 0; i < length; i++, at += 2) text.push_back(static_cast<char16_t>(Read16(data, at)));
  }
  return true;
}

// Needs all 16 strings, the empty ones too, because a string's place in the block is what gives it
// its id.
std::vector<uint8_t> WriteStringBlock(const std::vector<std::u16string>& strings) {
  std::vector<uint8_t> data;
  for (const std::u16string& text : strings) {
    Append16(&data, static_cast<uint32_t>(text.size()));
    for (char16_t c : text) Append16(&data, c);
  }
  return data;
}

// A block's number is its resource name. Id 1000 lies in block 1000 / 16 + 1 = 63, as string 1000
// % 16 = 8. The item's own language field is not looked at.
bool IsStringBlockOf(const ResourceItem& item, uint32_t id) {
  return item.type.text.empty() && item.type.number == ResourceTypeString && item.name.text.empty() &&
         item.name.number == id / kStringsPerBlock + 1;
}

bool ApplyCaption(std::vector<ResourceItem>* items, const StubIdentity& identity, std::string* why) {
  if (identity.caption.empty()) return true;
  std::u16string caption;
  if (!Utf8ToUtf16(identity.caption, &caption)) return Fail(why, "--caption: not UTF-8");
  bool found = false;
  for (ResourceItem& item : *items) {
    // The bases lie further apart than a block is long, so an item matches one language at most.
    // Every language found gets the same caption, and the block's other 15 strings are written
    // back as they were read.
    for (uint32_t language = 0; language < kLanguageCount; language++) {
      const uint32_t id = language * kLanguageIdStep + StrCaption;
      std::vector<std::u16string> strings;
      if (!IsStringBlockOf(item, id)) continue;
      if (!ReadStringBlock(item.data, &strings)) return Fail(why, "has a string table that cannot be read");
      strings[id % kStringsPerBlock] = caption;
      item.data = WriteStringBlock(strings);
      found = true;
    }
  }
  // One block is enough, so a stub may lack some of the languages; with none at all the setting is
  // refused.
  return found || Fail(why, "has no caption string to replace");
}

// The English caption (the first block that holds string StrCaption).
std::string ReadCaption(const std::vector<ResourceItem>& items) {
  // The English base is 0, so StrCaption is itself the id to look for. A block that cannot be read
  // is passed over, and the result is empty when no other holds the caption.
  for (const ResourceItem& item : items) {
    std::vector<std::u16string> strings;
    if (IsStringBlockOf(item, StrCaption) && ReadStringBlock(item.data, &strings))
      return Utf16ToUtf8(strings[StrCaption % kStringsPerBlock]);
  }
  return "";
}

// --- the manifest --------------------------------------------------------------------

// Where the value of `attribute` of the first `element` lies.
bool FindAttribute(const std::string& manifest, const std::string& element, const std::string& attribute,
                   size_t* start, size_t* length) {
  // This is a text search, not an XML parse: the first place where the element's opening appears
  // is used, and the first '>' after it is taken as the tag's end.
  const size_t opening = manifest.find("<" + element);
  if (opening == std::string::npos) return false;
  const size_t close = manifest.find('>', opening);
  const std::string equals = attribute + "=";
  size_t at = manifest.find(equals, opening);
  // White space must stand before the attribute, so a hit inside a longer name is passed over:
  // when looking for name, the one in filename follows an 'e' and the search goes on.
  while (at != std::string::npos && at < close && manifest[at - 1] != ' ' && manifest[at - 1] != '\t' &&
         manifest[at - 1] != '\n' && manifest[at - 1] != '\r')
    at = manifest.find(equals, at + 1);
  const size_t quoteAt = at + equals.size();
  if (at == std::string::npos || at > close || quoteAt + 1 > manifest.size()) return false;
  const char quote = manifest[quoteAt];
  if (quote != '"' && quote != '\'') return false;
  // The value ends at the same kind of quote that opened it, and that quote must come before the
  // tag's end.
  const size_t end = manifest.find(quote, quoteAt + 1);
  if (end == std::string::npos || end > close) return false;
  *start = quoteAt + 1;
  *length = end - *start;
  return true;
}

// Where the level attribute's value of requestedExecutionLevel lies.
bool FindExecutionLevel(const std::string& manifest, size_t* start, size_t* length) {
  return FindAttribute(manifest, "requestedExecutionLevel", "level", start, length);
}

// The value of a version string given (or defaulted), empty when none.
std::string GivenVersionString(const StubIdentity& identity, const std::string& key) {
  // A key that is absent and one given as an empty text look the same to the callers, which then
  // leave the manifest's own value in place.
  for (const auto& given : identity.versionStrings)
    if (given.first == key) return given.second;
  return "";
}

// An assembly name Windows accepts: letters, digits, '.', '-' and '_' of the
// product's name, the others dropped (Windows refuses to start a program
// whose manifest names its assembly otherwise).
std::string AssemblyName(const std::string& product) {
  // Dots at either end are cut after the filtering, so those uncovered by it go too: "My App 2.0!"
  // becomes "MyApp2.0" and "(.Tool.)" becomes "Tool". A name with no usable character gives an
  // empty result.
  std::string name;
  for (char c : product)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')
      name.push_back(c);
  while (!name.empty() && name.front() == '.') name.erase(name.begin());
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// Puts the value in without escaping, so it must hold no quotes or markup; ApplyAssemblyIdentity
// passes a filtered name or dotted numbers. Only the first such element is changed, and on false
// the text is untouched.
bool ReplaceAttribute(std::string* manifest, const std::string& element, const std::string& attribute,
                      const std::string& value) {
  size_t start = 0, length = 0;
  if (!FindAttribute(*manifest, element, attribute, &start, &length)) return false;
  manifest->replace(start, length, value);
  return true;
}

// Where the text of the manifest's <description> element lies.
bool FindDescription(const std::string& manifest, size_t* start, size_t* length) {
  // Finds the tag only in this exact form, without attributes. sizeof counts the literal's
  // terminating zero, hence the 1 taken off to reach the text.
  const size_t open = manifest.find("<description>");
  if (open == std::string::npos) return false;
  *start = open + sizeof "<description>" - 1;
  const size_t close = manifest.find("</description>", *start);
  if (close == std::string::npos) return false;
  *length = close - *start;
  return true;
}

// A text as XML character data: the markup characters as references.
std::string XmlText(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '&') escaped += "&amp;";
    else if (c == '<') escaped += "&lt;";
    else if (c == '>') escaped += "&gt;";
    else escaped.push_back(c);
  }
  return escaped;
}

// The manifest's text back from XmlText, with the references it writes.
std::string PlainXmlText(std::string text) {
  // The ampersand comes last, because a text that itself looked like a reference would otherwise
  // be undone twice, once for its ampersand and again for what that uncovered. Each search resumes
  // after the character just put in, for the same reason.
  const std::pair<const char*, char> references[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  for (const auto& reference : references)
    for (size_t at = text.find(reference.first); at != std::string::npos; at = text.find(reference.first, at + 1))
      text.replace(at, strlen(reference.first), 1, reference.second);
  return text;
}

// The manifest's description is the product's FileDescription, when given:
// the stub's own names the stub, not the vendor's product.
void ApplyDescription(std::vector<ResourceItem>* items, const StubIdentity& identity) {
  const std::string description = GivenVersionString(identity, "FileDescription");
  if (description.empty()) return;
  for (ResourceItem& item : *items) {
    if (!item.type.text.empty() || item.type.number != ResourceTypeManifest) continue;
    std::string text(item.data.begin(), item.data.end());
    size_t start = 0, length = 0;
    // A manifest without a description is passed over and the setting is not refused, unlike a
    // missing execution level.
    if (!FindDescription(text, &start, &length)) continue;
    text.replace(start, length, XmlText(description));
    item.data.assign(text.begin(), text.end());
  }
}

// The manifest's assembly identity takes the product's name and version.
void ApplyAssemblyIdentity(std::vector<ResourceItem>* items, const StubIdentity& identity) {
  const std::string name = AssemblyName(GivenVersionString(identity, "ProductName"));
  // ProductVersion is preferred, and FileVersion stands in when it is absent or empty.
  std::string versionText = GivenVersionString(identity, "ProductVersion");
  if (versionText.empty()) versionText = GivenVersionString(identity, "FileVersion");
  uint32_t most = 0, least = 0;
  // The manifest takes a version of exactly four numbers, so it gets the parsed form and not the
  // given text: 1.2 is written as 1.2.0.0.
  const bool versioned = !versionText.empty() && ParseFixedVersion(versionText, &most, &least);
  if (name.empty() && !versioned) return;
  for (ResourceItem& item : *items) {
    if (!item.type.text.empty() || item.type.number != ResourceTypeManifest) continue;
    std::string text(item.data.begin(), item.data.end());
    // Name and version are set independently, and a manifest that lacks either attribute just
    // keeps its text.
    if (!name.empty()) ReplaceAttribute(&text, "assemblyIdentity", "name", name);
    if (versioned)
      ReplaceAttribute(&text, "assemblyIdentity", "version", FourNumberVersion(most, least));
    item.data.assign(text.begin(), text.end());
  }
}

bool ApplyExecutionLevel(std::vector<ResourceItem>* items, const StubIdentity& identity, std::string* why) {
  if (identity.executionLevel.empty()) return true;
  // Only these three words can reach the manifest, which is why the value needs no escaping below.
  if (!IsExecutionLevel(identity.executionLevel))
    return Fail(why, "--execution-level takes asInvoker, highestAvailable or requireAdministrator, not '" +
                         identity.executionLevel + "'");
  bool found = false;
  for (ResourceItem& item : *items) {
    if (!item.type.text.empty() || item.type.number != ResourceTypeManifest) continue;
    std::string text(item.data.begin(), item.data.end());
    size_t start = 0, length = 0;
    if (!FindExecutionLevel(text, &start, &length)) continue;
    text.replace(start, length, identity.executionLevel);
    item.data.assign(text.begin(), text.end());
    found = true;
  }
  // Every manifest that requests a level has been changed by now; when there was none, the setting
  // is refused instead of being dropped silently.
  return found || Fail(why, "has no manifest that requests an execution level");
}

// Each step needs the result of the one before, and the first to fail ends the chain with its
// reason in `why`. The RVA is handed back because WriteResources must lay out the new section for
// the same address.
bool ReadStubResources(const std::vector<uint8_t>& image, std::vector<ResourceItem>* items, uint32_t* rva,
                       std::string* why) {
  PeImage pe;
  std::vector<uint8_t> section;
  return ReadPeImage(image, &pe, why) && ReadPeResourceSection(image, pe, &section, rva, why) &&
         ReadResources(section, *rva, items, why);
}

}  // namespace

bool IsVersionInfoKey(const std::string& key) {
  for (const char* known : VersionInfoKeys)
    if (key == known) return true;
  return false;
}

bool ParseFixedVersion(const std::string& text, uint32_t* mostSignificant, uint32_t* leastSignificant) {
  // Numbers not given stay 0, so 1.2 yields 0x00010002 and 0. The outputs are set only on success.
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 4; i++) {
    size_t end = text.find('.', at);
    if (end == std::string::npos) end = text.size();
    // Refuses an empty part, as in 1..2 or after a last dot. Five digits at most keep stoul within
    // range; 70000 passes here and fails the test against 0xFFFF.
    if (end == at || end - at > 5) return false;
    const std::string digits = text.substr(at, end - at);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    parts[i] = static_cast<uint32_t>(std::stoul(digits));
    if (parts[i] > 0xFFFF) return false;
    if (end == text.size()) break;
    if (i == 3) return false;  // a fifth number
    at = end + 1;
  }
  *mostSignificant = parts[0] << 16 | parts[1];
  *leastSignificant = parts[2] << 16 | parts[3];
  return true;
}

bool IsExecutionLevel(const std::string& level) {
  return level == "asInvoker" || level == "highestAvailable" || level == "requireAdministrator";
}

// Makes the form ApplyLicence stores: UTF-16 with CR LF line ends and a final zero. On false,
// `text` may hold the part converted so far.
bool LicenceText(const std::vector<uint8_t>& file, std::u16string* text, std::string* why) {
  text->clear();
  if (file.size() > MostLicenceBytes)
    return Fail(why, "is larger than " + std::to_string(MostLicenceBytes >> 20) + " MiB; a licence is a few pages");
  std::string utf8(file.begin(), file.end());
  // Drops a UTF-8 byte order mark before the test for emptiness, so a file that holds only the
  // mark counts as empty.
  if (utf8.compare(0, 3, "\xEF\xBB\xBF") == 0) utf8.erase(0, 3);
  if (utf8.empty()) return Fail(why, "is empty: the licence page would show nothing");
  for (size_t at = 0; at < utf8.size();) {
    uint32_t c = 0;
    const size_t length = DecodeUtf8(utf8, at, &c);
    if (length == 0) return Fail(why, "is not UTF-8 text (byte " + std::to_string(at) + ")");
    if (c == 0) return Fail(why, "holds a zero character (byte " + std::to_string(at) + "): it is no text");
    // A line feed gets a carriage return put before it unless the text so far ends in one, so LF
    // becomes CR LF and an existing CR LF is not doubled.
    if (c == '\n' && (text->empty() || text->back() != u'\r')) text->push_back(u'\r');
    if (c >= 0x10000) {
      text->push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      text->push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      text->push_back(static_cast<char16_t>(c));
    }
    at += length;
  }
  // The terminator is part of the stored data; ReadLicence takes it off again.
  text->push_back(u'\0');
  return true;
}

namespace {

void ApplyLicence(std::vector<ResourceItem>* items, const StubIdentity& identity) {
  if (identity.licence.empty()) return;
  ResourceItem licence;
  licence.type.number = ResourceTypeData;
  licence.name.number = DataLicence;
  // Stores the units as they are, low byte first, and adds no terminator of its own: it has to be
  // in the text already, as LicenceText leaves it.
  for (char16_t c : identity.licence) {
    licence.data.push_back(static_cast<uint8_t>(c & 0xFF));
    licence.data.push_back(static_cast<uint8_t>(c >> 8));
  }
  // The new item has language 0. An older licence under another language would stay beside it, so
  // the match is on type and name alone.
  items->erase(std::remove_if(items->begin(), items->end(),
                              [&](const ResourceItem& item) {
                                return item.type == licence.type && item.name == licence.name;
                              }),
               items->end());
  items->push_back(licence);  // WriteResources puts it in its place in the tree
}

std::string ReadLicence(const std::vector<ResourceItem>& items) {
  for (const ResourceItem* item : ResourcesOfType(items, ResourceTypeData)) {
    if (item->name.number != DataLicence || !item->name.text.empty()) continue;
    std::u16string text;
    // Reads whole units only, so an odd last byte is left out. At most one final zero is removed
    // below.
    for (size_t at = 0; at + 1 < item->data.size(); at += 2)
      text.push_back(static_cast<char16_t>(item->data[at] | item->data[at + 1] << 8));
    if (!text.empty() && text.back() == u'\0') text.pop_back();
    return Utf16ToUtf8(text);
  }
  return "";
}

}  // namespace

bool ApplyStubIdentity(std::vector<uint8_t>* stub, const StubIdentity& identity, std::string* why) {
  // With nothing to set, the stub is not parsed at all, so one whose resources could not be read
  // passes unchanged.
  if (identity.icon.empty() && identity.versionStrings.empty() && identity.executionLevel.empty() &&
      identity.caption.empty() && identity.licence.empty())
    return true;
  std::vector<ResourceItem> items;
  uint32_t rva = 0;
  // The steps that can refuse a setting come first and stop at the first failure; the three after
  // them report none. A version that ParseFixedVersion rejects has ended the call by then, so
  // ApplyAssemblyIdentity does not have to report it.
  if (!ReadStubResources(*stub, &items, &rva, why) || !ApplyIcon(&items, identity, why) ||
      !ApplyVersionStrings(&items, identity, why) || !ApplyExecutionLevel(&items, identity, why) ||
      !ApplyCaption(&items, identity, why))
    return false;
  ApplyAssemblyIdentity(&items, identity);
  ApplyDescription(&items, identity);
  ApplyLicence(&items, identity);
  const std::vector<uint8_t> section = WriteResources(items, rva);
  // An empty result can only mean that the size limit was passed, since even an empty list gives a
  // root table of 16 bytes.
  if (section.empty())
    return Fail(why, "would have resources larger than " + std::to_string(MostResourceSectionBytes >> 20) + " MiB");
  return ReplacePeResourceSection(stub, section, why);
}

bool ReadStubIdentity(const std::vector<uint8_t>& package, IdentityListing* listing, std::string* why) {
  *listing = IdentityListing{};
  std::vector<ResourceItem> items;
  uint32_t rva = 0;
  if (!ReadStubResources(package, &items, &rva, why)) return false;
  const std::vector<const ResourceItem*> groups = ResourcesOfType(items, ResourceTypeIconGroup);
  if (!groups.empty() && groups[0]->data.size() >= 6) {
    const std::vector<uint8_t>& group = groups[0]->data;
    // Entries of 14 bytes follow the 6-byte header, and the loop ends at the stored count or at
    // the end of the data, whichever comes first. A width or height byte of 0 stands for 256,
    // which does not fit a byte.
    for (size_t at = 6; at + 14 <= group.size() && listing->icons.size() < Read16(group, 4); at += 14)
      listing->icons.push_back(IconImage{group[at] ? group[at] : 256u, group[at + 1] ? group[at + 1] : 256u,
                                         Read16(group, at + 6)});
  }
  const std::vector<const ResourceItem*> versions = ResourcesOfType(items, ResourceTypeVersion);
  VersionNode root;
  // A missing or unreadable version record is no failure here: the listing's version fields keep
  // the empty state set at the start.
  if (!versions.empty() && ParseVersionNode(versions[0]->data, 0, versions[0]->data.size(), 1, &root) &&
      root.value.size() == kFixedInfoBytes) {
    listing->fileVersion = FixedVersionText(root.value, kFixedFileVersion);
    listing->productVersion = FixedVersionText(root.value, kFixedProductVersion);
    // Lists the first string table only, which is also the one StringTable picks for editing.
    if (VersionNode* info = ChildNamed(&root, "StringFileInfo"); info && !info->children.empty())
      for (const VersionNode& entry : info->children.front().children)
        listing->versionStrings.emplace_back(Utf16ToUtf8(entry.key), Utf16ToUtf8(ValueText(entry)));
  }
  listing->caption = ReadCaption(items);
  listing->licence = ReadLicence(items);
  for (const ResourceItem* manifest : ResourcesOfType(items, ResourceTypeManifest)) {
    const std::string text(manifest->data.begin(), manifest->data.end());
    size_t start = 0, length = 0;
    if (FindDescription(text, &start, &length)) listing->description = PlainXmlText(text.substr(start, length));
    // The first manifest that requests a level ends the search; one without a level can still
    // supply the description.
    if (FindExecutionLevel(text, &start, &length)) {
      listing->executionLevel = text.substr(start, length);
      break;
    }
  }
  return true;
}
