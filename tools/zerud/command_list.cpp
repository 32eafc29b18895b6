// zerud list PACKAGE: the package's header and a table of its files, or the
// same as JSON for programs.
#include <inttypes.h>
#include <stdio.h>

#include "base/format.h"
#include "commands.h"
#include "pack/code_page.h"
#include "pack/pack_inputs.h"
#include "pack/stub_identity.h"
#include "pack/utf8.h"
#include "package_run.h"
#include "winget_manifest.h"

namespace {

// These ids are compared in the same list as those of --help and --quiet, so they must differ from
// them.
enum : int { OptionJson = 1, OptionWinget };

// Any value other than the two tested is reported as stored, so a new storage method needs its own
// case here.
const char* MethodName(uint16_t method) {
  return method == StorageImploded ? "imploded" : method == StorageLzma ? "lzma" : "stored";
}

// The method column: LZMA records that went through the branch converter say so.
const char* MethodShown(const ListedFile& file) { return file.x86Branches ? "lzma+x86" : MethodName(file.storageMethod); }

// The solid blocks of LZMA records: which files each holds, their unpacked
// bytes, and the window the stub allocates for it.
void PrintBlocksText(const PackageListing& listing) {
  // first and last are file numbers counted from 1, in the order of the file table; last is
  // inclusive.
  struct Block {
    size_t first, last;
    uint64_t unpacked;
    uint32_t window;
  };
  std::vector<Block> blocks;
  // Blocks must be numbered 1, 2, 3 in file order, with the files of a block next to each other,
  // because a file is added to the newest block without comparing numbers. Four files with block
  // 0, 1, 1, 2 give block 1 as "2 to 3" and block 2 as "4 to 4".
  for (size_t i = 0; i < listing.files.size(); i++) {
    const ListedFile& file = listing.files[i];
    // Block 0 marks a file outside any solid block. Skipping it also keeps blocks.back() valid:
    // the first file that gets past here has a number above 0, the empty vector's size, and so
    // opens a block.
    if (file.block == 0) continue;
    // The window is taken from the block's first file; those of later files are not looked at.
    // unpacked starts at 0 because the first file's size is added below like the others.
    if (file.block > blocks.size()) blocks.push_back(Block{i + 1, i + 1, 0, file.window});
    blocks.back().last = i + 1;
    blocks.back().unpacked += file.size;
  }
  // A package without blocks gets no table at all, not an empty one with headings.
  if (blocks.empty()) return;
  printf("\n%6s  %15s %14s %14s\n", "Block", "Files", "Unpacked", "Window");
  for (size_t b = 0; b < blocks.size(); b++) {
    const std::string files = std::to_string(blocks[b].first) + " to " + std::to_string(blocks[b].last);
    printf("%6zu  %15s %14s %14s\n", b + 1, files.c_str(), GroupedNumber(blocks[b].unpacked).c_str(),
           GroupedNumber(blocks[b].window).c_str());
  }
}

// Names come out in the order of the table, separated by commas: ArchiveKeepFiles with
// ArchiveHidden gives "keep-files, hidden". A bit missing from the table is left out silently, so
// if no other bit is set the result is "none"; the JSON form also gives the raw number.
std::string FlagNames(uint32_t flags) {
  std::string names;
  const struct {
    uint32_t bit;
    const char* name;
  } kFlags[] = {{ArchiveKeepFiles, "keep-files"}, {ArchiveNoRebootDelete, "no-reboot-delete"}, {ArchiveHidden, "hidden"},
                {ArchiveExitCode, "exit-code"}, {ArchiveTargetArguments, "target-args"},
                {ArchiveWaitForAll, "wait-all"}, {ArchiveMayBeSigned, "may-be-signed"},
                {ArchiveUtf8Names, "utf8-names"}, {ArchiveInstallerTarget, "installer-target"}};
  for (const auto& flag : kFlags)
    if (flags & flag.bit) names += (names.empty() ? "" : ", ") + std::string(flag.name);
  return names.empty() ? "none" : names;
}

// The code page of the package being listed: its texts are read in it.
uint32_t listedCodePage = DefaultCodePage;

// A package's text as the terminal may show it.
std::string Shown(const std::string& text) { return Printable(CodePageToUtf8(listedCodePage, text)); }

// A file's name: UTF-8 in a package with Unicode names, else code page 1252.
std::string ShownName(const PackageListing& listing, const std::string& name) {
  return listing.archiveFlags & ArchiveUtf8Names ? Printable(name) : Shown(name);
}

// Two icons might read "32x32 32-bit, 16x16 8-bit", in the order in which the identity lists them.
std::string IconSizes(const IdentityListing& identity) {
  std::string sizes;
  for (const IconImage& icon : identity.icons)
    sizes += (sizes.empty() ? "" : ", ") + std::to_string(icon.width) + "x" + std::to_string(icon.height) + " " +
             std::to_string(icon.bitCount) + "-bit";
  return sizes.empty() ? "none" : sizes;
}

// What the package shows on the desktop: icon, versions, execution level.
void PrintIdentityText(const PackageListing& listing) {
  IdentityListing identity;
  std::string why;
  // An unreadable identity does not fail the command: one line says so and the rest of the listing
  // follows. The reason is printed straight after "the stub", so it has to read on from those
  // words.
  if (!ReadStubIdentity(listing.stubImage, &identity, &why)) {
    printf("Identity:   unreadable: the stub %s\n", Printable(why).c_str());
    return;
  }
  // Identity texts are taken as UTF-8 and go to Printable directly. Shown would convert them from
  // the package's code page first and garble characters outside ASCII.
  printf("Caption:    %s\n", Printable(identity.caption).c_str());
  printf("Manifest:   described as '%s'\n", Printable(identity.description).c_str());
  printf("Icon:       %s\n", IconSizes(identity).c_str());
  printf("Execution:  %s\n",
         identity.executionLevel.empty() ? "not requested" : Printable(identity.executionLevel).c_str());
  // The file version decides for both: without it the product version is not printed either.
  if (!identity.fileVersion.empty())
    printf("Versions:   file %s, product %s\n", identity.fileVersion.c_str(), identity.productVersion.c_str());
  // The label stands on the first line only; the empty string is padded to the same 12 columns, so
  // later properties line up under the first.
  for (size_t i = 0; i < identity.versionStrings.size(); i++)
    printf("%-12s%s: %s\n", i == 0 ? "Properties:" : "", Printable(identity.versionStrings[i].first).c_str(),
           Printable(identity.versionStrings[i].second).c_str());
}

// Whether the package is code-signed: the size of the certificate table
// its headers point at.
void PrintSignatureText(const PackageListing& listing) {
  // This is a size read from the stub's headers, with 0 meaning no signature. The signature itself
  // is not verified here.
  const uint32_t bytes = SignatureBytes(listing.stubImage);
  if (bytes == 0) printf("Signature:  none\n");
  else printf("Signature:  %s bytes\n", GroupedNumber(bytes).c_str());
}

// Both fields come from one number, so they cannot disagree. The trailing comma relies on
// PrintJson printing another field afterwards.
void PrintSignatureJson(const PackageListing& listing) {
  const uint32_t bytes = SignatureBytes(listing.stubImage);
  printf("  \"signed\": %s,\n  \"signatureSize\": %" PRIu32 ",\n", bytes != 0 ? "true" : "false", bytes);
}

// Texts from the archive header go through Shown, which needs listedCodePage to be set already;
// the package path comes from the command line and needs Printable alone.
void PrintText(const std::string& package, const PackageListing& listing) {
  printf("Package:    %s\n", Printable(package).c_str());
  printf("Title:      %s\n", Shown(listing.title).c_str());
  printf("Directory:  %s\n", Shown(listing.defaultDirectory).c_str());
  printf("Version:    %u\n", listing.archiveVersion);
  printf("Flags:      %s\n", FlagNames(listing.archiveFlags).c_str());
  printf("At reboot:  %s\n", listing.archiveFlags & ArchiveNoRebootDelete
                                  ? "the unpacked files stay (none registered for deletion)"
                                  : "the unpacked files are registered for deletion");
  printf("Code page:  %u\n", listing.codePage);
  if (!listing.internetInfoUrl.empty()) printf("Internet:   %s\n", Shown(listing.internetInfoUrl).c_str());
  if (!listing.browserInfoUrl.empty()) printf("Browser:    %s\n", Shown(listing.browserInfoUrl).c_str());
  if (listing.archiveFlags & ArchiveTargetArguments)
    printf("Arguments:  %s\n", Shown(listing.targetArguments).c_str());
  PrintSignatureText(listing);
  PrintIdentityText(listing);
  printf("\n%12s %12s  %-8s  %-8s  %s\n", "Size", "Packed", "Method", "CRC-32", "  Name");
  // packedSize is 32 bits wide, but the sum needs 64: three files of 2,000,000,000 bytes make
  // 6,000,000,000, more than 32 bits can hold.
  uint64_t size = 0, packed = 0;
  unsigned targets = 0;
  for (const ListedFile& file : listing.files) {
    const bool target = (file.fileFlags & FileIsTarget) != 0;
    printf("%12" PRIu64 " %12" PRIu32 "  %-8s  %08" PRIx32 "  %c %s\n", file.size, file.packedSize,
           MethodShown(file), file.fileCrc, target ? '*' : ' ', ShownName(listing, file.name).c_str());
    size += file.size;
    packed += file.packedSize;
    targets += target ? 1 : 0;
  }
  // The widths repeat those of the rows above, so the totals stand under their columns. The line
  // is left open for the remark on the target that follows.
  printf("%12" PRIu64 " %12" PRIu64 "  %zu file%s", size, packed, listing.files.size(),
         listing.files.size() == 1 ? "" : "s");
  if (targets == 1) printf(", * the target\n");
  else if (targets > 1) printf(", * marked as target: the stub starts the last\n");
  else printf(", no target\n");
  PrintBlocksText(listing);
}

// A JSON string of UTF-8 text: always valid UTF-8, whatever the text, with
// bytes that are not UTF-8 each replaced by U+FFFD, and the characters
// shown escaped in text escaped too.
std::string JsonString(const std::string& utf8) {
  // The input must already be UTF-8; text in the package's code page goes through JsonText. The
  // result includes its quotation marks, so callers print it with a bare %s.
  std::string out = "\"";
  for (size_t at = 0; at < utf8.size();) {
    uint32_t character = 0;
    const size_t length = DecodeUtf8(utf8, at, &character);
    char escape[16];
    // One replacement for one bad byte, then decoding tries again at the next, so three stray
    // bytes give three. Without the step forward the loop would never end.
    if (length == 0) {
      out += "\\ufffd";
      at++;
      continue;
    }
    // A quote or a backslash would otherwise end the string or start an escape. Both are ASCII, so
    // the cast to char loses nothing.
    if (character == '"' || character == '\\') {
      out += '\\';
      out += static_cast<char>(character);
    } else if (HiddenOrControl(character)) {
      snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(character));
      out += escape;
    } else {
      out.append(utf8, at, length);
    }
    at += length;
  }
  return out + "\"";
}

// Reads listedCodePage, which RunList sets from the listing before it prints. Called earlier, this
// would convert with the default page or with that of a previous listing.
std::string JsonText(const std::string& text) { return JsonString(CodePageToUtf8(listedCodePage, text)); }

// A file's name in JSON: see ShownName.
std::string JsonName(const PackageListing& listing, const std::string& name) {
  return listing.archiveFlags & ArchiveUtf8Names ? JsonString(name) : JsonText(name);
}

// The key is printed in either case, as null when the stub cannot be read, so programs can count
// on finding it. Both paths end in a comma because "files" comes after.
void PrintIdentityJson(const PackageListing& listing) {
  IdentityListing identity;
  std::string why;
  if (!ReadStubIdentity(listing.stubImage, &identity, &why)) {
    printf("  \"identity\": null,\n");
    return;
  }
  printf("  \"identity\": {\n    \"caption\": %s,\n    \"icons\": [", JsonString(identity.caption).c_str());
  for (size_t i = 0; i < identity.icons.size(); i++)
    printf("%s{\"width\": %u, \"height\": %u, \"bitCount\": %u}", i ? ", " : "", identity.icons[i].width,
           identity.icons[i].height, identity.icons[i].bitCount);
  printf("],\n    \"description\": %s,\n", JsonString(identity.description).c_str());
  printf("    \"executionLevel\": %s,\n", JsonString(identity.executionLevel).c_str());
  printf("    \"fileVersion\": %s,\n", JsonString(identity.fileVersion).c_str());
  printf("    \"productVersion\": %s,\n", JsonString(identity.productVersion).c_str());
  // The line break is printed before an entry, not after it, and again before the closing brace
  // when there are entries. An empty list thus comes out as {} on one line.
  printf("    \"versionStrings\": {");
  for (size_t i = 0; i < identity.versionStrings.size(); i++)
    printf("%s\n      %s: %s", i ? "," : "", JsonString(identity.versionStrings[i].first).c_str(),
           JsonString(identity.versionStrings[i].second).c_str());
  printf("%s}\n  },\n", identity.versionStrings.empty() ? "" : "\n    ");
}

// The object is written piece by piece, with "files" as the last field and the only one without a
// comma after it. A new field belongs before it; added after it, the comma would have to be
// supplied as well.
void PrintJson(const std::string& package, const PackageListing& listing) {
  // The package path is UTF-8 already; JsonText would read it in the package's code page.
  printf("{\n  \"package\": %s,\n", JsonString(package).c_str());
  printf("  \"markerOffset\": %" PRIu32 ",\n", listing.markerOffset);
  printf("  \"archiveVersion\": %u,\n", listing.archiveVersion);
  printf("  \"archiveFlags\": %" PRIu32 ",\n", listing.archiveFlags);
  // This and the true or false fields below repeat single bits of archiveFlags, so that programs
  // need not know the bit values.
  printf("  \"keepFiles\": %s,\n", listing.archiveFlags & ArchiveKeepFiles ? "true" : "false");
  printf("  \"noRebootDelete\": %s,\n", listing.archiveFlags & ArchiveNoRebootDelete ? "true" : "false");
  printf("  \"hidden\": %s,\n", listing.archiveFlags & ArchiveHidden ? "true" : "false");
  printf("  \"exitCode\": %s,\n", listing.archiveFlags & ArchiveExitCode ? "true" : "false");
  printf("  \"waitAll\": %s,\n", listing.archiveFlags & ArchiveWaitForAll ? "true" : "false");
  printf("  \"mayBeSigned\": %s,\n", listing.archiveFlags & ArchiveMayBeSigned ? "true" : "false");
  printf("  \"utf8Names\": %s,\n", listing.archiveFlags & ArchiveUtf8Names ? "true" : "false");
  printf("  \"installerTarget\": %s,\n", listing.archiveFlags & ArchiveInstallerTarget ? "true" : "false");
  printf("  \"codePage\": %" PRIu32 ",\n", listing.codePage);
  // null means the flag is not set; with the flag set, even empty arguments come out as a string.
  // The temporary behind c_str() lives until the printf is done.
  printf("  \"targetArguments\": %s,\n",
         listing.archiveFlags & ArchiveTargetArguments ? JsonText(listing.targetArguments).c_str() : "null");
  printf("  \"title\": %s,\n", JsonText(listing.title).c_str());
  printf("  \"internetInfoUrl\": %s,\n", JsonText(listing.internetInfoUrl).c_str());
  printf("  \"browserInfoUrl\": %s,\n", JsonText(listing.browserInfoUrl).c_str());
  printf("  \"defaultDirectory\": %s,\n", JsonText(listing.defaultDirectory).c_str());
  printf("  \"unpackedSize\": %" PRIu32 ",\n", listing.unpackedSize);
  PrintSignatureJson(listing);
  PrintIdentityJson(listing);
  printf("  \"files\": [");
  for (size_t i = 0; i < listing.files.size(); i++) {
    const ListedFile& file = listing.files[i];
    // The comma goes before every entry but the first, since JSON allows none after the last. The
    // CRC is a string of eight digits because JSON has no hexadecimal numbers. The method is the
    // plain name, so a converted file says lzma here and tells of the conversion in x86Branches.
    printf("%s\n    {\"name\": %s, \"size\": %" PRIu64 ", \"packedSize\": %" PRIu32
           ", \"method\": \"%s\", \"crc\": \"%08" PRIx32 "\", \"target\": %s",
           i ? "," : "", JsonName(listing, file.name).c_str(), file.size, file.packedSize, MethodName(file.storageMethod),
           file.fileCrc, file.fileFlags & FileIsTarget ? "true" : "false");
    // Files outside a block do not have these three keys at all, so a program has to test for them
    // before reading them.
    if (file.block != 0)
      printf(", \"block\": %" PRIu32 ", \"window\": %" PRIu32 ", \"x86Branches\": %s", file.block, file.window,
             file.x86Branches ? "true" : "false");
    printf("}");
  }
  printf("%s]\n}\n", listing.files.empty() ? "" : "\n  ");
}

// Checks the command line in full before opening the package, so a usage error is reported even if
// the package is missing or damaged. One listing is then read and handed to one of three printers.
int RunList(int argc, char** argv) {
  CommandLine line;
  Verbosity verbosity;
  int status = ExitSuccess;
  if (!ParseCommandWords(ListCommand, argc, argv, {{"json", 0, false, OptionJson}, {"winget", 0, false, OptionWinget}},
                         &line, &verbosity, &status))
    return status;
  bool json = false, winget = false;
  for (const GivenOption& option : line.options) {
    // With |= an option once seen stays set, whatever follows it; giving it twice changes nothing.
    json |= option.id == OptionJson;
    winget |= option.id == OptionWinget;
  }
  if (json && winget) return UsageError(ListCommand, "--json and --winget: one form at a time");
  if (line.operands.size() != 1)
    return UsageError(ListCommand, line.operands.empty() ? "missing PACKAGE" : "one PACKAGE at a time");
  PackageListing listing;
  if (!ReadPackageListing(line.operands[0], &listing)) return ExitPackageError;
  // This has to come before the printers: Shown and JsonText read the page from this variable, not
  // from the listing they are printing.
  listedCodePage = listing.codePage;
  // The manifest printer's result becomes the exit status, while the other two forms return
  // nothing and end in ExitSuccess.
  if (winget) return PrintWingetManifest(line.operands[0], listing);
  if (json) PrintJson(line.operands[0], listing);
  else PrintText(line.operands[0], listing);
  return ExitSuccess;
}

}  // namespace

// WingetManifestVersion sits between string literals that are joined when compiling, so it must
// stay a macro for a literal; a constant or a number would not compile. ParseCommandWords prints
// its --quiet and --help lines right after this text, so the options must come last and end in a
// newline.
const CommandInfo ListCommand = {
    "list",
    "list PACKAGE [--json | --winget] [OPTIONS]",
    "show a package's header and its files",
    "Shows a package's header, whether it is code-signed (the signature's size),\n"
    "what it shows on the desktop (window caption, the manifest's description,\n"
    "icon sizes, execution level, versions and version strings), and its files:\n"
    "unpacked size, packed size, storage method (stored, imploded, lzma;\n"
    "lzma+x86 for programs and libraries whose branches were converted before\n"
    "coding), CRC-32, and a * on the target; then, for LZMA records, their solid\n"
    "blocks: the files of each, its unpacked bytes and its window (the memory the\n"
    "stub decodes it in). The archive's CRC is checked first, as the stub checks\n"
    "it: a damaged package is refused with the stub's error, as 'zerud test' and\n"
    "'zerud extract' refuse it. The files' CRCs are shown as stored, not checked:\n"
    "that is 'zerud test'. Texts and names are read in the code page the package\n"
    "was packed with (zerud pack --code-page; 1252 for a package that does not\n"
    "say).\n\n"
    "Options:\n"
    "      --json              the same as one JSON object: the header's fields,\n"
    "                          \"codePage\", \"signed\" and \"signatureSize\" (0\n"
    "                          unsigned),\n"
    "                          \"identity\" (caption, icons, description,\n"
    "                          executionLevel, fileVersion, productVersion,\n"
    "                          versionStrings), and\n"
    "                          \"files\" with\n"
    "                          name, size, packedSize, method, crc, target, and\n"
    "                          for LZMA records block, window, x86Branches\n"
    "                          (\"targetArguments\" is null without --target-args)\n"
    "      --winget            a winget installer manifest (YAML, schema\n"
    "                          " WingetManifestVersion "): InstallerType exe, the switches\n"
    "                          that fit the package, the exit codes, PackageVersion,\n"
    "                          Architecture and InstallerSha256 of the file as it is\n"
    "                          (list it after signing); PackageIdentifier and\n"
    "                          InstallerUrl are left to add\n",
    RunList,
};
