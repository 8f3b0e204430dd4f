// Network modes 1 and 2: the drivers' start-up, the station area of the
// dialog file byte by byte, the Fileblock lock, the write-back and
// publication at unlock, the refresh of a station's caches, the guard's read
// locks, and locks that other programs hold through POSIX record locks.
#include <memory>

#include "engine/sharing/network_fixture.h"
#include "support/lock_holder.h"

namespace core_test {
namespace {

using platform::FaultOp;
using test_support::LockHolder;

// A NetWare shell answering what a test wants.
class FakeShell : public platform::NetShell {
 public:
  FakeShell(int connection, int serverConnections)
      : connection_(connection), server_(serverConnections) {}
  int ConnectionNumber() override { return connection_; }
  bool MaxConnections(int* count) override {
    if (server_ < 0) return false;
    *count = server_;
    return true;
  }

 private:
  int connection_, server_;
};

// ----- start-up of the drivers ----------------------------------------------------

TEST_F(NetworkTest, DriverStartUp) {
  struct Case {
    uint8_t mode;
    int stationBefore;   // what the caller stored
    int shellNumber;     // -1: the stand-in with nothing declared
    int shellServer;     // -1: the server cannot be asked
    bool ok;
    int station, maxStation;
  };
  const Case cases[] = {
      {2, 0, -1, -1, false, 0, 0},
      {2, 251, -1, -1, false, 0, 0},
      {2, 250, -1, -1, true, 250, 250},
      {2, 1, -1, -1, true, 1, 250},
      {1, 50, 0, 1000, false, 0, 0},     // no shell
      {1, 50, 251, 1000, false, 0, 0},
      {1, 50, 7, 1000, true, 7, 250},    // the caller's number does not count
      {1, 50, 7, -1, true, 7, 250},      // the server cannot be asked
      {1, 50, 7, 100, true, 7, 100},
      {1, 50, 120, 100, false, 0, 0},    // a number beyond the server's count
      {1, 50, -1, -1, false, 0, 0},      // the stand-in, no station declared
      {3, 50, -1, -1, false, 0, 0},
  };
  for (const Case& c : cases) {
    engine::EngineExit();
    FakeShell shell(c.shellNumber, c.shellServer);
    platform::SetNetShell(c.shellNumber >= 0 ? &shell : nullptr);
    platform::DeclareStation(0);
    engine::MaxStation = 77;
    engine::StationNumber = static_cast<uint16_t>(c.stationBefore);
    engine::EngineInit(c.mode, 0x40000000);
    if (c.ok) {
      EXPECT_TRUE(engine::EngineOk) << int(c.mode) << " " << c.stationBefore;
      EXPECT_EQ(engine::StationNumber, c.station);
      EXPECT_EQ(engine::MaxStation, c.maxStation);
      EXPECT_FALSE(engine::SingleUser);
      EXPECT_EQ(engine::NetMode, c.mode);
    } else {
      EXPECT_EQ(engine::EngineError, 10310) << int(c.mode) << " " << c.stationBefore;
      EXPECT_FALSE(engine::EngineInitialised);
      // A refused start changes neither number.
      EXPECT_EQ(engine::StationNumber, c.stationBefore);
      EXPECT_EQ(engine::MaxStation, 77);
    }
  }
  platform::SetNetShell(nullptr);
  // The stand-in answers the station the program declared.
  engine::EngineExit();
  platform::DeclareStation(50);
  engine::StationNumber = 0;
  engine::EngineInit(1, 0x40000000);
  EXPECT_TRUE(engine::EngineOk);
  EXPECT_EQ(engine::StationNumber, 50);
  EXPECT_EQ(engine::MaxStation, 250);
  platform::DeclareStation(0);
}

TEST_F(NetworkTest, NetworkDriversLockRealRanges) {
  CreateKor();
  test_support::WriteFileBytes(Dia(), std::string(10, '\0'));
  engine::DosFile a, b;
  engine::SetFileName(a, Dia());
  engine::SetFileName(b, Dia());
  engine::DosOpen(a, true, false);
  engine::DosOpen(b, true, false);
  ASSERT_TRUE(engine::EngineOk);
  EXPECT_TRUE(engine::LockRange(a.handle, 3, 4));
  EXPECT_FALSE(engine::LockRange(b.handle, 6, 1));  // another open: refused at once
  EXPECT_TRUE(engine::LockRange(b.handle, 7, 1));
  EXPECT_TRUE(engine::UnlockRange(a.handle, 3, 4));
  EXPECT_FALSE(engine::UnlockRange(a.handle, 3, 4));  // no longer held
  EXPECT_TRUE(engine::LockRange(b.handle, 6, 1));
  engine::DosClose(a);
  engine::DosClose(b);
}

// ----- the station area, byte by byte ------------------------------------------------

TEST_F(NetworkTest, AFreshDialogFileGetsTheFullStationArea) {
  CreateKor();
  OpenShared(fb_, 5);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(fb_->lockState->slotSize, 1);
  EXPECT_EQ(fb_->lockState->areaLength, 251);
  std::string area = DialogBytes();
  EXPECT_EQ(area.size(), 254u);
  EXPECT_EQ(area, FullArea(1, 5));

  // A second station opening a clean station area publishes nothing.
  OpenShared(fb2_, 7);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(DialogBytes(), area);
}

TEST_F(NetworkTest, SevenKeysGiveTwoByteSlotsWrittenInChunksOf501Bytes) {
  Create(Name("SEVEN"), 64, {{4, 0}, {5, 1}, {6, 0}, {7, 1}, {8, 0}, {9, 0}, {10, 1}});
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  OpenShared(fb_, 5, "SEVEN");
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(fb_->lockState->slotSize, 2);
  EXPECT_EQ(fb_->lockState->areaLength, 502);
  EXPECT_EQ(DialogBytes("SEVEN").size(), 505u);
  EXPECT_EQ(DialogBytes("SEVEN"), FullArea(2, 5));

  // A set of elements 1 and 8 (key 1 and "something changed"): both chunks
  // (250 slots, then 1) are read, ORed and written back.
  test_support::PatchFile(Dia("SEVEN"), 3 + 9 * 2, std::string(2, '\0'));
  const uint8_t set[2] = {0x02, 0x01};
  platform::ScopedFaultEnv fault;
  As(5, [&] { EXPECT_TRUE(engine::PublishChanges(fb_, set)); });
  EXPECT_EQ(fault->calls(FaultOp::kRead), 2);
  EXPECT_EQ(fault->calls(FaultOp::kWrite), 2);
  std::string expect = FullArea(2, 5);
  expect[3 + 9 * 2] = '\x02';
  expect[3 + 9 * 2 + 1] = '\x01';
  EXPECT_EQ(DialogBytes("SEVEN"), expect);

  // The full set needs no reads.
  fault->Reset();
  const uint8_t full[2] = {0xFF, 0xFF};
  As(5, [&] { EXPECT_TRUE(engine::PublishChanges(fb_, full)); });
  EXPECT_EQ(fault->calls(FaultOp::kRead), 0);
  EXPECT_EQ(fault->calls(FaultOp::kWrite), 2);
  EXPECT_EQ(DialogBytes("SEVEN"), FullArea(2, 5));
}

// Station 5 adds to index 2 and unlocks: station 7's slot holds {2, 3}; at
// its next reading call station 7 drops its pages of key 2 (not of key 1),
// rereads KeyHeader 2, invalidates its cursors and zeroes its slot.
TEST_F(NetworkTest, AChangeOfIndex2ReachesStation7) {
  CreateKor();
  OpenShared(fb_, 5);
  ASSERT_TRUE(engine::EngineOk);
  for (int i = 1; i <= 3; ++i)
    AddLocked(fb_, 5, i, "K1-" + std::to_string(i), "K2-" + std::to_string(i));
  OpenShared(fb2_, 7);
  ASSERT_TRUE(engine::EngineOk);
  engine::RecRef ref = 0;
  As(7, [&] {
    engine::KeyFind(fb2_, 1, ref, Key("K1-2"));
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::KeyFind(fb2_, 2, ref, Key("K2-2"));
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  });
  EXPECT_EQ(DialogBytes()[3 + 7], '\0');  // the first read took the full set
  EXPECT_EQ(fb2_->keys[2].entryCount, 3);
  EXPECT_EQ(CachedPages(fb2_, 1), 1);
  EXPECT_EQ(CachedPages(fb2_, 2), 1);
  EXPECT_EQ(fb2_->keys[1].cursorValid, 1);
  EXPECT_EQ(fb2_->keys[2].cursorValid, 1);

  // Every slot but 0, 5 and 7 still holds the full set of station 5's open.
  test_support::PatchFile(Dia(), 3, std::string(251, '\0'));
  AddLocked(fb_, 5, 4, "", "K2-4");
  std::string area = DialogBytes();
  ASSERT_EQ(area.size(), 254u);
  for (int w = 0; w <= 250; ++w)
    EXPECT_EQ(static_cast<uint8_t>(area[3 + w]), w == 0 || w == 5 ? 0 : 0x0C) << w;

  char buf[128];
  platform::ScopedFaultEnv fault;
  As(7, [&] { engine::RecordGet(fb2_, 0, buf, false); });
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(CachedPages(fb2_, 2), 0);
  EXPECT_EQ(CachedPages(fb2_, 1), 1);
  EXPECT_EQ(fb2_->keys[2].entryCount, 4);
  EXPECT_EQ(fb2_->keys[1].cursorValid, 0);
  EXPECT_EQ(fb2_->keys[2].cursorValid, 0);
  EXPECT_EQ(DialogBytes()[3 + 7], '\0');
  EXPECT_EQ(fb2_->lockState->tempReadLock, 0);
  // The read lock of slot 7, taken and released; the state and slot read in
  // one read; slot 7 cleared; KeyHeader 2 reread; the record read.
  EXPECT_EQ(fault->calls(FaultOp::kLock), 1);
  EXPECT_EQ(fault->calls(FaultOp::kUnlock), 1);
  EXPECT_EQ(fault->calls(FaultOp::kWrite), 1);
  EXPECT_EQ(fault->calls(FaultOp::kRead), 3);

  // Station 7 finds the new entry; a second read has nothing to apply.
  fault->Reset();
  As(7, [&] {
    engine::KeyFind(fb2_, 2, ref, Key("K2-4"));
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  });
  EXPECT_EQ(ref, 4);
  EXPECT_EQ(fault->calls(FaultOp::kWrite), 0);
}

TEST_F(NetworkTest, WhatAnUnlockWritesAndAnnounces) {
  CreateKor();
  OpenShared(fb_, 5);
  ASSERT_TRUE(engine::EngineOk);
  test_support::PatchFile(Dia(), 3, std::string(251, '\0'));
  engine::DosFile other;  // another program's open of the dialog file
  engine::SetFileName(other, Dia());
  engine::DosOpen(other, true, false);
  ASSERT_TRUE(engine::EngineOk);
  platform::ScopedFaultEnv fault;
  // Locked and unlocked without a change: the gate and the area locked as
  // one range, the state read; nothing is written or announced.
  As(5, [&] {
    engine::FileblockLock(fb_);
    ASSERT_TRUE(engine::EngineOk);
    engine::FileblockLock(fb_);  // a second lock does nothing
    ASSERT_TRUE(engine::EngineOk);
    // Held: the gate, and every slot.
    EXPECT_FALSE(engine::LockRange(other.handle, 0, 1));
    EXPECT_FALSE(engine::LockRange(other.handle, 3 + 7, 1));
    EXPECT_FALSE(engine::LockRange(other.handle, 3 + 250, 1));
    EXPECT_TRUE(engine::LockRange(other.handle, 3 + 251, 1));
    EXPECT_TRUE(engine::UnlockRange(other.handle, 3 + 251, 1));
    engine::FileblockUnlock(fb_);
    ASSERT_TRUE(engine::EngineOk);
    engine::FileblockUnlock(fb_);  // nor does a second unlock
    ASSERT_TRUE(engine::EngineOk);
  });
  EXPECT_EQ(fault->calls(FaultOp::kLock), 1 + 4);
  EXPECT_EQ(fault->calls(FaultOp::kUnlock), 1 + 1);
  EXPECT_EQ(fault->calls(FaultOp::kRead), 1);
  EXPECT_EQ(fault->calls(FaultOp::kWrite), 0);
  EXPECT_EQ(DialogBytes(), std::string("\0\xD0\x07", 3) + std::string(251, '\0'));

  // The one range refused (a reader in the middle of a call): the gate,
  // then the area, each locked and released on its own.
  fault->Reset();
  fault->FailNth(FaultOp::kLock, 1, 33);
  As(5, [&] {
    engine::FileblockLock(fb_);
    ASSERT_TRUE(engine::EngineOk);
    EXPECT_FALSE(engine::LockRange(other.handle, 0, 1));
    EXPECT_FALSE(engine::LockRange(other.handle, 3 + 7, 1));
    EXPECT_TRUE(engine::LockRange(other.handle, 1, 2));
    EXPECT_TRUE(engine::UnlockRange(other.handle, 1, 2));
    engine::FileblockUnlock(fb_);
    ASSERT_TRUE(engine::EngineOk);
  });
  EXPECT_EQ(fault->calls(FaultOp::kLock), 3 + 3);
  EXPECT_EQ(fault->calls(FaultOp::kUnlock), 2 + 1);
  engine::DosClose(other);

  // A record added: the DataHeader changed (element 0) and something
  // changed (3). The modified flag is 1 while locked, and committed before
  // the record is written; at the unlock the DataHeader is written with the
  // flag still 1, both files are committed, and only then is the single
  // clean byte written and the change announced.
  fault->Reset();
  fault->StartTrace();
  std::string rec(128, 'r');
  engine::RecRef ref = 0;
  As(5, [&] {
    engine::FileblockLock(fb_);
    engine::RecordAdd(fb_, ref, rec.data());
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    EXPECT_EQ(test_support::ReadFileBytes(Dat())[20], '\1');
    engine::FileblockUnlock(fb_);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  });
  std::string dat = test_support::ReadFileBytes(Dat());
  EXPECT_EQ(dat[20], '\0');
  EXPECT_EQ(Le32(dat, 8), 1);  // highest record number
  EXPECT_EQ(fb_->modified, 0);
  std::string area = DialogBytes();
  for (int w = 0; w <= 250; ++w)
    EXPECT_EQ(static_cast<uint8_t>(area[3 + w]), w == 0 || w == 5 ? 0 : 0x09) << w;
  // Flag, record, DataHeader, clean byte, the area written; the state and
  // the area read in one at the lock (the publication takes the area from
  // there).
  std::string order;
  for (const platform::TraceEntry& t : fault->trace()) {
    // The files were opened before the fault layer came: known by handle.
    auto named = [&](const engine::DosFile& d) { return t.file == "#" + std::to_string(d.handle); };
    const std::string ext = named(fb_->dataFile)    ? "DAT"
                            : named(fb_->indexFile) ? ".IX"
                            : named(fb_->dialogFile) ? "DIA"
                                                     : t.file;
    order += (t.op == FaultOp::kCommit ? "commit " + ext
                                       : "write " + ext + "@" + std::to_string(t.offset) + "+" +
                                             std::to_string(t.length)) + "; ";
  }
  EXPECT_EQ(order,
            "write DAT@20+1; commit DAT; write DAT@128+128; write DAT@0+21; commit DAT; "
            "commit .IX; write DAT@20+1; write DIA@1+253; ");
  EXPECT_EQ(dat.substr(0, 20), std::string("\xff\xff\xff\xff\0\0\0\0\1\0\0\0\x80\0\0\0\2\0\0\0", 20));
  EXPECT_EQ(fault->calls(FaultOp::kWrite), 5);
  EXPECT_EQ(fault->calls(FaultOp::kRead), 1);
  EXPECT_EQ(fault->calls(FaultOp::kCommit), 3);

  // A write without the lock is refused; a read takes the read lock itself.
  As(5, [&] {
    engine::RecordAdd(fb_, ref, rec.data());
    EXPECT_EQ(engine::EngineError, 10398);
    engine::RecordGet(fb_, 1, &rec[0], false);
    EXPECT_TRUE(engine::EngineOk);
  });
}

TEST_F(NetworkTest, AFailedWriteBackKeepsTheLockAndARetrySucceeds) {
  CreateKor();
  OpenShared(fb_, 5);
  OpenShared(fb2_, 7);
  ASSERT_TRUE(engine::EngineOk);
  platform::ScopedFaultEnv fault;
  As(5, [&] {
    engine::FileblockLock(fb_);
    engine::KeyAdd(fb_, 1, 1, Key("ONE"));
    ASSERT_TRUE(engine::EngineOk);
    // The writes of the unlock: the page, KeyHeader 1 (cut short here), ...
    fault->Reset();
    fault->FailNth(FaultOp::kWrite, 2, 0);
    engine::FileblockUnlock(fb_);
    EXPECT_EQ(engine::EngineError, 10075);
    EXPECT_EQ(fb_->lockState->locked, 1);
    EXPECT_EQ(fb_->halfChanged, 1);
    fault->Reset();
    engine::FileblockUnlock(fb_);
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
    EXPECT_EQ(fb_->lockState->locked, 0);
  });
  // Written back in full, but never declared clean again.
  EXPECT_EQ(test_support::ReadFileBytes(Dat())[20], '\1');
  EXPECT_EQ(static_cast<uint8_t>(DialogBytes()[3 + 7]), 0xFF);  // still the open's full set
  engine::RecRef ref = 0;
  As(7, [&] {
    engine::KeyFind(fb2_, 1, ref, Key("ONE"));
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  });

  // A failed publication: the retried unlock announces everything.
  engine::FileblockClose(fb_);
  OpenShared(fb_, 5);
  ASSERT_EQ(engine::EngineError, 10010);
  test_support::PatchFile(Dat(), 20, std::string(1, '\0'));
  OpenShared(fb_, 5);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  As(5, [&] {
    engine::FileblockLock(fb_);
    engine::KeyAdd(fb_, 1, 2, Key("TWO"));
    ASSERT_TRUE(engine::EngineOk);
    fault->Reset();
    fault->FailNth(FaultOp::kWrite, 4, 0);  // page, KeyHeader 1, flag byte, area
    engine::FileblockUnlock(fb_);
    EXPECT_EQ(engine::EngineError, 10075);
    EXPECT_EQ(fb_->lockState->locked, 1);
    EXPECT_EQ(fb_->lockState->publishAll, 1);
    fault->Reset();
    engine::FileblockUnlock(fb_);
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  });
  EXPECT_EQ(static_cast<uint8_t>(DialogBytes()[3 + 7]), 0xFF);
}

TEST_F(NetworkTest, ACloseReleasesAHeldLockAsTheUnlockDoes) {
  CreateKor();
  OpenShared(fb_, 5);
  OpenShared(fb2_, 7);
  ASSERT_TRUE(engine::EngineOk);
  As(5, [&] {
    engine::FileblockLock(fb_);
    engine::KeyAdd(fb_, 1, 9, Key("NINE"));
    ASSERT_TRUE(engine::EngineOk);
    engine::FileblockClose(fb_);
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  });
  EXPECT_EQ(fb_, nullptr);
  engine::RecRef ref = 0;
  As(7, [&] {
    engine::FileblockLock(fb2_);  // the ranges are free again
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::KeyFind(fb2_, 1, ref, Key("NINE"));
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::FileblockUnlock(fb2_);
  });
  EXPECT_EQ(ref, 9);

  // A close whose write-back fails keeps the Fileblock open and locked; the
  // Fileblock may be half-written now, so the next close writes nothing
  // more and leaves it marked modified.
  platform::ScopedFaultEnv fault;
  As(7, [&] {
    engine::FileblockLock(fb2_);
    engine::KeyAdd(fb2_, 1, 10, Key("TEN"));
    fault->FailFrom(FaultOp::kWrite, 1, 0);
    engine::FileblockClose(fb2_);
    EXPECT_EQ(engine::EngineError, 10322);
    ASSERT_NE(fb2_, nullptr);
    EXPECT_EQ(fb2_->lockState->locked, 1);
    fault->Reset();
    engine::FileblockClose(fb2_);
    EXPECT_EQ(engine::EngineError, 10160);
    EXPECT_EQ(fb2_, nullptr);
  });
  EXPECT_EQ(test_support::ReadFileBytes(Dat())[20], '\1');
  OpenShared(fb_, 5);  // the locks went with the close
  EXPECT_EQ(engine::EngineError, 10010);
}

TEST_F(NetworkTest, AFailedRefreshReleasesTheReadLockAndRereadsEverythingNextTime) {
  CreateKor();
  OpenShared(fb_, 5);
  OpenShared(fb2_, 7);
  ASSERT_TRUE(engine::EngineOk);
  AddLocked(fb_, 5, 1, "A", "A");
  char buf[128];
  {
    platform::ScopedFaultEnv fault;
    fault->FailNth(FaultOp::kWrite, 1, 0);  // clearing slot 7
    As(7, [&] { engine::RecordGet(fb2_, 0, buf, false); });
    EXPECT_EQ(engine::EngineError, 10075);
    EXPECT_EQ(fb2_->lockState->refreshAll, 1);
  }
  // The read lock was released: the writer gets the lock.
  AddLocked(fb_, 5, 2, "B", "");
  test_support::PatchFile(Dia(), 3 + 7, std::string(1, '\0'));
  As(7, [&] { engine::RecordGet(fb2_, 0, buf, false); });
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(fb2_->lockState->refreshAll, 0);
  EXPECT_EQ(fb2_->keys[1].entryCount, 2);  // reread though the slot was empty
  EXPECT_EQ(fb2_->keys[2].entryCount, 1);
}

// Station 5's open creates the dialog file; before it takes the gate,
// another station opens that file and locks the gate. Station 5's open is
// refused, and must leave the file to the station using it: deleted, the
// next station would create a new one and lock on another file.
TEST_F(NetworkTest, ARefusedOpenLeavesTheDialogFileItCreated) {
  CreateKor();
  std::unique_ptr<LockHolder> other;
  {
    platform::ScopedFaultEnv fault;
    fault->BeforeNth(FaultOp::kLock, 1,
                     [&] { other = std::make_unique<LockHolder>(Dia(), 0, 1); });
    OpenShared(fb_, 5);
  }
  ASSERT_TRUE(other && other->held());
  EXPECT_EQ(engine::EngineError, 10355);
  EXPECT_TRUE(test_support::PathExists(Dia()));
  OpenShared(fb_, 5);
  EXPECT_EQ(engine::EngineError, 10355);
  other->Release();
  OpenShared(fb_, 5);
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(DialogBytes(), FullArea(1, 5));
}

// A reading call that finds a pending log (a writer in save mode stopped in
// the middle of a change) takes the exclusive lock, replays the log,
// announces a change of everything to every other station and goes on
// under its read lock.
TEST_F(NetworkTest, AReaderFindingAPendingLogRepairsItAndAnnouncesEverything) {
  CreateKor();
  OpenShared(fb_, 5);
  ASSERT_TRUE(engine::EngineOk);
  AddLocked(fb_, 5, 1, "A", "A");
  AddLocked(fb_, 5, 2, "B", "B");
  engine::FileblockClose(fb_);
  OpenShared(fb2_, 7);
  ASSERT_TRUE(engine::EngineOk);
  engine::RecRef ref = 0;
  As(7, [&] { engine::KeyFind(fb2_, 1, ref, Key("A")); });
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(fb2_->keys[1].entryCount, 2);

  // The log: the before-image of KeyHeader 1 (a header image record, no
  // end marker), with one entry fewer than now.
  std::string image = test_support::ReadFileBytes(Ix()).substr(0, 26);
  image.replace(22, 4, Bytes32(1));
  test_support::WriteFileBytes(
      Dia(), std::string("\0\xE8\x03\x01\x00", 5) + image + Bytes32(-2));

  platform::ScopedFaultEnv fault;
  As(7, [&] { engine::KeyFind(fb2_, 1, ref, Key("B")); });
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(ref, 2);
  EXPECT_EQ(Le32(test_support::ReadFileBytes(Ix()), 22), 1);  // restored on disk
  EXPECT_EQ(fb2_->keys[1].entryCount, 1);                      // and reread
  EXPECT_EQ(DialogBytes(), FullArea(1, 7));
  EXPECT_EQ(fb2_->lockState->tempReadLock, 0);
  // Slot 7, then the exclusive lock for the repair, then slot 7 again;
  // each released.
  EXPECT_EQ(fault->calls(FaultOp::kLock), 3);
  EXPECT_EQ(fault->calls(FaultOp::kUnlock), 3);
  // The others' next reads reread everything.
  OpenShared(fb_, 5);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(fb_->keys[1].entryCount, 1);
}

// ----- locks of other programs ---------------------------------------------------------

TEST_F(NetworkTest, PosixRecordLocksOfAnotherProgramAreRespected) {
  CreateKor();
  OpenShared(fb_, 5);
  ASSERT_TRUE(engine::EngineOk);
  {
    LockHolder gate(Dia(), 0, 1);
    ASSERT_TRUE(gate.held());
    OpenShared(fb2_, 7);
    EXPECT_EQ(engine::EngineError, 10355);
    EXPECT_EQ(fb2_, nullptr);
    As(5, [&] { engine::FileblockLock(fb_); });
    EXPECT_EQ(engine::EngineError, 10330);
    EXPECT_EQ(fb_->lockState->locked, 0);
    // Reads do not need the gate.
    char buf[128];
    As(5, [&] { engine::RecordGet(fb_, 0, buf, false); });
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  }
  {
    // A reader on another machine holds slot 9: the area lock is tried 21
    // times, 30 ms apart, and gives up with nothing held.
    LockHolder slot(Dia(), 3 + 9, 1);
    ASSERT_TRUE(slot.held());
    const uint64_t slept = clock_.slept();
    As(5, [&] { engine::FileblockLock(fb_); });
    EXPECT_EQ(engine::EngineError, 10330);
    EXPECT_EQ(clock_.slept() - slept, 20u * 30u);
    OpenShared(fb2_, 7);  // the gate was let go
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
    // A reader elsewhere holding slot 7 refuses this station's reads.
    engine::FileblockClose(fb2_);
  }
  {
    LockHolder slot(Dia(), 3 + 5, 1);
    char buf[128];
    As(5, [&] { engine::RecordGet(fb_, 0, buf, false); });
    EXPECT_EQ(engine::EngineError, 10399);
    engine::RecRef ref = 0;
    engine::KeyString key;
    As(5, [&] { engine::KeySearch(fb_, 1, ref, key); });
    EXPECT_EQ(engine::EngineError, 10399);
  }
  As(5, [&] { engine::FileblockLock(fb_); });
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
}

}  // namespace
}  // namespace core_test
