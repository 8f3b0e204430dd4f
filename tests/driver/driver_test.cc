#include "base/exit_codes.h"
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "doorfiles/dirtype.h"
#include "driver/state.h"
#include "driver/test_support.h"
#include "driver/util.h"
#include "platform/platform.h"
#include "doorfiles/state.h"

namespace {

using listmill_test::ChildResult;
using listmill_test::RunInChild;
using listmill_test::ScratchDir;
using test_support::WriteFileBytes;

const char kUsage[] =
    "USAGE: LISTMILL <FileName> <DirTypeNum> <AreaToImport> [Switches]\n"
    "\n"
    "Switches: -M : Multiple area text file\n";

ChildResult RunMain(std::vector<std::string> args) {
  return RunInChild([&]() {
    std::vector<char*> argv;
    static char program[] = "listmill";
    argv.push_back(program);
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return driver::Main(static_cast<int>(argv.size()) - 1, argv.data());
  });
}

TEST(ModeSelection, UsageForTooFewArguments) {
  ScratchDir dir;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"files.txt"}, {"files.txt", "1"}, {"CONFIGX"}, {"-M", "KORBILD"}}) {
    ChildResult r = RunMain(args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, base::kExitUsage);
    EXPECT_EQ(r.out, kUsage);
  }
  EXPECT_EQ(dir.EntryCount(), 0);
}

TEST(ModeSelection, MissingListingIsReportedAndNothingIsCreated) {
  ScratchDir dir;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"nosuch.txt", "1", "5"},
           {"nosuch.txt", "1", "5", "KORBILD", "-M"},
           // Three or more arguments import, whatever the first one says
           // (REMOVE aside): here a listing named CONFIG.
           {"CONFIG", "x", "y"},
           {"config", "1", "2"}}) {
    ChildResult r = RunMain(args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, base::kExitNoListing) << args[0];
    EXPECT_EQ(r.out, "Filename not found.\n") << args[0];
  }
  // Neither KOR.DAT nor KOR.IX nor anything else was created.
  EXPECT_EQ(dir.EntryCount(), 0);
}

TEST(ModeSelection, ListingIsLookedUpAsTyped) {
  ScratchDir dir;
  WriteFileBytes("CONFIG", "README   TXT\r\n");
  ChildResult r = RunMain({"CONFIG", "x", "y"});
  EXPECT_NE(r.out, "Filename not found.\n");
  EXPECT_EQ(r.out.find("CONFIG is not"), std::string::npos);
}

TEST(ModeSelection, ConfigWithoutATerminalSaysSoAndTouchesNothing) {
  ScratchDir dir;
  // The test's standard input is no terminal: one line, exit code 0, no
  // LISTMILL.DAT created.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config"}, {"CONFIG"}, {"CONFIG", "x"}}) {
    ChildResult r = RunMain(args);
    EXPECT_EQ(r.code, base::kExitConfigCannotStart);
    EXPECT_EQ(r.out.find("LISTMILL CONFIG needs a terminal of 80 x 25 or more; "), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(dir.EntryCount(), 0);
  }
}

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
    driver::ImportSetUp(c.args);
    EXPECT_EQ(driver::KorbildMode, c.korbild) << c.args.size();
    EXPECT_EQ(driver::MultiArea, c.multi) << c.args.size();
    EXPECT_EQ(driver::BaseArea, c.area);
    EXPECT_EQ(driver::CurrentArea, c.area);
    EXPECT_EQ(driver::TodayNumber, util::DayNumber(12, 22, 126));
    EXPECT_EQ(doorfiles::CurrentDirType.name.str(), "TYPE" + c.args[1]);
    std::string line;
    bool got = false;
    EXPECT_EQ(platform::TextReadLine(&driver::Listing, &line, &got), 0);
    EXPECT_TRUE(got);
    EXPECT_EQ(line, "README   TXT");
    platform::TextClose(&driver::Listing);
  }
  platform::SetScreenOutput(platform::kScreenNone);
  platform::SetClock(oldClock);
}

TEST(ImportSetUp, UnreadableDirectoryTypeStopsWithRuntimeError) {
  ScratchDir dir;
  WriteFileBytes("files.txt", "README   TXT\r\n");
  // Without LISTMILL.DAT: file not found.
  ChildResult r = RunInChild([] {
    driver::ImportSetUp({"files.txt", "1", "5"});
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
      driver::ImportSetUp({"files.txt", c.number, "5"});
      return 99;
    });
    EXPECT_EQ(rr.code, c.code) << c.number;
    if (c.code != 99) {
      EXPECT_EQ(rr.out, "Runtime error 100 at LoadDirType.\n") << c.number;
    }
  }
}

}  // namespace
