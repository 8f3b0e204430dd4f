// The import on a networked catalogue (KORBILD.DAT network mode 2): the
// entries stored in locked periods, each written back, committed and
// announced at its unlock, with its status lines shown only after that;
// the rest between two periods; and an unlock whose write-back or
// announcement fails, which ends the run at once without a further write to
// the catalogue.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "base/exit_codes.h"
#include "import/import_run.h"
#include "import/period.h"
#include "support/kor_support.h"

namespace {

using kor_test::CheckKor;
using kor_test::CountOf;
using kor_test::ImportInChild;
using kor_test::Joined;
using kor_test::KorTest;
using kor_test::ListingLine;
using kor_test::ListingType;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

using test_support::DoorConfigBytes;

std::string Listing(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += ListingLine("NET" + std::to_string(i) + ".ZIP", 100 + i, "07/05/94",
                     "Entry " + std::to_string(i)) + "\r\n";
  return s;
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Fails the nth write of `length` bytes to the file whose name ends with
// `suffix`, and keeps copies of KOR.DAT and KOR.IX as they were at that
// moment (for the check that nothing more was written to them).
class WriteFault : public platform::FaultEnv {
 public:
  WriteFault(const std::string& suffix, uint32_t length, int n)
      : FaultEnv(platform::CurrentEnv()), suffix_(suffix), length_(length), n_(n) {}
  int Open(const std::string& name, uint8_t access, platform::Handle* out) override {
    int rc = FaultEnv::Open(name, access, out);
    if (rc == 0 && EndsWith(name, suffix_)) handles_.insert(*out);
    return rc;
  }
  int Create(const std::string& name, platform::Handle* out) override {
    int rc = FaultEnv::Create(name, out);
    if (rc == 0 && EndsWith(name, suffix_)) handles_.insert(*out);
    return rc;
  }
  int Close(platform::Handle h) override {
    handles_.erase(h);
    return FaultEnv::Close(h);
  }
  int Write(platform::Handle h, const void* buf, uint32_t count, uint32_t* done) override {
    if (handles_.count(h) && count == length_ && ++seen_ == n_) {
      // With what the disk cache holds of the locked period.
      platform::DiskCacheWriteBackAll();
      WriteFileBytes("KOR.DAT.then", ReadFileBytes("KOR.DAT"));
      WriteFileBytes("KOR.IX.then", ReadFileBytes("KOR.IX"));
      *done = 0;  // a full disk
      return platform::kDosOk;
    }
    return FaultEnv::Write(h, buf, count, done);
  }

 private:
  std::string suffix_;
  uint32_t length_;
  int n_, seen_ = 0;
  std::set<platform::Handle> handles_;
};

// What a run in locked periods does, seen from the file layer: when the
// writer's exclusive lock (the gate and the area as one range) is taken and
// released, on the program's clock; how often KOR.IX is committed (once at
// each unlock); and, at every write, that no more status lines have gone out
// (to standard output, a file) than entries stored in committed periods.
class PeriodRecorder : public platform::FaultEnv {
 public:
  PeriodRecorder(int perPeriod) : FaultEnv(platform::CurrentEnv()), perPeriod_(perPeriod) {}
  int Open(const std::string& name, uint8_t access, platform::Handle* out) override {
    int rc = FaultEnv::Open(name, access, out);
    if (rc == 0 && EndsWith(name, "KOR.IX")) index_ = *out;
    return rc;
  }
  int Lock(platform::Handle h, int64_t start, int64_t length) override {
    int rc = FaultEnv::Lock(h, start, length);
    if (rc == 0 && start == 0 && length == 254) locked_.push_back(platform::TimeOfDayMs());
    return rc;
  }
  // The report goes to periods.txt at every unlock: "early" when a line
  // went out too soon, then one line "locked unlocked" a period.
  int Unlock(platform::Handle h, int64_t start, int64_t length) override {
    if (start == 0 && length == 254) {
      unlocked_.push_back(platform::TimeOfDayMs());
      std::string r = early_ ? "early\n" : "";
      for (size_t i = 0; i < locked_.size() && i < unlocked_.size(); ++i)
        r += std::to_string(locked_[i]) + " " + std::to_string(unlocked_[i]) + "\n";
      WriteFileBytes("periods.txt", r);
    }
    return FaultEnv::Unlock(h, start, length);
  }
  int Commit(platform::Handle h) override {
    if (h == index_) ++indexCommits_;
    return FaultEnv::Commit(h);
  }
  int Write(platform::Handle h, const void* buf, uint32_t count, uint32_t* done) override {
    struct stat st;
    if (fstat(1, &st) == 0 && st.st_size > 0) {
      std::string out(static_cast<size_t>(st.st_size), '\0');
      if (pread(1, &out[0], out.size(), 0) == st.st_size &&
          CountOf(out, ": Added") > indexCommits_ * perPeriod_)
        early_ = true;
    }
    return FaultEnv::Write(h, buf, count, done);
  }
 private:
  int perPeriod_;
  platform::Handle index_ = platform::kNoHandle;
  int indexCommits_ = 0;
  bool early_ = false;
  std::vector<int32_t> locked_, unlocked_;
};

// A clock on which every reading of the time of day takes `step` ms.
class TickingClock : public platform::ManualClock {
 public:
  explicit TickingClock(uint32_t step) : step_(step) {}
  int32_t TimeOfDayMs() override {
    Advance(step_);
    return ManualClock::TimeOfDayMs();
  }

 private:
  uint32_t step_;
};

class NetworkImportTest : public KorTest {
 protected:
  void SetUp() override {
    KorTest::SetUp();
    WriteFileBytes("KORBILD.DAT", DoorConfigBytes(2));
    WriteFileBytes("files.lst", Listing(6));
  }
  void TearDown() override {
    import::PeriodEntryLimit = import::kPeriodEntries;
    KorTest::TearDown();
  }
  // The station area with every slot but station 50's cleared, as the
  // import's open has just written it.
  static void ClearSlots() {
    std::string area = ReadFileBytes("KOR.DIA");
    test_support::PatchFile("KOR.DIA", 3, std::string(area.size() - 3, '\0'));
  }
};

TEST_F(NetworkImportTest, EveryEntryIsWrittenBackAndAnnouncedAtItsUnlock) {
  import::PeriodEntryLimit = 1;  // one entry a period
  platform::FaultEnv counting(platform::CurrentEnv());
  auto r = ImportInChild("files.lst", ListingType(), 3, false, &counting, [] {
    ClearSlots();
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(CountOf(r.out, ": Added"), 6) << r.out;
  std::vector<tools::CatalogueEntry> entries;
  EXPECT_TRUE(kor_test::CheckKorShared(&entries).empty()) << Joined(kor_test::CheckKorShared());
  EXPECT_EQ(entries.size(), 6u);
  std::string area = ReadFileBytes("KOR.DIA");
  ASSERT_EQ(area.size(), 254u);
  // Every other station heard of the DataHeader, both keys and a change.
  for (int w = 1; w < 250; ++w)
    EXPECT_EQ(static_cast<uint8_t>(area[3 + w]), w == 50 ? 0 : 0x0F) << w;
  EXPECT_EQ(tools::DataFileModifiedFlag("KOR"), 0);
}

// Periods end at their bound of entries or of time on the program's clock;
// each is committed before its status lines go out; the catalogue then
// stays unlocked at least as long as the period lasted.
TEST_F(NetworkImportTest, PeriodsEndAtTheirBoundsAndTheCatalogueRestsAsLongAfterEach) {
  struct Case {
    int entries;      // in the listing
    int limit;        // entries a period
    uint32_t stepMs;  // each reading of the clock takes so long
    int periods;      // expected
  };
  const Case cases[] = {
      {10, 4, 0, 3},      // by entries: 4, 4, 2
      {10, 1, 0, 10},     // one entry a period
      {12, 2048, 7, 0},   // by time: about 50 ms of the clock each
      {5, 2048, 0, 1},    // the end of the listing ends the one period
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("entries " + std::to_string(c.entries) + ", limit " + std::to_string(c.limit) +
                 ", step " + std::to_string(c.stepMs));
    for (const char* f : kor_test::kCatalogueFileNames) std::remove(f);
    WriteFileBytes("files.lst", Listing(c.entries));
    import::PeriodEntryLimit = c.limit;
    TickingClock ticking(c.stepMs);
    platform::Clock* prev = platform::SetClock(&ticking);
    PeriodRecorder recorder(c.limit);
    std::remove("periods.txt");
    auto r = ImportInChild("files.lst", ListingType(), 3, false, &recorder);
    platform::SetClock(prev);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(CountOf(r.out, ": Added"), c.entries) << r.out;
    std::vector<tools::CatalogueEntry> entries;
    EXPECT_TRUE(kor_test::CheckKorShared(&entries).empty());
    EXPECT_EQ(entries.size(), static_cast<size_t>(c.entries));
    engine::EngineExit();
    const std::string report = ReadFileBytes("periods.txt");
    EXPECT_EQ(report.find("early"), std::string::npos) << "a status line before its commit";
    std::vector<std::pair<int32_t, int32_t>> periods;
    for (size_t at = 0; at < report.size();) {
      size_t nl = report.find('\n', at);
      int32_t a = 0, b = 0;
      if (std::sscanf(report.c_str() + at, "%d %d", &a, &b) == 2) periods.emplace_back(a, b);
      at = nl + 1;
    }
    // The first lock is the open's check of the catalogue, before any entry.
    ASSERT_FALSE(periods.empty());
    periods.erase(periods.begin());
    if (c.periods > 0) {
      EXPECT_EQ(periods.size(), static_cast<size_t>(c.periods));
    } else {
      EXPECT_GE(periods.size(), 2u);
      for (size_t i = 0; i + 1 < periods.size(); ++i) {
        // Ended at the first entry past the bound (an entry reads the clock
        // a few times).
        EXPECT_GE(periods[i].second - periods[i].first, import::kPeriodMs) << i;
        EXPECT_LE(periods[i].second - periods[i].first, import::kPeriodMs + 8 * 7) << i;
      }
    }
    for (size_t i = 0; i + 1 < periods.size(); ++i)
      EXPECT_GE(periods[i + 1].first - periods[i].second, periods[i].second - periods[i].first)
          << "the rest after period " << i;
  }
}

// A signal in the middle of a period: the entry under way is finished, the
// period is committed and its lines shown at the next safe point, and the
// program ends there (128 + the signal) with a clean catalogue that holds
// exactly the entries reported.
TEST_F(NetworkImportTest, ASignalEndsThePeriodAtTheNextSafePoint) {
  WriteFileBytes("files.lst", Listing(40));
  platform::FaultEnv faults(platform::CurrentEnv());
  auto r = ImportInChild("files.lst", ListingType(), 3, false, &faults, [&] {
    platform::InstallSignalHandlers();
    faults.BeforeNth(platform::FaultOp::kWrite, 40, [] { raise(SIGTERM); });
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, 128 + SIGTERM) << r.out;
  const int reported = CountOf(r.out, ": Added");
  EXPECT_GT(reported, 0) << r.out;
  EXPECT_LT(reported, 40) << r.out;
  EXPECT_EQ(tools::DataFileModifiedFlag("KOR"), 0);
  std::vector<tools::CatalogueEntry> entries;
  EXPECT_TRUE(kor_test::CheckKorShared(&entries).empty()) << Joined(kor_test::CheckKorShared());
  EXPECT_EQ(entries.size(), static_cast<size_t>(reported));
}

TEST_F(NetworkImportTest, AFailedAnnouncementPublishesEverythingAndEndsTheRun) {
  // The third entry's announcement (the 253 bytes of the station area at
  // offset 1) meets a full disk; its write-back went through. Its status
  // line never went out.
  import::PeriodEntryLimit = 1;
  WriteFault fault(".DIA", 2 + 251, 1 + 3);  // the open's own publication first
  auto r = ImportInChild("files.lst", ListingType(), 3, false, &fault, [] { ClearSlots(); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, base::kExitDatabaseError);
  EXPECT_NE(r.out.find("BTree error #:  10075:  File write error\nUnable to unlock file block.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(CountOf(r.out, ": Added"), 2) << r.out;
  // Nothing more reached the catalogue; it was written back in full and is
  // sound, with the three entries.
  EXPECT_EQ(ReadFileBytes("KOR.DAT"), ReadFileBytes("KOR.DAT.then"));
  EXPECT_EQ(ReadFileBytes("KOR.IX"), ReadFileBytes("KOR.IX.then"));
  std::vector<tools::CatalogueEntry> entries;
  EXPECT_TRUE(kor_test::CheckKorShared(&entries).empty()) << Joined(kor_test::CheckKorShared());
  EXPECT_EQ(entries.size(), 3u);
  // The one further attempt announced everything to every other station.
  std::string area = ReadFileBytes("KOR.DIA");
  ASSERT_EQ(area.size(), 254u);
  for (int w = 1; w < 250; ++w)
    EXPECT_EQ(static_cast<uint8_t>(area[3 + w]), w == 50 ? 0 : 0xFF) << w;
}

TEST_F(NetworkImportTest, AFailedWriteBackLeavesTheCatalogueMarkedModified) {
  // The second entry's KeyHeader 2 (26 bytes into KOR.IX) meets a full disk.
  // (Every unlock writes both KeyHeaders; the creation writes them to the
  // new index before it becomes KOR.IX.) Only the first entry was reported.
  import::PeriodEntryLimit = 1;
  WriteFault fault("KOR.IX", 26, 2 * 2);
  auto r = ImportInChild("files.lst", ListingType(), 3, false, &fault, [] { ClearSlots(); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, base::kExitDatabaseError);
  EXPECT_NE(r.out.find("BTree error #:  10075:  File write error\nUnable to unlock file block.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(CountOf(r.out, ": Added"), 1) << r.out;
  EXPECT_EQ(ReadFileBytes("KOR.DAT"), ReadFileBytes("KOR.DAT.then"));
  EXPECT_EQ(ReadFileBytes("KOR.IX"), ReadFileBytes("KOR.IX.then"));
  EXPECT_EQ(tools::DataFileModifiedFlag("KOR"), 1);
  std::string area = ReadFileBytes("KOR.DIA");
  ASSERT_EQ(area.size(), 254u);
  EXPECT_EQ(static_cast<uint8_t>(area[3 + 7]), 0xFF);
}

}  // namespace
