// The real Env on real files: DOS errors, sharing modes, names, positions,
// locks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/platform.h"
#include "support/files.h"

namespace platform {
namespace {

using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

Env* env() { return DefaultEnv(); }

TEST(DosErrorFromErrno, MapsByOneTable) {
  struct Case { int err; int dos; } cases[] = {
      {0, 0},        {ENOENT, 2},  {ENOTDIR, 3},  {EMFILE, 4},  {ENFILE, 4},
      {EACCES, 5},   {EPERM, 5},   {EROFS, 5},    {EISDIR, 5},  {EBADF, 6},
      {ENOMEDIUM, 21}, {EAGAIN, 33}, {EIO, 31},   {EXDEV, 17},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DosErrorFromErrno(c.err), c.dos) << "errno " << c.err;
}

TEST(PosixEnv, OpenErrorsAreDosErrors) {
  TempDir dir;
  WriteFileBytes(dir / "FILE.DAT", "x");
  ASSERT_EQ(mkdir((dir / "SUB").c_str(), 0777), 0);
  struct Case { std::string name; uint8_t access; int dos; } cases[] = {
      {dir / "MISSING.DAT", kOpenSharedRead, kDosFileNotFound},
      {dir / "NODIR\\FILE.DAT", kOpenSharedRead, kDosPathNotFound},
      {dir / "FILE.DAT\\X.DAT", kOpenSharedRead, kDosPathNotFound},
      {dir / "FILE.DAT", 0x03, kDosInvalidAccess},
      {dir / "FILE.DAT", 0x47, kDosInvalidAccess},
      {dir / "FILE.DAT", 0x70, kDosInvalidAccess},
      {dir / "SUB", kOpenSharedReadWrite, kDosAccessDenied},
      {dir / "FILE.DAT", kOpenSharedReadWrite, kDosOk},
  };
  for (const Case& c : cases) {
    Handle h = 99;
    EXPECT_EQ(env()->Open(c.name, c.access, &h), c.dos) << c.name;
    if (c.dos == kDosOk) {
      EXPECT_NE(h, kNoHandle);
      EXPECT_EQ(env()->Close(h), kDosOk);
    } else {
      EXPECT_EQ(h, kNoHandle);
    }
  }
  Handle h;
  EXPECT_EQ(env()->Create(dir / "NODIR\\NEW.DAT", &h), kDosPathNotFound);
  EXPECT_EQ(env()->Delete(dir / "MISSING.DAT"), kDosFileNotFound);
  EXPECT_EQ(env()->Delete(dir / "NODIR\\MISSING.DAT"), kDosPathNotFound);
  EXPECT_EQ(env()->Rename(dir / "MISSING.DAT", dir / "B.DAT"), kDosFileNotFound);
}

TEST(PosixEnv, HandleErrorsAndAccess) {
  TempDir dir;
  WriteFileBytes(dir / "F.DAT", "abc");
  char buf[4];
  uint32_t done;
  int64_t v;
  EXPECT_EQ(env()->Close(12345), kDosInvalidHandle);
  EXPECT_EQ(env()->Read(kNoHandle, buf, 1, &done), kDosInvalidHandle);
  EXPECT_EQ(env()->Seek(77, 0, kSeekStart, &v), kDosInvalidHandle);
  Handle h;
  ASSERT_EQ(env()->Open(dir / "F.DAT", kOpenSharedRead, &h), kDosOk);
  EXPECT_EQ(env()->Write(h, "x", 1, &done), kDosAccessDenied);
  EXPECT_EQ(env()->Write(h, "", 0, &done), kDosAccessDenied);
  ASSERT_EQ(env()->Close(h), kDosOk);
  EXPECT_EQ(env()->Close(h), kDosInvalidHandle);  // closed handles are invalid
  EXPECT_EQ(ReadFileBytes(dir / "F.DAT"), "abc");

  ASSERT_EQ(env()->Open(dir / "F.DAT", kAccessWrite | kShareDenyNone, &h), kDosOk);
  EXPECT_EQ(env()->Read(h, buf, 1, &done), kDosAccessDenied);
  EXPECT_EQ(env()->Close(h), kDosOk);

  if (geteuid() != 0) {  // root may write anything
    ASSERT_EQ(chmod((dir / "F.DAT").c_str(), 0444), 0);
    EXPECT_EQ(env()->Open(dir / "F.DAT", kOpenSharedReadWrite, &h), kDosAccessDenied);
    EXPECT_EQ(env()->Create(dir / "F.DAT", &h), kDosAccessDenied);
    ASSERT_EQ(env()->Open(dir / "F.DAT", kOpenSharedRead, &h), kDosOk);
    ASSERT_EQ(env()->Read(h, buf, 3, &done), kDosOk);
    EXPECT_EQ(done, 3u);
    // A read-only file still takes (shared) locks.
    EXPECT_EQ(env()->Lock(h, 0, 1), kDosOk);
    EXPECT_EQ(env()->Close(h), kDosOk);
  }
}

TEST(PosixEnv, ReadWriteSeekAndTruncateByEmptyWrite) {
  TempDir dir;
  Handle h;
  ASSERT_EQ(env()->Create(dir / "T.DAT", &h), kDosOk);
  uint32_t done = 0;
  ASSERT_EQ(env()->Write(h, "0123456789", 10, &done), kDosOk);
  EXPECT_EQ(done, 10u);
  int64_t pos = -1, size = -1;
  IoCounters before = env()->Counters();
  ASSERT_EQ(env()->Seek(h, 4, kSeekStart, &pos), kDosOk);
  ASSERT_EQ(env()->Seek(h, -1, kSeekCurrent, &pos), kDosOk);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(env()->Counters().Total(), before.Total()) << "a seek makes no system call";
  char buf[16] = {};
  ASSERT_EQ(env()->Read(h, buf, 4, &done), kDosOk);
  EXPECT_EQ(std::string(buf, done), "3456");
  ASSERT_EQ(env()->Seek(h, 0, kSeekEnd, &pos), kDosOk);
  EXPECT_EQ(pos, 10);
  ASSERT_EQ(env()->Read(h, buf, 4, &done), kDosOk);
  EXPECT_EQ(done, 0u);  // at the end: nothing, and no error

  EXPECT_EQ(env()->Seek(h, -11, kSeekEnd, &pos), kDosSeekError);
  ASSERT_EQ(env()->Seek(h, 6, kSeekStart, &pos), kDosOk);
  ASSERT_EQ(env()->Write(h, "", 0, &done), kDosOk);  // cut at the position
  ASSERT_EQ(env()->FileSize(h, &size), kDosOk);
  EXPECT_EQ(size, 6);
  ASSERT_EQ(env()->Seek(h, 1, kSeekStart, &pos), kDosOk);
  ASSERT_EQ(env()->Write(h, nullptr, 0, &done), kDosOk);
  ASSERT_EQ(env()->Seek(h, 0, kSeekCurrent, &pos), kDosOk);
  EXPECT_EQ(pos, 1) << "FileSize and empty writes leave the position";
  ASSERT_EQ(env()->Commit(h), kDosOk);
  ASSERT_EQ(env()->Close(h), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir / "T.DAT"), "0");

  // Create truncates an existing file.
  WriteFileBytes(dir / "T.DAT", "old contents");
  ASSERT_EQ(env()->Create(dir / "T.DAT", &h), kDosOk);
  ASSERT_EQ(env()->FileSize(h, &size), kDosOk);
  EXPECT_EQ(size, 0);
  ASSERT_EQ(env()->Close(h), kDosOk);
}

TEST(PosixEnv, FullDiskEndsAsShortWrite) {
  Handle h;
  if (env()->Open("/dev/full", kOpenSharedReadWrite, &h) != kDosOk)
    GTEST_SKIP() << "no /dev/full";
  uint32_t done = 99;
  EXPECT_EQ(env()->Write(h, "abc", 3, &done), kDosOk);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(env()->Close(h), kDosOk);
}

TEST(PosixEnv, ADiskErrorOnAReadIsAnErrorNotTheEndOfTheFile) {
  // Reading the process's own memory at address 0 gives a real EIO.
  Handle h;
  if (env()->Open("/proc/self/mem", kOpenSharedRead, &h) != kDosOk)
    GTEST_SKIP() << "no /proc/self/mem";
  char buf[16];
  uint32_t done = 99;
  EXPECT_EQ(env()->Read(h, buf, sizeof buf, &done), kDosReadFault);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(env()->Close(h), kDosOk);
  // The text reader passes it on instead of ending the file there.
  TextFile f;
  ASSERT_EQ(TextOpen(&f, "/proc/self/mem"), kDosOk);
  std::string line;
  bool got = true;
  EXPECT_EQ(TextReadLine(&f, &line, &got), kDosReadFault);
  EXPECT_FALSE(got);
  EXPECT_FALSE(TextEof(&f));
  EXPECT_EQ(TextClose(&f), kDosOk);
}

TEST(PosixEnv, ALengthThatCannotBeSetIsAnError) {
  // A file size limit makes the truncation to a greater length fail with
  // EFBIG (in a child, so that the limit stays there).
  TempDir dir;
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(90);
    Handle h;
    if (env()->Create(dir / "L.DAT", &h) != kDosOk) _exit(91);
    uint32_t done = 0;
    if (env()->Write(h, "abc", 3, &done) != kDosOk || done != 3) _exit(92);
    int64_t pos;
    env()->Seek(h, 100000, kSeekStart, &pos);
    int rc = env()->Write(h, "", 0, &done);
    int64_t size = -1;
    env()->FileSize(h, &size);
    env()->Close(h);
    _exit(rc == kDosDiskFull && size == 3 ? 0 : 93);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PosixEnv, CountsSystemCalls) {
  TempDir dir;
  IoCounters a = env()->Counters();
  Handle h;
  ASSERT_EQ(env()->Create(dir / "C.DAT", &h), kDosOk);
  uint32_t done;
  ASSERT_EQ(env()->Write(h, "abcd", 4, &done), kDosOk);
  int64_t pos;
  ASSERT_EQ(env()->Seek(h, 0, kSeekStart, &pos), kDosOk);
  char buf[4];
  ASSERT_EQ(env()->Read(h, buf, 4, &done), kDosOk);
  ASSERT_EQ(env()->Lock(h, 0, 4), kDosOk);
  ASSERT_EQ(env()->Unlock(h, 0, 4), kDosOk);
  ASSERT_EQ(env()->Commit(h), kDosOk);
  ASSERT_EQ(env()->Close(h), kDosOk);
  IoCounters b = env()->Counters();
  EXPECT_GE(b.creates - a.creates, 1u);
  EXPECT_EQ(b.writes - a.writes, 2u);  // the truncation of Create and one pwrite
  EXPECT_EQ(b.reads - a.reads, 1u);
  EXPECT_EQ(b.locks - a.locks, 1u);
  EXPECT_EQ(b.unlocks - a.unlocks, 1u);
  EXPECT_EQ(b.commits - a.commits, 1u);
  EXPECT_EQ(b.closes - a.closes, 1u);
}

TEST(PosixEnv, ARenameNeverReplacesAndSyncsItsDirectories) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "SUB").c_str(), 0777), 0);
  WriteFileBytes(dir / "A.DAT", "a");
  WriteFileBytes(dir / "B.DAT", "b");
  // A taken name, in its spelling or another: nothing changes.
  for (const char* target : {"B.DAT", "b.dat"}) {
    EXPECT_EQ(env()->Rename(dir / "A.DAT", dir / target), kDosFileExists) << target;
    EXPECT_EQ(ReadFileBytes(dir / "A.DAT"), "a");
    EXPECT_EQ(ReadFileBytes(dir / "B.DAT"), "b");
  }
  // In one directory one sync, across two directories two.
  IoCounters a = env()->Counters();
  ASSERT_EQ(env()->Rename(dir / "A.DAT", dir / "C.DAT"), kDosOk);
  IoCounters b = env()->Counters();
  EXPECT_EQ(b.renames - a.renames, 1u);
  EXPECT_EQ(b.commits - a.commits, 1u);
  ASSERT_EQ(env()->Rename(dir / "C.DAT", dir / "SUB\\C.DAT"), kDosOk);
  IoCounters c = env()->Counters();
  EXPECT_EQ(c.commits - b.commits, 2u);
  EXPECT_EQ(ReadFileBytes(dir / "SUB/C.DAT"), "a");
  EXPECT_FALSE(PathExists(dir / "C.DAT"));
  // The halves alone: a rename without a sync, and a sync.
  ASSERT_EQ(env()->RenameUnsynced(dir / "SUB/C.DAT", dir / "SUB/D.DAT"), kDosOk);
  IoCounters d = env()->Counters();
  EXPECT_EQ(d.commits - c.commits, 0u);
  ASSERT_EQ(env()->SyncDirectory(dir / "sub\\D.DAT"), kDosOk);
  EXPECT_EQ(env()->Counters().commits - d.commits, 1u);
  EXPECT_EQ(env()->SyncDirectory(dir / "NODIR\\X.DAT"), kDosPathNotFound);
}

// ---------------------------------------------------------------------------
// Sharing modes.

struct ShareCase {
  const char* what;
  uint8_t first, second;  // 0xFF = Create
  int expect;
};
constexpr uint8_t kCreate = 0xFF;
constexpr uint8_t kCompatRead = kAccessRead;
constexpr uint8_t kCompatRW = kAccessReadWrite;

const ShareCase kShareCases[] = {
    {"deny-none read, deny-none read", kOpenSharedRead, kOpenSharedRead, kDosOk},
    {"deny-none rw, deny-none rw", kOpenSharedReadWrite, kOpenSharedReadWrite, kDosOk},
    {"deny-none read, deny-none rw", kOpenSharedRead, kOpenSharedReadWrite, kDosOk},
    {"compat rw, deny-none read", kCompatRW, kOpenSharedRead, kDosSharingViolation},
    {"compat read, deny-none rw", kCompatRead, kOpenSharedReadWrite, kDosSharingViolation},
    {"deny-none read, compat rw", kOpenSharedRead, kCompatRW, kDosSharingViolation},
    {"deny-none rw, compat read", kOpenSharedReadWrite, kCompatRead, kDosSharingViolation},
    {"compat rw, compat rw", kCompatRW, kCompatRW, kDosSharingViolation},
    {"compat read, compat read", kCompatRead, kCompatRead, kDosSharingViolation},
    {"create, deny-none read", kCreate, kOpenSharedRead, kDosSharingViolation},
    {"deny-none read, create", kOpenSharedRead, kCreate, kDosSharingViolation},
    {"create, create", kCreate, kCreate, kDosSharingViolation},
};

int OpenAs(const std::string& name, uint8_t mode, Handle* h) {
  return mode == kCreate ? DefaultEnv()->Create(name, h)
                         : DefaultEnv()->Open(name, mode, h);
}

TEST(PosixEnvSharing, TwoOpensInOneProcess) {
  for (const ShareCase& c : kShareCases) {
    TempDir dir;
    std::string name = dir / "S.DAT";
    WriteFileBytes(name, "data");
    Handle a, b;
    ASSERT_EQ(OpenAs(name, c.first, &a), kDosOk) << c.what;
    EXPECT_EQ(OpenAs(name, c.second, &b), c.expect) << c.what;
    if (c.expect == kDosOk) {
      EXPECT_EQ(env()->Close(b), kDosOk);
    } else {
      EXPECT_EQ(b, kNoHandle);
    }
    EXPECT_EQ(ReadFileBytes(name), c.first == kCreate ? "" : "data")
        << c.what << ": a refused Create must not truncate";
    ASSERT_EQ(env()->Close(a), kDosOk);
    // Once the first open is closed, the second one succeeds.
    ASSERT_EQ(OpenAs(name, c.second, &b), kDosOk) << c.what;
    EXPECT_EQ(env()->Close(b), kDosOk);
  }
}

TEST(PosixEnvSharing, BetweenProcesses) {
  for (const ShareCase& c : kShareCases) {
    TempDir dir;
    std::string name = dir / "S.DAT";
    WriteFileBytes(name, "data");
    Handle a;
    ASSERT_EQ(OpenAs(name, c.first, &a), kDosOk) << c.what;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Handle b;
      _exit(OpenAs(name, c.second, &b));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.expect) << c.what;
    ASSERT_EQ(env()->Close(a), kDosOk);
  }
}

TEST(PosixEnvSharing, DuplicateKeepsTheOpenUntilTheLastHandleCloses) {
  TempDir dir;
  std::string name = dir / "D.DAT";
  WriteFileBytes(name, "data");
  Handle a, d, b;
  ASSERT_EQ(env()->Open(name, kCompatRW, &a), kDosOk);
  ASSERT_EQ(env()->Duplicate(a, &d), kDosOk);
  ASSERT_EQ(env()->Close(d), kDosOk);
  EXPECT_EQ(env()->Open(name, kOpenSharedRead, &b), kDosSharingViolation);
  ASSERT_EQ(env()->Duplicate(a, &d), kDosOk);
  ASSERT_EQ(env()->Close(a), kDosOk);
  EXPECT_EQ(env()->Open(name, kOpenSharedRead, &b), kDosSharingViolation);
  ASSERT_EQ(env()->Close(d), kDosOk);
  ASSERT_EQ(env()->Open(name, kOpenSharedRead, &b), kDosOk);
  EXPECT_EQ(env()->Close(b), kDosOk);
}

// The disk's write-out runs apart from the program, on a duplicate of the
// open's descriptor: it must never outlive the open's Close, which would keep
// the file held against the next open (here or in another process), nor
// reach into a child forked while it runs.
TEST(PosixEnvSharing, AWriteOutNeverHoldsTheFileAfterItsClose) {
  TempDir dir;
  const std::string name = dir / "W.DAT";
  // Enough for the disk to take a while over each write-out.
  const std::string piece(8 << 20, 'w');
  for (int round = 0; round < 6; ++round) {
    Handle h, again;
    ASSERT_EQ(env()->Create(name, &h), kDosOk);
    uint32_t done = 0;
    ASSERT_EQ(env()->Write(h, piece.data(), static_cast<uint32_t>(piece.size()), &done), kDosOk);
    env()->StartWriteOut(h);
    if (round % 2 == 1) {
      // A child forked while the write-out may still run, closing the file
      // and letting it go: the parent can open it again at once.
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        env()->Close(h);
        ::pause();
        _exit(0);
      }
      ASSERT_EQ(env()->Close(h), kDosOk);
      EXPECT_EQ(env()->Open(name, kCompatRW, &again), kDosOk) << round;
      if (again != kNoHandle) env()->Close(again);
      ::kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      continue;
    }
    ASSERT_EQ(env()->Close(h), kDosOk);
    ASSERT_EQ(env()->Open(name, kCompatRW, &again), kDosOk) << round;
    ASSERT_EQ(env()->Close(again), kDosOk);
  }
}

// ---------------------------------------------------------------------------
// Byte-range locks.

TEST(PosixEnvLocks, ConflictBetweenTwoOpensOfOneProcess) {
  TempDir dir;
  std::string name = dir / "L.DAT";
  WriteFileBytes(name, std::string(100, 'x'));
  Handle a, b, r;
  ASSERT_EQ(env()->Open(name, kOpenSharedReadWrite, &a), kDosOk);
  ASSERT_EQ(env()->Open(name, kOpenSharedReadWrite, &b), kDosOk);
  ASSERT_EQ(env()->Open(name, kOpenSharedRead, &r), kDosOk);
  ASSERT_EQ(env()->Lock(a, 10, 10), kDosOk);
  struct Case { Handle h; int64_t start, len; int expect; } cases[] = {
      {b, 10, 10, kDosLockViolation}, {b, 19, 1, kDosLockViolation},
      {b, 5, 6, kDosLockViolation},   {b, 0, 10, kDosOk},
      {b, 20, 5, kDosOk},             {r, 15, 1, kDosLockViolation},
      {b, 1000000000, 1, kDosOk},     {b, -1, 2, kDosInvalidFunction},
  };
  for (const Case& c : cases)
    EXPECT_EQ(env()->Lock(c.h, c.start, c.len), c.expect) << c.start << "+" << c.len;
  // A lock beyond the data does not disturb the sharing marks.
  Handle c2;
  ASSERT_EQ(env()->Open(name, kOpenSharedRead, &c2), kDosOk);
  EXPECT_EQ(env()->Close(c2), kDosOk);

  // As under DOS, a range overlapping one of the same open is refused too,
  // and only a range exactly as locked can be unlocked.
  EXPECT_EQ(env()->Lock(a, 12, 2), kDosLockViolation);
  EXPECT_EQ(env()->Unlock(a, 12, 2), kDosLockViolation);
  EXPECT_EQ(env()->Unlock(a, 10, 5), kDosLockViolation);
  EXPECT_EQ(env()->Lock(b, 15, 1), kDosLockViolation) << "still locked whole";
  // A duplicate shares the locks of its open: it may unlock them.
  Handle d;
  ASSERT_EQ(env()->Duplicate(a, &d), kDosOk);
  EXPECT_EQ(env()->Lock(d, 12, 2), kDosLockViolation);
  ASSERT_EQ(env()->Unlock(d, 10, 10), kDosOk);
  EXPECT_EQ(env()->Close(d), kDosOk);
  EXPECT_EQ(env()->Unlock(a, 10, 10), kDosLockViolation) << "already unlocked";
  EXPECT_EQ(env()->Lock(b, 10, 10), kDosOk);
  EXPECT_EQ(env()->Lock(a, 15, 1), kDosLockViolation);
  // Closing an open releases its locks.
  ASSERT_EQ(env()->Close(b), kDosOk);
  EXPECT_EQ(env()->Lock(a, 15, 1), kDosOk);
  EXPECT_EQ(env()->Close(a), kDosOk);
  EXPECT_EQ(env()->Close(r), kDosOk);
}

TEST(PosixEnvLocks, ConflictBetweenProcesses) {
  TempDir dir;
  std::string name = dir / "L.DAT";
  WriteFileBytes(name, std::string(100, 'x'));
  Handle a;
  ASSERT_EQ(env()->Open(name, kOpenSharedReadWrite, &a), kDosOk);
  ASSERT_EQ(env()->Lock(a, 0, 50), kDosOk);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Handle b;
    if (DefaultEnv()->Open(name, kOpenSharedReadWrite, &b) != kDosOk) _exit(100);
    int first = DefaultEnv()->Lock(b, 49, 2);
    int second = DefaultEnv()->Lock(b, 50, 2);
    _exit(first == kDosLockViolation && second == kDosOk ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(env()->Close(a), kDosOk);
}

TEST(PosixEnv, DuplicateSharesThePosition) {
  TempDir dir;
  WriteFileBytes(dir / "P.DAT", "abcdef");
  Handle a, d;
  ASSERT_EQ(env()->Open(dir / "P.DAT", kOpenSharedReadWrite, &a), kDosOk);
  ASSERT_EQ(env()->Duplicate(a, &d), kDosOk);
  char buf[2];
  uint32_t done;
  ASSERT_EQ(env()->Read(a, buf, 2, &done), kDosOk);
  ASSERT_EQ(env()->Read(d, buf, 2, &done), kDosOk);
  EXPECT_EQ(std::string(buf, 2), "cd");
  EXPECT_EQ(env()->Close(a), kDosOk);
  ASSERT_EQ(env()->Read(d, buf, 2, &done), kDosOk);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(env()->Close(d), kDosOk);
}

// ---------------------------------------------------------------------------
// DOS names.

TEST(PosixEnvNames, ExistingNamesAreFoundWithoutRegardToCase) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "Bbs").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir / "Bbs/Kor").c_str(), 0777), 0);
  WriteFileBytes(dir / "Bbs/Kor/KorBild.Dat", "cfg");
  const std::string spellings[] = {
      dir / "Bbs/Kor/KorBild.Dat", dir / "BBS\\KOR\\KORBILD.DAT",
      dir / "bbs/kor\\korbild.dat", "C:" + dir.path() + "\\BBS\\Kor\\KORBILD.DAT",
  };
  for (const std::string& n : spellings) {
    Handle h;
    ASSERT_EQ(env()->Open(n, kOpenSharedRead, &h), kDosOk) << n;
    char buf[3];
    uint32_t done;
    EXPECT_EQ(env()->Read(h, buf, 3, &done), kDosOk);
    EXPECT_EQ(std::string(buf, done), "cfg");
    EXPECT_EQ(env()->Close(h), kDosOk);
  }
}

TEST(PosixEnvNames, NewFilesKeepTheirSpelling) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "Bbs").c_str(), 0777), 0);
  Handle h;
  ASSERT_EQ(env()->Create(dir / "BBS\\KOR.DAT", &h), kDosOk);
  ASSERT_EQ(env()->Close(h), kDosOk);
  EXPECT_TRUE(PathExists(dir / "Bbs/KOR.DAT"));
  // Creating another spelling of an existing name truncates that file.
  WriteFileBytes(dir / "Bbs/KOR.DAT", "abc");
  ASSERT_EQ(env()->Create(dir / "bbs\\kor.dat", &h), kDosOk);
  ASSERT_EQ(env()->Close(h), kDosOk);
  EXPECT_FALSE(PathExists(dir / "Bbs/kor.dat"));
  EXPECT_EQ(ReadFileBytes(dir / "Bbs/KOR.DAT"), "");

  // Rename: source found in any case, target spelled as given, never
  // replacing another file; a change of case alone is allowed.
  ASSERT_EQ(env()->Rename(dir / "BBS\\kor.DAT", dir / "bbs\\Kor.Old"), kDosOk);
  EXPECT_TRUE(PathExists(dir / "Bbs/Kor.Old"));
  WriteFileBytes(dir / "Bbs/OTHER.DAT", "o");
  EXPECT_EQ(env()->Rename(dir / "Bbs/Kor.Old", dir / "Bbs/other.dat"), kDosFileExists);
  EXPECT_EQ(ReadFileBytes(dir / "Bbs/OTHER.DAT"), "o");
  ASSERT_EQ(env()->Rename(dir / "Bbs/Kor.Old", dir / "Bbs/KOR.OLD"), kDosOk);
  EXPECT_TRUE(PathExists(dir / "Bbs/KOR.OLD"));
  EXPECT_FALSE(PathExists(dir / "Bbs/Kor.Old"));

  EXPECT_EQ(env()->Delete(dir / "bbs\\kor.old"), kDosOk);
  EXPECT_FALSE(PathExists(dir / "Bbs/KOR.OLD"));
}

TEST(PosixEnvNames, DriveLetterIsDropped) {
  TempDir dir;
  WriteFileBytes(dir / "X.DAT", "1");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  Handle h;
  int rc = env()->Open("C:x.dat", kOpenSharedRead, &h);
  if (rc == kDosOk) env()->Close(h);
  int rc2 = env()->Open("d:\\" + dir.path().substr(1) + "\\X.DAT", kOpenSharedRead, &h);
  if (rc2 == kDosOk) env()->Close(h);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(rc, kDosOk);
  EXPECT_EQ(rc2, kDosOk);
}

}  // namespace
}  // namespace platform
