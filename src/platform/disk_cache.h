// The disk cache as an Env in front of another one (platform.h says what it
// does). The program's own cache stands in front of the real Env; tests build
// one in front of a FaultEnv to fail or cut off its write-backs.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/env_wrapper.h"
#include "platform/platform.h"

namespace platform {

class CachingEnv : public EnvWrapper {
 public:
  struct Options {
    uint32_t blocks = kDiskCacheBlocks;          // capacity, in blocks
    uint32_t dirtyLimit = kDiskCacheDirtyLimit;  // changed bytes per file
    uint32_t reserveChunk = 256 * 1024;          // space reserved at a time
  };
  explicit CachingEnv(Env* base);
  CachingEnv(Env* base, Options options);
  // Writes back what is left and lets go of the files' blocks (not of the
  // handles: they stay open in the Env below).
  ~CachingEnv() override;
  CachingEnv(const CachingEnv&) = delete;
  CachingEnv& operator=(const CachingEnv&) = delete;

  int Create(const std::string& name, Handle* out) override;
  int Open(const std::string& name, uint8_t access, Handle* out) override;
  int Close(Handle h) override;
  int Read(Handle h, void* buf, uint32_t count, uint32_t* done) override;
  int Write(Handle h, const void* buf, uint32_t count, uint32_t* done) override;
  int Seek(Handle h, int64_t offset, SeekOrigin origin, int64_t* newpos) override;
  int FileSize(Handle h, int64_t* size) override;
  int Commit(Handle h) override;
  void StartWriteOut(Handle h) override;
  int Duplicate(Handle h, Handle* out) override;
  int Delete(const std::string& name) override;
  int Rename(const std::string& from, const std::string& to) override;
  int RenameUnsynced(const std::string& from, const std::string& to) override;
  int WriteBack(Handle h, int64_t start, uint32_t length) override;
  int CacheWhileLocked(Handle h, bool on) override;

  // Every changed block of every file to its file; 0 or the DOS error of
  // the first write-back that failed.
  int WriteBackAll();
  // Forgets every block without writing it (a forked child: the blocks are
  // its parent's, already written back before the fork).
  void DropAll();
  // Writes back, forgets every block and takes every file's length from
  // the file again.
  void Forget();
  // Whether a handle goes through the cache.
  bool Caches(Handle h) const { return Find(h) != nullptr; }
  // Changed blocks waiting, over all files.
  uint32_t DirtyBlocks() const { return static_cast<uint32_t>(dirtyTotal_); }
  DiskCacheStats& stats() { return stats_; }

 private:
  struct File;
  struct Block {
    File* file = nullptr;
    int64_t index = 0;
    uint32_t lo = 0, hi = 0;  // changed bytes [lo, hi); clean when lo >= hi
    Block* newer = nullptr;   // least-recently-used ring
    Block* older = nullptr;
    uint8_t* data = nullptr;
    bool ordered = false;     // on the list of ordered blocks
    bool dirty() const { return lo < hi; }
  };
  struct File {
    std::vector<Handle> handles;  // every handle of the open (duplicates)
    int64_t pos = 0;              // shared by the handles, as DOS shares it
    int64_t diskSize = 0;         // what the file holds on disk
    int64_t size = 0;             // its length with the cached changes
    int64_t reservedEnd = 0;      // space reserved up to here
    bool canReserve = true;
    int error = 0;                // a write-back failed: every call fails
    uint32_t dirty = 0;           // changed blocks
    std::unordered_map<int64_t, Block*> blocks;
    std::vector<Block*> dirtied;  // became dirty since the last write-back
                                  // (some may be clean or another's now)
    Block* last = nullptr;        // the block used last (most calls stay in it)
    uint64_t serial = 0;          // order of opening, for write-back
    uint64_t unstarted = 0;       // written back since the disk was last started on it
  };
  struct HandleInfo {
    File* file = nullptr;
    bool canRead = false, canWrite = false;
  };

  const HandleInfo* Find(Handle h) const {
    if (h < 0 || static_cast<size_t>(h) >= handles_.size()) return nullptr;
    const HandleInfo& i = handles_[static_cast<size_t>(h)];
    return i.file ? &i : nullptr;
  }
  void Register(Handle h, File* f, bool canRead, bool canWrite);
  File* NewFile(int64_t size);
  // The block, read in when needed; [wlo, whi) is the part a write will
  // cover (it need not be read). nullptr with *err set when the read fails.
  Block* GetBlock(File* f, int64_t index, uint32_t wlo, uint32_t whi, int* err);
  // The same, taken at once from the block the file used last when it is
  // that one (most calls stay in it).
  Block* BlockFor(File* f, int64_t index, uint32_t wlo, uint32_t whi, int* err) {
    Block* b = f->last;
    if (b == nullptr || b->index != index) return GetBlock(f, index, wlo, whi, err);
    ++stats_.hits;
    if (ring_.older != b) Touch(b);
    return b;
  }
  Block* TakeFreeBlock();
  void Touch(Block* b);
  void Unlink(Block* b);
  void Release(Block* b);  // out of its file and the ring, to the free list
  void ReleaseAll(File* f);  // every block of the file
  // A block taken by TakeFreeBlock and not used, back to the free list.
  void GiveBack(Block* b);
  // Writes the file's changed blocks, adjacent ones as one write; a failure
  // marks the file failed and drops its blocks.
  int WriteBackFile(File* f);
  // One block's changes to its file, after the ordered blocks it must
  // follow (all of them, or those up to itself when it is one).
  int WriteBackBlock(Block* b);
  // The same without regard to the ordered blocks.
  int WriteBlockNow(Block* b);
  // Every file's changes, in the order of opening (without the console).
  int WriteBackFiles();
  // The first n ordered blocks to their files, in their order; 0 or the
  // DOS error of the first write that failed (its file is failed then).
  int WriteOrdered(size_t n);
  int WriteAllOrdered() { return WriteOrdered(ordered_.size()); }
  // The place of the block among the ordered ones, or -1.
  int OrderedPlace(const File* f, int64_t index) const;
  void Unorder(Block* b);
  // One write of changed bytes to the file at start; a failure marks the
  // file failed (kDosWriteFault) and drops its blocks.
  int WriteChanges(File* f, int64_t start, const uint8_t* data, uint32_t n);
  void Fail(File* f, int error);
  void DropBlocksFrom(File* f, int64_t length);
  int Truncate(File* f, Handle h);
  void ReserveFor(File* f, Handle h, int64_t end, uint32_t* count);
  void MaybeForget(File* f);
  // f->dirty and the count over all files together.
  void Dirtied(File* f, int delta) {
    f->dirty += delta;
    dirtyTotal_ += delta;
  }

  Options options_;
  std::vector<HandleInfo> handles_;
  std::vector<File*> files_;
  // The ring of blocks: ring_.older is the most recently used one, each
  // block's older the next less recently used, ring_.newer the least.
  Block ring_;
  uint32_t blockCount_ = 0;
  int64_t dirtyTotal_ = 0;  // changed blocks over all files
  std::vector<Block*> free_;
  std::vector<uint8_t> staging_;
  // The ordered blocks: each holds bytes of an ordered write-back (up to
  // `end`, a file position) that must reach the system before any change
  // made after it. They go out in this order, ahead of every other block;
  // a change made later joins one only where that keeps it behind them
  // (the last one, where a write of the block cut short cannot carry the
  // change without them), and otherwise sends them out first.
  struct Ordered {
    Block* block;
    int64_t end;
  };
  std::vector<Ordered> ordered_;
  // Bytes written back since everything was last written back (the console
  // lines wait for that): at the limit of changes everything goes, so that
  // no more than that many bytes of changes reach the files ahead of the
  // lines that report them.
  uint64_t writtenAhead_ = 0;
  uint64_t serial_ = 0;
  DiskCacheStats stats_;
};

}  // namespace platform
