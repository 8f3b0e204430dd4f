// FileblockCreate: the bytes of new Fileblocks, the refusals and what they
// leave on disk, replacing an old Fileblock, and DOS failures on the way.
#include "engine/storage/core_fixture.h"

namespace core_test {
namespace {

using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

class CreateTest : public CoreTest {};

void ExpectKeyHeader(const std::string& ix, size_t at, int32_t pageSize, uint8_t dup) {
  EXPECT_EQ(Le32(ix, at + 0), -1);  // free page list head
  EXPECT_EQ(Le32(ix, at + 4), 0);   // free pages
  EXPECT_EQ(Le32(ix, at + 8), 0);   // highest page
  EXPECT_EQ(Le32(ix, at + 12), pageSize);
  EXPECT_EQ(Le32(ix, at + 16), 0);  // root
  EXPECT_EQ(static_cast<uint8_t>(ix[at + 20]), dup);
  EXPECT_EQ(Le32(ix, at + 22), 0);  // entries
}

TEST_F(CreateTest, CatalogueLayoutBytes) {
  CreateKor();
  std::string dat = ReadFileBytes(Dat());
  ASSERT_EQ(dat.size(), 128u);
  EXPECT_EQ(Le32(dat, 0), -1);
  EXPECT_EQ(Le32(dat, 4), 0);
  EXPECT_EQ(Le32(dat, 8), 0);
  EXPECT_EQ(Le32(dat, 12), 128);
  EXPECT_EQ(Le32(dat, 16), 2);
  EXPECT_EQ(dat[20], 0);
  EXPECT_EQ(dat.substr(21), std::string(107, '\0'));

  std::string ix = ReadFileBytes(Ix());
  ASSERT_EQ(ix.size(), 2368u);
  ExpectKeyHeader(ix, 0, 1246, 0);
  ExpectKeyHeader(ix, 1246, 1122, 1);
  EXPECT_EQ(ix.substr(26, 1246 - 26), std::string(1246 - 26, '\0'));
  EXPECT_EQ(ix.substr(1246 + 26), std::string(1122 - 26, '\0'));
  EXPECT_FALSE(PathExists(Dia()));
}

TEST_F(CreateTest, ShortestRecordAndExtremeKeyLengths) {
  Create(Name(), 21, {{30, 0}, {1, 0}});
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(FileSizeOf(Dat()), 21);
  std::string ix = ReadFileBytes(Ix());
  ASSERT_EQ(ix.size(), 2424u + 626u);
  EXPECT_EQ(Le32(ix, 12), 2424);
  EXPECT_EQ(Le32(ix, 2424 + 12), 626);
}

TEST_F(CreateTest, NoKeysMakesNoIndexAndRemovesTheOldOne) {
  CreateKor();
  WriteFileBytes(Dia(), "x");
  Create(Name(), 64, {});
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(FileSizeOf(Dat()), 64);
  EXPECT_EQ(Le32(ReadFileBytes(Dat()), 16), 0);
  EXPECT_FALSE(PathExists(Ix()));
  EXPECT_FALSE(PathExists(Dia()));
}

TEST_F(CreateTest, RefusedArgumentsAndWhatTheyLeave) {
  struct Case {
    const char* what;
    int32_t r;
    std::vector<KeySpec> keys;
    int16_t code;
    bool oldFilesKept;  // refused before any file is touched
  };
  std::vector<KeySpec> eleven(11, KeySpec{5, 0});
  const Case cases[] = {
      {"record length 20", 20, {{11, 0}}, 10020, true},
      {"negative record length", -128, {{11, 0}}, 10020, true},
      {"eleven keys", 128, eleven, 10050, true},
      {"both wrong: the last check wins", 20, eleven, 10050, true},
      {"key 2 of length 0", 128, {{11, 0}, {0, 0}}, 10055, false},
      {"key 2 of length 31", 128, {{11, 0}, {31, 0}}, 10055, false},
      {"key 1 of length 200 (a negative byte)", 128, {{200, 0}}, 10055, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Dat(), "old data");
    WriteFileBytes(Ix(), "old index");
    WriteFileBytes(Dia(), "old dialog");
    uint8_t specs[20] = {};
    for (size_t k = 0; k < c.keys.size() && k < 10; ++k) specs[2 * k] = c.keys[k].length;
    engine::FileblockCreate(engine::FileblockName(Name()), c.r,
                            static_cast<uint16_t>(c.keys.size()), specs);
    EXPECT_FALSE(engine::EngineOk);
    EXPECT_EQ(engine::EngineError, c.code);
    if (c.oldFilesKept) {
      EXPECT_EQ(ReadFileBytes(Dat()), "old data");
      EXPECT_EQ(ReadFileBytes(Ix()), "old index");
      EXPECT_EQ(ReadFileBytes(Dia()), "old dialog");
    } else {
      EXPECT_FALSE(PathExists(Dat()));
      EXPECT_FALSE(PathExists(Ix()));
      EXPECT_FALSE(PathExists(Dia()));
    }
  }
}

TEST_F(CreateTest, ReplacesAnExistingFileblock) {
  CreateKor();
  WriteFileBytes(Dia(), "stale");
  PatchFile(Dat(), 8, Bytes32(7));
  Create(Name(), 200, {{20, 0}});
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(FileSizeOf(Dat()), 200);
  EXPECT_EQ(Le32(ReadFileBytes(Dat()), 8), 0);
  EXPECT_EQ(FileSizeOf(Ix()), 62 * 29 + 6);
  EXPECT_FALSE(PathExists(Dia()));
}

TEST_F(CreateTest, DosFailuresLeaveNoHalfMadeFileblock) {
  struct Case {
    const char* what;
    platform::FaultOp op;
    int n;
    int dosError;
    int16_t code;
  };
  const Case cases[] = {
      {"data file create", platform::FaultOp::kCreate, 1, 4, 9901},
      {"record 0 zero fill", platform::FaultOp::kWrite, 1, 0, 10075},
      {"index file create", platform::FaultOp::kCreate, 2, 5, 10140},
      {"KeyHeader 2", platform::FaultOp::kWrite, 7, 0, 10075},
      {"index file close", platform::FaultOp::kClose, 2, 6, 9904},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      platform::ScopedFaultEnv fault;
      fault->FailNth(c.op, c.n, c.dosError);
      Create(Name(), 128, {{11, 0}, {9, 1}});
      EXPECT_EQ(engine::EngineError, c.code);
      EXPECT_FALSE(engine::EngineOk);
    }
    EXPECT_FALSE(PathExists(Dat()));
    EXPECT_FALSE(PathExists(Ix()));
  }
}

TEST_F(CreateTest, MissingDirectoryIsAnInvalidPath) {
  Create(dir_ / "nowhere/KOR", 128, {{11, 0}});
  EXPECT_EQ(engine::EngineError, 9900);
}

TEST_F(CreateTest, RefusedBeforeEngineInit) {
  engine::EngineExit();
  ASSERT_TRUE(engine::EngineOk);
  Create(Name(), 128, {{11, 0}});
  EXPECT_EQ(engine::EngineError, 10455);
  EXPECT_FALSE(PathExists(Dat()));
}

}  // namespace
}  // namespace core_test
