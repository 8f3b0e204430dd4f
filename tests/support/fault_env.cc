// Fault injection in front of another Env (normally the real one).
#include "support/fault_env.h"

#include <algorithm>
#include <cctype>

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

// Names are DOS names: one file, whatever the letter case.
std::string FileKey(const std::string& name) {
  std::string k = name;
  for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

// Where the last component of a DOS name begins.
size_t LastComponent(const std::string& name) {
  size_t cut = name.find_last_of("\\/:");
  return cut == std::string::npos ? 0 : cut + 1;
}

// The directory of a name, as a key ("" for the current directory).
std::string DirKey(const std::string& name) {
  std::string d = FileKey(name.substr(0, LastComponent(name)));
  for (char& c : d)
    if (c == '\\') c = '/';
  if (d.size() >= 2 && d[1] == ':') d.erase(0, 2);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (d == "./" || d == ".") d.clear();
  return d;
}

}  // namespace

FaultEnv::FaultEnv(Env* base) : EnvWrapper(base) {}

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
  total_ = 0;
  anyRule_ = Rule();
  cutMask_ = kCutWrite;
  cuts_ = 0;
  crashArmed_ = false;
  powerLoss_ = PowerLoss::kNone;
  lost_ = kept_ = 0;
  lostNames_ = keptNames_ = 0;
  pending_.clear();
  nameChanges_.clear();
  beforeAnyN_ = 0;
  beforeAny_ = nullptr;
  onCrash_ = nullptr;
  tracing_ = false;
  trace_.clear();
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

void FaultEnv::FailNthCall(int n, bool from) {
  anyRule_.n = total_ + n;
  anyRule_.from = from;
  anyRule_.dosError = kDosGeneralFailure;
}

int FaultEnv::totalCalls() const { return total_; }

void FaultEnv::ShortWriteNth(int n, uint32_t bytes) {
  shortWriteN_ = counts_[static_cast<int>(FaultOp::kWrite)] + n;
  shortWriteBytes_ = bytes;
}

void FaultEnv::CrashAfterWrites(int n) { CrashAfter(n, kCutWrite); }

void FaultEnv::CrashAfter(int n, unsigned cutPoints) {
  crashArmed_ = true;
  crashed_ = false;
  cutMask_ = cutPoints;
  cuts_ = 0;
  crashAfter_ = n;
  if (n <= 0) Crash();
}

void FaultEnv::PowerLossAfter(int n, PowerLoss mode, uint32_t seed, unsigned cutPoints) {
  powerLoss_ = mode;
  rng_.seed(seed);
  lost_ = kept_ = 0;
  lostNames_ = keptNames_ = 0;
  pending_.clear();
  nameChanges_.clear();
  CrashAfter(n, cutPoints);
}

void FaultEnv::BeforeNthCall(int n, std::function<void()> fn) {
  beforeAnyN_ = total_ + n;
  beforeAny_ = std::move(fn);
}

void FaultEnv::BeforeNth(FaultOp op, int n, std::function<void()> fn) {
  int i = static_cast<int>(op);
  beforeN_[i] = counts_[i] + n;
  before_[i] = std::move(fn);
}

bool FaultEnv::crashed() const { return crashed_; }

int FaultEnv::calls(FaultOp op) const { return counts_[static_cast<int>(op)]; }

void FaultEnv::StartTrace() {
  tracing_ = true;
  trace_.clear();
}

bool FaultEnv::Hit(FaultOp op, int* err) {
  int i = static_cast<int>(op);
  if (op != FaultOp::kTruncate && beforeAnyN_ == total_ + 1 && beforeAny_) {
    std::function<void()> fn = std::move(beforeAny_);
    beforeAny_ = nullptr;
    beforeAnyN_ = 0;
    fn();
  }
  if (beforeN_[i] == counts_[i] + 1 && before_[i]) {
    std::function<void()> fn = std::move(before_[i]);
    before_[i] = nullptr;
    beforeN_[i] = 0;
    fn();
  }
  int c = ++counts_[i];
  anyHit_ = false;
  // A truncation is one call, counted as its write.
  if (op != FaultOp::kTruncate) {
    int t = ++total_;
    if (anyRule_.n > 0 && (t == anyRule_.n || (anyRule_.from && t > anyRule_.n))) {
      anyHit_ = true;
      *err = op == FaultOp::kRead    ? kDosReadFault
             : op == FaultOp::kWrite ? kDosOk
                                     : anyRule_.dosError;
      return true;
    }
  }
  const Rule& r = rules_[i];
  if (r.n <= 0) return false;
  if (c == r.n || (r.from && c > r.n)) {
    *err = r.dosError;
    return true;
  }
  return false;
}

bool FaultEnv::Cut(unsigned kind) {
  if (crashed_) return true;
  if (!crashArmed_ || (cutMask_ & kind) == 0) return false;
  if (++cuts_ > crashAfter_) Crash();
  return crashed_;
}

std::string FaultEnv::FileOf(Handle h) const {
  auto it = names_.find(h);
  return it == names_.end() ? "#" + std::to_string(h) : it->second;
}

int64_t FaultEnv::PositionOf(Handle h) {
  int64_t pos = 0;
  target()->Seek(h, 0, kSeekCurrent, &pos);
  return pos;
}

// Puts a file back as its last commit left it, then (kDropRandom) makes the
// writes that the disk kept once more, in their order.
void FaultEnv::Undo(const FileWrites& file) {
  const std::vector<Pending>& writes = file.writes;
  const std::string key = FileKey(file.name);
  Handle h = kNoHandle;
  bool opened = false;
  for (const auto& e : names_)
    if (FileKey(e.second) == key) h = e.first;
  if (h == kNoHandle && file.name[0] == '#') h = std::stoi(file.name.substr(1));
  if (h == kNoHandle) {
    // Closed since: opened once more to put it back.
    if (target()->Open(file.name, kAccessReadWrite, &h) != kDosOk) return;
    opened = true;
  }
  const int64_t keepPos = PositionOf(h);
  int64_t at = 0;
  uint32_t done = 0;
  auto writeAt = [&](int64_t offset, const std::string& bytes) {
    target()->Seek(h, offset, kSeekStart, &at);
    target()->Write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
  };
  auto lengthTo = [&](int64_t size) {
    target()->Seek(h, size, kSeekStart, &at);
    target()->Write(h, "", 0, &done);
  };
  // Last write first, each one's old bytes put back; the length only once
  // at the end, to what it was before the first (a length in between only
  // decides bytes beyond that, which the last cut takes away).
  for (auto it = writes.rbegin(); it != writes.rend(); ++it)
    if (!it->old.empty()) writeAt(it->offset, it->old);
  if (!writes.empty()) {
    int64_t size = -1;
    target()->FileSize(h, &size);
    if (size != writes.front().oldSize) lengthTo(writes.front().oldSize);
  }
  if (powerLoss_ == PowerLoss::kDropRandom) {
    for (const Pending& w : writes) {
      if (rng_() % 2 == 0) {
        ++lost_;
        continue;
      }
      ++kept_;
      if (w.truncate)
        lengthTo(w.offset);
      else
        writeAt(w.offset, w.data);
    }
  } else {
    lost_ += static_cast<int>(writes.size());
  }
  target()->Seek(h, keepPos, kSeekStart, &at);
  if (opened) target()->Close(h);
}

bool FaultEnv::TrackingNames() const {
  return powerLoss_ != PowerLoss::kNone && crashArmed_ && !crashed_;
}

// The file follows its new name: its writes since the last commit, and the
// handles open on it.
void FaultEnv::Renamed(const std::string& from, const std::string& to) {
  auto it = pending_.find(FileKey(from));
  if (it != pending_.end()) {
    FileWrites fw = std::move(it->second);
    pending_.erase(it);
    fw.name = to;
    pending_[FileKey(to)] = std::move(fw);
  }
  for (auto& e : names_)
    if (FileKey(e.second) == FileKey(from)) e.second = to;
}

// Undoes the name changes that the power loss takes (last first), so that
// each one finds its names as the change left them.
void FaultEnv::UndoNameChanges() {
  const size_t n = nameChanges_.size();
  std::vector<bool> undo(n, powerLoss_ == PowerLoss::kDropAll);
  auto names = [&](size_t i) {
    std::vector<std::string> v{FileKey(nameChanges_[i].name)};
    if (nameChanges_[i].kind == NameChange::kRenamed) v.push_back(FileKey(nameChanges_[i].from));
    return v;
  };
  if (powerLoss_ == PowerLoss::kDropRandom) {
    for (size_t i = 0; i < n; ++i) undo[i] = rng_() % 2 == 0;
    // A change lost takes every later change of one of its names with it.
    for (size_t i = 0; i < n; ++i) {
      if (!undo[i]) continue;
      const std::vector<std::string> mine = names(i);
      for (size_t j = i + 1; j < n; ++j)
        for (const std::string& other : names(j))
          if (std::find(mine.begin(), mine.end(), other) != mine.end()) undo[j] = true;
    }
  }
  for (size_t k = n; k-- > 0;) {
    NameChange& c = nameChanges_[k];
    if (!undo[k]) {
      ++keptNames_;
      continue;
    }
    ++lostNames_;
    switch (c.kind) {
      case NameChange::kCreated:
        target()->Delete(c.name);
        pending_.erase(FileKey(c.name));
        break;
      case NameChange::kDeleted: {
        Handle h = kNoHandle;
        if (target()->Create(c.name, &h) == kDosOk) {
          uint32_t done = 0;
          if (!c.bytes.empty())
            target()->Write(h, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &done);
          target()->Close(h);
        }
        if (!c.writes.writes.empty()) {
          c.writes.name = c.name;
          pending_[FileKey(c.name)] = std::move(c.writes);
        }
        break;
      }
      case NameChange::kRenamed:
        target()->RenameUnsynced(c.name, c.from);
        Renamed(c.name, c.from);
        break;
    }
  }
  nameChanges_.clear();
}

void FaultEnv::Crash() {
  if (crashed_) return;
  crashed_ = true;
  if (powerLoss_ != PowerLoss::kNone) {
    UndoNameChanges();
    for (const auto& p : pending_) Undo(p.second);
    pending_.clear();
  }
  if (onCrash_) onCrash_();
}

void FaultEnv::Synced(const std::string& dirKey) {
  for (NameChange& c : nameChanges_)
    c.unsynced.erase(std::remove(c.unsynced.begin(), c.unsynced.end(), dirKey),
                     c.unsynced.end());
  nameChanges_.erase(std::remove_if(nameChanges_.begin(), nameChanges_.end(),
                                    [](const NameChange& c) { return c.unsynced.empty(); }),
                     nameChanges_.end());
}

int FaultEnv::Create(const std::string& name, Handle* out) {
  int err;
  if (Hit(FaultOp::kCreate, &err)) {
    *out = kNoHandle;
    return err;
  }
  if (Cut(kCutCreate)) {
    // After the crash: a file that never gets a name in its directory.
    const std::string sink =
        name.substr(0, LastComponent(name)) + ".FAULTSINK" + std::to_string(++sinks_);
    int rc = target()->Create(sink, out);
    if (rc == kDosOk) {
      target()->Delete(sink);
      names_[*out] = name;
    }
    return rc;
  }
  bool isNew = false;
  if (TrackingNames()) {
    Handle probe = kNoHandle;
    int p = target()->Open(name, kOpenSharedRead, &probe);
    if (p == kDosOk) target()->Close(probe);
    isNew = p == kDosFileNotFound;
  }
  int rc = target()->Create(name, out);
  if (rc == kDosOk) {
    names_[*out] = name;
    // A power loss does not bring back what the create cut off.
    pending_.erase(FileKey(name));
    if (isNew) {
      NameChange c{NameChange::kCreated, name, "", "", {}, {DirKey(name)}};
      nameChanges_.push_back(std::move(c));
    }
  }
  return rc;
}

int FaultEnv::Open(const std::string& name, uint8_t access, Handle* out) {
  int err;
  if (Hit(FaultOp::kOpen, &err)) {
    *out = kNoHandle;
    return err;
  }
  int rc = target()->Open(name, access, out);
  if (rc == kDosOk) names_[*out] = name;
  return rc;
}

int FaultEnv::Close(Handle h) {
  names_.erase(h);
  reserved_.erase(h);
  int err;
  if (Hit(FaultOp::kClose, &err)) {
    // The handle is released all the same, as a failing close does.
    target()->Close(h);
    return err;
  }
  return target()->Close(h);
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
  return target()->Read(h, buf, count, done);
}

int FaultEnv::Write(Handle h, const void* buf, uint32_t count, uint32_t* done) {
  int err;
  bool fail = Hit(FaultOp::kWrite, &err);
  const bool any = anyHit_;
  if (count == 0 && Hit(FaultOp::kTruncate, &err)) fail = true;
  int c = counts_[static_cast<int>(FaultOp::kWrite)];
  if (Cut(kCutWrite)) {
    *done = count;  // reported as made, never made
    return kDosOk;
  }
  if (fail) {
    *done = 0;
    // A write of 0 bytes sets the length: a failing disk cannot show as a
    // short transfer there.
    if (count == 0 && err == kDosOk && any) return kDosGeneralFailure;
    return err;
  }
  if (diskFullN_ > 0 && c >= diskFullN_) {
    int64_t pos = 0, size = 0;
    if (target()->Seek(h, 0, kSeekCurrent, &pos) == kDosOk &&
        target()->FileSize(h, &size) == kDosOk) {
      auto r = reserved_.find(h);
      if (count > 0 && r != reserved_.end() && r->second > size) size = r->second;
      if (count == 0 && pos > size) return kDosDiskFull;
      if (pos + count > size) {
        uint32_t room = pos < size ? static_cast<uint32_t>(size - pos) : 0;
        *done = 0;
        return room > 0 ? target()->Write(h, buf, room, done) : kDosOk;
      }
    }
  }
  const bool track = powerLoss_ != PowerLoss::kNone && crashArmed_;
  Pending p{};
  if (track || tracing_) p.offset = PositionOf(h);
  if (track) {
    target()->FileSize(h, &p.oldSize);
    int64_t end = count == 0 ? p.oldSize : std::min<int64_t>(p.offset + count, p.oldSize);
    if (end > p.offset) {
      p.old.resize(static_cast<size_t>(end - p.offset));
      uint32_t got = 0;
      int64_t at = 0;
      target()->Read(h, &p.old[0], static_cast<uint32_t>(p.old.size()), &got);
      p.old.resize(got);
      target()->Seek(h, p.offset, kSeekStart, &at);
    }
  }
  int rc;
  if (shortWriteN_ > 0 && c == shortWriteN_) {
    uint32_t part = std::min(count, shortWriteBytes_);
    rc = part > 0 ? target()->Write(h, buf, part, done) : kDosOk;
    if (part == 0) *done = 0;
  } else {
    rc = target()->Write(h, buf, count, done);
  }
  if (rc == kDosOk && (count == 0 || *done > 0)) {
    if (track) {
      p.truncate = count == 0;
      if (!p.truncate) p.data.assign(static_cast<const char*>(buf), *done);
      FileWrites& fw = pending_[FileKey(FileOf(h))];
      fw.name = FileOf(h);
      fw.writes.push_back(p);
    }
    if (tracing_) trace_.push_back({FaultOp::kWrite, FileOf(h), p.offset, *done});
  }
  return rc;
}

int FaultEnv::Seek(Handle h, int64_t offset, SeekOrigin origin, int64_t* newpos) {
  int err;
  if (Hit(FaultOp::kSeek, &err)) return err;
  return target()->Seek(h, offset, origin, newpos);
}

int FaultEnv::FileSize(Handle h, int64_t* size) {
  int err;
  if (Hit(FaultOp::kSize, &err)) return err;
  return target()->FileSize(h, size);
}

int FaultEnv::Commit(Handle h) {
  int err;
  if (Hit(FaultOp::kCommit, &err)) return err;
  if (Cut(kCutCommit)) return kDosOk;
  int rc = skipSync_ ? kDosOk : target()->Commit(h);
  if (rc == kDosOk) {
    pending_.erase(FileKey(FileOf(h)));
    if (tracing_) trace_.push_back({FaultOp::kCommit, FileOf(h), 0, 0});
  }
  return rc;
}

int FaultEnv::Duplicate(Handle h, Handle* out) {
  int err;
  if (Hit(FaultOp::kDuplicate, &err)) {
    *out = kNoHandle;
    return err;
  }
  int rc = target()->Duplicate(h, out);
  auto it = names_.find(h);
  if (rc == kDosOk && it != names_.end()) names_[*out] = it->second;
  return rc;
}

int FaultEnv::Delete(const std::string& name) {
  int err;
  if (Hit(FaultOp::kDelete, &err)) return err;
  if (Cut(kCutDelete)) return kDosOk;
  // What the file holds now, for a power loss that brings it back: read
  // through a handle open on it, else through an open of its own.
  bool keep = false;
  std::string bytes;
  if (TrackingNames()) {
    Handle h = kNoHandle;
    bool own = false;
    for (const auto& e : names_)
      if (FileKey(e.second) == FileKey(name)) h = e.first;
    if (h == kNoHandle) own = target()->Open(name, kOpenSharedRead, &h) == kDosOk;
    int64_t size = 0;
    if (h != kNoHandle && target()->FileSize(h, &size) == kDosOk) {
      const int64_t pos = PositionOf(h);
      int64_t at = 0;
      uint32_t got = 0;
      bytes.resize(static_cast<size_t>(size));
      target()->Seek(h, 0, kSeekStart, &at);
      keep = size == 0 || (target()->Read(h, &bytes[0], static_cast<uint32_t>(size), &got) ==
                               kDosOk &&
                           got == static_cast<uint32_t>(size));
      target()->Seek(h, pos, kSeekStart, &at);
    }
    if (own) target()->Close(h);
  }
  int rc = target()->Delete(name);
  if (rc == kDosOk) {
    auto it = pending_.find(FileKey(name));
    if (keep) {
      NameChange c{NameChange::kDeleted, name, "", std::move(bytes), {}, {DirKey(name)}};
      if (it != pending_.end()) c.writes = std::move(it->second);
      nameChanges_.push_back(std::move(c));
    }
    if (it != pending_.end()) pending_.erase(it);
  }
  return rc;
}

int FaultEnv::RenameStep(const std::string& from, const std::string& to) {
  int rc = target()->RenameUnsynced(from, to);
  if (rc != kDosOk) return rc;
  Renamed(from, to);
  if (TrackingNames()) {
    NameChange c{NameChange::kRenamed, to, from, "", {}, {DirKey(to)}};
    if (DirKey(from) != DirKey(to)) c.unsynced.push_back(DirKey(from));
    nameChanges_.push_back(std::move(c));
  }
  return kDosOk;
}

int FaultEnv::SyncStep(const std::string& name) {
  int rc = skipSync_ ? kDosOk : target()->SyncDirectory(name);
  if (rc == kDosOk) Synced(DirKey(name));
  return rc;
}

int FaultEnv::Rename(const std::string& from, const std::string& to) {
  int err;
  if (Hit(FaultOp::kRename, &err)) return err;
  if (Cut(kCutRename)) return kDosOk;
  int rc = RenameStep(from, to);
  if (rc != kDosOk) return rc;
  if (Cut(kCutDirSync)) return kDosOk;
  rc = SyncStep(to);
  if (rc == kDosOk && DirKey(from) != DirKey(to)) rc = SyncStep(from);
  return rc;
}

int FaultEnv::RenameUnsynced(const std::string& from, const std::string& to) {
  int err;
  if (Hit(FaultOp::kRename, &err)) return err;
  if (Cut(kCutRename)) return kDosOk;
  return RenameStep(from, to);
}

int FaultEnv::SyncDirectory(const std::string& name) {
  int err;
  if (Hit(FaultOp::kSyncDir, &err)) return err;
  if (Cut(kCutDirSync)) return kDosOk;
  return SyncStep(name);
}

int FaultEnv::Lock(Handle h, int64_t start, int64_t length) {
  int err;
  if (Hit(FaultOp::kLock, &err)) return err;
  return target()->Lock(h, start, length);
}

int FaultEnv::Unlock(Handle h, int64_t start, int64_t length) {
  int err;
  if (Hit(FaultOp::kUnlock, &err)) return err;
  return target()->Unlock(h, start, length);
}

int FaultEnv::Reserve(Handle h, int64_t start, int64_t length) {
  int err;
  if (Hit(FaultOp::kReserve, &err)) return err;
  if (diskFullN_ > 0 && counts_[static_cast<int>(FaultOp::kWrite)] + 1 >= diskFullN_)
    return kDosDiskFull;
  int rc = target()->Reserve(h, start, length);
  if (rc == kDosOk && start + length > reserved_[h]) reserved_[h] = start + length;
  return rc;
}

}  // namespace platform
