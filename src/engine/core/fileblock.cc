// Fileblock descriptors: the key tables, the DataHeader and the KeyHeaders
// (little-endian, byte by byte), the modified flag, and the list of open
// Fileblocks.
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "engine/core/internal.h"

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
  return f->unpublished || CommitFile(f, f->dataFile);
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

// ----- the list of open Fileblocks -------------------------------------------------

namespace {

struct OpenEntry {
  OpenEntry* next;
  FileblockDescriptor* f;
};
OpenEntry* openHead = nullptr;

}  // namespace

uint64_t OpenListChanges = 0;

bool AppendOpenFileblock(FileblockDescriptor* f) {
  OpenEntry* e = new (std::nothrow) OpenEntry{nullptr, f};
  if (e == nullptr) return false;
  OpenEntry** p = &openHead;
  while (*p != nullptr) p = &(*p)->next;
  *p = e;
  ++OpenListChanges;
  return true;
}

void RemoveOpenFileblock(FileblockDescriptor* f) {
  for (OpenEntry** p = &openHead; *p != nullptr; p = &(*p)->next) {
    if ((*p)->f == f) {
      OpenEntry* e = *p;
      *p = e->next;
      delete e;
      ++OpenListChanges;
      return;
    }
  }
}

bool IsOpenFileblock(Fileblock f) {
  if (f == nullptr) return false;
  for (OpenEntry* e = openHead; e != nullptr; e = e->next)
    if (e->f == f) return true;
  return false;
}

int OpenFileblockCount() {
  int n = 0;
  for (OpenEntry* e = openHead; e != nullptr; e = e->next) ++n;
  return n;
}

Fileblock OpenFileblockAt(int index) {
  for (OpenEntry* e = openHead; e != nullptr; e = e->next, --index)
    if (index == 0) return e->f;
  return nullptr;
}

Fileblock OpenFileblockAfter(Fileblock f) {
  for (OpenEntry* e = openHead; e != nullptr; e = e->next)
    if (e->f == f) return e->next != nullptr ? e->next->f : nullptr;
  return nullptr;
}

}  // namespace engine
