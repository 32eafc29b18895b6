#include "package_run.h"

#include <stdio.h>
#include <string.h>

#include "archive/archive.h"
#include "console_report.h"
#include "platform/posix_control.h"
#include "run/extract_job.h"
#include "ui/report.h"

PackageRunResult RunPackageStages(const std::string& packagePath, const std::string& extractDir) {
  PackageRunResult result = {false, 0, ""};
  PosixResetControl();
  InstallConsoleReporter(packagePath);
  // The package stands in for the running stub's own file.
  PosixSetModulePath(packagePath.c_str());

  ExtractJob job;
  memset(&job, 0, sizeof job);
  job.archiveHandle = SysInvalidFile;
  job.outputHandle = SysInvalidFile;
  SysWindow owner = nullptr;  // no window on the host
  if (!SysGetModulePath(job.modulePath, sizeof job.modulePath)) {
    ReportAbortOnly(owner, ErrorModulePath, SysGetLastError(), nullptr, nullptr);
    return result;
  }
  if (extractDir.size() >= sizeof job.extractDir) {
    fprintf(stderr, "zerud: %s: the directory name is longer than 259 characters\n", extractDir.c_str());
    return result;
  }
  memcpy(job.extractDir, extractDir.c_str(), extractDir.size() + 1);
  job.archiveHandle = SysOpenRead(job.modulePath);
  if (job.archiveHandle == SysInvalidFile) {
    ReportAbortOnly(owner, ErrorOpenArchive, SysGetLastError(), job.modulePath, nullptr);
    return result;
  }
  result.ok = ReadArchiveHeader(owner, &job) && VerifyArchiveChecksum(owner, &job) &&
              ExtractAllFiles(owner, &job);
  SysClose(job.archiveHandle);
  result.fileCount = job.fileCount;
  result.targetPath = job.targetPath;
  ReleaseJobTexts(&job);
  return result;
}
