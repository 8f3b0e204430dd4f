// Save mode against SQLite: one entry is a RecordAdd of 128 bytes and a
// KeyAdd of its 11-byte key on a Fileblock opened in save mode (every change
// logged, on disk and its log emptied when the call returns), against one
// INSERT of the same key and bytes into SQLite 3 with its default rollback
// journal and synchronous=FULL, one transaction per entry, in the same
// directory. Prints entries per second and fsyncs per entry for both, and
// the ratio.
//
// fsync and fdatasync are counted where they are called, by this program's
// own definitions of them (which SQLite's library and the platform layer
// reach), so directory syncs of SQLite count too.
//
//   build/bench_savemode [entries] [directory]
#include <dlfcn.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "engine/storage/engine.h"
#include "platform/platform.h"

namespace {

uint64_t fsyncs = 0;

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  ++fsyncs;
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static auto real = Real<int (*)(int)>("fdatasync");
  ++fsyncs;
  return real(fd);
}

namespace {

std::string Key(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "%011d", i * 7919 % 1000003);
  return b;
}

std::string Record(int i) {
  std::string r(128, '\0');
  for (int j = 0; j < 128; ++j) r[j] = static_cast<char>((i * 31 + j * 7) & 0xFF);
  return r;
}

struct Result {
  double seconds = 0;
  uint64_t fsyncs = 0;
};

Result RunEngine(const std::string& dir, int n) {
  engine::EngineInit(0, 0x40000000);
  bench::Check("EngineInit");
  const std::string name = dir + "/KOR";
  uint8_t specs[20] = {11, 0, 9, 1};
  engine::FileblockCreate(engine::FileblockName(name), 128, 2, specs);
  bench::Check("FileblockCreate");
  engine::Fileblock f = nullptr;
  engine::FileblockOpen(f, engine::FileblockName(name), false, false, true, false);
  bench::Check("FileblockOpen");
  Result r;
  const uint64_t before = fsyncs;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    std::string rec = Record(i);
    engine::RecRef ref = 0;
    engine::RecordAdd(f, ref, rec.data());
    bench::Check("RecordAdd");
    engine::KeyAdd(f, 1, ref, engine::KeyString(Key(i)));
    bench::Check("KeyAdd");
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.fsyncs = fsyncs - before;
  engine::FileblockClose(f);
  bench::Check("FileblockClose");
  engine::EngineExit();
  return r;
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, error ? error : "?");
    std::exit(1);
  }
}

Result RunSqlite(const std::string& dir, int n) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/kor.sqlite").c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: cannot open\n");
    std::exit(1);
  }
  Exec(db, "PRAGMA journal_mode=DELETE");
  Exec(db, "PRAGMA synchronous=FULL");
  Exec(db, "CREATE TABLE entry (k BLOB PRIMARY KEY, data BLOB) WITHOUT ROWID");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO entry VALUES (?, ?)", -1, &st, nullptr);
  Result r;
  const uint64_t before = fsyncs;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    std::string key = Key(i), rec = Record(i);
    Exec(db, "BEGIN");
    sqlite3_bind_blob(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, rec.data(), static_cast<int>(rec.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) {
      std::fprintf(stderr, "sqlite: insert failed\n");
      std::exit(1);
    }
    sqlite3_reset(st);
    Exec(db, "COMMIT");
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.fsyncs = fsyncs - before;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  engine::EngineStartup();
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  bench::ScratchDir scratch;
  std::string dir = argc > 2 ? argv[2] : scratch.path();
  if (dir.empty()) {
    std::fprintf(stderr, "no scratch directory\n");
    return 1;
  }
  std::printf("save-mode entry (RecordAdd 128 bytes + KeyAdd 11 bytes) against SQLite "
              "(rollback journal, synchronous=FULL, one transaction per entry), "
              "%d entries in %s\n", n, dir.c_str());
  // Each side three times, alternating, the best run counts (the disk is
  // shared with whatever else runs).
  Result ours, theirs;
  for (int round = 0; round < 3; ++round) {
    std::string d = dir + "/run" + std::to_string(round);
    std::string mk = "mkdir -p '" + d + "'";
    if (std::system(mk.c_str()) != 0) return 1;
    Result a = RunEngine(d, n);
    Result b = RunSqlite(d, n);
    if (round == 0 || a.seconds < ours.seconds) ours = a;
    if (round == 0 || b.seconds < theirs.seconds) theirs = b;
  }
  const double ourRate = n / ours.seconds, theirRate = n / theirs.seconds;
  std::printf("  listmill save mode: %9.1f entries/s  %5.2f fsyncs/entry\n", ourRate,
              static_cast<double>(ours.fsyncs) / n);
  std::printf("  SQLite 3          : %9.1f entries/s  %5.2f fsyncs/entry\n", theirRate,
              static_cast<double>(theirs.fsyncs) / n);
  std::printf("  ratio (listmill / SQLite): %.2fx\n", ourRate / theirRate);
  return 0;
}
