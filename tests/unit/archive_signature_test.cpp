// Signed packages: the certificate table a signer appends after the archive
// is outside the integrity region, and so are the zero bytes it may pad the
// package with before the table; nothing else changes what the CRC covers.
// The stub here is a small PE header, as much of one as a signer fills in.
#include <string.h>

#include "archive/archive.h"
#include "archive/certificate_table.h"
#include "archive_test_support.h"
#include "base/format.h"

namespace {

constexpr uint16_t MagicPe32 = 0x10B, MagicPe32Plus = 0x20B;
constexpr size_t HeadersAt = 0x40;           // e_lfanew of the test stub
constexpr size_t OptionalAt = HeadersAt + 24;  // after "PE\0\0" and the file header

size_t DirectoriesAt(uint16_t magic) { return OptionalAt + (magic == MagicPe32 ? 96 : 112); }
size_t SecurityEntryAt(uint16_t magic) { return DirectoriesAt(magic) + 4 * 8; }

// "MZ", e_lfanew, "PE\0\0", a file header whose optional header holds all 16
// data directories, all of them empty.
Bytes PeStub(uint16_t magic) {
  const uint16_t optionalSize = magic == MagicPe32 ? 224 : 240;
  Bytes stub(OptionalAt + optionalSize + 3, 0);  // a length the writer pads
  stub[0] = 'M', stub[1] = 'Z';
  PutU32(&stub, 0x3C, HeadersAt);
  memcpy(stub.data() + HeadersAt, "PE\0\0", 4);
  PutU16(&stub, HeadersAt + 4 + 16, optionalSize);
  PutU16(&stub, OptionalAt, magic);
  PutU32(&stub, DirectoriesAt(magic) - 4, 16);
  return stub;
}

// What a signer does: zero bytes, then the table, and data directory 4
// pointing at the table.
void Sign(Bytes* package, uint16_t magic, size_t padding, const Bytes& table = Bytes(1200, 0x5C)) {
  package->resize(package->size() + padding, 0);
  PutU32(package, SecurityEntryAt(magic), static_cast<uint32_t>(package->size()));
  PutU32(package, SecurityEntryAt(magic) + 4, static_cast<uint32_t>(table.size()));
  package->insert(package->end(), table.begin(), table.end());
}

class SignedPackage : public ArchiveTest {
 protected:
  PackageLayout layout;

  // A package whose archive ends in `trailer`, on a PE stub of `magic`.
  Bytes Build(uint16_t magic, const Bytes& trailer = {1, 2, 3}) {
    PackageRecipe recipe;
    recipe.stub = PeStub(magic);
    recipe.title = "Signed";
    PackageEntry file;
    file.name = "data.bin";
    for (int i = 0; i < 5000; i++) file.content.push_back(static_cast<uint8_t>(i * 13 + i / 256));
    recipe.files = {file};
    recipe.trailer = trailer;
    return BuildOrFail(recipe, &layout);
  }
  SysOk Verify(const Bytes& package) {
    HostResetControls();
    ReleaseJobTexts(&job);
    OpenPackage(package);
    if (!ReadArchiveHeader(TestOwner(), &job)) return 0;
    HostResetControls();
    SysSetLastError(StaleLastError);
    return VerifyArchiveChecksum(TestOwner(), &job);
  }
};

TEST_F(SignedPackage, TheCrcStopsAtTheTableAndSkipsTheSignersZeroPadding) {
  for (uint16_t magic : {MagicPe32, MagicPe32Plus}) {
    for (size_t padding = 0; padding < SignedLengthMultiple; padding++) {
      SCOPED_TRACE("magic " + std::to_string(magic) + ", " + std::to_string(padding) + " zero bytes");
      Bytes package = Build(magic);
      const uint32_t regionBytes = static_cast<uint32_t>(package.size() + padding - layout.firstRecordOffset);
      Sign(&package, magic, padding);
      EXPECT_TRUE(Verify(package));
      ExpectReports({}, "signed");
      // The pass reads up to the table, never into it.
      ASSERT_FALSE(HostProgressCalls().empty());
      EXPECT_EQ(HostProgressCalls().back().progressDone, TenthOf(regionBytes));
    }
  }
}

// An archive that itself ends in zero bytes, padded further by the signer:
// the region matches with some of the zero bytes left out, the archive's own
// among them or not.
TEST_F(SignedPackage, AnArchiveEndingInZeroBytesStillMatches) {
  Bytes package = Build(MagicPe32, {9, 0, 0, 0});
  Sign(&package, MagicPe32, 3);
  EXPECT_TRUE(Verify(package));
}

// What the signature does not excuse: error 13 as without it.
TEST_F(SignedPackage, EverythingElseIsCheckedAsBefore) {
  struct Case {
    const char* what;
    void (*damage)(Bytes* package, const PackageLayout& layout);
  } cases[] = {
      {"a flipped byte in the archive",
       [](Bytes* p, const PackageLayout& l) {
         Sign(p, MagicPe32, 0);
         (*p)[l.firstRecordOffset + 100] ^= 0x04;
       }},
      {"eight zero bytes before the table, one more than a signer adds",
       [](Bytes* p, const PackageLayout&) { Sign(p, MagicPe32, 8); }},
      {"padding that is not zero",
       [](Bytes* p, const PackageLayout&) {
         p->push_back(1);
         Sign(p, MagicPe32, 0);
       }},
      {"a table that does not end the file",
       [](Bytes* p, const PackageLayout&) {
         Sign(p, MagicPe32, 0);
         p->push_back(0);
       }},
      {"a table that overlaps the archive",
       [](Bytes* p, const PackageLayout& l) {
         Sign(p, MagicPe32, 0);
         const uint32_t end = static_cast<uint32_t>(p->size());
         PutU32(p, SecurityEntryAt(MagicPe32), l.firstRecordOffset - 1);
         PutU32(p, SecurityEntryAt(MagicPe32) + 4, end - (l.firstRecordOffset - 1));
       }},
      {"no data directory 4",
       [](Bytes* p, const PackageLayout&) {
         Sign(p, MagicPe32, 0);
         PutU32(p, DirectoriesAt(MagicPe32) - 4, 4);
       }},
      {"an optional header too short to hold directory 4",
       [](Bytes* p, const PackageLayout&) {
         Sign(p, MagicPe32, 0);
         PutU16(p, HeadersAt + 4 + 16, 96 + 4 * 8);
       }},
      {"an optional header of an unknown kind",
       [](Bytes* p, const PackageLayout&) {
         Sign(p, MagicPe32, 0);
         PutU16(p, OptionalAt, 0x107);
       }},
      {"a table too short for a certificate",
       [](Bytes* p, const PackageLayout&) { Sign(p, MagicPe32, 0, Bytes(7, 0x5C)); }},
      {"no table, 3 zero bytes appended", [](Bytes* p, const PackageLayout&) { p->resize(p->size() + 3, 0); }},
  };
  for (const Case& c : cases) {
    Bytes package = Build(MagicPe32);
    c.damage(&package, layout);
    EXPECT_FALSE(Verify(package)) << c.what;
    ExpectReports({{ErrorArchiveChecksum, StaleLastError, job.modulePath, nullptr}}, c.what);
  }
}

// A changed table, as when a package is signed again, is not the archive's
// business: the signature checks itself.
TEST_F(SignedPackage, TheTableItselfIsNotCovered) {
  Bytes package = Build(MagicPe32Plus);
  Bytes table(2000);
  for (size_t i = 0; i < table.size(); i++) table[i] = static_cast<uint8_t>(i);
  Sign(&package, MagicPe32Plus, 5, table);
  package[package.size() - 10] ^= 0xFF;
  EXPECT_TRUE(Verify(package));
}

TEST(CertificateTable, SecurityEntryOfEachKindOfOptionalHeader) {
  for (uint16_t magic : {MagicPe32, MagicPe32Plus}) {
    Bytes stub = PeStub(magic);
    PutU32(&stub, SecurityEntryAt(magic), 0x12340);
    PutU32(&stub, SecurityEntryAt(magic) + 4, 0x5A8);
    uint32_t at = 0;
    ASSERT_TRUE(PeHeadersOffset(stub.data(), &at));
    EXPECT_EQ(at, HeadersAt);
    CertificateTable table = {};
    ASSERT_TRUE(ParseSecurityEntry(stub.data() + at, PeHeadersBytes, &table)) << magic;
    EXPECT_EQ(table.offset, 0x12340u);
    EXPECT_EQ(table.size, 0x5A8u);
    // Headers cut before the end of the entry are no headers to trust.
    EXPECT_FALSE(ParseSecurityEntry(stub.data() + at, SecurityEntryAt(magic) + 7 - HeadersAt, &table)) << magic;
  }
  Bytes notPe = PeStub(MagicPe32);
  notPe[0] = 'Z';
  uint32_t at = 0;
  EXPECT_FALSE(PeHeadersOffset(notPe.data(), &at));
}

}  // namespace
