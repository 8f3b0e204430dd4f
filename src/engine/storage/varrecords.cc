// Variable-length records: a byte string of up to 65535 bytes stored as a chain
// of data records (sections). The HeadSection names the record and holds the
// first R - 6 bytes; ContinuationSections (marker byte 1) hold R - 7 bytes
// each. Both keep the used length (16-bit) at R - 6 and the link to the next
// section (0 = none) at R - 4.
//
// Sections are assembled in one engine-wide work buffer (VarBufferAlloc); an
// add whose sections all go after the highest record assembles them side by
// side in a buffer of 8 KB and writes them at once. Chains read from disk are
// checked as they are followed: a link outside the record numbers, a used
// length beyond its section or a chain longer than any record can be fails
// with kErrFileDefect rather than looping or overrunning. Each call of this
// layer holds one guard over the record calls it makes for its sections (the
// give-back after a failed add or rewrite takes a guard per section).
#include <climits>
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "engine/sharing/sharing.h"
#include "engine/storage/storage.h"

namespace engine {

namespace {

uint8_t* workBuffer = nullptr;
uint32_t workSize = 0;

constexpr int32_t kMaxVarLength = 65535;
// Most sections of one record: R = 21 gives 15-byte heads and 14-byte
// continuations, so 1 + ceil((65535 - 15) / 14) sections.
constexpr int kMaxSections = 1 + (kMaxVarLength - 15 + 13) / 14;
// Links of the chain being deleted, collected (and checked) before anything
// is freed.
int32_t chainLinks[kMaxSections];
// The sections the running add or rewrite has taken so far, in the order
// taken, so that a failure can give them back.
int32_t newSections[kMaxSections];
int newCount = 0;

using base::Get16;
using base::Get32;
using base::Put16;
using base::Put32;

// Entry checks of every call of this layer: a valid Fileblock whose records
// fit the work buffer. Sections are at most 65535 bytes (their lengths are
// 16-bit); a larger record length is refused with kErrSectionOver64K.
bool Usable(Fileblock f) {
  StatusReset();
  if (!EngineInitialised) return Fail(kErrNotInitialised);
  if (f == nullptr || f->signature1 != kSignature1 || f->signature2 != kSignature2)
    return Fail(kErrInvalidFileblock);
  int32_t r = RecordLength(f);
  if (r > 65535) return Fail(kErrSectionOver64K);
  if (workBuffer == nullptr || workSize < static_cast<uint32_t>(r))
    return Fail(kErrNoMemoryForWorkBuffer);
  return true;
}

int MaxSections(int32_t r) {
  int32_t rest = kMaxVarLength - (r - 6);
  return 1 + (rest + (r - 8)) / (r - 7);
}

// A link read from disk: 0 ends the chain; otherwise a record number that
// was handed out. Without sharing the highest number in memory is exact.
bool LinkIsSound(Fileblock f, int32_t link) {
  if (link == 0) return true;
  if (link < 0) return false;
  return f->lockState != nullptr || link <= f->keys[0].highest;
}

// A chain that does not hold together: the Fileblock is damaged
// (kErrFileDefect) and must never be closed as clean.
bool ChainDefect(Fileblock f) {
  MarkHalfChanged(f);
  return Fail(kErrFileDefect);
}

// Reads the 4-byte link of record n.
bool ReadLink(Fileblock f, RecRef n, int32_t* link) {
  int32_t r = RecordLength(f);
  int64_t pos = static_cast<int64_t>(n) * r + r - 4;
  if (n < 1 || pos + 4 > INT32_MAX) return Fail(kErrFileRead);
  uint8_t bytes[4];
  ReadAt(f->dataFile, static_cast<int32_t>(pos), 4, bytes);
  if (!EngineOk) return false;
  *link = Get32(bytes);
  if (!LinkIsSound(f, *link)) return ChainDefect(f);
  return true;
}

// Stores the last m bytes as a chain of ContinuationSections, written from
// the last chunk back to the first so that each section is written once and
// already names its successor. *first receives the chain's first section.
// Runs inside the caller's guard.
bool VarWriteTail(Fileblock f, RecRef* first, const uint8_t* data, int32_t m) {
  int32_t r = RecordLength(f);
  int32_t p = r - 7;
  int32_t count = (m + p - 1) / p;
  int32_t offset = (count - 1) * p;
  RecRef next = 0;
  while (count > 0) {
    int32_t chunk = next == 0 ? m - offset : p;
    workBuffer[0] = 1;
    std::memcpy(workBuffer + 1, data + offset, chunk);
    if (chunk < p) std::memset(workBuffer + 1 + chunk, 0, p - chunk);
    Put16(workBuffer + r - 6, static_cast<uint16_t>(chunk));
    Put32(workBuffer + r - 4, next);
    RecordAddInGuard(f, next, workBuffer);
    if (!EngineOk) return false;
    newSections[newCount++] = next;
    count -= 1;
    if (count > 0) offset -= p;
  }
  *first = next;
  return true;
}

// A record's sections one after the other, for an add that writes them in
// one go (AddAsRun).
constexpr int32_t kRunBytes = 8192;
uint8_t runBuffer[kRunBytes];

// Sections of a record of `length` bytes: the head, and the continuations
// of what goes beyond it.
int SectionsFor(int32_t r, int32_t length) {
  const int32_t head = r - 6;
  if (length <= head) return 1;
  return 1 + (length - head + (r - 8)) / (r - 7);
}

// VarRecordAdd's sections when all of them take the numbers after the
// highest (RecordRunFits): VarWriteTail and the head's add would give the
// tail's last chunk the first of them, each chunk before it the next, and
// the head the last. Here they are built in that order with the same bytes
// and links, and go out in one write. On a failure the sections that kept
// their numbers are noted in newSections, as the single adds note them.
void AddAsRun(Fileblock f, RecRef& ref, const uint8_t* data, int32_t length, int sections) {
  const int32_t r = RecordLength(f);
  const int32_t head = r - 6;
  const int32_t p = r - 7;
  const int tails = sections - 1;
  const int32_t m = length - head;  // the bytes beyond the head
  const RecRef first = f->keys[0].highest + 1;
  for (int j = 0; j < tails; ++j) {
    // Chunk j of the tail (0: the one the head links to).
    uint8_t* section = runBuffer + (tails - 1 - j) * r;
    const int32_t offset = j * p;
    const int32_t chunk = j == tails - 1 ? m - offset : p;
    section[0] = 1;
    std::memcpy(section + 1, data + head + offset, chunk);
    if (chunk < p) std::memset(section + 1 + chunk, 0, p - chunk);
    Put16(section + r - 6, static_cast<uint16_t>(chunk));
    Put32(section + r - 4, j == tails - 1 ? 0 : first + (tails - 2 - j));
  }
  uint8_t* headSection = runBuffer + tails * r;
  std::memcpy(headSection, data, head);
  Put16(headSection + r - 6, static_cast<uint16_t>(head));
  Put32(headSection + r - 4, first + tails - 1);
  const int taken = RecordAddRunInGuard(f, sections, runBuffer);
  const int kept = EngineOk ? tails : taken;
  for (int i = 0; i < kept; ++i) newSections[newCount++] = first + i;
  if (EngineOk) ref = first + tails;
}

// The record the last VarRecordAdd added, while its sections are still the
// ones noted in newSections: for VarRecordFreeAdded. Kept only for a
// Fileblock neither shared nor in save mode, with the state of its free list
// and of the open list as the add left them; every other call of this layer
// that changes records forgets it.
struct AddedRecord {
  Fileblock f = nullptr;
  RecRef head = 0;
  int32_t highest = 0;
  int32_t freeHead = 0;
  int32_t freeCount = 0;
  uint64_t openList = 0;
};
AddedRecord lastAdded;

void NoteAdded(Fileblock f, RecRef head) {
  const KeyInfo& data = f->keys[0];
  if (f->lockState != nullptr || f->saveMode) return;
  lastAdded = {f, head, data.highest, data.freeHead, data.freeCount, OpenListChanges};
}

// Whether ref is the record the last VarRecordAdd added, with its sections
// in newSections and nothing changed since as far as this layer can tell.
bool AddedAtHand(Fileblock f, RecRef ref) {
  const AddedRecord& a = lastAdded;
  if (a.f == nullptr || a.f != f || a.head != ref || a.openList != OpenListChanges) return false;
  const KeyInfo& data = f->keys[0];
  return f->lockState == nullptr && !f->saveMode && data.highest == a.highest &&
         data.freeHead == a.freeHead && data.freeCount == a.freeCount;
}

// Builds the HeadSection of n bytes (n <= R - 6) with link t in the buffer.
void BuildHead(Fileblock f, const uint8_t* data, int32_t n, RecRef t) {
  int32_t r = RecordLength(f);
  if (n > 0) std::memcpy(workBuffer, data, n);
  if (n < r - 6) std::memset(workBuffer + n, 0, r - 6 - n);
  Put16(workBuffer + r - 6, static_cast<uint16_t>(n));
  Put32(workBuffer + r - 4, t);
}

// Stores the part of the data beyond the HeadSection, inside the caller's
// guard; *tail = 0 when the HeadSection holds it all. The sections taken are
// noted in newSections (emptied by the caller before its guard).
bool WriteTailOf(Fileblock f, const uint8_t* data, int32_t length, RecRef* tail) {
  int32_t head = RecordLength(f) - 6;
  *tail = 0;
  if (length <= head) return true;
  return VarWriteTail(f, tail, data + head, length - head);
}

// After a failed add or rewrite: the sections it took go back to the free
// list, the last taken first, so that the list is as it was. Rewriting a
// free link needs no new space, so this works on a full disk; if it fails
// all the same, the rest stays lost (nothing refers to them). The failure's
// code stays.
void GiveBackNewSections(Fileblock f) {
  const int16_t code = EngineError;
  while (newCount > 0) {
    RecordDeleteUnreferenced(f, newSections[newCount - 1]);
    if (!EngineOk) break;
    --newCount;
  }
  newCount = 0;
  Fail(code);
}

// Follows the chain that starts at first (0: none) and notes its sections in
// chainLinks: fails with kErrFileDefect when it loops, names a number that was
// never handed out, or runs into `live` (a head that must stay).
bool CollectChain(Fileblock f, RecRef first, RecRef live, int* count) {
  int32_t r = RecordLength(f);
  int limit = r > 65535 ? kMaxSections : MaxSections(r);
  *count = 0;
  for (RecRef n = first; n != 0;) {
    if (*count == limit || n == live) return ChainDefect(f);
    chainLinks[(*count)++] = n;
    int32_t next = 0;
    if (!ReadLink(f, n, &next)) return false;
    n = next;
  }
  return true;
}

// Frees the sections noted by CollectChain, in chain order, inside the
// caller's guard. The first may still be referred to (a head that the
// caller's keys name); the others are reached through it only.
void FreeChain(Fileblock f, int count, bool firstReferenced) {
  for (int i = 0; i < count; ++i) {
    RecordDeleteInGuard(f, chainLinks[i], i == 0 && firstReferenced);
    if (!EngineOk) return;
  }
}

// Leaves the guard after a failure outside its guarded steps (a write-back
// hint): the code stays as the failing call gave it, as it did when no
// guard was held there.
void LeaveGuardKeeping(Fileblock f) {
  const int16_t code = EngineError;
  StatusReset();
  GuardLeave(f, true);
  Fail(code);
}

}  // namespace

void ForgetAddedRecord() { lastAdded.f = nullptr; }

bool VarBufferAlloc(uint16_t size) {
  StatusReset();
  uint8_t* buffer = new (std::nothrow) uint8_t[size == 0 ? 1 : size];
  if (buffer == nullptr) return false;
  // The buffer replaced is freed (the program allocates twice per open).
  delete[] workBuffer;
  workBuffer = buffer;
  workSize = size;
  return true;
}

bool VarBufferAlloc(Fileblock f) {
  StatusReset();
  if (f == nullptr || f->signature1 != kSignature1 || f->signature2 != kSignature2)
    return false;
  return VarBufferAlloc(static_cast<uint16_t>(RecordLength(f) & 0xFFFF));
}

void VarRecordAdd(Fileblock f, RecRef& ref, const void* data, uint16_t length) {
  ForgetAddedRecord();
  if (!Usable(f)) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // The sections are added under one guard: the tail from its end, then the
  // head; in one write when they all take the numbers after the highest. A
  // failure gives back the sections taken (each under a guard of its own, as
  // the replay of a failed save-mode add may have to come first).
  newCount = 0;
  GuardEnter(f, true, GuardWrite);
  const int32_t r = RecordLength(f);
  const int sections = SectionsFor(r, length);
  if (!EngineOk) {
    // The guard refused the call: nothing was taken.
  } else if (sections > 1 && sections * r <= kRunBytes && RecordRunFits(f, sections)) {
    AddAsRun(f, ref, bytes, length, sections);
  } else {
    RecRef tail = 0;
    if (WriteTailOf(f, bytes, length, &tail)) {
      int32_t head = RecordLength(f) - 6;
      BuildHead(f, bytes, length < head ? length : head, tail);
      RecordAddInGuard(f, ref, workBuffer);
    }
  }
  GuardLeave(f, true);
  if (!EngineOk) return GiveBackNewSections(f);
  NoteAdded(f, ref);
}

void VarRecordPut(Fileblock f, RecRef ref, const void* data, uint16_t length) {
  ForgetAddedRecord();
  if (!Usable(f)) return;
  if (ref == 0) {
    Fail(kErrPutRecordZero);
    return;
  }
  if (!LinkIsSound(f, ref)) {
    Fail(kErrFileRead);  // no such record: RecordGet would fail the same way
    return;
  }
  // The old chain is followed (and checked) before anything is written, so
  // that a damaged chain leaves no new sections behind and is never freed
  // in part, nor together with the head it loops back to.
  int32_t old = 0;
  if (!ReadLink(f, ref, &old)) return;
  int count = 0;
  if (!CollectChain(f, old, ref, &count)) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // The new sections, the head and the old chain's release run under one
  // guard; the write-back hints between them were never guarded steps, and
  // a failure of one leaves the guard with its own code.
  newCount = 0;
  GuardEnter(f, true, GuardWrite);
  RecRef tail = 0;
  if (EngineOk) WriteTailOf(f, bytes, length, &tail);
  if (!EngineOk) {
    GuardLeave(f, true);
    return GiveBackNewSections(f);
  }
  // The order on disk is the order here: the new tail, then the head that
  // links to it, then the old chain freed. A process killed at any moment
  // leaves the head with its old chain or with its new one, both whole: the
  // new tail's sections reach the system before the head does, and the head
  // before the old chain's sections are freed and can be taken by another
  // record.
  const int32_t r = RecordLength(f);
  for (int i = 0; i < newCount; ++i) {
    DosWriteBack(f->dataFile, newSections[i] * r, r);
    if (!EngineOk) {
      LeaveGuardKeeping(f);
      return GiveBackNewSections(f);
    }
  }
  // The head is written before the old chain is freed: a failed head write
  // leaves the head linked to its old, still allocated chain (or, written
  // in part, to neither: RecordPut then marks the Fileblock half-changed).
  int32_t head = RecordLength(f) - 6;
  BuildHead(f, bytes, length < head ? length : head, tail);
  RecordPutInGuard(f, ref, workBuffer);
  if (!EngineOk || count == 0) {
    GuardLeave(f, true);
    return;
  }
  DosWriteBack(f->dataFile, ref * r, r);
  if (!EngineOk) {
    LeaveGuardKeeping(f);
    MarkHalfChanged(f);
    return;
  }
  FreeChain(f, count, false);
  GuardLeave(f, true);
}

void VarRecordDelete(Fileblock f, RecRef ref) {
  ForgetAddedRecord();
  StatusReset();
  if (!EngineInitialised) {
    Fail(kErrNotInitialised);
    return;
  }
  if (f == nullptr || f->signature1 != kSignature1 || f->signature2 != kSignature2) {
    Fail(kErrInvalidFileblock);
    return;
  }
  if (ref == 0) {
    Fail(kErrDeleteRecordZero);
    return;
  }
  // The whole chain is followed first: a chain that loops or leaves the
  // record numbers is found before any of its sections is freed.
  int count = 0;
  if (!CollectChain(f, ref, 0, &count)) return;
  // The sections are freed under one guard.
  GuardEnter(f, true, GuardWrite);
  if (EngineOk) FreeChain(f, count, true);
  GuardLeave(f, true);
}

void VarRecordFreeAdded(Fileblock f, RecRef ref) {
  if (!Usable(f) || ref == 0 || !AddedAtHand(f, ref)) return VarRecordDelete(f, ref);
  ForgetAddedRecord();
  // The chain as CollectChain would read it back: the head, then the tail
  // from its first chunk, which the add took last.
  int count = 0;
  chainLinks[count++] = ref;
  for (int i = newCount - 1; i >= 0; --i) chainLinks[count++] = newSections[i];
  GuardEnter(f, true, GuardWrite);
  if (EngineOk) FreeChain(f, count, true);
  GuardLeave(f, true);
}

namespace {

// One section into the work buffer, read under the caller's guard.
bool ReadSection(Fileblock f, RecRef n) {
  ReadRecord(f, n, workBuffer);
  return EngineOk;
}

void ReadChain(Fileblock f, RecRef ref, uint8_t* out, uint16_t capacity,
               uint16_t* length) {
  int32_t r = RecordLength(f);
  if (!ReadSection(f, ref)) return;
  int32_t used = Get16(workBuffer + r - 6);
  if (used > r - 6) {
    ChainDefect(f);
    return;
  }
  int32_t total = used;
  if (capacity > 0) std::memcpy(out, workBuffer, used < capacity ? used : capacity);
  int32_t next = Get32(workBuffer + r - 4);
  int sections = 1;
  int limit = MaxSections(r);
  while (next != 0) {
    if (!LinkIsSound(f, next) || sections == limit) {
      ChainDefect(f);
      return;
    }
    if (!ReadSection(f, next)) return;
    ++sections;
    used = Get16(workBuffer + r - 6);
    if (workBuffer[0] != 1 || used < 1 || used > r - 7 || total + used > kMaxVarLength) {
      ChainDefect(f);
      return;
    }
    if (total < capacity) {
      int32_t room = capacity - total;
      std::memcpy(out + total, workBuffer + 1, used < room ? used : room);
    }
    total += used;
    next = Get32(workBuffer + r - 4);
  }
  if (length != nullptr) *length = static_cast<uint16_t>(total);
}

}  // namespace

void VarRecordGet(Fileblock f, RecRef ref, void* data, uint16_t capacity,
                  uint16_t* length) {
  if (length != nullptr) *length = 0;
  if (!Usable(f)) return;
  // The whole chain is read under one guard: on a shared Fileblock under one
  // read lock, so that no other station's change comes between two of its
  // sections.
  GuardEnter(f, true, GuardRead);
  if (EngineOk) ReadChain(f, ref, static_cast<uint8_t*>(data), capacity, length);
  GuardLeave(f, true);
}

}  // namespace engine
