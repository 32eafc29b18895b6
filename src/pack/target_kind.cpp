/*
 * Sorts a target by its leading bytes. ClassifyTarget reads one block from the start through the
 * caller's reader and branches on the signature: an MZ file goes to WhyNotStartable, whose empty
 * answer means Program, and a compound file to IsInstallerPackage, which may read once more for
 * the root directory entry. *why is written only when the answer is Other.
 */
#include "pack/target_kind.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "pack/little_endian.h"

namespace {

// The PE headers lie within the first few kilobytes of any program.
constexpr size_t kHeadBytes = 4096;

constexpr uint8_t kCompoundFileSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// The class of a Windows Installer package's root storage,
// {000C1084-0000-0000-C000-000000000046}, as the file stores it.
constexpr uint8_t kInstallerClass[16] = {0x84, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

constexpr const char* kInstead =
    ": a target must be a .exe the stub can start, or a Windows Installer package (.msi); to open a document or "
    "run a script, pack a small program that does so and make it the target";

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Machines that Windows starts programs for: x86, x64 and ARM.
bool WindowsRunsMachine(uint16_t machine) {
  return machine == 0x14C || machine == 0x8664 || machine == 0xAA64 || machine == 0x1C4;
}

// A PE image: why the stub cannot start it, "" when it can.
std::string WhyNotStartable(const std::vector<uint8_t>& head, size_t got) {
  // The DOS header is 0x40 bytes long and holds the PE header's offset at 0x3C; this length also
  // keeps got - 4 and got - 2 below from wrapping.
  if (got < 0x40) return "is not a Windows program (a DOS header cut short)";
  const uint32_t pe = Read32(head, 0x3C);
  if (pe > got - 4 || memcmp(&head[pe], "PE\0\0", 4) != 0) {
    if (pe <= got - 2 && (memcmp(&head[pe], "NE", 2) == 0 || memcmp(&head[pe], "LE", 2) == 0))
      return "is a 16-bit Windows program, which today's Windows cannot start";
    return "is a DOS program, which today's Windows cannot start";
  }
  // The furthest field read is the subsystem, two bytes at 68 in the optional header, which
  // follows 4 signature and 20 file header bytes. With pe = 0x80 the head must hold 128 + 94 = 222
  // bytes.
  if (pe + 24 + 70 > got) return "is not a Windows program (its headers are cut short)";
  const uint16_t machine = Read16(head, pe + 4);
  const uint16_t characteristics = Read16(head, pe + 22);
  const uint16_t magic = Read16(head, pe + 24);
  const uint16_t subsystem = Read16(head, pe + 24 + 68);
  // Tested before the executable bit, because a DLL normally carries that bit too and would pass
  // the next test.
  if (characteristics & 0x2000) return "is a DLL, which cannot be started";
  if (!(characteristics & 0x0002)) return "is a PE image not marked as executable";
  if (magic != 0x10B && magic != 0x20B) return "is not a Windows program (optional header " + Hex(magic) + ")";
  if (!WindowsRunsMachine(machine))
    return "is a program for machine " + Hex(machine) + ", which no Windows for x86, x64 or ARM starts";
  if (subsystem != 2 && subsystem != 3)
    return "is a PE image for subsystem " + std::to_string(subsystem) +
           " (a driver, a boot or EFI program), not a Windows program";
  return "";
}

// A compound file: a Windows Installer package when the class of its root
// storage says so.
bool IsInstallerPackage(const std::vector<uint8_t>& head, size_t got, TargetReader read, void* context) {
  if (got < 0x200) return false;
  const uint16_t sectorShift = Read16(head, 0x1E);
  if (sectorShift != 9 && sectorShift != 12) return false;
  // Sector 0 starts one sector into the file, hence the + 1: directory sector 1 with shift 9 lies
  // at 2 << 9 = 1024. Widening to 64 bits comes first so that neither the sum nor the shift wraps.
  const uint64_t directory = (static_cast<uint64_t>(Read32(head, 0x30)) + 1) << sectorShift;
  std::vector<uint8_t> root(128);
  // The first directory entry is the root storage, 128 bytes with its class at 0x50; the reader is
  // asked only when the entry is not wholly in the head.
  if (directory + 128 <= got) memcpy(root.data(), &head[directory], 128);
  else if (read(context, directory, root.data(), root.size()) != root.size()) return false;
  return memcmp(&root[0x50], kInstallerClass, sizeof kInstallerClass) == 0;
}

}  // namespace

TargetKind ClassifyTarget(const std::string& shownName, TargetReader read, void* context, std::string* why) {
  std::vector<uint8_t> head(kHeadBytes);
  const size_t got = read(context, 0, head.data(), head.size());
  const std::string quoted = "'" + shownName + "' ";
  if (got >= 2 && head[0] == 'M' && head[1] == 'Z') {
    const std::string reason = WhyNotStartable(head, got);
    if (reason.empty()) return TargetKind::Program;
    *why = quoted + reason + kInstead;
    return TargetKind::Other;
  }
  if (got >= sizeof kCompoundFileSignature && memcmp(head.data(), kCompoundFileSignature, 8) == 0) {
    if (IsInstallerPackage(head, got, read, context)) return TargetKind::Installer;
    *why = quoted + "is a compound document but not a Windows Installer package (a patch, a transform or an "
                    "Office file?)" + kInstead;
    return TargetKind::Other;
  }
  *why = quoted + "is not a Windows program" + kInstead;
  return TargetKind::Other;
}
