// Variable-length records on real files (R = 128: 122-byte heads, 121-byte
// continuations): the sections and bytes on disk, whole-record reads,
// rewrites that shrink and grow, deletion, a failed head write during a
// rewrite, and chains damaged on disk.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "engine/storage/record_fixture.h"
#include "support/fault_env.h"

namespace engine_test {
namespace {

using engine::EngineError;
using engine::EngineOk;
using engine::RecRef;

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return s;
}

class VarRecordsTest : public FileblockTest {
 protected:
  void OpenWithBuffer(int32_t r) {
    Open(r);
    ASSERT_TRUE(engine::VarBufferAlloc(512));
    ASSERT_TRUE(engine::VarBufferAlloc(fb_));  // replaces (and frees) the first
  }
  RecRef AddVar(const std::string& data) {
    RecRef ref = 0;
    engine::VarRecordAdd(fb_, ref, data.data(), static_cast<uint16_t>(data.size()));
    EXPECT_TRUE(EngineOk) << EngineError;
    return ref;
  }
  std::string GetVar(RecRef ref) {
    std::string out(65535, '\0');
    uint16_t len = 0;
    engine::VarRecordGet(fb_, ref, out.data(), 65535, &len);
    EXPECT_TRUE(EngineOk) << EngineError;
    return out.substr(0, len);
  }
  // Used lengths of the chain of ref as found on disk (head first).
  std::vector<int> ChainOnDisk(RecRef ref) {
    std::vector<int> used;
    std::string data = DataBytes();
    for (int guard = 0; ref != 0 && guard < 100; ++guard) {
      std::string rec = data.substr(ref * 128, 128);
      if (!used.empty()) {
        EXPECT_EQ(rec[0], 1) << "marker of " << ref;
      }
      used.push_back(Le16(rec, 122));
      ref = Le32(rec, 124);
    }
    return used;
  }
};

TEST_F(VarRecordsTest, SectionsOnDisk) {
  OpenWithBuffer(128);
  struct Case { size_t n; std::vector<int> used; } cases[] = {
      {0, {0}}, {122, {122}}, {123, {122, 1}}, {440, {122, 121, 121, 76}},
      {1000, {122, 121, 121, 121, 121, 121, 121, 121, 31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    int32_t highest = fb_->keys[0].highest;
    std::string data = Pattern(c.n, static_cast<int>(c.n));
    RecRef ref = AddVar(data);
    // Without free records the head is written last and so numbered highest.
    EXPECT_EQ(fb_->keys[0].highest, highest + static_cast<int32_t>(c.used.size()));
    EXPECT_EQ(ref, fb_->keys[0].highest);
    EXPECT_EQ(ChainOnDisk(ref), c.used);
    EXPECT_EQ(GetVar(ref), data);
    // The payload bytes on disk, section by section.
    std::string disk = DataBytes();
    std::string joined = disk.substr(ref * 128, c.used[0]);
    for (RecRef s = Le32(disk, ref * 128 + 124); s != 0; s = Le32(disk, s * 128 + 124))
      joined += disk.substr(s * 128 + 1, Le16(disk, s * 128 + 122));
    EXPECT_EQ(joined, data);
    // Every byte of the sections: the tail's last chunk took the first new
    // number and each chunk before it the next, the head the last; unused
    // bytes are zero.
    std::string image;
    const int tails = static_cast<int>(c.used.size()) - 1;
    for (int j = tails - 1; j >= 0; --j) {
      std::string section(128, '\0');
      section[0] = 1;
      const int used = c.used[j + 1];
      section.replace(1, used, data.substr(122 + 121 * j, used));
      section[122] = static_cast<char>(used);
      const RecRef next = j == tails - 1 ? 0 : highest + tails - 1 - j;
      section[124] = static_cast<char>(next);
      image += section;
    }
    std::string head(128, '\0');
    head.replace(0, c.used[0], data.substr(0, c.used[0]));
    head[122] = static_cast<char>(c.used[0]);
    head[124] = static_cast<char>(tails == 0 ? 0 : highest + tails);
    image += head;
    EXPECT_EQ(disk.substr((highest + 1) * 128, image.size()), image);
  }
}

TEST_F(VarRecordsTest, RewritesShrinkAndGrowInPlace) {
  OpenWithBuffer(128);
  std::string big = Pattern(440, 1), small = Pattern(100, 2);
  RecRef ref = AddVar(big);
  ASSERT_EQ(ref, 4);
  engine::VarRecordPut(fb_, ref, small.data(), 100);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(GetVar(ref), small);
  EXPECT_EQ(fb_->keys[0].freeCount, 3);  // the three old continuations
  EXPECT_EQ(ChainOnDisk(ref), (std::vector<int>{100}));

  std::string again = Pattern(440, 3);
  engine::VarRecordPut(fb_, ref, again.data(), 440);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(GetVar(ref), again);
  EXPECT_EQ(fb_->keys[0].freeCount, 0);  // three sections taken back
  EXPECT_EQ(fb_->keys[0].highest, 4);
  EXPECT_EQ(ChainOnDisk(ref), (std::vector<int>{122, 121, 121, 76}));

  // A rewrite of equal size stores the new chain before the old is freed.
  std::string third = Pattern(440, 4);
  engine::VarRecordPut(fb_, ref, third.data(), 440);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(GetVar(ref), third);
  EXPECT_EQ(fb_->keys[0].highest, 7);
  EXPECT_EQ(fb_->keys[0].freeCount, 3);

  // Deleting frees the head and every section; a one-section record frees one.
  engine::VarRecordDelete(fb_, ref);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(fb_->keys[0].freeCount, 7);
  RecRef one = AddVar("short");
  engine::VarRecordDelete(fb_, one);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(fb_->keys[0].freeCount, 7);
  EXPECT_EQ(fb_->keys[0].freeHead, one);
}

TEST_F(VarRecordsTest, FailedHeadWriteKeepsTheOldChain) {
  OpenWithBuffer(128);
  std::string old = Pattern(440, 5);
  RecRef ref = AddVar(old);
  std::string replacement = Pattern(300, 6);  // two new continuations
  {
    platform::ScopedFaultEnv fault;
    fault->FailNth(platform::FaultOp::kWrite, 3, 0);  // the head
    engine::VarRecordPut(fb_, ref, replacement.data(), 300);
    EXPECT_EQ(EngineError, 10075);
  }
  EXPECT_EQ(GetVar(ref), old);
  EXPECT_EQ(fb_->keys[0].freeCount, 0);
}

TEST_F(VarRecordsTest, AFailedAddGivesBackTheSectionsItTook) {
  // A 440-byte record takes four sections, the last chunk first and the
  // head last. With a free record to take first they are written one by
  // one; on a file without free records they take the numbers after the
  // highest and go out in one write. Wherever the writing fails, the
  // sections written before the failure go back to the free list
  // (rewriting a free link needs no new space) and the numbers not written
  // below the highest; only when the give-back fails too do they stay lost,
  // and the Fileblock is not half-changed by it.
  struct Case {
    const char* what;
    std::function<void(platform::FaultEnv&)> arm;
    bool givenBack;
  };
  using platform::FaultOp;
  const Case oneByOne[] = {
      {"the first section's write fails", [](auto& e) { e.FailNth(FaultOp::kWrite, 1, 0); },
       true},
      {"the third section's write fails", [](auto& e) { e.FailNth(FaultOp::kWrite, 3, 0); },
       true},
      {"the head's write fails", [](auto& e) { e.FailNth(FaultOp::kWrite, 4, 0); }, true},
      {"the disk is full after two sections", [](auto& e) { e.DiskFullFrom(3); }, true},
      {"every write fails from the third on",
       [](auto& e) { e.FailFrom(FaultOp::kWrite, 3, 0); }, false},
  };
  const Case inOneWrite[] = {
      {"the write transfers nothing", [](auto& e) { e.FailNth(FaultOp::kWrite, 1, 0); }, true},
      {"the write ends in the first section", [](auto& e) { e.ShortWriteNth(1, 100); }, true},
      {"the write ends in the third section",
       [](auto& e) { e.ShortWriteNth(1, 2 * 128 + 7); }, true},
      {"the write ends in the head", [](auto& e) { e.ShortWriteNth(1, 3 * 128 + 127); }, true},
      {"the write ends after two sections on a full disk",
       [](auto& e) {
         e.ShortWriteNth(1, 2 * 128);
         e.DiskFullFrom(2);
       },
       true},
      {"the write ends after two sections and every write after it fails",
       [](auto& e) {
         e.ShortWriteNth(1, 2 * 128);
         e.FailFrom(FaultOp::kWrite, 2, 0);
       },
       false},
  };
  struct Setting {
    const char* what;
    bool freeRecordFirst;
    const Case* cases;
    size_t count;
  };
  const Setting settings[] = {
      {"one write per section", true, oneByOne, std::size(oneByOne)},
      {"the sections in one write", false, inOneWrite, std::size(inOneWrite)},
  };
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.what);
    for (size_t i = 0; i < setting.count; ++i) {
      const Case& c = setting.cases[i];
      SCOPED_TRACE(c.what);
      TearDown();
      fb_ = nullptr;
      OpenWithBuffer(128);
      const RecRef live = AddVar(Pattern(100, 1));  // marks the Fileblock modified
      if (setting.freeRecordFirst) {
        // Record 2, free: the first section takes it, the others the numbers
        // after it, each with a write of its own.
        engine::VarRecordDelete(fb_, AddVar(Pattern(10, 3)));
        ASSERT_TRUE(EngineOk);
      }
      const std::string data = Pattern(440, 2);
      {
        platform::ScopedFaultEnv fault;
        c.arm(fault.env());
        RecRef ref = -5;
        engine::VarRecordAdd(fb_, ref, data.data(), 440);
        EXPECT_EQ(EngineError, 10075);
        EXPECT_EQ(ref, -5);
      }
      const engine::KeyInfo& k0 = fb_->keys[0];
      if (c.givenBack) {
        EXPECT_EQ(k0.freeCount, k0.highest - 1) << "every record but the live one is free";
        // The next add takes them again; still no record is lost.
        const RecRef again = AddVar(data);
        EXPECT_EQ(GetVar(again), data);
        EXPECT_EQ(k0.freeCount, k0.highest - 5);
      } else {
        EXPECT_EQ(k0.highest, 3) << "the two sections stay taken";
        EXPECT_EQ(k0.freeCount, 0);
      }
      EXPECT_EQ(GetVar(live), Pattern(100, 1));
      Close();
      EXPECT_EQ(test_support::ReadFileBytes(name_ + ".DAT")[20], 0) << "closed clean";
      Reopen();
    }
  }
}

TEST_F(VarRecordsTest, FreeingTheRecordJustAddedWritesWhatADeleteWrites) {
  // The same adds and frees, once through VarRecordDelete and once through
  // VarRecordFreeAdded: the same writes in the same order, the same files.
  struct Step {
    size_t length;
    bool keepOne;  // a record added before it and kept (the free list then
                   // holds what the step before freed)
  };
  const Step steps[] = {{0, false},   {122, false}, {123, false}, {440, true},
                        {1000, false}, {440, false}, {123, true},  {10, false}};
  auto run = [&](bool freeAdded, std::vector<platform::TraceEntry>* trace,
                 std::string* bytes) {
    TearDown();
    fb_ = nullptr;
    OpenWithBuffer(128);
    platform::ScopedFaultEnv fault;
    fault->StartTrace();
    int seed = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.length);
      if (step.keepOne) AddVar(Pattern(200, ++seed));
      const RecRef ref = AddVar(Pattern(step.length, ++seed));
      if (freeAdded)
        engine::VarRecordFreeAdded(fb_, ref);
      else
        engine::VarRecordDelete(fb_, ref);
      ASSERT_TRUE(EngineOk) << EngineError;
    }
    *trace = fault->trace();
    Close();
    *bytes = test_support::ReadFileBytes(name_ + ".DAT");
  };
  std::vector<platform::TraceEntry> deleted, freed;
  std::string viaDelete, viaFreeAdded;
  run(false, &deleted, &viaDelete);
  run(true, &freed, &viaFreeAdded);
  EXPECT_EQ(viaFreeAdded, viaDelete);
  ASSERT_EQ(freed.size(), deleted.size());
  for (size_t i = 0; i < freed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(freed[i].op, deleted[i].op);
    EXPECT_EQ(freed[i].offset, deleted[i].offset);
    EXPECT_EQ(freed[i].length, deleted[i].length);
  }
  Reopen();
}

TEST_F(VarRecordsTest, FreeingARecordNotJustAddedReadsItsChain) {
  // With another call between the add and the free, the chain is the one on
  // disk: after a rewrite, the new sections are freed (never the old ones
  // twice); after the chain was damaged, the free is refused.
  OpenWithBuffer(128);
  const RecRef ref = AddVar(Pattern(440, 1));
  engine::VarRecordPut(fb_, ref, Pattern(1000, 2).data(), 1000);
  ASSERT_TRUE(EngineOk) << EngineError;
  const int32_t highest = fb_->keys[0].highest;
  engine::VarRecordFreeAdded(fb_, ref);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(fb_->keys[0].freeCount, highest) << "every record is free, each once";
  const RecRef again = AddVar(Pattern(1000, 3));
  EXPECT_EQ(fb_->keys[0].highest, highest) << "the freed records are taken again";
  EXPECT_EQ(GetVar(again), Pattern(1000, 3));

  // The head overwritten since, its chain cut off: the head alone is freed.
  const RecRef cut = AddVar(Pattern(440, 6));
  std::string head = Record(cut);
  head.replace(124, 4, Bytes32(0));
  engine::RecordPut(fb_, cut, head.data(), false);
  ASSERT_TRUE(EngineOk) << EngineError;
  const int32_t freeBeforeCut = fb_->keys[0].freeCount;
  engine::VarRecordFreeAdded(fb_, cut);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(fb_->keys[0].freeCount, freeBeforeCut + 1);
  EXPECT_EQ(fb_->keys[0].freeHead, cut);

  // Another record added since: the first one's chain is read, and found
  // damaged (its first continuation loops back to the head).
  const RecRef first = AddVar(Pattern(440, 4));
  AddVar(Pattern(10, 5));
  const RecRef firstTail = Le32(DataBytes(), first * 128 + 124);
  PatchFile(DataPath(), firstTail * 128 + 124, Bytes32(first));
  const int32_t freeBefore = fb_->keys[0].freeCount;
  engine::VarRecordFreeAdded(fb_, first);
  EXPECT_EQ(EngineError, 10010);
  EXPECT_EQ(fb_->keys[0].freeCount, freeBefore);
}

TEST_F(VarRecordsTest, DamagedChainsAreDefects) {
  OpenWithBuffer(128);
  std::string data = Pattern(440, 7);
  RecRef ref = AddVar(data);  // sections 3 -> 2 -> 1, head 4
  ASSERT_EQ(ref, 4);
  std::string pristine = DataBytes();
  struct Case { const char* what; long at; std::string bytes; } cases[] = {
      {"loop back to the head", 1 * 128 + 124, Bytes32(4)},
      {"loop inside the chain", 1 * 128 + 124, Bytes32(3)},
      {"link beyond the highest", 2 * 128 + 124, Bytes32(5)},
      {"negative link", 4 * 128 + 124, Bytes32(-3)},
      {"head length beyond its section", 4 * 128 + 122, std::string("\x7b\x00", 2)},
      {"section length beyond its section", 2 * 128 + 122, std::string("\x7a\x00", 2)},
      {"section without length", 2 * 128 + 122, std::string("\x00\x00", 2)},
      {"section without marker", 2 * 128, std::string("\x00", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchFile(DataPath(), 0, pristine);
    PatchFile(DataPath(), c.at, c.bytes);
    std::string out(1000, '\0');
    uint16_t len = 0;
    engine::VarRecordGet(fb_, ref, out.data(), 1000, &len);
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, 10010);
  }
  // A chain that loops or leaves the records is refused before anything is
  // freed.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].what);
    PatchFile(DataPath(), 0, pristine);
    PatchFile(DataPath(), cases[i].at, cases[i].bytes);
    engine::VarRecordDelete(fb_, ref);
    EXPECT_EQ(EngineError, 10010);
    engine::VarRecordPut(fb_, ref, data.data(), 10);
    EXPECT_EQ(EngineError, 10010);
    EXPECT_EQ(fb_->keys[0].freeCount, 0);
  }
}

TEST_F(VarRecordsTest, RandomDamageNeverOverrunsOrHangs) {
  OpenWithBuffer(128);
  std::vector<RecRef> heads;
  for (size_t n : {0, 50, 123, 300, 440, 700}) heads.push_back(AddVar(Pattern(n, 9)));
  engine::VarRecordDelete(fb_, heads[2]);
  ASSERT_TRUE(EngineOk);
  std::string pristine = DataBytes();
  int32_t highest = fb_->keys[0].highest;
  engine::KeyInfo saved = fb_->keys[0];
  std::mt19937 rng(12345);
  std::string out(65535, '\0');
  for (int round = 0; round < 300; ++round) {
    PatchFile(DataPath(), 0, pristine);
    fb_->keys[0] = saved;
    for (int i = 0; i < 3; ++i) {
      // Mostly the length and link fields, sometimes anywhere.
      long rec = 1 + static_cast<long>(rng() % highest);
      long at = rec * 128 + (rng() % 4 == 0 ? static_cast<long>(rng() % 128)
                                            : 122 + static_cast<long>(rng() % 6));
      PatchFile(DataPath(), at, std::string(1, static_cast<char>(rng())));
    }
    for (RecRef h : heads) {
      uint16_t len = 0;
      engine::VarRecordGet(fb_, h, out.data(), 65535, &len);
      engine::VarRecordPut(fb_, h, out.data(), static_cast<uint16_t>(rng() % 600));
      engine::VarRecordDelete(fb_, h);
      RecRef added = 0;
      engine::VarRecordAdd(fb_, added, out.data(), static_cast<uint16_t>(rng() % 600));
      if (!EngineOk) {
        EXPECT_TRUE(EngineError == 10010 || EngineError == 10070 || EngineError == 10170)
            << EngineError;
      }
    }
  }
}

TEST_F(VarRecordsTest, CallsNeedAFittingWorkBuffer) {
  Open(128);
  ASSERT_TRUE(engine::VarBufferAlloc(100));
  RecRef ref = 0;
  engine::VarRecordAdd(fb_, ref, "abc", 3);
  EXPECT_EQ(EngineError, 10411);
  EXPECT_EQ(fb_->keys[0].highest, 0);
  ASSERT_TRUE(engine::VarBufferAlloc(fb_));
  EXPECT_TRUE(EngineOk);
  engine::VarRecordAdd(fb_, ref, "abc", 3);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(GetVar(ref), "abc");
  engine::Fileblock none = nullptr;
  EXPECT_FALSE(engine::VarBufferAlloc(none));
  engine::VarRecordAdd(none, ref, "abc", 3);
  EXPECT_EQ(EngineError, 10445);
}

}  // namespace
}  // namespace engine_test
