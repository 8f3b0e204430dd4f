// What the import benchmarks share: the generated PCBoard listing and its
// directory type, a program started quietly in a folder, the SQLite table
// they compare against, and the count of a program's system calls (perf
// stat on the system-call tracepoint, else strace -c -f).
#pragma once

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "doorfiles/dirtype.h"

namespace bench {

struct Entry {
  int area;
  std::string name;
  long size;
  std::vector<std::string> lines;
};

// Eight characters that sort like i (A..Z digits of base 26), then ".ZIP".
inline std::string NameOf(int i) {
  char n[16];
  for (int k = 7; k >= 0; --k) {
    n[k] = static_cast<char>('A' + i % 26);
    i /= 26;
  }
  n[8] = 0;
  return std::string(n) + ".ZIP";
}

// count entries in areas 1 to areas, names sorted within an area, one to
// three description lines each.
inline std::vector<Entry> MakeEntries(int count, int areas) {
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

// The listing in the columns of WriteDirType, an empty line between areas.
inline void WriteListing(const std::string& path, const std::vector<Entry>& v) {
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

// DIR/LISTMILL.DAT with the one directory type of the listing: name 1/12,
// size 14/8, date 24/8, description 34/45.
inline void WriteDirType(const std::string& dir) {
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

// How system calls are counted: perf stat on the raw_syscalls:sys_enter
// tracepoint, strace -c -f, or not at all.
enum class Counter { kNone, kPerf, kStrace };

// Whether perf can count the system-call tracepoint here (it may lack the
// permission or the kernel support).
inline bool PerfCounts(const std::string& dir) {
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

// Starts argv (argv[0] a path) in dir with its output thrown away; the
// child's pid, or -1 when it could not be started.
inline pid_t SpawnQuiet(const std::string& dir, std::vector<std::string> argv) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int nul = open("/dev/null", O_WRONLY);
    dup2(nul, 1);
    dup2(nul, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The table both benchmarks fill in SQLite: one row per entry, unique on
// (area, name) like key 1, and indexed on the name like key 2.
inline void CreateEntryTable(sqlite3* db) {
  sqlite3_exec(db,
               "CREATE TABLE entry(area INTEGER, name TEXT, size INTEGER, date INTEGER, "
               "description TEXT);"
               "CREATE UNIQUE INDEX entry_area_name ON entry(area, name);"
               "CREATE INDEX entry_name ON entry(name);",
               nullptr, nullptr, nullptr);
}

// The words in front of a program that count its system calls into
// traceFile (none for kNone).
inline std::vector<std::string> CounterCommand(Counter counter, const std::string& traceFile) {
  if (counter == Counter::kPerf)
    return {"/usr/bin/perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-o", traceFile, "--"};
  if (counter == Counter::kStrace) return {"/usr/bin/strace", "-c", "-f", "-o", traceFile};
  return {};
}

// The count that command left in traceFile (-1 when there is none); the
// file is removed.
inline long CountedCalls(Counter counter, const std::string& traceFile) {
  long calls = -1;
  std::ifstream f(traceFile);
  std::string line;
  while (std::getline(f, line)) {
    if (counter == Counter::kPerf) {
      // "78996,,raw_syscalls:sys_enter,177135758,100.00,,"
      if (line.find("raw_syscalls:sys_enter") != std::string::npos) calls = std::atol(line.c_str());
    } else if (line.find(" total") != std::string::npos) {
      // "100.00    0.123456           1    123456        12 total"
      double pct, secs;
      long usecs, n;
      if (std::sscanf(line.c_str(), "%lf %lf %ld %ld", &pct, &secs, &usecs, &n) == 4) calls = n;
    }
  }
  unlink(traceFile.c_str());
  return calls;
}

}  // namespace bench
