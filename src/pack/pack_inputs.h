// The packer's decisions about its inputs before any file is read: the name
// each file is stored under, the checks that keep a package extractable by
// the stub, the order of the records, the target, and the limits of the
// format (16-bit header sizes, 32-bit sizes, records the stub can reach).
//
// Every check explains itself as a PackProblem, shown by the tool as
// "zerud: <what>: <why>".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct PackProblem {
  std::string what;  // the input, option or file concerned
  std::string why;
  // The other inputs refused by the same check, each with its reason, so
  // that one run names them all.
  std::vector<PackProblem> others;
};

// One file found among the inputs.
struct PackSource {
  std::string sourcePath;               // where it is read from (UTF-8), named in messages
  std::vector<std::string> components;  // its stored name in UTF-8: the path below the
                                        // input directory, or the file's base name
  uint64_t size;
};

// One file as it goes into the package.
struct PackFile {
  // In the package's code page, backslashes between components: the
  // record's name. In a package with Unicode names, the name's best ANSI
  // form (a character the code page has no byte for becomes '_'), for a stub
  // that knows only it.
  std::string storedName;
  std::string shownName;   // the same name in UTF-8, for messages and listings
  std::string sourcePath;
  uint64_t size;
  // The record's skipped text: the UTF-8 name in a package with Unicode
  // names (ArchiveUtf8Names), else empty.
  std::string recordText;
};

// The longest stored name the stub can extract anywhere: it cuts the full
// path (directory, backslash, name) at 259 characters, and the shortest
// directory it can be given is a drive root like "C:\". A Unicode name
// counts in UTF-16 units, as Windows counts it.
constexpr size_t MaxStoredNameBytes = 255;

// The shortest temporary directory the stub makes: SYSTEM's Temp and a
// name from GetTempFileName. A user's Temp is longer.
#define ShortestTempExtractionDirectory "C:\\Windows\\Temp\\QIBFFFF.tmp"

// The stub refuses a path longer than 259 characters rather than cut it:
// every stored name, in the form the stub uses and in its ANSI form, must
// fit below the package's extraction directory (`directory`, UTF-8, as
// --dir gives it; for TEMP the shortest temporary directory). The refusal
// says how long the extraction directory may be for the longest name.
bool CheckNamesFitExtractionDirectory(const std::vector<PackFile>& files, const std::string& directory,
                                      PackProblem* problem);

// Converts every name to the code page, checks it as the stub will, refuses
// two files that Windows would extract to the same path (also when the
// names differ only in letter case, or when one file's name is a directory
// of another's), and sorts the files by their stored names, byte by byte.
// When a name is not plain ASCII every file keeps its UTF-8 name in
// recordText (the package then carries ArchiveUtf8Names): such names are
// checked as the stub checks UTF-8 names, and characters outside the code
// page are accepted. Without it every name is plain ASCII.
bool PlanPackFiles(const std::vector<PackSource>& sources, uint32_t codePage, std::vector<PackFile>* files,
                   PackProblem* problem);

// True when the planned files carry their UTF-8 names (ArchiveUtf8Names).
bool HasUtf8Names(const std::vector<PackFile>& files);

// The best ANSI form of a UTF-8 name in `codePage`: each character the
// code page holds as its byte(s), every other one as '_' (which no check
// refuses), as is a double-byte character whose second byte the stub would
// read on its own. The one place where a Unicode name meets the ANSI code
// page.
std::string BestAnsiName(const std::string& utf8, uint32_t codePage);

// Why the stub refuses a stored name (in `codePage`, or UTF-8 with `utf8`),
// in words; "" when it accepts it. Decided by the stub's own
// IsPlainRelativeName.
std::string WhyStubRefusesName(const std::string& storedName, uint32_t codePage, bool utf8 = false);

// The file the user names as the target: its stored name, with slashes or
// backslashes between the components. On failure the problem suggests a near
// name. A name the stub's upper-casing would change in `codePage` is refused.
bool FindTarget(const std::vector<PackFile>& files, const std::string& given, size_t* index,
                PackProblem* problem);

// A header text given by an option, converted to `codePage`.
bool ConvertHeaderText(const std::string& option, const std::string& utf8, uint32_t codePage, std::string* text,
                       PackProblem* problem);

// The directory of --dir (in `codePage`) is TEMP, or a directory the stub
// can offer: an absolute Windows path (a drive or a share) of at most 259
// characters whose names Windows accepts. False with the reason and a hint:
// TEMP in another case, environment variables (the stub never expands
// them), Unix and relative paths, an empty text.
bool CheckExtractionDirectory(const std::string& directory, uint32_t codePage, PackProblem* problem);

// The archive header with these five texts (converted) fits its 16-bit
// size.
bool CheckHeaderSize(const std::vector<std::string>& texts, PackProblem* problem);

// Arguments for the target `storedTarget` (both converted) that the
// stub can use: the target is not the special name whose companion starts
// instead, and its command line (the upper-cased file name, a blank, the
// arguments; for an `installer`, msiexec's with the longest full path)
// fits the stub's command-line buffer.
bool CheckTargetArguments(const std::string& storedTarget, const std::string& arguments, bool installer,
                          PackProblem* problem);

// The files' sizes add up to what the 32-bit unpackedSize can hold.
bool CheckUnpackedTotal(const std::vector<PackFile>& files, PackProblem* problem);

// Where records would lie: the stub seeks with signed 32-bit offsets, so the
// data of every record must start below 2 GiB. `archiveStart` is the offset
// of the archive header (the stub's size padded to a multiple of 4),
// `headerBytes` the header's size, and each record is given by its name's
// length and its data's size. Returns the index of the first record that
// starts too far, or records.size() when all are reachable. A record's
// name bytes count both its texts: the name and the skipped text.
struct RecordExtent {
  uint64_t nameBytes;
  uint64_t dataBytes;
};
size_t FirstUnreachableRecord(uint64_t archiveStart, uint64_t headerBytes,
                              const std::vector<RecordExtent>& records, uint64_t* dataStart);
constexpr uint64_t MaxReachableOffset = 0x7FFFFFFFu;
// Why a package whose record data would start at `dataStart` is refused.
std::string WhyUnreachable(const std::string& shownName, uint64_t dataStart);

// The stub file looks like a stub: a Windows program ("MZ") that does not
// hold the archive marker at a multiple of 4 (the stub would find that
// instead of the archive; a package given as the stub holds it), and that
// carries no code signature (the package would carry it broken).
bool CheckStub(const std::vector<uint8_t>& stub, const std::string& stubPath, PackProblem* problem);

// The size of the certificate table that a Windows program's headers point
// at (its code signature), 0 when it is not signed or not a PE image.
uint32_t SignatureBytes(const std::vector<uint8_t>& image);

// 1234567 as "1,234,567".
std::string GroupedNumber(uint64_t value);
