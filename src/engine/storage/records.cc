// Fixed-length data records: read, overwrite, add and delete, with the free
// list of deleted records kept in the DataHeader (KeyInfo 0 while open).
//
// Record n lies at n x R of the data file; record 0 holds the DataHeader.
// Numbers come from the free list (last freed first) or by raising the
// highest record number. The free list has the form of the free page lists
// (core/freelist.cc): each free record's first 4 bytes link to the next.
#include <climits>
#include <cstring>

#include "base/byte_order.h"
#include "engine/sharing/savelog.h"
#include "engine/sharing/sharing.h"
#include "engine/storage/storage.h"

namespace engine {

namespace {

// Position of record n, or false when n is negative or the position does not
// fit a signed 32-bit file position.
bool RecordPosition(const FileblockDescriptor* f, RecRef n, int32_t* pos) {
  int64_t v = static_cast<int64_t>(n) * RecordLength(f);
  if (n < 0 || v + RecordLength(f) > INT32_MAX) return false;
  *pos = static_cast<int32_t>(v);
  return true;
}

// A number for a new record: the head of the free list, else one past the
// highest record.
RecRef AllocateRecordNumber(FileblockDescriptor* f) {
  KeyInfo& data = f->keys[0];
  data.headerDirty = 1;
  if (data.freeHead != -1) return TakeFreeNumber(f, 0);
  if (data.highest == INT32_MAX) {
    Fail(kErrFileWrite);
    return 0;
  }
  data.lastFromFreeList = 0;
  data.highest += 1;
  return data.highest;
}

}  // namespace

void ReadRecord(FileblockDescriptor* f, RecRef ref, void* buffer) {
  int32_t pos = 0;
  // Without sharing the highest number in memory is authoritative: a number
  // above it was never handed out (the file may be longer after a failed
  // append). A shared Fileblock may have grown on another workstation, so
  // there the end of the file decides.
  if (!RecordPosition(f, ref, &pos) ||
      (f->lockState == nullptr && ref > f->keys[0].highest)) {
    Fail(kErrFileRead);
  } else {
    ReadAt(f->dataFile, pos, RecordLength(f), buffer);
  }
}

void RecordGet(Fileblock f, RecRef ref, void* buffer, bool noLock) {
  GuardEnter(f, true, noLock ? 0 : GuardRead);
  if (EngineOk && noLock) RepairIfPending(f);
  if (EngineOk) ReadRecord(f, ref, buffer);
  GuardLeave(f, true);
}

void RecordPutInGuard(FileblockDescriptor* f, RecRef ref, const void* buffer) {
  int32_t pos = 0;
  if (ref == 0) {
    Fail(kErrPutRecordZero);
  } else if (!RecordPosition(f, ref, &pos)) {
    Fail(kErrFileWrite);
  } else {
    // An overwrite is a change like any other: the flag goes first.
    MarkModified(f);
    if (EngineOk) {
      WriteAt(f->dataFile, pos, RecordLength(f), buffer);
      // Nothing can undo a record overwritten in part.
      if (!EngineOk) MarkHalfChanged(f);
    }
    // Save mode: the record is on disk when the call returns (it has no
    // before-image; an overwrite is not rolled back).
    if (EngineOk && f->saveMode && !SharedOnNetwork(f)) CommitFile(f, f->dataFile);
  }
}

void RecordPut(Fileblock f, RecRef ref, const void* buffer, bool noLock) {
  ForgetAddedRecord();
  GuardEnter(f, true, noLock ? 0 : GuardWrite);
  if (EngineOk && noLock) RepairIfPending(f);
  if (EngineOk) RecordPutInGuard(f, ref, buffer);
  GuardLeave(f, true);
}

namespace {

// The header write and commit that end a save-mode change of the DataHeader.
void SaveDataHeader(FileblockDescriptor* f) {
  KeyInfo& data = f->keys[0];
  data.headerDirty = 0;
  data.headerChanged = 1;
  HeaderWrite(f, 0, 0);
  if (EngineOk && !SharedOnNetwork(f)) CommitFile(f, f->dataFile);
}

// RecordAdd's body; *out receives the new record's number on success.
void AddRecord(FileblockDescriptor* f, RecRef* out, const void* buffer) {
  MarkModified(f);
  if (!EngineOk) return;
  KeyInfo& data = f->keys[0];
  const bool save = f->saveMode != 0;
  uint8_t before[kHeaderImageSize];
  if (save) BuildHeaderImage(f, 0, 0, before);
  const int32_t oldHead = data.freeHead;
  const RecRef n = AllocateRecordNumber(f);
  if (!EngineOk) return;
  int32_t pos = 0;
  const bool placed = RecordPosition(f, n, &pos);
  bool written = false;
  if (save) {
    // The before-image, with the head after this allocation when the
    // number came off the free list; committed before the record is
    // written over.
    LogHeader(f, 0, before, data.lastFromFreeList ? data.freeHead : kNoAllocation);
    if (EngineOk) LogFlush(f);
  }
  if (EngineOk) {
    if (!placed) {
      Fail(kErrFileWrite);
    } else {
      WriteAt(f->dataFile, pos, RecordLength(f), buffer);
      written = true;
    }
  }
  if (!EngineOk) {
    // Give the number back: below the highest, or to the free list.
    if (!data.lastFromFreeList) {
      data.highest -= 1;
    } else if (save || !written) {
      // Nothing was written over the link, or (save mode) the replay of
      // the log writes it back.
      data.freeHead = oldHead;
      data.freeCount += 1;
    } else {
      // A failed write may have overwritten part of the record's link, so
      // the link is written again first; if even that fails the record
      // stays off the list (lost, but never handed out twice or followed
      // into garbage).
      int16_t code = EngineError;
      StatusReset();
      uint8_t link[4];
      base::Put32(link, data.freeHead);
      WriteAt(f->dataFile, pos, 4, link);
      if (EngineOk) {
        data.freeHead = oldHead;
        data.freeCount += 1;
      }
      Fail(code);
    }
    return;
  }
  if (save) SaveDataHeader(f);
  if (EngineOk) *out = n;
}

// RecordDelete's body.
void FreeRecord(FileblockDescriptor* f, RecRef n) {
  MarkModified(f);
  if (!EngineOk) return;
  if (f->saveMode) {
    uint8_t before[kHeaderImageSize];
    BuildHeaderImage(f, 0, 0, before);
    // The free list link goes over the record's first 4 bytes. So that a
    // rollback gives them back, a first header image names the record as
    // the head its trailing value is written into (the replay writes the
    // old bytes there); the before-image itself follows. Bytes that read
    // as -2 (no allocation) cannot be carried that way.
    uint8_t old[4];
    int32_t pos = 0;
    if (!RecordPosition(f, n, &pos)) {
      Fail(kErrFileRead);
      return;
    }
    ReadAt(f->dataFile, pos, 4, old);
    if (!EngineOk) return;
    const int32_t oldBytes = base::Get32(old);
    if (oldBytes != kNoAllocation) {
      uint8_t target[kHeaderImageSize];
      std::memcpy(target, before, kHeaderImageSize);
      base::Put32(target, n);
      LogHeader(f, 0, target, oldBytes);
    }
    if (EngineOk) LogHeader(f, 0, before, kNoAllocation);
    if (EngineOk) LogFlush(f);
    if (!EngineOk) return;
  }
  PutFreeNumber(f, 0, n);
  if (EngineOk && f->saveMode) SaveDataHeader(f);
}

}  // namespace

void RecordAddInGuard(FileblockDescriptor* f, RecRef& ref, const void* buffer) {
  StatusReset();
  RecRef n = 0;
  if (!f->saveMode) {
    AddRecord(f, &n, buffer);
  } else if (SaveBegin(f)) {
    AddRecord(f, &n, buffer);
    SaveEnd(f, kErrSaveModeRecordAdd);
  }
  if (EngineOk) ref = n;
}

bool RecordRunFits(const FileblockDescriptor* f, int count) {
  const KeyInfo& data = f->keys[0];
  int32_t pos = 0;
  return !f->saveMode && data.freeHead == -1 && count >= 1 &&
         data.highest <= INT32_MAX - count && RecordPosition(f, data.highest + count, &pos);
}

int RecordAddRunInGuard(FileblockDescriptor* f, int count, const void* buffer) {
  StatusReset();
  // What count single adds do: the modified flag first, then each record
  // takes the number after the highest and is written there.
  MarkModified(f);
  if (!EngineOk) return 0;
  KeyInfo& data = f->keys[0];
  data.headerDirty = 1;
  data.lastFromFreeList = 0;
  const RecRef first = data.highest + 1;
  data.highest += count;
  int32_t pos = 0;
  RecordPosition(f, first, &pos);
  const int32_t r = RecordLength(f);
  int32_t written = 0;
  WriteAt(f->dataFile, pos, count * r, buffer, &written);
  if (EngineOk) return count;
  // The records written whole before the failure keep their numbers, as
  // the adds that had succeeded would; the one it fell in and the rest
  // were never handed out.
  int whole = written / r;
  if (whole > count - 1) whole = count - 1;
  data.highest -= count - whole;
  return whole;
}

void RecordAdd(Fileblock f, RecRef& ref, const void* buffer) {
  ForgetAddedRecord();
  GuardEnter(f, true, GuardWrite);
  if (EngineOk) RecordAddInGuard(f, ref, buffer);
  GuardLeave(f, true);
}

// Outside save mode a failed write of the free link may have overwritten the
// first bytes of a record that something still refers to; unless the caller
// says nothing does, the Fileblock is then half-changed. In save mode the
// failure is rolled back.
void RecordDeleteInGuard(FileblockDescriptor* f, RecRef ref, bool referenced) {
  StatusReset();
  if (ref == 0) {
    Fail(kErrDeleteRecordZero);
  } else if (ref < 0 || ref > f->keys[0].highest) {
    // A number never handed out would enter the free list and later be
    // handed out beyond the highest number.
    Fail(kErrFreeListCorrupt);
  } else if (!f->saveMode) {
    FreeRecord(f, ref);
    if (!EngineOk && referenced) MarkHalfChanged(f);
  } else if (SaveBegin(f)) {
    FreeRecord(f, ref);
    SaveEnd(f, kErrSaveModeRecordDelete);
  }
}

namespace {

// RecordDelete through the guard.
void DeleteRecord(Fileblock f, RecRef ref, bool referenced) {
  ForgetAddedRecord();
  GuardEnter(f, true, GuardWrite);
  if (EngineOk) RecordDeleteInGuard(f, ref, referenced);
  GuardLeave(f, true);
}

}  // namespace

void RecordDelete(Fileblock f, RecRef ref) { DeleteRecord(f, ref, true); }

void RecordDeleteUnreferenced(Fileblock f, RecRef ref) { DeleteRecord(f, ref, false); }

}  // namespace engine
