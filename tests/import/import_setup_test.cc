// The import's set-up from the command line: the run state, the directory
// type and the open listing, and the run-time error of a type that cannot be
// read.
#include "import/import_setup.h"

#include <gtest/gtest.h>

#include "doorfiles/dirtype.h"
#include "doorfiles/door_state.h"
#include "driver/test_support.h"
#include "driver/util/run_state.h"
#include "driver/util/util.h"
#include "import/import_state.h"
#include "platform/platform.h"
#include "support/manual_clock.h"

namespace {

using listmill_test::ChildResult;
using listmill_test::RunInChild;
using listmill_test::ScratchDir;
using test_support::WriteFileBytes;

// A LISTMILL.DAT with `count` copies of the PCBoard type.
void WriteDirTypes(int count) {
  doorfiles::DirType t = doorfiles::NewDirType();
  t.name = "PCBOARD";
  t.size() = {14, 8};
  t.date() = {24, 8};
  t.description() = {34, 45};
  std::string data;
  for (int i = 0; i < count; ++i) {
    uint8_t rec[doorfiles::kDirTypeSize];
    t.name = "TYPE" + util::IntToText(i + 1);
    doorfiles::EncodeDirType(t, rec);
    data.append(reinterpret_cast<const char*>(rec), sizeof rec);
  }
  WriteFileBytes("LISTMILL.DAT", data);
}

TEST(ImportSetUp, FlagsFromTheCommandLine) {
  ScratchDir dir;
  WriteDirTypes(2);
  WriteFileBytes("files.txt", "README   TXT\r\n");
  platform::ManualClock clock(0, {2026, 12, 22});
  platform::Clock* oldClock = platform::SetClock(&clock);
  struct Case {
    std::vector<std::string> args;
    bool korbild, multi;
    uint16_t area;
  } cases[] = {
      {{"files.txt", "1", "5"}, false, false, 5},
      {{"files.txt", "1", "5", "-m"}, false, true, 5},
      {{"files.txt", "1", "5", "-M", "KORBILD"}, false, false, 5},
      {{"files.txt", "1", "5", "KORBILD", "-M"}, true, true, 5},
      {{"files.txt", "1", "5", "korbild"}, false, false, 5},
      {{"files.txt", "2", "70000"}, false, false, 70000 & 0xFFFF},
      {{"files.txt", "1", "abc"}, false, false, 0},
  };
  for (const Case& c : cases) {
    driver::ResetRunState();
    import::ImportSetUp(c.args);
    EXPECT_EQ(driver::KorbildMode, c.korbild) << c.args.size();
    EXPECT_EQ(driver::MultiArea, c.multi) << c.args.size();
    EXPECT_EQ(driver::BaseArea, c.area);
    EXPECT_EQ(driver::CurrentArea, c.area);
    EXPECT_EQ(driver::TodayNumber, util::DayNumber(12, 22, 126));
    EXPECT_EQ(doorfiles::CurrentDirType.name.str(), "TYPE" + c.args[1]);
    std::string line;
    bool got = false;
    EXPECT_EQ(platform::TextReadLine(&import::Listing, &line, &got), 0);
    EXPECT_TRUE(got);
    EXPECT_EQ(line, "README   TXT");
    platform::TextClose(&import::Listing);
  }
  platform::SetScreenOutput(platform::kScreenNone);
  platform::SetClock(oldClock);
}

TEST(ImportSetUp, UnreadableDirectoryTypeStopsWithRuntimeError) {
  ScratchDir dir;
  WriteFileBytes("files.txt", "README   TXT\r\n");
  // Without LISTMILL.DAT: file not found.
  ChildResult r = RunInChild([] {
    import::ImportSetUp({"files.txt", "1", "5"});
    return 99;
  });
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "Runtime error 2 at LoadDirType.\n");

  WriteDirTypes(3);
  struct Case {
    const char* number;
    int code;
  } cases[] = {{"0", 100}, {"256", 100}, {"4", 100}, {"x", 100}, {"257", 99}, {"3", 99}};
  for (const Case& c : cases) {
    ChildResult rr = RunInChild([&] {
      import::ImportSetUp({"files.txt", c.number, "5"});
      return 99;
    });
    EXPECT_EQ(rr.code, c.code) << c.number;
    if (c.code != 99) {
      EXPECT_EQ(rr.out, "Runtime error 100 at LoadDirType.\n") << c.number;
    }
  }
}

}  // namespace
