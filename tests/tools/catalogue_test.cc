// The catalogue reader and checker of korlist: a catalogue built entry by
// entry checks clean, and each kind of damage done on purpose is reported.
#include "tools/catalogue.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/kor_support.h"
#include "base/byte_order.h"
#include "engine/core/internal.h"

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

namespace {

// A file of a catalogue with one byte at `at` set to `value`.
void SetByte(const std::string& file, int64_t at, uint8_t value) {
  test_support::PatchFile(file, at, std::string(1, static_cast<char>(value)));
}

TEST_F(CatalogueTest, ReadOnlyOpensTakeAnEmptyLogAndACleanStationAreaAndRefuseAPendingLog) {
  // The one byte a save-mode program leaves after its clean close.
  test_support::WriteFileBytes("KOR.DIA", std::string(1, '\0'));
  std::vector<tools::CatalogueEntry> entries;
  EXPECT_TRUE(CheckKor(&entries).empty()) << Joined(CheckKor());
  EXPECT_EQ(entries.size(), 60u);
  EXPECT_EQ(test_support::ReadFileBytes("KOR.DIA").size(), 1u) << "left as it was";

  // A station area, as a shared open leaves it.
  ::remove("KOR.DIA");
  engine::Fileblock f = nullptr;
  engine::FileblockOpen(f, engine::FileblockName("KOR"), false, false, false, true);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  engine::FileblockClose(f);
  ASSERT_GT(test_support::ReadFileBytes("KOR.DIA").size(), 1u);
  EXPECT_TRUE(CheckKor(&entries).empty()) << Joined(CheckKor());
  EXPECT_EQ(entries.size(), 60u);

  // A log that is still to be replayed (here only its end marker).
  test_support::WriteFileBytes("KOR.DIA", std::string("\0\xD0\x07", 3));
  int16_t code = 0;
  EXPECT_EQ(tools::OpenCatalogueForReading("KOR", f, &code), tools::OpenOutcome::kPendingLog);
  EXPECT_EQ(code, 10440);
  EXPECT_EQ(test_support::ReadFileBytes("KOR.DIA").size(), 3u) << "the log stays";
}

TEST_F(CatalogueTest, TheCheckFindsStrayBytesInRecordZeroAndOverlongDescriptionLines) {
  // The description line length byte of entry 0's first line (in its head
  // section: 30 bytes of entry header, then the line's length byte).
  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* expected;  // a problem; nullptr: a warning that passes
  } cases[] = {
      {"a byte in the unused rest of record 0", [] { SetByte("KOR.DAT", 100, 7); },
       "record 0: byte 100"},
      {"a description line of 41 characters",
       [this] {
         SetByte("KOR.DAT", int64_t{refs_[0]} * 128 + doorfiles::kEntryHeaderSize, 41);
       },
       "description line 1 claims 41 characters"},
      {"the high byte of the key count", [] { SetByte("KOR.DAT", 17, 1); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.damage();
    engine::Fileblock f = nullptr;
    int16_t code = 0;
    ASSERT_EQ(tools::OpenCatalogueForReading("KOR", f, &code), tools::OpenOutcome::kOpen);
    std::vector<std::string> problems, notes;
    const bool clean = tools::CheckCatalogue(f, &problems, &notes);
    engine::FileblockClose(f);
    if (c.expected != nullptr) {
      EXPECT_FALSE(clean);
      EXPECT_NE(Joined(problems).find(c.expected), std::string::npos) << Joined(problems);
    } else {
      EXPECT_TRUE(clean) << Joined(problems);
      EXPECT_NE(Joined(notes).find("key count"), std::string::npos) << Joined(notes);
    }
  }
}

TEST_F(CatalogueTest, EveryRecordLengthTheImportTakesChecksClean) {
  for (int32_t length : {33, 256}) {
    SCOPED_TRACE(length);
    for (const char* file : {"KOR.DAT", "KOR.IX", "KOR.DIA"}) ::remove(file);
    engine::FileblockCreate(engine::FileblockName("KOR"), length, doorfiles::kKorKeyCount,
                            doorfiles::kKorKeySpecs);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::Fileblock f = nullptr;
    kor_test::OpenKor(f);
    uint8_t header[doorfiles::kHeaderRecordLength];
    doorfiles::BuildHeaderRecord("12/22/26", header);
    engine::RecRef ref = 0;
    engine::VarRecordAdd(f, ref, header, doorfiles::kHeaderRecordLength);
    for (int i = 0; i < 12; ++i)
      AddEntry(f, MakeEntry(5, "F" + std::to_string(i) + ".ZIP", i, 34518,
                            std::vector<std::string>(2 + i % 9, "text")));
    engine::FileblockClose(f);
    std::vector<tools::CatalogueEntry> entries;
    EXPECT_TRUE(CheckKor(&entries).empty()) << Joined(CheckKor());
    EXPECT_EQ(entries.size(), 12u);
  }
}

}  // namespace
