// Program-folder rights for the directories an elevated run makes, and the
// reading of an existing directory's rights, in the system's descriptor
// text: "O:owner" then "D:flags(ace)(ace)...", each entry
// "(type;flags;rights;object;inherited object;account)".
#include "extractdir/program_folder.h"

#include <string.h>

#include "base/run_log.h"

// --- reading a descriptor ----------------------------------------------------------
// A piece of the descriptor text: `length` characters from `text`.
struct TextSpan {
  const char* text;
  uint32_t length;
};

static bool SpanIs(TextSpan span, const char* word) {
  return strlen(word) == span.length && strncmp(span.text, word, span.length) == 0;
}

// The accounts that may write a program folder: SYSTEM, the Administrators,
// TrustedInstaller, and the run's own user, who runs the package with
// administrator rights anyway.
static bool IsTrustedAccount(TextSpan account, const char* userSid) {
  static const char* const kTrusted[] = {
      "SY", "S-1-5-18", "BA", "S-1-5-32-544",
      "S-1-5-80-956008885-3418522649-1831038044-1849251797-2714974570",  // TrustedInstaller
  };
  for (const char* trusted : kTrusted)
    if (SpanIs(account, trusted)) return true;
  return SpanIs(account, userSid);
}

// CREATOR OWNER and CREATOR GROUP stand for whoever creates an entry below
// and are in nobody's token; OWNER RIGHTS is the owner, judged by itself.
static bool IsPlaceholderAccount(TextSpan account) {
  static const char* const kPlaceholders[] = {"CO", "S-1-3-0", "CG", "S-1-3-1", "OW", "S-1-3-4"};
  for (const char* placeholder : kPlaceholders)
    if (SpanIs(account, placeholder)) return true;
  return false;
}

// The rights that let an account put, remove or replace entries of a
// directory, rename it away, or change who may: add file, add
// sub-directory, delete child, delete, write DAC, write owner, generic all,
// generic write.
constexpr uint32_t kChangingRights = 0x2 | 0x4 | 0x40 | 0x10000 | 0x40000 | 0x80000 | 0x10000000 | 0x40000000;

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The rights field: a number ("0x1200a9") or two-letter names ("FA",
// "CCDCLCSWRPWPDTLOCRSDRCWDWO"). Only the names known to read, list,
// execute or read and write attributes pass; any other counts as changing.
static bool RightsChange(TextSpan rights) {
  if (rights.length > 2 && rights.text[0] == '0' && (rights.text[1] == 'x' || rights.text[1] == 'X')) {
    uint32_t value = 0;
    for (uint32_t i = 2; i < rights.length; i++) {
      const int digit = HexDigit(rights.text[i]);
      if (digit < 0) return true;
      value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return (value & kChangingRights) != 0;
  }
  static const char kPassing[] = "GRGXFRFXRCCCSWRPWPLOCR";
  if (rights.length % 2) return true;
  for (uint32_t i = 0; i < rights.length; i += 2) {
    bool passes = false;
    for (uint32_t k = 0; kPassing[k]; k += 2)
      passes = passes || (rights.text[i] == kPassing[k] && rights.text[i + 1] == kPassing[k + 1]);
    if (!passes) return true;
  }
  return false;
}

static bool HasFlag(TextSpan flags, const char* flag) {
  for (uint32_t i = 0; i + 1 < flags.length; i += 2)
    if (flags.text[i] == flag[0] && flags.text[i + 1] == flag[1]) return true;
  return false;
}

// One entry, the text between its parentheses: whether it lets another
// account change the object itself. Entries that only pass on to what is
// created below (inherit only) do not apply to it.
static bool EntryLetsOthersWrite(TextSpan entry, const char* userSid) {
  TextSpan fields[6];
  uint32_t count = 0, start = 0;
  for (uint32_t i = 0; i <= entry.length && count < 6; i++) {
    if (i == entry.length || entry.text[i] == ';') {
      fields[count++] = TextSpan{entry.text + start, i - start};
      start = i + 1;
    }
  }
  if (count < 6) return true;  // not understood
  const TextSpan type = fields[0];
  const bool allows = SpanIs(type, "A") || SpanIs(type, "OA") || SpanIs(type, "XA") || SpanIs(type, "ZA");
  if (!allows || HasFlag(fields[1], "IO")) return false;
  const TextSpan account = fields[5];
  if (IsPlaceholderAccount(account) || IsTrustedAccount(account, userSid)) return false;
  return RightsChange(fields[2]);
}

// The part of the descriptor that `letter` begins ("O", "D"): its text up
// to the next part. Parts begin outside parentheses with a letter and a colon.
static bool FindPart(const char* descriptor, char letter, TextSpan* part) {
  const char* begin = nullptr;
  int depth = 0;
  for (const char* at = descriptor;; at++) {
    const bool partStarts = depth == 0 && *at && at[1] == ':' && strchr("OGDS", *at);
    if (begin && (*at == 0 || partStarts)) {
      *part = TextSpan{begin, static_cast<uint32_t>(at - begin)};
      return true;
    }
    if (*at == 0) return false;
    if (partStarts && *at == letter) begin = at + 2;
    if (*at == '(') depth++;
    if (*at == ')' && depth > 0) depth--;
  }
}

bool OthersMayWrite(const char* descriptor, const char* userSid) {
  TextSpan owner, list;
  // The owner may always change the rights.
  if (!FindPart(descriptor, 'O', &owner) || !IsTrustedAccount(owner, userSid)) return true;
  // No access list at all lets everyone do everything.
  if (!FindPart(descriptor, 'D', &list) || (list.length >= 17 && strncmp(list.text, "NO_ACCESS_CONTROL", 17) == 0))
    return true;
  for (uint32_t i = 0; i < list.length; i++) {
    if (list.text[i] != '(') continue;
    uint32_t end = i + 1;
    while (end < list.length && list.text[end] != ')') end++;
    if (end == list.length) return true;  // not understood
    if (EntryLetsOthersWrite(TextSpan{list.text + i + 1, end - i - 1}, userSid)) return true;
    i = end;
  }
  return false;
}

// --- the directories of an elevated run --------------------------------------------
static bool TokenIsElevated(SysTokenIdentity* identity) {
  return SysGetTokenIdentity(identity) && identity->elevated;
}

SysOk CreateFilesDirectory(const char* path) {
  SysTokenIdentity identity;
  if (!TokenIsElevated(&identity)) return SysCreateDirectory(path);
  if (!SysCreateDirectorySecured(path, ProgramFolderDescriptor)) return 0;
  LogEvent("made with the rights of a program folder (an elevated run): ", path);
  return 1;
}

SysOk MayHoldElevatedFiles(const char* path) {
  SysTokenIdentity identity;
  if (!TokenIsElevated(&identity)) return 1;
  char* descriptor = nullptr;
  if (!SysGetSecurityText(path, &descriptor)) {
    const uint32_t error = SysGetLastError();
    LogEvent("refused for an elevated run, its rights cannot be read: ", path);
    SysSetLastError(error);
    return 0;
  }
  const bool others = OthersMayWrite(descriptor, identity.userSid);
  SysFree(descriptor);
  if (!others) return 1;
  LogEvent("refused for an elevated run: users who are not administrators may change files in ", path);
  SysSetLastError(0);
  return 0;
}
