// Benchmark of the main job: generated PCBoard listings of 10,000, 100,000
// and 1,000,000 entries (one to three description lines each, names sorted
// within an area), single-area and 10-area, imported by the built listmill
// (the whole process), imported again (the update path), then REMOVE AREA;
// the same entries into SQLite 3 (unique index on (area, name), index on
// name) in one transaction and with one transaction per entry
// (synchronous=OFF). Prints entries per second, ratios, system calls per
// entry (counted by perf stat on the system-call tracepoint, else by
// strace -c -f, when either is there), the floor (system calls per
// entry times the cost of one small write, measured just before and after
// each timed import, so under the same load) and peak RSS. The imports and
// updates of 10,000 and 100,000 entries are timed three times (the fastest
// counts), the 1,000,000 ones once.
//
//   build/bench_import [max-entries]      (default 1000000)
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "doorfiles/dirtype.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string g_listmill;
// How system calls are counted: perf stat on the raw_syscalls:sys_enter
// tracepoint (cheap enough for every size), strace -c -f (too slow for
// 1,000,000 entries), or not at all.
enum class Counter { kNone, kPerf, kStrace };
Counter g_counter = Counter::kNone;

// Whether perf can count the system-call tracepoint here (it may lack the
// permission or the kernel support).
bool PerfCounts(const std::string& dir) {
  if (access("/usr/bin/perf", X_OK) != 0) return false;
  std::string out = dir + "/perf.probe";
  std::string cmd = "/usr/bin/perf stat -x, -e raw_syscalls:sys_enter -o " + out +
                    " -- /bin/true >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream f(out);
  std::string line;
  long calls = 0;
  while (std::getline(f, line))
    if (line.find("raw_syscalls:sys_enter") != std::string::npos) calls = std::atol(line.c_str());
  unlink(out.c_str());
  return calls > 0;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Entry {
  int area;
  std::string name;
  long size;
  std::vector<std::string> lines;
};

std::string NameOf(int i) {
  // Eight characters that sort like i: A..Z digits of base 26.
  char n[16];
  for (int k = 7; k >= 0; --k) {
    n[k] = static_cast<char>('A' + i % 26);
    i /= 26;
  }
  n[8] = 0;
  return std::string(n) + ".ZIP";
}

std::vector<Entry> MakeEntries(int count, int areas) {
  std::vector<Entry> v;
  v.reserve(static_cast<size_t>(count));
  int per = count / areas;
  for (int a = 0; a < areas; ++a)
    for (int i = 0; i < per; ++i) {
      int k = a * per + i;
      Entry e{1 + a, NameOf(i * 7 + 3), 1000L + k * 37 % 900000, {}};
      int nl = 1 + k % 3;
      e.lines.push_back("Generated file number " + std::to_string(k) + " of the bench");
      if (nl > 1) e.lines.push_back("with a second line of description text");
      if (nl > 2) e.lines.push_back("and a third one to make it longer");
      v.push_back(std::move(e));
    }
  return v;
}

void WriteListing(const std::string& path, const std::vector<Entry>& v) {
  std::string s;
  s.reserve(v.size() * 120);
  int area = v.empty() ? 1 : v[0].area;
  char buf[256];
  for (const auto& e : v) {
    if (e.area != area) {
      s += "\r\n";
      area = e.area;
    }
    std::snprintf(buf, sizeof buf, "%-12s %8ld  07-05-94  %s\r\n", e.name.c_str(), e.size,
                  e.lines[0].c_str());
    s += buf;
    for (size_t l = 1; l < e.lines.size(); ++l) s += std::string(31, ' ') + "| " + e.lines[l] + "\r\n";
  }
  std::ofstream(path, std::ios::binary) << s;
}

struct RunResult {
  double seconds = 0;
  long maxRssKb = 0;
  long syscalls = -1;
  int code = -1;
};

// Runs listmill in dir with its output thrown away; with a counter, a second,
// traced run counts the system calls (the timed run is never traced). With
// timed false only the traced run is made.
RunResult RunListmill(const std::string& dir, const std::vector<std::string>& args, bool trace,
                      const std::string& before = "", bool timed = true) {
  RunResult r;
  for (int pass = timed ? 0 : 1; pass < (trace && g_counter != Counter::kNone ? 2 : 1); ++pass) {
    if (pass == 1 && !before.empty()) {
      if (std::system(before.c_str()) != 0) return r;
    }
    std::string traceFile = dir + "/calls.out";
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      int nul = open("/dev/null", O_WRONLY);
      dup2(nul, 1);
      dup2(nul, 2);
      std::vector<std::string> all;
      if (pass == 1 && g_counter == Counter::kPerf)
        all = {"/usr/bin/perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-o", traceFile,
               "--"};
      if (pass == 1 && g_counter == Counter::kStrace)
        all = {"/usr/bin/strace", "-c", "-f", "-o", traceFile};
      all.push_back(g_listmill);
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    auto t1 = Clock::now();
    if (pass == 0) {
      r.seconds = Seconds(t0, t1);
      r.maxRssKb = ru.ru_maxrss;
      r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
      std::ifstream f(traceFile);
      std::string line;
      while (std::getline(f, line)) {
        if (g_counter == Counter::kPerf) {
          // "78996,,raw_syscalls:sys_enter,177135758,100.00,,"
          if (line.find("raw_syscalls:sys_enter") != std::string::npos)
            r.syscalls = std::atol(line.c_str());
        } else if (line.find(" total") != std::string::npos) {
          // "100.00    0.123456           1    123456        12 total"
          double pct, secs;
          long usecs, calls;
          if (std::sscanf(line.c_str(), "%lf %lf %ld %ld", &pct, &secs, &usecs, &calls) == 4)
            r.syscalls = calls;
        }
      }
    }
  }
  return r;
}

// Cost of one small positioned write (128 bytes), the unit of our floor.
double SmallWriteCost(const std::string& dir) {
  std::string path = dir + "/writecost.tmp";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  char buf[128] = {};
  const int n = 200000;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i)
    if (pwrite(fd, buf, sizeof buf, static_cast<off_t>(i % 4096) * 128) != 128) break;
  auto t1 = Clock::now();
  close(fd);
  unlink(path.c_str());
  return Seconds(t0, t1) / n;
}

double SqliteImport(const std::string& dir, const std::vector<Entry>& v, bool perEntry) {
  std::string path = dir + "/bench.sqlite";
  unlink(path.c_str());
  unlink((path + "-journal").c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE entry(area INTEGER, name TEXT, size INTEGER, date INTEGER, "
               "description TEXT);"
               "CREATE UNIQUE INDEX entry_area_name ON entry(area, name);"
               "CREATE INDEX entry_name ON entry(name);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO entry VALUES(?1, ?2, ?3, 34518, ?4) ON CONFLICT(area, name) "
                     "DO UPDATE SET size = excluded.size, date = excluded.date, "
                     "description = excluded.description",
                     -1, &st, nullptr);
  auto t0 = Clock::now();
  if (!perEntry) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (const auto& e : v) {
    if (perEntry) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    std::string d;
    for (const auto& l : e.lines) d += l + "\n";
    sqlite3_bind_int(st, 1, e.area);
    sqlite3_bind_text(st, 2, e.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, e.size);
    sqlite3_bind_text(st, 4, d.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
    if (perEntry) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  if (!perEntry) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  auto t1 = Clock::now();
  sqlite3_finalize(st);
  sqlite3_close(db);
  unlink(path.c_str());
  return Seconds(t0, t1);
}

}  // namespace

int main(int argc, char** argv) {
  long maxEntries = argc > 1 ? std::atol(argv[1]) : 1000000;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  std::string binDir = self;
  binDir = binDir.substr(0, binDir.rfind('/'));
  g_listmill = binDir + "/listmill";
  if (access(g_listmill.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "listmill not built next to the bench (%s)\n", g_listmill.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/lmbench.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  {
    doorfiles::DirType t = doorfiles::NewDirType();
    t.name = "PCBOARD";
    t.size() = {14, 8};
    t.date() = {24, 8};
    t.description() = {34, 45};
    uint8_t rec[doorfiles::kDirTypeSize];
    doorfiles::EncodeDirType(t, rec);
    std::ofstream(dir + "/LISTMILL.DAT", std::ios::binary)
        .write(reinterpret_cast<char*>(rec), sizeof rec);
  }
  if (std::getenv("BENCH_NO_STRACE") == nullptr) {
    if (PerfCounts(dir))
      g_counter = Counter::kPerf;
    else if (access("/usr/bin/strace", X_OK) == 0)
      g_counter = Counter::kStrace;
  }
  double writeCost = SmallWriteCost(dir);
  std::printf("work dir %s; one 128-byte pwrite at the start: %.2f us; system calls counted by: %s\n",
              dir.c_str(), writeCost * 1e6,
              g_counter == Counter::kPerf     ? "perf stat (raw_syscalls:sys_enter)"
              : g_counter == Counter::kStrace ? "strace -c -f"
                                              : "nothing (no syscall counts)");
  std::printf("\n%-8s %5s | %10s %10s %10s | %10s %10s | %6s %6s | %8s %6s %8s %7s | %7s\n",
              "entries", "areas", "import/s", "update/s", "remove/s", "sql1tx/s", "sqlNtx/s",
              "xNtx", "x1tx", "sys/ent", "wr us", "floor/s", "xfloor", "RSS MB");
  for (long count : {10000L, 100000L, 1000000L}) {
    if (count > maxEntries) break;
    for (int areas : {1, 10}) {
      std::string listing = dir + "/bench.dir";
      {
        // The bench's own memory is freed before listmill runs: a forked
        // child's peak RSS would otherwise include the parent's pages.
        auto entries = MakeEntries(static_cast<int>(count), areas);
        WriteListing(listing, entries);
      }
      malloc_trim(0);
      // strace makes a 1,000,000 run very long; perf counts every size.
      bool trace = count <= 100000 || g_counter == Counter::kPerf;
      std::string clean = "rm -f " + dir + "/KOR.DAT " + dir + "/KOR.IX";
      if (std::system(clean.c_str()) != 0) return 1;
      std::vector<std::string> imp = {"bench.dir", "1", "1"};
      if (areas > 1) imp.push_back("-M");
      // Other programs on the machine make single runs of the smaller sizes
      // vary by a third and more: those are timed three times and the
      // fastest run counts. The unit of the floor is measured just before
      // and just after each timed import, under the same load, and the
      // cheapest measurement counts, as for the runs.
      const int reps = count <= 100000 ? 3 : 1;
      RunResult first;
      double unit = 0;
      for (int rep = 0; rep < reps; ++rep) {
        if (std::system(clean.c_str()) != 0) return 1;
        double before = SmallWriteCost(dir);
        RunResult run = RunListmill(dir, imp, false);
        double after = SmallWriteCost(dir);
        double u = before < after ? before : after;
        if (rep == 0 || u < unit) unit = u;
        if (rep == 0 || run.code != 0 || (first.code == 0 && run.seconds < first.seconds)) {
          long rss = first.maxRssKb;
          first = run;
          if (rss > first.maxRssKb) first.maxRssKb = rss;  // the largest peak of all runs
        } else if (run.maxRssKb > first.maxRssKb) {
          first.maxRssKb = run.maxRssKb;
        }
      }
      if (trace) first.syscalls = RunListmill(dir, imp, true, clean, false).syscalls;
      // The traced run (if any) imported again into a fresh catalogue; the
      // updates run on that one, each over the catalogue the one before left.
      RunResult update;
      for (int rep = 0; rep < reps; ++rep) {
        RunResult run = RunListmill(dir, imp, false);
        if (rep == 0 || run.code != 0 || (update.code == 0 && run.seconds < update.seconds))
          update = run;
      }
      RunResult removal = RunListmill(dir, {"REMOVE", "AREA", "1"}, false);
      long removed = count / areas;
      auto entries = MakeEntries(static_cast<int>(count), areas);
      double sql1 = SqliteImport(dir, entries, false);
      double sqlN = SqliteImport(dir, entries, true);
      double rate = count / first.seconds;
      // The largest traced size with the same number of areas stands in for
      // bigger ones.
      static double lastPerEntrySys[2] = {-1, -1};
      double& last = lastPerEntrySys[areas > 1 ? 1 : 0];
      double perEntrySys =
          first.syscalls >= 0 ? static_cast<double>(first.syscalls) / count : last;
      if (first.syscalls >= 0) last = perEntrySys;
      double floorRate = perEntrySys > 0 ? 1.0 / (perEntrySys * unit) : 0;
      std::printf("%-8ld %5d | %10.0f %10.0f %10.0f | %10.0f %10.0f | %6.2f %6.2f | %8.2f %6.2f "
                  "%8.0f %7.2f | %7.1f%s\n",
                  count, areas, rate, count / update.seconds, removed / removal.seconds,
                  count / sql1, count / sqlN, rate / (count / sqlN), rate / (count / sql1),
                  perEntrySys, unit * 1e6, floorRate, floorRate > 0 ? floorRate / rate : 0,
                  first.maxRssKb / 1024.0,
                  first.code == 0 && update.code == 0 && removal.code == 0 ? "" : "  (a run failed)");
      std::fflush(stdout);
    }
  }
  std::printf("\nimport/s, update/s: whole listmill process, start to exit (10,000 and 100,000: "
              "the fastest of three runs); remove/s: entries of area 1 per second of REMOVE AREA 1.\nxNtx, x1tx: our import rate over SQLite's "
              "per-entry-transaction and single-transaction rates.\nsys/ent: system calls per "
              "entry (counted in a separate run; with strace, 1,000,000 uses the 100,000 figure); wr us: one small write, "
              "measured just before and just after each timed import (the cheapest);\nfloor/s = 1 / "
              "(sys/ent x wr us); xfloor = floor/s over import/s.\n");
  std::string rm = "rm -rf " + dir;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
