// The real Env: DOS file semantics on Linux.
//
// Positions are kept in a handle table and every transfer is one pread or
// pwrite at the kept position, so a Seek costs no system call.
//
// Sharing modes. A file open in compatibility mode excludes every other open
// of it, in any mode, and is excluded by any other open; deny-none opens do
// not exclude each other. This holds between processes and between two opens
// in one process, because it is built on open-file-description locks (which
// belong to the open, not to the process) on two reserved bytes far beyond
// any data and apart from the byte ranges that callers lock:
//   kShareCompatByte  read-locked by every compatibility-mode open,
//   kShareDenyNoneByte read-locked by every deny-none open.
// An open first takes its own byte, then tests whether any other open holds a
// byte it must not coexist with (a compatibility open tests both, a deny-none
// open tests the compatibility byte). Because each open marks itself before
// it tests, two opens racing each other can never both succeed. Read locks
// are used so that read-only opens can mark themselves too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/names.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr off_t kShareCompatByte = 0x7FFFFFFF00LL;
constexpr off_t kShareDenyNoneByte = 0x7FFFFFFF01LL;
constexpr int kFirstHandle = 5;  // 0-4 are the standard devices under DOS

// What the handles of one open share (a duplicate shares it too): the file
// position and the byte ranges locked through the open.
struct Description {
  int64_t pos = 0;
  std::vector<std::pair<int64_t, int64_t>> locks;  // start, length
  int64_t reservedEnd = 0;  // space reserved (Reserve) up to here
  bool exclusive = false;   // opened in compatibility mode (or created)
};

struct Slot {
  bool used = false;
  int fd = -1;
  bool canRead = false, canWrite = false;  // the DOS access of the handle
  bool fdWritable = false;                 // the descriptor allows writes
  std::shared_ptr<Description> open;
};

// The disk's write-out of a file, started by StartWriteOut, runs in a thread
// of its own: it syncs a duplicate of the file's descriptor, so that the disk
// writes (and its cache is emptied) while the program goes on, and a Commit
// soon after has little left to wait for. The duplicate shares the open's
// locks, so a Close waits until no write-out of that open is left; a forked
// child starts without any.
struct WriteOuts {
  std::mutex m;
  std::condition_variable done;
  std::condition_variable work;
  std::deque<std::pair<int, const Description*>> queue;  // descriptor, its open
  std::map<const Description*, int> pending;              // queued or running
  int runningFd = -1;  // the descriptor being synced
  bool running = false;
};

WriteOuts& Outs() {
  static WriteOuts* w = new WriteOuts;  // lives to the end (exit hooks included)
  return *w;
}

constexpr size_t kMostQueuedWriteOuts = 2;

void* WriteOutWorker(void*) {
  WriteOuts& w = Outs();
  std::unique_lock<std::mutex> lock(w.m);
  for (;;) {
    w.work.wait(lock, [&w] { return !w.queue.empty(); });
    auto [fd, open] = w.queue.front();
    w.queue.pop_front();
    w.runningFd = fd;
    lock.unlock();
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    (void)::fdatasync(fd);
    lock.lock();
    ::close(fd);
    w.runningFd = -1;
    if (--w.pending[open] == 0) w.pending.erase(open);
    w.done.notify_all();
  }
}

void WriteOutsBeforeFork() { Outs().m.lock(); }
void WriteOutsAfterForkParent() { Outs().m.unlock(); }
void WriteOutsAfterForkChild() {
  WriteOuts& w = Outs();
  // The child's copies of the duplicates would hold the opens' locks.
  for (auto& job : w.queue) ::close(job.first);
  if (w.runningFd >= 0) ::close(w.runningFd);
  w.runningFd = -1;
  w.queue.clear();
  w.pending.clear();
  w.running = false;  // the parent's thread is not the child's
  w.m.unlock();
}

// Hands the descriptor's file to the write-out thread. True when the thread
// takes it, or need not (a full queue: the disk is busy anyway); false when
// no thread or duplicate descriptor could be had, for the synchronous form.
bool QueueWriteOut(int fd, const Description* open) {
  WriteOuts& w = Outs();
  std::lock_guard<std::mutex> lock(w.m);
  if (w.queue.size() >= kMostQueuedWriteOuts) return true;  // the disk is busy anyway
  if (!w.running) {
    static bool atFork = (pthread_atfork(WriteOutsBeforeFork, WriteOutsAfterForkParent,
                                         WriteOutsAfterForkChild) == 0);
    if (!atFork) return false;
    // A failure to start the thread is left to the synchronous form.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    const bool started = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                         pthread_create(&thread, &attr, WriteOutWorker, nullptr) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return false;
    w.running = true;
  }
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  w.queue.emplace_back(copy, open);
  ++w.pending[open];
  w.work.notify_one();
  return true;
}

// Waits until no write-out of the open is queued or running.
void AwaitWriteOuts(const Description* open) {
  WriteOuts& w = Outs();
  std::unique_lock<std::mutex> lock(w.m);
  w.done.wait(lock, [&w, open] { return w.pending.find(open) == w.pending.end(); });
}

bool IsShortTransferErrno(int e) {
  return e == EIO || e == ENOSPC || e == EDQUOT || e == EFBIG;
}

// A file length that could not be set: the disk is full, or failed.
int LengthError(int e) {
  if (e == ENOSPC || e == EDQUOT || e == EFBIG) return kDosDiskFull;
  if (e == EIO) return kDosWriteFault;
  return DosErrorFromErrno(e);
}

class PosixEnv : public Env {
 public:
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
  void StartWriteOut(Handle h) override;
  IoCounters& Counters() override {
    counters_.other = other_ + names::ScanCalls() - scansAtStart_;
    return counters_;
  }

 private:
  Slot* Get(Handle h) {
    size_t i = static_cast<size_t>(h - kFirstHandle);
    if (h < kFirstHandle || i >= slots_.size() || !slots_[i].used) return nullptr;
    return &slots_[i];
  }
  Handle NewSlot(const Slot& s) {
    for (size_t i = 0; i < slots_.size(); ++i)
      if (!slots_[i].used) {
        slots_[i] = s;
        slots_[i].used = true;
        return static_cast<Handle>(i) + kFirstHandle;
      }
    slots_.push_back(s);
    slots_.back().used = true;
    return static_cast<Handle>(slots_.size() - 1) + kFirstHandle;
  }
  int RawOpen(const std::string& path, int flags, mode_t mode = 0,
              uint64_t* counter = nullptr) {
    ++*(counter ? counter : &counters_.opens);
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }
  // Opens the descriptor for a DOS open. The descriptor is opened for
  // reading and writing whenever the file allows it (so that byte-range
  // locks can be exclusive on read-only handles too); the DOS access of the
  // handle is enforced in Read and Write.
  int OpenDescriptor(const std::string& path, int accessMode, bool* writable);
  // Takes the sharing marks; returns 0 or 32.
  int TakeShare(int fd, bool compat, bool fdReadable);
  int SetLock(int fd, short type, off_t start, off_t len) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    int rc;
    do {
      rc = fcntl(fd, F_OFD_SETLK, &fl);
    } while (rc < 0 && errno == EINTR);
    return rc;
  }

  std::vector<Slot> slots_;
  IoCounters counters_;
  uint64_t other_ = 0;
  unsigned long long scansAtStart_ = names::ScanCalls();
};

int PosixEnv::OpenDescriptor(const std::string& path, int accessMode,
                             bool* writable) {
  int fd = RawOpen(path, O_RDWR);
  if (fd >= 0) {
    *writable = true;
    return fd;
  }
  int e = errno;
  if (e != EACCES && e != EROFS && e != EPERM && e != ETXTBSY) return -1;
  *writable = accessMode != kAccessRead;
  fd = RawOpen(path, accessMode == kAccessRead ? O_RDONLY
                     : accessMode == kAccessWrite ? O_WRONLY : O_RDWR);
  return fd;
}

int PosixEnv::TakeShare(int fd, bool compat, bool fdReadable) {
  off_t own = compat ? kShareCompatByte : kShareDenyNoneByte;
  ++other_;
  if (SetLock(fd, fdReadable ? F_RDLCK : F_WRLCK, own, 1) != 0) {
    if (errno == EAGAIN || errno == EACCES) return kDosSharingViolation;
    return kDosOk;  // the file system keeps no locks: nothing to emulate
  }
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareCompatByte;
  fl.l_len = compat ? 2 : 1;
  ++other_;
  if (fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) {
    ++other_;
    SetLock(fd, F_UNLCK, own, 1);
    return kDosSharingViolation;
  }
  return kDosOk;
}

int PosixEnv::Open(const std::string& name, uint8_t access, Handle* out) {
  *out = kNoHandle;
  int mode = access & 0x07;
  int share = access & 0x70;
  if (mode > kAccessReadWrite || share > kShareDenyNone) return kDosInvalidAccess;
  // Deny-all, deny-write and deny-read are held as strictly as compatibility
  // mode (the program itself uses only compatibility and deny-none).
  bool compat = share != kShareDenyNone;
  std::string path = names::HostForm(name);
  bool writable = false;
  int fd = OpenDescriptor(path, mode, &writable);
  if (fd < 0 && errno == ENOENT) {
    int rc = names::Resolve(name, &path);
    if (rc != 0) return rc;
    fd = OpenDescriptor(path, mode, &writable);
  }
  if (fd < 0) return DosErrorFromErrno(errno);
  bool readable = writable || mode != kAccessWrite;
  int rc = TakeShare(fd, compat, readable);
  if (rc != kDosOk) {
    ++counters_.closes;
    ::close(fd);
    return rc;
  }
  Slot s;
  s.fd = fd;
  s.canRead = mode != kAccessWrite;
  s.canWrite = mode != kAccessRead;
  s.fdWritable = writable;
  s.open = std::make_shared<Description>();
  s.open->exclusive = compat;
  *out = NewSlot(s);
  return kDosOk;
}

int PosixEnv::Create(const std::string& name, Handle* out) {
  *out = kNoHandle;
  std::string path = names::HostForm(name);
  int fd = RawOpen(path, O_RDWR, 0, &counters_.creates);
  if (fd < 0 && errno == ENOENT) {
    std::string existing;
    int rc = names::ResolveForNew(name, &path, &existing);
    if (rc != 0) return rc;
    if (!existing.empty())
      fd = RawOpen(existing, O_RDWR, 0, &counters_.creates);
    else
      fd = RawOpen(path, O_RDWR | O_CREAT, 0666, &counters_.creates);
  }
  if (fd < 0) return DosErrorFromErrno(errno);
  int rc = TakeShare(fd, true, true);
  if (rc != kDosOk) {
    ++counters_.closes;
    ::close(fd);
    return rc;
  }
  ++counters_.writes;
  if (ftruncate(fd, 0) != 0) {
    int e = errno;
    ++counters_.closes;
    ::close(fd);
    return DosErrorFromErrno(e);
  }
  Slot s;
  s.fd = fd;
  s.canRead = s.canWrite = s.fdWritable = true;
  s.open = std::make_shared<Description>();
  s.open->exclusive = true;
  *out = NewSlot(s);
  return kDosOk;
}

int PosixEnv::Close(Handle h) {
  Slot* s = Get(h);
  if (!s) return kDosInvalidHandle;
  // The last handle of an open gives back the space reserved beyond the
  // file's end (setting the length it has frees what lies past it), so that
  // the file takes on the disk what it did before. Only an open that holds
  // the file alone does so: no other open can lengthen it meanwhile.
  if (s->open.use_count() == 1 && s->open->reservedEnd > 0 && s->open->exclusive) {
    struct stat st;
    ++counters_.sizes;
    if (fstat(s->fd, &st) == 0 && st.st_size < s->open->reservedEnd) {
      ++other_;
      if (::ftruncate(s->fd, st.st_size) != 0) {
        // The space stays reserved; the file's bytes are as they were.
      }
    }
  }
  ++counters_.closes;
  int fd = s->fd;
  AwaitWriteOuts(s->open.get());
  *s = Slot();
  // The descriptor is gone even when close reports an error.
  if (::close(fd) != 0 && errno != EINTR) return DosErrorFromErrno(errno);
  return kDosOk;
}

int PosixEnv::Read(Handle h, void* buf, uint32_t count, uint32_t* done) {
  *done = 0;
  Slot* s = Get(h);
  if (!s) return kDosInvalidHandle;
  if (!s->canRead) return kDosAccessDenied;
  char* p = static_cast<char*>(buf);
  while (*done < count) {
    ++counters_.reads;
    ssize_t n = ::pread(s->fd, p + *done, count - *done, s->open->pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A failing disk is an error, never taken for the end of the file.
      if (errno == EIO) return kDosReadFault;
      return DosErrorFromErrno(errno);
    }
    if (n == 0) break;  // end of file
    *done += static_cast<uint32_t>(n);
    s->open->pos += n;
  }
  return kDosOk;
}

int PosixEnv::Write(Handle h, const void* buf, uint32_t count, uint32_t* done) {
  *done = 0;
  Slot* s = Get(h);
  if (!s) return kDosInvalidHandle;
  if (!s->canWrite) return kDosAccessDenied;
  if (count == 0) {
    // A write of no bytes sets the file length to the position.
    ++counters_.writes;
    int rc;
    do {
      rc = ::ftruncate(s->fd, s->open->pos);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return LengthError(errno);
    return kDosOk;
  }
  const char* p = static_cast<const char*>(buf);
  while (*done < count) {
    ++counters_.writes;
    ssize_t n = ::pwrite(s->fd, p + *done, count - *done, s->open->pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (IsShortTransferErrno(errno)) break;  // a full or failing disk
      return DosErrorFromErrno(errno);
    }
    if (n == 0) break;
    *done += static_cast<uint32_t>(n);
    s->open->pos += n;
  }
  return kDosOk;
}

int PosixEnv::Seek(Handle h, int64_t offset, SeekOrigin origin, int64_t* newpos) {
  Slot* s = Get(h);
  if (!s) return kDosInvalidHandle;
  int64_t base;
  switch (origin) {
    case kSeekStart: base = 0; break;
    case kSeekCurrent: base = s->open->pos; break;
    case kSeekEnd: {
      ++counters_.sizes;
      struct stat st;
      if (fstat(s->fd, &st) != 0) return DosErrorFromErrno(errno);
      base = st.st_size;
      break;
    }
    default: return kDosInvalidFunction;
  }
  int64_t p = base + offset;
  if (p < 0) return kDosSeekError;
  s->open->pos = p;
  if (newpos) *newpos = p;
  return kDosOk;
}

int PosixEnv::FileSize(Handle h, int64_t* size) {
  Slot* s = Get(h);
  if (!s) return kDosInvalidHandle;
  ++counters_.sizes;
  struct stat st;
  if (fstat(s->fd, &st) != 0) return DosErrorFromErrno(errno);
  *size = st.st_size;
  return kDosOk;
}

int PosixEnv::Commit(Handle h) {
  Slot* s = Get(h);
  if (!s) return kDosInvalidHandle;
  ++counters_.commits;
  int rc;
  do {
    rc = ::fdatasync(s->fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINVAL && errno != EROFS) return DosErrorFromErrno(errno);
  return kDosOk;
}

void PosixEnv::StartWriteOut(Handle h) {
  Slot* s = Get(h);
  if (!s) return;
  // The whole file; a file system without it (or a file that is no regular
  // file) simply waits for the Commit.
  ++other_;
  if (!QueueWriteOut(s->fd, s->open.get()))
    (void)::sync_file_range(s->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int PosixEnv::Duplicate(Handle h, Handle* out) {
  *out = kNoHandle;
  Slot* s = Get(h);
  if (!s) return kDosInvalidHandle;
  ++other_;
  int fd = fcntl(s->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return DosErrorFromErrno(errno);
  Slot d = *s;  // same open file: same locks, same sharing marks, same position
  d.fd = fd;
  *out = NewSlot(d);
  return kDosOk;
}

int PosixEnv::Delete(const std::string& name) {
  ++counters_.deletes;
  std::string path = names::HostForm(name);
  int rc = ::unlink(path.c_str());
  if (rc != 0 && errno == ENOENT) {
    int r = names::Resolve(name, &path);
    if (r != 0) return r;
    ++counters_.deletes;
    rc = ::unlink(path.c_str());
  }
  if (rc != 0) return DosErrorFromErrno(errno);
  return kDosOk;
}

// The directory part of a host path ("." for a bare name).
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int PosixEnv::RenameUnsynced(const std::string& from, const std::string& to) {
  std::string src;
  int rc = names::Resolve(from, &src);
  if (rc != 0) return rc;
  std::string dst, existing;
  rc = names::ResolveForNew(to, &dst, &existing);
  if (rc != 0) return rc;
  ++counters_.renames;
  if (dst == src) return kDosOk;  // the name it has
  bool sameFile = false;
  if (!existing.empty() && existing != src) {
    // Taken, unless by the file itself under another name (a hard link).
    struct stat a, b;
    ++other_;
    ++other_;
    if (stat(existing.c_str(), &a) != 0 || stat(src.c_str(), &b) != 0 ||
        a.st_dev != b.st_dev || a.st_ino != b.st_ino)
      return kDosFileExists;
    sameFile = true;
  }
  if (sameFile || (!existing.empty() && existing == src)) {
    // Another spelling of its own name: nothing else can be replaced.
    if (::rename(src.c_str(), dst.c_str()) != 0) return DosErrorFromErrno(errno);
    return kDosOk;
  }
  // The check above is only the answer for another letter case: the rename
  // itself refuses a file that appeared meanwhile, in the kernel.
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
    return kDosOk;
  int e = errno;
  if (e == EEXIST) return kDosFileExists;
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return DosErrorFromErrno(e);
  // A file system without that rename: a new link fails on a taken name
  // just as surely; then the old name goes.
  ++other_;
  if (::link(src.c_str(), dst.c_str()) == 0) {
    ++other_;
    if (::unlink(src.c_str()) != 0) {
      e = errno;
      ::unlink(dst.c_str());
      return DosErrorFromErrno(e);
    }
    return kDosOk;
  }
  e = errno;
  if (e == EEXIST) return kDosFileExists;
  if (e != EPERM && e != ENOTSUP && e != ENOSYS) return DosErrorFromErrno(e);
  // Neither (a file system without links): the plain rename after the check.
  if (::rename(src.c_str(), dst.c_str()) != 0) return DosErrorFromErrno(errno);
  return kDosOk;
}

int PosixEnv::SyncDirectory(const std::string& name) {
  std::string path, existing;
  int rc = names::ResolveForNew(name, &path, &existing);
  if (rc != 0) return rc;
  int fd = RawOpen(DirectoryOf(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return DosErrorFromErrno(errno);
  ++counters_.commits;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  int e = errno;
  ++counters_.closes;
  ::close(fd);
  // A file system that cannot sync a directory keeps nothing to sync.
  if (rc != 0 && e != EINVAL && e != EROFS) return e == EIO ? kDosWriteFault : DosErrorFromErrno(e);
  return kDosOk;
}

int PosixEnv::Rename(const std::string& from, const std::string& to) {
  std::string src, dst, existing;
  names::Resolve(from, &src);
  int rc = RenameUnsynced(from, to);
  if (rc != kDosOk) return rc;
  names::ResolveForNew(to, &dst, &existing);
  rc = SyncDirectory(to);
  if (rc == kDosOk && DirectoryOf(src) != DirectoryOf(dst)) rc = SyncDirectory(from);
  return rc;
}

// Locks follow the DOS rules: a range that overlaps a range locked through
// any open (this one included) is refused with 33, and only a range exactly
// as it was locked can be unlocked. The kernel's lock merging and splitting
// within one open therefore never comes into play.
int PosixEnv::Lock(Handle h, int64_t start, int64_t length) {
  Slot* s = Get(h);
  if (!s) return kDosInvalidHandle;
  if (start < 0 || length < 0 || start + length > kShareCompatByte)
    return kDosInvalidFunction;
  if (length == 0) return kDosOk;
  for (const auto& r : s->open->locks)
    if (start < r.first + r.second && r.first < start + length) return kDosLockViolation;
  ++counters_.locks;
  if (SetLock(s->fd, s->fdWritable ? F_WRLCK : F_RDLCK, start, length) != 0) {
    if (errno == EAGAIN || errno == EACCES) return kDosLockViolation;
    return DosErrorFromErrno(errno);
  }
  s->open->locks.emplace_back(start, length);
  return kDosOk;
}

int PosixEnv::Unlock(Handle h, int64_t start, int64_t length) {
  Slot* s = Get(h);
  if (!s) return kDosInvalidHandle;
  if (start < 0 || length < 0 || start + length > kShareCompatByte)
    return kDosInvalidFunction;
  if (length == 0) return kDosOk;
  auto& locks = s->open->locks;
  size_t i = 0;
  while (i < locks.size() && !(locks[i].first == start && locks[i].second == length)) ++i;
  if (i == locks.size()) return kDosLockViolation;  // not locked as such
  ++counters_.unlocks;
  if (SetLock(s->fd, F_UNLCK, start, length) != 0) return DosErrorFromErrno(errno);
  locks.erase(locks.begin() + static_cast<std::ptrdiff_t>(i));
  return kDosOk;
}

int PosixEnv::Reserve(Handle h, int64_t start, int64_t length) {
  Slot* s = Get(h);
  if (!s) return kDosInvalidHandle;
  if (!s->canWrite) return kDosAccessDenied;
  if (start < 0 || length <= 0) return kDosInvalidFunction;
  ++other_;
  int rc;
  do {
    rc = ::fallocate(s->fd, FALLOC_FL_KEEP_SIZE, start, length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int e = errno;
    if (e == EOPNOTSUPP || e == ENOSYS) return kDosInvalidFunction;
    return LengthError(e);
  }
  if (start + length > s->open->reservedEnd) s->open->reservedEnd = start + length;
  return kDosOk;
}

}  // namespace

Env* DefaultEnv() {
  static PosixEnv* env = new PosixEnv;  // lives to the very end of the program
  return env;
}

int DosErrorFromErrno(int err) {
  switch (err) {
    case 0: return kDosOk;
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return kDosPathNotFound;
    case EMFILE: case ENFILE: return kDosTooManyOpenFiles;
    case EACCES: case EPERM: case EROFS: case EISDIR: case EEXIST:
    case ETXTBSY: case ENOTEMPTY:
      return kDosAccessDenied;
    case EBADF: return kDosInvalidHandle;
    case ENOMEDIUM: return kDosNotReady;
    case EAGAIN: return kDosLockViolation;
    case EXDEV: return kDosNotSameDevice;
    case EINVAL: return kDosInvalidFunction;
    default: return kDosGeneralFailure;
  }
}

}  // namespace platform
