// What the package fuzzers share: the input served as the package file the
// stub reads, and a job opened on it as the run opens one.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/extract_job.h"
#include "platform/platform_control.h"
#include "run/host_reset.h"

constexpr char kFuzzedPackagePath[] = "C:\\fuzz\\package.exe";

// Every host control back to its start, `data` served as the package, and
// `job` zeroed with the package open for reading.
inline void OpenFuzzedPackage(const uint8_t* data, size_t size, ExtractJob* job) {
  HostResetControls();
  HostSetModulePath(kFuzzedPackagePath);
  HostServeMemoryFile(kFuzzedPackagePath, data, static_cast<uint32_t>(size));
  memset(job, 0, sizeof *job);
  job->outputHandle = SysInvalidFile;
  snprintf(job->modulePath, sizeof job->modulePath, "%s", kFuzzedPackagePath);
  job->archiveHandle = SysOpenRead(job->modulePath);
  if (job->archiveHandle == SysInvalidFile) abort();
}
