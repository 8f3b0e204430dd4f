// The disk cache on real files: every call gives what the real Env gives, on
// a twin file; changes reach the file only at the write-back points; at most
// 1 MB of changes wait per file; the least recently used block goes
// first; the bytes of an ordered write-back reach the file ahead of every
// later change; deny-none opens bypass it; a lengthening write reserves its space;
// a failed write-back fails every later call on its file.
#include "platform/disk_cache.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "support/fault_env.h"
#include "driver/test_support.h"
#include "platform/console_internal.h"
#include "support/files.h"

namespace platform {
namespace {

using test_support::TempDir;
using test_support::WriteFileBytes;

constexpr uint32_t kB = kDiskCacheBlockSize;

// The file as it is on disk, without writing anything back first.
std::string OnDisk(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

int64_t AllocatedBytes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

int WriteAt(Env* env, Handle h, int64_t at, const std::string& s, uint32_t* done = nullptr) {
  uint32_t d = 0;
  int64_t pos = 0;
  int rc = env->Seek(h, at, kSeekStart, &pos);
  if (rc == kDosOk) rc = env->Write(h, s.data(), static_cast<uint32_t>(s.size()), &d);
  if (done) *done = d;
  return rc;
}

std::string ReadAt(Env* env, Handle h, int64_t at, uint32_t n, int* rc = nullptr) {
  std::string s(n, '\0');
  uint32_t done = 0;
  int64_t pos = 0;
  int r = env->Seek(h, at, kSeekStart, &pos);
  if (r == kDosOk) r = env->Read(h, &s[0], n, &done);
  if (rc) *rc = r;
  s.resize(done);
  return s;
}

// Random operations on two files through a small cache and on their twins
// through the real Env: every result is the same, and at every point that
// writes back the files on disk are the same.
TEST(DiskCache, EveryCallGivesWhatTheRealEnvGivesOnATwinFile) {
  TempDir dir;
  Env* real = DefaultEnv();
  CachingEnv::Options small;
  small.blocks = 5;
  small.dirtyLimit = 3 * kB;
  small.reserveChunk = 64 * 1024;
  CachingEnv cache(real, small);
  const std::string names[2] = {dir / "A.DAT", dir / "B.DAT"};
  const std::string twins[2] = {dir / "A.TWN", dir / "B.TWN"};
  Handle c[2], t[2];
  for (int i = 0; i < 2; ++i) {
    WriteFileBytes(names[i], std::string(20000 + 9000 * i, 'x'));
    WriteFileBytes(twins[i], std::string(20000 + 9000 * i, 'x'));
    ASSERT_EQ(cache.Open(names[i], kAccessReadWrite, &c[i]), kDosOk);
    ASSERT_EQ(real->Open(twins[i], kAccessReadWrite, &t[i]), kDosOk);
    ASSERT_TRUE(cache.Caches(c[i]));
  }
  std::mt19937 random(1222);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int writeBackPoints = 0;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int i = pick(2);
    const int op = pick(100);
    int64_t at = pick(6) == 0 ? pick(200000) : pick(60000);
    if (op < 45) {
      size_t length = static_cast<size_t>(1 + pick(pick(4) == 0 ? 40000 : 3000));
      if (pick(4) == 0) {
        // Whole blocks, or a byte or two short of them or past them.
        at = at / kB * kB + pick(3);
        length = static_cast<size_t>(kB * (1 + pick(2))) - static_cast<size_t>(pick(5));
      }
      std::string s(length, '\0');
      for (char& ch : s) ch = static_cast<char>('a' + pick(26));
      uint32_t d1 = 0, d2 = 0;
      ASSERT_EQ(WriteAt(&cache, c[i], at, s, &d1), WriteAt(real, t[i], at, s, &d2));
      ASSERT_EQ(d1, d2);
    } else if (op < 80) {
      const uint32_t n = static_cast<uint32_t>(pick(50000));
      int r1 = 0, r2 = 0;
      ASSERT_EQ(ReadAt(&cache, c[i], at, n, &r1), ReadAt(real, t[i], at, n, &r2));
      ASSERT_EQ(r1, r2);
    } else if (op < 84) {
      // A write of 0 bytes sets the length, shorter or longer.
      ASSERT_EQ(WriteAt(&cache, c[i], at / 2, ""), WriteAt(real, t[i], at / 2, ""));
      ++writeBackPoints;
    } else if (op < 88) {
      int64_t s1 = -1, s2 = -2;
      ASSERT_EQ(cache.FileSize(c[i], &s1), real->FileSize(t[i], &s2));
      ASSERT_EQ(s1, s2);
      ++writeBackPoints;
    } else if (op < 91) {
      const int64_t back = pick(100);
      int64_t p1 = -1, p2 = -2;
      const int r1 = cache.Seek(c[i], -back, kSeekEnd, &p1);
      ASSERT_EQ(r1, real->Seek(t[i], -back, kSeekEnd, &p2));
      if (r1 == kDosOk) {
        ASSERT_EQ(p1, p2);
      }
      ++writeBackPoints;
    } else if (op < 94) {
      ASSERT_EQ(cache.Commit(c[i]), kDosOk);
      ++writeBackPoints;
    } else if (op < 97) {
      // A duplicate shares the position; its close writes back too.
      Handle d1, d2;
      ASSERT_EQ(cache.Duplicate(c[i], &d1), kDosOk);
      ASSERT_EQ(real->Duplicate(t[i], &d2), kDosOk);
      std::string s(static_cast<size_t>(1 + pick(20000)), static_cast<char>('A' + pick(26)));
      ASSERT_EQ(WriteAt(&cache, d1, at, s), WriteAt(real, d2, at, s));
      ASSERT_EQ(ReadAt(&cache, c[i], at, 100), ReadAt(real, t[i], at, 100));
      ASSERT_EQ(cache.Close(d1), kDosOk);
      ASSERT_EQ(real->Close(d2), kDosOk);
      ++writeBackPoints;
    } else {
      ASSERT_EQ(cache.Close(c[i]), kDosOk);
      ASSERT_EQ(cache.Open(names[i], kAccessReadWrite, &c[i]), kDosOk);
      ++writeBackPoints;
    }
    if (op >= 80) {
      // Every point above writes back the file it is about.
      ASSERT_EQ(OnDisk(names[i]), OnDisk(twins[i]));
    }
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(cache.Close(c[i]), kDosOk);
    ASSERT_EQ(real->Close(t[i]), kDosOk);
    EXPECT_EQ(OnDisk(names[i]), OnDisk(twins[i]));
  }
  EXPECT_GT(cache.stats().evictions, 100u);
  EXPECT_GT(writeBackPoints, 100);
}

// What reaches the file, in order, for each point that writes back: the
// write stays in the cache until the point, and the point's own system call
// comes after it.
TEST(DiskCache, ChangesReachTheFileOnlyAtTheWriteBackPoints) {
  TempDir dir;
  struct Point {
    const char* what;
    std::function<int(Env*, Handle)> call;
    FaultOp op;  // the call that follows the write-back
  };
  const std::string other = dir / "OTHER.DAT";
  const Point points[] = {
      {"commit", [](Env* e, Handle h) { return e->Commit(h); }, FaultOp::kCommit},
      {"file size", [](Env* e, Handle h) { int64_t s; return e->FileSize(h, &s); }, FaultOp::kSize},
      {"seek to the end",
       [](Env* e, Handle h) { int64_t p; return e->Seek(h, 0, kSeekEnd, &p); }, FaultOp::kSize},
      {"write of 0 bytes",
       [](Env* e, Handle h) { uint32_t d; return e->Write(h, "", 0, &d); }, FaultOp::kWrite},
      {"duplicate",
       [](Env* e, Handle h) {
         Handle d;
         int rc = e->Duplicate(h, &d);
         if (rc == kDosOk) e->Close(d);
         return rc;
       },
       FaultOp::kDuplicate},
      {"close", [](Env* e, Handle h) { return e->Close(h); }, FaultOp::kClose},
      {"rename of another file",
       [&](Env* e, Handle) { return e->Rename(other, other + ".NEW"); }, FaultOp::kRename},
      {"delete of another file", [&](Env* e, Handle) { return e->Delete(other); },
       FaultOp::kDelete},
      {"create of another file",
       [&](Env* e, Handle) {
         Handle n;
         int rc = e->Create(other, &n);
         if (rc == kDosOk) e->Close(n);
         return rc;
       },
       FaultOp::kCreate},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.what);
    WriteFileBytes(dir / "F.DAT", std::string(5000, '.'));
    WriteFileBytes(other, "o");
    ::remove((other + ".NEW").c_str());
    ScopedFaultsBelowCache env;
    Handle h;
    ASSERT_EQ(CurrentEnv()->Open(dir / "F.DAT", kAccessReadWrite, &h), kDosOk);
    env->StartTrace();
    ASSERT_EQ(WriteAt(CurrentEnv(), h, 100, "changed"), kDosOk);
    ASSERT_EQ(WriteAt(CurrentEnv(), h, 4990, "past the old end"), kDosOk);
    EXPECT_EQ(OnDisk(dir / "F.DAT"), std::string(5000, '.')) << "nothing written yet";
    EXPECT_TRUE(env->trace().empty());
    const int before = env->calls(p.op);
    ASSERT_EQ(p.call(CurrentEnv(), h), kDosOk);
    EXPECT_GT(env->calls(p.op), before);
    std::string expected = std::string(5000, '.');
    expected.replace(100, 7, "changed");
    expected = expected.substr(0, 4990) + "past the old end";
    if (std::string(p.what) == "write of 0 bytes") expected.resize(4990 + 16);
    EXPECT_EQ(OnDisk(dir / "F.DAT"), expected);
    // One write of the changed range of the block, nothing past the end.
    ASSERT_GE(env->trace().size(), 1u);
    EXPECT_EQ(env->trace()[0].op, FaultOp::kWrite);
    EXPECT_EQ(env->trace()[0].offset, 100);
    EXPECT_EQ(env->trace()[0].length, 4990u + 16 - 100);
    if (std::string(p.what) != "close") CurrentEnv()->Close(h);
  }
}

TEST(DiskCache, NoMoreThanTheLimitOfChangesWaitsPerFile) {
  TempDir dir;
  ScopedFaultsBelowCache env;
  Env* e = CurrentEnv();
  Handle h;
  ASSERT_EQ(e->Create(dir / "F.DAT", &h), kDosOk);
  env->StartTrace();
  const int limitBlocks = static_cast<int>(kDiskCacheDirtyLimit / kB);
  // Changes in every other block: written when the limit is reached, one
  // write a block.
  for (int i = 0; i < limitBlocks; ++i) {
    ASSERT_EQ(WriteAt(e, h, 2 * i * int64_t{kB} + 10, "x"), kDosOk);
    if (i + 1 < limitBlocks) {
      ASSERT_TRUE(env->trace().empty()) << i;
    }
  }
  ASSERT_EQ(static_cast<int>(env->trace().size()), limitBlocks);
  for (int i = 0; i < limitBlocks; ++i) EXPECT_EQ(env->trace()[i].length, 1u);
  // An append in pieces: adjacent blocks go out together (in writes of up
  // to 512 KB) each time the limit is reached, and the file never lags
  // behind by more than the limit.
  env->StartTrace();
  const int64_t start = 2 * limitBlocks * int64_t{kB};
  std::string piece(1000, 'p');
  const int pieces = static_cast<int>(3 * kDiskCacheDirtyLimit / 1000) + 200;
  std::vector<uint64_t> writeBacks;  // the bytes of each write-back
  size_t seen = 0;
  for (int i = 0; i < pieces; ++i) {
    ASSERT_EQ(WriteAt(e, h, start + i * 1000, piece), kDosOk);
    if (env->trace().size() > seen) {
      uint64_t total = 0;
      for (size_t k = seen; k < env->trace().size(); ++k) {
        EXPECT_LE(env->trace()[k].length, 512u * 1024);
        total += env->trace()[k].length;
      }
      writeBacks.push_back(total);
      seen = env->trace().size();
    }
    if (i % 50 != 0) continue;
    const int64_t onDisk = static_cast<int64_t>(OnDisk(dir / "F.DAT").size());
    ASSERT_LE(start + (i + 1) * 1000 - onDisk, int64_t{kDiskCacheDirtyLimit});
  }
  ASSERT_GE(writeBacks.size(), 3u);
  // The limit is counted in changed blocks, the first of which may be
  // changed only in its end.
  for (uint64_t total : writeBacks) {
    EXPECT_GT(total, kDiskCacheDirtyLimit - 2 * kB);
    EXPECT_LE(total, kDiskCacheDirtyLimit);
  }
  EXPECT_EQ(e->Close(h), kDosOk);
  EXPECT_EQ(OnDisk(dir / "F.DAT").size(), static_cast<size_t>(start + pieces * 1000));
}

TEST(DiskCache, TheLeastRecentlyUsedBlockIsWrittenBackFirst) {
  TempDir dir;
  CachingEnv::Options o;
  o.blocks = 3;
  ScopedFaultsBelowCache env(o);
  Env* e = CurrentEnv();
  Handle h;
  ASSERT_EQ(e->Create(dir / "F.DAT", &h), kDosOk);
  env->StartTrace();
  for (int b : {0, 1, 2}) ASSERT_EQ(WriteAt(e, h, b * int64_t{kB}, "block"), kDosOk);
  ReadAt(e, h, 0, 5);  // block 0 used again: block 1 is now the oldest
  ASSERT_EQ(WriteAt(e, h, 3 * int64_t{kB}, "block"), kDosOk);
  ASSERT_EQ(env->trace().size(), 1u);
  EXPECT_EQ(env->trace()[0].offset, int64_t{kB});
  ASSERT_EQ(WriteAt(e, h, 4 * int64_t{kB}, "block"), kDosOk);
  ASSERT_EQ(env->trace().size(), 2u);
  EXPECT_EQ(env->trace()[1].offset, 2 * int64_t{kB});
  // A block read back in comes from the file.
  EXPECT_EQ(ReadAt(e, h, kB, 5), "block");
  EXPECT_EQ(e->Close(h), kDosOk);
}

// An ordered write-back keeps its bytes in the cache, but they reach the
// file ahead of every change made after it: a later change in another block
// waits behind them whatever sends it out (an eviction, a commit); one in
// the same block joins them only where a write of the block cut short at a
// page boundary cannot carry it without them. Each case writes `first` and
// orders it, then makes the later changes, then the trace must show the
// ordered bytes in a write that comes no later than any later change's.
TEST(DiskCache, OrderedBytesReachTheFileAheadOfEveryLaterChange) {
  struct Later {
    int64_t at;
    const char* text;
  };
  struct Case {
    const char* what;
    int64_t first;             // where the ordered bytes go
    std::vector<Later> later;  // the changes made after the write-back
    bool evict;                // blocks 5, 6 and 7 read: the cache of 3 evicts
                               // the later change's block
    size_t writesBeforeEnd;    // writes in the trace before the commit
  };
  const int64_t b = kB;
  const Case cases[] = {
      {"a later change in another block, sent out first by an eviction", 100,
       {{2 * b + 10, "later"}}, true, 2},
      {"a later change in another block, sent out by the commit", 100, {{2 * b + 10, "later"}},
       false, 0},
      {"a later change further on in the same page joins them", 100, {{300, "later"}}, false, 0},
      {"a later change on a later page of the same block joins them", 100, {{9000, "later"}},
       false, 0},
      {"a later change on an earlier page of the same block sends them out first", 5000,
       {{100, "later"}}, false, 1},
      {"a later change in a block ordered before the last one sends them out first", 100,
       {{b + 100, "ordered too"}, {200, "later"}}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFileBytes(dir / "F.DAT", std::string(8 * kB, '.'));
    CachingEnv::Options o;
    o.blocks = 3;
    ScopedFaultsBelowCache env(o);
    Env* e = CurrentEnv();
    Handle h;
    ASSERT_EQ(e->Open(dir / "F.DAT", kAccessReadWrite, &h), kDosOk);
    env->StartTrace();
    ASSERT_EQ(WriteAt(e, h, c.first, "ordered"), kDosOk);
    ASSERT_EQ(e->WriteBack(h, c.first, 7), kDosOk);
    EXPECT_TRUE(env->trace().empty()) << "kept in the cache";
    for (const Later& l : c.later) {
      ASSERT_EQ(WriteAt(e, h, l.at, l.text), kDosOk);
      if (std::string(l.text) == "ordered too") {
        ASSERT_EQ(e->WriteBack(h, l.at, 11), kDosOk);
      }
    }
    if (c.evict) {
      ReadAt(e, h, 0, 1);  // the ordered block used again: the later one is the oldest
      for (int k : {5, 6, 7}) ReadAt(e, h, k * b, 1);
    }
    EXPECT_EQ(env->trace().size(), c.writesBeforeEnd);
    ASSERT_EQ(e->Commit(h), kDosOk);
    // Where each write-back went: the ordered bytes first, or together with
    // the later change.
    size_t orderedAt = SIZE_MAX, laterAt = SIZE_MAX;
    for (size_t i = 0; i < env->trace().size(); ++i) {
      const TraceEntry& t = env->trace()[i];
      if (t.op != FaultOp::kWrite) continue;
      if (t.offset <= c.first && c.first + 7 <= t.offset + t.length && orderedAt == SIZE_MAX)
        orderedAt = i;
      const int64_t at = c.later.back().at;
      if (t.offset <= at && at < t.offset + t.length && laterAt == SIZE_MAX) laterAt = i;
    }
    ASSERT_NE(orderedAt, SIZE_MAX);
    ASSERT_NE(laterAt, SIZE_MAX);
    EXPECT_LE(orderedAt, laterAt);
    std::string expected(8 * kB, '.');
    expected.replace(static_cast<size_t>(c.first), 7, "ordered");
    for (const Later& l : c.later) expected.replace(static_cast<size_t>(l.at), std::strlen(l.text), l.text);
    EXPECT_EQ(OnDisk(dir / "F.DAT"), expected);
    EXPECT_EQ(e->Close(h), kDosOk);
  }
}

TEST(DiskCache, DenyNoneOpensSeeEveryWriteAtOnce) {
  TempDir dir;
  WriteFileBytes(dir / "S.DAT", std::string(100, '-'));
  ScopedFaultsBelowCache env;
  Env* e = CurrentEnv();
  Handle a, b;
  ASSERT_EQ(e->Open(dir / "S.DAT", kOpenSharedReadWrite, &a), kDosOk);
  ASSERT_EQ(e->Open(dir / "S.DAT", kOpenSharedReadWrite, &b), kDosOk);
  EXPECT_FALSE(env.cache().Caches(a));
  EXPECT_FALSE(env.cache().Caches(b));
  ASSERT_EQ(WriteAt(e, a, 10, "seen"), kDosOk);
  EXPECT_EQ(ReadAt(e, b, 10, 4), "seen");
  EXPECT_EQ(OnDisk(dir / "S.DAT").substr(10, 4), "seen");
  ASSERT_EQ(WriteAt(e, b, 98, "at once"), kDosOk);
  EXPECT_EQ(ReadAt(e, a, 98, 7), "at once");
  EXPECT_EQ(OnDisk(dir / "S.DAT").size(), 105u);
  EXPECT_EQ(env.cache().stats().hits + env.cache().stats().misses, 0u);
  // A compatibility open is refused meanwhile, cache or not.
  Handle c;
  EXPECT_EQ(e->Open(dir / "S.DAT", kAccessReadWrite, &c), kDosSharingViolation);
  EXPECT_EQ(e->Close(a), kDosOk);
  EXPECT_EQ(e->Close(b), kDosOk);
}

// A deny-none handle cached while its program holds a lock that keeps every
// other one out: its writes wait in the cache until it is let go (or a
// commit), then reach the file; afterwards it is uncached again.
TEST(DiskCache, ADenyNoneOpenIsCachedWhileLockedAndWrittenBackWhenLetGo) {
  TempDir dir;
  WriteFileBytes(dir / "S.DAT", std::string(100, '-'));
  ScopedFaultsBelowCache env;
  Env* e = CurrentEnv();
  Handle a;
  ASSERT_EQ(e->Open(dir / "S.DAT", kOpenSharedReadWrite, &a), kDosOk);
  ASSERT_EQ(e->CacheWhileLocked(a, true), kDosOk);
  EXPECT_TRUE(env.cache().Caches(a));
  ASSERT_EQ(WriteAt(e, a, 10, "held"), kDosOk);
  ASSERT_EQ(WriteAt(e, a, 98, "grows"), kDosOk);
  EXPECT_EQ(ReadAt(e, a, 10, 4), "held");
  EXPECT_EQ(OnDisk(dir / "S.DAT"), std::string(100, '-'));
  EXPECT_EQ(env->calls(FaultOp::kWrite), 0);
  ASSERT_EQ(e->CacheWhileLocked(a, false), kDosOk);
  EXPECT_FALSE(env.cache().Caches(a));
  EXPECT_EQ(OnDisk(dir / "S.DAT").substr(10, 4), "held");
  EXPECT_EQ(OnDisk(dir / "S.DAT").size(), 103u);
  ASSERT_EQ(WriteAt(e, a, 0, "now"), kDosOk);
  EXPECT_EQ(OnDisk(dir / "S.DAT").substr(0, 3), "now");
  // A commit while cached writes back first.
  ASSERT_EQ(e->CacheWhileLocked(a, true), kDosOk);
  ASSERT_EQ(WriteAt(e, a, 20, "sync"), kDosOk);
  ASSERT_EQ(e->Commit(a), kDosOk);
  EXPECT_EQ(OnDisk(dir / "S.DAT").substr(20, 4), "sync");
  ASSERT_EQ(e->CacheWhileLocked(a, false), kDosOk);
  EXPECT_EQ(e->Close(a), kDosOk);
}

TEST(DiskCache, TheRealEnvReservesSpaceWithoutLengtheningAndGivesItBackAtClose) {
  TempDir dir;
  Env* real = DefaultEnv();
  Handle h;
  ASSERT_EQ(real->Create(dir / "R.DAT", &h), kDosOk);
  int rc = real->Reserve(h, 0, 1 << 20);
  if (rc == kDosInvalidFunction) {
    real->Close(h);
    GTEST_SKIP() << "the file system here cannot reserve space";
  }
  ASSERT_EQ(rc, kDosOk);
  int64_t size = -1;
  ASSERT_EQ(real->FileSize(h, &size), kDosOk);
  EXPECT_EQ(size, 0);
  EXPECT_GE(AllocatedBytes(dir / "R.DAT"), 1 << 20);
  ASSERT_EQ(WriteAt(real, h, 0, "kept"), kDosOk);
  ASSERT_EQ(real->Close(h), kDosOk);
  EXPECT_EQ(OnDisk(dir / "R.DAT"), "kept");
  EXPECT_LT(AllocatedBytes(dir / "R.DAT"), 1 << 20);
  Handle r;
  ASSERT_EQ(real->Open(dir / "R.DAT", kOpenSharedRead, &r), kDosOk);
  EXPECT_EQ(real->Reserve(r, 0, 10), kDosAccessDenied);
  real->Close(r);
}

TEST(DiskCache, AFullDiskShowsAtTheWriteThatLengthensTheFile) {
  TempDir dir;
  WriteFileBytes(dir / "F.DAT", std::string(1000, '.'));
  CachingEnv::Options o;
  o.reserveChunk = 64 * 1024;
  ScopedFaultsBelowCache env(o);
  Env* e = CurrentEnv();
  Handle h;
  ASSERT_EQ(e->Open(dir / "F.DAT", kAccessReadWrite, &h), kDosOk);
  // A first append reserves a chunk ahead; appends inside it need no more.
  ASSERT_EQ(WriteAt(e, h, 1000, std::string(500, 'a')), kDosOk);
  const int reserved = env->calls(FaultOp::kReserve);
  EXPECT_EQ(reserved, 1);
  ASSERT_EQ(WriteAt(e, h, 1500, std::string(500, 'b')), kDosOk);
  EXPECT_EQ(env->calls(FaultOp::kReserve), reserved);
  // The disk fills up. What was reserved still takes writes; past it, the
  // write ends short at once (result 0, as DOS reports a full disk) and
  // nothing of it is kept; a write inside the file still works.
  env->DiskFullFrom(1);
  uint32_t done = 0;
  ASSERT_EQ(WriteAt(e, h, 2000, std::string(60000, 'c'), &done), kDosOk);
  EXPECT_EQ(done, 60000u);
  ASSERT_EQ(WriteAt(e, h, 62000, std::string(200000, 'd'), &done), kDosOk);
  EXPECT_LT(done, 200000u);
  const uint32_t fitted = done;
  ASSERT_EQ(WriteAt(e, h, 10, "inside", &done), kDosOk);
  EXPECT_EQ(done, 6u);
  EXPECT_EQ(e->Commit(h), kDosOk) << "what the cache took reached the file";
  int64_t size = 0;
  ASSERT_EQ(e->FileSize(h, &size), kDosOk);
  EXPECT_EQ(size, 62000 + static_cast<int64_t>(fitted));
  EXPECT_EQ(e->Close(h), kDosOk);
  EXPECT_EQ(OnDisk(dir / "F.DAT").substr(10, 6), "inside");
}

// A write-back that fails, wherever it comes: the call that met it fails if
// it was about the file; every later call on the file fails, its close too;
// nothing more of it reaches the disk; other files go on.
TEST(DiskCache, AFailedWriteBackFailsEveryLaterCallOnItsFile) {
  TempDir dir;
  struct Case {
    const char* where;
    // Makes the failing write-back happen; returns the result of the call
    // that met it (on file a unless said otherwise).
    std::function<int(Env*, Handle a, Handle b)> meet;
    bool metByThatCall;  // that call was about file a and failed itself
    uint32_t blocks;     // the cache's size
  };
  const Case cases[] = {
      {"at an eviction (a write to another file)",
       [](Env* e, Handle, Handle b) { return WriteAt(e, b, 0, "other"); }, false, 3},
      {"at a commit", [](Env* e, Handle a, Handle) { return e->Commit(a); }, true, 3},
      {"at a commit of another file", [](Env* e, Handle, Handle b) { return e->Commit(b); },
       false, 3},
      {"at the limit of changes",
       [](Env* e, Handle a, Handle) {
         int rc = kDosOk;
         const int past = static_cast<int>(kDiskCacheDirtyLimit / kB) + 4;
         for (int i = 0; i < past && rc == kDosOk; ++i) {
           uint32_t done = 0;
           rc = WriteAt(e, a, 3 * int64_t{kB} + i * int64_t{kB}, "more", &done);
           if (rc == kDosOk && done == 0) rc = -1;
         }
         return rc;
       },
       true, kDiskCacheDirtyLimit / kB + 48},
      {"at an eviction by a write to the same file",
       [](Env* e, Handle a, Handle) { return WriteAt(e, a, 5 * int64_t{kB}, "more"); }, true, 3},
      {"at the close", [](Env* e, Handle a, Handle) { return e->Close(a); }, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    WriteFileBytes(dir / "A.DAT", std::string(3 * kB, '.'));
    WriteFileBytes(dir / "B.DAT", "");
    CachingEnv::Options o;
    o.blocks = c.blocks;
    ScopedFaultsBelowCache env(o);
    Env* e = CurrentEnv();
    Handle a, b;
    ASSERT_EQ(e->Open(dir / "A.DAT", kAccessReadWrite, &a), kDosOk);
    ASSERT_EQ(e->Open(dir / "B.DAT", kAccessReadWrite, &b), kDosOk);
    ASSERT_EQ(WriteAt(e, a, 0, "first"), kDosOk);
    ASSERT_EQ(WriteAt(e, a, kB, "second"), kDosOk);
    ASSERT_EQ(WriteAt(e, a, 2 * int64_t{kB}, "third"), kDosOk);
    ReadAt(e, a, kB, 1);
    ReadAt(e, a, 2 * int64_t{kB}, 1);  // block 0 of A is the oldest
    env->FailFrom(FaultOp::kWrite, 1, kDosWriteFault);
    const int rc = c.meet(e, a, b);
    if (c.metByThatCall) {
      EXPECT_NE(rc, kDosOk);
    } else {
      EXPECT_EQ(rc, kDosOk) << "the call was about another file";
    }
    env->Reset();  // the disk works again: A stays failed all the same
    if (std::string(c.where) != "at the close") {
      uint32_t done = 0;
      int64_t v = 0;
      char buf[4];
      Handle d;
      EXPECT_EQ(e->Read(a, buf, 4, &done), kDosWriteFault);
      EXPECT_EQ(e->Write(a, "x", 1, &done), kDosWriteFault);
      EXPECT_EQ(done, 0u);
      EXPECT_EQ(e->Seek(a, 0, kSeekStart, &v), kDosWriteFault);
      EXPECT_EQ(e->FileSize(a, &v), kDosWriteFault);
      EXPECT_EQ(e->Commit(a), kDosWriteFault);
      EXPECT_EQ(e->Duplicate(a, &d), kDosWriteFault);
      EXPECT_EQ(e->Close(a), kDosWriteFault) << "the close reports it too";
    }
    EXPECT_EQ(e->Close(a), kDosInvalidHandle) << "and lets go of the handle";
    std::string onDisk = OnDisk(dir / "A.DAT");
    EXPECT_EQ(onDisk.find("second"), std::string::npos) << "nothing more of A was written";
    EXPECT_EQ(onDisk.find("third"), std::string::npos);
    EXPECT_EQ(onDisk.substr(0, 5), ".....");
    // The other file goes on.
    ASSERT_EQ(WriteAt(e, b, 0, "fine"), kDosOk);
    EXPECT_EQ(e->Close(b), kDosOk);
    EXPECT_EQ(OnDisk(dir / "B.DAT").substr(0, 4), "fine");
  }
}

TEST(DiskCache, TheProgramsEnvStartsWithTheCacheAndCanGoWithout) {
  // (The engine and import tests run once more with the cache off.)
  if (!DiskCacheOn()) GTEST_SKIP();
  TempDir dir;
  Handle h;
  ASSERT_EQ(CurrentEnv()->Create(dir / "C.DAT", &h), kDosOk);
  ASSERT_EQ(WriteAt(CurrentEnv(), h, 0, "cached"), kDosOk);
  EXPECT_EQ(OnDisk(dir / "C.DAT"), "");
  EXPECT_EQ(DiskCacheWriteBackAll(), kDosOk);
  EXPECT_EQ(OnDisk(dir / "C.DAT"), "cached");
  SetDiskCache(false);
  EXPECT_EQ(CurrentEnv(), DefaultEnv());
  SetDiskCache(true);
  EXPECT_NE(CurrentEnv(), DefaultEnv());
  EXPECT_EQ(CurrentEnv()->Close(h), kDosOk);
}

// Console lines to a file or pipe wait while the cache holds changes (and
// so never report what has not reached its file), and go out together.
TEST(DiskCache, ConsoleLinesWaitUntilTheChangesAreWrittenBack) {
  TempDir dir;
  auto r = listmill_test::RunInChild([&] {
    ScopedFaultsBelowCache env;
    Env* e = CurrentEnv();
    Handle h;
    if (e->Create(dir / "F.DAT", &h) != kDosOk) return 1;
    ConsoleLine("before any change");
    WriteAt(e, h, 0, "stored");
    ConsoleLine("stored: reported");
    ConsoleLine("and another line");
    // Nothing of the two lines is out yet: standard output is a file.
    const std::string early = OnDisk(dir / "F.DAT");
    env->StartTrace();
    if (e->Commit(h) != kDosOk) return 2;  // writes back: the lines go out
    ConsoleLine("after the commit");
    e->Close(h);
    return early.empty() && env->calls(FaultOp::kWrite) == 1 ? 0 : 3;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "before any change\nstored: reported\nand another line\nafter the commit\n");
  // The order of the change and the lines, seen from outside: a second
  // child reads its own output file while the lines wait.
  const std::string out = dir / "out.txt";
  auto q = listmill_test::RunInChild([&] {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ScopedFaultsBelowCache env;
    Env* e = CurrentEnv();
    Handle h;
    if (e->Create(dir / "G.DAT", &h) != kDosOk) return 1;
    WriteAt(e, h, 0, "x");
    ConsoleLine("waits");
    const bool waited = OnDisk(out).empty();
    e->Close(h);
    const bool shown = OnDisk(out) == "waits\n";
    return waited && shown ? 0 : 2;
  });
  EXPECT_EQ(q.code, 0);
}

// A handle opened write-only in compatibility mode writes part of a block
// that the file already has, as it can without the cache.
TEST(DiskCache, AWriteOnlyOpenChangesPartOfABlockOnDisk) {
  TempDir dir;
  const std::string name = dir / "W.DAT";
  WriteFileBytes(name, std::string(100, 'x'));
  Env* real = DefaultEnv();
  Handle r;
  ASSERT_EQ(real->Open(name, kAccessWrite, &r), kDosOk);
  uint32_t done = 0;
  EXPECT_EQ(WriteAt(real, r, 10, "abc", &done), kDosOk) << "the real Env";
  EXPECT_EQ(done, 3u);
  ASSERT_EQ(real->Close(r), kDosOk);

  CachingEnv cache(real);
  Handle h;
  ASSERT_EQ(cache.Open(name, kAccessWrite, &h), kDosOk);
  EXPECT_FALSE(cache.Caches(h)) << "a write-only open passes through";
  done = 0;
  EXPECT_EQ(WriteAt(&cache, h, 20, "def", &done), kDosOk) << "through the cache";
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(cache.Close(h), kDosOk);
  EXPECT_EQ(OnDisk(name), std::string(10, 'x') + "abc" + std::string(7, 'x') + "def" +
                              std::string(77, 'x'));
}

// The disk is started on a file each time another kDiskCacheWriteOutStep of
// it has been written back, and not on a file that has written back less.
TEST(DiskCache, TheDiskIsStartedOnAFileEveryStepWrittenBack) {
  struct CountsStarts : EnvWrapper {
    using EnvWrapper::EnvWrapper;
    void StartWriteOut(Handle h) override {
      ++starts[h];
      EnvWrapper::StartWriteOut(h);
    }
    std::map<Handle, int> starts;
  };
  TempDir dir;
  CountsStarts below(DefaultEnv());
  CachingEnv cache(&below);
  Handle big, small;
  ASSERT_EQ(cache.Create(dir / "BIG.DAT", &big), kDosOk);
  ASSERT_EQ(cache.Create(dir / "SMALL.DAT", &small), kDosOk);
  const std::string piece(4000, 'b');
  const int64_t total = 3 * int64_t{kDiskCacheWriteOutStep} + 5000;
  for (int64_t at = 0; at < total; at += 4000) {
    ASSERT_EQ(WriteAt(&cache, big, at, piece), kDosOk);
    ASSERT_EQ(WriteAt(&cache, small, at / 100, "s"), kDosOk);
  }
  // What the cache still holds is not yet written back, so a whole third
  // step is reached only once the last changes have gone out.
  EXPECT_GE(below.starts[big], 2);
  EXPECT_LE(below.starts[big], 3);
  EXPECT_EQ(below.starts[small], 0);
  EXPECT_EQ(cache.Close(big), kDosOk);
  EXPECT_EQ(cache.Close(small), kDosOk);
  EXPECT_EQ(OnDisk(dir / "BIG.DAT").size(), static_cast<size_t>((total + 3999) / 4000 * 4000));
}

}  // namespace
}  // namespace platform
