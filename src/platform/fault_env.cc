// Fault injection in front of another Env (normally the real one).
#include "platform/fault_env.h"

#include <algorithm>

namespace platform {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// name ends with tail, letter case ignored, at the start of a component.
bool NameEndsWith(const std::string& name, const std::string& tail) {
  if (tail.empty() || tail.size() > name.size()) return false;
  size_t at = name.size() - tail.size();
  for (size_t i = 0; i < tail.size(); ++i)
    if (Lower(name[at + i]) != Lower(tail[i])) return false;
  return at == 0 || name[at - 1] == '/' || name[at - 1] == '\\' || name[at - 1] == ':';
}

}  // namespace

FaultEnv::FaultEnv(Env* base) : base_(base) {}

void FaultEnv::Reset() {
  for (int i = 0; i < static_cast<int>(FaultOp::kCount); ++i) {
    counts_[i] = 0;
    rules_[i] = Rule();
    beforeN_[i] = 0;
    before_[i] = nullptr;
  }
  readFile_.clear();
  readFileN_ = readFileCount_ = readFileError_ = 0;
  diskFullN_ = 0;
  shortWriteN_ = 0;
  shortWriteBytes_ = 0;
  crashAfter_ = 0;
  crashed_ = false;
}

void FaultEnv::FailNth(FaultOp op, int n, int dosError) {
  int i = static_cast<int>(op);
  rules_[i].n = counts_[i] + n;
  rules_[i].from = false;
  rules_[i].dosError = dosError;
}

void FaultEnv::FailFrom(FaultOp op, int n, int dosError) {
  int i = static_cast<int>(op);
  rules_[i].n = counts_[i] + n;
  rules_[i].from = true;
  rules_[i].dosError = dosError;
}

void FaultEnv::FailNthReadOf(const std::string& name, int n, int dosError) {
  readFile_ = name;
  readFileCount_ = 0;
  readFileN_ = n;
  readFileError_ = dosError;
}

void FaultEnv::DiskFullFrom(int n) {
  diskFullN_ = counts_[static_cast<int>(FaultOp::kWrite)] + n;
}

void FaultEnv::ShortWriteNth(int n, uint32_t bytes) {
  shortWriteN_ = counts_[static_cast<int>(FaultOp::kWrite)] + n;
  shortWriteBytes_ = bytes;
}

void FaultEnv::CrashAfterWrites(int n) {
  crashAfter_ = counts_[static_cast<int>(FaultOp::kWrite)] + n;
  crashed_ = false;
  if (n <= 0) crashed_ = true;
}

void FaultEnv::BeforeNth(FaultOp op, int n, std::function<void()> fn) {
  int i = static_cast<int>(op);
  beforeN_[i] = counts_[i] + n;
  before_[i] = std::move(fn);
}

bool FaultEnv::crashed() const { return crashed_; }

int FaultEnv::calls(FaultOp op) const { return counts_[static_cast<int>(op)]; }

bool FaultEnv::Hit(FaultOp op, int* err) {
  int i = static_cast<int>(op);
  if (beforeN_[i] == counts_[i] + 1 && before_[i]) {
    std::function<void()> fn = std::move(before_[i]);
    before_[i] = nullptr;
    beforeN_[i] = 0;
    fn();
  }
  int c = ++counts_[i];
  const Rule& r = rules_[i];
  if (r.n <= 0) return false;
  if (c == r.n || (r.from && c > r.n)) {
    *err = r.dosError;
    return true;
  }
  return false;
}

int FaultEnv::Create(const std::string& name, Handle* out) {
  int err;
  if (Hit(FaultOp::kCreate, &err)) {
    *out = kNoHandle;
    return err;
  }
  int rc = base_->Create(name, out);
  if (rc == kDosOk) names_[*out] = name;
  return rc;
}

int FaultEnv::Open(const std::string& name, uint8_t access, Handle* out) {
  int err;
  if (Hit(FaultOp::kOpen, &err)) {
    *out = kNoHandle;
    return err;
  }
  int rc = base_->Open(name, access, out);
  if (rc == kDosOk) names_[*out] = name;
  return rc;
}

int FaultEnv::Close(Handle h) {
  names_.erase(h);
  int err;
  if (Hit(FaultOp::kClose, &err)) {
    // The handle is released all the same, as a failing close does.
    base_->Close(h);
    return err;
  }
  return base_->Close(h);
}

int FaultEnv::Read(Handle h, void* buf, uint32_t count, uint32_t* done) {
  int err;
  if (Hit(FaultOp::kRead, &err)) {
    *done = 0;
    return err;
  }
  if (readFileN_ > 0) {
    auto it = names_.find(h);
    if (it != names_.end() && NameEndsWith(it->second, readFile_) &&
        ++readFileCount_ == readFileN_) {
      *done = 0;
      return readFileError_;
    }
  }
  return base_->Read(h, buf, count, done);
}

int FaultEnv::Write(Handle h, const void* buf, uint32_t count, uint32_t* done) {
  int err;
  bool fail = Hit(FaultOp::kWrite, &err);
  if (count == 0 && Hit(FaultOp::kTruncate, &err)) fail = true;
  int c = counts_[static_cast<int>(FaultOp::kWrite)];
  if (crashed_ || (crashAfter_ > 0 && c > crashAfter_)) {
    crashed_ = true;
    *done = count;  // reported as made, never made
    return kDosOk;
  }
  if (fail) {
    *done = 0;
    return err;
  }
  if (diskFullN_ > 0 && c >= diskFullN_) {
    int64_t pos = 0, size = 0;
    if (base_->Seek(h, 0, kSeekCurrent, &pos) == kDosOk &&
        base_->FileSize(h, &size) == kDosOk) {
      if (count == 0 && pos > size) return kDosDiskFull;
      if (pos + count > size) {
        uint32_t room = pos < size ? static_cast<uint32_t>(size - pos) : 0;
        *done = 0;
        return room > 0 ? base_->Write(h, buf, room, done) : kDosOk;
      }
    }
  }
  if (shortWriteN_ > 0 && c == shortWriteN_) {
    uint32_t part = std::min(count, shortWriteBytes_);
    int rc = part > 0 ? base_->Write(h, buf, part, done) : kDosOk;
    if (part == 0) *done = 0;
    return rc;
  }
  return base_->Write(h, buf, count, done);
}

int FaultEnv::Seek(Handle h, int64_t offset, SeekOrigin origin, int64_t* newpos) {
  int err;
  if (Hit(FaultOp::kSeek, &err)) return err;
  return base_->Seek(h, offset, origin, newpos);
}

int FaultEnv::FileSize(Handle h, int64_t* size) {
  int err;
  if (Hit(FaultOp::kSize, &err)) return err;
  return base_->FileSize(h, size);
}

int FaultEnv::Commit(Handle h) {
  int err;
  if (Hit(FaultOp::kCommit, &err)) return err;
  if (crashed_) return kDosOk;
  return base_->Commit(h);
}

int FaultEnv::Duplicate(Handle h, Handle* out) {
  int err;
  if (Hit(FaultOp::kDuplicate, &err)) {
    *out = kNoHandle;
    return err;
  }
  int rc = base_->Duplicate(h, out);
  auto it = names_.find(h);
  if (rc == kDosOk && it != names_.end()) names_[*out] = it->second;
  return rc;
}

int FaultEnv::Delete(const std::string& name) {
  int err;
  if (Hit(FaultOp::kDelete, &err)) return err;
  if (crashed_) return kDosOk;
  return base_->Delete(name);
}

int FaultEnv::Rename(const std::string& from, const std::string& to) {
  int err;
  if (Hit(FaultOp::kRename, &err)) return err;
  if (crashed_) return kDosOk;
  return base_->Rename(from, to);
}

int FaultEnv::Lock(Handle h, int64_t start, int64_t length) {
  int err;
  if (Hit(FaultOp::kLock, &err)) return err;
  return base_->Lock(h, start, length);
}

int FaultEnv::Unlock(Handle h, int64_t start, int64_t length) {
  int err;
  if (Hit(FaultOp::kUnlock, &err)) return err;
  return base_->Unlock(h, start, length);
}

IoCounters& FaultEnv::Counters() { return base_->Counters(); }

}  // namespace platform
