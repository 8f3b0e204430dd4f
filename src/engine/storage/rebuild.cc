// Rebuilding a Fileblock from its data file, for the tool that mends a
// Fileblock left modified by a crash: the open that trusts of the DataHeader
// only the record length and the key count, the new index that replaces the old
// one, and the end that writes the clean flag last.
//
// Crash safety: the modified flag is on disk before anything else changes, and
// stays set through every step until the very last write, so a crash at any
// moment leaves a Fileblock that every open refuses (kErrFileDefect) and that a
// new rebuild takes up again. The old index is renamed to the .IXO file before
// the new index is made, and removed only once the new one and the DataHeader
// are written and committed; while an .IXO file exists, the Fileblock is marked
// modified.
#include <new>

#include "engine/core/pool.h"
#include "engine/sharing/sharing.h"
#include "engine/storage/storage.h"

namespace engine {

namespace {

// The one rebuild that may run at a time.
struct Rebuild {
  FileblockDescriptor* f = nullptr;
  std::string indexName;  // the .IX file
  std::string keptName;   // the .IXO file
  bool oldIsKept = false;  // the open index file is the .IXO one
  bool newIndex = false;   // FileblockRebuildIndex made the new index
  uint8_t specs[20] = {};
};
Rebuild current;

bool IsCurrent(Fileblock f) {
  return f != nullptr && f == current.f && IsOpenFileblock(f);
}

bool FileExists(const std::string& name) {
  DosFile probe;
  if (!SetFileName(probe, name)) return false;
  DosOpen(probe, true, true);
  bool exists = EngineOk;
  if (exists) DosClose(probe);
  StatusReset();
  return exists;
}

// Writes byte 20 of the DataHeader and commits the data file.
bool WriteFlag(FileblockDescriptor* f, uint8_t flag) {
  WriteAt(f->dataFile, kModifiedOffset, 1, &flag);
  return EngineOk && CommitFile(f, f->dataFile);
}

// One FileblockRebuildOpen carried through its steps.
struct RebuildOpening {
  FileblockDescriptor* f = nullptr;
  bool createdDialog = false;  // this open made the dialog file
  int32_t size = 0;            // of the data file
  std::string indexName;       // the .IX file
  std::string keptName;        // the .IXO file
};

// The one failure path of the open: nothing stays open or allocated, and a
// dialog file the open made goes again. Returns false.
bool FailRebuildOpen(RebuildOpening& o, int16_t code) {
  FileblockDescriptor* f = o.f;
  if (f->keys != nullptr) KeyInfoFree(f, f->keyCount);
  CloseQuietly(f->indexFile);
  CloseQuietly(f->dataFile);
  CloseQuietly(f->dialogFile);
  if (o.createdDialog) DosDelete(f->dialogFile);
  delete f;
  o.f = nullptr;
  return Fail(code);
}

// The names of the data, index and dialog files, and of the kept index.
bool NameFiles(RebuildOpening& o, const std::string& name) {
  FileblockDescriptor* f = o.f;
  std::string dataPart, indexPart;
  SplitFileblockName(name, dataPart, indexPart);
  if (!SetFileName(f->dataFile, WithExtension(dataPart, "DAT")) ||
      !SetFileName(f->indexFile, WithExtension(indexPart, "IX")) ||
      !SetFileName(f->dialogFile, WithExtension(dataPart, "DIA")))
    return FailRebuildOpen(o, EngineError);
  o.indexName = f->indexFile.path;
  o.keptName = WithExtension(o.indexName, "IXO");
  return true;
}

// The dialog file first, as every open of the Fileblock takes it first;
// made (one byte) when it is missing, so that it is held too. Then the data
// file.
bool HoldDialogAndDataFiles(RebuildOpening& o) {
  FileblockDescriptor* f = o.f;
  DosOpen(f->dialogFile, false, false);
  if (!EngineOk && EngineError == kErrFileNotFound) {
    StatusReset();
    DosCreate(f->dialogFile);
    if (!EngineOk) return FailRebuildOpen(o, EngineError);
    o.createdDialog = true;
    uint8_t byte0 = 0;
    WriteAt(f->dialogFile, 0, 1, &byte0);
  }
  if (!EngineOk) return FailRebuildOpen(o, EngineError);
  DosOpen(f->dataFile, false, false);
  if (!EngineOk) return FailRebuildOpen(o, EngineError);
  return true;
}

// Of the DataHeader only the record length and the key count count, and
// they must be those the caller rebuilds. The highest record number comes
// from the data file's length, and the free list starts empty.
bool TakeDataHeader(RebuildOpening& o, int32_t recordLength, uint16_t keyCount,
                    const uint8_t keySpecs[20]) {
  FileblockDescriptor* f = o.f;
  KeyInfo temp;
  f->keys = &temp;
  HeaderRead(f, 0);
  f->keys = nullptr;
  if (!EngineOk) return FailRebuildOpen(o, EngineError);
  if (temp.size != recordLength) return FailRebuildOpen(o, kErrRecordLength);
  if (f->keyCount != keyCount || keyCount > kMaxKeys)
    return FailRebuildOpen(o, kErrInvalidKeyCount);
  for (int k = 1; k <= keyCount; ++k) {
    int8_t length = static_cast<int8_t>(keySpecs[2 * k - 2]);
    if (length < 1 || length > kMaxKeyLength) return FailRebuildOpen(o, kErrKeyLengthTooLong);
  }
  o.size = DosFileSize(f->dataFile);
  if (!EngineOk) return FailRebuildOpen(o, EngineError);
  if (!KeyInfoAlloc(f, f->keyCount)) return FailRebuildOpen(o, kErrNoMemoryForKeyTables);
  KeyInfo& k0 = f->keys[0];
  k0.size = recordLength;
  k0.highest = o.size / recordLength - 1;  // records cut short at the end do not count
  if (k0.highest < 0) k0.highest = 0;
  k0.freeHead = -1;
  k0.freeCount = 0;
  k0.headerDirty = 1;
  return true;
}

// The old index, for reading: the .IXO file an earlier rebuild kept when
// there is one (that rebuild did not end, so the .IX is its unfinished new
// index), else the .IX file. Another program holding it refuses the rebuild;
// a missing or unusable one is no old index.
bool OpenOldIndex(RebuildOpening& o, bool* oldIndex) {
  FileblockDescriptor* f = o.f;
  if (f->keyCount == 0) return true;
  bool kept = FileExists(o.keptName);
  if (kept) f->indexFile.path = o.keptName;
  DosOpen(f->indexFile, false, true);
  if (EngineOk) {
    *oldIndex = ReadKeyHeaders(f);
    if (!*oldIndex) {
      StatusReset();
      DosClose(f->indexFile);
    }
  } else if (EngineError == kErrAccessNotPossible || EngineError == kErrDriveNotReady) {
    return FailRebuildOpen(o, EngineError);
  }
  StatusReset();
  current.oldIsKept = kept;
  return true;
}

// From here on the Fileblock is marked modified on disk. A record cut short
// at the end (its first bytes written, the rest lost) goes: the rebuilt file
// ends with its last whole record. Record 0 holds nothing but the
// DataHeader.
bool MarkForRebuild(RebuildOpening& o) {
  FileblockDescriptor* f = o.f;
  const int32_t recordLength = RecordLength(f);
  if (!WriteFlag(f, 1)) return FailRebuildOpen(o, EngineError);
  const int64_t whole = (static_cast<int64_t>(f->keys[0].highest) + 1) * recordLength;
  if (o.size > whole) {
    WriteAt(f->dataFile, static_cast<int32_t>(whole), 0, nullptr);
    if (!EngineOk) return FailRebuildOpen(o, EngineError);
  }
  if (o.size >= recordLength) {
    ZeroFill(f->dataFile, kModifiedOffset + 1, recordLength - kModifiedOffset - 1);
    if (!EngineOk) return FailRebuildOpen(o, EngineError);
  }
  f->modified = 1;
  f->halfChanged = 1;
  return true;
}

void OpenBody(Fileblock& result, const std::string& name, int32_t recordLength,
              uint16_t keyCount, const uint8_t keySpecs[20], bool* oldIndex) {
  *oldIndex = false;
  RebuildOpening o;
  o.f = new (std::nothrow) FileblockDescriptor;
  if (o.f == nullptr) {
    Fail(kErrNoMemoryForOpen);
    return;
  }
  if (!NameFiles(o, name) || !HoldDialogAndDataFiles(o) ||
      !TakeDataHeader(o, recordLength, keyCount, keySpecs) || !OpenOldIndex(o, oldIndex) ||
      !MarkForRebuild(o))
    return;
  FileblockDescriptor* f = o.f;
  if (!AppendOpenFileblock(f)) {
    FailRebuildOpen(o, kErrNoMemoryForOpen);
    return;
  }
  f->signature1 = kSignature1;
  f->signature2 = kSignature2;
  current.f = f;
  current.indexName = o.indexName;
  current.keptName = o.keptName;
  current.newIndex = false;
  for (int i = 0; i < 20; ++i) current.specs[i] = keySpecs[i];
  result = f;
}

// The old index goes (kept as the .IXO file), an empty one takes its place.
bool NewIndexBody(FileblockDescriptor* f) {
  DropPages(f);
  if (f->indexFile.handle >= 0) {
    DosClose(f->indexFile);
    if (!EngineOk) return false;
  }
  f->indexFile.path = current.indexName;
  if (current.oldIsKept) {
    // An earlier rebuild kept the old index; its unfinished new one goes.
    DosDelete(f->indexFile);
    if (!EngineOk && EngineError != kErrFileNotFound) return false;
    StatusReset();
  } else if (FileExists(current.indexName)) {
    DosRename(current.indexName, current.keptName);
    if (!EngineOk) return false;
    current.oldIsKept = true;
  }
  DosCreate(f->indexFile);
  if (!EngineOk) return false;
  f->rowCount = 0;
  f->rowSize = 0;
  for (int k = 1; k <= f->keyCount; ++k) {
    KeyInfo& ki = f->keys[k];
    ki = KeyInfo();
    ki.keyLength = current.specs[2 * k - 2];
    ki.size = PageSizeFor(ki.keyLength);
    ki.base = f->rowSize;
    f->rowSize += ki.size;
    ki.duplicates = current.specs[2 * k - 1];
    ki.reSearchAllowed = 1;
  }
  ZeroFill(f->indexFile, 0, f->rowSize);
  for (int k = 1; k <= f->keyCount && EngineOk; ++k) {
    HeaderWrite(f, k, 1);
    f->keys[k].headerChanged = 1;
  }
  if (!EngineOk) return false;
  current.newIndex = true;
  return true;
}

// Everything written and committed with the flag still set; then the
// dialog file emptied and removed and the kept index removed; then the
// clean flag, last.
bool EndBody(Fileblock& f) {
  if (f->keyCount > 0) {
    FlushIndex(f, true);
    if (!EngineOk || !CommitFile(f, f->indexFile)) return false;
  }
  HeaderWrite(f, 0, 1);
  if (!EngineOk || !CommitFile(f, f->dataFile)) return false;
  f->keys[0].headerDirty = 0;
  // A pending save-mode log would be replayed over the new files at the
  // next open.
  if (f->dialogFile.handle >= 0) {
    WriteAt(f->dialogFile, 1, 0, nullptr);
    if (!EngineOk || !CommitFile(f, f->dialogFile)) return false;
    DosClose(f->dialogFile);
    if (!EngineOk) return false;
    DosDelete(f->dialogFile);
    if (!EngineOk && EngineError != kErrFileNotFound) return false;
    StatusReset();
  }
  if (current.oldIsKept) {
    DosFile kept;
    if (!SetFileName(kept, current.keptName)) return false;
    DosDelete(kept);
    if (!EngineOk && EngineError != kErrFileNotFound) return false;
    StatusReset();
    current.oldIsKept = false;
  }
  f->halfChanged = 0;
  if (!WriteFlag(f, 0)) {
    f->halfChanged = 1;
    return false;
  }
  f->modified = 0;
  current = Rebuild();
  ReleaseDescriptor(f);
  return EngineOk;
}

}  // namespace

void FileblockRebuildOpen(Fileblock& f, const FileblockName& name, int32_t recordLength,
                          uint16_t keyCount, const uint8_t keySpecs[20], bool* oldIndex) {
  FileblockName nameCopy = name;
  GuardEnter(nullptr, false, 0);
  if (EngineOk) {
    if (current.f != nullptr && IsOpenFileblock(current.f)) {
      Fail(kErrLockPrevents);  // one rebuild at a time
    } else {
      current = Rebuild();
      OpenBody(f, nameCopy.str(), recordLength, keyCount, keySpecs, oldIndex);
    }
  }
  GuardLeave(nullptr, false);
}

void FileblockRebuildIndex(Fileblock f) {
  GuardEnter(f, true, 0);
  if (EngineOk) {
    if (!IsCurrent(f)) {
      Fail(kErrInvalidFileblock);
    } else {
      NewIndexBody(f);
    }
  }
  GuardLeave(f, true);
}

void FileblockRebuildEnd(Fileblock& f) {
  GuardEnter(f, true, 0);
  if (EngineOk) {
    if (!IsCurrent(f)) {
      Fail(kErrInvalidFileblock);
    } else if (f->keyCount > 0 && !current.newIndex) {
      Fail(kErrFileDefect);  // the old index still stands
    } else {
      EndBody(f);
    }
  }
  GuardLeave(nullptr, false);
}

}  // namespace engine
