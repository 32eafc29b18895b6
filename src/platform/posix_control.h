// Host-only control of the POSIX backend and the host UI: what a test or the
// zerud tool sets up before running portable code, and what it reads back
// afterwards. Nothing here exists in the stub.
//
// - The running module: SysGetModulePath answers with the path set here (the
//   package being tested or extracted stands in for the stub's own file).
// - In-memory files: a path can be served from a byte block instead of the
//   disk, so that a fuzzer need not write every input out.
// - Faults: chosen calls of read, seek, write or alloc fail with a given last
//   error; allocations above a size can be refused; the rest of the backend
//   keeps working.
// - Recordings: every ReportError request (texts copied), every registration
//   for deletion at reboot, and the window calls of the run, in call order.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "ui/report.h"

// --- the running module ----------------------------------------------------
void PosixSetModulePath(const char* path);  // 0: SysGetModulePath fails

// --- in-memory files ---------------------------------------------------------
// SysOpenRead(path) serves `size` bytes at `data` (not copied: they must stay
// alive while the file is open). Only reading and seeking work on it. One path
// at a time; 0 ends the serving.
void PosixServeMemoryFile(const char* path, const void* data, uint32_t size);

// --- faults ------------------------------------------------------------------
enum PosixOperation : uint32_t {
  PosixOpRead,   // SysRead
  PosixOpSeek,   // SysSeek
  PosixOpWrite,  // SysWrite
  PosixOpAlloc,  // SysAlloc and SysReAlloc
  PosixOpCount,
};
// Calls number first .. first + count - 1 of `operation`, counted from 1 at
// this call, fail with last error `error` without touching anything.
void PosixFailCalls(PosixOperation operation, uint32_t first, uint32_t count, uint32_t error);
// Allocations (and reallocations) of more than `bytes` fail with error 8.
void PosixFailAllocAbove(uint32_t bytes);
// SysMoveFileAtReboot fails with `error` from now on; 0 lets it succeed again.
void PosixFailRebootMoves(uint32_t error);
// SysGetDiskFreeSpace answers with these numbers instead of asking the file
// system; a zero bytesPerSector goes back to asking.
void PosixSetDiskFreeSpace(uint32_t sectorsPerCluster, uint32_t bytesPerSector,
                           uint32_t freeClusters, uint32_t totalClusters);

// --- recordings ----------------------------------------------------------------
struct PosixReport {
  SysWindow owner;
  uint32_t disabledButtons;
  uint32_t code;
  uint32_t messageBaseId;
  uint32_t systemError;
  bool hasDetail1;  // detail1 was given (it may still be empty)
  std::string detail1;
  bool hasDetail2;
  std::string detail2;
};
struct PosixRebootMove {
  std::string existingPath;
  bool hasNewPath;
  std::string newPath;
};
struct PosixProgress {
  SysWindow window;
  uint32_t progressDone;
  uint32_t requiredBytes;
};
struct PosixShow {
  SysWindow window;
  uint16_t hidden;
};

const std::vector<PosixReport>& PosixReports();
const std::vector<PosixRebootMove>& PosixRebootMoves();
const std::vector<PosixProgress>& PosixProgressCalls();
const std::vector<PosixShow>& PosixShowCalls();
const std::vector<std::string>& PosixStatusTexts();

// Every ReportError is recorded, then answered by the handler, or with the
// scripted answer when no handler is installed (ChoiceAbort at first).
typedef ErrorChoice (*PosixReportHandler)(const ErrorRequest& request, void* context);
void PosixSetReportHandler(PosixReportHandler handler, void* context);
void PosixSetReportAnswer(ErrorChoice answer);

// From now on UpdateProgress calls go to the handler instead of the
// recordings, those with a zero total nowhere (the zerud tool draws its
// progress bar; long runs would otherwise record a call per block). 0 goes
// back to recording.
typedef void (*PosixProgressHandler)(uint32_t progressDone, uint32_t requiredBytes, void* context);
void PosixSetProgressHandler(PosixProgressHandler handler, void* context);

// Back to the start: no module path, no served file, no faults, no
// recordings, no handler, answer ChoiceAbort, call counts at zero.
void PosixResetControl();
