// A Fileblock that a failure may have left half-changed (a change that
// failed part-way and was not undone, or damage found in its files) is never
// declared clean again before it is reopened: not by FileblockClose, not by
// EngineExit, not by the exit hook; and its data file says modified on disk.
#include <functional>
#include <iterator>

#include "engine/storage/core_fixture.h"

namespace core_test {
namespace {

using platform::FaultOp;
using test_support::ReadFileBytes;

std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%08d", i);
  return buf;
}

// Opens the catalogue-shaped Fileblock; fills it first when asked.
void OpenIt(engine::Fileblock& f, const std::string& name) {
  engine::FileblockOpen(f, engine::FileblockName(name), false, false, false, false);
}

struct HalfChange {
  const char* what;
  // Run on the open Fileblock; must leave it half-changed. Returns the code
  // the failing call gave.
  std::function<int16_t(engine::Fileblock)> make;
};

// The Fileblock before each case: 62 keys (a full root page) over 62
// records, closed cleanly.
const HalfChange kHalfChanges[] = {
    {"a record overwritten in part",
     [](engine::Fileblock f) {
       platform::ScopedFaultEnv fault;
       fault->FailNth(FaultOp::kWrite, 2, 0);  // after the modified flag
       std::string rec(128, 'p');
       engine::RecordPut(f, 5, rec.data(), false);
       return engine::EngineError;
     }},
    {"a record freed in part",
     [](engine::Fileblock f) {
       platform::ScopedFaultEnv fault;
       fault->FailNth(FaultOp::kWrite, 2, 0);  // after the modified flag
       engine::RecordDelete(f, 5);
       return engine::EngineError;
     }},
    {"a root split that could not make its new root",
     [](engine::Fileblock f) {
       // Writes: the modified flag, the new leaf's row, the new root's row.
       platform::ScopedFaultEnv fault;
       fault->FailNth(FaultOp::kWrite, 3, 0);
       engine::KeyAdd(f, 1, 63, engine::KeyString(Key(999)));
       return engine::EngineError;
     }},
    {"a tree page found damaged",
     [](engine::Fileblock f) {
       // The root page's item count becomes impossible behind the engine's back.
       std::string ix = f->indexFile.path;
       PatchFile(ix, f->keys[1].rootPage * f->rowSize + f->keys[1].base,
                 std::string("\x00\x00", 2));
       engine::RecRef ref = 0;
       engine::KeyFind(f, 1, ref, engine::KeyString(Key(7)));
       return engine::EngineError;
     }},
};

class HalfChangedTest : public CoreTest {
 protected:
  void Build() {
    CreateKor();
    OpenIt(fb_, Name());
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    std::string rec(128, 'r');
    for (int i = 1; i <= 62; ++i) {
      engine::RecRef ref = 0;
      engine::RecordAdd(fb_, ref, rec.data());
      engine::KeyAdd(fb_, 1, ref, engine::KeyString(Key(i)));
      ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    }
    engine::FileblockClose(fb_);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    ASSERT_EQ(DiskFlag(), 0);
  }
  uint8_t DiskFlag() { return static_cast<uint8_t>(ReadFileBytes(Dat())[20]); }
  void ExpectRefusedAtOpen() {
    engine::Fileblock g = nullptr;
    OpenIt(g, Name());
    EXPECT_EQ(engine::EngineError, 10010) << "reopened as clean";
    if (g != nullptr) engine::FileblockClose(g);
  }
};

// Makes the half-change in a child process and ends the program with the
// exit hooks (an exit code, as after a signal in the pause that follows an
// error report).
void HalfChangeAndExit(const std::string& name, int which) {
  engine::EngineStartup();
  if (!engine::EngineInitialised) engine::EngineInit(0, 0x40000000);
  engine::Fileblock f = nullptr;
  OpenIt(f, name);
  if (!engine::EngineOk) std::_Exit(99);
  if (kHalfChanges[which].make(f) == 0) std::_Exit(98);
  platform::Exit(130);
}

TEST_F(HalfChangedTest, NoPathWritesTheCleanFlagAfterAChangeFailedPartWay) {
  enum End { kClose, kEngineExit, kExitHook };
  for (int which = 0; which < static_cast<int>(std::size(kHalfChanges)); ++which) {
    for (End end : {kClose, kEngineExit, kExitHook}) {
      SCOPED_TRACE(std::string(kHalfChanges[which].what) +
                   (end == kClose ? ", closed" : end == kEngineExit ? ", engine exit" : ", exit hook"));
      ::remove(Dat().c_str());
      ::remove(Ix().c_str());
      Build();
      if (end == kExitHook) {
        EXPECT_EXIT(HalfChangeAndExit(Name(), which), ::testing::ExitedWithCode(130), "");
      } else {
        OpenIt(fb_, Name());
        ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
        int16_t code = kHalfChanges[which].make(fb_);
        EXPECT_NE(code, 0);
        // The data file says modified from the failure on.
        EXPECT_EQ(DiskFlag(), 1);
        if (end == kClose) {
          engine::FileblockClose(fb_);
          EXPECT_EQ(engine::EngineError, 10160);
          EXPECT_EQ(fb_, nullptr) << "released all the same";
        } else {
          engine::EngineExit();
          EXPECT_EQ(engine::EngineError, 10160);
          EXPECT_EQ(engine::OpenFileblockCount(), 0);
          fb_ = nullptr;
          engine::EngineExit();
          EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
          engine::EngineInit(0, 0x40000000);
        }
      }
      EXPECT_EQ(DiskFlag(), 1);
      ExpectRefusedAtOpen();
    }
  }
}

TEST_F(HalfChangedTest, HeaderWritesOfAHalfChangedFileblockNeverSayClean) {
  // Whatever path writes the DataHeader (a close, a replay, save mode after
  // an operation, a publication), byte 20 stays 1.
  Build();
  OpenIt(fb_, Name());
  ASSERT_TRUE(engine::EngineOk);
  engine::HeaderWrite(fb_, 0, 0);
  EXPECT_EQ(DiskFlag(), 0);
  engine::MarkHalfChanged(fb_);
  EXPECT_EQ(DiskFlag(), 1);
  engine::HeaderWrite(fb_, 0, 0);
  ASSERT_TRUE(engine::EngineOk);
  EXPECT_EQ(DiskFlag(), 1);
  EXPECT_EQ(Le32(ReadFileBytes(Dat()), 8), 62) << "the rest of the header is written";
}

TEST_F(HalfChangedTest, FailuresThatChangeNothingLeaveTheFileblockClean) {
  // A refused call, a missing key, and a failed add that gave its record
  // back: the close still writes the clean flag.
  Build();
  OpenIt(fb_, Name());
  ASSERT_TRUE(engine::EngineOk);
  engine::KeyAdd(fb_, 1, 9, engine::KeyString(Key(9)));
  EXPECT_EQ(engine::EngineError, 10230);
  engine::KeyDelete(fb_, 1, 9, engine::KeyString(Key(999)));
  EXPECT_EQ(engine::EngineError, 10220);
  engine::KeyAdd(fb_, 1, 9, engine::KeyString(std::string(12, 'L')));
  EXPECT_EQ(engine::EngineError, 10125);
  {
    platform::ScopedFaultEnv fault;
    fault->FailNth(FaultOp::kWrite, 1, 0);
    std::string rec(128, 'n');
    engine::RecRef ref = 0;
    engine::RecordAdd(fb_, ref, rec.data());
    EXPECT_EQ(engine::EngineError, 10075);
  }
  engine::FileblockClose(fb_);
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(DiskFlag(), 0);
}

}  // namespace
}  // namespace core_test
