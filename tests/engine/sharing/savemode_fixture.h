// Save-mode tests on real files: a catalogue-shaped Fileblock (records of 128
// bytes, a unique key of 11 bytes and a key of 9 bytes with duplicates)
// built without save mode, its files saved and put back before every run,
// and the Fileblock's meaningful content read straight from the files' bytes
// (headers, every reachable page, the free lists, the live records), to be
// compared before and after an operation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/core/internal.h"
#include "engine/core/pool.h"
#include "engine/storage/engine.h"
#include "support/fault_env.h"
#include "support/files.h"

namespace savemode_test {

using engine::EngineError;
using engine::EngineOk;
using engine::Fileblock;
using engine::KeyString;
using engine::RecRef;
using test_support::Le16;
using test_support::Le32;

constexpr int32_t kR = 128;
constexpr int kL1 = 11;
constexpr int kL2 = 9;

// Key texts that sort as their numbers.
inline std::string Key1(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "%011d", n);
  return b;
}
inline std::string Key2(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "%09d", n);
  return b;
}
// The bytes of record number `tag`: the tag and a pattern.
inline std::string RecordBytes(int tag) {
  std::string r(kR, '\0');
  for (int i = 0; i < kR; ++i) r[i] = static_cast<char>((tag * 31 + i * 7) & 0xFF);
  r[0] = static_cast<char>(tag & 0xFF);
  r[1] = static_cast<char>((tag >> 8) & 0xFF);
  r[2] = r[3] = 0;
  return r;
}

// The meaningful content of a Fileblock of this layout, from its files.
struct Content {
  std::string dataHeader;  // bytes 0-19 (byte 20 apart)
  uint8_t modified = 0;    // byte 20
  std::string keyHeader[3];
  std::string pages[3];     // every reachable page: number and used bytes
  std::string freePages[3];  // the free page chain
  std::string freeRecords;   // the free record chain
  std::string records;       // every live record: number and bytes
  std::string problem;       // what could not be read

  bool operator==(const Content& o) const {
    return dataHeader == o.dataHeader && modified == o.modified &&
           keyHeader[1] == o.keyHeader[1] && keyHeader[2] == o.keyHeader[2] &&
           pages[1] == o.pages[1] && pages[2] == o.pages[2] &&
           freePages[1] == o.freePages[1] && freePages[2] == o.freePages[2] &&
           freeRecords == o.freeRecords && records == o.records && problem == o.problem;
  }
  bool operator!=(const Content& o) const { return !(*this == o); }
  // Which parts differ, for a failure message.
  std::string Diff(const Content& o) const {
    std::string d;
    if (dataHeader != o.dataHeader) d += " DataHeader";
    if (modified != o.modified) d += " modified-flag";
    for (int k = 1; k <= 2; ++k) {
      if (keyHeader[k] != o.keyHeader[k]) d += " KeyHeader" + std::to_string(k);
      if (pages[k] != o.pages[k]) d += " pages-of-key" + std::to_string(k);
      if (freePages[k] != o.freePages[k]) d += " free-pages-of-key" + std::to_string(k);
    }
    if (freeRecords != o.freeRecords) d += " free-records";
    if (records != o.records) d += " records";
    if (problem != o.problem) d += " problem(" + problem + "|" + o.problem + ")";
    return d;
  }
};

inline Content ReadContent(const std::string& name) {
  Content c;
  const std::string dat = test_support::ReadFileBytes(name + ".DAT");
  const std::string ix = test_support::ReadFileBytes(name + ".IX");
  if (dat.size() < 21) {
    c.problem = "short data file";
    return c;
  }
  c.dataHeader = dat.substr(0, 20);
  c.modified = static_cast<uint8_t>(dat[20]);
  const int32_t highestRecord = Le32(dat, 8);
  const int32_t page1 = engine::PageSizeFor(kL1), page2 = engine::PageSizeFor(kL2);
  const int32_t rowSize = page1 + page2;
  const int32_t base[3] = {0, 0, page1};
  const int len[3] = {0, kL1, kL2};
  if (static_cast<int32_t>(ix.size()) < rowSize) {
    c.problem = "short index file";
    return c;
  }
  for (int k = 1; k <= 2; ++k) {
    c.keyHeader[k] = ix.substr(base[k], 26);
    const int32_t highest = Le32(ix, base[k] + 8);
    auto at = [&](int32_t p) { return static_cast<size_t>(p) * rowSize + base[k]; };
    std::vector<int32_t> stack{Le32(ix, base[k] + 16)};
    std::set<int32_t> seen;
    std::ostringstream pages;
    while (!stack.empty()) {
      int32_t p = stack.back();
      stack.pop_back();
      if (p == 0) continue;
      if (p < 0 || p > highest || at(p) + 6 > ix.size() || !seen.insert(p).second) {
        c.problem = "bad page " + std::to_string(p) + " of key " + std::to_string(k);
        return c;
      }
      const int count = Le16(ix, at(p));
      const size_t used = 6 + static_cast<size_t>(count) * (len[k] + 9);
      if (count < 1 || count > 62 || at(p) + used > ix.size()) {
        c.problem = "bad count on page " + std::to_string(p);
        return c;
      }
      pages << p << ':' << ix.substr(at(p), used) << ';';
      stack.push_back(Le32(ix, at(p) + 2));
      for (int i = 0; i < count; ++i) stack.push_back(Le32(ix, at(p) + 6 + i * (len[k] + 9) + 4));
    }
    c.pages[k] = pages.str();
    std::ostringstream chain;
    int steps = 0;
    for (int32_t p = Le32(ix, base[k]); p != -1; p = Le32(ix, at(p))) {
      if (p < 1 || p > highest || at(p) + 4 > ix.size() || ++steps > 100000) {
        c.problem = "bad free page link " + std::to_string(p);
        return c;
      }
      chain << p << ',';
    }
    c.freePages[k] = chain.str();
  }
  std::set<int32_t> free;
  std::ostringstream chain;
  for (int32_t n = Le32(dat, 0); n != -1; n = Le32(dat, static_cast<size_t>(n) * kR)) {
    if (n < 1 || n > highestRecord || static_cast<size_t>(n + 1) * kR > dat.size() ||
        !free.insert(n).second) {
      c.problem = "bad free record link " + std::to_string(n);
      return c;
    }
    chain << n << ',';
  }
  c.freeRecords = chain.str();
  std::ostringstream records;
  for (int32_t n = 1; n <= highestRecord; ++n) {
    if (free.count(n)) continue;
    if (static_cast<size_t>(n + 1) * kR > dat.size()) {
      c.problem = "record " + std::to_string(n) + " beyond the data file";
      return c;
    }
    records << n << ':' << dat.substr(static_cast<size_t>(n) * kR, kR) << ';';
  }
  c.records = records.str();
  return c;
}

// One leaf of a tree, with what an insertion or deletion there meets.
struct Leaf {
  int32_t page;
  int count;
  int siblingCount;  // the sibling a full page redistributes with / an
                     // underflowing page borrows from (right, else left)
  std::vector<std::string> keys;
  std::vector<int32_t> refs;
};

class SaveModeTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    StartEngine();
  }
  void TearDown() override {
    if (fb_ != nullptr && engine::IsOpenFileblock(fb_)) engine::FileblockClose(fb_);
    fb_ = nullptr;
    if (engine::EngineInitialised) engine::EngineExit();
  }
  void StartEngine() {
    if (engine::EngineInitialised) engine::EngineExit();
    engine::EngineInit(0, 0x40000000);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  // The engine as a new process finds it: the old descriptor forgotten
  // without a write, the pool empty.
  void FreshEngine() {
    if (fb_ != nullptr && engine::IsOpenFileblock(fb_)) {
      engine::FileblockAbandon(fb_);
    }
    fb_ = nullptr;
    engine::StatusReset();
    if (engine::EngineInitialised) engine::EngineExit();
    StartEngine();
  }

  std::string Name() const { return dir_ / "KOR"; }
  std::string Dia() const { return Name() + ".DIA"; }

  void Create() {
    uint8_t specs[20] = {kL1, 0, kL2, 1};
    engine::FileblockCreate(engine::FileblockName(Name()), kR, 2, specs);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  void Open(bool saveMode, bool readOnly = false) {
    engine::FileblockOpen(fb_, engine::FileblockName(Name()), readOnly, false, saveMode, false);
  }
  void Close() {
    engine::FileblockClose(fb_);
    ASSERT_TRUE(EngineOk) << EngineError;
  }

  // Entry i: record i's bytes, key 1 Key1(i * 10), key 2 Key2(i * 10).
  RecRef AddEntry(int i, bool key2 = true) {
    std::string rec = RecordBytes(i);
    RecRef ref = 0;
    engine::RecordAdd(fb_, ref, rec.data());
    EXPECT_TRUE(EngineOk) << "RecordAdd " << i << ": " << EngineError;
    engine::KeyAdd(fb_, 1, ref, KeyString(Key1(i * 10)));
    EXPECT_TRUE(EngineOk) << "KeyAdd 1 " << i << ": " << EngineError;
    if (key2) {
      engine::KeyAdd(fb_, 2, ref, KeyString(Key2(i * 10)));
      EXPECT_TRUE(EngineOk) << "KeyAdd 2 " << i << ": " << EngineError;
    }
    return ref;
  }

  // Takes entry i out again: both keys, then its record.
  void DeleteEntry(int i) {
    RecRef ref = 0;
    engine::KeyFind(fb_, 1, ref, KeyString(Key1(i * 10)));
    ASSERT_TRUE(EngineOk) << "KeyFind " << i;
    engine::KeyDelete(fb_, 1, ref, KeyString(Key1(i * 10)));
    engine::KeyDelete(fb_, 2, ref, KeyString(Key2(i * 10)));
    engine::RecordDelete(fb_, ref);
    ASSERT_TRUE(EngineOk) << "delete " << i << ": " << EngineError;
  }

  // The files as they are now, to be put back by Restore.
  struct Files {
    std::string dat, ix, dia;
    bool hasDia = false;
  };
  Files Save() const {
    Files f;
    f.dat = test_support::ReadFileBytes(Name() + ".DAT");
    f.ix = test_support::ReadFileBytes(Name() + ".IX");
    f.hasDia = test_support::PathExists(Dia());
    if (f.hasDia) f.dia = test_support::ReadFileBytes(Dia());
    return f;
  }
  void Restore(const Files& f) const {
    test_support::WriteFileBytes(Name() + ".DAT", f.dat);
    test_support::WriteFileBytes(Name() + ".IX", f.ix);
    if (f.hasDia)
      test_support::WriteFileBytes(Dia(), f.dia);
    else
      std::remove(Dia().c_str());
  }

  // Every leaf of key k in order, read through the pool.
  std::vector<Leaf> Leaves(uint16_t k) {
    std::vector<Leaf> out;
    engine::StatusReset();
    Collect(k, fb_->keys[k].rootPage, &out, 1);
    return out;
  }
  void Collect(uint16_t k, int32_t page, std::vector<Leaf>* out, int depth) {
    if (page == 0 || depth > 8) return;
    engine::StatusReset();
    engine::PageBuffer* b = engine::PageFetch(fb_, k, page);
    if (b == nullptr) return;
    const int count = engine::PageCount(b);
    std::vector<int32_t> children{engine::PageLeftChild(b)};
    Leaf leaf{page, count, -1, {}, {}};
    for (int i = 1; i <= count; ++i) {
      const uint8_t* item = engine::PageItem(b, i);
      children.push_back(engine::ItemChild(item));
      leaf.keys.emplace_back(reinterpret_cast<const char*>(engine::ItemKey(item)),
                             engine::ItemKeyLength(item));
      leaf.refs.push_back(engine::ItemRecRef(item));
    }
    if (children[0] == 0) {
      out->push_back(leaf);
      return;
    }
    const size_t first = out->size();
    for (int32_t c : children) Collect(k, c, out, depth + 1);
    // Siblings under this parent: right one when there is one, else left.
    if (out->size() - first == children.size()) {
      for (size_t i = first; i < out->size(); ++i) {
        size_t s = i + 1 < out->size() ? i + 1 : i - 1;
        (*out)[i].siblingCount = out->size() - first > 1 ? (*out)[s].count : -1;
      }
    }
  }
  void ExpectSound() {
    for (uint16_t k = 1; k <= 2; ++k) {
      std::vector<std::string> problems;
      bool ok = engine::CheckKeyStructure(fb_, k, &problems);
      std::string all;
      for (const auto& p : problems) all += p + "\n";
      EXPECT_TRUE(ok) << "key " << k << ":\n" << all;
    }
  }
  // The descriptor's view agrees with the files' headers.
  void ExpectFactsMatchDisk() {
    engine::FileblockFacts facts;
    engine::FileblockGetFacts(fb_, &facts);
    const std::string dat = test_support::ReadFileBytes(Name() + ".DAT");
    const std::string ix = test_support::ReadFileBytes(Name() + ".IX");
    EXPECT_EQ(facts.freeHead, Le32(dat, 0));
    EXPECT_EQ(facts.freeCount, Le32(dat, 4));
    EXPECT_EQ(facts.highestRecord, Le32(dat, 8));
    EXPECT_EQ(facts.entryCount[1], Le32(ix, 22));
    EXPECT_EQ(facts.entryCount[2], Le32(ix, engine::PageSizeFor(kL1) + 22));
    for (int k = 1; k <= 2; ++k) {
      std::string mem(26, '\0');
      uint8_t image[26];
      engine::BuildHeaderImage(fb_, k, 0, image);
      mem.assign(reinterpret_cast<char*>(image), 26);
      EXPECT_EQ(mem, ix.substr(k == 1 ? 0 : engine::PageSizeFor(kL1), 26)) << "KeyHeader " << k;
    }
  }
  long DiaSize() const {
    return static_cast<long>(test_support::ReadFileBytes(Dia()).size());
  }

  test_support::TempDir dir_;
  Fileblock fb_ = nullptr;
};

}  // namespace savemode_test
