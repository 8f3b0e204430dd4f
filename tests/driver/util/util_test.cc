#include "driver/util/util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "driver/test_support.h"
#include "driver/util/run_state.h"
#include "platform/platform.h"
#include "support/fault_env.h"
#include "support/manual_clock.h"

namespace {

using listmill_test::ScratchDir;
using test_support::WriteFileBytes;

TEST(TextToInt, ReadsNumbersAndRejectsEverythingElse) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"  42", 42},         {"42 ", 0},        {"", 0},          {"-7", -7},
      {"$1F", 31},          {"1,234", 0},      {"+5", 5},        {"-", 0},
      {"+", 0},             {"   ", 0},        {"$", 0},         {"$1g", 0},
      {"$ff", 255},         {"-$10", -16},     {"$0000000001", 1},
      {"$123456789", 0},    {"$FFFFFFFF", -1}, {"2147483647", 2147483647},
      {"2147483648", 0},    {"99999999999999999999", 0},       {"007", 7},
      {"1 2", 0},           {"12K", 0},        {"1.5", 0},       {" -3", -3},
      {"- 3", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(util::TextToInt(c.text), c.value) << c.text;
}

TEST(TextRoutines, UpperCaseTouchesOnlyAtoZ) {
  std::string all;
  for (int i = 1; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string up = util::UpperCase(all);
  ASSERT_EQ(up.size(), all.size());
  for (int i = 1; i < 256; ++i) {
    uint8_t expect = (i >= 'a' && i <= 'z') ? static_cast<uint8_t>(i - 0x20) : static_cast<uint8_t>(i);
    EXPECT_EQ(static_cast<uint8_t>(up[i - 1]), expect) << i;
  }
}

TEST(TextRoutines, IntToTextAndFormatThousands) {
  EXPECT_EQ(util::IntToText(0), "0");
  EXPECT_EQ(util::IntToText(-45), "-45");
  EXPECT_EQ(util::IntToText(INT32_MIN), "-2147483648");
  EXPECT_EQ(util::IntToText(2147483647), "2147483647");

  EXPECT_EQ(util::FormatThousands(999, 0), "999");
  EXPECT_EQ(util::FormatThousands(1000, 0), "1,000");
  EXPECT_EQ(util::FormatThousands(1000000, 10), " 1,000,000");
  EXPECT_EQ(util::FormatThousands(1234567890, 0), "1234,567,890");
  EXPECT_EQ(util::FormatThousands(-5000, 0), "-5000");
  EXPECT_EQ(util::FormatThousands(12, 5), "   12");
}

TEST(TextRoutines, PaddingAndBlanks) {
  EXPECT_EQ(util::PadRight("AB", '.', 5), "AB...");
  EXPECT_EQ(util::PadRight("ABCDEF", '.', 3), "ABCDEF");
  EXPECT_EQ(util::PadLeft("AB", '0', 4), "00AB");
  EXPECT_EQ(util::PadLeft("ABCDEF", '0', 3), "ABCDEF");
  EXPECT_EQ(util::PadRight("A", '\0', 3), std::string("A\0\0", 3));
  EXPECT_EQ(util::RemoveBlanks(" README   TXT "), "READMETXT");
  // Texts are counted strings: results never exceed 255 characters.
  EXPECT_EQ(util::PadRight(std::string(300, 'x'), ' ', 10).size(), 255u);
}

TEST(Dates, DayNumber) {
  EXPECT_EQ(util::DayNumber(1, 1, 0), 0);
  EXPECT_EQ(util::DayNumber(1, 1, 94), 34333);
  EXPECT_EQ(util::DayNumber(12, 31, 99), 36523);
  EXPECT_EQ(util::DayNumber(2, 29, 96), 35122);
  EXPECT_EQ(util::DayNumber(3, 1, 96), 35123);
  EXPECT_EQ(util::DayNumber(7, 5, 94), 34518);
  // 2000 is year 100: a leap year, and 1 March follows 29 February.
  EXPECT_EQ(util::DayNumber(1, 1, 100), 36524);
  EXPECT_EQ(util::DayNumber(3, 1, 100) - util::DayNumber(2, 29, 100), 1);
  // Out-of-range fields are not rejected.
  EXPECT_EQ(util::DayNumber(13, 0, 0), -1);
}

TEST(Dates, DateTextToDayNumberYearRule) {
  struct Case {
    const char* text;
    int32_t day;
  } cases[] = {
      {"07/05/94", 34518},
      {"12/31/94", util::DayNumber(12, 31, 94)},
      {"12-31-94", util::DayNumber(12, 31, 94)},
      {"12.31.94", util::DayNumber(12, 31, 94)},
      {" 1/15/94", util::DayNumber(0, 1, 15 + 100)},  // leading blank: month 0
      {"12-15-10", 40525},
      {"12-16-22", 44909},
      {"01-20-23", 44944},
      {"01-05-94", 34337},
      {"1/1/00", util::DayNumber(1, 1, 100)},
      {"1/1/79", util::DayNumber(1, 1, 179)},
      {"1/1/80", util::DayNumber(1, 1, 80)},
      {"1/1/255", util::DayNumber(1, 1, 255)},
      {"1/1/1994", util::DayNumber(1, 1, 94)},
      {"1/1/2026", util::DayNumber(1, 1, 126)},
      {"1/1/2155", util::DayNumber(1, 1, 255)},
      {"1/1/300", util::DayNumber(1, 1, 300 % 256)},
      {"1/1/2156", util::DayNumber(1, 1, 2156 % 256)},
      {"", util::DayNumber(0, 0, 100)},
      {"      BA", util::DayNumber(0, 0, 100)},
      {"-10\tA TS", util::DayNumber(0, 10, 100)},
      {"257/258/94", util::DayNumber(1, 2, 94)},  // month and day mod 256
  };
  for (const Case& c : cases) EXPECT_EQ(util::DateTextToDayNumber(c.text), c.day) << c.text;
}

TEST(Dates, DateTextReadsAsDateOnlyForRealDates) {
  struct Case {
    const char* text;
    bool date;
  } cases[] = {
      {"07/05/94", true},   {"12-15-10", true},   {"1/5/94  ", true},  {"1/1/2026", true},
      {"02/29/96", true},   {"02/29/00", true},   {"02/29/95", false}, {"02/30/96", false},
      {"04/31/94", false},  {"13/01/94", false},  {"00/01/94", false}, {"01/00/94", false},
      {" 1/5/94 ", false},  {"940705", false},    {"", false},         {"        ", false},
      {"    Date", false},  {"      BA", false},  {"-10\tA TS", false}, {"1//94", false},
      {"12/31", false},     {"257/258/94", false},
  };
  for (const Case& c : cases) EXPECT_EQ(util::DateTextReadsAsDate(c.text), c.date) << c.text;
}

TEST(Dates, TodayTextWritesTwoDigitYears) {
  platform::ManualClock clock;
  platform::Clock* old = platform::SetClock(&clock);
  clock.SetToday({2026, 12, 22});
  EXPECT_EQ(util::TodayText(), "12/22/26");
  clock.SetToday({1994, 5, 7});
  EXPECT_EQ(util::TodayText(), "05/07/94");
  clock.SetToday({2003, 1, 9});
  EXPECT_EQ(util::TodayText(), "01/09/03");
  EXPECT_EQ(util::DateTextToDayNumber(util::TodayText()), util::DayNumber(1, 9, 103));
  clock.SetToday({2000, 2, 29});
  EXPECT_EQ(util::DateTextToDayNumber(util::TodayText()), util::DayNumber(2, 29, 100));
  platform::SetClock(old);
}

TEST(Crc, TableAndUpdate) {
  EXPECT_EQ(util::CrcTable[0], 0);
  EXPECT_EQ(util::CrcTable[1], 0x1021);
  EXPECT_EQ(util::CrcTable[2], 0x2042);
  EXPECT_EQ(util::Crc16("abc"), 0x1EE4);
  uint16_t crc = 0;
  for (char c : std::string("abc")) crc = util::Crc16Update(static_cast<uint8_t>(c), crc);
  EXPECT_EQ(crc, 0x1EE4);
}

TEST(CommandKeys, MapsPlainAndExtendedKeys) {
  struct Case {
    uint8_t ch, scan, code;
  } cases[] = {
      {0, 59, 1},   {0, 60, 2},   {0, 61, 3},   {0, 68, 10},  {9, 15, 11},
      {13, 28, 12}, {0, 72, 13},  {0, 80, 14},  {0, 75, 15},  {0, 77, 16},
      {0, 73, 17},  {0, 81, 18},  {0, 71, 19},  {0, 79, 20},  {27, 1, 21},
      {32, 57, 22}, {0, 83, 23},  {'S', 31, 23}, {0, 82, 24}, {0, 46, 27},
      {0, 32, 28},  {0, 18, 29},  {0, 34, 31},  {0, 23, 33},  {0, 50, 37},
      {0, 49, 38},  {0, 24, 39},  {0, 25, 40},  {0, 19, 42},  {0, 31, 43},
      {0, 22, 45},  {'s', 31, 0}, {'a', 30, 0}, {0, 62, 0},   {'1', 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::CommandCodeOf(c.ch, c.scan), c.code)
        << int(c.ch) << "/" << int(c.scan);
  }
  platform::PushKey({0, 73});
  util::ReadCommandKey();
  EXPECT_EQ(driver::LastCommand, util::kCmdPgUp);
  platform::PushKey({'x', 45});
  util::ReadCommandKey();
  EXPECT_EQ(driver::LastCommand, util::kCmdNone);
}

TEST(Cursor, InsertCursorUsesLinesFourToSeven) {
  util::InsertCursor();
  EXPECT_EQ(platform::Cursor().startLine, 4);
  EXPECT_EQ(platform::Cursor().endLine, 7);
}

TEST(Files, FileExistsSizeAndOpenMode) {
  ScratchDir dir;
  WriteFileBytes("DATA.BIN", std::string(1234, 'x'));
  util::SetReadOnlyMode();
  EXPECT_TRUE(util::FileExists("DATA.BIN"));
  EXPECT_EQ(util::FileOpenMode, platform::kOpenSharedReadWrite);
  EXPECT_TRUE(util::FileExists("data.bin"));  // names are found in any case
  util::SetReadOnlyMode();
  EXPECT_FALSE(util::FileExists("NOSUCH.DAT"));
  EXPECT_EQ(util::FileOpenMode, platform::kOpenSharedReadWrite);
  EXPECT_FALSE(util::FileExists(""));
  EXPECT_EQ(util::FileSizeOf("DATA.BIN"), 1234u);
  EXPECT_EQ(util::FileSizeOf("NOSUCH.DAT"), 0u);
  EXPECT_EQ(dir.EntryCount(), 1);  // nothing was created by the tests
}

TEST(Files, ReadOnlyFileExistsButHasNoReadWriteSize) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write read-only files";
  ScratchDir dir;
  WriteFileBytes("RO.DAT", std::string(922, '\0'));
  chmod("RO.DAT", 0444);
  EXPECT_TRUE(util::FileExists("RO.DAT"));
  // Right after FileExists the mode is read/write, which a read-only file
  // refuses: its size then reads as 0.
  EXPECT_EQ(util::FileSizeOf("RO.DAT"), 0u);
  util::SetReadOnlyMode();
  EXPECT_EQ(util::FileSizeOf("RO.DAT"), 922u);
}

TEST(Files, RenameReplacing) {
  ScratchDir dir;
  WriteFileBytes("OLD.DAT", "old");
  WriteFileBytes("NEW.DAT", "previous");
  util::RenameReplacing("OLD.DAT", "NEW.DAT");
  EXPECT_FALSE(test_support::PathExists("OLD.DAT"));
  EXPECT_EQ(test_support::ReadFileBytes("NEW.DAT"), "old");
  // Without the old file nothing happens.
  util::RenameReplacing("OLD.DAT", "NEW.DAT");
  EXPECT_EQ(test_support::ReadFileBytes("NEW.DAT"), "old");
  util::RenameReplacing("NEW.DAT", "FRESH.DAT");
  EXPECT_EQ(test_support::ReadFileBytes("FRESH.DAT"), "old");
  EXPECT_EQ(dir.EntryCount(), 1);
}

TEST(Files, FileExistsSwallowsErrors) {
  ScratchDir dir;
  WriteFileBytes("A.DAT", "a");
  platform::FaultEnv faults(platform::DefaultEnv());
  platform::Env* old = platform::SetEnv(&faults);
  faults.FailNth(platform::FaultOp::kOpen, 1, platform::kDosAccessDenied);
  EXPECT_FALSE(util::FileExists("A.DAT"));
  EXPECT_TRUE(util::FileExists("A.DAT"));
  platform::SetEnv(old);
}

}  // namespace
