// The arithmetic of the progress window: its layout from the string table,
// the percent a run has reached and the width of the bar's fill.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Layout numbers in pixels, each read from string LanguageBase + offset
// (167 to 170); the default stands only when its string is missing.
struct ProgressLayout {
  uint32_t margin;        // around and between the two controls (default 10)
  uint32_t width;         // of the status text and the bar (default 200)
  uint32_t statusHeight;  // of the status text (default 50)
  uint32_t barHeight;     // of the bar (default 9)
};

ProgressLayout ReadProgressLayout(SysModule instance, int16_t languageBase);

// Size of the main window's client area: (w + 2m) x (3m + s + b).
int32_t ProgressClientWidth(const ProgressLayout& layout);
int32_t ProgressClientHeight(const ProgressLayout& layout);

// progressDone x (100 / requiredBytes), the quotient first and in double
// precision, truncated: 97 of 97 shows 99. requiredBytes must not be 0.
// Beyond 32 bits the result saturates (the bar shows 100 for anything
// above 100).
uint32_t ProgressPercentOf(uint32_t progressDone, uint32_t requiredBytes);

// A percent above 100 (or a negative one passed as unsigned) shows 100.
uint32_t ClampPercent(uint32_t percent);

// Width of the bar's fill for a client width W: (W - 6) x 0.01 x percent,
// with 0.01 as the single-precision value 0.0099999998, truncated. So one
// pixel less whenever (W - 6) x percent is a multiple of 100. 0 when
// W <= 6 or the percent is 0.
int32_t ProgressFillWidth(int32_t clientWidth, uint32_t percent);

// The run's message pump runs when the bar moves to another whole percent,
// and otherwise at most once per ProgressPumpIntervalMs: often enough that
// the window answers and repaints at once, seldom enough that a run of many
// small blocks is not spent asking an empty message queue.
constexpr uint32_t ProgressPumpIntervalMs = 10;
struct ProgressPumpPace {
  uint16_t pumped;    // 1 once the pump has run
  uint32_t lastTick;  // the millisecond count it last ran at
};
// Whether to pump now, at millisecond count `now` (wrapping); notes the
// pump when it is due.
bool ProgressPumpDue(ProgressPumpPace* pace, uint32_t now, bool percentStepped);
