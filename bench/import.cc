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
// Then the peers as whole processes (listmill, SQLite and LMDB each reading
// and parsing the same listing file, and the floor: the listing read and
// split into lines, the catalogue's bytes written once; bench_import --peer
// runs one), pair by pair in rounds whose order turns, with the median
// ratios, instructions per entry (callgrind, when valgrind is there), and a
// 1,000-entry import into a catalogue of max-entries (BENCH_INTO=N for
// another size). Every timed process is started by a small measuring
// process (bench_import --measured), so its peak RSS is its own and not
// that of the bench, which holds the entries.
//
//   build/bench_import [max-entries]           (default 1000000)
//   BENCH_PEERS_ONLY=1 build/bench_import N    only the peers and 1,000 into N
//   build/bench_import --write DIR N AREAS     writes DIR/bench.dir and
//                                              DIR/LISTMILL.DAT (for profiling)
#include <fcntl.h>
#include <lmdb.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "doorfiles/entry.h"
#include "doorfiles/keys.h"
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
//
// The kernel starts a child's peak RSS at the size of the process it was
// forked from, so a child forked from this bench, which holds the listing's
// entries, would report the bench's own size. So every untraced run goes
// through a fresh small process (this program again, with --measured) that
// forks the program, waits for it, and hands back its wall and user time,
// its peak RSS and its exit code.
RunResult RunProgram(const std::string& program, const std::string& dir,
                     const std::vector<std::string>& args, bool traced = false) {
  RunResult r;
  std::string traceFile = dir + "/calls.out";
  std::string resultFile = dir + "/measured.out";
  auto t0 = Clock::now();
  std::vector<std::string> all;
  if (traced)
    all = bench::CounterCommand(g_counter, traceFile);
  else
    all = {g_binDir + "/bench_import", "--measured", resultFile};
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
  if (traced) {
    r.syscalls = bench::CountedCalls(g_counter, traceFile);
  } else {
    std::ifstream f(resultFile);
    if (!(f >> r.seconds >> r.userSeconds >> r.maxRssKb >> r.code)) r.code = -1;
  }
  return r;
}

// The measuring process of RunProgram: runs argv (in the directory and with
// the output it was given), writes "wall user peak-RSS-KB exit-code" to
// resultFile and ends with the program's exit code.
int MeasuredRun(const char* resultFile, char** argv) {
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return 127;
  auto t1 = Clock::now();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  FILE* f = std::fopen(resultFile, "w");
  if (f == nullptr) return 127;
  std::fprintf(f, "%.6f %.6f %ld %d\n", Seconds(t0, t1),
               ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6, ru.ru_maxrss, code);
  std::fclose(f);
  return code < 0 ? 127 : code;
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

// ----- LMDB -------------------------------------------------------------------

// The same work as the import, stored in LMDB in one transaction: the
// listing read in large pieces with plain C calls and split into lines; each
// entry encoded as the catalogue's record bytes (30 + 41 x lines, at least two
// lines) under its record number, with the catalogue's two keys: the area and
// name key (unique) and the name key (duplicates sorted by record number),
// each giving the record number. An entry already stored under its area and
// name key is rewritten in place (the update path). MDB_NOSYNC, as SQLite's
// synchronous=OFF. Returns 0 when everything was stored.
int LmdbSameWork(const std::string& dir, const std::string& listing) {
  const std::string path = dir + "/bench.lmdb";
  unlink(path.c_str());
  unlink((path + "-lock").c_str());
  MDB_env* env = nullptr;
  if (mdb_env_create(&env) != 0) return 1;
  mdb_env_set_mapsize(env, static_cast<size_t>(8) << 30);
  mdb_env_set_maxdbs(env, 3);
  if (mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOSYNC, 0644) != 0) return 1;
  MDB_txn* txn = nullptr;
  MDB_dbi data, key1, key2;
  if (mdb_txn_begin(env, nullptr, 0, &txn) != 0 ||
      mdb_dbi_open(txn, "data", MDB_CREATE | MDB_INTEGERKEY, &data) != 0 ||
      mdb_dbi_open(txn, "key1", MDB_CREATE, &key1) != 0 ||
      mdb_dbi_open(txn, "key2", MDB_CREATE | MDB_DUPSORT, &key2) != 0)
    return 1;
  FILE* in = std::fopen(listing.c_str(), "rb");
  if (in == nullptr) return 1;
  uint32_t nextRecord = 1;
  int failures = 0;
  doorfiles::FileEntry e;
  int lines = 0, area = 1;
  bool pending = false, seen = false;
  auto trimmed = [](const char* p, size_t n, size_t* len) {
    while (n > 0 && *p == ' ') ++p, --n;
    while (n > 0 && p[n - 1] == ' ') --n;
    *len = n;
    return p;
  };
  auto flush = [&] {
    if (!pending) return;
    pending = false;
    doorfiles::SetEntryLines(&e, static_cast<uint8_t>(lines < 2 ? 2 : lines));
    const doorfiles::Key k1 = doorfiles::AreaNameKey(doorfiles::EntryArea(e), doorfiles::EntryName(e));
    MDB_val kv{k1.size(), const_cast<char*>(k1.view().data())}, idv;
    uint32_t id = 0;
    if (mdb_get(txn, key1, &kv, &idv) == 0) {
      std::memcpy(&id, idv.mv_data, sizeof id);
    } else {
      id = nextRecord++;
      MDB_val v{sizeof id, &id};
      const doorfiles::Key k2 = doorfiles::NameKey(doorfiles::EntryName(e));
      MDB_val k2v{k2.size(), const_cast<char*>(k2.view().data())};
      if (mdb_put(txn, key1, &kv, &v, 0) != 0 || mdb_put(txn, key2, &k2v, &v, 0) != 0) ++failures;
    }
    MDB_val rk{sizeof id, &id}, rv{doorfiles::RecordLength(e), e.bytes};
    if (mdb_put(txn, data, &rk, &rv, 0) != 0) ++failures;
  };
  std::vector<char> buffer(1 << 20);
  size_t have = 0;
  bool eof = false;
  while (!eof || have > 0) {
    if (!eof) {
      size_t got = std::fread(buffer.data() + have, 1, buffer.size() - have, in);
      have += got;
      if (got == 0) eof = true;
    }
    size_t at = 0;
    while (true) {
      const char* start = buffer.data() + at;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', have - at));
      if (nl == nullptr && !(eof && at < have)) break;
      size_t n = nl ? static_cast<size_t>(nl - start) : have - at;
      at += n + (nl ? 1 : 0);
      if (n > 0 && start[n - 1] == '\r') --n;
      if (n == 0) {
        flush();
        if (seen) ++area;
        seen = false;
        continue;
      }
      size_t len = 0;
      if (n > 33 && std::memcmp(start, "                               ", 31) == 0) {
        const char* t = trimmed(start + 33, n - 33, &len);
        if (lines < doorfiles::kMaxDescriptionLines)
          doorfiles::SetDescriptionLine(&e, ++lines, std::string_view(t, len));
        continue;
      }
      flush();
      doorfiles::ClearBytes(&e);
      const char* t = trimmed(start, n < 12 ? n : 12, &len);
      doorfiles::SetEntryName(&e, std::string_view(t, len));
      char field[16] = {};
      std::memcpy(field, start + 13, n > 21 ? 8 : 0);
      doorfiles::SetEntrySize(&e, static_cast<int32_t>(std::atol(field)));
      const int month = n > 25 ? (start[23] - '0') * 10 + (start[24] - '0') : 0;
      const int day = n > 28 ? (start[26] - '0') * 10 + (start[27] - '0') : 0;
      const int year = n > 31 ? (start[29] - '0') * 10 + (start[30] - '0') : 0;
      doorfiles::SetEntryDate(&e, year * 365 + year / 4 + (month - 1) * 31 + day);
      doorfiles::SetEntryArea(&e, static_cast<uint16_t>(area));
      lines = 0;
      if (n > 33) {
        t = trimmed(start + 33, std::min<size_t>(n - 33, 45), &len);
        doorfiles::SetDescriptionLine(&e, ++lines, std::string_view(t, len));
      }
      pending = seen = true;
    }
    std::memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
    if (eof && have == 0) break;
  }
  flush();
  std::fclose(in);
  if (mdb_txn_commit(txn) != 0) ++failures;
  mdb_env_close(env);
  return failures == 0 ? 0 : 1;
}

// ----- the floor ---------------------------------------------------------------

// Copies the file from to the new file to in 1 MB pieces. Returns the bytes
// copied, or -1.
long CopyFile(const std::string& from, const std::string& to, std::vector<char>* buffer) {
  const int in = open(from.c_str(), O_RDONLY);
  if (in < 0) return -1;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    close(in);
    return -1;
  }
  long total = 0;
  ssize_t got;
  while ((got = read(in, buffer->data(), buffer->size())) > 0) {
    if (write(out, buffer->data(), static_cast<size_t>(got)) != got) {
      total = -1;
      break;
    }
    total += got;
  }
  if (got < 0) total = -1;
  close(in);
  if (close(out) != 0) total = -1;
  return total;
}

// The least any import must do: read the listing in 1 MB pieces and split it
// into lines, then write the catalogue's bytes once (copied from the
// catalogue an import of the same listing made, kept as floor.src.DAT and
// floor.src.IX beside the listing, into floor.DAT and floor.IX). Returns 0
// when everything was read and written.
int FloorWork(const std::string& dir, const std::string& listing) {
  std::vector<char> buffer(1 << 20);
  const int in = open(listing.c_str(), O_RDONLY);
  if (in < 0) return 1;
  long lines = 0, longest = 0;
  size_t have = 0;
  ssize_t got;
  while ((got = read(in, buffer.data() + have, buffer.size() - have)) > 0) {
    have += static_cast<size_t>(got);
    size_t at = 0;
    while (const char* nl = static_cast<const char*>(std::memchr(buffer.data() + at, '\n', have - at))) {
      const size_t n = static_cast<size_t>(nl - (buffer.data() + at));
      ++lines;
      longest = std::max(longest, static_cast<long>(n));
      at += n + 1;
    }
    std::memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
  }
  close(in);
  if (got < 0 || lines == 0 || longest == 0) return 1;
  if (CopyFile(dir + "/floor.src.DAT", dir + "/floor.DAT", &buffer) <= 0) return 1;
  if (CopyFile(dir + "/floor.src.IX", dir + "/floor.IX", &buffer) <= 0) return 1;
  return 0;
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

// ----- peers as whole processes, pair by pair --------------------------------

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Instructions of the whole program (valgrind's callgrind), or -1.
double Instructions(const std::string& dir, const std::vector<std::string>& argv) {
  if (access("/usr/bin/valgrind", X_OK) != 0) return -1;
  const std::string out = dir + "/callgrind.out";
  std::vector<std::string> all = {"/usr/bin/valgrind", "--tool=callgrind",
                                  "--callgrind-out-file=" + out};
  all.insert(all.end(), argv.begin(), argv.end());
  pid_t pid = bench::SpawnQuiet(dir, all);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  std::ifstream f(out);
  std::string line;
  double total = -1;
  while (std::getline(f, line))
    if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
      total = std::atof(line.c_str() + line.find(':') + 1);
  unlink(out.c_str());
  return total;
}

// listmill, the SQLite peer, the LMDB peer and the floor, each a whole
// process reading the same listing, in rounds whose order turns: the medians
// of the times and of each round's ratios (peer's time / listmill's).
void PeerRounds(const std::string& dir, long count, int areas, int rounds, bool callgrind) {
  std::vector<std::string> imp = {"bench.dir", "1", "1"};
  if (areas > 1) imp.push_back("-M");
  const std::string clean = "rm -f " + dir + "/KOR.DAT " + dir + "/KOR.IX " + dir + "/KOR.DIA";
  const std::vector<std::string> sqlitePeer = {"--peer", "sqlite", dir + "/bench.dir"};
  const std::vector<std::string> lmdbPeer = {"--peer", "lmdb", dir + "/bench.dir"};
  const std::vector<std::string> floorProbe = {"--peer", "floor", dir + "/bench.dir"};
  // The floor copies the catalogue an import of this listing makes.
  const std::string floorClean = "rm -f " + dir + "/floor.DAT " + dir + "/floor.IX";
  bool failed = std::system(clean.c_str()) != 0 || RunProgram("listmill", dir, imp).code != 0 ||
                rename((dir + "/KOR.DAT").c_str(), (dir + "/floor.src.DAT").c_str()) != 0 ||
                rename((dir + "/KOR.IX").c_str(), (dir + "/floor.src.IX").c_str()) != 0;
  std::vector<double> ours, sq, lm, fl, rSq, rLm, rFl;
  for (int r = 0; r < rounds; ++r) {
    RunResult a, b, c, d;
    for (int k = 0; k < 4; ++k) {
      switch ((k + r) % 4) {
        case 0:
          if (std::system(clean.c_str()) != 0) failed = true;
          a = RunProgram("listmill", dir, imp);
          break;
        case 1: b = RunProgram("bench_import", dir, sqlitePeer); break;
        case 2: c = RunProgram("bench_import", dir, lmdbPeer); break;
        case 3:
          if (std::system(floorClean.c_str()) != 0) failed = true;
          d = RunProgram("bench_import", dir, floorProbe);
          break;
      }
    }
    if (a.code != 0 || b.code != 0 || c.code != 0 || d.code != 0) failed = true;
    ours.push_back(a.seconds);
    sq.push_back(b.seconds);
    lm.push_back(c.seconds);
    fl.push_back(d.seconds);
    rSq.push_back(b.seconds / a.seconds);
    rLm.push_back(c.seconds / a.seconds);
    rFl.push_back(d.seconds / a.seconds);
  }
  const std::string keep = "rm -f " + dir + "/floor.DAT " + dir + "/floor.IX " + dir +
                           "/floor.src.DAT " + dir + "/floor.src.IX";
  if (std::system(keep.c_str()) != 0) failed = true;
  std::printf("%-8ld %5d | %8.3f %8.3f %8.3f %8.3f | %7.2f %7.2f %7.3f", count, areas,
              Median(ours), Median(sq), Median(lm), Median(fl), Median(rSq), Median(rLm),
              Median(rFl));
  if (callgrind) {
    if (std::system(clean.c_str()) != 0) failed = true;
    std::vector<std::string> ourArgs = {g_binDir + "/listmill"};
    ourArgs.insert(ourArgs.end(), imp.begin(), imp.end());
    std::vector<std::string> lmdbArgs = {g_binDir + "/bench_import"};
    lmdbArgs.insert(lmdbArgs.end(), lmdbPeer.begin(), lmdbPeer.end());
    const double i1 = Instructions(dir, ourArgs), i2 = Instructions(dir, lmdbArgs);
    std::printf(" | %9.0f %9.0f", i1 / count, i2 / count);
  } else {
    std::printf(" | %9s %9s", "-", "-");
  }
  std::printf(" | %s%s\n", LoadAverage().c_str(), failed ? "  (a run failed)" : "");
  std::fflush(stdout);
}

// 1,000 entries (the names of the first ones already stored, so most go
// the update path, and some new ones) imported into a catalogue of count
// entries: the catalogue is put back from a copy before each run.
void SmallIntoLarge(const std::string& dir, long count, int rounds) {
  WriteListing(dir + "/bench.dir", MakeEntries(static_cast<int>(count), 1));
  const std::string clean = "rm -f " + dir + "/KOR.DAT " + dir + "/KOR.IX " + dir + "/KOR.DIA";
  if (std::system(clean.c_str()) != 0) return;
  RunResult made = RunProgram("listmill", dir, {"bench.dir", "1", "1"});
  if (made.code != 0) {
    std::printf("\n1,000 into %ld: the catalogue could not be made\n", count);
    return;
  }
  const std::string save = "cp " + dir + "/KOR.DAT " + dir + "/KOR.DAT.keep && cp " + dir +
                           "/KOR.IX " + dir + "/KOR.IX.keep";
  const std::string restore = "cp " + dir + "/KOR.DAT.keep " + dir + "/KOR.DAT && cp " + dir +
                              "/KOR.IX.keep " + dir + "/KOR.IX && rm -f " + dir + "/KOR.DIA";
  if (std::system(save.c_str()) != 0) return;
  std::vector<Entry> small = MakeEntries(2000, 1);
  small.erase(small.begin() + 500, small.begin() + 1500);  // 500 stored, 500 new (past the end)
  for (size_t i = 500; i < small.size(); ++i) small[i].name = bench::NameOf(static_cast<int>(count) * 7 + 3 + static_cast<int>(i));
  WriteListing(dir + "/small.dir", small);
  std::vector<double> t;
  long rss = 0;
  bool failed = false;
  for (int r = 0; r < rounds; ++r) {
    if (std::system(restore.c_str()) != 0) failed = true;
    RunResult x = RunProgram("listmill", dir, {"small.dir", "1", "1"});
    if (x.code != 0) failed = true;
    t.push_back(x.seconds);
    rss = std::max(rss, x.maxRssKb);
  }
  std::printf("\n1,000 entries (500 updates, 500 new) into a catalogue of %ld: median %.3f s "
              "(%.0f us an entry), peak RSS %.1f MB; load average %s%s\n",
              count, Median(t), Median(t) * 1e6 / 1000, rss / 1024.0, LoadAverage().c_str(),
              failed ? "  (a run failed)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--measured") == 0) return MeasuredRun(argv[2], argv + 3);
  // A peer as a process of its own: bench_import --peer sqlite|lmdb|floor LISTING.
  if (argc == 4 && std::strcmp(argv[1], "--peer") == 0) {
    std::string listing = argv[3];
    std::string dir = listing.substr(0, listing.rfind('/'));
    if (std::strcmp(argv[2], "lmdb") == 0) return LmdbSameWork(dir, listing);
    if (std::strcmp(argv[2], "floor") == 0) return FloorWork(dir, listing);
    SqliteTimes t;
    SqliteSameWork(dir, listing, &t);
    return 0;
  }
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
  const bool peersOnly = std::getenv("BENCH_PEERS_ONLY") != nullptr;
  if (!peersOnly)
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
    if (count > maxEntries || peersOnly) break;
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
  if (!peersOnly) {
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
  }
  // The peers as whole processes, pair by pair in turning order.
  std::printf("\nPeers reading and parsing the same listing, whole processes in alternating "
              "rounds (median times in s; ratios: peer's time / listmill's, above 1 listmill is "
              "faster; floor: reading and splitting the listing and writing the catalogue's "
              "bytes once; instructions per entry by callgrind at 10,000 entries, one area):\n"
              "%-8s %5s | %8s %8s %8s %8s | %7s %7s %7s | %9s %9s | %s\n",
              "entries", "areas", "listmill", "SQLite", "LMDB", "floor", "xSQLite", "xLMDB",
              "xfloor", "Ir/ent", "LMDB Ir", "load average");
  for (long count : {10000L, 100000L, 1000000L}) {
    if (count > maxEntries) break;
    for (int areas : {1, 10}) {
      WriteListing(dir + "/bench.dir", MakeEntries(static_cast<int>(count), areas));
      malloc_trim(0);
      PeerRounds(dir, count, areas, count <= 100000 ? 5 : 3, count == 10000 && areas == 1);
    }
  }
  const char* into = std::getenv("BENCH_INTO");
  SmallIntoLarge(dir, into ? std::atol(into) : maxEntries, 5);
  std::string rm = "rm -rf " + dir;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
