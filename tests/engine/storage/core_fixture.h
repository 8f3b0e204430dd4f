// Shared pieces of the engine core tests: a temporary directory, the engine
// started and stopped around each test, Fileblock creation with key
// specifications, and raw access to the files' bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/internal.h"
#include "engine/storage/engine.h"
#include "platform/platform.h"
#include "support/fault_env.h"
#include "support/files.h"

namespace core_test {

using test_support::Bytes32;
using test_support::Le16;
using test_support::Le32;
using test_support::PatchFile;

inline void Truncate(const std::string& path, size_t size) {
  std::string s = test_support::ReadFileBytes(path);
  test_support::WriteFileBytes(path, s.substr(0, size));
}
inline long FileSizeOf(const std::string& path) {
  return static_cast<long>(test_support::ReadFileBytes(path).size());
}

struct KeySpec {
  uint8_t length;
  uint8_t duplicates;
};

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    if (engine::EngineInitialised) engine::EngineExit();
    engine::EngineInit(0, 0x40000000);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  }
  void TearDown() override {
    for (engine::Fileblock* f : {&fb_, &fb2_})
      if (*f != nullptr && engine::IsOpenFileblock(*f)) engine::FileblockClose(*f);
    if (engine::EngineInitialised) engine::EngineExit();
    engine::CommitAvailable = true;
  }

  std::string Name(const std::string& base = "KOR") const { return dir_ / base; }
  std::string Dat(const std::string& base = "KOR") const { return Name(base) + ".DAT"; }
  std::string Ix(const std::string& base = "KOR") const { return Name(base) + ".IX"; }
  std::string Dia(const std::string& base = "KOR") const { return Name(base) + ".DIA"; }

  void Create(const std::string& name, int32_t r, std::vector<KeySpec> keys) {
    uint8_t specs[20] = {};
    for (size_t k = 0; k < keys.size() && k < 10; ++k) {
      specs[2 * k] = keys[k].length;
      specs[2 * k + 1] = keys[k].duplicates;
    }
    engine::FileblockCreate(engine::FileblockName(name), r,
                            static_cast<uint16_t>(keys.size()), specs);
  }
  // The catalogue's layout: R = 128, keys (11, unique) and (9, duplicates).
  void CreateKor(const std::string& base = "KOR") {
    Create(Name(base), 128, {{11, 0}, {9, 1}});
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  }
  void Open(engine::Fileblock& f, const std::string& base = "KOR", bool readOnly = false,
            bool noReadLocks = false, bool saveMode = false, bool shared = false) {
    engine::FileblockOpen(f, engine::FileblockName(Name(base)), readOnly, noReadLocks,
                          saveMode, shared);
  }

  test_support::TempDir dir_;
  engine::Fileblock fb_ = nullptr;
  engine::Fileblock fb2_ = nullptr;
};

}  // namespace core_test
