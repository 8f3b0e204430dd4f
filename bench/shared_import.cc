// Benchmark of the shared import: the whole listmill process importing a
// generated PCBoard listing into a fresh catalogue in network mode 2 (the
// entries in locked periods of up to 50 ms or 16,384 entries, each written
// back, committed and announced at its unlock, with a rest at least as long
// between two), against SQLite 3 in WAL mode with synchronous=FULL and its
// transactions grouped by the same bound (so that both promise the same
// after a power loss), on the same entries and disk, and against the same
// import single-user (mode 0). Prints entries per second, the ratio to
// SQLite, fsyncs per entry of each (strace, when it is there), the share of
// the run in which the catalogue was unlocked (sampled from outside with
// F_OFD_GETLK), system calls per entry (perf stat on the system-call
// tracepoint, else strace -c -f), and where listmill's calls go in mode 2:
// the Fileblock locks, the refresh at each lock, the write-back at each
// unlock, the commits, the announcement, the modified flag, the records and
// the rest (counted by a classifying file layer in an in-process run of the
// same import), and where mode 2's time goes: locked, in the syncs of each
// period, resting and asleep (a run traced for its locks, syncs and sleeps
// only), with the CPU time of the runs.
//
//   build/bench_shared_import [max-entries]      (default 100000)
//   build/bench_shared_import --sqlite N         (internal: one SQLite run)
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "listing_support.h"
#include "platform/env_wrapper.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Counter;
using bench::Entry;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void WriteDoorConfig(const std::string& dir, uint8_t mode) {
  std::string config(922, '\0');
  config[1] = static_cast<char>(mode);
  std::ofstream(dir + "/KORBILD.DAT", std::ios::binary) << config;
}

void Clean(const std::string& dir) {
  for (const char* f : {"/KOR.DAT", "/KOR.IX", "/KOR.DIA"}) unlink((dir + f).c_str());
}

// ----- system call counts -------------------------------------------------------------

Counter g_counter = Counter::kNone;

struct Run {
  double seconds = 0;
  double cpu = 0;  // user + system CPU of the process
  long syscalls = -1;
  int code = -1;
};

// Runs a program in dir with its output thrown away; traced, under the
// system-call counter (a run of its own: the timed runs are never traced).
Run RunProgram(const std::string& dir, std::vector<std::string> argv, bool traced) {
  Run r;
  std::string traceFile = dir + "/calls.out";
  if (traced) {
    if (g_counter == Counter::kNone) return r;
    std::vector<std::string> pre = bench::CounterCommand(g_counter, traceFile);
    argv.insert(argv.begin(), pre.begin(), pre.end());
  }
  auto t0 = Clock::now();
  pid_t pid = bench::SpawnQuiet(dir, argv);
  int status = 0;
  struct rusage use = {};
  wait4(pid, &status, 0, &use);
  r.seconds = Seconds(t0, Clock::now());
  r.cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
          static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (traced) r.syscalls = bench::CountedCalls(g_counter, traceFile);
  return r;
}

// The fastest of `reps` timed runs, each on a fresh catalogue.
Run Fastest(const std::string& dir, const std::vector<std::string>& argv, int reps) {
  Run best;
  for (int i = 0; i < reps; ++i) {
    Clean(dir);
    Run r = RunProgram(dir, argv, false);
    if (i == 0 || r.code != 0 || (best.code == 0 && r.seconds < best.seconds)) best = r;
  }
  return best;
}

// ----- SQLite ---------------------------------------------------------------------------

// SQLite's transactions end at the bound of listmill's locked periods: 50 ms
// or 16,384 entries.
constexpr double kGroupSeconds = 0.050;
constexpr int kGroupEntries = 16384;

// With rest, SQLite waits after each commit as long as the transaction
// lasted, as listmill leaves the catalogue free after each locked period.
double SqliteImport(const std::string& dir, const std::vector<Entry>& v, bool rest = false) {
  std::string path = dir + "/bench.sqlite";
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((path + suffix).c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  bench::CreateEntryTable(db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO entry VALUES(1, ?1, ?2, 34518, ?3) ON CONFLICT(area, name) "
                     "DO UPDATE SET size = excluded.size, date = excluded.date, "
                     "description = excluded.description",
                     -1, &st, nullptr);
  auto t0 = Clock::now();
  auto begun = t0;
  int inGroup = 0;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (const auto& e : v) {
    std::string d;
    for (const auto& l : e.lines) d += l + "\n";
    sqlite3_bind_text(st, 1, e.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, e.size);
    sqlite3_bind_text(st, 3, d.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
    auto now = Clock::now();
    if (++inGroup >= kGroupEntries || Seconds(begun, now) >= kGroupSeconds) {
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      if (rest) usleep(static_cast<useconds_t>(Seconds(begun, Clock::now()) * 1e6));
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      begun = Clock::now();
      inGroup = 0;
    }
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  auto t1 = Clock::now();
  sqlite3_finalize(st);
  sqlite3_close(db);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((path + suffix).c_str());
  return Seconds(t0, t1);
}

// fsync and fdatasync calls of a program run in dir (strace -f -c); -1
// without strace.
long CountFsyncs(const std::string& dir, std::vector<std::string> argv) {
  if (access("/usr/bin/strace", X_OK) != 0) return -1;
  const std::string out = dir + "/fsync.out";
  const std::vector<std::string> pre = {"/usr/bin/strace", "-f", "-c", "-e",
                                        "trace=fsync,fdatasync", "-o", out};
  argv.insert(argv.begin(), pre.begin(), pre.end());
  pid_t pid = bench::SpawnQuiet(dir, argv);
  int status = 0;
  waitpid(pid, &status, 0);
  return bench::CountedCalls(Counter::kStrace, out);
}

// A listmill run in dir, its KOR.DIA's gate and station area sampled every
// 100 us from the first time they are seen locked to the program's end:
// the share of the samples in which they were free.
double UnlockedShare(const std::string& dir, const std::vector<std::string>& argv) {
  pid_t pid = bench::SpawnQuiet(dir, argv);
  int fd = -1;
  long locked = 0, samples = 0;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (fd < 0) fd = open((dir + "/KOR.DIA").c_str(), O_RDONLY);
    if (fd >= 0) {
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 0;
      fl.l_len = 3 + 251;
      if (fcntl(fd, F_OFD_GETLK, &fl) == 0) {
        const bool held = fl.l_type != F_UNLCK;
        if (held || samples > 0) {
          ++samples;
          if (held) ++locked;
        }
      }
    }
    usleep(100);
  }
  if (fd >= 0) close(fd);
  return samples > 0 ? 1.0 - static_cast<double>(locked) / samples : -1;
}

// ----- where mode 2's time goes --------------------------------------------------------

// One mode-2 run traced for its locks, syncs and sleeps only (strace
// --seccomp-bpf, so the calls not traced run at full speed): the locked
// periods (the gate and station area of KOR.DIA locked to their release),
// the rests between them, the syncs inside the periods by their place (the
// modified flag, the data file, the index file) and the time asleep.
struct TimeSplit {
  bool ok = false;
  int periods = 0;
  double locked = 0, rest = 0, syncs = 0, asleep = 0, total = 0;
  double sync[3] = {};  // the first three syncs of each period, summed
  long syncCalls = 0;   // every sync of the run, in periods or not
};

TimeSplit SplitTime(const std::string& dir, std::vector<std::string> argv) {
  TimeSplit t;
  if (access("/usr/bin/strace", X_OK) != 0) return t;
  const std::string out = dir + "/split.out";
  const std::vector<std::string> pre = {
      "/usr/bin/strace", "--seccomp-bpf", "-f", "-ttt", "-T", "-e",
      "trace=fsync,fdatasync,fcntl,clock_nanosleep", "-o", out};
  argv.insert(argv.begin(), pre.begin(), pre.end());
  pid_t pid = bench::SpawnQuiet(dir, argv);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return t;
  std::ifstream in(out);
  std::string line;
  double first = -1, last = 0, lockedAt = -1, unlockedAt = -1;
  int inPeriod = -1;  // syncs seen in the running period, -1 outside
  while (std::getline(in, line)) {
    double at = 0;
    if (std::sscanf(line.c_str(), "%*d %lf", &at) != 1) continue;
    if (first < 0) first = at;
    last = at;
    double took = 0;
    const size_t lt = line.rfind('<');
    if (lt != std::string::npos) took = std::atof(line.c_str() + lt + 1);
    const bool area = line.find("l_start=0, l_len=254}") != std::string::npos;
    if (area && line.find("F_WRLCK") != std::string::npos) {
      lockedAt = at;
      if (unlockedAt >= 0) t.rest += at - unlockedAt;
      inPeriod = 0;
    } else if (area && line.find("F_UNLCK") != std::string::npos && lockedAt >= 0) {
      t.locked += at - lockedAt;
      unlockedAt = at;
      ++t.periods;
      inPeriod = -1;
    } else if (line.find("sync(") != std::string::npos && inPeriod < 0) {
      ++t.syncCalls;
    } else if (line.find("sync(") != std::string::npos) {
      ++t.syncCalls;
      t.syncs += took;
      if (inPeriod < 3) t.sync[inPeriod] += took;
      ++inPeriod;
    } else if (line.find("clock_nanosleep") != std::string::npos) {
      t.asleep += took;
    }
  }
  unlink(out.c_str());
  t.total = last - first;
  t.ok = t.periods > 0;
  return t;
}

// ----- where listmill's calls go --------------------------------------------------------

enum Kind { kLocks, kRefresh, kFlush, kCommits, kPublish, kMark, kRecords, kIndexReads, kOther,
            kKinds };
const char* const kKindNames[kKinds] = {"locks", "refresh", "flush",   "commit", "publish",
                                        "flag",  "records", "ix-read", "other"};

bool EndsWith(const std::string& s, const char* end) {
  size_t n = std::strlen(end);
  return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

// A file layer that counts each call that reaches the system by what it is
// for, told from the file and the position.
class Classifier : public platform::EnvWrapper {
 public:
  explicit Classifier(platform::Env* base) : EnvWrapper(base) {}
  uint64_t counts[kKinds] = {};

  int Create(const std::string& name, platform::Handle* out) override {
    ++counts[kOther];
    int rc = EnvWrapper::Create(name, out);
    if (rc == 0) files_[*out] = {name, 0};
    return rc;
  }
  int Open(const std::string& name, uint8_t access, platform::Handle* out) override {
    ++counts[kOther];
    int rc = EnvWrapper::Open(name, access, out);
    if (rc == 0) files_[*out] = {name, 0};
    return rc;
  }
  int Close(platform::Handle h) override {
    ++counts[kOther];
    files_.erase(h);
    return EnvWrapper::Close(h);
  }
  int Read(platform::Handle h, void* buf, uint32_t count, uint32_t* done) override {
    File& f = files_[h];
    if (EndsWith(f.name, ".DIA"))
      ++counts[f.pos == 0 ? kRefresh : kPublish];
    else if (EndsWith(f.name, ".IX"))
      ++counts[kIndexReads];
    else if (EndsWith(f.name, ".DAT") && f.name.find("KOR") != std::string::npos)
      ++counts[kRecords];
    else
      ++counts[kOther];
    int rc = EnvWrapper::Read(h, buf, count, done);
    f.pos += *done;
    return rc;
  }
  int Write(platform::Handle h, const void* buf, uint32_t count, uint32_t* done) override {
    File& f = files_[h];
    const uint8_t* b = static_cast<const uint8_t*>(buf);
    if (EndsWith(f.name, ".DIA"))
      ++counts[f.pos == 1 || f.pos > 3 + 250 ? kPublish : kRefresh];
    else if (EndsWith(f.name, ".IX"))
      ++counts[kFlush];
    else if (EndsWith(f.name, "KOR.DAT") && f.pos == 20 && count == 1)
      ++counts[b[0] == 1 ? kMark : kFlush];
    else if (EndsWith(f.name, "KOR.DAT") && f.pos == 0)
      ++counts[kFlush];
    else if (EndsWith(f.name, "KOR.DAT"))
      ++counts[kRecords];
    else
      ++counts[kOther];
    int rc = EnvWrapper::Write(h, buf, count, done);
    f.pos += *done;
    return rc;
  }
  int Seek(platform::Handle h, int64_t offset, platform::SeekOrigin origin,
           int64_t* newpos) override {
    int64_t at = 0;
    int rc = EnvWrapper::Seek(h, offset, origin, &at);  // no system call
    if (rc == 0) files_[h].pos = at;
    if (newpos) *newpos = at;
    return rc;
  }
  int FileSize(platform::Handle h, int64_t* size) override {
    ++counts[kOther];
    return EnvWrapper::FileSize(h, size);
  }
  int Commit(platform::Handle h) override {
    ++counts[kCommits];
    return EnvWrapper::Commit(h);
  }
  int Duplicate(platform::Handle h, platform::Handle* out) override {
    ++counts[kOther];
    int rc = EnvWrapper::Duplicate(h, out);
    if (rc == 0) files_[*out] = files_[h];
    return rc;
  }
  int Delete(const std::string& name) override {
    ++counts[kOther];
    return EnvWrapper::Delete(name);
  }
  int Rename(const std::string& from, const std::string& to) override {
    ++counts[kOther];
    return EnvWrapper::Rename(from, to);
  }
  int Lock(platform::Handle h, int64_t start, int64_t length) override {
    ++counts[EndsWith(files_[h].name, ".DIA") ? kLocks : kOther];
    return EnvWrapper::Lock(h, start, length);
  }
  int Unlock(platform::Handle h, int64_t start, int64_t length) override {
    ++counts[EndsWith(files_[h].name, ".DIA") ? kLocks : kOther];
    return EnvWrapper::Unlock(h, start, length);
  }

 private:
  struct File {
    std::string name;
    int64_t pos;
  };
  std::map<platform::Handle, File> files_;
};

// The import run in a child process of this program through the
// classifying layer; the counts per kind come back through a pipe.
bool Breakdown(const std::string& dir, uint64_t counts[kKinds]) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  Clean(dir);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    int nul = open("/dev/null", O_WRONLY);
    dup2(nul, 1);
    static Classifier classifier(platform::CurrentEnv());
    platform::SetEnv(&classifier);
    driver::Startup();
    int code = driver::RunImport({"bench.dir", "1", "1"});
    platform::SetEnv(nullptr);
    ssize_t n = write(fds[1], classifier.counts, sizeof classifier.counts);
    _exit(code == 0 && n == static_cast<ssize_t>(sizeof classifier.counts) ? 0 : 1);
  }
  close(fds[1]);
  ssize_t n = read(fds[0], counts, sizeof(uint64_t) * kKinds);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return n == static_cast<ssize_t>(sizeof(uint64_t) * kKinds) && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  if (argc == 3 && std::string(argv[1]) == "--sqlite") {
    // One SQLite import in a process of its own, for its system-call count.
    char tmpl[] = "/tmp/lmbench.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    SqliteImport(dir, bench::MakeEntries(std::atoi(argv[2]), 1));
    rmdir(dir.c_str());
    return 0;
  }
  long maxEntries = argc > 1 ? std::atol(argv[1]) : 100000;
  std::string binDir = self;
  binDir = binDir.substr(0, binDir.rfind('/'));
  const std::string listmill = binDir + "/listmill";
  if (access(listmill.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "listmill not built next to the bench (%s)\n", listmill.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/lmbench.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  bench::WriteDirType(dir);
  if (std::getenv("BENCH_NO_STRACE") == nullptr) {
    if (bench::PerfCounts(dir))
      g_counter = Counter::kPerf;
    else if (access("/usr/bin/strace", X_OK) == 0)
      g_counter = Counter::kStrace;
  }
  std::printf("work dir %s; system calls counted by: %s\n", dir.c_str(),
              g_counter == Counter::kPerf     ? "perf stat (raw_syscalls:sys_enter)"
              : g_counter == Counter::kStrace ? "strace -c -f"
                                              : "nothing (no syscall counts)");
  std::printf("\n%-8s | %9s %9s %6s | %9s %6s | %9s %6s | %7s %7s | %8s | %7s %7s %7s | %s\n",
              "entries", "mode2/s", "sqlFULL/s", "xFULL", "sqlRest/s", "xRest", "mode0/s", "x0",
              "fs/e m2", "fs/e sql", "unlocked",
              "sys m2", "sys m0", "sys sql", "mode 2 calls per entry by what they are for");
  const std::vector<std::string> args = {listmill, "bench.dir", "1", "1"};
  for (long count : {10000L, 100000L, 1000000L}) {
    if (count > maxEntries) break;
    const int reps = count <= 100000 ? 5 : 1;
    auto entries = bench::MakeEntries(static_cast<int>(count), 1);
    bench::WriteListing(dir + "/bench.dir", entries);

    // The three are timed in turns, so that the load of the machine falls on
    // each alike; the fastest run of each counts.
    Run shared, single;
    double sql = 0, sqlRest = 0;
    for (int i = 0; i < reps; ++i) {
      WriteDoorConfig(dir, 2);
      Run r2 = Fastest(dir, args, 1);
      if (i == 0 || r2.code != 0 || (shared.code == 0 && r2.seconds < shared.seconds)) shared = r2;
      double s = SqliteImport(dir, entries);
      if (i == 0 || s < sql) sql = s;
      double sr = SqliteImport(dir, entries, true);
      if (i == 0 || sr < sqlRest) sqlRest = sr;
      WriteDoorConfig(dir, 0);
      Run r0 = Fastest(dir, args, 1);
      if (i == 0 || r0.code != 0 || (single.code == 0 && r0.seconds < single.seconds)) single = r0;
    }
    WriteDoorConfig(dir, 2);
    Clean(dir);
    const double unlocked = UnlockedShare(dir, args);
    Clean(dir);
    const TimeSplit split2 = SplitTime(dir, args);
    Clean(dir);
    // Counted in the lightly traced run when there is one: fully traced
    // (strace -c), the run is slower and its periods hold fewer entries.
    const long fsyncs2 = split2.ok ? split2.syncCalls : CountFsyncs(dir, args);
    const long fsyncsSql = CountFsyncs(dir, {self, "--sqlite", std::to_string(count)});
    Clean(dir);
    shared.syscalls = RunProgram(dir, args, true).syscalls;
    uint64_t kinds[kKinds] = {};
    bool split = Breakdown(dir, kinds);
    WriteDoorConfig(dir, 0);
    Clean(dir);
    single.syscalls = RunProgram(dir, args, true).syscalls;
    long sqlCalls =
        RunProgram(dir, {self, "--sqlite", std::to_string(count)}, true).syscalls;

    auto perEntry = [&](long calls) { return calls >= 0 ? static_cast<double>(calls) / count : -1.0; };
    std::string where;
    if (split) {
      char b[64];
      for (int k = 0; k < kKinds; ++k) {
        std::snprintf(b, sizeof b, "%s%s %.3f", k ? ", " : "", kKindNames[k],
                      static_cast<double>(kinds[k]) / count);
        where += b;
      }
    } else {
      where = "(the in-process run failed)";
    }
    const double rate2 = count / shared.seconds, rate0 = count / single.seconds,
                 rateSql = count / sql, rateRest = count / sqlRest;
    std::printf("%-8ld | %9.0f %9.0f %6.2f | %9.0f %6.2f | %9.0f %6.2f | %7.4f %7.4f | %7.1f%% | "
                "%7.2f %7.2f %7.2f | %s%s\n",
                count, rate2, rateSql, rate2 / rateSql, rateRest, rate2 / rateRest, rate0,
                rate2 / rate0, perEntry(fsyncs2),
                perEntry(fsyncsSql), unlocked * 100, perEntry(shared.syscalls),
                perEntry(single.syscalls), perEntry(sqlCalls), where.c_str(),
                shared.code == 0 && single.code == 0 ? "" : "  (a run failed)");
    if (split2.ok) {
      const double n = split2.periods;
      std::printf("%-8s   mode 2 traced: %.3f s, %d periods; locked %.3f s (%.1f%%), of it syncs "
                  "%.3f s (a period: flag %.2f, data %.2f, index %.2f ms); rests %.3f s, of them "
                  "asleep %.3f s; CPU of the fastest untraced run %.3f s (mode 0: %.3f s)\n",
                  "", split2.total, split2.periods, split2.locked,
                  100 * split2.locked / split2.total, split2.syncs, 1000 * split2.sync[0] / n,
                  1000 * split2.sync[1] / n, 1000 * split2.sync[2] / n, split2.rest,
                  split2.asleep, shared.cpu, single.cpu);
    }
    std::fflush(stdout);
  }
  std::printf(
      "\nmode2/s, mode0/s: the whole listmill process, start to exit, network mode 2 (locked "
      "periods of up to 50 ms or 16,384 entries, each committed at its unlock, a rest at least as "
      "long after each) and single user; up to 100,000 entries the fastest of five runs, taken in "
      "turns with SQLite's.\nsqlFULL/s: SQLite 3, journal_mode=WAL, synchronous=FULL, one "
      "transaction per 50 ms or 16,384 entries, in this process on entries built in memory (the "
      "fastest of as many runs).\nsqlRest/s: the same, waiting after each commit as long as "
      "the transaction lasted (the rest listmill leaves the catalogue free after each period).\n"
      "xFULL, xRest, x0: mode 2's rate over SQLite's, over SQLite's with the rest, and over single "
      "user's.\nfs/e: fsync and fdatasync calls per entry (listmill: in the traced run below; SQLite: "
      "strace -f -c, a separate run).\n"
      "unlocked: the share of mode 2's run, from its first lock to its end, in which the "
      "catalogue's gate and station area were free (sampled every 100 us from outside).\nsys: "
      "system calls per entry of the whole process (a separate, traced run).\nBy what they are "
      "for (file-layer calls of an in-process run of the same import): locks = gate and area "
      "locked and released; refresh = the dialog file's state and this station's slot at each "
      "lock; flush = index pages, KeyHeaders, the DataHeader and the clean byte written back at "
      "each unlock; commit = the commits (the flag's at each period's first change, data and "
      "index at each unlock); publish = the station area read and written; flag = the modified "
      "flag set at each period's first change; records = the data records; ix-read = index pages "
      "read; other = opens, sizes, the listing, the door files.\nmode 2 traced: one more run with "
      "its locks, syncs and sleeps traced (strace --seccomp-bpf): from the first traced call to "
      "the last, the locked periods, the syncs inside them (the modified flag's, the data file's, "
      "the index file's), the rests between periods and the time asleep in them.\n");
  std::string rm = "rm -rf " + dir;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
