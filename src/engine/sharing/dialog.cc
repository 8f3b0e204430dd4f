// The dialog file's states at open, its commit, and its reset to one byte.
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

}  // namespace engine
