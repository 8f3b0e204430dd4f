#include "import/parser.h"

#include <gtest/gtest.h>

#include <map>

#include "doorfiles/dirtype.h"
#include "doorfiles/door_state.h"
#include "doorfiles/entry.h"
#include "doorfiles/keys.h"
#include "driver/test_support.h"
#include "driver/util/run_state.h"
#include "driver/util/util.h"
#include "import/field_check.h"
#include "import/import_state.h"
#include "platform/platform.h"
#include "support/fixtures.h"

namespace {

using doorfiles::DirType;
using doorfiles::FileEntry;
using listmill_test::ScratchDir;
using test_support::WriteFileBytes;

constexpr uint16_t kToday = 46000;

DirType NamesOnly() { return doorfiles::NewDirType(); }

DirType PcBoard() {
  DirType t = doorfiles::NewDirType();
  t.size() = {14, 8};
  t.date() = {24, 8};
  t.description() = {34, 45};
  return t;
}

// The import run's loop over lines, with a catalogue kept in a map by key 1:
// what the program stores, without the engine.
struct ListingRun {
  std::map<std::string, FileEntry> catalogue;
  std::vector<std::string> status;  // ": Added" / ": Duplicate, Updated"
  int added = 0, duplicates = 0, storeAgain = 0;

  void Store(import::ParseResult r) {
    FileEntry& e = doorfiles::EntryBuffer;
    std::string key = doorfiles::AreaNameKey(doorfiles::EntryArea(e), doorfiles::EntryName(e)).str();
    bool known = catalogue.count(key) != 0;
    if (r == import::NewEntry) {
      std::string name = util::PadRight(doorfiles::EntryName(e), ' ', 12);
      status.push_back(name + (known ? ": Duplicate, Updated" : ": Added"));
      (known ? duplicates : added)++;
    } else {
      ++storeAgain;
    }
    catalogue[key] = e;
  }
  void Line(std::string_view line) {
    import::ParseResult r = import::ClassifyLine(line);
    if (r == import::NoEntry) return;
    if (doorfiles::EntryLines(doorfiles::EntryBuffer) > 10)
      doorfiles::SetEntryLines(&doorfiles::EntryBuffer, 10);
    Store(r);
  }
  void Finish() {
    if (import::DescriptionPending) {
      import::DescriptionPending = false;
      Store(import::StoreAgain);
    }
  }
  // Runs the lines through the parser as the import does, a StoreAgain
  // handing the same line in once more.
  void Lines(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
      Line(l);
      while (import::ReprocessLine) {
        import::ReprocessLine = false;
        Line(l);
      }
    }
    Finish();
  }
  // The same over a listing file read by the platform's text reader.
  void File(const std::string& path) {
    platform::TextFile f;
    ASSERT_EQ(platform::TextOpen(&f, path), 0) << path;
    std::string line;
    bool got = false;
    for (;;) {
      ASSERT_EQ(platform::TextReadLine(&f, &line, &got), 0);
      if (!got) break;
      Line(line);
      while (import::ReprocessLine) {
        import::ReprocessLine = false;
        Line(line);
      }
    }
    platform::TextClose(&f);
    Finish();
  }
  const FileEntry* Find(uint16_t area, const std::string& name) const {
    auto it = catalogue.find(doorfiles::AreaNameKey(area, name).str());
    return it == catalogue.end() ? nullptr : &it->second;
  }
  static std::vector<std::string> Description(const FileEntry& e) {
    std::vector<std::string> v;
    for (int i = 1; i <= doorfiles::EntryLines(e); ++i) v.push_back(doorfiles::DescriptionLine(e, i));
    return v;
  }
};

class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(PcBoard(), 5, false); }
  void TearDown() override {
    driver::KorbildMode = false;
    platform::SetScreenOutput(platform::kScreenNone);
  }
  static void Start(const DirType& t, uint16_t area, bool multi) {
    driver::ResetRunState();
    import::ResetParser();
    doorfiles::CurrentDirType = t;
    driver::BaseArea = driver::CurrentArea = area;
    driver::TodayNumber = kToday;
    driver::MultiArea = multi;
  }
  static std::string Name() { return doorfiles::EntryName(doorfiles::EntryBuffer); }
  // A PCBoard line: name, size ending at column 21, date at 24, description at 34.
  static std::string PcLine(const std::string& name, const std::string& size,
                            const std::string& date, const std::string& desc) {
    std::string l = util::PadRight(name, ' ', 13);
    l += util::PadLeft(size, ' ', 8) + "  ";
    l += util::PadRight(date, ' ', 8) + "  ";
    return l + desc;
  }
  static std::string Cont(const std::string& desc) { return std::string(31, ' ') + "| " + desc; }
};

// ----- small routines -----------------------------------------------------------

TEST(ParserRoutines, FirstDifferent) {
  EXPECT_EQ(import::FirstDifferent(' ', ""), 0);
  EXPECT_EQ(import::FirstDifferent(' ', "   "), 3);
  EXPECT_EQ(import::FirstDifferent(' ', "  x"), 3);
  EXPECT_EQ(import::FirstDifferent(' ', "x  "), 1);
  EXPECT_EQ(import::FirstDifferent(' ', std::string(300, ' ')), 255);
}

TEST(ParserRoutines, BreakPosition) {
  EXPECT_EQ(import::BreakPosition("ab cd,ef gh", 7), 6);
  EXPECT_EQ(import::BreakPosition("ab cd,ef gh", 5), 3);
  EXPECT_EQ(import::BreakPosition("ab cd,ef gh", 3), 3);
  EXPECT_EQ(import::BreakPosition("abcdefgh", 5), 0);
  EXPECT_EQ(import::BreakPosition("abc", 0), 0);
}

TEST(ParserRoutines, ValidFileName) {
  for (const char* ok : {"README.TXT", "ABC.", "ABC", "A", "ABCDEFGH.ZIP", "2ALL.ZIP",
                         "@X0E.", "A.B.C", "DD_13.ZIP", "ENQR-25.ZIP"})
    EXPECT_TRUE(import::ValidFileName(ok)) << ok;
  for (const char* bad : {"ABCD", "ABCDEFGHI.ZIP", "LONGNAME123.", "INDEX.HTML", "C++UTIL.ZIP",
                          "TSBAT72[1].ZI", "README.TXT;1", "*.*", "MEN?.ZIP", "CMD,BAT.ZIP",
                          "=README=.TXT", "A|B", "A/B", "A:B", "A\"B", "A<B", "A>B", "A\\B",
                          "A]B", "\x8E" "NDERN.ZIP", "A\tB", "A\x7F"})
    EXPECT_FALSE(import::ValidFileName(bad)) << bad;
}

// ----- file lines -------------------------------------------------------------------

TEST_F(ParserTest, NameFieldForms) {
  Start(NamesOnly(), 5, false);
  struct Case {
    const char* line;
    import::ParseResult result;
    const char* name;
  } cases[] = {
      {"README   TXT", import::NewEntry, "README.TXT"},
      {"readme.txt", import::NewEntry, "README.TXT"},
      {"READMETXTXYZ", import::NoEntry, nullptr},     // 12 characters, no dot, no blank
      {"ABC         ", import::NewEntry, "ABC."},      // ABC and nine blanks
      {"ABC", import::NoEntry, nullptr},               // the line ends inside the name
      {"AB", import::NoEntry, nullptr},
      {"LONGNAME123.ZIP", import::NoEntry, nullptr},   // cut to LONGNAME123.
      {" README.TXT", import::NoEntry, nullptr},       // begins with a blank
      {"2all     zip 2all v1.00", import::NewEntry, "2ALL.ZIP"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(import::ClassifyLine(c.line), c.result) << c.line;
    if (c.name) {
      EXPECT_EQ(Name(), c.name) << c.line;
      EXPECT_EQ(doorfiles::EntrySize(doorfiles::EntryBuffer), 0);
      EXPECT_EQ(doorfiles::EntryDate(doorfiles::EntryBuffer), kToday);
      EXPECT_EQ(doorfiles::EntryArea(doorfiles::EntryBuffer), 5);
      EXPECT_EQ(doorfiles::EntryLines(doorfiles::EntryBuffer), 2);
      EXPECT_EQ(doorfiles::DescriptionLine(doorfiles::EntryBuffer, 1), "");
      EXPECT_EQ(doorfiles::RecordLength(doorfiles::EntryBuffer), 112);
    }
  }
}

TEST_F(ParserTest, SizeField) {
  struct Case {
    std::string size;
    int32_t value;
  } cases[] = {{"1234567", 1234567}, {"12K", 0}, {"1.5", 0}, {"", 0}, {"99999999", 99999999}};
  for (const Case& c : cases) {
    ASSERT_EQ(import::ClassifyLine(PcLine("A.ZIP", c.size, "01-05-94", "x")), import::NewEntry);
    EXPECT_EQ(doorfiles::EntrySize(doorfiles::EntryBuffer), c.value) << c.size;
  }
  // Thousands commas are dropped; a size left-aligned in its column is
  // followed by blanks and gives 0.
  DirType t = PcBoard();
  t.size() = {13, 9};
  Start(t, 1, false);
  ASSERT_EQ(import::ClassifyLine("4file318.zip1,187,571  12-15-10  4FILES"), import::NewEntry);
  EXPECT_EQ(doorfiles::EntrySize(doorfiles::EntryBuffer), 1187571);
  ASSERT_EQ(import::ClassifyLine("a.zip        1234     12-15-10  x"), import::NewEntry);
  EXPECT_EQ(doorfiles::EntrySize(doorfiles::EntryBuffer), 0);
}

TEST_F(ParserTest, DateField) {
  struct Case {
    std::string date;
    int32_t day;
  } cases[] = {
      {"01-05-94", 34337},
      {"1/5/94", 34337},
      {" 1/5/94", util::DayNumber(0, 1, 105)},  // a leading blank: month 0
      {"12-15-10", 40525},
      {"", util::DayNumber(0, 0, 100)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(import::ClassifyLine(PcLine("A.ZIP", "1", c.date, "x")), import::NewEntry);
    EXPECT_EQ(doorfiles::EntryDate(doorfiles::EntryBuffer), c.day) << c.date;
  }
}

// Lines whose name, size, date or bar column take the less common paths:
// blanks inside the name around or instead of its dot, signs, "$" and
// commas in the size, fields too large for a number, and a bar that is not
// the first one.
TEST_F(ParserTest, TrickyColumnsReadAsBefore) {
  Start(NamesOnly(), 5, false);
  struct NameCase {
    const char* column;
    import::LineTaken taken;
    const char* stored;  // the entry's name afterwards
  } names[] = {
      {"READ ME.TXT", import::LineTaken::kFileLine, "README.TXT"},
      {"A B C", import::LineTaken::kFileLine, "A.BC"},
      {"ab .c d", import::LineTaken::kFileLine, "AB.CD"},
      {"A  .ZIP", import::LineTaken::kFileLine, "A.ZIP"},
      {"ABCD EFGH.ZI", import::LineTaken::kFileLine, "ABCDEFGH.ZI"},
      {"ABCDEFGH I.Z", import::LineTaken::kInvalidName, "ABCDEFGHI.Z"},  // nine before the dot
      {"A.B C.D", import::LineTaken::kInvalidName, "A.BC.D"},  // four after the first dot
      {"AB C+D", import::LineTaken::kInvalidName, "AB.C+D"},
      {"A\x01 B", import::LineTaken::kInvalidName, "A\x01.B"},
      {"READMETXTXYZ", import::LineTaken::kInvalidName, "READMETXTXYZ"},
  };
  for (const NameCase& c : names) {
    import::ClassifyLine(util::PadRight(c.column, ' ', 12));
    EXPECT_EQ(import::LastLineTaken, c.taken) << c.column;
    EXPECT_EQ(Name(), c.stored) << c.column;
  }

  struct NumberCase {
    const char* text;
    int32_t value;
  } sizes[] = {
      {"+123", 123},        {"-5", -5},      {",-5", -5},      {"$1F", 31},   {"  $ff", 255},
      {"1,,2", 12},         {"12,", 12},     {" ,", 0},        {" 1,2 34", 0}, {"0x10", 0},
      {"2147483647", 2147483647},            {"2147483648", 0},
  };
  for (const NumberCase& c : sizes) EXPECT_EQ(import::SizeFieldValue(c.text), c.value) << c.text;

  struct DateCase {
    const char* text;
    int32_t day;
    bool readsAsDate;
  } dates[] = {
      {"07-05-94", 34518, true},
      {"12-31-1999x", 36523, true},
      {"99999999999-1-94", 34333, false},  // a field past 2147483647 reads as 0
      {"01-05-2147483648", 36528, true},
      {"1--94", 34332, false},
      {"7/5", 36710, false},
  };
  for (const DateCase& c : dates) {
    bool reads = !c.readsAsDate;
    EXPECT_EQ(util::DateTextToDayNumber(c.text, &reads), c.day) << c.text;
    EXPECT_EQ(reads, c.readsAsDate) << c.text;
  }

  DirType t = NamesOnly();
  t.description() = {14, 50};
  Start(t, 1, false);
  EXPECT_TRUE(import::IsContinuationLine("           |"));
  EXPECT_FALSE(import::IsContinuationLine("x|         | text"));  // not the first bar
  EXPECT_FALSE(import::IsContinuationLine("|          | text"));
  EXPECT_FALSE(import::IsContinuationLine("          || text"));
  EXPECT_FALSE(import::IsContinuationLine("            |text"));
}

TEST_F(ParserTest, AreaColumnOverridesCurrentArea) {
  DirType t = PcBoard();
  t.area() = {1, 3};
  t.file() = {5, 12};
  t.size() = {18, 8};
  t.date() = {28, 8};
  t.description() = {38, 45};
  Start(t, 10, false);
  ASSERT_EQ(import::ClassifyLine("  1 4btmutil.zip     6005  12-16-10  4DOS BTM"), import::NewEntry);
  EXPECT_EQ(doorfiles::EntryArea(doorfiles::EntryBuffer), 10);
  ASSERT_EQ(import::ClassifyLine("  3 4btmutil.zip     6005  12-16-10  4DOS BTM"), import::NewEntry);
  EXPECT_EQ(doorfiles::EntryArea(doorfiles::EntryBuffer), 12);
  ASSERT_EQ(import::ClassifyLine("  x 4btmutil.zip     6005  12-16-10  4DOS BTM"), import::NewEntry);
  EXPECT_EQ(doorfiles::EntryArea(doorfiles::EntryBuffer), 9);  // 10 + 0 - 1
  // An area past 0-65535 is refused, never wrapped: the import ends there.
  Start(t, 0, false);
  EXPECT_EQ(import::ClassifyLine("  0 4btmutil.zip     6005  12-16-10  4DOS BTM"), import::NoEntry);
  EXPECT_EQ(import::LastLineTaken, import::LineTaken::kAreaOutOfRange);
  EXPECT_EQ(import::RefusedArea, -1);  // 0 + 0 - 1
  Start(t, 65535, false);
  EXPECT_EQ(import::ClassifyLine("  2 4btmutil.zip     6005  12-16-10  4DOS BTM"), import::NoEntry);
  EXPECT_EQ(import::RefusedArea, 65536);
  EXPECT_EQ(import::ClassifyLine("  1 4btmutil.zip     6005  12-16-10  4DOS BTM"), import::NewEntry);
  EXPECT_EQ(doorfiles::EntryArea(doorfiles::EntryBuffer), 65535);
}

// ----- descriptions -----------------------------------------------------------------

TEST_F(ParserTest, DescriptionBreaksAtBlanksAndCommas) {
  DirType t = PcBoard();
  t.description().width = 80;
  Start(t, 1, false);
  const std::string text =
      "Shareware disk utility, with many options for cleaning and sorting files";
  ASSERT_EQ(text.size(), 72u);
  ASSERT_EQ(import::ClassifyLine(PcLine("DU.ZIP", "1", "01-05-94", text)), import::NewEntry);
  ASSERT_EQ(doorfiles::EntryLines(doorfiles::EntryBuffer), 2);
  EXPECT_EQ(doorfiles::DescriptionLine(doorfiles::EntryBuffer, 1), text.substr(0, 34));
  EXPECT_EQ(doorfiles::DescriptionLine(doorfiles::EntryBuffer, 2), text.substr(34) + " ");
  EXPECT_EQ(doorfiles::DescriptionLine(doorfiles::EntryBuffer, 2).size(), 39u);
}

TEST_F(ParserTest, RunsWithoutBlankOrComma) {
  // A run on an empty line is cut hard after 40 characters.
  ASSERT_EQ(import::ClassifyLine(PcLine("RULE60.ZIP", "1024", "01-05-94", std::string(60, '-'))),
            import::NewEntry);
  EXPECT_EQ(ListingRun::Description(doorfiles::EntryBuffer),
            (std::vector<std::string>{std::string(40, '-'), std::string(5, '-') + " "}));
  // After text the line is closed and the run starts the next one: a word
  // is never spread one character per line.
  ASSERT_EQ(import::ClassifyLine(PcLine("U.ZIP", "1", "01-05-94", "Get it at:")), import::NewEntry);
  ASSERT_EQ(import::ClassifyLine(Cont("http://www.example.com/a/very/long/pat")), import::NoEntry);
  EXPECT_EQ(ListingRun::Description(doorfiles::EntryBuffer),
            (std::vector<std::string>{"Get it at: ", "http://www.example.com/a/very/long/pat "}));
}

TEST_F(ParserTest, DescriptionStopsAfterTenLines) {
  ASSERT_EQ(import::ClassifyLine(PcLine("MANY.ZIP", "1", "01-05-94", "line 1")), import::NewEntry);
  for (int i = 2; i <= 14; ++i) import::ClassifyLine(Cont(std::string(39, 'a' + i % 26) + " b"));
  EXPECT_EQ(doorfiles::EntryLines(doorfiles::EntryBuffer), 11);  // the store clamps it to 10
  EXPECT_EQ(doorfiles::DescriptionLine(doorfiles::EntryBuffer, 1), "line 1 ");
  EXPECT_EQ(doorfiles::DescriptionLine(doorfiles::EntryBuffer, 10).size(), 40u);
}

TEST_F(ParserTest, ContinuationLines) {
  // A continuation at the very start, or after a skipped line, changes nothing.
  EXPECT_EQ(import::ClassifyLine(Cont("orphan")), import::NoEntry);
  EXPECT_FALSE(import::DescriptionPending);
  EXPECT_EQ(import::ClassifyLine("index.html     1  01-05-94  skipped"), import::NoEntry);
  EXPECT_EQ(import::ClassifyLine(Cont("dropped")), import::NoEntry);
  EXPECT_FALSE(import::DescriptionPending);

  ASSERT_EQ(import::ClassifyLine(PcLine("A.ZIP", "1", "01-05-94", "first")), import::NewEntry);
  EXPECT_EQ(import::ClassifyLine(Cont("second")), import::NoEntry);
  EXPECT_TRUE(import::DescriptionPending);
  // Indented text reaching the description column counts too, and so does a
  // line of blanks at least that long. Each one goes on where the text
  // stands (line 2: the file line's entry always has two lines).
  EXPECT_EQ(import::ClassifyLine(std::string(33, ' ') + "third"), import::NoEntry);
  EXPECT_EQ(import::ClassifyLine(std::string(34, ' ')), import::NoEntry);
  EXPECT_EQ(ListingRun::Description(doorfiles::EntryBuffer),
            (std::vector<std::string>{"first ", "second third   "}));
  // The next file line first has the entry stored again, then comes back.
  std::string next = PcLine("B.ZIP", "2", "01-05-94", "bee");
  EXPECT_EQ(import::ClassifyLine(next), import::StoreAgain);
  EXPECT_TRUE(import::ReprocessLine);
  EXPECT_FALSE(import::DescriptionPending);
  EXPECT_EQ(Name(), "A.ZIP");  // untouched
  import::ReprocessLine = false;
  EXPECT_EQ(import::ClassifyLine(next), import::NewEntry);
  EXPECT_EQ(Name(), "B.ZIP");
}

TEST_F(ParserTest, BarTwoColumnsBeforeTheDescription) {
  DirType t = NamesOnly();
  t.description() = {2, 40};
  Start(t, 1, false);
  // With a description in column 2 every line without a bar is a
  // continuation line (0 + 2 = 2).
  EXPECT_TRUE(import::IsContinuationLine("README.TXT"));
  t.description() = {14, 50};
  Start(t, 1, false);
  EXPECT_TRUE(import::IsContinuationLine("           | text"));
  EXPECT_FALSE(import::IsContinuationLine("          | text"));
  EXPECT_FALSE(import::IsContinuationLine(""));
  Start(NamesOnly(), 1, false);
  EXPECT_FALSE(import::IsContinuationLine(std::string(60, ' ') + "x"));
}

// ----- area breaks ------------------------------------------------------------------

TEST_F(ParserTest, AreaBreaksInMultiAreaMode) {
  Start(PcBoard(), 7, true);
  testing::internal::CaptureStdout();
  EXPECT_EQ(import::ClassifyLine(""), import::NoEntry);  // before any file: nothing
  EXPECT_EQ(driver::CurrentArea, 7);
  ASSERT_EQ(import::ClassifyLine(PcLine("A.ZIP", "1", "01-05-94", "a")), import::NewEntry);
  EXPECT_EQ(doorfiles::EntryArea(doorfiles::EntryBuffer), 7);
  EXPECT_EQ(import::ClassifyLine("   "), import::NoEntry);  // blanks are no break
  EXPECT_EQ(driver::CurrentArea, 7);
  EXPECT_EQ(import::ClassifyLine(""), import::NoEntry);
  EXPECT_EQ(import::ClassifyLine(""), import::NoEntry);  // two in a row: once
  EXPECT_EQ(driver::CurrentArea, 8);
  ASSERT_EQ(import::ClassifyLine(PcLine("B.ZIP", "1", "01-05-94", "b")), import::NewEntry);
  EXPECT_EQ(doorfiles::EntryArea(doorfiles::EntryBuffer), 8);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Now importing into area: 8\n");
  EXPECT_EQ(import::StatusLine.str(), "Now importing into area: 8");

  // Without -M an empty line only ends the run of entries.
  Start(PcBoard(), 7, false);
  import::ClassifyLine(PcLine("A.ZIP", "1", "01-05-94", "a"));
  import::ClassifyLine("");
  EXPECT_FALSE(import::EntrySeen);
  EXPECT_EQ(driver::CurrentArea, 7);
}

TEST_F(ParserTest, ShowStatusInKorbildModeWritesTheFixedPlace) {
  driver::KorbildMode = true;
  platform::SetScreenOutput(platform::kScreenNone);
  for (int c = 1; c <= 80; ++c) platform::ScreenPut(12, c, '#', 0x07);
  testing::internal::CaptureStdout();
  import::ShowStatus(std::string(70, 'L'));
  import::ShowStatus("README.TXT  : Added");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // nothing scrolls
  std::string row;
  for (int c = 1; c <= 80; ++c) row.push_back(static_cast<char>(platform::ScreenCell(12, c).ch));
  EXPECT_EQ(row, std::string(11, '#') + util::PadRight("README.TXT  : Added", ' ', 57) +
                     std::string(12, '#'));
  for (int c = 12; c <= 68; ++c) EXPECT_EQ(platform::ScreenCell(12, c).attr, 0x3F) << c;
  EXPECT_EQ(platform::ScreenCell(12, 11).attr, 0x07);
  EXPECT_EQ(platform::ScreenCell(12, 69).attr, 0x07);
  EXPECT_EQ(import::StatusLine.str(), "README.TXT  : Added");
  import::ShowStatus(std::string(70, 'L'));
  EXPECT_EQ(import::StatusLine.size(), 57u);
}

// ----- whole listings through the text reader ----------------------------------------

TEST_F(ParserTest, LineEndsOfListings) {
  ScratchDir dir;
  const std::string a = PcLine("a.zip", "1", "01-05-94", "first");
  const std::string ac = Cont("more");
  const std::string b = PcLine("b.zip", "2", "01-05-94", "second");
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"crlf", a + "\r\n" + ac + "\r\n" + b + "\r\n"},
      {"lf", a + "\n" + ac + "\n" + b + "\n"},
      {"cr", a + "\r" + ac + "\r" + b + "\r"},
      {"ctrlz", a + "\r\n" + ac + "\r\n" + b + "\r\n\x1A" + PcLine("c.zip", "3", "", "gone") + "\r\n"},
      {"noend", a + "\r\n" + ac + "\r\n" + b},
  };
  for (const Case& c : cases) {
    Start(PcBoard(), 3, false);
    WriteFileBytes(c.name, c.data);
    ListingRun run;
    run.File(c.name);
    EXPECT_EQ(run.catalogue.size(), 2u) << c.name;
    EXPECT_EQ(run.added, 2) << c.name;
    EXPECT_EQ(run.storeAgain, 1) << c.name;
    const FileEntry* e = run.Find(3, "A.ZIP");
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(ListingRun::Description(*e), (std::vector<std::string>{"first ", "more "})) << c.name;
  }
}

TEST_F(ParserTest, OverlongLinesAreCutAt255) {
  ScratchDir dir;
  std::string longLine = PcLine("allu224.zip", "5", "01-05-94", "ALL is a list tool");
  longLine = util::PadRight(longLine, ' ', 255) + "TRAP.ZIP        1  01-01-94  trap";
  WriteFileBytes("long.dir", longLine + "\r\n" + PcLine("z.zip", "1", "01-05-94", "z") + "\r\n");
  ListingRun run;
  run.File("long.dir");
  EXPECT_EQ(run.catalogue.size(), 2u);
  EXPECT_NE(run.Find(5, "ALLU224.ZIP"), nullptr);
  EXPECT_EQ(run.Find(5, "TRAP.ZIP"), nullptr);
  // Handed in directly, a line is cut the same way.
  Start(PcBoard(), 5, false);
  ListingRun direct;
  direct.Lines({longLine});
  EXPECT_EQ(direct.catalogue.size(), 1u);
}

TEST_F(ParserTest, SameNameInOtherCaseUpdatesTheEntry) {
  ListingRun run;
  run.Lines({PcLine("XSET538.ZIP", "10", "01-05-94", "old"), PcLine("xset538.zip", "20", "01-05-94", "new")});
  EXPECT_EQ(run.catalogue.size(), 1u);
  EXPECT_EQ(run.status, (std::vector<std::string>{"XSET538.ZIP : Added",
                                                  "XSET538.ZIP : Duplicate, Updated"}));
  EXPECT_EQ(doorfiles::EntrySize(*run.Find(5, "XSET538.ZIP")), 20);
}

// ----- the listing fixtures ------------------------------------------------------------

struct Fixture {
  const char* file;
  DirType type;
  bool multi;
  std::size_t entries;
  int added, duplicates;
};

DirType ColumnType() {
  DirType t = doorfiles::NewDirType();
  t.area() = {1, 3};
  t.file() = {5, 12};
  t.size() = {18, 8};
  t.date() = {28, 8};
  t.description() = {38, 45};
  return t;
}

DirType Type(uint8_t sizeStart, uint8_t sizeWidth) {
  DirType t = PcBoard();
  t.size() = {sizeStart, sizeWidth};
  return t;
}

DirType DosForm() {
  DirType t = NamesOnly();
  t.description() = {14, 50};
  return t;
}

using test_support::FixtureListing;
using test_support::MissingFixtures;

TEST_F(ParserTest, FixtureListingsGiveTheirEntryCounts) {
  const Fixture fixtures[] = {
      {"pcboard-utils.dir", PcBoard(), false, 402, 402, 1},
      {"pcboard-commas.dir", Type(13, 9), false, 300, 300, 0},
      {"dosform.bbs", DosForm(), false, 274, 274, 0},
      {"multiarea.dir", PcBoard(), true, 90, 90, 1},
      {"multiarea.dir", PcBoard(), false, 84, 84, 7},
      {"multiarea-col.dir", ColumnType(), true, 90, 90, 1},
      {"multiarea-col.dir", ColumnType(), false, 90, 90, 1},
      {"nasty.dir", PcBoard(), false, 12, 12, 0},
      {"nasty.dir", PcBoard(), true, 12, 12, 0},
      {"big-utils.dir", PcBoard(), false, 3000, 3000, 0},
  };
  std::vector<std::string> files;
  for (const Fixture& f : fixtures) files.push_back(f.file);
  std::string missing = MissingFixtures(files);
  if (!missing.empty()) GTEST_SKIP() << missing;
  for (const Fixture& f : fixtures) {
    Start(f.type, 20, f.multi);
    testing::internal::CaptureStdout();
    ListingRun run;
    run.File(FixtureListing(f.file));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(run.catalogue.size(), f.entries) << f.file << " -M " << f.multi;
    EXPECT_EQ(run.added, f.added) << f.file;
    EXPECT_EQ(run.duplicates, f.duplicates) << f.file;
  }
}

TEST_F(ParserTest, FixtureEntriesInDetail) {
  std::string missing =
      MissingFixtures({"pcboard-utils.dir", "multiarea.dir", "nasty.dir", "dosform.bbs"});
  if (!missing.empty()) GTEST_SKIP() << missing;
  {
    Start(PcBoard(), 1, false);
    ListingRun run;
    run.File(FixtureListing("pcboard-utils.dir"));
    const FileEntry* e = run.Find(1, "2ALL.ZIP");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(doorfiles::EntrySize(*e), 11258);
    EXPECT_EQ(doorfiles::EntryDate(*e), 40525);
    ASSERT_EQ(doorfiles::EntryLines(*e), 8);
    EXPECT_EQ(doorfiles::DescriptionLine(*e, 1), "2all v1.00 ");
    EXPECT_EQ(doorfiles::DescriptionLine(*e, 2), "The premise behind this program is ");
    EXPECT_EQ(doorfiles::DescriptionLine(*e, 3), "simple, everyone has their favorite ");
    EXPECT_EQ(doorfiles::DescriptionLine(*e, 8), "along. ");
    e = run.Find(1, "ADD2PATH.ZIP");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(doorfiles::EntrySize(*e), 479);
    EXPECT_EQ(ListingRun::Description(*e),
              (std::vector<std::string>{"ADD TO PATH VARIABLE FROM A BAT FILE ", ""}));
    e = run.Find(1, "@X0E.");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(doorfiles::EntryDate(*e), 36523);
    EXPECT_EQ(doorfiles::DescriptionLine(*e, 1), "H FILE UTILITIES ");
    EXPECT_NE(run.Find(1, "FILENAME."), nullptr);
  }
  {
    Start(PcBoard(), 1, true);
    testing::internal::CaptureStdout();
    ListingRun run;
    run.File(FixtureListing("multiarea.dir"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Now importing into area: 2\nNow importing into area: 3\n"
              "Now importing into area: 4\nNow importing into area: 5\n");
    const FileEntry* e = run.Find(4, "XSET538.ZIP");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ListingRun::Description(*e),
              (std::vector<std::string>{"XSET: EASY solution to enhance batch ", "files. "}));
    EXPECT_NE(run.Find(2, "BATPROG.ZIP"), nullptr);
    EXPECT_NE(run.Find(4, "BATPROG.ZIP"), nullptr);
  }
  {
    Start(PcBoard(), 1, false);
    ListingRun run;
    run.File(FixtureListing("nasty.dir"));
    std::vector<std::string> names;
    for (const std::string& s : run.status) names.push_back(s.substr(0, 12));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "EWC120.ZIP  ", "HWINF450.ZIP", "RULE60.ZIP  ", "ASK11C.ZIP  ",
                         "ALIAS11B.ZIP", "ADDTOIT.ZIP ", "ADVSET14.ZIP", "BOOTD004.ZIP",
                         "DATEBOX1.ZIP", "ALLU224.ZIP ", "ZIPCLN11.ZIP", "ZUTILS02.ZIP"}));
    const FileEntry* e = run.Find(1, "EWC120.ZIP");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(doorfiles::EntrySize(*e), 25073);
    EXPECT_EQ(doorfiles::EntryLines(*e), 4);
    e = run.Find(1, "RULE60.ZIP");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(doorfiles::EntrySize(*e), 1024);
    EXPECT_EQ(doorfiles::EntryDate(*e), 34337);
    EXPECT_EQ(ListingRun::Description(*e),
              (std::vector<std::string>{std::string(40, '-'), std::string(5, '-') + " "}));
    e = run.Find(1, "ASK11C.ZIP");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(doorfiles::EntryLines(*e), 3);
    EXPECT_EQ(doorfiles::DescriptionLine(*e, 1), "TifaWARE ASK v1.1c --\task simple ");
    e = run.Find(1, "ALIAS11B.ZIP");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(doorfiles::EntrySize(*e), 0);
    EXPECT_EQ(doorfiles::EntryDate(*e), 36533);
    EXPECT_EQ(doorfiles::DescriptionLine(*e, 1), "utility that enables DOS command-line ");
    e = run.Find(1, "ADDTOIT.ZIP");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(doorfiles::EntryLines(*e), 3);
    EXPECT_EQ(doorfiles::DescriptionLine(*e, 2).size(), 40u);
    EXPECT_EQ(doorfiles::DescriptionLine(*e, 3), "    ");
    e = run.Find(1, "ADVSET14.ZIP");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(doorfiles::EntrySize(*e), 0);
    EXPECT_EQ(doorfiles::EntryDate(*run.Find(1, "BOOTD004.ZIP")), 38351);
    EXPECT_EQ(doorfiles::EntryDate(*run.Find(1, "DATEBOX1.ZIP")), 34337);
    e = run.Find(1, "ALLU224.ZIP");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ListingRun::Description(*e),
              (std::vector<std::string>{"ALL is a is a list processing tool that ", "runs  "}));
    EXPECT_EQ(doorfiles::EntryLines(*run.Find(1, "ZIPCLN11.ZIP")), 3);
  }
  {
    Start(DosForm(), 1, false);
    ListingRun run;
    run.File(FixtureListing("dosform.bbs"));
    const FileEntry* e = run.Find(1, "WI.ZIP");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ListingRun::Description(*e),
              (std::vector<std::string>{"File finder with multiple filespecs. ",
                                        "Free for personal use.        ---- New ",
                                        "uploads, December 2022 ---- "}));
    EXPECT_EQ(doorfiles::EntryDate(*e), kToday);
    EXPECT_EQ(doorfiles::EntrySize(*e), 0);
    EXPECT_NE(run.Find(1, "2ALL.ZIP"), nullptr);
  }
}

}  // namespace
