// The engine's status pair and the engine-wide state, the status helpers,
// the error classes and the messages of the codes.
#include "engine/core/internal.h"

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

}  // namespace engine
