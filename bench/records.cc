// Micro-benchmark of the record calls: RecordAdd, VarRecordAdd of 112, 194
// and 440 bytes (R = 128: 1, 2 and 4 sections), each appended and taken from
// the free list, and RecordGet. Prints operations per second, system calls
// per operation (counted by the platform layer) and heap allocations per
// operation.
//
//   bench_records [operations per run, default 20000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/internal.h"
#include "engine/storage/engine.h"
#include "platform/platform.h"

#include "bench_support.h"

namespace {

using bench::allocations;
using bench::Check;

using engine::EngineError;
using engine::EngineOk;
using engine::Fileblock;
using engine::RecRef;

struct Sample {
  platform::IoCounters io;
  uint64_t allocs;
  std::chrono::steady_clock::time_point t;
};

Sample Take() {
  return {platform::CurrentEnv()->Counters(), allocations,
          std::chrono::steady_clock::now()};
}

void Report(const char* what, int ops, const Sample& a, const Sample& b) {
  double secs = std::chrono::duration<double>(b.t - a.t).count();
  double n = ops;
  std::printf("%-38s %10.0f ops/s  syscalls/op %6.3f  (writes %5.3f, reads %5.3f, other %5.3f)"
              "  allocs/op %5.3f\n",
              what, ops / secs, (b.io.Total() - a.io.Total()) / n,
              (b.io.writes - a.io.writes) / n, (b.io.reads - a.io.reads) / n,
              ((b.io.Total() - a.io.Total()) - (b.io.writes - a.io.writes) -
               (b.io.reads - a.io.reads)) / n,
              (b.allocs - a.allocs) / n);
}

}  // namespace

int main(int argc, char** argv) {
  int ops = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (ops < 1) ops = 1;
  bench::ScratchDir scratch;
  if (scratch.path().empty()) return 1;
  const std::string& dir = scratch.path();
  engine::FileblockName name(dir + "/BENCH");

  engine::EngineInit(0, 0x40000000);
  Check("EngineInit");
  uint8_t specs[20] = {};
  engine::FileblockCreate(name, 128, 0, specs);
  Check("FileblockCreate");
  Fileblock f = nullptr;
  engine::FileblockOpen(f, name, false, false, false, false);
  Check("FileblockOpen");
  if (!engine::VarBufferAlloc(f)) return 1;

  std::vector<RecRef> refs(ops);
  std::string rec(128, 'r');
  // The first change of an open marks the Fileblock modified (one write);
  // it is made before the measurements.
  RecRef first = 0;
  engine::RecordAdd(f, first, rec.data());
  Check("RecordAdd");

  std::printf("R = 128, %d operations per run\n", ops);
  Sample a = Take();
  for (int i = 0; i < ops; ++i) engine::RecordAdd(f, refs[i], rec.data());
  Sample b = Take();
  Check("RecordAdd");
  Report("RecordAdd (appended)", ops, a, b);

  for (int i = 0; i < ops; ++i) engine::RecordDelete(f, refs[i]);
  Check("RecordDelete");
  a = Take();
  for (int i = 0; i < ops; ++i) engine::RecordAdd(f, refs[i], rec.data());
  b = Take();
  Check("RecordAdd");
  Report("RecordAdd (from free list)", ops, a, b);

  std::string buf(128, '\0');
  a = Take();
  for (int i = 0; i < ops; ++i)
    engine::RecordGet(f, refs[(i * 7919) % ops], buf.data(), false);
  b = Take();
  Check("RecordGet");
  Report("RecordGet", ops, a, b);

  for (uint16_t size : {112, 194, 440}) {
    std::string data(size, 'v');
    int sections = size <= 122 ? 1 : 1 + (size - 122 + 120) / 121;
    char label[64];
    std::snprintf(label, sizeof label, "VarRecordAdd %u (%d sect., appended)", size, sections);
    a = Take();
    for (int i = 0; i < ops; ++i) engine::VarRecordAdd(f, refs[i], data.data(), size);
    b = Take();
    Check("VarRecordAdd");
    Report(label, ops, a, b);
    for (int i = 0; i < ops; ++i) engine::VarRecordDelete(f, refs[i]);
    Check("VarRecordDelete");
    std::snprintf(label, sizeof label, "VarRecordAdd %u (%d sect., free list)", size, sections);
    a = Take();
    for (int i = 0; i < ops; ++i) engine::VarRecordAdd(f, refs[i], data.data(), size);
    b = Take();
    Check("VarRecordAdd");
    Report(label, ops, a, b);  // the free list is empty again
  }

  engine::FileblockClose(f);
  Check("FileblockClose");
  engine::EngineExit();
  return 0;
}
