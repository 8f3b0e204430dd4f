// A Fileblock in a temporary directory for tests of records and pages: the
// engine started with its 8 page buffers, the Fileblock created and opened
// through the public calls, and raw access to its files' bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/internal.h"
#include "engine/core/pool.h"
#include "engine/storage/engine.h"
#include "support/files.h"

namespace engine_test {

using test_support::Bytes32;
using test_support::Le16;
using test_support::Le32;
using test_support::PatchFile;

class FileblockTest : public ::testing::Test {
 protected:
  // Creates and opens a Fileblock of record length r with the given key
  // lengths (no duplicates).
  void Open(int32_t r, std::vector<uint8_t> keyLengths = {}) {
    ASSERT_FALSE(dir_.path().empty());
    engine::EngineInit(0, 0x40000000);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    uint8_t specs[20] = {};
    for (size_t k = 0; k < keyLengths.size(); ++k) specs[2 * k] = keyLengths[k];
    name_ = dir_ / "TEST";
    engine::FileblockCreate(engine::FileblockName(name_), r,
                            static_cast<uint16_t>(keyLengths.size()), specs);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    Reopen();
  }
  void Reopen() {
    engine::FileblockOpen(fb_, engine::FileblockName(name_), false, false, false, false);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    ASSERT_NE(fb_, nullptr);
  }
  void Close() {
    engine::FileblockClose(fb_);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  }
  void TearDown() override {
    if (fb_ != nullptr) engine::FileblockClose(fb_);
    if (engine::EngineInitialised) engine::EngineExit();
  }

  std::string DataPath() const { return fb_->dataFile.path; }
  std::string IndexPath() const { return fb_->indexFile.path; }
  std::string DataBytes() const { return test_support::ReadFileBytes(DataPath()); }
  std::string IndexBytes() const { return test_support::ReadFileBytes(IndexPath()); }
  int32_t R() const { return engine::RecordLength(fb_); }
  std::string Record(int32_t n) const { return DataBytes().substr(n * R(), R()); }

  engine::RecRef Add(char fill) {
    std::string rec(R(), fill);
    engine::RecRef ref = -7;
    engine::RecordAdd(fb_, ref, rec.data());
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
    return ref;
  }

  test_support::TempDir dir_;
  std::string name_;
  engine::Fileblock fb_ = nullptr;
};

}  // namespace engine_test
