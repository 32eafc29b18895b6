// The progress window's arithmetic: layout from the string table, the
// percent of a run and the width of the bar's fill.
#include <gtest/gtest.h>

#include "ui/progress_math.h"

namespace {

struct PercentCase {
  uint32_t done;
  uint32_t required;
  uint32_t expected;
};

TEST(ProgressMath, PercentTakesTheQuotientFirstAndTruncates) {
  const PercentCase cases[] = {
      {97, 97, 99},  // 100 / 97 x 97 falls just short of 100
      // Rounded to double at each step; kept in the x87 unit's 64-bit
      // mantissa these would show 99, 100 and 59.
      {149, 149, 100},
      {161, 161, 99},
      {21, 35, 60},
      {50, 100, 50},
      {0, 100, 0},
      {100, 100, 100},
      {1, 3, 33},
      {2, 3, 66},
      {3, 3, 100},
      {300, 200, 150},  // past the total: SetProgressPercent clamps it
      {0xFFFFFFFFu, 1, 0xFFFFFFFFu},  // saturates rather than wrapping
  };
  for (const PercentCase& c : cases) {
    EXPECT_EQ(ProgressPercentOf(c.done, c.required), c.expected)
        << c.done << " of " << c.required;
  }
}

TEST(ProgressMath, PercentAboveHundredShowsHundred) {
  const uint32_t cases[][2] = {{0, 0}, {37, 37}, {100, 100}, {101, 100}, {250, 100},
                               {0xFFFFFFFFu, 100}};
  for (const auto& c : cases) EXPECT_EQ(ClampPercent(c[0]), c[1]) << c[0];
}

struct FillCase {
  int32_t width;
  uint32_t percent;
  int32_t expected;
};

TEST(ProgressMath, FillWidthOfTheStandardBar) {
  const FillCase cases[] = {
      {350, 0, 0},   {350, 1, 3},     {350, 50, 171}, {350, 100, 343},
      {350, 25, 85}, {6, 100, 0},     {5, 50, 0},     {0, 100, 0},
      {-10, 100, 0}, {7, 100, 0},     {106, 100, 99}, {106, 37, 36},
  };
  for (const FillCase& c : cases) {
    EXPECT_EQ(ProgressFillWidth(c.width, c.percent), c.expected)
        << "W " << c.width << ", " << c.percent << " %";
  }
}

TEST(ProgressMath, FillWidthFallsShortByOneOnWholeHundredths) {
  // The single-precision factor lies just below 0.01: the fill is the exact
  // hundredth, rounded down, and one pixel less whenever the product is a
  // whole number of hundreds.
  for (int32_t width = 7; width <= 1200; ++width) {
    for (uint32_t percent = 1; percent <= 100; ++percent) {
      int32_t product = (width - 6) * static_cast<int32_t>(percent);
      int32_t expected = product / 100 - (product % 100 == 0 ? 1 : 0);
      ASSERT_EQ(ProgressFillWidth(width, percent), expected)
          << "W " << width << ", " << percent << " %";
    }
  }
}

// The pump runs at the first call, at every step of the percent, and
// otherwise once the interval has passed, also across the wrap of the
// millisecond count.
TEST(ProgressMath, ThePumpRunsAtEachStepAndEveryFewMilliseconds) {
  ProgressPumpPace pace = {};
  struct Call {
    uint32_t now;
    bool stepped;
    bool due;
  } calls[] = {
      {1000, false, true},                               // the first
      {1001, false, false},
      {1000 + ProgressPumpIntervalMs - 1, false, false},
      {1002, true, true},                                // a step
      {1002 + ProgressPumpIntervalMs - 1, false, false},
      {1002 + ProgressPumpIntervalMs, false, true},      // the interval
      {0xFFFFFFFEu, false, true},
      {3, false, false},                                 // 5 ms later, across the wrap
      {0xFFFFFFFEu + ProgressPumpIntervalMs, false, true},
  };
  for (const Call& call : calls)
    EXPECT_EQ(ProgressPumpDue(&pace, call.now, call.stepped), call.due) << call.now;
}

TEST(ProgressMath, LayoutComesFromTheStringTableOfEachLanguage) {
  for (int16_t base : {0, 1000, 2000, 3000, 4000}) {
    ProgressLayout layout = ReadProgressLayout(0, base);
    EXPECT_EQ(layout.margin, 14u) << base;
    EXPECT_EQ(layout.width, 350u) << base;
    EXPECT_EQ(layout.statusHeight, 36u) << base;
    EXPECT_EQ(layout.barHeight, 18u) << base;
    EXPECT_EQ(ProgressClientWidth(layout), 378) << base;
    EXPECT_EQ(ProgressClientHeight(layout), 96) << base;
  }
}

TEST(ProgressMath, LayoutWithoutStringsUsesTheDefaults) {
  // No strings at all in the 9000 range.
  ProgressLayout layout = ReadProgressLayout(0, 9000);
  EXPECT_EQ(layout.margin, 10u);
  EXPECT_EQ(layout.width, 200u);
  EXPECT_EQ(layout.statusHeight, 50u);
  EXPECT_EQ(layout.barHeight, 9u);
  EXPECT_EQ(ProgressClientWidth(layout), 220);
  EXPECT_EQ(ProgressClientHeight(layout), 89);
}

}  // namespace
