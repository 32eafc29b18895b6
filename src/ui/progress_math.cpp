/*
 * Does the progress window's sums without calling the window system: layout numbers with defaults,
 * percent done, fill width and pump timing. The window code turns bytes into a percent, clamps it
 * and derives the fill from the clamped value. The only state kept between calls is the pace
 * record, which the caller owns.
 */
#include "ui/progress_math.h"

#include "base/double_math.h"
#include "ui/resources.h"

static uint32_t LayoutNumber(SysModule instance, int16_t languageBase, uint32_t offset,
                             uint32_t fallback) {
  uint32_t number = fallback;  // LoadResNumber leaves it alone when missing
  LoadResNumber(instance, static_cast<uint32_t>(languageBase + offset), &number);
  return number;
}

ProgressLayout ReadProgressLayout(SysModule instance, int16_t languageBase) {
  ProgressLayout layout;
  layout.margin = LayoutNumber(instance, languageBase, StrMargin, 10);
  layout.width = LayoutNumber(instance, languageBase, StrBarWidth, 200);
  layout.statusHeight = LayoutNumber(instance, languageBase, StrStatusHeight, 50);
  layout.barHeight = LayoutNumber(instance, languageBase, StrBarHeight, 9);
  return layout;
}

int32_t ProgressClientWidth(const ProgressLayout& layout) {
  return static_cast<int32_t>(layout.width + 2 * layout.margin);
}

int32_t ProgressClientHeight(const ProgressLayout& layout) {
  return static_cast<int32_t>(3 * layout.margin + layout.statusHeight + layout.barHeight);
}

uint32_t ProgressPercentOf(uint32_t progressDone, uint32_t requiredBytes) {
  const double percent = DoubleProduct(progressDone, DoubleQuotient(100.0, requiredBytes));
  // Converting a double beyond the uint32_t range is undefined, so large values stop here.
  if (percent >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(percent);
}

uint32_t ClampPercent(uint32_t percent) { return percent > 100 ? 100 : percent; }

int32_t ProgressFillWidth(int32_t clientWidth, uint32_t percent) {
  if (clientWidth <= 6 || percent == 0) return 0;
  // The factor is the float nearest 0.01, slightly below it; the products
  // are taken in double so that they keep that shortfall.
  const double factor = 0.01f;
  // Width 200 at 50 percent: 194 x 0.0099999998 x 50 is just under 97, giving 96.
  return static_cast<int32_t>(DoubleProduct(DoubleProduct(clientWidth - 6, factor), percent));
}

bool ProgressPumpDue(ProgressPumpPace* pace, uint32_t now, bool percentStepped) {
  // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFFB to 3 is 8 ms, so not yet
  // due. The first call passes whatever lastTick holds.
  if (pace->pumped && !percentStepped && now - pace->lastTick < ProgressPumpIntervalMs) return false;
  pace->pumped = 1;
  pace->lastTick = now;
  return true;
}
