// OpenDatabase and CloseDatabase: the catalogue is created only when KOR.DAT
// is really absent, an existing one is never replaced because a probe
// failed, and a failing close is reported.
#include "base/exit_codes.h"
#include "doorfiles/database.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "doorfiles/door_state.h"
#include "support/kor_support.h"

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

TEST_F(DatabaseTest, ACreationThatFailsNeverLeavesACatalogueWithoutItsHeader) {
  // One failing write at each point of the creation: the new files, the
  // header record (its modified flag, its section) and the close that
  // writes the data header. Afterwards there is no catalogue (the next run
  // creates it) or a sound one with its header, or one refused as left
  // modified; every failure is reported.
  int reported = 0;
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " fails");
    ::remove("KOR.DAT");
    ::remove("KOR.IX");
    auto r = RunInChild([&] {
      platform::FaultEnv& faults = *new platform::FaultEnv(platform::CurrentEnv());
      platform::SetEnv(&faults);
      faults.FailNth(platform::FaultOp::kWrite, n, 0);
      doorfiles::OpenDatabase();
      doorfiles::CloseDatabase();
      return 0;
    });
    const bool failed = r.out.find("BTree error #: ") != std::string::npos;
    EXPECT_EQ(r.code, failed ? base::kExitDatabaseError : 0) << r.out;
    if (failed) ++reported;
    if (!test_support::PathExists("KOR.DAT")) continue;
    StartEngine();
    engine::Fileblock f = nullptr;
    int16_t code = 0;
    auto outcome = tools::OpenCatalogueForReading("KOR", f, &code);
    if (outcome == tools::OpenOutcome::kOpen) {
      std::vector<std::string> problems;
      EXPECT_TRUE(tools::CheckCatalogue(f, &problems)) << kor_test::Joined(problems) << r.out;
      engine::FileblockClose(f);
    } else {
      EXPECT_EQ(outcome, tools::OpenOutcome::kLeftModified) << code;
    }
    engine::EngineExit();
  }
  EXPECT_GE(reported, 10);
}

TEST_F(DatabaseTest, OnlyALayoutThisProgramCannotReadIsRefused) {
  struct Layout {
    int32_t r;
    std::vector<uint8_t> specs;  // pairs (length, duplicates)
    const char* refusal;         // nullptr: opened
  };
  const Layout layouts[] = {
      {128, {11, 0}, "it has 1 key, 2 needed"},
      {128, {12, 0, 9, 1}, "key 1 is 12 bytes long, not 11"},
      {128, {11, 0, 8, 1}, "key 2 is 8 bytes long, not 9"},
      {128, {11, 1, 9, 1}, "key 1 allows duplicates"},
      {32, {11, 0, 9, 1}, "record length 32, at least 33 needed"},
      {65536, {11, 0, 9, 1}, "record length 65536, at most 65535"},
      {33, {11, 0, 9, 1}, nullptr},
      {200, {11, 0, 9, 1}, nullptr},
      {128, {11, 0, 9, 0}, nullptr},
      {128, {11, 0, 9, 1, 5, 0}, nullptr},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE("record length " + std::to_string(l.r) + ", " +
                 std::to_string(l.specs.size() / 2) + " keys");
    for (const char* file : {"KOR.DAT", "KOR.IX", "KOR.DIA"}) ::remove(file);
    StartEngine();
    uint8_t specs[20] = {};
    std::copy(l.specs.begin(), l.specs.end(), specs);
    engine::FileblockCreate(engine::FileblockName("KOR"), l.r,
                            static_cast<uint16_t>(l.specs.size() / 2), specs);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::EngineExit();
    const std::string dat = test_support::ReadFileBytes("KOR.DAT");
    const std::string ix = test_support::ReadFileBytes("KOR.IX");
    auto r = RunInChild([] {
      doorfiles::OpenDatabase();
      doorfiles::CloseDatabase();
      return 7;
    });
    if (l.refusal == nullptr) {
      EXPECT_EQ(r.code, 7) << r.out;
      EXPECT_EQ(r.out, "");
      continue;
    }
    EXPECT_EQ(r.code, base::kExitDatabaseError);
    EXPECT_NE(r.out.find("BTree error #:  10120:  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("Catalogue layout not supported: ") + l.refusal + ".\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(test_support::ReadFileBytes("KOR.DAT"), dat) << "the data file was changed";
    EXPECT_EQ(test_support::ReadFileBytes("KOR.IX"), ix) << "the index file was changed";
    EXPECT_FALSE(test_support::PathExists("KOR.DIA"));
  }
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
  EXPECT_EQ(r.code, base::kExitCatalogueDamaged);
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
  EXPECT_EQ(r.code, base::kExitDatabaseError);
  EXPECT_NE(r.out.find("BTree error #:  10075:  File write error\n"
                       "Unable to close file block.\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
