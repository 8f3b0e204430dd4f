// Sharing and locking internals: the call guard, the network driver chosen
// by EngineInit, the lock state of a Fileblock opened shared, the lock
// primitives on the dialog file, the change publication, and the dialog
// file's states. The save-mode log kept in the dialog file has a header of
// its own, savelog.h.
//
// Network mode 0 (single user): its lock operations succeed without a
// system call. Modes 1 and 2 lock byte ranges of the dialog file through the
// platform.
#pragma once

#include <cstdint>

#include "engine/core/internal.h"

namespace engine {

// ----- the call guard ---------------------------------------------------------------
// Call guard modes.
constexpr uint16_t GuardWrite = 0x100;
constexpr uint16_t GuardRead = 0x200;
constexpr uint16_t GuardKey = 0x400;
// f may be nullptr together with hasFileblock = false for calls without one.
void GuardEnter(Fileblock f, bool hasFileblock, uint16_t mode);
void GuardLeave(Fileblock f, bool hasFileblock);
// Number of guarded calls between GuardEnter and GuardLeave. The exit hook
// looks at it: a program that ends from inside an engine call (a signal
// during a wait) must not mark half-made changes clean.
extern int CallDepth;

// ----- stations and the lock state ---------------------------------------------------
// Highest station number the dialog file's station area provides for.
extern uint16_t MaxStation;

// Area lock attempts after the first one, and the wait after a failed one.
constexpr int kLockRetries = 20;
constexpr int32_t kLockDelayMs = 30;
constexpr uint16_t kEndMarker = 2000;  // value at offset 1 of a station area

constexpr int kMaxSlotSize = (kMaxKeys + 1) / 8 + 1;
// The bytes of the largest station area: byte 0, the end marker, 251 slots.
constexpr int kMaxAreaBytes = 3 + 251 * kMaxSlotSize;

// The lock state of a Fileblock opened shared.
struct LockState {
  uint8_t locked = 0;        // FileblockLock holds the exclusive lock
  uint8_t tempReadLock = 0;  // the guard took a read lock for this call
  uint8_t noReadLocks = 0;   // opened with no read locks (also read-only)
  uint8_t refreshAll = 0;    // the next Refresh treats everything as changed
  uint8_t publishAll = 0;    // the next publication announces everything
  int32_t areaLength = 0;    // (MaxStation + 1) x slot size
  uint16_t slotSize = 0;     // S
  // The exclusive lock is held as one range, from the gate to the end of
  // the area, rather than as the gate and the area (see LockExclusive).
  uint8_t oneRange = 0;
  // While the exclusive lock is held outside save mode: the dialog file's
  // first 3 + area length bytes as read at the lock and written since.
  // No other station can write them meanwhile, so the publication at the
  // unlock need not read them again.
  uint8_t areaKnown = 0;
  uint8_t area[kMaxAreaBytes] = {};
};

// ----- network driver -------------------------------------------------------------
// Selects the driver of the mode; false for a mode that is unknown or not
// available (then nothing is changed).
bool NetInit(uint8_t mode);
bool NetExit();
bool LockRange(int handle, uint32_t offset, uint32_t length);
bool UnlockRange(int handle, uint32_t offset, uint32_t length);

// ----- change sets and the station area ------------------------------------------
// S = (key count + 1) div 8 + 1 bytes.
inline uint16_t SlotSizeFor(int keyCount) {
  return static_cast<uint16_t>((keyCount + 1) / 8 + 1);
}

// The lock primitives on the dialog file, one attempt each (the area lock
// makes 21 attempts, kLockDelayMs apart, each a burst of tries). They return
// whether the range is now held (released); the callers choose the code of
// a failure.
bool GateLock(FileblockDescriptor* f);
bool GateUnlock(FileblockDescriptor* f);
bool AreaLock(FileblockDescriptor* f);
bool AreaUnlock(FileblockDescriptor* f);
// Releases the read lock of this station's slot; false (kErrReadUnlockFailed)
// when the release failed.
bool ReadUnlock(FileblockDescriptor* f);
// Brings the cached pages and headers up to date with what other stations
// announced; afterLock false also takes the read lock of this station's
// slot, held on success. A refused read lock gives kErrAccessNotPossible.
bool Refresh(FileblockDescriptor* f, bool afterLock);
// Writes the station area: every other station's slot gets the set (slot
// size bytes) added, this station's slot is cleared.
bool PublishChanges(FileblockDescriptor* f, const uint8_t* set);
// What FileblockUnlock does (also for a close of a locked Fileblock): writes
// back and announces the changes, then releases the lock. On failure the
// Fileblock stays locked.
bool UnlockBody(FileblockDescriptor* f);

// ----- dialog file ---------------------------------------------------------------
// 0 = clean station area, 1 = empty (one byte), 2 = a log is pending.
// slotSize is S of the Fileblock. On a read failure EngineOk is false.
uint8_t DialogState(FileblockDescriptor* f, uint16_t slotSize);
// Cuts the dialog file back to one byte and commits it.
bool DialogReset(FileblockDescriptor* f);
bool DialogCommit(FileblockDescriptor* f, bool reposition);

}  // namespace engine
