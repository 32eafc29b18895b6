// The package archive's byte layout: one header for the stub that reads
// packages and the packer that writes them.
//
// A package is: the stub executable, zero padding to a multiple of 4, then
// the archive (header, file records) up to the end of the file. All integers
// are unsigned little-endian with no padding between fields; strings are
// zero-terminated bytes in the ANSI code page.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Archive marker words, at a file offset that is a multiple of 4.
constexpr uint32_t ArchiveMarkerWord1 = 0x7FA90BCDu;
constexpr uint32_t ArchiveMarkerWord2 = 0x2EC88239u;
// Record marker words, at the start of every file record.
constexpr uint32_t RecordMarkerWord1 = 0xF83CB917u;
constexpr uint32_t RecordMarkerWord2 = 0xE437BCF4u;

// Archive flags (archiveFlags); other bits are ignored. Bits 16 and up are
// this format's extensions: a stub that ignores them still runs such a
// package, only without the extra.
constexpr uint32_t ArchiveKeepFiles = 1u << 0;       // keep the temporary directory
constexpr uint32_t ArchiveNoRebootDelete = 1u << 1;  // do not register extracted paths
constexpr uint32_t ArchiveHidden = 1u << 3;          // keep the main window hidden
// The stub's exit code tells a deployment tool how the run ended: the
// target's own exit code, or the installer codes for cancelled and failed.
constexpr uint32_t ArchiveExitCode = 1u << 16;
// The header's last string, otherwise skipped, holds arguments for the
// target's command line.
constexpr uint32_t ArchiveTargetArguments = 1u << 17;
// The run waits, before its clean-up, for every process the target started
// too, not for the target alone.
constexpr uint32_t ArchiveWaitForAll = 1u << 18;
// The package may be code-signed after packing: its integrity region then
// ends where a signer's certificate table begins, when the table is a real
// one that follows the last record. Without the bit the region runs to the
// end of the file, whatever the PE headers say.
constexpr uint32_t ArchiveMayBeSigned = 1u << 19;
// Every record's skipped text holds the file's name in UTF-8, and the run
// makes every path from that name, with the system's wide (UTF-16) calls.
// The record's name holds the best ANSI form of it, for a stub that knows
// nothing of the bit.
constexpr uint32_t ArchiveUtf8Names = 1u << 20;

// The target is a Windows Installer package: the stub starts msiexec.exe
// from the system directory to install it (/i and the target's full path,
// then the target's arguments). A stub without the bit tries to start the
// package itself and fails with error 42 before anything is installed.
constexpr uint32_t ArchiveInstallerTarget = 1u << 21;

// File flags (fileFlags).
constexpr uint32_t FileIsTarget = 1u << 0;  // the program started after extraction

// Storage methods (storageMethod).
constexpr uint16_t StorageStored = 0;    // the file's bytes
constexpr uint16_t StorageImploded = 1;  // one DCL implode stream
// LZMA-coded, in solid blocks (below). A stub that knows only methods 0 and
// 1 stops at such a record with its unknown-storage error; the packer makes
// the first record of an LZMA package an LZMA record, so that such a stub
// stops before it has written anything.
constexpr uint16_t StorageLzma = 2;

// The archive's default directory value that selects a fresh temporary directory.
#define ArchiveTempDirectoryName "TEMP"

// Below this version both component checks run; from it on, at most one.
constexpr uint8_t ArchiveVersionSelectiveChecks = 2;

#pragma pack(push, 1)
// The archive header's fixed fields; five strings follow: title, Internet
// information address, browser information address, default directory and a
// text that readers skip (the target's arguments under
// ArchiveTargetArguments).
struct ArchiveFixedHeader {
  uint32_t marker[2];
  uint8_t archiveVersion;
  uint16_t headerSize;  // whole header with its strings, marker included
  uint32_t archiveFlags;
  // CRC-32 of everything from markerOffset + headerSize to the end of the
  // file; in a signed package with ArchiveMayBeSigned, to where the
  // signature's table begins.
  uint32_t archiveCrc;
  uint32_t fileCount;
  uint32_t unpackedSize;
};

// A file record's leading fields; then the file name and a skipped text,
// then RecordFixedTail, then packedSize bytes of data.
struct RecordFixedHead {
  uint32_t marker[2];
  uint8_t recordVersion;
  uint16_t recordHeaderSize;  // whole record header, marker included
  uint16_t storageMethod;
  uint32_t fileFlags;
  uint32_t sequenceNumber;  // 1 for the first record, 2 for the second, ...
};

struct RecordFixedTail {
  uint32_t packedSize;
  uint32_t spareValue;
  uint32_t fileCrc;  // CRC-32 of the unpacked bytes
};
#pragma pack(pop)

static_assert(sizeof(ArchiveFixedHeader) == 27, "archive header fields take 27 bytes");
static_assert(offsetof(ArchiveFixedHeader, archiveVersion) == 8, "layout");
static_assert(offsetof(ArchiveFixedHeader, headerSize) == 9, "layout");
static_assert(offsetof(ArchiveFixedHeader, archiveFlags) == 11, "layout");
static_assert(offsetof(ArchiveFixedHeader, archiveCrc) == 15, "layout");
static_assert(offsetof(ArchiveFixedHeader, fileCount) == 19, "layout");
static_assert(offsetof(ArchiveFixedHeader, unpackedSize) == 23, "layout");
static_assert(sizeof(RecordFixedHead) == 21, "record head fields take 21 bytes");
static_assert(offsetof(RecordFixedHead, storageMethod) == 11, "layout");
static_assert(offsetof(RecordFixedHead, sequenceNumber) == 17, "layout");
static_assert(sizeof(RecordFixedTail) == 12, "record tail fields take 12 bytes");

// The header with five strings of s1..s5 bytes (without their zeros) is
// ArchiveHeaderBase + s1 + ... + s5 bytes long, and more when it carries a
// note: bytes after the last string, within headerSize, are never read by
// the stub. A note begins with its four-byte tag; the one note is the code
// page of the package's texts and names (16 bits after the tag), written
// when it is not 1252.
constexpr char ArchiveCodePageNoteTag[4] = {'Z', 'R', 'c', 'p'};
// The header's own CRC, which archiveCrc does not cover: the header's last
// ArchiveHeaderCrcNoteSize bytes, after its strings (and after the code page
// note), are this tag and the CRC-32 of every header byte before them, from
// the marker on (archiveCrc included). A stub that finds the note checks it
// with the archive (error 13), so that a changed title, address, directory,
// flag or size is refused as a changed file is; one that knows nothing of
// it never reads it.
constexpr char ArchiveHeaderCrcNoteTag[4] = {'Z', 'R', 'h', 'c'};
constexpr uint32_t ArchiveHeaderCrcNoteSize = 8;
constexpr uint32_t ArchiveHeaderBase = sizeof(ArchiveFixedHeader) + 5;
static_assert(ArchiveHeaderBase == 32, "27 fixed bytes and five string terminators");
// A record header with a name of n and a skipped text of t bytes is
// RecordHeaderBase + n + t bytes long.
constexpr uint32_t RecordHeaderBase = sizeof(RecordFixedHead) + 2 + sizeof(RecordFixedTail);
static_assert(RecordHeaderBase == 35, "21 + 2 terminators + 12");

// No text of a package is longer than this: the archive header's strings
// lie within its 16-bit headerSize, a record's within its 16-bit
// recordHeaderSize. A reader that has read this many bytes of a string
// without its zero stops there with the string's error instead of reading
// on to the end of the file.
constexpr uint32_t PackageTextLimit = 65535;

// A code signer pads a package with zero bytes to a multiple of this length
// before it appends its certificate table. Packages are written that long
// already, so that a signer adds nothing.
constexpr uint32_t SignedLengthMultiple = 8;

// The decoder rejects an imploded stream whose first input block is shorter
// than this; a packer stores a file whose stream, together with everything
// after it in the package, would be shorter.
constexpr uint32_t ImplodeMinimumFirstBlock = 5;

// ---- LZMA records (StorageLzma) ----
//
// The files of a package are cut into solid blocks by size alone: a block
// ends after the record that brings its unpacked bytes to the solid-block
// size or beyond, so that blocks, and with them the bytes written, are the
// same whatever number of threads packs them. One block is one LZMA stream
// (plain LZMA, no end marker): its dictionary and coder state go on from one
// record to the next, and each record carries its own share of the stream's
// bytes. A record's data is:
//
//   u8 lzmaFlags | [LzmaBlockProperties, when LzmaBlockStart] | stream bytes
//
// and its spareValue holds its unpacked size. A record's stream bytes are
// exactly those the decoder takes while it decodes the record's bytes (the
// decoder normalises its range before each bit); a record that leaves bytes
// over, or needs more, is corrupt. A block starts its range coder with the
// first five stream bytes of its first record (the first of them zero), and
// its last record (LzmaBlockEnd) ends with the coder's flush: after that
// record's bytes the decoder normalises its range once more, and its code
// must then be zero. fileCrc covers the record's bytes as extracted, after
// the branch filter.
constexpr uint8_t LzmaBlockStart = 1u << 0;  // a new block: fresh dictionary and state
// The record's bytes went through the x86 branch converter before coding
// (relative CALL and JMP targets made absolute, positions counted from the
// record's first byte); the decoder converts them back.
constexpr uint8_t LzmaX86Branches = 1u << 1;
constexpr uint8_t LzmaBlockEnd = 1u << 2;  // the block's last record: its stream ends here
constexpr uint8_t LzmaKnownFlags = LzmaBlockStart | LzmaX86Branches | LzmaBlockEnd;

#pragma pack(push, 1)
struct LzmaBlockProperties {
  uint8_t coding;           // (pb * 5 + lp) * 9 + lc
  uint32_t dictionarySize;  // the decoder's whole window; no copy reaches further back
};
#pragma pack(pop)
static_assert(sizeof(LzmaBlockProperties) == 5, "a block's properties take 5 bytes");

// The decoder's fixed tables hold lc + lp <= 4 literal contexts bits; pb <= 4.
constexpr uint32_t LzmaMostLiteralBits = 4;
constexpr uint32_t LzmaMostPositionBits = 4;
// Dictionaries from 4 KiB to 256 MiB (a 32-bit stub's address space).
constexpr uint32_t LzmaLeastDictionary = 1u << 12;
constexpr uint32_t LzmaMostDictionary = 1u << 28;
