// Where an elevated run puts files that stay: a directory it makes gets the
// rights of a program folder, and an existing one that others may change is
// not used. A run with an unelevated token (or on a system without
// elevation) makes directories with default security and uses any.
#pragma once

#include "platform/platform.h"

// Full control for SYSTEM and the Administrators, read and execute for the
// Users, inherited by everything below and nothing from the parent (whose
// rights may let every user write, as those of a drive's root do).
#define ProgramFolderDescriptor "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"

// Creates the directory `path` for the package's files: with the rights of
// a program folder when the token is elevated (and says so in the log).
SysOk CreateFilesDirectory(const char* path);

// Whether someone other than SYSTEM, the Administrators, TrustedInstaller
// and `userSid` (the run's own user) may add, remove or replace entries of
// the object that `descriptor` (owner and access list, as descriptor text)
// describes, or change its rights: its owner is another, it has no access
// list, or an entry that applies to it allows another any of that.
// Entries that deny are not counted on, nor is anything not understood.
bool OthersMayWrite(const char* descriptor, const char* userSid);

// 1 when the files may go directly into the existing directory `path`; 0
// for an elevated run when others may write there or its rights cannot be
// read, with a log line that says why and the last error set (0 when no
// call failed).
SysOk MayHoldElevatedFiles(const char* path);
