// The archive writer's output, read back field by field with independent
// means (zlib's crc32, plain byte offsets), and the packages it refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "base/format.h"
#include "pack/archive_writer.h"
#include "pack/crc32_combine.h"

namespace {

// Each test fills a PackageRecipe, has it turned into bytes by BuildOrFail, BuildPackage,
// WritePackage or the streaming calls, and compares the result with values worked out here. The
// small helpers take absolute offsets into the package, so tests walk it from PackageLayout's
// marker and record offsets and check that the sizes stored in the bytes lead to the same places.
// The streaming test goes through a sink in memory and must follow a fixed order: start the
// package, then start, fill and end each record, then finish.
uint32_t ZlibCrc(const Bytes& bytes, size_t from, size_t length) {
  return static_cast<uint32_t>(crc32(0, bytes.data() + from, static_cast<uInt>(length)));
}

// Low byte first. The shift binds tighter than the OR, so bytes 0x34 0x12 give 0x1234. The caller
// must know that both bytes exist, as nothing checks the range.
uint16_t GetU16(const Bytes& bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

// Reads up to the zero byte and moves the cursor past it, so consecutive calls walk consecutive
// fields. An empty string still moves the cursor by one. A terminator must exist before the end of
// the buffer.
std::string GetString(const Bytes& bytes, size_t* at) {
  std::string text(reinterpret_cast<const char*>(bytes.data() + *at));
  *at += text.size() + 1;
  return text;
}

// The image checksum as the Windows loader's documentation and pefile
// compute it, independently of the packer's: 32-bit words with their
// carries, the checksum word skipped, folded to 16 bits at the end.
uint32_t IndependentPeChecksum(const Bytes& file, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t at = 0; at < file.size(); at += 4) {
    // The sum can't include its own field. The test is for equality with a multiple of 4, so the
    // offset passed in must itself be one, or nothing would be skipped.
    if (at == checksumOffset) continue;
    uint32_t word = 0;
    // A file whose length is no multiple of 4 ends in a short word, whose missing high bytes count
    // as zero. The cases with odd stub lengths and trailers depend on this.
    for (size_t i = 0; i < 4 && at + i < file.size(); i++) word |= static_cast<uint32_t>(file[at + i]) << (8 * i);
    sum = (sum & 0xFFFFFFFFu) + word + (sum >> 32);
    if (sum > 0xFFFFFFFFu) sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
  }
  // One fold may carry again, hence the second. For example 0x0001FFFF gives 0xFFFF + 1 = 0x10000,
  // then 0x10000 + 1 = 0x10001, and the mask below leaves 1. The file length is added after
  // folding, so it isn't reduced to 16 bits.
  sum = (sum & 0xFFFF) + (sum >> 16);
  sum = sum + (sum >> 16);
  return static_cast<uint32_t>((sum & 0xFFFF) + file.size());
}

uint32_t GetU32(const Bytes& bytes, size_t at) {
  // Only the top byte needs the cast: the others promote to int without reaching the sign bit,
  // while a byte of 0x80 or more shifted by 24 would. The cast also makes the whole OR unsigned.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

TEST(ArchiveWriter, APeStubCarriesTheChecksumOfTheWholePackage) {
  Bytes large(300001);
  // The OR sets the high bit of each byte, so every full word is at least 0x80808080 and adding
  // two of them already carries out of 32 bits. The carry handling is thus exercised throughout
  // the data.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 2654435761u >> 11 | 0x80);
  // The last case is 65,535 16-bit words of 0xFFFF. Sums folded with their carries can show such a
  // multiple as 0 or as 0xFFFF, so it tells apart implementations that treat the two differently.
  struct Case {
    const char* what;
    size_t stubLength;
    std::vector<Bytes> contents;  // odd lengths put the next record at an odd offset
    bool padForSigning;
    Bytes trailer;
  } cases[] = {
      {"no files", 0x200, {}, false, {}},
      {"odd offsets and a trailer", 0x203, {TextBytes("abc"), TextBytes("de"), TextBytes("f")}, false, {1, 2, 3}},
      {"padded for signing", 0x201, {TextBytes("odd"), large}, true, {}},
      {"data whose words sum to a multiple of 0xFFFF", 0x200, {Bytes(131070, 0xFF)}, false, {}},
  };
  for (const Case& c : cases) {
    PackageRecipe recipe;
    recipe.stub = PeStub(c.stubLength);
    recipe.title = "Checksum";
    recipe.padForSigning = c.padForSigning;
    recipe.trailer = c.trailer;
    for (size_t i = 0; i < c.contents.size(); i++) {
      PackageEntry entry;
      entry.name = "f" + std::to_string(i);
      entry.content = c.contents[i];
      recipe.files.push_back(entry);
    }
    const Bytes package = BuildOrFail(recipe);
    EXPECT_EQ(GetU32(package, kStubChecksum), IndependentPeChecksum(package, kStubChecksum)) << c.what;
    // Guards against a checksum that was computed over the stub alone and never updated for the
    // records and trailer behind it.
    EXPECT_NE(GetU32(package, kStubChecksum), IndependentPeChecksum(recipe.stub, kStubChecksum)) << c.what;
  }
}

TEST(ArchiveWriter, AStubThatIsNoPeImageIsWrittenAsItIs) {
  PackageRecipe recipe;
  recipe.stub = TestStub(0x300);
  const Bytes package = BuildOrFail(recipe);
  EXPECT_TRUE(std::equal(recipe.stub.begin(), recipe.stub.end(), package.begin()));
}

TEST(ArchiveWriter, WritesTheLayoutTheReaderExpects) {
  PackageRecipe recipe;
  // 37 is deliberately no multiple of 4: the marker must move up to 40, which makes the padding
  // visible.
  recipe.stub = TestStub(37);
  recipe.archiveVersion = 1;
  recipe.archiveFlags = ArchiveHidden | ArchiveKeepFiles;
  recipe.title = "Demo";
  recipe.internetInfoUrl = "http://i";
  recipe.defaultDirectory = "C:\\Demo";
  recipe.skippedText = "xyz";
  PackageEntry stored;
  stored.name = "sub\\a.txt";
  stored.content = TextBytes("hello, world");
  stored.fileFlags = FileIsTarget;
  stored.skippedText = "note";
  stored.spareValue = 77;
  PackageEntry imploded;
  imploded.name = "b.bin";
  imploded.content = TextBytes("bbbbbbbbbbbbbbbb");
  // Eight bytes against sixteen of content, so the checks below can tell the packed size from the
  // unpacked one.
  imploded.imploded = {0, 4, 1, 2, 3, 4, 5, 6};  // stands for a stream; the writer does not decode
  recipe.files = {stored, imploded};
  recipe.trailer = {9, 9, 9};

  PackageLayout layout;
  Bytes package = BuildOrFail(recipe, &layout);

  // Stub, then zero padding to a multiple of 4.
  ASSERT_EQ(layout.markerOffset, 40u);
  EXPECT_TRUE(std::equal(recipe.stub.begin(), recipe.stub.end(), package.begin()));
  EXPECT_EQ(Bytes(package.begin() + 37, package.begin() + 40), Bytes(3, 0));

  size_t m = layout.markerOffset;
  EXPECT_EQ(GetU32(package, m), 0x7FA90BCDu);
  EXPECT_EQ(GetU32(package, m + 4), 0x2EC88239u);
  EXPECT_EQ(package[m + 8], 1);
  EXPECT_EQ(GetU32(package, m + 11), ArchiveHidden | ArchiveKeepFiles);
  EXPECT_EQ(GetU32(package, m + 19), 2u);
  EXPECT_EQ(GetU32(package, m + 23), 12u + 16u) << "unpacked size: the sum of the contents";
  // The fixed part of the header takes 27 bytes. Five zero-terminated strings follow, and the
  // third is empty because the recipe leaves it unset.
  size_t at = m + 27;
  EXPECT_EQ(GetString(package, &at), "Demo");
  EXPECT_EQ(GetString(package, &at), "http://i");
  EXPECT_EQ(GetString(package, &at), "");
  EXPECT_EQ(GetString(package, &at), "C:\\Demo");
  EXPECT_EQ(GetString(package, &at), "xyz");
  // 32 is the 27 fixed bytes plus five terminators; the rest are the string lengths. The sum is
  // 54, which puts the first record at 40 + 54 = 94.
  EXPECT_EQ(GetU16(package, m + 9), 32u + 4 + 8 + 0 + 7 + 3);
  EXPECT_EQ(at, m + GetU16(package, m + 9)) << "headerSize covers exactly the fields";
  EXPECT_EQ(layout.firstRecordOffset, at);
  // The archive's CRC runs from the first record to the very end of the package, so it takes in
  // the trailer but not the header that holds it.
  EXPECT_EQ(GetU32(package, m + 15), ZlibCrc(package, at, package.size() - at));

  // Pairs each file with the bytes its record should hold: the content itself when stored, the
  // given stream when imploded. The members are references to the locals above, which outlive the
  // loop.
  struct RecordExpectation {
    const PackageEntry& file;
    uint16_t method;
    const Bytes& data;
  } records[] = {{stored, 0, stored.content}, {imploded, 1, imploded.imploded}};
  ASSERT_EQ(layout.recordOffsets.size(), 2u);
  EXPECT_EQ(layout.recordOffsets[0], at);
  for (uint32_t i = 0; i < 2; i++) {
    SCOPED_TRACE(records[i].file.name);
    size_t r = layout.recordOffsets[i];
    EXPECT_EQ(GetU32(package, r), 0xF83CB917u);
    EXPECT_EQ(GetU32(package, r + 4), 0xE437BCF4u);
    EXPECT_EQ(GetU16(package, r + 11), records[i].method);
    EXPECT_EQ(GetU32(package, r + 13), records[i].file.fileFlags);
    EXPECT_EQ(GetU32(package, r + 17), i + 1) << "sequence number";
    size_t p = r + 21;
    EXPECT_EQ(GetString(package, &p), records[i].file.name);
    EXPECT_EQ(GetString(package, &p), records[i].file.skippedText);
    uint32_t packedSize = GetU32(package, p);
    EXPECT_EQ(packedSize, records[i].data.size());
    EXPECT_EQ(GetU32(package, p + 4), records[i].file.spareValue);
    // The CRC is taken over the unpacked content even when the record carries a stream, unlike the
    // packed size just before it.
    EXPECT_EQ(GetU32(package, p + 8), ZlibCrc(records[i].file.content, 0, records[i].file.content.size()));
    p += 12;
    // 35 is 21 fixed bytes before the strings, two terminators and 12 bytes after them. For the
    // first file that gives 35 + 9 + 4 = 48.
    EXPECT_EQ(GetU16(package, r + 9), 35u + records[i].file.name.size() + records[i].file.skippedText.size());
    EXPECT_EQ(p, r + GetU16(package, r + 9)) << "recordHeaderSize covers exactly the fields";
    EXPECT_EQ(Bytes(package.begin() + p, package.begin() + p + packedSize), records[i].data);
    if (i == 0) {
      // Records follow each other without padding: the second starts at 94 + 48 + 12 = 154.
      EXPECT_EQ(layout.recordOffsets[1], p + packedSize);
    }
  }
  EXPECT_EQ(Bytes(package.end() - 3, package.end()), recipe.trailer);
}

// The decoder refuses a first block of 4 bytes or fewer, so a stream that,
// with all that follows it, is that short goes stored instead.
TEST(ArchiveWriter, StoresAnImplodedFileWhoseStreamEndsThePackageTooShort) {
  struct Case {
    const char* what;
    Bytes stream;
    Bytes trailer;
    uint16_t method;
  } cases[] = {
      {"four bytes at the end", {0, 4, 0x80, 0x7F}, {}, StorageStored},
      {"four bytes and one after", {0, 4, 0x80, 0x7F}, {0}, StorageImploded},
      {"five bytes at the end", {0, 4, 0x80, 0x7F, 0xFF}, {}, StorageImploded},
  };
  for (const Case& c : cases) {
    PackageRecipe recipe;
    recipe.stub = TestStub(8);
    PackageEntry file;
    file.name = "x";
    file.content = {};
    file.imploded = c.stream;
    PackageEntry first = file;  // an earlier file is followed by a record header
    first.name = "first";
    recipe.files = {first, file};
    recipe.trailer = c.trailer;
    PackageLayout layout;
    Bytes package = BuildOrFail(recipe, &layout);
    // Both files carry the same stream, so the first entry shows that position decides, not the
    // stream's own length. The layout reports the method really used, and the next check finds the
    // same value in the record.
    EXPECT_EQ(layout.storageMethods, (std::vector<uint16_t>{StorageImploded, c.method})) << c.what;
    EXPECT_EQ(GetU16(package, layout.recordOffsets[1] + 11), c.method) << c.what;
  }
}

TEST(ArchiveWriter, RefusesWhatTheReaderCouldNotRead) {
  // The size limits come from the 16-bit header size fields, whose largest value is 65,535. The
  // filler lengths subtract the fixed bytes and terminators (32 for the header, 35 for a record)
  // and the other non-empty strings, so each case lands exactly on the length it names.
  struct Case {
    const char* what;
    void (*change)(PackageRecipe*);
    bool accepted;
  } cases[] = {
      {"a stub holding the marker at a multiple of 4",
       [](PackageRecipe* s) {
         s->stub = TestStub(16);
         PutU32(&s->stub, 8, ArchiveMarkerWord1);
         PutU32(&s->stub, 12, ArchiveMarkerWord2);
       },
       false},
      {"a stub holding the marker elsewhere",
       [](PackageRecipe* s) {
         // The same two words as above, but starting at 6. Only the alignment differs, and that
         // alone makes the stub acceptable.
         s->stub = TestStub(16);
         PutU32(&s->stub, 6, ArchiveMarkerWord1);
         PutU32(&s->stub, 10, ArchiveMarkerWord2);
       },
       true},
      {"a zero byte in the title", [](PackageRecipe* s) { s->title = std::string("a\0b", 3); }, false},
      {"a zero byte in a name", [](PackageRecipe* s) { s->files[0].name = std::string("a\0b", 3); }, false},
      {"a header of 65,535 bytes", [](PackageRecipe* s) { s->skippedText.assign(65535 - 32 - s->defaultDirectory.size(), 'x'); }, true},
      {"a header of 65,536 bytes", [](PackageRecipe* s) { s->skippedText.assign(65536 - 32 - s->defaultDirectory.size(), 'x'); }, false},
      {"a record header of 65,536 bytes",
       [](PackageRecipe* s) { s->files[0].skippedText.assign(65536 - 35 - 1, 'x'); }, false},
  };
  for (const Case& c : cases) {
    PackageRecipe recipe;
    recipe.stub = TestStub();
    PackageEntry file;
    file.name = "f";
    file.content = {1};
    recipe.files = {file};
    // Applied last, since some changes index files[0] or subtract the length of a field already
    // set.
    c.change(&recipe);
    Bytes package;
    std::string error;
    EXPECT_EQ(BuildPackage(recipe, &package, &error), c.accepted) << c.what;
    // The message is part of the contract: empty exactly when the build succeeds, filled when it
    // is refused.
    EXPECT_EQ(error.empty(), c.accepted) << c.what << ": " << error;
  }
}

TEST(ArchiveWriter, WritesTheSameBytesToAFile) {
  ScratchDir dir;
  PackageRecipe recipe;
  recipe.stub = TestStub();
  PackageEntry file;
  file.name = "f";
  file.content = TextBytes("content");
  recipe.files = {file};
  std::string error;
  ASSERT_TRUE(WritePackage(dir / "p.exe", recipe, &error)) << error;
  EXPECT_EQ(ReadBytes(dir / "p.exe"), BuildOrFail(recipe));
  // The directory doesn't exist, so the write must fail and the message must name the path.
  EXPECT_FALSE(WritePackage(dir / "missing/p.exe", recipe, &error));
  EXPECT_NE(error.find("missing/p.exe"), std::string::npos) << error;
}

// The CRC of two pieces joined, against zlib's CRC of the whole, for cuts at
// the ends, inside and across lengths that exercise every power of two used.
TEST(ArchiveWriter, CrcOfJoinedPiecesIsTheCrcOfTheWhole) {
  Bytes data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  // The cuts at 0 and at the full length leave one piece empty, whose CRC is 0; joining must then
  // return the other piece's CRC unchanged.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}, size_t{65537}, data.size()}) {
    const uint32_t first = ZlibCrc(data, 0, cut);
    const uint32_t second = ZlibCrc(data, cut, data.size() - cut);
    EXPECT_EQ(Crc32Combine(first, second, data.size() - cut), ZlibCrc(data, 0, data.size())) << "cut at " << cut;
  }
}

// The packer's way: a record whose stream came out too long is written
// again stored, in place, and the package is the one built from memory with
// that file stored.
TEST(ArchiveWriter, RecordRestartedAsStoredGivesTheStoredPackage) {
  PackageRecipe recipe;
  recipe.stub = PeStub(0x201);  // its checksum must forget the data dropped
  recipe.padForSigning = true;
  PackageEntry file;
  file.name = "f.bin";
  file.content = TextBytes("short content");
  PackageEntry other;
  other.name = "g.txt";
  other.content = TextBytes("second file");
  recipe.files = {file, other};
  const Bytes expected = BuildOrFail(recipe);

  Bytes streamed;
  // Keeps the package in a vector it doesn't own, which must outlive it. Overwrite changes only
  // bytes already appended and never grows the vector, while Truncate cuts off the tail, so later
  // appends continue from the new end.
  class VectorSink : public PackageSink {
   public:
    explicit VectorSink(Bytes* bytes) : bytes_(bytes) {}
    bool Append(const uint8_t* data, size_t size, std::string*) override {
      bytes_->insert(bytes_->end(), data, data + size);
      return true;
    }
    bool Overwrite(uint64_t offset, const uint8_t* data, size_t size, std::string*) override {
      std::copy(data, data + size, bytes_->begin() + static_cast<std::ptrdiff_t>(offset));
      return true;
    }
    bool Truncate(uint64_t length, std::string*) override {
      bytes_->resize(length);
      return true;
    }

   private:
    Bytes* bytes_;
  } sink(&streamed);
  PackageStream stream;
  std::string error;
  // Longer than the 13 bytes that replace it, so anything left behind by the restart would show up
  // as extra bytes.
  const Bytes tooLong(40, 0xAB);
  // The totals are given before any record exists: two files and 13 + 11 = 24 bytes of content.
  ASSERT_TRUE(StartPackage(&stream, &sink, recipe, 2, 24, &error)) << error;
  ASSERT_TRUE(StartRecord(&stream, file, StorageImploded, &error)) << error;
  ASSERT_TRUE(AppendRecordData(&stream, tooLong.data(), tooLong.size(), &error)) << error;
  // Replaces the data of the open record, so StartRecord isn't called again, and the appends after
  // it start over from the first byte.
  ASSERT_TRUE(RestartRecordData(&stream, StorageStored, &error)) << error;
  ASSERT_TRUE(AppendRecordData(&stream, file.content.data(), file.content.size(), &error)) << error;
  ASSERT_TRUE(EndRecord(&stream, FileCrcOf(file.content.data(), file.content.size()), &error)) << error;
  ASSERT_TRUE(StartRecord(&stream, other, StorageStored, &error)) << error;
  ASSERT_TRUE(AppendRecordData(&stream, other.content.data(), other.content.size(), &error)) << error;
  ASSERT_TRUE(EndRecord(&stream, FileCrcOf(other.content.data(), other.content.size()), &error)) << error;
  ASSERT_TRUE(FinishPackage(&stream, {}, true, &error)) << error;
  // Compared as a plain bool, so a mismatch doesn't print both packages in full.
  EXPECT_TRUE(streamed == expected);
  EXPECT_EQ(GetU32(streamed, kStubChecksum), IndependentPeChecksum(streamed, kStubChecksum));
  EXPECT_EQ(stream.layout.storageMethods, (std::vector<uint16_t>{StorageStored, StorageStored}));
}

}  // namespace
