// Benchmark of the main job: generated PCBoard listings of 10,000, 100,000
// and 1,000,000 entries (one to three description lines each, names sorted
// within an area), single-area and 10-area, imported by the built listmill
// (the whole process), imported again (the update path), then REMOVE AREA 1;
// once with the disk cache (listmill) and once without (listmill_nocache,
// the same program with the cache off). Against SQLite 3 in one transaction
// (unique index on (area, name), index on name; synchronous=OFF): given the
// entries ready-made, and reading and parsing the same listing file (the
// same work on both sides); SQLite's DELETE of area 1 in one transaction
// against REMOVE AREA 1.
//
// Prints for each: entries per second and the ratios, system calls per entry
// (perf stat on the system-call tracepoint, else strace -c -f, in a separate
// run), user CPU per entry, peak RSS; and once, what a write-back at the end
// of every entry's store costs (listmill_entrywb). The runs of 10,000
// entries are timed five times, of 100,000 three times and of 1,000,000
// twice, on both sides (the fastest counts). The processor count and the load average are
// printed with the figures: other programs on the machine change them.
//
//   build/bench_import [max-entries]           (default 1000000)
//   build/bench_import --write DIR N AREAS     writes DIR/bench.dir and
//                                              DIR/LISTMILL.DAT (for profiling)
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

#include "listing_support.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::Counter;
using bench::Entry;
using bench::MakeEntries;
using bench::WriteDirType;
using bench::WriteListing;

std::string g_binDir;
// How system calls are counted: perf is cheap enough for every size,
// strace too slow for 1,000,000 entries.
Counter g_counter = Counter::kNone;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct RunResult {
  double seconds = 0;
  double userSeconds = 0;
  long maxRssKb = 0;
  long syscalls = -1;
  int code = -1;
};

// Runs a listmill program in dir with its output thrown away; with traced
// set, under the system-call counter instead (the timed runs are never
// traced).
RunResult RunProgram(const std::string& program, const std::string& dir,
                     const std::vector<std::string>& args, bool traced = false) {
  RunResult r;
  std::string traceFile = dir + "/calls.out";
  auto t0 = Clock::now();
  std::vector<std::string> all;
  if (traced) all = bench::CounterCommand(g_counter, traceFile);
  all.push_back(g_binDir + "/" + program);
  all.insert(all.end(), args.begin(), args.end());
  pid_t pid = bench::SpawnQuiet(dir, all);
  int status = 0;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  auto t1 = Clock::now();
  r.seconds = Seconds(t0, t1);
  r.userSeconds = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6;
  r.maxRssKb = ru.ru_maxrss;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (traced) r.syscalls = bench::CountedCalls(g_counter, traceFile);
  return r;
}

// The fastest of reps runs (the largest peak RSS of all); before runs ahead
// of each.
RunResult Fastest(int reps, const std::string& program, const std::string& dir,
                  const std::vector<std::string>& args, const std::string& before = "") {
  RunResult best;
  for (int rep = 0; rep < reps; ++rep) {
    if (!before.empty() && std::system(before.c_str()) != 0) return best;
    RunResult r = RunProgram(program, dir, args);
    long rss = best.maxRssKb;
    if (rep == 0 || r.code != 0 || (best.code == 0 && r.seconds < best.seconds)) best = r;
    if (rss > best.maxRssKb) best.maxRssKb = rss;
  }
  return best;
}

// ----- SQLite ---------------------------------------------------------------

sqlite3* OpenSqlite(const std::string& path) {
  unlink(path.c_str());
  unlink((path + "-journal").c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  bench::CreateEntryTable(db);
  return db;
}

sqlite3_stmt* Upsert(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO entry VALUES(?1, ?2, ?3, ?5, ?4) ON CONFLICT(area, name) "
                     "DO UPDATE SET size = excluded.size, date = excluded.date, "
                     "description = excluded.description",
                     -1, &st, nullptr);
  return st;
}

void Store(sqlite3_stmt* st, int area, const std::string& name, long size,
           const std::string& description, int date = 34518) {
  sqlite3_bind_int(st, 1, area);
  sqlite3_bind_int(st, 5, date);
  sqlite3_bind_text(st, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 3, size);
  sqlite3_bind_text(st, 4, description.data(), static_cast<int>(description.size()),
                    SQLITE_TRANSIENT);
  sqlite3_step(st);
  sqlite3_reset(st);
}

struct SqliteTimes {
  double readyMade = 0, sameWork = 0, perEntry = 0, deleteArea = 0;
};

// The entries ready-made, in one transaction (or one per entry); then, in
// the first case, DELETE of area 1 in one transaction.
void SqliteReadyMade(const std::string& dir, const std::vector<Entry>& v, bool perEntry,
                     SqliteTimes* t) {
  std::string path = dir + "/bench.sqlite";
  sqlite3* db = OpenSqlite(path);
  sqlite3_stmt* st = Upsert(db);
  auto t0 = Clock::now();
  if (!perEntry) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::string d;
  for (const auto& e : v) {
    if (perEntry) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    d.clear();
    for (const auto& l : e.lines) d += l + "\n";
    Store(st, e.area, e.name, e.size, d);
    if (perEntry) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  if (!perEntry) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  auto t1 = Clock::now();
  sqlite3_finalize(st);
  if (perEntry) {
    t->perEntry = Seconds(t0, t1);
  } else {
    t->readyMade = Seconds(t0, t1);
    auto d0 = Clock::now();
    sqlite3_exec(db, "BEGIN; DELETE FROM entry WHERE area = 1; COMMIT;", nullptr, nullptr,
                 nullptr);
    t->deleteArea = Seconds(d0, Clock::now());
  }
  sqlite3_close(db);
  unlink(path.c_str());
}

// The same work as the import: read the listing file, take the columns of
// each line, gather continuation lines into the entry before, raise the
// area at each empty line after an entry, store each entry in one
// transaction.
void SqliteSameWork(const std::string& dir, const std::string& listing, SqliteTimes* t) {
  std::string path = dir + "/bench.sqlite";
  sqlite3* db = OpenSqlite(path);
  sqlite3_stmt* st = Upsert(db);
  auto t0 = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::ifstream in(listing, std::ios::binary);
  std::string line, name, description;
  long size = 0;
  int date = 0;
  int area = 1;
  bool pending = false, seen = false;
  auto trim = [](std::string s) {
    size_t a = s.find_first_not_of(' ');
    size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  };
  auto flush = [&] {
    if (pending) Store(st, area, name, size, description, date);
    pending = false;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
      if (seen) ++area;
      seen = false;
      continue;
    }
    if (line.size() > 33 && line.compare(0, 31, std::string(31, ' ')) == 0) {
      description += trim(line.substr(33)) + "\n";
      continue;
    }
    flush();
    name = trim(line.substr(0, 12));
    size = std::atol(line.substr(13, 8).c_str());
    // MM-DD-YY as a day count (the same amount of work as the import's).
    const int month = std::atoi(line.substr(23, 2).c_str());
    const int day = std::atoi(line.substr(26, 2).c_str());
    const int year = std::atoi(line.substr(29, 2).c_str());
    date = year * 365 + year / 4 + (month - 1) * 31 + day;
    description = line.size() > 33 ? trim(line.substr(33, 45)) + "\n" : "\n";
    pending = seen = true;
  }
  flush();
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  t->sameWork = Seconds(t0, Clock::now());
  sqlite3_finalize(st);
  sqlite3_close(db);
  unlink(path.c_str());
}

// ----- one configuration -----------------------------------------------------

struct Figures {
  RunResult import, update, removal;
  long syscalls = -1;
};

Figures Measure(const std::string& program, const std::string& dir,
                const std::vector<std::string>& imp, int reps, bool trace) {
  Figures f;
  const std::string clean = "rm -f " + dir + "/KOR.DAT " + dir + "/KOR.IX " + dir + "/KOR.DIA";
  f.import = Fastest(reps, program, dir, imp, clean);
  if (trace) {
    if (std::system(clean.c_str()) == 0) f.syscalls = RunProgram(program, dir, imp, true).syscalls;
  }
  // The updates run on the catalogue that the last import left, each over
  // the one the run before left.
  f.update = Fastest(reps, program, dir, imp);
  f.removal = RunProgram(program, dir, {"REMOVE", "AREA", "1"});
  return f;
}

void PrintRow(const char* cache, long count, int areas, const Figures& f, const SqliteTimes& s) {
  const double rate = count / f.import.seconds;
  const double removed = static_cast<double>(count / areas);
  std::printf("%-8ld %5d %-5s| %9.0f %6.2f %6.2f | %9.0f %6.2f | %9.0f %6.2f | %7.2f %7.2f %6.1f | %s%s\n",
              count, areas, cache, rate, rate / (count / s.readyMade), rate / (count / s.sameWork),
              count / f.update.seconds, f.import.seconds / f.update.seconds,
              removed / f.removal.seconds, s.deleteArea / f.removal.seconds,
              f.syscalls >= 0 ? static_cast<double>(f.syscalls) / count : -1.0,
              f.import.userSeconds * 1e6 / count, f.import.maxRssKb / 1024.0,
              LoadAverage().c_str(),
              f.import.code == 0 && f.update.code == 0 && f.removal.code == 0 ? "" : "  (a run failed)");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--write") == 0) {
    std::string dir = argv[2];
    WriteDirType(dir);
    WriteListing(dir + "/bench.dir", MakeEntries(std::atoi(argv[3]), std::atoi(argv[4])));
    return 0;
  }
  long maxEntries = argc > 1 ? std::atol(argv[1]) : 1000000;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  g_binDir = self;
  g_binDir = g_binDir.substr(0, g_binDir.rfind('/'));
  for (const char* p : {"listmill", "listmill_nocache", "listmill_entrywb"})
    if (access((g_binDir + "/" + p).c_str(), X_OK) != 0) {
      std::fprintf(stderr, "%s not built next to the bench\n", p);
      return 1;
    }
  char tmpl[] = "/tmp/lmbench.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  WriteDirType(dir);
  if (std::getenv("BENCH_NO_STRACE") == nullptr) {
    if (bench::PerfCounts(dir))
      g_counter = Counter::kPerf;
    else if (access("/usr/bin/strace", X_OK) == 0)
      g_counter = Counter::kStrace;
  }
  std::printf("work dir %s; %ld processors; load average at the start %s; system calls counted "
              "by: %s\n",
              dir.c_str(), sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str(),
              g_counter == Counter::kPerf     ? "perf stat (raw_syscalls:sys_enter)"
              : g_counter == Counter::kStrace ? "strace -c -f"
                                              : "nothing");
  std::printf("\n%-8s %5s %-5s| %9s %6s %6s | %9s %6s | %9s %6s | %7s %7s %6s | %s\n", "entries",
              "areas", "cache", "import/s", "xready", "xsame", "update/s", "xfirst", "remove/s",
              "xdel", "sys/ent", "us/ent", "RSS MB", "load average");
  struct Sql {
    long count;
    int areas;
    SqliteTimes t;
  };
  std::vector<Sql> sql;
  double entryWriteBack = -1, entryWriteBackSys = -1, plainRate = -1;
  for (long count : {10000L, 100000L, 1000000L}) {
    if (count > maxEntries) break;
    for (int areas : {1, 10}) {
      std::string listing = dir + "/bench.dir";
      SqliteTimes s;
      // Other programs on the machine (and the system writing out the
      // files of the run before) make single runs vary: the fastest of five
      // (10,000), three (100,000) or two (1,000,000) counts.
      const int reps = count <= 10000 ? 5 : count <= 100000 ? 3 : 2;
      {
        // The bench's own memory is freed before listmill runs: a forked
        // child's peak RSS would otherwise include the parent's pages.
        auto entries = MakeEntries(static_cast<int>(count), areas);
        WriteListing(listing, entries);
        // As for listmill, the fastest run counts.
        for (int rep = 0; rep < reps; ++rep) {
          SqliteTimes t;
          SqliteReadyMade(dir, entries, false, &t);
          if (rep == 0 || t.readyMade < s.readyMade) s.readyMade = t.readyMade;
          if (rep == 0 || t.deleteArea < s.deleteArea) s.deleteArea = t.deleteArea;
        }
        if (count <= 100000) SqliteReadyMade(dir, entries, true, &s);
      }
      malloc_trim(0);
      for (int rep = 0; rep < reps; ++rep) {
        SqliteTimes t;
        SqliteSameWork(dir, listing, &t);
        if (rep == 0 || t.sameWork < s.sameWork) s.sameWork = t.sameWork;
      }
      sql.push_back({count, areas, s});
      // strace makes a 1,000,000 run very long; perf counts every size.
      const bool trace = g_counter != Counter::kNone && (count <= 100000 || g_counter == Counter::kPerf);
      std::vector<std::string> imp = {"bench.dir", "1", "1"};
      if (areas > 1) imp.push_back("-M");
      Figures on = Measure("listmill", dir, imp, reps, trace);
      PrintRow("on", count, areas, on, s);
      Figures off = Measure("listmill_nocache", dir, imp, reps, trace);
      PrintRow("off", count, areas, off, s);
      if (count == 100000 && areas == 1) {
        const std::string clean = "rm -f " + dir + "/KOR.DAT " + dir + "/KOR.IX";
        RunResult wb = Fastest(reps, "listmill_entrywb", dir, imp, clean);
        entryWriteBack = count / wb.seconds;
        plainRate = count / on.import.seconds;
        if (trace && std::system(clean.c_str()) == 0)
          entryWriteBackSys =
              static_cast<double>(RunProgram("listmill_entrywb", dir, imp, true).syscalls) / count;
      }
    }
  }
  std::printf("\nSQLite 3, one transaction, entries per second:\n%-8s %5s | %10s %10s %10s %12s\n",
              "entries", "areas", "ready-made", "same work", "per-entry tx", "DELETE area 1/s");
  for (const Sql& q : sql)
    std::printf("%-8ld %5d | %10.0f %10.0f %10s %12.0f\n", q.count, q.areas, q.count / q.t.readyMade,
                q.count / q.t.sameWork,
                q.t.perEntry > 0 ? std::to_string(static_cast<long>(q.count / q.t.perEntry)).c_str()
                                 : "-",
                (q.count / q.areas) / q.t.deleteArea);
  if (entryWriteBack > 0)
    std::printf("\nwrite-back at the end of every entry's store (100,000 entries, one area): "
                "%.0f entries/s (%.2f of the cache's own), %.2f system calls per entry\n",
                entryWriteBack, entryWriteBack / plainRate, entryWriteBackSys);
  std::printf(
      "\nimport/s, update/s: the whole listmill process, start to exit (the fastest of five, three "
      "and two runs); remove/s: entries of area 1 per second of REMOVE AREA 1.\n"
      "xready, xsame: import rate over SQLite's in one transaction, with the entries ready-made "
      "and reading and parsing the same listing; xfirst: update rate over import rate; xdel: "
      "REMOVE AREA rate over SQLite's DELETE of the same area in one transaction.\n"
      "sys/ent: system calls per entry (a separate run; -1: not counted); us/ent: user CPU per "
      "entry of the timed import; RSS: peak of the import runs. Load average at the end %s.\n",
      LoadAverage().c_str());
  std::string rm = "rm -rf " + dir;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
