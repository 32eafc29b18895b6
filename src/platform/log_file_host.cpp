#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/log_file.h"
#include "platform/platform_control.h"

static std::string standardError;  // what SysWriteStandardError was given

const std::string& HostStandardError() { return standardError; }
void HostClearStandardError() { standardError.clear(); }

// A log path is the user's, given as it is: backslashes become slashes.
static std::string DiskPathOf(const char* path) {
  std::string disk = path;
  for (char& c : disk)
    if (c == '\\') c = '/';
  return disk;
}

static bool IsPlainFile(const struct stat& status) { return S_ISREG(status.st_mode) && status.st_nlink == 1; }

// The last error as CreateFileW with OPEN_ALWAYS leaves it: set by a
// failure, and 183 (already exists) after opening a file that was there, so
// that the run log's keeping of the last error is tried on the host.
// O_NOFOLLOW refuses a symbolic link at the path itself as Windows' flag
// opens it as itself; a FIFO is seen before it is opened, which could wait
// for a reader.
SysFile SysOpenLogFile(const char* path, SysLogOutcome* outcome) {
  *outcome = SysLogNotOpened;
  const std::string disk = DiskPathOf(path);
  struct stat before;
  const bool existed = lstat(disk.c_str(), &before) == 0;
  if (existed && !IsPlainFile(before)) {
    *outcome = SysLogRefused;
    return SysInvalidFile;
  }
  int fd = open(disk.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == ELOOP) {  // a link put there since
      *outcome = SysLogRefused;
      return SysInvalidFile;
    }
    HostSetErrorFromErrno(disk);
    return SysInvalidFile;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !IsPlainFile(opened)) {
    close(fd);
    *outcome = SysLogRefused;
    return SysInvalidFile;
  }
  if (existed) SysSetLastError(SysErrorAlreadyExists);
  *outcome = SysLogOpened;
  return reinterpret_cast<SysFile>(static_cast<intptr_t>(fd));
}

SysOk SysAppendToLog(SysFile log, const void* bytes, uint32_t count) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(log));
  const ssize_t written = write(fd, bytes, count);
  if (written == static_cast<ssize_t>(count)) return 1;
  SysSetLastError(written >= 0 ? SysErrorDiskFull : SysErrorWriteFault);
  return 0;
}

void SysCloseLogFile(SysFile log) {
  if (log != SysInvalidFile) close(static_cast<int>(reinterpret_cast<intptr_t>(log)));
}

void SysWriteStandardError(const char* text) { standardError += text; }

void SysGetLocalTime(SysLocalTime* now) {
  time_t seconds = time(nullptr);
  struct tm local;
  localtime_r(&seconds, &local);
  *now = {static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
          static_cast<uint16_t>(local.tm_mday), static_cast<uint16_t>(local.tm_hour),
          static_cast<uint16_t>(local.tm_min), static_cast<uint16_t>(local.tm_sec)};
}
