// zerud pack, run as the built program: round trips through zerud test and
// zerud extract and through libstorm's explode as an independent decoder,
// byte-identical packages whatever the order of inputs, the header options,
// the input checks and their messages, usage errors, and where the stub is
// looked for.
#include <gtest/gtest.h>
#include <dirent.h>
#include <limits.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "base/format.h"
#include "pack/code_page.h"
#include "pack/implode_encoder.h"
#include "storm_reference.h"

namespace {

// The tool is looked for relative to this test program and not to the working directory. readlink
// writes no terminator, so its return value sets the length. If it fails, the path is empty and
// the result is "/../..", where the runs will not find the tool.
std::string BuildDir() {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/')) + "/../..";  // <build>/tests/unit/zerud_unit_tests
}

// Repeats by count of texts, not of bytes: 100 times a two-byte letter gives 200 bytes. The
// name-length cases depend on this difference. A count of 0 gives an empty string.
std::string Repeated(const std::string& text, size_t times) {
  std::string repeated;
  while (times--) repeated += text;
  return repeated;
}

// Makes one shell word of any text: inside single quotes the shell reads nothing specially, and a
// quote in the text is written as '\''. Names here hold blanks, dollars, hashes and line breaks,
// so paths need it before they enter a command.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What one run left behind. `status` is the exit status, or -1 if the command did not exit
// normally, which keeps a crash apart from the tool's own statuses 1 and 2.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// The tree a test packs: relative path (UTF-8, '/') -> content.
typedef std::map<std::string, Bytes> Tree;

// Creates the directory before each slash, outermost first, and leaves the last component alone:
// "/t/a/b.txt" makes /t and /t/a. The search starts at index 1 so that the slash of an absolute
// path is not taken for an empty name. A directory that exists already makes mkdir fail, which is
// ignored.
void MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0777);
}

// Parents are made before each file, so a tree needs no entries for its directories, and an empty
// directory cannot be expressed. Calling it again on the same root adds to what is there and
// removes nothing.
void WriteTree(const std::string& root, const Tree& tree, bool reversed = false) {
  std::vector<const Tree::value_type*> entries;
  for (const auto& entry : tree) entries.push_back(&entry);
  // Files are created in the opposite order, so the file system may list them differently. The
  // packer's output must not follow that order.
  if (reversed) std::reverse(entries.begin(), entries.end());
  for (const auto* entry : entries) {
    const std::string path = root + "/" + entry->first;
    MakeParents(path);
    WriteBytes(path, entry->second);
  }
}

// Every regular file below `root`, by relative path.
Tree ReadTree(const std::string& root, const std::string& below = "") {
  // `below` is empty or starts with a slash, so it can be appended to `root` as it is; its first
  // character is dropped when a name is built: "/a" and "b" give "a/b". A root that cannot be
  // opened gives an empty tree, and empty directories leave no trace, so comparing trees compares
  // files only.
  Tree tree;
  DIR* dir = opendir((root + below).c_str());
  if (!dir) return tree;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string relative = below.empty() ? name : below.substr(1) + "/" + name;
    struct stat st;
    // stat follows symbolic links, so a link to a directory is walked and a link to a file is read
    // like the file itself. Only trees without link loops may be read this way.
    stat((root + "/" + relative).c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      Tree inner = ReadTree(root, "/" + relative);
      tree.insert(inner.begin(), inner.end());
    } else {
      tree[relative] = ReadBytes(root + "/" + relative);
    }
  }
  closedir(dir);
  return tree;
}

// The smallest file the packer takes as a target: the headers of a PE32
// program for x86 with a window (an executable image, subsystem 2), then
// `tail`.
Bytes TargetProgram(const Bytes& tail = Bytes()) {
  // The headers end at 64 + 24 + 96 = 184 bytes. `tail` follows them directly, so a test can put
  // any content into a target and it will still be taken as a program by its headers.
  Bytes program(0x40 + 24 + 96, 0);
  program[0] = 'M', program[1] = 'Z';
  // Points to the PE signature at 0x40. The file header follows at 0x44 and the optional header at
  // 0x58, which the offsets below are counted from.
  program[0x3C] = 0x40;
  memcpy(&program[0x40], "PE\0\0", 4);
  program[0x44] = 0x4C, program[0x45] = 0x01;        // machine i386
  program[0x56] = 0x02, program[0x57] = 0x01;        // executable image, 32-bit
  program[0x58] = 0x0B, program[0x59] = 0x01;        // PE32
  program[0x58 + 68] = 2;                            // Windows GUI
  program.insert(program.end(), tail.begin(), tail.end());
  return program;
}

// Random content stands for data that does not shrink. The fixed seed keeps packages reproducible,
// and different seeds keep two files of one test from having the same content.
Bytes Random(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
  return bytes;
}

// The number before each line runs through i x 7919 modulo 10007 (0, 7919, 5831, ...), so lines
// repeat in text but not in number and compress well without being trivial. The product is an int:
// counts must stay below about 271,000 or it overflows.
Bytes NumberedLines(int count) {
  std::string text;
  for (int i = 0; i < count; i++) text += std::to_string(i * 7919 % 10007) + " line of text, some of it alike\r\n";
  return TextBytes(text);
}

// Text, a real executable, random bytes, zeros, empty and one-byte files,
// a deep tree, names with blanks and accented letters.
Tree VariedCorpus() {
  // The accented letters and the euro sign all exist in code page 1252, so this corpus needs no
  // UTF-8 names and each stored name can be turned back into its path by PathOfStoredName. A name
  // outside that code page would break the tests that rely on this.
  Tree tree;
  tree["bin/app.exe"] = TargetProgram(ReadBytes("/usr/bin/ls"));
  tree["bin/lib/helper.dll"] = ReadBytes("/usr/bin/true");
  tree["docs/licence.txt"] = ReadBytes("/usr/share/common-licenses/GPL-3");
  tree["docs/read me.txt"] = NumberedLines(300);
  tree["docs/caf\xC3\xA9 cr\xC3\xA8me/\xC3\x9Cn\xC3\xAF \xE2\x82\xAC.txt"] = NumberedLines(40);
  tree["data/random.bin"] = Random(70000, 1);
  tree["data/zeros.bin"] = Bytes(100000, 0);
  tree["data/empty"] = Bytes();
  tree["data/one"] = Bytes(1, 'x');
  tree["data/four"] = TextBytes("abcd");
  tree["a/b/c/d/e/f/g/h/deep.txt"] = NumberedLines(3);
  return tree;
}

// An executable-looking stand-in for the stub, its length not a multiple of 4.
Bytes FakeStub(uint8_t fill = 0x5A) {
  // 4001 is one more than a multiple of 4, so the packer has to add three bytes before the archive
  // starts at 4004. The fill byte lets a test tell which of several stubs went into a package.
  Bytes stub(4001, fill);
  stub[0] = 'M', stub[1] = 'Z';
  return stub;
}

// A package read with this test's own reader, independent of the stub's.
struct Record {
  // One file of the package as its header describes it, with its data still as stored: imploded or
  // plain, according to `method`. The checksum belongs to the unpacked content, not to these
  // bytes.
  std::string name;  // code page 1252
  uint16_t method;
  uint32_t flags;
  uint32_t sequence;
  uint32_t crc;
  Bytes data;
  std::string text;  // the skipped text: the UTF-8 name under ArchiveUtf8Names
};
// What ParsePackage found. The header's size field covers the fixed part, the five strings and the
// note, counted from the marker.
struct Package {
  size_t markerOffset;
  ArchiveFixedHeader header;
  std::vector<std::string> texts;  // title, two addresses, directory, skipped text
  std::string note;                // the header's bytes after its strings
  std::vector<Record> records;
};

// Reads up to the zero byte and leaves `*at` behind it, ready for the next string. If the bytes
// end first, `*at` lands beyond their size, so the header's bounds check after the strings fails.
std::string ReadString(const Bytes& bytes, size_t* at) {
  std::string text;
  while (*at < bytes.size() && bytes[*at] != 0) text += static_cast<char>(bytes[(*at)++]);
  ++*at;
  return text;
}

// The header's CRC note of the package: its tag and the zlib CRC-32 of
// every header byte before the note.
std::string HeaderCrcNote(const Bytes& bytes, const Package& package) {
  // The note comes last in the header, so the checksum covers all that precedes it: the marker,
  // fixed fields, strings and any other note. With a header of 60 bytes and a note of 8, for
  // instance, the first 52 would be covered.
  const size_t covered = package.header.headerSize - ArchiveHeaderCrcNoteSize;
  const uint32_t crc = static_cast<uint32_t>(crc32(0, bytes.data() + package.markerOffset, static_cast<uInt>(covered)));
  std::string note(ArchiveHeaderCrcNoteTag, sizeof ArchiveHeaderCrcNoteTag);
  // The checksum is appended lowest byte first: 0x11223344 becomes 44 33 22 11.
  for (int shift = 0; shift < 32; shift += 8) note += static_cast<char>((crc >> shift) & 0xFF);
  return note;
}

// Walks the package front to back and returns false at the first thing that does not fit, perhaps
// with part of `*package` filled. It appends to the lists, so it needs a fresh Package unless only
// the header is looked at afterwards.
bool ParsePackage(const Bytes& bytes, Package* package) {
  size_t at = 0;
  // The marker is searched at multiples of 4 only, so a package whose stub was not padded to such
  // a length is not recognised. Both words must match, which keeps a chance match of one word from
  // ending the search.
  for (;; at += 4) {
    if (at + sizeof(ArchiveFixedHeader) > bytes.size()) return false;
    if (GetU32(bytes, at) == ArchiveMarkerWord1 && GetU32(bytes, at + 4) == ArchiveMarkerWord2) break;
  }
  package->markerOffset = at;
  // Copied rather than read through a cast pointer, since the bytes need not be aligned for the
  // structure.
  memcpy(&package->header, bytes.data() + at, sizeof package->header);
  at += sizeof package->header;
  for (int i = 0; i < 5; i++) package->texts.push_back(ReadString(bytes, &at));
  const size_t headerEnd = package->markerOffset + package->header.headerSize;
  // The strings must end within the header's stated size and the header within the file. What
  // remains between the two is the note, which is empty if the strings reach the end.
  if (at > headerEnd || headerEnd > bytes.size()) return false;
  package->note.assign(bytes.begin() + at, bytes.begin() + headerEnd);
  at = headerEnd;
  for (uint32_t i = 0; i < package->header.fileCount; i++) {
    RecordFixedHead head;
    if (at + sizeof head > bytes.size()) return false;
    memcpy(&head, bytes.data() + at, sizeof head);
    const size_t start = at;
    at += sizeof head;
    // The braces fill the fields known so far, in the order of the structure; checksum, data and
    // text follow once the rest of the record header has been read. The initializers run left to
    // right, so the name is read before the text.
    Record record{ReadString(bytes, &at), head.storageMethod, head.fileFlags, head.sequenceNumber, 0, {}, {}};
    record.text = ReadString(bytes, &at);
    RecordFixedTail tail;
    memcpy(&tail, bytes.data() + at, sizeof tail);
    at += sizeof tail;
    // The stated header size must equal what was really read: both fixed parts and the two strings
    // with their zeros. A packer that miscounts by one byte fails here, as does a record whose
    // data would run past the end of the file.
    if (at != start + head.recordHeaderSize || at + tail.packedSize > bytes.size()) return false;
    record.crc = tail.fileCrc;
    record.data.assign(bytes.begin() + at, bytes.begin() + at + tail.packedSize);
    at += tail.packedSize;
    package->records.push_back(record);
  }
  // Zero bytes to a length that a code signer need not pad.
  if (bytes.size() % SignedLengthMultiple != 0 || bytes.size() - at >= SignedLengthMultiple) return false;
  // The bytes after the last record must be zero, so nothing unexplained can hide behind the
  // archive. The check above already limits them to less than one multiple.
  return std::all_of(bytes.begin() + at, bytes.end(), [](uint8_t byte) { return byte == 0; });
}

// The UTF-8 path of a stored name; the test's names use few accents.
std::string PathOfStoredName(const std::string& name) {
  // Turns backslashes into slashes and each byte from 0x80 up into UTF-8. The byte 0x80 is the
  // euro sign; the others are taken as having their own value as code point: 0xE9 becomes C3 A9.
  // That is right for 0xA0 and above, which is all the corpus uses besides the euro sign.
  std::string path;
  for (char c : name) {
    const uint8_t u = static_cast<uint8_t>(c);
    if (c == '\\') path += '/';
    else if (u < 0x80) path += c;
    else if (u == 0x80) path += "\xE2\x82\xAC";
    else path += static_cast<char>(0xC0 | (u >> 6)), path += static_cast<char>(0x80 | (u & 0x3F));
  }
  return path;
}

// Each test gets a scratch directory of its own with a fresh fake stub in it, so tests share no
// files. Run starts the tool and collects its output; Pack builds on it and returns the package's
// bytes.
class ZerudPack : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string tool = BuildDir() + "/zerud";

  void SetUp() override { WriteBytes(dir / "stub.exe", FakeStub()); }

  // `program` replaces the built tool, for the test that runs a copy from another directory. The
  // output files are overwritten by each run, and standard input is empty, so a command that asked
  // a question would not hang. The caller has to quote the arguments.
  ToolRun Run(const std::string& arguments, const std::string& program = "") {
    const std::string command = Quoted(program.empty() ? tool : program) + " " + arguments + " >" +
                                Quoted(dir / "stdout") + " 2>" + Quoted(dir / "stderr") + " </dev/null";
    const int status = system(command.c_str());
    const Bytes out = ReadBytes(dir / "stdout"), err = ReadBytes(dir / "stderr");
    return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
                   std::string(err.begin(), err.end())};
  }

  // Packs with the fake stub; the package's bytes, or empty on failure.
  Bytes Pack(const std::string& arguments, const std::string& output = "package.exe") {
    // The stub and output come before the caller's arguments. A failure is recorded here, not
    // fatal, and shows as empty bytes, so a caller that compares two results checks first that one
    // of them is not empty.
    const ToolRun run = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / output) + " " + arguments);
    EXPECT_EQ(run.status, 0) << arguments << "\n" << run.err;
    return run.status == 0 ? ReadBytes(dir / output) : Bytes();
  }
};

// Each level is checked twice over. First the package is read with this file's own parser and
// libstorm, so an error shared by the tool's packer and unpacker would still be seen; then the
// tool's own test and extract commands must accept it.
TEST_F(ZerudPack, RoundTripsAVariedCorpusAtEveryLevel) {
  const Tree corpus = VariedCorpus();
  WriteTree(dir / "src", corpus);
  const struct {
    const char* options;
    bool implodes;
  } levels[] = {{"--method implode", true}, {"--method implode --level max", true}, {"--store", false}};
  for (const auto& level : levels) {
    SCOPED_TRACE(level.options);
    const Bytes bytes = Pack(std::string(level.options) + " --target bin/app.exe " + Quoted(dir / "src"));
    Package package;
    ASSERT_TRUE(ParsePackage(bytes, &package));
    // Code page 1252 needs no note of its own: the header's CRC is all.
    EXPECT_EQ(package.note, HeaderCrcNote(bytes, package));
    // The stub is carried unchanged in front of the archive; only padding up to offset 4004 lies
    // between them.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4001), FakeStub());
    EXPECT_EQ(package.markerOffset, 4004u);

    // Every record, read independently: names sorted bytewise, sequence
    // numbers in order, one target, each CRC over the file, and each
    // imploded stream decoded by libstorm to the file's bytes.
    ASSERT_EQ(package.records.size(), corpus.size());
    uint64_t total = 0;
    size_t imploded = 0;
    for (size_t i = 0; i < package.records.size(); i++) {
      const Record& record = package.records[i];
      SCOPED_TRACE(record.name);
      // Strictly less, so two records of one name would fail as well. std::string compares
      // characters as unsigned bytes, which places accented letters after ASCII.
      if (i > 0) {
        EXPECT_LT(package.records[i - 1].name, record.name);
      }
      // Sequence numbers start at 1 and follow the stored order without gaps.
      EXPECT_EQ(record.sequence, i + 1);
      const auto source = corpus.find(PathOfStoredName(record.name));
      ASSERT_NE(source, corpus.end());
      const Bytes& content = source->second;
      total += content.size();
      EXPECT_EQ(record.flags, source->first == "bin/app.exe" ? FileIsTarget : 0u);
      EXPECT_EQ(record.crc, crc32(0, content.data(), static_cast<uInt>(content.size())));
      if (record.method == StorageImploded) {
        imploded++;
        const storm::Exploded decoded = storm::Explode(record.data);
        EXPECT_EQ(decoded.result, 0u);
        EXPECT_TRUE(decoded.out == content);
        // Imploding is worth a record's while only if it saves bytes, so an imploded stream must
        // be strictly smaller than its file. Empty, one-byte and random files therefore come out
        // stored, as checked below.
        EXPECT_LT(record.data.size(), content.size());
      } else {
        EXPECT_EQ(record.method, StorageStored);
        EXPECT_TRUE(record.data == content);
      }
    }
    // The header's total counts unpacked bytes, whichever method each record uses.
    EXPECT_EQ(package.header.unpackedSize, total);
    // Text and zeros implode; random bytes never shrink and stay stored.
    EXPECT_EQ(imploded > 0, level.implodes);
    if (level.implodes) {
      for (const Record& record : package.records)
        if (record.name == "data\\random.bin" || record.name == "data\\empty" || record.name == "data\\one") {
          EXPECT_EQ(record.method, StorageStored) << record.name;
        }
    }

    ToolRun test = Run("test " + Quoted(dir / "package.exe"));
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_EQ(test.out, dir / "package.exe: OK, " + std::to_string(corpus.size()) + " files\n");
    // Each level extracts into a directory of its own, with blanks replaced by dashes. Were one
    // shared, files left by the level before could stand in for files that this one failed to
    // write.
    std::string out = dir / (std::string("out") + level.options);
    for (char& c : out) c = c == ' ' ? '-' : c;
    ToolRun extract = Run("extract " + Quoted(dir / "package.exe") + " -C " + Quoted(out));
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_TRUE(ReadTree(out) == corpus);
  }
}

// Compares whole packages, so an alias has to agree in each byte. The sizes may be equal: the
// higher level promises only not to be worse.
TEST_F(ZerudPack, TheMaximumLevelIsNeverLargerAndTheAliasesAgree) {
  WriteTree(dir / "src", VariedCorpus());
  const std::string inputs = "--method implode --no-target " + Quoted(dir / "src");
  const Bytes fast = Pack(inputs), best = Pack("--level max " + inputs);
  EXPECT_LE(best.size(), fast.size());
  EXPECT_TRUE(Pack("--level default " + inputs) == fast);
  EXPECT_TRUE(Pack("--level 1 " + inputs) == fast);
  EXPECT_TRUE(Pack("--level 9 " + inputs) == best);
}

// The same inputs give the same bytes: whatever order the files were
// created in, the inputs are named in, or the run.
TEST_F(ZerudPack, PackagesAreByteIdenticalWhateverTheOrder) {
  const Tree corpus = VariedCorpus();
  WriteTree(dir / "one", corpus);
  // The same files as in "one", created in reverse order.
  WriteTree(dir / "two", corpus, true);
  WriteBytes(dir / "extra.txt", TextBytes("extra"));
  const Bytes first = Pack("--target bin/app.exe " + Quoted(dir / "one") + " " + Quoted(dir / "extra.txt"));
  // Pack gives empty bytes on failure, and two empty results would be equal. This rules that out
  // for all the comparisons below.
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(Pack("--target bin/app.exe " + Quoted(dir / "one") + " " + Quoted(dir / "extra.txt")) == first);
  EXPECT_TRUE(Pack("--target bin/app.exe " + Quoted(dir / "extra.txt") + " " + Quoted(dir / "two")) == first);
  // Split over several inputs, named in another order.
  WriteTree(dir / "three/a", {{"b/c/d/e/f/g/h/deep.txt", corpus.at("a/b/c/d/e/f/g/h/deep.txt")}});
  // The deep file is moved to an input of its own, which holds it below "a" again. Names are
  // relative to each input directory, so the two inputs together give the same stored names as the
  // single tree.
  Tree rest = corpus;
  rest.erase("a/b/c/d/e/f/g/h/deep.txt");
  WriteTree(dir / "four", rest);
  // The literal holds two backslashes and the shell leaves one, so the target is named as
  // bin\app.exe here and must mean the same file as bin/app.exe.
  EXPECT_TRUE(Pack("--target bin\\\\app.exe " + Quoted(dir / "extra.txt") + " " + Quoted(dir / "four") + " " +
                   Quoted(dir / "three")) == first);
}

// Files larger than a segment go through the workers in pieces: the bytes
// are those of the encoder's own segmented stream, the same for any number
// of workers, and one that does not shrink is written again stored.
TEST_F(ZerudPack, AnyNumberOfWorkersWritesTheSameSegmentedPackage) {
  Tree corpus = VariedCorpus();
  Bytes text;
  // The text runs beyond two segments by at least 12,345 bytes, so there are whole segments and a
  // last one that is only partly filled.
  while (text.size() < 2 * ImplodeSegmentBytes + 12345) {
    const Bytes lines = NumberedLines(2000);
    text.insert(text.end(), lines.begin(), lines.end());
    // The extra byte depends on the length so far. It shifts each repeat of the lines by one, so
    // the passes do not simply repeat at a fixed distance.
    text.push_back(static_cast<uint8_t>(text.size()));
  }
  corpus["big/text.txt"] = text;
  // Longer than a segment, so it takes the path of the large files, but random, so the result has
  // to be given up and the file written stored.
  corpus["big/random.bin"] = Random(ImplodeSegmentBytes + 5000, 2);
  WriteTree(dir / "src", corpus);
  const std::string inputs = "--method implode --no-target " + Quoted(dir / "src");
  const Bytes one = Pack("-j 1 " + inputs);
  Package package;
  ASSERT_TRUE(ParsePackage(one, &package));
  size_t segmented = 0;
  for (const Record& record : package.records) {
    if (record.name == "big\\text.txt" || record.name == "big\\random.bin") segmented++;
    if (record.name == "big\\text.txt") {
      EXPECT_EQ(record.method, StorageImploded);
      // Compared with the library's own segmented stream, built in one call in this process:
      // splitting the work between workers must leave no trace in the bytes.
      EXPECT_TRUE(record.data == ImplodeSegmented(text.data(), text.size(), ImplodeLevel::Default).stream);
    }
    if (record.name == "big\\random.bin") {
      EXPECT_EQ(record.method, StorageStored);
      EXPECT_TRUE(record.data == corpus["big/random.bin"]);
    }
  }
  // Without this, a misspelt name in the loop would skip the checks for that file and the test
  // would still pass.
  EXPECT_EQ(segmented, 2u);
  // These runs overwrite package.exe, so the extraction below reads the package made with three
  // workers.
  EXPECT_TRUE(Pack("-j2 " + inputs) == one);
  EXPECT_TRUE(Pack("--jobs=3 " + inputs) == one);
  ToolRun extract = Run("extract " + Quoted(dir / "package.exe") + " -C " + Quoted(dir / "out"));
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_TRUE(ReadTree(dir / "out") == corpus);
}

// Checks the options at three places: the raw header fields, the text listing and the JSON
// listing. A second package without the options then pins the defaults.
TEST_F(ZerudPack, HeaderOptionsReachTheHeader) {
  WriteTree(dir / "src", {{"setup.exe", TargetProgram(TextBytes("program"))}});
  const Bytes bytes = Pack("--title 'D\xC3\xA9mo \xE2\x84\xA2' --dir 'C:\\Program Files\\D\xC3\xA9mo' "
                           "--internet-url http://example.com/net --browser-url http://example.com/web "
                           "--archive-version 1 --keep-files --no-reboot-delete --hidden --target setup.exe "
                           "--exit-code --target-args '/quiet \"C:\\D\xC3\xA9mo\"' " +
                           Quoted(dir / "src"));
  Package package;
  ASSERT_TRUE(ParsePackage(bytes, &package));
  EXPECT_EQ(package.header.archiveVersion, 1);
  // ArchiveMayBeSigned appears although no option asked for it; the plain package below has it as
  // its only flag. No flag stands for the target itself, which is marked on its record.
  EXPECT_EQ(package.header.archiveFlags, ArchiveKeepFiles | ArchiveNoRebootDelete | ArchiveHidden | ArchiveExitCode |
                                             ArchiveTargetArguments | ArchiveMayBeSigned);
  // Texts go in as UTF-8 and are stored in code page 1252: the accented e becomes 0xE9 and the
  // trademark sign 0x99. The fifth string holds the target's arguments.
  EXPECT_EQ(package.texts, (std::vector<std::string>{"D\xE9mo \x99", "http://example.com/net", "http://example.com/web",
                                                      "C:\\Program Files\\D\xE9mo", "/quiet \"C:\\D\xE9mo\""}));
  ToolRun listed = Run("list " + Quoted(dir / "package.exe"));
  EXPECT_EQ(listed.status, 0) << listed.err;
  for (const char* line : {"Flags:      keep-files, no-reboot-delete, hidden, exit-code, target-args, may-be-signed\n",
                           "Arguments:  /quiet \"C:\\D\xC3\xA9mo\"\n"})
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << listed.out;
  listed = Run("list --json " + Quoted(dir / "package.exe"));
  // In JSON the quotes and backslashes of the arguments are escaped once more, so one backslash of
  // the command line appears as two in the output and as four in this literal.
  for (const char* line : {"  \"exitCode\": true,\n", "  \"targetArguments\": \"/quiet \\\"C:\\\\D\xC3\xA9mo\\\"\",\n"})
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << listed.out;

  const Bytes plain = Pack("--target setup.exe " + Quoted(dir / "src"));
  Package defaults;
  ASSERT_TRUE(ParsePackage(plain, &defaults));
  EXPECT_EQ(defaults.header.archiveVersion, ArchiveVersionSelectiveChecks);
  EXPECT_EQ(defaults.header.archiveFlags, ArchiveMayBeSigned);  // written padded for a signer
  EXPECT_EQ(defaults.texts, (std::vector<std::string>{"", "", "", "TEMP", ""}));

  ToolRun list = Run("list " + Quoted(dir / "package.exe"));
  EXPECT_EQ(list.status, 0) << list.err;
  for (const char* line : {"Title:      \n", "Directory:  TEMP\n", "Version:    2\n", "Flags:      may-be-signed\n"})
    EXPECT_NE(list.out.find(line), std::string::npos) << line << list.out;
  // Without arguments the text listing leaves the line out altogether, whereas JSON keeps the key
  // and gives it the value null.
  EXPECT_EQ(list.out.find("Arguments:"), std::string::npos) << list.out;
  list = Run("list --json " + Quoted(dir / "package.exe"));
  for (const char* line : {"  \"exitCode\": false,\n", "  \"mayBeSigned\": true,\n", "  \"targetArguments\": null,\n"})
    EXPECT_NE(list.out.find(line), std::string::npos) << line << list.out;
}

// Names beyond code page 1252 go in whole: the package carries each name
// in UTF-8 beside its best ANSI form, and list, test and extract use the
// UTF-8 names.
// Files unpacked into a directory the user keeps are kept over a restart
// unless the package asks otherwise; a TEMP package registers its files.
TEST_F(ZerudPack, OnlyATempPackageRegistersItsFilesForDeletionAtRebootByDefault) {
  WriteTree(dir / "src", {{"setup.exe", TargetProgram(TextBytes("program"))}});
  // Without an option the directory decides: TEMP registers the files, a named directory does not.
  // An explicit option overrides that in both directions, and of two the later one wins.
  const struct {
    const char* options;
    bool registers;
  } cases[] = {
      {"", true},
      {"--no-reboot-delete", false},
      {"--reboot-delete", true},
      {"--dir 'C:\\Program Files\\Acme'", false},
      {"--dir 'C:\\Program Files\\Acme' --no-reboot-delete", false},
      {"--dir 'C:\\Program Files\\Acme' --reboot-delete", true},
      {"--dir 'C:\\Program Files\\Acme' --reboot-delete --no-reboot-delete", false},  // the last one counts
      {"--no-reboot-delete --reboot-delete", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    Package package;
    ASSERT_TRUE(ParsePackage(Pack(std::string(c.options) + " --target setup.exe " + Quoted(dir / "src")), &package));
    // The flag says the opposite of `registers`: it is set when the files are to stay, so
    // registration shows as its absence.
    EXPECT_EQ((package.header.archiveFlags & ArchiveNoRebootDelete) == 0, c.registers);
    const ToolRun listed = Run("list " + Quoted(dir / "package.exe"));
    EXPECT_NE(listed.out.find(c.registers ? "At reboot:  the unpacked files are registered for deletion\n"
                                          : "At reboot:  the unpacked files stay (none registered for deletion)\n"),
              std::string::npos)
        << listed.out;
  }
}

// The progress window's caption of a --title package is its
// FileDescription ("TITLE Setup" unless given); without --title, and with
// --caption, it is not.
TEST_F(ZerudPack, TheTitleGivesTheCaptionUnlessCaptionIsGiven) {
  // The caption and version texts are resources of the stub, which the 4001 filler bytes of the
  // fake one do not have. This test therefore needs the real stub and is skipped, not failed,
  // where none was built.
  const Bytes stub = ReadBytes(ZERUD_TEST_STUB);
  if (stub.empty()) GTEST_SKIP() << "no stub built at " << ZERUD_TEST_STUB << " (the win32 preset builds it)";
  WriteBytes(dir / "stub.exe", stub);
  WriteTree(dir / "src", {{"setup.exe", TargetProgram(TextBytes("program"))}});
  // The stub's own caption, with its two blanks in a row; it is compared as it stands.
  const std::string own = "Vandrel 32 bit  Install Package";
  const struct {
    const char* options;
    std::string caption, description;
  } cases[] = {
      {"--title Acme", "Acme Setup", "Acme Setup"},
      {"--title Acme --version-info 'FileDescription=Acme Installer'", "Acme Installer", "Acme Installer"},
      {"--title Acme --caption 'Acme!'", "Acme!", "Acme Setup"},
      {"", own, "ZeRud self-extracting package"},
      {"--caption 'Acme!'", "Acme!", "ZeRud self-extracting package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    Pack(std::string(c.options) + " --target setup.exe " + Quoted(dir / "src"));
    const ToolRun listed = Run("list " + Quoted(dir / "package.exe"));
    EXPECT_NE(listed.out.find("Caption:    " + c.caption + "\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Manifest:   described as '" + c.description + "'\n"), std::string::npos) << listed.out;
  }
  // A title too long for the window keeps the stub's caption, and says so.
  const ToolRun run = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "package.exe") +
                          " --title " + std::string(60, 't') + " --target setup.exe " + Quoted(dir / "src"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("cannot be the progress window's caption"), std::string::npos) << run.err;
  EXPECT_NE(Run("list " + Quoted(dir / "package.exe")).out.find("Caption:    " + own + "\n"), std::string::npos);
}

TEST_F(ZerudPack, UnicodeNamesRoundTripThroughListTestAndExtract) {
  // The file with three letters after its slash is there on purpose: with two, its ANSI form would
  // be "__\__.txt", the same as that of the other CJK name, and the packer refuses names that
  // share one.
  const Tree corpus = {
      {"Caf\xC3\xA9/readme.txt", TextBytes("accented")},
      {"R\xC3\xA9sum\xC3\xA9 \xE2\x80\x93 notes.txt", TextBytes("en dash")},
      {"docs/Handbuch f\xC3\xBCr Anf\xC3\xA4nger.txt", TextBytes("umlauts")},
      {"\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B/\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt",
       TextBytes("Cyrillic")},
      {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.txt", TextBytes("Greek")},
      {"\xE4\xB8\xAD\xE6\x96\x87/\xE8\xAF\xB4\xE6\x98\x8E.txt", TextBytes("CJK")},
      {"\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAF\xB4\xE6\x98\x8E\xE4\xB9\xA6.txt", TextBytes("another ANSI form")},
      {"\xF0\x9D\x84\x9E.txt", TextBytes("beyond the BMP")},
  };
  WriteTree(dir / "src", corpus);
  const Bytes bytes = Pack("--no-target " + Quoted(dir / "src"));
  Package package;
  ASSERT_TRUE(ParsePackage(bytes, &package));
  EXPECT_TRUE(package.header.archiveFlags & ArchiveUtf8Names);
  // Each record: the UTF-8 name in its skipped text, the ANSI form in its name.
  const std::map<std::string, std::string> ansiForms = {
      {"Caf\xC3\xA9\\readme.txt", "Caf\xE9\\readme.txt"},
      {"R\xC3\xA9sum\xC3\xA9 \xE2\x80\x93 notes.txt", "R\xE9sum\xE9 \x96 notes.txt"},
      {"docs\\Handbuch f\xC3\xBCr Anf\xC3\xA4nger.txt", "docs\\Handbuch f\xFCr Anf\xE4nger.txt"},
      {"\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B\\\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt",
       "_________\\_____.txt"},
      {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.txt", "________.txt"},
      {"\xE4\xB8\xAD\xE6\x96\x87\\\xE8\xAF\xB4\xE6\x98\x8E.txt", "__\\__.txt"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\\\xE8\xAF\xB4\xE6\x98\x8E\xE4\xB9\xA6.txt", "__\\___.txt"},
      {"\xF0\x9D\x84\x9E.txt", "_.txt"},
  };
  // Equal counts, together with the lookup of each record below, show that the package holds these
  // names and no others, since its names are distinct.
  ASSERT_EQ(package.records.size(), ansiForms.size());
  for (const Record& record : package.records) {
    SCOPED_TRACE(record.text);
    // Looked up by the UTF-8 name. In the ANSI form each character outside code page 1252 becomes
    // one underscore, counted by characters: nine Cyrillic letters give nine, and the character
    // beyond the BMP gives one although it takes four bytes in UTF-8.
    const auto form = ansiForms.find(record.text);
    ASSERT_NE(form, ansiForms.end());
    EXPECT_EQ(record.name, form->second);
  }

  ToolRun list = Run("list " + Quoted(dir / "package.exe"));
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("Flags:      may-be-signed, utf8-names\n"), std::string::npos) << list.out;
  for (const auto& file : corpus) {
    std::string shown = file.first;
    // Listings show names as stored, with backslashes, while the corpus uses slashes.
    std::replace(shown.begin(), shown.end(), '/', '\\');
    EXPECT_NE(list.out.find(" " + shown + "\n"), std::string::npos) << shown << "\n" << list.out;
  }
  list = Run("list --json " + Quoted(dir / "package.exe"));
  EXPECT_NE(list.out.find("  \"utf8Names\": true,\n"), std::string::npos) << list.out;
  // The name's single backslash is doubled by JSON and doubled again by this literal.
  EXPECT_NE(list.out.find("{\"name\": \"\xE4\xB8\xAD\xE6\x96\x87\\\\\xE8\xAF\xB4\xE6\x98\x8E.txt\""), std::string::npos)
      << list.out;

  ToolRun test = Run("test " + Quoted(dir / "package.exe"));
  EXPECT_EQ(test.status, 0) << test.err;
  EXPECT_EQ(test.out, dir / "package.exe: OK, 8 files\n");
  ToolRun extract = Run("extract " + Quoted(dir / "package.exe") + " -C " + Quoted(dir / "out"));
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_TRUE(ReadTree(dir / "out") == corpus);

  // Plain ASCII names keep the package as it always was.
  WriteTree(dir / "ascii", {{"bin/app.exe", TargetProgram()}});
  Package ascii;
  ASSERT_TRUE(ParsePackage(Pack("--target bin/app.exe " + Quoted(dir / "ascii"), "ascii.exe"), &ascii));
  // The flag depends on the names alone. Without it the record's second string stays empty, so
  // such a package gains nothing but that string's zero byte.
  EXPECT_FALSE(ascii.header.archiveFlags & ArchiveUtf8Names);
  ASSERT_EQ(ascii.records.size(), 1u);
  EXPECT_EQ(ascii.records[0].text, "");
}

// A package in another code page: its names and texts are written in it
// (the header notes which), said once with the systems it reads right on,
// and read back in it by list, test and extract.
TEST_F(ZerudPack, APackageInAnotherCodePageReadsBackInIt) {
  // One single-byte and one double-byte code page. The stored names are written out as bytes, so
  // the conversion is checked against known values and not against itself.
  const struct {
    const char* codePage;
    Tree tree;
    const char* title;
    std::string storedName;  // of the other file, as the package holds it
    const char* readers;
  } cases[] = {
      {"1251", {{"setup.exe", TargetProgram()}, {"\xD0\xB4\xD0\xBE\xD0\xBA/\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB.txt", TextBytes("1251")}},
       "\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0", "\xE4\xEE\xEA\\\xD4\xE0\xE9\xEB.txt",
       "(Cyrillic: Russian, Ukrainian"},
      {"932", {{"setup.exe", TargetProgram()}, {"\xE8\xAA\xAC\xE6\x98\x8E/\xE3\x81\xAF\xE3\x81\x98\xE3\x82\x81\xE3\x81\xAB.txt", TextBytes("932")}},
       "\xE3\x82\xBB\xE3\x83\x83\xE3\x83\x88", "\x90\xE0\x96\xBE\\\x82\xCD\x82\xB6\x82\xDF\x82\xC9.txt", "(Japanese)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    // Each code page has its own source and output directories, so the files of the first cannot
    // turn up in the results of the second.
    const std::string src = dir / (std::string("src") + c.codePage), out = dir / (std::string("out") + c.codePage);
    WriteTree(src, c.tree);
    const ToolRun packed = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "package.exe") +
                               " --code-page " + c.codePage + " --title " + Quoted(c.title) + " --target setup.exe " +
                               Quoted(src));
    ASSERT_EQ(packed.status, 0) << packed.err;
    // The message ends differently for the two cases: the table holds only the start of the
    // Cyrillic list, recognised by the C after its bracket, and the rest is added here.
    EXPECT_EQ(packed.err, std::string("zerud: --title: '") + c.title + "' is written in code page " + c.codePage +
                              ": it reads right on Windows systems whose ANSI code page is " + c.codePage + " " +
                              c.readers + (c.readers[1] == 'C' ? ", Belarusian, Bulgarian, Serbian, ...)" : "") +
                              "; elsewhere it shows other characters (zerud pack --code-page chooses)\n");
    Package package;
    const Bytes bytes = ReadBytes(dir / "package.exe");
    ASSERT_TRUE(ParsePackage(bytes, &package));
    ASSERT_EQ(package.records.size(), 2u);
    // setup.exe starts with 0x73, the other names with 0xE4 and 0x90, so bytewise the program
    // comes first in both packages.
    EXPECT_EQ(package.records[1].name, c.storedName);  // after setup.exe: names sort bytewise
    // The tag is followed by the code page as a 16-bit number, low byte first: 1251 is 0x04E3 and
    // gives E3 04, 932 is 0x03A4 and gives A4 03. The checksum note stands behind it and covers
    // it.
    EXPECT_EQ(package.note, std::string("ZRcp") + static_cast<char>(atoi(c.codePage) & 0xFF) +
                                static_cast<char>(atoi(c.codePage) >> 8) + HeaderCrcNote(bytes, package));
    EXPECT_EQ(package.texts[0], Utf8ToCodePage(atoi(c.codePage), c.title).text);

    const ToolRun listed = Run("list " + Quoted(dir / "package.exe"));
    EXPECT_NE(listed.out.find(std::string("Title:      ") + c.title + "\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(std::string("Code page:  ") + c.codePage + "\n"), std::string::npos) << listed.out;
    const ToolRun tested = Run("test " + Quoted(dir / "package.exe"));
    EXPECT_EQ(tested.status, 0) << tested.err;
    const ToolRun extracted = Run("extract " + Quoted(dir / "package.exe") + " -C " + Quoted(out));
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    // The tree compares UTF-8 paths, so this shows that the names came back out of the code page
    // without loss.
    EXPECT_TRUE(ReadTree(out) == c.tree);
  }
}

// A Windows Installer package as the target: known by its content (the
// compound file's root storage of the installer's class), whatever its
// name; its flag is set and listed. Arguments must leave room for
// msiexec's command line with the longest path.
TEST_F(ZerudPack, AWindowsInstallerPackageAsTargetSetsItsFlag) {
  // Three sectors of 512 bytes: the header, the directory in sector 0 at offset 512, and one more
  // of zeros. The rest stays zero, which also gives sector 0 as the directory's start.
  Bytes msi(3 * 512, 0);
  const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  const uint8_t installerClass[16] = {0x84, 0x10, 0x0C, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  memcpy(msi.data(), signature, sizeof signature);
  msi[0x1E] = 9;  // 512-byte sectors; the directory starts at sector 0, after the header
  // The class of the root storage lies at byte 0x50 of the first directory entry.
  memcpy(&msi[512 + 0x50], installerClass, sizeof installerClass);
  WriteTree(dir / "src", {{"Product Setup.bin", msi}, {"readme.txt", TextBytes("r")}});
  Package package;
  // The file is named .bin so that only its content can identify it. The blank in its name checks
  // in passing that the target is matched as a whole.
  ASSERT_TRUE(ParsePackage(Pack("--exit-code --target 'Product Setup.bin' --target-args /qn " + Quoted(dir / "src")),
                           &package));
  EXPECT_EQ(package.header.archiveFlags & ArchiveInstallerTarget, ArchiveInstallerTarget);
  const ToolRun listed = Run("list " + Quoted(dir / "package.exe"));
  EXPECT_NE(listed.out.find("Flags:      exit-code, target-args, may-be-signed, installer-target\n"), std::string::npos)
      << listed.out;
  EXPECT_NE(Run("list --json " + Quoted(dir / "package.exe")).out.find("  \"installerTarget\": true,\n"),
            std::string::npos);

  // A program is no installer; nor is an installer's class elsewhere.
  WriteTree(dir / "program", {{"setup.exe", TargetProgram(msi)}});
  // This program carries the whole installer file behind its headers. The signature does not stand
  // at the start of the file, so the flag must stay clear.
  ASSERT_TRUE(ParsePackage(Pack("--target setup.exe " + Quoted(dir / "program")), &package));
  EXPECT_EQ(package.header.archiveFlags & ArchiveInstallerTarget, 0u);
  EXPECT_NE(Run("list --json " + Quoted(dir / "package.exe")).out.find("  \"installerTarget\": false,\n"),
            std::string::npos);

  // msiexec.exe /i "<259 characters>" and the arguments fit 4,095 characters.
  const ToolRun tooLong = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "long.exe") +
                              " --target 'Product Setup.bin' --target-args " + std::string(4095 - 17 - 259 - 1 + 1, 'a') +
                              " " + Quoted(dir / "src"));
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_EQ(tooLong.err, "zerud: --target-args: the target's command line would be 4,096 characters; the stub starts "
                         "programs with at most 4,095\n");
  EXPECT_EQ(Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "long.exe") +
                " --target 'Product Setup.bin' --target-args " + std::string(4095 - 17 - 259 - 1, 'a') + " " +
                Quoted(dir / "src"))
                .status,
            0);
}

// The special target packs with its companion beside it, in any letter
// case; a package without a target says once how the stub ends it.
TEST_F(ZerudPack, TheSpecialTargetNeedsItsCompanionAndNoTargetSaysWhatTheStubDoes) {
  // The two names are spelt in mixed case to show that the match ignores it. The first file holds
  // plain text and not a program, which is accepted because it is not the one that gets started.
  WriteTree(dir / "src", {{"tools/qib_zar.exe", TextBytes("special")}, {"tools/Qib_Zar_32.exe", TargetProgram()}});
  ToolRun run = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "p.exe") +
                    " --target tools/qib_zar.exe " + Quoted(dir / "src"));
  EXPECT_EQ(run.status, 0) << run.err;
  // An empty error output means more than success here: a package with a target must not print the
  // notice that one without a target gets.
  EXPECT_EQ(run.err, "");
  run = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "p.exe") + " --no-target " +
            Quoted(dir / "src"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zerud: " + dir / "p.exe" + ": a package without a target: the stub unpacks its files and then "
                     "ends with error 41 (exit code 1603 under /Q or with --exit-code); started with /X DIR it "
                     "extracts them without that error\n");
  // --quiet drops the notice and changes nothing else that is checked.
  run = Run("pack --quiet --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "p.exe") + " --no-target " +
            Quoted(dir / "src"));
  EXPECT_EQ(run.err, "");
}

// Bad inputs: exit status 1, one message of the form "zerud: what: why",
// and no package (nor a temporary file) left behind.
TEST_F(ZerudPack, InputChecksExplainThemselves) {
  const struct {
    const char* what;
    // A trailing slash asks for an empty directory. File content is chosen by the name further
    // down.
    std::vector<std::string> files;  // created below dir/in holding their names (a .exe as a program),
                                     // '/' for directories
    std::string arguments;           // after "pack --stub STUB -o OUT"
    // The whole error output if it starts with "zerud: ", otherwise a part that must occur in it.
    // Parts are used where the full text would only add length.
    std::string message;
  } cases[] = {
      {"a device name", {"aux.c"}, "--no-target in", "zerud: in/aux.c: the stub cannot extract a file stored as 'aux.c': 'aux.c' names the Windows device AUX\n"},
      {"a trailing dot", {"d/notes."}, "--no-target in", "zerud: in/d/notes.: the stub cannot extract a file stored as 'd\\notes.': 'notes.' ends in a dot, which Windows drops\n"},
      {"a colon", {"a:b"}, "--no-target in", "zerud: in/a:b: the stub cannot extract a file stored as 'a:b': it holds ':', which Windows forbids in names\n"},
      {"a backslash", {"back\\slash"}, "--no-target in", "zerud: in/back\\slash: the name holds a backslash, which separates directories in a package\n"},
      {"a control character", {"tab\tname"}, "--no-target in", "zerud: in/tab\\x09name: the stub cannot extract a file stored as 'tab\\x09name': it holds the control character 0x09\n"},
      {"Latin-1 bytes", {"caf\xE9"}, "--no-target in", "zerud: in/caf\\xe9: the name is not valid UTF-8 (byte 0xE9 at offset 3)\n"},
      {"no code page 1252 form, and a device", {"\xE6\x97\xA5/aux.c"}, "--no-target in", "zerud: in/\xE6\x97\xA5/aux.c: the stub cannot extract a file stored as '\xE6\x97\xA5\\aux.c': 'aux.c' names the Windows device AUX\n"},
      {"a name too long", {std::string(200, 'd') + "/" + std::string(60, 'f')}, "--no-target in", "bytes long; the stub's paths hold 259 characters, so at most 255 fit\n"},
      {"a Unicode name too long", {Repeated("\xD0\x94", 100) + "/" + Repeated("\xF0\x9D\x84\x9E", 50) + "/" + std::string(54, 'f')}, "--no-target in", "zerud: in/" + Repeated("\xD0\x94", 100) + "/" + Repeated("\xF0\x9D\x84\x9E", 50) + "/" + std::string(54, 'f') + ": the stored name '" + Repeated("\xD0\x94", 100) + "\\" + Repeated("\xF0\x9D\x84\x9E", 50) + "\\" + std::string(54, 'f') + "' is 256 UTF-16 units long, as Windows counts; the stub's paths hold 259 characters, so at most 255 fit\n"},
      {"two files, one name", {"a/x.txt", "b/x.txt"}, "--no-target in/a in/b", "zerud: in/b/x.txt: stored as 'x.txt', as is in/a/x.txt; two files cannot share a name; rename one of them\n"},
      {"names alike but for case", {"README", "readme"}, "--no-target in", "zerud: in/readme: stored as 'readme', which differs from 'README' (in/README) only in letter case; Windows would extract both to the same file; rename one of them\n"},
      {"a file where a directory must be", {"bin", "d/bin/x.exe"}, "--no-target in/bin in/d", "zerud: in/d/bin/x.exe: stored as 'bin\\x.exe', inside a directory 'bin' that in/bin takes as a file name; rename one of them\n"},
      {"two targets", {"a.exe", "b.exe"}, "--target a.exe --target b.exe in", "zerud: --target: given as 'a.exe' and 'b.exe'; a package starts one target\n"},
      {"a target not packed", {"bin/a.exe"}, "--target c.exe in", "zerud: --target: 'c.exe' is not among the packed files (targets are named as stored, relative to each input directory)\n"},
      {"a target in other case", {"bin/a.exe"}, "--target BIN/A.EXE in", "zerud: --target: 'BIN/A.EXE' is not among the packed files; did you mean 'bin\\a.exe'?\n"},
      {"a title too long", {"a"}, "--no-target --title " + std::string(70000, 't') + " in", "zerud: header: the title, addresses, directory and target arguments make a header of 70,044 bytes; its 16-bit size allows at most 65,535\n"},
      {"the special target without its companion", {"d/Qib_Zar.exe", "QIB_ZAR_32.EXE"}, "--target d/Qib_Zar.exe in", "zerud: --target: d\\Qib_Zar.exe is never started itself: the stub starts its companion QIB_ZAR_32.EXE from the same directory, and the package holds none in d (the run would end with error 42); pack QIB_ZAR_32.EXE beside it\n"},
      {"arguments for the special target", {"d/Qib_Zar.exe", "d/qib_zar_32.exe"}, "--target d/Qib_Zar.exe --target-args x in", "zerud: --target-args: the target 'd\\Qib_Zar.exe' is never started itself: its companion QIB_ZAR_32.EXE is, with a command line of its own\n"},
      {"arguments beyond the stub's command line", {"d/app.exe"}, "--target d/app.exe --target-args " + std::string(4088, 'a') + " in", "zerud: --target-args: the target's command line would be 4,096 characters; the stub starts programs with at most 4,095\n"},
      {"arguments beyond the stub's command line in UTF-8", {"d/\xD0\x94.exe"}, "--target d/\xD0\x94.exe --target-args " + Repeated("\xC3\xA9", 2046) + " in", "zerud: --target-args: the target's command line would be 4,099 characters; the stub starts programs with at most 4,095\n"},
      {"a missing input", {}, "--no-target in/nothing", "zerud: in/nothing: No such file or directory\n"},
      {"an unreadable input", {}, "--no-target /proc/self/mem", "zerud: /proc/self/mem: Input/output error\n"},
      {"a file longer than its size said", {}, "--no-target /proc/version", "zerud: /proc/version: changed while it was being packed\n"},
      {"no files at all", {"empty/", "also/empty/"}, "--no-target in", "zerud: inputs: no files to pack\n"},
      {"a missing stub", {"a"}, "--no-target --stub in/none.exe in", "zerud: in/none.exe: No such file or directory\n"},
      {"a package as the stub", {"a"}, "--no-target --stub package.exe in", "zerud: package.exe: holds an archive marker at offset 4,004, so the stub would never find the package's own archive (is it a package rather than the stub?)\n"},
      {"a title not in the code page", {"a"}, "--no-target --title '\xE2\x9C\x93' in", "zerud: --title: the text holds '\xE2\x9C\x93' (U+2713), which code page 1252 cannot represent\n"},
      {"every Unicode name the stub refuses", {"\xE6\x97\xA5.", "ok.txt", "sub/\xE2\x9C\x93 "}, "--no-target in", "zerud: in/sub/\xE2\x9C\x93 : the stub cannot extract a file stored as 'sub\\\xE2\x9C\x93 ': '\xE2\x9C\x93 ' ends in a blank, which Windows drops\nzerud: in/\xE6\x97\xA5.: the stub cannot extract a file stored as '\xE6\x97\xA5.': '\xE6\x97\xA5.' ends in a dot, which Windows drops\n"},
      {"a target named without its folder", {"bin/setup.exe"}, "--target setup.exe in", "zerud: --target: 'setup.exe' is not among the packed files; did you mean 'bin\\setup.exe'?\n"},
      {"TEMP in another case", {"a"}, "--no-target --dir temp in", "zerud: --dir: 'temp' is not TEMP: only TEMP, in capitals, means a fresh temporary directory, and any other text is the directory offered to the user; give --dir TEMP\n"},
      {"a directory the stub would not expand", {"a"}, "--no-target --dir '%ProgramFiles%\\Acme' in", "zerud: --dir: '%ProgramFiles%\\Acme' holds an environment variable, which the stub never expands: the user would be offered the text as it stands; give TEMP, or an absolute Windows path such as C:\\Acme\n"},
      {"Cyrillic names alike but for case", {"\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB", "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB"}, "--no-target --code-page 1251 in", "only in letter case; Windows would extract both to the same file; rename one of them\n"},
      {"a document as the target", {"README.txt"}, "--target README.txt in", "zerud: --target: 'README.txt' is not a Windows program: a target must be a .exe the stub can start, or a Windows Installer package (.msi); to open a document or run a script, pack a small program that does so and make it the target\n"},
      {"a script", {"setup.bat"}, "--target setup.bat in", "--target: 'setup.bat' is not a Windows program: "},
      {"a title not in the chosen code page", {"a"}, "--no-target --code-page 1251 --title '\xCE\xA9mega' in", "zerud: --title: the text holds '\xCE\xA9' (U+03A9), which code page 1251 cannot represent\n"},
      {"a directory whose bytes hold a backslash", {"a"}, "--no-target --code-page 932 --dir 'C:\\\xE3\x82\xBD' in", "--dir: 'C:\\\xE3\x82\xBD' holds '\xE3\x82\xBD', which code page 932 writes with the byte 0x5C"},
      {"a signed stub", {"a"}, "--no-target --stub signed.exe in", "zerud: signed.exe: is code-signed (a signature of 1,024 bytes); the package would carry that signature broken. Give the unsigned stub, and sign the finished package, never the stub\n"},
  };
  WriteTree(dir / "src", {{"x", TextBytes("x")}});
  // In the case that names package.exe as its stub, the search for a marker must find the one this
  // pack writes at offset 4004.
  Pack("--no-target " + Quoted(dir / "src"));  // package.exe, a stub for one case
  WriteBytes(dir / "signed.exe", PeStub(0x400, 1024));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with empty directories, so a file of the case before cannot cause the error
    // or be counted as output.
    ASSERT_EQ(system(("rm -rf " + Quoted(dir / "in") + " " + Quoted(dir / "out")).c_str()), 0);
    mkdir((dir / "in").c_str(), 0777);
    mkdir((dir / "out").c_str(), 0777);
    for (const std::string& file : c.files) {
      // Makes the directories above the file, and for a name with a trailing slash the named
      // directory too.
      MakeParents(dir / "in/" + file);
      // Names in lower-case .exe get program headers, so a case about targets gets past the check
      // for a Windows program and reaches the check it is meant for. Each file holds its own name,
      // so no two have the same content.
      if (file.back() == '/') mkdir((dir / "in/" + file).c_str(), 0777);
      else if (file.size() > 4 && file.compare(file.size() - 4, 4, ".exe") == 0)
        WriteBytes(dir / "in/" + file, TargetProgram(TextBytes(file)));
      else WriteBytes(dir / "in/" + file, TextBytes(file));
    }
    // Run inside the scratch directory with relative paths, so the messages can be written out in
    // the table without its name. A case that needs another stub gives --stub again, and the later
    // one counts.
    const std::string command = "cd " + Quoted(dir.path) + " && " + Quoted(tool) + " pack --stub stub.exe -o out/p.exe " +
                                c.arguments + " 2>stderr";
    const int status = system(command.c_str());
    const Bytes err = ReadBytes(dir / "stderr");
    const std::string message(err.begin(), err.end());
    // Status 1 is for bad inputs; wrong usage ends with 2.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    if (c.message.compare(0, 7, "zerud: ") == 0) {
      EXPECT_EQ(message, c.message);
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // ReadTree also returns files whose names start with a dot, so a temporary package left behind
    // would be counted.
    EXPECT_EQ(ReadTree(dir / "out").size(), 0u) << "something was written";
  }
}

// One voice for a bad file: list, test and extract say the same of it,
// "not a ZeRud package" for a file without an archive (with the stub's
// error 5 for a Windows program), and for a damaged package the error the
// stub meets first (its checksum, before a record's stream or the tool's
// own bounds).
TEST_F(ZerudPack, ListTestAndExtractSayTheSameOfABadFile) {
  // data.bin sorts before notes.txt, so the text is the last record and the end of the file
  // belongs to it. The damage below depends on that order.
  WriteTree(dir / "src", {{"notes.txt", NumberedLines(3000)}, {"data.bin", Random(20000, 3)}});
  const Bytes sound = Pack("--method implode --no-target " + Quoted(dir / "src"));
  Package package;
  ASSERT_TRUE(ParsePackage(sound, &package));
  ASSERT_EQ(package.records[1].method, StorageImploded);  // notes.txt
  // 2,000 bytes are missing from the end, which takes part of the last record's data with it.
  Bytes cut(sound.begin(), sound.end() - 2000);
  // One bit is changed 3,000 bytes before the end. Only a checksum or the decoder can notice it,
  // since all sizes still agree.
  Bytes flipped = sound;
  flipped[sound.size() - 3000] ^= 0x10;  // in notes.txt's imploded data
  // Only the signature of a compound file and zeros: enough to show that a file that is neither a
  // package nor a program gets the shorter message.
  Bytes installer(512, 0);
  const uint8_t compoundFile[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(compoundFile), std::end(compoundFile), installer.begin());
  const std::string checksum =
      "Error ZRK013 : Corrupt Archive. Checksum failed. The archive has been damaged or altered. Try downloading a "
      "new copy.\n  " + dir / "bad.exe" + "\n";
  const struct {
    const char* what;
    Bytes file;
    std::string message;  // after "zerud: PATH: "
  } cases[] = {
      {"a Windows Installer package", installer, "not a ZeRud package (nor a Windows program)\n"},
      {"a stub without an archive", FakeStub(),
       "not a ZeRud package: a Windows program without an archive, which the stub would report as Error ZRK005\n"},
      {"a truncated package", cut, checksum},
      {"a flipped byte", flipped, checksum},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(dir / "bad.exe", c.file);
    // list does not unpack anything, yet it must report the same damage as the other two, so it
    // has to verify the checksum as well.
    for (const std::string& command : {std::string("list "), std::string("test "), "extract -C " + Quoted(dir / "out") + " "}) {
      const ToolRun run = Run(command + Quoted(dir / "bad.exe"));
      EXPECT_EQ(run.status, 1) << command;
      // Nothing may be printed before the error: half a listing on standard output could be taken
      // for a whole one by a script.
      EXPECT_EQ(run.out, "") << command;
      EXPECT_EQ(run.err, "zerud: " + dir / "bad.exe" + ": " + c.message) << command;
    }
  }
}

// Windows compares names by the simple upper-case mapping of each UTF-16
// unit: pairs it folds to one file are refused, pairs it keeps apart are
// packed, each in a code page that holds it where one does.
TEST_F(ZerudPack, NamesClashExactlyWhereWindowsFoldsThemToOneFile) {
  const struct {
    const char* what;
    const char* first;
    const char* second;
    int codePage;
    bool oneFile;
  } cases[] = {
      {"dz with caron", "\xC7\x86", "\xC7\x84", 1252, true},                // ǆ Ǆ
      {"its title case", "\xC7\x85", "\xC7\x86", 1252, true},               // ǅ ǆ
      {"a with caron", "\xC7\x8E", "\xC7\x8D", 1252, true},                 // ǎ Ǎ
      {"s with comma below", "\xC8\x99", "\xC8\x98", 1250, true},           // ș Ș
      {"a with dot below", "\xE1\xBA\xA1", "\xE1\xBA\xA0", 1258, true},    // ạ Ạ
      {"Armenian", "\xD5\xA1", "\xD4\xB1", 1252, true},                     // ա Ա
      {"Georgian", "\xE1\x83\x90", "\xE1\xB2\x90", 1252, true},            // ა Ა
      {"Georgian Nuskhuri", "\xE2\xB4\x80", "\xE1\x82\xA0", 1252, true},   // ⴀ Ⴀ
      {"Glagolitic", "\xE2\xB0\xB0", "\xE2\xB0\x80", 1252, true},          // ⰰ Ⰰ
      {"Roman numeral", "\xE2\x85\xB0", "\xE2\x85\xA0", 1252, true},       // ⅰ Ⅰ
      {"circled letter", "\xE2\x93\x90", "\xE2\x92\xB6", 1252, true},      // ⓐ Ⓐ
      {"dotless i", "\xC4\xB1", "I", 1254, true},                            // ı I
      {"final sigma", "\xCF\x82", "\xCF\x83", 1253, true},                  // ς σ
      {"final sigma and capital", "\xCF\x82", "\xCE\xA3", 1253, true},      // ς Σ
      {"micro sign", "\xC2\xB5", "\xCE\x9C", 1252, true},                   // µ Μ
      {"sharp s", "\xC3\x9F", "\xE1\xBA\x9E", 1252, false},                // ß ẞ
      {"ligature ff", "\xEF\xAC\x80", "FF", 1252, false},                   // ﬀ FF
      {"dz as two letters", "\xC7\x86", "d\xC5\xBE", 1250, false},          // ǆ dž
      {"dotted capital I", "\xC4\xB0", "i", 1254, false},                    // İ i
      {"dotted and dotless", "\xC4\xB0", "\xC4\xB1", 1254, false},          // İ ı
      {"dotted capital and I", "\xC4\xB0", "I", 1254, false},                // İ I
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous pair must go, or its files would be packed along with the next.
    ASSERT_EQ(system(("rm -rf " + Quoted(dir / "in") + " " + Quoted(dir / "p.exe")).c_str()), 0);
    // The names differ on the Linux file system in each case, so both files exist and the decision
    // is left to the packer.
    WriteTree(dir / "in", {{std::string(c.first) + ".txt", TextBytes("1")}, {std::string(c.second) + ".txt", TextBytes("2")}});
    const ToolRun run = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "p.exe") +
                            " --code-page " + std::to_string(c.codePage) + " --no-target " + Quoted(dir / "in"));
    if (c.oneFile) {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find("only in letter case; Windows would extract both to the same file; rename one of them"),
                std::string::npos)
          << run.err;
    } else {
      // Success also shows that the ANSI forms differ: where the code page lacks one of the
      // letters it becomes an underscore, and the other name keeps its own letter.
      EXPECT_EQ(run.status, 0) << run.err;
    }
  }
}

// The stub refuses a path longer than 259 characters rather than cut it, so
// pack refuses a name that would not fit below the package's extraction
// directory, and says how long that directory may be for it.
TEST_F(ZerudPack, ANameThatWouldNotFitTheStubsPathsIsRefused) {
  // 7 characters, 230 blanks and one more letter: 238. Cut short, it would lose its last letter
  // and then its blanks, leaving app.exe, which is also the name of the second file.
  const std::string name = "app.exe" + std::string(230, ' ') + "x";  // cut, the blanks would be dropped
  // The long name by itself is legal, below the limit of 255. What makes it too long is the
  // directory in front of it.
  WriteTree(dir / "in", {{name, TextBytes("long")}, {"app.exe", TargetProgram(TextBytes("app"))}});
  const struct {
    const char* options;
    std::string where;
  } cases[] = {
      {"", "with the stub's shortest temporary directory, 'C:\\Windows\\Temp\\QIBFFFF.tmp' (27 characters; a "
           "user's Temp is longer) its path would take 266"},
      {"--dir 'C:\\Programs\\Acme' ", "below the extraction directory 'C:\\Programs\\Acme' (16 characters) its path would take 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const ToolRun run = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "p.exe") + " " +
                            c.options + "--target app.exe " + Quoted(dir / "in"));
    if (std::string(c.options).empty()) {
      EXPECT_EQ(run.status, 1);
      // 27 characters of directory, a backslash and the 238 of the name make 266, above 259. The
      // longest directory that fits is 259 - 1 - 238 = 20.
      EXPECT_EQ(run.err, "zerud: " + dir / "in/" + name + ": the stored name '" + name + "' is 238 characters long: " +
                             c.where + ", and the stub's paths hold 259; for this name the extraction directory may "
                             "be at most 20 characters (give a shorter --dir, or a shorter name)\n");
    } else {
      EXPECT_EQ(run.status, 0) << run.err;  // 16 + 1 + 238 fit
    }
  }
  // 28 + 1 + 238 = 267. The directory of 16 characters in the loop passes with 255, so only the
  // length of --dir decides between the two.
  const ToolRun deep = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "p.exe") +
                           " --dir 'C:\\Programs\\Acme Corporation' --target app.exe " + Quoted(dir / "in"));
  EXPECT_EQ(deep.status, 1);
  EXPECT_NE(deep.err.find("(28 characters) its path would take 267, and the stub's paths hold 259; for this name the "
                          "extraction directory may be at most 20 characters"),
            std::string::npos)
      << deep.err;
}

// In a package with Unicode names every record keeps an ANSI form for a stub
// that knows nothing of them: Ж and Ш both become '_' in code page 1252, and
// such a stub would write one file over the other.
TEST_F(ZerudPack, NamesThatShareTheirAnsiFormAreRefused) {
  // The error is reported for the later of the two in sorted order and names the earlier one as
  // the holder of the form.
  WriteTree(dir / "in", {{"\xD0\x96.exe", TargetProgram(TextBytes("1"))}, {"\xD0\xA8.exe", TargetProgram(TextBytes("2"))}});
  const ToolRun run = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "p.exe") +
                          " --target \xD0\x96.exe " + Quoted(dir / "in"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zerud: " + dir / "in/\xD0\xA8.exe" + ": stored as '\xD0\xA8.exe', whose ANSI form '_.exe' (for a "
                     "stub that knows no Unicode names) is also that of '\xD0\x96.exe' (" + dir / "in/\xD0\x96.exe" +
                     "): such a stub would extract both to the same file; rename one of them\n");
  // access fails for a path that does not exist, so a result other than 0 means no package was
  // written.
  EXPECT_NE(access((dir / "p.exe").c_str(), F_OK), 0);
  // In the code page that holds both, they stay apart.
  EXPECT_EQ(Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "p.exe") +
                " --code-page 1251 --target \xD0\x96.exe " + Quoted(dir / "in")).status, 0);
}

// Links are followed, to files and to directories; one that leads back into
// the walk is a loop, one that reaches a directory packed already is
// refused (a "diamond" of links would multiply the files); a link to
// nothing, a pipe and the package itself are named.
TEST_F(ZerudPack, WalksLinksAndSpecialFiles) {
  WriteTree(dir / "src", {{"real/file.txt", TextBytes("real")}, {"keep/x", TextBytes("x")}});
  WriteTree(dir / "shared", {{"lib/a.dll", TextBytes("a")}});
  WriteBytes(dir / "outside.txt", TextBytes("outside"));
  // A relative link is resolved from the directory it lies in, here src, so both links lead to
  // files outside the packed input.
  ASSERT_EQ(symlink("../outside.txt", (dir / "src/link.txt").c_str()), 0);
  ASSERT_EQ(symlink("../shared", (dir / "src/alias").c_str()), 0);
  // Two kinds of empty directory: one with nothing in it, and one that holds only another empty
  // directory. The checks below expect one message for the outer one and none for the inner.
  mkdir((dir / "src/empty").c_str(), 0777);
  mkdir((dir / "src/hollow").c_str(), 0777);
  mkdir((dir / "src/hollow/inner").c_str(), 0777);
  // An earlier package inside the input is left out of the new one.
  WriteBytes(dir / "src/package.exe", TextBytes("an old package"));
  // The output lies inside the input, and an old file of that name is already there. It must be
  // neither packed nor read as an input while it is being replaced.
  const ToolRun run = Run("pack -v --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "src/package.exe") +
                          " --no-target " + Quoted(dir / "src"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("zerud: " + dir / "src/package.exe: the package being written; left out\n"),
            std::string::npos) << run.err;
  EXPECT_NE(run.err.find("zerud: " + dir / "src/empty: no files below it; skipped"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("zerud: " + dir / "src/hollow: no files below it; skipped"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("hollow/inner"), std::string::npos) << run.err;
  ToolRun extract = Run("extract " + Quoted(dir / "src/package.exe") + " -C " + Quoted(dir / "out"));
  ASSERT_EQ(extract.status, 0) << extract.err;
  // Files reached through links are stored under the link's name and hold the content it leads to.
  // The empty directories and the old package are missing from the tree.
  EXPECT_TRUE(ReadTree(dir / "out") == (Tree{{"alias/lib/a.dll", TextBytes("a")},
                                             {"keep/x", TextBytes("x")},
                                             {"link.txt", TextBytes("outside")},
                                             {"real/file.txt", TextBytes("real")}}));

  // `make` is a plain function pointer: the lambdas capture nothing, so they convert to it, and
  // they take the directory as an argument. They return nothing, which ASSERT_EQ needs.
  const struct {
    const char* what;
    void (*make)(const std::string& dir);
    const char* message;
  } cases[] = {
      {"a loop", [](const std::string& d) { ASSERT_EQ(symlink("..", (d + "/src/real/up").c_str()), 0); },
       "src/real/up: a symbolic link loop: it leads back to "},
      {"a directory packed already",
       [](const std::string& d) { ASSERT_EQ(symlink("real", (d + "/src/again").c_str()), 0); },
       "src/again: a symbolic link leads to " },
      {"a dangling link", [](const std::string& d) { ASSERT_EQ(symlink("gone", (d + "/src/dead").c_str()), 0); },
       "src/dead: a symbolic link that leads nowhere (No such file or directory)\n"},
      {"a pipe", [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/src/pipe").c_str(), 0666), 0); },
       "src/pipe: not a regular file or a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Adds one bad entry to the tree that has just been packed without error, so the failure can
    // only come from that entry.
    c.make(dir.path);
    const ToolRun bad = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "bad.exe") +
                            " --no-target " + Quoted(dir / "src"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
    EXPECT_FALSE(PathExists(dir / "bad.exe"));
    // Removes what any of the cases may have created; -f makes the ones that do not exist
    // harmless. Left in place, an earlier link would give the next case the wrong message.
    ASSERT_EQ(system(("rm -f " + Quoted(dir / "src/real/up") + " " + Quoted(dir / "src/dead") + " " +
                      Quoted(dir / "src/pipe") + " " + Quoted(dir / "src/again")).c_str()), 0);
  }
}

// A diamond of links, each directory linking twice to the next: followed
// blindly, 30 levels would make 2^30 records. The second link to a level is
// refused, naming it and the path that reached the level first.
TEST_F(ZerudPack, ADiamondOfLinksIsRefusedAtItsFirstRepeat) {
  // There are 31 directories, d0 to d30, and the links a and b in each but the last. Each level
  // doubles the number of paths to the leaf: 2^30 is 1,073,741,824.
  const int levels = 30;
  for (int level = 0; level <= levels; level++) mkdir((dir / ("d" + std::to_string(level))).c_str(), 0777);
  WriteBytes(dir / ("d" + std::to_string(levels) + "/leaf.txt"), TextBytes("leaf"));
  for (int level = 0; level < levels; level++)
    for (const char* side : {"a", "b"})
      ASSERT_EQ(symlink(("../d" + std::to_string(level + 1)).c_str(),
                        (dir / ("d" + std::to_string(level) + "/" + side)).c_str()), 0);
  const ToolRun run = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "p.exe") + " --no-target " +
                          Quoted(dir / "d0"));
  // The walk goes down the "a" links first; the first repeat is the "b"
  // link of the deepest level.
  std::string deepest = dir / "d0";
  for (int level = 1; level < levels; level++) deepest += "/a";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zerud: " + deepest + "/b: a symbolic link leads to " + deepest +
                         "/a again; links are followed, and each directory is packed once\n");
  EXPECT_FALSE(PathExists(dir / "p.exe"));
}

// Sizes the format cannot hold are refused from the files' sizes, before
// anything is read (the inputs here are sparse).
TEST_F(ZerudPack, PackagesBeyondTheFormatsReachAreRefused) {
  mkdir((dir / "in").c_str(), 0777);
  // The file is created first because truncate needs an existing one. The comma expression gives
  // its path to the call. Extended to 2 GiB it takes up almost no disk space.
  ASSERT_EQ(truncate((WriteBytes(dir / "in/a", {}), dir / "in/a").c_str(), 0x80000000LL), 0);
  WriteBytes(dir / "in/b", TextBytes("b"));
  // With --store the packed sizes equal the file sizes, so the offset of each record is known
  // before any data is read.
  ToolRun reach = Run("pack --store --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "p.exe") +
                      " --no-target " + Quoted(dir / "in"));
  EXPECT_EQ(reach.status, 1);
  // The stub padded to 4,004 bytes, the header with "TEMP" and its CRC
  // note, record "a" and its 2 GiB of data, then the header of record "b".
  const uint64_t dataOfB = 4004 + (ArchiveHeaderBase + 4 + ArchiveHeaderCrcNoteSize) + (RecordHeaderBase + 1) + 0x80000000u + (RecordHeaderBase + 1);
  std::string grouped = std::to_string(dataOfB);
  // Commas are put in from the right, so the positions still to come do not shift: "1234567"
  // becomes "1234,567" and then "1,234,567".
  for (size_t at = grouped.size(); at > 3; at -= 3) grouped.insert(at - 3, ",");
  EXPECT_EQ(reach.err, "zerud: " + dir / "p.exe: too large: the data of 'b' would start at byte " + grouped +
                           ", and the stub reaches only the first 2 GiB (offsets below 2,147,483,648)\n");
  // Two files of 2,147,483,648 bytes add up to 4,294,967,296, one more than 32 bits can hold.
  ASSERT_EQ(truncate((dir / "in/b").c_str(), 0x80000000LL), 0);
  ToolRun total = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "p.exe") + " --no-target " +
                      Quoted(dir / "in"));
  EXPECT_EQ(total.status, 1);
  EXPECT_EQ(total.err, "zerud: inputs: the files add up to 4,294,967,296 bytes; a package's 32-bit unpacked size "
                       "allows at most 4,294,967,295\n");
  EXPECT_FALSE(PathExists(dir / "p.exe"));
}

TEST_F(ZerudPack, UsageErrorsExitWithStatus2) {
  WriteBytes(dir / "a", TextBytes("a"));
  // Each line has one error in it. Where two options exclude each other, the rest of the command
  // is complete, so the message cannot be about something missing.
  const struct {
    std::string arguments;
    const char* why;
  } cases[] = {
      {"pack a", "zerud: pack: missing -o PACKAGE"},
      {"pack -o p.exe", "zerud: pack: no INPUT to pack"},
      {"pack -o p.exe a", "zerud: pack: missing --target NAME (or --no-target)"},
      {"pack -o p.exe --target a --no-target a", "zerud: pack: --target and --no-target exclude each other"},
      {"pack -o p.exe --no-target --target-args x a", "zerud: pack: --target-args and --no-target exclude each other"},
      {"pack -o p.exe --no-target --method implode --level 5 a", "zerud: pack: --level takes default (or 1) or max (or 9), not '5'"},
      {"pack -o p.exe --no-target --level 10 a", "zerud: pack: --level takes 0 to 9, default or max with --method lzma, not '10'"},
      {"pack -o p.exe --no-target --archive-version 256 a", "zerud: pack: --archive-version takes a number from 0 to 255, not '256'"},
      {"pack -o p.exe --no-target --archive-version -1 a", "zerud: pack: --archive-version takes a number from 0 to 255, not '-1'"},
      {"pack -o p.exe --no-target -j 0 a", "zerud: pack: --jobs takes a number of workers from 1 to 256, not '0'"},
      {"pack -o p.exe --no-target --store --level=max a", "zerud: pack: --store and --level exclude each other"},
      {"pack -o p.exe --no-target --frobnicate a", "zerud: pack: unknown option '--frobnicate'"},
      {"pack -o p.exe --no-target --code-page 65001 a", "zerud: pack: --code-page takes one of 1250 to 1258, 874, 932, 936, 949, 950, not '65001'"},
      {"pack -o p.exe --no-target --code-page 1251 --caption '\xC3\xA9' a", "zerud: pack: --caption: the text holds '\xC3\xA9' (U+00E9), which code page 1251 cannot represent"},
      {"pack --no-target a -o", "zerud: pack: option '-o' needs a value"},
      {"pack --hidden=yes -o p.exe --no-target a", "zerud: pack: option '--hidden' takes no value"},
      {"pack -o p.exe --no-target --version-info Vendor=Acme a", "zerud: pack: --version-info takes KEY=VALUE with KEY one of CompanyName FileDescription FileVersion ProductName ProductVersion LegalCopyright OriginalFilename InternalName Comments LegalTrademarks PrivateBuild SpecialBuild, not 'Vendor=Acme'"},
      {"pack -o p.exe --no-target --version-info CompanyName a", "zerud: pack: --version-info takes KEY=VALUE with KEY one of CompanyName FileDescription FileVersion ProductName ProductVersion LegalCopyright OriginalFilename InternalName Comments LegalTrademarks PrivateBuild SpecialBuild, not 'CompanyName'"},
      {"pack -o p.exe --no-target --version-info FileVersion=1.2.3.4.5 a", "zerud: pack: --version-info FileVersion takes a version of 1 to 4 numbers (a, a.b, a.b.c or a.b.c.d, each 0 to 65535), not '1.2.3.4.5'"},
      {"pack -o p.exe --no-target --caption '' a", "zerud: pack: --caption takes a text; without --caption the stub's own caption stays"},
      {"pack -o p.exe --no-target --caption " + std::string(64, 'c') + " a", "zerud: pack: --caption takes at most 63 characters (the stub's window shows no more), not 64"},
      {"pack -o p.exe --no-target --caption '\xE2\x9C\x93' a", "zerud: pack: --caption: the text holds '\xE2\x9C\x93' (U+2713), which code page 1252 cannot represent"},
      {"pack -o p.exe --no-target --execution-level admin a", "zerud: pack: --execution-level takes asInvoker, highestAvailable or requireAdministrator, not 'admin'"},
      {"list", "zerud: list: missing PACKAGE"},
      {"list a a", "zerud: list: one PACKAGE at a time"},
      {"extract a -C ''", "zerud: extract: an empty directory name"},
      {"test -x a", "zerud: test: unknown option '-x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = Run(c.arguments);
    EXPECT_EQ(run.status, 2);
    // The first line is compared with its line break, so a message with extra text at its end
    // would fail. The usage text follows it and is checked separately.
    EXPECT_EQ(run.err.compare(0, strlen(c.why) + 1, std::string(c.why) + "\n"), 0) << run.err;
    EXPECT_NE(run.err.find("usage: zerud "), std::string::npos) << run.err;
    EXPECT_FALSE(PathExists(dir / "p.exe"));
  }
  for (const char* command : {"pack", "list", "test", "extract"}) {
    // Asked for, the help goes to standard output with status 0; after an error the usage goes to
    // standard error with status 2.
    const ToolRun help = Run(std::string(command) + " --help");
    EXPECT_EQ(help.status, 0);
    // "usage: zerud " has 13 characters; the name of the command follows.
    EXPECT_EQ(help.out.compare(0, 13 + strlen(command), std::string("usage: zerud ") + command), 0) << help.out;
  }
  // Grouped flags, a value joined to its option, --name=value, and "--"
  // before an operand that looks like an option.
  WriteBytes(dir / "-dash", TargetProgram());
  // -vo joins the flag v with the option o, which takes the rest of the word as its value. -t-dash
  // gives the target the value "-dash". After -- the path is an operand whatever it starts with.
  const ToolRun grouped = Run("pack -vo" + Quoted(dir / "p.exe") + " --level=max --stub=" + Quoted(dir / "stub.exe") +
                              " -t-dash -- " + Quoted(dir / "-dash"));
  EXPECT_EQ(grouped.status, 0) << grouped.err;
  EXPECT_NE(grouped.err.find("zerud: -dash: " + std::to_string(TargetProgram().size()) + " bytes, "), std::string::npos)
      << grouped.err;
  EXPECT_NE(grouped.err.find(", the target\n"), std::string::npos) << grouped.err;
  const ToolRun version = Run("--version");
  EXPECT_EQ(version.status, 0);
  // Only the name and the blank are compared, so a new version number does not break the test.
  EXPECT_EQ(version.out.compare(0, 6, "zerud "), 0);
}

// Without --stub: zerud32.exe beside the tool, else the installed one in
// ../share/zerud from the tool's directory, else, for a tool in its build
// tree, the stub named in the file the build writes beside it (and pack
// says so even without -v). Each stub differs in its fill; they are removed
// in the order of the lookup, and each time the first one left is taken.
// Without that file no build path is looked at.
TEST_F(ZerudPack, FindsTheStubBesideItselfThenInstalledThenTheBuildTreesNamedOne) {
  const std::string built = dir / "build/win32/zerud32.exe";
  // In the order of the lookup. The fill bytes all differ, so the package itself shows which stub
  // was used, apart from what the message claims.
  const struct {
    std::string path;
    uint8_t fill;
    std::string note;
  } stubs[] = {{dir / "bin/zerud32.exe", 0x11, ": the stub\n"},
               {dir / "share/zerud/zerud32.exe", 0x5E, ": the stub\n"},
               {built, 0x32, ": the stub, the build tree's (zerud is not installed)\n"}};
  const std::string copy = dir / "bin/zerud";
  MakeParents(copy);
  // The tool is copied because it searches from its own location. The built one lies in the real
  // build tree and might find a stub there that the test does not control.
  ASSERT_EQ(system(("cp " + Quoted(tool) + " " + Quoted(copy)).c_str()), 0);
  for (const auto& stub : stubs) {
    MakeParents(stub.path);
    WriteBytes(stub.path, FakeStub(stub.fill));
  }
  // One line with the path of the stub. The line break at its end must not become part of the
  // path.
  WriteBytes(dir / "bin/zerud-build-stub.path", TextBytes(built + "\n"));
  WriteBytes(dir / "a.exe", TargetProgram());
  const std::string arguments = "pack -v -o " + Quoted(dir / "p.exe") + " --target a.exe " + Quoted(dir / "a.exe");
  for (const auto& expected : stubs) {
    SCOPED_TRACE(expected.path);
    const ToolRun run = Run(arguments, copy);
    ASSERT_EQ(run.status, 0) << run.err;
    // Position 0: the message about the stub comes before all others. Only the one from the build
    // tree carries the extra note.
    EXPECT_EQ(run.err.find("zerud: " + expected.path + expected.note), 0u) << run.err;
    const Bytes package = ReadBytes(dir / "p.exe");
    ASSERT_GE(package.size(), 4001u);
    EXPECT_TRUE(Bytes(package.begin(), package.begin() + 4001) == FakeStub(expected.fill));
    // With this stub gone, the next round must find the following one. After the last round no
    // stub is left.
    ASSERT_EQ(unlink(expected.path.c_str()), 0);
  }
  // The loop has deleted this stub too, so it is written again for the run without -v, in which
  // the note must be the only output.
  WriteBytes(built, FakeStub(0x32));
  const ToolRun quiet = Run("pack -o " + Quoted(dir / "p.exe") + " --target a.exe " + Quoted(dir / "a.exe"), copy);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "zerud: " + built + stubs[2].note);

  // The stub is still there, but nothing names it any more. The run must fail, and its message
  // must not mention the path, which shows that the build tree is reached through this file alone.
  ASSERT_EQ(unlink((dir / "bin/zerud-build-stub.path").c_str()), 0);
  const ToolRun installed = Run(arguments, copy);
  EXPECT_EQ(installed.status, 1);
  EXPECT_NE(installed.err.find("no stub"), std::string::npos) << installed.err;
  EXPECT_EQ(installed.err.find(built), std::string::npos) << installed.err;
}

// A failed pack leaves an existing package as it was.
TEST_F(ZerudPack, AFailedPackKeepsTheOldPackage) {
  WriteBytes(dir / "p.exe", TextBytes("the old package"));
  // The name of a Windows device, which the packer refuses. The error comes from the input and not
  // from the output, so it is an ordinary way to fail with an old package in place.
  WriteBytes(dir / "aux", TextBytes("a device's name"));
  const ToolRun run = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "p.exe") +
                          " --no-target " + Quoted(dir / "aux"));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(ReadBytes(dir / "p.exe") == TextBytes("the old package"));
  // The stub serves as a harmless input file in this run and the next; what fails is the place for
  // the output.
  const ToolRun missing = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "no/such/p.exe") +
                              " --no-target " + Quoted(dir / "stub.exe"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "zerud: " + dir / "no/such/p.exe: cannot create the package: No such file or directory\n");
  mkdir((dir / "folder").c_str(), 0777);
  const ToolRun folder = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "folder") +
                             " --no-target " + Quoted(dir / "stub.exe"));
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "zerud: " + dir / "folder: cannot create the package: it is a directory\n");
  // The whole scratch directory is searched, so the test does not depend on where a temporary file
  // was put. Its name is taken to hold ".p.exe.", the output's name between dots.
  Tree left = ReadTree(dir.path);
  for (const auto& entry : left) EXPECT_EQ(entry.first.find(".p.exe."), std::string::npos) << entry.first;
}

// A SIGKILL leaves the temporary package beside the output; the same pack
// run again removes it. A temporary file a live pack holds (its
// lock) stays, and so does any other hidden file.
TEST_F(ZerudPack, TheNextPackRemovesWhatAKilledOneLeft) {
  std::mt19937 random(7);
  // 48 MiB of random bytes on one worker take a while to pack, so the process is still at work
  // when the signal reaches it.
  Bytes noise(48 << 20);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  mkdir((dir / "in").c_str(), 0777);
  mkdir((dir / "out").c_str(), 0777);
  WriteBytes(dir / "in/noise.bin", noise);
  // The watch is set before the child starts, so the creation of its first file in the output
  // directory cannot be missed.
  const int inotify = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(inotify, 0);
  inotify_add_watch(inotify, (dir / "out").c_str(), IN_CREATE);
  const std::string stub = dir / "stub.exe", output = dir / "out/p.exe", input = dir / "in";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Started directly and not through a shell, so that `child` is the packer itself. Killing a
    // shell would leave the packer running.
    execl(tool.c_str(), tool.c_str(), "pack", "-q", "-j1", "--stub", stub.c_str(), "-o", output.c_str(), "--no-target",
          input.c_str(), static_cast<char*>(nullptr));
    // Reached only if the program could not be started. _exit leaves without running the parent's
    // exit handlers or flushing its buffers a second time.
    _exit(127);
  }
  pollfd ready = {inotify, POLLIN, 0};
  // Waits up to 20 seconds for the first file to appear. The result is kept and checked later, so
  // that the child is killed and collected first in any case.
  const bool begun = poll(&ready, 1, 20000) == 1;
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(inotify);
  ASSERT_TRUE(begun);
  // If the pack had ended by itself there would be a finished package and nothing to clean up, and
  // the rest of the test would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the pack ended before it was killed";
  Tree left = ReadTree(dir / "out");
  ASSERT_EQ(left.size(), 1u);
  // The leftover is hidden and starts with the output's name; what comes after varies from run to
  // run.
  EXPECT_EQ(left.begin()->first.rfind(".p.exe.", 0), 0u) << left.begin()->first;
  // Named like a temporary package of this output, so only the lock can save it from removal.
  WriteBytes(dir / "out/.p.exe.Live01", TextBytes("a live pack's"));
  const int live = open((dir / "out/.p.exe.Live01").c_str(), O_RDONLY);
  // The lock is held through this descriptor until the close at the end. An exclusive flock also
  // works on a file opened for reading.
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  // No lock protects this one; its name must be enough to show that no pack made it.
  WriteBytes(dir / "out/.p.exe.notes", TextBytes("not a pack's"));

  const ToolRun again = Run("pack -q -j1 --stub " + Quoted(stub) + " -o " + Quoted(output) + " --no-target " + Quoted(input));
  EXPECT_EQ(again.status, 0) << again.err;
  left = ReadTree(dir / "out");
  std::vector<std::string> names;
  for (const auto& entry : left) names.push_back(entry.first);
  // The map returns names in byte order, in which the dot comes before letters and L before n. The
  // leftover of the killed run is missing, and the finished package is there.
  EXPECT_EQ(names, (std::vector<std::string>{".p.exe.Live01", ".p.exe.notes", "p.exe"}));
  close(live);
}

// --depfile: a Make rule for the package, naming every file and directory
// read, escaped as Make and Ninja read them. GNU make is the independent
// reader: with everything older than the package it has nothing to do; a
// changed file, a file added to a packed directory (an empty one too) and a
// removed file each make the package out of date, and no name is misread
// (a misread name is an unknown file: an error, status 2, not 1).
TEST_F(ZerudPack, TheDependencyFileNamesEverythingReadForMake) {
  // The directory's name holds a backslash followed by a blank, the hardest pair to escape, and it
  // is part of each input's path.
  const std::string in = dir / "i\\ n", out = dir / "package.exe", stub = dir / "stub.exe";
  WriteTree(in, {{"setup.exe", TargetProgram()},
                 {"a b/c d.txt", TextBytes("blanks")},
                 {"hash#1.txt", TextBytes("hash")},
                 {"dollar$x.txt", TextBytes("dollar")},
                 {"sub/keep.txt", TextBytes("k")}});
  // An empty directory adds nothing to the package but is still a dependency, since a file put
  // into it later would have to be packed.
  mkdir((in + "/empty").c_str(), 0777);
  Pack("--target setup.exe --depfile " + Quoted(dir / "package.d") + " " + Quoted(in + "/"));
  // The blank after a backslash: the backslash doubled, the blank escaped.
  const std::string escapedIn = dir / "i\\\\\\ n";
  // The plain paths, used to set the times. They stand in the order of the file: the packed files
  // sorted by name, then the directories, then the stub.
  const std::string read[] = {in + "/a b/c d.txt", in + "/dollar$x.txt", in + "/hash#1.txt", in + "/setup.exe",
                              in + "/sub/keep.txt", in, in + "/a b", in + "/empty", in + "/sub", stub};
  // The same paths in the same order as the file must spell them: a dollar is doubled, a hash and
  // a blank get a backslash.
  const std::string written[] = {escapedIn + "/a\\ b/c\\ d.txt", escapedIn + "/dollar$$x.txt",
                                 escapedIn + "/hash\\#1.txt",    escapedIn + "/setup.exe",
                                 escapedIn + "/sub/keep.txt",    escapedIn,
                                 escapedIn + "/a\\ b",           escapedIn + "/empty",
                                 escapedIn + "/sub",             stub};
  // Two texts grow together: the rule with one input on each continued line, and an empty rule for
  // each input. Thanks to the empty rule a deleted input makes the package out of date and does
  // not stop make with an error.
  std::string expected = out + ":", phony;
  for (const std::string& input : written) expected += " \\\n  " + input, phony += "\n" + input + ":\n";
  const Bytes rules = ReadBytes(dir / "package.d");
  EXPECT_EQ(std::string(rules.begin(), rules.end()), expected + "\n" + phony);

  // The recipe only says that the package can be rebuilt; under -q it is not run.
  WriteBytes(dir / "Makefile", TextBytes("include package.d\n" + out + ":\n\t@exit 3\n"));
  // Puts the inputs an hour back and the package half an hour, so the package is newer than all of
  // them. This also undoes the change of the previous round, leaving one cause at a time.
  const auto age = [&]() {
    const timespec older[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    const timespec old[2] = {{time(nullptr) - 1800, 0}, {time(nullptr) - 1800, 0}};
    for (const std::string& path : read) utimensat(AT_FDCWD, path.c_str(), older, 0);
    utimensat(AT_FDCWD, out.c_str(), old, 0);
  };
  const auto makeStatus = [&]() {
    // -q only asks: status 0 means up to date, 1 out of date and 2 an error, such as an input that
    // make does not know how to find.
    const int status = system(("make -s -q -C " + Quoted(dir.path) + " " + Quoted(out) + " 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  age();
  // The starting point must be up to date, or the status 1 expected after each change would prove
  // nothing.
  ASSERT_EQ(makeStatus(), 0);
  // Adding a file updates the time of its directory, which is why directories are listed as
  // inputs. The removal comes last because the file is not put back, and from then on the package
  // stays out of date.
  const struct {
    const char* change;
    std::function<void()> make;
  } changes[] = {
      {"a file with blanks", [&] { WriteBytes(in + "/a b/c d.txt", TextBytes("changed")); }},
      {"a file with a dollar", [&] { WriteBytes(in + "/dollar$x.txt", TextBytes("changed")); }},
      {"a file with a hash", [&] { WriteBytes(in + "/hash#1.txt", TextBytes("changed")); }},
      {"the stub", [&] { WriteBytes(stub, FakeStub(0x33)); }},
      {"a file added to the empty directory", [&] { WriteBytes(in + "/empty/new.txt", TextBytes("new")); }},
      {"a file added to a directory with blanks", [&] { WriteBytes(in + "/a b/new.txt", TextBytes("new")); }},
      {"a file added at the top", [&] { WriteBytes(in + "/new.txt", TextBytes("new")); }},
      {"a file removed", [&] { unlink((in + "/sub/keep.txt").c_str()); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.change);
    age();
    // The change happens after the times are set, so what it touches carries the current time and
    // is newer than the package.
    change.make();
    EXPECT_EQ(makeStatus(), 1);
  }
}

// A pack that fails writes no dependency file; a path Make cannot hold is
// refused before the package is written.
TEST_F(ZerudPack, TheDependencyFileOnlyFollowsAWrittenPackage) {
  // Both runs share the output and the dependency file, so the two checks at the end cover both
  // failures.
  const std::string pack = "pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / "p.exe") +
                           " --depfile " + Quoted(dir / "p.d");
  WriteBytes(dir / "a.exe", TextBytes("a"));
  const ToolRun failed = Run(pack + " --target missing.exe " + Quoted(dir / "a.exe"));
  EXPECT_EQ(failed.status, 1);
  // The line break is in the directory's name. The package itself could be made, since names are
  // stored relative to that directory; only the dependency file cannot hold the path.
  WriteTree(dir / "line\nbreak", {{"b.exe", TargetProgram()}});
  const ToolRun unwritable = Run(pack + " --target b.exe " + Quoted(dir / "line\nbreak"));
  EXPECT_EQ(unwritable.status, 1);
  // The message shows the line break as \x0a and so stays on one line.
  EXPECT_EQ(unwritable.err, "zerud: " + dir / "line\\x0abreak/b.exe: --depfile cannot name a path with a line break\n");
  struct stat st;
  // stat fails for a path that does not exist, so neither the package nor the dependency file may
  // be there. The path is thus checked before the package is put in place.
  EXPECT_NE(stat((dir / "p.exe").c_str(), &st), 0);
  EXPECT_NE(stat((dir / "p.d").c_str(), &st), 0);
}

}  // namespace
