// Finding the files of `zerud pack`'s inputs: a file stands for itself
// under its base name, a directory for every file below it, named by its
// path below the directory. Symbolic links are followed; a link that leads
// back into a directory being walked is refused as a loop, and so is a
// directory that a link reaches a second time (each is packed once).
#pragma once

#include <string>
#include <vector>

#include "pack/pack_inputs.h"

struct WalkNotes {
  // Directories with no file anywhere below them: a package has records for
  // files only (the outermost such directory is named).
  std::vector<std::string> emptyDirectories;
  // The package being written, met among the inputs, and left out.
  std::vector<std::string> skippedOutputs;
  // Every directory walked, in the order met: a file added to one of them
  // changes what is packed (pack --depfile names them).
  std::vector<std::string> walkedDirectories;
};

// `outputPath` is the package to be written (it may not exist yet). The
// sources come in no particular order; PlanPackFiles sorts them.
bool CollectInputs(const std::vector<std::string>& inputs, const std::string& outputPath,
                   std::vector<PackSource>* sources, WalkNotes* notes, PackProblem* problem);
