// Fixed-length data records: read, overwrite, add and delete, with the free
// list of deleted records kept in the DataHeader (KeyInfo 0 while open).
//
// Record n lies at n x R of the data file; record 0 holds the DataHeader.
// Numbers come from the free list (last freed first) or by raising the
// highest record number; both through the pool's number allocator (key 0).
#include <climits>

#include "base/byte_order.h"
#include "engine/btree/pool.h"
#include "engine/storage/internal.h"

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

}  // namespace

void RecordGet(Fileblock f, RecRef ref, void* buffer, bool noLock) {
  GuardEnter(f, true, noLock ? 0 : GuardRead);
  if (EngineOk) {
    int32_t pos = 0;
    // Without sharing the highest number in memory is authoritative: a number
    // above it was never handed out (the file may be longer after a failed
    // append). A shared Fileblock may have grown on another workstation, so
    // there the end of the file decides.
    if (!RecordPosition(f, ref, &pos) ||
        (f->lockState == nullptr && ref > f->keys[0].highest)) {
      Fail(10070);
    } else {
      ReadAt(f->dataFile, pos, RecordLength(f), buffer);
    }
  }
  GuardLeave(f, true);
}

void RecordPut(Fileblock f, RecRef ref, const void* buffer, bool noLock) {
  GuardEnter(f, true, noLock ? 0 : GuardWrite);
  if (EngineOk) {
    int32_t pos = 0;
    if (ref == 0) {
      Fail(10130);
    } else if (!RecordPosition(f, ref, &pos)) {
      Fail(10075);
    } else {
      WriteAt(f->dataFile, pos, RecordLength(f), buffer);
      // Nothing can undo a record overwritten in part.
      if (!EngineOk) MarkHalfChanged(f);
    }
  }
  GuardLeave(f, true);
}

void RecordAdd(Fileblock f, RecRef& ref, const void* buffer) {
  GuardEnter(f, true, GuardWrite);
  if (EngineOk) {
    StatusReset();
    MarkModified(f);
    KeyInfo& data = f->keys[0];
    // Save mode: the DataHeader before-image is built here and logged after
    // the allocation.
    int32_t oldHead = data.freeHead;
    RecRef n = 0;
    if (EngineOk) n = AllocateNumber(f, 0);
    int32_t pos = 0;
    if (EngineOk) {
      bool placed = RecordPosition(f, n, &pos);
      if (!placed) {
        Fail(10075);
      } else {
        WriteAt(f->dataFile, pos, RecordLength(f), buffer);
      }
      if (!EngineOk) {
        // Give the number back: below the highest, or to the free list. A
        // failed write may have overwritten part of the record's link, so
        // the link is written again first; if even that fails the record
        // stays off the list (lost, but never handed out twice or followed
        // into garbage).
        if (!data.lastFromFreeList) {
          data.highest -= 1;
        } else {
          int16_t code = EngineError;
          StatusReset();
          uint8_t link[4];
          base::Put32(link, data.freeHead);
          if (placed) WriteAt(f->dataFile, pos, 4, link);  // else nothing was written
          if (EngineOk) {
            data.freeHead = oldHead;
            data.freeCount += 1;
          }
          Fail(code);
        }
      } else {
        ref = n;
        // Save mode: header write, data file commit and the end of the
        // dialog log go here.
      }
    }
  }
  GuardLeave(f, true);
}

namespace {

// RecordDelete's body. A failed write of the free link may have overwritten
// the first bytes of a record that something still refers to; unless the
// caller says nothing does, the Fileblock is then half-changed.
void DeleteRecord(Fileblock f, RecRef ref, bool referenced) {
  GuardEnter(f, true, GuardWrite);
  if (EngineOk) {
    StatusReset();
    if (ref == 0) {
      Fail(10135);
    } else if (ref < 0 || ref > f->keys[0].highest) {
      // A number never handed out would enter the free list and later be
      // handed out beyond the highest number.
      Fail(10170);
    } else {
      MarkModified(f);
      if (EngineOk) {
        FreeNumber(f, 0, ref);
        if (!EngineOk && referenced && !f->saveMode) MarkHalfChanged(f);
      }
    }
  }
  GuardLeave(f, true);
}

}  // namespace

void RecordDelete(Fileblock f, RecRef ref) { DeleteRecord(f, ref, true); }

void RecordDeleteUnreferenced(Fileblock f, RecRef ref) { DeleteRecord(f, ref, false); }

}  // namespace engine
