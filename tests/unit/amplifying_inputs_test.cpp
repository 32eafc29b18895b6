// zerud, run as the built program, on the small inputs that once made its
// resource and icon readers ask for gigabytes (amplifying_inputs.h): each
// gives its answer with its data (RLIMIT_DATA) limited to what the tool
// holds before reading anything plus what the readers' caps let them hold
// of that input. A reader that multiplied its input, or kept one more copy
// of a section of the most bytes, would run out under the limit. The time
// and the memory below the limit are the benchmark's
// (bench/amplifying_inputs.cpp).
#include <gtest/gtest.h>
#include <limits.h>

#include "amplifying_inputs.h"
#include "archive_test_support.h"

namespace {

// What zerud holds before it reads an input: its libraries' writable data,
// the first heap, the stdio buffers. About half a MiB with glibc; the rest
// is room for another C library.
constexpr uint64_t kToolOwnData = 8u << 20;

// <build>/tests/unit/zerud_unit_tests, the tool at <build>/zerud.
std::string ToolPath() {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/')) + "/../../zerud";
}

TEST(AmplifyingInputs, EachIsAnsweredWithinWhatTheCapsLetTheReadersHold) {
  const std::string zerud = ToolPath();
  for (const AmplifyingCase& c : kAmplifyingCases) {
    ScratchDir dir;
    const AmplifyingRun run = c.make(zerud, dir.path);
    std::vector<std::string> command = {zerud};
    command.insert(command.end(), run.arguments.begin(), run.arguments.end());
    const ToolProcess process = RunTool(command, dir / "run", kToolOwnData + run.mayHold);
    EXPECT_EQ(process.status, c.status) << c.what << "\n" << process.output;
    EXPECT_NE(process.output.find(c.answer), std::string::npos) << c.what << "\n" << process.output;
  }
}

}  // namespace
