// The engine started in a network mode on a manual clock, and several
// stations in one process: each station has its own descriptor of the same
// Fileblock (its own open of the files, so its own locks), and the engine's
// station number is switched to the station's while it works.
#pragma once

#include <functional>

#include "engine/core/pool.h"
#include "engine/sharing/sharing.h"
#include "engine/storage/core_fixture.h"
#include "support/manual_clock.h"

namespace core_test {

class NetworkTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    prevClock_ = platform::SetClock(&clock_);
    engine::EngineExit();
    StartEngine(2, 5);
  }
  void TearDown() override {
    engine::StationNumber = 5;
    CoreTest::TearDown();
    platform::SetClock(prevClock_);
    platform::SetNetShell(nullptr);
  }
  void StartEngine(uint8_t mode, uint16_t station) {
    if (engine::EngineInitialised) engine::EngineExit();
    engine::StationNumber = station;
    engine::EngineInit(mode, 0x40000000);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  }
  // Runs fn with the engine's station number set to station.
  void As(uint16_t station, const std::function<void()>& fn) {
    const uint16_t prev = engine::StationNumber;
    engine::StationNumber = station;
    fn();
    engine::StationNumber = prev;
  }
  void OpenShared(engine::Fileblock& f, uint16_t station, const std::string& base = "KOR") {
    As(station, [&] { Open(f, base, false, false, false, true); });
  }
  engine::KeyString Key(const std::string& text) { return engine::KeyString(text); }
  // Adds (key1, key2) for ref inside one FileblockLock/FileblockUnlock.
  void AddLocked(engine::Fileblock f, uint16_t station, engine::RecRef ref,
                 const std::string& key1, const std::string& key2) {
    As(station, [&] {
      engine::FileblockLock(f);
      ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
      if (!key1.empty()) engine::KeyAdd(f, 1, ref, Key(key1));
      ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
      if (!key2.empty()) engine::KeyAdd(f, 2, ref, Key(key2));
      ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
      engine::FileblockUnlock(f);
      ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    });
  }
  std::string DialogBytes(const std::string& base = "KOR") {
    return test_support::ReadFileBytes(Dia(base));
  }
  // The station area expected after a full publication by `station`:
  // byte 0, the end marker 2000, slot 0 zero, every other slot all ones
  // but the publisher's, which is zero.
  static std::string FullArea(int slotSize, int publisher, int maxStation = 250) {
    std::string s = std::string(1, '\0') + "\xD0\x07";
    for (int w = 0; w <= maxStation; ++w)
      s += std::string(static_cast<size_t>(slotSize), w == 0 || w == publisher ? '\0' : '\xFF');
    return s;
  }
  // Pages of key k of f in the pool.
  static int CachedPages(engine::Fileblock f, uint16_t k) {
    int n = 0;
    engine::BufferNode* node = engine::PoolHead();
    for (int i = 0; i < engine::PoolSize(); ++i, node = node->next)
      if (node->owner == f && node->key == k) ++n;
    return n;
  }

  platform::ManualClock clock_;
  platform::Clock* prevClock_ = nullptr;
};

}  // namespace core_test
