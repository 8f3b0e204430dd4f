// Data records on real files: numbering from the free list and by appending,
// what deletion leaves in a record, refusals, the DataHeader on disk before
// and after a close, a failed write giving its number back, and a corrupt
// free-list link.
#include <gtest/gtest.h>

#include "engine/storage/record_fixture.h"
#include "support/fault_env.h"

namespace engine_test {
namespace {

using engine::EngineError;
using engine::EngineOk;
using engine::RecRef;

class RecordsTest : public FileblockTest {};

TEST_F(RecordsTest, FreeListIsLastInFirstOut) {
  Open(128);
  EXPECT_EQ(Add('a'), 1);
  EXPECT_EQ(Add('b'), 2);
  EXPECT_EQ(Add('c'), 3);
  engine::RecordDelete(fb_, 2);
  ASSERT_TRUE(EngineOk);
  engine::RecordDelete(fb_, 1);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(fb_->keys[0].freeHead, 1);
  EXPECT_EQ(fb_->keys[0].freeCount, 2);

  // A freed record keeps its bytes 4..R-1; bytes 0-3 link to the previous head.
  std::string buf(128, '\0');
  engine::RecordGet(fb_, 2, buf.data(), false);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(Le32(buf, 0), -1);
  EXPECT_EQ(buf.substr(4), std::string(124, 'b'));
  engine::RecordGet(fb_, 1, buf.data(), false);
  EXPECT_EQ(Le32(buf, 0), 2);
  EXPECT_EQ(buf.substr(4), std::string(124, 'a'));

  EXPECT_EQ(Add('x'), 1);
  EXPECT_EQ(Add('y'), 2);
  EXPECT_EQ(Add('z'), 4);
  EXPECT_EQ(fb_->keys[0].freeHead, -1);
  EXPECT_EQ(fb_->keys[0].freeCount, 0);
  EXPECT_EQ(fb_->keys[0].highest, 4);
  engine::RecordGet(fb_, 2, buf.data(), true);
  EXPECT_EQ(buf, std::string(128, 'y'));
}

TEST_F(RecordsTest, HeaderReachesDiskAtClose) {
  Open(64);
  Add('a');
  Add('b');
  Add('c');
  engine::RecordDelete(fb_, 2);
  ASSERT_TRUE(EngineOk);
  // Before the close only the modified flag has changed on disk.
  std::string head = DataBytes().substr(0, 21);
  EXPECT_EQ(Le32(head, 0), -1);
  EXPECT_EQ(Le32(head, 8), 0);
  EXPECT_EQ(head[20], 1);
  std::string path = DataPath();
  Close();
  head = test_support::ReadFileBytes(path).substr(0, 21);
  EXPECT_EQ(Le32(head, 0), 2);
  EXPECT_EQ(Le32(head, 4), 1);
  EXPECT_EQ(Le32(head, 8), 3);
  EXPECT_EQ(Le32(head, 12), 64);
  EXPECT_EQ(head[20], 0);
  EXPECT_EQ(test_support::ReadFileBytes(path).size(), 4u * 64);
  // The free list survives the reopen.
  Reopen();
  EXPECT_EQ(Add('d'), 2);
  EXPECT_EQ(Add('e'), 4);
}

TEST_F(RecordsTest, RefusalsAndBounds) {
  Open(32);
  Add('a');
  std::string before = DataBytes();
  std::string buf(32, '\0');

  // Record 0 is the DataHeader: readable, never written or freed.
  engine::RecordGet(fb_, 0, buf.data(), false);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(buf, before.substr(0, 32));
  engine::RecordPut(fb_, 0, std::string(32, 'x').data(), false);
  EXPECT_EQ(EngineError, 10130);
  engine::RecordDelete(fb_, 0);
  EXPECT_EQ(EngineError, 10135);

  struct Case { RecRef ref; int16_t get; int16_t del; } cases[] = {
      {2, 10070, 10170}, {1000000, 10070, 10170}, {-1, 10070, 10170},
      {INT32_MAX, 10070, 10170},
  };
  for (const Case& c : cases) {
    engine::RecordGet(fb_, c.ref, buf.data(), false);
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, c.get) << c.ref;
    engine::RecordDelete(fb_, c.ref);
    EXPECT_EQ(EngineError, c.del) << c.ref;
  }
  engine::RecordPut(fb_, -5, buf.data(), false);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(DataBytes(), before);
  EXPECT_EQ(fb_->keys[0].freeHead, -1);
  EXPECT_EQ(fb_->keys[0].highest, 1);

  // A good call after the failures leaves a clean status.
  engine::RecordPut(fb_, 1, std::string(32, 'p').data(), false);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(EngineError, 0);
  EXPECT_EQ(Record(1), std::string(32, 'p'));
}

TEST_F(RecordsTest, SharedFileblockNeedsTheLockToChange) {
  Open(32);
  Add('a');
  Close();
  engine::FileblockOpen(fb_, engine::FileblockName(name_), false, false, false, true);
  ASSERT_TRUE(EngineOk) << EngineError;
  ASSERT_TRUE(engine::VarBufferAlloc(fb_));
  std::string rec(32, 'w'), buf(32, '\0');
  RecRef ref = 0;
  engine::RecordAdd(fb_, ref, rec.data());
  EXPECT_EQ(EngineError, 10398);
  engine::RecordDelete(fb_, 1);
  EXPECT_EQ(EngineError, 10398);
  engine::RecordPut(fb_, 1, rec.data(), false);
  EXPECT_EQ(EngineError, 10398);
  engine::VarRecordAdd(fb_, ref, "abc", 3);
  EXPECT_EQ(EngineError, 10398);
  EXPECT_EQ(fb_->keys[0].highest, 1);
  // Without locks: a put with no-lock set, and reads.
  engine::RecordPut(fb_, 1, rec.data(), true);
  EXPECT_TRUE(EngineOk) << EngineError;
  engine::RecordGet(fb_, 1, buf.data(), false);
  EXPECT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(buf, rec);

  engine::FileblockLock(fb_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(Add('b'), 2);
  engine::FileblockUnlock(fb_);
  EXPECT_TRUE(EngineOk) << EngineError;
}

TEST_F(RecordsTest, FailedWriteGivesTheNumberBack) {
  Open(40);
  Add('a');
  Add('b');
  Add('c');
  std::string rec(40, 'n');
  // In turn: a number from the free list and an appended one, with nothing
  // or part of the record written.
  struct Case { RecRef deleteFirst; bool shortWrite; RecRef next; } cases[] = {
      {2, false, 2}, {0, true, 4}, {4, true, 4}, {0, false, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    if (c.deleteFirst != 0) {
      engine::RecordDelete(fb_, c.deleteFirst);
      ASSERT_TRUE(EngineOk);
    }
    int32_t head = fb_->keys[0].freeHead, count = fb_->keys[0].freeCount,
            highest = fb_->keys[0].highest;
    {
      platform::ScopedFaultEnv fault;
      if (c.shortWrite) fault->ShortWriteNth(1, 10);
      else fault->FailNth(platform::FaultOp::kWrite, 1, 0);
      RecRef ref = 77;
      engine::RecordAdd(fb_, ref, rec.data());
      EXPECT_FALSE(EngineOk);
      EXPECT_EQ(EngineError, 10075);
      EXPECT_EQ(ref, 77);
    }
    EXPECT_EQ(fb_->keys[0].freeHead, head);
    EXPECT_EQ(fb_->keys[0].freeCount, count);
    EXPECT_EQ(fb_->keys[0].highest, highest);
    EXPECT_EQ(Add('z'), c.next);
  }
}

TEST_F(RecordsTest, CorruptFreeListLinkIsADefect) {
  Open(32);
  Add('a');
  Add('b');
  Add('c');
  engine::RecordDelete(fb_, 3);
  engine::RecordDelete(fb_, 1);
  ASSERT_TRUE(EngineOk);
  for (int32_t link : {99, 0, -2, 1}) {
    SCOPED_TRACE(link);
    PatchFile(DataPath(), 1 * 32, Bytes32(link));
    RecRef ref = 0;
    engine::RecordAdd(fb_, ref, std::string(32, 'x').data());
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, 10010);
    EXPECT_EQ(fb_->keys[0].freeHead, 1);
    EXPECT_EQ(fb_->keys[0].freeCount, 2);
  }
  PatchFile(DataPath(), 1 * 32, Bytes32(3));
  EXPECT_EQ(Add('y'), 1);
  EXPECT_EQ(Add('y'), 3);
  EXPECT_EQ(Add('y'), 4);
}

}  // namespace
}  // namespace engine_test
