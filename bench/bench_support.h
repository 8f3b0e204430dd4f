// What the engine benchmarks share: a count of heap allocations (through a
// replacement of the global operator new and delete), the check that ends a
// run on an engine error, and a scratch directory removed at the end.
//
// The replacement allocation functions are defined here, not inline, as the
// language requires: include this header in exactly one source file of a
// program. Each benchmark is one .cc built into a program of its own, so
// that holds; a second file of the same program including it would not link.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "engine/storage/engine.h"

namespace bench {

// Heap allocations since the program started.
inline uint64_t allocations = 0;

}  // namespace bench

void* operator new(std::size_t n) {
  ++bench::allocations;
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  ++bench::allocations;
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace bench {

// Ends the benchmark when the last engine call failed.
inline void Check(const char* where) {
  if (!engine::EngineOk) {
    std::fprintf(stderr, "%s failed: %d\n", where, engine::EngineError);
    std::exit(1);
  }
}

// A fresh directory under /tmp, removed with its contents at the end of the
// scope; path() is empty when it could not be made.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/lmbench.XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace bench
