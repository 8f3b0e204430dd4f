// FileblockOpen and FileblockClose: the modified flag on disk and its
// commits, the refusals at open (missing files, defects found in the
// headers, page sizes, dialog file states, save mode), and the close.
#include "engine/storage/core_fixture.h"
#include "engine/storage/storage.h"

namespace core_test {
namespace {

using platform::FaultOp;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

class OpenTest : public CoreTest {
 protected:
  uint8_t DiskFlag() { return static_cast<uint8_t>(ReadFileBytes(Dat())[20]); }
};

TEST_F(OpenTest, ModifiedFlagOnDiskBeforeAndAfterClose) {
  CreateKor();
  Open(fb_);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(DiskFlag(), 0);
  std::string rec(128, 'a');
  engine::RecRef ref = 0;
  engine::RecordAdd(fb_, ref, rec.data());
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(ref, 1);
  EXPECT_EQ(DiskFlag(), 1);
  EXPECT_EQ(Le32(ReadFileBytes(Dat()), 8), 0);  // the header waits for the close
  engine::FileblockClose(fb_);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(fb_, nullptr);
  EXPECT_EQ(DiskFlag(), 0);
  EXPECT_EQ(Le32(ReadFileBytes(Dat()), 8), 1);
}

TEST_F(OpenTest, ModifiedFlagIsCommittedOnceAndTheCleanCloseCommitsAround) {
  CreateKor();
  Open(fb_);
  ASSERT_TRUE(engine::EngineOk);
  platform::ScopedFaultEnv fault;
  engine::MarkModified(fb_);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(fault->calls(FaultOp::kWrite), 1);
  EXPECT_EQ(fault->calls(FaultOp::kCommit), 1);
  EXPECT_EQ(DiskFlag(), 1);
  engine::MarkModified(fb_);
  EXPECT_EQ(fault->calls(FaultOp::kWrite), 1);
  EXPECT_EQ(fault->calls(FaultOp::kCommit), 1);

  // Close: data and index committed, clean flag written, data committed.
  fault->Reset();
  fault->FailNth(FaultOp::kCommit, 3, 31);  // the commit after the clean flag
  engine::FileblockClose(fb_);
  EXPECT_EQ(engine::EngineError, 10075);
  EXPECT_NE(fb_, nullptr);  // still open
  EXPECT_EQ(fault->calls(FaultOp::kCommit), 3);
  fault->Reset();
  fault->FailNth(FaultOp::kCommit, 1, 31);  // before the clean flag
  engine::FileblockClose(fb_);
  EXPECT_EQ(engine::EngineError, 10075);
  EXPECT_EQ(fault->calls(FaultOp::kWrite), 0) << "clean flag written before the commit";
  fault->Reset();
  engine::FileblockClose(fb_);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(fault->calls(FaultOp::kCommit), 3);
  EXPECT_EQ(DiskFlag(), 0);
}

TEST_F(OpenTest, UnchangedFileblockClosesWithoutCommits) {
  CreateKor();
  Open(fb_);
  ASSERT_TRUE(engine::EngineOk);
  platform::ScopedFaultEnv fault;
  engine::FileblockClose(fb_);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(fault->calls(FaultOp::kCommit), 0);
}

TEST_F(OpenTest, FailedFlagWriteIsTriedAgainByTheNextChange) {
  CreateKor();
  Open(fb_);
  ASSERT_TRUE(engine::EngineOk);
  {
    platform::ScopedFaultEnv fault;
    fault->FailNth(FaultOp::kWrite, 1, 0);
    engine::StatusReset();
    engine::MarkModified(fb_);
    EXPECT_EQ(engine::EngineError, 10075);
    EXPECT_EQ(fb_->modified, 0);
  }
  {
    platform::ScopedFaultEnv fault;
    fault->FailNth(FaultOp::kCommit, 1, 31);
    engine::StatusReset();
    engine::MarkModified(fb_);
    EXPECT_EQ(engine::EngineError, 10075);
    EXPECT_EQ(fb_->modified, 0);
  }
  engine::StatusReset();
  engine::MarkModified(fb_);
  EXPECT_TRUE(engine::EngineOk);
  EXPECT_EQ(fb_->modified, 1);
  EXPECT_EQ(DiskFlag(), 1);
}

TEST_F(OpenTest, ReadOnlyCloseWritesNothing) {
  CreateKor();
  Open(fb_, "KOR", true);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  platform::ScopedFaultEnv fault;
  engine::FileblockClose(fb_);
  ASSERT_TRUE(engine::EngineOk);
  EXPECT_EQ(fault->calls(FaultOp::kWrite), 0);
  EXPECT_EQ(fault->calls(FaultOp::kCommit), 0);
}

TEST_F(OpenTest, CloseTwiceAndStaleReferences) {
  CreateKor();
  Open(fb_);
  ASSERT_TRUE(engine::EngineOk);
  engine::Fileblock copy = fb_;
  engine::FileblockClose(fb_);
  ASSERT_TRUE(engine::EngineOk);
  engine::FileblockClose(fb_);  // nil now
  EXPECT_EQ(engine::EngineError, 10445);
  engine::FileblockClose(copy);  // freed descriptor: refused, never read
  EXPECT_EQ(engine::EngineError, 10445);
  char buf[128];
  engine::RecordGet(copy, 1, buf, false);
  EXPECT_EQ(engine::EngineError, 10445);
}

TEST_F(OpenTest, MissingFiles) {
  CreateKor();
  std::remove(Ix().c_str());
  Open(fb_);
  EXPECT_EQ(engine::EngineError, 10010);
  EXPECT_EQ(fb_, nullptr);
  std::remove(Dat().c_str());
  Open(fb_);
  EXPECT_EQ(engine::EngineError, 9903);
  EXPECT_FALSE(PathExists(Dia()));
  EXPECT_EQ(engine::OpenFileblockCount(), 0);
}

TEST_F(OpenTest, LeftModifiedIsRefused) {
  CreateKor();
  Open(fb_);
  ASSERT_TRUE(engine::EngineOk);
  std::string rec(128, 'z');
  engine::RecRef ref = 0;
  engine::RecordAdd(fb_, ref, rec.data());
  ASSERT_TRUE(engine::EngineOk);
  // The run ends without a close: the files keep what reached them.
  engine::ReleaseDescriptor(fb_);
  engine::Fileblock other = nullptr;
  Open(other);
  EXPECT_EQ(engine::EngineError, 10010);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(DiskFlag(), 1);
}

TEST_F(OpenTest, PageSizesOfKeyHeaders) {
  struct Case {
    int32_t pageSize;
    int16_t code;  // 0: opens
    uint8_t keyLength;
  };
  const Case cases[] = {
      {626, 0, 1}, {2424, 0, 30}, {627, 10121, 0}, {2486, 10120, 0},
      {564, 10120, 0}, {0, 10121, 0}, {-56, 10121, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pageSize);
    Create(Name(), 128, {{1, 0}});
    ASSERT_TRUE(engine::EngineOk);
    PatchFile(Ix(), 12, Bytes32(c.pageSize));
    // A file long enough for the page size, so that only the size counts.
    if (c.pageSize > 626) test_support::WriteFileBytes(Ix(), ReadFileBytes(Ix()) + std::string(c.pageSize - 626, '\0'));
    Open(fb_);
    EXPECT_EQ(engine::EngineError, c.code);
    if (c.code == 0) {
      ASSERT_NE(fb_, nullptr);
      EXPECT_EQ(fb_->keys[1].keyLength, c.keyLength);
      engine::FileblockClose(fb_);
    } else {
      EXPECT_EQ(fb_, nullptr);
    }
  }
}

TEST_F(OpenTest, ImpossibleHeadersAreDefects) {
  struct Case {
    const char* what;
    bool index;
    long at;
    std::string bytes;
    int16_t code;
  };
  const Case cases[] = {
      {"eleven keys", false, 16, Bytes32(11), 10060},
      {"record length 20", false, 12, Bytes32(20), 10010},
      {"negative free count", false, 4, Bytes32(-1), 10010},
      {"negative highest record", false, 8, Bytes32(-3), 10010},
      {"free head 0", false, 0, Bytes32(0), 10010},
      {"free head above highest", false, 0, Bytes32(1), 10010},
      {"highest beyond the data file", false, 8, Bytes32(1), 10010},
      {"highest record position beyond 32 bits", false, 8, Bytes32(0x7FFFFFF0), 10010},
      {"negative entries", true, 1246 + 22, Bytes32(-1), 10010},
      {"negative page free count", true, 1246 + 4, Bytes32(-1), 10010},
      {"page free head above highest", true, 1246 + 0, Bytes32(2), 10010},
      {"root above highest", true, 16, Bytes32(1), 10010},
      {"highest page beyond the index file", true, 1246 + 8, Bytes32(1), 10010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateKor();
    PatchFile(c.index ? Ix() : Dat(), c.at, c.bytes);
    Open(fb_);
    EXPECT_EQ(engine::EngineError, c.code);
    EXPECT_EQ(fb_, nullptr);
    EXPECT_EQ(engine::OpenFileblockCount(), 0);
  }
}

TEST_F(OpenTest, ShortFilesAndLongerIndexFile) {
  CreateKor();
  Truncate(Dat(), 10);
  Open(fb_);
  EXPECT_EQ(engine::EngineError, 10070);

  CreateKor();
  Truncate(Ix(), 20);
  Open(fb_);
  EXPECT_EQ(engine::EngineError, 10070);  // KeyHeader 1 cut short

  CreateKor();
  Truncate(Ix(), 2000);
  Open(fb_);
  EXPECT_EQ(engine::EngineError, 10010);  // KeyHeader 2 readable, row 0 short

  // A longer index file (a failed row extension) and a set byte 21 are normal.
  CreateKor();
  WriteFileBytes(Ix(), ReadFileBytes(Ix()) + std::string(500, '\x55'));
  PatchFile(Ix(), 21, std::string(1, '\x7F'));
  Open(fb_);
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
}

TEST_F(OpenTest, DialogFileStates) {
  CreateKor();
  // No dialog file: a read-only open works and makes none.
  Open(fb_, "KOR", true);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  engine::FileblockClose(fb_);
  EXPECT_FALSE(PathExists(Dia()));

  // A fresh (one-byte) dialog file holds no log: a read-only open that
  // does not use it reads past it and leaves it...
  WriteFileBytes(Dia(), "x");
  Open(fb_, "KOR", true);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  engine::FileblockClose(fb_);
  EXPECT_TRUE(PathExists(Dia()));
  // ...a shared one, which would have to write its station area, refuses it...
  Open(fb_, "KOR", true, false, false, true);
  EXPECT_EQ(engine::EngineError, 10440);
  // ...and a read/write open that does not use it removes it.
  Open(fb_);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_FALSE(PathExists(Dia()));
  engine::FileblockClose(fb_);
  Open(fb_, "KOR", true);
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  engine::FileblockClose(fb_);

  // A log holding only its end marker is replayed and the file removed.
  WriteFileBytes(Dia(), std::string("\0\xD0\x07", 3) + "junk");
  Open(fb_);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_FALSE(PathExists(Dia()));
  engine::FileblockClose(fb_);

  // A log whose header image cannot belong to this Fileblock (record
  // length 0) is refused and left in place.
  WriteFileBytes(Dia(), std::string("\0\xE8\x03", 3) + std::string(32, '\0'));
  Open(fb_);
  EXPECT_EQ(engine::EngineError, 10180);
  EXPECT_EQ(FileSizeOf(Dia()), 35);
}

TEST_F(OpenTest, SaveModeKeepsAnEmptyDialogFile) {
  CreateKor();
  Open(fb_, "KOR", false, false, true, false);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(fb_->saveMode, 1);
  EXPECT_EQ(FileSizeOf(Dia()), 1);
  engine::FileblockClose(fb_);
  EXPECT_EQ(FileSizeOf(Dia()), 1);
  // A station area left by a shared open is emptied before a log goes there.
  WriteFileBytes(Dia(), std::string("\0\xD0\x07\x05", 4));
  Open(fb_, "KOR", false, false, true, false);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(FileSizeOf(Dia()), 1);
  engine::FileblockClose(fb_);
  // A later open without save mode removes it.
  Open(fb_);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_FALSE(PathExists(Dia()));
  engine::FileblockClose(fb_);
  // Save mode is ignored for read-only opens.
  Open(fb_, "KOR", true, false, true, false);
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(fb_->saveMode, 0);
}

TEST_F(OpenTest, NoReadLocksIsReadOnly) {
  CreateKor();
  Open(fb_, "KOR", false, true, false, true);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(fb_->readOnly, 1);
  EXPECT_FALSE(PathExists(Dia()));
  std::string rec(128, 'q');
  engine::RecRef ref = 0;
  engine::FileblockLock(fb_);
  EXPECT_TRUE(engine::EngineOk);
  engine::RecordPut(fb_, 0 + 1, rec.data(), true);
  EXPECT_FALSE(engine::EngineOk);  // no writes through a read-only open
  (void)ref;
}

TEST_F(OpenTest, FailuresOfTheOpenLeaveNothingBehind) {
  struct Case {
    const char* what;
    FaultOp op;
    int n;
    int dosError;
    int16_t code;
  };
  const Case cases[] = {
      {"dialog file open", FaultOp::kOpen, 1, 5, 10140},
      {"dialog file reopen after its creation", FaultOp::kOpen, 2, 4, 9901},
      {"data file open", FaultOp::kOpen, 3, 4, 9901},
      {"index file open: not ready", FaultOp::kOpen, 4, 21, 10110},
      {"index file open: anything else", FaultOp::kOpen, 4, 5, 10010},
      {"DataHeader read", FaultOp::kRead, 1, 0, 10070},
      {"KeyHeader 2 read", FaultOp::kRead, 3, 0, 10070},
      {"index file size", FaultOp::kSize, 2, 31, 10070},
  };
  CreateKor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      platform::ScopedFaultEnv fault;
      fault->FailNth(c.op, c.n, c.dosError);
      Open(fb_, "KOR", false, false, false, true);  // shared: makes a dialog file
      EXPECT_EQ(engine::EngineError, c.code);
      EXPECT_EQ(fb_, nullptr);
    }
    EXPECT_EQ(engine::OpenFileblockCount(), 0);
    EXPECT_FALSE(PathExists(Dia()));
  }
  // Nothing was left open: the files can be deleted and recreated.
  Open(fb_);
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
}

TEST_F(OpenTest, SharedOpenInSingleUserMode) {
  CreateKor();
  Open(fb_, "KOR", false, false, false, true);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  ASSERT_NE(fb_->lockState, nullptr);
  // The station area of station 0 only: byte 0, 2000, one slot of 1 byte.
  std::string dia = ReadFileBytes(Dia());
  ASSERT_EQ(dia.size(), 4u);
  EXPECT_EQ(Le16(dia, 1), 2000);
  std::string rec(128, 'a');
  engine::RecRef ref = 0;
  engine::RecordAdd(fb_, ref, rec.data());
  EXPECT_EQ(engine::EngineError, 10398);
  engine::FileblockLock(fb_);
  ASSERT_TRUE(engine::EngineOk);
  engine::RecordAdd(fb_, ref, rec.data());
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(DiskFlag(), 1);
  engine::FileblockUnlock(fb_);
  EXPECT_TRUE(engine::EngineOk);
  engine::RecordAdd(fb_, ref, rec.data());
  EXPECT_EQ(engine::EngineError, 10398);
  engine::RecordPut(fb_, 1, rec.data(), true);  // no-lock: no lock needed
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  engine::FileblockLock(fb_);
  engine::FileblockClose(fb_);  // a held lock is released by the close
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(DiskFlag(), 0);
  EXPECT_EQ(Le32(ReadFileBytes(Dat()), 8), 1);
  // The station area stays and does not stop a read-only open.
  EXPECT_EQ(FileSizeOf(Dia()), 4);
  Open(fb_, "KOR", true);
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
}

TEST_F(OpenTest, EngineExitClosesInOrderAndGoesOnAfterAFailure) {
  CreateKor("A");
  CreateKor("B");
  Open(fb_, "A");
  Open(fb2_, "B");
  ASSERT_EQ(engine::OpenFileblockCount(), 2);
  ASSERT_EQ(engine::OpenFileblockAt(0), fb_);
  {
    platform::ScopedFaultEnv fault;
    fault->FailNth(FaultOp::kWrite, 1, 0);  // the first close's DataHeader
    engine::EngineExit();
    EXPECT_EQ(engine::EngineError, 10075);
  }
  EXPECT_TRUE(engine::EngineInitialised);
  EXPECT_EQ(engine::OpenFileblockCount(), 1);
  EXPECT_EQ(engine::OpenFileblockAt(0), fb_);  // A failed, B was closed
  EXPECT_FALSE(engine::IsOpenFileblock(fb2_));
  fb2_ = nullptr;
  engine::EngineExit();
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_FALSE(engine::EngineInitialised);
  fb_ = nullptr;
}

TEST_F(OpenTest, NameLongerThanTheLimitIsRefused) {
  // 188 characters + ".DAT" = 192 (accepted); one more is refused, and the
  // file of the cut name is neither opened nor deleted.
  std::string base = dir_.path() + "/";
  base += std::string(188 - base.size(), 'K');
  Create(base, 128, {{11, 0}});
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  Open(fb_, base.substr(dir_.path().size() + 1));
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  engine::FileblockClose(fb_);
  std::string longer = base + "K";
  WriteFileBytes(longer.substr(0, 192), "keep");
  Create(longer, 128, {{11, 0}});
  EXPECT_EQ(engine::EngineError, 9900);
  EXPECT_EQ(ReadFileBytes(longer.substr(0, 192)), "keep");
  Open(fb_, longer.substr(dir_.path().size() + 1));
  EXPECT_EQ(engine::EngineError, 9900);
  // A long index part refuses the create before the old files are deleted.
  // (An index part that long leaves room for a data part of 1 character
  // only, relative to the current directory.)
  CreateKor("S");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  Create("S;" + std::string(190, 'I'), 128, {{11, 0}});
  EXPECT_EQ(engine::EngineError, 9900);
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(PathExists(Dat("S")));
  EXPECT_TRUE(PathExists(Ix("S")));
}

}  // namespace
}  // namespace core_test
