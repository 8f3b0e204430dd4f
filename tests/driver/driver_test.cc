#include "base/exit_codes.h"
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/test_support.h"
#include "platform/platform.h"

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

}  // namespace
