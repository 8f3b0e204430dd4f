// The call guard around every engine call: the checks of the engine, the
// Fileblock and the key number, the replay of a save-mode log left pending,
// and on a Fileblock opened shared the lock checks and the temporary read
// lock of a reading call.
#include "engine/sharing/savelog.h"
#include "engine/sharing/sharing.h"

namespace engine {

int CallDepth = 0;

namespace {

// The Fileblock the guard last found on the open list, and the list's count
// of changes then: until the list changes it is still there, so the two
// checks of every call (and of the calls inside it) need not walk the list.
Fileblock listedFileblock = nullptr;
uint64_t listedAt = 0;

bool FindListed(Fileblock f) {
  if (!IsOpenFileblock(f)) return false;
  listedFileblock = f;
  listedAt = OpenListChanges;
  return true;
}

// A descriptor that may be used: on the open list (checked first, so that a
// stale reference is never read) and carrying both signature words.
inline bool ValidFileblock(Fileblock f) {
  if (f == nullptr) return false;
  if ((f != listedFileblock || listedAt != OpenListChanges) && !FindListed(f)) return false;
  return f->signature1 == kSignature1 && f->signature2 == kSignature2;
}

// The whole guard of a call: every check, the replay of a pending log and
// the lock handling of a shared Fileblock. Apart from GuardEnter, whose plain
// case runs without the set-up of the calls this one makes.
[[gnu::noinline]] void EnterChecked(Fileblock f, bool hasFileblock, uint16_t mode) {
  ++CallDepth;
  StatusReset();
  if (!EngineInitialised) {
    Fail(kErrNotInitialised);
    return;
  }
  if (!hasFileblock) return;
  if (!ValidFileblock(f)) {
    Fail(kErrInvalidFileblock);
    return;
  }
  LockState* ls = f->lockState;
  if ((mode & GuardWrite) && ls != nullptr && !ls->locked) {
    Fail(kErrMustBeLocked);
    return;
  }
  if (mode & GuardKey) {
    int k = mode & 0xFF;
    if (k < 1 || k > f->keyCount) {
      Fail(kErrInvalidKeyNumber);
      return;
    }
  }
  // A save-mode log whose replay failed is replayed before the Fileblock is
  // read or changed again (on a shared Fileblock, under its lock).
  if (mode != 0 && f->replayPending && (ls == nullptr || ls->locked) && !RepairIfPending(f))
    return;
  if (ls == nullptr) return;
  ls->tempReadLock = 0;
  if ((mode & GuardRead) && !ls->locked && !ls->noReadLocks) {
    if (Refresh(f, false)) {
      ls->tempReadLock = 1;
    } else if (EngineError == kErrAccessNotPossible) {
      EngineError = kErrLockPreventsRead;
    }
  }
}

}  // namespace

void GuardEnter(Fileblock f, bool hasFileblock, uint16_t mode) {
  // The plain case: the Fileblock the guard found listed last, the list
  // unchanged since, without lock state or a pending replay, and a key
  // number of its own when the call names one. Every check passes then, and
  // all that is left is the count of calls and a clean status.
  if (hasFileblock && f == listedFileblock && f != nullptr && listedAt == OpenListChanges &&
      EngineInitialised && f->signature1 == kSignature1 && f->signature2 == kSignature2 &&
      f->lockState == nullptr && !f->replayPending &&
      (!(mode & GuardKey) || ((mode & 0xFF) >= 1 && (mode & 0xFF) <= f->keyCount))) {
    ++CallDepth;
    StatusReset();
    return;
  }
  EnterChecked(f, hasFileblock, mode);
}

namespace {

// GuardLeave on a call that failed or holds a lock state: apart, so that the
// leave of a plain call that succeeded costs only its checks.
[[gnu::noinline]] void LeaveFileblock(Fileblock f) {
  // The call found the Fileblock damaged: it must never be closed as clean.
  if (EngineError == kErrFileDefect) MarkHalfChanged(f);
  if (EngineError == kErrAccessNotPossible && f->readOnly) EngineError = kErrLockPreventsDoing;
  LockState* ls = f->lockState;
  if (ls == nullptr) return;
  if (EngineError == kErrAccessNotPossible) EngineError = kErrLockPreventsDoing;
  if (ls->tempReadLock) {
    bool okBefore = EngineOk;
    int16_t errorBefore = EngineError;
    if (ReadUnlock(f)) {
      ls->tempReadLock = 0;
      EngineOk = okBefore;
      EngineError = errorBefore;
    } else {
      Fail(kErrReadUnlockFailed);
    }
  }
}

// The whole leave of a call on a Fileblock, once the engine is set up.
[[gnu::noinline]] void LeaveChecked(Fileblock f) {
  // A call whose guard refused the Fileblock has nothing to undo.
  if (!ValidFileblock(f)) return;
  if (EngineError != 0 || f->lockState != nullptr) LeaveFileblock(f);
}

}  // namespace

void GuardLeave(Fileblock f, bool hasFileblock) {
  if (CallDepth > 0) --CallDepth;
  if (!EngineInitialised || !hasFileblock) return;
  // The plain case: a call that succeeded on the Fileblock the guard found
  // listed last, the list unchanged, without lock state: nothing to undo.
  if (f == listedFileblock && f != nullptr && listedAt == OpenListChanges &&
      f->signature1 == kSignature1 && f->signature2 == kSignature2 && EngineError == 0 &&
      f->lockState == nullptr)
    return;
  LeaveChecked(f);
}

}  // namespace engine
