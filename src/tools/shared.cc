#include "tools/shared.h"

#include "platform/platform.h"

namespace tools {

namespace {

constexpr int kImmediateTries = 100;
constexpr int32_t kPatienceMs = 60 * 1000;
constexpr int32_t kMsPerDay = 24 * 3600 * 1000;

bool Locked() { return engine::ErrorClassOf() == engine::kClassLocked; }

}  // namespace

void RetryWhileLocked(const std::function<void()>& call) {
  call();
  if (!Locked()) return;  // the common case asks no clock
  const int32_t start = platform::TimeOfDayMs();
  for (int tries = 1; Locked(); ++tries) {
    int32_t waited = platform::TimeOfDayMs() - start;
    if (waited < 0) waited += kMsPerDay;
    if (waited >= kPatienceMs) return;
    if (tries < kImmediateTries)
      platform::YieldProcessor();
    else
      platform::DelayMs(1);
    call();
  }
}

OpenOutcome OpenCatalogueShared(const std::string& base, engine::Fileblock& f, int16_t* code) {
  RetryWhileLocked([&] {
    engine::FileblockOpen(f, engine::FileblockName(base), false, false, false, true);
  });
  return OpenOutcomeOf(base, f, code);
}

void LockCatalogue(engine::Fileblock f) {
  RetryWhileLocked([&] { engine::FileblockLock(f); });
}

}  // namespace tools
