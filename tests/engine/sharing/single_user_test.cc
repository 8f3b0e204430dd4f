// Network mode 0: the driver locks nothing, Fileblock locks on a Fileblock
// opened without sharing do nothing, and on a shared one they only keep the
// locked flag that the guard checks.
#include "engine/sharing/sharing.h"
#include "engine/storage/core_fixture.h"

namespace core_test {
namespace {

using platform::FaultOp;

class SingleUserTest : public CoreTest {};

TEST_F(SingleUserTest, DriverLocksNothing) {
  EXPECT_EQ(engine::StationNumber, 0);
  EXPECT_EQ(engine::MaxStation, 0);
  platform::ScopedFaultEnv fault;
  EXPECT_TRUE(engine::LockRange(5, 0, 1));
  EXPECT_TRUE(engine::UnlockRange(5, 3, 250));
  EXPECT_EQ(fault->calls(FaultOp::kLock), 0);
  EXPECT_EQ(fault->calls(FaultOp::kUnlock), 0);
}

TEST_F(SingleUserTest, LocksOnAFileblockWithoutSharingTouchNoFile) {
  CreateKor();
  Open(fb_);
  ASSERT_TRUE(engine::EngineOk);
  platform::ScopedFaultEnv fault;
  engine::FileblockLock(fb_);
  EXPECT_TRUE(engine::EngineOk);
  engine::FileblockLock(fb_);
  EXPECT_TRUE(engine::EngineOk);
  engine::FileblockUnlock(fb_);
  EXPECT_TRUE(engine::EngineOk);
  engine::FileblockUnlock(fb_);
  EXPECT_TRUE(engine::EngineOk);
  EXPECT_EQ(fault->calls(FaultOp::kWrite) + fault->calls(FaultOp::kRead) +
                fault->calls(FaultOp::kLock) + fault->calls(FaultOp::kOpen),
            0);
}

TEST_F(SingleUserTest, SharedFileblockKeepsTheLockedFlag) {
  CreateKor();
  Open(fb_, "KOR", false, false, false, true);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  engine::LockState* ls = fb_->lockState;
  ASSERT_NE(ls, nullptr);
  EXPECT_EQ(ls->slotSize, 1);
  EXPECT_EQ(ls->areaLength, 1);
  platform::ScopedFaultEnv fault;
  fb_->keys[1].headerChanged = 1;
  engine::FileblockLock(fb_);
  EXPECT_TRUE(engine::EngineOk);
  EXPECT_EQ(ls->locked, 1);
  EXPECT_EQ(fb_->keys[1].headerChanged, 0);
  engine::FileblockLock(fb_);  // a second lock does nothing
  EXPECT_TRUE(engine::EngineOk);
  engine::FileblockUnlock(fb_);
  EXPECT_TRUE(engine::EngineOk);
  EXPECT_EQ(ls->locked, 0);
  EXPECT_EQ(fault->calls(FaultOp::kWrite) + fault->calls(FaultOp::kLock), 0);

  // Reads take no real read lock in single user mode.
  char buf[128];
  engine::RecordGet(fb_, 0, buf, false);
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(ls->tempReadLock, 0);
  EXPECT_EQ(fault->calls(FaultOp::kLock), 0);
}

TEST_F(SingleUserTest, AccessFaultOnASharedFileblockIsALockConflict) {
  CreateKor();
  Open(fb_, "KOR", false, false, false, true);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  char buf[128];
  platform::ScopedFaultEnv fault;
  fault->FailNth(FaultOp::kRead, 1, 33);
  engine::RecordGet(fb_, 0, buf, false);
  EXPECT_EQ(engine::EngineError, 10397);
  fault->FailNth(FaultOp::kRead, 1, 31);
  engine::RecordGet(fb_, 0, buf, false);
  EXPECT_EQ(engine::EngineError, 10070);
}

TEST_F(SingleUserTest, DialogStates) {
  CreateKor();
  Open(fb_);
  ASSERT_TRUE(engine::EngineOk);
  struct Case {
    std::string bytes;
    uint8_t state;
  };
  const Case cases[] = {
      {std::string("x"), 1},
      {std::string("\0\xD0\x07\0", 4), 0},
      {std::string("\0\xD1\x07\0", 4), 2},
      {std::string("\0\xD0\x07\0\0", 5), 2},
      {std::string("\0\xD0", 2), 2},
  };
  for (const Case& c : cases) {
    test_support::WriteFileBytes(Dia(), c.bytes);
    engine::DosFile& d = fb_->dialogFile;
    engine::SetFileName(d, Dia());
    engine::DosOpen(d, false, false);
    ASSERT_TRUE(engine::EngineOk);
    EXPECT_EQ(engine::DialogState(fb_, 1), c.state) << c.bytes.size();
    engine::DosClose(d);
  }
}

}  // namespace
}  // namespace core_test
