// The packer's PE resource editing: the resource tree read and written back
// unchanged, a grown resource section moving the relocations behind it with
// the headers following, and the package identity (icon, version strings,
// execution level) written into the real stub and read back, with every
// other resource keeping its bytes.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "pack/little_endian.h"
#include "pack/pe_image.h"
#include "pack/pe_resources.h"
#include "res/resource_ids.h"
#include "pack/stub_identity.h"
#include "amplifying_inputs.h"
#include "pe_test_image.h"

namespace {

// Type, name, language and code page count as much as the bytes, so an item that kept its data but
// came back under another language is unequal.
bool ItemsEqual(const ResourceItem& a, const ResourceItem& b) {
  return a.type == b.type && a.name == b.name && a.language == b.language && a.codePage == b.codePage &&
         a.data == b.data;
}

// Chains the three reads with &&, so the first failure stops the rest and its reason is what gets
// printed. It uses EXPECT because gtest's ASSERT macros need a void function; after a failure the
// caller still gets a list, possibly an empty one, which is why callers assert sizes before they
// index.
std::vector<ResourceItem> ReadImageResources(const Bytes& image) {
  PeImage pe;
  Bytes section;
  uint32_t rva = 0;
  std::vector<ResourceItem> items;
  std::string why;
  EXPECT_TRUE(ReadPeImage(image, &pe, &why) && ReadPeResourceSection(image, pe, &section, &rva, &why) &&
              ReadResources(section, rva, &items, &why))
      << why;
  return items;
}

TEST(PeResources, TreeRoundTripsWithNamesNumbersAndLanguages) {
  // Item takes type, name, language and data. Setting a text afterwards turns the numbered name
  // into a named one.
  ResourceItem named = Item(10, 0, 0x409, {1, 2, 3});
  named.name.text = u"CONFIG";
  named.codePage = 1252;
  ResourceItem typeNamed = Item(0, 7, 0, {9});
  typeNamed.type.text = u"MYTYPE";
  // The items are deliberately out of tree order, and the list includes one with no data and two
  // that differ in language and data under one type and name.
  const std::vector<ResourceItem> items = {Item(6, 7, 0x409, Bytes(100, 'a')), Item(6, 7, 0x407, {'b'}), named,
                                           typeNamed, Item(3, 2, 0, {}), Item(3, 1, 0, {5, 6})};
  // Data entries hold RVAs rather than offsets in the section, so the reader must be given the
  // same base address, 0x5000, that the writer used.
  const Bytes section = WriteResources(items, 0x5000);
  std::vector<ResourceItem> read;
  std::string why;
  ASSERT_TRUE(ReadResources(section, 0x5000, &read, &why)) << why;
  ASSERT_EQ(read.size(), items.size());
  // Tree order: texts before numbers at each level, numbers ascending.
  EXPECT_EQ(read[0].type.text, u"MYTYPE");
  // The whole order is MYTYPE, then 3/1, 3/2, 6/7 in 0x407, 6/7 in 0x409, and 10/CONFIG last,
  // which is why the indexes below skip from 3 to 5.
  EXPECT_EQ(read[1].type.number, 3);
  EXPECT_EQ(read[1].name.number, 1);
  EXPECT_EQ(read[2].name.number, 2);
  EXPECT_EQ(read[3].type.number, 6);
  EXPECT_EQ(read[3].language, 0x407);
  EXPECT_EQ(read[5].name.text, u"CONFIG");
  for (const ResourceItem& item : items) {
    bool found = false;
    // The search goes by content, not index, because the reader returns tree order and the input
    // is in another.
    for (const ResourceItem& back : read) found |= ItemsEqual(item, back);
    EXPECT_TRUE(found) << "type " << item.type.number << " name " << item.name.number;
  }
  // The items read back are already sorted while the first input was not, so equal bytes prove
  // that the writer orders them itself.
  EXPECT_EQ(WriteResources(read, 0x5000), section);  // deterministic whatever the input order
}

// Breaks one field at a time in a tree of a single item. Its three directories take 24 bytes each
// (a 16-byte header and one 8-byte entry) and start at 0, 24 and 48, so the data entry is at 72.
// Offset 14 is the root's count of numbered entries, and 20 is the target of its first entry,
// whose high bit marks a subdirectory. Writing 72 there without that bit puts a leaf at the type
// level.
TEST(PeResources, DamagedTreesAreRefused) {
  const Bytes good = WriteResources({Item(6, 7, 0x409, {1, 2, 3, 4})}, 0x1000);
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"entry count beyond the section", 14, 0xFFFF},
      {"subdirectory beyond the section", 20, 0x80000000u | 0x7FFF0},
      {"data outside the section", 16 * 3 + 8 * 3, 0x9000},  // the data entry's RVA
      {"a leaf where a directory belongs", 20, 16 * 3 + 8 * 3},
  };
  for (const Case& c : cases) {
    Bytes damaged = good;
    // The count is a 16-bit field; a 32-bit write at 14 would also overwrite the entry's type at
    // 16 and blur what the case tests.
    if (c.at == 14) Put16(&damaged, c.at, c.value);
    else Put32(&damaged, c.at, c.value);
    std::vector<ResourceItem> items;
    std::string why;
    EXPECT_FALSE(ReadResources(damaged, 0x1000, &items, &why)) << c.what;
    // A refusal must also say why, since callers show that text.
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

// Trees whose entries share what they point at: a few bytes could stand for
// billions of items (SharedTreeSection: n entries per level, all at one
// directory, make n^3 items). Each directory and data entry is read once, and what the items
// hold stays within MostResourceItems items and twice the section's bytes:
// the reader refuses these at the first entry reached a second time, or
// once its items hold more than the section could.
TEST(PeResources, SharedEntriesAreRefusedBeforeTheyMultiply) {
  // Two types (entries at 16 and 24 of the root); the second type's name
  // directory has two languages.
  const Bytes good = WriteResources({Item(3, 1, 0, {9}), Item(6, 7, 0x409, {1, 2, 3, 4}), Item(6, 7, 0x407, {5})}, 0x1000);
  // Points type 6 at the name directory of type 3 by copying the target field of the first root
  // entry, high bit included, into the second.
  Bytes sharedDirectory = good;
  Put32(&sharedDirectory, 24 + 4, Read32(good, 16 + 4));
  // The languages' directory is the last table: its two entries end the tables.
  Bytes sharedDataEntry = good;
  // The root takes 32 bytes and type 3's name directory the next 24, so type 6's name directory
  // starts at 56, its entry at 72 and that entry's target at 76. The mask drops the subdirectory
  // bit to leave a plain offset.
  const uint32_t languages = Read32(good, 16 * 3 + 8 * 2 + 8 + 4) & 0x7FFFFFFF;  // type 6's name 7
  // Gives the second language the data entry of the first; both are leaves, so no high bit is
  // involved.
  Put32(&sharedDataEntry, languages + 16 + 8 + 4, Read32(good, languages + 16 + 4));

  const Bytes cube = SharedTreeSection(kSharedEntries, 0x1000);

  // 100 languages, each at a data entry of its own, all at the same 4,000
  // bytes: 400,000 bytes of items from a section of 6,472.
  const uint32_t k = 100, dataAt = 16 * 3 + 8 * 3 + 8 * k;
  Bytes overlapping(dataAt + 16 * k + 4000, 0);
  // Builds the upper levels by hand: one type 6 at the root, its name directory at 24 with one
  // name 7, and the languages at 48.
  Put16(&overlapping, 14, 1);
  Put32(&overlapping, 16, 6);
  Put32(&overlapping, 20, 0x80000000u | 24);
  Put16(&overlapping, 24 + 14, 1);
  Put32(&overlapping, 24 + 16, 7);
  Put32(&overlapping, 24 + 20, 0x80000000u | 48);
  Put16(&overlapping, 48 + 14, k);
  // Directories and data entries are all distinct here, so the check for entries reached twice
  // cannot catch this tree. Its limit is on size: twice 6,472 is 12,944 bytes, and four items of
  // 4,000 already make 16,000.
  for (uint32_t i = 0; i < k; i++) {
    Put32(&overlapping, 48 + 16 + 8 * i, 0x400 + i);
    Put32(&overlapping, 48 + 16 + 8 * i + 4, dataAt + 16 * i);
    Put32(&overlapping, dataAt + 16 * i, 0x1000 + dataAt + 16 * k);
    Put32(&overlapping, dataAt + 16 * i + 4, 4000);
  }
  std::vector<ResourceItem> items;
  std::string why;
  // The undamaged tree must read well first; otherwise the refusals below could come from the tree
  // itself and not from the sharing.
  ASSERT_TRUE(ReadResources(good, 0x1000, &items, &why)) << why;
  const struct {
    const char* what;
    const Bytes* section;
    const char* reason;
  } cases[] = {
      {"two types at one name directory", &sharedDirectory, "a resource directory is reached twice"},
      {"two languages at one data entry", &sharedDataEntry, "a resource data entry is reached twice"},
      {"10^9 items from 24 KB", &cube, "a resource data entry is reached twice"},
      {"400,000 bytes of items from 6,472", &overlapping, "the resource tree holds more than its section's bytes could"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ReadResources(*c.section, 0x1000, &items, &why)) << c.what;
    // The whole reason is compared, so a case refused by some other check does not pass.
    EXPECT_EQ(why, c.reason) << c.what;
    // The bound holds for what a refused read leaves behind too, which shows that the reader
    // stopped early instead of counting at the end.
    EXPECT_LE(items.size(), MostResourceItems) << c.what;
  }
}

TEST(PeImage, AGrownResourceSectionMovesTheRelocationsAndTheHeadersFollow) {
  // Keeps a copy of the image before the edit, because ReplacePeResourceSection works in place and
  // the untouched sections are compared with it below.
  Bytes image = MiniImage({Item(24, 1, 0, Bytes(40, 'm'))});
  const Bytes before = image;
  // The new section is written for the address the old one has, since a resource section that
  // grows stays where it is and only what lies behind it moves.
  const Bytes grown = WriteResources({Item(24, 1, 0, Bytes(40, 'm')), Item(3, 1, 0, Bytes(0x2345, 7))}, kRsrcRva);
  std::string why;
  ASSERT_TRUE(ReplacePeResourceSection(&image, grown, &why)) << why;

  PeImage pe;
  ASSERT_TRUE(ReadPeImage(image, &pe, &why)) << why;
  // The size is asserted before the references to sections 1 and 2 are taken.
  ASSERT_EQ(pe.sections.size(), 3u);
  const PeSection& rsrc = pe.sections[1];
  const PeSection& reloc = pe.sections[2];
  // The virtual size is the exact length, while the size in the file is rounded up to the 0x200
  // file alignment: 0x201 bytes would take 0x400.
  EXPECT_EQ(rsrc.virtualSize, grown.size());
  EXPECT_EQ(rsrc.rawSize, (grown.size() + 0x1FF) / 0x200 * 0x200);
  EXPECT_EQ(reloc.virtualAddress, 0x5000u);  // 0x2000 + 0x2400 rounded to a page
  // The relocations follow in the file with no gap, and their 0x200 bytes, once at 0x600, must
  // arrive unchanged.
  EXPECT_EQ(reloc.rawOffset, rsrc.rawOffset + rsrc.rawSize);
  EXPECT_EQ(Bytes(image.begin() + reloc.rawOffset, image.begin() + reloc.rawOffset + 0x200),
            Bytes(before.begin() + 0x600, before.begin() + 0x800));
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 0x400).size(), 0x400u);
  // The section ahead of the resources, at 0x200 to 0x400, keeps both its place and its bytes.
  EXPECT_EQ(Bytes(image.begin() + 0x200, image.begin() + 0x400), Bytes(before.begin() + 0x200, before.begin() + 0x400));
  uint32_t rva = 0, size = 0;
  PeDataDirectory(image, pe, PeDirectoryResource, &rva, &size);
  // The resource directory keeps its address and takes the new size; the relocation directory
  // below does the reverse, with a new address and its old 12 bytes.
  EXPECT_EQ(rva, kRsrcRva);
  EXPECT_EQ(size, grown.size());
  PeDataDirectory(image, pe, PeDirectoryRelocation, &rva, &size);
  EXPECT_EQ(rva, 0x5000u);
  EXPECT_EQ(size, 12u);
  // The relocations start at 0x5000 and fill part of one page, so the image ends at 0x6000.
  EXPECT_EQ(Read32(image, kOptional + 56), 0x6000u);                    // SizeOfImage
  // The sum of the raw sizes of the resources and the relocations, the latter being 0x200.
  EXPECT_EQ(Read32(image, kOptional + 8), rsrc.rawSize + 0x200);        // SizeOfInitializedData
  // The checksum has to be computed after the other header fields are final. PeChecksum is told
  // where the field is, because the stored value must not count towards itself.
  EXPECT_EQ(Read32(image, kOptional + 64), PeChecksum(image, kOptional + 64));
  // The file ends with its last section, with nothing left over from the old layout.
  EXPECT_EQ(image.size(), reloc.rawOffset + reloc.rawSize);
  const std::vector<ResourceItem> read = ReadImageResources(image);
  ASSERT_EQ(read.size(), 2u);
  // Type 3 sorts before type 24, so the item that was added comes first.
  EXPECT_EQ(read[0].data, Bytes(0x2345, 7));
}

// Each case alters one header field of an image that is otherwise good. The data directories start
// at 96 in the 32-bit optional header and take 8 bytes each, an address and a size: 2 is the
// resources, 4 the signature and 5 the relocations. Clearing the address of directory 5 leaves the
// last section unrecognised as relocations, so it may not be moved. The last case changes the file
// offset of the third section header.
TEST(PeImage, ImagesTheEditorCannotRewriteAreRefused) {
  const Bytes good = MiniImage({Item(24, 1, 0, {'x'})});
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"no MZ", 0, 0x5A4E},
      {"resources inside another section", kOptional + 96 + 8 * 2, 0x2010},
      {"a section after the resources that is not the relocations", kOptional + 96 + 8 * 5, 0},
      {"signed", kOptional + 96 + 8 * 4 + 4, 0x100},
      {"a section beyond the file", kSections + 40 * 2 + 20, 0x100000},
  };
  for (const Case& c : cases) {
    Bytes image = good;
    // The MZ mark is 16 bits wide, so the bytes after it stay as they are.
    if (c.at == 0) Put16(&image, 0, c.value);
    else Put32(&image, c.at, c.value);
    std::string why;
    // The replacement tree is valid, which leaves the image as the cause of the refusal.
    EXPECT_FALSE(ReplacePeResourceSection(&image, WriteResources({Item(24, 1, 0, {'y'})}, kRsrcRva), &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

// A resource section with no bytes at all, at the end of the file or not:
// read as empty, and then refused as no tree, with a reason.
TEST(PeImage, AnEmptyResourceSectionIsNoTree) {
  for (bool atEnd : {false, true}) {
    Bytes image = MiniImage({Item(24, 1, 0, {'x'})});
    // Section headers take 40 bytes, so this is the second one, the resources.
    const size_t rsrc = kSections + 40;
    Put32(&image, rsrc + 8, 0);   // VirtualSize
    Put32(&image, rsrc + 16, 0);  // SizeOfRawData
    // An offset equal to the file's length is one past the last byte. With a size of zero it is
    // still within bounds and must not be refused as lying beyond the file.
    if (atEnd) Put32(&image, rsrc + 20, static_cast<uint32_t>(image.size()));
    PeImage pe;
    // Starts with one byte in it, so that finding it empty afterwards shows the read cleared it.
    Bytes section = {1};
    uint32_t rva = 0;
    std::vector<ResourceItem> items;
    std::string why;
    ASSERT_TRUE(ReadPeImage(image, &pe, &why)) << why;
    // Reading the empty section succeeds; the refusal belongs to ReadResources, which finds no
    // room for a root directory.
    ASSERT_TRUE(ReadPeResourceSection(image, pe, &section, &rva, &why)) << why;
    EXPECT_TRUE(section.empty());
    EXPECT_FALSE(ReadResources(section, rva, &items, &why));
    EXPECT_FALSE(why.empty());
  }
}

// --- the real stub ------------------------------------------------------------------

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A two-image .ico: 16x16 and 32x32, 32-bit, made-up pixels.
Bytes TestIcon() {
  const uint32_t sizes[2] = {16, 32};
  Bytes images[2];
  for (int i = 0; i < 2; i++) {
    const uint32_t side = sizes[i];
    // A 40-byte bitmap header, 4 bytes a pixel, then the one-bit mask. Mask rows are padded to 4
    // bytes, so a row of 16 pixels and one of 32 both take 4, which is side * 4 in all.
    images[i].assign(40 + side * side * 4 + side * 4, 0);
    Put32(&images[i], 0, 40);
    Put32(&images[i], 4, side);
    // The height in an icon's bitmap header counts the pixels and the mask together, hence twice
    // the side.
    Put32(&images[i], 8, side * 2);
    Put16(&images[i], 12, 1);
    Put16(&images[i], 14, 32);
    // The factor differs between the images, so a mix-up of the two would show in their bytes.
    for (size_t p = 40; p < 40 + side * side * 4; p++) images[i][p] = static_cast<uint8_t>(p * (i + 3));
  }
  Bytes ico(6 + 16 * 2, 0);
  // Type 1 marks an icon file, and the next field is the number of images.
  Put16(&ico, 2, 1);
  Put16(&ico, 4, 2);
  // The images follow the directory, so the first offset is the size of what has been built so
  // far; the loop then moves it on by each image's size.
  uint32_t offset = static_cast<uint32_t>(ico.size());
  for (int i = 0; i < 2; i++) {
    const size_t at = 6 + 16 * i;
    // Width and height are one byte each in the directory entry.
    ico[at] = ico[at + 1] = static_cast<uint8_t>(sizes[i]);
    Put16(&ico, at + 4, 1);
    Put16(&ico, at + 6, 32);
    Put32(&ico, at + 8, static_cast<uint32_t>(images[i].size()));
    Put32(&ico, at + 12, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const Bytes& image : images) ico.insert(ico.end(), image.begin(), image.end());
  return ico;
}

// Reads the built stub afresh for each test. Where no stub was built the tests are skipped, not
// failed. Tests edit a copy and leave the member alone, because it is their baseline for what must
// not change.
class RealStub : public ::testing::Test {
 protected:
  void SetUp() override {
    stub = ReadFile(ZERUD_TEST_STUB);
    if (stub.empty()) GTEST_SKIP() << "no stub built at " << ZERUD_TEST_STUB << " (the win32 preset builds it)";
  }
  Bytes stub;
};

TEST_F(RealStub, ItsResourceTreeRoundTripsUnchanged) {
  const std::vector<ResourceItem> items = ReadImageResources(stub);
  ASSERT_GT(items.size(), 50u);  // strings and dialogs of five languages, bitmap, cursor, version, manifest
  PeImage pe;
  Bytes section;
  uint32_t rva = 0;
  std::string why;
  ASSERT_TRUE(ReadPeImage(stub, &pe, &why) && ReadPeResourceSection(stub, pe, &section, &rva, &why)) << why;
  std::vector<ResourceItem> back;
  // Writes the items at the address they were read from, so the RVAs in the data entries fit
  // again.
  ASSERT_TRUE(ReadResources(WriteResources(items, rva), rva, &back, &why)) << why;
  ASSERT_EQ(back.size(), items.size());
  // Compares by position, so the order of the items has to survive as well as their content.
  for (size_t i = 0; i < items.size(); i++) EXPECT_TRUE(ItemsEqual(items[i], back[i])) << "item " << i;
}

TEST_F(RealStub, IdentityIsWrittenAndEveryOtherResourceKeepsItsBytes) {
  const Bytes icon = TestIcon();
  StubIdentity identity;
  identity.icon = icon;
  // ProductName is left out on purpose: the stub's own value must remain, both in the version
  // strings and as the name in the manifest.
  identity.versionStrings = {{"CompanyName", "Acme Ltd"}, {"FileVersion", "1.2.3.4"},
                             {"ProductVersion", "5.6.7.8"}, {"FileDescription", "Café installer"}};
  identity.executionLevel = "requireAdministrator";
  Bytes edited = stub;
  std::string why;
  ASSERT_TRUE(ApplyStubIdentity(&edited, identity, &why)) << why;
  // The second run starts from the untouched stub, not from the edited copy, so that both runs
  // have the same input.
  Bytes again = stub;
  ASSERT_TRUE(ApplyStubIdentity(&again, identity, &why)) << why;
  EXPECT_EQ(again, edited);  // deterministic

  IdentityListing listing;
  ASSERT_TRUE(ReadStubIdentity(edited, &listing, &why)) << why;
  ASSERT_EQ(listing.icons.size(), 2u);
  EXPECT_EQ(listing.icons[0].width, 16u);
  EXPECT_EQ(listing.icons[1].height, 32u);
  EXPECT_EQ(listing.icons[1].bitCount, 32u);
  EXPECT_EQ(listing.executionLevel, "requireAdministrator");
  EXPECT_EQ(listing.fileVersion, "1.2.3.4");
  EXPECT_EQ(listing.productVersion, "5.6.7.8");
  // Looking up a missing key in this map yields an empty string, so an absent entry fails its
  // comparison and nothing breaks.
  std::map<std::string, std::string> strings(listing.versionStrings.begin(), listing.versionStrings.end());
  EXPECT_EQ(strings["CompanyName"], "Acme Ltd");
  EXPECT_EQ(strings["FileDescription"], "Café installer");
  EXPECT_EQ(strings["ProductName"], "ZeRud");  // not given: the stub's own

  // The icons hold the .ico's images; everything but the edited types is as it was.
  const std::vector<ResourceItem> before = ReadImageResources(stub), after = ReadImageResources(edited);
  const std::vector<const ResourceItem*> icons = ResourcesOfType(after, ResourceTypeIcon);
  ASSERT_EQ(icons.size(), 2u);
  // The first image starts at 38, after the 6-byte header and two 16-byte entries. An icon
  // resource holds the image alone, without the directory entry.
  EXPECT_EQ(icons[0]->data, Bytes(icon.begin() + 38, icon.begin() + 38 + icons[0]->data.size()));
  size_t kept = 0;
  for (const ResourceItem& item : before) {
    // Version and manifest are passed over because the identity rewrites them; the rest must be
    // found again unchanged.
    const uint16_t type = item.type.number;
    if (type == ResourceTypeVersion || type == ResourceTypeManifest) continue;
    for (const ResourceItem& other : after) kept += ItemsEqual(item, other);
  }
  // Two fewer than before stands for the one version and the one manifest skipped above. A lost or
  // altered item would make the count smaller.
  EXPECT_EQ(kept, before.size() - 2);
  // The manifest changed in its level, its assembly's version and its
  // description alone (ProductName was not given: the assembly keeps its
  // name).
  const std::string manifestBefore(ResourcesOfType(before, ResourceTypeManifest)[0]->data.begin(),
                                   ResourcesOfType(before, ResourceTypeManifest)[0]->data.end());
  // The three expected changes are undone one after another in this copy, and the result must
  // equal the old manifest. Any further change, even to white space, then shows as a difference.
  std::string manifestAfter(ResourcesOfType(after, ResourceTypeManifest)[0]->data.begin(),
                            ResourcesOfType(after, ResourceTypeManifest)[0]->data.end());
  const size_t at = manifestAfter.find("requireAdministrator");
  ASSERT_NE(at, std::string::npos);
  manifestAfter.replace(at, strlen("requireAdministrator"), "asInvoker");
  const size_t described = manifestAfter.find("<description>Café installer</description>");
  ASSERT_NE(described, std::string::npos) << manifestAfter;
  manifestAfter.replace(described, strlen("<description>Café installer</description>"),
                        "<description>ZeRud self-extracting package</description>");
  // Starts the search at the assemblyIdentity element, so that a version attribute earlier in the
  // document is not taken by mistake.
  const size_t version = manifestBefore.find("version=\"", manifestBefore.find("<assemblyIdentity"));
  // Adding 9 steps over version=" to find the closing quote, and the + 1 keeps that quote in the
  // piece cut out.
  const std::string versionBefore = manifestBefore.substr(version, manifestBefore.find('"', version + 9) + 1 - version);
  const size_t versionAt = manifestAfter.find("version=\"5.6.7.8\"");
  ASSERT_NE(versionAt, std::string::npos) << manifestAfter;
  EXPECT_EQ(manifestAfter.replace(versionAt, strlen("version=\"5.6.7.8\""), versionBefore), manifestBefore);
}

// Every key a package may set, all in one package, is read back with its
// own value: a key accepted but never written (or written under another
// name) shows here.
TEST_F(RealStub, EveryVersionKeyIsWrittenAndReadBack) {
  StubIdentity identity;
  // Runs through VersionInfoKeys itself, so a key added to that list is tested without a change
  // here.
  for (const char* key : VersionInfoKeys) {
    const std::string k = key;
    // The two versions have to parse as numbers. The other values contain their own key, so two
    // keys swapped on writing would not match.
    identity.versionStrings.emplace_back(k, k == "FileVersion" ? "1.2.3.4" : k == "ProductVersion" ? "5.6.7.8"
                                                                                                    : k + " of Acme");
  }
  Bytes edited = stub;
  std::string why;
  ASSERT_TRUE(ApplyStubIdentity(&edited, identity, &why)) << why;
  IdentityListing listing;
  ASSERT_TRUE(ReadStubIdentity(edited, &listing, &why)) << why;
  std::map<std::string, std::string> strings(listing.versionStrings.begin(), listing.versionStrings.end());
  for (const auto& given : identity.versionStrings) EXPECT_EQ(strings[given.first], given.second) << given.first;
  // Counts the listing and not the map, because the map would merge a key that was written twice.
  EXPECT_EQ(listing.versionStrings.size(), identity.versionStrings.size());  // each key once, no other
}

// The caption is string 100 of each language (ids 100, 1100, ... 4100);
// every other string keeps its text.
std::map<uint32_t, std::u16string> Strings(const std::vector<ResourceItem>& items) {
  std::map<uint32_t, std::u16string> strings;
  for (const ResourceItem* block : ResourcesOfType(items, ResourceTypeString)) {
    size_t at = 0;
    for (uint32_t i = 0; i < 16 && at + 2 <= block->data.size(); i++) {
      const size_t length = Read16(block->data, at);
      std::u16string text;
      for (size_t c = 0; c < length; c++) text.push_back(static_cast<char16_t>(Read16(block->data, at + 2 + 2 * c)));
      // Unused places in a block have length 0 and are left out, so the map's size counts the
      // strings that have text.
      if (length) strings[(block->name.number - 1u) * 16 + i] = text;
      // Steps over the length field and the characters, two bytes each; an empty entry still takes
      // its two bytes.
      at += 2 + 2 * length;
    }
  }
  return strings;
}

TEST_F(RealStub, TheCaptionGoesIntoEveryLanguageAndTheManifestNamesTheProduct) {
  StubIdentity identity;
  identity.caption = "Acme \xE2\x84\xA2 Setup";  // a trade mark sign: code page 1252 holds it
  identity.versionStrings = {{"ProductName", "Acme Tools 2 (beta)"}, {"FileVersion", "2.4"}};
  Bytes edited = stub;
  std::string why;
  ASSERT_TRUE(ApplyStubIdentity(&edited, identity, &why)) << why;

  std::map<uint32_t, std::u16string> before = Strings(ReadImageResources(stub));
  const std::map<uint32_t, std::u16string> after = Strings(ReadImageResources(edited));
  // Checked before the captions are put in below, since assigning to a missing id would add it and
  // hide that the stub had none.
  ASSERT_EQ(before.size(), 5u * 83u);  // five languages: 80 strings and the licence page's 3 each
  // Turns the old strings into the expected ones by replacing the five captions, so the single
  // comparison covers both the captions and the strings that must stay.
  for (uint32_t base = 0; base <= 4000; base += 1000) before[base + 100] = u"Acme \u2122 Setup";
  EXPECT_TRUE(after == before);

  IdentityListing listing;
  ASSERT_TRUE(ReadStubIdentity(edited, &listing, &why)) << why;
  EXPECT_EQ(listing.caption, identity.caption);
  // A version of two numbers is filled up with zeros to four.
  EXPECT_EQ(listing.fileVersion, "2.4.0.0");
  const ResourceItem* manifest = ResourcesOfType(ReadImageResources(edited), ResourceTypeManifest)[0];
  const std::string text(manifest->data.begin(), manifest->data.end());
  // The assembly name is the product name without its spaces and parentheses. With no
  // ProductVersion given, the version is the FileVersion, filled up to four numbers.
  EXPECT_NE(text.find("<assemblyIdentity type=\"win32\" name=\"AcmeTools2beta\" version=\"2.4.0.0\"/>"),
            std::string::npos)
      << text;

  IdentityListing own;
  ASSERT_TRUE(ReadStubIdentity(stub, &own, &why)) << why;
  EXPECT_EQ(own.caption, "Vandrel 32 bit  Install Package");  // without --caption: the stub's own
}

// The manifest describes the product by its FileDescription, markup
// characters escaped; without one it keeps the stub's own.
TEST_F(RealStub, TheManifestsDescriptionIsTheProductsFileDescription) {
  StubIdentity identity;
  // Holds the three markup characters and an é as UTF-8 bytes, which must pass through without
  // being escaped.
  identity.versionStrings = {{"FileDescription", "R&D <Tools> \xC3\xA9 Setup"}};
  Bytes edited = stub;
  std::string why;
  ASSERT_TRUE(ApplyStubIdentity(&edited, identity, &why)) << why;
  const ResourceItem* manifest = ResourcesOfType(ReadImageResources(edited), ResourceTypeManifest)[0];
  const std::string text(manifest->data.begin(), manifest->data.end());
  EXPECT_NE(text.find("<description>R&amp;D &lt;Tools&gt; \xC3\xA9 Setup</description>"), std::string::npos) << text;
  IdentityListing listing, own;
  ASSERT_TRUE(ReadStubIdentity(edited, &listing, &why)) << why;
  // Reading the identity undoes the escaping, so the listing gives the text as it was set.
  EXPECT_EQ(listing.description, identity.versionStrings[0].second);
  ASSERT_TRUE(ReadStubIdentity(stub, &own, &why)) << why;
  EXPECT_EQ(own.description, "ZeRud self-extracting package");

  identity.versionStrings = {{"ProductName", "Acme"}};
  // Goes back to the untouched stub; otherwise the description written above would still be there.
  edited = stub;
  ASSERT_TRUE(ApplyStubIdentity(&edited, identity, &why)) << why;
  ASSERT_TRUE(ReadStubIdentity(edited, &listing, &why)) << why;
  EXPECT_EQ(listing.description, own.description);
}

TEST_F(RealStub, BadInputIsRefusedWithAReason) {
  const Bytes icon = TestIcon();
  Bytes shortIco = icon;
  // 20 bytes hold the 6-byte header but only 14 of the first entry's 16.
  shortIco.resize(20);
  Bytes outside = icon;
  // The field at 12 of a directory entry is the image's offset, here far beyond the end of the
  // file.
  Put32(&outside, 6 + 12, 0x100000);
  Bytes sharing = icon;  // image 2 at image 1's bytes
  // Copies both size and offset from the first entry, so the second entry is within the file and
  // its sharing is the only thing to refuse.
  Put32(&sharing, 6 + 16 + 8, Read32(icon, 6 + 8));
  Put32(&sharing, 6 + 16 + 12, Read32(icon, 6 + 12));
  const Bytes crowded = CrowdedIcon(kCrowdedEntries, kCrowdedImageBytes);
  // An empty field means that part of the identity is not given. The long values turn on 16-bit
  // sizes counted in bytes of UTF-16: 33,000 characters take 66,000 bytes, more than 65,535, while
  // 20,000 take 40,000 and fit until a second such value brings their table to 80,000.
  struct Case {
    const char* what;
    Bytes icon;
    std::vector<std::pair<std::string, std::string>> strings;
    std::string level;
    const char* reason;
  } cases[] = {
      {"a PNG as the icon", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, {}, "", "not an icon file"},
      {"an icon directory cut short", shortIco, {}, "", "cut short"},
      {"an image outside the icon file", outside, {}, "", "image 1 lies outside the file"},
      {"two images at the same bytes", sharing, {}, "", "its images share bytes"},
      {"4,000 images at the same bytes", crowded, {}, "", "more than 256 images"},
      {"a value longer than its entry can hold", {}, {{"Comments", std::string(kLongValueCharacters, 'c')}}, "",
       "--version-info: Comments would be longer than the 65535 bytes"},
      {"values longer than their table can hold", {},
       {{"Comments", std::string(20000, 'c')}, {"CompanyName", std::string(20000, 'c')}}, "",
       "--version-info: 040904B0 would be longer than"},
      {"an unknown key", {}, {{"Vendor", "x"}}, "", "unknown key 'Vendor'"},
      {"a version of five numbers", {}, {{"FileVersion", "1.2.3.4.5"}}, "", "1 to 4 numbers"},
      {"a version part beyond 16 bits", {}, {{"ProductVersion", "1.2.3.65536"}}, "", "1 to 4 numbers"},
      {"an unknown level", {}, {}, "root", "asInvoker, highestAvailable or requireAdministrator"},
      {"a version record beyond 16 bits", {}, {{"Comments", std::string(33000, 'c')}}, "", "Comments would be longer than"},
  };
  for (const Case& c : cases) {
    StubIdentity identity;
    identity.icon = c.icon;
    identity.versionStrings = c.strings;
    identity.executionLevel = c.level;
    // A fresh copy for each case, so nothing from an earlier one can affect the next.
    Bytes edited = stub;
    std::string why;
    EXPECT_FALSE(ApplyStubIdentity(&edited, identity, &why)) << c.what;
    // Looks for a part of the message, so the wording around it may change.
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
  // A program without resources cannot carry an identity.
  Bytes bare = MiniImage({});
  Put32(&bare, kOptional + 96 + 8 * 2, 0);
  StubIdentity levelOnly;
  levelOnly.executionLevel = "asInvoker";
  std::string why;
  EXPECT_FALSE(ApplyStubIdentity(&bare, levelOnly, &why));
  EXPECT_EQ(why, "has no resources");
}

// The licence page's text: UTF-8 in, UTF-16 with CR LF lines and a zero
// out; what cannot be a page's text is refused with the reason.
TEST(LicenceText, UnicodeLinesEndInCrLfAndBadFilesAreRefused) {
  // An existing CR LF is not doubled, a last line without an end gets none added, and the
  // character beyond 16 bits becomes two UTF-16 units.
  const struct {
    const char* what;
    std::string file;
    std::u16string text;  // without the zero
  } good[] = {
      {"plain lines", "Terms\nof use\n", u"Terms\r\nof use\r\n"},
      {"lines already ending in CR LF", "a\r\nb", u"a\r\nb"},
      {"a byte order mark, dropped", "\xEF\xBB\xBFLizenz f\xC3\xBCr \xE2\x82\xAC", u"Lizenz f\u00FCr \u20AC"},
      {"Cyrillic and a character beyond 16 bits", "\xD0\x96 \xF0\x9F\x98\x80", u"\u0416 \U0001F600"},
  };
  for (const auto& c : good) {
    std::u16string text;
    std::string why;
    ASSERT_TRUE(LicenceText(Bytes(c.file.begin(), c.file.end()), &text, &why)) << c.what << ": " << why;
    // The zero is part of the returned string, not just its terminator, so it has to be added to
    // the expected text.
    EXPECT_TRUE(text == c.text + u'\0') << c.what;
  }
  // Byte positions in the reasons count from 0, so byte 1 is the second. The text with a zero is
  // built with its length, because the literal alone would end at that zero.
  const struct {
    const char* what;
    std::string file;
    const char* reason;
  } bad[] = {
      {"an empty file", "", "is empty"},
      {"a byte order mark alone", "\xEF\xBB\xBF", "is empty"},
      {"Latin-1, not UTF-8", "f\xFCr", "is not UTF-8 text (byte 1)"},
      {"a zero character", std::string("a\0b", 3), "holds a zero character (byte 1)"},
      {"more than a licence", std::string(MostLicenceBytes + 1, 'x'), "is larger than 1 MiB"},
  };
  for (const auto& c : bad) {
    std::u16string text;
    std::string why;
    EXPECT_FALSE(LicenceText(Bytes(c.file.begin(), c.file.end()), &text, &why)) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
}

// The licence goes into data resource DataLicence, read back as it was
// given; every other resource keeps its bytes, and a second licence
// replaces the first.
TEST_F(RealStub, TheLicenceIsADataResourceAndNothingElseChanges) {
  StubIdentity identity;
  std::string why;
  const std::string file = "Licence\n\xC3\x84nderungen vorbehalten\n";
  ASSERT_TRUE(LicenceText(Bytes(file.begin(), file.end()), &identity.licence, &why)) << why;
  Bytes edited = stub;
  ASSERT_TRUE(ApplyStubIdentity(&edited, identity, &why)) << why;
  std::vector<ResourceItem> before = ReadImageResources(stub);
  std::vector<ResourceItem> after = ReadImageResources(edited);
  // The stub has no licence of its own, so the edit adds one item and replaces none.
  ASSERT_EQ(after.size(), before.size() + 1);
  const std::vector<const ResourceItem*> data = ResourcesOfType(after, ResourceTypeData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0]->name.number, static_cast<uint16_t>(DataLicence));
  // Two bytes for each UTF-16 unit, with the closing zero counted because LicenceText includes it.
  EXPECT_EQ(data[0]->data.size(), 2 * identity.licence.size());
  // Taking out the added item lines the two lists up by index again. The pointers in data refer to
  // items in this vector and must not be used after the erase.
  after.erase(std::find_if(after.begin(), after.end(), [](const ResourceItem& item) {
    return item.type.number == ResourceTypeData;
  }));
  for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(after[i].data == before[i].data) << i;

  IdentityListing listing;
  ASSERT_TRUE(ReadStubIdentity(edited, &listing, &why)) << why;
  // The listing gives the licence back as UTF-8, with the CR LF lines and without the closing
  // zero.
  EXPECT_EQ(listing.licence, "Licence\r\n\xC3\x84nderungen vorbehalten\r\n");
  ASSERT_TRUE(ReadStubIdentity(stub, &listing, &why)) << why;
  EXPECT_EQ(listing.licence, "");

  StubIdentity second;
  ASSERT_TRUE(LicenceText(Bytes{'b'}, &second.licence, &why));
  // Applied to the copy that already has a licence, not to the stub, so that this tests replacing.
  ASSERT_TRUE(ApplyStubIdentity(&edited, second, &why)) << why;
  ASSERT_TRUE(ReadStubIdentity(edited, &listing, &why)) << why;
  EXPECT_EQ(listing.licence, "b");
}

TEST(FixedVersion, ParsesOneToFourPartsOf16Bits) {
  const struct {
    const char* text;
    uint32_t most, least;
  } good[] = {
      {"1.2.3.4", 0x00010002u, 0x00030004u}, {"65535.0.0.65535", 0xFFFF0000u, 0x0000FFFFu},
      {"2.4", 0x00020004u, 0}, {"7", 0x00070000u, 0}, {"1.2.3", 0x00010002u, 0x00030000u},
  };
  for (const auto& c : good) {
    // Both start at 1 so that an expected zero, as the lower value of 2.4, must really have been
    // written.
    uint32_t most = 1, least = 1;
    EXPECT_TRUE(ParseFixedVersion(c.text, &most, &least)) << c.text;
    EXPECT_EQ(most, c.most) << c.text;
    EXPECT_EQ(least, c.least) << c.text;
  }
  uint32_t most = 0, least = 0;
  // Empty parts, a dot at either end, a sign, a trailing space and a part above 65535 are refused,
  // not trimmed or cut down to fit.
  for (const char* bad : {"", "1.2.3.4.5", "1..3.4", "a.b.c.d", "1.2.3.4 ", "-1.2.3.4", "1.2.3.70000", "2.", ".2",
                          "1.2.3.4."})
    EXPECT_FALSE(ParseFixedVersion(bad, &most, &least)) << bad;
}

}  // namespace
