// The tool's system services on Linux.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "owned_handle.h"
#include "pack/code_page.h"
#include "platform/platform_control.h"
#include "tool_system.h"

namespace {

struct DescriptorTraits {
  static int Invalid() { return -1; }
  static void Close(int fd) { close(fd); }
};
typedef OwnedHandle<int, DescriptorTraits> Descriptor;

struct DirectoryTraits {
  static DIR* Invalid() { return nullptr; }
  static void Close(DIR* dir) { closedir(dir); }
};
typedef OwnedHandle<DIR*, DirectoryTraits> DirectoryStream;

std::string Reason(int error) { return strerror(error); }

// What an interruption removes: the temporary package file, the staging
// directory (held, with its parent and its name there). Fixed buffers,
// since the signal handler may only call async-signal-safe functions.
char interruptedOutput[PATH_MAX];
volatile sig_atomic_t haveInterruptedOutput;
int interruptedParent = -1;
int interruptedDirectory = -1;
char interruptedName[NAME_MAX + 1];
volatile sig_atomic_t haveInterruptedDirectory;

// An entry as the getdents64 system call gives it.
struct KernelDirent {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

constexpr int MaxRemovalDepth = 128;  // stub paths have fewer than 130 components

// Empties the directory open as `fd` with system calls alone (no memory,
// no stdio): a signal handler's removal of a tree. Links are removed, never
// followed. The listing is read again after each pass that removed
// something, since removing entries can make a listing skip others.
void RemoveBelowInHandler(int fd, int depth) {
  alignas(8) char buffer[2048];
  bool removed = true;
  while (removed) {
    removed = false;
    lseek(fd, 0, SEEK_SET);
    long got;
    while ((got = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
      for (long at = 0; at < got;) {
        const KernelDirent* entry = reinterpret_cast<const KernelDirent*>(buffer + at);
        at += entry->length;
        const char* name = entry->name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        if (unlinkat(fd, name, 0) == 0) {
          removed = true;
          continue;
        }
        const int child = depth < MaxRemovalDepth ? openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (child < 0) continue;
        RemoveBelowInHandler(child, depth + 1);
        close(child);
        if (unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
  }
}

// Removes the empty directory `name` from `parent` where the name still
// leads to the directory open as `fd`: someone who may write in the parent
// may have renamed it meanwhile, and what then has its name is not ours.
// Async-signal-safe.
bool RemoveNameOf(int parent, const char* name, int fd) {
  struct stat own, named;
  if (fstat(fd, &own) != 0 || fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (own.st_dev != named.st_dev || own.st_ino != named.st_ino) return false;
  return unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

void RemoveAndDie(int signalNumber) {
  if (haveInterruptedOutput) unlink(interruptedOutput);
  if (haveInterruptedDirectory) {
    RemoveBelowInHandler(interruptedDirectory, 0);
    RemoveNameOf(interruptedParent, interruptedName, interruptedDirectory);
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void InstallInterruptHandler() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = RemoveAndDie;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

void GuardOutput(const std::string& temporaryPath) {
  if (temporaryPath.size() >= sizeof interruptedOutput) return;
  memcpy(interruptedOutput, temporaryPath.c_str(), temporaryPath.size() + 1);
  haveInterruptedOutput = 1;
  InstallInterruptHandler();
}

void ReleaseOutputGuard() { haveInterruptedOutput = 0; }

}  // namespace

bool QueryPath(const std::string& path, PathInfo* info, std::string* why) {
  struct stat own, target;
  if (lstat(path.c_str(), &own) != 0) {
    *why = Reason(errno);
    return false;
  }
  if (stat(path.c_str(), &target) != 0) {
    *why = S_ISLNK(own.st_mode) ? "a symbolic link that leads nowhere (" + Reason(errno) + ")" : Reason(errno);
    return false;
  }
  info->kind = S_ISREG(target.st_mode)   ? PathKind::File
               : S_ISDIR(target.st_mode) ? PathKind::Directory
                                         : PathKind::Other;
  info->size = static_cast<uint64_t>(target.st_size);
  info->isLink = S_ISLNK(own.st_mode);
  info->volume = static_cast<uint64_t>(target.st_dev);
  info->object = static_cast<uint64_t>(target.st_ino);
  return true;
}

// The names of an opened directory stream but "." and "..".
static bool ReadNames(const DirectoryStream& dir, std::vector<std::string>* names, std::string* why) {
  names->clear();
  if (!dir.Valid()) {
    *why = Reason(errno);
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(dir.Get())) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names->push_back(entry->d_name);
    errno = 0;
  }
  const int error = errno;
  if (error != 0) {
    *why = Reason(error);
    return false;
  }
  return true;
}

bool ListDirectory(const std::string& path, std::vector<std::string>* names, std::string* why) {
  DirectoryStream dir(opendir(path.c_str()));
  return ReadNames(dir, names, why);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

std::string BaseName(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') end--;
  const size_t slash = path.rfind('/', end - 1);
  return slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

std::string DirectoryName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool OpenInputFile(const std::string& path, InputFile* file, std::string* why) {
  file->handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->handle >= 0) return true;
  *why = Reason(errno);
  return false;
}

bool ReadInputFile(InputFile* file, uint8_t* buffer, size_t size, size_t* got, std::string* why) {
  *got = 0;
  while (*got < size) {
    const ssize_t part = read(static_cast<int>(file->handle), buffer + *got, size - *got);
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) {
      *why = Reason(errno);
      return false;
    }
    if (part == 0) break;
    *got += static_cast<size_t>(part);
  }
  return true;
}

void CloseInputFile(InputFile* file) {
  if (file->handle >= 0) close(static_cast<int>(file->handle));
  file->handle = -1;
}

namespace {

// The random characters of a fresh name, as mkstemp makes them.
std::string RandomSuffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(rand());
  std::string suffix;
  for (unsigned char byte : bytes) suffix += kLetters[byte % (sizeof kLetters - 1)];
  return suffix;
}

// Whether `name` is `prefix` and six characters as RandomSuffix and mkstemp
// make them.
bool IsMadeName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); i++)
    if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// A file or directory of a run is locked for as long as the run holds it;
// the lock goes with the process, however it ends. One that the same user
// made and nobody holds is a killed run's: true when `fd` is such.
bool AbandonedByItsRun(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Locks a fresh file or directory of this run. False when a later run took
// it for a killed one's in the moment before the lock, and removed it.
bool ClaimMade(int fd) {
  struct stat st;
  return flock(fd, LOCK_EX) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// Removes the temporary packages of `finalPath` that killed runs left.
void RemoveAbandonedOutputs(const std::string& finalPath) {
  Descriptor directory(open(DirectoryName(finalPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.Valid()) return;
  const std::string prefix = "." + BaseName(finalPath) + ".";
  const int own = openat(directory.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DirectoryStream dir(own < 0 ? nullptr : fdopendir(own));
  if (!dir.Valid()) {
    if (own >= 0) close(own);
    return;
  }
  std::vector<std::string> names;
  std::string why;
  if (!ReadNames(dir, &names, &why)) return;
  for (const std::string& name : names) {
    if (!IsMadeName(name, prefix)) continue;
    Descriptor file(openat(directory.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st, named;
    if (!file.Valid() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || !AbandonedByItsRun(file.Get())) continue;
    if (fstatat(directory.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino &&
        named.st_dev == st.st_dev)
      unlinkat(directory.Get(), name.c_str(), 0);
  }
}

}  // namespace

bool BeginOutput(const std::string& finalPath, PendingOutput* output, std::string* why) {
  output->finalPath = finalPath;
  RemoveAbandonedOutputs(finalPath);
  // Hidden, beside the final file: on the same file system, so the rename
  // is atomic.
  for (;;) {
    std::string pattern = JoinPath(DirectoryName(finalPath), "." + BaseName(finalPath) + ".XXXXXX");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      *why = Reason(errno);
      return false;
    }
    if (!ClaimMade(fd)) {
      close(fd);
      continue;
    }
    output->temporaryPath = name.data();
    output->handle = fd;
    break;
  }
  GuardOutput(output->temporaryPath);
  // mkstemp makes the file private; a package is an ordinary executable.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(static_cast<int>(output->handle), 0777 & ~mask);
  return true;
}

bool WriteOutput(PendingOutput* output, const void* data, size_t size, std::string* why) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t put = write(static_cast<int>(output->handle), bytes, size > (1u << 30) ? (1u << 30) : size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *why = Reason(put < 0 ? errno : EIO);
      return false;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool OverwriteOutput(PendingOutput* output, uint64_t offset, const void* data, size_t size, std::string* why) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t put = pwrite(static_cast<int>(output->handle), bytes, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *why = Reason(put < 0 ? errno : EIO);
      return false;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

bool TruncateOutput(PendingOutput* output, uint64_t length, std::string* why) {
  const int fd = static_cast<int>(output->handle);
  if (ftruncate(fd, static_cast<off_t>(length)) != 0 || lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0) {
    *why = Reason(errno);
    return false;
  }
  return true;
}

// The package's bytes reach the disk before its name does: after a power
// cut the name leads to the whole package or to the one it replaced, never
// to a file cut short. The directory is synced too, so that the new name
// itself lasts.
bool CommitOutput(PendingOutput* output, std::string* why) {
  const int fd = static_cast<int>(output->handle);
  output->handle = -1;
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  if (!synced || close(fd) != 0 || rename(output->temporaryPath.c_str(), output->finalPath.c_str()) != 0) {
    *why = Reason(synced ? errno : error);
    if (!synced) close(fd);
    unlink(output->temporaryPath.c_str());
    ReleaseOutputGuard();
    return false;
  }
  ReleaseOutputGuard();
  Descriptor directory(open(DirectoryName(output->finalPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Valid()) fsync(directory.Get());
  return true;
}

void AbandonOutput(PendingOutput* output) {
  if (output->handle >= 0) close(static_cast<int>(output->handle));
  output->handle = -1;
  unlink(output->temporaryPath.c_str());
  ReleaseOutputGuard();
}

bool ExecutablePath(std::string* path) {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return false;
  path->assign(buffer, static_cast<size_t>(length));
  return true;
}

bool EnsureDirectory(const std::string& path, std::string* why) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  const int error = errno;
  struct stat st;
  if (error == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  *why = error == EEXIST ? "it exists and is not a directory" : Reason(error);
  return false;
}

// The same bytes; a backslash the user typed stays part of a name, as on
// Linux it is, and only those the stages add separate components.
bool StagePath(const std::string& path, std::string* stagePath) {
  *stagePath = path;
  HostKeepTypedPath(path.c_str());
  return true;
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void PrepareConsole() {}

void GuardDirectory(const HeldDirectory& parent, const OwnDirectory& own) {
  if (own.name.size() >= sizeof interruptedName) return;
  haveInterruptedDirectory = 0;
  interruptedParent = static_cast<int>(parent.handle);
  interruptedDirectory = static_cast<int>(own.held.handle);
  memcpy(interruptedName, own.name.c_str(), own.name.size() + 1);
  haveInterruptedDirectory = 1;
  InstallInterruptHandler();
}

void ReleaseDirectoryGuard() { haveInterruptedDirectory = 0; }

EntryKind EntryAt(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? EntryKind::Missing : EntryKind::Other;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

bool MovePath(const std::string& from, const std::string& to, std::string* why) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *why = Reason(errno);
  return false;
}

namespace {

// The package mapped while it is served. A package cut short meanwhile
// makes the next read of the mapping fault: the run ends there as one on a
// damaged package, with a message put together beforehand (the handler may
// only make async-signal-safe calls).
constexpr uint64_t MaxServedPackage = uint64_t{1} << 30;
const void* servedData;
size_t servedSize;
char cutShortMessage[PATH_MAX + 64];
size_t cutShortLength;

// Exit status 1, a damaged package's (commands.h).
void ReportCutShortAndExit(int) {
  if (write(STDERR_FILENO, cutShortMessage, cutShortLength) < 0) _exit(1);
  _exit(1);
}

}  // namespace

bool ServePackageFromMemory(const std::string& path, const std::string& stagePath) {
  const std::string message = "zerud: " + path + ": the file was cut short while it was read\n";
  if (message.size() > sizeof cutShortMessage) return false;
  Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
      static_cast<uint64_t>(st.st_size) > MaxServedPackage)
    return false;
  const size_t size = static_cast<size_t>(st.st_size);
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.Get(), 0);
  if (data == MAP_FAILED) return false;
  memcpy(cutShortMessage, message.data(), message.size());
  cutShortLength = message.size();
  signal(SIGBUS, ReportCutShortAndExit);
  servedData = data;
  servedSize = size;
  HostServeMemoryFile(stagePath.c_str(), data, static_cast<uint32_t>(size));
  return true;
}

void StopServingPackage() {
  HostServeMemoryFile(nullptr, nullptr, 0);
  if (!servedData) return;
  munmap(const_cast<void*>(servedData), servedSize);
  servedData = nullptr;
  signal(SIGBUS, SIG_DFL);
}

SysFile OpenDiscardingOutput() { return HostOpenDiscardingOutput(); }

std::string StubCreatedName(const std::string& listedName, uint32_t codePage) {
  return SysPathsAreUtf8() ? listedName : CodePageToUtf8(codePage, listedName);
}

unsigned ProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

namespace {

struct ThreadStart {
  void (*work)(void*, unsigned);
  void* context;
  unsigned index;
};

void* RunThread(void* start) {
  const ThreadStart* thread = static_cast<const ThreadStart*>(start);
  thread->work(thread->context, thread->index);
  return nullptr;
}

}  // namespace

void RunOnThreads(unsigned count, void (*work)(void* context, unsigned index), void* context) {
  std::vector<ThreadStart> starts(count);
  std::vector<pthread_t> threads(count);
  std::vector<bool> started(count, false);
  for (unsigned index = 1; index < count; ++index) {
    starts[index] = ThreadStart{work, context, index};
    started[index] = pthread_create(&threads[index], nullptr, RunThread, &starts[index]) == 0;
  }
  work(context, 0);
  for (unsigned index = 1; index < count; ++index) {
    // A thread the system would not start: its share runs here, after the rest.
    if (started[index]) pthread_join(threads[index], nullptr);
    else work(context, index);
  }
}

struct WorkLock {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
};

WorkLock* NewWorkLock() { return new WorkLock; }
void DeleteWorkLock(WorkLock* lock) { delete lock; }
void Lock(WorkLock* lock) { pthread_mutex_lock(&lock->mutex); }
void Unlock(WorkLock* lock) { pthread_mutex_unlock(&lock->mutex); }
void WaitForChange(WorkLock* lock) { pthread_cond_wait(&lock->changed, &lock->mutex); }
void AnnounceChange(WorkLock* lock) { pthread_cond_broadcast(&lock->changed); }

// ---- Held directories ----

HeldDirectory::~HeldDirectory() { ReleaseDirectory(this); }

void ReleaseDirectory(HeldDirectory* held) {
  if (held->handle >= 0) close(static_cast<int>(held->handle));
  held->handle = -1;
}

namespace {

// Each held directory is a descriptor, and a package may hold many
// directories: the soft limit goes up to the hard one, once.
void RaiseDescriptorLimit() {
  static bool raised;
  if (raised) return;
  raised = true;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

bool Held(int fd, const std::string& path, HeldDirectory* held, std::string* why) {
  if (fd < 0) {
    const int error = errno;
    *why = error == ELOOP ? "a symbolic link where the package has a directory; its files would land behind the link"
           : error == ENOTDIR ? "in the way of a directory of the package"
                              : Reason(error);
    return false;
  }
  ReleaseDirectory(held);
  held->handle = fd;
  held->path = path;
  return true;
}

int Fd(const HeldDirectory& held) { return static_cast<int>(held.handle); }

}  // namespace

bool HoldDirectory(const std::string& path, HeldDirectory* held, std::string* why) {
  RaiseDescriptorLimit();
  return Held(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path, held, why);
}

bool HoldEntry(const HeldDirectory& parent, const std::string& name, HeldDirectory* held, std::string* why) {
  return Held(openat(Fd(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
              JoinPath(parent.path, name), held, why);
}

EntryKind EntryIn(const HeldDirectory& parent, const std::string& name) {
  struct stat st;
  if (fstatat(Fd(parent), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? EntryKind::Missing : EntryKind::Other;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

bool ListHeld(const HeldDirectory& directory, std::vector<std::string>* names, std::string* why) {
  // The listing reads through a descriptor of its own, of the same directory;
  // the stream owns it once made.
  const int own = openat(Fd(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DirectoryStream dir(own < 0 ? nullptr : fdopendir(own));
  if (own >= 0 && !dir.Valid()) {
    const int error = errno;
    close(own);
    errno = error;
  }
  return ReadNames(dir, names, why);
}

bool MakeDirectoryIn(const HeldDirectory& parent, const std::string& name, std::string* why) {
  if (mkdirat(Fd(parent), name.c_str(), 0777) == 0) return true;
  *why = Reason(errno);
  return false;
}

bool MoveEntry(const HeldDirectory& from, const std::string& name, const HeldDirectory& to,
               const std::string& newName, std::string* why) {
  if (renameat(Fd(from), name.c_str(), Fd(to), newName.c_str()) == 0) return true;
  *why = Reason(errno);
  return false;
}

bool RemoveDirectoryIn(const HeldDirectory& parent, const std::string& name) {
  return unlinkat(Fd(parent), name.c_str(), AT_REMOVEDIR) == 0;
}

// Modes are the file's own: the staging directory's 0700 stays behind.
void TakeRightsOfDirectory(const HeldDirectory&, const std::string&) {}

bool MakeOwnDirectory(const HeldDirectory& parent, const std::string& prefix, OwnDirectory* made, std::string* why) {
  for (int attempt = 0; attempt < 100; attempt++) {
    const std::string name = prefix + RandomSuffix();
    if (mkdirat(Fd(parent), name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      *why = Reason(errno);
      return false;
    }
    // Whoever may write in the parent may have put something else under
    // the name by now: it is ours only as we made it, private and our own.
    const int fd = openat(Fd(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 0777) != 0700) {
      if (fd >= 0) close(fd);
      *why = "the directory " + name + " it made was replaced at once";
      return false;
    }
    if (!ClaimMade(fd)) {
      close(fd);
      continue;
    }
    ReleaseDirectory(&made->held);
    made->held.handle = fd;
    made->held.path = JoinPath(parent.path, name);
    made->name = name;
    return true;
  }
  *why = "no fresh name for a directory";
  return false;
}

bool RemoveOwnDirectory(const HeldDirectory& parent, OwnDirectory* own) {
  if (own->held.handle < 0) return true;
  RemoveBelowInHandler(Fd(own->held), 0);
  const bool removed = RemoveNameOf(Fd(parent), own->name.c_str(), Fd(own->held));
  ReleaseDirectory(&own->held);
  return removed;
}

void RemoveAbandonedDirectories(const HeldDirectory& parent, const std::string& prefix) {
  std::vector<std::string> names;
  std::string why;
  if (!ListHeld(parent, &names, &why)) return;
  for (const std::string& name : names) {
    if (!IsMadeName(name, prefix)) continue;
    OwnDirectory left;
    left.held.handle = openat(Fd(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    left.name = name;
    // Made by MakeOwnDirectory: private, as it is made.
    struct stat st;
    const bool made = left.held.handle >= 0 && fstat(Fd(left.held), &st) == 0 && (st.st_mode & 0777) == 0700;
    if (made && AbandonedByItsRun(Fd(left.held))) RemoveOwnDirectory(parent, &left);
  }
}

void AnchorStages(const std::string& stagePath, const OwnDirectory& own) {
  HostAnchorPaths(stagePath.empty() ? nullptr : stagePath.c_str(), Fd(own.held));
}

// The handler stays installed; while the signals are blocked the kernel
// keeps one pending, and delivers it when they are unblocked.
void DeferInterruptions() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signalNumber);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopHereIfInterrupted(SysFile) {}

bool InterruptPending() { return false; }

void AllowInterruptions() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
