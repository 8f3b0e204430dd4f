// A run does not write on a damaged catalogue without a word: one flipped
// byte in KOR.IX, in a head section of KOR.DAT (its name or area) or in the
// free list of the data records, then a re-import of the same entries.
// Each case ends as one of: refused by the engine's own checks (headers at
// the open, a chain followed), refused when the run opens the catalogue (the
// trees of both keys and the free list are checked), refused at an update
// (the record that key 1 names must hold that area and name), harmless
// (the run ends and the catalogue passes the full check), or damage written
// on (the run ends normally on a catalogue that the full check calls
// damaged). The figures are printed; no flip is ever written on: a key
// whose text or record was changed while its tree stayed in order is found
// at the open, where the name part and the record of every entry of key 1
// must match those of key 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "import/store_errors.h"
#include "support/kor_support.h"

namespace {

using kor_test::KorTest;
using kor_test::ListingLine;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

constexpr int kEntries = 150;

std::string Listing(int sizeBase) {
  std::string s;
  for (int i = 0; i < kEntries; ++i) {
    s += ListingLine("FLIP" + std::to_string(i) + ".ZIP", sizeBase + i, "07/05/94",
                     "text " + std::to_string(i)) +
         "\r\n";
    if (i % 3 == 0) s += kor_test::Continuation("more of " + std::to_string(i)) + "\r\n";
  }
  return s;
}

enum Ending { kRefusedByEngine, kRefusedAtOpen, kRefusedAtUpdate, kHarmless, kWrittenOn,
              kEndings };
const char* const kEndingNames[] = {"refused by the engine (its own checks of the headers or a "
                                    "chain)",
                                    "refused by the check at the open", "refused at an update",
                                    "harmless", "damage written on"};

class FlipTest : public KorTest {
 protected:
  void SetUp() override {
    KorTest::SetUp();
    WriteFileBytes("a.lst", Listing(1000));
    WriteFileBytes("b.lst", Listing(5000));
    // An import and a re-import: the catalogue has a free list.
    ASSERT_EQ(kor_test::ImportInChild("a.lst", kor_test::ListingType(), 3).code, 0);
    ASSERT_EQ(kor_test::ImportInChild("b.lst", kor_test::ListingType(), 3).code, 0);
    dat_ = ReadFileBytes("KOR.DAT");
    ix_ = ReadFileBytes("KOR.IX");
  }

  // Flips one byte of one file of the catalogue as it was set up, runs the
  // re-import and tells how it ended.
  Ending Run(const std::string& file, size_t at) {
    std::string dat = dat_, ix = ix_;
    std::string& target = file == "KOR.DAT" ? dat : ix;
    target[at] = static_cast<char>(target[at] ^ 0x5A);
    WriteFileBytes("KOR.DAT", dat);
    WriteFileBytes("KOR.IX", ix);
    std::remove("KOR.DIA");
    const auto r = kor_test::ImportInChild("a.lst", kor_test::ListingType(), 3);
    EXPECT_TRUE(r.exited);
    if (r.out.find("BTree error #: ") != std::string::npos) {
      StartEngine();
      engine::Fileblock f = nullptr;
      int16_t code = 0;
      const auto outcome = tools::OpenCatalogueForReading("KOR", f, &code);
      if (outcome == tools::OpenOutcome::kOpen) engine::FileblockClose(f);
      engine::EngineExit();
      const bool stored = r.out.find(": Added") != std::string::npos ||
                          r.out.find(": Duplicate, Updated") != std::string::npos;
      if (r.out.find(import::kCatalogueDamagedText) == std::string::npos) return kRefusedByEngine;
      return stored ? kRefusedAtUpdate : kRefusedAtOpen;
    }
    StartEngine();
    const bool sound = kor_test::CheckKor().empty();
    engine::EngineExit();
    return sound ? kHarmless : kWrittenOn;
  }

  std::string dat_, ix_;
};

TEST_F(FlipTest, AFlippedByteIsFoundBeforeTheRunWritesOnIt) {
  struct Region {
    const char* what;
    std::string file;
    std::vector<size_t> offsets;
  };
  std::vector<Region> regions(3);
  regions[0] = {"KOR.IX", "KOR.IX", {}};
  for (size_t at = 0; at < ix_.size(); at += ix_.size() / 120) regions[0].offsets.push_back(at);
  // The name and the area of every fifth head section (key 1 names them).
  regions[1] = {"KOR.DAT head sections", "KOR.DAT", {}};
  StartEngine();
  std::vector<tools::CatalogueEntry> entries;
  ASSERT_TRUE(kor_test::CheckKor(&entries).empty());
  engine::FileblockFacts facts;
  engine::Fileblock f = nullptr;
  kor_test::OpenKor(f);
  engine::FileblockGetFacts(f, &facts);
  // The free list: the head in the DataHeader and the link of each free
  // record, each of its four bytes.
  std::vector<int32_t> free;
  for (int32_t n = facts.freeHead; n != -1 && free.size() < 8;) {
    free.push_back(n);
    n = static_cast<int32_t>(test_support::Le32(dat_, static_cast<size_t>(n) * 128));
  }
  engine::FileblockClose(f);
  engine::EngineExit();
  for (size_t i = 0; i < entries.size(); i += 5) {
    regions[1].offsets.push_back(static_cast<size_t>(entries[i].ref) * 128 + 6);
    regions[1].offsets.push_back(static_cast<size_t>(entries[i].ref) * 128 + 25);
  }
  regions[2] = {"the free list of KOR.DAT", "KOR.DAT", {0, 1, 2, 3}};
  for (int32_t n : free) regions[2].offsets.push_back(static_cast<size_t>(n) * 128);
  ASSERT_FALSE(free.empty());

  for (const Region& region : regions) {
    int counts[kEndings] = {};
    for (size_t at : region.offsets) {
      const Ending e = Run(region.file, at);
      ++counts[e];
      EXPECT_NE(e, kWrittenOn) << region.what << ", byte " << at;
    }
    std::printf("[   INFO   ] %s, %zu flips:", region.what, region.offsets.size());
    for (int e = 0; e < kEndings; ++e) std::printf(" %d %s%s", counts[e], kEndingNames[e],
                                                   e + 1 < kEndings ? "," : "\n");
  }
}

}  // namespace
