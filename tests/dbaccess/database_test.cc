// OpenDatabase and CloseDatabase: the catalogue is created only when KOR.DAT
// is really absent, an existing one is never replaced because a probe
// failed, and a failing close is reported.
#include "doorfiles/database.h"

#include <gtest/gtest.h>

#include "support/kor_support.h"
#include "doorfiles/state.h"

namespace {

using kor_test::KorTest;
using kor_test::RunInChild;

class DatabaseTest : public KorTest {
 protected:
  // A catalogue with one entry, made by OpenDatabase in a child.
  void MakeCatalogue() {
    auto r = RunInChild([] {
      doorfiles::OpenDatabase();
      kor_test::AddEntry(doorfiles::Kor, kor_test::MakeEntry(3, "KEEP.ME", 1, 1, {"x"}));
      doorfiles::CloseDatabase();
      return engine::EngineOk ? 0 : 1;
    });
    ASSERT_EQ(r.code, 0) << r.out;
  }
  size_t Entries() {
    StartEngine();
    std::vector<tools::CatalogueEntry> entries;
    auto problems = kor_test::CheckKor(&entries);
    EXPECT_TRUE(problems.empty()) << kor_test::Joined(problems);
    engine::EngineExit();
    return entries.size();
  }
};

TEST_F(DatabaseTest, TheFirstOpenCreatesKorWithItsHeaderOnly) {
  auto r = RunInChild([] {
    doorfiles::OpenDatabase();
    doorfiles::CloseDatabase();
    return 0;
  });
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(test_support::PathExists("KOR.DAT"));
  EXPECT_TRUE(test_support::PathExists("KOR.IX"));
  std::string dat = test_support::ReadFileBytes("KOR.DAT");
  ASSERT_EQ(dat.size(), 2u * 128);  // the data header and one section
  const uint8_t* header = reinterpret_cast<const uint8_t*>(dat.data()) + 128;
  EXPECT_TRUE(doorfiles::IsHeaderRecord(header, 71));
  EXPECT_EQ(header[122], 71);  // used length of the head section
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(DatabaseTest, AProbeThatFailsForAnyOtherReasonNeverReplacesTheCatalogue) {
  MakeCatalogue();
  // The look for KOR.DAT is one of the first opens (after KORBILD.DAT's).
  for (int nth : {1, 2, 3})
  for (int dosError : {platform::kDosAccessDenied, platform::kDosTooManyOpenFiles,
                       platform::kDosSharingViolation, platform::kDosNotReady}) {
    SCOPED_TRACE(std::to_string(nth) + ": " + std::to_string(dosError));
    auto r = RunInChild([&] {
      // Lives to the end of the child: the exit hooks still use it.
    platform::FaultEnv& faults = *new platform::FaultEnv(platform::CurrentEnv());
      platform::SetEnv(&faults);
      faults.FailNth(platform::FaultOp::kOpen, nth, dosError);
      doorfiles::OpenDatabase();
      doorfiles::CloseDatabase();
      return 0;
    });
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Entries(), 1u);
  }
}

TEST_F(DatabaseTest, WithoutItsIndexTheCatalogueIsReportedNotRecreated) {
  MakeCatalogue();
  ASSERT_EQ(::remove("KOR.IX"), 0);
  auto r = RunInChild([] {
    doorfiles::OpenDatabase();
    return 7;
  });
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("BTree error #:  10010:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Unable to open file block.\n"), std::string::npos) << r.out;
  EXPECT_FALSE(test_support::PathExists("KOR.IX"));
}

TEST_F(DatabaseTest, AFailingCloseAtTheEndIsReported) {
  MakeCatalogue();
  auto r = RunInChild([] {
    doorfiles::OpenDatabase();
    kor_test::AddEntry(doorfiles::Kor, kor_test::MakeEntry(3, "MORE.ME", 1, 1, {"x"}));
    // Lives to the end of the child: the exit hooks still use it.
    platform::FaultEnv& faults = *new platform::FaultEnv(platform::CurrentEnv());
    platform::SetEnv(&faults);
    faults.FailFrom(platform::FaultOp::kWrite, 1, 0);
    doorfiles::CloseDatabase();
    return 7;
  });
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("BTree error #:  10075:  File write error\n"
                       "Unable to close file block.\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
