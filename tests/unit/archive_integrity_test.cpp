// The integrity pass: what the CRC covers, how the first tenth of the
// progress bar is driven, and each failure with its report.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_test_support.h"
#include "platform/platform_control.h"
#include "run/host_reset.h"
#include "ui/ui_control.h"

namespace {

class ArchiveIntegrity : public ArchiveTest {
 protected:
  PackageLayout layout;

  // A package with one stored file of `size` bytes and a trailer, opened,
  // its header read.
  Bytes Build(uint32_t size, const Bytes& trailer = {7, 7}, uint32_t flags = 0) {
    PackageRecipe recipe;
    recipe.archiveFlags = flags;
    recipe.stub = TestStub();
    recipe.title = "T";
    PackageEntry file;
    file.name = "data.bin";
    file.content.resize(size);
    for (uint32_t i = 0; i < size; i++) file.content[i] = static_cast<uint8_t>(i * 31 + i / 251);
    recipe.files = {file};
    recipe.trailer = trailer;
    return BuildOrFail(recipe, &layout);
  }
  void OpenAndReadHeader(const Bytes& package) {
    HostResetControls();
    ReleaseJobTexts(&job);
    OpenPackage(package);
    ASSERT_TRUE(ReadArchiveHeader(TestOwner(), &job));
    HostResetControls();  // forget the header's recordings
    SysSetLastError(StaleLastError);
  }
  uint32_t RegionSize(const Bytes& package) const {
    return static_cast<uint32_t>(package.size() - layout.firstRecordOffset);
  }
};

// Whatever block size memory allows, the pass sets progressDone to a tenth
// of the bytes read so far after each block; a region of 1,000,000 bytes
// ends at 100,000.
TEST_F(ArchiveIntegrity, ProgressIsATenthOfTheBytesReadWhateverTheBlockSize) {
  struct Case {
    uint32_t allocLimit;
    uint32_t blockSize;
  } cases[] = {{0xFFFFFFFFu, 65535}, {65534, 32767}, {1000, 511}, {1, 1}};
  Bytes package = Build(0);
  uint32_t fileSize = 1000000 - RegionSize(package);
  package = Build(fileSize);
  ASSERT_EQ(RegionSize(package), 1000000u);
  for (const Case& c : cases) {
    if (c.blockSize < 100) package = Build(100);  // keep the byte-by-byte case short
    OpenAndReadHeader(package);
    job.progressDone = 12345;
    HostFailAllocAbove(c.allocLimit);
    ASSERT_TRUE(VerifyArchiveChecksum(TestOwner(), &job)) << c.blockSize;
    ExpectReports({}, "a sound package");
    const std::vector<HostProgress>& calls = HostProgressCalls();
    uint32_t region = RegionSize(package);
    ASSERT_EQ(calls.size(), (region + c.blockSize - 1) / c.blockSize) << c.blockSize;
    for (size_t i = 0; i < calls.size(); i++) {
      uint32_t read = std::min<uint32_t>(static_cast<uint32_t>((i + 1) * c.blockSize), region);
      EXPECT_EQ(calls[i].progressDone, TenthOf(read)) << c.blockSize << ", block " << i;
      EXPECT_EQ(calls[i].window, TestOwner());
    }
    if (region == 1000000) {
      EXPECT_EQ(job.progressDone, 100000u);
    }
  }
}

// Only what follows the header is covered, trailing bytes included.
TEST_F(ArchiveIntegrity, EveryByteAfterTheHeaderIsCoveredAndNothingBefore) {
  Bytes sound = Build(300, {1, 2, 3});
  struct Case {
    const char* what;
    size_t at;
    bool detected;
  } cases[] = {
      {"the first record's marker", layout.firstRecordOffset, true},
      {"the file's data", layout.firstRecordOffset + 100, true},
      {"the last trailing byte", sound.size() - 1, true},
      {"the title", layout.markerOffset + 27, false},
      {"the unpacked size", layout.markerOffset + 24, false},
      {"the stub", 3, false},
  };
  for (const Case& c : cases) {
    Bytes package = sound;
    package[c.at] ^= 0x10;
    OpenAndReadHeader(package);
    EXPECT_EQ(VerifyArchiveChecksum(TestOwner(), &job), c.detected ? 0 : 1) << c.what;
    if (c.detected) {
      ExpectReports({{ErrorArchiveChecksum, 0, job.modulePath, nullptr}}, c.what);
    } else {
      ExpectReports({}, c.what);
    }
  }
}

TEST_F(ArchiveIntegrity, AnEmptyRegionHasTheCrcOfNothing) {
  PackageRecipe recipe;
  recipe.stub = TestStub();
  Bytes package = BuildOrFail(recipe, &layout);
  ASSERT_EQ(package.size(), layout.firstRecordOffset);
  EXPECT_EQ(GetU32(package, layout.markerOffset + 15), 0u);
  OpenAndReadHeader(package);
  job.progressDone = 77;
  EXPECT_TRUE(VerifyArchiveChecksum(TestOwner(), &job));
  EXPECT_EQ(job.progressDone, 77u) << "no block, no change";
  EXPECT_TRUE(HostProgressCalls().empty());
}

TEST_F(ArchiveIntegrity, SystemFailuresStopThePassWithTheirReports) {
  const Bytes plain = Build(200000);
  const Bytes maySigned = Build(200000, {7, 7}, ArchiveMayBeSigned);
  const char* path = job.modulePath;
  // A package that may be signed is looked at for a signature before the
  // pass's own seek: one seek and one read of the DOS header, which this
  // stub does not have. Any other package is not.
  const uint32_t passSeek = 1, secondBlock = 2;
  struct Case {
    const char* what;
    HostOperation operation;
    uint32_t call;
    uint32_t allocLimit;
    std::vector<ExpectedReport> reports;
    const Bytes* package;
  } cases[] = {
      {"the seek fails", HostOpSeek, passSeek, 0xFFFFFFFFu, {{ErrorSeek, 131, path, nullptr}}, &plain},
      {"a read in the middle fails", HostOpRead, secondBlock, 0xFFFFFFFFu, {{ErrorRead, 30, path, nullptr}}, &plain},
      {"no buffer at all", HostOpCount, 0, 0, {{ErrorOutOfMemory, SysErrorNotEnoughMemory, nullptr, nullptr}}, &plain},
      {"the seek fails and no buffer", HostOpSeek, passSeek, 0,
       {{ErrorSeek, 131, path, nullptr}, {ErrorOutOfMemory, SysErrorNotEnoughMemory, nullptr, nullptr}}, &plain},
      {"the look for a signature fails: unseen", HostOpRead, 1, 0xFFFFFFFFu, {}, &maySigned},
      {"the seek after the look fails", HostOpSeek, passSeek + 1, 0xFFFFFFFFu, {{ErrorSeek, 131, path, nullptr}},
       &maySigned},
  };
  for (const Case& c : cases) {
    OpenAndReadHeader(*c.package);
    if (c.operation != HostOpCount) HostFailCalls(c.operation, c.call, 1, c.operation == HostOpSeek ? 131 : 30);
    HostFailAllocAbove(c.allocLimit);
    EXPECT_EQ(VerifyArchiveChecksum(TestOwner(), &job), c.reports.empty() ? 1 : 0) << c.what;
    ExpectReports(c.reports, c.what);
  }
}

// Positions are signed 32-bit: a region starting at 2 GiB cannot be reached.
TEST_F(ArchiveIntegrity, ARegionBeyondTwoGigabytesCannotBeReached) {
  OpenAndReadHeader(Build(10));
  job.markerOffset = 0x7FFFFFF0u;
  EXPECT_FALSE(VerifyArchiveChecksum(TestOwner(), &job));
  ExpectReports({{ErrorSeek, SysErrorNegativeSeek, job.modulePath, nullptr}}, "2 GiB");
}

}  // namespace
