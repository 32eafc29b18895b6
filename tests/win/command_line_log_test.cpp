// The command line read as Unicode without best fit, and the run's log
// opened once without following a link, on Wine's Win32 (code page 1252).
// This program also runs under the 32-bit loader, in one process, for the
// release stub's own code.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/launch_options.h"
#include "platform/log_file.h"
#include "platform/wide_path.h"
#include "run/command_line.h"
#include "run/options.h"

namespace {

std::string Utf8(const wchar_t* wide) {
  char out[2048];
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, sizeof out, nullptr, nullptr);
  return out;
}

struct Parsed {
  CommandLineText kind;
  std::string targetDir, logPath, sourcePackage;
};

Parsed Parse(const wchar_t* whole) {
  char* text = nullptr;
  Parsed parsed;
  parsed.kind = ConvertCommandLine(whole, &text);
  if (!text) return parsed;
  ParseCommandLine(CommandLineAfterProgramName(text));
  parsed.targetDir = CurrentOptions.targetDir;
  parsed.logPath = CurrentOptions.logPath;
  parsed.sourcePackage = CurrentOptions.sourcePackage;
  LocalFree(text);
  return parsed;
}

// Characters that best fit turns into look-alikes (Ｖ into V, ＼ into \,
// ． into ., ＂ into ", ／ into /) stay themselves: the value is UTF-8, one
// directory name, and no option is made of a value's text.
TEST(UnicodeCommandLine, LookAlikesStayThemselvesInUtf8) {
  struct Case {
    const wchar_t* line;
    const wchar_t* targetDir;
    const wchar_t* logPath;
  } cases[] = {
      {L"setup.exe /Q /T C:\\ProgramData\\\xFF36" L"endor", L"C:\\ProgramData\\\xFF36" L"endor", L""},
      {L"setup.exe /T sub\xFF3C\xFF0E\xFF0E\xFF3C\xFF0E\xFF0E\xFF3C" L"escaped",
       L"sub\xFF3C\xFF0E\xFF0E\xFF3C\xFF0E\xFF0E\xFF3C" L"escaped", L""},
      {L"setup.exe /Q /L x.log\xFF02 \xFF0FT \xFF02" L"C:\\pkg\\injected", L"",
       L"x.log\xFF02 \xFF0FT \xFF02" L"C:\\pkg\\injected"},
      {L"\"C:\\\x0417\x0430\x0433\x0440\x0443\x0437\x043A\x0438\\setup.exe\" /T \"C:\\\x5B89\x88C5\" /L "
       L"\x0436\x0443\x0440\x043D\x0430\x043B.log",
       L"C:\\\x5B89\x88C5", L"\x0436\x0443\x0440\x043D\x0430\x043B.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.line));
    const Parsed parsed = Parse(c.line);
    EXPECT_EQ(parsed.kind, CommandLineUtf8);
    EXPECT_EQ(parsed.targetDir, Utf8(c.targetDir));
    EXPECT_EQ(parsed.logPath, Utf8(c.logPath));
  }
}

// A line that code page 1252 holds is the very text GetCommandLineA gives,
// parsed as it always was: é and ü are one byte each.
TEST(UnicodeCommandLine, ALineTheAnsiCodePageHoldsIsParsedAsBefore) {
  const Parsed parsed = Parse(L"setup.exe /S C:\\Pakete\\\x00FC" L"ber /T \"C:\\Caf\x00E9\" /L a b.log  ");
  EXPECT_EQ(parsed.kind, CommandLineAnsi);
  EXPECT_EQ(parsed.sourcePackage, "C:\\Pakete\\\xFC" "ber ");
  EXPECT_EQ(parsed.targetDir, "C:\\Caf\xE9");
  EXPECT_EQ(parsed.logPath, "a b.log");
  EXPECT_TRUE(SysAnsiHoldsText(L"C:\\Caf\x00E9\\\x20AC"));  // the euro sign is 0x80 in 1252
  EXPECT_FALSE(SysAnsiHoldsText(L"C:\\Users\\Zden\x011Bk"));
}

// No Unicode text: a lone surrogate could only be replaced, so nothing is
// parsed at all.
TEST(UnicodeCommandLine, ALoneSurrogateIsRefused) {
  for (const wchar_t* line : {L"setup.exe /T C:\\a\xD800", L"setup.exe /T C:\\a\xDC00" L"b",
                              L"setup.exe /L \xD83D"}) {
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(ConvertCommandLine(line, &text), CommandLineRefused);
    EXPECT_EQ(text, nullptr);
  }
  const Parsed pair = Parse(L"setup.exe /T C:\\\xD83D\xDE00");  // a whole pair is a character
  EXPECT_EQ(pair.kind, CommandLineUtf8);
  EXPECT_EQ(pair.targetDir, "C:\\\xF0\x9F\x98\x80");
}

// The registry's option values are read as Unicode too: in a run whose
// paths are ANSI a value the code page holds is its very bytes, and one it
// cannot hold is dropped rather than given in look-alikes.
TEST(UnicodeCommandLine, ARegistryValueTheCodePageCannotHoldIsDropped) {
  const wchar_t* key = L"Vandrel\\Link\\Option_0001";
  ASSERT_FALSE(SysPathsAreUtf8());
  struct Case {
    const wchar_t* value;
    const char* read;
  } cases[] = {{L"C:\\Caf\x00E9", "C:\\Caf\xE9"}, {L"C:\\\xFF36" L"endor", ""}, {L"C:\\Zden\x011Bk", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    ASSERT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, key, REG_SZ, c.value, 0), ERROR_SUCCESS);
    char buffer[OptionBufferSize] = "unchanged";
    EXPECT_EQ(ReadOptionFromRegistry(buffer, "0001", sizeof buffer), 1);
    EXPECT_STREQ(buffer, c.read);
  }
  RegDeleteKeyW(HKEY_CLASSES_ROOT, key);
}

// --- the log -------------------------------------------------------------------------
struct LogScratch {
  std::string path;
  LogScratch() {
    char temp[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    GetTempFileNameA(temp, "zlg", 0, name);
    DeleteFileA(name);
    CreateDirectoryA(name, nullptr);
    path = name;
  }
  ~LogScratch() {
    for (const char* name : {"\\run.log", "\\victim.txt", "\\logs\\run.log", "\\moved\\run.log", "\\logs\\x"}) {
      DeleteFileA((path + name).c_str());
    }
    for (const char* name : {"\\logs\\x", "\\logs", "\\moved", "\\dir.log"}) RemoveDirectoryA((path + name).c_str());
    RemoveDirectoryA(path.c_str());
  }
  std::string operator/(const char* name) const { return path + "\\" + name; }
};

std::string Contents(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<none>";
  char buffer[4096];
  DWORD got = 0;
  ReadFile(file, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(file);
  return std::string(buffer, got);
}

void WriteFileText(const std::string& path, const char* text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  WriteFile(file, text, lstrlenA(text), &done, nullptr);
  CloseHandle(file);
}

bool Append(SysFile log, const char* text) { return SysAppendToLog(log, text, lstrlenA(text)); }

// A file made or appended to is the log; a second name of another file (a
// hard link), a directory and a device are not, and nothing reaches them.
TEST(RunLogFile, OnlyARegularFileWithOneLinkIsOpened) {
  LogScratch dir;
  const std::string log = dir / "run.log", victim = dir / "victim.txt";
  SysLogOutcome outcome;
  SysFile made = SysOpenLogFile(log.c_str(), &outcome);
  ASSERT_EQ(outcome, SysLogOpened);
  EXPECT_TRUE(Append(made, "one\r\n"));
  SysCloseLogFile(made);
  SysFile again = SysOpenLogFile(log.c_str(), &outcome);
  ASSERT_EQ(outcome, SysLogOpened);
  EXPECT_TRUE(Append(again, "two\r\n"));
  SysCloseLogFile(again);
  EXPECT_EQ(Contents(log), "one\r\ntwo\r\n");

  DeleteFileA(log.c_str());
  WriteFileText(victim, "the victim's own");
  ASSERT_TRUE(CreateHardLinkA(log.c_str(), victim.c_str(), nullptr));
  EXPECT_EQ(SysOpenLogFile(log.c_str(), &outcome), SysInvalidFile);
  EXPECT_EQ(outcome, SysLogRefused);
  EXPECT_EQ(Contents(victim), "the victim's own");

  EXPECT_EQ(SysOpenLogFile("NUL", &outcome), SysInvalidFile);
  EXPECT_EQ(outcome, SysLogRefused);
  const std::string directory = dir / "dir.log";
  ASSERT_TRUE(CreateDirectoryA(directory.c_str(), nullptr));
  EXPECT_EQ(SysOpenLogFile(directory.c_str(), &outcome), SysInvalidFile);
  EXPECT_NE(outcome, SysLogOpened);
}

// Opened once: the log's folder renamed and another put at its name (or
// the file itself moved away) changes nothing for the lines still to come,
// which reach the file that was opened.
TEST(RunLogFile, LinesGoWhereTheLogWasOpened) {
  LogScratch dir;
  const std::string folder = dir / "logs", moved = dir / "moved";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  SysLogOutcome outcome;
  SysFile log = SysOpenLogFile((folder + "\\run.log").c_str(), &outcome);
  ASSERT_EQ(outcome, SysLogOpened);
  EXPECT_TRUE(Append(log, "before\r\n"));
  ASSERT_TRUE(MoveFileA(folder.c_str(), moved.c_str()));
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  EXPECT_TRUE(Append(log, "after\r\n"));
  SysCloseLogFile(log);
  EXPECT_EQ(Contents(moved + "\\run.log"), "before\r\nafter\r\n");
  EXPECT_EQ(Contents(folder + "\\run.log"), "<none>");
}

}  // namespace

namespace {

// The x86_64 stub of this build tree, as Wine names the Unix path that
// scripts/wine-env exports.
std::wstring StubPath() {
  char unix[MAX_PATH] = "";
  if (!GetEnvironmentVariableA("ZERUD_BUILD_WIN64", unix, sizeof unix)) return L"";
  std::wstring path = L"Z:";
  for (const char* at = unix; *at; ++at) path += *at == '/' ? L'\\' : static_cast<wchar_t>(*at);
  return path + L"\\zerud64.exe";
}

// The stub itself, started with a lone surrogate in its /L value: nothing
// runs (no window, no log, no file), exit code 1603, and standard error
// says why. (A second program: left to the x86_64 run of these tests.)
TEST(StubStart, ALoneSurrogateInTheCommandLineRunsNothing) {
  const std::wstring stub = StubPath();
  ASSERT_FALSE(stub.empty()) << "ZERUD_BUILD_WIN64 is not set (run inside scripts/wine-env)";
  LogScratch dir;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = writeEnd;
  std::wstring line = L"\"" + stub + L"\" /Q /L x\xD800.log";
  PROCESS_INFORMATION process = {};
  std::wstring directory(dir.path.begin(), dir.path.end());
  ASSERT_TRUE(CreateProcessW(stub.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, directory.c_str(), &startup,
                             &process));
  CloseHandle(writeEnd);
  char said[512];
  DWORD got = 0, total = 0;
  while (total < sizeof said - 1 && ReadFile(readEnd, said + total, sizeof said - 1 - total, &got, nullptr) && got)
    total += got;
  said[total] = 0;
  CloseHandle(readEnd);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(exitCode, 1603u);
  EXPECT_STREQ(said, "command line refused: it is no Unicode text (or no memory to read it); nothing is run\r\n");
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir.path + "\\*.log").c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE) << found.cFileName;
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

}  // namespace
