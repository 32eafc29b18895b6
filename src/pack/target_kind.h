// What kind of file the target is, by its content: the stub starts a
// Windows program with CreateProcess (or through the shell, for one that
// needs administrator rights), and a Windows Installer package through
// msiexec.exe. Anything else it cannot start, whatever the file's name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

enum class TargetKind {
  Program,    // a Windows program (PE image, x86, x64 or ARM, GUI or console)
  Installer,  // a Windows Installer package (.msi)
  Other,      // anything else; the reason is in words
};

// Reads up to `size` bytes at `offset` of the target, returns how many it
// read (fewer at its end). Offsets are asked in ascending order.
typedef size_t (*TargetReader)(void* context, uint64_t offset, uint8_t* buffer, size_t size);

// The kind of the target named `shownName`; for Other, *why says what it is
// and what to pack instead ("'README.txt' is not a Windows program: ...").
TargetKind ClassifyTarget(const std::string& shownName, TargetReader read, void* context, std::string* why);
