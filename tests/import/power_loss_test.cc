// The main job against power loss, single-user and in network modes 1 and
// 2: a fresh import, a re-import that updates every entry in place and
// fills a second area, and a REMOVE AREA, each of a few hundred entries, cut
// at every cut point of the fault layer in power-loss mode (every write
// since each file's last commit lost; then random subsets of them kept).
// After the cut the catalogue is either refused as left modified, and the
// rebuild gives one that passes the check, or it opens clean, holds every
// entry whose status line was printed before the cut, and equals a
// catalogue that the uninterrupted run passed through (in the network
// modes: one it left at an unlock).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>

#include "import/period.h"
#include "import/remove.h"
#include "platform/disk_cache.h"
#include "support/kor_support.h"
#include "tools/rebuild.h"

namespace {

using kor_test::ChildResult;
using kor_test::CountOf;
using kor_test::KorTest;
using kor_test::ListingLine;
using kor_test::RunInChild;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

constexpr int kEntries = 300;     // of the fresh import, updated by the re-import
constexpr int kSecondArea = 100;  // new entries of the re-import's second area

// The network mode of the door (KORBILD.DAT) the jobs run in.
uint8_t g_netMode = 0;
// Entries a locked period stores or removes on a networked door.
constexpr int kEntriesPerPeriod = 16;

// An entry as the catalogue shows it.
using Shown = std::tuple<uint16_t, std::string, int32_t, int32_t, std::vector<std::string>>;

std::string Name(int i) { return "F" + std::to_string(i * 37 % 1000) + ".ZIP"; }

// The listing of the fresh import (area 3), and that of the re-import: the
// same names with other sizes and descriptions, then an area break and the
// entries of the next area (4). Every fifth entry has continuation lines.
std::string FreshListing() {
  std::string s;
  for (int i = 0; i < kEntries; ++i) {
    s += ListingLine(Name(i), 1000 + i, "07/05/94", "first text " + std::to_string(i)) + "\r\n";
    if (i % 5 == 0) s += kor_test::Continuation("more of " + std::to_string(i)) + "\r\n";
  }
  return s;
}
std::string ReimportListing() {
  std::string s;
  for (int i = 0; i < kEntries; ++i) {
    s += ListingLine(Name(i), 5000 + i, "08/06/95", "second text " + std::to_string(i)) + "\r\n";
    if (i % 5 == 1) {
      s += kor_test::Continuation("now longer " + std::to_string(i)) + "\r\n";
      s += kor_test::Continuation("and longer") + "\r\n";
    }
  }
  s += "\r\n";
  for (int i = 0; i < kSecondArea; ++i)
    s += ListingLine("S" + std::to_string(i) + ".ARJ", 70 + i, "09/07/96", "second area") + "\r\n";
  return s;
}

std::vector<Shown> Contents(const std::vector<tools::CatalogueEntry>& entries) {
  std::vector<Shown> out;
  for (const auto& e : entries)
    out.emplace_back(e.area, e.name, e.size, e.date, tools::ShownDescription(e));
  std::sort(out.begin(), out.end());
  return out;
}

// A digest of a catalogue's contents, to compare it with the many the run
// passed through.
uint64_t Digest(const std::vector<Shown>& contents) {
  std::string s;
  for (const Shown& e : contents) {
    s += std::to_string(std::get<0>(e)) + "|" + std::get<1>(e) + "|" +
         std::to_string(std::get<2>(e)) + "|" + std::to_string(std::get<3>(e));
    for (const std::string& l : std::get<4>(e)) s += "|" + l;
    s += "\n";
  }
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

enum class Job { kFresh, kReimport, kRemove };
const char* JobName(Job j) {
  return j == Job::kFresh ? "fresh import" : j == Job::kReimport ? "re-import" : "REMOVE AREA";
}

// How the cuts of one run ended.
struct Ending {
  int cuts = 0;
  int refusedRebuilt = 0;  // refused as left modified; rebuilt and sound
  int cleanBefore = 0;     // opened clean as before the job
  int cleanAfter = 0;      // opened clean as after the job
  int cleanBetween = 0;    // opened clean as after some of its entries
  int noCatalogue = 0;     // the creation was cut off: no KOR.DAT yet
  std::string Line() const {
    return std::to_string(cuts) + " cut points: " + std::to_string(refusedRebuilt) +
           " refused as left modified and rebuilt, " + std::to_string(cleanBefore) +
           " clean as before the run, " + std::to_string(cleanAfter) +
           " clean as after it, " + std::to_string(cleanBetween) + " clean in between, " +
           std::to_string(noCatalogue) + " without a catalogue (creation cut off)";
  }
};

class PowerLossTest : public KorTest {
 protected:
  void SetUp() override {
    KorTest::SetUp();
    WriteFileBytes("fresh.lst", FreshListing());
    WriteFileBytes("again.lst", ReimportListing());
  }

  // Runs the job in a child on the files as they are. With a power loss
  // (mode not kNone) after n cut points, the child ends at the crash (exit
  // code 8) with what it had printed.
  // With belowCache, the fault layer sits below a small disk cache of the
  // job's own: the cut falls between the cache's write-backs, and what the
  // cache still held is lost with the process.
  static ChildResult RunJob(Job job, platform::PowerLoss mode = platform::PowerLoss::kNone,
                            int n = 0, uint32_t seed = 0, bool belowCache = false) {
    return RunInChild([=] {
      WriteFileBytes("KORBILD.DAT", test_support::DoorConfigBytes(g_netMode));
      if (mode != platform::PowerLoss::kNone) {
        // Lives to the end of the child.
        platform::FaultEnv* faults = new platform::FaultEnv(
            belowCache ? platform::DefaultEnv() : platform::CurrentEnv());
        faults->SkipSync(true);
        faults->OnCrash([] {
          std::fflush(nullptr);
          _exit(8);
        });
        if (belowCache) {
          // Small, so that evictions and the limit of changes come all the
          // time, not only the write-backs of the commits and the close.
          platform::CachingEnv::Options small;
          small.blocks = 6;
          small.dirtyLimit = 2 * platform::kDiskCacheBlockSize;
          platform::SetEnv(new platform::CachingEnv(faults, small));
        } else
          platform::SetEnv(faults);
        faults->PowerLossAfter(n, mode, seed, platform::kCutEvery);
      }
      driver::ResetRunState();
      import::ResetParser();
      // Periods of a few entries each, so that the runs pass many unlocks.
      import::PeriodEntryLimit = kEntriesPerPeriod;
      if (job == Job::kRemove) {
        import::RemoveCommand({"REMOVE", "AREA", "3"});
      } else {
        doorfiles::OpenDatabase();
        doorfiles::CurrentDirType = kor_test::ListingType();
        driver::MultiArea = job == Job::kReimport;
        driver::BaseArea = driver::CurrentArea = 3;
        driver::TodayNumber =
            static_cast<uint16_t>(util::DateTextToDayNumber(util::TodayText()));
        platform::TextFile file;
        if (platform::TextOpen(&file, job == Job::kFresh ? "fresh.lst" : "again.lst") != 0)
          return 99;
        import::ImportListing(&file);
        platform::TextClose(&file);
        doorfiles::CloseDatabase();
      }
      engine::EngineExit();
      return 0;
    });
  }
  // The engine of the checks: on a networked door as a station of its own
  // (its dialog file's station area is sized for 250 stations).
  void StartEngine() {
    if (g_netMode == 0) return KorTest::StartEngine();
    platform::DeclareStation(250);  // mode 1's connection number
    engine::StationNumber = 250;
    engine::EngineInit(g_netMode, 0x40000000);
    engine::VarBufferAlloc(512);
  }
  static int StatusLines(const std::string& out) {
    return CountOf(out, ": Added") + CountOf(out, ": Duplicate, Updated") +
           CountOf(out, "Deleted ");
  }
  std::vector<Shown> Read() {
    StartEngine();
    std::vector<tools::CatalogueEntry> entries;
    auto problems = kor_test::CheckKor(&entries);
    engine::EngineExit();
    EXPECT_TRUE(problems.empty()) << kor_test::Joined(problems);
    return Contents(entries);
  }
  // A catalogue the uninterrupted job passes through, and how many status
  // lines it had printed by then.
  struct State {
    std::vector<Shown> shown;
    int reported = 0;
  };
  // The catalogues the uninterrupted job passes through, in order. An entry
  // with continuation lines is stored twice: first with its file line's
  // description only (its status line printed), then whole.
  std::vector<State> Passage(Job job, const std::vector<Shown>& before,
                             const std::vector<Shown>& after) {
    std::vector<State> states{{before, 0}};
    std::vector<Shown> now = before;
    int reported = 0;
    auto replace = [&](const Shown& e) {
      auto it = std::find_if(now.begin(), now.end(), [&](const Shown& x) {
        return std::get<0>(x) == std::get<0>(e) && std::get<1>(x) == std::get<1>(e);
      });
      if (it != now.end()) now.erase(it);
      now.push_back(e);
      std::sort(now.begin(), now.end());
    };
    auto store = [&](const Shown& e) {
      ++reported;
      if (std::get<4>(e).size() > 1) {
        Shown first = e;
        std::get<4>(first).resize(1);
        replace(first);
        states.push_back({now, reported});
      }
      replace(e);
      states.push_back({now, reported});
    };
    auto find = [&](uint16_t area, const std::string& name) {
      for (const Shown& e : after)
        if (std::get<0>(e) == area && std::get<1>(e) == name) return e;
      ADD_FAILURE() << name << " not in the result";
      return Shown();
    };
    if (job == Job::kFresh || job == Job::kReimport) {
      for (int i = 0; i < kEntries; ++i) store(find(3, Name(i)));
      if (job == Job::kReimport) {
        for (int i = 0; i < kSecondArea; ++i) store(find(4, "S" + std::to_string(i) + ".ARJ"));
      }
    } else {
      // In the order of key 1 (the run walks it), as the catalogue before
      // the job lists area 3.
      StartEngine();
      engine::Fileblock f = nullptr;
      int16_t code = 0;
      std::vector<tools::CatalogueEntry> area3;
      if (tools::OpenCatalogueForReading("KOR", f, &code) == tools::OpenOutcome::kOpen) {
        tools::ReadCatalogue(f, 3, &area3);
        engine::FileblockClose(f);
      }
      engine::EngineExit();
      for (const auto& e : area3) {
        auto it = std::find_if(now.begin(), now.end(), [&](const Shown& x) {
          return std::get<0>(x) == 3 && std::get<1>(x) == e.name;
        });
        if (it != now.end()) now.erase(it);
        states.push_back({now, ++reported});
      }
    }
    EXPECT_TRUE(states.back().shown == after) << JobName(job);
    return states;
  }

  // What one cut left, as judged here: the ending (an Ending field) or a
  // problem ("" when none).
  enum Judged { kRefusedRebuilt, kCleanBefore, kCleanAfter, kCleanBetween, kNoCatalogue };
  // A state's digest and the status lines printed by then.
  using Digested = std::pair<uint64_t, int>;
  Judged Judge(Job job, int printed, const std::vector<Digested>& states, std::string* problem) {
    if (!PathExists("KOR.DAT")) {
      if (job != Job::kFresh || printed != 0)
        *problem = "no KOR.DAT after " + std::to_string(printed) + " status lines";
      return kNoCatalogue;
    }
    // A dialog file shorter than a station area's first 3 bytes (created,
    // its first byte or its station area not yet written) holds nothing;
    // the next station's open writes its station area, this read-only one
    // cannot.
    if (PathExists("KOR.DIA") && ReadFileBytes("KOR.DIA").size() < 3) std::remove("KOR.DIA");
    engine::Fileblock f = nullptr;
    int16_t code = 0;
    const tools::OpenOutcome outcome = tools::OpenCatalogueForReading("KOR", f, &code);
    if (outcome == tools::OpenOutcome::kOpen) {
      std::vector<std::string> problems;
      if (!tools::CheckCatalogue(f, &problems)) *problem = "opened clean, " + kor_test::Joined(problems);
      std::vector<tools::CatalogueEntry> entries;
      tools::ReadCatalogue(f, -1, &entries);
      engine::FileblockClose(f);
      const uint64_t now = Digest(Contents(entries));
      for (size_t k = 0; k < states.size(); ++k)
        if (states[k].first == now && states[k].second >= printed)
          return k == 0 ? kCleanBefore : k + 1 == states.size() ? kCleanAfter : kCleanBetween;
      *problem = "opened clean with " + std::to_string(entries.size()) + " entries after " +
                 std::to_string(printed) + " status lines: no catalogue the run passed through";
      return kCleanBetween;
    }
    if (outcome != tools::OpenOutcome::kLeftModified) {
      *problem = "open outcome " + std::to_string(static_cast<int>(outcome)) + ", code " +
                 std::to_string(code);
      return kRefusedRebuilt;
    }
    tools::RebuildReport report;
    if (tools::RebuildCatalogue("KOR", &report, &code) != tools::RebuildOutcome::kRebuilt) {
      *problem = "the rebuild failed with " + std::to_string(code);
      return kRefusedRebuilt;
    }
    auto problems = kor_test::CheckKor();
    if (!problems.empty()) *problem = "after the rebuild: " + kor_test::Joined(problems);
    return kRefusedRebuilt;
  }

  // One job cut at every cut point in power-loss mode, starting each time
  // from the files startDat and startIx (none for the fresh import). The cut
  // points are shared out among worker processes, each in a directory of
  // its own.
  Ending CutEveryPoint(Job job, platform::PowerLoss mode, const std::string& startDat,
                       const std::string& startIx, const std::vector<Digested>& states,
                       bool belowCache) {
    constexpr int kWorkers = 6;
    int fds[kWorkers][2];
    pid_t pids[kWorkers];
    std::fflush(nullptr);
    for (int w = 0; w < kWorkers; ++w) {
      if (pipe(fds[w]) != 0) ADD_FAILURE() << "pipe";
      pids[w] = fork();
      if (pids[w] != 0) {
        close(fds[w][1]);
        continue;
      }
      close(fds[w][0]);
      const std::string dir = "worker" + std::to_string(w);
      mkdir(dir.c_str(), 0777);
      if (chdir(dir.c_str()) != 0) _exit(1);
      WriteFileBytes("fresh.lst", FreshListing());
      WriteFileBytes("again.lst", ReimportListing());
      // The checks and rebuilds here need not wait for the disk either.
      platform::ScopedFaultEnv noSync;
      noSync->SkipSync(true);
      std::string report;
      for (int n = w;; n += kWorkers) {
        // Every run alike (the creation file too: its create is a cut point).
        for (const char* f :
             {"KOR.DAT", "KOR.IX", "KOR.DIA", "KOR.IXO", "KO$.DAT", "KO$.IX", "KO$.LCK"})
          std::remove(f);
        if (!startDat.empty()) {
          WriteFileBytes("KOR.DAT", startDat);
          WriteFileBytes("KOR.IX", startIx);
        }
        ChildResult r = RunJob(job, mode, n, static_cast<uint32_t>(n) * 7919u + 1, belowCache);
        if (r.code != 8) {
          report += "end " + std::to_string(n) + " " + std::to_string(r.code) + "\n";
          break;
        }
        StartEngine();
        std::string problem;
        const Judged j = Judge(job, StatusLines(r.out), states, &problem);
        engine::EngineExit();
        report += std::to_string(n) + " " + std::to_string(j) + "\n";
        if (!problem.empty()) {
          report += "problem at cut point " + std::to_string(n + 1) + ": " + problem + "\n";
          break;
        }
      }
      if (write(fds[w][1], report.data(), report.size()) != static_cast<ssize_t>(report.size()))
        _exit(2);
      _exit(0);
    }
    Ending ending;
    ending.cuts = -1;
    for (int w = 0; w < kWorkers; ++w) {
      std::string text;
      char buf[4096];
      ssize_t got;
      while ((got = read(fds[w][0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
      close(fds[w][0]);
      int status = 0;
      waitpid(pids[w], &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker " << w;
      size_t at = 0;
      while (at < text.size()) {
        size_t nl = text.find('\n', at);
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        int n = 0, j = 0;
        if (line.compare(0, 8, "problem ") == 0) {
          ADD_FAILURE() << JobName(job) << ": " << line;
        } else if (std::sscanf(line.c_str(), "end %d %d", &n, &j) == 2) {
          EXPECT_EQ(j, 0) << JobName(job) << ": the run without a cut failed";
          if (ending.cuts < 0 || n < ending.cuts) ending.cuts = n;
        } else if (std::sscanf(line.c_str(), "%d %d", &n, &j) == 2) {
          int* field[] = {&ending.refusedRebuilt, &ending.cleanBefore, &ending.cleanAfter,
                          &ending.cleanBetween, &ending.noCatalogue};
          if (j >= 0 && j < 5) ++*field[j];
        }
      }
    }
    return ending;
  }

  void ProveJob(Job job, const std::string& startDat, const std::string& startIx,
                std::string* endDat, std::string* endIx, bool belowCache = false) {
    std::vector<Shown> before;
    if (!startDat.empty()) before = Read();
    auto r = RunJob(job);
    ASSERT_EQ(r.code, 0) << r.out;
    const std::vector<Shown> after = Read();
    *endDat = ReadFileBytes("KOR.DAT");
    *endIx = ReadFileBytes("KOR.IX");
    // Back to the start for the passage of a removal (it reads the start).
    if (job == Job::kRemove) {
      WriteFileBytes("KOR.DAT", startDat);
      WriteFileBytes("KOR.IX", startIx);
    }
    std::vector<Digested> states;
    for (const auto& state : Passage(job, before, after))
      states.emplace_back(Digest(state.shown), state.reported);
    for (platform::PowerLoss mode : {platform::PowerLoss::kDropAll, platform::PowerLoss::kDropRandom}) {
      Ending e = CutEveryPoint(job, mode, startDat, startIx, states, belowCache);
      std::printf("%s%s, power loss (%s): %s\n", JobName(job),
                  belowCache ? " below the disk cache" : "",
                  mode == platform::PowerLoss::kDropAll ? "every uncommitted write lost"
                                                        : "random subsets kept",
                  e.Line().c_str());
      // Below the cache the cut points are its write-backs, far fewer.
      EXPECT_GT(e.cuts, belowCache ? 5 : kEntries);
      EXPECT_GT(e.refusedRebuilt, 0);
      if (HasFailure()) return;
    }
  }

  // The three jobs in turn, each on the files the one before left.
  void ProveAllJobs(bool belowCache) {
    std::string dat1, ix1, dat2, ix2, dat3, ix3;
    ProveJob(Job::kFresh, "", "", &dat1, &ix1, belowCache);
    if (HasFailure()) return;
    WriteFileBytes("KOR.DAT", dat1);
    WriteFileBytes("KOR.IX", ix1);
    ProveJob(Job::kReimport, dat1, ix1, &dat2, &ix2, belowCache);
    if (HasFailure()) return;
    WriteFileBytes("KOR.DAT", dat2);
    WriteFileBytes("KOR.IX", ix2);
    ProveJob(Job::kRemove, dat2, ix2, &dat3, &ix3, belowCache);
  }
};

TEST_F(PowerLossTest, FreshImportReimportAndRemoveAreaAtEveryCutPoint) {
  ProveAllJobs(false);
}

// The same with the power loss below a disk cache of six blocks of the
// job's own: the cut points are its write-backs (and commits, creates,
// renames, deletes, directory syncs), and a cut also loses what the cache
// held.
TEST_F(PowerLossTest, FreshImportReimportAndRemoveAreaBelowTheDiskCache) {
  if (!platform::DiskCacheOn()) GTEST_SKIP() << "it brings its own cache";
  ProveAllJobs(true);
}

// The same jobs on a networked door, in locked periods of a few entries: the
// data and index files bypass the disk cache there, so the cut points are
// the program's own calls.
class NetworkPowerLossTest : public PowerLossTest, public ::testing::WithParamInterface<int> {
 protected:
  void TearDown() override {
    g_netMode = 0;
    PowerLossTest::TearDown();
  }
};

TEST_P(NetworkPowerLossTest, FreshImportReimportAndRemoveAreaAtEveryCutPoint) {
  if (!platform::DiskCacheOn())
    GTEST_SKIP() << "the networked files bypass the disk cache: the same run as with it";
  g_netMode = static_cast<uint8_t>(GetParam());
  ProveAllJobs(true);
}

INSTANTIATE_TEST_SUITE_P(Modes, NetworkPowerLossTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "Mode" + std::to_string(i.param);
                         });

}  // namespace
