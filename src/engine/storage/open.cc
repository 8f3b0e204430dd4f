// Opening and closing Fileblocks: the dialog file at open, the data and
// index files with the checks of their headers, the close that writes back
// what is pending, and CloseAll.
#include <cstring>
#include <new>

#include "engine/core/pool.h"
#include "engine/sharing/savelog.h"
#include "engine/sharing/sharing.h"
#include "engine/storage/storage.h"

namespace engine {

namespace {

// A number of a free list: -1 (empty) or one of 1..highest.
bool ValidListHead(int32_t head, int32_t highest) {
  return head == -1 || (head >= 1 && head <= highest);
}

// The DataHeader as read at open: impossible values mean a damaged file
// that only a rebuild can mend.
bool DataHeaderSound(const KeyInfo& k0, int32_t fileSize) {
  if (k0.size < 21 || k0.highest < 0 || k0.freeCount < 0) return false;
  if (k0.freeCount > k0.highest) return false;
  if (!ValidListHead(k0.freeHead, k0.highest)) return false;
  int64_t needed = (static_cast<int64_t>(k0.highest) + 1) * k0.size;
  // Every record must lie at a 32-bit position, and within the file.
  if (needed > INT32_MAX) return false;
  return fileSize >= needed;
}

bool KeyHeaderSound(const KeyInfo& ki) {
  if (ki.highest < 0 || ki.freeCount < 0 || ki.entryCount < 0) return false;
  if (ki.freeCount > ki.highest) return false;
  if (!ValidListHead(ki.freeHead, ki.highest)) return false;
  return ki.rootPage >= 0 && ki.rootPage <= ki.highest;
}

// The index file's rows: as many as the largest highest page number.
void RowCountFromHeaders(FileblockDescriptor* f) {
  f->rowCount = 0;
  for (int k = 1; k <= f->keyCount; ++k)
    if (f->keys[k].highest > f->rowCount) f->rowCount = f->keys[k].highest;
}

// Reads KeyHeaders 1..key count with the checks the layout of the index
// file depends on (page sizes that give a key length); sets the row size and
// count.
bool ReadKeyLayout(FileblockDescriptor* f) {
  f->rowSize = 0;
  const int n = f->keyCount;
  for (int k = 1; k <= n; ++k) {
    KeyInfo& ki = f->keys[k];
    ki.base = f->rowSize;
    HeaderRead(f, k);
    if (!EngineOk) return false;
    int64_t p = ki.size;
    if (p < 6 || (p - 6) % 62 != 0) return Fail(kErrMaxKeyLenTooSmall);
    int64_t length = (p - 6) / 62 - 9;
    if (length < 1 || length > kMaxKeyLength) return Fail(kErrPageSizeIncompatible);
    ki.keyLength = static_cast<uint8_t>(length);
    f->rowSize += ki.size;
    ki.depth = 0;
    ki.headerDirty = 0;
    ki.lastFromFreeList = 0;
    ki.reSearchAllowed = 1;
    ki.cursorValid = 0;
  }
  RowCountFromHeaders(f);
  return true;
}

// The KeyHeaders' numbers, and an index file long enough for every page.
bool KeyHeadersSound(FileblockDescriptor* f) {
  const int n = f->keyCount;
  for (int k = 1; k <= n; ++k)
    if (!KeyHeaderSound(f->keys[k])) return Fail(kErrFileDefect);
  if (n > 0) {
    int64_t needed = (static_cast<int64_t>(f->rowCount) + 1) * f->rowSize;
    if (needed > INT32_MAX) return Fail(kErrFileDefect);
    int32_t indexSize = DosFileSize(f->indexFile);
    if (!EngineOk) return false;
    // A longer file is normal: a row extension can fail after growing it.
    if (indexSize < needed) return Fail(kErrFileDefect);
  }
  return true;
}

// The headers against each other and against the files' sizes: impossible
// values mean a damaged Fileblock that only a rebuild can mend. Checked once
// a pending save-mode log has been replayed, since the headers it restores
// may describe shorter files than the ones the interrupted operation left.
bool HeadersSound(FileblockDescriptor* f) {
  int32_t dataSize = DosFileSize(f->dataFile);
  if (!EngineOk) return false;
  if (!DataHeaderSound(f->keys[0], dataSize)) return Fail(kErrFileDefect);
  return KeyHeadersSound(f);
}

// Opens the data and index files into a new descriptor, reads the headers
// with the checks the files' layout depends on, and appends the descriptor
// to the open list (HeadersSound checks the rest). On failure nothing stays
// open or allocated.
bool OpenFiles(FileblockDescriptor*& out, const std::string& dataPart,
               const std::string& indexPart, bool netOpen, bool readOnly) {
  FileblockDescriptor* f = new (std::nothrow) FileblockDescriptor;
  if (f == nullptr) return Fail(kErrNoMemoryForOpen);
  int stage = 1;
  int16_t code = 0;
  auto fail = [&](int16_t c) {
    if (stage >= 4 && f->keyCount > 0) CloseQuietly(f->indexFile);
    if (stage >= 3) KeyInfoFree(f, f->keyCount);
    if (stage >= 2) CloseQuietly(f->dataFile);
    delete f;
    return Fail(c);
  };

  if (SetFileName(f->dataFile, WithExtension(dataPart, "DAT")))
    DosOpen(f->dataFile, netOpen, readOnly);
  if (!EngineOk) return fail(EngineError);
  stage = 2;

  KeyInfo temp;
  f->keys = &temp;
  uint8_t modifiedFlag = HeaderRead(f, 0);
  f->keys = nullptr;
  if (!EngineOk) return fail(EngineError);
  if (f->keyCount > kMaxKeys) return fail(kErrTooManyKeys);
  if (temp.size < 21) return fail(kErrFileDefect);

  if (!KeyInfoAlloc(f, f->keyCount)) return fail(kErrNoMemoryForKeyTables);
  stage = 3;

  const int n = f->keyCount;
  if (n > 0) {
    if (SetFileName(f->indexFile, WithExtension(indexPart, "IX")))
      DosOpen(f->indexFile, netOpen, readOnly);
    if (!EngineOk) {
      code = EngineError;
      if (code != kErrTooManyOpenFiles && code != kErrDriveNotReady) code = kErrFileDefect;
      return fail(code);
    }
  }
  stage = 4;

  f->keys[0] = temp;
  f->keys[0].headerDirty = 0;
  f->keys[0].lastFromFreeList = 0;
  if (!ReadKeyLayout(f)) return fail(EngineError);

  if (modifiedFlag) return fail(kErrFileDefect);
  f->modified = 0;
  if (!AppendOpenFileblock(f)) return fail(kErrNoMemoryForOpen);
  out = f;
  return true;
}

// One FileblockOpen carried through its steps: the flags and what they
// imply, the names, the dialog file, and the descriptor once it is made.
struct Opening {
  bool readOnly = false, noReadLocks = false, saveMode = false, shared = false;
  bool netOpen = false;     // DOS opens use deny-none sharing
  bool gate = false;        // opens are serialised through the gate lock
  bool usesDialog = false;  // the dialog file stays open while the Fileblock is
  std::string dataPart, indexPart;
  DosFile dialog;
  bool existed = true;   // the dialog file was there before this open
  bool created = false;  // this open created it
  FileblockDescriptor* f = nullptr;
  int state = 0;  // of the dialog file: 0 station area, 1 empty, 2 a log pending
};

// The one failure path of an open, from the stage it had reached: 1 the
// dialog file open, 2 the gate taken, 3 the descriptor made, 4 its lock
// state made. Nothing stays open, locked or allocated.
void FailOpen(Opening& o, int stage, int16_t code) {
  if (stage >= 4 && o.shared && o.f != nullptr) {
    delete o.f->lockState;
    o.f->lockState = nullptr;
  }
  if (stage >= 3 && o.f != nullptr) {
    o.dialog = o.f->dialogFile;
    o.f->dialogFile.handle = -1;
    ReleaseDescriptor(o.f);
  }
  if (stage >= 2 && o.gate && o.dialog.handle >= 0) UnlockRange(o.dialog.handle, 0, 1);
  CloseQuietly(o.dialog);
  // Under a network mode another station may have opened the dialog file
  // this open created, and use it now; it stays (one byte, or a station
  // area: every later open takes either), unless the data file is missing,
  // which no station can have opened.
  if (o.created && (!o.netOpen || code == kErrFileNotFound)) DosDelete(o.dialog);
  if (o.netOpen && code == kErrAccessNotPossible) code = kErrLockPrevents;
  Fail(code);
}

// Opens the dialog file; when it is missing and the open uses it, creates
// it holding one byte. False after FailOpen.
bool OpenDialogFile(Opening& o) {
  for (;;) {
    DosOpen(o.dialog, o.netOpen, o.readOnly);
    if (EngineOk) return true;
    if (EngineError != kErrFileNotFound || o.created) break;
    o.existed = false;
    StatusReset();
    if (!o.usesDialog) return true;
    if (o.readOnly) {
      FailOpen(o, 0, kErrNoDialogReadOnly);
      return false;
    }
    DosCreate(o.dialog);
    if (!EngineOk) break;
    o.created = true;
    uint8_t byte0 = 0;
    WriteAt(o.dialog, 0, 1, &byte0);
    if (EngineOk) DosClose(o.dialog);
    if (!EngineOk) break;
  }
  FailOpen(o, 0, EngineError);
  return false;
}

// The descriptor gets the dialog file and its state, the flags and, for a
// shared open, its lock state. False after FailOpen.
bool SetUpDescriptor(Opening& o) {
  FileblockDescriptor* f = o.f;
  // The station area's geometry.
  const uint16_t slotSize = SlotSizeFor(f->keyCount);
  const int32_t areaLength = (MaxStation + 1) * static_cast<int32_t>(slotSize);
  f->dialogFile = o.dialog;
  if (o.existed) {
    o.state = DialogState(f, slotSize);
    if (!EngineOk) {
      FailOpen(o, 3, EngineError);
      return false;
    }
    // A read-only open cannot replay a pending log, nor give an empty
    // dialog file the station area a shared open needs; one that does not
    // use the dialog file reads past an empty log (the byte a save-mode
    // program leaves at its clean close) as it reads past a station area.
    if (o.readOnly && (o.state == 2 || (o.state == 1 && o.usesDialog))) {
      FailOpen(o, 3, kErrNoDialogReadOnly);
      return false;
    }
  } else {
    o.state = o.usesDialog ? 1 : 0;
  }
  f->readOnly = o.readOnly;
  f->saveMode = o.saveMode;
  f->lockState = nullptr;
  if (o.shared) {
    LockState* ls = new (std::nothrow) LockState;
    if (ls == nullptr) {
      FailOpen(o, 3, kErrNoMemoryForLockState);
      return false;
    }
    ls->noReadLocks = o.noReadLocks;
    ls->areaLength = areaLength;
    ls->slotSize = slotSize;
    f->lockState = ls;
  }
  return true;
}

// Brings the dialog file into use: a pending log is replayed (then the
// headers are checked), save mode starts on an empty log, and a fresh
// dialog file of a shared Fileblock gets its station area. False after
// FailOpen.
bool SettleDialogFile(Opening& o) {
  FileblockDescriptor* f = o.f;
  if (o.state == 2) {
    if (o.gate && (!AreaLock(f) || !AreaUnlock(f))) {
      FailOpen(o, 4, kErrAccessNotPossible);
      return false;
    }
    if (!DialogRepair(f)) {
      FailOpen(o, 4, EngineError);
      return false;
    }
    o.state = 1;
    // The restored headers may name fewer rows than the interrupted
    // operation's did.
    RowCountFromHeaders(f);
  }
  bool ok = HeadersSound(f);
  // Save mode without sharing: the log of each operation starts on an empty
  // dialog file, never on a station area left by a shared open (whose bytes
  // after the log would be replayed as records).
  if (ok && o.saveMode && !o.shared && o.state == 0) {
    ok = DialogReset(f);
    if (ok) o.state = 1;
  }
  if (ok && o.shared && o.state == 1) {
    uint8_t full[kMaxSlotSize];
    std::memset(full, 0xFF, sizeof full);
    ok = PublishChanges(f, full) && !(o.saveMode && SingleUser && !DialogCommit(f, false));
  }
  if (!ok) FailOpen(o, 4, EngineError);
  return ok;
}

// The last steps: a dialog file that is not used is closed (a stale one is
// removed), and the descriptor becomes valid.
void FinishOpen(Opening& o, Fileblock& result) {
  FileblockDescriptor* f = o.f;
  if (!o.usesDialog) {
    if (f->dialogFile.handle >= 0) DosClose(f->dialogFile);
    if (!o.readOnly && o.existed) DosDelete(f->dialogFile);
    f->dialogFile.handle = -1;
    StatusReset();
  }
  result = f;
  f->signature1 = kSignature1;
  f->signature2 = kSignature2;
}

void OpenBody(Fileblock& result, const std::string& name, bool readOnly,
              bool noReadLocks, bool saveMode, bool shared) {
  Opening o;
  o.noReadLocks = noReadLocks;
  o.readOnly = readOnly || noReadLocks;
  o.saveMode = saveMode && !o.readOnly;
  o.shared = shared;
  o.netOpen = shared && NetMode != 0;
  o.gate = o.netOpen && !noReadLocks;
  o.usesDialog = shared ? !noReadLocks : o.saveMode;
  SplitFileblockName(name, o.dataPart, o.indexPart);
  if (!SetFileName(o.dialog, WithExtension(o.dataPart, "DIA"))) return;
  if (!OpenDialogFile(o)) return;
  if (o.gate && !LockRange(o.dialog.handle, 0, 1)) return FailOpen(o, 1, kErrLockPrevents);
  if (!OpenFiles(o.f, o.dataPart, o.indexPart, o.netOpen, o.readOnly)) {
    o.f = nullptr;
    return FailOpen(o, 2, EngineError);
  }
  if (!SetUpDescriptor(o) || !SettleDialogFile(o)) return;
  if (o.gate && !UnlockRange(o.f->dialogFile.handle, 0, 1))
    return FailOpen(o, 4, kErrGateUnlockFailed);
  FinishOpen(o, result);
}

void CloseBody(Fileblock& f) {
  if (!IsOpenFileblock(f)) {
    Fail(kErrFileblockNotOpen);
    return;
  }
  if (f->halfChanged) {
    // Nothing more is written: the data file stays marked modified, and the
    // caller learns that the Fileblock was not closed cleanly.
    ReleaseDescriptor(f);
    Fail(kErrNotCorrectlyClosed);
    return;
  }
  LockState* ls = f->lockState;
  if (ls != nullptr && ls->locked && !UnlockBody(f)) {
    Fail(kErrCloseLockNotRemovable);
    return;
  }
  // The clean byte of the last unlock on a network is made durable.
  if (f->cleanUnsynced && !f->readOnly) {
    if (!CommitFile(f, f->dataFile)) return;
    f->cleanUnsynced = 0;
  }
  if ((ls == nullptr || NetMode == 0) && !f->saveMode && !f->readOnly) {
    if (f->keyCount > 0) {
      FlushIndex(f, true);
      if (!EngineOk) return;
    }
    // The clean flag may reach the disk only after everything it vouches
    // for, and must itself be durable when the close reports success.
    // An unpublished Fileblock is read by no one before its files are
    // moved into place: both are committed once, with the clean flag.
    const bool wasModified = f->modified != 0;
    if (wasModified && !f->unpublished) {
      if (!CommitFile(f, f->dataFile)) return;
      if (f->keyCount > 0 && !CommitFile(f, f->indexFile)) return;
    }
    HeaderWrite(f, 0, 0);
    if (!EngineOk) return;
    if (wasModified && f->unpublished && f->keyCount > 0 && !CommitFile(f, f->indexFile))
      return;
    if (wasModified && !CommitFile(f, f->dataFile)) return;
  }
  const bool usesDialog = ls != nullptr ? !ls->noReadLocks : f->saveMode != 0;
  delete ls;
  f->lockState = nullptr;
  bool closeFailed = false;
  StatusReset();
  if (usesDialog && f->dialogFile.handle >= 0) {
    DosClose(f->dialogFile);
    if (!EngineOk) closeFailed = true;
  }
  StatusReset();
  ReleaseDescriptor(f);
  if (!EngineOk) closeFailed = true;
  if (closeFailed) {
    Fail(kErrNotCorrectlyClosed);
  } else {
    StatusReset();
  }
}

}  // namespace

bool ReadKeyHeaders(FileblockDescriptor* f) {
  return ReadKeyLayout(f) && KeyHeadersSound(f);
}

void ReleaseDescriptor(Fileblock& f) {
  bool ok = true;
  int16_t code = 0;
  DropPages(f);
  // Normally closed by the close or by the failed open's cleanup already.
  if (f->dialogFile.handle >= 0) {
    DosClose(f->dialogFile);
    if (!EngineOk) {
      ok = false;
      code = EngineError;
    }
  }
  if (f->keyCount > 0 && f->indexFile.handle >= 0) {
    DosClose(f->indexFile);
    if (!EngineOk) {
      ok = false;
      code = EngineError;
    }
  }
  if (f->dataFile.handle >= 0) {
    DosClose(f->dataFile);
    if (!EngineOk && ok) {
      ok = false;
      code = EngineError;
    }
  }
  KeyInfoFree(f, f->keyCount);
  RemoveOpenFileblock(f);
  f->signature1 = 0;
  delete f->lockState;
  delete f;
  f = nullptr;
  if (!ok) Fail(code);
}

void CloseAll() {
  int16_t first = 0;
  Fileblock f = OpenFileblockAt(0);
  while (f != nullptr) {
    // A close that succeeds takes f off the list: the next one is found first.
    Fileblock next = OpenFileblockAfter(f);
    FileblockClose(f);
    if (!EngineOk && first == 0) first = EngineError;
    StatusReset();
    f = next;
  }
  EngineError = first;
  EngineOk = first == 0;
}

void FileblockAbandon(Fileblock& f) {
  GuardEnter(f, true, 0);
  if (EngineOk) ReleaseDescriptor(f);
  GuardLeave(nullptr, false);
}

void FileblockUnpublished(Fileblock f) {
  GuardEnter(f, true, 0);
  if (EngineOk) f->unpublished = 1;
  GuardLeave(f, true);
}

void FileblockMarkDamaged(Fileblock f) {
  const bool ok = EngineOk;
  const int16_t error = EngineError;
  GuardEnter(f, true, 0);
  if (EngineOk) MarkHalfChanged(f);
  GuardLeave(f, true);
  EngineOk = ok;
  EngineError = error;
}

void FileblockGetFacts(Fileblock f, FileblockFacts* out) {
  *out = FileblockFacts();
  GuardEnter(f, true, 0);
  if (EngineOk) {
    out->keyCount = f->keyCount;
    out->recordLength = RecordLength(f);
    out->highestRecord = f->keys[0].highest;
    out->freeHead = f->keys[0].freeHead;
    out->freeCount = f->keys[0].freeCount;
    for (int k = 1; k <= f->keyCount && k <= kMaxKeys; ++k) {
      out->entryCount[k] = f->keys[k].entryCount;
      out->keyLength[k] = f->keys[k].keyLength;
      out->duplicates[k] = f->keys[k].duplicates;
    }
  }
  GuardLeave(nullptr, false);
}

void FileblockOpen(Fileblock& f, const FileblockName& name, bool readOnly,
                   bool noReadLocks, bool saveMode, bool shared) {
  FileblockName nameCopy = name;
  GuardEnter(nullptr, false, 0);
  if (EngineOk) OpenBody(f, nameCopy.str(), readOnly, noReadLocks, saveMode, shared);
  GuardLeave(nullptr, false);
}

void FileblockClose(Fileblock& f) {
  GuardEnter(f, true, 0);
  if (EngineOk) CloseBody(f);
  GuardLeave(nullptr, false);
}

}  // namespace engine
