// Benchmark of the B-tree calls on one key of 11 bytes: KeyAdd of N keys in
// ascending and in random order, KeyFind of each, a walk with KeyNext, and
// KeyDelete of each. Prints operations per second, page reads and writes per
// operation (counted by the page pool), heap allocations per operation, and
// the pages per key once all keys are in. Runs N = 10,000 and N = 1,000,000
// unless sizes are given.
//
//   bench_btree [N ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/core/internal.h"
#include "engine/core/pool.h"
#include "engine/storage/engine.h"

#include "bench_support.h"

namespace {

using bench::allocations;
using bench::Check;

using engine::EngineError;
using engine::EngineOk;
using engine::Fileblock;
using engine::KeyString;
using engine::RecRef;

struct Sample {
  engine::PoolCounters pool;
  uint64_t allocs;
  std::chrono::steady_clock::time_point t;
};

Sample Take() {
  return {engine::GetPoolCounters(), allocations, std::chrono::steady_clock::now()};
}

void Report(const char* order, int n, const char* what, const Sample& a, const Sample& b) {
  double secs = std::chrono::duration<double>(b.t - a.t).count();
  double ops = n;
  std::printf("%-10s N=%-8d %-10s %10.0f ops/s  %7.3f us/op  page reads/op %6.3f  writes/op %6.3f"
              "  fetches/op %6.3f  allocs/op %5.3f\n",
              order, n, what, ops / secs, secs * 1e6 / ops,
              (b.pool.reads - a.pool.reads) / ops, (b.pool.writes - a.pool.writes) / ops,
              (b.pool.fetches - a.pool.fetches) / ops, (b.allocs - a.allocs) / ops);
}

void Run(const std::string& dir, int n, bool random) {
  const char* order = random ? "random" : "ascending";
  engine::FileblockName name(dir + "/BENCH");
  uint8_t specs[20] = {11, 0};
  engine::FileblockCreate(name, 32, 1, specs);
  Check("FileblockCreate");
  Fileblock f = nullptr;
  engine::FileblockOpen(f, name, false, false, false, false);
  Check("FileblockOpen");

  std::vector<KeyString> keys(static_cast<size_t>(n));
  std::vector<int> order1(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order1[static_cast<size_t>(i)] = i;
  std::mt19937 rng(12345);
  if (random) std::shuffle(order1.begin(), order1.end(), rng);
  for (int i = 0; i < n; ++i) {
    char b[16];
    std::snprintf(b, sizeof b, "%011d", order1[static_cast<size_t>(i)] * 3);
    keys[static_cast<size_t>(i)] = KeyString(b);
  }
  std::vector<int> order2(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order2[static_cast<size_t>(i)] = i;
  if (random) std::shuffle(order2.begin(), order2.end(), rng);
  // The first change of an open marks the Fileblock modified: made (and
  // undone) before the measurements.
  engine::KeyAdd(f, 1, 1, KeyString("~"));
  engine::KeyDelete(f, 1, 1, KeyString("~"));
  Check("warm-up");

  Sample a = Take();
  for (int i = 0; i < n; ++i) engine::KeyAdd(f, 1, i + 1, keys[static_cast<size_t>(i)]);
  Sample b = Take();
  Check("KeyAdd");
  Report(order, n, "KeyAdd", a, b);
  const engine::KeyInfo& ki = f->keys[1];
  int32_t pages = ki.highest - ki.freeCount;
  std::vector<std::string> problems;
  if (n <= 10000 && !engine::CheckKeyStructure(f, 1, &problems))
    std::printf("  checker: %s\n", problems[0].c_str());

  RecRef ref = 0;
  a = Take();
  for (int i = 0; i < n; ++i) engine::KeyFind(f, 1, ref, keys[static_cast<size_t>(order2[i])]);
  b = Take();
  Check("KeyFind");
  Report(order, n, "KeyFind", a, b);

  KeyString key;
  ref = 0;
  engine::KeyAdd(f, 1, 1, KeyString(""));  // an entry below all others: the walk starts there
  engine::KeyFind(f, 1, ref, KeyString(""));
  Check("walk start");
  a = Take();
  int walked = 0;
  while (true) {
    engine::KeyNext(f, 1, ref, key);
    if (!EngineOk) break;
    ++walked;
  }
  b = Take();
  if (walked != n) std::printf("  walk returned %d entries\n", walked);
  Report(order, n, "KeyNext", a, b);
  engine::KeyDelete(f, 1, 1, KeyString(""));
  Check("KeyDelete");

  a = Take();
  for (int i = 0; i < n; ++i) engine::KeyDelete(f, 1, 1, keys[static_cast<size_t>(order2[i])]);
  b = Take();
  Check("KeyDelete");
  Report(order, n, "KeyDelete", a, b);
  std::printf("%-10s N=%-8d pages in the tree after the adds: %d (%.5f pages per key; "
              "N/62 = %.0f); root %d after the deletes\n",
              order, n, pages, static_cast<double>(pages) / n, n / 62.0, ki.rootPage);
  engine::FileblockClose(f);
  Check("FileblockClose");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 1000000};
  bench::ScratchDir scratch;
  if (scratch.path().empty()) return 1;
  const std::string& dir = scratch.path();
  engine::EngineInit(0, 0x40000000);
  Check("EngineInit");
  std::printf("one key of 11 bytes, unique; %d page buffers\n", engine::PoolSize());
  for (bool random : {false, true})
    for (int n : sizes) Run(dir, n, random);
  engine::EngineExit();
  return 0;
}
