// The text side of registering a path in WinInit.Ini, the file that older
// Windows versions process at start-up: a line "new=old" in its [Rename]
// section ("nul" as the new name deletes the old path).
#pragma once

#include <stdint.h>

constexpr uint32_t RenameLineSize = 1024;
// "[Rename]\r\n": ten characters.
constexpr uint32_t RenameHeaderLength = 10;

// Formats "<newPath or nul>=<shortExistingPath>\r\n" into `line`
// (RenameLineSize bytes). Returns its length, 0 when it does not fit.
uint32_t FormatRenameLine(char* line, const char* newPath, const char* shortExistingPath);

// Inserts `line` (lineLength bytes) as the first line of the [Rename]
// section of the `oldSize` bytes in `content`, or appends a new section
// header and the line at the end when no section exists. `content` holds
// room for oldSize + lineLength + RenameHeaderLength bytes. Returns the new
// length of the file.
uint32_t InsertRenameLine(char* content, uint32_t oldSize, const char* line, uint32_t lineLength);

// Registers `existingPath` (in its short form) for deletion, or a move to
// `newPath`, in the Windows directory's WinInit.Ini, editing the file in
// place. 1 on success, 0 when the file cannot be opened, mapped or viewed;
// the file keeps its old length then.
uint32_t RegisterInWinInitIni(const char* existingPath, const char* newPath);
