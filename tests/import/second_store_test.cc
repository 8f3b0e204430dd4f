// The second store of an entry with continuation lines on a networked
// catalogue, when another station changed the entry between the two stores
// (each store in a locked period of its own): the record the first store
// left may be free by then, or another entry's. The second store must find
// the entry through its key again, and leave a sound catalogue with every
// entry in its last version.
#include <gtest/gtest.h>

#include <algorithm>

#include "dbaccess/dbaccess.h"
#include "import/import_run.h"
#include "import/import_state.h"
#include "import/period.h"
#include "support/kor_support.h"

namespace {

using kor_test::Continuation;
using kor_test::Joined;
using kor_test::KorTest;
using kor_test::ListingLine;
using kor_test::ListingType;
using test_support::WriteFileBytes;

enum class Between {
  kNothing,        // the entry stays as the first store left it
  kRemoved,        // removed: its record is free
  kRemovedReused,  // removed, and its record taken by another entry
  kReadded,        // removed and stored again by the other station
};

struct Case {
  const char* what;
  Between between;
  std::vector<std::string> names;  // the catalogue's entries at the end
};

// What the other station does, under the Fileblock lock, to the entry
// ALPHA.ZIP of area 3, whose record is ref.
void OtherStation(Between between, engine::RecRef ref) {
  engine::Fileblock& kor = doorfiles::Kor;
  dbaccess::LockRetrying(kor);
  const std::string name = "ALPHA.ZIP";
  engine::KeyDelete(kor, 1, ref, doorfiles::AreaNameKey(3, name));
  engine::KeyDelete(kor, 2, ref, doorfiles::NameKey(name));
  engine::VarRecordDelete(kor, ref);
  if (between == Between::kRemovedReused)
    kor_test::AddEntry(kor, kor_test::MakeEntry(3, "OTHER.ZIP", 7, 40000, {"other"}));
  if (between == Between::kReadded)
    kor_test::AddEntry(kor, kor_test::MakeEntry(3, name, 8, 40000, {"again"}));
  dbaccess::UnlockOrEnd(kor, "unlock failed");
}

class SecondStoreTest : public KorTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    KorTest::SetUp();
    WriteFileBytes("KORBILD.DAT", test_support::DoorConfigBytes(2));
  }
  void TearDown() override {
    import::PeriodEntryLimit = import::kPeriodEntries;
    KorTest::TearDown();
  }
};

TEST_P(SecondStoreTest, FindsTheEntryAgainWhenAnotherStationChangedIt) {
  const Case& c = GetParam();
  const std::vector<std::string> lines = {
      ListingLine("ALPHA.ZIP", 100, "07/05/94", "first line"),
      Continuation("second line"),
      ListingLine("BETA.ZIP", 200, "07/05/94", "beta"),
  };
  import::PeriodEntryLimit = 1;  // every store a period of its own
  auto r = kor_test::RunInChild([&] {
    driver::ResetRunState();
    import::ResetParser();
    doorfiles::OpenDatabase();
    doorfiles::CurrentDirType = ListingType();
    driver::BaseArea = driver::CurrentArea = 3;
    driver::TodayNumber = 46000;
    import::ProcessListingLine(lines[0]);
    import::ProcessListingLine(lines[1]);
    import::EndPeriod(doorfiles::Kor);
    if (c.between != Between::kNothing) OtherStation(c.between, doorfiles::RecRef);
    import::ProcessListingLine(lines[2]);  // the second store of ALPHA.ZIP
    EXPECT_TRUE(import::ReprocessLine);
    import::ReprocessLine = false;
    import::ProcessListingLine(lines[2]);
    import::EndPeriod(doorfiles::Kor);
    doorfiles::CloseDatabase();
    engine::EngineExit();
    return 0;
  });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.code, 0) << r.out;
  std::vector<tools::CatalogueEntry> entries;
  std::vector<std::string> problems = kor_test::CheckKorShared(&entries);
  EXPECT_TRUE(problems.empty()) << Joined(problems);
  std::vector<std::string> names;
  for (const auto& e : entries) {
    names.push_back(e.name);
    if (e.name == "ALPHA.ZIP") {
      EXPECT_EQ(e.size, 100);
      ASSERT_GE(e.lines.size(), 2u);
      EXPECT_EQ(e.lines[0], "first line ");
      EXPECT_EQ(e.lines[1], "second line ");
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondStoreTest,
    ::testing::Values(Case{"nothing", Between::kNothing, {"ALPHA.ZIP", "BETA.ZIP"}},
                      Case{"removed", Between::kRemoved, {"ALPHA.ZIP", "BETA.ZIP"}},
                      Case{"reused", Between::kRemovedReused,
                           {"ALPHA.ZIP", "BETA.ZIP", "OTHER.ZIP"}},
                      Case{"readded", Between::kReadded, {"ALPHA.ZIP", "BETA.ZIP"}}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.what); });

}  // namespace
