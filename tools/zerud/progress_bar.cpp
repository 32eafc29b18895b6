#include "progress_bar.h"

#include <stdio.h>

namespace {

constexpr int kBarWidth = 30;
constexpr size_t kLineWidth = 72;

std::string Fitted(const std::string& label, size_t room) {
  if (label.size() <= room) return label;
  return "..." + label.substr(label.size() - (room - 3));
}

}  // namespace

void StartProgress(ProgressBar* bar, bool enabled, const std::string& label, uint64_t total) {
  bar->enabled = enabled;
  bar->label = label;
  bar->total = total;
  bar->drawn = -1;
}

void ShowProgress(ProgressBar* bar, uint64_t done) {
  if (!bar->enabled) return;
  const int permille = bar->total == 0 ? 1000 : static_cast<int>((done >= bar->total ? bar->total : done) * 1000 / bar->total);
  if (permille == bar->drawn) return;
  bar->drawn = permille;
  char gauge[kBarWidth + 1];
  const int filled = permille * kBarWidth / 1000;
  for (int i = 0; i < kBarWidth; i++) gauge[i] = i < filled ? '#' : '-';
  gauge[kBarWidth] = 0;
  const std::string label = Fitted(bar->label, kLineWidth - kBarWidth - 10);
  fprintf(stderr, "\r%s [%s] %3d%%", label.c_str(), gauge, permille / 10);
  fflush(stderr);
}

void ClearProgress(ProgressBar* bar) {
  if (!bar->enabled || bar->drawn < 0) return;
  fprintf(stderr, "\r%*s\r", static_cast<int>(kLineWidth), "");
  fflush(stderr);
  bar->drawn = -1;
}
