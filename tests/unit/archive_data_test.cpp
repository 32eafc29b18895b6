// The data stages on one record: copy blocks under memory pressure, the
// decoder's outcomes mapped to their reports, callback failures, and the
// CRC checked only once everything is written.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/explode.h"
#include "archive_test_support.h"
#include "base/format.h"
#include "platform/platform_control.h"
#include "run/host_reset.h"
#include "storm_reference.h"
#include "ui/ui_control.h"

namespace {

Bytes Sample(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>("data stages "[(i + i / 97) % 12]);
  return data;
}

// Writes bits least significant first, as the implode stream holds them.
struct BitWriter {
  Bytes bytes;
  uint32_t count = 0;
  void Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = 0; i < bits; i++, count++) {
      if (count % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(1 << (count % 8));
    }
  }
};

// A binary-mode stream of plain literals (flag bit 0, then 8 raw bits), with
// no end code: the decoder runs out of input after the last one.
Bytes LiteralsWithoutEnd(const Bytes& literals) {
  BitWriter w;
  w.Put(0, 8);
  w.Put(4, 8);
  for (uint8_t byte : literals) {
    w.Put(0, 1);
    w.Put(byte, 8);
  }
  return w.bytes;
}

// A binary-mode stream without its leading literals (flag bit 0 and 8 raw
// bits each), so that it starts with a copy.
Bytes DropLeadingLiterals(const Bytes& stream) {
  uint32_t start = 16;
  while (!((stream[start / 8] >> (start % 8)) & 1)) start += 9;
  BitWriter w;
  w.Put(stream[0], 8);
  w.Put(stream[1], 8);
  for (uint32_t bit = start; bit < stream.size() * 8; bit++) w.Put(stream[bit / 8] >> (bit % 8), 1);
  return w.bytes;
}

class ArchiveData : public ArchiveTest {
 protected:
  PackageLayout layout;

  // Opens a package with `file` as its only record, reads the record and
  // opens its output file, as the walk does before the data stage. The
  // package is written with `padding` bytes after the record, and then `cut`
  // bytes are taken off its end (padding keeps the writer from storing a
  // short stream that a test wants at the very end).
  void PrepareRecord(const PackageEntry& file, size_t padding = 0, size_t cut = 0) {
    PackageRecipe recipe;
    recipe.stub = TestStub();
    recipe.files = {file};
    recipe.trailer = Bytes(padding, 0);
    Bytes package = BuildOrFail(recipe, &layout);
    package.resize(package.size() - cut);
    HostResetControls();
    ReleaseJobTexts(&job);
    OpenPackage(package);
    job.progressDone = 0;
    job.recordOffset = layout.recordOffsets[0];
    ASSERT_TRUE(ReadFileRecord(TestOwner(), &job));
    ASSERT_TRUE(CreateOutputFile(TestOwner(), &job));
    HostResetControls();
    SysSetLastError(StaleLastError);
  }
  SysOk RunStage() {
    SysOk ok = job.record.storageMethod == StorageImploded ? ExplodeData(TestOwner(), &job)
                                                    : CopyStoredData(TestOwner(), &job);
    SysClose(job.outputHandle);
    job.outputHandle = SysInvalidFile;
    return ok;
  }
  Bytes Output() const { return ReadBytes(OutDir() + "/" + job.fileName.text); }
  std::vector<uint32_t> ProgressSteps() const {
    std::vector<uint32_t> steps;
    uint32_t last = 0;
    for (const HostProgress& call : HostProgressCalls()) {
      steps.push_back(call.progressDone - last);
      last = call.progressDone;
    }
    return steps;
  }
};

PackageEntry StoredFile(const Bytes& content) {
  PackageEntry file;
  file.name = "file.bin";
  file.content = content;
  return file;
}

PackageEntry ImplodedFile(const Bytes& content, const Bytes& stream) {
  PackageEntry file = StoredFile(content);
  file.imploded = stream;
  return file;
}

// The copy buffer is tried at 65,535 bytes and halved while memory is short,
// down to 3 bytes; each block read is written, counted and shown.
TEST_F(ArchiveData, StoredDataMovesInTheLargestBlockMemoryAllows) {
  struct Case {
    uint32_t allocLimit;
    uint32_t block;
  } cases[] = {{0xFFFFFFFFu, 65535}, {65534, 32767}, {100, 63}, {3, 3}};
  Bytes content = Sample(70000);
  for (const Case& c : cases) {
    PrepareRecord(StoredFile(content));
    HostFailAllocAbove(c.allocLimit);
    ASSERT_TRUE(RunStage()) << c.block;
    ExpectReports({}, "sound data");
    EXPECT_EQ(Output(), content);
    std::vector<uint32_t> steps = ProgressSteps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), c.block);
    EXPECT_EQ(steps.size(), (content.size() + c.block - 1) / c.block) << c.block;
    EXPECT_EQ(job.progressDone, content.size());
  }
  PrepareRecord(StoredFile(content));
  HostFailAllocAbove(2);
  EXPECT_FALSE(RunStage());
  ExpectReports({{ErrorOutOfMemory, SysErrorNotEnoughMemory, nullptr, nullptr}}, "not even 3 bytes");
}

TEST_F(ArchiveData, AnEmptyStoredFileHasTheCrcOfNothing) {
  PrepareRecord(StoredFile({}));
  EXPECT_EQ(job.recordTail.fileCrc, 0u);
  EXPECT_TRUE(RunStage());
  ExpectReports({}, "empty");
  EXPECT_TRUE(PathExists(OutDir() + "/file.bin"));
  EXPECT_TRUE(Output().empty());
  EXPECT_TRUE(HostProgressCalls().empty());
}

// Failures of the stored copy: the read side names the package, the write
// side the output file; a wrong CRC is found only after every byte.
TEST_F(ArchiveData, StoredDataFailuresReportTheirSide) {
  Bytes content = Sample(200000);
  const std::string& out = OutDir() + "\\file.bin";
  struct Case {
    const char* what;
    size_t cut;  // bytes taken off the end of the data
    HostOperation operation;
    uint32_t call;
    uint32_t error;
    bool wrongCrc;
    uint32_t code;
    bool packageSide;
    size_t bytesLeft;  // in the output file
  } cases[] = {
      {"the data runs past the end", 1, HostOpCount, 0, 0, false, ErrorRead, true, 3 * 65535},
      {"a read fails", 0, HostOpRead, 2, 30, false, ErrorRead, true, 65535},
      {"a write fails", 0, HostOpWrite, 3, SysErrorDiskFull, false, ErrorWrite, false, 2 * 65535},
      {"the seek fails", 0, HostOpSeek, 1, 6, false, ErrorSeek, true, 0},
      {"the CRC is wrong", 0, HostOpCount, 0, 0, true, ErrorFileChecksum, true, 200000},
  };
  for (const Case& c : cases) {
    PackageEntry file = StoredFile(content);
    PrepareRecord(file, 0, c.cut);
    if (c.wrongCrc) job.recordTail.fileCrc ^= 0x100;
    if (c.operation != HostOpCount) HostFailCalls(c.operation, c.call, 1, c.error);
    EXPECT_FALSE(RunStage()) << c.what;
    // No call failed where the data runs past the end: 0, not the stale
    // last error.
    uint32_t systemError = c.operation == HostOpCount ? 0 : c.error;
    const char* detail1 = c.packageSide ? job.modulePath : out.c_str();
    const char* detail2 = c.wrongCrc ? out.c_str() : nullptr;
    ExpectReports({{c.code, systemError, detail1, detail2}}, c.what);
    EXPECT_EQ(Output(), Bytes(content.begin(), content.begin() + c.bytesLeft)) << c.what;
  }
}

TEST_F(ArchiveData, ImplodedDataIsDecodedInBlocksAndCounted) {
  struct Case {
    uint32_t type;
    uint32_t dictionary;
    size_t size;
  } cases[] = {{storm::kBinary, 1024, 9000}, {storm::kAscii, 2048, 20000}, {storm::kBinary, 4096, 1}};
  for (const Case& c : cases) {
    Bytes content = Sample(c.size);
    PrepareRecord(ImplodedFile(content, storm::Implode(content, c.type, c.dictionary)));
    ASSERT_TRUE(RunStage()) << c.size;
    ExpectReports({}, "sound stream");
    EXPECT_EQ(Output(), content);
    EXPECT_EQ(job.progressDone, c.size);
    uint32_t blocks = static_cast<uint32_t>((c.size + ExplodeOutputBlock - 1) / ExplodeOutputBlock);
    EXPECT_EQ(ProgressSteps().size(), blocks) << "one progress call per block written";
  }
}

// The decoder's outcomes, each reported with both paths and no system
// error. Its checks run in this order: the length of the first block, the
// dictionary byte, the literal-coding byte.
TEST_F(ArchiveData, DecoderOutcomesMapToTheirErrors) {
  Bytes aaa(600, 'a');
  Bytes aaaStream = storm::Implode(aaa, storm::kBinary, 1024);
  Bytes literals = TextBytes("no end code here");
  const std::string& out = OutDir() + "\\file.bin";
  struct Case {
    const char* what;
    Bytes stream;
    size_t padding;  // written after the stream, then taken off again
    uint32_t code;
    Bytes written;
  } cases[] = {
      {"dictionary 9 and literal coding 2", {2, 9, 0, 0, 0}, 0, ErrorExplodeDictionary, {}},
      {"dictionary 7", {0, 7, 0, 0, 0}, 0, ErrorExplodeDictionary, {}},
      {"literal coding 2", {2, 4, 0, 0, 0}, 0, ErrorExplodeLiteral, {}},
      {"four bytes to the end of the file", {2, 9, 0, 0}, 8, ErrorExplodeShortInput, {}},
      {"no end code", LiteralsWithoutEnd(literals), 8, ErrorExplodeTruncated, literals},
      {"a copy before any output", DropLeadingLiterals(aaaStream), 0, ErrorExplodeOther, {}},
  };
  for (const Case& c : cases) {
    PrepareRecord(ImplodedFile(aaa, c.stream), c.padding, c.padding);
    ASSERT_EQ(job.record.storageMethod, StorageImploded) << c.what;
    EXPECT_FALSE(RunStage()) << c.what;
    ExpectReports({{c.code, 0, job.modulePath, out.c_str()}}, c.what);
    EXPECT_EQ(Output(), c.written) << c.what;
  }
}

// A failed callback is reported once, after the decoder has finished, with
// the system error of the failed call; the decoder's result and the CRC are
// not looked at then. A failed write does not stop the later ones.
TEST_F(ArchiveData, CallbackFailuresAreReportedOnceWithTheirSystemError) {
  Bytes content = Sample(3 * ExplodeOutputBlock + 100);
  Bytes stream = storm::Implode(content, storm::kBinary, 4096);
  const std::string& out = OutDir() + "\\file.bin";
  Bytes withoutSecondBlock = content;
  withoutSecondBlock.erase(withoutSecondBlock.begin() + ExplodeOutputBlock,
                           withoutSecondBlock.begin() + 2 * ExplodeOutputBlock);
  struct Case {
    const char* what;
    HostOperation operation;
    uint32_t error;
    uint32_t code;
    Bytes written;
  } cases[] = {
      {"the second write fails", HostOpWrite, SysErrorDiskFull, ErrorWrite, withoutSecondBlock},
      {"the first read fails", HostOpRead, 30, ErrorRead, {}},
  };
  for (const Case& c : cases) {
    PrepareRecord(ImplodedFile(content, stream));
    HostFailCalls(c.operation, c.operation == HostOpWrite ? 2 : 1, 1, c.error);
    EXPECT_FALSE(RunStage()) << c.what;
    ExpectReports({{c.code, c.error, job.modulePath, out.c_str()}}, c.what);
    EXPECT_EQ(Output(), c.written) << c.what;
  }
}

// A write that stores less than its block, with no error from the system,
// is the disk filling up, in both stages: error 34 with system error 112,
// and the run is marked as ended by the space; a write refused for another
// reason keeps its own error and marks nothing.
TEST_F(ArchiveData, ShortAndFailedWritesAreReportedWithTheSystemsError) {
  Bytes content = Sample(CopyBufferSize + 5000);
  Bytes stream = storm::Implode(content, storm::kBinary, 4096);
  const std::string& out = OutDir() + "\\file.bin";
  struct Case {
    const char* what;
    bool imploded;
    bool shortWrite;  // else the second write fails with `error`
    uint32_t error;
    uint16_t spaceShort;
  } cases[] = {
      {"stored, a short write", false, true, SysErrorDiskFull, 1},
      {"imploded, a short write", true, true, SysErrorDiskFull, 1},
      {"stored, disk full", false, false, SysErrorDiskFull, 1},
      {"imploded, disk full", true, false, SysErrorDiskFull, 1},
      {"imploded, quota full", true, false, SysErrorHandleDiskFull, 1},
      {"stored, access denied", false, false, SysErrorAccessDenied, 0},
      {"imploded, access denied", true, false, SysErrorAccessDenied, 0},
  };
  for (const Case& c : cases) {
    PrepareRecord(c.imploded ? ImplodedFile(content, stream) : StoredFile(content));
    job.spaceShort = 0;
    if (c.shortWrite) HostShortenWritesFrom(2, 100);
    else HostFailCalls(HostOpWrite, 2, 1, c.error);
    EXPECT_FALSE(RunStage()) << c.what;
    const char* detail2 = c.imploded ? out.c_str() : nullptr;
    const char* detail1 = c.imploded ? job.modulePath : out.c_str();
    ExpectReports({{ErrorWrite, c.error, detail1, detail2}}, c.what);
    EXPECT_EQ(job.spaceShort, c.spaceShort) << c.what;
    if (c.shortWrite) {
      // The first block whole, then 100 bytes of the second (the decoder's
      // later blocks are still written, 100 bytes each).
      const size_t kept = (c.imploded ? ExplodeOutputBlock : CopyBufferSize) + 100;
      Bytes output = Output();
      ASSERT_GE(output.size(), kept) << c.what;
      EXPECT_EQ(Bytes(output.begin(), output.begin() + kept), Bytes(content.begin(), content.begin() + kept))
          << c.what;
      if (!c.imploded) {
        EXPECT_EQ(output.size(), kept) << c.what;
      }
    }
  }
}

TEST_F(ArchiveData, AWrongCrcIsReportedAfterTheWholeFileIsWritten) {
  Bytes content = Sample(10000);
  PrepareRecord(ImplodedFile(content, storm::Implode(content, storm::kAscii, 4096)));
  job.recordTail.fileCrc ^= 1;
  EXPECT_FALSE(RunStage());
  ExpectReports({{ErrorFileChecksum, 0, job.modulePath, (OutDir() + "\\file.bin").c_str()}}, "CRC");
  EXPECT_EQ(Output(), content);
}

TEST_F(ArchiveData, ImplodedStageFailsBeforeDecodingWithoutPositionOrMemory) {
  Bytes content = Sample(100);
  Bytes stream = storm::Implode(content, storm::kBinary, 1024);
  struct Case {
    const char* what;
    HostOperation operation;
    uint32_t error;
    ExpectedReport report;
  } cases[] = {
      {"the seek fails", HostOpSeek, 6, {ErrorSeek, 6, "package", nullptr}},
      {"no work area", HostOpAlloc, 8, {ErrorOutOfMemory, 8, nullptr, nullptr}},
  };
  for (Case& c : cases) {
    PrepareRecord(ImplodedFile(content, stream));
    HostFailCalls(c.operation, 1, 1, c.error);
    if (c.report.detail1) c.report.detail1 = job.modulePath;
    EXPECT_FALSE(RunStage()) << c.what;
    ExpectReports({c.report}, c.what);
    EXPECT_TRUE(Output().empty()) << c.what;
  }
}

}  // namespace
