// A forwarding Env that injects faults, for tests of error paths on real
// files: fail the Nth call of a kind, fail the Nth read of one file, fail the
// Nth truncation (a write of 0 bytes), write only part of the Nth write, or
// simulate a crash that drops every write after the Nth (the calls report
// success, nothing reaches the disk).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/platform.h"

namespace platform {

// kTruncate counts the writes of 0 bytes (which set a file's length); they
// count as kWrite too.
enum class FaultOp { kRead, kWrite, kCommit, kLock, kOpen, kCreate, kClose,
                     kDelete, kRename, kSize, kUnlock, kSeek, kDuplicate,
                     kTruncate, kCount };

class FaultEnv : public Env {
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
  // transfers only the bytes that fit within the file's current length (a
  // write inside the file still succeeds), and a write of 0 bytes that would
  // lengthen the file fails with kDosDiskFull.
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
  int Lock(Handle h, int64_t start, int64_t length) override;
  int Unlock(Handle h, int64_t start, int64_t length) override;
  IoCounters& Counters() override;

 private:
  struct Rule {
    int n = 0;          // 0 = none
    bool from = false;  // every call from n on
    int dosError = 0;
  };
  // Returns true and sets *err when the current call of op is to fail.
  bool Hit(FaultOp op, int* err);

  Env* base_;
  int counts_[static_cast<int>(FaultOp::kCount)] = {};
  Rule rules_[static_cast<int>(FaultOp::kCount)];
  // The file of each open handle, for the reads of one file.
  std::map<Handle, std::string> names_;
  std::string readFile_;
  int readFileN_ = 0;
  int readFileCount_ = 0;
  int readFileError_ = 0;
  int beforeN_[static_cast<int>(FaultOp::kCount)] = {};
  std::function<void()> before_[static_cast<int>(FaultOp::kCount)];
  int diskFullN_ = 0;
  int shortWriteN_ = 0;
  uint32_t shortWriteBytes_ = 0;
  int crashAfter_ = 0;
  bool crashed_ = false;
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

}  // namespace platform
