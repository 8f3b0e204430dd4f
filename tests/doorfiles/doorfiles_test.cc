#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/exit_codes.h"
#include "doorfiles/dirtype.h"
#include "doorfiles/door_state.h"
#include "doorfiles/doorconfig.h"
#include "driver/test_support.h"
#include "driver/util/util.h"
#include "platform/platform.h"
#include "support/fault_env.h"
#include "support/manual_clock.h"
#include "tui/screen.h"

namespace {

using listmill_test::ChildResult;
using listmill_test::RunInChild;
using listmill_test::ScratchDir;
using test_support::WriteFileBytes;

using test_support::DoorConfigBytes;

const char kCorrupted[] =
    "KORBILD.DAT has been corrupted, or is from an older version of\n"
    "Korvane.  If this is a new version of Korvane run KORFIX which\n"
    "came with your archive.\n";

// Files that refuse every open for writing, as files with the read-only
// attribute do (also when the tests run with rights that ignore it).
class ReadOnlyFiles : public platform::FaultEnv {
 public:
  ReadOnlyFiles() : platform::FaultEnv(platform::DefaultEnv()) { old_ = platform::SetEnv(this); }
  ~ReadOnlyFiles() override { platform::SetEnv(old_); }
  int Open(const std::string& name, uint8_t access, platform::Handle* out) override {
    if ((access & 0x03) != platform::kAccessRead) return platform::kDosAccessDenied;
    return platform::FaultEnv::Open(name, access, out);
  }

 private:
  platform::Env* old_;
};

// ----- KORBILD.DAT ------------------------------------------------------------

TEST(DoorConfig, DecodesNetworkModeAndDatabaseDirectory) {
  std::string raw = DoorConfigBytes(2, "C:\\DOOR\\");
  raw[900] = 'z';
  doorfiles::DoorConfig c;
  doorfiles::DecodeDoorConfig(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), &c);
  EXPECT_EQ(c.networkMode, 2);
  EXPECT_EQ(c.databaseDir.str(), "C:\\DOOR\\");
  EXPECT_EQ(std::memcmp(c.raw, raw.data(), raw.size()), 0);

  // A length byte of 255 still reads only inside the record; a short buffer
  // reads as zero-filled.
  raw[3] = static_cast<char>(255);
  doorfiles::DecodeDoorConfig(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), &c);
  EXPECT_EQ(c.databaseDir.size(), 255u);
  doorfiles::DecodeDoorConfig(reinterpret_cast<const uint8_t*>(raw.data()), 5, &c);
  EXPECT_EQ(c.databaseDir.size(), 255u);
  EXPECT_EQ(c.databaseDir.str().substr(0, 1), "C");
  EXPECT_EQ(c.databaseDir[1], 0);
}

TEST(DoorConfig, MissingFileGivesSingleUserInCurrentDirectory) {
  ScratchDir dir;
  doorfiles::Config.networkMode = 9;
  doorfiles::LoadDoorConfig();
  EXPECT_EQ(doorfiles::Config.networkMode, 0);
  EXPECT_TRUE(doorfiles::Config.databaseDir.empty());
  EXPECT_EQ(dir.EntryCount(), 0);
}

TEST(DoorConfig, LoadsAGoodFileAlsoWhenReadOnly) {
  ScratchDir dir;
  WriteFileBytes("KORBILD.DAT", DoorConfigBytes(1, "NET\\"));
  doorfiles::LoadDoorConfig();
  EXPECT_EQ(doorfiles::Config.networkMode, 1);
  EXPECT_EQ(doorfiles::Config.databaseDir.str(), "NET\\");

  // A KORBILD.DAT that may not be written is a good file all the same.
  chmod("KORBILD.DAT", 0444);
  doorfiles::Config = doorfiles::DoorConfig();
  ChildResult r = RunInChild([] {
    doorfiles::LoadDoorConfig();
    return doorfiles::Config.networkMode == 1 ? 42 : 43;
  });
  EXPECT_EQ(r.code, 42);
  EXPECT_EQ(r.out, "");

  ReadOnlyFiles readOnly;
  // In the read/write mode that FileExists leaves set, its size reads as 0.
  ASSERT_TRUE(util::FileExists("KORBILD.DAT"));
  EXPECT_EQ(util::FileSizeOf("KORBILD.DAT"), 0u);
  doorfiles::Config = doorfiles::DoorConfig();
  r = RunInChild([] {
    doorfiles::LoadDoorConfig();
    return doorfiles::Config.networkMode == 1 ? 42 : 43;
  });
  EXPECT_EQ(r.code, 42);
  EXPECT_EQ(r.out, "");
}

TEST(DoorConfig, WrongSizeGivesTheCorruptedMessage) {
  for (std::size_t size : {std::size_t{0}, std::size_t{921}, std::size_t{923}, std::size_t{1844}}) {
    ScratchDir dir;
    WriteFileBytes("KORBILD.DAT", std::string(size, '\x01'));
    platform::ManualClock clock;
    platform::Clock* old = platform::SetClock(&clock);
    ChildResult r = RunInChild([&] {
      platform::SetScreenMonochrome(false);
      tui::HideCursor();
      doorfiles::LoadDoorConfig();
      return 99;  // not reached
    });
    platform::SetClock(old);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, base::kExitDoorSetUp) << size;
    EXPECT_EQ(r.out, kCorrupted) << size;
    EXPECT_EQ(dir.EntryCount(), 1);  // nothing else touched
  }
}

TEST(DoorConfig, CorruptedMessageRestoresCursorAndWaitsTwoSeconds) {
  platform::ManualClock clock;
  platform::Clock* old = platform::SetClock(&clock);
  // The hook runs at the end: it reports the cursor and the time waited.
  ChildResult r = RunInChild([&] {
    platform::SetScreenMonochrome(false);
    tui::HideCursor();
    static platform::ManualClock* c = &clock;
    c->Set(0);
    platform::AddExitHook([] {
      std::printf("cursor %d-%d slept %llu\n", platform::Cursor().startLine,
                  platform::Cursor().endLine,
                  static_cast<unsigned long long>(c->slept()));
    });
    doorfiles::ReportCorruptedConfig();
    return 99;  // not reached
  });
  platform::SetClock(old);
  EXPECT_EQ(r.code, base::kExitDoorSetUp);
  EXPECT_EQ(r.out, std::string(kCorrupted) + "cursor 12-13 slept 2000\n");
}

// ----- KORAREAS.DAT -----------------------------------------------------------

std::string AreaFile(const std::vector<uint8_t>& cds) {
  std::string data;
  for (uint8_t cd : cds) {
    std::string rec(doorfiles::kAreaRecordSize, 'a');
    rec[439] = static_cast<char>(cd);
    data += rec;
  }
  return data;
}

TEST(Areas, CountAndLoad) {
  ScratchDir dir;
  EXPECT_EQ(doorfiles::CountAreas(), 0);  // no file: no areas
  WriteFileBytes("KORAREAS.DAT", AreaFile({3, 0, 7}) + "partial");
  EXPECT_EQ(doorfiles::CountAreas(), 3);
  doorfiles::LoadArea(3);
  EXPECT_EQ(doorfiles::Area.cdNumber, 7);
  doorfiles::LoadArea(1);
  EXPECT_EQ(doorfiles::Area.cdNumber, 3);
  doorfiles::LoadArea(0);  // keeps the previous record
  EXPECT_EQ(doorfiles::Area.cdNumber, 3);

  // Read-only: counted and read normally.
  chmod("KORAREAS.DAT", 0444);
  ReadOnlyFiles readOnly;
  EXPECT_EQ(doorfiles::CountAreas(), 3);
  doorfiles::LoadArea(2);
  EXPECT_EQ(doorfiles::Area.cdNumber, 0);
}

TEST(Areas, RecordBeyondTheEndStopsWithRuntimeError) {
  ScratchDir dir;
  WriteFileBytes("KORAREAS.DAT", AreaFile({1, 2}));
  ChildResult r = RunInChild([] {
    doorfiles::LoadArea(3);
    return 99;
  });
  EXPECT_EQ(r.code, 100);
  EXPECT_EQ(r.out, "Runtime error 100 at LoadArea.\n");
  std::remove("KORAREAS.DAT");
  r = RunInChild([] {
    doorfiles::LoadArea(1);
    return 99;
  });
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "Runtime error 2 at LoadArea.\n");
}

// ----- LISTMILL.DAT -----------------------------------------------------------

TEST(DirTypeRecord, EncodesTheLayoutByteByByte) {
  doorfiles::DirType t = doorfiles::NewDirType();
  t.name = "PCBOARD";
  t.size() = {14, 8};
  t.date() = {24, 8};
  t.description() = {34, 45};
  t.area() = {1, 3};
  t.sampleLines[0] = "2all.zip        11258  12-15-10  2all v1.00";
  t.sampleLines[5] = std::string(100, 's');  // cut at 80
  uint8_t rec[doorfiles::kDirTypeSize];
  doorfiles::EncodeDirType(t, rec);
  EXPECT_EQ(rec[0], 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 1), 7), "PCBOARD");
  EXPECT_EQ(rec[8], 0);
  const uint8_t fields[10] = {1, 12, 14, 8, 24, 8, 34, 45, 1, 3};
  EXPECT_EQ(std::memcmp(rec + 12, fields, 10), 0);
  EXPECT_EQ(rec[22], 43);
  EXPECT_EQ(rec[23], '2');
  EXPECT_EQ(rec[22 + 5 * 81], 80);
  EXPECT_EQ(rec[22 + 5 * 81 + 80], 's');

  doorfiles::DirType back;
  doorfiles::DecodeDirType(rec, &back);
  uint8_t again[doorfiles::kDirTypeSize];
  doorfiles::EncodeDirType(back, again);
  EXPECT_EQ(std::memcmp(rec, again, sizeof rec), 0);
  EXPECT_EQ(back.description().start, 34);
  EXPECT_EQ(back.sampleLines[0].str(), t.sampleLines[0].str());
}

TEST(DirTypeRecord, LengthBytesAreClampedToTheirFields) {
  uint8_t rec[doorfiles::kDirTypeSize];
  std::memset(rec, 0xFF, sizeof rec);
  doorfiles::DirType t;
  doorfiles::DecodeDirType(rec, &t);
  EXPECT_EQ(t.name.size(), 11u);
  for (const auto& line : t.sampleLines) EXPECT_EQ(line.size(), 80u);
  EXPECT_EQ(t.file().start, 255);
  EXPECT_EQ(t.file().width, 255);
}

TEST(DirTypeRecord, NewTypeHasOnlyTheFileField) {
  doorfiles::DirType t = doorfiles::NewDirType();
  EXPECT_EQ(t.file().start, 1);
  EXPECT_EQ(t.file().width, 12);
  for (int i = 1; i < doorfiles::kFieldCount; ++i) EXPECT_FALSE(t.fields[i].present());
  EXPECT_STREQ(doorfiles::kFieldNames[doorfiles::kFieldDescription], "Description");
}

void WriteTypes(int count) {
  std::string data;
  for (int i = 1; i <= count; ++i) {
    doorfiles::DirType t = doorfiles::NewDirType();
    t.name = "T" + std::to_string(i);
    uint8_t rec[doorfiles::kDirTypeSize];
    doorfiles::EncodeDirType(t, rec);
    data.append(reinterpret_cast<char*>(rec), sizeof rec);
  }
  WriteFileBytes("LISTMILL.DAT", data);
}

TEST(DirTypeRecord, LoadDirTypeUsesTheLowEightBits) {
  ScratchDir dir;
  WriteTypes(3);
  doorfiles::LoadDirType(2);
  EXPECT_EQ(doorfiles::CurrentDirType.name.str(), "T2");
  doorfiles::LoadDirType(257);
  EXPECT_EQ(doorfiles::CurrentDirType.name.str(), "T1");
  // Read-only LISTMILL.DAT is read as any other.
  chmod("LISTMILL.DAT", 0444);
  ReadOnlyFiles readOnly;
  doorfiles::LoadDirType(3);
  EXPECT_EQ(doorfiles::CurrentDirType.name.str(), "T3");
}

TEST(DirTypeRecord, LoadDirTypeRuntimeErrors) {
  ScratchDir dir;
  struct Case {
    int32_t n;
    int code;
  } missing = {1, 2};
  ChildResult r = RunInChild([&] {
    doorfiles::LoadDirType(missing.n);
    return 99;
  });
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "Runtime error 2 at LoadDirType.\n");

  WriteTypes(2);
  // A short last record counts as missing too.
  {
    std::string data = test_support::ReadFileBytes("LISTMILL.DAT");
    WriteFileBytes("LISTMILL.DAT", data + std::string(100, 'x'));
  }
  for (Case c : {Case{0, 100}, Case{256, 100}, Case{3, 100}, Case{-1, 100}, Case{512, 100}}) {
    ChildResult rr = RunInChild([&] {
      doorfiles::LoadDirType(c.n);
      return 99;
    });
    EXPECT_EQ(rr.code, c.code) << c.n;
    EXPECT_EQ(rr.out, "Runtime error 100 at LoadDirType.\n") << c.n;
  }
}

TEST(DirTypeRecord, FieldTextStaysInsideTheLine) {
  struct Case {
    const char* line;
    uint8_t start, width;
    const char* field;
  } cases[] = {
      {"README   TXT  1234", 1, 12, "README   TXT"},
      {"README   TXT  1234", 14, 8, " 1234"},      // cut at the end of the line
      {"README   TXT  1234", 18, 8, "4"},
      {"README   TXT  1234", 19, 8, ""},           // starts after the end
      {"README   TXT  1234", 200, 255, ""},
      {"ABC", 0, 2, "AB"},                          // start 0 reads from column 1
      {"ABC", 1, 0, ""},                            // absent field
      {"", 1, 12, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doorfiles::FieldText(c.line, {c.start, c.width}), c.field)
        << c.line << " " << int(c.start) << "/" << int(c.width);
  }
}

}  // namespace
