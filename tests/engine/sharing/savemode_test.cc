// The save-mode cycle of RecordAdd, RecordDelete, KeyAdd and KeyDelete: the
// dialog file is empty between operations, every change is on disk when the
// call returns, the writes and commits come in the order that lets a replay
// undo any of them, and a failed call leaves the Fileblock as it was.
#include <algorithm>

#include "engine/sharing/savelog.h"
#include "engine/sharing/savemode_fixture.h"

namespace savemode_test {
namespace {

using platform::FaultOp;
using platform::TraceEntry;
using test_support::ReadFileBytes;

class SaveCycleTest : public SaveModeTest {
 protected:
  // n entries without save mode, then open in save mode.
  void Build(int n, bool key2 = true) {
    Create();
    Open(false);
    ASSERT_TRUE(EngineOk) << EngineError;
    for (int i = 1; i <= n; ++i) AddEntry(i, key2);
    Close();
    Open(true);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  std::string Dat() const { return Name() + ".DAT"; }
  std::string Ix() const { return Name() + ".IX"; }
};

TEST_F(SaveCycleTest, EveryChangeIsOnDiskAndTheDialogFileEmptyWhenTheCallReturns) {
  Build(0);
  EXPECT_EQ(DiaSize(), 1);
  for (int i = 1; i <= 150; ++i) {
    AddEntry(i);
    ASSERT_EQ(DiaSize(), 1) << i;
  }
  for (int i = 1; i <= 150; i += 3) {
    DeleteEntry(i);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(DiaSize(), 1);
  }
  ExpectFactsMatchDisk();
  ExpectSound();
  const Content now = ReadContent(Name());
  EXPECT_EQ(now.modified, 0) << "save mode never marks the data file modified";
  EXPECT_EQ(now.problem, "");
  // What the files hold is the whole Fileblock: a process that ends here
  // without closing leaves nothing to repair.
  FreshEngine();
  EXPECT_EQ(ReadContent(Name()), now);
  Open(false);
  ASSERT_TRUE(EngineOk) << EngineError;
  ExpectSound();
  EXPECT_EQ(fb_->keys[1].entryCount, 100);
}

TEST_F(SaveCycleTest, RefusedKeysAndRecordZeroTouchNoFile) {
  Build(5);
  platform::ScopedFaultEnv fault;
  engine::KeyAdd(fb_, 1, 9, KeyString(Key1(30)));
  EXPECT_EQ(EngineError, 10230);
  engine::KeyAdd(fb_, 2, 3, KeyString(Key2(30)));
  EXPECT_EQ(EngineError, 10230);  // same key and RecRef under duplicates
  engine::KeyDelete(fb_, 1, 3, KeyString(Key1(31)));
  EXPECT_EQ(EngineError, 10220);
  engine::KeyAdd(fb_, 1, 3, KeyString(std::string(12, 'x')));
  EXPECT_EQ(EngineError, 10125);
  engine::RecordDelete(fb_, 0);
  EXPECT_EQ(EngineError, 10135);
  EXPECT_EQ(fault->calls(FaultOp::kWrite) + fault->calls(FaultOp::kCommit), 0);
}

TEST_F(SaveCycleTest, AnEntryCostsSixCommitsInTheirOrder) {
  Build(100);
  Close();
  platform::ScopedFaultEnv fault;
  Open(true);  // the fault layer knows the files by name
  fault->StartTrace();
  std::string rec = RecordBytes(500);
  RecRef ref = 0;
  engine::RecordAdd(fb_, ref, rec.data());
  ASSERT_TRUE(EngineOk) << EngineError;
  engine::KeyAdd(fb_, 1, ref, KeyString(Key1(5005)));
  ASSERT_TRUE(EngineOk) << EngineError;
  std::vector<std::string> commits;
  for (const TraceEntry& t : fault->trace())
    if (t.op == FaultOp::kCommit) commits.push_back(t.file.substr(t.file.size() - 3));
  EXPECT_EQ(commits, (std::vector<std::string>{"DIA", "DAT", "DIA", "DIA", ".IX", "DIA"}));
}

// The writes and commits of one KeyAdd that splits a leaf: every page that
// is written over has its before-image in the dialog file and committed
// first; the KeyHeader follows the log's commit; the index file is
// committed before the log is emptied, and the log's end is committed last.
TEST_F(SaveCycleTest, TheWritesOfASplitComeAfterTheirBeforeImagesAreCommitted) {
  // Keys 10, 20, ... in key 1 only: ascending keys fill the leaves to 62
  // through redistribution.
  Build(200, false);
  Close();
  platform::ScopedFaultEnv fault;
  Open(true);
  ASSERT_TRUE(EngineOk) << EngineError;
  // A full leaf whose chosen sibling is full too.
  std::vector<Leaf> leaves = Leaves(1);
  const Leaf* target = nullptr;
  for (const Leaf& l : leaves)
    if (l.count == 62 && l.siblingCount == 62) target = &l;
  ASSERT_NE(target, nullptr);
  const std::string key = target->keys[10].substr(0, 10) + "5";
  const int32_t highestBefore = fb_->keys[1].highest;
  const std::string ixBefore = ReadFileBytes(Ix());
  const int32_t rowSize = fb_->rowSize;

  fault->StartTrace();
  engine::KeyAdd(fb_, 1, 777, KeyString(key));
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(fb_->keys[1].highest, highestBefore + 1) << "a split";
  const std::vector<TraceEntry>& t = fault->trace();
  auto isDia = [&](const TraceEntry& e) { return e.file == Dia(); };
  auto isIx = [&](const TraceEntry& e) { return e.file == Ix(); };
  // Before the log's commit: its records in one write at offset 1, and the
  // row extension for the new page, which lies beyond the old end of the
  // index file and overwrites nothing.
  size_t logCommit = t.size();
  for (size_t j = 0; j < t.size() && logCommit == t.size(); ++j)
    if (isDia(t[j]) && t[j].op == FaultOp::kCommit) logCommit = j;
  ASSERT_LT(logCommit, t.size());
  int logWrites = 0;
  for (size_t j = 0; j < logCommit; ++j) {
    ASSERT_EQ(t[j].op, FaultOp::kWrite);
    if (isDia(t[j])) {
      ++logWrites;
      EXPECT_EQ(t[j].offset, 1);
      // The split page's image (62 items of 20 bytes) and the KeyHeader's.
      EXPECT_GE(t[j].length, 6u + 62u * 20u + 8u + 34u);
    } else {
      EXPECT_TRUE(isIx(t[j]));
      EXPECT_GE(t[j].offset, static_cast<int64_t>(ixBefore.size()))
          << "index write " << j << " before the log's commit overwrites old bytes";
    }
  }
  EXPECT_EQ(logWrites, 1);
  // Then the pages (split page, new page, parent) and the KeyHeader, the
  // index commit, the log emptied and its end committed.
  std::vector<int32_t> pagesWritten;
  bool headerWritten = false;
  size_t ixCommit = 0, truncate = 0;
  for (size_t j = logCommit + 1; j < t.size(); ++j) {
    if (isIx(t[j]) && t[j].op == FaultOp::kWrite) {
      EXPECT_EQ(ixCommit, 0u) << "no index write after its commit";
      if (t[j].offset < rowSize)
        headerWritten = true;
      else
        pagesWritten.push_back(static_cast<int32_t>(t[j].offset / rowSize));
    }
    if (isIx(t[j]) && t[j].op == FaultOp::kCommit) ixCommit = j;
    if (isDia(t[j]) && t[j].op == FaultOp::kWrite) {
      EXPECT_EQ(t[j].length, 0u);
      EXPECT_EQ(t[j].offset, 1);
      truncate = j;
    }
  }
  EXPECT_TRUE(headerWritten);
  EXPECT_EQ(pagesWritten.size(), 3u);
  EXPECT_GT(ixCommit, logCommit);
  EXPECT_GT(truncate, ixCommit);
  EXPECT_TRUE(isDia(t.back()) && t.back().op == FaultOp::kCommit);
  EXPECT_EQ(t.back().op, FaultOp::kCommit);
  EXPECT_EQ(DiaSize(), 1);
  ExpectSound();
}

// A failing commit anywhere is a failure: the call is rolled back and
// reports its save-mode code.
TEST_F(SaveCycleTest, AFailingCommitRollsTheCallBack) {
  Build(80);
  struct Op {
    const char* what;
    int16_t code;
    std::function<void(SaveCycleTest*)> run;
  };
  const Op ops[] = {
      {"RecordAdd", 10001,
       [](SaveCycleTest* t) {
         std::string rec = RecordBytes(900);
         RecRef ref = 0;
         engine::RecordAdd(t->fb_, ref, rec.data());
       }},
      {"RecordDelete", 10002, [](SaveCycleTest* t) { engine::RecordDelete(t->fb_, 40); }},
      {"KeyAdd", 10003,
       [](SaveCycleTest* t) { engine::KeyAdd(t->fb_, 1, 40, KeyString(Key1(405))); }},
      {"KeyDelete", 10004,
       [](SaveCycleTest* t) { engine::KeyDelete(t->fb_, 2, 40, KeyString(Key2(400))); }},
  };
  for (const Op& op : ops) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << op.what << " commit " << n);
      const Content before = ReadContent(Name());
      int commits = 0;
      {
        platform::ScopedFaultEnv fault;
        fault->FailNth(FaultOp::kCommit, n, platform::kDosGeneralFailure);
        op.run(this);
        commits = fault->calls(FaultOp::kCommit);
      }
      if (commits < n) {
        EXPECT_TRUE(EngineOk) << EngineError;
        break;
      }
      EXPECT_EQ(EngineError, op.code);
      EXPECT_EQ(engine::ErrorClassOf(), engine::kClassSaveMode);
      const Content after = ReadContent(Name());
      EXPECT_EQ(after, before) << after.Diff(before);
      EXPECT_EQ(DiaSize(), 1);
      ExpectFactsMatchDisk();
    }
  }
  ExpectSound();
}

TEST_F(SaveCycleTest, ARolledBackRecordDeleteKeepsTheRecordsBytes) {
  Build(20);
  const std::string before = ReadFileBytes(Dat());
  {
    platform::ScopedFaultEnv fault;
    // The writes of RecordDelete: the log, the link into the record, the
    // DataHeader (fails).
    fault->FailNth(FaultOp::kWrite, 3, 0);
    engine::RecordDelete(fb_, 7);
  }
  EXPECT_EQ(EngineError, 10002);
  EXPECT_EQ(ReadFileBytes(Dat()), before);
  std::string rec(kR, '\0');
  engine::RecordGet(fb_, 7, &rec[0], false);
  EXPECT_EQ(rec, RecordBytes(7));
}

TEST_F(SaveCycleTest, VariableLengthRecordsAreProtectedSectionBySection) {
  Build(3);
  ASSERT_TRUE(engine::VarBufferAlloc(fb_));
  std::string data(1000, 'v');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  RecRef ref = 0;
  engine::VarRecordAdd(fb_, ref, data.data(), static_cast<uint16_t>(data.size()));
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(DiaSize(), 1);
  std::string back(1000, '\0');
  uint16_t length = 0;
  engine::VarRecordGet(fb_, ref, &back[0], 1000, &length);
  EXPECT_EQ(back, data);
  // A failure in the middle: the failing RecordAdd is rolled back, the
  // sections added before it (each its own protected RecordAdd) are given
  // back by VarRecordAdd itself, each by its own protected RecordDelete.
  const Content before = ReadContent(Name());
  {
    platform::ScopedFaultEnv fault;
    fault->FailNth(FaultOp::kCommit, 7, platform::kDosGeneralFailure);
    engine::VarRecordAdd(fb_, ref, data.data(), static_cast<uint16_t>(data.size()));
  }
  EXPECT_EQ(EngineError, 10001);
  const Content after = ReadContent(Name());
  EXPECT_EQ(after.records, before.records);
  EXPECT_NE(after.freeRecords, before.freeRecords) << "the sections taken went back";
  EXPECT_EQ(DiaSize(), 1);
  ExpectFactsMatchDisk();
}

TEST_F(SaveCycleTest, ACrashBetweenLoggingAndFinishingAKeyAddIsUndoneAtTheNextOpen) {
  Build(150);
  const Content before = ReadContent(Name());
  {
    platform::ScopedFaultEnv fault;
    // The log and its commit reach the disk; the first page write does not.
    fault->CrashAfterWrites(1);
    engine::KeyAdd(fb_, 1, 3, KeyString(Key1(15)));
    EXPECT_TRUE(fault->crashed());
    FreshEngine();
  }
  EXPECT_GT(DiaSize(), 1) << "the log stays behind";
  Open(true);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(DiaSize(), 1);
  EXPECT_EQ(ReadContent(Name()), before);
  RecRef ref = 0;
  engine::KeyFind(fb_, 1, ref, KeyString(Key1(15)));
  EXPECT_EQ(EngineError, 10200);
  ExpectSound();
}

}  // namespace
}  // namespace savemode_test
