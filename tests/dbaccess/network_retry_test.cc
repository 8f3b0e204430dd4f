// The retrying wrappers on a networked catalogue (mode 2, station 50)
// against a real holder: another process holding a POSIX record lock on the
// gate or on this station's slot of KOR.DIA. The waits run on the manual
// clock in this process.
#include <gtest/gtest.h>

#include <memory>

#include "base/exit_codes.h"
#include "dbaccess/dbaccess.h"
#include "support/kor_support.h"
#include "support/lock_holder.h"
#include "support/manual_clock.h"

namespace {

using kor_test::KorTest;
using kor_test::RunInChild;
using platform::FaultOp;
using test_support::LockHolder;

constexpr off_t kGate = 0;
constexpr off_t kSlot50 = 3 + 50;

// A manual clock that lets a holder go once a given time has been slept.
class ReleasingClock : public platform::ManualClock {
 public:
  void SleepMs(uint32_t ms) override {
    ManualClock::SleepMs(ms);
    if (holder != nullptr && slept() >= releaseAt) {
      holder->Release();
      holder = nullptr;
    }
  }
  LockHolder* holder = nullptr;
  uint64_t releaseAt = 0;
};

class NetworkRetryTest : public KorTest {
 protected:
  void SetUp() override {
    KorTest::SetUp();
    platform::SetClock(&clock2_);
    engine::StationNumber = 50;
    engine::EngineInit(2, 0x40000000);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::VarBufferAlloc(512);
    doorfiles::CreateDatabase("KOR", "12/22/26");
    // One shared open and close leaves the dialog file with its station area.
    engine::Fileblock f = nullptr;
    Open(f);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::FileblockClose(f);
  }
  void TearDown() override {
    KorTest::TearDown();
    platform::SetClock(prevClock_);
  }
  void Open(engine::Fileblock& f) {
    engine::FileblockOpen(f, engine::FileblockName("KOR"), false, false, false, true);
  }
  std::string AttemptLine() {
    int row = platform::ConsoleCursorRow();
    if (row < 1 || row > 25) row = 25;
    std::string shown;
    for (int c = 1; c <= 32; ++c) shown += static_cast<char>(platform::ScreenCell(row, c).ch);
    return shown;
  }

  ReleasingClock clock2_;
};

ReleasingClock* gClock = nullptr;
void PrintSlept() {
  if (gClock) platform::ConsoleLine("slept " + std::to_string(gClock->slept()));
}

TEST_F(NetworkRetryTest, AnOpenAgainstAHeldGateIsTried20TimesAndEndsInTheReport) {
  LockHolder gate("KOR.DIA", kGate, 1);
  ASSERT_TRUE(gate.held());
  auto r = RunInChild([&] {
    gClock = &clock2_;
    platform::AddExitHook(PrintSlept);
    dbaccess::OpenFileblockRetrying(doorfiles::Kor, engine::FileblockName("KOR"), false,
                                    false, false, true, true, true);
    return 7;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, base::kExitCatalogueBusy);
  // 19 waits of 500 ms between the 20 opens, then the report's 3 seconds.
  EXPECT_EQ(r.out,
            "\nBTree error #:  10355:  A lock prevents the operation\n"
            "File Block Still Locked After 20 trys.\nslept 12500\n");
}

TEST_F(NetworkRetryTest, AnOpenGoesOnSilentlyWhenTheGateIsLetGo) {
  auto gate = std::make_unique<LockHolder>("KOR.DIA", kGate, 1);
  ASSERT_TRUE(gate->held());
  clock2_.holder = gate.get();
  clock2_.releaseAt = 5 * 500;
  dbaccess::OpenFileblockRetrying(doorfiles::Kor, engine::FileblockName("KOR"), false, false,
                                  false, true, true, true);
  EXPECT_EQ(engine::EngineError, 0);
  ASSERT_NE(doorfiles::Kor, nullptr);
  EXPECT_EQ(dbaccess::AttemptCount, 6);
  EXPECT_EQ(clock2_.slept(), 2500u);
  EXPECT_EQ(AttemptLine(), "File Block Locked.  Attempts:  5");
  engine::FileblockClose(doorfiles::Kor);
}

TEST_F(NetworkRetryTest, LockRetryingWaitsForTheHolderWithoutTheClock) {
  Open(doorfiles::Kor);
  ASSERT_TRUE(engine::EngineOk);
  auto gate = std::make_unique<LockHolder>("KOR.DIA", kGate, 1);
  ASSERT_TRUE(gate->held());
  platform::ScopedFaultEnv fault;
  fault->BeforeNth(FaultOp::kLock, 40, [&] { gate->Release(); });
  dbaccess::LockRetrying(doorfiles::Kor);
  EXPECT_EQ(engine::EngineError, 0);
  EXPECT_GE(fault->calls(FaultOp::kLock), 41);  // 39 refused, then gate and area
  EXPECT_EQ(clock2_.slept(), 0u);
  engine::FileblockUnlock(doorfiles::Kor);
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  engine::FileblockClose(doorfiles::Kor);
}

TEST_F(NetworkRetryTest, ReadsRetryAtOnceAndTheSearchTwentyTimes) {
  Open(doorfiles::Kor);
  ASSERT_TRUE(engine::EngineOk);
  engine::FileblockLock(doorfiles::Kor);
  const engine::RecRef added =
      kor_test::AddEntry(doorfiles::Kor, kor_test::MakeEntry(1, "A.TXT", 1, 1, {"x"}));
  engine::FileblockUnlock(doorfiles::Kor);
  ASSERT_TRUE(engine::EngineOk);
  engine::RecRef ref = 0;
  engine::KeyString key = doorfiles::AreaKey(1);
  {
    // Another program on this workstation's slot: every read is refused
    // (10399) until it lets go.
    auto slot = std::make_unique<LockHolder>("KOR.DIA", kSlot50, 1);
    ASSERT_TRUE(slot->held());
    platform::ScopedFaultEnv fault;
    fault->BeforeNth(FaultOp::kLock, 25, [&] { slot->Release(); });
    uint8_t buf[128];
    dbaccess::GetRecordRetrying(doorfiles::Kor, added, buf, false);
    EXPECT_EQ(engine::EngineError, 0);
    EXPECT_EQ(fault->calls(FaultOp::kLock), 25);
    slot = std::make_unique<LockHolder>("KOR.DIA", kSlot50, 1);
    fault->BeforeNth(FaultOp::kLock, 10, [&] { slot->Release(); });
    dbaccess::FindKeyRetrying(doorfiles::Kor, 1, ref, key, false);
    EXPECT_EQ(engine::EngineError, 0);
    EXPECT_EQ(ref, added);
    EXPECT_EQ(dbaccess::AttemptCount, 10);
    EXPECT_EQ(clock2_.slept(), 9u * 500u);
  }
  LockHolder slot("KOR.DIA", kSlot50, 1);
  ASSERT_TRUE(slot.held());
  auto r = RunInChild([&] {
    gClock = &clock2_;
    platform::AddExitHook(PrintSlept);
    dbaccess::FindKeyRetrying(doorfiles::Kor, 1, ref, key, false);
    return 7;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, base::kExitCatalogueBusy);
  // 20 attempts, each followed by 500 ms, then the report's 3 seconds.
  EXPECT_EQ(r.out, "\nBTree error #:  10399:  A lock prevents the operation\n"
                   "Unable to find key.\nslept " +
                       std::to_string(9 * 500 + 20 * 500 + 3000) + "\n");
}

}  // namespace
