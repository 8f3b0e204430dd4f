// The listing's texts: dates straight from day numbers, and JSON that stays
// valid UTF-8 JSON for every byte in every code page korlist offers.
#include "tools/formats.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "driver/util/util.h"
#include "platform/platform.h"
#include "support/files.h"

namespace {

// The date of a day number found the slow way: the last year, then the last
// month, whose first day is not after it.
void SearchedDate(int32_t day, int* year, int* month, int* d) {
  *year = 0;
  for (int y = 255; y >= 0; --y)
    if (util::DayNumber(1, 1, static_cast<uint8_t>(y)) <= day) {
      *year = y;
      break;
    }
  *month = 1;
  for (int m = 12; m >= 1; --m)
    if (util::DayNumber(static_cast<uint8_t>(m), 1, static_cast<uint8_t>(*year)) <= day) {
      *month = m;
      break;
    }
  *d = std::max(0, day - util::DayNumber(static_cast<uint8_t>(*month), 1,
                                          static_cast<uint8_t>(*year)) + 1);
}

TEST(ListingText, EveryDayNumberGivesTheDateTheCalendarCountGives) {
  const int32_t last = util::DayNumber(12, 31, 255);
  for (int32_t day = -800; day <= last + 800; ++day) {
    int y = -1, m = -1, d = -1, ey = 0, em = 0, ed = 0;
    const bool inRange = tools::DayNumberToDate(day, &y, &m, &d);
    SearchedDate(day, &ey, &em, &ed);
    ASSERT_EQ(inRange, day >= 0 && day <= last) << day;
    ASSERT_TRUE(y == ey && m == em && d == ed)
        << day << ": " << y << "-" << m << "-" << d << " instead of " << ey << "-" << em << "-"
        << ed;
  }
  EXPECT_EQ(tools::IsoDate(util::DayNumber(2, 29, 200)), "2100-02-29");  // every fourth year
  EXPECT_EQ(tools::IsoDate(-1), "");
  EXPECT_EQ(tools::DayNumberToText(last + 40), "12/71/55");  // past the end: the count's fields
}

// Console output of write, with bytes 80h-FFh shown as the given glyphs.
std::string ConsoleOutput(const std::string& text) {
  test_support::TempDir dir;
  const std::string path = dir / "out.txt";
  const int saved = ::dup(1);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, 1);
  ::close(fd);
  platform::ConsoleLine(text);
  ::dup2(saved, 1);
  ::close(saved);
  return test_support::ReadFileBytes(path);
}

TEST(ListingText, JsonOfAllBytesIsValidInEveryCodePage) {
  // Every byte value once: the name takes the first 12, the description the
  // rest, 40 a line.
  tools::CatalogueEntry e;
  e.area = 7;
  e.size = 99;
  e.date = 34518;
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  e.name = all.substr(0, 12);
  for (size_t at = 12; at < all.size(); at += 40) e.lines.push_back(all.substr(at, 40));
  const std::string json = "[" + tools::JsonObject(e) + "]";

  test_support::TempDir dir;
  struct Page {
    const char* name;
    size_t byte;       // a byte of the upper half
    const char* utf8;  // and what it shows as there
  };
  for (const Page& page : {Page{nullptr, 0xB3, "\u2502"}, Page{"CP437", 0x84, "\u00e4"},
                           Page{"CP850", 0x9B, "\u00f8"}, Page{"CP866", 0x80, "\u0410"},
                           Page{"CP1251", 0xC0, "\u0410"}, Page{"ISO-8859-1", 0xE9, "\u00e9"}}) {
    const std::string name = page.name ? page.name : "built-in CP437";
    char32_t glyphs[128];
    if (page.name) {
      ASSERT_TRUE(platform::CodePageHighGlyphs(page.name, glyphs)) << name;
      platform::SetConsoleHighGlyphs(glyphs);
    }
    const std::string out = ConsoleOutput(json);
    platform::SetConsoleHighGlyphs(nullptr);
    EXPECT_NE(out.find(page.utf8), std::string::npos) << name;
    // Python's strict UTF-8 decoder and JSON parser read it, and give back
    // a description with 244 characters (the bytes past the name, less the
    // trailing blank and the escaped ones still one each).
    const std::string file = dir / "out.json";
    test_support::WriteFileBytes(file, out);
    const std::string cmd =
        "python3 -c \"import json,sys; o = json.loads(open(sys.argv[1], encoding='utf-8', "
        "errors='strict').read())[0]; sys.exit(0 if len(''.join(o['description'])) == 244 "
        "else 3)\" " + file;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << name << ": " << out;
  }
  char32_t glyphs[128];
  EXPECT_FALSE(platform::CodePageHighGlyphs("NO-SUCH-PAGE", glyphs));
}

}  // namespace
