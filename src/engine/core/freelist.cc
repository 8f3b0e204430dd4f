// The free lists of a Fileblock: the free pages of each key and the free data
// records are chains of the same form, each free number holding the next one
// in its first 4 bytes and KeyInfo k holding the head and the count. The pool
// takes pages from them (core/pool.cc), the records take data records
// (storage/records.cc), and the replay of the save-mode log gives numbers
// back (sharing/replay.cc).
#include <climits>

#include "base/byte_order.h"
#include "engine/core/internal.h"
#include "engine/core/pool.h"

namespace engine {

namespace {

// Position of number n of key k (k = 0: record n of the data file).
bool NumberPosition(const FileblockDescriptor* f, uint16_t k, int32_t n, int32_t* pos) {
  if (k >= 1) return PagePosition(f, k, n, pos);
  int64_t v = static_cast<int64_t>(n) * RecordLength(f);
  if (n < 0 || v > INT32_MAX) return false;
  *pos = static_cast<int32_t>(v);
  return true;
}

}  // namespace

int32_t TakeFreeNumber(FileblockDescriptor* f, uint16_t k) {
  KeyInfo& info = f->keys[k];
  info.headerDirty = 1;
  int32_t number = info.freeHead;
  int32_t pos = 0;
  if (number < 1 || number > info.highest || !NumberPosition(f, k, number, &pos)) {
    Fail(kErrFileDefect);
    return 0;
  }
  uint8_t link[4];
  ReadAt(k >= 1 ? f->indexFile : f->dataFile, pos, 4, link);
  if (!EngineOk) return 0;
  int32_t next = base::Get32(link);
  if (next != -1 && (next < 1 || next > info.highest || next == number)) {
    Fail(kErrFileDefect);
    return 0;
  }
  info.freeHead = next;
  info.lastFromFreeList = 1;
  info.freeCount -= 1;
  return number;
}

void PutFreeNumber(FileblockDescriptor* f, uint16_t k, int32_t number) {
  KeyInfo& info = f->keys[k];
  info.headerDirty = 1;
  int32_t pos = 0;
  if (number < 1 || number > info.highest || !NumberPosition(f, k, number, &pos)) {
    Fail(kErrFileDefect);  // never a number that was not handed out
    return;
  }
  uint8_t link[4];
  base::Put32(link, info.freeHead);
  WriteAt(k >= 1 ? f->indexFile : f->dataFile, pos, 4, link);
  if (!EngineOk) return;
  info.freeHead = number;
  info.freeCount += 1;
}

}  // namespace engine
