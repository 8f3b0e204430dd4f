// The disk cache for files opened in compatibility mode (see platform.h).
//
// A cached file is held as blocks of kDiskCacheBlockSize bytes. A block in
// the cache always holds the file's bytes as the program last wrote them
// (read in whole when the file already had bytes there, zeros past the end),
// and remembers the range of bytes changed since it was last written back.
// Only that range reaches the file, so the file's bytes and length on disk
// become exactly those that every write would have left, and bytes past the
// file's length are never written.
//
// The order in which changes reach the file is that of the program's own
// barriers: a Commit writes back every file's changes before the file is
// synced, and so do the calls that change names. Between barriers changes
// reach the file in any order (evictions, the limit of changes per file), as
// a disk's own cache or a power loss would reorder them anyway, except for
// the bytes of an ordered write-back (WriteBack): their blocks stay in the
// cache, in a list of their own, and go out in its order ahead of every
// block that may hold a later change, so that no kill leaves a later change
// without them. Many updates of records that lie close together so reach
// the file in a few writes, instead of a few writes each.
//
// The engine keeps its crash rules on top of this: the write that marks a
// Fileblock modified is committed before anything else of it is written,
// and its close commits every other change before it writes the clean flag.
#include "platform/disk_cache.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/console_internal.h"

namespace platform {

namespace {

constexpr int64_t kBlock = kDiskCacheBlockSize;
// The system copies a write into its page cache a page at a time, in order:
// a write cut short by a kill has reached the file up to a page boundary.
constexpr int64_t kSystemPage = 4096;
// The longest single write of a write-back (adjacent changed blocks).
constexpr uint32_t kMostBlocksPerWrite = 32;

bool IsCompatibilityMode(uint8_t access) { return (access & 0x70) != kShareDenyNone; }

std::vector<CachingEnv*>& Instances() {
  static std::vector<CachingEnv*>* all = new std::vector<CachingEnv*>;
  return *all;
}

// Before a fork every change reaches its file, so that parent and child
// start from the same disk; the child forgets the parent's blocks.
// The console lines waiting for them go out before the fork too, or the
// child would show them again.
void BeforeFork() {
  for (CachingEnv* c : Instances()) c->WriteBackAll();
  ReleaseConsole();
}
void InChild() {
  for (CachingEnv* c : Instances()) c->DropAll();
  ConsoleAfterFork();
}
// Whatever a program leaves open reaches its file at the end, and every
// console line is shown.
void AtExit() {
  for (CachingEnv* c : Instances()) c->WriteBackAll();
  ReleaseConsole();
}

void RegisterInstance(CachingEnv* c) {
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    pthread_atfork(BeforeFork, nullptr, InChild);
    std::atexit(AtExit);
  }
  Instances().push_back(c);
}

void UnregisterInstance(CachingEnv* c) {
  auto& all = Instances();
  all.erase(std::remove(all.begin(), all.end(), c), all.end());
}

}  // namespace

CachingEnv::CachingEnv(Env* base) : CachingEnv(base, Options()) {}

CachingEnv::CachingEnv(Env* base, Options options) : EnvWrapper(base), options_(options) {
  if (options_.blocks < 2) options_.blocks = 2;
  ring_.newer = ring_.older = &ring_;
  RegisterInstance(this);
}

CachingEnv::~CachingEnv() {
  UnregisterInstance(this);
  WriteBackAll();
  DropAll();
  for (File* f : files_) delete f;
  for (Block* b : free_) {
    delete[] b->data;
    delete b;
  }
}

void CachingEnv::Register(Handle h, File* f, bool canRead, bool canWrite) {
  if (static_cast<size_t>(h) >= handles_.size()) handles_.resize(static_cast<size_t>(h) + 1);
  handles_[static_cast<size_t>(h)] = {f, canRead, canWrite};
  f->handles.push_back(h);
}

CachingEnv::File* CachingEnv::NewFile(int64_t size) {
  File* f = new File;
  f->diskSize = f->size = f->reservedEnd = size;
  f->serial = ++serial_;
  files_.push_back(f);
  return f;
}

void CachingEnv::Unlink(Block* b) {
  b->newer->older = b->older;
  b->older->newer = b->newer;
}

void CachingEnv::Touch(Block* b) {
  if (ring_.older == b) return;
  Unlink(b);
  b->older = ring_.older;
  b->newer = &ring_;
  ring_.older->newer = b;
  ring_.older = b;
}

void CachingEnv::Release(Block* b) {
  File* f = b->file;
  if (b->dirty()) Dirtied(f, -1);
  f->blocks.erase(b->index);
  if (f->last == b) f->last = nullptr;
  Unorder(b);
  Unlink(b);
  b->file = nullptr;
  b->lo = b->hi = 0;
  --blockCount_;
  free_.push_back(b);
}

void CachingEnv::ReleaseAll(File* f) {
  std::vector<Block*> all;
  all.reserve(f->blocks.size());
  for (auto& e : f->blocks) all.push_back(e.second);
  for (Block* b : all) Release(b);
}

void CachingEnv::GiveBack(Block* b) {
  b->file = nullptr;
  --blockCount_;
  free_.push_back(b);
}

CachingEnv::Block* CachingEnv::TakeFreeBlock() {
  if (blockCount_ >= options_.blocks) {
    Block* victim = ring_.newer;  // the least recently used
    ++stats_.evictions;
    if (victim->dirty()) WriteBackBlock(victim);
    // A failed write-back has dropped the victim with its file's blocks.
    if (victim->file != nullptr) Release(victim);
  }
  Block* b;
  if (!free_.empty()) {
    b = free_.back();
    free_.pop_back();
  } else {
    b = new Block;
    b->data = new uint8_t[kBlock];
  }
  ++blockCount_;
  return b;
}

CachingEnv::Block* CachingEnv::GetBlock(File* f, int64_t index, uint32_t wlo, uint32_t whi,
                                        int* err) {
  if (f->last != nullptr && f->last->index == index) {
    ++stats_.hits;
    Touch(f->last);
    return f->last;
  }
  auto it = f->blocks.find(index);
  if (it != f->blocks.end()) {
    ++stats_.hits;
    Touch(it->second);
    f->last = it->second;
    return it->second;
  }
  ++stats_.misses;
  Block* b = TakeFreeBlock();
  if (f->error != 0) {  // the eviction failed a write-back of this file
    GiveBack(b);
    *err = f->error;
    return nullptr;
  }
  const int64_t start = index * kBlock;
  uint32_t onDisk = 0;
  if (start < f->diskSize)
    onDisk = static_cast<uint32_t>(std::min<int64_t>(kBlock, f->diskSize - start));
  uint32_t got = 0;
  if (onDisk > 0 && !(wlo == 0 && whi >= onDisk)) {
    int64_t at = 0;
    int rc = target()->Seek(f->handles.front(), start, kSeekStart, &at);
    if (rc == kDosOk) rc = target()->Read(f->handles.front(), b->data, onDisk, &got);
    if (rc != kDosOk) {
      GiveBack(b);
      *err = rc;
      return nullptr;
    }
  }
  if (got < kBlock) std::memset(b->data + got, 0, static_cast<size_t>(kBlock - got));
  b->file = f;
  b->index = index;
  b->lo = b->hi = 0;
  b->older = ring_.older;
  b->newer = &ring_;
  ring_.older->newer = b;
  ring_.older = b;
  f->blocks.emplace(index, b);
  f->last = b;
  return b;
}

void CachingEnv::Fail(File* f, int error) {
  ++stats_.failures;
  if (f->error == 0) f->error = error;
  ReleaseAll(f);
}

int CachingEnv::WriteChanges(File* f, int64_t start, const uint8_t* data, uint32_t n) {
  ++stats_.writeBacks;
  int64_t at = 0;
  uint32_t done = 0;
  int rc = target()->Seek(f->handles.front(), start, kSeekStart, &at);
  if (rc == kDosOk) rc = target()->Write(f->handles.front(), data, n, &done);
  if (rc == kDosOk && done < n) rc = kDosWriteFault;
  if (rc != kDosOk) {
    Fail(f, kDosWriteFault);
    return kDosWriteFault;
  }
  f->diskSize = std::max(f->diskSize, start + n);
  writtenAhead_ += n;
  // The disk is started on what has piled up, so that it writes while the
  // program goes on instead of all at the Commit.
  f->unstarted += n;
  if (f->unstarted >= kDiskCacheWriteOutStep) {
    f->unstarted = 0;
    target()->StartWriteOut(f->handles.front());
  }
  return kDosOk;
}

int CachingEnv::WriteBlockNow(Block* b) {
  File* f = b->file;
  if (f->error != 0) return f->error;
  int rc = WriteChanges(f, b->index * kBlock + b->lo, b->data + b->lo, b->hi - b->lo);
  if (rc != kDosOk) return rc;
  ++stats_.blocksWritten;
  b->lo = b->hi = 0;
  Dirtied(f, -1);
  Unorder(b);
  return kDosOk;
}

int CachingEnv::WriteBackBlock(Block* b) {
  if (!ordered_.empty()) {
    const int place = OrderedPlace(b->file, b->index);
    const int rc = WriteOrdered(place >= 0 ? static_cast<size_t>(place) + 1 : ordered_.size());
    if (place >= 0) return rc;
    // A failure failed the file it hit: b's own file goes on if it was another.
    if (b->file == nullptr || b->file->error != 0) return rc != kDosOk ? rc : kDosWriteFault;
  }
  return WriteBlockNow(b);
}

int CachingEnv::OrderedPlace(const File* f, int64_t index) const {
  for (size_t i = 0; i < ordered_.size(); ++i)
    if (ordered_[i].block->file == f && ordered_[i].block->index == index)
      return static_cast<int>(i);
  return -1;
}

void CachingEnv::Unorder(Block* b) {
  if (!b->ordered) return;
  b->ordered = false;
  for (size_t i = 0; i < ordered_.size(); ++i)
    if (ordered_[i].block == b) {
      ordered_.erase(ordered_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

int CachingEnv::WriteOrdered(size_t n) {
  int first = kDosOk;
  // Taken off the front one at a time: a failed write drops its file's
  // blocks, and those of the list with them.
  while (n > 0 && !ordered_.empty()) {
    Block* b = ordered_.front().block;
    --n;
    if (!b->dirty()) {
      Unorder(b);
      continue;
    }
    const int rc = WriteBlockNow(b);  // takes it off the list, or drops it
    if (rc != kDosOk && first == kDosOk) first = rc;
    Unorder(b);  // a file failed before: its block stays, off the list
  }
  return first;
}

int CachingEnv::WriteBackFile(File* f) {
  if (f->error != 0) return f->error;
  // The ordered blocks of every file go first.
  if (!ordered_.empty()) {
    WriteAllOrdered();
    if (f->error != 0) return f->error;
  }
  if (f->dirty == 0) {
    f->dirtied.clear();
    return kDosOk;
  }
  // The blocks that became dirty since the last write-back of the file:
  // those still dirty and still the file's (a block written back alone or
  // given to another file meanwhile drops out; one dirtied twice comes
  // once).
  std::vector<Block*> dirty;
  dirty.reserve(f->dirty);
  for (Block* b : f->dirtied)
    if (b->file == f && b->dirty()) dirty.push_back(b);
  f->dirtied.clear();
  std::sort(dirty.begin(), dirty.end(),
            [](const Block* a, const Block* b) { return a->index < b->index; });
  dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
  size_t i = 0;
  while (i < dirty.size()) {
    // A run of adjacent blocks changed up to their edges is one write.
    size_t j = i + 1;
    while (j < dirty.size() && j - i < kMostBlocksPerWrite &&
           dirty[j]->index == dirty[j - 1]->index + 1 && dirty[j - 1]->hi == kBlock &&
           dirty[j]->lo == 0)
      ++j;
    if (j == i + 1) {
      int rc = WriteBlockNow(dirty[i]);
      if (rc != kDosOk) return rc;
      i = j;
      continue;
    }
    const int64_t start = dirty[i]->index * kBlock + dirty[i]->lo;
    staging_.clear();
    for (size_t k = i; k < j; ++k)
      staging_.insert(staging_.end(), dirty[k]->data + dirty[k]->lo, dirty[k]->data + dirty[k]->hi);
    int rc = WriteChanges(f, start, staging_.data(), static_cast<uint32_t>(staging_.size()));
    if (rc != kDosOk) return rc;
    stats_.blocksWritten += j - i;
    for (size_t k = i; k < j; ++k) {
      dirty[k]->lo = dirty[k]->hi = 0;
      Dirtied(f, -1);
    }
    i = j;
  }
  return kDosOk;
}

int CachingEnv::WriteBackAll() {
  const int first = WriteBackFiles();
  writtenAhead_ = 0;
  // The console lines that waited for these changes can be shown now.
  ReleaseWrittenBack();
  return first;
}

int CachingEnv::WriteBackFiles() {
  int first = WriteAllOrdered();
  // Files in the order they were opened: the data file of a Fileblock
  // before its index file, as the engine opens them.
  std::vector<File*> order(files_);
  std::sort(order.begin(), order.end(),
            [](const File* a, const File* b) { return a->serial < b->serial; });
  for (File* f : order) {
    if (f->error != 0 || f->dirty == 0) continue;
    int rc = WriteBackFile(f);
    if (rc != kDosOk && first == kDosOk) first = rc;
  }
  return first;
}

void CachingEnv::DropAll() {
  for (File* f : files_) ReleaseAll(f);
  for (Ordered& o : ordered_) o.block->ordered = false;
  ordered_.clear();
}

void CachingEnv::Forget() {
  WriteBackAll();
  DropAll();
  for (File* f : files_) {
    int64_t size = 0;
    if (f->error == 0 && target()->FileSize(f->handles.front(), &size) == kDosOk)
      f->diskSize = f->size = size;
  }
}

void CachingEnv::DropBlocksFrom(File* f, int64_t length) {
  std::vector<Block*> gone;
  for (auto& e : f->blocks) {
    Block* b = e.second;
    const int64_t start = b->index * kBlock;
    if (start >= length) {
      gone.push_back(b);
    } else if (start + kBlock > length) {
      // Past the new end the file reads as zeros if it grows again.
      const uint32_t cut = static_cast<uint32_t>(length - start);
      std::memset(b->data + cut, 0, static_cast<size_t>(kBlock - cut));
      if (b->dirty() && b->hi > cut) {
        b->hi = cut;
        if (b->lo >= b->hi) {
          b->lo = b->hi = 0;
          Dirtied(f, -1);
          Unorder(b);
        }
      }
    }
  }
  for (Block* b : gone) Release(b);
}

void CachingEnv::MaybeForget(File* f) {
  if (!f->handles.empty()) return;
  ReleaseAll(f);
  files_.erase(std::remove(files_.begin(), files_.end(), f), files_.end());
  delete f;
}

int CachingEnv::Create(const std::string& name, Handle* out) {
  WriteBackAll();
  int rc = target()->Create(name, out);
  if (rc != kDosOk) return rc;
  if (*out < 0 || *out > 65535) return rc;  // a handle the table cannot hold
  Register(*out, NewFile(0), true, true);
  return rc;
}

int CachingEnv::Open(const std::string& name, uint8_t access, Handle* out) {
  int rc = target()->Open(name, access, out);
  if (rc != kDosOk || !IsCompatibilityMode(access)) return rc;
  if (*out < 0 || *out > 65535) return rc;
  // A write-only open goes uncached: a write into part of a block would
  // have to read the rest of the block in through a handle that cannot read.
  const uint8_t mode = access & 0x07;
  if (mode == kAccessWrite) return rc;
  int64_t size = 0;
  if (target()->FileSize(*out, &size) != kDosOk) return rc;  // goes uncached
  Register(*out, NewFile(size), true, mode != kAccessRead);
  return rc;
}

int CachingEnv::Close(Handle h) {
  const HandleInfo* info = Find(h);
  if (info == nullptr) return target()->Close(h);
  File* f = info->file;
  int kept = WriteBackFile(f);
  handles_[static_cast<size_t>(h)] = HandleInfo();
  f->handles.erase(std::remove(f->handles.begin(), f->handles.end(), h), f->handles.end());
  int rc = target()->Close(h);
  MaybeForget(f);
  ReleaseWrittenBack();
  return kept != kDosOk ? kept : rc;
}

int CachingEnv::Read(Handle h, void* buf, uint32_t count, uint32_t* done) {
  const HandleInfo* info = Find(h);
  if (info == nullptr) return target()->Read(h, buf, count, done);
  *done = 0;
  File* f = info->file;
  if (f->error != 0) return f->error;
  if (!info->canRead) return kDosAccessDenied;
  uint8_t* p = static_cast<uint8_t*>(buf);
  int64_t pos = f->pos;
  const int64_t end = std::min<int64_t>(pos + count, f->size);
  while (pos < end) {
    const int64_t index = pos / kBlock;
    const uint32_t off = static_cast<uint32_t>(pos - index * kBlock);
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(kBlock - off, end - pos));
    int err = 0;
    Block* b = BlockFor(f, index, 0, 0, &err);
    if (b == nullptr) return err;
    std::memcpy(p, b->data + off, n);
    p += n;
    pos += n;
    *done += n;
    f->pos = pos;
  }
  return kDosOk;
}

// Space for a write that ends at `end` past what is on disk or reserved.
// When the disk is full, *count is cut to what fits in the space the file
// has (as a DOS write on a full disk ends short).
void CachingEnv::ReserveFor(File* f, Handle h, int64_t end, uint32_t* count) {
  const int64_t have = std::max(f->diskSize, f->reservedEnd);
  if (end <= have || !f->canReserve) return;
  const int64_t chunk = options_.reserveChunk;
  const int64_t reserveTo = (end + chunk / 2 + chunk - 1) / chunk * chunk;
  ++stats_.reservations;
  int rc = target()->Reserve(h, have, reserveTo - have);
  if (rc == kDosOk) {
    f->reservedEnd = reserveTo;
    return;
  }
  if (rc == kDosDiskFull) {
    rc = target()->Reserve(h, have, end - have);
    if (rc == kDosOk) {
      f->reservedEnd = end;
      return;
    }
  }
  if (rc == kDosInvalidFunction) {
    f->canReserve = false;  // the file system cannot reserve: write-back shows it
    return;
  }
  // A full disk, or one that failed: only what fits in the file's space.
  const int64_t room = have - f->pos;
  *count = room > 0 ? static_cast<uint32_t>(std::min<int64_t>(room, *count)) : 0;
}

int CachingEnv::Truncate(File* f, Handle h) {
  int rc = WriteBackFile(f);  // the ordered blocks of every file first
  if (rc != kDosOk) return rc;
  int64_t at = 0;
  uint32_t done = 0;
  rc = target()->Seek(h, f->pos, kSeekStart, &at);
  if (rc == kDosOk) rc = target()->Write(h, "", 0, &done);
  if (rc != kDosOk) {
    // The length may or may not have changed: take it from the file.
    int64_t size = 0;
    if (target()->FileSize(h, &size) == kDosOk) {
      DropBlocksFrom(f, std::min(size, f->size));
      f->diskSize = f->size = size;
    }
    return rc;
  }
  DropBlocksFrom(f, std::min(f->pos, f->size));
  f->diskSize = f->size = f->pos;
  f->reservedEnd = std::min(f->reservedEnd, f->pos);
  return kDosOk;
}

int CachingEnv::Write(Handle h, const void* buf, uint32_t count, uint32_t* done) {
  const HandleInfo* info = Find(h);
  if (info == nullptr) {
    // An uncached file's change reaches the system at once: after the
    // ordered blocks.
    WriteAllOrdered();
    return target()->Write(h, buf, count, done);
  }
  *done = 0;
  File* f = info->file;
  if (f->error != 0) return f->error;
  if (!info->canWrite) return kDosAccessDenied;
  if (count == 0) return Truncate(f, h);
  int64_t end = f->pos + count;
  if (end > f->diskSize && end > f->reservedEnd) {
    ReserveFor(f, h, end, &count);
    end = f->pos + count;
  }
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  int64_t pos = f->pos;
  while (pos < end) {
    const int64_t index = pos / kBlock;
    const uint32_t off = static_cast<uint32_t>(pos - index * kBlock);
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(kBlock - off, end - pos));
    int err = 0;
    Block* b = BlockFor(f, index, off, off + n, &err);
    if (b == nullptr) return err;
    // A change to an ordered block must stay behind every ordered byte: it
    // joins the last one where a write of the block cut short at a page
    // boundary cannot carry it without them; otherwise the ordered blocks
    // up to this one go out first (b stays in the cache, written back).
    if (b->ordered && !(ordered_.back().block == b &&
                        ordered_.back().end <= (pos / kSystemPage + 1) * kSystemPage)) {
      WriteOrdered(static_cast<size_t>(OrderedPlace(f, index)) + 1);
      if (f->error != 0) return f->error;
    }
    std::memcpy(b->data + off, p, n);
    if (!b->dirty()) {
      b->lo = off;
      b->hi = off + n;
      Dirtied(f, 1);
      f->dirtied.push_back(b);
    } else {
      b->lo = std::min(b->lo, off);
      b->hi = std::max(b->hi, off + n);
    }
    p += n;
    pos += n;
    *done += n;
    f->pos = pos;
    if (pos > f->size) f->size = pos;
  }
  if (static_cast<uint64_t>(f->dirty) * kBlock >= options_.dirtyLimit ||
      writtenAhead_ >= options_.dirtyLimit) {
    // Every file's changes, so that the console lines waiting for them go
    // out too. A write-back of this file that fails now fails this write:
    // it did not reach the file.
    WriteBackAll();
    if (f->error != 0) {
      *done = 0;
      return f->error;
    }
  }
  return kDosOk;
}

int CachingEnv::Seek(Handle h, int64_t offset, SeekOrigin origin, int64_t* newpos) {
  const HandleInfo* info = Find(h);
  if (info == nullptr) return target()->Seek(h, offset, origin, newpos);
  File* f = info->file;
  if (f->error != 0) return f->error;
  int64_t base;
  switch (origin) {
    case kSeekStart: base = 0; break;
    case kSeekCurrent: base = f->pos; break;
    case kSeekEnd: {
      int rc = FileSize(h, &base);
      if (rc != kDosOk) return rc;
      break;
    }
    default: return kDosInvalidFunction;
  }
  const int64_t p = base + offset;
  if (p < 0) return kDosSeekError;
  f->pos = p;
  if (newpos) *newpos = p;
  return kDosOk;
}

int CachingEnv::FileSize(Handle h, int64_t* size) {
  const HandleInfo* info = Find(h);
  if (info == nullptr) return target()->FileSize(h, size);
  File* f = info->file;
  int rc = WriteBackFile(f);
  if (rc != kDosOk) return rc;
  rc = target()->FileSize(h, size);
  if (rc != kDosOk) return rc;
  if (*size != f->size) {
    // Changed behind this open's back (it cannot be, with the file held
    // exclusively, unless by hand): the file's own length counts.
    DropBlocksFrom(f, std::min(*size, f->size));
    f->diskSize = f->size = *size;
  }
  return kDosOk;
}

int CachingEnv::Commit(Handle h) {
  const HandleInfo* info = Find(h);
  if (info != nullptr && info->file->error != 0) return info->file->error;
  WriteBackAll();
  if (info != nullptr && info->file->error != 0) return info->file->error;
  return target()->Commit(h);
}

void CachingEnv::StartWriteOut(Handle h) {
  // A failed write-back is the next Commit's to report.
  WriteBackAll();
  target()->StartWriteOut(h);
}

int CachingEnv::Duplicate(Handle h, Handle* out) {
  const HandleInfo* info = Find(h);
  if (info == nullptr) return target()->Duplicate(h, out);
  File* f = info->file;
  const bool canRead = info->canRead, canWrite = info->canWrite;
  int rc = WriteBackFile(f);
  if (rc != kDosOk) {
    *out = kNoHandle;
    return rc;
  }
  rc = target()->Duplicate(h, out);
  if (rc == kDosOk && *out >= 0 && *out <= 65535) Register(*out, f, canRead, canWrite);
  return rc;
}

int CachingEnv::Delete(const std::string& name) {
  WriteBackAll();
  return target()->Delete(name);
}

int CachingEnv::Rename(const std::string& from, const std::string& to) {
  WriteBackAll();
  return target()->Rename(from, to);
}

int CachingEnv::RenameUnsynced(const std::string& from, const std::string& to) {
  WriteBackAll();
  return target()->RenameUnsynced(from, to);
}

int CachingEnv::WriteBack(Handle h, int64_t start, uint32_t length) {
  const HandleInfo* info = Find(h);
  if (info == nullptr) return target()->WriteBack(h, start, length);
  ++stats_.orderedWriteBacks;
  File* f = info->file;
  if (f->error != 0) return f->error;
  // The blocks that hold the bytes join the ordered ones (bytes already
  // written back have reached the system). A block that is one already
  // keeps its place: every change it holds came before the blocks after it
  // were ordered, or it would have gone out then.
  const int64_t end = start + length;
  for (int64_t index = start / kBlock; length > 0 && index * kBlock < end; ++index) {
    auto it = f->blocks.find(index);
    if (it == f->blocks.end() || !it->second->dirty()) continue;
    Block* b = it->second;
    const int64_t stop = std::min(end, (index + 1) * kBlock);
    if (!b->ordered) {
      b->ordered = true;
      ordered_.push_back({b, stop});
    } else {
      Ordered& o = ordered_[static_cast<size_t>(OrderedPlace(f, index))];
      o.end = std::max(o.end, stop);
    }
  }
  return target()->WriteBack(h, start, length);
}

namespace {

bool g_changeAhead = false;
size_t g_aheadMark = 0;  // console bytes held when the change began

bool AnyDirty() {
  for (const CachingEnv* c : Instances())
    if (c->DirtyBlocks() > 0) return true;
  return false;
}

}  // namespace

void DiskCacheChangeAhead(bool on) {
  g_changeAhead = on;
  g_aheadMark = ConsoleHeldBytes();
  if (!on) ReleaseWrittenBack();
}

void ReleaseWrittenBack() {
  if (AnyDirty()) return;
  // The lines of a change under way wait for its end; those before it
  // report what has been written back.
  ReleaseConsole(g_changeAhead ? g_aheadMark : ConsoleHeldBytes());
}

int CachingEnv::CacheWhileLocked(Handle h, bool on) {
  const HandleInfo* info = Find(h);
  if (on) {
    if (info != nullptr || h < 0 || h > 65535) return kDosOk;
    int64_t size = 0;
    if (target()->FileSize(h, &size) != kDosOk) return kDosOk;  // stays uncached
    Register(h, NewFile(size), true, true);
    return kDosOk;
  }
  if (info == nullptr) return target()->CacheWhileLocked(h, false);
  File* f = info->file;
  const int kept = f->error != 0 ? f->error : WriteBackFile(f);
  handles_[static_cast<size_t>(h)] = HandleInfo();
  f->handles.erase(std::remove(f->handles.begin(), f->handles.end(), h), f->handles.end());
  MaybeForget(f);
  ReleaseWrittenBack();
  return kept;
}

bool DiskCacheHoldsChanges() {
  if (g_changeAhead) return true;
  for (const CachingEnv* c : Instances())
    if (c->DirtyBlocks() > 0) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The program's Env: the cache in front of the real one, or the real one.
// ---------------------------------------------------------------------------
namespace {

bool g_cacheOn = true;
bool g_writeBackAtEntry = false;
Env* g_current = nullptr;

CachingEnv* g_cache = nullptr;  // made at its first use; lives to the end

CachingEnv* TheCache() {
  if (g_cache == nullptr) g_cache = new CachingEnv(DefaultEnv());
  return g_cache;
}

Env* StartEnv() { return g_cacheOn ? static_cast<Env*>(TheCache()) : DefaultEnv(); }

}  // namespace

Env* CurrentEnv() {
  if (!g_current) g_current = StartEnv();
  return g_current;
}

Env* SetEnv(Env* env) {
  Env* prev = CurrentEnv();
  g_current = env ? env : StartEnv();
  return prev;
}

void SetDiskCache(bool on) {
  if (on == g_cacheOn) return;
  const bool atStart = g_current == nullptr || g_current == StartEnv();
  if (!on && g_cache != nullptr) g_cache->WriteBackAll();
  g_cacheOn = on;
  if (atStart) g_current = StartEnv();
}

bool DiskCacheOn() { return g_cacheOn; }

int DiskCacheWriteBackAll() {
  int first = kDosOk;
  for (CachingEnv* c : Instances()) {
    int rc = c->WriteBackAll();
    if (rc != kDosOk && first == kDosOk) first = rc;
  }
  return first;
}

void DiskCacheForget() {
  for (CachingEnv* c : Instances()) c->Forget();
}

void SetDiskCacheWriteBackAtEntry(bool on) { g_writeBackAtEntry = on; }

void DiskCacheEntryEnd() {
  if (g_writeBackAtEntry) DiskCacheWriteBackAll();
}

DiskCacheStats GetDiskCacheStats() { return TheCache()->stats(); }

}  // namespace platform
