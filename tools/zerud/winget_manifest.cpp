#include "winget_manifest.h"

#include <inttypes.h>
#include <stdio.h>

#include "base/format.h"
#include "commands.h"
#include "pack/little_endian.h"
#include "pack/stub_identity.h"
#include "sha256.h"
#include "tool_system.h"

namespace {

// A YAML text in single quotes: nothing in it is read as YAML.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// winget's PackageVersion: up to 128 characters, none of \ / : * ? " < > |
// and no control character.
bool FitsPackageVersion(const std::string& version) {
  if (version.empty() || version.size() > 128) return false;
  for (unsigned char c : version)
    if (c < 0x20 || c == 0x7F || std::string("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string::npos)
      return false;
  return true;
}

std::string VersionString(const IdentityListing& identity, const char* key) {
  for (const auto& entry : identity.versionStrings)
    if (entry.first == key) return entry.second;
  return "";
}

// The stub's machine, as winget names it; "" for one it has no name for.
std::string Architecture(const std::vector<uint8_t>& stub) {
  if (stub.size() < 0x40) return "";
  const uint32_t pe = Read32(stub, 0x3C);
  if (pe > stub.size() - 6) return "";
  switch (Read16(stub, pe + 4)) {
    case 0x14C: return "x86";
    case 0x8664: return "x64";
    case 0xAA64: return "arm64";
    default: return "";
  }
}

bool HashFile(const std::string& path, std::string* hex, std::string* why) {
  InputFile file;
  if (!OpenInputFile(path, &file, why)) return false;
  Sha256 hash;
  Sha256Begin(&hash);
  std::vector<uint8_t> buffer(1 << 16);
  size_t got = 0;
  bool ok;
  while ((ok = ReadInputFile(&file, buffer.data(), buffer.size(), &got, why)) && got > 0)
    Sha256Add(&hash, buffer.data(), got);
  CloseInputFile(&file);
  if (ok) *hex = Sha256HexDigest(&hash);
  return ok;
}

struct ReturnCode {
  uint32_t code;
  const char* response;
};

// The stub's own codes under /Q and /P (and --exit-code).
constexpr ReturnCode kStubCodes[] = {
    {1602, "cancelledByUser"},
    {112, "diskFull"},
    {1603, "contactSupport"},
};
// msiexec.exe's, passed on for an installer package. winget takes
// rebootRequiredToFinish for a success that needs a restart; 1641, the
// restart already begun, is such a success too.
constexpr ReturnCode kInstallerCodes[] = {
    {3010, "rebootRequiredToFinish"},
    {1641, "rebootRequiredToFinish"},
    {1618, "installInProgress"},
};

void PrintReturnCodes(bool installer) {
  printf("ExpectedReturnCodes:\n");
  for (const ReturnCode& code : kStubCodes)
    printf("  - InstallerReturnCode: %" PRIu32 "\n    ReturnResponse: %s\n", code.code, code.response);
  if (!installer) return;
  for (const ReturnCode& code : kInstallerCodes)
    printf("  - InstallerReturnCode: %" PRIu32 "\n    ReturnResponse: %s\n", code.code, code.response);
}

}  // namespace

int PrintWingetManifest(const std::string& packagePath, const PackageListing& listing) {
  std::string sha256, why;
  if (!HashFile(packagePath, &sha256, &why)) return Failure(packagePath, why);
  IdentityListing identity;
  if (!ReadStubIdentity(listing.stubImage, &identity, &why)) identity = IdentityListing();
  const bool offersDirectory = listing.defaultDirectory != ArchiveTempDirectoryName;
  const bool installer = (listing.archiveFlags & ArchiveInstallerTarget) != 0;

  printf("# winget installer manifest of %s, by zerud list --winget.\n", Printable(BaseName(packagePath)).c_str());
  printf("# Add PackageIdentifier, and InstallerUrl to the installer.\n");
  const std::string product = VersionString(identity, "ProductName");
  if (!product.empty()) printf("# PackageName (the defaultLocale manifest's): %s\n", Printable(product).c_str());
  // The version string the vendor gave (zerud pack --version-info): the
  // fixed version of a package without one is the stub's own.
  const std::string version = VersionString(identity, "ProductVersion");
  if (FitsPackageVersion(version)) {
    printf("PackageVersion: %s\n", Quoted(version).c_str());
  } else {
    printf("# PackageVersion: none the package tells (zerud pack --version-info ProductVersion=...)\n");
    Note(packagePath, "no product version that winget takes: PackageVersion is left out");
  }
  printf("InstallerType: exe\n");
  printf("InstallModes:\n  - interactive\n  - silent\n  - silentWithProgress\n");
  printf("InstallerSwitches:\n");
  printf("  Silent: /Q\n");
  printf("  SilentWithProgress: /P\n");
  printf("  Log: '/L \"<LOGPATH>\"'\n");
  // A TEMP package unpacks into a directory of its own and removes it: a
  // location given to it would only say where that directory goes.
  if (offersDirectory) printf("  InstallLocation: '/T \"<INSTALLPATH>\"'\n");
  else printf("UnsupportedArguments:\n  - location\n");
  PrintReturnCodes(installer);
  printf("Installers:\n");
  const std::string architecture = Architecture(listing.stubImage);
  printf("  - Architecture: %s\n", architecture.empty() ? "neutral" : architecture.c_str());
  printf("    InstallerSha256: %s\n", sha256.c_str());
  printf("ManifestType: installer\n");
  printf("ManifestVersion: " WingetManifestVersion "\n");
  return ExitSuccess;
}
