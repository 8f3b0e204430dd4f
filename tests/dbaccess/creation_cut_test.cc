// The creation of the catalogue cut off at every point: a crash or a power
// loss at each cut point of the fault layer (every write, commit, create,
// rename, delete and directory sync), and a real process stopped before each
// platform call and killed with SIGKILL. Then the next run imports a listing
// normally into a catalogue that passes the check and has its header record
// (made by that run, or found complete). And two runs that create the
// catalogue at the same moment leave one catalogue, never two or a mixed one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/exit_codes.h"
#include "support/kor_support.h"

namespace {

using kor_test::ChildResult;
using kor_test::KorTest;
using kor_test::RunInChild;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

const auto& kAllNames = kor_test::kCatalogueFileNames;

// What a cut-off creation left, seen from the next run.
struct Tally {
  int cuts = 0;           // cut points (or platform calls) of the creation
  int complete = 0;       // the catalogue was there, complete
  int nothing = 0;        // no KOR.DAT: the next run created it
  int fatal = 0;          // the cut-off run ended in the fatal report
  std::string Line() const {
    return std::to_string(cuts) + " cut points: " + std::to_string(complete) +
           " left the complete catalogue, " + std::to_string(nothing) +
           " left no KOR.DAT (the next run created it)";
  }
};

class CreationCutTest : public KorTest {
 protected:
  void SetUp() override {
    KorTest::SetUp();
    WriteFileBytes("files.lst", kor_test::ListingLine("ONE.ZIP", 100, "01-02-95", "one") +
                                    "\r\n" +
                                    kor_test::ListingLine("TWO.ZIP", 200, "01-03-95", "two") +
                                    "\r\n");
  }
  static void Clear() {
    for (const char* f : kAllNames) std::remove(f);
  }
  // After the cut: what lies there, then the next run imports the listing;
  // the catalogue passes the check, has its header record in record 1 and
  // holds the listing's two entries; no file of the new names is left.
  void NextRunImports(Tally* tally, const std::string& trace) {
    SCOPED_TRACE(trace);
    if (PathExists("KOR.DAT")) {
      // Never a KOR.DAT that is not a complete catalogue.
      StartEngine();
      auto problems = kor_test::CheckKor();
      engine::EngineExit();
      EXPECT_TRUE(problems.empty()) << kor_test::Joined(problems);
      EXPECT_TRUE(PathExists("KOR.IX"));
      ++tally->complete;
    } else {
      ++tally->nothing;
    }
    auto r = kor_test::ImportInChild("files.lst", kor_test::ListingType(), 3);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "ONE.ZIP     : Added\nTWO.ZIP     : Added\n") << r.out;
    for (const char* f : {"KO$.DAT", "KO$.IX", "KO$.DIA", "KOR.DIA"})
      EXPECT_FALSE(PathExists(f)) << f;
    StartEngine();
    std::vector<tools::CatalogueEntry> entries;
    auto problems = kor_test::CheckKor(&entries);
    engine::EngineExit();
    EXPECT_TRUE(problems.empty()) << kor_test::Joined(problems);
    EXPECT_EQ(entries.size(), 2u);
    const std::string dat = ReadFileBytes("KOR.DAT");
    ASSERT_GE(dat.size(), 256u);
    EXPECT_TRUE(
        doorfiles::IsHeaderRecord(reinterpret_cast<const uint8_t*>(dat.data()) + 128, 122));
  }
  // Cuts the creation at every cut point in turn (a crash, or a power loss
  // of the kind with the seed).
  Tally CutEveryPoint(platform::PowerLoss mode, uint32_t seed) {
    Tally tally;
    for (int n = 0;; ++n) {
      Clear();
      auto r = RunInChild([&] {
        platform::FaultEnv* faults = new platform::FaultEnv(platform::CurrentEnv());
        faults->SkipSync(true);
        if (mode == platform::PowerLoss::kNone)
          faults->CrashAfter(n, platform::kCutEvery);
        else
          faults->PowerLossAfter(n, mode, seed, platform::kCutEvery);
        platform::SetEnv(faults);
        doorfiles::OpenDatabase();
        doorfiles::CloseDatabase();
        return faults->crashed() ? 8 : 7;
      });
      if (r.code == 7) {
        tally.cuts = n;
        break;
      }
      // The run went on after the cut and failed through the fatal report.
      const bool fatal =
          r.code == base::kExitDatabaseError || r.code == base::kExitCatalogueDamaged;
      if (fatal) ++tally.fatal;
      EXPECT_TRUE(r.code == 8 || fatal) << r.code << r.out;
      NextRunImports(&tally, "cut at point " + std::to_string(n + 1));
      if (HasFailure() || n > 500) break;
    }
    return tally;
  }
};

TEST_F(CreationCutTest, ACrashAtEveryCutPointOfTheCreation) {
  Tally t = CutEveryPoint(platform::PowerLoss::kNone, 0);
  std::printf("creation, crash: %s\n", t.Line().c_str());
  EXPECT_GE(t.cuts, 15);
  EXPECT_GE(t.complete, 1);  // at the last sync: the catalogue is in place
  EXPECT_GE(t.nothing, 10);
}

TEST_F(CreationCutTest, APowerLossAtEveryCutPointOfTheCreation) {
  Tally all = CutEveryPoint(platform::PowerLoss::kDropAll, 0);
  std::printf("creation, power loss (all lost): %s\n", all.Line().c_str());
  EXPECT_GE(all.cuts, 15);
  // What was not synced is lost: the catalogue is there only after the sync
  // of its last move (then the close of the open catalogue writes once more).
  EXPECT_EQ(all.complete, 1);
  Tally some;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    Tally t = CutEveryPoint(platform::PowerLoss::kDropRandom, seed);
    some.cuts += t.cuts;
    some.complete += t.complete;
    some.nothing += t.nothing;
  }
  std::printf("creation, power loss (random subsets, 4 seeds): %s\n", some.Line().c_str());
  EXPECT_GE(some.complete, 1);
}

// A real process stopped before its nth platform call (from the start of
// OpenDatabase: KORBILD.DAT, the look for KOR.DAT, the creation file, the
// creation, the open) and killed with SIGKILL.
TEST_F(CreationCutTest, AProcessKilledBeforeEachPlatformCallOfTheCreation) {
  Tally tally;
  for (int n = 1;; ++n) {
    Clear();
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      platform::FaultEnv* faults = new platform::FaultEnv(platform::CurrentEnv());
      faults->BeforeNthCall(n, [] { raise(SIGSTOP); });
      platform::SetEnv(faults);
      doorfiles::OpenDatabase();
      _exit(7);  // the catalogue is open: the creation is over
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 7);
      tally.cuts = n - 1;
      break;
    }
    ASSERT_TRUE(WIFSTOPPED(status));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    NextRunImports(&tally, "killed before call " + std::to_string(n));
    if (HasFailure() || n > 1000) break;
  }
  std::printf("creation, SIGKILL before each platform call: %s\n", tally.Line().c_str());
  EXPECT_GE(tally.cuts, 40);
  EXPECT_GE(tally.complete, 1);
}

// Two runs create the catalogue at the same moment: the first is stopped
// before each of its platform calls in turn while the second runs from
// start to end (import and close); then the first goes on. In every network
// mode: one creation wins, the other run uses that catalogue or is refused
// (the first holds it), and the catalogue is one, sound, with one header.
TEST_F(CreationCutTest, TwoRunsThatCreateAtTheSameMomentLeaveOneCatalogue) {
  WriteFileBytes("other.lst", kor_test::ListingLine("B1.ZIP", 1, "01-02-95", "b") + "\r\n" +
                                  kor_test::ListingLine("B2.ZIP", 2, "01-02-95", "b") + "\r\n");
  for (uint8_t mode : {0, 1, 2}) {
    WriteFileBytes("KORBILD.DAT", test_support::DoorConfigBytes(mode));
    int bothStored = 0, secondRefused = 0, rounds = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", first stopped before call " +
                   std::to_string(n));
      Clear();
      std::fflush(nullptr);
      char outName[] = "/tmp/lmfirst.XXXXXX";
      int outFd = mkstemp(outName);
      ASSERT_GE(outFd, 0);
      pid_t first = fork();
      ASSERT_GE(first, 0);
      if (first == 0) {
        dup2(outFd, 1);
        platform::FaultEnv* faults = new platform::FaultEnv(platform::CurrentEnv());
        faults->BeforeNthCall(n, [] { raise(SIGSTOP); });
        platform::SetEnv(faults);
        driver::ResetRunState();
        import::ResetParser();
        doorfiles::OpenDatabase();
        doorfiles::CurrentDirType = kor_test::ListingType();
        driver::BaseArea = driver::CurrentArea = 3;
        driver::TodayNumber =
            static_cast<uint16_t>(util::DateTextToDayNumber(util::TodayText()));
        platform::TextFile file;
        if (platform::TextOpen(&file, "files.lst") != 0) _exit(99);
        import::ImportListing(&file);
        platform::TextClose(&file);
        doorfiles::CloseDatabase();
        std::fflush(nullptr);
        _exit(7);
      }
      int status = 0;
      ASSERT_EQ(waitpid(first, &status, WUNTRACED), first);
      const bool stopped = WIFSTOPPED(status);
      ChildResult second;
      if (stopped) {
        second = kor_test::ImportInChild("other.lst", kor_test::ListingType(), 4);
        kill(first, SIGCONT);
        ASSERT_EQ(waitpid(first, &status, 0), first);
      }
      close(outFd);
      const std::string firstOut = ReadFileBytes(outName);
      unlink(outName);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 7) << firstOut;
      if (!stopped) break;  // the first run made fewer calls than n
      ++rounds;
      EXPECT_EQ(firstOut, "ONE.ZIP     : Added\nTWO.ZIP     : Added\n") << firstOut;
      const bool secondStored = second.out.find("B1.ZIP      : Added") != std::string::npos;
      if (secondStored) {
        ++bothStored;
        EXPECT_EQ(second.out, "B1.ZIP      : Added\nB2.ZIP      : Added\n");
      } else {
        ++secondRefused;
        EXPECT_EQ(second.out.find("Added"), std::string::npos) << second.out;
        const bool refused =
            second.out.find("Unable to open file block.") != std::string::npos ||
            second.out.find("File Block Still Locked After 20 trys.") != std::string::npos ||
            second.out.find("Another LISTMILL is working on") != std::string::npos;
        EXPECT_TRUE(refused) << second.out;
      }
      for (const char* f : {"KO$.DAT", "KO$.IX", "KO$.DIA"}) EXPECT_FALSE(PathExists(f)) << f;
      // Opened as another station of the door opens it.
      engine::StationNumber = 250;
      engine::EngineInit(mode == 0 ? 0 : 2, 0x40000000);
      std::vector<tools::CatalogueEntry> entries;
      engine::Fileblock f = nullptr;
      engine::FileblockOpen(f, engine::FileblockName("KOR"), mode == 0, false, false,
                            mode != 0);
      ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
      ASSERT_TRUE(engine::VarBufferAlloc(f));
      std::vector<std::string> problems;
      EXPECT_TRUE(tools::CheckCatalogue(f, &problems)) << kor_test::Joined(problems);
      tools::ReadCatalogue(f, -1, &entries);
      engine::FileblockClose(f);
      engine::EngineExit();
      EXPECT_EQ(entries.size(), secondStored ? 4u : 2u);
      const std::string dat = ReadFileBytes("KOR.DAT");
      ASSERT_GE(dat.size(), 256u);
      EXPECT_TRUE(
          doorfiles::IsHeaderRecord(reinterpret_cast<const uint8_t*>(dat.data()) + 128, 122));
      if (HasFailure() || n > 1000) break;
    }
    std::printf("two runs at once, mode %d: %d interleavings, the second stored in %d, "
                "refused in %d\n",
                mode, rounds, bothStored, secondRefused);
    EXPECT_GE(rounds, 40);
    EXPECT_GE(bothStored, 1);
    EXPECT_GE(secondRefused, 1);
  }
  std::remove("KORBILD.DAT");
}

}  // namespace
