// The tool's system services on Windows: the wide API throughout, with
// UTF-8 at the interface.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <ctype.h>
#include <io.h>
#include <stdio.h>

#include "owned_handle.h"
#include "tool_system.h"

// Removes a directory with everything below it, a link removed, never
// followed; true when all is gone.
bool RemoveTree(const std::string& path);
bool RemoveBelow(const std::string& path);

namespace {

struct FileHandleTraits {
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE handle) { CloseHandle(handle); }
};
typedef OwnedHandle<HANDLE, FileHandleTraits> FileHandle;

struct SearchHandleTraits {
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE handle) { FindClose(handle); }
};
typedef OwnedHandle<HANDLE, SearchHandleTraits> SearchHandle;

std::wstring Wide(const std::string& utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], size);
  return wide;
}

// An unpaired surrogate in a name becomes U+FFFD, which the packer's code
// page check then names.
std::string Utf8(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], size, nullptr, nullptr);
  return utf8;
}

std::string Reason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = length && text ? Utf8(text) : "";
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                             reason.back() == '.'))
    reason.pop_back();
  return reason.empty() ? "system error " + std::to_string(error) : reason;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A name unlikely to be taken: the process and a running count.
std::string UniqueSuffix() {
  static unsigned count;
  char text[32];
  snprintf(text, sizeof text, "%lx%lx%x", GetCurrentProcessId(), GetTickCount() & 0xFFFF, count++);
  return text;
}

// The temporary package an interruption removes. The control handler runs
// on a thread of its own; the file is opened with FILE_SHARE_DELETE, so the
// deletion takes effect when the process ends and closes it.
wchar_t interruptedOutput[MAX_PATH * 4];
volatile LONG haveInterruptedOutput;

// The staging directory an interruption removes. The console runs the
// handler on a thread of its own while the main thread may still be
// writing into the directory: a removal from there would race the writing
// (the file being written cannot be deleted, and the next one goes on
// regardless). So the handler only asks, and the main thread removes the
// directory and ends the process where it stops next
// (StopHereIfInterrupted, DeferInterruptions).
std::string interruptedDirectory;
HANDLE interruptedHandle = INVALID_HANDLE_VALUE;  // the directory held, closed before its removal
volatile LONG interruptPending;
CRITICAL_SECTION directoryGuard;
INIT_ONCE directoryGuardReady = INIT_ONCE_STATIC_INIT;
// How long the handler waits for the main thread before it removes what it
// can itself: the stages report progress at every block they write.
constexpr DWORD InterruptWaitMs = 10000;

BOOL CALLBACK InitialiseDirectoryGuard(INIT_ONCE*, void*, void**) {
  InitializeCriticalSection(&directoryGuard);
  return TRUE;
}

void EnterDirectoryGuard() {
  InitOnceExecuteOnce(&directoryGuardReady, InitialiseDirectoryGuard, nullptr, nullptr);
  EnterCriticalSection(&directoryGuard);
}

// On the main thread, with the guard held: what Ctrl+C's default handler
// would do, once the staging directory is gone.
[[noreturn]] void EndForInterruption() {
  if (interruptedHandle != INVALID_HANDLE_VALUE) CloseHandle(interruptedHandle);
  if (!interruptedDirectory.empty()) RemoveTree(interruptedDirectory);
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

BOOL WINAPI RemoveOnInterrupt(DWORD) {
  if (haveInterruptedOutput) DeleteFileW(interruptedOutput);
  EnterDirectoryGuard();  // waits while the files are moved into place
  const bool staging = !interruptedDirectory.empty();
  if (staging) InterlockedExchange(&interruptPending, 1);
  LeaveCriticalSection(&directoryGuard);
  if (staging) Sleep(InterruptWaitMs);  // the main thread ends the process meanwhile
  // It did not: the stages are stuck in a call. The guard stays held, so
  // that nothing is moved into place any more.
  EnterDirectoryGuard();
  if (interruptedHandle != INVALID_HANDLE_VALUE) CloseHandle(interruptedHandle);
  interruptedHandle = INVALID_HANDLE_VALUE;
  if (!interruptedDirectory.empty()) RemoveTree(interruptedDirectory);
  return FALSE;  // the default handler ends the process
}

}  // namespace

bool QueryPath(const std::string& path, PathInfo* info, std::string* why) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *why = Reason(GetLastError());
    return false;
  }
  // Opening follows links; the handle tells the file's identity.
  FileHandle handle(CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION details;
  if (!handle.Valid() || !GetFileInformationByHandle(handle.Get(), &details)) {
    const DWORD error = GetLastError();
    *why = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? "a link that leads nowhere (" + Reason(error) + ")"
                                                       : Reason(error);
    return false;
  }
  info->kind = (details.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::File;
  info->size = (static_cast<uint64_t>(details.nFileSizeHigh) << 32) | details.nFileSizeLow;
  info->isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info->volume = details.dwVolumeSerialNumber;
  info->object = (static_cast<uint64_t>(details.nFileIndexHigh) << 32) | details.nFileIndexLow;
  return true;
}

bool ListDirectory(const std::string& path, std::vector<std::string>* names, std::string* why) {
  names->clear();
  WIN32_FIND_DATAW found;
  SearchHandle search(FindFirstFileW(Wide(JoinPath(path, "*")).c_str(), &found));
  if (!search.Valid()) {
    *why = Reason(GetLastError());
    return false;
  }
  do {
    if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
      names->push_back(Utf8(found.cFileName));
  } while (FindNextFileW(search.Get(), &found));
  const DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) {
    *why = Reason(error);
    return false;
  }
  return true;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  const char last = directory.back();
  return IsSeparator(last) || last == ':' ? directory + name : directory + "\\" + name;
}

std::string BaseName(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && IsSeparator(path[end - 1])) end--;
  size_t start = end;
  while (start > 0 && !IsSeparator(path[start - 1]) && path[start - 1] != ':') start--;
  return path.substr(start, end - start);
}

std::string DirectoryName(const std::string& path) {
  size_t cut = path.size();
  while (cut > 0 && !IsSeparator(path[cut - 1]) && path[cut - 1] != ':') cut--;
  if (cut == 0) return ".";
  if (path[cut - 1] == ':' || cut == 1) return path.substr(0, cut);
  if (cut >= 2 && path[cut - 2] == ':') return path.substr(0, cut);  // "C:\"
  return path.substr(0, cut - 1);
}

bool OpenInputFile(const std::string& path, InputFile* file, std::string* why) {
  const HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *why = Reason(GetLastError());
    return false;
  }
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

bool ReadInputFile(InputFile* file, uint8_t* buffer, size_t size, size_t* got, std::string* why) {
  *got = 0;
  while (*got < size) {
    DWORD part = 0;
    const DWORD block = size - *got > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size - *got);
    if (!ReadFile(reinterpret_cast<HANDLE>(file->handle), buffer + *got, block, &part, nullptr)) {
      *why = Reason(GetLastError());
      return false;
    }
    if (part == 0) break;
    *got += part;
  }
  return true;
}

void CloseInputFile(InputFile* file) {
  if (file->handle != -1) CloseHandle(reinterpret_cast<HANDLE>(file->handle));
  file->handle = -1;
}

namespace {

// Removes the temporary packages of `finalPath` that killed runs left. A
// live pack holds its file open, and an open asking to share nothing then
// fails; a killed one's opens, and goes.
void RemoveAbandonedOutputs(const std::string& finalPath) {
  std::vector<std::string> names;
  std::string why;
  const std::string directory = DirectoryName(finalPath), prefix = "." + BaseName(finalPath) + ".";
  if (!ListDirectory(directory, &names, &why)) return;
  for (const std::string& name : names) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool madeName = true;
    for (size_t i = prefix.size(); i < name.size(); i++) madeName = madeName && isxdigit(static_cast<unsigned char>(name[i]));
    if (!madeName) continue;
    const std::wstring path = Wide(JoinPath(directory, name));
    HANDLE left = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (left == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION details;
    FILE_DISPOSITION_INFO remove = {TRUE};
    if (GetFileInformationByHandle(left, &details) &&
        !(details.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      SetFileInformationByHandle(left, FileDispositionInfo, &remove, sizeof remove);
    CloseHandle(left);
  }
}

}  // namespace

bool BeginOutput(const std::string& finalPath, PendingOutput* output, std::string* why) {
  output->finalPath = finalPath;
  RemoveAbandonedOutputs(finalPath);
  for (int attempt = 0; attempt < 100; attempt++) {
    output->temporaryPath = JoinPath(DirectoryName(finalPath), "." + BaseName(finalPath) + "." + UniqueSuffix());
    const std::wstring wide = Wide(output->temporaryPath);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      *why = Reason(GetLastError());
      return false;
    }
    output->handle = reinterpret_cast<intptr_t>(file);
    if (wide.size() < sizeof interruptedOutput / sizeof interruptedOutput[0]) {
      wcscpy(interruptedOutput, wide.c_str());
      InterlockedExchange(&haveInterruptedOutput, 1);
      SetConsoleCtrlHandler(RemoveOnInterrupt, TRUE);
    }
    return true;
  }
  *why = "no free temporary name";
  return false;
}

bool WriteOutput(PendingOutput* output, const void* data, size_t size, std::string* why) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    DWORD put = 0;
    const DWORD block = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!WriteFile(reinterpret_cast<HANDLE>(output->handle), bytes, block, &put, nullptr) || put == 0) {
      *why = Reason(GetLastError());
      return false;
    }
    bytes += put;
    size -= put;
  }
  return true;
}

namespace {

bool MoveOutputTo(PendingOutput* output, uint64_t offset, std::string* why) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (SetFilePointerEx(reinterpret_cast<HANDLE>(output->handle), to, nullptr, FILE_BEGIN)) return true;
  *why = Reason(GetLastError());
  return false;
}

}  // namespace

bool OverwriteOutput(PendingOutput* output, uint64_t offset, const void* data, size_t size, std::string* why) {
  LARGE_INTEGER end;
  const LARGE_INTEGER none = {};
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(output->handle), none, &end, FILE_CURRENT)) {
    *why = Reason(GetLastError());
    return false;
  }
  return MoveOutputTo(output, offset, why) && WriteOutput(output, data, size, why) &&
         MoveOutputTo(output, static_cast<uint64_t>(end.QuadPart), why);
}

bool TruncateOutput(PendingOutput* output, uint64_t length, std::string* why) {
  if (!MoveOutputTo(output, length, why)) return false;
  if (SetEndOfFile(reinterpret_cast<HANDLE>(output->handle))) return true;
  *why = Reason(GetLastError());
  return false;
}

// The package's bytes reach the disk before its name does (MOVEFILE_WRITE_THROUGH
// then returns once the rename is on the disk too).
bool CommitOutput(PendingOutput* output, std::string* why) {
  HANDLE file = reinterpret_cast<HANDLE>(output->handle);
  const bool flushed = FlushFileBuffers(file) != 0;
  const DWORD flushError = GetLastError();
  const bool closed = CloseHandle(file) != 0 && flushed;
  if (!flushed) SetLastError(flushError);
  output->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  const std::wstring temporary = Wide(output->temporaryPath);
  if (!closed || !MoveFileExW(temporary.c_str(), Wide(output->finalPath).c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *why = Reason(GetLastError());
    DeleteFileW(temporary.c_str());
    InterlockedExchange(&haveInterruptedOutput, 0);
    return false;
  }
  InterlockedExchange(&haveInterruptedOutput, 0);
  return true;
}

void AbandonOutput(PendingOutput* output) {
  HANDLE file = reinterpret_cast<HANDLE>(output->handle);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  output->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  DeleteFileW(Wide(output->temporaryPath).c_str());
  InterlockedExchange(&haveInterruptedOutput, 0);
}

bool ExecutablePath(std::string* path) {
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
  if (length == 0 || length >= sizeof buffer / sizeof buffer[0]) return false;
  *path = Utf8(buffer);
  return true;
}

// Removes everything below the directory at `path`; a link in it is
// removed, never followed.
bool RemoveBelow(const std::string& path) {
  std::vector<std::string> names;
  std::string why;
  bool removed = true;
  if (ListDirectory(path, &names, &why)) {
    for (const std::string& name : names) {
      const std::string entry = JoinPath(path, name);
      const std::wstring wide = Wide(entry);
      const DWORD attributes = GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        removed = RemoveTree(entry) && removed;
      else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        removed = RemoveDirectoryW(wide.c_str()) && removed;
      else
        removed = DeleteFileW(wide.c_str()) && removed;
    }
  }
  return removed;
}

bool RemoveTree(const std::string& path) { return RemoveBelow(path) && RemoveDirectoryW(Wide(path).c_str()); }

bool EnsureDirectory(const std::string& path, std::string* why) {
  const std::wstring wide = Wide(path);
  if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  *why = error == ERROR_ALREADY_EXISTS ? "it exists and is not a directory" : Reason(error);
  return false;
}

void GuardDirectory(const HeldDirectory&, const OwnDirectory& own) {
  EnterDirectoryGuard();
  interruptedDirectory = own.held.path;
  interruptedHandle = reinterpret_cast<HANDLE>(own.held.handle);
  LeaveCriticalSection(&directoryGuard);
  SetConsoleCtrlHandler(RemoveOnInterrupt, TRUE);
}

void ReleaseDirectoryGuard() {
  EnterDirectoryGuard();
  interruptedDirectory.clear();
  interruptedHandle = INVALID_HANDLE_VALUE;
  LeaveCriticalSection(&directoryGuard);
}

void StopHereIfInterrupted(SysFile open) {
  if (!interruptPending) return;
  EnterDirectoryGuard();
  if (open != SysInvalidFile && open != nullptr) CloseHandle(open);
  EndForInterruption();
}

bool InterruptPending() { return interruptPending != 0; }

EntryKind EntryAt(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND ? EntryKind::Missing
                                                                                             : EntryKind::Other;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Directory : EntryKind::File;
}

bool MovePath(const std::string& from, const std::string& to, std::string* why) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  *why = Reason(GetLastError());
  return false;
}

// The Win32 side of the seam reads files only.
bool ServePackageFromMemory(const std::string&, const std::string&) { return false; }

void StopServingPackage() {}

SysFile OpenDiscardingOutput() { return SysCreateOutput("NUL"); }

std::string StubCreatedName(const std::string& listedName, uint32_t) { return listedName; }

bool StagePath(const std::string& path, std::string* stagePath) {
  const std::wstring wide = Wide(path);
  BOOL defaulted = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, &defaulted);
  if (size <= 0 || defaulted) return false;
  stagePath->assign(size - 1, '\0');
  if (size > 1) WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, &(*stagePath)[0], size, nullptr, nullptr);
  return true;
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void PrepareConsole() {
  DWORD mode;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) || GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode))
    SetConsoleOutputCP(CP_UTF8);
}

unsigned ProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

namespace {

struct ThreadStart {
  void (*work)(void*, unsigned);
  void* context;
  unsigned index;
};

DWORD WINAPI RunThread(void* start) {
  const ThreadStart* thread = static_cast<const ThreadStart*>(start);
  thread->work(thread->context, thread->index);
  return 0;
}

}  // namespace

void RunOnThreads(unsigned count, void (*work)(void* context, unsigned index), void* context) {
  std::vector<ThreadStart> starts(count);
  std::vector<HANDLE> threads(count, nullptr);
  for (unsigned index = 1; index < count; ++index) {
    starts[index] = ThreadStart{work, context, index};
    threads[index] = CreateThread(nullptr, 0, RunThread, &starts[index], 0, nullptr);
  }
  work(context, 0);
  for (unsigned index = 1; index < count; ++index) {
    // A thread the system would not start: its share runs here, after the rest.
    if (threads[index] == nullptr) {
      work(context, index);
      continue;
    }
    WaitForSingleObject(threads[index], INFINITE);
    CloseHandle(threads[index]);
  }
}

struct WorkLock {
  CRITICAL_SECTION section;
  CONDITION_VARIABLE changed;
};

WorkLock* NewWorkLock() {
  WorkLock* lock = new WorkLock;
  InitializeCriticalSection(&lock->section);
  InitializeConditionVariable(&lock->changed);
  return lock;
}

void DeleteWorkLock(WorkLock* lock) {
  DeleteCriticalSection(&lock->section);
  delete lock;
}

void Lock(WorkLock* lock) { EnterCriticalSection(&lock->section); }
void Unlock(WorkLock* lock) { LeaveCriticalSection(&lock->section); }
void WaitForChange(WorkLock* lock) { SleepConditionVariableCS(&lock->changed, &lock->section, INFINITE); }
void AnnounceChange(WorkLock* lock) { WakeAllConditionVariable(&lock->changed); }

// ---- Held directories ----
// Held without FILE_SHARE_DELETE: while the handle is open nobody can
// rename or remove the directory, so the path of a held directory, and of
// what is below it, keeps naming it.

HeldDirectory::~HeldDirectory() { ReleaseDirectory(this); }

void ReleaseDirectory(HeldDirectory* held) {
  if (held->handle != -1) CloseHandle(reinterpret_cast<HANDLE>(held->handle));
  held->handle = -1;
}

namespace {

// `flags`: FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which the
// handle's attributes then show.
bool OpenHeld(const std::string& path, DWORD flags, HeldDirectory* held, std::string* why) {
  HANDLE handle = CreateFileW(Wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *why = Reason(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION details;
  const bool known = GetFileInformationByHandle(handle, &details) != 0;
  const DWORD attributes = known ? details.dwFileAttributes : 0;
  if (!known || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *why = !known ? Reason(GetLastError())
           : (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
               ? "a symbolic link where the package has a directory; its files would land behind the link"
               : "in the way of a directory of the package";
    CloseHandle(handle);
    return false;
  }
  ReleaseDirectory(held);
  held->handle = reinterpret_cast<intptr_t>(handle);
  held->path = path;
  return true;
}

}  // namespace

bool HoldDirectory(const std::string& path, HeldDirectory* held, std::string* why) {
  return OpenHeld(path, 0, held, why);
}

bool HoldEntry(const HeldDirectory& parent, const std::string& name, HeldDirectory* held, std::string* why) {
  return OpenHeld(JoinPath(parent.path, name), FILE_FLAG_OPEN_REPARSE_POINT, held, why);
}

EntryKind EntryIn(const HeldDirectory& parent, const std::string& name) { return EntryAt(JoinPath(parent.path, name)); }

bool ListHeld(const HeldDirectory& directory, std::vector<std::string>* names, std::string* why) {
  return ListDirectory(directory.path, names, why);
}

bool MakeDirectoryIn(const HeldDirectory& parent, const std::string& name, std::string* why) {
  if (CreateDirectoryW(Wide(JoinPath(parent.path, name)).c_str(), nullptr)) return true;
  *why = Reason(GetLastError());
  return false;
}

bool MoveEntry(const HeldDirectory& from, const std::string& name, const HeldDirectory& to,
               const std::string& newName, std::string* why) {
  return MovePath(JoinPath(from.path, name), JoinPath(to.path, newName), why);
}

// An empty explicit list, no longer protected: what the directory passes on
// is all the file has.
void TakeRightsOfDirectory(const HeldDirectory& directory, const std::string& name) {
  ACL empty;
  if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return;
  std::wstring wide = Wide(JoinPath(directory.path, name));
  SetNamedSecurityInfoW(&wide[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, &empty, nullptr);
}

bool RemoveDirectoryIn(const HeldDirectory& parent, const std::string& name) {
  return RemoveDirectoryW(Wide(JoinPath(parent.path, name)).c_str()) != 0;
}

namespace {

// The stub's rights for its own directory: full control for SYSTEM, the
// Administrators and the user, inherited by everything below, nothing from
// the parent. False (the last error set) when the user is not known.
bool PrivateDirectoryAttributes(SECURITY_ATTRIBUTES* attributes) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  union {
    TOKEN_USER user;
    BYTE room[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } user;
  DWORD size = 0;
  wchar_t* sid = nullptr;
  const bool known = GetTokenInformation(token, TokenUser, &user, sizeof user, &size) &&
                     ConvertSidToStringSidW(user.user.User.Sid, &sid);
  CloseHandle(token);
  if (!known) return false;
  const std::wstring descriptor =
      std::wstring(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;") + sid + L")";
  LocalFree(sid);
  *attributes = SECURITY_ATTRIBUTES{sizeof *attributes, nullptr, FALSE};
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1,
                                                              &attributes->lpSecurityDescriptor, nullptr) != 0;
}

}  // namespace

bool MakeOwnDirectory(const HeldDirectory& parent, const std::string& prefix, OwnDirectory* made, std::string* why) {
  SECURITY_ATTRIBUTES attributes;
  if (!PrivateDirectoryAttributes(&attributes)) {
    *why = Reason(GetLastError());
    return false;
  }
  bool done = false;
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < 100 && !done && error == ERROR_ALREADY_EXISTS; attempt++) {
    const std::string name = prefix + UniqueSuffix();
    if (!CreateDirectoryW(Wide(JoinPath(parent.path, name)).c_str(), &attributes)) {
      error = GetLastError();
      continue;
    }
    // Held at once and sharing no deletion: nobody can rename or replace it.
    done = HoldEntry(parent, name, &made->held, why);
    if (done) made->name = name;
    else RemoveDirectoryW(Wide(JoinPath(parent.path, name)).c_str());
    error = 0;
  }
  LocalFree(attributes.lpSecurityDescriptor);
  if (!done && error != 0) *why = Reason(error);
  return done;
}

bool RemoveOwnDirectory(const HeldDirectory&, OwnDirectory* own) {
  if (own->held.handle == -1) return true;
  // Emptied while it is held, so that nobody can swap it meanwhile; the
  // empty directory then goes once released.
  const std::string path = own->held.path;
  const bool emptied = RemoveBelow(path);
  ReleaseDirectory(&own->held);
  return RemoveDirectoryW(Wide(path).c_str()) && emptied;
}

// A live run holds its directory without sharing its deletion: opening it
// for deletion then fails, and only a killed run's directory opens.
void RemoveAbandonedDirectories(const HeldDirectory& parent, const std::string& prefix) {
  std::vector<std::string> names;
  std::string why;
  if (!ListHeld(parent, &names, &why)) return;
  for (const std::string& name : names) {
    // Named as MakeOwnDirectory names them: the prefix and hexadecimal digits.
    bool made = name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
    for (size_t i = prefix.size(); made && i < name.size(); i++) made = isxdigit(static_cast<unsigned char>(name[i])) != 0;
    if (!made) continue;
    const std::string path = JoinPath(parent.path, name);
    HANDLE probe = CreateFileW(Wide(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
    if (probe == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION details;
    const bool directory = GetFileInformationByHandle(probe, &details) &&
                           (details.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                           !(details.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    CloseHandle(probe);
    if (directory) RemoveTree(path);
  }
}

// The stages take the directory's path; the handle that shares no deletion
// keeps it where it is.
void AnchorStages(const std::string&, const OwnDirectory&) {}

// The console's control handler (RemoveOnInterrupt) takes the same lock
// first, so Ctrl+C waits here; one that came before ends the run here.
void DeferInterruptions() {
  EnterDirectoryGuard();
  if (interruptPending) EndForInterruption();
}

void AllowInterruptions() { LeaveCriticalSection(&directoryGuard); }
