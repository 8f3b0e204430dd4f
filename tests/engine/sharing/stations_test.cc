// Eight stations in eight processes, each with its own engine, on one
// Fileblock in network mode 2: they add and delete random keys under
// FileblockLock while the others walk both keys, with and without the lock.
//
// Every station notes what it commits in a shared log file, appended while
// it holds the lock, so that whoever holds the lock next can replay the log
// and knows the exact set of keys as of the last commit. A walk under the
// lock must give exactly that set; a walk without the lock reads call by
// call, so it is only checked for order and for never returning a key that
// was never added. At the end every station's view must equal the union of
// all commits, and the trees must pass the structural checker.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>

#include "engine/storage/core_fixture.h"

namespace core_test {
namespace {

constexpr int kStations = 8;
constexpr int kRoundsPerStation = 300;

struct LogRecord {
  int32_t add;  // 1 add, 0 delete
  int32_t ref;
  char key1[12];
  char key2[10];
};

using Entry = std::pair<std::string, int32_t>;  // key, RecRef

struct Expected {
  std::set<Entry> key1, key2;
  std::map<int32_t, std::string> everAdded1;  // ref -> key 1
};

class Station {
 public:
  Station(int number, const std::string& name, const std::string& log)
      : number_(number), name_(name), log_(log), random_(1000u + static_cast<unsigned>(number)) {}

  // Returns 0 when everything held; otherwise writes why to standard output.
  int Run(int readyFd, int goFd) {
    engine::EngineExit();
    engine::StationNumber = static_cast<uint16_t>(number_);
    engine::EngineInit(2, 0x40000000);
    if (!engine::EngineOk) return Fail("EngineInit");
    if (!Retry([&] {
          engine::FileblockOpen(f_, engine::FileblockName(name_), false, false, false, true);
        }) ||
        !engine::EngineOk)
      return Fail("FileblockOpen");
    for (int round = 0; round < kRoundsPerStation; ++round) {
      int what = static_cast<int>(random_() % 10);
      bool ok = what < 6 ? Change() : what < 8 ? LockedWalk() : UnlockedWalk();
      if (!ok) return 1;
    }
    char c = 'd';
    if (write(readyFd, &c, 1) != 1 || read(goFd, &c, 1) != 1) return Fail("barrier");
    // Everyone is done: the view under the lock and the one without must
    // both be the union of all commits, and the trees sound.
    if (!LockedWalk() || !UnlockedWalk(true)) return 1;
    for (uint16_t k = 1; k <= 2; ++k) {
      std::vector<std::string> problems;
      if (!engine::CheckKeyStructure(f_, k, &problems)) {
        for (const auto& p : problems) std::printf("station %d key %d: %s\n", number_, k, p.c_str());
        return 1;
      }
    }
    engine::FileblockClose(f_);
    if (!engine::EngineOk) return Fail("FileblockClose");
    engine::EngineExit();
    return 0;
  }

 private:
  int Fail(const char* what) {
    std::printf("station %d: %s failed: %d\n", number_, what, engine::EngineError);
    return 1;
  }
  bool Failed(const char* what) {
    Fail(what);
    return false;
  }

  // Repeats the call while it meets another station's lock.
  template <class Call>
  bool Retry(Call call) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
      call();
      if (engine::ErrorClassOf() != engine::kClassLocked) return true;
      platform::YieldProcessor();
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) return false;
    }
  }

  bool Lock() { return Retry([&] { engine::FileblockLock(f_); }) && engine::EngineOk; }

  Expected ReadLog() {
    Expected e;
    std::string bytes = test_support::ReadFileBytes(log_);
    for (size_t at = 0; at + sizeof(LogRecord) <= bytes.size(); at += sizeof(LogRecord)) {
      LogRecord r;
      std::memcpy(&r, bytes.data() + at, sizeof r);
      Entry k1(std::string(r.key1, strnlen(r.key1, sizeof r.key1)), r.ref);
      Entry k2(std::string(r.key2, strnlen(r.key2, sizeof r.key2)), r.ref);
      if (r.add) {
        e.key1.insert(k1);
        e.key2.insert(k2);
        e.everAdded1[r.ref] = k1.first;
      } else {
        e.key1.erase(k1);
        e.key2.erase(k2);
      }
    }
    return e;
  }

  void Note(bool add, int32_t ref, const std::string& k1, const std::string& k2) {
    LogRecord r = {};
    r.add = add;
    r.ref = ref;
    std::memcpy(r.key1, k1.data(), std::min(k1.size(), sizeof r.key1));
    std::memcpy(r.key2, k2.data(), std::min(k2.size(), sizeof r.key2));
    int fd = open(log_.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0 || write(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) std::abort();
    close(fd);
  }

  // One to three adds or deletes of this station's keys, in one locked period.
  bool Change() {
    if (!Lock()) return Failed("FileblockLock");
    int changes = 1 + static_cast<int>(random_() % 3);
    for (int i = 0; i < changes; ++i) {
      if (!live_.empty() && random_() % 3 == 0) {
        auto it = live_.begin();
        std::advance(it, random_() % live_.size());
        int32_t ref = it->first;
        auto keys = it->second;
        engine::KeyDelete(f_, 1, ref, engine::KeyString(keys.first));
        if (!engine::EngineOk) return Failed("KeyDelete 1");
        engine::KeyDelete(f_, 2, ref, engine::KeyString(keys.second));
        if (!engine::EngineOk) return Failed("KeyDelete 2");
        Note(false, ref, keys.first, keys.second);
        live_.erase(it);
      } else {
        int32_t ref = number_ * 100000 + ++serial_;
        char k1[16], k2[16];
        std::snprintf(k1, sizeof k1, "%05u%02d", static_cast<unsigned>(random_() % 100000), number_);
        std::snprintf(k2, sizeof k2, "NAME%02u", static_cast<unsigned>(random_() % 25));
        engine::KeyAdd(f_, 1, ref, engine::KeyString(k1));
        if (engine::EngineError == 10230) continue;  // drawn twice
        if (!engine::EngineOk) return Failed("KeyAdd 1");
        engine::KeyAdd(f_, 2, ref, engine::KeyString(k2));
        if (!engine::EngineOk) return Failed("KeyAdd 2");
        Note(true, ref, k1, k2);
        live_[ref] = {k1, k2};
      }
    }
    engine::FileblockUnlock(f_);
    if (!engine::EngineOk) return Failed("FileblockUnlock");
    return true;
  }

  // Every entry of key k, with each step retried while locked out.
  bool Walk(uint16_t k, std::vector<Entry>* out) {
    out->clear();
    engine::KeyString key;
    engine::RecRef ref = 0;
    if (!Retry([&] { engine::KeySearch(f_, k, ref, key); })) return Failed("KeySearch");
    while (engine::EngineOk) {
      out->emplace_back(key.str(), ref);
      if (!Retry([&] { engine::KeyNext(f_, k, ref, key); })) return Failed("KeyNext");
    }
    if (engine::ErrorClassOf() != engine::kClassNotFound) return Failed("walk");
    return true;
  }

  bool Same(uint16_t k, const std::vector<Entry>& walked, const std::set<Entry>& expected) {
    std::vector<Entry> want(expected.begin(), expected.end());
    if (walked == want) return true;
    std::printf("station %d: key %d holds %zu entries, %zu were committed\n", number_, k,
                walked.size(), want.size());
    return false;
  }

  bool LockedWalk() {
    if (!Lock()) return Failed("FileblockLock");
    Expected e = ReadLog();
    std::vector<Entry> one, two;
    if (!Walk(1, &one) || !Walk(2, &two)) return false;
    engine::FileblockUnlock(f_);
    if (!engine::EngineOk) return Failed("FileblockUnlock");
    return Same(1, one, e.key1) && Same(2, two, e.key2);
  }

  bool UnlockedWalk(bool quiet = false) {
    std::vector<Entry> one, two;
    if (!Walk(1, &one) || !Walk(2, &two)) return false;
    Expected e = ReadLog();
    if (quiet) return Same(1, one, e.key1) && Same(2, two, e.key2);
    for (size_t i = 0; i < one.size(); ++i) {
      if (i > 0 && !(one[i - 1].first < one[i].first)) {
        std::printf("station %d: key 1 out of order at %zu\n", number_, i);
        return false;
      }
      auto it = e.everAdded1.find(one[i].second);
      if (it == e.everAdded1.end() || it->second != one[i].first) {
        std::printf("station %d: key 1 returned %s, never added\n", number_, one[i].first.c_str());
        return false;
      }
    }
    for (size_t i = 1; i < two.size(); ++i)
      if (!(two[i - 1] < two[i])) {
        std::printf("station %d: key 2 out of order at %zu\n", number_, i);
        return false;
      }
    return true;
  }

  int number_;
  std::string name_, log_;
  std::mt19937 random_;
  engine::Fileblock f_ = nullptr;
  std::map<int32_t, std::pair<std::string, std::string>> live_;
  int serial_ = 0;
};

class StationsTest : public CoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StationsTest, EightStationsChangeAndWalkOneFileblock) {
  const bool twoCpus = GetParam();
  Create(Name(), 32, {{9, 0}, {8, 1}});
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  const std::string log = dir_ / "ops.log";
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  if (twoCpus) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
      if (CPU_ISSET(c, &allowed)) {
        CPU_SET(c, &two);
        ++n;
      }
  }
  std::vector<pid_t> pids;
  std::vector<std::string> outputs;
  std::fflush(nullptr);
  for (int s = 1; s <= kStations; ++s) {
    std::string out = dir_ / ("station" + std::to_string(s) + ".out");
    outputs.push_back(out);
    pid_t pid = fork();
    if (pid == 0) {
      if (freopen(out.c_str(), "w", stdout) == nullptr) _exit(3);
      if (twoCpus && sched_setaffinity(0, sizeof two, &two) != 0) _exit(4);
      Station station(s, Name(), log);
      int code = station.Run(ready[1], go[0]);
      std::fflush(nullptr);
      _exit(code);
    }
    pids.push_back(pid);
  }
  // The barrier: every station has done its rounds. A station that ended
  // before it (a failure) ends the test.
  std::vector<int> status(kStations, -1);
  int done = 0;
  bool early = false;
  auto start = std::chrono::steady_clock::now();
  while (done < kStations && !early) {
    struct pollfd p = {ready[0], POLLIN, 0};
    if (poll(&p, 1, 200) == 1) {
      char c;
      if (read(ready[0], &c, 1) == 1) ++done;
      continue;
    }
    for (int s = 0; s < kStations; ++s)
      if (status[s] == -1) {
        int st = 0;
        if (waitpid(pids[s], &st, WNOHANG) == pids[s]) {
          status[s] = st;
          early = true;
        }
      }
    if (std::chrono::steady_clock::now() - start > std::chrono::minutes(5)) early = true;
  }
  if (early)
    for (int s = 0; s < kStations; ++s) kill(pids[s], SIGKILL);
  for (int s = 0; s < kStations; ++s) ASSERT_EQ(write(go[1], "g", 1), 1);
  for (int s = 0; s < kStations; ++s) {
    int st = status[s];
    if (st == -1) waitpid(pids[s], &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
        << "station " << s + 1 << ": " << test_support::ReadFileBytes(outputs[s]);
  }
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  // Something was committed by everyone.
  EXPECT_GT(test_support::ReadFileBytes(log).size(), kStations * 20 * sizeof(LogRecord));
}

INSTANTIATE_TEST_SUITE_P(Cpus, StationsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("PinnedToTwoCpus") : std::string("AllCpus");
                         });

}  // namespace
}  // namespace core_test
