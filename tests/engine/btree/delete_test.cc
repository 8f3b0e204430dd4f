// KeyDelete: the last entry, merging two leaves of 31 with the root shrink,
// borrowing from either neighbour, the predecessor moving up from a leaf,
// the duplicates rule and the refusal.
#include <algorithm>

#include "engine/btree/btree_fixture.h"

namespace btree_test {
namespace {

using engine::KeyString;

TEST_F(BtreeTest, DeletingTheOnlyEntryEmptiesTheIndexAndFreesItsPage) {
  Make({{11, 0}});
  Add("ONLY");
  Del("ONLY");
  EXPECT_EQ(Info().rootPage, 0);
  EXPECT_EQ(Info().entryCount, 0);
  EXPECT_EQ(Info().freeHead, 1);
  EXPECT_EQ(Info().freeCount, 1);
  ExpectSound();
  Add("AGAIN");  // the freed page comes back
  EXPECT_EQ(Info().rootPage, 1);
  EXPECT_EQ(Info().freeCount, 0);
}

TEST_F(BtreeTest, TwoLeavesOfThirtyOneMergeAndTheRootShrinks) {
  // From the left leaf the neighbour is the right sibling; from the right
  // (last) leaf it is the left one. The left page is kept either way.
  for (int gone : {50, 600}) {
    SCOPED_TRACE(gone);
    TearDown();
    SetUp();
    Make({{11, 0}});
    std::vector<std::string> all;
    for (int i = 1; i <= 63; ++i) {
      Add(N(i * 10));
      if (i * 10 != gone) all.push_back(N(i * 10));
    }
    ASSERT_EQ(Info().rootPage, 3);
    Del(N(gone));
    EXPECT_EQ(Info().rootPage, 1);
    EXPECT_EQ(Info().entryCount, 62);
    // Page 2 went first (the merge), then the old root 3: last in, first out.
    EXPECT_EQ(Info().freeHead, 3);
    EXPECT_EQ(Info().freeCount, 2);
    Page root = P(1);
    EXPECT_EQ(root.count, 62);
    EXPECT_EQ(root.left, 0);
    EXPECT_EQ(root.keys(), all);
    ExpectSound();
  }
}

TEST_F(BtreeTest, UnderflowBorrowsFiveFromANeighbourOfForty) {
  struct Case { bool fromLeft; } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fromLeft);
    TearDown();
    SetUp();
    Make({{11, 0}});
    std::vector<std::string> all;
    auto add = [&](int n) {
      Add(N(n));
      all.push_back(N(n));
    };
    for (int i = 1; i <= 63; ++i) add(i * 1000);
    // The neighbour grows to 40 items; the other leaf loses one.
    for (int j = 1; j <= 9; ++j) add(c.fromLeft ? j * 1000 + 1 : 63000 + j);
    std::string gone = c.fromLeft ? N(40000) : N(5000);
    Del(gone);
    all.erase(std::find(all.begin(), all.end(), gone));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(P(1).count, 35);
    EXPECT_EQ(P(2).count, 35);
    EXPECT_EQ(Info().rootPage, 3);
    EXPECT_EQ(P(3).items[0].key, all[35]);
    EXPECT_EQ(InOrder(), all);
    EXPECT_EQ(Info().freeCount, 0);
    ExpectSound();
  }
}

TEST_F(BtreeTest, DeletingAnInnerEntryMovesItsPredecessorUp) {
  Make({{11, 0}});
  for (int i = 1; i <= 63; ++i) Add(N(i * 10));
  Add(N(311));  // the left leaf holds 32, so it does not underflow
  ASSERT_EQ(P(3).items[0].key, N(320));
  Del(N(320));
  Page root = P(3);
  ASSERT_EQ(root.count, 1);
  EXPECT_EQ(root.items[0].key, N(311));
  EXPECT_EQ(root.items[0].child, 2);
  EXPECT_EQ(P(1).count, 31);
  EXPECT_EQ(P(1).items.back().key, N(310));
  engine::RecRef ref = 0;
  KeyString key(N(320));
  engine::KeySearch(fb_, 1, ref, key);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(key.str(), N(330));
  ExpectSound();
}

TEST_F(BtreeTest, DeleteWithDuplicatesNeedsTheRecRefAndWithoutIgnoresIt) {
  struct Case { bool duplicates; int32_t ref; int16_t code; } cases[] = {
      {false, 9, 0}, {false, 7, 0}, {true, 9, 10220}, {true, 7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.duplicates << " " << c.ref);
    TearDown();
    SetUp();
    Make({{11, c.duplicates}});
    Add("ABC", 7);
    Add("ABD", 1);
    engine::KeyDelete(fb_, 1, c.ref, KeyString("ABC"));
    EXPECT_EQ(EngineOk, c.code == 0);
    EXPECT_EQ(EngineError, c.code);
    EXPECT_EQ(Info().entryCount, c.code == 0 ? 1 : 2);
    EXPECT_EQ(P(1).count, c.code == 0 ? 1 : 2);
  }
  engine::KeyDelete(fb_, 1, 1, KeyString("ABE"));
  EXPECT_EQ(EngineError, 10220);
  engine::KeyDelete(fb_, 1, 1, KeyString("AB"));
  EXPECT_EQ(EngineError, 10220);
  EXPECT_EQ(Info().entryCount, 1);
}

}  // namespace
}  // namespace btree_test
