// Every failure and every crash of a save-mode operation rolls back:
// - fault loop: the Nth call of the platform layer fails, for N = 1, 2, ...
//   until the operation no longer meets the fault; each time the call
//   reports its save-mode code and the Fileblock holds what it held before;
// - the same with a disk that is gone from the Nth call on (the replay fails
//   too: the next call, or the next open, finishes it);
// - crash loop: every write after the Nth is dropped, then a fresh engine
//   opens the Fileblock: the replay at open gives the content before the
//   operation, or after it when the crash came after its end; crashes in
//   that replay, replayed again by the open after;
// - power-loss loop: the crash also throws away what was written since each
//   file's last commit, all of it and random parts of it.
// The operations: RecordAdd (appended, from the free list), RecordDelete,
// KeyAdd (plain, redistribution, split with an appended page and with one
// from the free list, root split, root split taking both of its pages off the
// free list), KeyDelete (plain, borrow, merge, root
// shrink), on a Fileblock of 300 entries in key 1 and 62 in key 2.
#include <cstdio>
#include <memory>

#include "engine/sharing/savemode_fixture.h"

namespace savemode_test {
namespace {

using platform::FaultOp;
using platform::PowerLoss;

class LoopTest;

struct Scenario {
  const char* name;
  int16_t code;
  // Shapes the Fileblock (without save mode) and chooses the target.
  std::function<void(LoopTest*)> prepare;
  // The operation under test.
  std::function<void(LoopTest*)> run;
};

class LoopTest : public SaveModeTest {
 public:
  // 300 entries; key 2 only for the first 62 (one full root page).
  void BuildBase() {
    Create();
    Open(false);
    ASSERT_TRUE(EngineOk) << EngineError;
    for (int i = 1; i <= 300; ++i) AddEntry(i, i <= 62);
    Close();
    base_ = Save();
  }
  void DeleteKey1(const std::string& key) {
    RecRef ref = 0;
    engine::KeyFind(fb_, 1, ref, KeyString(key));
    ASSERT_TRUE(EngineOk) << key;
    engine::KeyDelete(fb_, 1, ref, KeyString(key));
    ASSERT_TRUE(EngineOk) << key << ": " << EngineError;
  }
  // Deletes keys of leaf `index` of key 1 (from its second one) until it
  // holds `count`.
  void ShrinkLeaf(size_t index, int count) {
    std::vector<Leaf> leaves = Leaves(1);
    ASSERT_LT(index, leaves.size());
    const Leaf leaf = leaves[index];
    for (int i = 1; i < leaf.count - count + 1; ++i) DeleteKey1(leaf.keys[i]);
  }
  // A key between the first two of a leaf.
  static std::string Between(const Leaf& l) { return l.keys[0].substr(0, 10) + "5"; }

  // Prepares the scenario's Fileblock: its files before the operation, and
  // after it (from a run without faults).
  void Prepare(const Scenario& s) {
    Restore(base_);
    FreshEngine();
    Open(false);
    ASSERT_TRUE(EngineOk) << EngineError;
    s.prepare(this);
    Close();
    before_ = Save();
    beforeContent_ = ReadContent(Name());
    ASSERT_EQ(beforeContent_.problem, "");
    Open(true);
    ASSERT_TRUE(EngineOk) << EngineError;
    s.run(this);
    ASSERT_TRUE(EngineOk) << s.name << ": " << EngineError;
    afterContent_ = ReadContent(Name());
    ASSERT_NE(afterContent_, beforeContent_);
    FreshEngine();
  }
  // A fresh engine on the files as the scenario starts.
  void Start() {
    Restore(before_);
    FreshEngine();
  }
  // After a failed call on the open Fileblock: rolled back, usable.
  void ExpectRolledBack(const char* where) {
    SCOPED_TRACE(where);
    const Content now = ReadContent(Name());
    EXPECT_EQ(now, beforeContent_) << now.Diff(beforeContent_);
    EXPECT_EQ(DiaSize(), 1);
    ExpectFactsMatchDisk();
    ExpectSound();
  }
  // The same operation again, without faults, on the open Fileblock.
  void ExpectItWorksNow(const Scenario& s) {
    s.run(this);
    EXPECT_TRUE(EngineOk) << "the call after: " << EngineError;
    const Content now = ReadContent(Name());
    EXPECT_EQ(now, afterContent_) << now.Diff(afterContent_);
    EXPECT_EQ(DiaSize(), 1);
  }
  // Opens after a crash: replayed, and either state.
  void ExpectBeforeOrAfterAtOpen(bool* after) {
    Open(true);
    ASSERT_TRUE(EngineOk) << "open after the crash: " << EngineError;
    EXPECT_EQ(DiaSize(), 1);
    const Content now = ReadContent(Name());
    *after = now == afterContent_;
    EXPECT_TRUE(now == beforeContent_ || *after)
        << "before:" << now.Diff(beforeContent_) << " after:" << now.Diff(afterContent_);
    ExpectFactsMatchDisk();
    ExpectSound();
  }

  std::vector<Scenario> Scenarios();

  Files base_, before_;
  Content beforeContent_, afterContent_;
  std::string key_;
  RecRef ref_ = 0;
};

void AddRecord(LoopTest* t) {
  std::string rec = RecordBytes(4000);
  RecRef ref = 0;
  engine::RecordAdd(t->fb_, ref, rec.data());
}
void AddKey1(LoopTest* t) { engine::KeyAdd(t->fb_, 1, 4000, KeyString(t->key_)); }
void DeleteKey1Target(LoopTest* t) { engine::KeyDelete(t->fb_, 1, t->ref_, KeyString(t->key_)); }

// Chooses the first leaf of key 1 that fits and a key for it.
void Pick(LoopTest* t, const std::function<bool(const Leaf&)>& fits, bool between) {
  for (const Leaf& l : t->Leaves(1)) {
    if (!fits(l)) continue;
    t->key_ = between ? LoopTest::Between(l) : l.keys[1];
    t->ref_ = between ? 4000 : l.refs[1];
    return;
  }
  FAIL() << "no leaf fits";
}

std::vector<Scenario> LoopTest::Scenarios() {
  return {
      {"RecordAdd appended", 10001, [](LoopTest*) {}, AddRecord},
      {"RecordAdd from the free list", 10001,
       [](LoopTest* t) {
         engine::RecordDelete(t->fb_, 40);
         engine::RecordDelete(t->fb_, 41);
       },
       AddRecord},
      {"RecordDelete", 10002,
       [](LoopTest* t) { engine::RecordDelete(t->fb_, 90); },
       [](LoopTest* t) { engine::RecordDelete(t->fb_, 150); }},
      {"KeyAdd plain", 10003,
       [](LoopTest* t) { Pick(t, [](const Leaf& l) { return l.count < 62; }, true); }, AddKey1},
      {"KeyAdd redistribution", 10003,
       [](LoopTest* t) {
         Pick(t, [](const Leaf& l) { return l.count == 62 && l.siblingCount < 62; }, true);
       },
       AddKey1},
      {"KeyAdd split, appended page", 10003,
       [](LoopTest* t) {
         Pick(t, [](const Leaf& l) { return l.count == 62 && l.siblingCount == 62; }, true);
       },
       AddKey1},
      {"KeyAdd split, page from the free list", 10003,
       [](LoopTest* t) {
         // Two leaves of 31 merge (a page to the free list), then the
         // split below takes it back.
         t->ShrinkLeaf(2, 31);
         t->ShrinkLeaf(3, 31);
         t->DeleteKey1(t->Leaves(1)[2].keys[1]);
         ASSERT_GT(t->fb_->keys[1].freeCount, 0);
         Pick(t, [](const Leaf& l) { return l.count == 62 && l.siblingCount == 62; }, true);
       },
       AddKey1},
      {"KeyAdd root split", 10003, [](LoopTest*) {},
       [](LoopTest* t) { engine::KeyAdd(t->fb_, 2, 63, KeyString(Key2(635))); }},
      {"KeyAdd root split, both pages from the free list", 10003,
       [](LoopTest* t) {
         // A root split and the root shrink back: the leaves merge into page
         // 1 (62 items, the root again), pages 2 and 3 on the free list.
         engine::KeyAdd(t->fb_, 2, 63, KeyString(Key2(635)));
         engine::KeyDelete(t->fb_, 2, 5, KeyString(Key2(50)));
         ASSERT_TRUE(EngineOk) << EngineError;
         ASSERT_EQ(t->fb_->keys[2].freeCount, 2);
         ASSERT_EQ(t->fb_->keys[2].rootPage, 1);
       },
       // The new right leaf and the new root both come off the free list.
       [](LoopTest* t) { engine::KeyAdd(t->fb_, 2, 64, KeyString(Key2(645))); }},
      {"KeyDelete plain", 10004,
       [](LoopTest* t) { Pick(t, [](const Leaf& l) { return l.count > 31; }, false); },
       DeleteKey1Target},
      {"KeyDelete borrow", 10004,
       [](LoopTest* t) {
         t->ShrinkLeaf(0, 31);
         Pick(t, [](const Leaf& l) { return l.count == 31 && l.siblingCount > 31; }, false);
       },
       DeleteKey1Target},
      {"KeyDelete merge", 10004,
       [](LoopTest* t) {
         t->ShrinkLeaf(0, 31);
         t->ShrinkLeaf(1, 31);
         Pick(t, [](const Leaf& l) { return l.count == 31 && l.siblingCount == 31; }, false);
       },
       DeleteKey1Target},
      {"KeyDelete root shrink", 10004,
       [](LoopTest* t) { engine::KeyAdd(t->fb_, 2, 63, KeyString(Key2(635))); },
       [](LoopTest* t) { engine::KeyDelete(t->fb_, 2, 5, KeyString(Key2(50))); }},
  };
}

void Report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

TEST_F(LoopTest, EveryFailingCallOfThePlatformLayerIsRolledBack) {
  BuildBase();
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    Prepare(s);
    int points = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      Start();
      platform::ScopedFaultEnv fault;
      fault->SkipSync(true);
      Open(true);
      ASSERT_TRUE(EngineOk) << EngineError;
      const int start = fault->totalCalls();
      fault->FailNthCall(n);
      s.run(this);
      if (fault->totalCalls() - start < n) {
        EXPECT_TRUE(EngineOk) << EngineError;
        points = n - 1;
        break;
      }
      ASSERT_FALSE(EngineOk);
      EXPECT_EQ(EngineError, s.code);
      ExpectRolledBack("after the failed call");
      ExpectItWorksNow(s);
      if (HasFailure()) break;
    }
    Report(std::string("fault loop: ") + s.name + ": " + std::to_string(points) +
           " injection points");
  }
}

TEST_F(LoopTest, ADiskGoneInTheMiddleIsRepairedByTheNextCallOrOpen) {
  BuildBase();
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    Prepare(s);
    int replayFailed = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      Start();
      bool met = false;
      {
        platform::ScopedFaultEnv fault;
        fault->SkipSync(true);
        Open(true);
        ASSERT_TRUE(EngineOk) << EngineError;
        const int start = fault->totalCalls();
        fault->FailNthCall(n, true);
        s.run(this);
        met = fault->totalCalls() - start >= n;
      }
      if (!met) {
        EXPECT_TRUE(EngineOk) << EngineError;
        break;
      }
      ASSERT_FALSE(EngineOk);
      const int16_t code = EngineError;
      EXPECT_TRUE(code == s.code || code == 10180) << code;
      if (code == 10180) ++replayFailed;
      if (n % 2 == 0) {
        // The same process goes on: its next call finishes the replay.
        ExpectItWorksNow(s);
        ExpectSound();
      } else {
        // Another process opens the Fileblock: the replay at open.
        FreshEngine();
        bool after = false;
        ExpectBeforeOrAfterAtOpen(&after);
        // Rolled back; only a replay that failed may leave it open whether
        // the end of the call (its last commit failed) had reached the disk.
        if (code != 10180) {
          EXPECT_FALSE(after);
        }
      }
      if (HasFailure()) break;
    }
    EXPECT_GT(replayFailed, 0);
  }
}

// The crash loop and the power-loss loops: the operation is cut after its
// Nth write or commit (every later write dropped, no later commit made), for
// every N; then the crashed process is gone and a fresh engine opens the
// Fileblock. With replayCrashes, the first open after the crash is cut too,
// after its Mth write or commit, for every M, and the open after that
// finishes the replay.
constexpr unsigned kCuts = platform::kCutWrite | platform::kCutCommit;

// The fault layer of a loop: in front of the program's Env, where it meets
// the engine's own calls, or below a small disk cache of its own, where it
// meets what the cache writes back.
class LoopFaults {
 public:
  explicit LoopFaults(bool belowCache) {
    if (!belowCache) {
      above_ = std::make_unique<platform::ScopedFaultEnv>();
      return;
    }
    platform::CachingEnv::Options small;
    small.blocks = 3;
    small.dirtyLimit = 2 * platform::kDiskCacheBlockSize;
    below_ = std::make_unique<platform::ScopedFaultsBelowCache>(small);
  }
  platform::FaultEnv* operator->() { return below_ ? &below_->faults() : &above_->env(); }

 private:
  std::unique_ptr<platform::ScopedFaultEnv> above_;
  std::unique_ptr<platform::ScopedFaultsBelowCache> below_;
};

void CutLoop(LoopTest* t, PowerLoss loss, int seeds, bool replayCrashes, const char* what,
             bool belowCache = false) {
  for (const Scenario& s : t->Scenarios()) {
    SCOPED_TRACE(s.name);
    t->Prepare(s);
    int points = 0, afters = 0, replayPoints = 0, lost = 0;
    for (int seed = 0; seed < seeds; ++seed) {
      for (int n = 0;; ++n) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " cut after write " << n);
        t->Start();
        bool crashed = false;
        {
          LoopFaults fault(belowCache);
          fault->SkipSync(true);
          t->Open(true);
          ASSERT_TRUE(EngineOk) << EngineError;
          if (loss == PowerLoss::kNone)
            fault->CrashAfter(n, kCuts);
          else
            fault->PowerLossAfter(n, loss, static_cast<uint32_t>(seed * 1000 + n), kCuts);
          s.run(t);
          crashed = fault->crashed();
          if (!crashed) {
            // The call returned: what it did lasts through a power loss now.
            EXPECT_TRUE(EngineOk) << EngineError;
            fault->CrashNow();
          }
          lost += fault->lostWrites();
          t->FreshEngine();
        }
        if (!crashed) {
          if (seed == 0) points = n;
          bool after = false;
          t->ExpectBeforeOrAfterAtOpen(&after);
          EXPECT_TRUE(after) << "a call that succeeded is undone";
          t->FreshEngine();
          break;
        }
        const LoopTest::Files crashedFiles = t->Save();
        if (replayCrashes) {
          for (int m = 0;; ++m) {
            SCOPED_TRACE(testing::Message() << "replay cut after write " << m);
            t->Restore(crashedFiles);
            bool again = false;
            {
              LoopFaults fault(belowCache);
              fault->SkipSync(true);
              if (loss == PowerLoss::kNone)
                fault->CrashAfter(m, kCuts);
              else
                fault->PowerLossAfter(m, loss, static_cast<uint32_t>(m), kCuts);
              t->Open(true);
              again = fault->crashed();
              // An open that returned has made its replay last.
              if (!again) fault->CrashNow();
              t->FreshEngine();
            }
            if (!again) {
              bool after = false;
              t->ExpectBeforeOrAfterAtOpen(&after);
              t->FreshEngine();
              break;
            }
            ++replayPoints;
            bool after = false;
            t->ExpectBeforeOrAfterAtOpen(&after);
            t->FreshEngine();
            if (t->HasFailure()) return;
          }
          t->Restore(crashedFiles);
        }
        // The open that replays, and a power loss right after it: what the
        // replay restored was committed before the log was emptied.
        {
          LoopFaults fault(belowCache);
          fault->SkipSync(true);
          fault->PowerLossAfter(1 << 30, PowerLoss::kDropAll, 0, kCuts);
          t->Open(true);
          ASSERT_TRUE(EngineOk) << "open after the crash: " << EngineError;
          fault->CrashNow();
          t->FreshEngine();
        }
        bool after = false;
        t->ExpectBeforeOrAfterAtOpen(&after);
        if (after) ++afters;
        if (t->HasFailure()) return;
        // The Fileblock goes on working.
        if (!after) t->ExpectItWorksNow(s);
        t->FreshEngine();
        if (t->HasFailure()) return;
      }
    }
    Report(std::string(what) + ": " + s.name + ": " + std::to_string(points) +
           " crash points, " + std::to_string(afters) + " ended after the operation" +
           (replayCrashes ? ", " + std::to_string(replayPoints) + " crashes in the replay" : "") +
           (loss != PowerLoss::kNone ? ", " + std::to_string(lost) + " uncommitted writes lost"
                                     : ""));
  }
}

TEST_F(LoopTest, ACrashAfterAnyWriteIsUndoneOrCompleteAtTheNextOpen) {
  BuildBase();
  CutLoop(this, PowerLoss::kNone, 1, true, "crash loop");
}

TEST_F(LoopTest, APowerLossThatDropsEveryUncommittedWriteIsUndoneOrComplete) {
  BuildBase();
  CutLoop(this, PowerLoss::kDropAll, 1, true, "power loss, all uncommitted writes lost");
}

TEST_F(LoopTest, APowerLossThatDropsSomeUncommittedWritesIsUndoneOrComplete) {
  BuildBase();
  CutLoop(this, PowerLoss::kDropRandom, 8, false, "power loss, random uncommitted writes lost");
}

// The same below a disk cache of three blocks: cut after any of its
// write-backs and commits, the order of the engine's commits still holds.
TEST_F(LoopTest, ACrashAfterAnyWriteBackOfTheDiskCacheIsUndoneOrComplete) {
  if (!platform::DiskCacheOn()) GTEST_SKIP() << "it brings its own cache";
  BuildBase();
  CutLoop(this, PowerLoss::kNone, 1, true, "crash loop below the disk cache", true);
}

TEST_F(LoopTest, APowerLossBelowTheDiskCacheIsUndoneOrComplete) {
  if (!platform::DiskCacheOn()) GTEST_SKIP() << "it brings its own cache";
  BuildBase();
  CutLoop(this, PowerLoss::kDropRandom, 3, false,
          "power loss below the disk cache, random uncommitted writes lost", true);
}

}  // namespace
}  // namespace savemode_test
