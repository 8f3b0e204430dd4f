// The main job through the disk cache:
// - imports, re-imports and REMOVE leave the same files byte for byte with
//   the cache off, on, and so small that it evicts all the time;
// - the order of what reaches the files: the modified flag first and
//   committed, at the close every other change committed before the clean
//   flag, which is committed last;
// - a crash after every write-back of an import (later writes never reach
//   the disk): the catalogue never opens as sound unless it is the one
//   before or after the run, and the rebuild gives a sound one in which
//   every entry is one the run or the catalogue before it held;
// - a write-back that fails (at an eviction, at the limit of changes, at a
//   commit, at the close), and a disk that fills up at a lengthening write:
//   the run ends with the report, and the catalogue is left modified or is
//   the one before the run (nothing reached it).
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/disk_cache.h"
#include "support/fault_env.h"
#include "support/kor_support.h"
#include "import/remove.h"
#include "tools/rebuild.h"

namespace {

using kor_test::CheckKor;
using kor_test::Continuation;
using kor_test::CountOf;
using kor_test::ImportInChild;
using kor_test::Joined;
using kor_test::KorTest;
using kor_test::ListingLine;
using kor_test::ListingType;
using platform::CachingEnv;
using platform::FaultOp;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

// A cache so small that evictions and the limit of changes come all the
// time.
CachingEnv::Options SmallCache(uint32_t blocks = 6) {
  CachingEnv::Options o;
  o.blocks = blocks;
  o.dirtyLimit = 2 * platform::kDiskCacheBlockSize;
  o.reserveChunk = 64 * 1024;
  return o;
}

// A multi-area listing: `areas` areas of n entries, the names sorted within
// an area; every third entry with continuation lines (two or five), now and
// then a name given twice; `text` varies the descriptions.
std::string Listing(int n, int areas, const std::string& text, int skip = 0, bool twice = true) {
  std::string s;
  for (int a = 0; a < areas; ++a) {
    if (a > 0) s += "\r\n";
    for (int i = skip; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%04d.ZIP", i);
      s += ListingLine(name, 1000 + i * 7 + a, "07/05/94",
                       text + " entry " + std::to_string(i) + " of area " + std::to_string(a)) +
           "\r\n";
      if (i % 3 == 0) {
        for (int k = 0; k < (i % 2 == 0 ? 2 : 5); ++k)
          s += Continuation(text + " more text " + std::to_string(k)) + "\r\n";
      }
      if (twice && i % 17 == 5) s += ListingLine(name, 5, "07/06/94", text + " again") + "\r\n";
    }
  }
  return s;
}

// The import as the program runs it after its checks, through env (in a
// child process: it ends the program on a failure).
void ImportHere(platform::Env* env, const std::string& listing, bool multiArea) {
  platform::SetEnv(env);
  driver::ResetRunState();
  import::ResetParser();
  doorfiles::OpenDatabase();
  doorfiles::CurrentDirType = ListingType();
  driver::MultiArea = multiArea;
  driver::BaseArea = driver::CurrentArea = 1;
  driver::TodayNumber = static_cast<uint16_t>(util::DateTextToDayNumber(util::TodayText()));
  platform::TextFile file;
  if (platform::TextOpen(&file, listing) != 0) std::_Exit(99);
  import::ImportListing(&file);
  platform::TextClose(&file);
  doorfiles::CloseDatabase();
  engine::EngineExit();
}

struct Files {
  std::string dat, ix;
  bool operator==(const Files& o) const { return dat == o.dat && ix == o.ix; }
};
Files Save() { return {ReadFileBytes("KOR.DAT"), ReadFileBytes("KOR.IX")}; }
void Restore(const Files& f) {
  WriteFileBytes("KOR.DAT", f.dat);
  WriteFileBytes("KOR.IX", f.ix);
  ::remove("KOR.DIA");
}

class CacheImportTest : public KorTest {
 protected:
  void SetUp() override {
    // Each test chooses its caches itself: nothing to run again with the
    // program's cache off.
    if (!platform::DiskCacheOn()) GTEST_SKIP();
    KorTest::SetUp();
    StartEngine();
  }
  void TearDown() override {
    if (platform::DiskCacheOn()) KorTest::TearDown();
  }
  kor_test::ChildResult Remove(platform::Env* env, const std::string& area) {
    return kor_test::RunInChild([&] {
      platform::SetEnv(env);
      import::RemoveCommand({"REMOVE", "AREA", area});
      return 0;
    });
  }
  // The entries of the catalogue by area and name, or empty when it does
  // not open as sound (*outcome says why).
  std::map<std::string, tools::CatalogueEntry> Content(tools::OpenOutcome* outcome) {
    std::map<std::string, tools::CatalogueEntry> m;
    engine::Fileblock f = nullptr;
    int16_t code = 0;
    *outcome = tools::OpenCatalogueForReading("KOR", f, &code);
    if (*outcome != tools::OpenOutcome::kOpen) return m;
    std::vector<tools::CatalogueEntry> entries;
    tools::ReadCatalogue(f, -1, &entries);
    engine::FileblockClose(f);
    for (auto& e : entries) m[std::to_string(e.area) + "/" + e.name] = e;
    return m;
  }
};

std::string Shown(const tools::CatalogueEntry& e) {
  std::string s = std::to_string(e.size) + " " + std::to_string(e.date);
  for (const auto& l : e.lines) s += " [" + l + "]";
  return s;
}

bool SameEntry(const tools::CatalogueEntry& a, const tools::CatalogueEntry& b) {
  return a.area == b.area && a.name == b.name && a.size == b.size && a.date == b.date &&
         a.lines == b.lines;
}

// The same entry stored before its continuation lines came: the same
// fields, and its description (without the empty lines after it) the start
// of the final one's.
bool EarlierStoreOf(const tools::CatalogueEntry& kept, const tools::CatalogueEntry& final) {
  if (kept.area != final.area || kept.name != final.name || kept.size != final.size ||
      kept.date != final.date)
    return false;
  size_t n = kept.lines.size();
  while (n > 0 && kept.lines[n - 1].empty()) --n;
  if (n == 0 || n > final.lines.size()) return false;
  for (size_t i = 0; i + 1 < n; ++i)
    if (kept.lines[i] != final.lines[i]) return false;
  return final.lines[n - 1].compare(0, kept.lines[n - 1].size(), kept.lines[n - 1]) == 0;
}

TEST_F(CacheImportTest, ImportsAndRemoveLeaveTheSameFilesWithTheCacheOnOffOrSmall) {
  WriteFileBytes("one.lst", Listing(700, 3, "first"));
  WriteFileBytes("two.lst", Listing(760, 3, "second", 40));
  CachingEnv normal(platform::DefaultEnv());
  CachingEnv small(platform::DefaultEnv(), SmallCache());
  struct Mode {
    const char* name;
    platform::Env* env;
  } modes[] = {{"cache off", platform::DefaultEnv()}, {"cache on", &normal}, {"small cache", &small}};
  std::vector<Files> reference;
  std::vector<std::string> referenceOut;
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    ::remove("KOR.DAT");
    ::remove("KOR.IX");
    std::vector<Files> steps;
    std::vector<std::string> outs;
    auto r = ImportInChild("one.lst", ListingType(), 1, true, m.env);
    ASSERT_EQ(r.code, 0) << r.out;
    steps.push_back(Save());
    outs.push_back(r.out);
    r = ImportInChild("two.lst", ListingType(), 1, true, m.env);
    ASSERT_EQ(r.code, 0) << r.out;
    steps.push_back(Save());
    outs.push_back(r.out);
    r = Remove(m.env, "2");
    ASSERT_EQ(r.code, 0) << r.out;
    steps.push_back(Save());
    outs.push_back(r.out);
    r = ImportInChild("one.lst", ListingType(), 1, true, m.env);
    ASSERT_EQ(r.code, 0) << r.out;
    steps.push_back(Save());
    outs.push_back(r.out);
    EXPECT_TRUE(CheckKor().empty()) << Joined(CheckKor());
    if (reference.empty()) {
      reference = steps;
      referenceOut = outs;
      EXPECT_EQ(CountOf(outs[0], ": Added"), 3 * 700);
      continue;
    }
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      EXPECT_TRUE(steps[i].dat == reference[i].dat) << "KOR.DAT differs";
      EXPECT_TRUE(steps[i].ix == reference[i].ix) << "KOR.IX differs";
      EXPECT_EQ(outs[i], referenceOut[i]);
    }
  }
}

// The problems of a trace of an import over an existing catalogue: the
// first write of KOR.DAT or KOR.IX must set the modified flag and be
// committed at once; the last must clear it, after commits of both files
// that follow every other write, and be committed.
std::string OrderProblems(const std::vector<platform::TraceEntry>& trace) {
  auto is = [](const platform::TraceEntry& t, const char* file) {
    const size_t n = std::strlen(file);
    return t.file.size() >= n && t.file.compare(t.file.size() - n, n, file) == 0;
  };
  auto catalogue = [&](const platform::TraceEntry& t) { return is(t, "KOR.DAT") || is(t, "KOR.IX"); };
  auto holdsFlag = [&](const platform::TraceEntry& t) {
    return t.op == FaultOp::kWrite && is(t, "KOR.DAT") && t.offset <= 20 &&
           t.offset + t.length > 20;
  };
  std::string p;
  size_t first = trace.size(), last = trace.size();
  for (size_t i = 0; i < trace.size(); ++i)
    if (trace[i].op == FaultOp::kWrite && catalogue(trace[i])) {
      if (first == trace.size()) first = i;
      last = i;
    }
  if (first == trace.size()) return "nothing written";
  if (!holdsFlag(trace[first])) p += "the first write is not the modified flag\n";
  if (first + 1 >= trace.size() || trace[first + 1].op != FaultOp::kCommit ||
      !is(trace[first + 1], "KOR.DAT"))
    p += "the modified flag is not committed at once\n";
  if (!holdsFlag(trace[last]) || trace[last].offset != 0)
    p += "the last write is not the DataHeader\n";
  bool datCommitted = false, ixCommitted = false;
  for (size_t i = last; i-- > first + 1;) {
    if (trace[i].op == FaultOp::kCommit && is(trace[i], "KOR.DAT")) datCommitted = true;
    if (trace[i].op == FaultOp::kCommit && is(trace[i], "KOR.IX")) ixCommitted = true;
    if (trace[i].op == FaultOp::kWrite && catalogue(trace[i])) {
      if (!datCommitted || !ixCommitted)
        p += "a write at " + std::to_string(trace[i].offset) + " of " + trace[i].file +
             " is not committed before the clean flag\n";
      break;
    }
  }
  bool committedAfter = false;
  for (size_t i = last + 1; i < trace.size(); ++i) {
    if (trace[i].op == FaultOp::kCommit && is(trace[i], "KOR.DAT")) committedAfter = true;
    if (trace[i].op == FaultOp::kWrite && catalogue(trace[i])) p += "a write after the clean flag\n";
  }
  if (!committedAfter) p += "the clean flag is not committed\n";
  return p;
}

TEST_F(CacheImportTest, TheModifiedFlagComesFirstAndTheCleanFlagLast) {
  WriteFileBytes("one.lst", Listing(300, 2, "first"));
  WriteFileBytes("two.lst", Listing(400, 2, "second", 100));
  ASSERT_EQ(ImportInChild("one.lst", ListingType(), 1, true).code, 0);
  const Files base = Save();
  for (bool smallCache : {false, true}) {
    SCOPED_TRACE(smallCache ? "small cache" : "normal cache");
    Restore(base);
    auto r = kor_test::RunInChild([&] {
      platform::FaultEnv faults(platform::DefaultEnv());
      CachingEnv cache(&faults, smallCache ? SmallCache() : CachingEnv::Options());
      faults.StartTrace();
      ImportHere(&cache, "two.lst", true);
      std::string problems = OrderProblems(faults.trace());
      int writes = 0;
      for (const auto& t : faults.trace()) writes += t.op == FaultOp::kWrite;
      std::printf("\n%d writes\n%s", writes, problems.c_str());
      if (!problems.empty())
        for (const auto& t : faults.trace())
          std::printf("%s %s %lld %u\n", t.op == FaultOp::kWrite ? "write" : "commit",
                      t.file.c_str(), static_cast<long long>(t.offset), t.length);
      return problems.empty() ? 0 : 1;
    });
    EXPECT_EQ(r.code, 0) << r.out.substr(r.out.rfind(" writes\n") - 8, 3000);
    EXPECT_TRUE(CheckKor().empty());
  }
}

// A crash after the nth write-back, for every n, of an import that adds
// entries and updates others, through a small cache.
TEST_F(CacheImportTest, ACrashAfterAnyWriteBackNeverLeavesACatalogueThatLooksSoundAndIsWrong) {
  WriteFileBytes("base.lst", Listing(150, 1, "base", 0, false));
  // F0050 to F0149 again (updated), F0150 to F0349 new; F0000 to F0049
  // are not touched.
  WriteFileBytes("run.lst", Listing(350, 1, "run", 50, false));
  ASSERT_EQ(ImportInChild("base.lst", ListingType(), 1).code, 0);
  const Files base = Save();
  tools::OpenOutcome outcome;
  const auto before = Content(&outcome);
  ASSERT_EQ(outcome, tools::OpenOutcome::kOpen);
  // Exit code 1: the crash came; 0: the run made every write-back.
  auto run = [&](int n) {
    return kor_test::RunInChild([&] {
      platform::FaultEnv faults(platform::DefaultEnv());
      CachingEnv cache(&faults, SmallCache());
      if (n >= 0) faults.CrashAfter(n, platform::kCutWrite | platform::kCutCommit);
      ImportHere(&cache, "run.lst", false);
      return faults.crashed() ? 1 : 0;
    });
  };
  Restore(base);
  ASSERT_EQ(run(-1).code, 0);
  const auto after = Content(&outcome);
  ASSERT_EQ(outcome, tools::OpenOutcome::kOpen);
  ASSERT_EQ(after.size(), 350u);

  int points = 0, modified = 0, clean = 0, lostAtMost = 0, earlier = 0, old = 0;
  for (int n = 0;; ++n) {
    SCOPED_TRACE("crash after write-back " + std::to_string(n));
    Restore(base);
    auto r = run(n);
    ASSERT_TRUE(r.exited);
    ASSERT_TRUE(r.code == 0 || r.code == 1) << r.out;
    const auto now = Content(&outcome);
    if (outcome == tools::OpenOutcome::kOpen) {
      // Sound: then it is the catalogue before the run or after it.
      ++clean;
      bool isBefore = now.size() == before.size(), isAfter = now.size() == after.size();
      for (const auto& [key, e] : now) {
        isBefore = isBefore && before.count(key) && SameEntry(e, before.at(key));
        isAfter = isAfter && after.count(key) && SameEntry(e, after.at(key));
      }
      EXPECT_TRUE(isBefore || isAfter) << "a catalogue that opens as sound and is wrong";
      if (r.code == 0) {
        EXPECT_TRUE(isAfter);
        points = n;
        break;
      }
      continue;
    }
    ASSERT_EQ(outcome, tools::OpenOutcome::kLeftModified);
    ASSERT_EQ(r.code, 1) << "left modified without a crash";
    ++modified;
    tools::RebuildReport report;
    int16_t code = 0;
    ASSERT_EQ(tools::RebuildCatalogue("KOR", &report, &code), tools::RebuildOutcome::kRebuilt)
        << code;
    ASSERT_TRUE(CheckKor().empty()) << Joined(CheckKor());
    const auto kept = Content(&outcome);
    // The entries the run did not touch are there as they were; every
    // other entry is one that the run or the catalogue before it stored.
    for (const auto& [key, e] : before) {
      if (after.count(key) && !SameEntry(after.at(key), e)) continue;
      ASSERT_TRUE(kept.count(key)) << key << " was not touched by the run but is lost";
      EXPECT_TRUE(SameEntry(kept.at(key), e)) << key;
    }
    for (const auto& [key, e] : kept) {
      const bool wasBefore = before.count(key) && SameEntry(e, before.at(key));
      const bool done = after.count(key) && SameEntry(e, after.at(key));
      const bool part = after.count(key) && EarlierStoreOf(e, after.at(key));
      earlier += part && !done;
      old += wasBefore && !done && after.count(key) && !SameEntry(after.at(key), e);
      EXPECT_TRUE(wasBefore || done || part) << key << " holds what neither run stored: "
                                             << Shown(e) << "\nbefore: "
                                             << (before.count(key) ? Shown(before.at(key)) : "-")
                                             << "\nafter: " << Shown(after.at(key));
    }
    int lost = 0;
    for (const auto& [key, e] : after) lost += kept.count(key) == 0;
    lostAtMost = std::max(lostAtMost, lost);
    if (HasFailure()) return;
  }
  std::printf("[   INFO   ] crash after each of %d write-backs: %d left modified and rebuilt, "
              "%d sound (as before the run, or after it when no crash came); at most %d "
              "entries lost; over all crashes %d entries kept as stored before their "
              "continuation lines, %d as before the run\n",
              points, modified, clean, lostAtMost, earlier, old);
  EXPECT_GT(points, 30);
  EXPECT_GT(modified, 20);
}


// Every write-back in turn fails, and the disk stays failed; then the same
// with a disk that is full from the nth write-back on (a lengthening write
// meets it when it reserves its space). Through a cache of four blocks.
TEST_F(CacheImportTest, AFailedWriteBackOrAFullDiskEndsTheRunWithTheReport) {
  WriteFileBytes("base.lst", Listing(150, 1, "base", 0, false));
  WriteFileBytes("run.lst", Listing(350, 1, "run", 50, false));
  ASSERT_EQ(ImportInChild("base.lst", ListingType(), 1).code, 0);
  const Files base = Save();
  tools::OpenOutcome outcome;
  const auto before = Content(&outcome);
  Restore(base);
  ASSERT_EQ(ImportInChild("run.lst", ListingType(), 1).code, 0);
  const auto after = Content(&outcome);
  for (bool diskFull : {false, true}) {
    int points = 0, modified = 0, sound = 0;
    for (int k = 1;; ++k) {
      SCOPED_TRACE((diskFull ? "disk full from write-back " : "write-backs fail from ") +
                   std::to_string(k));
      Restore(base);
      auto r = kor_test::RunInChild([&] {
        platform::FaultEnv faults(platform::DefaultEnv());
        CachingEnv cache(&faults, SmallCache(4));
        if (diskFull)
          faults.DiskFullFrom(k);
        else
          faults.FailFrom(FaultOp::kWrite, k, platform::kDosWriteFault);
        ImportHere(&cache, "run.lst", false);
        // The run ended as if all went well: 3 if a write-back failed all
        // the same; 4 if the disk filled up (what was reserved before
        // still takes the writes that follow).
        if (faults.calls(FaultOp::kWrite) < k) return 0;
        return diskFull ? 4 : 3;
      });
      ASSERT_TRUE(r.exited);
      ASSERT_NE(r.code, 3) << "a failed write-back was never reported";
      const bool reported = r.out.find("BTree error #: ") != std::string::npos;
      const auto now = Content(&outcome);
      if (!reported) {
        // No write-back met the fault: the run is complete and sound.
        EXPECT_EQ(outcome, tools::OpenOutcome::kOpen);
        EXPECT_EQ(now.size(), after.size());
        if (r.code == 4) continue;
        points = k - 1;
        break;
      }
      EXPECT_TRUE(r.out.find("10075") != std::string::npos ||
                  r.out.find("10070") != std::string::npos)
          << r.out.substr(r.out.size() > 600 ? r.out.size() - 600 : 0);
      if (outcome == tools::OpenOutcome::kOpen) {
        // Sound: then complete up to the entry the failure met (a full disk
        // fails that entry's store cleanly), or as before the run.
        ++sound;
        for (const auto& [key, e] : before) {
          if (!after.count(key) || SameEntry(after.at(key), e)) {
            EXPECT_TRUE(now.count(key)) << key;
          }
        }
        for (const auto& [key, e] : now)
          EXPECT_TRUE((before.count(key) && SameEntry(e, before.at(key))) ||
                      (after.count(key) && SameEntry(e, after.at(key))))
              << key;
      } else {
        ++modified;
        EXPECT_EQ(outcome, tools::OpenOutcome::kLeftModified);
        tools::RebuildReport report;
        int16_t code = 0;
        EXPECT_EQ(tools::RebuildCatalogue("KOR", &report, &code),
                  tools::RebuildOutcome::kRebuilt);
        EXPECT_TRUE(CheckKor().empty()) << Joined(CheckKor());
      }
      if (HasFailure()) return;
    }
    std::printf("[   INFO   ] %s: %d write-backs, %d left modified, %d sound\n",
                diskFull ? "a full disk" : "failing write-backs", points, modified, sound);
    EXPECT_GT(modified, 10);
  }
}

}  // namespace
