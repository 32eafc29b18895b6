// The system's list of deletions at reboot written in one go: byte for byte
// what MoveFileExW writes for the same paths, others' entries kept as they
// were, and a list that is no well-formed list left alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// Each test works on the machine's real registry value: the fixture saves it, a case overwrites
// it, SysAppendRebootDeletions runs, and the value is read back raw and compared. TearDown puts
// the saved value back, so entries made here don't act at the next start. ReadValue and WriteValue
// carry the value as type and bytes, which lets malformed lists pass through unchanged. Opening
// the key for writing needs the rights to change it.
const wchar_t kKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kValue[] = L"PendingFileRenameOperations";

// Presence and type count in the comparison, so a missing value differs from an empty list and a
// REG_SZ from a REG_MULTI_SZ with equal bytes.
struct ListValue {
  bool present = false;
  DWORD type = 0;
  std::vector<BYTE> bytes;
  bool operator==(const ListValue& other) const {
    return present == other.present && type == other.type && bytes == other.bytes;
  }
};

ListValue ReadValue() {
  ListValue value;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return value;
  DWORD size = 0;
  // The first query, without a buffer, gives only the type and the size in bytes; the second fills
  // the buffer made to that size.
  if (RegQueryValueExW(key, kValue, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
    value.bytes.resize(size);
    value.present = RegQueryValueExW(key, kValue, nullptr, &value.type, value.bytes.data(), &size) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return value;
}

void WriteValue(const ListValue& value) {
  HKEY key;
  // A failed ASSERT leaves only this function, so the caller goes on.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  // An absent value is restored by deletion, since writing zero bytes would leave a value behind.
  if (value.present)
    RegSetValueExW(key, kValue, 0, value.type, value.bytes.data(), static_cast<DWORD>(value.bytes.size()));
  else
    RegDeleteValueW(key, kValue);
  RegCloseKey(key);
}

ListValue MultiText(const std::wstring& units, DWORD type = REG_MULTI_SZ) {
  ListValue value;
  value.present = true;
  value.type = type;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(units.data());
  // The length comes from the string, nulls inside it included, and no terminator is added: 52
  // units give 104 bytes.
  value.bytes.assign(bytes, bytes + units.size() * sizeof(wchar_t));
  return value;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class RebootList : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = ReadValue();
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    for (const char* name : {"zerud list one.txt", "zerud-list-two.txt"}) {
      // GetTempPathA ends its path with a backslash, so the name follows directly.
      paths.push_back(std::string(temp) + name);
      HANDLE file = CreateFileA(paths.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      CloseHandle(file);
    }
  }
  void TearDown() override {
    WriteValue(saved);
    for (const std::string& path : paths) DeleteFileA(path.c_str());
  }
  // Both paths, as SysAppendRebootDeletions takes them.
  std::string Joined() const { return paths[0] + '\0' + paths[1] + '\0'; }
  // What MoveFileExW makes of `before` for the two paths, one call each.
  ListValue BySystem(const ListValue& before) {
    // The list still holds the system's additions on return, so a caller must write `before` again
    // before trying anything else on it.
    WriteValue(before);
    for (const std::string& path : paths)
      EXPECT_TRUE(MoveFileExW(Wide(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) << path;
    return ReadValue();
  }
  ListValue saved;
  std::vector<std::string> paths;
};

TEST_F(RebootList, OneWriteGivesWhatTheSystemsCallGivesPathByPath) {
  // Others' entries: a deletion, and a move that replaces its target.
  const std::wstring others(L"\\??\\C:\\other\\x.tmp\0\0\\??\\C:\\other\\y\0!\\??\\C:\\other\\z\0\0", 52);
  struct Case {
    const char* what;
    ListValue before;
  } cases[] = {
      {"no list yet", ListValue{}},
      {"an empty list", MultiText(std::wstring(L"\0", 1))},
      {"others' entries", MultiText(others)},
  };
  for (const Case& c : cases) {
    const ListValue expected = BySystem(c.before);
    // Back to the same start, or our entries would land behind those BySystem just added.
    WriteValue(c.before);
    EXPECT_TRUE(SysAppendRebootDeletions(Joined().c_str(), 2)) << c.what << ": " << GetLastError();
    EXPECT_TRUE(ReadValue() == expected) << c.what;
  }
  // And the entries are ours: NT paths with an empty new name.
  WriteValue(MultiText(others));
  ASSERT_TRUE(SysAppendRebootDeletions(Joined().c_str(), 2));
  const ListValue after = ReadValue();
  const std::wstring units(reinterpret_cast<const wchar_t*>(after.bytes.data()), after.bytes.size() / 2);
  // Dropping the last of the 52 units removes the list's closing null; the new pairs follow the 51
  // left, and one null closes the list again.
  EXPECT_EQ(units, others.substr(0, others.size() - 1) + L"\\??\\" + Wide(paths[0]) + L'\0' + L'\0' + L"\\??\\" +
                       Wide(paths[1]) + L'\0' + L'\0' + L'\0');
}

TEST_F(RebootList, AListThatIsNoListIsLeftAsItIs) {
  struct Case {
    const char* what;
    ListValue before;
  } cases[] = {
      {"a text, not a list", MultiText(std::wstring(L"\\??\\C:\\x\0\0\0", 11), REG_SZ)},
      {"a name without its new name", MultiText(std::wstring(L"\\??\\C:\\x\0", 9))},
      {"an empty name before the end", MultiText(std::wstring(L"\0\\??\\C:\\x\0\0\0", 12))},
      {"an odd number of bytes", [] {
         ListValue value = MultiText(std::wstring(L"\\??\\C:\\x\0\0\0", 11));
         // Eleven units are 22 bytes; one more makes 23, which no whole number of two-byte units
         // fills.
         value.bytes.push_back(0);
         return value;
       }()},
  };
  for (const Case& c : cases) {
    WriteValue(c.before);
    EXPECT_FALSE(SysAppendRebootDeletions(Joined().c_str(), 2)) << c.what;
    // Read before ReadValue, whose system calls could replace the error code.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << c.what;
    EXPECT_TRUE(ReadValue() == c.before) << c.what;
  }
}

}  // namespace
