#include "pack/pack_inputs.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "archive/archive.h"
#include "base/format.h"
#include "base/text.h"
#include "platform/platform.h"
#include "launch/launch.h"
#include "pack/code_page.h"
#include "pack/pe_image.h"
#include "pack/utf8.h"

namespace {

PackProblem Problem(const std::string& what, const std::string& why) { return PackProblem{what, why, {}}; }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string HexByte(uint8_t byte) {
  char text[8];
  snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

bool IsForbiddenCharacter(uint8_t c) {
  return c < 32 || c == '/' || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' ||
         c == '*';
}

// In a double-byte code page a character's second byte can be one the stub
// reads on its own, byte by byte: 0x5C, the backslash, which it takes as a
// separator wherever it stands, or 0x7C, '|', which it refuses in names.
// Why `utf8`, so written, would be misread; "" when it would not.
std::string WhyStubMisreadsBytes(uint32_t codePage, const std::string& utf8) {
  for (size_t at = 0, length = 0; at < utf8.size(); at += length) {
    uint32_t codePoint = 0;
    length = DecodeUtf8(utf8, at, &codePoint);
    if (length == 0) break;
    const std::string character = utf8.substr(at, length);
    const std::string bytes = Utf8ToCodePage(codePage, character).text;
    if (bytes.size() != 2) continue;
    const uint8_t second = static_cast<uint8_t>(bytes[1]);
    if (second == '\\')
      return "holds '" + character + "', which code page " + std::to_string(codePage) +
             " writes with the byte 0x5C, a backslash, which the stub would take as a separator";
    if (IsForbiddenCharacter(second))
      return "holds '" + character + "', which code page " + std::to_string(codePage) + " writes with the byte " +
             HexByte(second) + ", '" + std::string(1, static_cast<char>(second)) +
             "', which the stub refuses in names";
  }
  return "";
}

// The same for one character of a name's ANSI form, which the stub also
// upper-cases byte by byte where it is the target's: a second byte a to z
// would change too.
bool StubMisreadsBytes(const std::string& bytes) {
  if (bytes.size() != 2) return false;
  const uint8_t second = static_cast<uint8_t>(bytes[1]);
  return second == '\\' || IsForbiddenCharacter(second) || (second >= 'a' && second <= 'z');
}

// Why the stub refuses one component (in `codePage`, or UTF-8 with `utf8`)
// of a stored name.
std::string WhyComponentIsRefused(const std::string& component, uint32_t codePage, bool utf8 = false) {
  if (component.empty()) return "it has an empty component";
  for (char c : component) {
    const uint8_t u = static_cast<uint8_t>(c);
    if (u < 32) return "it holds the control character " + HexByte(u);
    if (IsForbiddenCharacter(u)) return "it holds " + Quoted(std::string(1, c)) + ", which Windows forbids in names";
  }
  const std::string shown = Quoted(utf8 ? component : CodePageToUtf8(codePage, component));
  if (component.back() == '.') return shown + " ends in a dot, which Windows drops";
  if (component.back() == ' ') return shown + " ends in a blank, which Windows drops";
  const uint32_t device = DeviceNameLength(component.data(), static_cast<uint32_t>(component.size()), utf8);
  if (device != 0) {
    std::string name = component.substr(0, device);
    for (char& c : name) c = UpperAscii(c);
    return shown + " names the Windows device " + (utf8 ? name : CodePageToUtf8(codePage, name));
  }
  return "";
}

// The name as Windows compares it, without regard to case: the shown
// name is the UTF-8 form of what the stub uses.
std::string Folded(const std::string& shownName) { return FoldedUtf8(shownName); }

// Characters as Windows counts them: UTF-16 units, two for a character
// beyond U+FFFF. The text is valid UTF-8.
size_t Utf16Length(const std::string& utf8) {
  size_t units = 0;
  for (char c : utf8) {
    const uint8_t byte = static_cast<uint8_t>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool IsPlainAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  return true;
}

// The stored name of one source: components converted and joined. With
// `utf8` the UTF-8 name is the one the stub uses, and is checked as such;
// without it every name is plain ASCII, the same in every code page.
bool StoredNameOf(const PackSource& source, uint32_t codePage, bool utf8, PackFile* file, PackProblem* problem) {
  file->sourcePath = source.sourcePath;
  file->size = source.size;
  file->storedName.clear();
  file->shownName.clear();
  for (size_t i = 0; i < source.components.size(); i++) {
    const std::string& component = source.components[i];
    if (component.find('\\') != std::string::npos) {
      *problem = Problem(source.sourcePath, "the name holds a backslash, which separates directories in a package");
      return false;
    }
    const CodePageConversion conversion = Utf8ToCodePage(codePage, component);
    const bool refused = utf8 ? conversion.status == CodePageStatus::InvalidUtf8 : conversion.status != CodePageStatus::Ok;
    if (refused) {
      *problem = Problem(source.sourcePath, "the name " + WhyNotInCodePage(codePage, component, conversion));
      return false;
    }
    if (i > 0) {
      file->storedName += '\\';
      file->shownName += '\\';
    }
    file->storedName += utf8 ? BestAnsiName(component, codePage) : conversion.text;
    file->shownName += component;
  }
  file->recordText = utf8 ? file->shownName : "";
  const std::string& used = utf8 ? file->shownName : file->storedName;
  std::string refusal = WhyStubRefusesName(used, codePage, utf8);
  if (refusal.empty() && utf8) refusal = WhyStubRefusesName(file->storedName, codePage);
  if (!refusal.empty()) {
    *problem = Problem(source.sourcePath, "the stub cannot extract a file stored as " + Quoted(file->shownName) +
                                              ": " + refusal);
    return false;
  }
  const size_t length = utf8 ? Utf16Length(used) : used.size();
  if (length > MaxStoredNameBytes) {
    *problem = Problem(source.sourcePath, "the stored name " + Quoted(file->shownName) + " is " +
                                              std::to_string(length) +
                                              (utf8 ? " UTF-16 units long, as Windows counts" : " bytes long") +
                                              "; the stub's paths hold 259 characters, so at most " +
                                              std::to_string(MaxStoredNameBytes) + " fit");
    return false;
  }
  return true;
}

// The name a stub that knows nothing of Unicode names makes for a file: its
// ANSI form, as Windows reads it in the package's code page.
std::string AnsiFormAsRead(const PackFile& file, uint32_t codePage) {
  return CodePageToUtf8(codePage, file.storedName);
}

// Two files that the stub would write to the same path, or where one must
// be a directory for the other, comparing the names `nameOf` gives: the
// names the stub uses, or the ANSI forms an older stub uses.
template <typename NameOf>
bool CheckClashesOf(const std::vector<PackFile>& files, NameOf nameOf, bool ansiForms, PackProblem* problem) {
  std::map<std::string, size_t> byFolded;
  for (size_t i = 0; i < files.size(); i++) {
    auto inserted = byFolded.emplace(Folded(nameOf(files[i])), i);
    if (inserted.second) continue;
    const PackFile& other = files[inserted.first->second];
    const std::string rename = "; rename one of them";
    if (ansiForms)
      *problem = Problem(files[i].sourcePath,
                         "stored as " + Quoted(files[i].shownName) + ", whose ANSI form " + Quoted(nameOf(files[i])) +
                             " (for a stub that knows no Unicode names) is also that of " + Quoted(other.shownName) +
                             " (" + other.sourcePath + "): such a stub would extract both to the same file" + rename);
    else if (other.shownName == files[i].shownName)
      *problem = Problem(files[i].sourcePath, "stored as " + Quoted(files[i].shownName) + ", as is " +
                                                  other.sourcePath + "; two files cannot share a name" + rename);
    else
      *problem = Problem(files[i].sourcePath,
                         "stored as " + Quoted(files[i].shownName) + ", which differs from " +
                             Quoted(other.shownName) + " (" + other.sourcePath +
                             ") only in letter case; Windows would extract both to the same file" + rename);
    return false;
  }
  for (const PackFile& file : files) {
    const std::string folded = Folded(nameOf(file));
    for (size_t cut = folded.find('\\'); cut != std::string::npos; cut = folded.find('\\', cut + 1)) {
      auto found = byFolded.find(folded.substr(0, cut));
      if (found == byFolded.end()) continue;
      const PackFile& blocker = files[found->second];
      *problem = Problem(file.sourcePath, "stored as " + Quoted(file.shownName) + ", inside a directory " +
                                              Quoted(nameOf(blocker)) + " that " + blocker.sourcePath +
                                              " takes as a file name" +
                                              (ansiForms ? " in the ANSI forms (for a stub that knows no Unicode "
                                                           "names); rename one of them"
                                                         : "; rename one of them"));
      return false;
    }
  }
  return true;
}

// Under every stub: by the names the stub uses, and in a package with
// Unicode names by the ANSI forms too.
bool CheckClashes(const std::vector<PackFile>& files, uint32_t codePage, PackProblem* problem) {
  if (!CheckClashesOf(files, [](const PackFile& file) { return file.shownName; }, false, problem)) return false;
  return !HasUtf8Names(files) ||
         CheckClashesOf(files, [codePage](const PackFile& file) { return AnsiFormAsRead(file, codePage); }, true,
                        problem);
}

}  // namespace

std::string WhyStubRefusesName(const std::string& storedName, uint32_t codePage, bool utf8) {
  if (IsPlainRelativeName(storedName.c_str(), utf8) && storedName.find('\0') == std::string::npos) return "";
  size_t start = 0;
  for (;;) {
    const size_t end = storedName.find('\\', start);
    const std::string why = WhyComponentIsRefused(
        storedName.substr(start, end == std::string::npos ? std::string::npos : end - start), codePage, utf8);
    if (!why.empty()) return why;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "it is not a plain relative name";
}

std::string BestAnsiName(const std::string& utf8, uint32_t codePage) {
  std::string ansi;
  for (size_t at = 0; at < utf8.size();) {
    uint32_t c = 0;
    const size_t length = std::max<size_t>(DecodeUtf8(utf8, at, &c), 1);
    const CodePageConversion conversion = Utf8ToCodePage(codePage, utf8.substr(at, length));
    const bool usable = conversion.status == CodePageStatus::Ok && !StubMisreadsBytes(conversion.text);
    ansi += usable ? conversion.text : "_";
    at += length;
  }
  return ansi;
}

bool HasUtf8Names(const std::vector<PackFile>& files) {
  return !files.empty() && !files.front().recordText.empty();
}

bool PlanPackFiles(const std::vector<PackSource>& sources, uint32_t codePage, std::vector<PackFile>* files,
                   PackProblem* problem) {
  files->clear();
  files->reserve(sources.size());
  bool utf8 = false;
  for (const PackSource& source : sources)
    for (const std::string& component : source.components) utf8 = utf8 || !IsPlainAscii(component);
  // Every name that cannot be stored is named, not the first alone.
  std::vector<PackProblem> refused;
  for (const PackSource& source : sources) {
    PackFile file;
    PackProblem why;
    if (StoredNameOf(source, codePage, utf8, &file, &why)) files->push_back(std::move(file));
    else refused.push_back(std::move(why));
  }
  if (!refused.empty()) {
    // In the order of their paths, as the files are written.
    std::stable_sort(refused.begin(), refused.end(),
                     [](const PackProblem& a, const PackProblem& b) { return a.what < b.what; });
    *problem = refused.front();
    problem->others.assign(refused.begin() + 1, refused.end());
    return false;
  }
  // Bytewise order of the stored names: the same on every system and in
  // every locale, whatever order the inputs were found in.
  // Two Unicode names can share an ANSI form; their own names decide.
  std::stable_sort(files->begin(), files->end(), [](const PackFile& a, const PackFile& b) {
    return a.storedName != b.storedName ? a.storedName < b.storedName : a.shownName < b.shownName;
  });
  return CheckClashes(*files, codePage, problem);
}

bool CheckNamesFitExtractionDirectory(const std::vector<PackFile>& files, const std::string& directory,
                                      PackProblem* problem) {
  const bool temp = directory == ArchiveTempDirectoryName;
  const std::string used = temp ? ShortestTempExtractionDirectory : directory;
  const size_t base = Utf16Length(used) + 1;
  for (const PackFile& file : files) {
    // The ANSI form counts in bytes: what a stub's 260-byte buffer holds.
    const size_t name = std::max(Utf16Length(file.shownName), file.storedName.size());
    if (base + name < SysPathChars) continue;
    const std::string where = temp ? "with the stub's shortest temporary directory, " + Quoted(used) + " (" +
                                         std::to_string(base - 1) + " characters; a user's Temp is longer)"
                                   : "below the extraction directory " + Quoted(used) + " (" +
                                         std::to_string(base - 1) + " characters)";
    *problem = Problem(file.sourcePath, "the stored name " + Quoted(file.shownName) + " is " + std::to_string(name) +
                                            " characters long: " + where + " its path would take " +
                                            std::to_string(base + name) +
                                            ", and the stub's paths hold 259; for this name the extraction "
                                            "directory may be at most " + std::to_string(SysPathChars - 2 - name) +
                                            " characters (give a shorter --dir, or a shorter name)");
    return false;
  }
  return true;
}

bool FindTarget(const std::vector<PackFile>& files, const std::string& given, size_t* index,
                PackProblem* problem) {
  std::string name = given;
  std::replace(name.begin(), name.end(), '/', '\\');
  for (size_t i = 0; i < files.size(); i++) {
    if (files[i].shownName == name) {
      *index = i;
      return true;
    }
  }
  // A near miss: the same name in other letter case, or a source path given
  // where the stored name (below the input directory) was meant.
  std::string hint;
  const std::string folded = Folded(name);
  for (const PackFile& file : files) {
    const std::string& stored = file.shownName;
    const bool sameButCase = Folded(stored) == folded;
    const bool suffix = name.size() > stored.size() &&
                        name.compare(name.size() - stored.size(), stored.size(), stored) == 0 &&
                        name[name.size() - stored.size() - 1] == '\\';
    // The name without the folder it is packed in.
    const std::string storedFolded = Folded(stored);
    const bool inFolder = storedFolded.size() > folded.size() &&
                          storedFolded.compare(storedFolded.size() - folded.size(), folded.size(), folded) == 0 &&
                          storedFolded[storedFolded.size() - folded.size() - 1] == '\\';
    if (sameButCase || suffix || inFolder) {
      hint = "; did you mean " + Quoted(file.shownName) + "?";
      break;
    }
  }
  *problem = Problem("--target", Quoted(given) + " is not among the packed files" +
                                     (hint.empty() ? " (targets are named as stored, relative to each input "
                                                     "directory)"
                                                   : hint));
  return false;
}

bool ConvertHeaderText(const std::string& option, const std::string& utf8, uint32_t codePage, std::string* text,
                       PackProblem* problem) {
  const CodePageConversion conversion = Utf8ToCodePage(codePage, utf8);
  if (conversion.status != CodePageStatus::Ok) {
    *problem = Problem(option, "the text " + WhyNotInCodePage(codePage, utf8, conversion));
    return false;
  }
  *text = conversion.text;
  return true;
}

namespace {

constexpr const char* kDirectoryExample = "give TEMP, or an absolute Windows path such as C:\\Acme";

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Why the stub could not offer `directory` (in `codePage`), empty when it can.
std::string WhyDirectoryIsRefused(const std::string& directory, uint32_t codePage) {
  std::string folded = directory;
  for (char& c : folded) c = UpperAscii(c);
  if (directory.empty()) return "is empty; " + std::string(kDirectoryExample);
  if (folded == ArchiveTempDirectoryName)
    return "is not " ArchiveTempDirectoryName ": only " ArchiveTempDirectoryName ", in capitals, means a fresh "
           "temporary directory, and any other text is the directory offered to the user; give --dir "
           ArchiveTempDirectoryName;
  if (directory.find('%') != std::string::npos)
    return "holds an environment variable, which the stub never expands: the user would be offered the text as "
           "it stands; " + std::string(kDirectoryExample);
  if (directory[0] == '/') return "is a Unix path; " + std::string(kDirectoryExample);
  // The stub reads the text as it stands, and its paths separate with
  // backslashes only.
  if (directory.find('/') != std::string::npos) {
    std::string backslashed = directory;
    for (char& c : backslashed)
      if (c == '/') c = '\\';
    return "has a slash, which the stub does not read as a separator; write " + backslashed;
  }
  if (directory.size() >= SysPathChars)
    return "is " + GroupedNumber(directory.size()) + " characters long; the stub's paths hold at most " +
           std::to_string(SysPathChars - 1) + ", and the files go below it";
  size_t rest = 0;  // where the components after the drive or the share begin
  if (directory.size() >= 3 && IsDriveLetter(directory[0]) && directory[1] == ':' && IsSeparator(directory[2])) {
    rest = 3;
  } else if (directory.size() > 2 && IsSeparator(directory[0]) && IsSeparator(directory[1])) {
    rest = 2;
  } else {
    return "is a relative path, which the stub would take from whatever directory it is started in; " +
           std::string(kDirectoryExample);
  }
  size_t start = rest;
  while (start < directory.size()) {
    size_t end = start;
    while (end < directory.size() && !IsSeparator(directory[end])) end++;
    const std::string component = directory.substr(start, end - start);
    if (!(component.empty() && end == directory.size())) {
      const std::string why = WhyComponentIsRefused(component, codePage);
      if (!why.empty()) return why;
    }
    start = end + 1;
  }
  return "";
}

}  // namespace

bool CheckExtractionDirectory(const std::string& directory, uint32_t codePage, PackProblem* problem) {
  if (directory == ArchiveTempDirectoryName) return true;
  const std::string shown = CodePageToUtf8(codePage, directory);
  std::string why = WhyStubMisreadsBytes(codePage, shown);
  if (why.empty()) why = WhyDirectoryIsRefused(directory, codePage);
  if (why.empty()) return true;
  *problem = Problem("--dir", Quoted(shown) + " " + why);
  return false;
}

bool CheckHeaderSize(const std::vector<std::string>& texts, PackProblem* problem) {
  uint64_t size = ArchiveHeaderBase;
  for (const std::string& text : texts) size += text.size();
  if (size <= 0xFFFF) return true;
  *problem = Problem("header", "the title, addresses, directory and target arguments make a header of " +
                                   GroupedNumber(size) +
                                   " bytes; its 16-bit size allows at most 65,535");
  return false;
}

bool CheckTargetArguments(const std::string& storedTarget, const std::string& arguments, bool installer,
                          PackProblem* problem) {
  std::string name = storedTarget.substr(storedTarget.rfind('\\') + 1);
  for (char& c : name) c = UpperAscii(c);
  if (name == LaunchSpecialTargetName) {
    *problem = Problem("--target-args", "the target " + Quoted(storedTarget) + " is never started itself: its "
                                        "companion " LaunchSpecialCompanionName " is, with a command line of its own");
    return false;
  }
  // The name, a blank, the arguments and the terminating zero; for an
  // installer, msiexec's start with the target's full path, which is as long
  // as the stub's paths can be.
  const uint64_t start = installer ? sizeof(LaunchInstallerCommand "\"\"") - 1 + SysPathChars - 1 : name.size();
  const uint64_t length = start + 1 + arguments.size() + 1;
  if (length <= LaunchCommandLineSize) return true;
  *problem = Problem("--target-args", "the target's command line would be " + GroupedNumber(length - 1) +
                                          " characters; the stub starts programs with at most " +
                                          GroupedNumber(LaunchCommandLineSize - 1));
  return false;
}

bool CheckUnpackedTotal(const std::vector<PackFile>& files, PackProblem* problem) {
  uint64_t total = 0;
  for (const PackFile& file : files) total += file.size;
  if (total <= 0xFFFFFFFFu) return true;
  *problem = Problem("inputs", "the files add up to " + GroupedNumber(total) +
                                   " bytes; a package's 32-bit unpacked size allows at most 4,294,967,295");
  return false;
}

size_t FirstUnreachableRecord(uint64_t archiveStart, uint64_t headerBytes,
                              const std::vector<RecordExtent>& records, uint64_t* dataStart) {
  uint64_t at = archiveStart + headerBytes;
  for (size_t i = 0; i < records.size(); i++) {
    const uint64_t data = at + RecordHeaderBase + records[i].nameBytes;
    if (data > MaxReachableOffset) {
      if (dataStart) *dataStart = data;
      return i;
    }
    at = data + records[i].dataBytes;
  }
  return records.size();
}

std::string WhyUnreachable(const std::string& shownName, uint64_t dataStart) {
  return "too large: the data of '" + shownName + "' would start at byte " + GroupedNumber(dataStart) +
         ", and the stub reaches only the first 2 GiB (offsets below " + GroupedNumber(MaxReachableOffset + 1) + ")";
}

bool CheckStub(const std::vector<uint8_t>& stub, const std::string& stubPath, PackProblem* problem) {
  if (stub.size() < 64 || stub[0] != 'M' || stub[1] != 'Z') {
    *problem = Problem(stubPath, "not a Windows program (no MZ header); --stub takes the extractor zerud32.exe");
    return false;
  }
  for (size_t at = 0; at + 8 <= stub.size(); at += 4) {
    uint32_t words[2];
    memcpy(words, stub.data() + at, sizeof words);
    if (words[0] == ArchiveMarkerWord1 && words[1] == ArchiveMarkerWord2) {
      *problem = Problem(stubPath, "holds an archive marker at offset " + GroupedNumber(at) +
                                       ", so the stub would never find the package's own archive "
                                       "(is it a package rather than the stub?)");
      return false;
    }
  }
  if (const uint32_t signature = SignatureBytes(stub)) {
    *problem = Problem(stubPath, "is code-signed (a signature of " + GroupedNumber(signature) +
                                     " bytes); the package would carry that signature broken. Give the "
                                     "unsigned stub, and sign the finished package, never the stub");
    return false;
  }
  return true;
}

uint32_t SignatureBytes(const std::vector<uint8_t>& image) {
  PeImage pe;
  std::string why;
  if (!ReadPeImage(image, &pe, &why)) return 0;
  uint32_t offset = 0, size = 0;
  PeDataDirectory(image, pe, PeDirectorySecurity, &offset, &size);
  return offset != 0 ? size : 0;
}

std::string GroupedNumber(uint64_t value) {
  std::string digits = std::to_string(value);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}
