// REMOVE AREA and REMOVE CD on real catalogues: exactly the entries of the
// chosen areas go, with both keys and every section; bad arguments remove
// nothing; a failing key deletion is reported and leaves no key pointing at
// a freed record.
#include "base/exit_codes.h"
#include "import/remove.h"

#include <gtest/gtest.h>

#include "import/store_errors.h"
#include "support/kor_support.h"

namespace {

using kor_test::AddEntry;
using kor_test::CheckKor;
using kor_test::CountOf;
using kor_test::Joined;
using kor_test::KorTest;
using kor_test::MakeEntry;
using kor_test::RunInChild;

class RemoveTest : public KorTest {
 protected:
  void SetUp() override {
    KorTest::SetUp();
    StartEngine();
    doorfiles::CreateDatabase("KOR", "12/22/26");
    engine::Fileblock f = nullptr;
    kor_test::OpenKor(f);
    // Areas 1 to 4, the same names in each; entry 0 of each area has ten
    // description lines (four sections).
    for (uint16_t area = 1; area <= 4; ++area)
      for (int i = 0; i < 25; ++i) {
        std::vector<std::string> lines(i == 0 ? 10 : 2, "text");
        AddEntry(f, MakeEntry(area, "F" + std::to_string(i) + ".ZIP", i, 1, lines));
      }
    engine::FileblockClose(f);
    engine::EngineExit();
  }
  kor_test::ChildResult Remove(const std::vector<std::string>& args) {
    return RunInChild([&] {
      import::RemoveCommand(args);
      return 0;
    });
  }
  std::vector<int> EntriesPerArea() {
    StartEngine();
    std::vector<tools::CatalogueEntry> entries;
    problems_ = CheckKor(&entries);
    engine::EngineExit();
    std::vector<int> count(6, 0);
    for (const auto& e : entries) ++count[e.area < 6 ? e.area : 5];
    return count;
  }
  std::vector<std::string> problems_;
};

TEST_F(RemoveTest, RemoveAreaTakesExactlyThatAreaAndKeepsTheOthersNameKeys) {
  auto r = Remove({"REMOVE", "area", "2"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(CountOf(r.out, "Deleted "), 25) << r.out;
  EXPECT_NE(r.out.find("Deleted F0.ZIP\n"), std::string::npos);
  EXPECT_EQ(EntriesPerArea(), (std::vector<int>{0, 25, 0, 25, 25, 0}));
  EXPECT_TRUE(problems_.empty()) << Joined(problems_);
  // Every section went to the free list: a new 25-entry area reuses them.
  StartEngine();
  engine::Fileblock f = nullptr;
  kor_test::OpenKor(f);
  EXPECT_EQ(f->keys[0].freeCount, 24 + 4);
  engine::FileblockClose(f);
  engine::EngineExit();
}

TEST_F(RemoveTest, ACatalogueWithAnotherRecordLengthIsReadWithBuffersOfItsOwnLength) {
  // A door tool may create KOR with other sections than 128 bytes; REMOVE
  // reads head sections of that length.
  for (int32_t r : {33, 200, 1000}) {
    SCOPED_TRACE("record length " + std::to_string(r));
    for (const char* file : {"KOR.DAT", "KOR.IX"}) ::remove(file);
    StartEngine();
    engine::FileblockCreate(engine::FileblockName("KOR"), r, 2, doorfiles::kKorKeySpecs);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::Fileblock f = nullptr;
    kor_test::OpenKor(f);
    for (uint16_t area = 1; area <= 3; ++area)
      for (int i = 0; i < 20; ++i)
        AddEntry(f, MakeEntry(area, "G" + std::to_string(i) + ".ZIP", i, 1,
                              std::vector<std::string>(i % 2 ? 10 : 2, "words")));
    engine::FileblockClose(f);
    engine::EngineExit();
    auto out = Remove({"REMOVE", "AREA", "2"});
    ASSERT_TRUE(out.exited);
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(CountOf(out.out, "Deleted G"), 20) << out.out;
    StartEngine();
    int16_t code = 0;
    ASSERT_EQ(tools::OpenCatalogueForReading("KOR", f, &code), tools::OpenOutcome::kOpen) << code;
    std::vector<tools::CatalogueEntry> entries;
    ASSERT_TRUE(tools::ReadCatalogue(f, -1, &entries));
    std::vector<int> perArea(4, 0);
    for (const auto& e : entries) ++perArea[e.area < 4 ? e.area : 0];
    EXPECT_EQ(perArea, (std::vector<int>{0, 20, 0, 20}));
    engine::FileblockFacts facts;
    engine::FileblockGetFacts(f, &facts);
    EXPECT_EQ(facts.entryCount[1], 40);
    EXPECT_EQ(facts.entryCount[2], 40);
    engine::FileblockClose(f);
    engine::EngineExit();
  }
}

TEST_F(RemoveTest, ADamagedIndexEndsTheRemovalAtOnceAndStaysMarkedForARebuild) {
  // The tree of key 2 loses a page: the first deletion of its key finds the
  // damage. The removal ends there, and the catalogue stays marked modified.
  kor_test::DamageRootOfKey(2);
  auto r = Remove({"REMOVE", "AREA", "2"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, base::kExitCatalogueDamaged);
  EXPECT_EQ(CountOf(r.out, "Isam Error"), 0) << r.out;
  EXPECT_EQ(CountOf(r.out, "Deleted "), 0) << r.out;
  EXPECT_NE(r.out.find("BTree error #:  10010:  File defect, that can be corrected by "
                       "rebuild\n" + std::string(import::kCatalogueDamagedText) + "\n"),
            std::string::npos)
      << r.out;
  StartEngine();
  engine::Fileblock f = nullptr;
  int16_t code = 0;
  EXPECT_EQ(tools::OpenCatalogueForReading("KOR", f, &code),
            tools::OpenOutcome::kLeftModified);
  engine::EngineExit();
}

TEST_F(RemoveTest, RemoveOfAnEmptyOrTheHighestAreaEndsCleanly) {
  auto r = Remove({"REMOVE", "AREA", "3000"});
  EXPECT_EQ(r.out, "");
  r = Remove({"REMOVE", "AREA", "4"});
  EXPECT_EQ(CountOf(r.out, "Deleted "), 25);
  EXPECT_EQ(EntriesPerArea(), (std::vector<int>{0, 25, 25, 25, 0, 0}));
  EXPECT_TRUE(problems_.empty()) << Joined(problems_);
}

TEST_F(RemoveTest, InKorbildModeTheDeletedLinesStandAtRowThirteenInWhiteOnRed) {
  auto r = RunInChild([] {
    import::RemoveCommand({"REMOVE", "AREA", "3", "korbild"});
    // The last entry removed, padded to 57 characters, from column 12.
    std::string shown;
    bool attrs = true;
    for (int c = 12; c < 12 + 57; ++c) {
      shown += static_cast<char>(platform::ScreenCell(13, c).ch);
      attrs = attrs && platform::ScreenCell(13, c).attr == 0x4F;
    }
    platform::ConsoleLine("[" + shown + "]" + (attrs ? " 4F" : " other colours"));
    return 0;
  });
  EXPECT_EQ(CountOf(r.out, "Deleted"), 1) << r.out;  // only the screen line, not the console
  EXPECT_NE(r.out.find("[Deleted F9.ZIP" + std::string(57 - 14, ' ') + "] 4F"), std::string::npos)
      << r.out;
  EXPECT_EQ(EntriesPerArea(), (std::vector<int>{0, 25, 25, 0, 25, 0}));
}

TEST_F(RemoveTest, RemoveCdRemovesEveryAreaOnThatCd) {
  // KORAREAS.DAT: areas 1 to 4 on CDs 3, 1, 3, 0.
  std::string areas;
  for (uint8_t cd : {3, 1, 3, 0}) {
    std::string rec(444, '\0');
    rec[439] = static_cast<char>(cd);
    areas += rec;
  }
  test_support::WriteFileBytes("KORAREAS.DAT", areas);
  auto r = Remove({"REMOVE", "cd", "3"});
  EXPECT_EQ(CountOf(r.out, "Deleted "), 50);
  EXPECT_EQ(EntriesPerArea(), (std::vector<int>{0, 0, 25, 0, 25, 0}));
  r = Remove({"REMOVE", "CD", "0"});
  EXPECT_EQ(CountOf(r.out, "Deleted "), 25);
  EXPECT_EQ(EntriesPerArea(), (std::vector<int>{0, 0, 25, 0, 0, 0}));
  EXPECT_TRUE(problems_.empty()) << Joined(problems_);
}

TEST_F(RemoveTest, ABadNumberRemovesNothingAndSaysSo) {
  struct Case {
    const char* word;
    const char* number;
  } cases[] = {{"CD", "x"}, {"CD", "259"}, {"CD", "-1"}, {"AREA", "70000"},
               {"AREA", "2x"}, {"AREA", ""}, {"CD", "1 "}};
  test_support::WriteFileBytes("KORAREAS.DAT", std::string(444 * 4, '\0'));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " '" + c.number + "'");
    auto r = Remove({"REMOVE", c.word, c.number});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(CountOf(r.out, "\n"), 1) << r.out;
    EXPECT_NE(r.out.find("nothing removed"), std::string::npos) << r.out;
  }
  EXPECT_EQ(EntriesPerArea(), (std::vector<int>{0, 25, 25, 25, 25, 0}));
}

TEST(RemoveNumbers, NumbersAreReadAsTextToIntReadsThem) {
  int32_t v = -1;
  EXPECT_TRUE(import::ParseRemoveNumber("0", 255, &v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(import::ParseRemoveNumber("  $1F", 255, &v));
  EXPECT_EQ(v, 31);
  EXPECT_TRUE(import::ParseRemoveNumber("65535", 65535, &v));
  EXPECT_FALSE(import::ParseRemoveNumber("65536", 65535, &v));
  EXPECT_FALSE(import::ParseRemoveNumber("-0x", 255, &v));
}

TEST_F(RemoveTest, ACatalogueThatLostANameKeyIsRefusedBeforeAnythingIsDeleted) {
  // Damage: F3.ZIP of area 2 has lost its name key. Both trees are still in
  // order; that they no longer agree is found at the open, before the first
  // deletion.
  StartEngine();
  engine::Fileblock f = nullptr;
  kor_test::OpenKor(f);
  engine::RecRef ref = 0;
  engine::KeyFind(f, 1, ref, doorfiles::AreaNameKey(2, "F3.ZIP"));
  ASSERT_TRUE(engine::EngineOk);
  engine::KeyDelete(f, 2, ref, doorfiles::NameKey("F3.ZIP"));
  ASSERT_TRUE(engine::EngineOk);
  engine::FileblockClose(f);
  engine::EngineExit();

  auto r = Remove({"REMOVE", "AREA", "2"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, base::kExitCatalogueDamaged);
  EXPECT_EQ(CountOf(r.out, "Isam Error"), 0) << r.out;
  EXPECT_EQ(CountOf(r.out, "Deleted "), 0) << r.out;
  EXPECT_NE(r.out.find(import::kCatalogueDamagedText), std::string::npos) << r.out;
  StartEngine();
  int16_t code = 0;
  EXPECT_EQ(tools::OpenCatalogueForReading("KOR", f, &code),
            tools::OpenOutcome::kLeftModified);
  engine::EngineExit();
}

TEST_F(RemoveTest, AFailingDiskEndsTheRemovalAndNeverLeavesAWrongCatalogue) {
  // Keep a sound copy of the catalogue to start each case from.
  const std::string dat = test_support::ReadFileBytes("KOR.DAT");
  const std::string ix = test_support::ReadFileBytes("KOR.IX");
  int refused = 0, sound = 0;
  for (bool full : {false, true})
    for (int n : {1, 2, 3, 5, 8, 13, 21}) {
      SCOPED_TRACE((full ? "disk full from write " : "write fails: ") + std::to_string(n));
      test_support::WriteFileBytes("KOR.DAT", dat);
      test_support::WriteFileBytes("KOR.IX", ix);
      auto r = RunInChild([&] {
        doorfiles::OpenDatabase();
        doorfiles::CloseDatabase();
        // Lives to the end of the child: the exit hooks still use it.
    platform::FaultEnv& faults = *new platform::FaultEnv(platform::CurrentEnv());
        platform::SetEnv(&faults);
        if (full) {
          faults.FailFrom(platform::FaultOp::kWrite, n, 0);
        } else {
          faults.FailNth(platform::FaultOp::kWrite, n, 0);
        }
        import::RemoveArea(2);
        return 0;
      });
      ASSERT_TRUE(r.exited);
      EXPECT_EQ(r.code, base::kExitDatabaseError);
      StartEngine();
      engine::Fileblock f = nullptr;
      int16_t code = 0;
      auto outcome = tools::OpenCatalogueForReading("KOR", f, &code);
      if (outcome == tools::OpenOutcome::kLeftModified) {
        ++refused;
        engine::EngineExit();
        continue;
      }
      ++sound;
      ASSERT_EQ(outcome, tools::OpenOutcome::kOpen) << code;
      std::vector<std::string> problems;
      EXPECT_TRUE(tools::CheckCatalogue(f, &problems)) << Joined(problems) << r.out;
      std::vector<tools::CatalogueEntry> entries;
      ASSERT_TRUE(tools::ReadCatalogue(f, -1, &entries));
      engine::FileblockClose(f);
      engine::EngineExit();
      int others = 0;
      for (const auto& e : entries) others += e.area != 2;
      EXPECT_EQ(others, 75);
    }
  std::printf("[   INFO   ] %d sound, %d refused as left modified\n", sound, refused);
  EXPECT_GT(refused, 0);
}

}  // namespace
