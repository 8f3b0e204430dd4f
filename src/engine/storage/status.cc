// The engine's status pair, the call guard, the message table and the error
// classes, engine start-up and shutdown, and the end-of-program hook.
#include <cstdlib>
#include <cstring>

#include "engine/btree/pool.h"
#include "engine/sharing/savelog.h"
#include "engine/sharing/sharing.h"
#include "engine/storage/internal.h"
#include "platform/platform.h"

namespace engine {

bool EngineOk = true;
int16_t EngineError = 0;
uint16_t StationNumber = 0;

bool EngineInitialised = false;
uint8_t NetMode = 0;
bool SingleUser = false;
bool DriveNotReadyFlag = false;
bool AccessFaultFlag = false;
bool CommitAvailable = true;

namespace {

// Number of guarded calls between GuardEnter and GuardLeave. The exit hook
// looks at it: a program that ends from inside an engine call (a signal
// during a wait) must not mark half-made changes clean.
int callDepth = 0;
bool hookRegistered = false;

// A descriptor that may be used: on the open list (checked first, so that a
// stale reference is never read) and carrying both signature words.
bool ValidFileblock(Fileblock f) {
  return f != nullptr && IsOpenFileblock(f) && f->signature1 == kSignature1 &&
         f->signature2 == kSignature2;
}

void EngineExitHook() {
  if (!EngineInitialised) return;
  if (callDepth == 0) {
    CloseAll();
  } else {
    // Interrupted inside a call: close the files without writing headers,
    // so that the data file keeps its modified flag and the next open asks
    // for a rebuild instead of trusting a half-done change.
    while (OpenFileblockCount() > 0) {
      Fileblock f = OpenFileblockAt(0);
      if (f->lockState != nullptr) {
        delete f->lockState;
        f->lockState = nullptr;
      }
      if (f->dialogFile.handle >= 0) DosClose(f->dialogFile);
      ReleaseDescriptor(f);
    }
  }
  StatusReset();
}

}  // namespace

void StatusReset() {
  EngineOk = true;
  EngineError = 0;
  DriveNotReadyFlag = false;
  AccessFaultFlag = false;
}

bool Fail(int16_t code) {
  EngineOk = false;
  EngineError = code;
  return false;
}

void GuardEnter(Fileblock f, bool hasFileblock, uint16_t mode) {
  ++callDepth;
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
  if (mode != 0 && (ls == nullptr || ls->locked) && !RepairIfPending(f)) return;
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

void GuardLeave(Fileblock f, bool hasFileblock) {
  if (callDepth > 0) --callDepth;
  if (!EngineInitialised || !hasFileblock) return;
  // A call whose guard refused the Fileblock has nothing to undo.
  if (!ValidFileblock(f)) return;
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

uint16_t ErrorClassOf() {
  int e = EngineError;
  if (e == 0) return kClassNone;
  if (e == kErrInvalidPathName || e == kErrFileNotFound ||
      (e >= kErrKeyRangeFirst && e <= kErrKeyRangeLast) || e == kErrDataFileNotFound)
    return kClassNotFound;
  switch (e) {
    case kErrDriveNotReady:
    case kErrNoLogAccess:
    case kErrLockFailed:
    case kErrReadLockFailed:
    case kErrRecordLockFailed:
    case kErrLockPrevents:
    case kErrLockPreventsDoing:
    case kErrLockPreventsRead:
      return kClassLocked;
    default:
      break;
  }
  if (e >= kErrSaveModeFirst && e <= kErrSaveModeLast) return kClassSaveMode;
  return kClassOther;
}

std::string ErrorText(int16_t code) {
  for (const CodeMessage& m : kCodeMessages)
    if (code >= m.from && code <= m.to) return m.text;
  return std::string();
}

void EngineStartup() {
  if (hookRegistered) return;
  hookRegistered = true;
  platform::AddExitHook(EngineExitHook);
  // A program that returns from main without the platform's exit still
  // closes its Fileblocks (the hook does nothing once they are closed).
  std::atexit(EngineExitHook);
}

int32_t EngineInit(uint8_t networkMode, int32_t bufferReserve, uint16_t /*ignored*/) {
  if (EngineInitialised) {
    Fail(kErrAlreadyInitialised);
    return 0;
  }
  EngineStartup();
  StatusReset();
  // The open list is empty whenever the engine is not initialised. This
  // platform's file system always offers the commit function.
  CommitAvailable = true;
  callDepth = 0;
  if (!NetInit(networkMode)) {
    Fail(kErrNetInit);
    return 0;
  }
  SingleUser = networkMode == 0;
  NetMode = networkMode;
  int32_t result = PoolInit(bufferReserve);
  if (!EngineOk) {
    bool ok = EngineOk;
    int16_t error = EngineError;
    NetExit();
    EngineOk = ok;
    EngineError = error;
    return result;
  }
  EngineInitialised = true;
  return result;
}

void EngineExit() {
  StatusReset();
  if (!EngineInitialised) {
    Fail(kErrNotInitialised);
    return;
  }
  CloseAll();
  if (!EngineOk) return;
  EngineInitialised = false;
  PoolFree();
  StatusReset();
  if (!NetExit()) Fail(kErrNetExit);
}

}  // namespace engine
