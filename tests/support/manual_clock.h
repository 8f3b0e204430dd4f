// A clock for tests: time stands still until advanced; SleepMs advances it.
// Installed with platform::SetClock, it drives every wait of the program.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace platform {

class ManualClock : public Clock {
 public:
  ManualClock(int32_t timeOfDayMs = 12 * 3600 * 1000, Date today = {2026, 12, 22})
      : ms_(timeOfDayMs), today_(today) {}
  int32_t TimeOfDayMs() override { return ms_; }
  Date Today() override { return today_; }
  void SleepMs(uint32_t ms) override { Advance(ms); slept_ += ms; }
  // Wraps at midnight (the date is not changed).
  void Advance(uint32_t ms) {
    constexpr int64_t kMsPerDay = 86400000;
    ms_ = static_cast<int32_t>((static_cast<int64_t>(ms_) + ms) % kMsPerDay);
  }
  void Set(int32_t timeOfDayMs) { ms_ = timeOfDayMs; }
  void SetToday(Date d) { today_ = d; }
  uint64_t slept() const { return slept_; }

 private:
  int32_t ms_;
  Date today_;
  uint64_t slept_ = 0;
};

}  // namespace platform
