// Fileblock locks, the write-back at unlock, and the station area of the
// dialog file, through which the stations sharing a Fileblock tell each
// other which keys changed.
//
// A Fileblock opened shared under a network mode is guarded by byte-range
// locks on its dialog file: a writer (FileblockLock) holds the gate (byte 0)
// and the whole station area, a reading call holds its own station's slot
// from GuardEnter to GuardLeave. So a writer excludes every reader and every
// other writer, and readers exclude writers only. Before it lets the lock
// go, a writer writes back every changed page and header and ORs the set of
// what changed into every other station's slot; each station reads its slot
// under its read lock or the writer's lock and drops what its cache holds
// of the keys named there before it uses the cache.
//
// In network mode 0 a Fileblock opened shared has a lock state whose lock
// operations do nothing: FileblockLock and FileblockUnlock only keep its
// locked flag, and the changes reach the disk at the close, as on a
// Fileblock opened without sharing.
#include <cstring>

#include "base/byte_order.h"
#include "engine/core/pool.h"
#include "engine/sharing/savelog.h"
#include "engine/sharing/sharing.h"
#include "platform/platform.h"

namespace engine {

namespace {

// The gate: byte 0 of the dialog file.
constexpr uint32_t kGateOffset = 0;
constexpr uint32_t kGateLength = 1;
// The station area's slots start here.
constexpr uint32_t kAreaOffset = 3;
// Readers hold their slots for one call at a time, some microseconds each;
// several busy readers together can keep some slot of the area held most of
// the time, but leave it wholly free for moments again and again. So each of
// the area lock's attempts is a burst of tries, the processor given up in
// between, before the wait that follows a failed attempt.
constexpr int kTriesPerAttempt = 200;

int DialogHandle(const FileblockDescriptor* f) { return f->dialogFile.handle; }

uint32_t OwnSlotOffset(const LockState* ls) {
  return kAreaOffset + static_cast<uint32_t>(StationNumber) * ls->slotSize;
}

bool HasElement(const uint8_t* set, int e) { return (set[e / 8] >> (e % 8)) & 1u; }
void AddElement(uint8_t* set, int e) { set[e / 8] = static_cast<uint8_t>(set[e / 8] | (1u << (e % 8))); }

void FullSet(uint8_t* set) { std::memset(set, 0xFF, kMaxSlotSize); }

// Keeps EngineOk/EngineError across a step whose own failure is not the one
// to report (the release of a lock after an earlier failure).
struct StatusKeeper {
  bool ok = EngineOk;
  int16_t error = EngineError;
  ~StatusKeeper() {
    EngineOk = ok;
    EngineError = error;
  }
};

bool ReadLock(FileblockDescriptor* f) {
  const LockState* ls = f->lockState;
  if (!LockRange(DialogHandle(f), OwnSlotOffset(ls), ls->slotSize))
    return Fail(kErrAccessNotPossible);
  return true;
}

// The gate and the area: first tried as one range from the gate to the end
// of the area (bytes 1 and 2 between them are locked by no one), which
// costs one lock and one unlock where two ranges cost two of each; when
// that is refused, the gate once and then the area with its retries.
// Nothing is held when it fails (kErrLockFailed).
bool LockExclusive(FileblockDescriptor* f) {
  LockState* ls = f->lockState;
  const uint32_t whole = kAreaOffset + static_cast<uint32_t>(ls->areaLength);
  ls->areaKnown = 0;
  if (LockRange(DialogHandle(f), kGateOffset, whole)) {
    ls->oneRange = 1;
    return true;
  }
  ls->oneRange = 0;
  if (!GateLock(f)) return Fail(kErrLockFailed);
  if (!AreaLock(f)) {
    GateUnlock(f);
    return Fail(kErrLockFailed);
  }
  return true;
}

// Both ranges are always released; kErrUnlockFailed when either could not be.
bool UnlockExclusive(FileblockDescriptor* f) {
  LockState* ls = f->lockState;
  ls->areaKnown = 0;
  if (ls->oneRange) {
    const uint32_t whole = kAreaOffset + static_cast<uint32_t>(ls->areaLength);
    if (!UnlockRange(DialogHandle(f), kGateOffset, whole)) return Fail(kErrUnlockFailed);
    ls->oneRange = 0;
    return true;
  }
  bool area = AreaUnlock(f);
  bool gate = GateUnlock(f);
  if (!area || !gate) return Fail(kErrUnlockFailed);
  return true;
}

bool ClearOwnSlot(FileblockDescriptor* f) {
  LockState* ls = f->lockState;
  const uint8_t zeros[kMaxSlotSize] = {};
  const uint32_t slot = OwnSlotOffset(ls);
  WriteAt(f->dialogFile, static_cast<int32_t>(slot), ls->slotSize, zeros);
  if (!EngineOk) {
    ls->areaKnown = 0;
    return false;
  }
  if (ls->areaKnown) std::memset(ls->area + slot, 0, ls->slotSize);
  return true;
}

// Reads whether the dialog file holds a station area (the end marker 2000
// at offset 1) and, when it does, this station's slot into set. One read
// covers both: up to the end of the slot, or under the exclusive lock the
// whole area, kept for the publication. A file too short for it is read
// again in part, to tell a log (not clean) from a station area cut short
// (a read error, kErrFileRead).
bool ReadState(FileblockDescriptor* f, bool exclusive, bool* clean, uint8_t* set) {
  LockState* ls = f->lockState;
  const int32_t slot = static_cast<int32_t>(OwnSlotOffset(ls));
  const int32_t whole = static_cast<int32_t>(kAreaOffset) + ls->areaLength;
  uint8_t* bytes = ls->area;
  *clean = false;
  ls->areaKnown = 0;
  if (whole > kMaxAreaBytes || slot + ls->slotSize > whole) return Fail(kErrAccessNotPossible);
  ReadAt(f->dialogFile, 0, exclusive ? whole : slot + ls->slotSize, bytes);
  if (!EngineOk) {
    if (EngineError != kErrFileRead) return false;
    StatusReset();
    ReadAt(f->dialogFile, 0, 3, bytes);
    if (!EngineOk) return false;
    if (base::Get16(bytes + 1) == kEndMarker) return Fail(kErrFileRead);
    return true;
  }
  *clean = base::Get16(bytes + 1) == kEndMarker;
  if (*clean) std::memcpy(set, bytes + slot, ls->slotSize);
  ls->areaKnown = exclusive && *clean && !f->saveMode;
  return true;
}

// Brings the caches up to date with a change set: the pages of every key
// named in it are dropped and the headers named reread; every cursor becomes
// invalid. This station's slot is cleared first. A failure leaves refresh
// all set, so that the next refresh rereads everything.
bool ApplyChanges(FileblockDescriptor* f, const uint8_t* set) {
  LockState* ls = f->lockState;
  const int n = f->keyCount;
  if (!HasElement(set, n + 1)) return true;  // nothing changed
  if (!f->readOnly && !ClearOwnSlot(f)) {
    ls->refreshAll = 1;
    return false;
  }
  for (int k = 0; k <= n; ++k) {
    if (HasElement(set, k)) {
      if (k >= 1) DropPages(f, static_cast<uint16_t>(k));
      HeaderRead(f, k);
      // The DataHeader also names the number of keys; another one than at
      // the open means the file is not what this descriptor was built for.
      if (EngineOk && k == 0 && f->keyCount != n) {
        f->keyCount = static_cast<uint8_t>(n);
        Fail(kErrFileDefect);
      }
      if (!EngineOk) {
        ls->refreshAll = 1;
        return false;
      }
    }
    KeyInfo& ki = f->keys[k];
    ki.cursorValid = 0;
    if (k >= 1 && ki.highest > f->rowCount) f->rowCount = ki.highest;
  }
  return true;
}

// The set of what changed in this locked period; clears publish all.
void BuildChangedSet(FileblockDescriptor* f, uint8_t* set) {
  LockState* ls = f->lockState;
  std::memset(set, 0, kMaxSlotSize);
  if (ls->publishAll) {
    ls->publishAll = 0;
    FullSet(set);
    return;
  }
  if (!f->modified) return;
  AddElement(set, f->keyCount + 1);
  for (int k = 0; k <= f->keyCount; ++k)
    if (f->keys[k].headerDirty || f->keys[k].headerChanged) AddElement(set, k);
}

// While the Fileblock lock keeps every other station out, its data and
// index files go through the disk cache (when there is one); before the
// commit at the unlock the cache writes them back and lets go of them, so
// that the next station reads everything from the files. The dialog file
// never goes through it.
void CacheWhileLocked(FileblockDescriptor* f) {
  if (f->saveMode || f->readOnly) return;
  DosCacheWhileLocked(f->dataFile, true);
  if (f->keyCount > 0) DosCacheWhileLocked(f->indexFile, true);
}

bool StopCaching(FileblockDescriptor* f) {
  DosCacheWhileLocked(f->dataFile, false);
  if (!EngineOk) return false;
  if (f->keyCount > 0) DosCacheWhileLocked(f->indexFile, false);
  return EngineOk;
}

// Writes back the locked period's changes so that a power loss of the
// machine holding the files finds the Fileblock either still marked
// modified or clean and whole: the pages, the KeyHeaders and the DataHeader
// are written with the modified flag still set, the data and index files
// committed, and only then is the single clean byte written. It is not
// committed here (lost, it leaves the Fileblock marked modified, with
// everything else on the disk), but by the close, so that a finished run's
// catalogue opens clean after a power loss. The flag itself was committed
// before the period's first change.
bool WriteBackAndCommit(FileblockDescriptor* f) {
  KeyInfo& data = f->keys[0];
  if (f->keyCount > 0) {
    FlushIndex(f, false);
    if (!EngineOk) return false;
  }
  if (data.headerDirty || data.headerChanged) {
    HeaderWrite(f, 0, 1);
    if (!EngineOk) return false;
    data.headerDirty = 0;
  }
  // The disk starts on both files before the data file's commit waits:
  // the index file's commit then finds most of its pages written.
  if (f->keyCount > 0) DosStartWriteOut(f->indexFile);
  DosStartWriteOut(f->dataFile);
  if (!CommitFile(f, f->dataFile)) return false;
  if (f->keyCount > 0 && !CommitFile(f, f->indexFile)) return false;
  if (!StopCaching(f)) return false;
  const uint8_t flag = f->halfChanged ? 1 : 0;
  WriteAt(f->dataFile, kModifiedOffset, 1, &flag);
  if (EngineOk) f->cleanUnsynced = 1;
  return EngineOk;
}

// Writes back the locked period's changes and announces them.
bool FlushAndPublish(FileblockDescriptor* f) {
  uint8_t set[kMaxSlotSize];
  KeyInfo& data = f->keys[0];
  if (f->saveMode) {
    // A log whose replay failed is replayed before the station area is
    // written over it; until then the Fileblock stays locked.
    if (!RepairIfPending(f)) return false;
    FullSet(set);
    data.headerDirty = 0;
  } else {
    if (!f->modified) return true;
    BuildChangedSet(f, set);
    // A write-back that fails part-way leaves the files not matching each
    // other: from then on the Fileblock is never declared clean.
    if (!WriteBackAndCommit(f)) {
      MarkHalfChanged(f);
      return false;
    }
  }
  if (!PublishChanges(f, set)) {
    // A retried unlock announces everything.
    f->lockState->publishAll = 1;
    return false;
  }
  return true;
}

bool LockBody(FileblockDescriptor* f) {
  LockState* ls = f->lockState;
  if (!LockExclusive(f)) return false;
  if (!Refresh(f, true) || (f->saveMode && !DialogReset(f))) {
    int16_t code = EngineError;
    UnlockExclusive(f);
    return Fail(code);
  }
  ls->locked = 1;
  for (int k = 0; k <= f->keyCount; ++k) f->keys[k].headerChanged = 0;
  CacheWhileLocked(f);
  return true;
}

}  // namespace

bool GateLock(FileblockDescriptor* f) {
  return LockRange(DialogHandle(f), kGateOffset, kGateLength);
}

bool GateUnlock(FileblockDescriptor* f) {
  return UnlockRange(DialogHandle(f), kGateOffset, kGateLength);
}

bool AreaLock(FileblockDescriptor* f) {
  const uint32_t length = static_cast<uint32_t>(f->lockState->areaLength);
  for (int attempt = 0;; ++attempt) {
    for (int tries = 0; tries < kTriesPerAttempt; ++tries) {
      if (LockRange(DialogHandle(f), kAreaOffset, length)) return true;
      platform::YieldProcessor();
    }
    if (attempt >= kLockRetries) return false;
    WaitMs(kLockDelayMs);
  }
}

bool AreaUnlock(FileblockDescriptor* f) {
  return UnlockRange(DialogHandle(f), kAreaOffset,
                     static_cast<uint32_t>(f->lockState->areaLength));
}

bool ReadUnlock(FileblockDescriptor* f) {
  if (!SharedOnNetwork(f)) return true;
  const LockState* ls = f->lockState;
  if (!UnlockRange(DialogHandle(f), OwnSlotOffset(ls), ls->slotSize))
    return Fail(kErrReadUnlockFailed);
  return true;
}

bool Refresh(FileblockDescriptor* f, bool afterLock) {
  // Single user: no other workstation can have changed the Fileblock.
  if (!SharedOnNetwork(f)) return true;
  LockState* ls = f->lockState;
  bool clean = false;
  uint8_t set[kMaxSlotSize] = {};
  if (afterLock) {
    ReadState(f, true, &clean, set);
  } else if (ReadLock(f)) {
    ReadState(f, false, &clean, set);
    if (!EngineOk || !clean) {
      StatusKeeper keep;
      ReadUnlock(f);
    }
  }
  if (!EngineOk && EngineError == kErrAccessNotPossible) return false;  // the read lock was refused
  if (EngineOk && clean) {
    if (ls->refreshAll) {
      FullSet(set);
      ls->refreshAll = 0;
    }
    if (ApplyChanges(f, set)) return true;
    if (!afterLock) {
      StatusKeeper keep;
      ReadUnlock(f);
    }
    return false;
  }

  // The last writer did not finish (a log is pending), or the state could
  // not be read: repair under the exclusive lock, then announce everything.
  StatusReset();
  if (!afterLock && !LockExclusive(f)) return false;
  bool ok = DialogRepair(f);
  uint8_t full[kMaxSlotSize];
  FullSet(full);
  if (ok) ok = ApplyChanges(f, full);
  if (ok) {
    if (afterLock && f->saveMode)
      ls->publishAll = 1;
    else
      ok = PublishChanges(f, full);
  }
  if (!ok) {
    if (!afterLock) {
      StatusKeeper keep;
      UnlockExclusive(f);
    }
    return false;
  }
  if (!afterLock) {
    if (!UnlockExclusive(f)) return false;
    if (!ReadLock(f)) return false;
  }
  return true;
}

bool PublishChanges(FileblockDescriptor* f, const uint8_t* set) {
  LockState* ls = f->lockState;
  const int s = ls->slotSize;
  const int slots = MaxStation + 1;
  const int perChunk = 501 / s;
  bool full = true;
  for (int e = 0; e <= f->keyCount; ++e)
    if (!HasElement(set, e)) full = false;
  uint8_t chunk[2 + 501];
  for (int first = 0; first < slots; first += perChunk) {
    int count = slots - first < perChunk ? slots - first : perChunk;
    int32_t offset = static_cast<int32_t>(kAreaOffset) + first * s;
    uint8_t* area = chunk + 2;
    if (!full && ls->areaKnown) {
      std::memcpy(area, ls->area + offset, static_cast<size_t>(count * s));
    } else if (!full) {
      ReadAt(f->dialogFile, offset, count * s, area);
      if (!EngineOk) return false;
    } else {
      std::memset(area, 0, static_cast<size_t>(count * s));
    }
    for (int i = 0; i < count; ++i) {
      int station = first + i;
      if (station == 0) continue;
      uint8_t* slot = area + i * s;
      if (station == StationNumber) {
        std::memset(slot, 0, static_cast<size_t>(s));
      } else {
        for (int b = 0; b < s; ++b) slot[b] = static_cast<uint8_t>(slot[b] | set[b]);
      }
    }
    if (first == 0) {
      base::Put16(chunk, kEndMarker);
      WriteAt(f->dialogFile, 1, 2 + count * s, chunk);
    } else {
      WriteAt(f->dialogFile, offset, count * s, area);
    }
    if (!EngineOk) {
      ls->areaKnown = 0;
      return false;
    }
    if (ls->areaKnown) std::memcpy(ls->area + offset, area, static_cast<size_t>(count * s));
  }
  return true;
}

bool UnlockBody(FileblockDescriptor* f) {
  LockState* ls = f->lockState;
  if (ls == nullptr || ls->noReadLocks || !ls->locked) return true;
  if (SingleUser) {
    ls->locked = 0;
    return true;
  }
  if (!f->readOnly && (!FlushAndPublish(f) || !StopCaching(f))) return false;
  if (!UnlockExclusive(f)) return false;
  ls->locked = 0;
  f->modified = 0;
  return true;
}

void FileblockLock(Fileblock f) {
  GuardEnter(f, true, 0);
  if (EngineOk) {
    LockState* ls = f->lockState;
    if (ls != nullptr && !ls->noReadLocks && !ls->locked) {
      if (SingleUser) {
        ls->locked = 1;
        for (int k = 0; k <= f->keyCount; ++k) f->keys[k].headerChanged = 0;
      } else {
        LockBody(f);
      }
    }
  }
  GuardLeave(f, true);
}

void FileblockUnlock(Fileblock f) {
  GuardEnter(f, true, 0);
  if (EngineOk) UnlockBody(f);
  GuardLeave(f, true);
}

void FileblockPublishAll(Fileblock f) {
  GuardEnter(f, true, 0);
  if (EngineOk && SharedOnNetwork(f) && f->lockState->locked && !f->readOnly) {
    uint8_t full[kMaxSlotSize];
    FullSet(full);
    PublishChanges(f, full);
  }
  GuardLeave(f, true);
}

}  // namespace engine
