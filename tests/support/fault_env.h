// A forwarding Env that injects faults, for tests of error paths on real
// files: fail the Nth call of a kind (or of any kind), fail the Nth read of
// one file, fail the Nth truncation (a write of 0 bytes), write only part of
// the Nth write, simulate a full disk, a crash at the Nth cut point (from
// there on the calls report success and nothing reaches the disk), or a
// power loss that also throws away what was written since each file's last
// commit and the name changes since each directory's last sync; and record
// the sequence of writes and commits. Test support: it is built into the
// test programs only (lm_testsupport), never into the product.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/disk_cache.h"
#include "platform/env_wrapper.h"
#include "platform/platform.h"

namespace platform {

// kTruncate counts the writes of 0 bytes (which set a file's length); they
// count as kWrite too.
// kRename counts Rename and RenameUnsynced; kSyncDir counts SyncDirectory
// (the sync inside a Rename is not a call of its own).
enum class FaultOp { kRead, kWrite, kCommit, kLock, kOpen, kCreate, kClose,
                     kDelete, kRename, kSize, kUnlock, kSeek, kDuplicate,
                     kTruncate, kSyncDir, kReserve, kCount };

// The calls a crash is counted between (a bit set). Writes, a write of 0
// bytes (which sets the file length) included, are the usual cut points;
// commits, creates, renames, deletes and directory syncs can be counted too.
// A crash at a cut point falls before that call: it has no effect. A Rename
// is two cut points, the rename and then the sync of its directory: a crash
// at the second one finds the rename made and not yet synced.
enum CutPoint : unsigned {
  kCutWrite = 1u << 0,
  kCutCommit = 1u << 1,
  kCutCreate = 1u << 2,
  kCutRename = 1u << 3,
  kCutDelete = 1u << 4,
  kCutDirSync = 1u << 5,
  kCutEvery = (1u << 6) - 1,
};

// What a power loss keeps of the writes made since each file's last commit.
enum class PowerLoss { kNone, kDropAll, kDropRandom };

// One write or commit, as recorded by StartTrace.
struct TraceEntry {
  FaultOp op;        // kWrite (length 0: the file length set to offset) or kCommit
  std::string file;  // the name the file was opened or created with
  int64_t offset;    // writes: where the write went
  uint32_t length;   // writes: bytes written
};

class FaultEnv : public EnvWrapper {
 public:
  explicit FaultEnv(Env* base);

  // The nth call (1-based, counted from now) of op fails with the DOS error.
  // For kRead/kWrite a dosError of 0 means: transfer nothing (a short
  // transfer, as a full disk gives a write; for a read it looks like the end
  // of the file). For kTruncate a dosError of 0 leaves the length as it was
  // and reports success.
  void FailNth(FaultOp op, int n, int dosError);
  // Every call of op from the nth on fails with the DOS error (0 for reads
  // and writes: short transfers).
  void FailFrom(FaultOp op, int n, int dosError);
  // The nth read (1-based, counted from now) of the file `name` fails with
  // the DOS error, by default what a failing disk gives (kDosReadFault).
  // `name` matches a file opened or created under a name that ends with it
  // (letter case ignored) at the start of a name component, so "KOR.IX"
  // names the index file in any directory; only files opened or created
  // through this Env are known by name. One such rule at a time.
  void FailNthReadOf(const std::string& name, int n, int dosError = kDosReadFault);
  // A full disk from the nth write on (1-based, counted from now): a write
  // transfers only the bytes that fit within the file's current length or
  // the space reserved for it before (a write inside the file still
  // succeeds), a write of 0 bytes that would lengthen the file fails with
  // kDosDiskFull, and so does a Reserve made once the next write would be
  // the nth.
  void DiskFullFrom(int n);
  // The nth write transfers only `bytes` bytes (fewer than asked).
  void ShortWriteNth(int n, uint32_t bytes);
  // Writes after the nth one are dropped (reported as done, never made);
  // commits, deletes and renames then succeed without effect. Everything
  // else still reaches the disk. n = 0: every write from now on is dropped.
  void CrashAfterWrites(int n);
  // Runs fn just before the nth call of op (counted from now) goes on, as
  // something another process does at that moment; the calls fn makes pass
  // this layer too.
  void BeforeNth(FaultOp op, int n, std::function<void()> fn);
  bool crashed() const;
  void Reset();  // no faults; counts start again
  int calls(FaultOp op) const;  // calls of op seen since the last Reset

  // The nth call of any kind (1-based, counted from now) fails as a failing
  // disk fails it: a read with kDosReadFault, a write transfers nothing, any
  // other call (a write of 0 bytes too) returns 31 (general failure). With
  // `from`, so does every later call (a disk that is gone).
  void FailNthCall(int n, bool from = false);
  int totalCalls() const;  // calls of every kind since the last Reset

  // A crash at cut point n + 1 (counted from now over the kinds in
  // cutPoints): from there on writes are dropped as by CrashAfterWrites,
  // commits, renames, deletes and directory syncs succeed without effect,
  // and a create gives a handle of a file that has no name (it reads as
  // empty; the directory stays as it was). CrashAfterWrites(n) is
  // CrashAfter(n, kCutWrite).
  void CrashAfter(int n, unsigned cutPoints = kCutWrite);
  // The same crash as a power loss. At the crash every file loses the
  // writes made since its last commit (from now on), all of them or, with
  // kDropRandom, a random subset drawn from seed (the others stay, as a disk
  // that wrote some blocks of its cache and not others); and every directory
  // loses the name changes made in it since its last sync (a Rename syncs
  // its directories; creates and deletes do not): all of them, or with
  // kDropRandom a random subset, together with every later change of the
  // same names (a disk keeps the changes of one name in their order). A
  // create lost takes its file away, a delete lost brings the file back
  // with what it held, a rename lost gives the file its old name back; a
  // file keeps what it had committed across its renames. A create that
  // empties an existing file counts as lasting at once.
  void PowerLossAfter(int n, PowerLoss mode, uint32_t seed = 0,
                      unsigned cutPoints = kCutWrite);
  // The crash (or power loss) armed by CrashAfter or PowerLossAfter comes
  // now, whatever the count.
  void CrashNow() { Crash(); }
  // Cut points seen since the crash was armed.
  int cuts() const { return cuts_; }
  // Writes that the power loss threw away, and that it kept.
  int lostWrites() const { return lost_; }
  int keptWrites() const { return kept_; }
  // Name changes that the power loss undid, and that it kept.
  int lostNameChanges() const { return lostNames_; }
  int keptNameChanges() const { return keptNames_; }

  // Runs fn at the crash (after a power loss has done its undoing), inside
  // the call that met the cut point: a test that looks only at the disk as
  // the crash left it can end the program there.
  void OnCrash(std::function<void()> fn) { onCrash_ = std::move(fn); }

  // Runs fn just before the nth call of any kind (1-based, counted from
  // now; a write of 0 bytes is one call) goes on.
  void BeforeNthCall(int n, std::function<void()> fn);

  // Commits and directory syncs succeed (and count as such for the power
  // loss) without asking the system to sync: loops of thousands of runs
  // need not wait for the disk.
  void SkipSync(bool on) { skipSync_ = on; }

  // Records every write and commit from now on.
  void StartTrace();
  const std::vector<TraceEntry>& trace() const { return trace_; }

  int Create(const std::string& name, Handle* out) override;
  int Open(const std::string& name, uint8_t access, Handle* out) override;
  int Close(Handle h) override;
  int Read(Handle h, void* buf, uint32_t count, uint32_t* done) override;
  int Write(Handle h, const void* buf, uint32_t count, uint32_t* done) override;
  int Seek(Handle h, int64_t offset, SeekOrigin origin, int64_t* newpos) override;
  int FileSize(Handle h, int64_t* size) override;
  int Commit(Handle h) override;
  int Duplicate(Handle h, Handle* out) override;
  int Delete(const std::string& name) override;
  int Rename(const std::string& from, const std::string& to) override;
  int RenameUnsynced(const std::string& from, const std::string& to) override;
  int SyncDirectory(const std::string& name) override;
  int Lock(Handle h, int64_t start, int64_t length) override;
  int Unlock(Handle h, int64_t start, int64_t length) override;
  int Reserve(Handle h, int64_t start, int64_t length) override;

 private:
  struct Rule {
    int n = 0;          // 0 = none
    bool from = false;  // every call from n on
    int dosError = 0;
  };
  // A write since the last commit of its file, as the power loss undoes it.
  struct Pending {
    int64_t offset;
    std::string data;  // bytes written (empty with `truncate`)
    std::string old;   // bytes that were there (truncate: those cut off)
    int64_t oldSize;
    bool truncate;     // a write of 0 bytes: the length set to offset
  };
  // Returns true and sets *err when the current call of op is to fail.
  bool Hit(FaultOp op, int* err);
  // Counts a cut point of the kind; true when the crash has come (now or
  // before).
  bool Cut(unsigned kind);
  void Crash();
  std::string FileOf(Handle h) const;
  int64_t PositionOf(Handle h);
  struct FileWrites {
    std::string name;  // as the file was opened
    std::vector<Pending> writes;
  };
  void Undo(const FileWrites& file);
  // A name change since the last sync of its directories.
  struct NameChange {
    enum Kind { kCreated, kDeleted, kRenamed } kind;
    std::string name;  // the name created or deleted, the new name of a rename
    std::string from;  // the old name of a rename
    std::string bytes;           // a deleted file's last contents
    FileWrites writes;           // a deleted file's writes since its last commit
    std::vector<std::string> unsynced;  // directories (keys) still to be synced
  };
  // Whether name changes are being recorded (a power loss is armed).
  bool TrackingNames() const;
  int RenameStep(const std::string& from, const std::string& to);
  int SyncStep(const std::string& name);
  void Synced(const std::string& dirKey);
  void UndoNameChanges();
  void Renamed(const std::string& from, const std::string& to);

  int counts_[static_cast<int>(FaultOp::kCount)] = {};
  Rule rules_[static_cast<int>(FaultOp::kCount)];
  int shortWriteN_ = 0;
  uint32_t shortWriteBytes_ = 0;
  int crashAfter_ = 0;
  bool crashed_ = false;
  std::string readFile_;
  int readFileN_ = 0;
  int readFileCount_ = 0;
  int readFileError_ = 0;
  int beforeN_[static_cast<int>(FaultOp::kCount)] = {};
  std::function<void()> before_[static_cast<int>(FaultOp::kCount)];
  int diskFullN_ = 0;
  int total_ = 0;
  Rule anyRule_;
  bool anyHit_ = false;  // the failing call was the any-kind rule's
  unsigned cutMask_ = kCutWrite;
  int cuts_ = 0;
  bool crashArmed_ = false;
  PowerLoss powerLoss_ = PowerLoss::kNone;
  std::mt19937 rng_;
  int lost_ = 0, kept_ = 0;
  int lostNames_ = 0, keptNames_ = 0;
  std::vector<NameChange> nameChanges_;  // in their order
  int beforeAnyN_ = 0;
  std::function<void()> beforeAny_;
  int sinks_ = 0;  // files made without a name after the crash
  std::function<void()> onCrash_;
  // Open handle -> the name it was opened with (FileOf: "#" and the handle
  // for one opened before this Env was installed).
  std::map<Handle, std::string> names_;
  std::map<Handle, int64_t> reserved_;  // space reserved through the handle
  std::map<std::string, FileWrites> pending_;  // by file, whatever the case
  bool tracing_ = false;
  std::vector<TraceEntry> trace_;
  bool skipSync_ = false;
};

// Installs a FaultEnv in front of the current Env for the life of the object.
class ScopedFaultEnv {
 public:
  ScopedFaultEnv() : fault_(CurrentEnv()), prev_(SetEnv(&fault_)) {}
  ~ScopedFaultEnv() { SetEnv(prev_); }
  FaultEnv* operator->() { return &fault_; }
  FaultEnv& env() { return fault_; }

 private:
  FaultEnv fault_;
  Env* prev_;
};

// A FaultEnv below a disk cache of its own, both in front of the real Env,
// installed for the life of the object: the faults meet the cache's
// write-backs (and its reads and reservations), not the program's calls.
class ScopedFaultsBelowCache {
 public:
  explicit ScopedFaultsBelowCache(CachingEnv::Options options = CachingEnv::Options())
      : fault_(DefaultEnv()), cache_(&fault_, options), prev_(SetEnv(&cache_)) {}
  ~ScopedFaultsBelowCache() { SetEnv(prev_); }
  FaultEnv* operator->() { return &fault_; }
  FaultEnv& faults() { return fault_; }
  CachingEnv& cache() { return cache_; }

 private:
  FaultEnv fault_;
  CachingEnv cache_;
  Env* prev_;
};

}  // namespace platform
