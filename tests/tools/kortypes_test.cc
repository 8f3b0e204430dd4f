// kortypes: a type guessed for each shape of listing; for every fixture
// listing the guessed type stores the entries a type made by hand stores;
// add, set, sample and delete write what CONFIG writes, byte for byte; each
// limit refused with its reason; the built program on real files.
#include "tools/kortypes/kortypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "doorfiles/dirtype.h"
#include "doorfiles/entry.h"
#include "driver/test_support.h"
#include "e2e/e2e_support.h"
#include "editor/config_screen.h"
#include "support/fault_env.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "tools/kortypes/fields.h"
#include "tools/kortypes/guess.h"
#include "tui/tui_support.h"

namespace {

using doorfiles::DirType;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// A PCBoard file line: name in 1-12, size ending at 21, date at 24, text at 34.
std::string Pcb(const char* name, const char* size, const char* date, const char* text) {
  return Format("%-12s %8s  %-8s  %s", name, size, date, text);
}
std::string Bar(const char* text) { return std::string(31, ' ') + "| " + text; }

struct Shape {
  const char* what;
  std::vector<std::string> lines;
  bool withArea;
  const char* fields;     // the proposed fields
  int32_t entries;        // lines read as entries
  int32_t continuations;  // lines read as continuations
  const char* said;       // a text of what was left out or noted ("" for none)
};

std::vector<Shape> Shapes() {
  std::vector<Shape> v;
  v.push_back({"PCBoard columns",
               {Pcb("2ALL.ZIP", "11258", "12-15-10", "2all v1.00"), Bar("The premise behind it"),
                Pcb("ADD2PATH.ZIP", "479", "12-15-10", "ADD TO PATH"),
                Pcb("BATCHMAN.ZIP", "120455", "11-02-93", "Batch file manager"),
                Bar("for sysops"), Bar("and users")},
               false, "file=1:12 size=14:8 date=24:8 desc=34:47 area=-", 3, 3,
               "Area: no column of numbers"});
  v.push_back({"sizes ending one column further right",
               {Format("%-12s %9s  %-8s  %s", "2ALL.ZIP", "11258", "12-15-10", "2all"),
                Format("%-12s %9s  %-8s  %s", "B.ZIP", "4096", "12-15-10", "b"),
                Format("%-12s %9s  %-8s  %s", "C.ZIP", "17", "12-15-10", "c")},
               false, "file=1:12 size=15:8 date=25:8 desc=35:46 area=-", 3, 0, ""});
  v.push_back({"sizes with commas touching 12-character names",
               {Format("%-12s%9s  %-8s  %s", "4file318.zip", "1,187,571", "12-15-10", "4FILES"),
                Format("%-12s%9s  %-8s  %s", "b.zip", "5,248", "12-15-10", "b"),
                Format("%-12s%9s  %-8s  %s", "c.zip", "409", "12-15-10", "c")},
               false, "file=1:12 size=13:9 date=24:8 desc=34:47 area=-", 3, 0, ""});
  v.push_back({"left-aligned sizes",
               {Format("%-12s %-8s  %-8s  %s", "A.ZIP", "11258", "12-15-10", "a"),
                Format("%-12s %-8s  %-8s  %s", "B.ZIP", "479", "12-15-10", "b"),
                Format("%-12s %-8s  %-8s  %s", "C.ZIP", "1204", "12-15-10", "c")},
               false, "file=1:12 size=- date=24:8 desc=34:47 area=-", 3, 0,
               "Size: the sizes are left-aligned (they begin at column 14"});
  v.push_back({"two-digit years with slashes",
               {Pcb("A.ZIP", "100", "01/05/94", "a"), Pcb("B.ZIP", "200", "12/31/99", "b")},
               false, "file=1:12 size=14:8 date=24:8 desc=34:47 area=-", 2, 0, ""});
  v.push_back({"four-digit years",
               {Format("%-12s %8s  %-10s  %s", "A.ZIP", "100", "01/05/2019", "a"),
                Format("%-12s %8s  %-10s  %s", "B.ZIP", "200", "12/15/2010", "b")},
               false, "file=1:12 size=14:8 date=- desc=24:50 area=-", 2, 0,
               "Date: 2 dates have four-digit years (\"01/05/2019\", line 1, reads as "
               "\"01/05/20\")"});
  const std::vector<std::string> areaLines = {
      Format("%3d %-12s %8s  %-8s  %s", 1, "4btmutil.zip", "6005", "12-16-10", "4DOS BTM's"),
      std::string(35, ' ') + "| w/Windows",
      Format("%3d %-12s %8s  %-8s  %s", 2, "menu.zip", "12", "12-16-10", "a menu"),
      Format("%3d %-12s %8s  %-8s  %s", 12, "clock.zip", "1234", "12-16-10", "a clock")};
  v.push_back({"an area column in front, without --with-area", areaLines, false,
               "file=5:12 size=18:8 date=28:8 desc=38:43 area=-", 3, 1,
               "Area: a column of numbers ends at column 3 before the names; with --with-area"});
  v.push_back({"an area column in front, with --with-area", areaLines, true,
               "file=5:12 size=18:8 date=28:8 desc=38:43 area=1:3", 3, 1, ""});
  v.push_back({"names and descriptions only, the DOS name form",
               {"2all     zip 2all v1.00", "             The premise behind it",
                "add2path zip ADD TO PATH", "readme   txt Read me first"},
               false, "file=1:12 size=- date=- desc=14:50 area=-", 3, 1,
               "Size: no sizes stand after the names"});
  v.push_back({"a heading and blank lines between volumes",
               {"Filename         Size  Date      Description",
                "============ ========  ========  ===========", "",
                Pcb("A.ZIP", "100", "01-05-94", "a"), Bar("more of a"), "",
                "  ---- Volume 2 ----", "",
                "Filename         Size  Date      Description",
                Pcb("B.ZIP", "200", "01-05-94", "b"), Pcb("C.ZIP", "300", "01-05-94", "c"), ""},
               false, "file=1:12 size=14:8 date=24:8 desc=34:47 area=-", 5, 1,
               "2 file lines have no date in columns 24-31"});
  v.push_back({"a block of lines one column further right",
               {Pcb("A.ZIP", "100", "01-05-94", "a"), Pcb("B.ZIP", "200", "01-05-94", "b"),
                Pcb("C.ZIP", "300", "01-05-94", "c"), " " + Pcb("D.ZIP", "400", "01-05-94", "d"),
                " " + Pcb("E.ZIP", "500", "01-05-94", "e")},
               false, "file=1:12 size=14:8 date=24:8 desc=34:47 area=-", 3, 0,
               "2 lines begin with a valid file name at column 2 instead of 1 (first line 4)"});
  v.push_back({"descriptions starting at different columns",
               {Pcb("A.ZIP", "100", "01-05-94", "a"), Pcb("B.ZIP", "200", "01-05-94", "  b"),
                Pcb("C.ZIP", "300", "01-05-94", " c"), Pcb("D.ZIP", "300", "01-05-94", "  d"),
                std::string(35, ' ') + "more of d"},
               false, "file=1:12 size=14:8 date=24:8 desc=34:47 area=-", 4, 1, ""});
  return v;
}

TEST(KortypesGuess, EachShapeOfListingGetsItsType) {
  for (const Shape& s : Shapes()) {
    SCOPED_TRACE(s.what);
    const kortypes::Guess g = kortypes::GuessType(s.lines, s.withArea);
    ASSERT_TRUE(g.found) << g.failure;
    EXPECT_EQ(kortypes::FormatFields(g.type), s.fields);
    EXPECT_EQ(g.reading.fileLines, s.entries);
    EXPECT_EQ(g.reading.continuations, s.continuations);
    std::string said;
    for (const std::string& l : g.leftOut) said += l + "\n";
    for (const std::string& n : g.notes) said += n + "\n";
    EXPECT_NE(said.find(s.said), std::string::npos) << said;
  }
}

TEST(KortypesGuess, NoLayoutWhenMostNameLikeLinesAreNoFileNames) {
  // Names that look like file names but are none: a web page, a version
  // number, characters DOS forbids; one valid name among them.
  const std::vector<std::string> lines = {
      "index.html   the start page", "C++UTIL.ZIP  utilities", "*.*          everything",
      "MEN?.ZIP     menus",           "GOOD.ZIP     the one good name"};
  const kortypes::Guess g = kortypes::GuessType(lines, false);
  EXPECT_FALSE(g.found);
  EXPECT_EQ(g.failure,
            "no layout reads most of the lines that look like file lines: of the 5 lines that "
            "begin with a file name at column 1, 1 hold a valid one");
  const kortypes::Guess none = kortypes::GuessType({"", "    ", "Some prose, written long"}, false);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.failure, "no line begins with a valid file name in a 12-column File field");
}

// ----- the fixture listings ----------------------------------------------------

DirType Hand(doorfiles::FieldPos file, doorfiles::FieldPos size, doorfiles::FieldPos date,
             doorfiles::FieldPos desc, doorfiles::FieldPos area) {
  DirType t = doorfiles::NewDirType();
  t.file() = file;
  t.size() = size;
  t.date() = date;
  t.description() = desc;
  t.area() = area;
  return t;
}

// For every fixture listing, the guessed type stores the same entries
// (area and name) as the type the fixtures' notes give, with the same size
// and date wherever both types have the field. Descriptions may differ
// where the guessed field is wider or narrower; the counts are printed.
TEST(KortypesGuess, EveryFixtureListingStoresTheEntriesOfItsHandMadeType) {
  const DirType pcb = Hand({1, 12}, {14, 8}, {24, 8}, {34, 45}, {0, 0});
  const struct {
    const char* file;
    DirType hand;
    bool multi, withArea;
    int32_t entries;  // what the fixtures' notes give
  } fixtures[] = {
      {"pcboard-utils.dir", pcb, false, false, 402},
      {"pcboard-commas.dir", Hand({1, 12}, {13, 9}, {24, 8}, {34, 45}, {0, 0}), false, false, 300},
      {"dosform.bbs", Hand({1, 12}, {0, 0}, {0, 0}, {14, 50}, {0, 0}), false, false, 274},
      {"multiarea.dir", pcb, true, false, 90},
      {"multiarea-col.dir", Hand({5, 12}, {18, 8}, {28, 8}, {38, 45}, {1, 3}), true, true, 90},
      {"nasty.dir", pcb, false, false, 12},
      {"big-utils.dir", pcb, false, false, 3000},
  };
  std::vector<std::string> files;
  for (const auto& f : fixtures) files.push_back(f.file);
  std::string missing = test_support::MissingFixtures(files);
  if (!missing.empty()) GTEST_SKIP() << missing;
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.file);
    std::vector<std::string> lines;
    ASSERT_EQ(kortypes::ReadListingLines(test_support::FixtureListing(f.file), &lines), 0);
    const kortypes::Guess g = kortypes::GuessType(lines, f.withArea);
    ASSERT_TRUE(g.found) << g.failure;
    const kortypes::Reading hand = kortypes::ReadWithType(f.hand, lines, f.multi);
    const kortypes::Reading guessed = kortypes::ReadWithType(g.type, lines, f.multi);
    EXPECT_EQ(static_cast<int32_t>(hand.entries.size()), f.entries);
    ASSERT_EQ(guessed.entries.size(), hand.entries.size());
    int sizes = 0, dates = 0, descriptions = 0;
    for (const auto& h : hand.entries) {
      auto found = guessed.entries.find(h.first);
      ASSERT_NE(found, guessed.entries.end()) << doorfiles::EntryName(h.second);
      const doorfiles::FileEntry& a = h.second;
      const doorfiles::FileEntry& b = found->second;
      if (doorfiles::EntrySize(a) != doorfiles::EntrySize(b)) ++sizes;
      if (doorfiles::EntryDate(a) != doorfiles::EntryDate(b)) ++dates;
      bool same = doorfiles::EntryLines(a) == doorfiles::EntryLines(b);
      for (int i = 1; same && i <= doorfiles::EntryLines(a); ++i)
        same = doorfiles::DescriptionLine(a, i) == doorfiles::DescriptionLine(b, i);
      if (!same) ++descriptions;
    }
    if (g.type.size().present() && f.hand.size().present()) {
      EXPECT_EQ(sizes, 0);
    }
    if (g.type.date().present() && f.hand.date().present()) {
      EXPECT_EQ(dates, 0);
    }
    std::printf("%-18s guessed %s: %zu entries (hand-made %s: %zu); %d sizes, %d dates, %d "
                "descriptions differ\n",
                f.file, kortypes::FormatFields(g.type).c_str(), guessed.entries.size(),
                kortypes::FormatFields(f.hand).c_str(), hand.entries.size(), sizes, dates,
                descriptions);
  }
}

// ----- LISTMILL.DAT against CONFIG ---------------------------------------------

struct Outcome {
  int code;
  std::string out;
};
Outcome Kortypes(const std::vector<std::string>& args) {
  testing::internal::CaptureStdout();
  Outcome r;
  r.code = kortypes::RunKortypes(args);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

class KortypesFileTest : public tui_test::TuiTest {
 protected:
  void SetUp() override {
    TuiTest::SetUp();
    std::string sample;
    for (int i = 1; i <= 8; ++i)
      sample += Pcb(("SAMPLE" + std::to_string(i) + ".ZIP").c_str(), "1234", "01-02-94", "text") +
                "\r\n";
    WriteFileBytes("SAMPLE.DIR", sample);
  }
  listmill_test::ScratchDir dir_;
};

// CONFIG: Ins, the sample, the name, then the column editor's keys, F10.
void ConfigAdd(const std::string& name, std::initializer_list<tui_test::Key> editorKeys) {
  using namespace tui_test;
  Keys({kIns});
  Type("SAMPLE.DIR");
  Keys({kEnter});
  Type(name);
  Keys({kEnter});
  Keys(editorKeys);
  Keys({kF10, kEsc});
  editor::ConfigScreen();
}

TEST_F(KortypesFileTest, AddSetSampleAndDeleteWriteWhatConfigWrites) {
  using namespace tui_test;
  // Size added with Ins behind File (13-20) and moved one column right,
  // Description added behind it (22, 17 wide), then Date added and removed
  // again (its start byte stays: behind Size, 22).
  ConfigAdd("pcb", {kIns, kEnter, kTab, kTab, kRight, kIns, kDown, kEnter, kIns, kEnter, kTab,
                    kTab, kDel});
  const std::string config = ReadFileBytes("LISTMILL.DAT");
  ASSERT_EQ(config.size(), doorfiles::kDirTypeSize);
  DirType c;
  doorfiles::DecodeDirType(reinterpret_cast<const uint8_t*>(config.data()), &c);
  ASSERT_EQ(kortypes::FormatFields(c), "file=1:12 size=14:8 date=- desc=22:17 area=-");
  ASSERT_EQ(c.date().start, 22);
  std::remove("LISTMILL.DAT");

  Outcome r = Kortypes({"add", "pcb", "file=1:12 size=14:8 date=22:8", "desc=22:17", "--sample",
                    "SAMPLE.DIR"});
  ASSERT_EQ(r.code, 0) << r.out;
  r = Kortypes({"set", "1", "date=-"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), config) << "add + set give CONFIG's bytes";

  // show gives the fields that set takes back unchanged.
  r = Kortypes({"show", "1"});
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("  file=1:12 size=14:8 date=- desc=22:17 area=-\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  |" + Pcb("SAMPLE1.ZIP", "1234", "01-02-94", "text") + "|"),
            std::string::npos)
      << r.out;
  r = Kortypes({"set", "1", "file=1:12 size=14:8 date=- desc=22:17 area=-"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), config);

  // CONFIG's edit of a type (Size removed) against set; then CONFIG's delete.
  ConfigAdd("second", {kIns, kEnter});
  const std::string two = ReadFileBytes("LISTMILL.DAT");
  Keys({kEnter, kTab, kTab, kDel, kF10, kEsc});
  editor::ConfigScreen();
  const std::string configEdit = ReadFileBytes("LISTMILL.DAT");
  WriteFileBytes("LISTMILL.DAT", two);
  r = Kortypes({"set", "1", "size=-"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), configEdit);
  Keys({kDel, Char('Y'), kEsc});
  editor::ConfigScreen();
  const std::string configDelete = ReadFileBytes("LISTMILL.DAT");
  WriteFileBytes("LISTMILL.DAT", configEdit);
  r = Kortypes({"delete", "1"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), configDelete);
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), two.substr(doorfiles::kDirTypeSize));
  EXPECT_FALSE(PathExists("LISTMILL.OLD"));

  // sample: the six lines from the first one that reads as an entry.
  WriteFileBytes("OTHER.DIR", "   All files of the CD\r\n\r\n" + Pcb("ONE.ZIP", "1", "01-02-94", "x") +
                                  "\r\n" + Bar("more") + "\r\n" + std::string(100, 'y') + "\r\n");
  r = Kortypes({"sample", "1", "OTHER.DIR"});
  ASSERT_EQ(r.code, 0) << r.out;
  DirType s;
  const std::string after = ReadFileBytes("LISTMILL.DAT");
  doorfiles::DecodeDirType(reinterpret_cast<const uint8_t*>(after.data()), &s);
  EXPECT_EQ(s.sampleLines[0].str(), Pcb("ONE.ZIP", "1", "01-02-94", "x"));
  EXPECT_EQ(s.sampleLines[1].str(), Bar("more"));
  EXPECT_EQ(s.sampleLines[2].str(), std::string(80, 'y')) << "cut at 80";
  EXPECT_EQ(s.sampleLines[3].str(), "");
  EXPECT_EQ(s.sampleLines[5].str(), "");
}

TEST_F(KortypesFileTest, RefusalsNameTheLimitAndChangeNothing) {
  ASSERT_EQ(Kortypes({"add", "PCB", "size=14:8", "--sample", "SAMPLE.DIR"}).code, 0);
  const std::string before = ReadFileBytes("LISTMILL.DAT");
  const struct {
    std::vector<std::string> args;
    int code;
    const char* said;
  } cases[] = {
      {{"set", "1", "file=1:11"}, 1, "\"file=1:11\": File is 12 wide"},
      {{"set", "1", "file=70:12"}, 1, "it would end at column 81; no field may end past column 80"},
      {{"set", "1", "file=-"}, 1, "the File field cannot be removed"},
      {{"set", "1", "size=14:7"}, 1, "Size is 8 to 10 wide"},
      {{"set", "1", "size=14:11"}, 1, "Size is 8 to 10 wide"},
      {{"set", "1", "size=72:10"}, 1, "it would end at column 81"},
      {{"set", "1", "date=24:9"}, 1, "Date is 8 wide"},
      {{"set", "1", "desc=34:16"}, 1, "Description is 17 to 50 wide"},
      {{"set", "1", "desc=34:51"}, 1, "Description is 17 to 50 wide"},
      {{"set", "1", "desc=65:17"}, 1, "Description 17 wide starts at column 64 at the latest"},
      {{"set", "1", "area=1:2"}, 1, "Area is 3 to 5 wide"},
      {{"set", "1", "area=1:6"}, 1, "Area is 3 to 5 wide"},
      {{"set", "1", "area=0:3"}, 1, "columns count from 1"},
      {{"set", "1", "size=14:8 date=24"}, 2, "give the field as date=START:WIDTH"},
      {{"set", "1", "colour=1:3"}, 2, "a field is file, size, date, desc or area"},
      {{"set", "1", "size=14:8", "size=15:8"}, 2, "Size is named twice"},
      {{"set", "2", "size=14:8"}, 1, "there is no type \"2\": LISTMILL.DAT holds 1 types"},
      {{"set", "x", "size=14:8"}, 1, "there is no type \"x\""},
      {{"show", "0"}, 1, "there is no type \"0\""},
      {{"delete", "3"}, 1, "there is no type \"3\""},
      {{"add", "ELEVENCHARS", "size=14:8"}, 1, "a type's name has 1 to 10 characters"},
      {{"add", "NEW", "size=14:8", "--sample", "NOSUCH.DIR"}, 3, "NOSUCH.DIR: file not found"},
      {{"add", "NEW", "file=30:12", "--sample", "SAMPLE.DIR"}, 1, "no line of SAMPLE.DIR reads as an entry"},
      {{"sample", "1", "NOSUCH.DIR"}, 3, "file not found"},
      {{"guess", "NOSUCH.DIR"}, 3, "NOSUCH.DIR: file not found"},
      {{"guess", "SAMPLE.DIR", "--add", ""}, 1, "a type's name has 1 to 10 characters"},
      {{"guess", "SAMPLE.DIR", "--bogus"}, 2, "usage: kortypes list"},
      {{"frobnicate"}, 2, "usage: kortypes list"},
      {{}, 2, "usage: kortypes list"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    Outcome r = Kortypes(c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), before);
  }
  // The 255-type limit.
  std::string full;
  for (int i = 0; i < 255; ++i) full += before;
  WriteFileBytes("LISTMILL.DAT", full);
  Outcome r = Kortypes({"add", "MORE", "size=14:8"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("LISTMILL.DAT holds 255 types: no more can be added"), std::string::npos);
  r = Kortypes({"guess", "SAMPLE.DIR", "--add", "MORE"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), full);
  // Without LISTMILL.DAT.
  std::remove("LISTMILL.DAT");
  r = Kortypes({"list"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.out.find("no LISTMILL.DAT in this directory"), std::string::npos);
  EXPECT_FALSE(PathExists("LISTMILL.DAT"));
}

TEST_F(KortypesFileTest, ACutOffDeleteIsPutBackBeforeAnythingElse) {
  ASSERT_EQ(Kortypes({"add", "ONE"}).code, 0);
  ASSERT_EQ(Kortypes({"set", "1", "size=14:8"}).code, 0);
  ASSERT_EQ(Kortypes({"add", "TWO", "size=14:8"}).code, 0);
  const std::string both = ReadFileBytes("LISTMILL.DAT");
  WriteFileBytes("LISTMILL.OLD", both);
  WriteFileBytes("LISTMILL.DAT", both.substr(0, 100));
  Outcome r = Kortypes({"list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("LISTMILL.OLD, left by a delete that was cut off, is put back"),
            std::string::npos);
  EXPECT_NE(r.out.find("  2) TWO         file=1:12 size=14:8 date=- desc=- area=-"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), both);
  EXPECT_FALSE(PathExists("LISTMILL.OLD"));
}

TEST_F(KortypesFileTest, AFailingWriteChangesNothingAndACutOffDeleteLosesNoType) {
  ASSERT_EQ(Kortypes({"add", "ONE", "size=14:8"}).code, 0);
  ASSERT_EQ(Kortypes({"add", "TWO", "size=14:8"}).code, 0);
  const std::string both = ReadFileBytes("LISTMILL.DAT");
  {
    platform::ScopedFaultEnv fault;
    fault->FailNth(platform::FaultOp::kWrite, 1, 29);
    Outcome r = Kortypes({"set", "2", "size=15:8"});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.out.find("LISTMILL.DAT: DOS error 29; nothing changed"), std::string::npos) << r.out;
  }
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), both);
  {
    platform::ScopedFaultEnv fault;
    fault->FailNth(platform::FaultOp::kWrite, 1, 29);
    Outcome r = Kortypes({"delete", "1"});
    EXPECT_EQ(r.code, 4) << r.out;
  }
  // The next run puts LISTMILL.OLD back: both types are there.
  Outcome r = Kortypes({"list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), both);
  EXPECT_FALSE(PathExists("LISTMILL.OLD"));
}

// ----- the built program -------------------------------------------------------

TEST(KortypesProgram, AGuessedTypeAddedImportsTheListing) {
  listmill_test::ScratchDir dir;
  std::string listing = "Filename         Size  Date      Description\r\n";
  listing += Pcb("A.ZIP", "1,234", "01-05-94", "first") + "\r\n" + Bar("more") + "\r\n";
  listing += Pcb("B.ZIP", "56", "12-31-99", "second") + "\r\n";
  WriteFileBytes("list.dir", listing);
  const std::string kortypes = LISTMILL_BINARY_DIR "/kortypes";
  e2e::Result r = e2e::Run(dir.path(), kortypes, {"guess", "list.dir", "--add", "pcb"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("  file=1:12 size=14:8 date=24:8 desc=34:47 area=-\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Added as type 1:\n  1) PCB "), std::string::npos) << r.out;
  r = e2e::Run(dir.path(), kortypes, {"list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "  1) PCB         file=1:12 size=14:8 date=24:8 desc=34:47 area=-\n");
  r = e2e::Run(dir.path(), e2e::Listmill(), {"list.dir", "1", "1"});
  ASSERT_EQ(r.code, 0) << r.out;
  r = e2e::Run(dir.path(), e2e::Korlist(), {"--format", "csv"});
  EXPECT_EQ(r.out,
            "area,name,size,date,description\n"
            "1,\"A.ZIP\",1234,1994-01-05,\"first\nmore\"\n"
            "1,\"B.ZIP\",56,1999-12-31,\"second\"\n"
            "1,\"FILENAME.\",0,1999-12-31,\"Description\"\n")
      << r.out;
  r = e2e::Run(dir.path(), kortypes, {"guess", "LISTMILL.DAT"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("No type found for LISTMILL.DAT"), std::string::npos) << r.out;
}

// The built programs on two fixture listings: the type kortypes guess adds
// imports with listmill into the same entries (area, name, size, date) as
// the type made by hand.
TEST(KortypesProgram, TheGuessedTypeImportsTheEntriesOfTheHandMadeType) {
  const struct {
    const char* file;
    DirType hand;
    std::vector<std::string> guessArgs, importArgs;
    long entries;
  } fixtures[] = {
      {"pcboard-commas.dir", Hand({1, 12}, {13, 9}, {24, 8}, {34, 45}, {0, 0}), {}, {"1"}, 300},
      {"multiarea-col.dir", Hand({5, 12}, {18, 8}, {28, 8}, {38, 45}, {1, 3}), {"--with-area"},
       {"3", "-M"}, 90},
  };
  std::string missing = test_support::MissingFixtures({"pcboard-commas.dir", "multiarea-col.dir"});
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string kortypes = LISTMILL_BINARY_DIR "/kortypes";
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.file);
    std::string entries[2];
    for (int which = 0; which < 2; ++which) {
      listmill_test::ScratchDir dir;
      if (which == 0) {
        uint8_t rec[doorfiles::kDirTypeSize];
        doorfiles::EncodeDirType(f.hand, rec);
        WriteFileBytes("LISTMILL.DAT", std::string(reinterpret_cast<char*>(rec), sizeof rec));
      } else {
        std::vector<std::string> args = {"guess", test_support::FixtureListing(f.file), "--add", "GUESSED"};
        args.insert(args.end(), f.guessArgs.begin(), f.guessArgs.end());
        e2e::Result r = e2e::Run(dir.path(), kortypes, args);
        ASSERT_EQ(r.code, 0) << r.out;
      }
      std::vector<std::string> args = {test_support::FixtureListing(f.file), "1"};
      args.insert(args.end(), f.importArgs.begin(), f.importArgs.end());
      e2e::Result r = e2e::Run(dir.path(), e2e::Listmill(), args);
      ASSERT_EQ(r.code, 0) << r.out;
      r = e2e::Run(dir.path(), e2e::Korlist(), {"--format", "json"});
      ASSERT_EQ(r.code, 0) << r.out;
      // Each entry's object without its description.
      std::size_t at = 0;
      while ((at = r.out.find("{\"area\"", at)) != std::string::npos) {
        std::size_t end = r.out.find(", \"description\"", at);
        entries[which] += r.out.substr(at, end - at) + "\n";
        at = end;
      }
    }
    EXPECT_EQ(std::count(entries[0].begin(), entries[0].end(), '\n'), f.entries);
    EXPECT_EQ(entries[1], entries[0]);
  }
}

}  // namespace
