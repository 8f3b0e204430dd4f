// The built listmill and korlist on a networked door (KORBILD.DAT network
// mode 1 or 2): korlist readers listing and checking while LISTMILL
// imports, a second LISTMILL refused, and a LISTMILL killed while it holds
// the Fileblock lock.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/exit_codes.h"
#include "e2e/e2e_support.h"
#include "engine/storage/engine.h"
#include "platform/platform.h"

namespace {

using e2e::CountOf;
using e2e::DoorConfig;
using e2e::Korlist;
using e2e::Listmill;
using e2e::PcbLine;
using e2e::PcbMore;
using test_support::Le16;
using test_support::Le32;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

// Eight letters that sort like i.
std::string NameOf(int i) {
  std::string n(8, 'A');
  for (int k = 7; k >= 0; --k, i /= 26) n[static_cast<size_t>(k)] = static_cast<char>('A' + i % 26);
  return n + ".ZIP";
}

// n entries, every third with two continuation lines (two sections, and
// the silent second store of each of them).
std::string GeneratedListing(int n, int salt = 0) {
  std::string s;
  s.reserve(static_cast<size_t>(n) * 90);
  for (int i = 0; i < n; ++i) {
    s += PcbLine(NameOf(i * 7 + salt), 1000 + i, "07-05-94", "Generated entry " + std::to_string(i)) +
         "\r\n";
    if (i % 3 == 0) {
      s += PcbMore("with a second line of text") + "\r\n";
      s += PcbMore("and a third one") + "\r\n";
    }
  }
  return s;
}

// The parts of a KOR.IX (key lengths 11 and 9) that hold something: the
// KeyHeaders and, of every page, its count, leftmost child and items.
std::string IndexContent(const std::string& ix) {
  const int lengths[2] = {11, 9};
  int bases[2] = {0, 62 * (11 + 9) + 6};
  const int rowSize = bases[1] + 62 * (9 + 9) + 6;
  std::string out;
  for (int k = 0; k < 2; ++k) out += ix.substr(static_cast<size_t>(bases[k]), 26);
  for (int k = 0; k < 2; ++k) {
    int32_t highest = Le32(ix, static_cast<size_t>(bases[k]) + 8);
    for (int32_t p = 1; p <= highest; ++p) {
      size_t at = static_cast<size_t>(p) * rowSize + bases[k];
      if (at + 2 > ix.size()) return out + "(cut short)";
      out += ix.substr(at, 6 + static_cast<size_t>(Le16(ix, at)) * (lengths[k] + 9));
    }
  }
  return out;
}

// Whether another process holds a lock on the byte range of the file.
bool RangeLocked(const std::string& path, off_t start, off_t length) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  bool locked = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  close(fd);
  return locked;
}

// The count a korlist run ended with: "N entries." of a listing or the
// check's "no problems found (N entries)."; -1 when there is none.
long CountShown(const std::string& out) {
  size_t at = out.rfind(" entries");
  if (at == std::string::npos) return -1;
  size_t from = out.find_last_not_of("0123456789", at - 1);
  from = from == std::string::npos ? 0 : from + 1;
  return std::atol(out.substr(from, at - from).c_str());
}

// A station that uses the catalogue as the door's other programs do, with
// their counted retry loops: the open tried 20 times 500 ms apart, the
// search of key 1 20 times 500 ms apart, the Fileblock lock 21 times 30 ms
// apart. Runs passes until the stop file exists (and one pass after it);
// writes one line a pass: the attempts each loop took, "LIMIT" when one
// reached its limit.
void RetryLoopStation(const std::string& dir, const std::string& stop, uint16_t station) {
  if (chdir(dir.c_str()) != 0) _exit(127);
  engine::EngineStartup();
  std::ofstream log("station" + std::to_string(station) + ".log");
  auto counted = [](int limit, uint32_t waitMs, const std::function<void()>& call) {
    int attempts = 0;
    do {
      ++attempts;
      call();
      if (engine::ErrorClassOf() != engine::kClassLocked) return attempts;
      platform::DelayMs(waitMs);
    } while (attempts < limit);
    return limit + 1;  // the limit reached
  };
  for (int pass = 0;; ++pass) {
    const bool after = PathExists(stop);
    engine::StationNumber = station;
    engine::EngineInit(2, 0x100000);
    engine::Fileblock f = nullptr;
    const int opens = counted(20, 500, [&] {
      engine::FileblockOpen(f, engine::FileblockName("KOR"), false, false, false, true);
    });
    int searches = 0, locks = 0;
    if (engine::EngineOk) {
      engine::VarBufferAlloc(f);
      engine::RecRef ref = 0;
      engine::KeyString key;
      searches = counted(20, 500, [&] { engine::KeySearch(f, 1, ref, key); });
      locks = counted(21, 30, [&] { engine::FileblockLock(f); });
      if (engine::EngineOk) engine::FileblockUnlock(f);
      engine::FileblockClose(f);
    }
    engine::EngineExit();
    log << opens << ' ' << searches << ' ' << locks
        << (opens > 20 || searches > 20 || locks > 21 ? " LIMIT" : "") << '\n';
    log.flush();
    if (after) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  _exit(0);
}

class NetworkE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    e2e::WriteDirTypes(Path("LISTMILL.DAT"), {e2e::PcBoard()});
  }
  std::string Path(const std::string& name) { return dir_.path() + "/" + name; }
  e2e::Result Run(const std::string& program, const std::vector<std::string>& args) {
    return e2e::Run(dir_.path(), program, args);
  }
  listmill_test::ScratchDir dir_;
};

TEST_F(NetworkE2eTest, KorlistListsAndChecksAsAWorkstation) {
  WriteFileBytes(Path("KORBILD.DAT"), DoorConfig(2));
  auto l = Run(Korlist(), {"--station", "251"});
  EXPECT_EQ(l.code, 2) << l.out;
  l = Run(Korlist(), {"--station", "7"});
  EXPECT_EQ(l.code, 3) << l.out;
  EXPECT_NE(l.out.find("No catalogue"), std::string::npos) << l.out;
  EXPECT_FALSE(PathExists(Path("KOR.DIA")));
  WriteFileBytes(Path("files.dir"), GeneratedListing(30));
  auto r = Run(Listmill(), {"files.dir", "1", "4"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(CountOf(r.out, ": Added"), 30) << r.out;
  EXPECT_EQ(e2e::SizeOf(Path("KOR.DIA")), 254);
  l = Run(Korlist(), {"--station", "7"});
  EXPECT_EQ(l.code, 0) << l.out;
  EXPECT_EQ(CountShown(l.out), 30) << l.out;
  auto c = Run(Korlist(), {"--station", "7", "--check"});
  EXPECT_EQ(c.code, 0) << c.out;
  EXPECT_NE(c.out.find("no problems found (30 entries)"), std::string::npos) << c.out;
  // The readers wrote their own slot only; the others hold what the last
  // entry announced: the DataHeader, both keys, a change (a set with every
  // element of the Fileblock is written without reading the area first).
  EXPECT_EQ(ReadFileBytes(Path("KOR.DIA"))[3 + 7], '\0');
  EXPECT_EQ(ReadFileBytes(Path("KOR.DIA"))[3 + 8], '\x0F');
  // Mode 1: the same, through the NetWare shell's stand-in.
  WriteFileBytes(Path("KORBILD.DAT"), DoorConfig(1));
  l = Run(Korlist(), {"--station", "9"});
  EXPECT_EQ(l.code, 0) << l.out;
  EXPECT_EQ(CountShown(l.out), 30) << l.out;
  EXPECT_EQ(ReadFileBytes(Path("KOR.DIA"))[3 + 9], '\0');
}

// REMOVE on a networked door: each entry deleted inside its own lock; the
// one-LISTMILL lock of the run stays held through every area of REMOVE CD,
// whose reopenings are not refused by it.
TEST_F(NetworkE2eTest, RemoveCdReopensTheCatalogueForEveryArea) {
  WriteFileBytes(Path("KORBILD.DAT"), DoorConfig(2));
  WriteFileBytes(Path("files.dir"), GeneratedListing(12));
  for (const char* area : {"1", "2", "3"})
    ASSERT_EQ(Run(Listmill(), {"files.dir", "1", area}).code, 0);
  std::string areas;
  for (uint8_t cd : {4, 1, 4}) {
    std::string rec(444, '\0');
    rec[439] = static_cast<char>(cd);
    areas += rec;
  }
  WriteFileBytes(Path("KORAREAS.DAT"), areas);
  auto r = Run(Listmill(), {"REMOVE", "CD", "4"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(CountOf(r.out, "Deleted "), 24) << r.out;
  EXPECT_EQ(CountOf(r.out, "Another LISTMILL"), 0) << r.out;
  auto c = Run(Korlist(), {"--station", "5", "--check"});
  EXPECT_EQ(c.code, 0) << c.out;
  EXPECT_EQ(CountShown(c.out), 12) << c.out;
  EXPECT_EQ(CountOf(Run(Korlist(), {"--station", "5", "--area", "2"}).out, "Generated entry"), 12);
}

// LISTMILL imports 20,000 entries in mode 2 while three korlist readers
// list and check in a loop. Every pass is sound and no count goes down; the
// catalogue is the same as a single-user import's.
TEST_F(NetworkE2eTest, ReadersListAndCheckWhileListmillImports) {
  const int kEntries = 20000;
  WriteFileBytes(Path("KORBILD.DAT"), DoorConfig(2));
  WriteFileBytes(Path("big.dir"), GeneratedListing(kEntries));
  e2e::Process writer = e2e::Start(dir_.path(), Listmill(), {"big.dir", "1", "2"});
  ASSERT_TRUE(e2e::WaitForOutput(writer, ": Added"));

  const std::string stop = Path("readers.stop");
  std::vector<pid_t> readers;
  for (int station : {11, 12, 13}) {
    pid_t pid = fork();
    if (pid == 0) {
      std::ofstream log(Path("reader" + std::to_string(station) + ".log"));
      // Passes until one that started after the import had ended.
      for (int pass = 0;; ++pass) {
        const bool after = PathExists(stop);
        bool check = pass % 2 == 1;
        std::vector<std::string> args = {"--station", std::to_string(station)};
        if (check) args.push_back("--check");
        // Each reader's output files are its own.
        pid_t child = fork();
        std::string out = Path("reader" + std::to_string(station) + ".out");
        if (child == 0) {
          if (chdir(dir_.path().c_str()) != 0) _exit(127);
          int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(fd, 1);
          dup2(fd, 2);
          std::string program = Korlist();
          std::vector<char*> argv = {&program[0]};
          for (auto& a : args) argv.push_back(&a[0]);
          argv.push_back(nullptr);
          execv(argv[0], argv.data());
          _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::string text = ReadFileBytes(out);
        bool sound = code == 0 && (!check || text.find("no problems found") != std::string::npos);
        log << (check ? "check " : "list ") << code << ' ' << CountShown(text) << '\n';
        if (!sound) log << "FAILED PASS:\n" << text.substr(0, 4000) << '\n';
        log.flush();
        if (after && pass >= 1) break;
      }
      _exit(0);
    }
    readers.push_back(pid);
  }
  e2e::Result w = e2e::Wait(writer);
  WriteFileBytes(stop, "");
  for (pid_t pid : readers) waitpid(pid, nullptr, 0);
  ASSERT_EQ(w.code, 0) << w.out.substr(w.out.size() > 2000 ? w.out.size() - 2000 : 0);
  EXPECT_EQ(CountOf(w.out, ": Added"), kEntries);
  EXPECT_EQ(CountOf(w.out, "Isam Error"), 0);

  int passesDuring = 0;
  for (int station : {11, 12, 13}) {
    std::ifstream log(Path("reader" + std::to_string(station) + ".log"));
    std::string kind;
    int code = 0;
    long count = 0, last = -1;
    int passes = 0;
    std::string line;
    while (std::getline(log, line)) {
      std::istringstream in(line);
      if (!(in >> kind >> code >> count) || (kind != "list" && kind != "check")) {
        ADD_FAILURE() << "reader " << station << ": " << line;
        continue;
      }
      ++passes;
      EXPECT_EQ(code, 0) << "reader " << station << " pass " << passes;
      EXPECT_GE(count, last) << "reader " << station << " pass " << passes;
      if (count < kEntries) ++passesDuring;
      last = count;
    }
    EXPECT_GE(passes, 2) << station;
    EXPECT_EQ(last, kEntries) << station;
  }
  std::printf("[ reader passes that ran during the import: %d ]\n", passesDuring);

  // The same listing imported single-user gives the same catalogue.
  ASSERT_EQ(::mkdir(Path("single").c_str(), 0755), 0);
  e2e::WriteDirTypes(Path("single/LISTMILL.DAT"), {e2e::PcBoard()});
  auto s = e2e::Run(Path("single"), Listmill(), {"../big.dir", "1", "2"});
  ASSERT_EQ(s.code, 0);
  EXPECT_TRUE(ReadFileBytes(Path("KOR.DAT")) == ReadFileBytes(Path("single/KOR.DAT")));
  EXPECT_TRUE(IndexContent(ReadFileBytes(Path("KOR.IX"))) ==
              IndexContent(ReadFileBytes(Path("single/KOR.IX"))));
}

// Two stations with the counted retry loops of the door's programs (the
// open, the key search, the Fileblock lock) while LISTMILL imports in locked
// periods: between its periods the catalogue is free long enough that no
// loop reaches its limit.
TEST_F(NetworkE2eTest, CountedRetryLoopsNeverReachTheirLimitWhileListmillImports) {
  const int kEntries = 500000;
  WriteFileBytes(Path("KORBILD.DAT"), DoorConfig(2));
  WriteFileBytes(Path("big.dir"), GeneratedListing(kEntries));
  e2e::Process writer = e2e::Start(dir_.path(), Listmill(), {"big.dir", "1", "2"});
  ASSERT_TRUE(e2e::WaitForOutput(writer, ": Added"));
  const std::string stop = Path("loops.stop");
  std::vector<pid_t> stations;
  for (uint16_t station : {14, 15}) {
    pid_t pid = fork();
    if (pid == 0) RetryLoopStation(dir_.path(), stop, station);
    stations.push_back(pid);
  }
  e2e::Result w = e2e::Wait(writer);
  ASSERT_EQ(w.code, 0) << w.out.substr(w.out.size() > 2000 ? w.out.size() - 2000 : 0);
  EXPECT_EQ(CountOf(w.out, ": Added"), kEntries);
  // A fast import may end before each station has been through its loops
  // twice: the same listing is imported again (every entry an update, the
  // same locked periods) until both have, at most four more times.
  auto passesSoFar = [&](uint16_t station) {
    std::ifstream loops(Path("station" + std::to_string(station) + ".log"));
    std::string line;
    int n = 0;
    while (std::getline(loops, line)) ++n;
    return n;
  };
  for (int again = 0; again < 4 && (passesSoFar(14) < 2 || passesSoFar(15) < 2); ++again) {
    e2e::Result u = e2e::Run(dir_.path(), Listmill(), {"big.dir", "1", "2"});
    ASSERT_EQ(u.code, 0) << u.out.substr(u.out.size() > 2000 ? u.out.size() - 2000 : 0);
  }
  WriteFileBytes(stop, "");
  for (pid_t pid : stations) waitpid(pid, nullptr, 0);
  for (uint16_t station : {14, 15}) {
    std::ifstream loops(Path("station" + std::to_string(station) + ".log"));
    std::string line;
    int passes = 0, most[3] = {0, 0, 0};
    while (std::getline(loops, line)) {
      std::istringstream in(line);
      int a[3] = {0, 0, 0};
      ASSERT_TRUE(in >> a[0] >> a[1] >> a[2]) << line;
      EXPECT_EQ(line.find("LIMIT"), std::string::npos) << "pass " << passes << ": " << line;
      for (int k = 0; k < 3; ++k) most[k] = std::max(most[k], a[k]);
      ++passes;
    }
    EXPECT_GE(passes, 3) << station;
    std::printf("[ station %d: %d passes; most attempts: open %d, key search %d, lock %d ]\n",
                station, passes, most[0], most[1], most[2]);
  }
}

// A second LISTMILL, started while the first is held stopped in the middle
// of its import, is refused before it opens anything; then the first ends
// cleanly with all its entries.
TEST_F(NetworkE2eTest, ASecondListmillIsRefusedInEveryMode) {
  WriteFileBytes(Path("other.dir"), GeneratedListing(10, 3));
  for (uint8_t mode : {0, 1, 2}) {
    SCOPED_TRACE("network mode " + std::to_string(mode));
    // Long enough to be caught in the middle.
    const int kEntries = 200000;
    WriteFileBytes(Path("big.dir"), GeneratedListing(kEntries));
    for (const char* f : {"KOR.DAT", "KOR.IX", "KOR.DIA"}) ::remove(Path(f).c_str());
    WriteFileBytes(Path("KORBILD.DAT"), DoorConfig(mode));
    e2e::Process first = e2e::Start(dir_.path(), Listmill(), {"big.dir", "1", "1"});
    ASSERT_TRUE(e2e::WaitForOutput(first, ": Added"));
    kill(first.pid, SIGSTOP);
    // kill returns before the process has stopped: its files are read only
    // once it has, or a write of its last moment would count as the
    // second one's.
    int stopped = 0;
    ASSERT_EQ(waitpid(first.pid, &stopped, WUNTRACED), first.pid);
    ASSERT_TRUE(WIFSTOPPED(stopped));
    const std::string dat = ReadFileBytes(Path("KOR.DAT"));
    const std::string ix = ReadFileBytes(Path("KOR.IX"));
    auto second = Run(Listmill(), {"other.dir", "1", "1"});
    EXPECT_EQ(second.code, base::kExitCatalogueBusy);
    EXPECT_EQ(CountOf(second.out, "Added"), 0) << second.out;
    if (mode == 0) {
      EXPECT_NE(second.out.find("Unable to open file block."), std::string::npos) << second.out;
    } else {
      // One line, then the run's summary.
      EXPECT_EQ(CountOf(second.out, "\n") - CountOf(second.out, "Summary: "), 1) << second.out;
      EXPECT_NE(second.out.find("Another LISTMILL is working on"), std::string::npos)
          << second.out;
      auto removal = Run(Listmill(), {"REMOVE", "AREA", "1"});
      EXPECT_NE(removal.out.find("Another LISTMILL is working on"), std::string::npos)
          << removal.out;
      EXPECT_EQ(CountOf(removal.out, "Deleted"), 0);
    }
    EXPECT_TRUE(ReadFileBytes(Path("KOR.DAT")) == dat);
    EXPECT_TRUE(ReadFileBytes(Path("KOR.IX")) == ix);
    kill(first.pid, SIGCONT);
    e2e::Result r = e2e::Wait(first);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(CountOf(r.out, ": Added"), kEntries);
    std::vector<std::string> args = {"--check"};
    if (mode != 0) args = {"--station", "3", "--check"};
    auto c = Run(Korlist(), args);
    EXPECT_EQ(c.code, 0) << c.out;
    EXPECT_EQ(CountShown(c.out), kEntries) << c.out;
  }
}

// LISTMILL killed (SIGKILL) while it holds the Fileblock lock with a change
// made: its locks are gone at once, and the catalogue is refused as left
// modified by the next LISTMILL and by korlist.
TEST_F(NetworkE2eTest, AListmillKilledWhileLockedLeavesNoLockAndACatalogueLeftModified) {
  WriteFileBytes(Path("KORBILD.DAT"), DoorConfig(2));
  WriteFileBytes(Path("big.dir"), GeneratedListing(20000));
  e2e::Process p = e2e::Start(dir_.path(), Listmill(), {"big.dir", "1", "1"});
  ASSERT_TRUE(e2e::WaitForOutput(p, ": Added"));
  bool caught = false;
  for (int tries = 0; tries < 2000 && !caught; ++tries) {
    kill(p.pid, SIGSTOP);
    // Stopped for sure once its state says so.
    for (int i = 0; i < 1000; ++i) {
      std::string stat = ReadFileBytes("/proc/" + std::to_string(p.pid) + "/stat");
      size_t at = stat.rfind(')');
      if (at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'T') break;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (RangeLocked(Path("KOR.DIA"), 0, 1) && ReadFileBytes(Path("KOR.DAT"))[20] == 1) {
      kill(p.pid, SIGKILL);
      caught = true;
    } else {
      kill(p.pid, SIGCONT);
      std::this_thread::sleep_for(std::chrono::microseconds(100 + tries % 7 * 37));
    }
  }
  e2e::Result r = e2e::Wait(p);
  ASSERT_TRUE(caught) << r.out.substr(0, 200);
  EXPECT_EQ(r.code, 128 + SIGKILL);
  EXPECT_FALSE(RangeLocked(Path("KOR.DIA"), 0, 3 + 251));
  EXPECT_FALSE(RangeLocked(Path("KOR.DAT"), 0x7FFFFFF0, 1));
  auto again = Run(Listmill(), {"big.dir", "1", "1"});
  EXPECT_NE(again.out.find("BTree error #:  10010:  File defect, that can be corrected by rebuild\n"
                           "Unable to open file block."),
            std::string::npos)
      << again.out.substr(0, 400);
  auto l = Run(Korlist(), {"--station", "4"});
  EXPECT_EQ(l.code, 1) << l.out;
  EXPECT_NE(l.out.find("left modified"), std::string::npos) << l.out;
}

}  // namespace
