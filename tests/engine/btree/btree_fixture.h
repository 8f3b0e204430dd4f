// A Fileblock with B-tree keys in a temporary directory: the engine started
// with its 8 page buffers, keys added and deleted through the public calls,
// and the pages read back through the pool or from the index file's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/core/internal.h"
#include "engine/core/pool.h"
#include "engine/storage/engine.h"
#include "support/files.h"

namespace btree_test {

using engine::EngineError;
using engine::EngineOk;

struct KeySpec {
  uint8_t length;
  uint8_t duplicates;
};

struct Item {
  int32_t ref;
  int32_t child;
  std::string key;
};

struct Page {
  int count = -1;
  int32_t left = 0;
  std::vector<Item> items;
  std::vector<std::string> keys() const {
    std::vector<std::string> k;
    for (const Item& i : items) k.push_back(i.key);
    return k;
  }
};

// An 11-digit key for a number: keys sort as their numbers.
inline std::string N(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "%011d", n);
  return b;
}

inline std::vector<std::string> Range(int from, int to, int step = 1) {
  std::vector<std::string> v;
  for (int i = from; i <= to; i += step) v.push_back(N(i));
  return v;
}

using test_support::Bytes32;
using test_support::Le16;
using test_support::Le32;
using test_support::PatchFile;

class BtreeTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    if (engine::EngineInitialised) engine::EngineExit();
    engine::EngineInit(0, 0x40000000);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  void TearDown() override {
    if (fb_ != nullptr && engine::IsOpenFileblock(fb_)) engine::FileblockClose(fb_);
    if (engine::EngineInitialised) engine::EngineExit();
  }

  // Creates and opens a Fileblock (record length 32) with the given keys.
  void Make(std::vector<KeySpec> keys) {
    keys_ = keys;
    uint8_t specs[20] = {};
    for (size_t k = 0; k < keys.size(); ++k) {
      specs[2 * k] = keys[k].length;
      specs[2 * k + 1] = keys[k].duplicates;
    }
    engine::FileblockCreate(engine::FileblockName(Name()), 32,
                            static_cast<uint16_t>(keys.size()), specs);
    ASSERT_TRUE(EngineOk) << EngineError;
    Open();
  }
  void Open() {
    engine::FileblockOpen(fb_, engine::FileblockName(Name()), false, false, false, false);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  void Close() {
    engine::FileblockClose(fb_);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  void Reopen() {
    Close();
    Open();
  }

  std::string Name() const { return dir_ / "TREE"; }
  std::string IxPath() const { return Name() + ".IX"; }
  std::string DatPath() const { return Name() + ".DAT"; }
  int32_t PageSize(int k) const { return engine::PageSizeFor(keys_[k - 1].length); }
  int32_t RowSize() const {
    int32_t s = 0;
    for (size_t i = 1; i <= keys_.size(); ++i) s += PageSize(static_cast<int>(i));
    return s;
  }
  int32_t Base(int k) const {
    int32_t s = 0;
    for (int i = 1; i < k; ++i) s += PageSize(i);
    return s;
  }
  long PagePos(int k, int32_t p) const { return static_cast<long>(p) * RowSize() + Base(k); }

  engine::KeyInfo& Info(int k = 1) { return fb_->keys[k]; }

  void Add(const std::string& key, int32_t ref = 1, uint16_t k = 1) {
    engine::KeyAdd(fb_, k, ref, engine::KeyString(key));
    ASSERT_TRUE(EngineOk) << "KeyAdd " << key << ": " << EngineError;
  }
  void Del(const std::string& key, int32_t ref = 1, uint16_t k = 1) {
    engine::KeyDelete(fb_, k, ref, engine::KeyString(key));
    ASSERT_TRUE(EngineOk) << "KeyDelete " << key << ": " << EngineError;
  }

  // A page as the pool holds it (dirty pages included).
  Page P(int32_t p, uint16_t k = 1) {
    Page page;
    engine::StatusReset();
    engine::PageBuffer* b = engine::PageFetch(fb_, k, p);
    EXPECT_NE(b, nullptr) << "page " << p << ": " << EngineError;
    if (b == nullptr) return page;
    page.count = engine::PageCount(b);
    page.left = engine::PageLeftChild(b);
    for (int i = 1; i <= page.count && i <= 62; ++i) {
      const uint8_t* item = engine::PageItem(b, i);
      page.items.push_back({engine::ItemRecRef(item), engine::ItemChild(item),
                            std::string(reinterpret_cast<const char*>(engine::ItemKey(item)),
                                        engine::ItemKeyLength(item))});
    }
    return page;
  }
  // A page as stored in the index file (packed items of L + 9 bytes).
  Page DiskPage(int32_t p, uint16_t k = 1) const {
    std::string s = test_support::ReadFileBytes(IxPath());
    long at = PagePos(k, p);
    int L = keys_[k - 1].length;
    Page page;
    page.count = Le16(s, at);
    page.left = Le32(s, at + 2);
    for (int i = 1; i <= page.count && i <= 62; ++i) {
      long it = at + 6 + (i - 1) * (L + 9);
      page.items.push_back({Le32(s, it), Le32(s, it + 4),
                            s.substr(it + 9, static_cast<uint8_t>(s[it + 8]))});
    }
    return page;
  }
  // Every key of the tree in order, read page by page.
  std::vector<std::string> InOrder(uint16_t k = 1) {
    std::vector<std::string> out;
    Walk(Info(k).rootPage, k, &out, 0);
    return out;
  }
  void Walk(int32_t p, uint16_t k, std::vector<std::string>* out, int depth) {
    if (p == 0 || depth > 8) return;
    Page page = P(p, k);
    Walk(page.left, k, out, depth + 1);
    for (const Item& i : page.items) {
      out->push_back(i.key);
      Walk(i.child, k, out, depth + 1);
    }
  }
  void ExpectSound(uint16_t k = 1) {
    std::vector<std::string> problems;
    bool ok = engine::CheckKeyStructure(fb_, k, &problems);
    std::string all;
    for (const auto& s : problems) all += s + "\n";
    EXPECT_TRUE(ok) << all;
  }

  test_support::TempDir dir_;
  engine::Fileblock fb_ = nullptr;
  std::vector<KeySpec> keys_;
};

}  // namespace btree_test
