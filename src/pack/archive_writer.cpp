// The archive writer: the reader's expectations seen from the other side.
#include "pack/archive_writer.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "archive/crc32.h"
#include "base/format.h"

// The format's fields are little-endian; the packed structs of format.h are
// copied as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the writer copies structs as bytes");

namespace {

constexpr uint64_t MaxRecordOffset = 0x7FFFFFFFu;  // seeks are signed 32-bit
constexpr uint64_t MaxHeaderBytes = 0xFFFFu;       // headerSize and recordHeaderSize are 16-bit

uint32_t CrcOf(const uint8_t* data, size_t length) {
  uint32_t crc = Crc32Start;
  while (length > 0) {
    uint32_t block = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
    crc = Crc32Update(data, block, crc);
    data += block;
    length -= block;
  }
  return ~crc;
}

void Append(std::vector<uint8_t>* out, const void* data, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + length);
}

void AppendString(std::vector<uint8_t>* out, const std::string& text) {
  Append(out, text.data(), text.size());
  out->push_back(0);
}

bool Fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

// The reader finds the first multiple of 4 holding word 1 then word 2; a stub
// that holds them there would hide the archive behind it.
bool StubHoldsMarker(const std::vector<uint8_t>& stub) {
  for (size_t at = 0; at + 8 <= stub.size(); at += 4) {
    uint32_t words[2];
    memcpy(words, stub.data() + at, 8);
    if (words[0] == ArchiveMarkerWord1 && words[1] == ArchiveMarkerWord2) return true;
  }
  return false;
}

bool HasZeroByte(const std::string& text) { return text.find('\0') != std::string::npos; }

bool CheckTexts(const PackageRecipe& recipe, std::string* error) {
  for (const std::string* text : {&recipe.title, &recipe.internetInfoUrl, &recipe.browserInfoUrl,
                                  &recipe.defaultDirectory, &recipe.skippedText})
    if (HasZeroByte(*text)) return Fail(error, "a header text holds a zero byte");
  for (const PackageEntry& file : recipe.files)
    if (HasZeroByte(file.name) || HasZeroByte(file.skippedText))
      return Fail(error, "the name or text of file '" + file.name + "' holds a zero byte");
  return true;
}

bool DefaultUnpackedSize(const PackageRecipe& recipe, uint32_t* size, std::string* error) {
  if (recipe.unpackedSize) {
    *size = *recipe.unpackedSize;
    return true;
  }
  uint64_t sum = 0;
  for (const PackageEntry& file : recipe.files) sum += file.content.size();
  if (sum > 0xFFFFFFFFu) return Fail(error, "the files need more than 4 GiB unpacked");
  *size = static_cast<uint32_t>(sum);
  return true;
}

uint64_t RecordHeaderLength(const PackageEntry& file) {
  return RecordHeaderBase + file.name.size() + file.skippedText.size();
}

// Which files go imploded: those with a stream, unless the stream and all
// that follows it in the package would be too short a first block for the
// decoder. Decided from the last file backwards, since what follows a file
// depends on how the later ones are written.
std::vector<bool> ChooseImploded(const PackageRecipe& recipe) {
  std::vector<bool> imploded(recipe.files.size());
  uint64_t after = recipe.trailer.size();
  for (size_t i = recipe.files.size(); i-- > 0;) {
    const PackageEntry& file = recipe.files[i];
    imploded[i] = !file.imploded.empty() &&
                  file.imploded.size() + after >= ImplodeMinimumFirstBlock;
    after += RecordHeaderLength(file) + (imploded[i] ? file.imploded.size() : file.content.size());
  }
  return imploded;
}

void AppendHeader(std::vector<uint8_t>* out, const PackageRecipe& recipe, uint16_t headerSize,
                  uint32_t unpackedSize) {
  ArchiveFixedHeader header = {};
  header.marker[0] = ArchiveMarkerWord1;
  header.marker[1] = ArchiveMarkerWord2;
  header.archiveVersion = recipe.archiveVersion;
  header.headerSize = headerSize;
  header.archiveFlags = recipe.archiveFlags;
  header.archiveCrc = 0;  // filled in once the records are written
  header.fileCount = static_cast<uint32_t>(recipe.files.size());
  header.unpackedSize = unpackedSize;
  Append(out, &header, sizeof header);
  AppendString(out, recipe.title);
  AppendString(out, recipe.internetInfoUrl);
  AppendString(out, recipe.browserInfoUrl);
  AppendString(out, recipe.defaultDirectory);
  AppendString(out, recipe.skippedText);
}

void AppendRecord(std::vector<uint8_t>* out, const PackageEntry& file, uint32_t sequenceNumber,
                  bool imploded) {
  const std::vector<uint8_t>& data = imploded ? file.imploded : file.content;
  RecordFixedHead head = {};
  head.marker[0] = RecordMarkerWord1;
  head.marker[1] = RecordMarkerWord2;
  head.recordVersion = file.recordVersion;
  head.recordHeaderSize = static_cast<uint16_t>(RecordHeaderLength(file));
  head.storageMethod = imploded ? StorageImploded : StorageStored;
  head.fileFlags = file.fileFlags;
  head.sequenceNumber = sequenceNumber;
  Append(out, &head, sizeof head);
  AppendString(out, file.name);
  AppendString(out, file.skippedText);
  RecordFixedTail tail = {};
  tail.packedSize = static_cast<uint32_t>(data.size());
  tail.spareValue = file.spareValue;
  tail.fileCrc = CrcOf(file.content.data(), file.content.size());
  Append(out, &tail, sizeof tail);
  Append(out, data.data(), data.size());
}

}  // namespace

bool BuildPackage(const PackageRecipe& recipe, std::vector<uint8_t>* package, std::string* error,
                  PackageLayout* layout) {
  if (StubHoldsMarker(recipe.stub))
    return Fail(error, "the stub holds the archive marker at a multiple of 4");
  if (!CheckTexts(recipe, error)) return false;
  uint32_t unpackedSize = 0;
  if (!DefaultUnpackedSize(recipe, &unpackedSize, error)) return false;
  uint64_t headerSize = ArchiveHeaderBase + recipe.title.size() + recipe.internetInfoUrl.size() +
                        recipe.browserInfoUrl.size() + recipe.defaultDirectory.size() +
                        recipe.skippedText.size();
  if (headerSize > MaxHeaderBytes) return Fail(error, "the archive header exceeds 65,535 bytes");
  for (const PackageEntry& file : recipe.files) {
    if (RecordHeaderLength(file) > MaxHeaderBytes)
      return Fail(error, "the record header of '" + file.name + "' exceeds 65,535 bytes");
    if (file.content.size() > 0xFFFFFFFFu || file.imploded.size() > 0xFFFFFFFFu)
      return Fail(error, "file '" + file.name + "' exceeds 4 GiB");
  }

  std::vector<uint8_t> out = recipe.stub;
  out.resize((out.size() + 3) / 4 * 4, 0);
  PackageLayout where;
  where.markerOffset = static_cast<uint32_t>(out.size());
  if (out.size() + headerSize > MaxRecordOffset)
    return Fail(error, "the archive would start beyond 2 GiB");
  AppendHeader(&out, recipe, static_cast<uint16_t>(headerSize), unpackedSize);
  where.firstRecordOffset = static_cast<uint32_t>(out.size());

  std::vector<bool> imploded = ChooseImploded(recipe);
  for (size_t i = 0; i < recipe.files.size(); i++) {
    // The stub seeks to the record and then to its data, both with signed
    // 32-bit positions.
    if (out.size() + RecordHeaderLength(recipe.files[i]) > MaxRecordOffset)
      return Fail(error, "file '" + recipe.files[i].name + "' would start beyond 2 GiB");
    where.recordOffsets.push_back(static_cast<uint32_t>(out.size()));
    where.storageMethods.push_back(imploded[i] ? StorageImploded : StorageStored);
    AppendRecord(&out, recipe.files[i], static_cast<uint32_t>(i + 1), imploded[i]);
  }
  Append(&out, recipe.trailer.data(), recipe.trailer.size());
  if (recipe.padForSigning)
    out.resize((out.size() + SignedLengthMultiple - 1) / SignedLengthMultiple * SignedLengthMultiple, 0);

  uint32_t archiveCrc =
      CrcOf(out.data() + where.firstRecordOffset, out.size() - where.firstRecordOffset);
  memcpy(out.data() + where.markerOffset + offsetof(ArchiveFixedHeader, archiveCrc), &archiveCrc,
         sizeof archiveCrc);
  package->swap(out);
  if (layout) *layout = where;
  return true;
}

bool WritePackage(const std::string& path, const PackageRecipe& recipe, std::string* error,
                  PackageLayout* layout) {
  std::vector<uint8_t> package;
  if (!BuildPackage(recipe, &package, error, layout)) return false;
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return Fail(error, "cannot create " + path + ": " + strerror(errno));
  size_t written = fwrite(package.data(), 1, package.size(), file);
  bool closed = fclose(file) == 0;
  if (written != package.size() || !closed)
    return Fail(error, "cannot write " + path + ": " + strerror(errno));
  return true;
}
