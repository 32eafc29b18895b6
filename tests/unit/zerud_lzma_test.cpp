// zerud pack --method lzma, run as the built program: packages that list,
// test and extract, the same bytes for any number of workers, the blocks
// and windows the options ask for, and the options' errors.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "base/format.h"

namespace {

// The tool is found relative to the running test program, two directories up, so the working
// directory does not matter. readlink writes no terminator, hence the string is built from the
// returned length.
std::string BuildDir() {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/')) + "/../..";
}

// Wraps text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// A PE32 program for x86 (its records go through the branch converter),
// with `code` after its headers.
Bytes X86Program(const Bytes& code) {
  // 64 bytes of DOS header, 24 of PE signature and file header, and 96 of optional header without
  // data directories: 184 bytes, with `code` starting at offset 184.
  const size_t headers = 0x40 + 24 + 96;
  Bytes program(headers + code.size(), 0);
  for (size_t i = 0; i < code.size(); i++) program[headers + i] = code[i];
  program[0] = 'M', program[1] = 'Z';
  // The DOS header's pointer to the PE signature. The offsets below follow from it: the optional
  // header starts at 0x40 + 24 = 0x58.
  program[0x3C] = 0x40;
  memcpy(&program[0x40], "PE\0\0", 4);
  program[0x44] = 0x4C, program[0x45] = 0x01;  // machine i386
  program[0x56] = 0x02, program[0x57] = 0x01;  // executable image, 32-bit
  program[0x58] = 0x0B, program[0x59] = 0x01;  // PE32
  program[0x58 + 68] = 2;                      // Windows GUI
  return program;
}

// The standard fixes the output of mt19937 for a given seed, so the same size and seed give the
// same bytes on each run and platform.
Bytes Random(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
  return bytes;
}

// name -> content; names sort as the packer stores them.
typedef std::map<std::string, Bytes> Tree;

// The letter prefixes fix the order of the records, which the block checks rely on: the program is
// record 1, the zeros record 5, the one-byte file record 6 and the thirty small files records 7 to
// 36. Renaming or adding a file shifts these numbers.
Tree Corpus() {
  Tree tree;
  tree["a-app.exe"] = X86Program(ReadBytes("/usr/bin/ls"));
  tree["b-licence.txt"] = ReadBytes("/usr/share/common-licenses/GPL-3");
  tree["c-empty"] = Bytes();
  tree["d-random.bin"] = Random(50000, 3);
  tree["e-zeros.bin"] = Bytes(200000, 0);
  tree["f-one"] = Bytes(1, 'x');
  for (int i = 0; i < 30; i++) tree["g-small/" + std::to_string(100 + i) + ".txt"] = TextBytes("file " + std::to_string(i * 37) + " of a few alike\n");
  return tree;
}

class ZerudLzma : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string tool = BuildDir() + "/zerud";

  void SetUp() override {
    Bytes stub(4001, 0x5A);
    stub[0] = 'M', stub[1] = 'Z';
    WriteBytes(dir / "stub.exe", stub);
    for (const auto& file : Corpus()) {
      const std::string path = dir / ("src/" + file.first);
      // The first file in the map has no directory, so src already exists when the first g-small
      // file arrives. Later calls fail because the directory is there, which does no harm.
      if (file.first.find('/') != std::string::npos) mkdir((dir / "src/g-small").c_str(), 0755);
      mkdir((dir / "src").c_str(), 0755);
      WriteBytes(path, file.second);
    }
  }

  // Output goes through two files in the scratch directory that each run overwrites, so a result
  // must be taken before the next run. The status is -1 when the command did not exit normally.
  ToolRun Run(const std::string& arguments) {
    const std::string command = Quoted(tool) + " " + arguments + " >" + Quoted(dir / "stdout") + " 2>" +
                                Quoted(dir / "stderr") + " </dev/null";
    const int status = system(command.c_str());
    const Bytes out = ReadBytes(dir / "stdout"), err = ReadBytes(dir / "stderr");
    return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
                   std::string(err.begin(), err.end())};
  }

  // A function that returns a value cannot use ASSERT, so a failed pack is recorded and gives
  // empty bytes. Callers that compare two packages should first check that one is not empty, since
  // two failures would compare equal.
  Bytes Pack(const std::string& options, const std::string& output = "package.exe") {
    const ToolRun run = Run("pack --stub " + Quoted(dir / "stub.exe") + " -o " + Quoted(dir / output) + " " +
                            options + " --target a-app.exe " + Quoted(dir / "src"));
    EXPECT_EQ(run.status, 0) << options << "\n" << run.err;
    return run.status == 0 ? ReadBytes(dir / output) : Bytes();
  }
};

TEST_F(ZerudLzma, PackagesListTestAndExtract) {
  const Bytes package = Pack("--method lzma --solid-block 100K -j3");
  ASSERT_FALSE(package.empty());
  const ToolRun list = Run("list " + Quoted(dir / "package.exe"));
  ASSERT_EQ(list.status, 0) << list.err;
  // The program's record went through the converter; the text did not.
  EXPECT_NE(list.out.find("lzma+x86  "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("lzma      "), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("imploded"), std::string::npos) << list.out;
  // Blocks cut after the file that reaches 100 KiB, each window its block's
  // size below the 16 MiB dictionary.
  EXPECT_NE(list.out.find(" Block            Files       Unpacked         Window\n"), std::string::npos) << list.out;
  const Tree corpus = Corpus();
  const size_t app = corpus.at("a-app.exe").size();
  // The program has to exceed 100 KiB (102,400 bytes) by itself, or block 1 would take in further
  // files and the ranges below would not hold.
  ASSERT_GT(app, 102400u);
  EXPECT_NE(list.out.find("     1           1 to 1 "), std::string::npos) << list.out;  // the program alone
  EXPECT_NE(list.out.find("     2           2 to 5 "), std::string::npos) << list.out;  // up to the zeros
  EXPECT_NE(list.out.find("     3          6 to 36 "), std::string::npos) << list.out;  // the rest
  EXPECT_EQ(list.out.find("\n     4  "), std::string::npos) << list.out;
  const ToolRun json = Run("list --json " + Quoted(dir / "package.exe"));
  EXPECT_NE(json.out.find("\"method\": \"lzma\", \"crc\": "), std::string::npos);
  EXPECT_NE(json.out.find("\"block\": 1, \"window\": " + std::to_string(app) + ", \"x86Branches\": true}"),
            std::string::npos) << json.out;
  // Block 3 holds one byte and thirty lines of at most 25 characters, well under 1 KiB, so its
  // window is 4096 bytes, the smallest dictionary size the option takes, and not the block's size.
  EXPECT_NE(json.out.find("\"block\": 3, \"window\": 4096, \"x86Branches\": false}"), std::string::npos) << json.out;

  const ToolRun test = Run("test " + Quoted(dir / "package.exe"));
  EXPECT_EQ(test.status, 0) << test.err;
  EXPECT_EQ(test.out, dir / "package.exe: OK, 36 files\n");
  const ToolRun extract = Run("extract " + Quoted(dir / "package.exe") + " -C " + Quoted(dir / "out"));
  ASSERT_EQ(extract.status, 0) << extract.err;
  for (const auto& file : corpus) EXPECT_TRUE(ReadBytes(dir / ("out/" + file.first)) == file.second) << file.first;
  // Smaller than imploded by far more than the random bytes' share.
  const Bytes imploded = Pack("--method implode", "imploded.exe");
  EXPECT_LT(package.size() + 12000, imploded.size());
}

TEST_F(ZerudLzma, AnyNumberOfWorkersWritesTheSameBytes) {
  const Bytes one = Pack("--method lzma --solid-block 64K -j1");
  ASSERT_FALSE(one.empty());
  // Each worker count is compared with the single-worker package, so the result must not depend on
  // which block is finished first.
  for (const char* jobs : {"-j2", "-j8", "--jobs=5"}) EXPECT_TRUE(Pack(std::string("--method lzma --solid-block 64K ") + jobs) == one) << jobs;
  // Another cut is another package.
  EXPECT_FALSE(Pack("--method lzma --solid-block 1M -j8") == one);
}

TEST_F(ZerudLzma, TheOptionsShapeTheBlocks) {
  // One block of everything, its window the dictionary's 64 KiB.
  Pack("--method lzma --solid-block 1G --dictionary 64K --level 3");
  // The corpus holds far more than 64 KiB, so here the dictionary limits the window; in the test
  // above the size of the block did.
  const ToolRun list = Run("list --json " + Quoted(dir / "package.exe"));
  EXPECT_EQ(list.out.find("\"block\": 2"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\"block\": 1, \"window\": 65536,"), std::string::npos) << list.out;
  EXPECT_EQ(Run("test " + Quoted(dir / "package.exe")).status, 0);
  // The levels are the encoder's effort: all decode, the same bytes again.
  const Bytes fastest = Pack("--method lzma --level 0");
  EXPECT_TRUE(Pack("--method lzma --level 0") == fastest);
  EXPECT_TRUE(Pack("--method lzma --level max") == Pack("--method lzma --level 9"));
  EXPECT_TRUE(Pack("--method lzma --level default") == Pack("--method lzma"));
  EXPECT_TRUE(Pack("--method store") == Pack("--store"));
}

TEST_F(ZerudLzma, OptionErrorsSayWhatTheOptionTakes) {
  const struct {
    const char* arguments;
    const char* why;
  } cases[] = {
      {"--method zip", "--method takes lzma, implode or store, not 'zip'"},
      {"--method lzma --level 10", "--level takes 0 to 9, default or max with --method lzma, not '10'"},
      {"--method implode --level 5", "--level takes default (or 1) or max (or 9), not '5'"},
      {"--method lzma --store", "--store and --method lzma exclude each other"},
      {"--method store --level 1", "--store and --level exclude each other"},
      {"--method implode --dictionary 1M", "--dictionary is for --method lzma"},
      {"--method store --solid-block 1M", "--solid-block is for --method lzma"},
      {"--method lzma --dictionary 2K",
       "--dictionary takes a size from 4K to 128M (bytes, or with K, M: KiB, MiB), not '2K'"},
      {"--method lzma --dictionary 129M",
       "--dictionary takes a size from 4K to 128M (bytes, or with K, M: KiB, MiB), not '129M'"},
      {"--method lzma --solid-block 0",
       "--solid-block takes a size from 1 byte to 4G (bytes, or with K, M, G: KiB, MiB, GiB), not '0'"},
      {"--method lzma --solid-block 16X",
       "--solid-block takes a size from 1 byte to 4G (bytes, or with K, M, G: KiB, MiB, GiB), not '16X'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = Run("pack -o " + Quoted(dir / "p.exe") + " --no-target " + c.arguments + " " + Quoted(dir / "src"));
    EXPECT_EQ(run.status, 2);
    // "zerud: pack: " has 13 characters and the line break is the 14th, so the whole first line is
    // compared and whatever follows it is ignored.
    EXPECT_EQ(run.err.compare(0, strlen(c.why) + 14, std::string("zerud: pack: ") + c.why + "\n"), 0) << run.err;
    EXPECT_FALSE(PathExists(dir / "p.exe"));
  }
  // Sizes in bytes, K, KiB, M and MiB read alike.
  const Bytes bytes = Pack("--method lzma --dictionary 65536 --solid-block 1048576");
  EXPECT_TRUE(Pack("--method lzma --dictionary 64KiB --solid-block 1m") == bytes);
  EXPECT_TRUE(Pack("--method lzma --dictionary 64k --solid-block 1MiB") == bytes);
}

}  // namespace
