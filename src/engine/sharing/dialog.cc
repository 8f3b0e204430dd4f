// The dialog file's states at open, its reset and commit, and the replay of
// a log left behind, as far as Fileblocks opened without save mode need it.
#include "base/byte_order.h"
#include "engine/sharing/sharing.h"

namespace engine {

uint8_t DialogState(FileblockDescriptor* f, uint16_t slotSize) {
  int32_t size = DosFileSize(f->dialogFile);
  if (!EngineOk) return 2;
  if (size == 1) return 1;
  if (size == 3 + (MaxStation + 1) * static_cast<int32_t>(slotSize)) {
    uint8_t b[2];
    ReadAt(f->dialogFile, 1, 2, b);
    if (!EngineOk) return 2;
    if (base::Get16(b) == kEndMarker) return 0;
  }
  return 2;
}

bool DialogCommit(FileblockDescriptor* f, bool reposition) {
  bool committed = false;
  DosCommit(f->dialogFile, committed, InNetwork(f));
  if (!EngineOk) return false;
  if (reposition && !committed) {
    // The commit closed and reopened the file: appends go on at its end.
    int32_t size = DosFileSize(f->dialogFile);
    if (!EngineOk) return false;
    DosSeek(f->dialogFile, size);
  }
  return EngineOk;
}

bool DialogReset(FileblockDescriptor* f) {
  WriteAt(f->dialogFile, 1, 0, nullptr);
  if (!EngineOk) return false;
  if (!SharedOnNetwork(f)) return DialogCommit(f, true);
  return true;
}

namespace {

bool Replay(FileblockDescriptor* f) {
  StatusReset();
  uint8_t zero = 0;
  WriteAt(f->dialogFile, 0, 1, &zero);
  if (!EngineOk) return Fail(10180);
  uint8_t tag[2];
  ReadAt(f->dialogFile, 1, 2, tag);
  if (!EngineOk) {
    if (EngineError != 10070) return Fail(10180);
    // Nothing after byte 0: an empty log.
    StatusReset();
    return DialogReset(f) || Fail(10180);
  }
  int value = base::Get16(tag);
  // Page and header images need the save-mode replay; refuse rather than
  // restore part of an operation.
  if (value != kEndMarker) return Fail(10180);
  if (!SharedOnNetwork(f)) {
    if (f->keys[0].headerDirty || !f->saveMode) {
      HeaderWrite(f, 0, 0);
      if (!EngineOk) return Fail(10180);
      f->keys[0].headerDirty = 0;
    }
    if (!CommitFile(f, f->dataFile)) return Fail(10180);
    if (f->keyCount > 0 && !CommitFile(f, f->indexFile)) return Fail(10180);
  }
  return DialogReset(f) || Fail(10180);
}

}  // namespace

bool DialogRepair(FileblockDescriptor* f) {
  if (f->readOnly) return Fail(10430);
  if (Replay(f)) return true;
  // What the replay restored before it failed is unknown: this open never
  // declares the Fileblock clean. The flag on disk is left alone, so that
  // the log it keeps can be replayed by the next open.
  f->halfChanged = 1;
  return false;
}

}  // namespace engine
