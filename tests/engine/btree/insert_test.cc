// KeyAdd: the first page, the root split, redistribution with one sibling
// (the larger half stays in the full page), the split when the chosen
// sibling is full, the refusals, and the pages as they reach the file.
#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "engine/btree/btree_fixture.h"

namespace btree_test {
namespace {

using engine::KeyString;

TEST_F(BtreeTest, FirstKeyMakesPageOneTheRootAndReachesTheFileAsPacked) {
  Make({{11, 0}});
  Add("HELLO", 5);
  EXPECT_EQ(Info().rootPage, 1);
  EXPECT_EQ(Info().highest, 1);
  EXPECT_EQ(Info().entryCount, 1);
  Page root = P(1);
  ASSERT_EQ(root.count, 1);
  EXPECT_EQ(root.left, 0);
  EXPECT_EQ(root.items[0].ref, 5);
  EXPECT_EQ(root.items[0].child, 0);
  EXPECT_EQ(root.items[0].key, "HELLO");
  Close();
  std::string ix = test_support::ReadFileBytes(IxPath());
  ASSERT_EQ(ix.size(), 2u * 1246u);  // row 0 and row 1
  EXPECT_EQ(Le32(ix, 16), 1);        // root page
  EXPECT_EQ(Le32(ix, 22), 1);        // entries
  Page disk = DiskPage(1);
  ASSERT_EQ(disk.count, 1);
  EXPECT_EQ(disk.left, 0);
  EXPECT_EQ(disk.items[0].ref, 5);
  EXPECT_EQ(disk.items[0].key, "HELLO");
}

TEST_F(BtreeTest, SixtyThirdKeySplitsTheRootThirtyOneOneThirtyOne) {
  enum Order { kAscending, kDescending, kShuffled };
  for (Order order : {kAscending, kDescending, kShuffled}) {
    SCOPED_TRACE(order);
    TearDown();
    SetUp();
    Make({{11, 0}});
    std::vector<int> n;
    for (int i = 1; i <= 63; ++i) n.push_back(i);
    if (order == kDescending) std::reverse(n.begin(), n.end());
    if (order == kShuffled) std::shuffle(n.begin(), n.end(), std::mt19937(7));
    for (int i : n) Add(N(i * 10), i);
    EXPECT_EQ(Info().rootPage, 3);
    EXPECT_EQ(Info().entryCount, 63);
    Close();
    Page root = DiskPage(3), left = DiskPage(1), right = DiskPage(2);
    ASSERT_EQ(root.count, 1);
    EXPECT_EQ(root.left, 1);
    EXPECT_EQ(root.items[0].key, N(320));
    EXPECT_EQ(root.items[0].ref, 32);
    EXPECT_EQ(root.items[0].child, 2);
    EXPECT_EQ(left.keys(), Range(10, 310, 10));
    EXPECT_EQ(right.keys(), Range(330, 630, 10));
    for (const Page* p : {&left, &right}) {
      EXPECT_EQ(p->left, 0);
      for (const Item& i : p->items) EXPECT_EQ(i.child, 0);
    }
    Open();
    ExpectSound();
  }
}

TEST_F(BtreeTest, AscendingKeysFillTheLeftLeafThroughRedistribution) {
  Make({{11, 0}});
  std::vector<std::pair<int, int>> seen;  // (left, right) after each change
  int i = 0;
  while (Info().rootPage != 3 || P(3).count == 1) {
    Add(N(++i));
    if (Info().rootPage != 3) continue;
    int l = P(1).count, r = P(2).count;
    if (seen.empty() || seen.back().first != l) seen.push_back({l, r});
  }
  std::vector<std::pair<int, int>> want = {{31, 31}, {47, 47}, {55, 55},
                                           {59, 59}, {61, 61}, {62, 62}};
  EXPECT_EQ(seen, want);
  // The next overflow of the right leaf split it; the left one stays full.
  Page root = P(3);
  ASSERT_EQ(root.count, 2);
  EXPECT_EQ(root.left, 1);
  EXPECT_EQ(root.items[0].child, 2);
  EXPECT_EQ(root.items[1].child, 4);
  EXPECT_EQ(P(1).count, 62);
  EXPECT_EQ(P(2).count, 31);
  EXPECT_EQ(P(4).count, 31);
  EXPECT_EQ(InOrder(), Range(1, i));
  ExpectSound();
}

TEST_F(BtreeTest, FullPageSharesWithItsRightSibling) {
  struct Case { int sibling; int full; int right; } cases[] = {
      {31, 47, 47}, {32, 48, 47}, {61, 62, 62}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sibling);
    TearDown();
    SetUp();
    Make({{11, 0}});
    std::vector<std::string> all;
    auto add = [&](int n) {
      Add(N(n));
      all.push_back(N(n));
    };
    for (int i = 1; i <= 63; ++i) add(i * 1000);  // leaves 1 and 2 of 31
    for (int j = 1; j <= c.sibling - 31; ++j) add(63000 + j);
    for (int j = 1; j <= 31; ++j) add(j * 1000 + 1);  // leaf 1 full
    ASSERT_EQ(P(1).count, 62);
    ASSERT_EQ(P(2).count, c.sibling);
    add(2);
    EXPECT_EQ(P(1).count, c.full);
    EXPECT_EQ(P(2).count, c.right);
    EXPECT_EQ(Info().highest, 3);  // no split
    std::sort(all.begin(), all.end());
    EXPECT_EQ(InOrder(), all);
    // The separator is the item after the left page's share.
    EXPECT_EQ(P(3).items[0].key, all[c.full]);
    ExpectSound();
  }
}

TEST_F(BtreeTest, FullPageSplitsWhenItsChosenSiblingIsFullEvenIfTheOtherHasRoom) {
  Make({{11, 0}});
  int i = 0;
  while (Info().highest < 4) Add(N(++i * 1000));  // leaves 1 (62), 2 and 4 (31)
  for (int j = 1; j <= 10; ++j) Del(N(j * 1000));  // leaf 1 has room: 52
  Page two = P(2);
  for (int j = 1; j <= 31; ++j) Add(N((i + j) * 1000));  // leaf 4 (last) full
  for (int j = 0; j < 31; ++j) Add(N(std::stoi(two.items[j].key) + 1));  // leaf 2 full
  ASSERT_EQ(P(1).count, 52);
  ASSERT_EQ(P(2).count, 62);
  ASSERT_EQ(P(4).count, 62);
  Add(N(std::stoi(two.items[0].key) + 2));
  EXPECT_EQ(Info().highest, 5);
  Page root = P(3);
  ASSERT_EQ(root.count, 3);
  EXPECT_EQ(root.left, 1);
  EXPECT_EQ(root.items[0].child, 2);
  EXPECT_EQ(root.items[1].child, 5);
  EXPECT_EQ(root.items[2].child, 4);
  EXPECT_EQ(P(1).count, 52);
  EXPECT_EQ(P(2).count, 31);
  EXPECT_EQ(P(5).count, 31);
  EXPECT_EQ(P(4).count, 62);
  ExpectSound();
}

TEST_F(BtreeTest, RefusalsChangeNothing) {
  struct Case {
    bool duplicates;
    int32_t secondRef;
    int16_t code;
  } cases[] = {
      {false, 1, 10230}, {false, 2, 10230},  // unique: the key alone decides
      {true, 1, 10230}, {true, 2, 0},        // duplicates: (key, RecRef)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.duplicates << " " << c.secondRef);
    TearDown();
    SetUp();
    Make({{11, c.duplicates}});
    Add("ABC", 1);
    engine::KeyAdd(fb_, 1, c.secondRef, KeyString("ABC"));
    EXPECT_EQ(EngineOk, c.code == 0);
    EXPECT_EQ(EngineError, c.code);
    EXPECT_EQ(Info().entryCount, c.code == 0 ? 2 : 1);
    EXPECT_EQ(P(1).count, c.code == 0 ? 2 : 1);
  }
  // One character over the key length.
  TearDown();
  SetUp();
  Make({{5, 0}});
  engine::KeyAdd(fb_, 1, 1, KeyString("ABCDEF"));
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, 10125);
  EXPECT_EQ(Info().rootPage, 0);
  EXPECT_EQ(Info().highest, 0);
  EXPECT_EQ(Info().entryCount, 0);
  engine::KeyAdd(fb_, 1, 1, KeyString("ABCDE"));
  EXPECT_TRUE(EngineOk) << EngineError;
}

TEST_F(BtreeTest, KeyNumberOutsideTheKeysFailsBeforeAnyPageIsRead) {
  Make({{11, 0}, {9, 1}});
  Add("A");
  Reopen();
  engine::RecRef ref = 0;
  KeyString key("A");
  const engine::PoolCounters before = engine::GetPoolCounters();
  for (uint16_t k : {0, 3, 257}) {
    SCOPED_TRACE(k);
    engine::KeyFind(fb_, k, ref, key);
    EXPECT_EQ(EngineError, 10164);
    engine::KeySearch(fb_, k, ref, key);
    EXPECT_EQ(EngineError, 10164);
    engine::KeyNext(fb_, k, ref, key);
    EXPECT_EQ(EngineError, 10164);
    engine::KeyPrev(fb_, k, ref, key);
    EXPECT_EQ(EngineError, 10164);
    engine::KeyAdd(fb_, k, 1, key);
    EXPECT_EQ(EngineError, 10164);
    engine::KeyDelete(fb_, k, 1, key);
    EXPECT_EQ(EngineError, 10164);
    EXPECT_FALSE(EngineOk);
  }
  EXPECT_EQ(engine::GetPoolCounters().fetches, before.fetches);
  EXPECT_EQ(engine::GetPoolCounters().reads, before.reads);
}

// The order of key bytes is memcmp's: unsigned bytes, first difference
// first, at every length up to the longest key and at every position of the
// difference, bytes above 7Fh included.
TEST(KeyOrder, BytesCompareAsMemcmpDoes) {
  std::mt19937 random(23);
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (int n = 0; n <= engine::kMaxKeyLength; ++n) {
    for (int at = 0; at < n; ++at) {
      for (auto [x, y] : {std::pair<int, int>{0x41, 0x42}, {0x7F, 0x80}, {0x00, 0xFF},
                          {0xFE, 0x01}, {0x80, 0x80}}) {
        uint8_t a[30], b[30];
        for (int i = 0; i < n; ++i) a[i] = b[i] = static_cast<uint8_t>(random());
        a[at] = static_cast<uint8_t>(x);
        b[at] = static_cast<uint8_t>(y);
        for (int i = at + 1; i < n; ++i) b[i] = static_cast<uint8_t>(random());
        SCOPED_TRACE(testing::Message() << "length " << n << " at " << at << " " << x);
        EXPECT_EQ(engine::CompareBytes(a, b, n), sign(std::memcmp(a, b, n)));
        EXPECT_EQ(engine::CompareBytes(b, a, n), sign(std::memcmp(b, a, n)));
      }
    }
    uint8_t same[30] = {};
    EXPECT_EQ(engine::CompareBytes(same, same, n), 0);
  }
}

}  // namespace
}  // namespace btree_test
