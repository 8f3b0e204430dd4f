// The catalogue reader and checker of korlist: a catalogue built entry by
// entry checks clean, and each kind of damage done on purpose is reported.
#include "tools/catalogue.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/kor_support.h"
#include "base/byte_order.h"
#include "engine/storage/internal.h"

namespace {

using kor_test::AddEntry;
using kor_test::CheckKor;
using kor_test::Joined;
using kor_test::KorTest;
using kor_test::MakeEntry;

TEST(CatalogueText, DayNumbersGiveTheirDates) {
  EXPECT_EQ(tools::DayNumberToText(34518), "07/05/94");
  EXPECT_EQ(tools::DayNumberToText(36523), "12/31/99");
  EXPECT_EQ(tools::DayNumberToText(util::DateTextToDayNumber("12/22/26")), "12/22/26");
  EXPECT_EQ(tools::DayNumberToText(util::DateTextToDayNumber("02/29/96")), "02/29/96");
}

TEST(CatalogueText, EntryLinesShowEachDescriptionLineOnce) {
  tools::CatalogueEntry e;
  e.area = 5;
  e.name = "README.TXT";
  e.size = 1234;
  e.date = 34518;
  e.lines = {"First line ", "second line ", ""};
  auto lines = tools::FormatCatalogueEntry(e);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "    5  README.TXT         1234  07/05/94  First line");
  EXPECT_EQ(lines[1], std::string(42, ' ') + "second line");
}

class CatalogueTest : public KorTest {
 protected:
  void SetUp() override {
    KorTest::SetUp();
    StartEngine();
    // A catalogue of its own each time (SetUp runs again in one directory);
    // CreateDatabase leaves a KOR that is there as it is.
    for (const char* file : {"KOR.DAT", "KOR.IX", "KOR.DIA", "KOR.IXO"}) ::remove(file);
    doorfiles::CreateDatabase("KOR", "12/22/26");
    refs_.clear();
    engine::Fileblock f = nullptr;
    kor_test::OpenKor(f);
    // Three areas, names shared between them, 2 to 10 description lines.
    for (int i = 0; i < 60; ++i) {
      std::vector<std::string> lines;
      for (int l = 0; l < 2 + i % 9; ++l) lines.push_back("line " + std::to_string(l));
      refs_.push_back(AddEntry(
          f, MakeEntry(static_cast<uint16_t>(5 + i % 3), "FILE" + std::to_string(i / 2) + ".ZIP",
                       i * 100, 34518 + i, lines)));
    }
    engine::FileblockClose(f);
  }
  // Opens KOR, does the damage, closes it cleanly.
  void Damage(const std::function<void(engine::Fileblock)>& fn) {
    engine::Fileblock f = nullptr;
    kor_test::OpenKor(f);
    fn(f);
    engine::FileblockClose(f);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  }
  std::vector<engine::RecRef> refs_;
};

TEST_F(CatalogueTest, AWellMadeCatalogueChecksCleanAndListsInAreaAndNameOrder) {
  std::vector<tools::CatalogueEntry> entries;
  EXPECT_TRUE(CheckKor(&entries).empty()) << Joined(CheckKor());
  ASSERT_EQ(entries.size(), 60u);
  for (size_t i = 1; i < entries.size(); ++i) {
    auto a = doorfiles::AreaNameKey(entries[i - 1].area, entries[i - 1].name);
    auto b = doorfiles::AreaNameKey(entries[i].area, entries[i].name);
    EXPECT_LT(a.str(), b.str());
  }
  engine::Fileblock f = nullptr;
  int16_t code = 0;
  ASSERT_EQ(tools::OpenCatalogueForReading("KOR", f, &code), tools::OpenOutcome::kOpen);
  std::vector<tools::CatalogueEntry> area6;
  ASSERT_TRUE(tools::ReadCatalogue(f, 6, &area6));
  EXPECT_EQ(area6.size(), 20u);
  for (const auto& e : area6) EXPECT_EQ(e.area, 6);
  engine::FileblockClose(f);
}

TEST_F(CatalogueTest, DamageDoneOnPurposeIsReported) {
  struct Case {
    const char* what;
    std::function<void(engine::Fileblock, const std::vector<engine::RecRef>&)> damage;
    const char* expected;
  } cases[] = {
      {"name key deleted",
       [](engine::Fileblock f, const std::vector<engine::RecRef>& r) {
         engine::KeyDelete(f, 2, r[4], doorfiles::NameKey("FILE2.ZIP"));
       },
       "has no key 2"},
      {"record freed under its keys",
       [](engine::Fileblock f, const std::vector<engine::RecRef>& r) {
         engine::VarRecordDelete(f, r[7]);
       },
       "the record is free"},
      {"key 1 with the wrong name",
       [](engine::Fileblock f, const std::vector<engine::RecRef>& r) {
         engine::KeyAdd(f, 1, r[0], doorfiles::AreaNameKey(5, "OTHER.TXT"));
       },
       "gives key"},
      {"record without keys",
       [](engine::Fileblock f, const std::vector<engine::RecRef>&) {
         doorfiles::FileEntry e = MakeEntry(9, "LOST.TXT", 1, 1, {"a"});
         engine::RecRef ref = 0;
         engine::VarRecordAdd(f, ref, e.bytes, doorfiles::RecordLength(e));
       },
       "has no key 1"},
      {"continuation section overwritten",
       [](engine::Fileblock f, const std::vector<engine::RecRef>& r) {
         // Entry 8 has 10 lines: four sections. Break the marker of its
         // first continuation section.
         uint8_t head[128];
         engine::RecordGet(f, r[8], head, false);
         int32_t next = base::Get32(head + 124);
         uint8_t sec[128];
         engine::RecordGet(f, next, sec, false);
         sec[0] = 0;
         engine::RecordPut(f, next, sec, false);
       },
       "its chain reaches"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Damage([&](engine::Fileblock f) { c.damage(f, refs_); });
    std::string problems = Joined(CheckKor());
    EXPECT_NE(problems.find(c.expected), std::string::npos) << problems;
  }
}

TEST_F(CatalogueTest, ACatalogueLeftModifiedIsAFindingOfItsOwn) {
  // A run that ends without closing (a crash): the data file's modified
  // flag stays set.
  auto r = kor_test::RunInChild([] {
    engine::Fileblock f = nullptr;
    kor_test::OpenKor(f);
    AddEntry(f, MakeEntry(8, "NEW.TXT", 1, 1, {"a"}));
    _exit(0);
    return 0;
  });
  ASSERT_TRUE(r.exited);
  engine::Fileblock f = nullptr;
  int16_t code = 0;
  EXPECT_EQ(tools::OpenCatalogueForReading("KOR", f, &code),
            tools::OpenOutcome::kLeftModified);
  EXPECT_EQ(code, 10010);
  EXPECT_EQ(tools::DataFileModifiedFlag("KOR"), 1);
}

}  // namespace
