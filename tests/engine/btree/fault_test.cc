// Failing page reads and writes in the middle of splits, redistribution,
// merges and borrowing: the call fails with the I/O code, counts nothing,
// makes no new root, and the Fileblock stays safe to use (no crash, no
// endless walk).
#include <functional>
#include <random>

#include "engine/btree/btree_fixture.h"
#include "support/fault_env.h"

namespace btree_test {
namespace {

using engine::KeyString;
using platform::FaultOp;

struct Scenario {
  const char* name;
  int keys;                                   // ascending keys built first
  std::function<void(engine::Fileblock)> op;  // the call under test
  bool adds;
};

class FaultTest : public BtreeTest {};

void AddKey(engine::Fileblock f, const std::string& k) {
  engine::KeyAdd(f, 1, 7, KeyString(k));
}
void DeleteKey(engine::Fileblock f, const std::string& k) {
  engine::KeyDelete(f, 1, 7, KeyString(k));
}

TEST_F(FaultTest, FailingReadOrWriteInTheMiddleOfATreeChange) {
  const Scenario scenarios[] = {
      {"root split", 62,
       [](engine::Fileblock f) { AddKey(f, N(999)); }, true},
      {"leaf split after a full sibling",
       125,
       [](engine::Fileblock f) { AddKey(f, N(9999)); }, true},
      {"redistribution", 94,
       [](engine::Fileblock f) { AddKey(f, N(9999)); }, true},
      {"merge and root shrink",
       63,
       [](engine::Fileblock f) { DeleteKey(f, N(50)); }, false},
      {"borrow", 72,
       [](engine::Fileblock f) { DeleteKey(f, N(50)); }, false},
  };
  for (const Scenario& s : scenarios) {
    for (FaultOp kind : {FaultOp::kRead, FaultOp::kWrite}) {
      SCOPED_TRACE(testing::Message() << s.name << (kind == FaultOp::kRead ? " read" : " write"));
      TearDown();
      SetUp();
      Make({{11, 0}});
      for (int i = 1; i <= s.keys; ++i) Add(N(i * 10), i);
      Close();
      const std::string dat = test_support::ReadFileBytes(DatPath());
      const std::string ix = test_support::ReadFileBytes(IxPath());
      bool succeeded = false;
      for (int n = 1; n <= 40 && !succeeded; ++n) {
        SCOPED_TRACE(n);
        test_support::WriteFileBytes(DatPath(), dat);
        test_support::WriteFileBytes(IxPath(), ix);
        Open();
        // The root is cached; the rest is read during the call.
        Page warm = P(Info().rootPage);
        const int32_t entries = Info().entryCount;
        const int32_t root = Info().rootPage;
        {
          platform::ScopedFaultEnv fault;
          fault->FailNth(kind, n, 0);
          s.op(fb_);
          succeeded = EngineOk;
        }
        if (succeeded) {
          EXPECT_EQ(Info().entryCount, entries + (s.adds ? 1 : -1));
          ExpectSound();
        } else {
          EXPECT_TRUE(EngineError == 10070 || EngineError == 10075) << EngineError;
          EXPECT_EQ(Info().entryCount, entries);
          if (s.adds) {
            EXPECT_EQ(Info().rootPage, root);  // no new root
          }
          // The partly changed tree can still be walked and checked.
          std::vector<std::string> problems;
          engine::CheckKeyStructure(fb_, 1, &problems);
          engine::RecRef ref = 0;
          KeyString key;
          for (int steps = 0; steps < 1000; ++steps) {
            engine::KeyNext(fb_, 1, ref, key);
            if (!EngineOk) break;
          }
          EXPECT_FALSE(EngineOk);
        }
        engine::FileblockClose(fb_);
        fb_ = nullptr;
      }
      EXPECT_TRUE(succeeded) << "the call never got past its I/O";
    }
  }
}

TEST_F(FaultTest, FailingWritesDuringABatchOnAThreeLevelTree) {
  Make({{11, 0}});
  for (int i = 3000; i >= 1; --i) Add(N(i * 4), i);
  Close();
  const std::string dat = test_support::ReadFileBytes(DatPath());
  const std::string ix = test_support::ReadFileBytes(IxPath());
  for (FaultOp kind : {FaultOp::kRead, FaultOp::kWrite}) {
    for (int n : {1, 3, 10, 25, 60}) {
      SCOPED_TRACE(testing::Message() << (kind == FaultOp::kRead ? "read " : "write ") << n);
      test_support::WriteFileBytes(DatPath(), dat);
      test_support::WriteFileBytes(IxPath(), ix);
      Open();
      std::mt19937 rng(static_cast<uint32_t>(n));
      int16_t failure = 0;
      {
        platform::ScopedFaultEnv fault;
        fault->FailNth(kind, n, 0);
        for (int op = 0; op < 400 && failure == 0; ++op) {
          int v = static_cast<int>(rng() % 12000);
          if (op % 2 == 0)
            AddKey(fb_, N(v * 4 + 1));
          else
            DeleteKey(fb_, N((v % 3000 + 1) * 4));
          if (!EngineOk && EngineError != 10220 && EngineError != 10230) failure = EngineError;
        }
      }
      EXPECT_TRUE(failure == 10070 || failure == 10075) << failure;
      std::vector<std::string> problems;
      engine::CheckKeyStructure(fb_, 1, &problems);
      engine::FileblockClose(fb_);
      fb_ = nullptr;
    }
  }
}

}  // namespace
}  // namespace btree_test
