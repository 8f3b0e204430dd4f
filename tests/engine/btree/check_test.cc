// The structural checker on trees damaged on purpose, one kind of breach per
// case, and the key calls on the same damaged trees: they fail with 10010
// "File defect, that can be corrected by rebuild" instead of overrunning a
// page, crashing or walking forever.
#include <functional>

#include "engine/btree/btree_fixture.h"

namespace btree_test {
namespace {

using engine::KeyString;

class CheckTest : public BtreeTest {
 public:
  // 126 ascending keys N(10)..N(1260): root 3 holding N(630) and N(950) over
  // leaves 1 (62 items), 2 (31) and 4 (31). Left closed on disk.
  void BuildTwoLevels() {
    Make({{11, 0}});
    for (int i = 1; i <= 126; ++i) Add(N(i * 10), i);
    ASSERT_EQ(Info().rootPage, 3);
    ASSERT_EQ(Info().highest, 4);
    Close();
  }
  // 63 keys, one deleted: root 1 of 62 items, free pages 3 -> 2.
  void BuildWithFreePages() {
    Make({{11, 0}});
    for (int i = 1; i <= 63; ++i) Add(N(i * 10), i);
    Del(N(50));
    ASSERT_EQ(Info().freeHead, 3);
    Close();
  }
  // A chain of ten pages of one item each, every page the leftmost child of
  // the one before it, written byte by byte into an index file of L = 1.
  void BuildChain() {
    Make({{1, 0}});
    Close();
    std::string ix = test_support::ReadFileBytes(IxPath());
    ix.resize(11 * 626, '\0');
    ix.replace(8, 4, Bytes32(10));   // highest page
    ix.replace(16, 4, Bytes32(1));   // root
    ix.replace(22, 4, Bytes32(10));  // entries
    for (int p = 1; p <= 10; ++p) {
      std::string page = std::string("\x01\x00", 2) + Bytes32(p < 10 ? p + 1 : 0) +
                         Bytes32(p) + Bytes32(0) + std::string(1, '\x01') +
                         std::string(1, static_cast<char>('A' + p));
      ix.replace(static_cast<size_t>(p) * 626, page.size(), page);
    }
    test_support::WriteFileBytes(IxPath(), ix);
  }
  long Item(int32_t page, int i) const { return PagePos(1, page) + 6 + (i - 1) * 20; }

  std::vector<std::string> Problems() {
    std::vector<std::string> problems;
    bool ok = engine::CheckKeyStructure(fb_, 1, &problems);
    EXPECT_EQ(ok, problems.empty());
    EXPECT_TRUE(EngineOk);
    return problems;
  }
};

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

TEST_F(CheckTest, SoundTreesHaveNoProblems) {
  BuildTwoLevels();
  Open();
  EXPECT_EQ(Joined(Problems()), "");
  TearDown();
  SetUp();
  BuildWithFreePages();
  Open();
  EXPECT_EQ(Joined(Problems()), "");
}

TEST_F(CheckTest, EachKindOfBreachIsReported) {
  struct Case {
    const char* name;
    int base;  // 0: two levels, 1: with free pages, 2: the chain
    std::function<void(CheckTest*)> damage;
    const char* expected;
  } cases[] = {
      {"order", 0, [](CheckTest* t) { PatchFile(t->IxPath(), t->Item(1, 1) + 9, N(25)); },
       "page 1 item 2: out of order"},
      {"too few items", 0, [](CheckTest* t) { PatchFile(t->IxPath(), t->PagePos(1, 2), "\x1e"); },
       "page 2 holds 30 items (a page below the root holds 31 to 62)"},
      {"no items", 0,
       [](CheckTest* t) { PatchFile(t->IxPath(), t->PagePos(1, 2), std::string("\0", 1)); },
       "page 2 holds 0 items"},
      {"too many items", 0, [](CheckTest* t) { PatchFile(t->IxPath(), t->PagePos(1, 2), "\x3f"); },
       "page 2 holds 63 items"},
      {"key too long", 0, [](CheckTest* t) { PatchFile(t->IxPath(), t->Item(1, 1) + 8, "\x0c"); },
       "page 1 item 1: key length 12 above the key's 11"},
      {"child above the highest page", 0,
       [](CheckTest* t) { PatchFile(t->IxPath(), t->Item(3, 1) + 4, Bytes32(99)); },
       "page 3 item 1: child 99 is not a page of the key (highest 4)"},
      {"page reached twice", 0,
       [](CheckTest* t) { PatchFile(t->IxPath(), t->Item(3, 2) + 4, Bytes32(2)); },
       "page 2 is reached twice"},
      {"loop back to the root", 0,
       [](CheckTest* t) { PatchFile(t->IxPath(), t->PagePos(1, 3) + 2, Bytes32(3)); },
       "page 3 is reached twice"},
      {"entry count", 0, [](CheckTest* t) { PatchFile(t->IxPath(), 22, Bytes32(125)); },
       "the tree holds 126 entries, the KeyHeader says 125"},
      {"free count", 1, [](CheckTest* t) { PatchFile(t->IxPath(), 4, Bytes32(3)); },
       "free page list: 2 pages on the list, the count says 3"},
      {"free list loop", 1,
       [](CheckTest* t) { PatchFile(t->IxPath(), t->PagePos(1, 2), Bytes32(3)); },
       "free page list: page 3 is on it twice (a loop)"},
      {"free page in the tree", 1, [](CheckTest* t) { PatchFile(t->IxPath(), 0, Bytes32(1)); },
       "free page list: page 1 is also in the tree"},
      {"deeper than 8 levels", 2, [](CheckTest*) {},
       "page 9: the tree is deeper than 8 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.base == 0) BuildTwoLevels();
    if (c.base == 1) BuildWithFreePages();
    if (c.base == 2) BuildChain();
    c.damage(this);
    Open();
    std::vector<std::string> problems = Problems();
    bool seen = false;
    for (const auto& p : problems) seen = seen || p.rfind(c.expected, 0) == 0;
    EXPECT_TRUE(seen) << "wanted: " << c.expected << "\ngot:\n" << Joined(problems);
  }
}

TEST_F(CheckTest, LeavesAtDifferentLevelsAreReported) {
  Make({{11, 0}});
  for (int i = 4000; i >= 1; --i) Add(N(i), i);
  const int32_t root = Info().rootPage;
  const int32_t inner = P(root).left;
  const int32_t leaf = P(inner).left;
  ASSERT_NE(leaf, 0);
  ASSERT_EQ(P(leaf).left, 0);
  Close();
  PatchFile(IxPath(), PagePos(1, root) + 2, Bytes32(leaf));
  Open();
  std::string all = Joined(Problems());
  // The moved leaf is met first, at level 2; the others are one level lower.
  EXPECT_NE(all.find(" is a leaf at level 3, other leaves are at level 2"), std::string::npos)
      << all;
}

TEST_F(CheckTest, KeyCallsOnADamagedTreeFailWithTheDefectCode) {
  struct Case {
    const char* name;
    bool chain;
    std::function<void(CheckTest*)> damage;
    int probe;  // a key in the damaged part (chain: "A", down the chain)
  } cases[] = {
      {"no items", false,
       [](CheckTest* t) { PatchFile(t->IxPath(), t->PagePos(1, 2), std::string("\0", 1)); }, 700},
      {"too many items", false,
       [](CheckTest* t) { PatchFile(t->IxPath(), t->PagePos(1, 2), "\x3f"); }, 700},
      {"key too long", false,
       [](CheckTest* t) { PatchFile(t->IxPath(), t->Item(1, 1) + 8, "\x0c"); }, 100},
      {"child above the highest page", false,
       [](CheckTest* t) { PatchFile(t->IxPath(), t->Item(3, 1) + 4, Bytes32(99)); }, 700},
      {"loop back to the root", false,
       [](CheckTest* t) { PatchFile(t->IxPath(), t->PagePos(1, 3) + 2, Bytes32(3)); }, 100},
      {"deeper than 8 levels", true, [](CheckTest*) {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.chain) BuildChain(); else BuildTwoLevels();
    c.damage(this);
    Open();
    const int32_t entries = Info().entryCount;
    const std::string probe = c.chain ? "A" : N(c.probe);
    const std::string other = c.chain ? "0" : N(c.probe + 5);
    engine::RecRef ref = 0;
    engine::KeyFind(fb_, 1, ref, KeyString(probe));
    EXPECT_EQ(EngineError, 10010) << "KeyFind";
    KeyString key(probe);
    engine::KeySearch(fb_, 1, ref, key);
    EXPECT_EQ(EngineError, 10010) << "KeySearch";
    engine::KeyAdd(fb_, 1, 1, KeyString(other));
    EXPECT_EQ(EngineError, 10010) << "KeyAdd";
    engine::KeyDelete(fb_, 1, 1, KeyString(probe));
    EXPECT_EQ(EngineError, 10010) << "KeyDelete";
    EXPECT_EQ(Info().entryCount, entries);
    for (bool forward : {true, false}) {
      // Before the first entry, or after the last one.
      key = forward ? KeyString() : KeyString("\xff");
      ref = 0;
      engine::KeyAdd(fb_, 1, 1, KeyString("")); // makes the cursor invalid
      int steps = 0;
      do {
        if (forward)
          engine::KeyNext(fb_, 1, ref, key);
        else
          engine::KeyPrev(fb_, 1, ref, key);
      } while (EngineOk && ++steps < 1000);
      EXPECT_EQ(EngineError, 10010) << (forward ? "KeyNext" : "KeyPrev") << " after " << steps;
    }
  }
}

}  // namespace
}  // namespace btree_test
