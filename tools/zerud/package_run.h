// Running the stub's own archive stages on a package file, with errors on
// the console: what `zerud list`, `zerud test` and `zerud extract` share.
// On Linux the stages run on the POSIX side of the seam, on Windows on the
// Win32 side; either way it is the code the stub runs.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "progress_bar.h"

struct PackageRunResult {
  bool ok;
  uint32_t fileCount;
  uint32_t codePage;  // of the names, as the header's note says (1252 without one)
};

// Reads the header of `packagePath`, checks the archive CRC and extracts
// every file into `extractDir` (an existing directory), exactly as the stub
// does, except that nothing is registered for deletion at reboot: the tool's
// extractions are meant to stay. Failures are printed to stderr as the stub
// would report them. `progress` (may be null) follows the run.
PackageRunResult RunPackageStages(const std::string& packagePath, const std::string& extractDir,
                                  ProgressBar* progress);

// Checks `packagePath` as the stub would and writes nothing: the header,
// the archive CRC, then every record's name, data and CRC, the data going
// to an output that keeps nothing. Failures are printed as
// RunPackageStages prints them; a file is named by its name in the package.
PackageRunResult CheckPackageStages(const std::string& packagePath, ProgressBar* progress);

struct ListedFile {
  std::string name;  // in the package's code page, as stored; UTF-8 under ArchiveUtf8Names
  uint64_t size;     // unpacked: the stored size, or what the implode stream decodes to
  uint32_t packedSize;
  uint16_t storageMethod;
  uint32_t fileCrc;
  uint32_t fileFlags;
  // LZMA records: the solid block (from 1, in package order), its window
  // and whether the record went through the x86 branch converter.
  uint32_t block = 0;
  uint32_t window = 0;
  bool x86Branches = false;
};

struct PackageListing {
  uint32_t markerOffset;
  uint8_t archiveVersion;
  uint32_t archiveFlags;
  uint32_t unpackedSize;
  std::string title;  // in the package's code page, like the other texts
  std::string internetInfoUrl;
  std::string browserInfoUrl;
  std::string defaultDirectory;
  std::string targetArguments;  // with ArchiveTargetArguments; else empty
  std::vector<ListedFile> files;
  std::vector<uint8_t> stubImage;  // the bytes before the archive: the stub with its resources
  uint32_t codePage;  // of the texts and names, as the header's note says (1252 without one)
};

struct ExtractJob;
// Under Unicode names, each record's ANSI form (the name of a stub that
// knows nothing of them) checked as such a stub checks it, below the
// directory it would extract to on Windows; failures reported as the stub
// reports them. True without Unicode names.
bool CheckAnsiNameForms(ExtractJob* job);
// The code page of the package's texts and names, as the note after the
// header's strings says (1252 without one), for a job whose header has been
// read; the file is left where the header reader left it.
uint32_t ReadPackageCodePage(ExtractJob* job);

// Reads the header, checks the archive CRC and walks the records with the
// stub's readers; the implode streams are decoded (and nothing written) to
// learn each file's size. The file CRCs are not checked: that is `test`.
bool ReadPackageListing(const std::string& packagePath, PackageListing* listing);
