// A one-line progress bar on stderr for long work, drawn only when stderr
// is a terminal (and not with --quiet): a pipe or a log gets no carriage
// returns.
#pragma once

#include <stdint.h>

#include <string>

struct ProgressBar {
  bool enabled;
  std::string label;
  uint64_t total;
  int drawn;  // the permille last drawn, -1 for none
};

void StartProgress(ProgressBar* bar, bool enabled, const std::string& label, uint64_t total);
// Redraws when the shown permille changes.
void ShowProgress(ProgressBar* bar, uint64_t done);
// Erases the bar's line, so that a message can be printed in its place; the
// next ShowProgress draws it again.
void ClearProgress(ProgressBar* bar);
