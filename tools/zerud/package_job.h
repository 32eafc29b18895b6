// The job on a package, shared by the tool's runs of the stub's stages
// (package_run.cpp, package_check.cpp): the package stands in for the
// running stub's own file, and errors from here on are printed naming it.
#pragma once

#include <string>

#include "base/extract_job.h"
#include "package_scan.h"
#include "platform/platform.h"
#include "progress_bar.h"

// The tool has no window: the stages' reports go to the console.
const SysWindow kNoWindow = nullptr;

// Opens the package into a fresh job and installs the console reporter.
bool OpenPackageFile(const std::string& packagePath, ExtractJob* job);
// The bounds the tool holds the open package to (package_scan.h); a broken
// one is printed naming the package.
bool CheckOpenPackageBounds(ExtractJob* job, const std::string& packagePath, BoundsScope scope);
// Closes the package, releases the job's texts and detaches the progress.
void ClosePackage(ExtractJob* job);
// The stages' progress goes to `progress`; without one, to `silent`, which
// draws nothing (the host UI would otherwise record every block). With
// `writer`, the job whose stages write files, each report is also where an
// interruption may stop them (StopHereIfInterrupted).
void FollowProgress(ProgressBar* progress, ProgressBar* silent, const ExtractJob* writer = nullptr);

// Extracts every record as the stub's ExtractAllFiles does, with the same
// reports and verdict, the records' data written on every core
// (package_extract.cpp).
SysOk ExtractAllFilesOnEveryCore(ExtractJob* job);
// For the progress handler: true on a thread that writes a record's data
// beside the walk, whose reports draw nothing (the walk draws the progress
// as it decides); an interruption pending there closes that output.
bool ProgressOfADataWriter();
// True while the records are written on every core: an interruption then
// ends the run once every output is closed, not at the walk's next report.
bool WritingOnEveryCore();
