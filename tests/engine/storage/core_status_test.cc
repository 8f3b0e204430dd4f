// Status, guard and start-up: the message table, the error classes,
// EngineInit/EngineExit, the guard's codes, the translation of access faults
// into lock conflicts, and the exit hook at every end of the program.
#include <csignal>

#include "engine/sharing/sharing.h"
#include "engine/storage/core_fixture.h"

namespace core_test {
namespace {

using platform::FaultOp;
using test_support::ReadFileBytes;

TEST(ErrorTextTest, MessagesAreExact) {
  const std::pair<int16_t, const char*> cases[] = {
      {9900, "Invalid path name"},
      {9908, "Invalid access code"},
      {10000, "Page buffer is smaller than \xAEMaxHeight\xAF"},
      {10001, "Serious I/O error occurred while in save mode"},
      {10007, "Serious I/O error occurred while in save mode"},
      {10009, "Serious I/O error occurred while in save mode"},
      {10010, "File defect, that can be corrected by rebuild"},
      {10020, "Record length less than 22 or more than 2147483647 bytes"},
      {10040, "Insufficient memory for Fileblock descriptor"},
      {10120, "\xAEPageSize\xAF incompatible with Fileblock"},
      {10121, "\xAEMaxKeyLen\xAF too small"},
      {10150, "Too less handles for flush in net"},
      {10250, "No larger key found"},
      {10260, "No smaller key found"},
      {10323, "Close of fileblock not possible because of a not removeable lock"},
      {10341, "Fileblock unlock attempt failed"},
      {10356, "Insufficient memory to allocate Fileblock"},
      {10397, "A lock prevents the doing"},
      {10399, "A lock prevents the operation"},
      {10415, "Too much records"},
      {10460, "Reorganization aborted"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::ErrorText(c.first), c.second) << c.first;
  for (int16_t unknown : {0, 9907, 10000 - 1, 10011, 10343, 10461, -1})
    EXPECT_EQ(engine::ErrorText(unknown), "") << unknown;
}

TEST(ErrorTextTest, EveryCodeOfTheTableHasItsText) {
  const int16_t codes[] = {
      9900, 9901, 9902, 9903, 9904, 9905, 9906, 9908, 10000, 10001, 10002, 10003,
      10004, 10005, 10006, 10007, 10008, 10009, 10010, 10020, 10030, 10040, 10050,
      10055, 10060, 10070, 10075, 10080, 10090, 10100, 10110, 10120, 10121, 10125,
      10130, 10135, 10140, 10150, 10160, 10164, 10170, 10180, 10190, 10191, 10192,
      10200, 10205, 10210, 10220, 10230, 10240, 10245, 10250, 10255, 10260, 10265,
      10270, 10280, 10285, 10303, 10305, 10310, 10315, 10322, 10323, 10330, 10332,
      10335, 10337, 10340, 10341, 10342, 10345, 10355, 10356, 10397, 10398, 10399,
      10410, 10411, 10412, 10415, 10420, 10425, 10430, 10435, 10440, 10445, 10450,
      10455, 10460};
  for (int16_t c : codes) EXPECT_NE(engine::ErrorText(c), "") << c;
}

TEST(ErrorClassTest, Classes) {
  const std::pair<int16_t, uint16_t> cases[] = {
      {0, 0},     {9900, 1},  {9903, 1},  {10200, 1}, {10210, 1}, {10299, 1},
      {10410, 1}, {10110, 2}, {10305, 2}, {10330, 2}, {10332, 2}, {10335, 2},
      {10355, 2}, {10397, 2}, {10399, 2}, {10001, 3}, {10004, 3}, {10009, 3},
      {10070, 4}, {10010, 4}, {10140, 4}, {10398, 4}, {9901, 4},  {10000, 4},
  };
  for (const auto& c : cases) {
    engine::EngineError = c.first;
    EXPECT_EQ(engine::ErrorClassOf(), c.second) << c.first;
  }
  engine::StatusReset();
}

class EngineLifeTest : public CoreTest {};

TEST_F(EngineLifeTest, InitAndExit) {
  engine::EngineInit(0, 0x40000000);
  EXPECT_EQ(engine::EngineError, 10450);
  EXPECT_TRUE(engine::EngineInitialised);
  engine::EngineExit();
  EXPECT_TRUE(engine::EngineOk);
  EXPECT_FALSE(engine::EngineInitialised);
  engine::EngineExit();
  EXPECT_EQ(engine::EngineError, 10455);
  // Mode 1 without a declared station has no shell to give a connection
  // number; mode 3 does not exist.
  platform::DeclareStation(0);
  for (uint8_t mode : {1, 3}) {
    engine::StationNumber = 50;
    EXPECT_EQ(engine::EngineInit(mode, 0x40000000), 0);
    EXPECT_EQ(engine::EngineError, 10310) << int(mode);
    EXPECT_FALSE(engine::EngineInitialised);
  }
  engine::StationNumber = 50;
  EXPECT_EQ(engine::EngineInit(0, 0x40000000), 8);
  EXPECT_TRUE(engine::EngineOk);
  EXPECT_EQ(engine::StationNumber, 0);
  EXPECT_TRUE(engine::SingleUser);
}

TEST_F(EngineLifeTest, GuardedCallsBeforeInitTouchNoFile) {
  CreateKor();
  engine::EngineExit();
  platform::ScopedFaultEnv fault;
  Open(fb_);
  EXPECT_EQ(engine::EngineError, 10455);
  char buf[128];
  engine::RecordGet(fb_, 1, buf, false);
  EXPECT_EQ(engine::EngineError, 10455);
  EXPECT_EQ(fault->calls(FaultOp::kOpen), 0);
  EXPECT_EQ(fault->calls(FaultOp::kRead), 0);
}

TEST_F(EngineLifeTest, GuardCodes) {
  CreateKor();
  Open(fb_);
  ASSERT_TRUE(engine::EngineOk);
  char buf[128];
  engine::RecordGet(nullptr, 1, buf, false);
  EXPECT_EQ(engine::EngineError, 10445);
  engine::FileblockLock(nullptr);
  EXPECT_EQ(engine::EngineError, 10445);
  fb_->signature1 = 0;
  engine::RecordGet(fb_, 0, buf, false);
  EXPECT_EQ(engine::EngineError, 10445);
  fb_->signature1 = engine::kSignature1;
  fb_->signature2 = 0x1118;
  engine::RecordGet(fb_, 0, buf, false);
  EXPECT_EQ(engine::EngineError, 10445);
  fb_->signature2 = engine::kSignature2;

  for (int k : {0, 3, 255}) {
    engine::GuardEnter(fb_, true, engine::GuardKey | engine::GuardRead | k);
    EXPECT_EQ(engine::EngineError, 10164) << k;
    engine::GuardLeave(fb_, true);
    EXPECT_EQ(engine::EngineError, 10164);
  }
  {
    // Refused before any page is read.
    platform::ScopedFaultEnv fault;
    engine::RecRef ref = 0;
    for (uint16_t k : {0, 3}) {
      engine::KeyAdd(fb_, k, 1, engine::KeyString("ABC"));
      EXPECT_EQ(engine::EngineError, 10164) << k;
      engine::KeyFind(fb_, k, ref, engine::KeyString("ABC"));
      EXPECT_EQ(engine::EngineError, 10164) << k;
    }
    EXPECT_EQ(fault->calls(FaultOp::kRead), 0);
  }
  for (int k : {1, 2}) {
    engine::GuardEnter(fb_, true, engine::GuardKey | engine::GuardWrite | k);
    EXPECT_TRUE(engine::EngineOk) << k;
    engine::GuardLeave(fb_, true);
  }
  engine::RecordGet(fb_, 0, buf, false);
  EXPECT_TRUE(engine::EngineOk);
  EXPECT_EQ(Le32(std::string(buf, 128), 12), 128);
}

TEST_F(EngineLifeTest, AccessFaultOnReadOnlyIsALockButADiskFaultIsNot) {
  CreateKor();
  Open(fb_, "KOR", true);
  ASSERT_TRUE(engine::EngineOk);
  char buf[128];
  struct Case {
    int dosError;
    int16_t code;
    uint16_t cls;
  };
  const Case cases[] = {
      {33, 10397, 2},  // a lock held elsewhere: retry
      {5, 10397, 2},
      {0, 10070, 4},   // a short read (failing disk): no retry
      {31, 10070, 4},  // a general failure: no retry
      {21, 10110, 2},  // no medium: wait for it
      {6, 9904, 4},
  };
  for (const Case& c : cases) {
    platform::ScopedFaultEnv fault;
    fault->FailNth(FaultOp::kRead, 1, c.dosError);
    engine::RecordGet(fb_, 0, buf, false);
    EXPECT_EQ(engine::EngineError, c.code) << c.dosError;
    EXPECT_EQ(engine::ErrorClassOf(), c.cls) << c.dosError;
  }
}

// The exit hook runs at every end of the program and closes what is open,
// so the catalogue is left clean.
void OpenChangeAndEnd(const std::string& name, int how) {
  engine::EngineStartup();
  platform::InstallSignalHandlers();
  if (!engine::EngineInitialised) engine::EngineInit(0, 0x40000000);
  engine::Fileblock f = nullptr;
  engine::FileblockOpen(f, engine::FileblockName(name), false, false, false, false);
  if (!engine::EngineOk) std::_Exit(99);
  std::string rec(128, 'r');
  engine::RecRef ref = 0;
  engine::RecordAdd(f, ref, rec.data());
  if (!engine::EngineOk) std::_Exit(98);
  switch (how) {
    case 0: platform::Exit(7);
    case 1: platform::RuntimeError(103, "0000:0000");
    case 2: std::raise(SIGTERM); platform::SafePoint(); break;
    case 3: std::exit(5);
    case 4:  // ends from inside an engine call
      engine::GuardEnter(f, true, engine::GuardWrite);
      platform::Exit(9);
  }
  std::_Exit(97);
}

TEST_F(EngineLifeTest, ExitHookClosesAtEveryEnd) {
  struct Case {
    const char* what;
    int how;
    int exitCode;
  };
  const Case cases[] = {
      {"normal end", 0, 7},
      {"run-time error", 1, 103},
      {"signal", 2, 128 + SIGTERM},
      {"return without the platform's exit", 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateKor();
    EXPECT_EXIT(OpenChangeAndEnd(Name(), c.how), ::testing::ExitedWithCode(c.exitCode), "");
    std::string dat = ReadFileBytes(Dat());
    ASSERT_GE(dat.size(), 256u);
    EXPECT_EQ(dat[20], 0) << "left marked modified";
    EXPECT_EQ(Le32(dat, 8), 1) << "header not written";
  }
  // Ended in the middle of a call: the files are closed but not marked
  // clean, so the next open asks for a rebuild.
  CreateKor();
  EXPECT_EXIT(OpenChangeAndEnd(Name(), 4), ::testing::ExitedWithCode(9), "");
  std::string dat = ReadFileBytes(Dat());
  EXPECT_EQ(dat[20], 1);
  EXPECT_EQ(Le32(dat, 8), 0);
}

}  // namespace
}  // namespace core_test
