// The import on a networked catalogue (KORBILD.DAT network mode 2): every
// entry inside one Fileblock lock, written back and announced at its
// unlock; and an unlock whose write-back or announcement fails, which ends
// the run at once without a further write to the catalogue.
#include <gtest/gtest.h>

#include <set>

#include "base/exit_codes.h"
#include "import/import_run.h"
#include "support/kor_support.h"

namespace {

using kor_test::CheckKor;
using kor_test::CountOf;
using kor_test::ImportInChild;
using kor_test::Joined;
using kor_test::KorTest;
using kor_test::ListingLine;
using kor_test::ListingType;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

using test_support::DoorConfigBytes;

std::string Listing(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += ListingLine("NET" + std::to_string(i) + ".ZIP", 100 + i, "07/05/94",
                     "Entry " + std::to_string(i)) + "\r\n";
  return s;
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Fails the nth write of `length` bytes to the file whose name ends with
// `suffix`, and keeps copies of KOR.DAT and KOR.IX as they were at that
// moment (for the check that nothing more was written to them).
class WriteFault : public platform::FaultEnv {
 public:
  WriteFault(const std::string& suffix, uint32_t length, int n)
      : FaultEnv(platform::CurrentEnv()), suffix_(suffix), length_(length), n_(n) {}
  int Open(const std::string& name, uint8_t access, platform::Handle* out) override {
    int rc = FaultEnv::Open(name, access, out);
    if (rc == 0 && EndsWith(name, suffix_)) handles_.insert(*out);
    return rc;
  }
  int Create(const std::string& name, platform::Handle* out) override {
    int rc = FaultEnv::Create(name, out);
    if (rc == 0 && EndsWith(name, suffix_)) handles_.insert(*out);
    return rc;
  }
  int Close(platform::Handle h) override {
    handles_.erase(h);
    return FaultEnv::Close(h);
  }
  int Write(platform::Handle h, const void* buf, uint32_t count, uint32_t* done) override {
    if (handles_.count(h) && count == length_ && ++seen_ == n_) {
      WriteFileBytes("KOR.DAT.then", ReadFileBytes("KOR.DAT"));
      WriteFileBytes("KOR.IX.then", ReadFileBytes("KOR.IX"));
      *done = 0;  // a full disk
      return platform::kDosOk;
    }
    return FaultEnv::Write(h, buf, count, done);
  }

 private:
  std::string suffix_;
  uint32_t length_;
  int n_, seen_ = 0;
  std::set<platform::Handle> handles_;
};

class NetworkImportTest : public KorTest {
 protected:
  void SetUp() override {
    KorTest::SetUp();
    WriteFileBytes("KORBILD.DAT", DoorConfigBytes(2));
    WriteFileBytes("files.lst", Listing(6));
  }
  // The station area with every slot but station 50's cleared, as the
  // import's open has just written it.
  // The catalogue checked as station 250 of mode 2 (whose slot the loops below leave out) (the import ran in a child).
  std::vector<std::string> CheckShared(std::vector<tools::CatalogueEntry>* entries = nullptr) {
    if (!engine::EngineInitialised) {
      engine::StationNumber = 250;
      engine::EngineInit(2, 0x40000000);
    }
    engine::Fileblock f = nullptr;
    engine::FileblockOpen(f, engine::FileblockName("KOR"), false, false, false, true);
    if (!engine::EngineOk || !engine::VarBufferAlloc(f))
      return {"cannot open: " + std::to_string(engine::EngineError)};
    std::vector<std::string> problems;
    tools::CheckCatalogue(f, &problems);
    if (entries) tools::ReadCatalogue(f, -1, entries);
    engine::FileblockClose(f);
    return problems;
  }
  static void ClearSlots() {
    std::string area = ReadFileBytes("KOR.DIA");
    test_support::PatchFile("KOR.DIA", 3, std::string(area.size() - 3, '\0'));
  }
};

TEST_F(NetworkImportTest, EveryEntryIsWrittenBackAndAnnouncedAtItsUnlock) {
  platform::FaultEnv counting(platform::CurrentEnv());
  auto r = ImportInChild("files.lst", ListingType(), 3, false, &counting, [] {
    ClearSlots();
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(CountOf(r.out, ": Added"), 6) << r.out;
  std::vector<tools::CatalogueEntry> entries;
  EXPECT_TRUE(CheckShared(&entries).empty()) << Joined(CheckShared());
  EXPECT_EQ(entries.size(), 6u);
  std::string area = ReadFileBytes("KOR.DIA");
  ASSERT_EQ(area.size(), 254u);
  // Every other station heard of the DataHeader, both keys and a change.
  for (int w = 1; w < 250; ++w)
    EXPECT_EQ(static_cast<uint8_t>(area[3 + w]), w == 50 ? 0 : 0x0F) << w;
  EXPECT_EQ(tools::DataFileModifiedFlag("KOR"), 0);
}

TEST_F(NetworkImportTest, AFailedAnnouncementPublishesEverythingAndEndsTheRun) {
  // The third entry's announcement (the 253 bytes of the station area at
  // offset 1) meets a full disk; its write-back went through.
  WriteFault fault(".DIA", 2 + 251, 1 + 3);  // the open's own publication first
  auto r = ImportInChild("files.lst", ListingType(), 3, false, &fault, [] { ClearSlots(); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, base::kExitDatabaseError);
  EXPECT_NE(r.out.find("BTree error #:  10075:  File write error\nUnable to unlock file block.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(CountOf(r.out, ": Added"), 3) << r.out;
  // Nothing more reached the catalogue; it was written back in full and is
  // sound, with the three entries.
  EXPECT_EQ(ReadFileBytes("KOR.DAT"), ReadFileBytes("KOR.DAT.then"));
  EXPECT_EQ(ReadFileBytes("KOR.IX"), ReadFileBytes("KOR.IX.then"));
  std::vector<tools::CatalogueEntry> entries;
  EXPECT_TRUE(CheckShared(&entries).empty()) << Joined(CheckShared());
  EXPECT_EQ(entries.size(), 3u);
  // The one further attempt announced everything to every other station.
  std::string area = ReadFileBytes("KOR.DIA");
  ASSERT_EQ(area.size(), 254u);
  for (int w = 1; w < 250; ++w)
    EXPECT_EQ(static_cast<uint8_t>(area[3 + w]), w == 50 ? 0 : 0xFF) << w;
}

TEST_F(NetworkImportTest, AFailedWriteBackLeavesTheCatalogueMarkedModified) {
  // The second entry's KeyHeader 2 (26 bytes into KOR.IX) meets a full disk.
  // (Every unlock writes both KeyHeaders; the creation writes them to the
  // new index before it becomes KOR.IX.)
  WriteFault fault("KOR.IX", 26, 2 * 2);
  auto r = ImportInChild("files.lst", ListingType(), 3, false, &fault, [] { ClearSlots(); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, base::kExitDatabaseError);
  EXPECT_NE(r.out.find("BTree error #:  10075:  File write error\nUnable to unlock file block.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(CountOf(r.out, ": Added"), 2) << r.out;
  EXPECT_EQ(ReadFileBytes("KOR.DAT"), ReadFileBytes("KOR.DAT.then"));
  EXPECT_EQ(ReadFileBytes("KOR.IX"), ReadFileBytes("KOR.IX.then"));
  EXPECT_EQ(tools::DataFileModifiedFlag("KOR"), 1);
  std::string area = ReadFileBytes("KOR.DIA");
  ASSERT_EQ(area.size(), 254u);
  EXPECT_EQ(static_cast<uint8_t>(area[3 + 7]), 0xFF);
}

}  // namespace
