// Signed packages: in a package packed to be signed, a real certificate
// table that a signer appends after the last record is outside the
// integrity region, and so are the zero bytes it may pad the package with
// before the table; nothing else changes what the CRC covers.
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

// A signer's certificate table: one WIN_CERTIFICATE entry of `length`
// bytes (a multiple of 8), revision 2.0, a PKCS #7 signature.
Bytes RealTable(uint32_t length = 1200) {
  Bytes table(length, 0x5C);
  PutU32(&table, 0, length);
  PutU16(&table, 4, 0x0200);
  PutU16(&table, 6, 2);
  return table;
}

// What a signer does: zero bytes up to a multiple of 8, then the table, and
// data directory 4 pointing at the table.
void Sign(Bytes* package, uint16_t magic, const Bytes& table = RealTable()) {
  package->resize((package->size() + 7) / 8 * 8, 0);
  PutU32(package, SecurityEntryAt(magic), static_cast<uint32_t>(package->size()));
  PutU32(package, SecurityEntryAt(magic) + 4, static_cast<uint32_t>(table.size()));
  package->insert(package->end(), table.begin(), table.end());
}

// Points directory 4 at `length` bytes from `offset`.
void PointTable(Bytes* package, uint32_t offset, uint32_t length) {
  PutU32(package, SecurityEntryAt(MagicPe32), offset);
  PutU32(package, SecurityEntryAt(MagicPe32) + 4, length);
}

class SignedPackage : public ArchiveTest {
 public:  // the cases' makers build with it
  PackageLayout layout;

  // A package on a PE stub of `magic`, packed to be signed unless `flags`
  // says otherwise, whose one stored file is `length` bytes long and whose
  // archive ends in `trailer`.
  Bytes Build(uint16_t magic, size_t length = 5000, const Bytes& trailer = {},
              uint32_t flags = ArchiveMayBeSigned, bool padForSigning = false) {
    PackageRecipe recipe;
    recipe.stub = PeStub(magic);
    recipe.title = "Signed";
    recipe.archiveFlags = flags;
    PackageEntry file;
    file.name = "data.bin";
    for (size_t i = 0; i < length; i++) file.content.push_back(static_cast<uint8_t>(i * 13 + i / 256));
    recipe.files = {file};
    recipe.trailer = trailer;
    recipe.padForSigning = padForSigning;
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
    for (size_t length = 5000; length < 5000 + SignedLengthMultiple; length++) {
      Bytes package = Build(magic, length);
      const size_t padding = (8 - package.size() % 8) % 8;
      SCOPED_TRACE("magic " + std::to_string(magic) + ", " + std::to_string(padding) + " zero bytes");
      const uint32_t regionBytes = static_cast<uint32_t>(package.size() + padding - layout.firstRecordOffset);
      Sign(&package, magic);
      EXPECT_TRUE(Verify(package));
      ExpectReports({}, "signed");
      // The pass reads up to the table, never into it.
      ASSERT_FALSE(HostProgressCalls().empty());
      EXPECT_EQ(HostProgressCalls().back().progressDone, TenthOf(regionBytes));
    }
  }
}

// The packages the stub runs signed: padded by the packer inside the CRC,
// padded by the signer outside it, or a file that itself ends in zero bytes
// with the signer's padding after it; and a table that changed, as when a
// package is signed again, is not the archive's business.
TEST_F(SignedPackage, PackagesSignedAsSignersSignThemPass) {
  struct Case {
    const char* what;
    Bytes (*make)(SignedPackage* test);
  } cases[] = {
      {"padded by the packer",
       [](SignedPackage* t) {
         Bytes p = t->Build(MagicPe32, 5003, {}, ArchiveMayBeSigned, true);
         EXPECT_EQ(p.size() % 8, 0u);
         Sign(&p, MagicPe32);
         return p;
       }},
      {"a file ending in zero bytes, padded by the signer",
       [](SignedPackage* t) {
         Bytes p = t->Build(MagicPe32, 5001);
         std::fill(p.end() - 4, p.end(), 0);
         RefreshArchiveCrc(&p, t->layout);
         Sign(&p, MagicPe32);
         return p;
       }},
      {"a signature padded to a multiple of 8, changed after packing",
       [](SignedPackage* t) {
         Bytes p = t->Build(MagicPe32Plus);
         Bytes table = RealTable(1200);
         PutU32(&table, 0, 1195);  // the entry's own length; the table's is the next multiple of 8
         Sign(&p, MagicPe32Plus, table);
         p[p.size() - 10] ^= 0xFF;
         return p;
       }},
      {"no records, the table right after the header",
       [](SignedPackage* t) {
         PackageRecipe recipe;
         recipe.stub = PeStub(MagicPe32);
         recipe.archiveFlags = ArchiveMayBeSigned;
         recipe.padForSigning = true;
         Bytes p = BuildOrFail(recipe, &t->layout);
         EXPECT_EQ(GetU32(p, t->layout.markerOffset + 15), 0u);
         Sign(&p, MagicPe32);
         return p;
       }},
  };
  for (const Case& c : cases) {
    const Bytes package = c.make(this);
    EXPECT_TRUE(Verify(package)) << c.what;
    ExpectReports({}, c.what);
  }
}

// What the signature does not excuse, and tables no signer made: error 13,
// as for any package with bytes after its archive.
TEST_F(SignedPackage, EverythingElseIsCheckedAsBefore) {
  struct Case {
    const char* what;
    void (*damage)(Bytes* package, const PackageLayout& layout);
    uint32_t flags = ArchiveMayBeSigned;
    Bytes trailer = {};
  } cases[] = {
      {"a flipped byte in the archive",
       [](Bytes* p, const PackageLayout& l) {
         Sign(p, MagicPe32);
         (*p)[l.firstRecordOffset + 100] ^= 0x04;
       }},
      {"a package not packed to be signed", [](Bytes* p, const PackageLayout&) { Sign(p, MagicPe32); }, 0},
      {"bytes after the last record, before the table", [](Bytes* p, const PackageLayout&) { Sign(p, MagicPe32); },
       ArchiveMayBeSigned, Bytes(16, 0x90)},
      {"eight zero bytes before the table, one more than a signer adds",
       [](Bytes* p, const PackageLayout&) {
         Sign(p, MagicPe32);
         const Bytes zeros(8, 0);
         const size_t table = p->size() - 1200;
         p->insert(p->begin() + table, zeros.begin(), zeros.end());
         PointTable(p, static_cast<uint32_t>(table + 8), 1200);
       }},
      {"padding that is not zero",
       [](Bytes* p, const PackageLayout&) {
         p->resize((p->size() + 7) / 8 * 8, 0x01);
         Sign(p, MagicPe32);
       }},
      {"a table that does not end the file",
       [](Bytes* p, const PackageLayout&) {
         Sign(p, MagicPe32);
         p->resize(p->size() + 8, 0);
       }},
      {"a table that starts where the records start",
       [](Bytes* p, const PackageLayout& l) {
         PutU32(p, l.markerOffset + 15, 0);  // the CRC of no bytes
         PointTable(p, l.firstRecordOffset, static_cast<uint32_t>(p->size() - l.firstRecordOffset));
       }},
      {"a file count that reaches into the table",
       [](Bytes* p, const PackageLayout& l) {
         Sign(p, MagicPe32);
         PutU32(p, l.markerOffset + 19, 2);  // the header is outside the CRC
       }},
      {"a file count of 0 before a record",
       [](Bytes* p, const PackageLayout& l) {
         Sign(p, MagicPe32);
         PutU32(p, l.markerOffset + 19, 0);
       }},
      {"a table not on a multiple of 8",
       [](Bytes* p, const PackageLayout&) {
         if (p->size() % 8 == 0) p->push_back(0);
         const Bytes table = RealTable();
         PointTable(p, static_cast<uint32_t>(p->size()), 1200);
         p->insert(p->end(), table.begin(), table.end());
       }},
      {"a first entry of another revision",
       [](Bytes* p, const PackageLayout&) {
         Bytes table = RealTable();
         PutU16(&table, 4, 0x0100);
         Sign(p, MagicPe32, table);
       }},
      {"a first entry that is no PKCS #7 signature",
       [](Bytes* p, const PackageLayout&) {
         Bytes table = RealTable();
         PutU16(&table, 6, 1);
         Sign(p, MagicPe32, table);
       }},
      {"an entry longer than the table",
       [](Bytes* p, const PackageLayout&) {
         Bytes table = RealTable();
         PutU32(&table, 0, 1208);
         Sign(p, MagicPe32, table);
       }},
      {"a second entry after the signature",
       [](Bytes* p, const PackageLayout&) {
         Bytes table = RealTable();
         const Bytes second = RealTable(64);
         table.insert(table.end(), second.begin(), second.end());
         Sign(p, MagicPe32, table);
       }},
      {"an entry that does not fill the table",
       [](Bytes* p, const PackageLayout&) {
         Bytes table = RealTable();
         PutU32(&table, 0, 1000);  // then an entry of length 0x5C5C5C5C
         Sign(p, MagicPe32, table);
       }},
      {"an entry shorter than its own header",
       [](Bytes* p, const PackageLayout&) {
         Bytes table = RealTable(8);
         PutU32(&table, 0, 1);
         Sign(p, MagicPe32, table);
       }},
      {"a record header shorter than its fields",
       [](Bytes* p, const PackageLayout& l) {
         PutU16(p, l.recordOffsets[0] + 9, 20);
         RefreshArchiveCrc(p, l);
         Sign(p, MagicPe32);
       }},
      {"no data directory 4",
       [](Bytes* p, const PackageLayout&) {
         Sign(p, MagicPe32);
         PutU32(p, DirectoriesAt(MagicPe32) - 4, 4);
       }},
      {"an optional header too short to hold directory 4",
       [](Bytes* p, const PackageLayout&) {
         Sign(p, MagicPe32);
         PutU16(p, HeadersAt + 4 + 16, 96 + 4 * 8);
       }},
      {"an optional header of an unknown kind",
       [](Bytes* p, const PackageLayout&) {
         Sign(p, MagicPe32);
         PutU16(p, OptionalAt, 0x107);
       }},
      {"a table too short for a certificate",
       [](Bytes* p, const PackageLayout&) {
         Sign(p, MagicPe32);
         PointTable(p, static_cast<uint32_t>(p->size() - 1200), 7);
         p->resize(p->size() - 1200 + 7);
       }},
      {"no table, 3 zero bytes appended", [](Bytes* p, const PackageLayout&) { p->resize(p->size() + 3, 0); }},
  };
  for (const Case& c : cases) {
    Bytes package = Build(MagicPe32, 5000, c.trailer, c.flags);
    c.damage(&package, layout);
    EXPECT_FALSE(Verify(package)) << c.what;
    ExpectReports({{ErrorArchiveChecksum, 0, job.modulePath, nullptr}}, c.what);
  }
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
