#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/log_file.h"
#include "platform/platform_control.h"

// A log path is the user's, given as it is: backslashes become slashes.
static std::string DiskPathOf(const char* path) {
  std::string disk = path;
  for (char& c : disk)
    if (c == '\\') c = '/';
  return disk;
}

// The last error as CreateFileA with OPEN_ALWAYS and WriteFile leave it:
// set by a failure, and 183 (already exists) after opening a file that was
// there, so that the run log's keeping of the last error is tried on the host.
SysOk SysAppendToFile(const char* path, const void* bytes, uint32_t count) {
  const std::string disk = DiskPathOf(path);
  const bool existed = access(disk.c_str(), F_OK) == 0;
  int fd = open(disk.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    HostSetErrorFromErrno(disk);
    return 0;
  }
  if (existed) SysSetLastError(SysErrorAlreadyExists);
  const ssize_t written = write(fd, bytes, count);
  const bool whole = written == static_cast<ssize_t>(count);
  if (!whole) {
    if (written >= 0) errno = ENOSPC;  // a short write: the disk is full
    HostSetErrorFromErrno(disk);
  }
  close(fd);
  return whole;
}

SysOk SysFullPathName(const char* path, char* out, uint32_t capacity) {
  std::string full = path;
  if (!full.empty() && full[0] != '/' && full[0] != '\\') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    full = std::string(cwd) + "/" + full;
  }
  if (full.size() >= capacity) return 0;
  full.copy(out, full.size());
  out[full.size()] = '\0';
  return 1;
}

void SysGetLocalTime(SysLocalTime* now) {
  time_t seconds = time(nullptr);
  struct tm local;
  localtime_r(&seconds, &local);
  *now = {static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
          static_cast<uint16_t>(local.tm_mday), static_cast<uint16_t>(local.tm_hour),
          static_cast<uint16_t>(local.tm_min), static_cast<uint16_t>(local.tm_sec)};
}
