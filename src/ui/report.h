// Error reporting: every failure reaches the user as one numbered, localised
// message in the error dialog, with Abort, Retry and Ignore.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// The message of code c is string LanguageBase + 108 + c.
enum ErrorCode : uint32_t {
  ErrorSuccess = 0,
  ErrorModulePath = 1,
  ErrorOpenArchive = 2,
  ErrorSeek = 3,
  ErrorRead = 4,
  ErrorMarkerNotFound = 5,
  ErrorHeaderVersion = 6,
  ErrorHeaderSize = 7,
  ErrorHeaderCrc = 8,
  ErrorHeaderFileCount = 9,
  ErrorHeaderUnpackedSize = 10,
  ErrorOutOfMemory = 11,
  ErrorHeaderTitle = 12,
  ErrorArchiveChecksum = 13,
  ErrorTempPath = 14,
  ErrorFreeSpaceQuery = 15,
  ErrorFreeSpaceShort = 16,
  ErrorTempFileName = 17,
  ErrorCreateDirectory = 18,
  ErrorDeleteFile = 19,
  ErrorRecordMarkerRead = 20,
  ErrorRecordVersion = 21,
  ErrorRecordHeaderSize = 22,
  ErrorRecordStorage = 23,
  ErrorRecordFlags = 24,
  ErrorRecordSequenceRead = 25,
  ErrorRecordName = 26,
  ErrorRecordPackedSize = 27,
  ErrorRecordSpare = 28,
  ErrorRecordCrc = 29,
  ErrorRecordMarker = 30,
  ErrorSequence = 31,
  ErrorCreateFile = 32,
  ErrorBadStorage = 33,
  ErrorWrite = 34,
  ErrorFileChecksum = 35,
  ErrorExplodeDictionary = 36,
  ErrorExplodeLiteral = 37,
  ErrorExplodeShortInput = 38,
  ErrorExplodeTruncated = 39,
  ErrorExplodeOther = 40,
  ErrorTargetNotFound = 41,
  ErrorTargetStart = 42,
  ErrorHeaderFlags = 43,
  ErrorHeaderUrl = 44,
  ErrorHeaderDirectory = 45,
  ErrorDirectoryDialog = 46,
  ErrorCreateChosenDirectory = 47,
  ErrorCodeCount = 48,
};

// disabledButtons: bit 1 disables Abort, 2 Retry, 4 Ignore.
enum : uint32_t {
  ButtonsAll = 0,             // Abort, Retry, Ignore
  ButtonsAbortIgnore = 2,     // Retry disabled
  ButtonsAbortRetry = 4,      // Ignore disabled
  ButtonsAbortOnly = 6,       // Retry and Ignore disabled
};

enum ErrorChoice : uint32_t {
  ChoiceAbort = 0,
  ChoiceRetry = 1,
  ChoiceIgnore = 2,
  ChoiceFailed = 3,  // the dialog could not be shown
};

struct ErrorRequest {
  SysWindow owner;
  uint32_t disabledButtons;
  uint32_t code;
  uint32_t messageBaseId;  // always LanguageBase + 107
  uint32_t systemError;    // 0: none
  const char* detail1;     // 0: none
  const char* detail2;     // 0: none
};

// Reports a failure: logs it (its number, the English text of its message,
// the system error) and shows the error dialog, whose choice it returns. In
// a run with nobody at the screen (/Q, /P) no dialog is shown and the
// answer is ChoiceAbort, which ends the run.
ErrorChoice ReportError(ErrorRequest request);

// Shows the error dialog and returns the user's choice. Windows: the dialog;
// host: the handler installed by the test or the tool.
ErrorChoice ShowErrorDialog(ErrorRequest request);

// The common report: owner, Abort alone, the standard message base. Returns
// the choice, which callers of this form do not look at.
ErrorChoice ReportAbortOnly(SysWindow owner, uint32_t code, uint32_t systemError,
                            const char* detail1, const char* detail2);
