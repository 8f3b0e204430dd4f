// Fileblock files and descriptors: the key tables, the DataHeader and the
// KeyHeaders (little-endian, byte by byte), the modified flag, and the
// creation of a Fileblock's files.
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "engine/sharing/sharing.h"
#include "engine/storage/internal.h"

namespace engine {

namespace {

constexpr int kDataHeaderSize = 21;
constexpr int kKeyHeaderSize = 26;

using base::Get32;
using base::Put32;

}  // namespace

bool KeyInfoAlloc(FileblockDescriptor* f, int n) {
  f->keys = new (std::nothrow) KeyInfo[n + 1];
  if (f->keys == nullptr) return Fail(kErrNoMemoryForKeyTables);
  return true;
}

void KeyInfoFree(FileblockDescriptor* f, int /*n*/) {
  delete[] f->keys;
  f->keys = nullptr;
}

void ApplyHeaderImage(FileblockDescriptor* f, int k, const uint8_t* image) {
  KeyInfo& ki = f->keys[k];
  ki.freeHead = Get32(image + 0);
  ki.freeCount = Get32(image + 4);
  ki.highest = Get32(image + 8);
  ki.size = Get32(image + 12);
  if (k == 0) {
    f->keyCount = image[16];
    return;
  }
  ki.rootPage = Get32(image + 16);
  ki.duplicates = image[20];
  ki.entryCount = Get32(image + 22);
}

uint8_t HeaderRead(FileblockDescriptor* f, int k) {
  StatusReset();
  if (k == 0) {
    uint8_t h[kDataHeaderSize];
    ReadAt(f->dataFile, 0, kDataHeaderSize, h);
    if (!EngineOk) return 0;
    ApplyHeaderImage(f, 0, h);
    return h[kModifiedOffset];
  }
  uint8_t h[kKeyHeaderSize];
  ReadAt(f->indexFile, f->keys[k].base, kKeyHeaderSize, h);
  if (!EngineOk) return 0;
  ApplyHeaderImage(f, k, h);
  return 0;
}

void BuildHeaderImage(const FileblockDescriptor* f, int k, uint8_t modifiedFlag,
                      uint8_t image[kHeaderImageSize]) {
  std::memset(image, 0, kHeaderImageSize);
  const KeyInfo& ki = f->keys[k];
  Put32(image + 0, ki.freeHead);
  Put32(image + 4, ki.freeCount);
  Put32(image + 8, ki.highest);
  Put32(image + 12, ki.size);
  if (k == 0) {
    Put32(image + 16, f->keyCount);
    // A Fileblock that may be half-changed is never declared clean.
    image[kModifiedOffset] = f->halfChanged ? 1 : modifiedFlag;
    return;
  }
  Put32(image + 16, ki.rootPage);
  image[20] = ki.duplicates;
  Put32(image + 22, ki.entryCount);
}

void HeaderWrite(FileblockDescriptor* f, int k, uint8_t modifiedFlag) {
  StatusReset();
  uint8_t h[kHeaderImageSize];
  BuildHeaderImage(f, k, modifiedFlag, h);
  if (k == 0) {
    WriteAt(f->dataFile, 0, kDataHeaderSize, h);
  } else {
    WriteAt(f->indexFile, f->keys[k].base, kKeyHeaderSize, h);
  }
}

namespace {

// Writes byte 20 = 1 and commits it. The Fileblock's headers reach the disk
// only at its close (or, shared on a network, at each unlock), so the
// modified flag must be durable before any other change is: a power loss
// then finds the Fileblock either marked modified or as it was.
bool WriteModifiedFlag(FileblockDescriptor* f) {
  uint8_t one = 1;
  WriteAt(f->dataFile, kModifiedOffset, 1, &one);
  if (!EngineOk) return false;
  return CommitFile(f, f->dataFile);
}

}  // namespace

void MarkModified(FileblockDescriptor* f) {
  if (f->modified) return;
  if (!f->saveMode && !WriteModifiedFlag(f)) return;
  // Set only once the flag is on disk: a failed write is tried again by the
  // next change instead of letting changes reach a file marked clean.
  f->modified = 1;
  if (!f->saveMode) f->cleanUnsynced = 0;
}

void MarkHalfChanged(FileblockDescriptor* f) {
  if (f->halfChanged) return;
  f->halfChanged = 1;
  // On a Fileblock shared on a network the flag goes with the publication.
  if (f->readOnly || f->saveMode || f->modified || f->dataFile.handle < 0 ||
      SharedOnNetwork(f))
    return;
  const bool ok = EngineOk;
  const int16_t error = EngineError;
  StatusReset();
  if (WriteModifiedFlag(f)) f->modified = 1;
  EngineOk = ok;
  EngineError = error;
}

namespace {

// A Fileblock being created: its descriptor (never put on the open list)
// and the files made so far, which a failure deletes again.
struct Creation {
  FileblockDescriptor* f = nullptr;
  bool dataMade = false;
  bool indexMade = false;
};

// The one end of every creation: after a failure the files it made are
// closed and deleted (their own failures do not change the code); the
// descriptor is freed; EngineError := code.
void EndCreation(Creation& c, int16_t code) {
  if (code != 0) {
    if (c.indexMade) {
      CloseQuietly(c.f->indexFile);
      DosDelete(c.f->indexFile);
    }
    if (c.dataMade) {
      CloseQuietly(c.f->dataFile);
      DosDelete(c.f->dataFile);
    }
  }
  if (c.f != nullptr) {
    KeyInfoFree(c.f, c.f->keyCount);
    delete c.f;
    c.f = nullptr;
  }
  EngineError = code;
  EngineOk = code == 0;
}

// The old files of that name go, errors ignored.
void DeleteOldFiles(const std::string& dataName, const std::string& indexName,
                    const std::string& dialogName) {
  DosFile old;
  if (SetFileName(old, indexName)) DosDelete(old);
  if (SetFileName(old, dialogName)) DosDelete(old);
  if (SetFileName(old, dataName)) DosDelete(old);
  StatusReset();
}

// The data file: record 0 of zeros holding the DataHeader.
bool MakeDataFile(Creation& c, const std::string& name, int32_t recordLength, int keyCount) {
  FileblockDescriptor* f = c.f;
  if (SetFileName(f->dataFile, name)) DosCreate(f->dataFile);
  if (!EngineOk) return false;
  c.dataMade = true;
  KeyInfo& k0 = f->keys[0];
  k0.freeHead = -1;
  k0.freeCount = 0;
  k0.highest = 0;
  k0.size = recordLength;
  k0.headerDirty = 1;
  f->keyCount = static_cast<uint8_t>(keyCount);
  ZeroFill(f->dataFile, 0, recordLength);
  if (EngineOk) HeaderWrite(f, 0, 0);
  if (EngineOk) DosClose(f->dataFile);
  return EngineOk;
}

// KeyInfo 1..n from the key specifications; kErrKeyLengthTooLong for a key
// length outside 1..30.
bool SetUpKeys(FileblockDescriptor* f, const uint8_t keySpecs[20]) {
  f->rowCount = 0;
  f->rowSize = 0;
  for (int k = 1; k <= f->keyCount; ++k) {
    int8_t length = static_cast<int8_t>(keySpecs[2 * k - 2]);
    if (length < 1 || length > kMaxKeyLength) return Fail(kErrKeyLengthTooLong);
    KeyInfo& ki = f->keys[k];
    ki.keyLength = static_cast<uint8_t>(length);
    ki.size = 62 * (length + 9) + 6;
    ki.base = f->rowSize;
    f->rowSize += ki.size;
    ki.entryCount = 0;
    ki.freeHead = -1;
    ki.freeCount = 0;
    ki.highest = 0;
    ki.rootPage = 0;
    ki.duplicates = keySpecs[2 * k - 1];
    ki.headerDirty = 1;
  }
  return true;
}

// The index file: row 0 holding the KeyHeaders.
bool MakeIndexFile(Creation& c, const std::string& name, const uint8_t keySpecs[20]) {
  FileblockDescriptor* f = c.f;
  if (SetFileName(f->indexFile, name)) DosCreate(f->indexFile);
  if (!EngineOk) return false;
  c.indexMade = true;
  if (!SetUpKeys(f, keySpecs)) return false;
  ZeroFill(f->indexFile, 0, f->rowSize);
  // The new Fileblock owns no page buffers: writing the dirty KeyHeaders is
  // all an index flush has to do.
  for (int k = 1; k <= f->keyCount && EngineOk; ++k) {
    if (!f->keys[k].headerDirty) continue;
    f->keys[k].headerDirty = 0;
    f->keys[k].headerChanged = 1;
    HeaderWrite(f, k, 0);
  }
  if (EngineOk) DosClose(f->indexFile);
  return EngineOk;
}

void CreateBody(const std::string& name, int32_t recordLength, uint16_t keyCount,
                const uint8_t keySpecs[20]) {
  // The arguments; the last failing check gives the code.
  int16_t code = 0;
  if (recordLength < 21) code = kErrRecordLength;
  if (keyCount > kMaxKeys) code = kErrInvalidKeyCount;
  Creation c;
  c.f = new (std::nothrow) FileblockDescriptor;
  if (c.f == nullptr) code = kErrNoMemoryForCreate;
  if (code != 0) return EndCreation(c, code);

  std::string dataPart, indexPart;
  SplitFileblockName(name, dataPart, indexPart);
  const std::string dataName = WithExtension(dataPart, "DAT");
  const std::string indexName = WithExtension(indexPart, "IX");
  const std::string dialogName = WithExtension(dataPart, "DIA");
  // A name that is too long is refused before any file is touched (it is
  // never cut: a cut name could be another Fileblock's file).
  DosFile probe;
  if (!SetFileName(probe, dataName) || !SetFileName(probe, indexName) ||
      !SetFileName(probe, dialogName))
    return EndCreation(c, EngineError);

  DeleteOldFiles(dataName, indexName, dialogName);
  if (!KeyInfoAlloc(c.f, keyCount)) return EndCreation(c, kErrNoMemoryForKeyTables);
  if (!MakeDataFile(c, dataName, recordLength, keyCount)) return EndCreation(c, EngineError);
  // Without keys there is no index file.
  if (keyCount > 0 && !MakeIndexFile(c, indexName, keySpecs))
    return EndCreation(c, EngineError);
  EndCreation(c, 0);
}

}  // namespace

void FileblockCreate(const FileblockName& name, int32_t recordLength,
                     uint16_t keyCount, const uint8_t keySpecs[20]) {
  FileblockName nameCopy = name;
  GuardEnter(nullptr, false, 0);
  if (EngineOk) CreateBody(nameCopy.str(), recordLength, keyCount, keySpecs);
  GuardLeave(nullptr, false);
}

}  // namespace engine
