// The archive writer: the reader's expectations seen from the other side.
#include "pack/archive_writer.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "archive/crc32.h"
#include "base/format.h"
#include "pack/crc32_combine.h"
#include "pack/pe_image.h"

// The format's fields are little-endian; the packed structs of format.h are
// copied as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the writer copies structs as bytes");

namespace {

// This bounds where a record's data may start, not where it ends. StartRecord does not look at the
// data's length, so the last file may run past the limit, but no record can follow it there.
constexpr uint64_t MaxRecordOffset = 0x7FFFFFFFu;  // seeks are signed 32-bit
constexpr uint64_t MaxHeaderBytes = 0xFFFFu;       // headerSize and recordHeaderSize are 16-bit

// Crc32Update takes 32-bit lengths.
uint32_t CrcRegisterUpdate(uint32_t crc, const uint8_t* data, size_t length) {
  // Blocks are at most 1 GiB: 2.5 GiB go in as 1, 1 and 0.5 GiB, each continuing from the register
  // the one before left. The register comes back uncomplemented, so that a caller can go on with
  // more data. A zero length returns it unchanged.
  while (length > 0) {
    uint32_t block = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
    crc = Crc32Update(data, block, crc);
    data += block;
    length -= block;
  }
  return crc;
}

void Append(std::vector<uint8_t>* out, const void* data, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + length);
}

void AppendString(std::vector<uint8_t>* out, const std::string& text) {
  Append(out, text.data(), text.size());
  out->push_back(0);
}

// Callers write "return Fail(...)", which sets the reason and the false result in one step. A null
// error means that the caller does not want the reason.
bool Fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

// The reader finds the first multiple of 4 holding word 1 then word 2; a stub
// that holds them there would hide the archive behind it.
bool StubHoldsMarker(const std::vector<uint8_t>& stub) {
  // The bound is written as at + 8 so that a stub shorter than 8 bytes is not read at all; size()
  // - 8 would wrap around.
  for (size_t at = 0; at + 8 <= stub.size(); at += 4) {
    uint32_t words[2];
    memcpy(words, stub.data() + at, 8);
    if (words[0] == ArchiveMarkerWord1 && words[1] == ArchiveMarkerWord2) return true;
  }
  return false;
}

bool HasZeroByte(const std::string& text) { return text.find('\0') != std::string::npos; }

// AppendString ends each text with a zero byte, so a zero inside one would end it early and shift
// every field after it. The header note is not checked, being written as raw bytes without a
// terminator.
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
  // A size given by the recipe is taken as it is, even 0, without comparison with the files.
  if (recipe.unpackedSize) {
    *size = *recipe.unpackedSize;
    return true;
  }
  // Summed in 64 bits, so that a total over the 32-bit field is noticed instead of wrapping. The
  // contents are counted, not the imploded streams.
  uint64_t sum = 0;
  for (const PackageEntry& file : recipe.files) sum += file.content.size();
  if (sum > 0xFFFFFFFFu) return Fail(error, "the files need more than 4 GiB unpacked");
  *size = static_cast<uint32_t>(sum);
  return true;
}

uint64_t RecordHeaderLength(const PackageEntry& file) {
  // This must equal the number of bytes RecordHeaderBytes writes, so RecordHeaderBase has to cover
  // the fixed head, the fixed tail and the two terminating zeros. The result is 64-bit so that
  // StartRecord can check it before it is narrowed to 16 bits.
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
    // With a 20-byte trailer, a last file whose stream has 50 bytes is tested with 70. If that is
    // enough, the file before it has 20 + 50 bytes and the last record's header behind its own
    // stream; if not, the last file's stored content counts in place of the 50.
    imploded[i] = !file.imploded.empty() &&
                  file.imploded.size() + after >= ImplodeMinimumFirstBlock;
    after += RecordHeaderLength(file) + (imploded[i] ? file.imploded.size() : file.content.size());
  }
  return imploded;
}

// The bytes written here must add up to the headerSize that StartPackage worked out beforehand.
// The CRC note comes last, because FinishPackage finds it by counting back from the header's end.
std::vector<uint8_t> HeaderBytes(const PackageRecipe& recipe, uint16_t headerSize, uint32_t fileCount,
                                 uint32_t unpackedSize) {
  std::vector<uint8_t> out;
  ArchiveFixedHeader header = {};
  header.marker[0] = ArchiveMarkerWord1;
  header.marker[1] = ArchiveMarkerWord2;
  header.archiveVersion = recipe.archiveVersion;
  header.headerSize = headerSize;
  header.archiveFlags = recipe.archiveFlags;
  header.archiveCrc = 0;  // filled in once the records are written
  header.fileCount = fileCount;
  header.unpackedSize = unpackedSize;
  Append(&out, &header, sizeof header);
  AppendString(&out, recipe.title);
  AppendString(&out, recipe.internetInfoUrl);
  AppendString(&out, recipe.browserInfoUrl);
  AppendString(&out, recipe.defaultDirectory);
  AppendString(&out, recipe.skippedText);
  Append(&out, recipe.headerNote.data(), recipe.headerNote.size());
  if (recipe.headerCrc) {
    Append(&out, ArchiveHeaderCrcNoteTag, sizeof ArchiveHeaderCrcNoteTag);
    // The rest of the note stays zero for now. FinishPackage puts the CRC into its last four
    // bytes.
    out.resize(out.size() + ArchiveHeaderCrcNoteSize - sizeof ArchiveHeaderCrcNoteTag, 0);
  }
  return out;
}

std::vector<uint8_t> RecordHeaderBytes(const PackageEntry& file, uint32_t sequenceNumber, uint16_t storageMethod) {
  std::vector<uint8_t> out;
  RecordFixedHead head = {};
  head.marker[0] = RecordMarkerWord1;
  head.marker[1] = RecordMarkerWord2;
  head.recordVersion = file.recordVersion;
  // The narrowing loses nothing, because StartRecord refuses a longer header before it calls this.
  head.recordHeaderSize = static_cast<uint16_t>(RecordHeaderLength(file));
  head.storageMethod = storageMethod;
  head.fileFlags = file.fileFlags;
  head.sequenceNumber = sequenceNumber;
  Append(&out, &head, sizeof head);
  AppendString(&out, file.name);
  AppendString(&out, file.skippedText);
  RecordFixedTail tail = {};
  tail.spareValue = file.spareValue;  // packedSize and fileCrc: completed by EndRecord
  Append(&out, &tail, sizeof tail);
  return out;
}

// Where the stub's checksum field lies, 0 when the stub is no PE image (a
// package's checksum is then nobody's business).
uint64_t StubChecksumOffset(const std::vector<uint8_t>& stub) {
  PeImage image;
  std::string why;
  // The field must lie wholly inside the stub, since StartPackage zeroes four bytes there in its
  // copy. The reason why an image cannot be read is dropped: such a stub is allowed and merely
  // gets no checksum.
  if (!ReadPeImage(stub, &image, &why) || PeChecksumOffset(image) + 4 > stub.size()) return 0;
  return PeChecksumOffset(image);
}

// Advances the length only once the sink has taken the bytes. The CRC and the checksum are left to
// the caller, which must add the same bytes to them.
bool Write(PackageStream* stream, const std::vector<uint8_t>& bytes, std::string* error) {
  if (!stream->sink->Append(bytes.data(), bytes.size(), error)) return false;
  stream->length += bytes.size();
  return true;
}

}  // namespace

bool MemorySink::Append(const uint8_t* data, size_t size, std::string*) {
  bytes_->insert(bytes_->end(), data, data + size);
  return true;
}

// The range must already have been written: nothing here checks it or makes the buffer grow.
bool MemorySink::Overwrite(uint64_t offset, const uint8_t* data, size_t size, std::string*) {
  memcpy(bytes_->data() + offset, data, size);
  return true;
}

bool MemorySink::Truncate(uint64_t length, std::string*) {
  bytes_->resize(length);
  return true;
}

// No bytes at all give ~Crc32Start, the value from which StartPackage begins the archive's CRC.
uint32_t FileCrcOf(const uint8_t* data, size_t length) { return ~CrcRegisterUpdate(Crc32Start, data, length); }

// Calls must come in this order: StartPackage, then for each file StartRecord, AppendRecordData as
// often as needed and EndRecord, and at last FinishPackage. RestartRecordData may come between
// StartRecord and EndRecord. The sink must be empty at the start, as offsets are counted from 0.
// All the checks here come before the first write.
bool StartPackage(PackageStream* stream, PackageSink* sink, const PackageRecipe& recipe, uint32_t fileCount,
                  uint32_t unpackedSize, std::string* error) {
  if (StubHoldsMarker(recipe.stub))
    return Fail(error, "the stub holds the archive marker at a multiple of 4");
  if (!CheckTexts(recipe, error)) return false;
  const uint64_t headerSize = ArchiveHeaderBase + recipe.title.size() + recipe.internetInfoUrl.size() +
                              recipe.browserInfoUrl.size() + recipe.defaultDirectory.size() +
                              recipe.skippedText.size() + recipe.headerNote.size() +
                              (recipe.headerCrc ? ArchiveHeaderCrcNoteSize : 0);
  if (headerSize > MaxHeaderBytes) return Fail(error, "the archive header exceeds 65,535 bytes");
  *stream = PackageStream{};
  stream->sink = sink;
  stream->fileCount = fileCount;
  std::vector<uint8_t> stub = recipe.stub;
  // Pads the stub with zeros so that the marker falls on a multiple of 4, where the reader looks
  // for it: 4097 bytes become 4100, while 4096 stay as they are.
  stub.resize((stub.size() + 3) / 4 * 4, 0);
  if (stub.size() + headerSize > MaxRecordOffset) return Fail(error, "the archive would start beyond 2 GiB");
  stream->layout.markerOffset = static_cast<uint32_t>(stub.size());
  const std::vector<uint8_t> header = HeaderBytes(recipe, static_cast<uint16_t>(headerSize), fileCount, unpackedSize);
  if (!Write(stream, stub, error) || !Write(stream, header, error)) return false;
  stream->checksumOffset = StubChecksumOffset(stub);
  // A PE checksum is computed with its own field taken as zero. Only this copy is cleared, after
  // the stub was written; the sink keeps the old value until FinishPackage overwrites it.
  if (stream->checksumOffset != 0) memset(&stub[stream->checksumOffset], 0, 4);
  stream->checksumSum = PeChecksumAdd(0, 0, stub.data(), stub.size());
  // The archive CRC and the header's CRC are still zero in these bytes, which lets FinishPackage
  // add their values later without first taking anything away.
  stream->checksumSum = PeChecksumAdd(stream->checksumSum, stub.size(), header.data(), header.size());
  stream->layout.firstRecordOffset = static_cast<uint32_t>(stream->length);
  // The archive's CRC starts empty after the header: it covers the records, the trailer and any
  // padding, but neither the stub nor the header.
  stream->archiveCrc = FileCrcOf(nullptr, 0);
  // Kept only when the header's CRC is wanted; FinishPackage takes a non-empty copy as the sign to
  // write it.
  if (recipe.headerCrc) stream->header = header;
  return true;
}

bool StartRecord(PackageStream* stream, const PackageEntry& file, uint16_t storageMethod, std::string* error) {
  if (RecordHeaderLength(file) > MaxHeaderBytes)
    return Fail(error, "the record header of '" + file.name + "' exceeds 65,535 bytes");
  // The stub seeks to the record and then to its data, both with signed
  // 32-bit positions.
  if (stream->length + RecordHeaderLength(file) > MaxRecordOffset)
    return Fail(error, "file '" + file.name + "' would start beyond 2 GiB");
  if (stream->layout.recordOffsets.size() >= stream->fileCount)
    return Fail(error, "more records than the header's file count");
  // Records are numbered from 1, so the number is taken before this record's offset joins the
  // list.
  const uint32_t sequenceNumber = static_cast<uint32_t>(stream->layout.recordOffsets.size() + 1);
  stream->recordOffset = stream->length;
  stream->recordHeader = RecordHeaderBytes(file, sequenceNumber, storageMethod);
  stream->dataLength = 0;
  stream->dataCrc = Crc32Start;
  stream->dataChecksumSum = 0;
  stream->layout.recordOffsets.push_back(static_cast<uint32_t>(stream->length));
  stream->layout.storageMethods.push_back(storageMethod);
  // This header is provisional, with the packed size and file CRC still zero. It holds the place
  // until EndRecord writes the final one over it.
  return Write(stream, stream->recordHeader, error);
}

bool AppendRecordData(PackageStream* stream, const uint8_t* data, size_t size, std::string* error) {
  if (!stream->sink->Append(data, size, error)) return false;
  // The checksum adds up 16-bit words, so the place of the data in the file matters as well as its
  // bytes. The offset is therefore the length before this piece is added to it.
  stream->dataChecksumSum = PeChecksumAdd(stream->dataChecksumSum, stream->length, data, size);
  stream->length += size;
  stream->dataLength += size;
  stream->dataCrc = CrcRegisterUpdate(stream->dataCrc, data, size);
  return true;
}

// Drops the data written so far, so that the record can be written again with another method.
// Nothing has to be taken out of the package's CRC and checksum, since a record joins them only in
// EndRecord. The method changes in the header's copy in memory; the sink gets it from EndRecord.
bool RestartRecordData(PackageStream* stream, uint16_t storageMethod, std::string* error) {
  const uint64_t dataStart = stream->recordOffset + stream->recordHeader.size();
  if (!stream->sink->Truncate(dataStart, error)) return false;
  stream->length = dataStart;
  stream->dataLength = 0;
  stream->dataCrc = Crc32Start;
  stream->dataChecksumSum = 0;
  memcpy(stream->recordHeader.data() + offsetof(RecordFixedHead, storageMethod), &storageMethod,
         sizeof storageMethod);
  stream->layout.storageMethods.back() = storageMethod;
  return true;
}

uint32_t RecordDataCrc(const PackageStream& stream) { return ~stream.dataCrc; }

// The fileCrc is that of the unpacked content, as BuildPackage passes it, whereas RecordDataCrc
// covers the data as packed.
bool EndRecord(PackageStream* stream, uint32_t fileCrc, std::string* error) {
  if (stream->dataLength > 0xFFFFFFFFu) return Fail(error, "a record's data exceeds 4 GiB");
  RecordFixedTail tail;
  const size_t tailOffset = stream->recordHeader.size() - sizeof tail;
  // The tail is copied out, completed and copied back, so that the spare value already in it is
  // kept.
  memcpy(&tail, stream->recordHeader.data() + tailOffset, sizeof tail);
  tail.packedSize = static_cast<uint32_t>(stream->dataLength);
  tail.fileCrc = fileCrc;
  memcpy(stream->recordHeader.data() + tailOffset, &tail, sizeof tail);
  if (!stream->sink->Overwrite(stream->recordOffset, stream->recordHeader.data(), stream->recordHeader.size(), error))
    return false;
  const std::vector<uint8_t>& header = stream->recordHeader;
  // The header comes before the data in the file but is final only after it, as it holds the
  // packed size. Combining two separate CRCs gives the CRC of both in file order without reading
  // the data again, so the header must be joined first.
  stream->archiveCrc = Crc32Combine(stream->archiveCrc, FileCrcOf(header.data(), header.size()), header.size());
  stream->archiveCrc = Crc32Combine(stream->archiveCrc, RecordDataCrc(*stream), stream->dataLength);
  stream->checksumSum = PeChecksumAdd(stream->checksumSum, stream->recordOffset, header.data(), header.size());
  stream->checksumSum = PeChecksumCombine(stream->checksumSum, stream->dataChecksumSum);
  return true;
}

bool FinishPackage(PackageStream* stream, const std::vector<uint8_t>& trailer, bool padForSigning,
                   std::string* error) {
  if (stream->layout.recordOffsets.size() != stream->fileCount)
    return Fail(error, "fewer records than the header's file count");
  std::vector<uint8_t> rest = trailer;
  if (padForSigning) {
    const uint64_t end = stream->length + rest.size();
    // The outer remainder keeps an end that already fits from getting a whole extra multiple. Were
    // the multiple 8, an end at 21 would get (8 - 5) % 8 = 3 zeros, and one at 24 would get (8 -
    // 0) % 8 = 0.
    rest.resize(rest.size() + (SignedLengthMultiple - end % SignedLengthMultiple) % SignedLengthMultiple, 0);
  }
  const uint64_t restOffset = stream->length;
  if (!Write(stream, rest, error)) return false;
  stream->archiveCrc = Crc32Combine(stream->archiveCrc, FileCrcOf(rest.data(), rest.size()), rest.size());
  const uint32_t archiveCrc = stream->archiveCrc;
  const uint64_t archiveCrcOffset = stream->layout.markerOffset + offsetof(ArchiveFixedHeader, archiveCrc);
  if (!stream->sink->Overwrite(archiveCrcOffset, reinterpret_cast<const uint8_t*>(&archiveCrc), sizeof archiveCrc,
                               error))
    return false;
  // The header's CRC, archiveCrc now in it, goes into its note.
  uint32_t headerCrc = 0;
  uint64_t headerCrcOffset = 0;
  if (!stream->header.empty()) {
    std::vector<uint8_t>& header = stream->header;
    memcpy(header.data() + offsetof(ArchiveFixedHeader, archiveCrc), &archiveCrc, sizeof archiveCrc);
    // The note itself is left out of the CRC, as it holds the result. The archive's CRC must
    // already be in the copy, or the value would not match the header in the sink.
    headerCrc = FileCrcOf(header.data(), header.size() - ArchiveHeaderCrcNoteSize);
    headerCrcOffset = stream->layout.markerOffset + header.size() - sizeof headerCrc;
    if (!stream->sink->Overwrite(headerCrcOffset, reinterpret_cast<const uint8_t*>(&headerCrc), sizeof headerCrc, error))
      return false;
  }
  // Without a PE checksum field the package is complete here, its CRCs already written.
  if (stream->checksumOffset == 0) return true;
  uint32_t sum = PeChecksumAdd(stream->checksumSum, restOffset, rest.data(), rest.size());
  // These fields were summed as zeros, so adding their values at their own offsets gives the sum
  // of the file as it now stands.
  sum = PeChecksumAdd(sum, archiveCrcOffset, reinterpret_cast<const uint8_t*>(&archiveCrc), sizeof archiveCrc);
  if (headerCrcOffset != 0)
    sum = PeChecksumAdd(sum, headerCrcOffset, reinterpret_cast<const uint8_t*>(&headerCrc), sizeof headerCrc);
  // The file's length is part of a PE checksum, so this has to wait until the trailer and padding
  // are written.
  const uint32_t checksum = PeChecksumFinish(sum, stream->length);
  return stream->sink->Overwrite(stream->checksumOffset, reinterpret_cast<const uint8_t*>(&checksum),
                                 sizeof checksum, error);
}

bool BuildPackage(const PackageRecipe& recipe, std::vector<uint8_t>* package, std::string* error,
                  PackageLayout* layout) {
  uint32_t unpackedSize = 0;
  if (!DefaultUnpackedSize(recipe, &unpackedSize, error)) return false;
  for (const PackageEntry& file : recipe.files) {
    // The sum check in DefaultUnpackedSize is passed over when the recipe gives a size, so each
    // file is also checked by itself.
    if (file.content.size() > 0xFFFFFFFFu || file.imploded.size() > 0xFFFFFFFFu)
      return Fail(error, "file '" + file.name + "' exceeds 4 GiB");
  }
  std::vector<uint8_t> out;
  MemorySink sink(&out);
  PackageStream stream;
  if (!StartPackage(&stream, &sink, recipe, static_cast<uint32_t>(recipe.files.size()), unpackedSize, error))
    return false;
  const std::vector<bool> imploded = ChooseImploded(recipe);
  for (size_t i = 0; i < recipe.files.size(); i++) {
    const PackageEntry& file = recipe.files[i];
    // An imploded file's stream is written as it was given, but its CRC below is still taken from
    // the content.
    const std::vector<uint8_t>& data = imploded[i] ? file.imploded : file.content;
    if (!StartRecord(&stream, file, imploded[i] ? StorageImploded : StorageStored, error) ||
        !AppendRecordData(&stream, data.data(), data.size(), error) ||
        !EndRecord(&stream, FileCrcOf(file.content.data(), file.content.size()), error))
      return false;
  }
  if (!FinishPackage(&stream, recipe.trailer, recipe.padForSigning, error)) return false;
  package->swap(out);
  if (layout) *layout = stream.layout;
  return true;
}
bool WritePackage(const std::string& path, const PackageRecipe& recipe, std::string* error,
                  PackageLayout* layout) {
  // The package is built whole in memory before the file is opened, so a recipe that is refused
  // leaves an existing file at the path untouched.
  std::vector<uint8_t> package;
  if (!BuildPackage(recipe, &package, error, layout)) return false;
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return Fail(error, "cannot create " + path + ": " + strerror(errno));
  size_t written = fwrite(package.data(), 1, package.size(), file);
  // Buffered bytes may reach the disk only on closing, so a failure there counts as a failed
  // write. The file is closed even after a short write.
  bool closed = fclose(file) == 0;
  if (written != package.size() || !closed)
    return Fail(error, "cannot write " + path + ": " + strerror(errno));
  return true;
}
