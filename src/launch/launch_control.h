// Host only: the host cannot start Windows programs. LaunchTarget records
// what it was asked to start and answers as a test says; the process seam
// (target_process.h) records every call and answers from a script, so that
// the steps around the target's process run on the host.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "launch/launch.h"
#include "platform/platform.h"

struct HostLaunch {
  std::string targetPath;  // the job's targetPath when the launch was asked for
};

const std::vector<HostLaunch>& HostLaunches();
// The result of the following launches (1 at first).
void HostSetLaunchResult(SysOk result);
// How the following successful launches end: with `awaited` 1, the target
// was awaited and ended with `exitCode`; with 0 it was not awaited (the
// companion). Awaited with exit code 0 at first.
void HostSetLaunchEnd(uint16_t awaited, uint32_t exitCode);
// Whether the following successful launches start a target that cannot be
// waited for (the job's targetUnwatched); not at first.
void HostSetLaunchUnwatched(bool unwatched);
// Whether the following failed launches were refused by the user (consent
// to the elevation declined: the job's userCancelled, as StartTargetProcess
// sets it); not at first.
void HostSetLaunchCancelled(bool cancelled);

// --- the process seam ----------------------------------------------------------
enum HostProcessCall : uint32_t {
  HostCreateProcess,  // CreateProcessOf
  HostShellExecute,   // ShellExecuteOf
};
struct HostProcessStart {
  HostProcessCall call;
  SysWindow owner;          // ShellExecuteOf's; 0 for CreateProcessOf
  std::string program;
  std::string commandLine;  // CreateProcessOf: the whole line; ShellExecuteOf: the parameters
  std::string directory;    // ShellExecuteOf's; "" for CreateProcessOf (the current one)
  bool hidden;
};
const std::vector<HostProcessStart>& HostProcessStarts();
// The group calls in order: "create", "add", "wait", "close".
const std::vector<std::string>& HostGroupCalls();
// The processes awaited and those closed, in call order.
const std::vector<TargetProcess>& HostAwaitedProcesses();
const std::vector<TargetProcess>& HostClosedProcesses();

struct HostProcessScript {
  uint32_t createError = 0;        // CreateProcessOf fails with this last error; 0: succeeds
  uint32_t shellError = 0;         // ShellExecuteOf likewise
  bool shellGivesProcess = true;   // a successful ShellExecuteOf hands back a process
  bool waitEnds = true;            // WaitForProcessEnd sees the process end
  bool exitCodeReadable = true;
  uint32_t exitCode = 0;
  bool groupCreatable = true;      // CreateTargetGroup makes a group
  bool groupAccepts = true;        // AddToTargetGroup succeeds
  bool groupWaitEnds = true;       // WaitForGroupEnd sees the group's last process end
};
// The process each successful call hands back: CreateProcessOf's and
// ShellExecuteOf's stand-in handles.
extern const TargetProcess HostCreatedProcess;
extern const TargetProcess HostShellProcess;
void HostSetProcessScript(const HostProcessScript& script);

// The system directory SystemProgramPath answers with.
#define HostSystemDirectory "C:\\Windows\\system32"

// Back to the start: no recordings, launches succeed and end awaited with
// exit code 0, no launch is cancelled, the process script as
// default-constructed.
void HostResetLaunches();
