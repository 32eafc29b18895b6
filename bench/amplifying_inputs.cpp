// The time and peak memory zerud takes on the small inputs that once made
// its resource and icon readers ask for gigabytes
// (tests/unit/amplifying_inputs.h): each case's inputs made in a scratch
// directory, then zerud run on them as a whole process, best wall time of
// RUNS runs and the largest resident set of any. scripts/bench prints the
// table with its other figures. Not a test: the unit test states the bound
// (amplifying_inputs_test.cpp); this measures what is below it.
//
// usage: zerud_amplifying ZERUD [RUNS]
#include <stdlib.h>

#include <algorithm>

#include "../tests/unit/amplifying_inputs.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s ZERUD [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string zerud = argv[1];
  const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  char pattern[] = "/tmp/zerud-amplifying-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  bool expected = true;
  printf("| input | answer | seconds | peak MB | readers may hold MB |\n|---|---|---|---|---|\n");
  for (const AmplifyingCase& c : kAmplifyingCases) {
    const AmplifyingRun run = c.make(zerud, dir);
    std::vector<std::string> command = {zerud};
    command.insert(command.end(), run.arguments.begin(), run.arguments.end());
    double best = 1e9;
    long peak = 0;
    bool answered = true;
    for (int i = 0; i < runs; i++) {
      const ToolProcess process = RunTool(command, dir + "/run");
      answered &= process.status == c.status && process.output.find(c.answer) != std::string::npos;
      best = std::min(best, process.seconds), peak = std::max(peak, process.peakKilobytes);
    }
    expected &= answered;
    printf("| %s | %s | %.3f | %.1f | %.1f |\n", c.what, answered ? c.answer : "UNEXPECTED", best, peak / 1024.0,
           run.mayHold / 1048576.0);
  }
  if (system(("rm -rf '" + dir + "'").c_str()) != 0) return 1;
  return expected ? 0 : 1;
}
