#include "dbaccess/dbaccess.h"

#include <cstdio>

#include "base/exit_codes.h"

#include "platform/platform.h"

namespace dbaccess {

uint8_t RetryLimit = 20;
uint8_t AttemptCount = 0;

namespace {

constexpr uint32_t kRetryWaitMs = 500;
constexpr uint32_t kFatalPauseMs = 3000;
constexpr uint8_t kAttemptAttr = 0x07;

bool Locked() { return engine::ErrorClassOf() == engine::kClassLocked; }

// A failure that is neither "not found" nor absent.
bool RealError() {
  return engine::EngineError != 0 &&
         engine::ErrorClassOf() != engine::kClassNotFound;
}

// "File Block Locked.  Attempts: nn" at column 1 of the cursor's row; the
// cursor does not move, so each attempt overwrites the previous one.
void ShowAttempt(uint8_t count) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%2u", static_cast<unsigned>(count));
  std::string text = std::string("File Block Locked.  Attempts: ") + digits;
  int row = platform::ConsoleCursorRow();
  if (row < 1 || row > platform::kScreenRows) row = platform::kScreenRows;
  for (size_t i = 0; i < text.size() && i < static_cast<size_t>(platform::kScreenCols); ++i)
    platform::ScreenPut(row, static_cast<int>(i) + 1, static_cast<uint8_t>(text[i]),
                        kAttemptAttr);
  // Shown at once: on the screen of KORBILD mode, or on the console line.
  if (platform::GetScreenOutput() != platform::kScreenNone)
    platform::ScreenUpdate();
  else if (platform::ConsoleIsTerminal())
    platform::ConsoleWrite("\r" + text + "\r");
}

}  // namespace

void InitDbAccess() {
  RetryLimit = 20;
  AttemptCount = 0;
}

std::string BTreeErrorLine(int16_t code) {
  char number[16];
  std::snprintf(number, sizeof number, "%6d", static_cast<int>(code));
  return std::string("BTree error #: ") + number + ":  " + engine::ErrorText(code);
}

int FatalExitCode(int16_t code, const std::string& text) {
  if (code == engine::kErrFileDefect || code == engine::kErrNotCorrectlyClosed ||
      code == engine::kErrFreeListCorrupt || code == engine::kErrRepairFailed ||
      text == kCatalogueDamagedText)
    return base::kExitCatalogueDamaged;
  const int16_t saved = engine::EngineError;
  engine::EngineError = code;
  const bool locked = Locked();
  engine::EngineError = saved;
  return locked ? base::kExitCatalogueBusy : base::kExitDatabaseError;
}

void FatalEngineError(const std::string& text, engine::Fileblock& f) {
  FatalEngineError(text, f, FatalExitCode(engine::EngineError, text));
}

void FatalEngineError(const std::string& text, engine::Fileblock& f, int exitCode) {
  int16_t code = engine::EngineError;
  platform::ConsoleLine("");
  platform::ConsoleLine(BTreeErrorLine(code));
  platform::ConsoleLine(text);
  engine::FileblockClose(f);
  platform::DelayMs(kFatalPauseMs);
  platform::Exit(exitCode);
}

namespace {

// The counted loop of the open: after a first attempt that met a lock, up
// to RetryLimit attempts in all, 500 ms apart, each shown with its number;
// any failure keeps it going. A failure that outlasts them ends the program.
template <typename Attempt>
void RetryCounted(Attempt attempt, engine::Fileblock& f) {
  attempt();
  if (!Locked()) return;
  AttemptCount = 1;
  do {
    platform::DelayMs(kRetryWaitMs);
    ShowAttempt(AttemptCount);
    attempt();
    ++AttemptCount;
  } while (engine::EngineError != 0 && AttemptCount != RetryLimit);
  // The last attempt line stays on the screen; start the next output below it.
  if (platform::ConsoleIsTerminal()) platform::ConsoleLine("");
  if (engine::EngineError != 0)
    FatalEngineError("File Block Still Locked After " +
                         std::to_string(static_cast<unsigned>(AttemptCount)) + " trys.",
                     f);
}

}  // namespace

void OpenFileblockRetrying(engine::Fileblock& f, const engine::FileblockName& name,
                           bool readOnly, bool noReadLocks, bool saveMode,
                           bool shared, bool fatalOnFailure, bool withBuffer) {
  RetryCounted(
      [&] { engine::FileblockOpen(f, name, readOnly, noReadLocks, saveMode, shared); }, f);
  if (engine::EngineError != 0) {
    if (fatalOnFailure) FatalEngineError("Unable to open file block.", f);
    return;
  }
  if (withBuffer && !engine::VarBufferAlloc(f))
    FatalEngineError("Unable to create variable record buffer", f);
}

void HoldFileRetrying(engine::FileHandle& handle, const std::string& name, bool create,
                      const char* fatalText) {
  engine::Fileblock none = nullptr;
  RetryCounted([&] { engine::FileHold(name, create, handle); }, none);
  if (engine::EngineError != 0 && fatalText != nullptr) FatalEngineError(fatalText, none);
}

void GetRecordRetrying(engine::Fileblock& f, engine::RecRef ref, void* buffer,
                       bool noLock) {
  engine::RecordGet(f, ref, buffer, noLock);
  while (Locked()) {
    platform::SafePoint();
    platform::YieldProcessor();
    engine::RecordGet(f, ref, buffer, noLock);
  }
  if (RealError()) FatalEngineError("Unable to get rec.", f);
}

void FindKeyRetrying(engine::Fileblock& f, uint16_t keyNumber, engine::RecRef& ref,
                     engine::KeyString& key, bool exact) {
  AttemptCount = 0;
  do {
    ++AttemptCount;
    if (exact)
      engine::KeyFind(f, keyNumber, ref, key);
    else
      engine::KeySearch(f, keyNumber, ref, key);
    if (Locked()) platform::DelayMs(kRetryWaitMs);
  } while (Locked() && AttemptCount != RetryLimit);
  if (RealError()) FatalEngineError("Unable to find key.", f);
}

void MoveKeyRetrying(engine::Fileblock& f, uint16_t keyNumber, engine::RecRef& ref,
                     engine::KeyString& key, bool forward) {
  auto call = [&] {
    if (forward)
      engine::KeyNext(f, keyNumber, ref, key);
    else
      engine::KeyPrev(f, keyNumber, ref, key);
  };
  call();
  while (Locked()) {
    platform::SafePoint();
    platform::YieldProcessor();
    call();
  }
  if (RealError()) FatalEngineError("Unable to move key.", f);
}

void LockRetrying(engine::Fileblock& f) {
  engine::FileblockLock(f);
  while (Locked()) {
    platform::SafePoint();
    platform::YieldProcessor();
    engine::FileblockLock(f);
  }
  if (RealError()) FatalEngineError("Unable to lock file block.", f);
}

void UnlockOrEnd(engine::Fileblock& f, const char* text) {
  engine::FileblockUnlock(f);
  if (engine::EngineOk) return;
  const int16_t code = engine::EngineError;
  engine::FileblockPublishAll(f);
  engine::FileblockAbandon(f);
  engine::EngineOk = false;
  engine::EngineError = code;
  FatalEngineError(text, f);
}

}  // namespace dbaccess
