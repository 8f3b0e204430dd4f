// The page buffer pool on real index files: its size and memory accounting,
// least-recently-used eviction with 8 buffers, dirty and clean victims,
// packed pages on disk for short and long keys, row extension, the free page
// list, and pages damaged on disk.
#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/pool.h"
#include "engine/storage/record_fixture.h"
#include "support/fault_env.h"

namespace engine_test {
namespace {

using engine::EngineError;
using engine::EngineOk;
using engine::PageBuffer;

uint64_t Reads() { return engine::GetPoolCounters().reads; }
uint64_t Writes() { return engine::GetPoolCounters().writes; }

// The pool's calls run inside public engine calls, which start from a clean
// status; called directly, they get one here.
PageBuffer* PoolFetch(engine::Fileblock f, uint16_t key, int32_t page) {
  engine::StatusReset();
  return engine::PageFetch(f, key, page);
}
PageBuffer* PoolNew(engine::Fileblock f, uint16_t key, int32_t* page) {
  engine::StatusReset();
  return engine::PageNew(f, key, page);
}
int32_t PoolAllocate(engine::Fileblock f, uint16_t key) {
  engine::StatusReset();
  return engine::AllocatePage(f, key);
}

// count items; item i has RecRef tag * 100 + i and a key of length len whose
// bytes depend on tag and i.
void FillPage(PageBuffer* b, int count, int32_t tag, int len) {
  engine::SetPageCount(b, static_cast<uint16_t>(count));
  engine::SetPageLeftChild(b, 0);
  for (int i = 1; i <= count; ++i) {
    uint8_t key[30];
    for (int j = 0; j < len; ++j) key[j] = static_cast<uint8_t>('A' + (tag + i + j) % 26);
    engine::SetItem(engine::PageItem(b, i), tag * 100 + i, 0, key, static_cast<uint8_t>(len));
  }
}

void ExpectPage(const PageBuffer* b, int count, int32_t tag, int len) {
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(engine::PageCount(b), count);
  for (int i = 1; i <= count; ++i) {
    const uint8_t* item = engine::PageItem(b, i);
    EXPECT_EQ(engine::ItemRecRef(item), tag * 100 + i);
    EXPECT_EQ(engine::ItemChild(item), 0);
    ASSERT_EQ(engine::ItemKeyLength(item), len);
    for (int j = 0; j < len; ++j)
      EXPECT_EQ(engine::ItemKey(item)[j], static_cast<uint8_t>('A' + (tag + i + j) % 26));
  }
}

TEST(PoolInit, EightBuffersAndTheirAccounting) {
  struct Case { int64_t heap; int32_t reserve; int32_t buffers; } cases[] = {
      {-1, 0x40000000, 8},
      {8 * 2472, 0x40000000, 8},
      {8 * 2472 - 1, 0x40000000, 0},
      {10 * 2472 + 100, 0, 10},
      {8 * 2472 + 500, 0x40000000 + 500, 8},
      {8 * 2472 + 499, 0x40000000 + 500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heap);
    engine::StatusReset();
    engine::SetPoolHeapLimit(c.heap);
    EXPECT_EQ(engine::PoolInit(c.reserve), c.buffers);
    EXPECT_EQ(engine::PoolSize(), c.buffers);
    EXPECT_EQ(EngineOk, c.buffers > 0);
    EXPECT_EQ(EngineError, c.buffers > 0 ? 0 : 10000);
    if (c.buffers > 0) {
      // One ring: every node once along next, the same way back along prev.
      engine::BufferNode* head = engine::PoolHead();
      engine::BufferNode* n = head;
      for (int i = 0; i < c.buffers; ++i) {
        EXPECT_EQ(n->owner, nullptr);
        EXPECT_EQ(n->buffer->node, n);
        EXPECT_EQ(n->next->prev, n);
        n = n->next;
      }
      EXPECT_EQ(n, head);
    } else {
      EXPECT_EQ(engine::PoolHead(), nullptr);
    }
    engine::PoolFree();
  }
  engine::SetPoolHeapLimit(-1);
}

class PoolTest : public FileblockTest {
 protected:
  // A Fileblock whose key 1 (L = 11) has pages 1..n, one item each, on disk.
  void OpenWithPages(int n) {
    Open(64, {11});
    for (int p = 1; p <= n; ++p) {
      int32_t page = 0;
      PageBuffer* b = PoolNew(fb_, 1, &page);
      ASSERT_NE(b, nullptr) << EngineError;
      ASSERT_EQ(page, p);
      FillPage(b, 1, p, 11);
      engine::MarkDirty(b);
    }
    engine::FlushPages(fb_, true);
    ASSERT_TRUE(EngineOk);
  }
  PageBuffer* Fetch(int32_t p) {
    PageBuffer* b = PoolFetch(fb_, 1, p);
    EXPECT_TRUE(EngineOk) << EngineError;
    if (b != nullptr) ExpectPage(b, 1, p, 11);
    return b;
  }
  long PagePos(int32_t p, int key = 1) const {
    return static_cast<long>(p) * fb_->rowSize + fb_->keys[key].base;
  }
};

TEST_F(PoolTest, EvictsTheLeastRecentlyUsed) {
  OpenWithPages(9);
  // Nine pages in turn: the ninth evicts the first.
  uint64_t reads = Reads();
  for (int p = 1; p <= 9; ++p) Fetch(p);
  EXPECT_EQ(Reads() - reads, 9u);
  Fetch(1);
  EXPECT_EQ(Reads() - reads, 10u);  // page 1 was gone: read again (evicts 2)

  // A page fetched again before the ninth stays cached.
  engine::DropPages(fb_);
  reads = Reads();
  for (int p = 1; p <= 8; ++p) Fetch(p);
  Fetch(1);
  Fetch(9);  // evicts page 2, now the least recently used
  EXPECT_EQ(Reads() - reads, 9u);
  Fetch(1);
  EXPECT_EQ(Reads() - reads, 9u);
  Fetch(2);
  EXPECT_EQ(Reads() - reads, 10u);

  // The ring runs from the most recently used (head->next) to the head.
  int32_t order[8];
  engine::BufferNode* n = engine::PoolHead()->next;
  for (int i = 0; i < 8; ++i, n = n->next) order[i] = n->page;
  EXPECT_EQ(std::vector<int32_t>(order, order + 8),
            (std::vector<int32_t>{2, 1, 9, 8, 7, 6, 5, 4}));
}

TEST_F(PoolTest, ReleasedBuffersSinkOthersKeepTheirOrder) {
  OpenWithPages(4);
  engine::Fileblock other = nullptr;
  uint8_t specs[20] = {11, 0};
  engine::FileblockName otherName(dir_ / "OTHER");
  engine::FileblockCreate(otherName, 64, 1, specs);
  engine::FileblockOpen(other, otherName, false, false, false, false);
  ASSERT_TRUE(EngineOk) << EngineError;
  for (int p = 1; p <= 3; ++p) {
    int32_t page = 0;
    PageBuffer* b = PoolNew(other, 1, &page);
    ASSERT_NE(b, nullptr);
    FillPage(b, 1, 50 + p, 11);
    engine::MarkDirty(b);
  }
  for (int p = 1; p <= 4; ++p) Fetch(p);  // one buffer stays free
  PoolFetch(other, 1, 2);

  uint64_t writes = Writes();
  engine::FlushPages(fb_, true);  // this Fileblock's pages are clean
  EXPECT_EQ(Writes(), writes);
  engine::BufferNode* n = engine::PoolHead()->next;
  for (int32_t page : {2, 3, 1}) {
    EXPECT_EQ(n->owner, other);
    EXPECT_EQ(n->page, page);
    n = n->next;
  }
  for (int i = 0; i < 5; ++i, n = n->next) EXPECT_EQ(n->owner, nullptr);

  engine::FileblockClose(other);  // writes its three dirty pages
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(Writes() - writes, 3u);
}

TEST_F(PoolTest, DirtyVictimIsWrittenPackedCleanOneIsNot) {
  OpenWithPages(9);
  engine::DropPages(fb_);
  // Marks past the used part of page 1's slot must survive its write.
  PatchFile(IndexPath(), PagePos(1) + 6 + 20, "MARK");
  for (int p = 1; p <= 8; ++p) Fetch(p);
  PageBuffer* b = PoolFetch(fb_, 1, 1);
  FillPage(b, 1, 42, 11);
  engine::MarkDirty(b);
  for (int p = 2; p <= 8; ++p) Fetch(p);  // page 1 becomes the oldest

  uint64_t writes = Writes();
  Fetch(9);  // victim: dirty page 1
  EXPECT_EQ(Writes() - writes, 1u);
  std::string disk = IndexBytes();
  EXPECT_EQ(Le16(disk, PagePos(1)), 1);
  EXPECT_EQ(Le32(disk, PagePos(1) + 6), 4201);
  EXPECT_EQ(disk.substr(PagePos(1) + 6 + 20, 4), "MARK");  // 6 + 20 bytes written

  ExpectPage(PoolFetch(fb_, 1, 1), 1, 42, 11);  // victim: clean page 2
  EXPECT_EQ(Writes() - writes, 1u);
}

TEST_F(PoolTest, FailedVictimWriteKeepsThePageDirty) {
  OpenWithPages(9);
  engine::DropPages(fb_);
  PageBuffer* first = Fetch(1);
  FillPage(first, 1, 7, 11);
  engine::MarkDirty(first);
  for (int p = 2; p <= 8; ++p) Fetch(p);
  {
    platform::ScopedFaultEnv fault;
    fault->FailNth(platform::FaultOp::kWrite, 1, 0);
    EXPECT_EQ(PoolFetch(fb_, 1, 9), nullptr);
    EXPECT_EQ(EngineError, 10075);
  }
  uint64_t reads = Reads();
  PageBuffer* again = PoolFetch(fb_, 1, 1);
  EXPECT_EQ(again, first);
  EXPECT_EQ(Reads(), reads);
  EXPECT_EQ(first->node->dirty, 1);
  ExpectPage(again, 1, 7, 11);
}

TEST_F(PoolTest, ShortAndLongKeysArePackedOnDisk) {
  Open(64, {30, 1});
  for (int key : {1, 2}) {
    int len = key == 1 ? 30 : 1;
    SCOPED_TRACE(len);
    EXPECT_EQ(fb_->keys[key].size, len == 30 ? 2424 : 626);
    int32_t page = 0;
    PageBuffer* b = PoolNew(fb_, static_cast<uint16_t>(key), &page);
    ASSERT_NE(b, nullptr);
    FillPage(b, 62, key, len);
    engine::MarkDirty(b);
    uint64_t writes = Writes();
    engine::FlushPages(fb_, true);
    ASSERT_TRUE(EngineOk);
    EXPECT_EQ(Writes() - writes, 1u);

    std::string disk = IndexBytes();
    long at = PagePos(page, key);
    EXPECT_EQ(Le16(disk, at), 62);
    for (int i = 1; i <= 62; ++i) {
      long item = at + 6 + (i - 1) * (len + 9);
      EXPECT_EQ(Le32(disk, item), key * 100 + i);
      EXPECT_EQ(static_cast<uint8_t>(disk[item + 8]), len);
      EXPECT_EQ(disk[item + 9 + len - 1], static_cast<char>('A' + (key + i + len - 1) % 26));
    }
    PageBuffer* back = PoolFetch(fb_, static_cast<uint16_t>(key), page);
    ASSERT_TRUE(EngineOk) << EngineError;
    ExpectPage(back, 62, key, len);
  }
}

TEST_F(PoolTest, NewPageBeyondTheRowsAddsOneZeroRow) {
  Open(64, {11, 9});
  EXPECT_EQ(fb_->rowSize, 1246 + 1122);
  for (int p = 1; p <= 5; ++p) {
    int32_t page = 0;
    ASSERT_NE(PoolNew(fb_, 1, &page), nullptr);
    EXPECT_EQ(page, p);
  }
  EXPECT_EQ(IndexBytes().size(), 6u * 2368);
  for (int p = 1; p <= 5; ++p) EXPECT_EQ(PoolAllocate(fb_, 2), p);
  EXPECT_EQ(IndexBytes().size(), 6u * 2368);
  EXPECT_EQ(fb_->rowCount, 5);

  // A failed extension leaves the highest number and the rows as they were.
  {
    platform::ScopedFaultEnv fault;
    fault->FailNth(platform::FaultOp::kWrite, 1, 0);
    PoolAllocate(fb_, 2);
    EXPECT_EQ(EngineError, 10075);
  }
  EXPECT_EQ(fb_->keys[2].highest, 5);
  EXPECT_EQ(fb_->rowCount, 5);

  PatchFile(IndexPath(), 6 * 2368, std::string(2368, 'x'));  // stale bytes past the end
  EXPECT_EQ(PoolAllocate(fb_, 2), 6);
  ASSERT_TRUE(EngineOk);
  std::string disk = IndexBytes();
  EXPECT_EQ(disk.size(), 7u * 2368);
  EXPECT_EQ(disk.substr(6 * 2368), std::string(2368, '\0'));
  EXPECT_EQ(fb_->rowCount, 6);
}

TEST_F(PoolTest, FreedPagesComeBackLastInFirstOut) {
  OpenWithPages(9);
  for (int32_t p : {4, 9}) {
    PageBuffer* b = Fetch(p);
    engine::PageFree(b);
    ASSERT_TRUE(EngineOk);
    EXPECT_EQ(engine::PoolHead()->owner, nullptr);  // released buffers sink
  }
  EXPECT_EQ(fb_->keys[1].freeHead, 9);
  EXPECT_EQ(fb_->keys[1].freeCount, 2);
  std::string disk = IndexBytes();
  EXPECT_EQ(Le32(disk, PagePos(9)), 4);
  EXPECT_EQ(Le32(disk, PagePos(4)), -1);

  // A damaged link on the free list is refused without changing the list.
  PatchFile(IndexPath(), PagePos(9), Bytes32(999));
  int32_t page = 0;
  EXPECT_EQ(PoolNew(fb_, 1, &page), nullptr);
  EXPECT_EQ(EngineError, 10010);
  EXPECT_EQ(fb_->keys[1].freeHead, 9);
  PatchFile(IndexPath(), PagePos(9), Bytes32(4));

  ASSERT_NE(PoolNew(fb_, 1, &page), nullptr);
  EXPECT_EQ(page, 9);
  ASSERT_NE(PoolNew(fb_, 1, &page), nullptr);
  EXPECT_EQ(page, 4);
  EXPECT_EQ(fb_->keys[1].freeCount, 0);
  EXPECT_EQ(fb_->keys[1].freeHead, -1);
  EXPECT_EQ(fb_->keys[1].highest, 9);
}

TEST_F(PoolTest, DamagedPagesAreDefects) {
  OpenWithPages(3);
  std::string pristine = IndexBytes();
  long at = PagePos(1);
  struct Case { const char* what; long offset; std::string bytes; } cases[] = {
      {"no items", 0, std::string("\0\0", 2)},
      {"63 items", 0, std::string("\x3f\0", 2)},
      {"key longer than the key length", 6 + 8, std::string("\x0c", 1)},
      {"child beyond the highest page", 6 + 4, Bytes32(4)},
      {"negative child", 6 + 4, Bytes32(-1)},
      {"leftmost child beyond the highest page", 2, Bytes32(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::DropPages(fb_);
    PatchFile(IndexPath(), 0, pristine);
    PatchFile(IndexPath(), at + c.offset, c.bytes);
    EXPECT_EQ(PoolFetch(fb_, 1, 1), nullptr);
    EXPECT_EQ(EngineError, 10010);
    Fetch(2);  // the pool goes on working
    uint64_t reads = Reads();
    EXPECT_EQ(PoolFetch(fb_, 1, 1), nullptr);  // not cached as if sound
    EXPECT_EQ(Reads() - reads, 1u);
  }
  PatchFile(IndexPath(), 0, pristine);
  for (int32_t p : {0, 4, -1}) {
    EXPECT_EQ(PoolFetch(fb_, 1, p), nullptr);
    EXPECT_EQ(EngineError, 10010);
  }
  {
    platform::ScopedFaultEnv fault;
    fault->FailNth(platform::FaultOp::kRead, 1, 0);
    EXPECT_EQ(PoolFetch(fb_, 1, 1), nullptr);
    EXPECT_EQ(EngineError, 10070);
  }
  Fetch(1);
}

// Every way a buffer lets go of its page leaves the page to be read again,
// and a fetch after that read finds the buffer without reading.
TEST_F(PoolTest, APageLetGoIsReadAgainOnce) {
  OpenWithPages(4);
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"flush and release", [&] { engine::FlushPages(fb_, true); }},
      {"drop the Fileblock", [&] { engine::DropPages(fb_); }},
      {"drop the key", [&] { engine::DropPages(fb_, 1); }},
      // As the replay of a save-mode log writes a page: bound to page 0,
      // renamed to its page, written and released.
      {"written through a bound buffer",
       [&] {
         engine::DropPages(fb_);
         PageBuffer* b = engine::PageBind(fb_, 1, 0);
         ASSERT_NE(b, nullptr);
         FillPage(b, 1, 1, 11);
         b->node->page = 1;
         engine::PageWrite(b, true);
         ASSERT_TRUE(EngineOk);
         engine::PageRelease(b);
       }},
  };
  for (const auto& [name, letGo] : ways) {
    SCOPED_TRACE(name);
    for (int p = 1; p <= 4; ++p) Fetch(p);
    letGo();
    const uint64_t reads = Reads();
    Fetch(1);
    EXPECT_EQ(Reads() - reads, 1u);
    Fetch(1);
    EXPECT_EQ(Reads() - reads, 1u);
  }
}

}  // namespace
}  // namespace engine_test
