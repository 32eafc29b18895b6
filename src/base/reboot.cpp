// Registration of paths for deletion (or a move) at the next start of Windows.
#include "base/reboot.h"

#include "base/run_log.h"
#include "base/wininit_ini.h"

// The system's own delayed move does the work. Where the system refuses it
// (systems without it), the [Rename] section of WinInit.Ini serves instead.
static uint32_t RegisterAlone(const char* existingPath, const char* newPath) {
  if (SysMoveFileAtReboot(existingPath, newPath)) return 1;
  // The systems that read WinInit.Ini know only ANSI names: a UTF-8 path
  // there would name another file.
  if (SysPathsAreUtf8()) return 0;
  return RegisterInWinInitIni(existingPath, newPath);
}

// The deletions collected while a batch is open: the paths one after the
// other, each with its zero, in a heap block that grows as needed.
struct RebootBatch {
  bool open;
  char* paths;
  uint32_t used;      // bytes of `paths` in use
  uint32_t capacity;  // bytes of `paths`
  uint32_t count;     // paths in it
};
static RebootBatch batch;

static uint32_t TextBytes(const char* text) {
  uint32_t n = 0;
  while (text[n]) n++;
  return n + 1;
}

// Adds a path to the batch; false when the block cannot grow.
static bool Collect(const char* path) {
  const uint32_t bytes = TextBytes(path);
  if (batch.used + bytes > batch.capacity) {
    uint32_t capacity = batch.capacity ? batch.capacity * 2 : 16384;
    while (capacity < batch.used + bytes) capacity *= 2;
    char* grown = static_cast<char*>(batch.paths ? SysReAlloc(batch.paths, capacity) : SysAlloc(capacity));
    if (!grown) return false;
    batch.paths = grown;
    batch.capacity = capacity;
  }
  for (uint32_t i = 0; i < bytes; i++) batch.paths[batch.used + i] = path[i];
  batch.used += bytes;
  batch.count++;
  return true;
}

// Registers what the batch holds, in its order: in one write of the
// system's list, or, where that is refused (a user without the right to
// the list, a system without it), path by path as a single registration
// is made.
static void SendBatch() {
  if (batch.count == 0) return;
  if (SysAppendRebootDeletions(batch.paths, batch.count)) {
    LogEventNumber("registered for deletion at reboot in one write, paths: ", batch.count);
  } else {
    LogEventNumber("the list of deletions at reboot refused one write; registering alone, paths: ", batch.count);
    const char* path = batch.paths;
    for (uint32_t i = 0; i < batch.count; i++, path += TextBytes(path)) RegisterAlone(path, nullptr);
  }
  batch.used = 0;
  batch.count = 0;
}

void BeginRebootBatch() {
  batch = RebootBatch{};
  batch.open = true;
}

void EndRebootBatch() {
  SendBatch();
  SysFree(batch.paths);
  batch = RebootBatch{};
}

uint32_t ScheduleDeleteOnReboot(const char* existingPath, const char* newPath) {
  if (!newPath) LogEvent("registered for deletion at reboot: ", existingPath);
  if (batch.open && !newPath) {
    if (Collect(existingPath)) return 1;
    // Without memory for it, the paths so far go first, keeping the order.
    SendBatch();
  }
  return RegisterAlone(existingPath, newPath);
}
