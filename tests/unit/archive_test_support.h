// Helpers shared by the archive tests: a scratch directory that removes
// itself, whole-file reads and writes, and a fresh start of the POSIX
// backend's controls for every test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "pack/archive_writer.h"
#include "run/host_reset.h"
#include "ui/report.h"
#include "ui/resources.h"
#include "ui/ui_control.h"

typedef std::vector<uint8_t> Bytes;

// A fresh directory under the temporary path, removed with its content.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zerud-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) ADD_FAILURE() << "mkdtemp failed";
    path = name.data();
  }
  ~ScratchDir() {
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << path;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Every test starts from a backend with no faults, no recordings, no
// handler and no module path.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { HostResetControls(); }
  void TearDown() override { HostResetControls(); }
};

// The window the stages are given as owner; never dereferenced on the host.
inline SysWindow TestOwner() { return reinterpret_cast<SysWindow>(static_cast<intptr_t>(0x4242)); }

// A last error set before a stage runs, so that a report's "last error" can
// be told from 0 and from a fresh system error.
constexpr uint32_t StaleLastError = 0xE0001234u;

// A report as a test expects it; a null detail means none.
struct ExpectedReport {
  uint32_t code;
  uint32_t systemError;
  const char* detail1;
  const char* detail2;
};

// Every report so far, in order: Abort alone, the standard message base, the
// test owner, and code, system error and details as expected.
inline void ExpectReports(const std::vector<ExpectedReport>& expected, const std::string& what) {
  const std::vector<HostReport>& got = HostReports();
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(what + ", report " + std::to_string(i + 1));
    const HostReport& r = got[i];
    const ExpectedReport& e = expected[i];
    EXPECT_EQ(r.code, e.code);
    EXPECT_EQ(r.owner, TestOwner());
    EXPECT_EQ(r.disabledButtons, uint32_t{ButtonsAbortOnly});
    EXPECT_EQ(r.messageBaseId, static_cast<uint32_t>(LanguageBase + StrMessageBase));
    EXPECT_EQ(r.systemError, e.systemError);
    EXPECT_EQ(r.hasDetail1, e.detail1 != nullptr);
    if (e.detail1 && r.hasDetail1) {
      EXPECT_EQ(r.detail1, e.detail1);
    }
    EXPECT_EQ(r.hasDetail2, e.detail2 != nullptr);
    if (e.detail2 && r.hasDetail2) {
      EXPECT_EQ(r.detail2, e.detail2);
    }
  }
}

// A stand-in for the stub: a length that is not a multiple of 4, so that the
// writer pads it.
inline Bytes TestStub(size_t length = 37) {
  Bytes stub(length);
  for (size_t i = 0; i < length; i++) stub[i] = static_cast<uint8_t>(i * 7 + 1);
  return stub;
}

// A stand-in stub with just the PE headers the packer reads (PE32, no
// sections), `length` bytes long, a stale checksum at kStubChecksum; with
// `signatureBytes`, data directory 4 points at a certificate table of that
// size, as a signer leaves it.
constexpr size_t kStubPe = 0x80, kStubChecksum = kStubPe + 24 + 64;
inline Bytes PeStub(size_t length, uint32_t signatureBytes = 0) {
  Bytes stub = TestStub(length);
  auto put = [&](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) stub[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  stub[0] = 'M';
  stub[1] = 'Z';
  put(0x3C, kStubPe, 4);
  put(kStubPe, 0x4550, 4);            // "PE\0\0"
  put(kStubPe + 4 + 2, 0, 2);         // no sections
  put(kStubPe + 4 + 16, 224, 2);      // optional header size
  put(kStubPe + 24, 0x10B, 2);        // PE32
  put(kStubPe + 24 + 32, 0x1000, 4);  // section alignment
  put(kStubPe + 24 + 36, 0x200, 4);   // file alignment
  put(kStubPe + 24 + 92, 16, 4);      // data directories
  for (size_t at = kStubPe + 24 + 96; at < kStubPe + 24 + 224; at++) stub[at] = 0;
  put(kStubChecksum, 0xDEADBEEF, 4);  // a stale checksum
  if (signatureBytes != 0) {
    put(kStubPe + 24 + 96 + 8 * 4, static_cast<uint32_t>(length), 4);
    put(kStubPe + 24 + 96 + 8 * 4 + 4, signatureBytes, 4);
  }
  return stub;
}

inline Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A TEMP package titled "Demo" of a readme and its target bin\app.exe,
// without component checks: what a whole run is tried on.
inline PackageRecipe DemoRunRecipe() {
  PackageRecipe recipe;
  recipe.stub = TestStub();
  recipe.title = "Demo";
  recipe.archiveVersion = 2;  // no component check without addresses
  PackageEntry target;
  target.name = "bin\\app.exe";
  target.content = TextBytes("MZ target");
  target.fileFlags = FileIsTarget;
  PackageEntry readme;
  readme.name = "readme.txt";
  readme.content = TextBytes("read me");
  recipe.files = {readme, target};
  return recipe;
}

inline Bytes BuildOrFail(const PackageRecipe& recipe, PackageLayout* layout = nullptr) {
  Bytes package;
  std::string error;
  EXPECT_TRUE(BuildPackage(recipe, &package, &error, layout)) << error;
  return package;
}

inline void PutU32(Bytes* bytes, size_t at, uint32_t value) { memcpy(bytes->data() + at, &value, 4); }
inline void PutU16(Bytes* bytes, size_t at, uint16_t value) { memcpy(bytes->data() + at, &value, 2); }
inline uint32_t GetU32(const Bytes& bytes, size_t at) {
  uint32_t value;
  memcpy(&value, bytes.data() + at, 4);
  return value;
}

// The archive CRC recomputed (with zlib) after a test has patched a package.
inline void RefreshArchiveCrc(Bytes* package, const PackageLayout& layout) {
  uint32_t crc = static_cast<uint32_t>(crc32(0, package->data() + layout.firstRecordOffset,
                                             static_cast<uInt>(package->size() - layout.firstRecordOffset)));
  PutU32(package, layout.markerOffset + 15, crc);
}

// A run context on a package file in a scratch directory: the package is
// written as package.exe, opened as the archive, and the extraction
// directory is out/ beside it.
class ArchiveTest : public HostTest {
 protected:
  ScratchDir dir;
  ExtractJob job;

  void SetUp() override {
    HostTest::SetUp();
    memset(&job, 0, sizeof job);
    job.archiveHandle = SysInvalidFile;
    job.outputHandle = SysInvalidFile;
  }
  void TearDown() override {
    SysClose(job.archiveHandle);
    if (job.outputHandle != nullptr) SysClose(job.outputHandle);
    ReleaseJobTexts(&job);
    HostTest::TearDown();
  }

  std::string PackagePath() const { return dir / "package.exe"; }
  std::string OutDir() const { return dir / "out"; }

  // Writes the package and opens it as the run does; the extraction
  // directory is created and named in the job.
  void OpenPackage(const Bytes& package) {
    SysClose(job.archiveHandle);
    WriteBytes(PackagePath(), package);
    snprintf(job.modulePath, sizeof job.modulePath, "%s", PackagePath().c_str());
    job.archiveHandle = SysOpenRead(job.modulePath);
    ASSERT_NE(job.archiveHandle, SysInvalidFile);
    mkdir(OutDir().c_str(), 0755);
    snprintf(job.extractDir, sizeof job.extractDir, "%s", OutDir().c_str());
    SysSetLastError(StaleLastError);
  }
};
