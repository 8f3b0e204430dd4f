// The creation of the catalogue: it appears under its names only when it is
// complete, one run at a time creates it, what a cut-off creation left is
// cleared, and nothing that may hold entries is removed on a guess.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/exit_codes.h"
#include "support/kor_support.h"

namespace {

using kor_test::KorTest;
using kor_test::RunInChild;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

const auto& kAllNames = kor_test::kCatalogueFileNames;

// A FaultEnv that runs a hook before the nth open or create of the
// creation file.
class CreationFileHook : public platform::FaultEnv {
 public:
  CreationFileHook(int n, std::function<void()> fn)
      : FaultEnv(platform::CurrentEnv()), n_(n), fn_(std::move(fn)) {}
  int Open(const std::string& name, uint8_t access, platform::Handle* out) override {
    Count(name);
    return FaultEnv::Open(name, access, out);
  }
  int Create(const std::string& name, platform::Handle* out) override {
    Count(name);
    return FaultEnv::Create(name, out);
  }
  int attempts() const { return seen_; }

 private:
  void Count(const std::string& name) {
    if (name.size() >= 7 && name.compare(name.size() - 7, 7, "KO$.LCK") == 0 && ++seen_ == n_ &&
        fn_)
      fn_();
  }
  int n_;
  std::function<void()> fn_;
  int seen_ = 0;
};

class CreationTest : public KorTest {
 protected:
  void SetUp() override {
    KorTest::SetUp();
    for (const char* f : kAllNames) std::remove(f);
  }
  // The files of the creation as it was made before the creation file and
  // the new names: FileblockCreate under KOR, the header record, the close.
  void ReferenceCreation(std::string* dat, std::string* ix) {
    test_support::TempDir ref("lmref");
    const std::string base = ref.path() + "/KOR";
    StartEngine();
    engine::FileblockCreate(engine::FileblockName(base), doorfiles::kKorRecordLength,
                            doorfiles::kKorKeyCount, doorfiles::kKorKeySpecs);
    ASSERT_TRUE(engine::EngineOk);
    engine::Fileblock f = nullptr;
    engine::FileblockOpen(f, engine::FileblockName(base), false, false, false, false);
    ASSERT_TRUE(engine::EngineOk);
    uint8_t header[440] = {};
    doorfiles::BuildHeaderRecord(util::TodayText(), header);
    engine::RecRef ref1 = 0;
    engine::VarRecordAdd(f, ref1, header, doorfiles::kHeaderRecordLength);
    ASSERT_TRUE(engine::EngineOk);
    engine::FileblockClose(f);
    ASSERT_TRUE(engine::EngineOk);
    engine::EngineExit();
    *dat = ReadFileBytes(base + ".DAT");
    *ix = ReadFileBytes(base + ".IX");
  }
  static kor_test::ChildResult OpenAndClose(platform::FaultEnv* faults = nullptr) {
    return RunInChild([faults] {
      if (faults) platform::SetEnv(faults);
      doorfiles::OpenDatabase();
      doorfiles::CloseDatabase();
      return 7;
    });
  }
  // The catalogue passes the check, has its header record in record 1 and
  // holds `entries` entries.
  void ExpectSoundCatalogue(size_t entries) {
    StartEngine();
    std::vector<tools::CatalogueEntry> found;
    auto problems = kor_test::CheckKor(&found);
    EXPECT_TRUE(problems.empty()) << kor_test::Joined(problems);
    EXPECT_EQ(found.size(), entries);
    engine::EngineExit();
    std::string dat = ReadFileBytes("KOR.DAT");
    ASSERT_GE(dat.size(), 256u);
    EXPECT_TRUE(doorfiles::IsHeaderRecord(reinterpret_cast<const uint8_t*>(dat.data()) + 128, 122));
  }
  static void ExpectNoNewNames() {
    for (const char* f : {"KO$.DAT", "KO$.IX", "KO$.DIA"}) EXPECT_FALSE(PathExists(f)) << f;
  }
};

TEST_F(CreationTest, TheNewCatalogueIsByteForByteTheOneMadeBefore) {
  std::string dat, ix;
  ReferenceCreation(&dat, &ix);
  auto r = OpenAndClose();
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFileBytes("KOR.DAT"), dat);
  EXPECT_EQ(ReadFileBytes("KOR.IX"), ix);
  ExpectNoNewNames();
  EXPECT_FALSE(PathExists("KOR.DIA"));
  // The creation file stays, empty.
  EXPECT_TRUE(PathExists("KO$.LCK"));
  EXPECT_EQ(ReadFileBytes("KO$.LCK"), "");
  // A second run uses the catalogue as it is.
  r = OpenAndClose();
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(ReadFileBytes("KOR.DAT"), dat);
}

TEST_F(CreationTest, WhatACutOffCreationLeftIsCleared) {
  // Every mixture of leftovers that a creation cut off can leave without
  // KOR.DAT: parts of the new Fileblock, an index already moved into place,
  // a stale dialog file of an earlier catalogue.
  const std::string bits[] = {"KO$.DAT", "KO$.IX", "KO$.DIA", "KOR.IX", "KOR.DIA"};
  for (int mask = 1; mask < 32; ++mask) {
    SCOPED_TRACE("leftovers " + std::to_string(mask));
    for (const char* f : kAllNames) std::remove(f);
    for (int b = 0; b < 5; ++b)
      if (mask & (1 << b)) WriteFileBytes(bits[b], std::string(b * 50 + 1, '\x01'));
    auto r = OpenAndClose();
    EXPECT_EQ(r.code, 7) << r.out;
    EXPECT_EQ(r.out, "");
    ExpectNoNewNames();
    EXPECT_FALSE(PathExists("KOR.DIA"));
    ExpectSoundCatalogue(0);
  }
}

TEST_F(CreationTest, ACatalogueThatMayHoldEntriesIsNeverRemoved) {
  // A KOR.DAT without its index, or too short for its header: refused as
  // before, nothing removed or made, whatever else lies beside it.
  struct Case {
    const char* what;
    std::string dat;
    bool withIndex;
    const char* code;
    int exitCode;
  };
  const Case cases[] = {
      {"no index", std::string(3 * 128, '\x02'), false, "10010", base::kExitCatalogueDamaged},
      {"empty data file", "", true, "10070", base::kExitDatabaseError},
      {"data file of 10 bytes", std::string(10, '\0'), false, "10070", base::kExitDatabaseError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : kAllNames) std::remove(f);
    WriteFileBytes("KOR.DAT", c.dat);
    if (c.withIndex) WriteFileBytes("KOR.IX", std::string(2368, '\0'));
    WriteFileBytes("KO$.DAT", "left");
    auto r = OpenAndClose();
    EXPECT_EQ(r.code, c.exitCode);
    EXPECT_NE(r.out.find(std::string("BTree error #:  ") + c.code), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Unable to open file block.\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFileBytes("KOR.DAT"), c.dat);
    EXPECT_EQ(PathExists("KOR.IX"), c.withIndex);
    EXPECT_EQ(ReadFileBytes("KO$.DAT"), "left");
    EXPECT_FALSE(PathExists("KO$.LCK"));
  }
}

TEST_F(CreationTest, AMoveThatFindsItsNameTakenUsesTheOtherCatalogue) {
  // Another program makes KOR (one entry) just before the first move, or
  // just before the last one (its KOR.IX then replaces the one moved).
  RunInChild([] {
    doorfiles::OpenDatabase();
    kor_test::AddEntry(doorfiles::Kor, kor_test::MakeEntry(4, "OTHER.ZIP", 1, 1, {"x"}));
    doorfiles::CloseDatabase();
    return 0;
  });
  const std::string otherDat = ReadFileBytes("KOR.DAT"), otherIx = ReadFileBytes("KOR.IX");
  for (int move = 1; move <= 2; ++move) {
    SCOPED_TRACE("before move " + std::to_string(move));
    for (const char* f : kAllNames) std::remove(f);
    platform::FaultEnv* faults = new platform::FaultEnv(platform::CurrentEnv());
    faults->BeforeNth(platform::FaultOp::kRename, move, [&] {
      WriteFileBytes("KOR.DAT", otherDat);
      WriteFileBytes("KOR.IX", otherIx);
    });
    auto r = RunInChild([faults] {
      platform::SetEnv(faults);
      doorfiles::OpenDatabase();
      kor_test::AddEntry(doorfiles::Kor, kor_test::MakeEntry(4, "MINE.ZIP", 1, 1, {"y"}));
      doorfiles::CloseDatabase();
      return 7;
    });
    delete faults;
    EXPECT_EQ(r.code, 7) << r.out;
    EXPECT_EQ(r.out, "");
    ExpectNoNewNames();
    ExpectSoundCatalogue(2);
  }
}

TEST_F(CreationTest, AHeldCreationFileIsWaitedForTwentyAttempts) {
  // Another run holds the creation file (an open in compatibility mode) for
  // good, or lets it go before the 5th attempt; KOR.DAT is absent, or there
  // already and the other run is still opening it.
  for (bool present : {false, true}) {
    for (int releaseAt : {0, 5}) {
      SCOPED_TRACE(std::string(present ? "KOR.DAT there" : "no KOR.DAT") + ", released at " +
                   std::to_string(releaseAt));
      for (const char* f : kAllNames) std::remove(f);
      if (present) OpenAndClose();
      const std::string before = ReadFileBytes("KOR.DAT");
      auto r = RunInChild([&] {
        platform::Env* real = platform::CurrentEnv();
        platform::Handle held = platform::kNoHandle;
        if (real->Create("KO$.LCK", &held) != 0) return 90;
        CreationFileHook* hook =
            new CreationFileHook(releaseAt, [real, &held] { real->Close(held); });
        platform::SetEnv(hook);
        doorfiles::OpenDatabase();
        doorfiles::CloseDatabase();
        // Open attempts of the creation file, and the counter of the loop.
        return hook->attempts() == releaseAt && dbaccess::AttemptCount == releaseAt ? 7 : 8;
      });
      if (releaseAt == 0) {
        EXPECT_EQ(r.code, base::kExitCatalogueBusy);
        EXPECT_NE(r.out.find("BTree error #:  10355:  A lock prevents the operation\n"
                             "File Block Still Locked After 20 trys.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(PathExists("KOR.DAT"), present);
        EXPECT_EQ(ReadFileBytes("KOR.DAT"), before);
        EXPECT_FALSE(PathExists("KOR.IX") && !present);
      } else {
        EXPECT_EQ(r.code, 7) << r.out;
        EXPECT_EQ(r.out, "");
        ExpectSoundCatalogue(0);
      }
      ExpectNoNewNames();
    }
  }
}

TEST_F(CreationTest, AnyOtherFailureIsReportedWithTheCodeOfTheDosLayer) {
  struct Case {
    const char* what;
    platform::FaultOp op;
    int nth;
    int dosError;
    const char* line;
  };
  const Case cases[] = {
      {"creation file", platform::FaultOp::kCreate, 1, platform::kDosAccessDenied,
       "BTree error #:  10140:  Access not possible, undefined error\n"},
      {"old index", platform::FaultOp::kDelete, 1, platform::kDosAccessDenied,
       "BTree error #:  10140:  Access not possible, undefined error\n"},
      {"new data file", platform::FaultOp::kCreate, 2, platform::kDosTooManyOpenFiles,
       "BTree error #:   9901:  Too many open files\n"},
      {"first move", platform::FaultOp::kRename, 1, platform::kDosAccessDenied,
       "BTree error #:  10140:  Access not possible, undefined error\n"},
      {"last move", platform::FaultOp::kRename, 2, platform::kDosWriteFault,
       "BTree error #:  10075:  File write error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : kAllNames) std::remove(f);
    platform::FaultEnv* faults = new platform::FaultEnv(platform::CurrentEnv());
    faults->FailNth(c.op, c.nth, c.dosError);
    auto r = OpenAndClose(faults);
    delete faults;
    EXPECT_EQ(r.code, base::kExitDatabaseError);
    EXPECT_NE(r.out.find(std::string(c.line) + "Unable to create file block.\n"),
              std::string::npos)
        << r.out;
    // The next run makes the catalogue.
    r = OpenAndClose();
    EXPECT_EQ(r.code, 7) << r.out;
    ExpectNoNewNames();
    ExpectSoundCatalogue(0);
  }
}

TEST_F(CreationTest, AMissingDatabaseDirectoryMakesNothing) {
  WriteFileBytes("KORBILD.DAT", test_support::DoorConfigBytes(0, "NOSUCH\\"));
  auto r = OpenAndClose();
  std::remove("KORBILD.DAT");
  EXPECT_EQ(r.code, base::kExitDatabaseError);
  EXPECT_NE(r.out.find("BTree error #:   9903:  File not found\n"
                       "Unable to open file block.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(dir_.EntryCount(), 0);  // nothing made anywhere
}

}  // namespace
