// Whole runs of the stub's code on the host: a package written from a
// recipe into a scratch directory and run with the Temp in another.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "archive_test_support.h"
#include "pack/archive_writer.h"
#include "platform/platform_control.h"
#include "run/run.h"

// The window a run is given; never dereferenced on the host.
inline SysWindow const kMainWindow = reinterpret_cast<SysWindow>(0x77);

// TMPDIR points at `temp` for the test; the package and its log lie in
// `work`. Each fixture arranges the controls it needs on top.
class WholeRunTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    LanguageBase = 0;
    savedTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", temp.path.c_str(), 1);
  }
  void TearDown() override {
    setenv("TMPDIR", savedTmp.c_str(), 1);
    HostTest::TearDown();
  }
  // Writes the recipe's package, with one flipped bit in the last record's
  // data when `damaged`, and runs it.
  SysOk RunPackage(bool damaged = false) {
    std::string error;
    EXPECT_TRUE(WritePackage(package, recipe, &error)) << error;
    if (damaged) {
      Bytes bytes = ReadBytes(package);
      bytes.back() ^= 0x01;
      WriteBytes(package, bytes);
    }
    HostSetModulePath(package.c_str());
    exitCode = 0xDEADu;
    return RunExtraction(kMainWindow, &exitCode);
  }

  // Open to the cases' arrangements.
 public:
  ScratchDir temp;
  ScratchDir work;
  std::string package = work / "setup.exe";
  std::string logPath = work / "run.log";
  std::string savedTmp;
  PackageRecipe recipe;
  uint32_t exitCode = 0xDEADu;
};
