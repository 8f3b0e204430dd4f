// The DOS file layer: error translation, transfers in pieces, zero fill,
// commit, the clock, and the names of a Fileblock's files.
#include "engine/storage/core_fixture.h"
#include "support/manual_clock.h"

namespace core_test {
namespace {

using engine::DosFile;
using engine::DosOp;
using platform::FaultOp;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

TEST(DosErrorTest, Translation) {
  struct Case {
    DosOp op;
    int dos;
    int16_t code;
  };
  const Case cases[] = {
      {DosOp::kCreate, 3, 9900},   {DosOp::kCreate, 4, 9901},   {DosOp::kCreate, 2, 10140},
      {DosOp::kCreate, 5, 10140},  {DosOp::kOpen, 2, 9903},     {DosOp::kOpen, 3, 9903},
      {DosOp::kOpen, 4, 9901},     {DosOp::kOpen, 12, 9908},    {DosOp::kOpen, 5, 10140},
      {DosOp::kOpen, 32, 10140},   {DosOp::kClose, 6, 9904},    {DosOp::kClose, 31, 10140},
      {DosOp::kDelete, 2, 9903},   {DosOp::kDelete, 3, 9903},   {DosOp::kDelete, 5, 10140},
      {DosOp::kSeek, 6, 9904},     {DosOp::kSize, 6, 9904},     {DosOp::kRead, 6, 9904},
      {DosOp::kWrite, 6, 9904},    {DosOp::kCommit, 6, 9904},   {DosOp::kRead, 33, 10140},
      {DosOp::kWrite, 33, 10140},  {DosOp::kRead, 5, 10140},
      // Not ready, from any call.
      {DosOp::kOpen, 21, 10110},   {DosOp::kRead, 21, 10110},   {DosOp::kCommit, 21, 10110},
      {DosOp::kCreate, 21, 10110},
      // A failing disk is a read or write error, never an undefined one
      // (which callers would take for a lock).
      {DosOp::kRead, 31, 10070},   {DosOp::kSize, 31, 10070},   {DosOp::kSeek, 25, 10070},
      {DosOp::kRead, 30, 10070},   {DosOp::kWrite, 31, 10075},  {DosOp::kWrite, 29, 10075},
      {DosOp::kCommit, 31, 10075}, {DosOp::kWrite, 39, 10075},  {DosOp::kRead, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::EngineCodeForDosError(c.op, c.dos), c.code)
        << static_cast<int>(c.op) << " " << c.dos;
}

class DosFileTest : public CoreTest {
 protected:
  DosFile Existing(const std::string& name, const std::string& bytes) {
    WriteFileBytes(dir_ / name, bytes);
    DosFile f;
    EXPECT_TRUE(engine::SetFileName(f, dir_ / name));
    engine::DosOpen(f, false, false);
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
    return f;
  }
};

TEST_F(DosFileTest, OpenCreateDeleteFailures) {
  DosFile f;
  engine::SetFileName(f, dir_ / "MISSING.DAT");
  engine::DosOpen(f, true, true);
  EXPECT_EQ(engine::EngineError, 9903);
  EXPECT_EQ(f.handle, -1);
  engine::StatusReset();
  engine::DosDelete(f);
  EXPECT_EQ(engine::EngineError, 9903);
  engine::SetFileName(f, dir_ / "NO/DIR.DAT");
  engine::StatusReset();
  engine::DosCreate(f);
  EXPECT_EQ(engine::EngineError, 9900);

  struct Case {
    int dos;
    int16_t code;
  };
  WriteFileBytes(dir_ / "X.DAT", "x");
  for (Case c : {Case{21, 10110}, Case{32, 10140}, Case{4, 9901}, Case{12, 9908}}) {
    platform::ScopedFaultEnv fault;
    fault->FailNth(FaultOp::kOpen, 1, c.dos);
    DosFile g;
    engine::SetFileName(g, dir_ / "X.DAT");
    engine::DosOpen(g, false, false);
    EXPECT_EQ(engine::EngineError, c.code) << c.dos;
    EXPECT_EQ(g.handle, -1);
    engine::StatusReset();
  }
}

// Records the access byte of each open.
class AccessRecorder : public platform::FaultEnv {
 public:
  explicit AccessRecorder(platform::Env* base) : FaultEnv(base) {}
  int Open(const std::string& name, uint8_t access, platform::Handle* out) override {
    last = access;
    return FaultEnv::Open(name, access, out);
  }
  uint8_t last = 0xFF;
};

TEST_F(DosFileTest, AccessBytes) {
  AccessRecorder rec(platform::CurrentEnv());
  platform::Env* prev = platform::SetEnv(&rec);
  WriteFileBytes(dir_ / "A.DAT", "abc");
  const std::pair<std::pair<bool, bool>, uint8_t> cases[] = {
      {{true, true}, 0x40}, {{true, false}, 0x42}, {{false, true}, 0x00}, {{false, false}, 0x02}};
  for (const auto& c : cases) {
    DosFile f;
    engine::SetFileName(f, dir_ / "A.DAT");
    engine::DosOpen(f, c.first.first, c.first.second);
    EXPECT_TRUE(engine::EngineOk);
    EXPECT_EQ(rec.last, c.second);
    engine::DosClose(f);
  }
  platform::SetEnv(prev);
}

TEST_F(DosFileTest, TransfersInPieces) {
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  DosFile f = Existing("BIG.DAT", std::string(10, 'h') + data);
  std::string back(200000, '\0');
  {
    platform::ScopedFaultEnv fault;
    engine::ReadAt(f, 10, 200000, &back[0]);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    EXPECT_EQ(fault->calls(FaultOp::kRead), 4);  // 65520 x 3 + 3440
  }
  EXPECT_EQ(back, data);
  {
    platform::ScopedFaultEnv fault;
    engine::WriteAt(f, 5, 200000, data.data());
    ASSERT_TRUE(engine::EngineOk);
    EXPECT_EQ(fault->calls(FaultOp::kWrite), 4);
  }
  EXPECT_EQ(ReadFileBytes(dir_ / "BIG.DAT"), std::string(5, 'h') + data + data.substr(199995));
  {
    platform::ScopedFaultEnv fault;
    fault->FailNth(FaultOp::kRead, 2, 0);  // the second piece comes back short
    engine::ReadAt(f, 0, 200000, &back[0]);
    EXPECT_EQ(engine::EngineError, 10070);
    EXPECT_EQ(fault->calls(FaultOp::kRead), 2);  // stops at the failing piece
  }
  engine::StatusReset();
  engine::ReadAt(f, 200005, 10, &back[0]);  // beyond the end
  EXPECT_EQ(engine::EngineError, 10070);
  engine::StatusReset();
  {
    platform::ScopedFaultEnv fault;
    fault->ShortWriteNth(1, 100);
    engine::WriteAt(f, 0, 1000, data.data());
    EXPECT_EQ(engine::EngineError, 10075);
  }
  engine::StatusReset();
  engine::DosClose(f);
}

TEST_F(DosFileTest, ZeroFillAndEmptyWrite) {
  DosFile f = Existing("Z.DAT", "12345");
  {
    platform::ScopedFaultEnv fault;
    engine::ZeroFill(f, 3, 2048);
    EXPECT_EQ(fault->calls(FaultOp::kWrite), 2);
    engine::ZeroFill(f, 3000, 21);
    EXPECT_EQ(fault->calls(FaultOp::kWrite), 3);
  }
  std::string z = ReadFileBytes(dir_ / "Z.DAT");
  EXPECT_EQ(z.size(), 3021u);
  EXPECT_EQ(z.substr(0, 3), "123");
  EXPECT_EQ(z.substr(3, 2048), std::string(2048, '\0'));
  engine::WriteAt(f, 1, 0, nullptr);
  EXPECT_TRUE(engine::EngineOk);
  EXPECT_EQ(ReadFileBytes(dir_ / "Z.DAT"), "1");
  EXPECT_EQ(engine::DosFileSize(f), 1);
  engine::DosClose(f);
  EXPECT_EQ(f.handle, -1);
  engine::DosClose(f);
  EXPECT_EQ(engine::EngineError, 9904);
}

TEST_F(DosFileTest, FailuresOfTheDiskAreReadAndWriteErrors) {
  // A read that meets a failing disk, and a file length that cannot be set
  // (the dialog file is cut back by a write of 0 bytes), are errors.
  DosFile f;
  uint8_t buf[4];
  {
    platform::ScopedFaultEnv fault;
    f = Existing("E.DAT", "0123456789");
    fault->FailNthReadOf("E.DAT", 1);
    engine::ReadAt(f, 2, 4, buf);
    EXPECT_EQ(engine::EngineError, 10070);
    engine::StatusReset();
    for (int dos : {platform::kDosDiskFull, platform::kDosWriteFault}) {
      fault->FailNth(FaultOp::kTruncate, 1, dos);
      engine::WriteAt(f, 1, 0, nullptr);
      EXPECT_EQ(engine::EngineError, 10075) << dos;
      engine::StatusReset();
    }
  }
  EXPECT_EQ(ReadFileBytes(dir_ / "E.DAT"), "0123456789");
  engine::DosClose(f);
}

TEST_F(DosFileTest, AFailedCloseLetsGoOfTheHandle) {
  // The platform has released the handle even though the close failed; a
  // later close through the same DosFile must not reach a file that has been
  // given the same number since.
  DosFile a = Existing("A.DAT", "a");
  const int number = a.handle;
  {
    platform::ScopedFaultEnv fault;
    fault->FailNth(FaultOp::kClose, 1, platform::kDosGeneralFailure);
    engine::DosClose(a);
    EXPECT_EQ(engine::EngineError, 10140);
  }
  EXPECT_EQ(a.handle, -1);
  engine::StatusReset();
  DosFile b = Existing("B.DAT", "b");
  ASSERT_EQ(b.handle, number) << "the number is given out again";
  engine::DosClose(a);
  EXPECT_EQ(engine::EngineError, 9904);
  engine::StatusReset();
  uint8_t byte = 0;
  engine::ReadAt(b, 0, 1, &byte);
  EXPECT_TRUE(engine::EngineOk) << "the other file's handle was closed";
  EXPECT_EQ(byte, 'b');
  engine::DosClose(b);
}

TEST_F(DosFileTest, Commit) {
  DosFile f = Existing("C.DAT", "c");
  bool committed = false;
  {
    platform::ScopedFaultEnv fault;
    engine::DosCommit(f, committed, false);
    EXPECT_TRUE(committed);
    EXPECT_EQ(fault->calls(FaultOp::kCommit), 1);
    // A failed commit is a failed write, not a reason to pretend.
    fault->FailNth(FaultOp::kCommit, 1, 31);
    engine::DosCommit(f, committed, false);
    EXPECT_FALSE(committed);
    EXPECT_EQ(engine::EngineError, 10075);
  }
  engine::StatusReset();
  engine::CommitAvailable = false;  // as on DOS before 3.3
  {
    platform::ScopedFaultEnv fault;
    engine::DosCommit(f, committed, false);
    EXPECT_TRUE(engine::EngineOk);
    EXPECT_TRUE(committed);
    EXPECT_EQ(fault->calls(FaultOp::kCommit), 0);
    // No handle to duplicate: in a network that is an error, else the
    // file is closed and opened again.
    fault->FailFrom(FaultOp::kDuplicate, 1, 4);
    engine::DosCommit(f, committed, true);
    EXPECT_EQ(engine::EngineError, 10150);
    EXPECT_FALSE(committed);
    engine::StatusReset();
    engine::DosCommit(f, committed, false);
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
    EXPECT_FALSE(committed);
    EXPECT_NE(f.handle, -1);
  }
  engine::CommitAvailable = true;
  engine::DosClose(f);
}

TEST(ClockTest, WaitAcrossMidnight) {
  platform::ManualClock clock(86399990);  // 23:59:59.99
  platform::Clock* prev = platform::SetClock(&clock);
  engine::WaitMs(30);
  EXPECT_EQ(clock.TimeOfDayMs(), 20);
  EXPECT_EQ(clock.slept(), 30u);
  engine::WaitMs(0);
  EXPECT_EQ(clock.slept(), 30u);
  clock.Set(3723450);
  EXPECT_EQ(engine::TimeOfDayMs(), 3723450);
  platform::SetClock(prev);
}

TEST(NameTest, Split) {
  struct Case {
    std::string name, data, index;
  };
  const Case cases[] = {
      {"KOR", "KOR", "KOR"},
      {"C:\\DB\\KOR;D:\\IX\\KOR", "C:\\DB\\KOR", "D:\\IX\\KOR"},
      {"  C:\\DB\\KOR ; D:\\IX\\KOR ", "C:\\DB\\KOR", "D:\\IX\\KOR"},
      {"A;B;C", "A", "B"},
      {"/srv/bbs.d/K OR", "/srv/bbs.d/KOR", "/srv/bbs.d/KOR"},
  };
  for (const Case& c : cases) {
    std::string d, i;
    engine::SplitFileblockName(c.name, d, i);
    EXPECT_EQ(d, c.data) << c.name;
    EXPECT_EQ(i, c.index) << c.name;
  }
}

TEST(NameTest, WithExtension) {
  struct Case {
    std::string base, ext, result;
  };
  const Case cases[] = {
      {"KOR", "DAT", "KOR.DAT"},
      {"KOR.OLD", "IX", "KOR.IX"},
      {"..\\KOR", "DIA", "..\\KOR.DIA"},
      {"KOR.", "DAT", "KOR.DAT"},
      {"/srv/bbs.d/KOR", "DAT", "/srv/bbs.d/KOR.DAT"},
      {"/srv/bbs.d/KOR", "IX", "/srv/bbs.d/KOR.IX"},
      {"C:\\BBS.D\\KOR", "DIA", "C:\\BBS.D\\KOR.DIA"},
      {"../db/KOR.X", "DAT", "../db/KOR.DAT"},
  };
  for (const Case& c : cases) EXPECT_EQ(engine::WithExtension(c.base, c.ext), c.result);
  // Long names are not cut: the limit is enforced by SetFileName.
  std::string base(190, 'N');
  EXPECT_EQ(engine::WithExtension(base, "DAT").size(), 194u);
}

TEST(NameTest, LengthLimit) {
  DosFile f;
  EXPECT_TRUE(engine::SetFileName(f, std::string(192, 'a')));
  EXPECT_EQ(f.path.size(), 192u);
  EXPECT_EQ(f.handle, -1);
  EXPECT_FALSE(engine::SetFileName(f, std::string(193, 'a')));
  EXPECT_EQ(engine::EngineError, 9900);
  engine::StatusReset();
}

}  // namespace
}  // namespace core_test
