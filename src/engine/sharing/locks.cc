// Fileblock locks and the station area of the dialog file, as far as network
// mode 0 needs them: there a Fileblock opened shared has a lock state whose
// lock operations do nothing, and FileblockLock/FileblockUnlock only keep
// its locked flag. A Fileblock opened without sharing needs no lock at all.
#include <cstring>

#include "base/byte_order.h"
#include "engine/sharing/sharing.h"

namespace engine {

namespace {

// The own slot's range on the dialog file.
uint32_t OwnSlotOffset(const LockState* ls) {
  return 3u + static_cast<uint32_t>(StationNumber) * ls->slotSize;
}

}  // namespace

bool GateLock(FileblockDescriptor* f) {
  if (!LockRange(f->dialogFile.handle, 0, 1)) return Fail(10355);
  return true;
}

bool GateUnlock(FileblockDescriptor* f) {
  if (!UnlockRange(f->dialogFile.handle, 0, 1)) return Fail(10342);
  return true;
}

bool AreaLock(FileblockDescriptor* f) {
  uint32_t length = static_cast<uint32_t>(f->lockState->areaLength);
  for (int attempt = 0;; ++attempt) {
    if (LockRange(f->dialogFile.handle, 3, length)) return true;
    if (attempt >= kLockRetries) return Fail(10140);
    WaitMs(kLockDelayMs);
  }
}

bool AreaUnlock(FileblockDescriptor* f) {
  uint32_t length = static_cast<uint32_t>(f->lockState->areaLength);
  if (!UnlockRange(f->dialogFile.handle, 3, length)) return Fail(10140);
  return true;
}

bool ReadUnlock(FileblockDescriptor* f) {
  if (!SharedOnNetwork(f)) return true;
  LockState* ls = f->lockState;
  if (!UnlockRange(f->dialogFile.handle, OwnSlotOffset(ls), ls->slotSize))
    return Fail(10341);
  return true;
}

bool Refresh(FileblockDescriptor* f, bool /*afterLock*/) {
  // Single user: no other workstation can have changed the Fileblock.
  if (!SharedOnNetwork(f)) return true;
  return Fail(10140);  // network refresh comes with the network drivers
}

bool PublishChanges(FileblockDescriptor* f, const uint8_t* set) {
  LockState* ls = f->lockState;
  const int s = ls->slotSize;
  const int slots = MaxStation + 1;
  const int perChunk = 501 / s;
  bool full = true;
  for (int e = 0; e <= f->keyCount; ++e)
    if (!(set[e / 8] & (1u << (e % 8)))) full = false;
  uint8_t chunk[2 + 501];
  for (int first = 0; first < slots; first += perChunk) {
    int count = slots - first < perChunk ? slots - first : perChunk;
    int32_t offset = 3 + first * s;
    uint8_t* area = chunk + 2;
    if (!full) {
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
        for (int b = 0; b < s; ++b) slot[b] |= set[b];
      }
    }
    if (first == 0) {
      base::Put16(chunk, kEndMarker);
      WriteAt(f->dialogFile, 1, 2 + count * s, chunk);
    } else {
      WriteAt(f->dialogFile, offset, count * s, area);
    }
    if (!EngineOk) return false;
  }
  return true;
}

void FileblockLock(Fileblock f) {
  GuardEnter(f, true, 0);
  if (EngineOk) {
    LockState* ls = f->lockState;
    if (ls != nullptr && !ls->noReadLocks && !ls->locked) {
      if (!SingleUser) {
        Fail(10330);  // network locks come with the network drivers
      } else {
        ls->locked = 1;
        for (int k = 0; k <= f->keyCount; ++k) f->keys[k].headerChanged = 0;
      }
    }
  }
  GuardLeave(f, true);
}

void FileblockUnlock(Fileblock f) {
  GuardEnter(f, true, 0);
  if (EngineOk) {
    LockState* ls = f->lockState;
    // Single user: the pages and headers reach the disk at the close, as on
    // a Fileblock opened without sharing.
    if (ls != nullptr && !ls->noReadLocks && ls->locked) ls->locked = 0;
  }
  GuardLeave(f, true);
}

}  // namespace engine
