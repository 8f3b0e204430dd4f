// The save-mode log of the running operation: its records built, kept in
// memory and written to the dialog file before anything they protect is
// written over; and the frame that ends every protected operation with an
// empty dialog file or a replay (replay.cc).
#include "engine/sharing/savelog.h"

#include <cstring>

#include "base/byte_order.h"
#include "engine/core/pool.h"
#include "engine/sharing/sharing.h"

namespace engine {

namespace {

// One operation logs each object once: at most 30 pages (the logged list of
// a key operation) and its header images: one, and two more for every
// further page a KeyAdd takes off the free list (one per level and the new
// root), or the two of a RecordDelete.
constexpr int32_t kLogCapacity =
    30 * kPageImageSize + (2 * kMaxHeight + 3) * kHeaderRecordSize;

// The engine runs one operation at a time, so one log serves every
// Fileblock. Byte i of the log lies at offset 1 + i of the dialog file.
uint8_t logBytes[kLogCapacity];
int32_t logSize = 0;       // bytes of the log
int32_t logWritten = 0;    // of them, written to the dialog file
int32_t logCommitted = 0;  // of them, committed
FileblockDescriptor* logOwner = nullptr;

void LogStart(FileblockDescriptor* f) {
  logOwner = f;
  logSize = logWritten = logCommitted = 0;
}

void LogForget() {
  logOwner = nullptr;
  logSize = logWritten = logCommitted = 0;
}

// Puts the whole log of the call back into the dialog file and commits it,
// as far as that goes: its first part is there already (the same bytes), its
// rest may never have been written, or emptying the file may have cut it.
// Failures are left to the replay, which reads what the file holds.
void LogRewrite(FileblockDescriptor* f) {
  if (logOwner != f || logSize == 0) return;
  WriteAt(f->dialogFile, 1, logSize, logBytes);
  if (EngineOk && !SharedOnNetwork(f)) DialogCommit(f, true);
  StatusReset();
}

// Replays the dialog file's log after a failed call; on failure the log is
// left for the next call (or the next open) to replay.
bool Rollback(FileblockDescriptor* f) {
  if (f->replayPending) f->halfChanged = f->halfChangedBeforeReplay;
  const uint8_t half = f->halfChanged;
  LogRewrite(f);
  bool ok = DialogRepair(f);
  ClearLogged();
  if (ok) {
    f->replayPending = 0;
    LogForget();
  } else {
    f->replayPending = 1;
    f->halfChangedBeforeReplay = half;
  }
  return ok;
}

}  // namespace

bool LogAppend(FileblockDescriptor* f, const uint8_t* bytes, int32_t length) {
  if (logOwner != f) LogStart(f);
  // Cannot happen within the limits of a tree; refused rather than
  // overrun, and the call is rolled back with what was logged.
  if (length < 0 || logSize + length > kLogCapacity) return Fail(kErrFileWrite);
  std::memcpy(logBytes + logSize, bytes, static_cast<size_t>(length));
  logSize += length;
  return true;
}

bool LogHeader(FileblockDescriptor* f, int k, const uint8_t image[kHeaderImageSize],
               int32_t v) {
  uint8_t record[kHeaderRecordSize];
  base::Put16(record, kHeaderImageTag);
  base::Put16(record + 2, static_cast<uint16_t>(k));
  std::memcpy(record + 4, image, kHeaderImageSize);
  base::Put32(record + 30, v);
  return LogAppend(f, record, kHeaderRecordSize);
}

void LogPage(PageBuffer* b) {
  BufferNode* node = b->node;
  FileblockDescriptor* f = node->owner;
  if (f == nullptr) return;
  const int count = base::Get16(b->image);
  // Only a page of a tree has a before-image (a record's tag is its count).
  if (count < 1 || count > kItemsPerPage) {
    Fail(kErrFileDefect);
    return;
  }
  const int keyLength = f->keys[node->key].keyLength;
  uint8_t* image = b->image;
  PackImage(image, keyLength);
  uint8_t left[4];
  std::memcpy(left, image + 2, 4);
  const int32_t used = 6 + count * (keyLength + 9);
  base::Put16(image + 2, node->key);
  base::Put32(image + used, node->page);  // the 8 bytes of scratch after the items
  std::memcpy(image + used + 4, left, 4);
  const bool ok = LogAppend(f, image, used + 8);
  std::memcpy(image + 2, left, 4);
  ExpandImage(image, keyLength);
  if (ok) node->logged = 1;
}

bool LogFlush(FileblockDescriptor* f) {
  if (logOwner != f) return true;  // nothing logged for f
  if (logWritten < logSize) {
    WriteAt(f->dialogFile, 1 + logWritten, logSize - logWritten, logBytes + logWritten);
    if (!EngineOk) return false;
    logWritten = logSize;
  }
  if (SharedOnNetwork(f) || logCommitted == logWritten) return true;
  if (!DialogCommit(f, true)) return false;
  logCommitted = logWritten;
  return true;
}

bool RepairIfPending(FileblockDescriptor* f) {
  // A replay that succeeds leaves EngineOk true; one that fails, its code.
  return !f->replayPending || Rollback(f);
}

bool SaveBegin(FileblockDescriptor* f) {
  if (!RepairIfPending(f)) return false;
  LogStart(f);
  return true;
}

void SaveDrop(FileblockDescriptor* f) {
  if (logOwner == f && logWritten > 0) {
    // Records reached the dialog file after all: empty it as after a change.
    bool ok = EngineOk;
    int16_t code = EngineError;
    StatusReset();
    SaveEnd(f, 0);
    if (EngineOk) {
      EngineOk = ok;
      EngineError = code;
    }
    return;
  }
  if (logOwner == f) LogForget();
  ClearLogged();
}

void SaveEnd(FileblockDescriptor* f, int16_t failCode) {
  if (EngineOk) {
    if (DialogReset(f)) {
      LogForget();
      ClearLogged();
      return;
    }
  }
  // The call failed, or its end could not be made durable: undo it.
  StatusReset();
  if (Rollback(f)) {
    if (failCode != 0) Fail(failCode);
  }
}

}  // namespace engine
