// The component checks of the extraction run: is the WinInet library with
// the secure channel provider installed, and are the web browser control's
// libraries there, its main library newer than a given version? When
// something is missing and the package names an information address for
// that check, the user is shown the address and may continue or cancel.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

struct ExtractJob;

// wininet.dll, then schannel.dll. 1 when both are present, when the user
// chose Continue, or when the package names no Internet address.
SysOk CheckInternetComponents(SysWindow owner, ExtractJob* job);

// wininet.dll, shdocvw.dll (newer than string 161), mshtml.dll, urlmon.dll,
// stopping at the first one missing. 1 when all pass, when the user chose
// Continue, or when the package names no browser address. 0 also after
// error 11, when shdocvw.dll's version cannot be read.
SysOk CheckBrowserComponents(SysWindow owner, ExtractJob* job);

// The checks an archive asks for. Archives before version 2: the Internet
// check, and the browser check after it only when it passed. Version 2 and
// later: the Internet check alone when the package names an Internet
// address, else the browser check alone when it names a browser address,
// else none (success).
SysOk RunComponentChecks(SysWindow owner, ExtractJob* job);

// --- text logic of the checks ---------------------------------------------------

// Room for "65535.65535.65535.65535" and its zero.
constexpr uint32_t VersionTextSize = 24;

// major.minor.build.revision from the two version words of a version
// resource's fixed file information, each part in decimal.
void FormatVersionText(uint32_t mostSignificant, uint32_t leastSignificant, char* text);

// The installed library passes when its version text compares greater than
// the minimum text, character by character over the minimum's length. This is
// a plain text comparison: equal is not enough, and "10.0" sorts before "4.7".
bool VersionTextExceeds(const char* installed, const char* minimum);

// Whether the link may hand `address` to the shell: only an address that
// begins with a URL scheme (a letter, then letters, digits, '+', '-' or '.',
// at least two characters, then ':'), and not a file URL. Anything else,
// "www.example.com" or "setup.exe", the shell first looks for as a file in
// the current directory, which is where the package was started from, so a
// file planted beside the package would be opened, or run, instead.
bool IsOpenableAddress(const char* address);
