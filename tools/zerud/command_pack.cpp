// zerud pack -o PACKAGE [OPTIONS] INPUT...: builds a package from the stub
// and the input files, every file imploded where that makes it smaller.
#include <stdio.h>
#include <ctype.h>
#include <stdlib.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "commands.h"
#include "input_walk.h"
#include "launch/launch.h"
#include "pack/archive_writer.h"
#include "pack/code_page.h"
#include "pack/implode_encoder.h"
#include "pack/pack_inputs.h"
#include "pack/stub_identity.h"
#include "pack/target_kind.h"
#include "pack/utf8.h"
#include "pack_depfile.h"
#include "pack_pipeline.h"
#include "progress_bar.h"
#include "tool_system.h"

namespace {

enum : int {
  OptionOutput = 1,
  OptionTitle,
  OptionDir,
  OptionTarget,
  OptionNoTarget,
  OptionInternetUrl,
  OptionBrowserUrl,
  OptionArchiveVersion,
  OptionKeepFiles,
  OptionNoRebootDelete,
  OptionRebootDelete,
  OptionHidden,
  OptionExitCode,
  OptionWaitAll,
  OptionTargetArgs,
  OptionLevel,
  OptionStore,
  OptionStub,
  OptionIcon,
  OptionVersionInfo,
  OptionExecutionLevel,
  OptionCaption,
  OptionLicence,
  OptionJobs,
  OptionDepfile,
  OptionCodePage,
  OptionNoProgress,
  OptionMethod,
  OptionDictionary,
  OptionSolidBlock,
};

const std::vector<OptionRule> kPackOptions = {
    {"output", 'o', true, OptionOutput},
    {"title", 0, true, OptionTitle},
    {"dir", 0, true, OptionDir},
    {"target", 't', true, OptionTarget},
    {"no-target", 0, false, OptionNoTarget},
    {"internet-url", 0, true, OptionInternetUrl},
    {"browser-url", 0, true, OptionBrowserUrl},
    {"archive-version", 0, true, OptionArchiveVersion},
    {"keep-files", 0, false, OptionKeepFiles},
    {"no-reboot-delete", 0, false, OptionNoRebootDelete},
    {"reboot-delete", 0, false, OptionRebootDelete},
    {"hidden", 0, false, OptionHidden},
    {"exit-code", 0, false, OptionExitCode},
    {"wait-all", 0, false, OptionWaitAll},
    {"target-args", 0, true, OptionTargetArgs},
    {"level", 0, true, OptionLevel},
    {"store", 0, false, OptionStore},
    {"stub", 0, true, OptionStub},
    {"icon", 0, true, OptionIcon},
    {"version-info", 0, true, OptionVersionInfo},
    {"execution-level", 0, true, OptionExecutionLevel},
    {"caption", 0, true, OptionCaption},
    {"licence", 0, true, OptionLicence},
    {"jobs", 'j', true, OptionJobs},
    {"depfile", 0, true, OptionDepfile},
    {"code-page", 0, true, OptionCodePage},
    {"no-progress", 0, false, OptionNoProgress},
    {"method", 0, true, OptionMethod},
    {"dictionary", 0, true, OptionDictionary},
    {"solid-block", 0, true, OptionSolidBlock},
    VerboseOption,
};

struct PackOptions {
  std::string output;
  std::string title, internetUrl, browserUrl;
  std::string targetArguments;
  std::string directory = ArchiveTempDirectoryName;
  std::vector<std::string> targets;  // as given, each distinct one once
  bool noTarget = false;
  unsigned archiveVersion = ArchiveVersionSelectiveChecks;
  uint32_t archiveFlags = 0;
  ImplodeLevel level = ImplodeLevel::Default;
  bool levelGiven = false;
  std::string levelText;  // read once the method is known
  bool store = false;
  std::string method = "lzma";  // lzma, implode or store (--store)
  bool methodGiven = false;
  LzmaSettings lzma;
  bool dictionaryGiven = false, solidBlockGiven = false;
  unsigned jobs = 0;  // 0: one per processor
  std::string stub;
  std::string icon;       // the .ico file's path
  std::string licence;    // the licence file's path, "" for no licence page
  StubIdentity identity;  // the icon's bytes are read later, with the stub
  std::vector<std::string> inputs;
  std::string depfile;  // where --depfile writes the rules, "" for none
  uint32_t codePage = DefaultCodePage;  // of the header's texts and the names
  bool captionGiven = false;
  bool noProgress = false;  // no bar even on a terminal: a build system's log keeps the notes alone
  // --no-reboot-delete, --reboot-delete: the last one given, else the
  // directory's default (ApplyRebootDefault).
  enum class RebootDelete { Default, No, Yes } rebootDelete = RebootDelete::Default;
};

// KEY=VALUE of --version-info, checked as far as the text goes.
bool ReadVersionInfo(const std::string& text, PackOptions* options, std::string* why) {
  const size_t equals = text.find('=');
  const std::string key = text.substr(0, equals);
  if (equals == std::string::npos || !IsVersionInfoKey(key)) {
    *why = "--version-info takes KEY=VALUE with KEY one of";
    for (const char* known : VersionInfoKeys) *why += std::string(" ") + known;
    *why += ", not '" + text + "'";
    return false;
  }
  const std::string value = text.substr(equals + 1);
  uint32_t most = 0, least = 0;
  if ((key == "FileVersion" || key == "ProductVersion") && !ParseFixedVersion(value, &most, &least)) {
    *why = "--version-info " + key + " takes a version of 1 to 4 numbers (a, a.b, a.b.c or a.b.c.d, each 0 to "
           "65535), not '" + value + "'";
    return false;
  }
  for (auto& given : options->identity.versionStrings) {
    if (given.first == key) {
      given.second = value;  // the last one given counts
      return true;
    }
  }
  options->identity.versionStrings.emplace_back(key, value);
  return true;
}

// --caption TEXT: a text the stub's window can show whole, in the code
// page its ANSI calls read it in.
bool CheckCaption(const std::string& text, uint32_t codePage, std::string* why) {
  PackProblem problem;
  std::string converted;
  if (text.empty()) *why = "--caption takes a text; without --caption the stub's own caption stays";
  else if (!ConvertHeaderText("--caption", text, codePage, &converted, &problem)) *why = "--caption: " + problem.why;
  else if (converted.size() > MostCaptionBytes)
    *why = "--caption takes at most " + std::to_string(MostCaptionBytes) + " characters (the stub's window shows no "
           "more), not " + std::to_string(converted.size());
  return why->empty();
}

// --code-page N: one the packer can write.
bool ReadCodePage(const std::string& text, uint32_t* codePage, std::string* why) {
  unsigned number = 0;
  if (text.size() <= 4 && text.find_first_not_of("0123456789") == std::string::npos && !text.empty())
    number = static_cast<unsigned>(atoi(text.c_str()));
  if (FindCodePage(number)) {
    *codePage = number;
    return true;
  }
  *why = "--code-page takes one of " + std::string(SupportedCodePages()) + ", not '" + text + "'";
  return false;
}

bool ParseLevel(const std::string& text, ImplodeLevel* level) {
  if (text == "default" || text == "1") *level = ImplodeLevel::Default;
  else if (text == "max" || text == "9") *level = ImplodeLevel::Maximum;
  else return false;
  return true;
}

// The LZMA encoder's effort: 0 to 9, default or max.
bool ParseLzmaLevel(const std::string& text, uint32_t* level) {
  if (text == "default") *level = LzmaSettings().level;
  else if (text == "max") *level = LzmaMostLevel;
  else if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') *level = static_cast<uint32_t>(text[0] - '0');
  else return false;
  return true;
}

// The encoder takes dictionaries up to 128 MiB in its 32-bit build too, so
// that zerud.exe of either width writes what the Linux tool writes.
constexpr uint32_t kMostDictionary = 128u << 20;
constexpr uint64_t kMostSolidBlock = uint64_t{4} << 30;

// A size in bytes: digits, then nothing or K, M, G (KiB, MiB, GiB; "KiB" and
// "k" read alike), from `least` to `most`.
template <typename Size>
bool ParseByteSize(const std::string& text, uint64_t least, uint64_t most, Size* size) {
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < text.size() && digits < 12 && text[digits] >= '0' && text[digits] <= '9')
    value = value * 10 + static_cast<uint64_t>(text[digits++] - '0');
  if (digits == 0 || digits == 12) return false;
  std::string unit = text.substr(digits);
  for (char& c : unit) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (unit.size() == 3 && unit.compare(1, 2, "ib") == 0) unit = unit.substr(0, 1);
  if (unit == "k") value <<= 10;
  else if (unit == "m") value <<= 20;
  else if (unit == "g") value <<= 30;
  else if (!unit.empty()) return false;
  if (value < least || value > most) return false;
  *size = static_cast<Size>(value);
  return true;
}

// --method, --level, --dictionary and --solid-block together: the level
// reads by the method, the sizes belong to LZMA.
bool ReadMethodOptions(PackOptions* options, std::string* why) {
  if (options->store && options->methodGiven && options->method != "store") {
    *why = "--store and --method " + options->method + " exclude each other";
    return false;
  }
  if (options->store) options->method = "store";
  options->store = options->method == "store";
  const bool lzma = options->method == "lzma";
  if (options->store && options->levelGiven) *why = "--store and --level exclude each other";
  else if (!lzma && options->dictionaryGiven) *why = "--dictionary is for --method lzma";
  else if (!lzma && options->solidBlockGiven) *why = "--solid-block is for --method lzma";
  else if (options->levelGiven && lzma && !ParseLzmaLevel(options->levelText, &options->lzma.level))
    *why = "--level takes 0 to 9, default or max with --method lzma, not '" + options->levelText + "'";
  else if (options->levelGiven && !lzma && !ParseLevel(options->levelText, &options->level))
    *why = "--level takes default (or 1) or max (or 9), not '" + options->levelText + "'";
  else return true;
  return false;
}

// The most workers -j takes: more than any machine the tool meets, few
// enough that their windows stay small.
constexpr unsigned kMostJobs = 256;

// A decimal number of up to three digits from `least` to `most`.
bool ParseSmallNumber(const std::string& text, unsigned least, unsigned most, unsigned* value) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = static_cast<unsigned>(atoi(text.c_str()));
  return *value >= least && *value <= most;
}

// Files unpacked into a directory the user keeps are the installed
// software: registered for deletion at reboot, they would vanish at the next
// restart. So only a TEMP package registers its files unless told
// otherwise; a package that offers a directory registers them only with
// --reboot-delete. The stub learns it from ArchiveNoRebootDelete alone, so
// every stub, whatever its age, keeps such files.
void ApplyRebootDefault(PackOptions* options) {
  using RebootDelete = PackOptions::RebootDelete;
  const bool temporary = options->directory == ArchiveTempDirectoryName;
  const bool registers = options->rebootDelete == RebootDelete::Default ? temporary
                                                                        : options->rebootDelete == RebootDelete::Yes;
  if (!registers) options->archiveFlags |= ArchiveNoRebootDelete;
}

// Fills *options; false with the usage error's reason.
bool ReadOptions(const CommandLine& line, PackOptions* options, std::string* why) {
  for (const GivenOption& option : line.options) {
    switch (option.id) {
      case OptionOutput: options->output = option.value; break;
      case OptionTitle: options->title = option.value; break;
      case OptionDir: options->directory = option.value; break;
      case OptionTarget:
        if (options->targets.empty() || options->targets.back() != option.value) options->targets.push_back(option.value);
        break;
      case OptionNoTarget: options->noTarget = true; break;
      case OptionInternetUrl: options->internetUrl = option.value; break;
      case OptionBrowserUrl: options->browserUrl = option.value; break;
      case OptionArchiveVersion:
        if (!ParseSmallNumber(option.value, 0, 255, &options->archiveVersion)) {
          *why = "--archive-version takes a number from 0 to 255, not '" + option.value + "'";
          return false;
        }
        break;
      case OptionKeepFiles: options->archiveFlags |= ArchiveKeepFiles; break;
      case OptionNoRebootDelete: options->rebootDelete = PackOptions::RebootDelete::No; break;
      case OptionRebootDelete: options->rebootDelete = PackOptions::RebootDelete::Yes; break;
      case OptionHidden: options->archiveFlags |= ArchiveHidden; break;
      case OptionExitCode: options->archiveFlags |= ArchiveExitCode; break;
      case OptionWaitAll: options->archiveFlags |= ArchiveWaitForAll; break;
      case OptionTargetArgs:
        options->archiveFlags |= ArchiveTargetArguments;
        options->targetArguments = option.value;
        break;
      case OptionLevel:
        options->levelText = option.value;
        options->levelGiven = true;
        break;
      case OptionMethod:
        if (option.value != "lzma" && option.value != "implode" && option.value != "store") {
          *why = "--method takes lzma, implode or store, not '" + option.value + "'";
          return false;
        }
        options->method = option.value;
        options->methodGiven = true;
        break;
      case OptionDictionary:
        if (!ParseByteSize(option.value, LzmaLeastDictionary, kMostDictionary, &options->lzma.dictionary)) {
          *why = "--dictionary takes a size from 4K to 128M (bytes, or with K, M: KiB, MiB), not '" + option.value + "'";
          return false;
        }
        options->dictionaryGiven = true;
        break;
      case OptionSolidBlock:
        if (!ParseByteSize(option.value, 1, kMostSolidBlock, &options->lzma.solidBlock)) {
          *why = "--solid-block takes a size from 1 byte to 4G (bytes, or with K, M, G: KiB, MiB, GiB), not '" +
                 option.value + "'";
          return false;
        }
        options->solidBlockGiven = true;
        break;
      case OptionStore: options->store = true; break;
      case OptionJobs:
        if (!ParseSmallNumber(option.value, 1, kMostJobs, &options->jobs)) {
          *why = "--jobs takes a number of workers from 1 to " + std::to_string(kMostJobs) + ", not '" +
                 option.value + "'";
          return false;
        }
        break;
      case OptionStub: options->stub = option.value; break;
      case OptionDepfile: options->depfile = option.value; break;
      case OptionIcon: options->icon = option.value; break;
      case OptionLicence: options->licence = option.value; break;
      case OptionVersionInfo:
        if (!ReadVersionInfo(option.value, options, why)) return false;
        break;
      case OptionExecutionLevel:
        if (!IsExecutionLevel(option.value)) {
          *why = "--execution-level takes asInvoker, highestAvailable or requireAdministrator, not '" +
                 option.value + "'";
          return false;
        }
        options->identity.executionLevel = option.value;
        break;
      case OptionCaption:
        options->identity.caption = option.value;
        options->captionGiven = true;
        break;
      case OptionCodePage:
        if (!ReadCodePage(option.value, &options->codePage, why)) return false;
        break;
      case OptionNoProgress: options->noProgress = true; break;
    }
  }
  if (options->captionGiven && !CheckCaption(options->identity.caption, options->codePage, why)) return false;
  ApplyRebootDefault(options);
  if (!ReadMethodOptions(options, why)) return false;
  options->inputs = line.operands;
  if (options->output.empty()) *why = "missing -o PACKAGE";
  else if (options->inputs.empty()) *why = "no INPUT to pack";
  else if (options->targets.empty() && !options->noTarget) *why = "missing --target NAME (or --no-target)";
  else if (!options->targets.empty() && options->noTarget) *why = "--target and --no-target exclude each other";
  else if (options->noTarget && (options->archiveFlags & ArchiveTargetArguments))
    *why = "--target-args and --no-target exclude each other";
  else return true;
  return false;
}

int Problem(const PackProblem& problem) { return Failure(problem.what, problem.why); }

// The same, for the steps that answer with a flag.
bool Refused(const PackProblem& problem) {
  Failure(problem.what, problem.why);
  for (const PackProblem& other : problem.others) Failure(other.what, other.why);
  return false;
}
bool Refused(const std::string& what, const std::string& why) { return Refused(PackProblem{what, why, {}}); }

// A path below `directory`, one component after the other.
std::string PathBelow(std::string directory, std::initializer_list<const char*> components) {
  for (const char* component : components) directory = JoinPath(directory, component);
  return directory;
}

// Where the stub came from: only one beside the tool or installed with it
// is taken without a word.
enum class StubSource { Given, Beside, Installed, BuildTree };

// The build tree's stub, named in the file the build writes beside the tool
// (tools/zerud/CMakeLists.txt); an installed or packaged tool has no such
// file, so no path of the machine it was built on is ever looked at.
bool BuildTreeStub(const std::string& toolDirectory, std::string* path) {
  std::vector<uint8_t> named;
  std::string why;
  if (!ReadWholeFile(JoinPath(toolDirectory, "zerud-build-stub.path"), &named, &why)) return false;
  path->assign(named.begin(), named.end());
  while (!path->empty() && (path->back() == '\n' || path->back() == '\r')) path->pop_back();
  return !path->empty();
}

// --stub, else the first stub found of: beside the tool (as the Windows zip
// has it), where `cmake --install` and the Debian package put it (P/bin/zerud
// and P/share/zerud/zerud32.exe), and, for a tool run from its build tree,
// the build's own stub.
bool FindStub(const PackOptions& options, std::string* path, StubSource* source) {
  if (!options.stub.empty()) {
    *path = options.stub;
    *source = StubSource::Given;
    return true;
  }
  std::vector<std::pair<std::string, StubSource>> candidates;
  std::string self;
  if (ExecutablePath(&self)) {
    const std::string directory = DirectoryName(self);
    candidates.push_back({PathBelow(directory, {"zerud32.exe"}), StubSource::Beside});
    candidates.push_back({PathBelow(DirectoryName(directory), {"share", "zerud", "zerud32.exe"}),
                          StubSource::Installed});
    std::string built;
    if (BuildTreeStub(directory, &built)) candidates.push_back({built, StubSource::BuildTree});
  }
  std::string why;
  for (const auto& candidate : candidates) {
    PathInfo info;
    if (QueryPath(candidate.first, &info, &why) && info.kind == PathKind::File) {
      *path = candidate.first;
      *source = candidate.second;
      return true;
    }
  }
  std::string looked;
  for (const auto& candidate : candidates) looked += "\n  " + candidate.first;
  Failure("no stub", "zerud32.exe is neither installed nor built beside zerud; give one with --stub PATH. "
                     "Looked for:" + looked);
  return false;
}

struct Header {
  std::string title, internetUrl, browserUrl, directory;
  std::string targetArguments;  // the last string, otherwise empty
  std::string note;             // after the strings: the code page, unless 1252
};

bool ConvertTexts(const PackOptions& options, Header* header, PackProblem* problem) {
  const uint32_t codePage = options.codePage;
  header->note = CodePageHeaderNote(codePage);
  return ConvertHeaderText("--title", options.title, codePage, &header->title, problem) &&
         ConvertHeaderText("--internet-url", options.internetUrl, codePage, &header->internetUrl, problem) &&
         ConvertHeaderText("--browser-url", options.browserUrl, codePage, &header->browserUrl, problem) &&
         ConvertHeaderText("--dir", options.directory, codePage, &header->directory, problem) &&
         CheckExtractionDirectory(header->directory, codePage, problem) &&
         ConvertHeaderText("--target-args", options.targetArguments, codePage, &header->targetArguments, problem) &&
         CheckHeaderSize({header->title, header->internetUrl, header->browserUrl, header->directory,
                          header->targetArguments, header->note, std::string(ArchiveHeaderCrcNoteSize, '\0')},
                         problem);
}

uint64_t HeaderBytes(const Header& header) {
  return ArchiveHeaderBase + header.title.size() + header.internetUrl.size() + header.browserUrl.size() +
         header.directory.size() + header.targetArguments.size() + header.note.size() + ArchiveHeaderCrcNoteSize;
}

bool IsPlainAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  return true;
}

// Texts that are not plain ASCII read right only where Windows reads them
// in the package's code page: said once, for the first such text. Names
// beyond plain ASCII are kept in UTF-8 and read right everywhere.
void NoteCodePage(const PackOptions& options, const Verbosity& verbosity) {
  if (verbosity.quiet) return;
  std::vector<std::pair<std::string, std::string>> texts = {
      {"--title", options.title},
      {"--caption", options.identity.caption},
      {"--dir", options.directory},
      {"--target-args", options.targetArguments},
      {"--internet-url", options.internetUrl},
      {"--browser-url", options.browserUrl}};
  for (const auto& text : texts) {
    if (IsPlainAscii(text.second)) continue;
    Note(text.first, "'" + text.second + "' is written in code page " + std::to_string(options.codePage) +
                         ": it " + WhereCodePageReadsRight(options.codePage) +
                         "; elsewhere it shows other characters (zerud pack --code-page chooses)");
    return;
  }
}

// The record of every file below 2 GiB, with the data sizes as they will be
// written.
bool CheckReach(const std::string& output, size_t stubBytes, const Header& header,
                const std::vector<PackFile>& files, const std::vector<uint64_t>& dataBytes) {
  std::vector<RecordExtent> records;
  for (size_t i = 0; i < files.size(); i++) records.push_back(RecordExtent{files[i].storedName.size() + files[i].recordText.size(), dataBytes[i]});
  uint64_t dataStart = 0;
  const size_t beyond = FirstUnreachableRecord((stubBytes + 3) / 4 * 4, HeaderBytes(header), records, &dataStart);
  if (beyond == files.size()) return true;
  Failure(output, WhyUnreachable(files[beyond].shownName, dataStart));
  return false;
}

std::string Percent(uint64_t part, uint64_t whole) {
  return whole == 0 ? "" : " (" + std::to_string((part * 100 + whole / 2) / whole) + "%)";
}

// A file this large takes long enough to show the bar before it.
constexpr uint64_t kSlowFileBytes = 1 << 20;

// The bar and, with -v, a line per file as the records are written.
class PackNotes : public PackReport {
 public:
  PackNotes(const std::vector<PackFile>& files, size_t target, const Verbosity& verbosity, ProgressBar* bar)
      : files_(files), target_(target), verbosity_(verbosity), bar_(bar) {}

  void FileStarting(size_t index) override {
    const PackFile& file = files_[index];
    LabelProgress(bar_, "zerud: packing " + file.shownName, file.size >= kSlowFileBytes);
    fileDone_ = 0;
    ShowProgress(bar_, done_);
  }

  // A file that goes stored after all is read a second time: the bar
  // stays where the first pass left it.
  void FileProgress(size_t index, uint64_t bytesDone) override {
    fileDone_ = std::max(fileDone_, std::min(bytesDone, files_[index].size));
    ShowProgress(bar_, done_ + fileDone_);
  }

  void FileWritten(size_t index, uint16_t storageMethod, uint64_t dataBytes) override {
    const PackFile& file = files_[index];
    if (verbosity_.verbose) {
      ClearProgress(bar_);
      const std::string how = storageMethod == StorageStored ? "stored"
                              : storageMethod == StorageLzma
                                  ? "LZMA, " + GroupedNumber(dataBytes) + " bytes of its block's stream"
                                  : "imploded to " + GroupedNumber(dataBytes) + Percent(dataBytes, file.size);
      Note(file.shownName, GroupedNumber(file.size) + (file.size == 1 ? " byte, " : " bytes, ") + how +
                               (index == target_ ? ", the target" : ""));
    }
    done_ += file.size;
    ShowProgress(bar_, done_);
  }

 private:
  const std::vector<PackFile>& files_;
  size_t target_;
  const Verbosity& verbosity_;
  ProgressBar* bar_;
  uint64_t done_ = 0;
  uint64_t fileDone_ = 0;  // of the file being written
};

// Where the package goes: its temporary file. The first failure is kept,
// to be reported as the package's.
class OutputSink : public PackageSink {
 public:
  explicit OutputSink(PendingOutput* output) : output_(output) {}
  bool Append(const uint8_t* data, size_t size, std::string* why) override {
    return Keep(WriteOutput(output_, data, size, why), why);
  }
  bool Overwrite(uint64_t offset, const uint8_t* data, size_t size, std::string* why) override {
    return Keep(OverwriteOutput(output_, offset, data, size, why), why);
  }
  bool Truncate(uint64_t length, std::string* why) override {
    return Keep(TruncateOutput(output_, length, why), why);
  }
  bool failed = false;
  std::string failure;

 private:
  bool Keep(bool ok, const std::string* why) {
    if (!ok && !failed) failed = true, failure = *why;
    return ok;
  }
  PendingOutput* output_;
};

// Where the package goes is checked before the work: its directory must
// exist, and the package must not name a directory.
bool CheckOutputPlace(const std::string& output) {
  PathInfo info;
  std::string why;
  if (QueryPath(output, &info, &why) && info.kind == PathKind::Directory) {
    Failure(output, "cannot create the package: it is a directory");
    return false;
  }
  if (!QueryPath(DirectoryName(output), &info, &why) || info.kind != PathKind::Directory) {
    Failure(output, "cannot create the package: " + (why.empty() ? std::string("Not a directory") : why));
    return false;
  }
  return true;
}

// The files to pack, in their order, and the target's index among them
// (files->size() for none): every input check happens here.
bool PlanFiles(const PackOptions& options, const Verbosity& verbosity, std::vector<PackFile>* files,
               size_t* target, std::vector<std::string>* directories) {
  std::vector<PackSource> sources;
  WalkNotes notes;
  PackProblem problem;
  if (!CollectInputs(options.inputs, options.output, &sources, &notes, &problem)) return Refused(problem);
  *directories = notes.walkedDirectories;
  if (!verbosity.quiet)
    for (const std::string& path : notes.skippedOutputs) Note(path, "the package being written; left out");
  if (verbosity.verbose)
    for (const std::string& path : notes.emptyDirectories)
      Note(path, "no files below it; skipped (a package holds files, not directories)");
  if (!PlanPackFiles(sources, options.codePage, files, &problem)) return Refused(problem);
  if (files->empty()) return Refused("inputs", "no files to pack");
  if (!CheckNamesFitExtractionDirectory(*files, options.directory, &problem)) return Refused(problem);
  if (!CheckUnpackedTotal(*files, &problem)) return Refused(problem);
  *target = files->size();
  if (!options.noTarget && !FindTarget(*files, options.targets[0], target, &problem))
    return Refused(problem);
  return true;
}

// Reads the target as ClassifyTarget asks, front to back.
struct TargetRead {
  InputFile file;
  uint64_t position = 0;
  bool failed = false;
  std::string why;
};

size_t ReadTarget(void* context, uint64_t offset, uint8_t* buffer, size_t size) {
  TargetRead* read = static_cast<TargetRead*>(context);
  uint8_t skipped[4096];
  size_t got = 0;
  while (!read->failed && read->position < offset) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(sizeof skipped, offset - read->position));
    if (!ReadInputFile(&read->file, skipped, step, &got, &read->why)) read->failed = true;
    if (got == 0) return 0;
    read->position += got;
  }
  if (read->failed || !ReadInputFile(&read->file, buffer, size, &got, &read->why)) {
    read->failed = true;
    return 0;
  }
  read->position += got;
  return got;
}

// The target is a program the stub can start, or a Windows Installer
// package, which sets the flag that has the stub start msiexec.exe for it.
// The special target is not started itself (its companion is), so its
// content is no matter.
bool CheckTargetKind(const PackFile& target, uint32_t* archiveFlags) {
  std::string name = target.storedName.substr(target.storedName.rfind('\\') + 1);
  for (char& c : name) c = UpperAscii(c);
  if (name == LaunchSpecialTargetName) return true;
  TargetRead read;
  if (!OpenInputFile(target.sourcePath, &read.file, &read.why)) return Refused(target.sourcePath, read.why);
  std::string why;
  const TargetKind kind = ClassifyTarget(target.shownName, ReadTarget, &read, &why);
  CloseInputFile(&read.file);
  if (read.failed) return Refused(target.sourcePath, read.why);
  if (kind == TargetKind::Other) return Refused("--target", why);
  if (kind == TargetKind::Installer) *archiveFlags |= ArchiveInstallerTarget;
  return true;
}

// The stored name's directory part (with its backslash) and its file name,
// upper-cased as the stub compares them.
std::pair<std::string, std::string> UpperDirectoryAndName(const std::string& storedName) {
  std::string upper = storedName;
  for (char& c : upper) c = UpperAscii(c);
  const size_t cut = upper.rfind('\\') + 1;
  return {upper.substr(0, cut), upper.substr(cut)};
}

// The special target is never started itself: the stub starts its
// companion from the extraction directory beside it, so a package without
// the companion there always ends in error 42.
bool CheckSpecialCompanion(const std::vector<PackFile>& files, size_t target) {
  const auto special = UpperDirectoryAndName(files[target].storedName);
  if (special.second != LaunchSpecialTargetName) return true;
  const auto companion = std::make_pair(special.first, std::string(LaunchSpecialCompanionName));
  for (const PackFile& file : files)
    if (UpperDirectoryAndName(file.storedName) == companion) return true;
  const std::string& shown = files[target].shownName;
  const size_t cut = shown.rfind('\\');
  const std::string beside = cut == std::string::npos ? "" : " in " + shown.substr(0, cut);
  return Refused("--target", shown + " is never started itself: the stub starts its companion " +
                                 LaunchSpecialCompanionName + " from the same directory, and the package holds none" +
                                 beside + " (the run would end with error 42); pack " + LaunchSpecialCompanionName +
                                 " beside it");
}

// A package without a target ends every run with the stub's error 41:
// said once, with the way to unpack it all the same.
void NoteNoTarget(const PackOptions& options, const Verbosity& verbosity) {
  if (!options.noTarget || verbosity.quiet) return;
  Note(options.output, "a package without a target: the stub unpacks its files and then ends with error 41 "
                       "(exit code 1603 under /Q or with --exit-code); started with /X DIR it extracts them "
                       "without that error");
}

// Arguments only for a target that is started itself, and only as many as
// its command line holds.
bool CheckArguments(const PackOptions& options, const Header& header, const std::vector<PackFile>& files,
                    size_t target) {
  PackProblem problem;
  if (!(options.archiveFlags & ArchiveTargetArguments)) return true;
  // With UTF-8 names the stub's command line holds the UTF-8 forms.
  const PackFile& file = files[target];
  const bool installer = (options.archiveFlags & ArchiveInstallerTarget) != 0;
  if (!file.recordText.empty())
    return CheckTargetArguments(file.recordText, CodePageToUtf8(options.codePage, header.targetArguments), installer,
                                &problem) ||
           Refused(problem);
  return CheckTargetArguments(file.storedName, header.targetArguments, installer, &problem) || Refused(problem);
}

// With --title, the product the package installs is named by it: its
// ProductName and FileDescription ("TITLE Setup") unless --version-info
// gives them, in a stub that has a version record to hold them; and the
// progress window's caption, unless --caption gives one, is that
// FileDescription, in place of the stub's own product line.
void AddTitleDefaults(const std::vector<uint8_t>& stub, const Verbosity& verbosity, PackOptions* options) {
  IdentityListing listing;
  std::string why;
  if (options->title.empty() || !ReadStubIdentity(stub, &listing, &why)) return;
  std::vector<std::pair<std::string, std::string>>& strings = options->identity.versionStrings;
  const auto given = [&](const char* key) {
    return std::find_if(strings.begin(), strings.end(), [&](const auto& s) { return s.first == key; });
  };
  if (!listing.fileVersion.empty()) {
    const std::pair<const char*, std::string> defaults[] = {{"ProductName", options->title},
                                                            {"FileDescription", options->title + " Setup"}};
    for (const auto& entry : defaults)
      if (given(entry.first) == strings.end()) strings.emplace_back(entry.first, entry.second);
  }
  if (options->captionGiven || listing.caption.empty()) return;
  const auto description = given("FileDescription");
  const std::string caption = description != strings.end() ? description->second : options->title + " Setup";
  if (CheckCaption(caption, options->codePage, &why)) options->identity.caption = caption;
  else if (!verbosity.quiet)
    Note("--title", "'" + caption + "' cannot be the progress window's caption (" + why +
                        "); it keeps the stub's own (--caption sets one)");
}

// The stub, with the package's icon, version strings and execution level
// written into its resources when they are given.
bool LoadStub(PackOptions* options, const Verbosity& verbosity, std::vector<uint8_t>* stub, std::string* stubPath) {
  std::string& path = *stubPath;
  std::string why;
  PackProblem problem;
  StubSource source;
  if (!FindStub(*options, &path, &source)) return false;
  if (source == StubSource::BuildTree) Note(path, "the stub, the build tree's (zerud is not installed)");
  else if (verbosity.verbose) Note(path, "the stub");
  if (!ReadWholeFile(path, stub, &why)) return Refused(path, why);
  if (!CheckStub(*stub, path, &problem)) return Refused(problem);
  AddTitleDefaults(*stub, verbosity, options);
  if (!options->icon.empty() && !ReadWholeFile(options->icon, &options->identity.icon, &why))
    return Refused(options->icon, why);
  if (!options->licence.empty()) {
    std::vector<uint8_t> licence;
    if (!ReadWholeFile(options->licence, &licence, &why) || !LicenceText(licence, &options->identity.licence, &why))
      return Refused(options->licence, why);
  }
  if (!ApplyStubIdentity(stub, options->identity, &why))
    return Refused(why.rfind("--icon", 0) == 0 ? options->icon : path, why);
  // An icon's bytes could hold the archive marker.
  if (!CheckStub(*stub, path, &problem)) return Refused(problem);
  return true;
}

// Writes the package through a temporary file that replaces the output
// only once complete; a failure removes it.
int WritePackage(const PackOptions& options, const std::vector<PackFile>& files, size_t target,
                 const Verbosity& verbosity, const PackageRecipe& recipe, uint64_t total) {
  PendingOutput pending;
  std::string why;
  if (!BeginOutput(options.output, &pending, &why)) return Failure(options.output, "cannot create the package: " + why);
  OutputSink sink(&pending);
  ProgressBar bar;
  const bool terminal = !verbosity.quiet && !options.noProgress && StderrIsTerminal();
  StartProgress(&bar, terminal, "zerud: packing " + BaseName(options.output), total);
  PackNotes notes(files, target, verbosity, &bar);
  PackSettings settings;
  settings.level = options.level;
  settings.store = options.store;
  settings.useLzma = options.method == "lzma";
  settings.lzma = options.lzma;
  settings.workers = options.jobs != 0 ? options.jobs : ProcessorCount();
  settings.target = target;
  settings.packageName = options.output;
  PackageStream stream;
  PackProblem problem;
  const bool written = StartPackage(&stream, &sink, recipe, static_cast<uint32_t>(files.size()),
                                    static_cast<uint32_t>(total), &why) &&
                       WritePackRecords(&stream, files, settings, &notes, &problem) &&
                       FinishPackage(&stream, recipe.trailer, true, &why);
  ClearProgress(&bar);
  if (!written) {
    AbandonOutput(&pending);
    if (sink.failed) return Failure(options.output, "cannot write the package: " + sink.failure);
    return problem.what.empty() ? Failure(options.output, why) : Problem(problem);
  }
  if (!CommitOutput(&pending, &why)) return Failure(options.output, "cannot put the package in place: " + why);
  if (verbosity.verbose || terminal)
    Note(options.output, std::to_string(files.size()) + " file" + (files.size() == 1 ? "" : "s") + ", " +
                             GroupedNumber(total) + " bytes, packed into " + GroupedNumber(stream.length) +
                             " with the stub");
  return ExitSuccess;
}

// --depfile: what a build system needs to know to pack again. Written only
// after the package, so that a failed pack leaves the last rules in place.

// A directory as the build system will compare it: without the separators
// a user may type after it ("dist/"), which a rule could not end with.
std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\') && path[path.size() - 2] != ':')
    path.pop_back();
  return path;
}

// The rules, checked before the package is written: every packed file, every
// directory walked, the stub and the icon; each path once.
bool DescribeDependencies(const PackOptions& options, const std::vector<PackFile>& files,
                          const std::vector<std::string>& directories, const std::string& stubPath,
                          std::string* text) {
  if (options.depfile.empty()) return true;
  std::vector<std::string> inputs;
  for (const PackFile& file : files) inputs.push_back(file.sourcePath);
  for (const std::string& directory : directories) inputs.push_back(WithoutTrailingSeparators(directory));
  inputs.push_back(stubPath);
  if (!options.icon.empty()) inputs.push_back(options.icon);
  if (!options.licence.empty()) inputs.push_back(options.licence);
  std::vector<std::string> once;
  for (const std::string& input : inputs)
    if (std::find(once.begin(), once.end(), input) == once.end()) once.push_back(input);
  std::string unwritable;
  if (DependencyRules(options.output, once, text, &unwritable)) return true;
  return Refused(unwritable, "--depfile cannot name a path with a line break");
}

int WriteDependencies(const PackOptions& options, const std::string& text) {
  std::string why;
  if (options.depfile.empty() || WriteDependencyFile(options.depfile, text, &why)) return ExitSuccess;
  return Failure(options.depfile, "cannot write the dependency file: " + why);
}

int RunPack(int argc, char** argv) {
  CommandLine line;
  Verbosity verbosity;
  int status = ExitSuccess;
  if (!ParseCommandWords(PackCommand, argc, argv, kPackOptions, &line, &verbosity, &status)) return status;
  PackOptions options;
  std::string why;
  if (!ReadOptions(line, &options, &why)) return UsageError(PackCommand, why);
  if (options.targets.size() > 1)
    return Failure("--target", "given as '" + options.targets[0] + "' and '" + options.targets[1] +
                                   "'; a package starts one target");
  PackProblem problem;
  Header header;
  if (!ConvertTexts(options, &header, &problem)) return Problem(problem);
  if (!CheckOutputPlace(options.output)) return ExitPackageError;
  std::vector<PackFile> files;
  size_t target = 0;
  PackageRecipe recipe;
  std::vector<std::string> directories;
  std::string stubPath, dependencies;
  if (!PlanFiles(options, verbosity, &files, &target, &directories) ||
      (!options.noTarget && (!CheckTargetKind(files[target], &options.archiveFlags) ||
                             !CheckSpecialCompanion(files, target))) ||
      !CheckArguments(options, header, files, target) || !LoadStub(&options, verbosity, &recipe.stub, &stubPath) ||
      !DescribeDependencies(options, files, directories, stubPath, &dependencies))
    return ExitPackageError;

  // Stored, the sizes are known before reading: a package too large fails now.
  std::vector<uint64_t> sizes;
  uint64_t total = 0;
  for (const PackFile& file : files) sizes.push_back(file.size), total += file.size;
  if (options.store && !CheckReach(options.output, recipe.stub.size(), header, files, sizes)) return ExitPackageError;

  recipe.archiveVersion = static_cast<uint8_t>(options.archiveVersion);
  // Written padded for a signer (WritePackage), so it may be signed.
  recipe.archiveFlags = options.archiveFlags | ArchiveMayBeSigned | (HasUtf8Names(files) ? ArchiveUtf8Names : 0);
  recipe.title = header.title;
  recipe.internetInfoUrl = header.internetUrl;
  recipe.browserInfoUrl = header.browserUrl;
  recipe.defaultDirectory = header.directory;
  recipe.skippedText = header.targetArguments;
  recipe.headerNote = header.note;
  recipe.headerCrc = true;
  NoteCodePage(options, verbosity);
  status = WritePackage(options, files, target, verbosity, recipe, total);
  if (status == ExitSuccess) NoteNoTarget(options, verbosity);
  return status == ExitSuccess ? WriteDependencies(options, dependencies) : status;
}

}  // namespace

const CommandInfo PackCommand = {
    "pack",
    "pack -o PACKAGE [OPTIONS] INPUT...",
    "build a package from the stub and the INPUT files",
    "Builds a package: the stub zerud32.exe with an archive of the INPUT files.\n\n"
    "A directory INPUT adds every file below it under its path relative to the\n"
    "directory (dist/bin/a.exe is stored as bin\\a.exe); a file INPUT is stored\n"
    "under its own name. Symbolic links are followed, to files and directories\n"
    "alike; a link that loops, or that reaches a directory packed already, is an\n"
    "error. Empty directories are left out. Files are stored in the order of\n"
    "their names, so the same inputs give the same package, byte for byte, on\n"
    "Linux and on Windows.\n\n"
    "Options:\n"
    "  -o, --output PACKAGE    the package to write (replaced only once complete)\n"
    "  -t, --target NAME       the program to start after unpacking, by its stored\n"
    "                          name (/ or \\ between directories); required. A\n"
    "                          Windows program, or a Windows Installer package\n"
    "                          (.msi), which the stub installs with msiexec /i.\n"
    "                          QIB_ZAR.EXE is never started itself: its companion\n"
    "                          QIB_ZAR_32.EXE in the same directory is required\n"
    "      --no-target         a package without a program to start: the stub\n"
    "                          ends its run with error 41 after unpacking; the\n"
    "                          package's /X DIR extracts without it\n"
    "      --title TEXT        the product title shown while unpacking\n"
    "      --dir DIR           TEMP (the default): unpack into a fresh temporary\n"
    "                          directory, removed afterwards; anything else: the\n"
    "                          directory offered to the user, where the files\n"
    "                          stay (not registered for deletion at reboot\n"
    "                          unless --reboot-delete)\n"
    "      --keep-files        leave the temporary directory after the program ends\n"
    "      --no-reboot-delete  do not register the unpacked files for deletion at\n"
    "                          the next reboot (the default of a package with a\n"
    "                          --dir other than TEMP: its files are kept)\n"
    "      --reboot-delete     register the unpacked files for deletion at the\n"
    "                          next reboot (the default of a TEMP package); with\n"
    "                          a --dir other than TEMP the installed files go at\n"
    "                          the next restart of Windows\n"
    "      --hidden            keep the progress window hidden\n"
    "      --exit-code         the stub exits with the target's exit code, 1602 when\n"
    "                          the user cancels, 112 when the disk is too full,\n"
    "                          1603 when the run fails otherwise (without it,\n"
    "                          always 0): for software distribution tools\n"
    "      --wait-all          before cleaning up, wait also for every program the\n"
    "                          target started (a setup that hands over to another\n"
    "                          program and ends), not for the target alone\n"
    "      --target-args TEXT  arguments for the target's command line, after its\n"
    "                          name and a blank\n"
    "      --internet-url URL  shown when the Internet components are missing\n"
    "      --browser-url URL   shown when the browser components are missing\n"
    "      --archive-version N the header's version byte (default 2: below 2 both\n"
    "                          component checks run, from 2 on only the one whose\n"
    "                          address is given)\n"
    "      --method METHOD     lzma (the default): LZMA in solid blocks, programs\n"
    "                          and libraries through the x86 branch converter:\n"
    "                          far smaller packages, read by stubs that know the\n"
    "                          method; implode: the files every ZeRud stub reads,\n"
    "                          each imploded where that makes it smaller; store:\n"
    "                          no compression\n"
    "      --level LEVEL       implode: default (or 1), fast, within a few percent\n"
    "                          of max; max (or 9), the smallest, several times\n"
    "                          slower. lzma: the encoder's effort, 0 (fastest)\n"
    "                          to 9 (max, the smallest); default 7, within about\n"
    "                          2 % of 9 at some 1.3 times its speed\n"
    "      --dictionary SIZE   lzma: how far back a match reaches, 4K to 128M\n"
    "                          (default 16M); the stub needs this much memory, or\n"
    "                          the block's size when that is less\n"
    "      --solid-block SIZE  lzma: a block ends after the file that brings it to\n"
    "                          SIZE (default 16M; K, M, G: KiB, MiB, GiB); blocks\n"
    "                          are packed in parallel, files in one block compress\n"
    "                          as one stream\n"
    "      --store             the same as --method store\n"
    "  -j, --jobs N            compress with N workers at once (default: one per\n"
    "                          processor); the package is the same for every N\n"
    "  -v, --verbose           the stub taken; a line per file: its size and how it\n"
    "                          is stored; the directories left out as empty\n"
    "      --stub PATH         the stub to use; without it, the first found of:\n"
    "                          zerud32.exe beside zerud, ../share/zerud/zerud32.exe\n"
    "                          from zerud's directory (where it is installed), and\n"
    "                          for zerud run from its build tree, the build's own\n"
    "                          (said when taken)\n"
    "      --icon FILE.ico     the package's icon: every image of the .ico file\n"
    "      --version-info KEY=VALUE\n"
    "                          a version string shown in the package's properties;\n"
    "                          repeatable. KEY: CompanyName, FileDescription,\n"
    "                          FileVersion, ProductName, ProductVersion,\n"
    "                          LegalCopyright, LegalTrademarks, OriginalFilename,\n"
    "                          InternalName, Comments, PrivateBuild, SpecialBuild.\n"
    "                          FileVersion and ProductVersion take 1 to 4 numbers\n"
    "                          (2.4 is 2.4.0.0) and fill the fixed version too.\n"
    "                          With --title, ProductName defaults to the title and\n"
    "                          FileDescription to 'TITLE Setup'; the manifest's\n"
    "                          assembly identity takes ProductName and\n"
    "                          ProductVersion (else FileVersion), its description\n"
    "                          FileDescription; keys not given keep the stub's\n"
    "                          values\n"
    "      --caption TEXT      the caption of the package's progress window, in\n"
    "                          every language (at most 63 characters); without it\n"
    "                          the FileDescription of --title ('TITLE Setup'),\n"
    "                          and without --title the stub's own\n"
    "      --licence FILE.txt  a licence the user accepts before anything is\n"
    "                          extracted: FILE's text (UTF-8) on a page of its own\n"
    "                          after the integrity check, with 'I accept' and 'I do\n"
    "                          not accept'; declining cancels the run (exit code\n"
    "                          1602 where exit codes are given). Under /Q and /P\n"
    "                          the administrator accepts it, as the log says\n"
    "      --code-page N       the ANSI code page of the customers' Windows, in\n"
    "                          which the title, addresses, directory, target\n"
    "                          arguments and names are written: 1250 to 1258,\n"
    "                          874, 932, 936, 949 or 950 (default 1252, Western)\n"
    "      --execution-level LEVEL\n"
    "                          the rights the package asks for when started:\n"
    "                          asInvoker (the default), highestAvailable or\n"
    "                          requireAdministrator\n"
    "      --no-progress       no progress bar, also on a terminal (for build\n"
    "                          systems); notes and warnings still show\n"
    "      --depfile FILE      also write FILE: a Make rule naming the package and\n"
    "                          every file and directory read (the inputs, the stub,\n"
    "                          the icon), for build systems (CMake's DEPFILE)\n\n"
    "Names and texts are written in the code page of --code-page; texts read right\n"
    "only on Windows systems whose ANSI code page it is (said when a text is not\n"
    "plain ASCII). Names beyond plain ASCII are kept in UTF-8 as well, and the stub\n"
    "creates them as they are on any Windows; a name the stub would refuse is an\n"
    "error.\n"
    "The package's length is a multiple of 8, ready to be code-signed (signtool,\n"
    "osslsigncode); 'zerud test' checks a signed package as the stub does.\n\n"
    "Common options:\n",
    RunPack,
};
