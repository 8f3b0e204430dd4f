// A re-import that changes every entry's number of continuation lines (some
// grow, some shrink), cut at every write-back of a small disk cache, as a
// killed process leaves the files (what the cache still held is lost), and
// then again as a power loss leaves them (random parts of what was written
// since the last commit lost too). After each cut the catalogue is rebuilt:
// it passes the check, and
// - after a kill every entry that was there before the run is there in its
//   old version or in one the run stored (the version of its line, or the
//   whole entry with its continuation lines), and every entry the run
//   reported is there in the version reported or the whole one;
// - after a power loss every entry from before the run is there (perhaps
//   cut: the rebuild keeps what the head holds of a broken chain).
// Then the same re-import, run again without a cut, gives the catalogue of
// the uninterrupted run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>

#include "platform/disk_cache.h"
#include "support/kor_support.h"
#include "tools/rebuild.h"

namespace {

using kor_test::ChildResult;
using kor_test::KorTest;
using kor_test::ListingLine;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

// Enough entries for a data file of several cache blocks (128 records of
// 128 bytes each), so that a small cache evicts and writes back all the
// time.
constexpr int kEntries = 400;
// The cut points are shared out among test cases that ctest runs side by
// side.
constexpr int kShards = 4;

std::string Name(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "K%03d.ZIP", i);
  return b;
}
int OldMore(int i) { return i % 4; }
// Never the old number: one or two more, modulo 4.
int NewMore(int i) { return (i % 4 + 1 + i % 2) % 4; }

std::string Listing(bool second) {
  std::string s;
  for (int i = 0; i < kEntries; ++i) {
    const std::string tag = second ? "new " : "old ";
    s += ListingLine(Name(i), (second ? 5000 : 1000) + i, second ? "08/06/95" : "07/05/94",
                     tag + "text of " + std::to_string(i)) +
         "\r\n";
    for (int k = 0; k < (second ? NewMore(i) : OldMore(i)); ++k)
      s += kor_test::Continuation(tag + "line " + std::to_string(k) + " of " +
                                  std::to_string(i)) +
           "\r\n";
  }
  return s;
}

// An entry as the catalogue shows it: size, date, description lines.
using Shown = std::tuple<int32_t, int32_t, std::vector<std::string>>;
using Contents = std::map<std::string, Shown>;  // area 3 by name

enum class Cut { kKill, kPowerLoss };

struct Variant {
  bool powerLoss;
  bool smallCache;
  int shard;
};

void PrintTo(const Variant& v, std::ostream* os) {
  *os << (v.powerLoss ? "power loss" : "kill") << (v.smallCache ? ", small cache" : "")
      << ", shard " << v.shard + 1;
}

class KillStatesTest : public KorTest, public ::testing::WithParamInterface<Variant> {
 protected:
  void SetUp() override {
    KorTest::SetUp();
    WriteFileBytes("first.lst", Listing(false));
    WriteFileBytes("second.lst", Listing(true));
    ASSERT_EQ(kor_test::ImportInChild("first.lst", kor_test::ListingType(), 3).code, 0);
    startDat_ = ReadFileBytes("KOR.DAT");
    startIx_ = ReadFileBytes("KOR.IX");
    before_ = Read();
    ASSERT_EQ(before_.size(), static_cast<size_t>(kEntries));
    ASSERT_EQ(Reimport().code, 0);
    after_ = Read();
    ASSERT_EQ(after_.size(), static_cast<size_t>(kEntries));
  }

  static ChildResult Reimport(Cut cut = Cut::kKill, int n = -1,
                              platform::CachingEnv::Options cache = {}) {
    return kor_test::RunInChild([=] {
      if (n >= 0) {
        // Both live to the end of the child.
        auto* faults = new platform::FaultEnv(platform::DefaultEnv());
        faults->SkipSync(true);
        faults->OnCrash([] {
          std::fflush(nullptr);
          _exit(8);
        });
        platform::SetEnv(new platform::CachingEnv(faults, cache));
        if (cut == Cut::kKill)
          faults->CrashAfter(n, platform::kCutWrite);
        else
          faults->PowerLossAfter(n, platform::PowerLoss::kDropRandom,
                                 static_cast<uint32_t>(n) * 7919u + 3,
                                 platform::kCutWrite | platform::kCutCommit);
      }
      driver::ResetRunState();
      import::ResetParser();
      doorfiles::OpenDatabase();
      doorfiles::CurrentDirType = kor_test::ListingType();
      driver::MultiArea = false;
      driver::BaseArea = driver::CurrentArea = 3;
      driver::TodayNumber = static_cast<uint16_t>(util::DateTextToDayNumber(util::TodayText()));
      platform::TextFile file;
      if (platform::TextOpen(&file, "second.lst") != 0) return 99;
      import::ImportListing(&file);
      platform::TextClose(&file);
      doorfiles::CloseDatabase();
      engine::EngineExit();
      return 0;
    });
  }

  Contents Read() {
    StartEngine();
    std::vector<tools::CatalogueEntry> entries;
    auto problems = kor_test::CheckKor(&entries);
    engine::EngineExit();
    EXPECT_TRUE(problems.empty()) << kor_test::Joined(problems);
    Contents c;
    for (const auto& e : entries)
      c[e.name] = Shown(e.size, e.date, tools::ShownDescription(e));
    return c;
  }

  // The entry as its file line alone stored it (the version its status
  // line reports).
  Shown LineVersion(const std::string& name) const {
    Shown s = after_.at(name);
    std::get<2>(s).resize(1);
    return s;
  }

  // What is wrong with the catalogue one cut left, "" when nothing is.
  std::string Judge(Cut cut, const std::string& out, std::string* how) {
    StartEngine();
    engine::Fileblock f = nullptr;
    int16_t code = 0;
    const tools::OpenOutcome outcome = tools::OpenCatalogueForReading("KOR", f, &code);
    if (outcome == tools::OpenOutcome::kOpen) engine::FileblockClose(f);
    std::string problem;
    if (outcome == tools::OpenOutcome::kLeftModified) {
      *how = "rebuilt";
      tools::RebuildReport report;
      if (tools::RebuildCatalogue("KOR", &report, &code) != tools::RebuildOutcome::kRebuilt)
        problem = "the rebuild failed with " + std::to_string(code);
      rebuildSaid_ = kor_test::Joined(report.problems);
    } else if (outcome != tools::OpenOutcome::kOpen) {
      problem = "open outcome " + std::to_string(static_cast<int>(outcome));
    } else {
      *how = "clean";
    }
    engine::EngineExit();
    if (!problem.empty()) return problem;
    const Contents now = Read();
    if (HasFailure()) return "the catalogue fails the check";
    if (*how == "clean" && now != before_ && now != after_)
      return "clean, but neither as before nor as after the run";
    for (const auto& [name, old] : before_) {
      auto found = now.find(name);
      if (found == now.end()) return name + " is lost";
      if (cut == Cut::kPowerLoss) continue;
      const Shown& v = found->second;
      const bool reported = out.find(name + std::string(12 - name.size(), ' ') +
                                     ": Duplicate, Updated") != std::string::npos;
      if (v == after_.at(name) || v == LineVersion(name)) continue;
      if (v == old && !reported) continue;
      std::string shown = std::to_string(std::get<0>(v));
      for (const std::string& l : std::get<2>(v)) shown += " | " + l;
      return name + (reported ? " was reported but is" : " is") + " neither " +
             (reported ? "" : "old, ") + "new nor as its line: " + shown;
    }
    return "";
  }

  // Cuts the re-import at every cut point of this shard in turn; returns
  // the number of cut points and counts how the states ended.
  int CutEverywhere(Cut cut, platform::CachingEnv::Options cache, int shard, int* rebuilt,
                    int* clean, int* wrong) {
    *rebuilt = *clean = *wrong = 0;
    for (int n = shard;; n += kShards) {
      WriteFileBytes("KOR.DAT", startDat_);
      WriteFileBytes("KOR.IX", startIx_);
      std::remove("KOR.DIA");
      std::remove("KOR.IXO");
      const ChildResult r = Reimport(cut, n, cache);
      if (r.code != 8) {
        EXPECT_EQ(r.code, 0) << r.out;
        return n;
      }
      std::string how;
      std::string problem = Judge(cut, r.out, &how);
      ++*(how == "rebuilt" ? rebuilt : clean);
      if (problem.empty()) {
        // The same re-import again, to its end.
        const ChildResult again = Reimport();
        if (again.code != 0 || Read() != after_)
          problem = "the re-import run again does not give the uninterrupted result";
      }
      if (!problem.empty()) {
        // Every wrong state counted; the first one shown.
        if ((*wrong)++ == 0)
          ADD_FAILURE() << "cut point " << n + 1 << ": " << problem << "\nthe rebuild said:\n"
                        << rebuildSaid_.substr(0, 3000) << "\nthe run said:\n"
                        << r.out.substr(0, 2000);
      }
    }
  }

  std::string startDat_, startIx_;
  std::string rebuildSaid_;
  Contents before_, after_;
};

TEST_P(KillStatesTest, CutAtEveryWriteBackAndRebuilt) {
  if (!platform::DiskCacheOn()) GTEST_SKIP() << "it brings its own cache";
  const Variant v = GetParam();
  platform::CachingEnv::Options cache;
  if (v.smallCache) {
    cache.blocks = 6;
    cache.dirtyLimit = 2 * platform::kDiskCacheBlockSize;
  }
  int rebuilt = 0, clean = 0, wrong = 0;
  const int cuts = CutEverywhere(v.powerLoss ? Cut::kPowerLoss : Cut::kKill, cache, v.shard,
                                 &rebuilt, &clean, &wrong);
  std::printf("[   INFO   ] %s, %s, shard %d of %d: cut points up to %d, %d rebuilt, %d clean, "
              "%d wrong\n",
              v.powerLoss ? "power loss" : "kill",
              v.smallCache ? "a cache of 6 blocks" : "the program's cache", v.shard + 1, kShards,
              cuts, rebuilt, clean, wrong);
  if (cuts > 2 * kShards) {
    EXPECT_GT(rebuilt, 0);
  }
}

std::vector<Variant> Variants() {
  std::vector<Variant> v;
  for (bool powerLoss : {false, true})
    for (bool small : {true, false})
      for (int shard = 0; shard < kShards; ++shard) v.push_back({powerLoss, small, shard});
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Reimport, KillStatesTest, ::testing::ValuesIn(Variants()),
    [](const ::testing::TestParamInfo<Variant>& info) {
      return std::string(info.param.powerLoss ? "PowerLoss" : "Kill") +
             (info.param.smallCache ? "SmallCache" : "ProgramCache") + "Shard" +
             std::to_string(info.param.shard + 1);
    });

}  // namespace
