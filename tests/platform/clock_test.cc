// The clock, the tick counter and waits, on the manual test clock.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/manual_clock.h"

namespace platform {
namespace {

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { prev_ = SetClock(&clock_); }
  void TearDown() override { SetClock(prev_); }
  ManualClock clock_;
  Clock* prev_ = nullptr;
};

TEST_F(ClockTest, TicksFollowTheTimeOfDay) {
  struct Case { int32_t ms; uint32_t ticks; } cases[] = {
      {0, 0},           {54, 0},           {55, 1},
      {1000, 18},       {3600000, 65543},  {43200000, 786520},
      {86399999, 1573039},
  };
  for (const Case& c : cases) {
    clock_.Set(c.ms);
    EXPECT_EQ(Ticks(), c.ticks) << c.ms << " ms";
    EXPECT_EQ(TimeOfDayMs(), c.ms);
  }
}

TEST_F(ClockTest, AdvanceWrapsAtMidnightAndKeepsTheDate) {
  clock_.SetToday({2026, 12, 31});
  clock_.Set(86399990);
  clock_.Advance(30);
  EXPECT_EQ(TimeOfDayMs(), 20);
  EXPECT_EQ(Ticks(), 0u);
  Date d = Today();
  EXPECT_EQ(d.year, 2026);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 31);
  clock_.Advance(86400000u * 2 + 5);
  EXPECT_EQ(TimeOfDayMs(), 25);
}

TEST_F(ClockTest, DelaySleepsOnTheCurrentClock) {
  clock_.Set(86399990);  // a wait begun just before midnight
  DelayMs(30);
  EXPECT_EQ(clock_.slept(), 30u);
  EXPECT_EQ(TimeOfDayMs(), 20);
  DelayMs(0);
  EXPECT_EQ(clock_.slept(), 30u);
  DelayMs(3000);
  EXPECT_EQ(clock_.slept(), 3030u);
  EXPECT_EQ(TimeOfDayMs(), 3020);
}

TEST(RealClock, GivesAPlausibleTimeAndDate) {
  int32_t ms = TimeOfDayMs();
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 86400000);
  Date d = Today();
  EXPECT_GE(d.year, 2024);
  EXPECT_GE(d.month, 1);
  EXPECT_LE(d.month, 12);
  EXPECT_GE(d.day, 1);
  EXPECT_LE(d.day, 31);
}

}  // namespace
}  // namespace platform
