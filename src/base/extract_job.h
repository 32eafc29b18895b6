// The run-context record: one per extraction run, zeroed at the start and
// passed by address to every stage, which reads and fills its own fields.
#pragma once

#include <stdint.h>

#include "base/format.h"
#include "base/text_buffer.h"
#include "platform/platform.h"

// The directories a run holds open from the moment it has its extraction
// directory until its clean-up ends, so that no name on the way can be
// renamed, removed or replaced under it: each directory from the volume's
// root down to the extraction directory (the run's claim on a directory it
// made itself is kept apart, see ExtractJob::runDirectoryClaim). A path of
// at most 259 characters has fewer directories than that in it.
enum : uint32_t { HeldDirectoryLimit = SysPathChars / 2 };
struct HeldDirectories {
  SysFile handles[HeldDirectoryLimit];
  uint32_t count;
};

// The package file's read buffer while a stage reads through one
// (src/archive/archive_internal.h).
struct ArchiveReadBuffer;

struct ExtractJob {
  // Paths, in SysPathLimit() bytes at most: ANSI, or UTF-8 once a package
  // with Unicode names has the run's paths in UTF-8.
  char modulePath[SysPathBytes];       // the running executable: the package file
  char currentFilePath[SysPathBytes];  // directory or file being created
  char extractDir[SysPathBytes];       // where the files go
  char targetPath[SysPathBytes];       // the target application; empty until extracted

  ArchiveFixedHeader header;  // the archive header's fields, as read
  uint32_t requiredBytes;  // unpackedSize plus one tenth: free space and progress total
  TextBuffer titleText;    // the whole status line; released once shown
  TextBuffer internetInfoUrl;
  TextBuffer browserInfoUrl;
  TextBuffer defaultDirectory;
  TextBuffer targetArguments;  // the header's last string, kept under ArchiveTargetArguments

  // The current file record, as read.
  RecordFixedHead record;
  TextBuffer fileName;  // released after each file
  RecordFixedTail recordTail;

  SysFile archiveHandle;  // read handle on the package file
  ArchiveReadBuffer* readBuffer;  // while a stage reads the package through a buffer; else 0
  SysFile outputHandle;   // write handle of the file being extracted
  uint32_t markerOffset;  // file offset of the archive marker
  uint32_t recordOffset;  // file offset of the current record
  uint32_t progressDone;  // progress units done
  uint16_t tempDirCreated;  // 1: extractDir is a directory the run made itself
  // 1: the target was started but cannot be waited for (the shell gave no
  // process): it may still use the files, so the run leaves them, registered
  // for deletion at reboot.
  uint16_t targetUnwatched;

  HeldDirectories heldDirectories;
  // The claim on the directory the run made itself, handed on to the
  // target; SysInvalidFile when there is none.
  SysFile runDirectoryClaim;

  // How the run ended, for the stub's exit code.
  uint16_t userCancelled;   // the user cancelled a dialog, or refused consent to elevation
  uint16_t targetAwaited;   // the target ended while awaited and its exit code was read
  // The last free-space check found too little and was not ignored, or a
  // file could not be written for want of room.
  uint16_t spaceShort;
  uint32_t targetExitCode;  // that exit code
};

// Frees every text buffer the job holds.
void ReleaseJobTexts(ExtractJob* job);
