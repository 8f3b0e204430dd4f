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

void OpenBody(Fileblock& result, const std::string& name, int32_t recordLength,
              uint16_t keyCount, const uint8_t keySpecs[20], bool* oldIndex) {
  *oldIndex = false;
  std::string dataPart, indexPart;
  SplitFileblockName(name, dataPart, indexPart);
  FileblockDescriptor* f = new (std::nothrow) FileblockDescriptor;
  if (f == nullptr) {
    Fail(kErrNoMemoryForOpen);
    return;
  }
  bool createdDialog = false;
  auto fail = [&](int16_t code) {
    if (f->keys != nullptr) KeyInfoFree(f, f->keyCount);
    CloseQuietly(f->indexFile);
    CloseQuietly(f->dataFile);
    CloseQuietly(f->dialogFile);
    if (createdDialog) DosDelete(f->dialogFile);
    delete f;
    Fail(code);
  };
  if (!SetFileName(f->dataFile, WithExtension(dataPart, "DAT")) ||
      !SetFileName(f->indexFile, WithExtension(indexPart, "IX")) ||
      !SetFileName(f->dialogFile, WithExtension(dataPart, "DIA")))
    return fail(EngineError);
  const std::string indexName = f->indexFile.path;
  const std::string keptName = WithExtension(indexName, "IXO");

  // The dialog file first, as every open of the Fileblock takes it first;
  // made (one byte) when it is missing, so that it is held too.
  DosOpen(f->dialogFile, false, false);
  if (!EngineOk && EngineError == kErrFileNotFound) {
    StatusReset();
    DosCreate(f->dialogFile);
    if (!EngineOk) return fail(EngineError);
    createdDialog = true;
    uint8_t byte0 = 0;
    WriteAt(f->dialogFile, 0, 1, &byte0);
  }
  if (!EngineOk) return fail(EngineError);
  DosOpen(f->dataFile, false, false);
  if (!EngineOk) return fail(EngineError);

  // Of the DataHeader only the record length and the key count count, and
  // they must be those the caller rebuilds.
  KeyInfo temp;
  f->keys = &temp;
  HeaderRead(f, 0);
  f->keys = nullptr;
  if (!EngineOk) return fail(EngineError);
  if (temp.size != recordLength) return fail(kErrRecordLength);
  if (f->keyCount != keyCount || keyCount > kMaxKeys) return fail(kErrInvalidKeyCount);
  for (int k = 1; k <= keyCount; ++k) {
    int8_t length = static_cast<int8_t>(keySpecs[2 * k - 2]);
    if (length < 1 || length > kMaxKeyLength) return fail(kErrKeyLengthTooLong);
  }
  int32_t size = DosFileSize(f->dataFile);
  if (!EngineOk) return fail(EngineError);
  if (!KeyInfoAlloc(f, f->keyCount)) return fail(kErrNoMemoryForKeyTables);
  KeyInfo& k0 = f->keys[0];
  k0.size = recordLength;
  k0.highest = size / recordLength - 1;  // records cut short at the end do not count
  if (k0.highest < 0) k0.highest = 0;
  k0.freeHead = -1;
  k0.freeCount = 0;
  k0.headerDirty = 1;

  // The old index, for reading: the .IXO file an earlier rebuild kept when
  // there is one (that rebuild did not end, so the .IX is its unfinished
  // new index), else the .IX file. Another program holding it refuses the
  // rebuild; a missing or unusable one is no old index.
  if (keyCount > 0) {
    bool kept = FileExists(keptName);
    if (kept) f->indexFile.path = keptName;
    DosOpen(f->indexFile, false, true);
    if (EngineOk) {
      *oldIndex = ReadKeyHeaders(f);
      if (!*oldIndex) {
        StatusReset();
        DosClose(f->indexFile);
      }
    } else if (EngineError == kErrAccessNotPossible || EngineError == kErrDriveNotReady) {
      return fail(EngineError);
    }
    StatusReset();
    current.oldIsKept = kept;
  }

  // From here on the Fileblock is marked modified on disk.
  if (!WriteFlag(f, 1)) return fail(EngineError);
  // A record cut short at the end (its first bytes written, the rest lost)
  // goes: the rebuilt file ends with its last whole record.
  const int64_t whole = (static_cast<int64_t>(k0.highest) + 1) * recordLength;
  if (size > whole) {
    WriteAt(f->dataFile, static_cast<int32_t>(whole), 0, nullptr);
    if (!EngineOk) return fail(EngineError);
  }
  // Record 0 holds nothing but the DataHeader.
  if (size >= recordLength) {
    ZeroFill(f->dataFile, kModifiedOffset + 1, recordLength - kModifiedOffset - 1);
    if (!EngineOk) return fail(EngineError);
  }
  f->modified = 1;
  f->halfChanged = 1;
  if (!AppendOpenFileblock(f)) return fail(kErrNoMemoryForOpen);
  f->signature1 = kSignature1;
  f->signature2 = kSignature2;
  current.f = f;
  current.indexName = indexName;
  current.keptName = keptName;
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
