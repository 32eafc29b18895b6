// Which targets the packer takes, by their content alone.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pack/little_endian.h"
#include "pack/target_kind.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The reader handed to ClassifyTarget, with a vector standing in for the file behind context. It
// returns the number of bytes copied: 0 at or past the end, and fewer than asked near it. The text
// MZ gives 2 bytes to any longer read at 0.
size_t ReadBytes(void* context, uint64_t offset, uint8_t* buffer, size_t size) {
  const Bytes& file = *static_cast<const Bytes*>(context);
  // Must come before the subtraction below, which would wrap round for an offset past the end.
  if (offset >= file.size()) return 0;
  const size_t got = std::min<size_t>(size, file.size() - offset);
  memcpy(buffer, file.data() + offset, got);
  return got;
}

// PE headers at 0x80: machine, characteristics, optional header magic and
// subsystem as given.
Bytes Program(uint16_t machine, uint16_t characteristics, uint16_t magic = 0x10B, uint16_t subsystem = 2) {
  Bytes image(0x400, 0);
  image[0] = 'M', image[1] = 'Z';
  // The field at 0x3C of the DOS header says where the PE headers start.
  Put32(&image, 0x3C, 0x80);
  memcpy(&image[0x80], "PE\0\0", 4);
  Put16(&image, 0x84, machine);
  // The 20-byte file header follows the 4-byte signature, which puts the characteristics at 0x96
  // and the optional header at 0x98.
  Put16(&image, 0x96, characteristics);
  Put16(&image, 0x98, magic);
  // The subsystem is at 68 in both the 32-bit (0x10B) and the 64-bit (0x20B) optional header.
  Put16(&image, 0x98 + 68, subsystem);
  return image;
}

// Copies exactly two bytes of the signature, so a pair of zeros works as well and stands for no
// newer header.
Bytes DosProgram(const char* signature) {
  Bytes image(0x100, 0);
  image[0] = 'M', image[1] = 'Z';
  Put32(&image, 0x3C, 0x80);
  memcpy(&image[0x80], signature, 2);
  return image;
}

// A compound file of 512-byte sectors whose directory begins at sector
// `directorySector`, its root entry of class `rootClass`.
Bytes CompoundFile(const uint8_t* rootClass, uint32_t directorySector = 1) {
  // The header fills the first 512 bytes, so sector n starts at (n + 1) * 512. A directory at
  // sector 40 starts at 20,992, and the file ends one sector later.
  Bytes file((directorySector + 2) * 512, 0);
  const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  memcpy(file.data(), signature, 8);
  Put16(&file, 0x1A, 3);
  // The sector size is stored as a power of two: 2^9 is 512.
  Put16(&file, 0x1E, 9);
  Put32(&file, 0x30, directorySector);
  // A directory entry keeps its class at 0x50, and the root is the first entry.
  memcpy(&file[(directorySector + 1) * 512 + 0x50], rootClass, 16);
  return file;
}

// The two classes differ in their first byte alone, so telling a package from a patch needs that
// byte compared.
const uint8_t kMsi[16] = {0x84, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const uint8_t kPatch[16] = {0x86, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(TargetKind, ProgramsAndInstallersAreTakenAnythingElseIsRefusedWithWhatToDo) {
  // In the characteristics 0x0002 marks an executable and 0x2000 a DLL, so 0x2102 is refused as a
  // DLL and 0x0100 as not executable.
  const struct {
    const char* what;
    Bytes content;
    TargetKind kind;
    const char* why;  // for Other: a part of the reason
  } cases[] = {
      {"an x86 GUI program", Program(0x14C, 0x0102), TargetKind::Program, nullptr},
      {"an x86 console program", Program(0x14C, 0x0102, 0x10B, 3), TargetKind::Program, nullptr},
      {"an x64 program (the stub starts it on 64-bit Windows)", Program(0x8664, 0x0022, 0x20B), TargetKind::Program, nullptr},
      {"an ARM64 program", Program(0xAA64, 0x0022, 0x20B), TargetKind::Program, nullptr},
      {"a Windows Installer package", CompoundFile(kMsi), TargetKind::Installer, nullptr},
      {"an installer whose directory lies further on", CompoundFile(kMsi, 40), TargetKind::Installer, nullptr},
      {"a DLL", Program(0x14C, 0x2102), TargetKind::Other, "is a DLL, which cannot be started"},
      {"an image not marked executable", Program(0x14C, 0x0100), TargetKind::Other, "not marked as executable"},
      {"an Itanium program", Program(0x200, 0x0022, 0x20B), TargetKind::Other, "machine 0x200"},
      {"a driver", Program(0x8664, 0x0022, 0x20B, 1), TargetKind::Other, "subsystem 1"},
      {"an EFI program", Program(0x8664, 0x0022, 0x20B, 10), TargetKind::Other, "subsystem 10"},
      {"a DOS program", DosProgram("\0\0"), TargetKind::Other, "is a DOS program"},
      {"a 16-bit Windows program", DosProgram("NE"), TargetKind::Other, "16-bit Windows program"},
      {"a patch", CompoundFile(kPatch), TargetKind::Other, "not a Windows Installer package"},
      {"a text", Text("Read me first.\n"), TargetKind::Other, "is not a Windows program: a target must be a .exe"},
      {"a script", Text("@echo off\r\nsetup.exe /quiet\r\n"), TargetKind::Other, "pack a small program"},
      {"an empty file", Bytes(), TargetKind::Other, "is not a Windows program"},
      {"MZ alone", Text("MZ"), TargetKind::Other, "cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    // A copy that is not const, because the reader's context is a plain void pointer.
    Bytes content = c.content;
    EXPECT_EQ(ClassifyTarget("t", ReadBytes, &content, &why), c.kind);
    if (c.why) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    if (c.kind == TargetKind::Other) {
      // A refusal starts with the target's name in quotes, here the t passed above.
      EXPECT_EQ(why.find("'t' "), 0u) << why;
    }
  }
}

}  // namespace
