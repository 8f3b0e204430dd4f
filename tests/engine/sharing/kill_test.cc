// Real processes killed in the middle of save-mode operations: a child
// process works through a plan of RecordAdd, KeyAdd, KeyDelete and
// RecordDelete calls on a Fileblock with two keys and reports each call it
// completed through a pipe before it starts the next; the parent kills it
// with SIGKILL at a random moment, opens the Fileblock (which replays what
// the child left in the dialog file), checks both trees and compares the
// key sets, the live records and the free list with the plan: they are
// those after the last reported call, or after the one that follows it (the
// child died after finishing it, before reporting it). Then a new child
// goes on from there.
//
// The quick variant runs in the suite; the long one on demand:
//   build/test_engine_sharing --gtest_also_run_disabled_tests
//     --gtest_filter='KillTest.DISABLED_*'
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "engine/sharing/savemode_fixture.h"

namespace savemode_test {
namespace {

// One engine call of the plan.
struct Op {
  char type;      // 'R' RecordAdd, 'D' RecordDelete, 'A' KeyAdd, 'X' KeyDelete
  uint16_t key;   // 'A', 'X'
  int tag;        // the entry: record bytes and keys come from it
  int32_t ref;    // the record (for 'R' the number the engine must hand out)
};

std::string KeyOf(uint16_t key, int tag) {
  // Key 2 allows duplicates: many entries share one text.
  return key == 1 ? Key1(tag) : Key2(tag % 40);
}

// What the Fileblock holds after a prefix of the plan, as the engine keeps
// it: records handed out from the free list (last freed first) or above the
// highest number.
struct Model {
  int32_t highest = 0;
  std::vector<int32_t> free;  // back() is the head
  std::map<int32_t, int> records;
  std::set<std::pair<std::string, int32_t>> keys[3];

  int32_t NextRef() const { return free.empty() ? highest + 1 : free.back(); }
  void Apply(const Op& op) {
    switch (op.type) {
      case 'R':
        if (free.empty())
          ++highest;
        else
          free.pop_back();
        records[op.ref] = op.tag;
        break;
      case 'D':
        records.erase(op.ref);
        free.push_back(op.ref);
        break;
      case 'A':
        keys[op.key].insert({KeyOf(op.key, op.tag), op.ref});
        break;
      case 'X':
        keys[op.key].erase({KeyOf(op.key, op.tag), op.ref});
        break;
    }
  }
};

// A random plan: new entries (record, key 1, key 2) and deletions of whole
// entries (key 1, key 2, record), the Fileblock growing to a few hundred
// entries and shrinking again.
std::vector<Op> MakePlan(size_t length, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Op> plan;
  Model m;
  std::vector<std::pair<int, int32_t>> entries;  // tag, ref
  int tag = 0;
  while (plan.size() < length) {
    const bool grow = entries.size() < 30 || (rng() % 100) < (entries.size() < 400 ? 60u : 35u);
    if (grow) {
      ++tag;
      Op r{'R', 0, tag, m.NextRef()};
      for (Op op : {r, Op{'A', 1, tag, r.ref}, Op{'A', 2, tag, r.ref}}) {
        m.Apply(op);
        plan.push_back(op);
      }
      entries.push_back({tag, r.ref});
    } else {
      size_t i = rng() % entries.size();
      auto e = entries[i];
      entries[i] = entries.back();
      entries.pop_back();
      for (Op op : {Op{'X', 1, e.first, e.second}, Op{'X', 2, e.first, e.second},
                    Op{'D', 0, e.first, e.second}}) {
        m.Apply(op);
        plan.push_back(op);
      }
    }
  }
  return plan;
}

// The child: opens the Fileblock in save mode (a replay, when the last
// child left a log) and carries out the plan from `from` on.
[[noreturn]] void RunChild(const std::string& name, const std::vector<Op>& plan, size_t from,
                           int fd) {
  engine::EngineInit(0, 0x40000000);
  Fileblock f = nullptr;
  engine::FileblockOpen(f, engine::FileblockName(name), false, false, true, false);
  if (!EngineOk) _exit(10);
  for (size_t i = from; i < plan.size(); ++i) {
    const Op& op = plan[i];
    switch (op.type) {
      case 'R': {
        std::string rec = RecordBytes(op.tag);
        RecRef ref = 0;
        engine::RecordAdd(f, ref, rec.data());
        if (EngineOk && ref != op.ref) _exit(12);
        break;
      }
      case 'D':
        engine::RecordDelete(f, op.ref);
        break;
      case 'A':
        engine::KeyAdd(f, op.key, op.ref, KeyString(KeyOf(op.key, op.tag)));
        break;
      case 'X':
        engine::KeyDelete(f, op.key, op.ref, KeyString(KeyOf(op.key, op.tag)));
        break;
    }
    if (!EngineOk) _exit(11);
    const uint32_t done = static_cast<uint32_t>(i + 1);
    if (write(fd, &done, sizeof done) != sizeof done) _exit(13);
  }
  engine::FileblockClose(f);
  _exit(0);
}

class KillTest : public SaveModeTest {
 protected:
  // Every entry of key k, in order, through the engine.
  std::set<std::pair<std::string, int32_t>> KeySet(uint16_t k) {
    std::set<std::pair<std::string, int32_t>> out;
    RecRef ref = 0;
    KeyString key;
    engine::KeySearch(fb_, k, ref, key);
    while (EngineOk) {
      out.insert({key.str(), ref});
      engine::KeyNext(fb_, k, ref, key);
    }
    return out;
  }
  // Whether the open Fileblock holds what the model says.
  bool Matches(const Model& m, std::string* why) {
    engine::FileblockFacts facts;
    engine::FileblockGetFacts(fb_, &facts);
    if (facts.highestRecord != m.highest) {
      *why = "highest record " + std::to_string(facts.highestRecord);
      return false;
    }
    if (facts.freeCount != static_cast<int32_t>(m.free.size()) ||
        facts.freeHead != (m.free.empty() ? -1 : m.free.back())) {
      *why = "free list";
      return false;
    }
    for (uint16_t k = 1; k <= 2; ++k) {
      if (KeySet(k) != m.keys[k]) {
        *why = "key " + std::to_string(k);
        return false;
      }
    }
    std::string rec(kR, '\0');
    for (const auto& r : m.records) {
      engine::RecordGet(fb_, r.first, &rec[0], false);
      if (!EngineOk || rec != RecordBytes(r.second)) {
        *why = "record " + std::to_string(r.first);
        return false;
      }
    }
    return true;
  }

  // After a failure: the files the killed child left (before the replay)
  // and the calls around its last reported one, in a directory that stays.
  void Keep(const Files& left, int round, size_t done, const std::vector<Op>& plan) {
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/listmill-kill.XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) return;
    test_support::WriteFileBytes(dir + "/KOR.DAT", left.dat);
    test_support::WriteFileBytes(dir + "/KOR.IX", left.ix);
    if (left.hasDia) test_support::WriteFileBytes(dir + "/KOR.DIA", left.dia);
    std::string calls = "round " + std::to_string(round) + ", " + std::to_string(done) +
                        " calls reported\n";
    for (size_t i = done >= 3 ? done - 3 : 0; i < plan.size() && i < done + 2; ++i) {
      const Op& op = plan[i];
      calls += (i == done ? "next " : "     ") + std::to_string(i) + " " + op.type +
               " key " + std::to_string(op.key) + " tag " + std::to_string(op.tag) +
               " ref " + std::to_string(op.ref) + "\n";
    }
    test_support::WriteFileBytes(dir + "/calls.txt", calls);
    std::printf("kill loop: the files the child left and its calls are kept in %s\n",
                dir.c_str());
  }

  void Loop(int kills, int maxDelayUs, uint32_t seed) {
    Create();
    const std::vector<Op> plan = MakePlan(static_cast<size_t>(kills) * 40 + 1000, seed);
    std::mt19937 rng(seed);
    engine::EngineExit();  // the children start their own engines
    Model model;            // the Fileblock after `done` calls
    size_t done = 0;
    int killed = 0, rounds = 0, aheads = 0, logsFound = 0;
    auto start = std::chrono::steady_clock::now();
    while (killed < kills && done < plan.size()) {
      ++rounds;
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      fflush(stdout);
      fflush(stderr);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(fds[0]);
        RunChild(Name(), plan, done, fds[1]);
      }
      close(fds[1]);
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % maxDelayUs));
      kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      // The last call the child reported.
      size_t reported = done;
      uint32_t n = 0;
      while (read(fds[0], &n, sizeof n) == sizeof n) reported = n;
      close(fds[0]);
      if (WIFEXITED(status)) {
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the child failed a call";
      } else {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++killed;
      }
      for (; done < reported; ++done) model.Apply(plan[done]);
      if (DiaSize() > 1) ++logsFound;
      // The files as the child left them, kept for a failure below.
      const Files left = Save();
      // The parent opens: the replay of whatever the child left.
      StartEngine();
      Open(true);
      ASSERT_TRUE(EngineOk) << "round " << rounds << ": open " << EngineError;
      ASSERT_EQ(DiaSize(), 1);
      ExpectSound();
      std::string why, whyAhead;
      bool now = Matches(model, &why);
      if (!now && done < plan.size()) {
        Model ahead = model;
        ahead.Apply(plan[done]);
        if (Matches(ahead, &whyAhead)) {
          model = ahead;
          ++done;
          ++aheads;
          now = true;
        }
      }
      if (HasFailure() || !now) Keep(left, rounds, done, plan);
      ASSERT_TRUE(now) << "round " << rounds << " after call " << done << " ("
                       << plan[done].type << "): " << why << " / ahead: " << whyAhead;
      engine::FileblockClose(fb_);
      ASSERT_TRUE(EngineOk) << EngineError;
      engine::EngineExit();
      if (HasFailure()) return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "kill loop: %d kills in %d rounds, %zu calls completed, %d logs left behind and "
        "replayed at the next open, %d calls found complete though unreported, %.1f s\n",
        killed, rounds, done, logsFound, aheads, seconds);
    EXPECT_GE(killed, kills);
    EXPECT_GT(logsFound, kills / 10) << "kills should often fall inside a call";
    StartEngine();
  }
};

TEST_F(KillTest, ChildrenKilledAtRandomMomentsLeaveAFileblockThatReplaysToTheirLastCall) {
  Loop(300, 25000, 1);
}

TEST_F(KillTest, DISABLED_ThreeThousandKills) { Loop(3000, 40000, 7); }

}  // namespace
}  // namespace savemode_test
