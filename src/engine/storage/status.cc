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

struct TextEntry {
  int16_t from, to;
  const char* text;
};

// CP437: 0xAE and 0xAF are the angle quotes around engine quantities.
const TextEntry kTexts[] = {
    {9900, 9900, "Invalid path name"},
    {9901, 9901, "Too many open files"},
    {9902, 9902, "Current directory is full"},
    {9903, 9903, "File not found"},
    {9904, 9904, "Invalid handle"},
    {9905, 9905, "Read request exceeds 64K bytes"},
    {9906, 9906, "Write request exceeds 64K bytes"},
    {9908, 9908, "Invalid access code"},
    {10000, 10000, "Page buffer is smaller than \xAEMaxHeight\xAF"},
    {10001, 10009, "Serious I/O error occurred while in save mode"},
    {10010, 10010, "File defect, that can be corrected by rebuild"},
    {10020, 10020, "Record length less than 22 or more than 2147483647 bytes"},
    {10030, 10030, "Insufficient memory for Fileblock descriptor"},
    {10040, 10040, "Insufficient memory for Fileblock descriptor"},
    {10050, 10050, "Invalid number of keys specified"},
    {10055, 10055, "Key length too long"},
    {10060, 10060, "Too many keys, or file read error"},
    {10070, 10070, "File read error"},
    {10075, 10075, "File write error"},
    {10080, 10080, "Fileblock not open"},
    {10090, 10090, "Insufficient memory to allocate Fileblock"},
    {10100, 10100, "Insufficient memory to allocate Fileblock"},
    {10110, 10110, "Drive not ready"},
    {10120, 10120, "\xAEPageSize\xAF incompatible with Fileblock"},
    {10121, 10121, "\xAEMaxKeyLen\xAF too small"},
    {10125, 10125, "Passed key is too long"},
    {10130, 10130, "Record 0 must not be accessed"},
    {10135, 10135, "Record 0 must not be accessed"},
    {10140, 10140, "Access not possible, undefined error"},
    {10150, 10150, "Too less handles for flush in net"},
    {10160, 10160, "Fileblock not correctly closed"},
    {10164, 10164, "Invalid key number"},
    {10170, 10170, "Free record list corrupt"},
    {10180, 10180, "Attempt to repair Fileblock failed"},
    {10190, 10190, "Extend handle function requires DOS 3.3 or later"},
    {10191, 10191, "Insufficient memory for new file handle table"},
    {10192, 10192, "Unable to initialize new file handle table"},
    {10200, 10200, "No matching key found"},
    {10205, 10205, "Data record is currently locked"},
    {10210, 10210, "No key found and no larger keys available"},
    {10220, 10220, "Key to delete was not found"},
    {10230, 10230, "Cannot add duplicate key"},
    {10240, 10240, "No larger key found"},
    {10250, 10250, "No larger key found"},
    {10245, 10245, "No smaller key found"},
    {10260, 10260, "No smaller key found"},
    {10255, 10255, "Sequential access not allowed"},
    {10265, 10265, "Sequential access not allowed"},
    {10270, 10270, "No matching key and record number found"},
    {10280, 10280, "Index empty"},
    {10285, 10285, "Index empty"},
    {10303, 10303, "Out of workstation numbers"},
    {10305, 10305, "No access to log file"},
    {10310, 10310, "Network initialization error"},
    {10315, 10315, "Network exit error"},
    {10322, 10323, "Close of fileblock not possible because of a not removeable lock"},
    {10330, 10330, "Fileblock lock attempt failed"},
    {10332, 10332, "Fileblock readlock attempt failed"},
    {10335, 10335, "Record lock attempt failed"},
    {10337, 10337, "Insufficient memory for lock list"},
    {10340, 10342, "Fileblock unlock attempt failed"},
    {10345, 10345, "Record unlock attempt failed"},
    {10355, 10355, "A lock prevents the operation"},
    {10356, 10356, "Insufficient memory to allocate Fileblock"},
    {10397, 10397, "A lock prevents the doing"},
    {10398, 10398, "Fileblock must be locked"},
    {10399, 10399, "A lock prevents the operation"},
    {10410, 10410, "Data file not found"},
    {10411, 10411, "Insufficient heap space for work buffers"},
    {10412, 10412, "Record section length exceeds 64K"},
    {10415, 10415, "Too much records"},
    {10420, 10420, "Relative position or scale invalid"},
    {10425, 10425, "Relative position or scale invalid"},
    {10430, 10430, "No repair in read only mode"},
    {10435, 10435, "Tree page greater than 16k"},
    {10440, 10440, "No creating of dialog file in read only mode"},
    {10445, 10445, "Invalid fileblock"},
    {10450, 10450, "Initialization already done"},
    {10455, 10455, "Initialization not yet done"},
    {10460, 10460, "Reorganization aborted"},
};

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
    Fail(10455);
    return;
  }
  if (!hasFileblock) return;
  if (!ValidFileblock(f)) {
    Fail(10445);
    return;
  }
  LockState* ls = f->lockState;
  if ((mode & GuardWrite) && ls != nullptr && !ls->locked) {
    Fail(10398);
    return;
  }
  if (mode & GuardKey) {
    int k = mode & 0xFF;
    if (k < 1 || k > f->keyCount) {
      Fail(10164);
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
    } else if (EngineError == 10140) {
      EngineError = 10399;
    }
  }
}

void GuardLeave(Fileblock f, bool hasFileblock) {
  if (callDepth > 0) --callDepth;
  if (!EngineInitialised || !hasFileblock) return;
  // A call whose guard refused the Fileblock has nothing to undo.
  if (!ValidFileblock(f)) return;
  // The call found the Fileblock damaged: it must never be closed as clean.
  if (EngineError == 10010) MarkHalfChanged(f);
  if (EngineError == 10140 && f->readOnly) EngineError = 10397;
  LockState* ls = f->lockState;
  if (ls == nullptr) return;
  if (EngineError == 10140) EngineError = 10397;
  if (ls->tempReadLock) {
    bool okBefore = EngineOk;
    int16_t errorBefore = EngineError;
    if (ReadUnlock(f)) {
      ls->tempReadLock = 0;
      EngineOk = okBefore;
      EngineError = errorBefore;
    } else {
      Fail(10341);
    }
  }
}

uint16_t ErrorClassOf() {
  int e = EngineError;
  if (e == 0) return kClassNone;
  if (e == 9900 || e == 9903 || (e >= 10200 && e <= 10299) || e == 10410)
    return kClassNotFound;
  switch (e) {
    case 10110: case 10305: case 10330: case 10332: case 10335: case 10355:
    case 10397: case 10399:
      return kClassLocked;
    default:
      break;
  }
  if (e >= 10001 && e <= 10009) return kClassSaveMode;
  return kClassOther;
}

std::string ErrorText(int16_t code) {
  for (const TextEntry& t : kTexts)
    if (code >= t.from && code <= t.to) return t.text;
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
    Fail(10450);
    return 0;
  }
  EngineStartup();
  StatusReset();
  // The open list is empty whenever the engine is not initialised. This
  // platform's file system always offers the commit function.
  CommitAvailable = true;
  callDepth = 0;
  if (!NetInit(networkMode)) {
    Fail(10310);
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
    Fail(10455);
    return;
  }
  CloseAll();
  if (!EngineOk) return;
  EngineInitialised = false;
  PoolFree();
  StatusReset();
  if (!NetExit()) Fail(10315);
}

}  // namespace engine
