// zerud_mkpkg: builds a package for the end-to-end tests through the
// packer's own archive writer and implode encoder, so that the tests run
// exactly what the packer will write.
//
// Usage:
//   zerud_mkpkg --stub STUB.exe --out PACKAGE [header options] FILE...
// Header options:
//   --title TEXT        the title shown in the status line (default empty)
//   --dir TEXT          the default directory (default TEMP)
//   --flags N           archiveFlags (decimal or 0x hex; default 0)
//   --version N         archiveVersion (default 2)
//   --unpacked N        unpackedSize (default: the sum of the file sizes)
//   --internet-url U, --browser-url U   the two information addresses
//   --skipped-text TEXT the header's last string (the target's arguments
//                       when --flags has bit 17; default empty)
//   --lzma              every file in LZMA records, in solid blocks with the
//                       packer's default settings (--imploded is ignored)
// Files, in package order:
//   --file NAME SOURCE  a file NAME (backslashes between the components)
//                       with the bytes of the host file SOURCE, stored
//   --imploded          the file before it is stored imploded
//   --target            the file before it is the target application
//
// Texts are written as given (bytes; pass code page 1252 for non-ASCII).
// On success it prints where the parts lie, one key=value per line:
//   marker_offset=N
//   first_record_offset=N
//   record=N method=M      (one line per file, in order)
//   size=N                 the package's length
// Exit code 0 on success, 2 for a usage mistake, 1 when the package cannot
// be written.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/format.h"
#include "pack/archive_writer.h"
#include "pack/implode_encoder.h"
#include "pack/lzma_package.h"

namespace {

struct FileOption {
  std::string name;
  std::string source;
  bool imploded = false;
  bool target = false;
};

struct Options {
  std::string stub;
  std::string out;
  PackageRecipe recipe;
  std::vector<FileOption> files;
  bool lzma = false;
};

int Usage(const std::string& why) {
  fprintf(stderr, "zerud_mkpkg: %s\n", why.c_str());
  fprintf(stderr, "usage: zerud_mkpkg --stub STUB --out PACKAGE [--title T] [--dir D] [--flags N]\n"
                  "         [--version N] [--unpacked N] [--internet-url U] [--browser-url U]\n"
                  "         [--skipped-text T] [--lzma]\n"
                  "         (--file NAME SOURCE [--imploded] [--target])...\n");
  return 2;
}

bool ReadBytes(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ParseNumber(const char* text, uint32_t* value) {
  errno = 0;
  char* end = nullptr;
  unsigned long long n = strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || n > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(n);
  return true;
}

// Fills *options from the arguments; an empty result means success,
// otherwise it says what is wrong.
std::string ParseArguments(int argc, char** argv, Options* options) {
  PackageRecipe& recipe = options->recipe;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](int count) -> bool { return i + count < argc; };
    if (arg == "--lzma") {
      options->lzma = true;
    } else if (arg == "--imploded" || arg == "--target") {
      if (options->files.empty()) return arg + " must follow a --file";
      (arg == "--imploded" ? options->files.back().imploded : options->files.back().target) = true;
    } else if (arg == "--file") {
      if (!value(2)) return "--file needs NAME and SOURCE";
      FileOption file;
      file.name = argv[++i];
      file.source = argv[++i];
      options->files.push_back(file);
    } else if (!value(1)) {
      return "unknown option or missing value: " + arg;
    } else if (arg == "--stub") {
      options->stub = argv[++i];
    } else if (arg == "--out") {
      options->out = argv[++i];
    } else if (arg == "--title") {
      recipe.title = argv[++i];
    } else if (arg == "--dir") {
      recipe.defaultDirectory = argv[++i];
    } else if (arg == "--internet-url") {
      recipe.internetInfoUrl = argv[++i];
    } else if (arg == "--browser-url") {
      recipe.browserInfoUrl = argv[++i];
    } else if (arg == "--skipped-text") {
      recipe.skippedText = argv[++i];
    } else if (arg == "--flags" || arg == "--version" || arg == "--unpacked") {
      uint32_t n = 0;
      if (!ParseNumber(argv[++i], &n)) return "not a number: " + std::string(argv[i]);
      if (arg == "--flags") recipe.archiveFlags = n;
      if (arg == "--unpacked") recipe.unpackedSize = n;
      if (arg == "--version") {
        if (n > 0xFF) return "--version takes 0..255";
        recipe.archiveVersion = static_cast<uint8_t>(n);
      }
    } else {
      return "unknown option: " + arg;
    }
  }
  if (options->stub.empty() || options->out.empty()) return "--stub and --out are required";
  return "";
}

bool AddFiles(const std::vector<FileOption>& files, PackageRecipe* recipe) {
  for (const FileOption& file : files) {
    PackageEntry entry;
    entry.name = file.name;
    if (!ReadBytes(file.source, &entry.content)) {
      fprintf(stderr, "zerud_mkpkg: cannot read %s: %s\n", file.source.c_str(), strerror(errno));
      return false;
    }
    if (file.imploded)
      entry.imploded = ImplodeBest(entry.content.data(), entry.content.size(), ImplodeLevel::Default).stream;
    if (file.target) entry.fileFlags |= FileIsTarget;
    recipe->files.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string mistake = ParseArguments(argc, argv, &options);
  if (!mistake.empty()) return Usage(mistake);

  if (!ReadBytes(options.stub, &options.recipe.stub)) {
    fprintf(stderr, "zerud_mkpkg: cannot read the stub %s: %s\n", options.stub.c_str(), strerror(errno));
    return 1;
  }
  if (!AddFiles(options.files, &options.recipe)) return 1;

  std::vector<uint8_t> package;
  std::string error;
  PackageLayout layout;
  const bool built = options.lzma ? BuildLzmaPackage(options.recipe, LzmaSettings(), &package, &error, &layout)
                                  : BuildPackage(options.recipe, &package, &error, &layout);
  if (!built) {
    fprintf(stderr, "zerud_mkpkg: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(options.out, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
  out.close();
  if (!out) {
    fprintf(stderr, "zerud_mkpkg: cannot write %s\n", options.out.c_str());
    return 1;
  }
  printf("marker_offset=%u\n", layout.markerOffset);
  printf("first_record_offset=%u\n", layout.firstRecordOffset);
  for (size_t i = 0; i < layout.recordOffsets.size(); ++i)
    printf("record=%u method=%u\n", layout.recordOffsets[i], layout.storageMethods[i]);
  printf("size=%zu\n", package.size());
  return 0;
}
