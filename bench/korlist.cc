// Benchmark of korlist against the sqlite3 shell on the same rows: a
// catalogue of N generated entries in 10 areas (made by the built listmill
// from a generated listing) and the same rows in an SQLite table (unique
// index on (area, name), index on name). Timed as whole processes, pair by
// pair in alternating rounds (ours first in one round, the shell first in
// the next), output to /dev/null:
//   plain listing  korlist                  sqlite3 db "SELECT ... ORDER BY area, name"
//   CSV            korlist --format csv     sqlite3 -csv -header db "SELECT ..."
//   JSON           korlist --format json    sqlite3 -json db "SELECT ..."
//   check          korlist --check          sqlite3 db "PRAGMA integrity_check"
// Prints per job the median time of each side, the median of the rounds'
// ratios (shell's time / korlist's: above 1 korlist is faster), the same
// ratio of the CPU time (user + system: less moved by a loaded machine), the peak
// RSS of each (wait4), and the load average; then --rebuild, timed alone
// (it has no peer: REINDEX is not the same job).
//
//   build/bench_korlist [entries] [rounds]   (default 100000 and 5)
//   BENCH_KORLIST_OTHER=path/to/korlist      times a second korlist (another
//                                            build) on the same catalogue
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "listing_support.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Run {
  double seconds = 0;
  double cpu = 0;  // user + system
  long maxRssKb = 0;
  int code = -1;
};

Run RunQuiet(const std::string& dir, const std::vector<std::string>& argv) {
  Run r;
  auto t0 = Clock::now();
  pid_t pid = bench::SpawnQuiet(dir, argv);
  int status = 0;
  struct rusage ru;
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
          ru.ru_stime.tv_usec / 1e6;
  r.maxRssKb = ru.ru_maxrss;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The rows of the generated entries in SQLite, in one transaction.
bool FillSqlite(const std::string& path, const std::vector<bench::Entry>& v) {
  unlink(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  bench::CreateEntryTable(db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO entry VALUES(?1, ?2, ?3, ?4, ?5)", -1, &st, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::string d;
  const int date = 34518;  // 07/05/94, the listing's date
  for (const auto& e : v) {
    d.clear();
    for (size_t i = 0; i < e.lines.size(); ++i) d += (i ? "\n" : "") + e.lines[i];
    sqlite3_bind_int(st, 1, e.area);
    sqlite3_bind_text(st, 2, e.name.data(), static_cast<int>(e.name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, e.size);
    sqlite3_bind_int(st, 4, date);
    sqlite3_bind_text(st, 5, d.data(), static_cast<int>(d.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

struct Job {
  const char* name;
  std::vector<std::string> ours;
  std::vector<std::string> peer;
};

void Pair(const std::string& dir, const Job& job, int rounds, const std::string& other) {
  std::vector<double> ours, peer, ratios, cpuRatios, others;
  long oursRss = 0, peerRss = 0, otherRss = 0;
  bool failed = false;
  for (int r = 0; r < rounds; ++r) {
    Run a, b;
    if (r % 2 == 0) {
      a = RunQuiet(dir, job.ours);
      b = RunQuiet(dir, job.peer);
    } else {
      b = RunQuiet(dir, job.peer);
      a = RunQuiet(dir, job.ours);
    }
    if (a.code != 0 || b.code != 0) failed = true;
    ours.push_back(a.seconds);
    peer.push_back(b.seconds);
    ratios.push_back(b.seconds / a.seconds);
    cpuRatios.push_back(b.cpu / a.cpu);
    oursRss = std::max(oursRss, a.maxRssKb);
    peerRss = std::max(peerRss, b.maxRssKb);
    if (!other.empty()) {
      std::vector<std::string> argv = job.ours;
      argv[0] = other;
      Run o = RunQuiet(dir, argv);
      others.push_back(o.seconds);
      otherRss = std::max(otherRss, o.maxRssKb);
    }
  }
  std::printf("%-8s | %9.3f %8.1f | %9.3f %8.1f | %7.2f %7.2f", job.name, Median(ours),
              oursRss / 1024.0, Median(peer), peerRss / 1024.0, Median(ratios),
              Median(cpuRatios));
  if (!other.empty()) std::printf(" | %9.3f %8.1f", Median(others), otherRss / 1024.0);
  std::printf(" | %s%s\n", LoadAverage().c_str(), failed ? "  (a run failed)" : "");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const char* otherEnv = std::getenv("BENCH_KORLIST_OTHER");
  const std::string other = otherEnv ? otherEnv : "";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0 || count <= 0 || rounds <= 0) return 1;
  self[n] = 0;
  std::string binDir = self;
  binDir = binDir.substr(0, binDir.rfind('/'));
  const std::string korlist = binDir + "/korlist", listmill = binDir + "/listmill";
  for (const std::string& p : {korlist, listmill, std::string("/usr/bin/sqlite3")})
    if (access(p.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "%s is missing (the sqlite3 shell: Debian's package sqlite3)\n",
                   p.c_str());
      return 1;
    }
  bench::ScratchDir scratch;
  const std::string& dir = scratch.path();
  if (dir.empty()) return 1;
  bench::WriteDirType(dir);
  {
    auto entries = bench::MakeEntries(count, 10);
    bench::WriteListing(dir + "/bench.dir", entries);
    if (!FillSqlite(dir + "/bench.sqlite", entries)) {
      std::fprintf(stderr, "filling SQLite failed\n");
      return 1;
    }
  }
  // The bench's own memory goes back before the timed programs start: a
  // forked child's peak RSS would otherwise include the parent's pages.
  malloc_trim(0);
  auto t0 = Clock::now();
  Run imported = RunQuiet(dir, {listmill, "bench.dir", "1", "1", "-M"});
  if (imported.code != 0) {
    std::fprintf(stderr, "listmill failed (%d)\n", imported.code);
    return 1;
  }
  std::printf("%d entries in 10 areas (imported in %.2f s); %d rounds; %ld processors; load "
              "average at the start %s\n\n",
              count, std::chrono::duration<double>(Clock::now() - t0).count(), rounds,
              sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str());
  std::printf("%-8s | %9s %8s | %9s %8s | %7s %7s", "job", "korlist s", "RSS MB", "sqlite3 s",
              "RSS MB", "ratio", "CPU r.");
  if (!other.empty()) std::printf(" | %9s %8s", "other s", "RSS MB");
  std::printf(" | load average\n");
  const std::string select =
      "SELECT area, name, size, date, description FROM entry ORDER BY area, name";
  const std::string db = dir + "/bench.sqlite", sqlite = "/usr/bin/sqlite3";
  const std::vector<Job> jobs = {
      {"plain", {korlist, dir}, {sqlite, db, select}},
      {"csv", {korlist, "--format", "csv", dir}, {sqlite, "-csv", "-header", db, select}},
      {"json", {korlist, "--format", "json", dir}, {sqlite, "-json", db, select}},
      {"check", {korlist, "--check", dir}, {sqlite, db, "PRAGMA integrity_check"}},
  };
  for (const Job& job : jobs) Pair(dir, job, rounds, other);
  Run rebuild = RunQuiet(dir, {korlist, "--rebuild", dir});
  std::printf("\nkorlist --rebuild: %.3f s, %.1f MB peak RSS%s (no peer; REINDEX is another "
              "job)\n",
              rebuild.seconds, rebuild.maxRssKb / 1024.0, rebuild.code == 0 ? "" : " (failed)");
  std::printf("ratio: the median over the rounds of the sqlite3 shell's time over korlist's "
              "(above 1 korlist is faster), CPU r. the same of user + system CPU time; times are medians, RSS the peak of all rounds. Load "
              "average at the end %s.\n",
              LoadAverage().c_str());
  return 0;
}
