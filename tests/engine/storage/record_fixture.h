// A Fileblock in a temporary directory for tests of records and pages: the
// engine started with its 8 page buffers, the Fileblock created and opened
// through the public calls, and raw access to its files' bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/btree/pool.h"
#include "engine/storage/engine.h"
#include "engine/storage/internal.h"
#include "platform/temp_dir.h"

namespace engine_test {

inline int32_t Le32(const std::string& s, size_t at) {
  return static_cast<int32_t>(static_cast<uint8_t>(s[at]) |
                              (static_cast<uint8_t>(s[at + 1]) << 8) |
                              (static_cast<uint8_t>(s[at + 2]) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24));
}
inline uint16_t Le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                               (static_cast<uint8_t>(s[at + 1]) << 8));
}
inline std::string Bytes32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return s;
}

// Overwrites bytes of a file in place (behind the engine's back).
inline void Patch(const std::string& path, long at, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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
  std::string DataBytes() const { return platform_test::ReadFile(DataPath()); }
  std::string IndexBytes() const { return platform_test::ReadFile(IndexPath()); }
  int32_t R() const { return engine::RecordLength(fb_); }
  std::string Record(int32_t n) const { return DataBytes().substr(n * R(), R()); }

  engine::RecRef Add(char fill) {
    std::string rec(R(), fill);
    engine::RecRef ref = -7;
    engine::RecordAdd(fb_, ref, rec.data());
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
    return ref;
  }

  platform_test::TempDir dir_;
  std::string name_;
  engine::Fileblock fb_ = nullptr;
};

}  // namespace engine_test
