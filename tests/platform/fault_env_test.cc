// Fault injection on real files.
#include "support/fault_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "support/files.h"

namespace platform {
namespace {

using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

int WriteText(Handle h, const std::string& s, uint32_t* done) {
  return CurrentEnv()->Write(h, s.data(), static_cast<uint32_t>(s.size()), done);
}

TEST(FaultEnv, InstallsInFrontOfTheCurrentEnvForItsScope) {
  Env* before = CurrentEnv();
  {
    ScopedFaultEnv fault;
    EXPECT_EQ(CurrentEnv(), &fault.env());
  }
  EXPECT_EQ(CurrentEnv(), before);
}

TEST(FaultEnv, FailsTheNthCallOfAKind) {
  TempDir dir;
  WriteFileBytes(dir / "F.DAT", "abcdef");
  ScopedFaultEnv fault;
  Handle h;
  ASSERT_EQ(CurrentEnv()->Open(dir / "F.DAT", kOpenSharedReadWrite, &h), kDosOk);
  fault->FailNth(FaultOp::kRead, 2, kDosAccessDenied);
  fault->FailNth(FaultOp::kLock, 1, kDosLockViolation);
  fault->FailNth(FaultOp::kCommit, 1, kDosNotReady);
  char buf[2];
  uint32_t done = 0;
  EXPECT_EQ(CurrentEnv()->Read(h, buf, 2, &done), kDosOk);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(CurrentEnv()->Read(h, buf, 2, &done), kDosAccessDenied);
  EXPECT_EQ(CurrentEnv()->Read(h, buf, 2, &done), kDosOk);
  EXPECT_EQ(std::string(buf, 2), "cd") << "the failed read moved nothing";
  EXPECT_EQ(CurrentEnv()->Lock(h, 0, 1), kDosLockViolation);
  EXPECT_EQ(CurrentEnv()->Lock(h, 0, 1), kDosOk);
  EXPECT_EQ(CurrentEnv()->Commit(h), kDosNotReady);
  EXPECT_EQ(CurrentEnv()->Commit(h), kDosOk);
  EXPECT_EQ(fault->calls(FaultOp::kRead), 3);
  EXPECT_EQ(fault->calls(FaultOp::kLock), 2);

  // A read fault with error 0 is a short transfer.
  fault->FailNth(FaultOp::kRead, 1, 0);
  done = 9;
  EXPECT_EQ(CurrentEnv()->Read(h, buf, 2, &done), kDosOk);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(CurrentEnv()->Close(h), kDosOk);

  fault->FailNth(FaultOp::kOpen, 1, kDosTooManyOpenFiles);
  EXPECT_EQ(CurrentEnv()->Open(dir / "F.DAT", kOpenSharedRead, &h), kDosTooManyOpenFiles);
  EXPECT_EQ(h, kNoHandle);
  fault->FailNth(FaultOp::kCreate, 1, kDosAccessDenied);
  EXPECT_EQ(CurrentEnv()->Create(dir / "N.DAT", &h), kDosAccessDenied);
  EXPECT_EQ(ReadFileBytes(dir / "F.DAT"), "abcdef");
}

TEST(FaultEnv, FailFromFailsEveryLaterCall) {
  TempDir dir;
  ScopedFaultEnv fault;
  Handle h;
  ASSERT_EQ(CurrentEnv()->Create(dir / "W.DAT", &h), kDosOk);
  fault->FailFrom(FaultOp::kWrite, 2, 0);
  uint32_t done;
  EXPECT_EQ(WriteText(h, "ab", &done), kDosOk);
  EXPECT_EQ(done, 2u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(WriteText(h, "cd", &done), kDosOk);
    EXPECT_EQ(done, 0u) << "a full disk";
  }
  fault->Reset();
  EXPECT_EQ(WriteText(h, "ef", &done), kDosOk);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(fault->calls(FaultOp::kWrite), 1);
  EXPECT_EQ(CurrentEnv()->Close(h), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir / "W.DAT"), "abef");
}

TEST(FaultEnv, FailsTheNthReadOfOneFile) {
  TempDir dir;
  WriteFileBytes(dir / "A.DAT", "aaaa");
  WriteFileBytes(dir / "Sub.IX", "bbbb");
  ScopedFaultEnv fault;
  Handle a, b;
  ASSERT_EQ(CurrentEnv()->Open(dir / "A.DAT", kOpenSharedRead, &a), kDosOk);
  ASSERT_EQ(CurrentEnv()->Open(dir / "Sub.IX", kOpenSharedRead, &b), kDosOk);
  fault->FailNthReadOf("SUB.IX", 2);  // letter case ignored
  char buf[1];
  uint32_t done = 0;
  EXPECT_EQ(CurrentEnv()->Read(b, buf, 1, &done), kDosOk);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CurrentEnv()->Read(a, buf, 1, &done), kDosOk);
  EXPECT_EQ(CurrentEnv()->Read(b, buf, 1, &done), kDosReadFault);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(CurrentEnv()->Read(b, buf, 1, &done), kDosOk);
  EXPECT_EQ(done, 1u);
  // A duplicate reads the same file; only whole name components match.
  Handle d;
  ASSERT_EQ(CurrentEnv()->Duplicate(b, &d), kDosOk);
  fault->FailNthReadOf("Sub.IX", 1, kDosNotReady);
  EXPECT_EQ(CurrentEnv()->Read(d, buf, 1, &done), kDosNotReady);
  fault->FailNthReadOf("ub.IX", 1);
  EXPECT_EQ(CurrentEnv()->Read(b, buf, 1, &done), kDosOk);
  for (Handle h : {a, b, d}) EXPECT_EQ(CurrentEnv()->Close(h), kDosOk);
}

TEST(FaultEnv, FailsTheNthTruncation) {
  TempDir dir;
  ScopedFaultEnv fault;
  Handle h;
  ASSERT_EQ(CurrentEnv()->Create(dir / "T.DAT", &h), kDosOk);
  uint32_t done;
  ASSERT_EQ(WriteText(h, "123456", &done), kDosOk);
  fault->FailNth(FaultOp::kTruncate, 2, kDosDiskFull);
  int64_t pos;
  CurrentEnv()->Seek(h, 5, kSeekStart, &pos);
  EXPECT_EQ(CurrentEnv()->Write(h, "", 0, &done), kDosOk);
  CurrentEnv()->Seek(h, 2, kSeekStart, &pos);
  EXPECT_EQ(CurrentEnv()->Write(h, "", 0, &done), kDosDiskFull);
  EXPECT_EQ(WriteText(h, "x", &done), kDosOk) << "other writes are not truncations";
  EXPECT_EQ(fault->calls(FaultOp::kTruncate), 2);
  EXPECT_EQ(fault->calls(FaultOp::kWrite), 4);
  EXPECT_EQ(CurrentEnv()->Close(h), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir / "T.DAT"), "12x45");
}

TEST(FaultEnv, AFullDiskStillTakesWritesInsideTheFile) {
  TempDir dir;
  ScopedFaultEnv fault;
  Handle h;
  ASSERT_EQ(CurrentEnv()->Create(dir / "F.DAT", &h), kDosOk);
  uint32_t done;
  ASSERT_EQ(WriteText(h, "1234", &done), kDosOk);
  fault->DiskFullFrom(2);
  ASSERT_EQ(WriteText(h, "56", &done), kDosOk);
  EXPECT_EQ(done, 2u) << "before the disk is full";
  int64_t pos;
  CurrentEnv()->Seek(h, 4, kSeekStart, &pos);
  EXPECT_EQ(WriteText(h, "abcd", &done), kDosOk);
  EXPECT_EQ(done, 2u) << "only what fits within the file";
  EXPECT_EQ(WriteText(h, "e", &done), kDosOk);
  EXPECT_EQ(done, 0u);
  CurrentEnv()->Seek(h, 0, kSeekStart, &pos);
  EXPECT_EQ(WriteText(h, "x", &done), kDosOk);
  EXPECT_EQ(done, 1u);
  CurrentEnv()->Seek(h, 9, kSeekStart, &pos);
  EXPECT_EQ(CurrentEnv()->Write(h, "", 0, &done), kDosDiskFull);
  CurrentEnv()->Seek(h, 3, kSeekStart, &pos);
  EXPECT_EQ(CurrentEnv()->Write(h, "", 0, &done), kDosOk) << "shortening needs no space";
  EXPECT_EQ(CurrentEnv()->Close(h), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir / "F.DAT"), "x23");
}

TEST(FaultEnv, ShortWriteTransfersPartOfTheBytes) {
  TempDir dir;
  ScopedFaultEnv fault;
  Handle h;
  ASSERT_EQ(CurrentEnv()->Create(dir / "S.DAT", &h), kDosOk);
  fault->ShortWriteNth(2, 3);
  uint32_t done;
  EXPECT_EQ(WriteText(h, "11111", &done), kDosOk);
  EXPECT_EQ(WriteText(h, "22222", &done), kDosOk);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(WriteText(h, "33333", &done), kDosOk);
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(CurrentEnv()->Close(h), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir / "S.DAT"), "1111122233333");
}

TEST(FaultEnv, CrashDropsEveryLaterWrite) {
  TempDir dir;
  WriteFileBytes(dir / "K.DAT", "keep");
  ScopedFaultEnv fault;
  Handle h;
  ASSERT_EQ(CurrentEnv()->Create(dir / "C.DAT", &h), kDosOk);
  fault->CrashAfterWrites(2);
  uint32_t done;
  EXPECT_EQ(WriteText(h, "one,", &done), kDosOk);
  EXPECT_EQ(WriteText(h, "two,", &done), kDosOk);
  EXPECT_FALSE(fault->crashed());
  EXPECT_EQ(WriteText(h, "three", &done), kDosOk);
  EXPECT_EQ(done, 5u) << "reported as made";
  EXPECT_TRUE(fault->crashed());
  int64_t pos;
  ASSERT_EQ(CurrentEnv()->Seek(h, 0, kSeekStart, &pos), kDosOk);
  EXPECT_EQ(CurrentEnv()->Write(h, "", 0, &done), kDosOk);  // no truncation either
  EXPECT_EQ(CurrentEnv()->Commit(h), kDosOk);
  EXPECT_EQ(CurrentEnv()->Delete(dir / "K.DAT"), kDosOk);
  EXPECT_EQ(CurrentEnv()->Close(h), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir / "C.DAT"), "one,two,");
  EXPECT_EQ(ReadFileBytes(dir / "K.DAT"), "keep");
}

TEST(FaultEnv, FailNthCallCountsEveryKind) {
  TempDir dir;
  WriteFileBytes(dir / "A.DAT", "abcdef");
  ScopedFaultEnv fault;
  Handle h;
  fault->FailNthCall(3);
  ASSERT_EQ(CurrentEnv()->Open(dir / "A.DAT", kOpenSharedReadWrite, &h), kDosOk);  // 1
  int64_t size = 0;
  EXPECT_EQ(CurrentEnv()->FileSize(h, &size), kDosOk);  // 2
  char buf[2];
  uint32_t done = 9;
  EXPECT_EQ(CurrentEnv()->Read(h, buf, 2, &done), kDosReadFault);  // 3
  EXPECT_EQ(done, 0u);
  fault->FailNthCall(1);
  EXPECT_EQ(CurrentEnv()->Write(h, "ab", 2, &done), kDosOk);  // a short write
  EXPECT_EQ(done, 0u);
  fault->FailNthCall(1, true);
  EXPECT_EQ(CurrentEnv()->Commit(h), kDosGeneralFailure);
  EXPECT_EQ(CurrentEnv()->Write(h, "", 0, &done), kDosGeneralFailure) << "a failed truncation";
  EXPECT_EQ(fault->totalCalls(), 6);
  fault->Reset();
  EXPECT_EQ(CurrentEnv()->Close(h), kDosOk);
}

// A power loss keeps what each file had at its last commit: the writes after
// it are lost, all of them or some; lengths set by writes of 0 bytes too.
TEST(FaultEnv, PowerLossThrowsAwayWritesSinceEachFilesLastCommit) {
  TempDir dir;
  WriteFileBytes(dir / "A.DAT", "0123456789");
  WriteFileBytes(dir / "B.DAT", "bbbb");
  for (PowerLoss mode : {PowerLoss::kDropAll, PowerLoss::kDropRandom}) {
    for (uint32_t seed = 0; seed < (mode == PowerLoss::kDropAll ? 1u : 16u); ++seed) {
      SCOPED_TRACE(seed);
      WriteFileBytes(dir / "A.DAT", "0123456789");
      WriteFileBytes(dir / "B.DAT", "bbbb");
      ScopedFaultEnv fault;
      Handle a, b;
      ASSERT_EQ(CurrentEnv()->Open(dir / "A.DAT", kOpenSharedReadWrite, &a), kDosOk);
      ASSERT_EQ(CurrentEnv()->Open(dir / "B.DAT", kOpenSharedReadWrite, &b), kDosOk);
      fault->PowerLossAfter(4, mode, seed);
      uint32_t done;
      int64_t pos;
      CurrentEnv()->Seek(a, 2, kSeekStart, &pos);
      WriteText(a, "XY", &done);                     // cut 1
      ASSERT_EQ(CurrentEnv()->Commit(a), kDosOk);    // A: "01XY456789" lasts
      CurrentEnv()->Seek(a, 8, kSeekStart, &pos);
      WriteText(a, "ZZZZ", &done);                   // cut 2: grows the file
      CurrentEnv()->Seek(b, 1, kSeekStart, &pos);
      WriteText(b, "", &done);                       // cut 3: cuts B to 1 byte
      CurrentEnv()->Seek(a, 0, kSeekStart, &pos);
      WriteText(a, "", &done);                       // cut 4: cuts A to nothing
      EXPECT_FALSE(fault->crashed());
      WriteText(a, "never", &done);                  // cut 5: the power goes
      EXPECT_TRUE(fault->crashed());
      EXPECT_EQ(fault->lostWrites() + fault->keptWrites(), 3);
      CurrentEnv()->Close(a);
      CurrentEnv()->Close(b);
      const std::string fa = ReadFileBytes(dir / "A.DAT");
      const std::string fb = ReadFileBytes(dir / "B.DAT");
      if (mode == PowerLoss::kDropAll) {
        EXPECT_EQ(fa, "01XY456789");
        EXPECT_EQ(fb, "bbbb");
      } else {
        // Each lost write is one of the outcomes its file could show.
        EXPECT_TRUE(fa == "01XY456789" || fa == "01XY4567ZZZZ" || fa == "") << fa;
        EXPECT_TRUE(fb == "bbbb" || fb == "b") << fb;
      }
    }
  }
}

TEST(FaultEnv, TraceRecordsWritesAndCommitsWithTheirPlaces) {
  TempDir dir;
  ScopedFaultEnv fault;
  Handle h;
  ASSERT_EQ(CurrentEnv()->Create(dir / "T.DAT", &h), kDosOk);
  fault->StartTrace();
  uint32_t done;
  int64_t pos;
  WriteText(h, "abc", &done);
  CurrentEnv()->Seek(h, 1, kSeekStart, &pos);
  WriteText(h, "", &done);
  CurrentEnv()->Commit(h);
  CurrentEnv()->Close(h);
  const auto& t = fault->trace();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].op, FaultOp::kWrite);
  EXPECT_EQ(t[0].offset, 0);
  EXPECT_EQ(t[0].length, 3u);
  EXPECT_EQ(t[1].offset, 1);
  EXPECT_EQ(t[1].length, 0u);
  EXPECT_EQ(t[2].op, FaultOp::kCommit);
  EXPECT_EQ(t[2].file, dir / "T.DAT");
}

// Creates, renames (the rename and its directory's sync), deletes and
// directory syncs are cut points too: a crash at one falls before the call,
// and after it every call reports success without reaching the disk.
TEST(FaultEnv, ACrashCanFallAtEveryCreateRenameDeleteAndSync) {
  TempDir dir;
  struct State {
    bool n, m, old;
    const char* data;  // of N or M
  };
  const State expected[] = {
      {false, false, true, ""},     // at the create
      {true, false, true, ""},      // at the write
      {true, false, true, "data"},  // at the commit
      {true, false, true, "data"},  // at the rename
      {false, true, true, "data"},  // at its sync: the rename is made
      {false, true, true, "data"},  // at the sync of the directory
      {false, true, true, "data"},  // at the delete
      {false, true, false, "data"}, // no crash
  };
  for (int n = 0; n < 8; ++n) {
    SCOPED_TRACE("crash at cut point " + std::to_string(n + 1));
    for (const char* f : {"N.DAT", "M.DAT", "OLD.DAT"}) std::remove((dir / f).c_str());
    WriteFileBytes(dir / "OLD.DAT", "old");
    ScopedFaultEnv fault;
    fault->CrashAfter(n, kCutEvery);
    Env* env = CurrentEnv();
    Handle h;
    uint32_t done;
    ASSERT_EQ(env->Create(dir / "N.DAT", &h), kDosOk);
    EXPECT_EQ(WriteText(h, "data", &done), kDosOk);
    EXPECT_EQ(env->Commit(h), kDosOk);
    EXPECT_EQ(env->Close(h), kDosOk);
    EXPECT_EQ(env->Rename(dir / "N.DAT", dir / "M.DAT"), kDosOk);
    EXPECT_EQ(env->SyncDirectory(dir / "M.DAT"), kDosOk);
    EXPECT_EQ(env->Delete(dir / "OLD.DAT"), kDosOk);
    EXPECT_EQ(fault->crashed(), n < 7);
    const State& s = expected[n];
    EXPECT_EQ(PathExists(dir / "N.DAT"), s.n);
    EXPECT_EQ(PathExists(dir / "M.DAT"), s.m);
    EXPECT_EQ(PathExists(dir / "OLD.DAT"), s.old);
    EXPECT_EQ(ReadFileBytes(dir / (s.n ? "N.DAT" : "M.DAT")), s.data);
    EXPECT_FALSE(PathExists(dir / ".FAULTSINK1"));
  }
}

// A power loss also undoes the name changes since each directory's last
// sync: a file created comes to nothing, a file deleted comes back with
// what it held, a file renamed gets its old name back; a file keeps what it
// had committed across its renames.
TEST(FaultEnv, APowerLossUndoesTheNameChangesSinceTheDirectorysLastSync) {
  TempDir dir;
  auto run = [&](int cut, PowerLoss mode, uint32_t seed) {
    for (const char* f : {"A.DAT", "B.DAT", "N.DAT", "M.DAT", "OLD.DAT", "T.DAT"})
      std::remove((dir / f).c_str());
    WriteFileBytes(dir / "A.DAT", "committed");
    WriteFileBytes(dir / "OLD.DAT", "old");
    ScopedFaultEnv fault;
    fault->SkipSync(true);
    fault->PowerLossAfter(cut, mode, seed, kCutEvery);
    Env* env = CurrentEnv();
    Handle h;
    uint32_t done;
    int64_t pos;
    ASSERT_EQ(env->Open(dir / "A.DAT", kOpenSharedReadWrite, &h), kDosOk);
    env->Seek(h, 0, kSeekEnd, &pos);
    WriteText(h, "+lost", &done);                      // cut 1
    env->Close(h);
    env->Rename(dir / "A.DAT", dir / "B.DAT");        // cuts 2, 3 (synced)
    env->Create(dir / "N.DAT", &h);                   // cut 4
    WriteText(h, "new", &done);                       // cut 5
    env->Commit(h);                                   // cut 6
    env->Close(h);
    env->Rename(dir / "N.DAT", dir / "M.DAT");        // cuts 7, 8 (synced)
    env->Delete(dir / "OLD.DAT");                     // cut 9
    env->Create(dir / "T.DAT", &h);                   // cut 10
    env->Close(h);
    env->RenameUnsynced(dir / "B.DAT", dir / "A.DAT");  // cut 11, not synced
    fault->CrashNow();
  };
  auto state = [&] {
    std::string s;
    for (const char* f : {"A.DAT", "B.DAT", "N.DAT", "M.DAT", "OLD.DAT", "T.DAT"})
      if (PathExists(dir / f)) s += std::string(f) + "=" + ReadFileBytes(dir / f) + " ";
    return s;
  };
  // Everything lost since the last sync, at each cut point.
  const char* const all[] = {
      "A.DAT=committed OLD.DAT=old ",                       // at the write
      "A.DAT=committed OLD.DAT=old ",                       // at the rename
      "A.DAT=committed OLD.DAT=old ",                       // at its sync: undone
      "B.DAT=committed OLD.DAT=old ",                       // at the create
      "B.DAT=committed OLD.DAT=old ",                       // N.DAT is not synced
      "B.DAT=committed OLD.DAT=old ",
      "B.DAT=committed OLD.DAT=old ",
      "B.DAT=committed OLD.DAT=old ",                       // at the second sync
      "B.DAT=committed M.DAT=new OLD.DAT=old ",             // at the delete
      "B.DAT=committed M.DAT=new OLD.DAT=old ",             // brought back
      "B.DAT=committed M.DAT=new OLD.DAT=old ",             // T.DAT to nothing
      "B.DAT=committed M.DAT=new OLD.DAT=old ",             // the last rename undone
  };
  for (int cut = 0; cut < 12; ++cut) {
    SCOPED_TRACE("power lost at cut point " + std::to_string(cut + 1));
    run(cut, PowerLoss::kDropAll, 0);
    EXPECT_EQ(state(), all[cut]);
  }
  // Random subsets of the last three name changes (and of the write not
  // committed): every outcome keeps the changes of each name in their order.
  std::set<std::string> seen;
  for (uint32_t seed = 0; seed < 64; ++seed) {
    run(99, PowerLoss::kDropRandom, seed);
    std::string s = state();
    const size_t lost = s.find("+lost");
    if (lost != std::string::npos) s.erase(lost, 5);
    seen.insert(s);
    const bool a = s.find("A.DAT=committed ") != std::string::npos;
    const bool b = s.find("B.DAT=committed ") != std::string::npos;
    EXPECT_TRUE(a != b) << s;
    EXPECT_NE(s.find("M.DAT=new "), std::string::npos) << s;
    EXPECT_EQ(s.find("N.DAT"), std::string::npos) << s;
  }
  // The delete, the create and the rename each kept or lost: 8 outcomes.
  EXPECT_EQ(seen.size(), 8u);
}

TEST(FaultEnv, RunsAFunctionBeforeTheNthCallOfAnyKind) {
  TempDir dir;
  WriteFileBytes(dir / "A.DAT", "abc");
  ScopedFaultEnv fault;
  int seenAt = -1;
  fault->BeforeNthCall(3, [&] { seenAt = fault->totalCalls(); });
  Handle h;
  ASSERT_EQ(CurrentEnv()->Open(dir / "A.DAT", kOpenSharedRead, &h), kDosOk);  // 1
  int64_t size;
  CurrentEnv()->FileSize(h, &size);  // 2
  EXPECT_EQ(seenAt, -1);
  CurrentEnv()->Close(h);  // 3
  EXPECT_EQ(seenAt, 2);
}

}  // namespace
}  // namespace platform
