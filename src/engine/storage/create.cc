// Creating a Fileblock: its data file with the DataHeader and, with keys,
// its index file with the KeyHeaders.
#include <new>

#include "engine/sharing/sharing.h"

namespace engine {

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
