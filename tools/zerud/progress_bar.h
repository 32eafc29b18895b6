// A one-line progress bar on stderr for long work, drawn only when stderr
// is a terminal (and not with --quiet): a pipe or a log gets no carriage
// returns. Work done within half a second shows no bar at all.
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>

struct ProgressBar {
  bool enabled;
  std::string label;
  uint64_t total;
  int drawn;  // the percent last drawn, -1 for none
  bool slow;  // drawn without waiting
  std::chrono::steady_clock::time_point start;
};

void StartProgress(ProgressBar* bar, bool enabled, const std::string& label, uint64_t total);
// Redraws when the percent shown changes.
void ShowProgress(ProgressBar* bar, uint64_t done);
// Names the item being worked on (a large file may take a while without
// any change in percent); drawn at the next ShowProgress. A `slow` item
// shows the bar at once, without waiting for the first half second.
void LabelProgress(ProgressBar* bar, const std::string& label, bool slow);
// Erases the bar's line, so that a message can be printed in its place; the
// next ShowProgress draws it again.
void ClearProgress(ProgressBar* bar);
