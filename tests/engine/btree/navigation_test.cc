// Lookup and navigation: the entry order, KeyFind and KeySearch on both
// kinds of index, KeyNext and KeyPrev through the outside position, walks
// over a tree of three levels, and the cursor rebuilt after a deletion.
#include <algorithm>

#include "engine/btree/btree_fixture.h"

namespace btree_test {
namespace {

using engine::KeyString;
using engine::RecRef;

TEST(Compare, BytesThenLengthThenRecRefWithDuplicates) {
  struct Case { const char* a; int32_t ar; const char* b; int32_t br; bool dup; int want; }
  cases[] = {
      {"AB", 1, "ABC", 1, false, -1}, {"ABC", 1, "ABD", 1, false, -1},
      {"a", 1, "Z", 1, false, 1},     {"\xE9", 1, "z", 1, false, 1},  // unsigned bytes
      {"ABC", 9, "ABC", 1, false, 0}, {"ABC", 9, "ABC", 1, true, 1},
      {"ABC", -5, "ABC", 1, true, -1}, {"", 0, "A", 0, false, -1},
      {"", 3, "", 3, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    std::string a(c.a), b(c.b);
    int got = engine::Compare(reinterpret_cast<const uint8_t*>(a.data()),
                              static_cast<uint8_t>(a.size()), c.ar,
                              reinterpret_cast<const uint8_t*>(b.data()),
                              static_cast<uint8_t>(b.size()), c.br, c.dup);
    EXPECT_EQ((got > 0) - (got < 0), c.want);
  }
}

TEST_F(BtreeTest, EmptyIndexFailsEveryLookupWithItsOwnCode) {
  Make({{11, 0}});
  RecRef ref = 0;
  KeyString key("X");
  engine::KeyNext(fb_, 1, ref, key);
  EXPECT_EQ(EngineError, 10250);
  engine::KeyPrev(fb_, 1, ref, key);
  EXPECT_EQ(EngineError, 10260);
  engine::KeySearch(fb_, 1, ref, key);
  EXPECT_EQ(EngineError, 10210);
  engine::KeyFind(fb_, 1, ref, key);
  EXPECT_EQ(EngineError, 10200);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(engine::ErrorClassOf(), engine::kClassNotFound);
}

TEST_F(BtreeTest, DuplicatesAreOrderedByRecRef) {
  Make({{11, 1}});
  Add("ABC", 7);
  Add("ABC", 3);
  Add("ABD", 1);
  RecRef ref = 0;
  KeyString key;
  engine::KeyFind(fb_, 1, ref, KeyString("ABC"));
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(ref, 3);
  struct Step { const char* key; RecRef ref; } steps[] = {{"ABC", 7}, {"ABD", 1}};
  for (const Step& s : steps) {
    engine::KeyNext(fb_, 1, ref, key);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(key.str(), s.key);
    EXPECT_EQ(ref, s.ref);
  }
  engine::KeyFind(fb_, 1, ref, KeyString("AB"));
  EXPECT_EQ(EngineError, 10200);
  engine::KeyFind(fb_, 1, ref, KeyString("ABCD"));
  EXPECT_EQ(EngineError, 10200);
  key = KeyString("ABC");
  engine::KeySearch(fb_, 1, ref, key);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(ref, 3);
  key = KeyString("ABCA");
  engine::KeySearch(fb_, 1, ref, key);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(key.str(), "ABD");
  EXPECT_EQ(ref, 1);
}

TEST_F(BtreeTest, KeySearchReturnsTheFirstEntryNotBelowTheKey) {
  Make({{11, 0}});
  Add("B", 2);
  Add("D", 4);
  struct Case { const char* given; const char* key; RecRef ref; int16_t code; } cases[] = {
      {"", "B", 2, 0}, {"B", "B", 2, 0}, {"C", "D", 4, 0}, {"D", "D", 4, 0}, {"E", "", 0, 10210}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    RecRef ref = 99;
    KeyString key(c.given);
    engine::KeySearch(fb_, 1, ref, key);
    EXPECT_EQ(EngineError, c.code);
    if (c.code == 0) {
      EXPECT_EQ(key.str(), c.key);
      EXPECT_EQ(ref, c.ref);
    }
  }
}

TEST_F(BtreeTest, NextAndPrevWrapThroughTheOutsidePosition) {
  Make({{11, 0}});
  for (int i = 1; i <= 3; ++i) Add(N(i), i);
  // From a fresh open the cursor is rebuilt from the caller's (empty) key.
  struct Step { bool next; int want; } steps[] = {
      {true, 1}, {true, 2}, {true, 3}, {true, 0}, {true, 1},  // 0: fails
      {false, 0}, {false, 3}, {false, 2}, {false, 1}, {false, 0}, {false, 3},
      {true, 0}, {true, 1}};
  Reopen();
  RecRef ref = 0;
  KeyString key;
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    if (s.next)
      engine::KeyNext(fb_, 1, ref, key);
    else
      engine::KeyPrev(fb_, 1, ref, key);
    if (s.want == 0) {
      EXPECT_FALSE(EngineOk);
      EXPECT_EQ(EngineError, s.next ? 10250 : 10260);
    } else {
      ASSERT_TRUE(EngineOk) << EngineError;
      EXPECT_EQ(key.str(), N(s.want));
      EXPECT_EQ(ref, s.want);
    }
  }
}

TEST_F(BtreeTest, WalksOverThreeLevelsVisitInnerEntriesInOrder) {
  Make({{11, 0}});
  // Descending keys leave pages half full, so 4000 entries make three levels.
  const int n = 4000;
  for (int i = n; i >= 1; --i) Add(N(i * 2), i);
  ASSERT_EQ(P(Info().rootPage).left != 0 && P(P(Info().rootPage).left).left != 0, true);
  ExpectSound();
  RecRef ref = 0;
  KeyString key;
  for (int i = 1; i <= n; ++i) {
    engine::KeyNext(fb_, 1, ref, key);
    ASSERT_TRUE(EngineOk) << i << ": " << EngineError;
    ASSERT_EQ(key.str(), N(i * 2));
    ASSERT_EQ(ref, i);
  }
  engine::KeyNext(fb_, 1, ref, key);
  EXPECT_EQ(EngineError, 10250);
  for (int i = n; i >= 1; --i) {
    engine::KeyPrev(fb_, 1, ref, key);
    ASSERT_TRUE(EngineOk) << i << ": " << EngineError;
    ASSERT_EQ(key.str(), N(i * 2));
  }
  // KeyFind of every entry, inner ones included; odd keys are absent.
  for (int i = 1; i <= n; i += 7) {
    engine::KeyFind(fb_, 1, ref, KeyString(N(i * 2)));
    ASSERT_TRUE(EngineOk) << i;
    EXPECT_EQ(ref, i);
    engine::KeyFind(fb_, 1, ref, KeyString(N(i * 2 + 1)));
    EXPECT_EQ(EngineError, 10200);
    // KeyPrev from a missing key returns the entry below it.
    key = KeyString(N(i * 2 + 1));
    engine::KeyAdd(fb_, 1, 0, KeyString("#"));  // invalidates the cursor
    engine::KeyDelete(fb_, 1, 0, KeyString("#"));
    engine::KeyPrev(fb_, 1, ref, key);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(key.str(), N(i * 2));
  }
}

TEST_F(BtreeTest, DeletingUnderTheCursorStillGivesTheFollowingEntry) {
  for (bool dup : {false, true}) {
    SCOPED_TRACE(dup);
    TearDown();
    SetUp();
    Make({{11, dup}});
    const int n = 1500;
    for (int i = 1; i <= n; ++i) Add(N(i), i);
    // Walk the whole index, deleting every entry except each fifth one.
    RecRef ref = 0;
    KeyString key;
    std::vector<std::string> kept;
    int seen = 0;
    while (true) {
      engine::KeyNext(fb_, 1, ref, key);
      if (!EngineOk) break;
      ++seen;
      ASSERT_EQ(key.str(), N(seen));
      if (seen % 5 == 0) {
        kept.push_back(key.str());
      } else {
        engine::KeyDelete(fb_, 1, ref, key);
        ASSERT_TRUE(EngineOk) << EngineError;
      }
    }
    EXPECT_EQ(EngineError, 10250);
    EXPECT_EQ(seen, n);
    EXPECT_EQ(Info().entryCount, n / 5);
    EXPECT_EQ(InOrder(), kept);
    ExpectSound();
  }
}

}  // namespace
}  // namespace btree_test
