/*
 * Draws a fixed-width bar over itself on one stderr line, by carriage return. StartProgress must
 * come first, since the other calls read the state it fills. They share the percent last drawn:
 * ShowProgress skips an equal one, and -1 forces the next draw.
 */
#include "progress_bar.h"

#include <stdio.h>

namespace {

constexpr int kBarWidth = 30;
constexpr size_t kLineWidth = 72;
constexpr std::chrono::milliseconds kQuietStart(500);

// Characters on screen: UTF-8 continuation bytes take no column.
size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

// The label in exactly `room` columns: padded, or cut at its start.
std::string Fitted(const std::string& label, size_t room) {
  if (Columns(label) <= room) return label + std::string(room - Columns(label), ' ');
  // Dropping a lead byte already frees its column, so the second loop skips the continuation bytes
  // left behind; 40 columns cut to 34 keep the last 31.
  size_t cut = 0;
  while (Columns(label.substr(cut)) > room - 3) cut++;
  while (cut < label.size() && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) cut++;
  return Fitted("..." + label.substr(cut), room);
}

}  // namespace

void StartProgress(ProgressBar* bar, bool enabled, const std::string& label, uint64_t total) {
  bar->enabled = enabled;
  bar->label = label;
  bar->total = total;
  bar->drawn = -1;
  bar->slow = false;
  bar->start = std::chrono::steady_clock::now();
}

void ShowProgress(ProgressBar* bar, uint64_t done) {
  if (!bar->enabled) return;
  if (!bar->slow && std::chrono::steady_clock::now() - bar->start < kQuietStart) return;
  // A zero total shows as 100, which also avoids dividing by zero.
  const int percent = bar->total == 0 ? 100 : static_cast<int>((done >= bar->total ? bar->total : done) * 100 / bar->total);
  if (percent == bar->drawn) return;
  bar->drawn = percent;
  char gauge[kBarWidth + 1];
  const int filled = percent * kBarWidth / 100;
  for (int i = 0; i < kBarWidth; i++) gauge[i] = i < filled ? '#' : '-';
  gauge[kBarWidth] = 0;
  // The 8 covers two brackets, two spaces and four percent columns, leaving 34 for the label.
  const std::string label = Fitted(bar->label, kLineWidth - kBarWidth - 8);
  fprintf(stderr, "\r%s [%s] %3d%%", label.c_str(), gauge, percent);
  fflush(stderr);
}

void LabelProgress(ProgressBar* bar, const std::string& label, bool slow) {
  // Once set, this lasts until the next StartProgress.
  bar->slow = bar->slow || slow;
  if (bar->label == label) return;
  bar->label = label;
  bar->drawn = -1;
}

void ClearProgress(ProgressBar* bar) {
  if (!bar->enabled || bar->drawn < 0) return;
  fprintf(stderr, "\r%*s\r", static_cast<int>(kLineWidth), "");
  fflush(stderr);
  bar->drawn = -1;
}
