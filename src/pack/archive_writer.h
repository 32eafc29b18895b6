// The archive writer: turns a stub executable and a list of files into a
// package that the stub's archive reader accepts.
//
// Plain data in, bytes out. The writer does no compression of its own: a
// file to be stored imploded comes with its implode stream already made
// (see the implode encoder). Layout written:
//
//   stub | zero bytes to a multiple of 4 | archive header | record 1 | data 1
//   | record 2 | data 2 | ... | trailer | zero bytes to a multiple of 8 when
//   the package is to be signed
//
// with headerSize and every recordHeaderSize exactly as long as their fields
// and strings (the header's with its note), sequence numbers 1, 2, ..., each fileCrc over the file's
// unpacked bytes and archiveCrc over everything after the header.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

struct PackageEntry {
  // Relative path under the extraction directory, backslashes between the
  // components, in the ANSI code page. Written as given.
  std::string name;
  // The file's bytes as they are to be extracted: fileCrc is computed over
  // them, and they are the record's data when the file is stored.
  std::vector<uint8_t> content;
  // When not empty: the implode stream of `content`, written as the record's
  // data with storage method 1. Empty: the file is stored (method 0).
  std::vector<uint8_t> imploded;
  uint32_t fileFlags = 0;  // FileIsTarget on the program started after extraction

  // Fields the reader keeps or skips without using them.
  uint8_t recordVersion = 0;
  std::string skippedText;
  uint32_t spareValue = 0;
};

struct PackageRecipe {
  std::vector<uint8_t> stub;  // the extractor executable
  uint8_t archiveVersion = 2;
  uint32_t archiveFlags = 0;  // ArchiveKeepFiles, ArchiveNoRebootDelete, ArchiveHidden
  std::string title;          // shown in the status line
  std::string internetInfoUrl;
  std::string browserInfoUrl;
  std::string defaultDirectory = "TEMP";  // "TEMP": a fresh temporary directory
  std::string skippedText;
  // Written after the strings, inside headerSize, where the stub never
  // reads: the code page note (ArchiveCodePageNoteTag), or nothing.
  std::string headerNote;
  // The header's CRC note (ArchiveHeaderCrcNoteTag) after them, last, filled
  // in with the archive CRC at the end.
  bool headerCrc = false;
  // Bytes the unpacked files need; by default the sum of the contents.
  std::optional<uint32_t> unpackedSize;
  std::vector<PackageEntry> files;
  // Bytes after the last record: covered by archiveCrc, otherwise ignored.
  std::vector<uint8_t> trailer;
  // Zero bytes after the trailer up to a length that is a multiple of
  // SignedLengthMultiple, inside the CRC: a code signer then adds no padding
  // of its own.
  bool padForSigning = false;
};

// Where the parts of a built package lie, as file offsets.
struct PackageLayout {
  uint32_t markerOffset = 0;               // the archive header
  uint32_t firstRecordOffset = 0;          // markerOffset + headerSize
  std::vector<uint32_t> recordOffsets;     // each record header
  std::vector<uint16_t> storageMethods;    // as written (an imploded file may be stored)
};

// ---- Writing a package as it is made ----
//
// The packer writes a package front to back through a sink, one record
// after the other, without holding more than the piece at hand: a record's
// header goes out first with its sizes and CRC left open, its data follows,
// and the header is completed in place once the data is done. The archive
// CRC is carried along and written into the header at the end.

// Where a package's bytes go.
class PackageSink {
 public:
  virtual ~PackageSink() = default;
  virtual bool Append(const uint8_t* data, size_t size, std::string* why) = 0;
  // Writes over bytes appended earlier.
  virtual bool Overwrite(uint64_t offset, const uint8_t* data, size_t size, std::string* why) = 0;
  // Drops every byte from `length` on.
  virtual bool Truncate(uint64_t length, std::string* why) = 0;
};

// A package written into memory.
class MemorySink : public PackageSink {
 public:
  explicit MemorySink(std::vector<uint8_t>* bytes) : bytes_(bytes) {}
  bool Append(const uint8_t* data, size_t size, std::string* why) override;
  bool Overwrite(uint64_t offset, const uint8_t* data, size_t size, std::string* why) override;
  bool Truncate(uint64_t length, std::string* why) override;

 private:
  std::vector<uint8_t>* bytes_;
};

// A package being written.
struct PackageStream {
  PackageSink* sink = nullptr;
  uint64_t length = 0;  // bytes written so far
  PackageLayout layout;
  uint32_t fileCount = 0;
  uint32_t archiveCrc = 0;  // finished CRC of the bytes before the open record (or the end)
  // The open record.
  uint64_t recordOffset = 0;
  std::vector<uint8_t> recordHeader;  // as written, completed by EndRecord
  uint64_t dataLength = 0;
  uint32_t dataCrc = 0;  // running CRC register of the data written so far
  // The stub's PE checksum, made right for the whole package at the end:
  // where its field lies (0: the stub is no PE image), the sum of the bytes
  // before the open record (the field and the archive CRC as zeros), and
  // the sum of the open record's data.
  uint64_t checksumOffset = 0;
  uint32_t checksumSum = 0;
  uint32_t dataChecksumSum = 0;
  // With a header CRC note: the header as written (its note's CRC still 0).
  std::vector<uint8_t> header;
};

// Writes the stub, its padding and the archive header with `fileCount` and
// `unpackedSize`; the header's texts, version and flags come from `recipe`
// (its files, trailer and unpackedSize are not used here). The same checks
// as BuildPackage's: no marker in the stub, texts without zero bytes, a
// header that fits 16 bits.
bool StartPackage(PackageStream* stream, PackageSink* sink, const PackageRecipe& recipe, uint32_t fileCount,
                  uint32_t unpackedSize, std::string* error);

// Opens the next record: `file`'s name, flags and kept fields (its content
// and stream are not used), written with storage method `storageMethod`.
// Fails when the record would start at 2 GiB or later.
bool StartRecord(PackageStream* stream, const PackageEntry& file, uint16_t storageMethod, std::string* error);
bool AppendRecordData(PackageStream* stream, const uint8_t* data, size_t size, std::string* error);
// Drops the open record's data written so far and changes its storage
// method: a file whose stream came out no smaller than the file goes stored.
bool RestartRecordData(PackageStream* stream, uint16_t storageMethod, std::string* error);
// The CRC of the open record's data written so far, as fileCrc holds a CRC:
// a stored file's fileCrc.
uint32_t RecordDataCrc(const PackageStream& stream);
// Completes the open record's header: packedSize (the data's length) and
// `fileCrc`, the CRC of the file's unpacked bytes.
bool EndRecord(PackageStream* stream, uint32_t fileCrc, std::string* error);
// Appends the trailer and the padding for signing, then writes the archive
// CRC into the header and, when the stub is a PE image, the checksum of the
// whole package into the stub's headers (a signer computes its own).
bool FinishPackage(PackageStream* stream, const std::vector<uint8_t>& trailer, bool padForSigning,
                   std::string* error);

// The CRC of a file's bytes, as fileCrc holds it.
uint32_t FileCrcOf(const uint8_t* data, size_t length);

// ---- A package from data in memory ----

// Builds the package into *package. Returns false with a reason in *error
// when the input cannot be written as a package the reader accepts: the stub
// holds the archive marker at a multiple of 4, a text holds a zero byte, the
// header or a record header exceeds 65,535 bytes, a record would start at
// 2 GiB or later, or the default unpacked size exceeds 32 bits.
//
// An imploded file is written stored instead when its stream, together with
// everything after it in the package, would be shorter than the decoder's
// first-block minimum of 5 bytes.
bool BuildPackage(const PackageRecipe& recipe, std::vector<uint8_t>* package, std::string* error,
                  PackageLayout* layout = nullptr);

// BuildPackage, then the bytes written to `path` (replacing the file).
bool WritePackage(const std::string& path, const PackageRecipe& recipe, std::string* error,
                  PackageLayout* layout = nullptr);
