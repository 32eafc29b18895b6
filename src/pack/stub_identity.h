// The package's identity on the user's desktop: its icon, its version
// information and the execution level its manifest requests, written into
// the resources of the stub image that goes into the package, and read back
// from a package.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// The version keys a package may set.
extern const char* const VersionInfoKeys[12];

struct StubIdentity {
  std::vector<uint8_t> icon;  // an .ico file; empty: no icon added
  std::vector<std::pair<std::string, std::string>> versionStrings;  // key, value (UTF-8), as given
  std::string executionLevel;  // asInvoker, highestAvailable, requireAdministrator; empty: unchanged
  std::string caption;  // the progress window's caption in every language (UTF-8); empty: the stub's own
  std::u16string licence;  // the licence page's text (LicenceText); empty: no page
};

// The most bytes a licence file may have: a licence is a few pages of text.
constexpr size_t MostLicenceBytes = 1u << 20;

// The text of a licence file for the stub's page: UTF-8 (a byte order mark
// at its start is dropped), every line ended by CR LF as the page's edit
// box wants it, as UTF-16 with a terminating zero. False with the reason
// for a file that is empty, larger than MostLicenceBytes, not UTF-8 or
// holding a zero character.
bool LicenceText(const std::vector<uint8_t>& file, std::u16string* text, std::string* why);

// The longest caption: the stub reads it into a 64-byte buffer.
constexpr size_t MostCaptionBytes = 63;

// True when `key` is one of VersionInfoKeys.
bool IsVersionInfoKey(const std::string& key);
// Parses a version of 1 to 4 numbers, each 0..65535 ("2.4" is 2.4.0.0),
// into the two words of a fixed version.
bool ParseFixedVersion(const std::string& text, uint32_t* mostSignificant, uint32_t* leastSignificant);
// True for the three execution levels a manifest may request.
bool IsExecutionLevel(const std::string& level);

// Writes `identity` into the resources of the stub image `stub`: the icon's
// images as icons with a group that names them all, the version strings
// (FileVersion and ProductVersion also into the fixed version), the
// manifest's requestedExecutionLevel, the caption in every language's
// string table, the licence as data resource DataLicence (which only a stub
// with the licence page reads). The manifest's assembly identity takes ProductName (its
// letters, digits, '.', '-' and '_') and ProductVersion (else FileVersion)
// when they are given, its description FileDescription. Every other resource keeps its bytes.
// False with the reason on bad input (an .ico that is not one, a bad key or
// version) or a stub whose resources cannot be rewritten.
bool ApplyStubIdentity(std::vector<uint8_t>* stub, const StubIdentity& identity, std::string* why);

struct IconImage {
  uint32_t width, height, bitCount;
};

struct IdentityListing {
  std::vector<IconImage> icons;  // of the first icon group
  std::vector<std::pair<std::string, std::string>> versionStrings;  // UTF-8, in stored order
  std::string fileVersion, productVersion;  // the fixed version, a.b.c.d; empty without a version record
  std::string executionLevel;  // empty without a manifest that names one
  std::string caption;         // the English caption, UTF-8; empty without one
  std::string description;     // the manifest's description, UTF-8; empty without one
  std::string licence;         // the licence page's text, UTF-8 with CR LF lines; empty without one
};

// Reads what ApplyStubIdentity writes from the image at the start of
// `package`. False with the reason when its resources cannot be read.
bool ReadStubIdentity(const std::vector<uint8_t>& package, IdentityListing* listing, std::string* why);
