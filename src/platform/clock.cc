// The clock: time of day, the BIOS-style tick counter, the date, and waits
// that sleep on the current clock (the real one, or a test's manual clock).
#include <time.h>

#include <cerrno>

#include "platform/console_internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kTicksPerDay = 1573040;
constexpr uint32_t kDelaySliceMs = 20;  // a pending signal is seen this often

class RealClock : public Clock {
 public:
  int32_t TimeOfDayMs() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The local time of the second is worked out once a second: a locked
    // period asks for the time after every entry, and localtime_r costs
    // more than the rest of that bookkeeping.
    if (ts.tv_sec != second_) {
      struct tm tm;
      time_t t = ts.tv_sec;
      localtime_r(&t, &tm);
      second_ = ts.tv_sec;
      secondMs_ = ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000;
    }
    return static_cast<int32_t>(secondMs_ + ts.tv_nsec / 1000000);
  }
  Date Today() override {
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  }
  void SleepMs(uint32_t ms) override {
    struct timespec req = {static_cast<time_t>(ms / 1000),
                           static_cast<long>(ms % 1000) * 1000000L};
    struct timespec rem;
    // A signal cuts the sleep short; the caller's safe point then acts on it.
    while (nanosleep(&req, &rem) != 0 && errno == EINTR && PendingSignal() == 0)
      req = rem;
  }

 private:
  time_t second_ = -1;    // the second last asked for
  int32_t secondMs_ = 0;  // ... as milliseconds since midnight, local time
};

Clock* g_clock = nullptr;

}  // namespace

Clock* CurrentClock() {
  if (!g_clock) {
    static RealClock* real = new RealClock;
    g_clock = real;
  }
  return g_clock;
}

Clock* SetClock(Clock* clock) {
  Clock* prev = CurrentClock();
  g_clock = clock;
  return prev;
}

int32_t TimeOfDayMs() { return CurrentClock()->TimeOfDayMs(); }

uint32_t Ticks() {
  int64_t ms = TimeOfDayMs();
  if (ms < 0) ms = 0;
  if (ms >= kMsPerDay) ms = kMsPerDay - 1;
  return static_cast<uint32_t>(ms * kTicksPerDay / kMsPerDay);
}

Date Today() { return CurrentClock()->Today(); }

void DelayMs(uint32_t ms) {
  ShowHeldConsole();  // what was reported stands before the wait
  SafePoint();
  while (ms > 0) {
    uint32_t slice = ms < kDelaySliceMs ? ms : kDelaySliceMs;
    CurrentClock()->SleepMs(slice);
    ms -= slice;
    SafePoint();
  }
}

}  // namespace platform
