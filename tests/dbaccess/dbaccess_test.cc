// The retrying wrappers and the fatal report, on real catalogues with faults
// injected through the platform; every wait runs on the manual clock.
#include "base/exit_codes.h"
#include "dbaccess/dbaccess.h"

#include <gtest/gtest.h>

#include "support/kor_support.h"
#include "support/manual_clock.h"

namespace {

using kor_test::KorTest;
using kor_test::RunInChild;

TEST(BTreeErrorLine, CodeRightAlignedInSixThenMessage) {
  struct Case {
    int16_t code;
    const char* line;
  } cases[] = {
      {10230, "BTree error #:  10230:  Cannot add duplicate key"},
      {10330, "BTree error #:  10330:  Fileblock lock attempt failed"},
      {9903, "BTree error #:   9903:  File not found"},
      {10010, "BTree error #:  10010:  File defect, that can be corrected by rebuild"},
  };
  for (const auto& c : cases) EXPECT_EQ(dbaccess::BTreeErrorLine(c.code), c.line);
}

class DbAccessTest : public KorTest {
 protected:
  void SetUp() override {
    KorTest::SetUp();
    StartEngine();
    doorfiles::CreateDatabase("KOR", "12/22/26");
  }
};

// Ends the child with the time slept on the manual clock as the last line.
platform::ManualClock* gClock = nullptr;
void PrintSlept() {
  if (gClock) platform::ConsoleLine("slept " + std::to_string(gClock->slept()));
}

TEST_F(DbAccessTest, FatalReportShowsCodeAndTextClosesTheFileblockAndEndsWithItsExitCode) {
  auto r = RunInChild([&] {
    gClock = &clock_;
    platform::AddExitHook(PrintSlept);
    engine::Fileblock f = nullptr;
    dbaccess::OpenFileblockRetrying(f, engine::FileblockName("KOR"), false, false, false,
                                    false, true, true);
    kor_test::AddEntry(f, kor_test::MakeEntry(1, "A.TXT", 1, 1, {"x"}));  // KOR now modified
    uint8_t buf[128];
    dbaccess::GetRecordRetrying(f, 9999, buf, false);  // past the end: 10070
    return 7;  // not reached
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, base::kExitDatabaseError);
  EXPECT_EQ(r.out, "\nBTree error #:  10070:  File read error\nUnable to get rec.\nslept 3000\n");
  // The report closed the catalogue cleanly: not left modified.
  EXPECT_EQ(tools::DataFileModifiedFlag("KOR"), 0);
  EXPECT_TRUE(kor_test::CheckKor().empty()) << kor_test::Joined(kor_test::CheckKor());
}

TEST_F(DbAccessTest, OpenRetriesALockClassFailureAndGoesOnWhenItClears) {
  platform::ScopedFaultEnv faults;
  // An open whose data file meets a drive that is not ready: class 2, like
  // a lock, so it is retried 500 ms later.
  faults->FailNth(platform::FaultOp::kOpen, 1, platform::kDosNotReady);
  engine::Fileblock f = nullptr;
  dbaccess::OpenFileblockRetrying(f, engine::FileblockName("KOR"), true, false, false, false,
                                  true, true);
  EXPECT_EQ(engine::EngineError, 0);
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(dbaccess::AttemptCount, 2);
  EXPECT_EQ(clock_.slept(), 500u);
  // The attempt counter stands at column 1 of the cursor's row in the cell buffer.
  int row = platform::ConsoleCursorRow();
  if (row < 1 || row > 25) row = 25;
  std::string shown;
  for (int c = 1; c <= 32; ++c) shown += static_cast<char>(platform::ScreenCell(row, c).ch);
  EXPECT_EQ(shown, "File Block Locked.  Attempts:  1");
  engine::FileblockClose(f);
}

TEST_F(DbAccessTest, OpenStillLockedAfterTwentyAttemptsIsFatal) {
  auto r = RunInChild([&] {
    gClock = &clock_;
    platform::AddExitHook(PrintSlept);
    // Lives to the end of the child: the exit hooks still use it.
    platform::FaultEnv& faults = *new platform::FaultEnv(platform::CurrentEnv());
    platform::SetEnv(&faults);
    faults.FailFrom(platform::FaultOp::kOpen, 1, platform::kDosNotReady);
    engine::Fileblock f = nullptr;
    dbaccess::OpenFileblockRetrying(f, engine::FileblockName("KOR"), true, false, false,
                                    false, true, true);
    return 7;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, base::kExitCatalogueBusy);
  // Standard output is no terminal here: the attempt lines are not written.
  EXPECT_EQ(r.out.find("Attempts"), std::string::npos);
  EXPECT_NE(r.out.find("BTree error #:  10110:  Drive not ready\n"
                       "File Block Still Locked After 20 trys.\n"),
            std::string::npos)
      << r.out;
  // 19 waits of 500 ms, then the 3-second pause of the report.
  EXPECT_NE(r.out.find("slept 12500\n"), std::string::npos) << r.out;
}

TEST_F(DbAccessTest, OpenFailureOtherThanALockIsFatalAtOnceOrReturned) {
  // Single-user opens: a sharing conflict is an access fault (class 4), not
  // retried.
  auto r = RunInChild([&] {
    // Lives to the end of the child: the exit hooks still use it.
    platform::FaultEnv& faults = *new platform::FaultEnv(platform::CurrentEnv());
    platform::SetEnv(&faults);
    faults.FailNth(platform::FaultOp::kOpen, 1, platform::kDosSharingViolation);
    engine::Fileblock f = nullptr;
    dbaccess::OpenFileblockRetrying(f, engine::FileblockName("KOR"), false, false, false,
                                    false, true, true);
    return 7;
  });
  EXPECT_EQ(r.code, base::kExitDatabaseError);
  EXPECT_EQ(r.out, "\nBTree error #:  10140:  Access not possible, undefined error\n"
                   "Unable to open file block.\n");

  engine::Fileblock f = nullptr;
  dbaccess::OpenFileblockRetrying(f, engine::FileblockName("NOSUCH"), false, false, false,
                                  false, false, false);
  EXPECT_EQ(engine::EngineError, 9903);
  EXPECT_EQ(f, nullptr);
}

TEST_F(DbAccessTest, NotFoundResultsComeBackToTheCaller) {
  engine::Fileblock f = nullptr;
  dbaccess::OpenFileblockRetrying(f, engine::FileblockName("KOR"), false, false, false, false,
                                  true, true);
  ASSERT_EQ(engine::EngineError, 0);
  engine::RecRef ref = 0;
  engine::KeyString key = doorfiles::AreaNameKey(5, "NONE.TXT");
  dbaccess::FindKeyRetrying(f, 1, ref, key, true);
  EXPECT_EQ(engine::EngineError, 10200);
  key = doorfiles::AreaKey(5);
  dbaccess::FindKeyRetrying(f, 1, ref, key, false);
  EXPECT_EQ(engine::EngineError, 10210);
  EXPECT_EQ(clock_.slept(), 0u);

  kor_test::AddEntry(f, kor_test::MakeEntry(5, "ONE.TXT", 1, 1, {"a"}));
  key = doorfiles::AreaKey(5);
  dbaccess::FindKeyRetrying(f, 1, ref, key, false);
  EXPECT_EQ(engine::EngineError, 0);
  EXPECT_EQ(key, doorfiles::AreaNameKey(5, "ONE.TXT"));
  dbaccess::MoveKeyRetrying(f, 1, ref, key, true);
  EXPECT_EQ(engine::EngineError, 10250);
  dbaccess::LockRetrying(f);
  EXPECT_EQ(engine::EngineError, 0);
  engine::FileblockClose(f);
}

}  // namespace
