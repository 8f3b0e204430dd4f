// Fault injection on real files.
#include "platform/fault_env.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace platform {
namespace {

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

}  // namespace
}  // namespace platform
