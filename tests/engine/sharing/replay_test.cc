// Logs built by hand, record by record, from the layouts of the save-mode
// log (page images, header images with their trailing value, the end
// marker), replayed into a real Fileblock at open and directly; the files
// are compared byte for byte with the images the log carried. Also what a
// replay refuses: records that cannot belong to the Fileblock stop it before
// they are written.
#include <cstring>

#include "engine/sharing/savelog.h"
#include "engine/sharing/savemode_fixture.h"
#include "engine/sharing/sharing.h"

namespace savemode_test {
namespace {

using platform::FaultOp;
using test_support::Bytes32;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

std::string B16(int v) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(v & 0xFF);
  s[1] = static_cast<char>((v >> 8) & 0xFF);
  return s;
}

const int32_t kPage1 = engine::PageSizeFor(kL1);
const int32_t kPage2 = engine::PageSizeFor(kL2);
const int32_t kRow = kPage1 + kPage2;
int32_t Base(int k) { return k == 1 ? 0 : kPage1; }
int Len(int k) { return k == 1 ? kL1 : kL2; }
size_t PageAt(int k, int32_t p) { return static_cast<size_t>(p) * kRow + Base(k); }

// A page image record: the packed page with bytes 2-3 holding the key
// number, then the page number and the page's own bytes 2-5.
std::string PageRecord(int k, int32_t page, const std::string& packed) {
  std::string r = packed;
  r.replace(2, 2, B16(k));
  return r + Bytes32(page) + packed.substr(2, 4);
}
// A header image record.
std::string HeaderRecord(int k, const std::string& image, int32_t v) {
  return B16(1000) + B16(k) + image + Bytes32(v);
}
const std::string kEnd = B16(2000);

class ReplayTest : public SaveModeTest {
 protected:
  // 800 entries: key 1 and key 2 have about 14 pages each; then the
  // entries 300-399 go again, so both keys have free pages and the data file
  // free records.
  void Build() {
    Create();
    Open(false);
    ASSERT_TRUE(EngineOk) << EngineError;
    for (int i = 1; i <= 800; ++i) AddEntry(i);
    for (int i = 300; i < 400; ++i) {
      DeleteEntry(i);
      ASSERT_FALSE(HasFatalFailure());
    }
    Close();
    dat_ = ReadFileBytes(Name() + ".DAT");
    ix_ = ReadFileBytes(Name() + ".IX");
    ASSERT_GE(Le32(ix_, Base(2) + 8), 12);
    ASSERT_GE(Le32(ix_, Base(1) + 4), 1) << "key 1 has free pages";
  }
  // The used bytes of page p of key k as the index file holds them now.
  std::string Packed(int k, int32_t p) const {
    int count = Le16(ix_, PageAt(k, p));
    return ix_.substr(PageAt(k, p), 6 + count * (Len(k) + 9));
  }
  void WriteLog(const std::string& records) { WriteFileBytes(Dia(), std::string("\x55") + records); }

  std::string dat_, ix_;
};

TEST_F(ReplayTest, AHeaderImageAndTwoPageImagesAreWrittenBackByteForByte) {
  Build();
  // Images that differ from what the files hold: pages 7 and 3 with their
  // first key changed, KeyHeader 2 with another entry count and root.
  std::string p7 = Packed(2, 7);
  p7[6 + 9] = '#';
  std::string p3 = Packed(2, 3);
  p3[6 + 9] = '$';
  std::string h2 = ix_.substr(Base(2), 26);
  h2.replace(22, 4, Bytes32(4321));
  h2.replace(16, 4, Bytes32(3));
  h2[21] = 0;
  for (bool withEnd : {true, false}) {
    SCOPED_TRACE(withEnd ? "ended by its marker" : "ended by the end of the file");
    WriteFileBytes(Name() + ".DAT", dat_);
    WriteFileBytes(Name() + ".IX", ix_);
    WriteLog(HeaderRecord(2, h2, engine::kNoAllocation) + PageRecord(2, 7, p7) +
             PageRecord(2, 3, p3) + (withEnd ? kEnd + "trailing bytes" : ""));
    platform::ScopedFaultEnv fault;
    fault->StartTrace();
    Open(true);
    ASSERT_TRUE(EngineOk) << EngineError;
    // What the replay restored was committed before the log was emptied.
    const auto& t = fault->trace();
    size_t truncate = t.size(), dataCommit = t.size(), indexCommit = t.size();
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i].op == FaultOp::kWrite && t[i].length == 0 && truncate == t.size()) truncate = i;
      if (t[i].op == FaultOp::kCommit && t[i].file == Name() + ".DAT") dataCommit = i;
      if (t[i].op == FaultOp::kCommit && t[i].file == Name() + ".IX" && indexCommit == t.size())
        indexCommit = i;
    }
    EXPECT_LT(dataCommit, truncate);
    EXPECT_LT(indexCommit, truncate);
    EXPECT_EQ(DiaSize(), 1);
    std::string expected = ix_;
    expected.replace(Base(2), 26, h2);
    expected.replace(PageAt(2, 7), p7.size(), p7);
    expected.replace(PageAt(2, 3), p3.size(), p3);
    EXPECT_EQ(ReadFileBytes(Name() + ".IX"), expected);
    EXPECT_EQ(ReadFileBytes(Name() + ".DAT"), dat_);
    EXPECT_EQ(fb_->keys[2].entryCount, 4321);
    EXPECT_EQ(fb_->keys[2].rootPage, 3);
    engine::FileblockAbandon(fb_);
  }
}

TEST_F(ReplayTest, TrailingValuesPutTakenNumbersBackOnTheirFreeLists) {
  Build();
  // Key 1: the image says free list head 5, V = 12: page 5 gets 12 in its
  // first 4 bytes and the head is 5 again.
  std::string h1 = ix_.substr(Base(1), 26);
  h1.replace(0, 4, Bytes32(5));
  h1[21] = 0;
  // The data file: the image says head 7, V = -1 (the list ended after 7).
  std::string h0 = dat_.substr(0, 21) + std::string(5, '\0');
  h0.replace(0, 4, Bytes32(7));
  h0[20] = 0;
  WriteFileBytes(Name() + ".DAT", dat_);
  WriteFileBytes(Name() + ".IX", ix_);
  WriteLog(HeaderRecord(1, h1, 12) + HeaderRecord(0, h0, -1) + kEnd);
  Open(false);  // a log left behind is replayed by any read/write open
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_FALSE(PathExists(Dia())) << "not used without save mode: removed after the replay";
  std::string ix = ix_, dat = dat_;
  ix.replace(Base(1), 26, h1);
  ix.replace(PageAt(1, 5), 4, Bytes32(12));
  dat.replace(0, 21, h0.substr(0, 21));
  dat.replace(7 * kR, 4, Bytes32(-1));
  engine::FileblockAbandon(fb_);
  EXPECT_EQ(ReadFileBytes(Name() + ".IX"), ix);
  EXPECT_EQ(ReadFileBytes(Name() + ".DAT"), dat);
}

TEST_F(ReplayTest, ACutOffLastRecordIsIgnored) {
  Build();
  std::string h2 = ix_.substr(Base(2), 26);
  h2.replace(22, 4, Bytes32(99));
  h2[21] = 0;
  std::string p4 = Packed(2, 4);
  p4[6 + 9] = '!';
  std::string page = PageRecord(2, 4, p4);
  for (size_t cut : {size_t{1}, size_t{3}, size_t{40}, page.size() - 1}) {
    SCOPED_TRACE(cut);
    WriteFileBytes(Name() + ".DAT", dat_);
    WriteFileBytes(Name() + ".IX", ix_);
    WriteLog(HeaderRecord(2, h2, engine::kNoAllocation) + page.substr(0, cut));
    Open(true);
    ASSERT_TRUE(EngineOk) << EngineError;
    engine::FileblockAbandon(fb_);
    std::string expected = ix_;
    expected.replace(Base(2), 26, h2);
    EXPECT_EQ(ReadFileBytes(Name() + ".IX"), expected);
    EXPECT_EQ(DiaSize(), 1);
  }
}

TEST_F(ReplayTest, RecordsThatCannotBelongToTheFileblockStopTheReplayBeforeTheyAreWritten) {
  Build();
  const std::string p5 = Packed(1, 5);
  std::string h1 = ix_.substr(Base(1), 26);
  h1[21] = 0;
  std::string h0 = dat_.substr(0, 20) + std::string(6, '\0');
  const int32_t highest1 = Le32(ix_, Base(1) + 8);
  auto with = [](std::string s, size_t at, int32_t v) { return s.replace(at, 4, Bytes32(v)); };
  std::string tooManyItems = p5;
  tooManyItems.replace(0, 2, B16(63));
  std::string longKey = p5;
  longKey[6 + 8] = static_cast<char>(kL1 + 1);
  struct Case {
    const char* what;
    std::string record;
  };
  const Case cases[] = {
      {"tag 500", B16(500) + std::string(40, '\0')},
      {"tag 0", B16(0) + std::string(40, '\0')},
      {"63 items", PageRecord(1, 5, tooManyItems) + std::string(20, '\0')},
      {"page image of key 3", PageRecord(3, 5, p5)},
      {"page number 0", PageRecord(1, 0, p5)},
      {"page beyond the highest", PageRecord(1, highest1 + 1, p5)},
      {"key longer than the key's", PageRecord(1, 5, longKey)},
      {"header image of key 3", HeaderRecord(3, h1, engine::kNoAllocation)},
      {"free list head outside the file",
       HeaderRecord(1, with(with(h1, 8, 100000), 0, 99999), 12)},
      {"free list head -1 with a trailing value", HeaderRecord(1, with(h1, 0, -1), 12)},
      {"DataHeader of another record length", HeaderRecord(0, with(h0, 12, 64), -2)},
      {"DataHeader with another number of keys", HeaderRecord(0, with(h0, 16, 3), -2)},
      {"KeyHeader of another page size", HeaderRecord(2, with(h1, 12, kPage1), -2)},
  };
  // A valid record in front is restored; the bad one is not written.
  std::string h2 = ix_.substr(Base(2), 26);
  h2.replace(22, 4, Bytes32(77));
  h2[21] = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Name() + ".DAT", dat_);
    WriteFileBytes(Name() + ".IX", ix_);
    std::string log = HeaderRecord(2, h2, engine::kNoAllocation) + c.record + kEnd;
    WriteLog(log);
    Open(true);
    EXPECT_EQ(EngineError, 10180);
    EXPECT_EQ(fb_, nullptr);
    std::string expected = ix_;
    expected.replace(Base(2), 26, h2);
    EXPECT_EQ(ReadFileBytes(Name() + ".IX"), expected);
    EXPECT_EQ(ReadFileBytes(Name() + ".DAT"), dat_);
    EXPECT_EQ(ReadFileBytes(Dia()).substr(1), log) << "the log stays";
  }
}

TEST_F(ReplayTest, ReadOnlyOpensNeitherReplayNorRemoveALog) {
  Build();
  std::string h2 = ix_.substr(Base(2), 26);
  h2.replace(22, 4, Bytes32(5));
  const std::string log = HeaderRecord(2, h2, engine::kNoAllocation) + kEnd;
  WriteLog(log);
  Open(false, true);
  EXPECT_EQ(EngineError, 10440);
  // A read-only Fileblock asked to repair refuses and leaves the log.
  std::remove(Dia().c_str());
  Open(false, true);
  ASSERT_TRUE(EngineOk) << EngineError;
  WriteLog(log);
  engine::SetFileName(fb_->dialogFile, Dia());
  engine::DosOpen(fb_->dialogFile, false, true);
  ASSERT_TRUE(EngineOk);
  EXPECT_FALSE(engine::DialogRepair(fb_));
  EXPECT_EQ(EngineError, 10430);
  engine::DosClose(fb_->dialogFile);
  EXPECT_EQ(ReadFileBytes(Dia()).substr(1), log);
  EXPECT_EQ(ReadFileBytes(Name() + ".IX"), ix_);
}

TEST_F(ReplayTest, AStationAreaReplaysAsAnEmptyLog) {
  Build();
  // 2000 at offset 1, then slot bytes that are no records.
  WriteFileBytes(Dia(), std::string("\0", 1) + kEnd + std::string(10, '\x07'));
  Open(true);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(DiaSize(), 1);
  engine::FileblockAbandon(fb_);
  EXPECT_EQ(ReadFileBytes(Name() + ".IX"), ix_);
  EXPECT_EQ(ReadFileBytes(Name() + ".DAT"), dat_);
}

TEST_F(ReplayTest, FailuresOfTheReplayAre10180AndTheLogStaysForTheNextOpen) {
  Build();
  std::string p7 = Packed(2, 7);
  p7[6 + 9] = '#';
  std::string h2 = ix_.substr(Base(2), 26);
  h2.replace(22, 4, Bytes32(4321));
  h2[21] = 0;
  const std::string log = HeaderRecord(2, h2, engine::kNoAllocation) + PageRecord(2, 7, p7);
  std::string expected = ix_;
  expected.replace(Base(2), 26, h2);
  expected.replace(PageAt(2, 7), p7.size(), p7);
  // Every call of the open from the first on the dialog file fails in turn.
  int failures = 0;
  for (int n = 1; n < 200; ++n) {
    SCOPED_TRACE(n);
    WriteFileBytes(Name() + ".DAT", dat_);
    WriteFileBytes(Name() + ".IX", ix_);
    WriteLog(log);
    bool met = false;
    {
      platform::ScopedFaultEnv fault;
      fault->FailNthCall(n);
      Open(true);
      met = fault->totalCalls() >= n;
    }
    if (!met) {
      ASSERT_TRUE(EngineOk) << EngineError;
      engine::FileblockAbandon(fb_);
      break;
    }
    if (EngineOk) {
      engine::FileblockAbandon(fb_);
    } else {
      ++failures;
      EXPECT_EQ(fb_, nullptr);
      // The next open replays the log that stayed.
      Open(true);
      ASSERT_TRUE(EngineOk) << EngineError;
      engine::FileblockAbandon(fb_);
    }
    EXPECT_EQ(ReadFileBytes(Name() + ".IX"), expected);
    EXPECT_EQ(DiaSize(), 1);
  }
  EXPECT_GT(failures, 10);
}

}  // namespace
}  // namespace savemode_test
