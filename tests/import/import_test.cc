// The import run on real catalogues: new entries, the duplicate path,
// continuation lines, areas, the line-count clamp, and failing disks.
#include "base/exit_codes.h"
#include "import/import_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include "base/byte_order.h"
#include "import/store_errors.h"
#include "support/kor_support.h"
#include "support/manual_clock.h"

namespace {

using kor_test::CheckKor;
using kor_test::Continuation;
using kor_test::CountOf;
using kor_test::ImportInChild;
using kor_test::Joined;
using kor_test::KorTest;
using kor_test::ListingLine;
using kor_test::ListingType;

int64_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A listing of n entries, every third with two continuation lines.
std::string MakeListing(int n, const std::string& prefix = "FILE") {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += ListingLine(prefix + std::to_string(i) + ".ZIP", 1000 + i, "07/05/94",
                     "Entry number " + std::to_string(i)) + "\r\n";
    if (i % 3 == 0) {
      s += Continuation("more about " + std::to_string(i)) + "\r\n";
      s += Continuation("and the end") + "\r\n";
    }
  }
  return s;
}

class ImportTest : public KorTest {
 protected:
  void SetUp() override {
    KorTest::SetUp();
    StartEngine();
  }
};

TEST_F(ImportTest, FirstImportCreatesTheCatalogueWithItsHeaderAndEntries) {
  test_support::WriteFileBytes("files.lst", MakeListing(7));
  auto r = ImportInChild("files.lst", ListingType(), 5);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(CountOf(r.out, ": Added"), 7) << r.out;
  EXPECT_EQ(CountOf(r.out, "Duplicate"), 0) << r.out;
  EXPECT_NE(r.out.find("FILE0.ZIP   : Added\n"), std::string::npos) << r.out;

  std::vector<tools::CatalogueEntry> entries;
  EXPECT_TRUE(CheckKor(&entries).empty()) << Joined(CheckKor());
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0].name, "FILE0.ZIP");
  EXPECT_EQ(entries[0].area, 5);
  EXPECT_EQ(entries[0].size, 1000);
  EXPECT_EQ(entries[0].date, 34518);
  // The continuation lines are stored with the entry.
  std::string text;
  for (const auto& l : entries[0].lines) text += l;
  EXPECT_EQ(text, "Entry number 0 more about 0 and the end ");
  // The header record: the first record, one section of 71 bytes.
  engine::Fileblock f = nullptr;
  int16_t code = 0;
  ASSERT_EQ(tools::OpenCatalogueForReading("KOR", f, &code), tools::OpenOutcome::kOpen);
  uint8_t header[440];
  uint16_t length = 0;
  engine::VarRecordGet(f, 1, header, sizeof header, &length);
  EXPECT_EQ(length, 71);
  EXPECT_TRUE(doorfiles::IsHeaderRecord(header, length));
  engine::FileblockClose(f);
}

TEST_F(ImportTest, HeaderRecordLayout) {
  uint8_t h[71];
  doorfiles::BuildHeaderRecord("07/05/94", h);
  EXPECT_EQ(h[4], 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 5), 8), "07/05/94");
  EXPECT_EQ(base::Get32(h + 21), 34518);
  EXPECT_EQ(base::Get16(h + 27), util::Crc16(std::string("07/05/94") +
                                                   doorfiles::kSignatureWord));
  EXPECT_EQ(h[29], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 30), 5), "\x04" "1.11");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h[i], 0);
  for (int i = 35; i < 71; ++i) EXPECT_EQ(h[i], 0);
}

TEST_F(ImportTest, ReimportUpdatesEveryEntryAndReusesItsRecords) {
  test_support::WriteFileBytes("files.lst", MakeListing(30));
  ASSERT_EQ(ImportInChild("files.lst", ListingType(), 5).code, 0);
  int64_t before = SizeOf("KOR.DAT");
  auto r = ImportInChild("files.lst", ListingType(), 5);
  EXPECT_EQ(CountOf(r.out, ": Duplicate, Updated"), 30) << r.out;
  EXPECT_EQ(CountOf(r.out, ": Added"), 0);
  // At most the sections of one entry (a 440-byte entry takes four).
  EXPECT_LE(SizeOf("KOR.DAT") - before, 4 * 128);
  std::vector<tools::CatalogueEntry> entries;
  EXPECT_TRUE(CheckKor(&entries).empty()) << Joined(CheckKor());
  EXPECT_EQ(entries.size(), 30u);
}

TEST_F(ImportTest, TheLaterLineOfTheSameFileOverwritesTheEarlier) {
  std::string s = ListingLine("SAME.ZIP", 1, "07/05/94", "first") + "\n" +
                  ListingLine("same.zip", 2, "07/06/94", "second") + "\n" +
                  Continuation("tail") + "\n";
  test_support::WriteFileBytes("files.lst", s);
  auto r = ImportInChild("files.lst", ListingType(), 3);
  EXPECT_EQ(CountOf(r.out, "SAME.ZIP    : Added"), 1) << r.out;
  EXPECT_EQ(CountOf(r.out, "SAME.ZIP    : Duplicate, Updated"), 1) << r.out;
  std::vector<tools::CatalogueEntry> entries;
  EXPECT_TRUE(CheckKor(&entries).empty()) << Joined(CheckKor());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, 2);
  EXPECT_EQ(entries[0].lines[0] + entries[0].lines[1], "second tail ");
}

TEST_F(ImportTest, MultiAreaListingsRaiseTheAreaAtEachEmptyLine) {
  std::string s = ListingLine("A.ZIP", 1, "07/05/94", "a") + "\n\n\n" +
                  ListingLine("B.ZIP", 1, "07/05/94", "b") + "\n\n" +
                  ListingLine("A.ZIP", 1, "07/05/94", "a again") + "\n";
  test_support::WriteFileBytes("files.lst", s);
  auto r = ImportInChild("files.lst", ListingType(), 10, true);
  EXPECT_NE(r.out.find("Now importing into area: 11\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Now importing into area: 12\n"), std::string::npos) << r.out;
  std::vector<tools::CatalogueEntry> entries;
  EXPECT_TRUE(CheckKor(&entries).empty());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].area, 10);
  EXPECT_EQ(entries[1].area, 11);
  EXPECT_EQ(entries[2].area, 12);
  EXPECT_EQ(entries[2].name, "A.ZIP");
}

TEST_F(ImportTest, AnOverlongDescriptionIsStoredAsTenLinesOnEveryPath) {
  // Enough continuation text for more than ten lines: the parser's count
  // ends at 11. Once with a file line after it, once at the end of the
  // listing (the final store).
  std::string longer;
  for (int i = 0; i < 14; ++i) longer += Continuation("words words words words words words") + "\n";
  for (bool atEnd : {false, true}) {
    SCOPED_TRACE(atEnd ? "continuation lines end the listing" : "a file line follows");
    std::string s = ListingLine("LONG.ZIP", 1, "07/05/94", "start") + "\n" + longer;
    if (!atEnd) s += ListingLine("NEXT.ZIP", 1, "07/05/94", "next") + "\n";
    test_support::WriteFileBytes("files.lst", s);
    ::remove("KOR.DAT");
    ::remove("KOR.IX");
    auto r = ImportInChild("files.lst", ListingType(), 1);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("Isam Error"), std::string::npos) << r.out;
    std::vector<tools::CatalogueEntry> entries;
    EXPECT_TRUE(CheckKor(&entries).empty()) << Joined(CheckKor());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].name, "LONG.ZIP");
    EXPECT_EQ(entries[0].lines.size(), 10u);
  }
}

TEST_F(ImportTest, AFailingDiskEndsTheImportWithTheFatalReportAndNeverLeavesAWrongCatalogue) {
  // One failing write, or a disk that is full from some write on, at many
  // points of an import that adds entries and updates others.
  test_support::WriteFileBytes("first.lst", MakeListing(40));
  test_support::WriteFileBytes("files.lst", MakeListing(80));
  struct Case {
    bool full;
    int n;
  };
  std::vector<Case> cases;
  for (int n : {1, 2, 3, 5, 8, 13, 21, 34, 55, 89}) {
    cases.push_back({false, n});
    cases.push_back({true, n});
  }
  int refused = 0, sound = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE((c.full ? "disk full from write " : "write fails: ") + std::to_string(c.n));
    ::remove("KOR.DAT");
    ::remove("KOR.IX");
    ASSERT_EQ(ImportInChild("first.lst", ListingType(), 2).code, 0);
    platform::FaultEnv faults(platform::CurrentEnv());
    auto r = ImportInChild("files.lst", ListingType(), 2, false, &faults, [&] {
      if (c.full) {
        faults.FailFrom(platform::FaultOp::kWrite, c.n, 0);
      } else {
        faults.FailNth(platform::FaultOp::kWrite, c.n, 0);
      }
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, base::kExitDatabaseError);
    bool reported = r.out.find("BTree error #: ") != std::string::npos;
    if (c.full) {
      EXPECT_TRUE(reported) << r.out;
    }
    if (reported) {
      // One failure, one report: the run did not go on line by line.
      EXPECT_LE(CountOf(r.out, "Isam Error: "), 1) << r.out;
    }
    engine::Fileblock f = nullptr;
    int16_t code = 0;
    auto outcome = tools::OpenCatalogueForReading("KOR", f, &code);
    if (outcome == tools::OpenOutcome::kLeftModified) {
      ++refused;
      continue;
    }
    ++sound;
    ASSERT_EQ(outcome, tools::OpenOutcome::kOpen) << code;
    std::vector<std::string> problems;
    EXPECT_TRUE(tools::CheckCatalogue(f, &problems)) << Joined(problems);
    std::vector<tools::CatalogueEntry> entries;
    ASSERT_TRUE(tools::ReadCatalogue(f, -1, &entries));
    engine::FileblockClose(f);
    // Whatever is there is right: the first 40 entries at least, and every
    // entry holds its own listing data.
    EXPECT_GE(entries.size(), 40u);
    for (const auto& e : entries) {
      int i = std::stoi(e.name.substr(4));
      EXPECT_EQ(e.size, 1000 + i) << e.name;
      EXPECT_EQ(e.lines[0].substr(0, 13), "Entry number ") << e.name;
    }
  }
  // Both ends occur: catalogues kept sound, and catalogues refused.
  std::printf("[   INFO   ] %d failing disks left a sound catalogue, %d one refused as left "
              "modified\n", sound, refused);
  EXPECT_GT(sound, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(ImportTest, AFullDiskLosesNoSpaceInTheCatalogue) {
  // The disk fills up at 31 points of an import of long entries (four
  // sections each): writes inside the files still work, nothing may grow.
  // Every catalogue is refused as left modified or is sound without
  // sections that no entry reaches.
  std::string s;
  for (int i = 0; i < 60; ++i) {
    s += ListingLine("LONG" + std::to_string(i) + ".ZIP", i, "07/05/94", "first line") + "\r\n";
    for (int l = 0; l < 9; ++l) s += Continuation("more words for line " + std::to_string(l)) + "\r\n";
  }
  test_support::WriteFileBytes("files.lst", s);
  int refused = 0, sound = 0;
  for (int point = 0; point < 31; ++point) {
    const int n = 2 + 7 * point;
    SCOPED_TRACE("the disk is full from write " + std::to_string(n));
    ::remove("KOR.DAT");
    ::remove("KOR.IX");
    platform::FaultEnv faults(platform::CurrentEnv());
    auto r = ImportInChild("files.lst", ListingType(), 4, false, &faults,
                           [&] { faults.DiskFullFrom(n); });
    ASSERT_TRUE(r.exited);
    engine::Fileblock f = nullptr;
    int16_t code = 0;
    auto outcome = tools::OpenCatalogueForReading("KOR", f, &code);
    if (outcome == tools::OpenOutcome::kLeftModified) {
      ++refused;
      continue;
    }
    ASSERT_EQ(outcome, tools::OpenOutcome::kOpen) << code << r.out;
    ++sound;
    std::vector<std::string> problems, notes;
    EXPECT_TRUE(tools::CheckCatalogue(f, &problems, &notes)) << Joined(problems);
    EXPECT_TRUE(notes.empty()) << Joined(notes);
    engine::FileblockClose(f);
  }
  std::printf("[   INFO   ] 31 full disks: %d catalogues refused as left modified, %d sound\n",
              refused, sound);
}

TEST_F(ImportTest, ADamagedIndexEndsTheImportAtOnceAndStaysMarkedForARebuild) {
  test_support::WriteFileBytes("first.lst", MakeListing(100));
  ASSERT_EQ(ImportInChild("first.lst", ListingType(), 2).code, 0);
  engine::EngineExit();
  kor_test::DamageRootOfKey(1);
  StartEngine();
  test_support::WriteFileBytes("files.lst", MakeListing(60, "MORE"));
  auto r = ImportInChild("files.lst", ListingType(), 2);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, base::kExitCatalogueDamaged);
  // One report, no error line and 4-second pause per entry.
  EXPECT_EQ(CountOf(r.out, "Isam Error"), 0) << r.out;
  EXPECT_EQ(CountOf(r.out, "BTree error #:  10010:  File defect, that can be corrected by "
                           "rebuild\n" + std::string(import::kCatalogueDamagedText) + "\n"),
            1)
      << r.out;
  EXPECT_EQ(CountOf(r.out, ": Added"), 0);
  engine::Fileblock f = nullptr;
  int16_t code = 0;
  EXPECT_EQ(tools::OpenCatalogueForReading("KOR", f, &code),
            tools::OpenOutcome::kLeftModified);
}

TEST_F(ImportTest, AListingWhoseReadFailsStopsWithTheRunTimeError) {
  // The disk fails on the third read of the listing (256 KB each; the
  // listing is about 750 KB): the import stops with the run-time I/O error
  // instead of taking it for the end of the listing, and the entries stored
  // before it are closed in cleanly.
  const std::string listing = MakeListing(8000);
  ASSERT_GT(listing.size(), 2u * 256 * 1024 + 1000);
  test_support::WriteFileBytes("files.lst", listing);
  platform::FaultEnv faults(platform::CurrentEnv());
  auto r = ImportInChild("files.lst", ListingType(), 2, false, &faults,
                         [&] { faults.FailNthReadOf("files.lst", 3); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, platform::kDosReadFault);
  EXPECT_NE(r.out.find("Runtime error 30 at ImportListing.\n"), std::string::npos) << r.out;
  const int added = CountOf(r.out, ": Added");
  EXPECT_GT(added, 0);
  EXPECT_LT(added, 8000);
  std::vector<tools::CatalogueEntry> entries;
  EXPECT_TRUE(CheckKor(&entries).empty()) << Joined(CheckKor());
  EXPECT_EQ(static_cast<int>(entries.size()), added);
}

// A manual clock that sends the process SIGINT the first time the program
// waits: the signal arrives in the pause after "Isam Error".
class InterruptingClock : public platform::ManualClock {
 public:
  void SleepMs(uint32_t ms) override {
    if (!sent_) {
      sent_ = true;
      std::raise(SIGINT);
    }
    ManualClock::SleepMs(ms);
  }

 private:
  bool sent_ = false;
};

TEST_F(ImportTest, ASignalInTheErrorPauseNeverClosesAHalfChangedCatalogueAsClean) {
  // One failing write at each of 120 points of an import that adds and
  // updates entries; the program is interrupted in the pause that follows
  // the "Isam Error" line, so its exit hooks close the catalogue.
  test_support::WriteFileBytes("first.lst", MakeListing(150));
  test_support::WriteFileBytes("files.lst", MakeListing(300));
  int interrupted = 0, refused = 0, sound = 0;
  for (int point = 0; point < 120; ++point) {
    const int n = 1 + 4 * point;
    SCOPED_TRACE("write " + std::to_string(n) + " fails");
    ::remove("KOR.DAT");
    ::remove("KOR.IX");
    ASSERT_EQ(ImportInChild("first.lst", ListingType(), 2).code, 0);
    platform::FaultEnv faults(platform::CurrentEnv());
    InterruptingClock clock;
    auto r = ImportInChild("files.lst", ListingType(), 2, false, &faults, [&] {
      platform::InstallSignalHandlers();
      platform::SetClock(&clock);
      faults.FailNth(platform::FaultOp::kWrite, n, 0);
    });
    ASSERT_TRUE(r.exited);
    if (r.code == 128 + SIGINT) ++interrupted;
    engine::Fileblock f = nullptr;
    int16_t code = 0;
    auto outcome = tools::OpenCatalogueForReading("KOR", f, &code);
    if (outcome == tools::OpenOutcome::kLeftModified) {
      ++refused;
      continue;
    }
    ASSERT_EQ(outcome, tools::OpenOutcome::kOpen) << code;
    ++sound;
    std::vector<std::string> problems, notes;
    EXPECT_TRUE(tools::CheckCatalogue(f, &problems, &notes)) << Joined(problems) << r.out;
    EXPECT_TRUE(notes.empty()) << Joined(notes);
    engine::FileblockClose(f);
  }
  std::printf("[   INFO   ] 120 failing writes: %d interrupted in the pause; %d catalogues "
              "refused as left modified, %d sound\n", interrupted, refused, sound);
  EXPECT_GT(interrupted, 0);
}

}  // namespace
