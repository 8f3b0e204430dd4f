#include "import/period.h"

#include <string>
#include <utility>
#include <vector>

#include "dbaccess/dbaccess.h"
#include "doorfiles/door_state.h"
#include "import/store_errors.h"
#include "platform/platform.h"

namespace import {

int PeriodEntryLimit = kPeriodEntries;

namespace {

constexpr int32_t kMsPerDay = 86400000;

struct Period {
  bool open = false;      // the Fileblock lock is held for a period
  int32_t startMs = 0;    // when its lock was taken
  int entries = 0;        // changes made in it
  bool resting = false;   // a rest after the last period is running
  int32_t restUntil = 0;  // ... up to this time of day
  int32_t restMs = 0;     // ... and lasts this long in all
  uint32_t jitter = 0x9E3779B9u;
  std::vector<std::pair<void (*)(std::string_view), std::string>> held;
};

Period& P() {
  static Period* p = new Period;  // lives to the end, exit hooks included
  return *p;
}

// Milliseconds from `from` to `to` on the clock of the day (which wraps at
// midnight).
int32_t Between(int32_t from, int32_t to) {
  int32_t d = to - from;
  if (d < 0) d += kMsPerDay;
  return d;
}

bool Grouped() { return doorfiles::Config.networkMode != 0; }

void ShowHeld() {
  Period& p = P();
  // Taken out first: a line shown may lead to a wait, which shows nothing
  // of its own here.
  auto lines = std::move(p.held);
  p.held.clear();
  for (auto& [show, text] : lines) show(text);
}

}  // namespace

void BeginChange(engine::Fileblock& kor) {
  Period& p = P();
  if (p.open) return;
  if (!Grouped()) {
    dbaccess::LockRetrying(kor);
    return;
  }
  if (p.resting) {
    p.resting = false;
    const int32_t left = Between(platform::TimeOfDayMs(), p.restUntil);
    // More than the whole rest left: the clock went back; do not wait.
    if (left > 0 && left <= p.restMs) platform::DelayMs(static_cast<uint32_t>(left));
  }
  dbaccess::LockRetrying(kor);
  p.open = true;
  p.startMs = platform::TimeOfDayMs();
  p.entries = 0;
}

void EndChange(engine::Fileblock& kor) {
  Period& p = P();
  if (!p.open) {
    dbaccess::UnlockOrEnd(kor, kUnlockFailedText);
    return;
  }
  ++p.entries;
  if (p.entries >= PeriodEntryLimit ||
      Between(p.startMs, platform::TimeOfDayMs()) >= kPeriodMs)
    EndPeriod(kor);
}

void EndPeriod(engine::Fileblock& kor) {
  Period& p = P();
  if (p.open) {
    p.open = false;
    dbaccess::UnlockOrEnd(kor, kUnlockFailedText);
    const int32_t now = platform::TimeOfDayMs();
    const int32_t length = Between(p.startMs, now);
    // The rest: as long as the period, and up to an eighth more, drawn
    // afresh each time (xorshift), so that the periods do not fall into
    // step with another program's retries.
    p.jitter ^= p.jitter << 13;
    p.jitter ^= p.jitter >> 17;
    p.jitter ^= p.jitter << 5;
    p.restMs = length + static_cast<int32_t>(p.jitter % (static_cast<uint32_t>(length) / 8 + 1));
    p.restUntil = (now + p.restMs) % kMsPerDay;
    p.resting = p.restMs > 0;
  }
  ShowHeld();
}

void ShowAfterCommit(void (*show)(std::string_view), std::string_view text) {
  Period& p = P();
  if (!p.open) {
    show(text);
    return;
  }
  p.held.emplace_back(show, std::string(text));
}

void PeriodSafePoint(engine::Fileblock& kor) {
  if (platform::PendingSignal() != 0) EndPeriod(kor);
  platform::SafePoint();
}

void ResetPeriods() {
  Period& p = P();
  p.open = false;
  p.entries = 0;
  p.resting = false;
  p.held.clear();
}

}  // namespace import
