// The replay of the save-mode log that the dialog file holds: every logged
// page and header gets its old image back, and what was restored is
// committed before the log is emptied.
#include <cstring>

#include "base/byte_order.h"
#include "engine/core/pool.h"
#include "engine/sharing/savelog.h"
#include "engine/sharing/sharing.h"

namespace engine {

namespace {

using base::Get16;
using base::Get32;

// The sizes of the Fileblock's files when the replay starts: no record is
// ever written outside them.
struct ReplayFiles {
  FileblockDescriptor* f;
  int32_t logSize;
  int32_t dataSize;
  int32_t indexSize;
};

// A page row that lies within the index file.
bool PageInFile(const ReplayFiles& r, int32_t page) {
  if (page < 1) return false;
  int64_t end = (static_cast<int64_t>(page) + 1) * r.f->rowSize;
  return end <= r.indexSize;
}

// A data record that lies within the data file.
bool RecordInFile(const ReplayFiles& r, int32_t n) {
  if (n < 1) return false;
  int64_t end = (static_cast<int64_t>(n) + 1) * RecordLength(r.f);
  return end <= r.dataSize;
}

// Whether a header image record can belong to this Fileblock: the record
// length and number of keys of the DataHeader, the page size of a KeyHeader,
// counters that hold together, and a free list head within the file where
// the trailing value is to be written.
bool HeaderRecordFits(const ReplayFiles& r, int k, const uint8_t* image, int32_t v) {
  const FileblockDescriptor* f = r.f;
  if (k > f->keyCount) return false;
  const int32_t head = Get32(image + 0);
  const int32_t count = Get32(image + 4);
  const int32_t highest = Get32(image + 8);
  const int32_t size = Get32(image + 12);
  if (size != f->keys[k].size) return false;
  if (highest < 0 || count < 0 || count > highest) return false;
  if (head != -1 && (head < 1 || head > highest)) return false;
  if (k == 0) {
    if (Get32(image + 16) != f->keyCount) return false;
    if ((static_cast<int64_t>(highest) + 1) * size > r.dataSize) return false;
    if (v != kNoAllocation && !RecordInFile(r, head)) return false;
    return true;
  }
  const int32_t root = Get32(image + 16);
  if (root < 0 || root > highest || Get32(image + 22) < 0) return false;
  if ((static_cast<int64_t>(highest) + 1) * f->rowSize > r.indexSize) return false;
  if (v != kNoAllocation) {
    // The page the operation took off the list, and the head after it.
    if (!PageInFile(r, head)) return false;
    if (v != -1 && (v < 1 || v > highest)) return false;
  }
  return true;
}

// A header image record: the number the operation took off a free list goes
// back to the list (V into its first 4 bytes), then the header gets its
// image back, in memory and on disk.
bool ReplayHeader(const ReplayFiles& r, int k, const uint8_t* image, int32_t v) {
  FileblockDescriptor* f = r.f;
  KeyInfo& ki = f->keys[k];
  if (v != kNoAllocation) {
    ki.freeHead = v;
    PutFreeNumber(f, static_cast<uint16_t>(k), Get32(image + 0));
    if (!EngineOk) return false;
  }
  ApplyHeaderImage(f, k, image);
  HeaderWrite(f, k, 0);
  if (!EngineOk) return false;
  ki.headerDirty = 0;
  ki.headerChanged = 1;
  return true;
}

// The items of a page image: key lengths within the key's, children within
// its pages.
bool PageImageFits(const PageBuffer* b, const KeyInfo& ki) {
  int count = PageCount(b);
  int32_t left = PageLeftChild(b);
  if (left < 0 || left > ki.highest) return false;
  for (int i = 1; i <= count; ++i) {
    const uint8_t* item = PageItem(b, i);
    if (ItemKeyLength(item) > ki.keyLength) return false;
    int32_t child = ItemChild(item);
    if (child < 0 || child > ki.highest) return false;
  }
  return true;
}

enum class Step { kNext, kEnd, kFail };

// A page image record of count items at offset: read into the least
// recently used buffer, checked, written back to its page.
Step ReplayPage(const ReplayFiles& r, int32_t offset, int count, int32_t* length) {
  FileblockDescriptor* f = r.f;
  if (offset + 4 > r.logSize) return Step::kEnd;
  uint8_t kb[2];
  ReadAt(f->dialogFile, offset + 2, 2, kb);
  if (!EngineOk) return Step::kFail;
  const int k = Get16(kb);
  if (k < 1 || k > f->keyCount) return Step::kFail;
  const KeyInfo& ki = f->keys[k];
  const int32_t used = 6 + count * (ki.keyLength + 9);
  *length = used + 8;
  if (offset + *length > r.logSize) return Step::kEnd;  // cut off by a crash
  PageBuffer* b = PageBind(f, static_cast<uint16_t>(k), 0);
  if (b == nullptr) return Step::kFail;
  ReadAt(f->dialogFile, offset, *length, b->image);
  if (!EngineOk) {
    PageRelease(b);
    return Step::kFail;
  }
  const int32_t page = Get32(b->image + used);
  std::memcpy(b->image + 2, b->image + used + 4, 4);  // the leftmost child
  ExpandImage(b->image, ki.keyLength);
  if (page > ki.highest || !PageInFile(r, page) || !PageImageFits(b, ki)) {
    PageRelease(b);
    return Step::kFail;
  }
  b->node->page = page;
  PageWrite(b, true);
  PageRelease(b);
  return EngineOk ? Step::kNext : Step::kFail;
}

// Replays the records from offset 1 until the end marker or the end of the
// file; false when a record fails.
bool ReplayRecords(ReplayFiles& r) {
  FileblockDescriptor* f = r.f;
  int32_t offset = 1;
  for (;;) {
    if (offset + 2 > r.logSize) return true;  // the end of the file
    uint8_t tb[2];
    ReadAt(f->dialogFile, offset, 2, tb);
    if (!EngineOk) return false;
    const int tag = Get16(tb);
    if (tag == kEndMarker) return true;
    if (tag == kHeaderImageTag) {
      if (offset + kHeaderRecordSize > r.logSize) return true;  // cut off
      uint8_t rec[kHeaderRecordSize];
      ReadAt(f->dialogFile, offset, kHeaderRecordSize, rec);
      if (!EngineOk) return false;
      const int k = Get16(rec + 2);
      const int32_t v = Get32(rec + 30);
      if (!HeaderRecordFits(r, k, rec + 4, v)) return false;
      if (!ReplayHeader(r, k, rec + 4, v)) return false;
      offset += kHeaderRecordSize;
      continue;
    }
    if (tag >= 1 && tag <= kItemsPerPage) {
      int32_t length = 0;
      Step s = ReplayPage(r, offset, tag, &length);
      if (s == Step::kEnd) return true;
      if (s == Step::kFail) return false;
      offset += length;
      continue;
    }
    return false;  // no record of this engine
  }
}

bool Replay(FileblockDescriptor* f) {
  StatusReset();
  DropPages(f);
  uint8_t zero = 0;
  WriteAt(f->dialogFile, 0, 1, &zero);
  if (!EngineOk) return Fail(kErrRepairFailed);
  ReplayFiles r{f, 0, 0, 0};
  // The end of the log is the end of the file: a read inside it that fails
  // is a failure of the replay, never taken for the end.
  r.logSize = DosFileSize(f->dialogFile);
  if (EngineOk) r.dataSize = DosFileSize(f->dataFile);
  if (EngineOk && f->keyCount > 0) r.indexSize = DosFileSize(f->indexFile);
  if (!EngineOk) return Fail(kErrRepairFailed);
  if (!ReplayRecords(r)) return Fail(kErrRepairFailed);
  // Whether the log ended at its end marker or at the end of the file (as a
  // log left by a crash does), what was restored reaches the disk before
  // the log is emptied.
  if (!SharedOnNetwork(f)) {
    if (f->keys[0].headerDirty || !f->saveMode) {
      HeaderWrite(f, 0, 0);
      if (!EngineOk) return Fail(kErrRepairFailed);
      f->keys[0].headerDirty = 0;
      f->keys[0].headerChanged = 1;
    }
    if (!CommitFile(f, f->dataFile)) return Fail(kErrRepairFailed);
    if (f->keyCount > 0 && !CommitFile(f, f->indexFile)) return Fail(kErrRepairFailed);
  }
  if (!DialogReset(f)) return Fail(kErrRepairFailed);
  // The headers as the disk now holds them: a change made in memory that
  // never reached the log (nor the disk) is dropped with the rest.
  for (int k = 0; k <= f->keyCount; ++k) {
    HeaderRead(f, k);
    if (!EngineOk) return Fail(kErrRepairFailed);
    f->keys[k].headerDirty = 0;
    f->keys[k].cursorValid = 0;
  }
  return true;
}

}  // namespace

bool DialogRepair(FileblockDescriptor* f) {
  if (f->readOnly) return Fail(kErrNoRepairReadOnly);
  if (Replay(f)) return true;
  // What the replay restored before it failed is unknown: this open never
  // declares the Fileblock clean. The flag on disk is left alone, so that
  // the log it keeps can be replayed by the next open.
  f->halfChanged = 1;
  return false;
}

}  // namespace engine
