// The rebuild after a crash, from outside: an import of 20,000 entries is
// killed with SIGKILL at 50 random moments; after each kill the rebuild
// gives a catalogue that passes the check and holds every entry whose status
// line was printed before the kill, as listed (the last one printed may lack
// the continuation lines stored after its line). Its other entries are
// those stored after it but not printed yet: LISTMILL's lines wait until what
// they report has been written back from the disk cache, and a kill may cut
// a write-back short. They follow the last one printed in the listing, at
// most 8,192 of them (the cache holds up to 1 MB of changes of KOR.DAT,
// 8,192 records), each as listed or without its continuation lines. Each
// kill's figures are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "e2e/e2e_support.h"
#include "platform/platform.h"

namespace {

using e2e::Korlist;
using e2e::Listmill;
using e2e::PcbLine;
using e2e::PcbMore;

constexpr int kEntries = 20000;
constexpr int kKills = 50;
// The entries stored but not yet printed that a kill may leave: those whose
// records lie in the changes of KOR.DAT that the disk cache may hold (every
// entry takes at least one record of 128 bytes).
constexpr int kMayBeAhead = static_cast<int>(platform::kDiskCacheDirtyLimit / 128);

std::string Name(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "F%05d.ZIP", i);
  return b;
}

// Every fourth entry has two continuation lines.
std::string Listing() {
  std::string s;
  for (int i = 0; i < kEntries; ++i) {
    s += PcbLine(Name(i), i, "07-05-94", "entry number " + std::to_string(i)) + "\r\n";
    if (i % 4 == 0)
      s += PcbMore("continued text of entry " + std::to_string(i)) + "\r\n" +
           PcbMore("and a second continuation line") + "\r\n";
  }
  return s;
}

// The plain listing's entries: name -> the lines shown for it.
std::map<std::string, std::string> Blocks(const std::string& out) {
  std::map<std::string, std::string> blocks;
  std::istringstream in(out);
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.find(" entries.") != std::string::npos && line.find("  ") == std::string::npos) break;
    if (line.size() >= 42 && line.compare(0, 42, std::string(42, ' ')) == 0) {
      blocks[name] += "\n" + line;
      continue;
    }
    if (line.size() < 19) continue;
    name = line.substr(7, 12);
    name.erase(name.find_last_not_of(' ') + 1);
    blocks[name] = line;
  }
  return blocks;
}

// The names of the ": Added" lines, in order.
std::vector<std::string> Printed(const std::string& out) {
  std::vector<std::string> names;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 12 && line.compare(12, 7, ": Added") == 0) {
      std::string n = line.substr(0, 12);
      names.push_back(n.erase(n.find_last_not_of(' ') + 1));
    }
  return names;
}

int Number(const std::string& out, const std::string& after) {
  size_t at = out.find(after);
  if (at == std::string::npos) return -1;
  size_t start = out.rfind(' ', at - 1);
  return std::atoi(out.substr(start + 1, at - start - 1).c_str());
}

TEST(KillLoop, AnImportKilledAtFiftyRandomMomentsIsRebuiltToEveryEntryItReported) {
  listmill_test::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  e2e::WriteDirTypes(dir.path() + "/LISTMILL.DAT", {e2e::PcBoard()});
  test_support::WriteFileBytes(dir.path() + "/big.dir", Listing());
  auto clear = [&] {
    for (const char* f : {"/KOR.DAT", "/KOR.IX", "/KOR.IXO", "/KOR.DIA"})
      ::remove((dir.path() + f).c_str());
  };

  // The whole import once: its length in time, and the entries as listed.
  auto t0 = std::chrono::steady_clock::now();
  auto full = e2e::Run(dir.path(), Listmill(), {"big.dir", "1", "1"});
  const double runMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(full.code, 0);
  ASSERT_EQ(static_cast<int>(Printed(full.out).size()), kEntries);
  const std::map<std::string, std::string> reference =
      Blocks(e2e::Run(dir.path(), Korlist(), {}).out);
  ASSERT_EQ(static_cast<int>(reference.size()), kEntries);

  const unsigned seed = 20261222;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> moment(0.0, runMs * 1.1);
  std::printf("[   INFO   ] import of %d entries: %.0f ms; kills at random moments up to "
              "%.0f ms (seed %u)\n",
              kEntries, runMs, runMs * 1.1, seed);
  std::printf("[   INFO   ] kill   at ms  printed  kept  ahead  before      rebuild  "
              "problems  freed\n");
  int modified = 0, clean = 0, none = 0, mended = 0, mostAhead = 0;
  for (int k = 1; k <= kKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    clear();
    const double at = moment(random);
    e2e::Process p = e2e::Start(dir.path(), Listmill(), {"big.dir", "1", "1"});
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(at * 1000)));
    kill(p.pid, SIGKILL);
    e2e::Result r = e2e::Wait(p);
    const std::vector<std::string> printed = Printed(r.out);

    const auto before = e2e::Run(dir.path(), Korlist(), {"--check"});
    const char* state = before.code == 0 ? "clean" : before.code == 1 ? "modified" : "none";
    (before.code == 0 ? clean : before.code == 1 ? modified : none)++;
    const auto rebuild = e2e::Run(dir.path(), Korlist(), {"--rebuild"});
    if (!test_support::PathExists(dir.path() + "/KOR.DAT") || rebuild.code == 2) {
      // Killed before the catalogue was made (or while its first record was
      // written): nothing was reported, there is nothing to keep.
      EXPECT_TRUE(printed.empty()) << rebuild.out;
      std::printf("[   INFO   ] %4d  %6.1f  %7zu  %4d  %5d  %-10s  %7d  %8s  %5s\n", k, at,
                  printed.size(), 0, 0, state, rebuild.code, "-", "-");
      continue;
    }
    EXPECT_TRUE(rebuild.code == 0 || rebuild.code == 1) << rebuild.out;
    const int problems = Number(rebuild.out, " problems found\n");
    if (problems > 0) ++mended;
    const auto check = e2e::Run(dir.path(), Korlist(), {"--check"});
    EXPECT_EQ(check.code, 0) << check.out.substr(0, 2000);
    const std::map<std::string, std::string> kept = Blocks(e2e::Run(dir.path(), Korlist(), {}).out);

    // Every entry printed is there as listed; the last one printed may lack
    // its continuation lines.
    for (size_t i = 0; i < printed.size(); ++i) {
      auto found = kept.find(printed[i]);
      if (found == kept.end()) {
        ADD_FAILURE() << printed[i] << " was reported " << printed.size() - i
                      << " entries before the kill but is lost";
        continue;
      }
      const std::string& listed = reference.at(printed[i]);
      if (i + 1 < printed.size() || found->second == listed) {
        EXPECT_EQ(found->second, listed);
      } else {
        EXPECT_EQ(found->second, listed.substr(0, listed.find('\n')));
      }
    }
    // The others were stored after the last one printed and follow it in
    // the listing, at most kMayBeAhead of them, each as listed or without
    // its continuation lines.
    std::set<std::string> reported(printed.begin(), printed.end());
    int ahead = 0;
    for (const auto& [name, block] : kept) {
      if (reported.count(name)) continue;
      ++ahead;
      const int number = std::atoi(name.c_str() + 1);
      EXPECT_GE(number, static_cast<int>(printed.size())) << name << " was never reported";
      EXPECT_LT(number, static_cast<int>(printed.size()) + kMayBeAhead)
          << name << " was stored long after the last entry reported";
      const std::string& listed = reference.at(name);
      if (block != listed) {
        EXPECT_EQ(block, listed.substr(0, listed.find('\n'))) << name;
      }
    }
    mostAhead = std::max(mostAhead, ahead);
    std::printf("[   INFO   ] %4d  %6.1f  %7zu  %4zu  %5d  %-10s  %7d  %8d  %5d\n", k, at,
                printed.size(), kept.size(), ahead, state, rebuild.code, problems,
                Number(rebuild.out, " sections freed"));
  }
  std::printf("[   INFO   ] %d kills: %d left the catalogue marked modified, %d clean, %d before "
              "the catalogue existed; %d rebuilds mended problems; at most %d entries kept "
              "beyond the last one printed (%d may be)\n",
              kKills, modified, clean, none, mended, mostAhead, kMayBeAhead);
}

// A re-import that changes every entry's number of continuation lines
// (grows some, shrinks others), killed at random moments: after the rebuild
// every entry is there, as it was before the run, as the run stored its
// line, or as the new listing has it; every entry whose ": Duplicate,
// Updated" line was printed is there as its line or as listed; and the same
// re-import run again gives the catalogue of the uninterrupted run.
constexpr int kReimported = 4000;
constexpr int kReimportKills = 15;

std::string ChangingListing(bool second) {
  std::string s;
  for (int i = 0; i < kReimported; ++i) {
    const std::string tag = second ? "new " : "old ";
    s += PcbLine(Name(i), second ? 5000 + i : i, second ? "08-06-95" : "07-05-94",
                 tag + "entry " + std::to_string(i)) +
         "\r\n";
    const int more = second ? (i % 4 + 1 + i % 2) % 4 : i % 4;
    for (int k = 0; k < more; ++k)
      s += PcbMore(tag + "line " + std::to_string(k) + " of " + std::to_string(i)) + "\r\n";
  }
  return s;
}

// The names of the ": Duplicate, Updated" lines.
std::set<std::string> Updated(const std::string& out) {
  std::set<std::string> names;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 12 && line.compare(12, 20, ": Duplicate, Updated") == 0) {
      std::string n = line.substr(0, 12);
      names.insert(n.erase(n.find_last_not_of(' ') + 1));
    }
  return names;
}

TEST(KillLoop, AReimportKilledAtRandomMomentsKeepsEveryEntryInItsOldOrNewVersion) {
  listmill_test::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  e2e::WriteDirTypes(dir.path() + "/LISTMILL.DAT", {e2e::PcBoard()});
  test_support::WriteFileBytes(dir.path() + "/old.dir", ChangingListing(false));
  test_support::WriteFileBytes(dir.path() + "/new.dir", ChangingListing(true));
  ASSERT_EQ(e2e::Run(dir.path(), Listmill(), {"old.dir", "1", "1"}).code, 0);
  const std::map<std::string, std::string> before = Blocks(e2e::Run(dir.path(), Korlist(), {}).out);
  ASSERT_EQ(static_cast<int>(before.size()), kReimported);
  const std::string startDat = test_support::ReadFileBytes(dir.path() + "/KOR.DAT");
  const std::string startIx = test_support::ReadFileBytes(dir.path() + "/KOR.IX");
  auto restart = [&] {
    test_support::WriteFileBytes(dir.path() + "/KOR.DAT", startDat);
    test_support::WriteFileBytes(dir.path() + "/KOR.IX", startIx);
    for (const char* f : {"/KOR.IXO", "/KOR.DIA"}) ::remove((dir.path() + f).c_str());
  };
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(e2e::Run(dir.path(), Listmill(), {"new.dir", "1", "1"}).code, 0);
  const double runMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const std::map<std::string, std::string> after = Blocks(e2e::Run(dir.path(), Korlist(), {}).out);
  ASSERT_EQ(static_cast<int>(after.size()), kReimported);

  std::mt19937 random(20261231);
  std::uniform_real_distribution<double> moment(0.0, runMs);
  int rebuilt = 0;
  for (int k = 1; k <= kReimportKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    restart();
    const double at = moment(random);
    e2e::Process p = e2e::Start(dir.path(), Listmill(), {"new.dir", "1", "1"});
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(at * 1000)));
    kill(p.pid, SIGKILL);
    const std::set<std::string> reported = Updated(e2e::Wait(p).out);
    const auto rebuild = e2e::Run(dir.path(), Korlist(), {"--rebuild"});
    EXPECT_TRUE(rebuild.code == 0 || rebuild.code == 1) << rebuild.out.substr(0, 2000);
    rebuilt += rebuild.code <= 1;
    EXPECT_EQ(e2e::Run(dir.path(), Korlist(), {"--check"}).code, 0);
    const std::map<std::string, std::string> kept = Blocks(e2e::Run(dir.path(), Korlist(), {}).out);
    int wrong = 0;
    for (const auto& [name, old] : before) {
      auto found = kept.find(name);
      const std::string& listed = after.at(name);
      const std::string line = listed.substr(0, listed.find('\n'));
      const bool ok = found != kept.end() &&
                      (found->second == listed || found->second == line ||
                       (found->second == old && !reported.count(name)));
      if (!ok && wrong++ < 5)
        ADD_FAILURE() << name << (reported.count(name) ? " (reported)" : "") << " is "
                      << (found == kept.end() ? "lost" : "neither old nor new: " + found->second);
    }
    std::printf("[   INFO   ] kill %2d at %6.1f ms: %zu lines printed, %d entries wrong\n", k, at,
                reported.size(), wrong);
    // The same re-import again, to its end.
    ASSERT_EQ(e2e::Run(dir.path(), Listmill(), {"new.dir", "1", "1"}).code, 0);
    EXPECT_TRUE(Blocks(e2e::Run(dir.path(), Korlist(), {}).out) == after)
        << "the re-import run again does not give the uninterrupted result";
  }
  EXPECT_GT(rebuilt, 0);
}

}  // namespace
