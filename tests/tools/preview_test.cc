// The listing preview: each kind of line a real listing holds is taken as
// the import takes it and shown with its reason, the summary counts what an
// import would store, and for every fixture listing the preview's entry
// count is what an import really stores.
#include "tools/preview.h"

#include <gtest/gtest.h>

#include "import/import_setup.h"
#include "import/import_state.h"
#include "support/fixtures.h"
#include "support/kor_support.h"

namespace {

using kor_test::KorTest;

// The PCBoard columns: File 1/12, Size 14/8, Date 24/8, Description 34/45.
doorfiles::DirType PcBoard() {
  doorfiles::DirType t = doorfiles::NewDirType();
  t.name = "PCB";
  t.size() = {14, 8};
  t.date() = {24, 8};
  t.description() = {34, 45};
  return t;
}

std::string Line(const std::string& name, const std::string& size, const std::string& date,
                 const std::string& description) {
  char buf[300];
  std::snprintf(buf, sizeof buf, "%-12s %8s  %-8s  %s", name.c_str(), size.c_str(), date.c_str(),
                description.c_str());
  return buf;
}
std::string More(const std::string& text) { return std::string(31, ' ') + "| " + text; }

void WriteTypes(const std::vector<doorfiles::DirType>& types) {
  std::string data;
  for (const auto& t : types) {
    uint8_t rec[doorfiles::kDirTypeSize];
    doorfiles::EncodeDirType(t, rec);
    data.append(reinterpret_cast<char*>(rec), sizeof rec);
  }
  test_support::WriteFileBytes("LISTMILL.DAT", data);
}

struct Preview {
  tools::PreviewSummary summary;
  std::vector<std::string> whats;  // the second column of each shown line
  std::string out;
};

// The import's set-up and the preview, as korlist --preview runs them.
Preview RunPreview(const std::string& listing, const std::string& type, bool multi,
                   bool summaryOnly = false) {
  driver::ResetRunState();
  import::ResetParser();
  import::Args args = {listing, type, "1"};
  if (multi) args.push_back("-M");
  import::ImportSetUp(args);
  testing::internal::CaptureStdout();
  Preview p;
  p.summary = tools::PreviewListing(&import::Listing, summaryOnly);
  p.out = testing::internal::GetCapturedStdout();
  platform::TextClose(&import::Listing);
  size_t at = 0;
  while (at < p.out.size()) {
    size_t end = p.out.find('\n', at);
    std::string line = p.out.substr(at, end - at);
    at = end == std::string::npos ? p.out.size() : end + 1;
    size_t w = line.find_first_not_of(' ', 6);
    p.whats.push_back(line.substr(w, line.find(' ', w) - w));
  }
  return p;
}

class PreviewTest : public KorTest {
 protected:
  void SetUp() override {
    KorTest::SetUp();
    StartEngine();
    WriteTypes({PcBoard()});
  }
  Preview Run(const std::vector<std::string>& lines, bool multi = false) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    test_support::WriteFileBytes("list.dir", text);
    return RunPreview("list.dir", "1", multi);
  }
};

std::vector<std::string> TwelveLines() {
  std::vector<std::string> v = {Line("LONG.ZIP", "100", "01-05-94", "line one of many")};
  for (int i = 2; i <= 12; ++i)
    v.push_back(More("line " + std::to_string(i) + " of a description that fills its column"));
  return v;
}

TEST_F(PreviewTest, EachKindOfLineIsTakenAsTheImportTakesIt) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool multi;
    std::vector<std::string> whats;
    const char* shown;  // a text the preview must show
    std::function<void(const tools::PreviewSummary&)> check;
  };
  const std::string shifted = " " + Line("SHIFT.ZIP", "10", "01-05-94", "one column right");
  const Case cases[] = {
      {"a heading line becomes an entry without a date; its rule is no file name",
       {"Filename         Size  Date      Description",
        "============ ========  ========  ===========", Line("A.ZIP", "1", "01-05-94", "a")},
       false,
       {"entry", "skipped", "entry"},
       "[date \"Date    \" is no date]",
       [](const tools::PreviewSummary& s) {
         EXPECT_EQ(s.entries, 2);
         EXPECT_EQ(s.noDate, 1);
         EXPECT_EQ(s.invalidName, 1);
         EXPECT_EQ(s.invalidNameAt, std::vector<int32_t>{2});
       }},
      {"a block one column to the right is skipped line by line",
       {Line("A.ZIP", "1", "01-05-94", "a"), shifted, " " + More("its continuation"), shifted},
       false,
       {"entry", "skipped", "skipped", "skipped"},
       "the name column begins with a blank",
       [](const tools::PreviewSummary& s) {
         EXPECT_EQ(s.entries, 1);
         EXPECT_EQ(s.blankName, 3);
         EXPECT_EQ(s.blankNameAt, (std::vector<int32_t>{2, 3, 4}));
       }},
      {"undated lines and dates without separators",
       {Line("A.ZIP", "1", "", "no date"), Line("B.ZIP", "1", "940705", "no separators"),
        Line("C.ZIP", "1", "1/5/94", "a real date")},
       false,
       {"entry", "entry", "entry"},
       "[date \"940705  \" is no date]",
       [](const tools::PreviewSummary& s) {
         EXPECT_EQ(s.noDate, 2);
         EXPECT_EQ(s.noDateAt, (std::vector<int32_t>{1, 2}));
       }},
      {"sizes cut by the field's edge, with a blank inside, and no numbers",
       {Line("A.ZIP", "1", "01-05-94", "fits"), Line("B.ZIP", "123456789", "01-05-94", "cut"),
        "C.ZIP        524       01-05-94  left-aligned", Line("D.ZIP", "6.9K", "01-05-94", "K"),
        Line("E.ZIP", "1.2M", "01-05-94", "M")},
       false,
       {"entry", "entry", "entry", "entry", "entry"},
       "[size cut by the field's edge: \"123456789\" stands in columns 14-22, the Size field is "
       "14-21; stored as 12345678]",
       [](const tools::PreviewSummary& s) {
         EXPECT_EQ(s.noSize, 4);
         EXPECT_EQ(s.noSizeAt, (std::vector<int32_t>{2, 3, 4, 5}));
         EXPECT_EQ(s.sizeCut, 1);
         EXPECT_EQ(s.sizeBlank, 1);
         EXPECT_EQ(s.sizeNotNumber, 2);
       }},
      {"12 description lines: cut after the tenth",
       TwelveLines(),
       false,
       {"entry", "more", "more", "more", "more", "more", "more", "more", "more", "more", "more",
        "more"},
       "[description cut after 10 lines]",
       [](const tools::PreviewSummary& s) {
         EXPECT_EQ(s.continuations, 11);
         EXPECT_EQ(s.cutAfterTen, 1);
         EXPECT_EQ(s.cutAfterTenAt, std::vector<int32_t>{1});
       }},
      {"text past the description column",
       {Line("A.ZIP", "1", "01-05-94", std::string(44, 'x') + " and more words")},
       false,
       {"entry"},
       "[text past column 78 cut off]",
       [](const tools::PreviewSummary& s) { EXPECT_EQ(s.cutAtWidth, 1); }},
      {"the same name twice in one area, in another case",
       {Line("XSET538.ZIP", "1", "01-05-94", "old"), Line("B.ZIP", "1", "01-05-94", "b"),
        Line("xset538.zip", "2", "01-05-94", "new")},
       false,
       {"entry", "entry", "entry"},
       "[line 1 gave this entry; this line overwrites it]",
       [](const tools::PreviewSummary& s) {
         EXPECT_EQ(s.fileLines, 3);
         EXPECT_EQ(s.entries, 2);
         EXPECT_EQ(s.repeated, 1);
         EXPECT_EQ(s.repeatedAt, std::vector<int32_t>{3});
       }},
      {"-M: an empty line after entries is a break, a second one and a first one are not",
       {"", Line("A.ZIP", "1", "01-05-94", "a"), "", "", Line("A.ZIP", "1", "01-05-94", "a")},
       true,
       {"skipped", "entry", "area", "skipped", "entry"},
       "now area 2",
       [](const tools::PreviewSummary& s) {
         EXPECT_EQ(s.areaBreaks, 1);
         EXPECT_EQ(s.empty, 2);
         EXPECT_EQ(s.entries, 2);  // one name, two areas
         EXPECT_EQ(s.repeated, 0);
       }},
      {"without -M the same listing is one area",
       {"", Line("A.ZIP", "1", "01-05-94", "a"), "", "", Line("A.ZIP", "1", "01-05-94", "a")},
       false,
       {"skipped", "entry", "skipped", "skipped", "entry"},
       "empty line",
       [](const tools::PreviewSummary& s) {
         EXPECT_EQ(s.areaBreaks, 0);
         EXPECT_EQ(s.empty, 3);
         EXPECT_EQ(s.entries, 1);
         EXPECT_EQ(s.repeated, 1);
       }},
      {"continuation lines with nothing above, short lines, bad names",
       {More("nothing above"), "ABC", "LONGNAME1.TXT 1", Line("A.ZIP", "1", "01-05-94", "a"),
        More("more of A"), "NOTE.TXT;1", More("dropped after a bad name")},
       false,
       {"skipped", "skipped", "skipped", "entry", "more", "skipped", "skipped"},
       "too short: the line ends inside the name column",
       [](const tools::PreviewSummary& s) {
         EXPECT_EQ(s.dropped, 2);
         EXPECT_EQ(s.droppedAt, (std::vector<int32_t>{1, 7}));
         EXPECT_EQ(s.tooShort, 1);
         EXPECT_EQ(s.invalidName, 2);
         EXPECT_EQ(s.continuations, 1);
         EXPECT_EQ(s.lines, 7);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Preview p = Run(c.lines, c.multi);
    EXPECT_EQ(p.whats, c.whats) << p.out;
    EXPECT_NE(p.out.find(c.shown), std::string::npos) << p.out;
    c.check(p.summary);
  }
}

TEST_F(PreviewTest, SummaryOnlyShowsNoLinesAndNamesTheLinesToLookAt) {
  test_support::WriteFileBytes(
      "list.dir", "Filename         Size  Date      Description\r\n" +
                      Line("A.ZIP", "1", "01-05-94", "a") + "\r\n" + Line("a.zip", "1", "", "b") +
                      "\r\n");
  Preview p = RunPreview("list.dir", "1", false, true);
  EXPECT_EQ(p.out, "");
  std::string summary;
  for (const auto& l : tools::PreviewSummaryLines(p.summary)) summary += l + "\n";
  EXPECT_EQ(summary,
            "3 lines: 2 entries to store (3 file lines), 0 continuation lines, 0 area breaks, "
            "0 lines skipped.\n"
            "Names twice in one area (the later line overwrites): 1 (line 3).\n"
            "Descriptions cut after 10 lines: 0; cut at the type's width: 0.\n"
            "Dates that did not read as a date: 2 (lines 1, 3).\n"
            "Sizes that did not read as a size: 1 (line 1): 0 cut by the field's edge, 0 with a "
            "blank inside (stored as 0), 1 not a number (stored as 0).\n");
}

// ----- the fixture listings ----------------------------------------------------

using test_support::FixtureListing;

TEST_F(PreviewTest, EveryFixtureListingPreviewsTheEntryCountAnImportStores) {
  doorfiles::DirType commas = PcBoard(), dosform = doorfiles::NewDirType(),
                     column = doorfiles::NewDirType();
  commas.size() = {13, 9};
  dosform.description() = {14, 50};
  column.area() = {1, 3};
  column.file() = {5, 12};
  column.size() = {18, 8};
  column.date() = {28, 8};
  column.description() = {38, 45};
  WriteTypes({PcBoard(), commas, dosform, column});
  const struct {
    const char* file;
    int type;
    bool multi;
  } fixtures[] = {
      {"pcboard-utils.dir", 1, false}, {"pcboard-commas.dir", 2, false},
      {"dosform.bbs", 3, false},       {"multiarea.dir", 1, true},
      {"multiarea.dir", 1, false},     {"multiarea-col.dir", 4, true},
      {"multiarea-col.dir", 4, false}, {"nasty.dir", 1, false},
      {"big-utils.dir", 1, false},
  };
  std::vector<std::string> files;
  for (const auto& f : fixtures) files.push_back(f.file);
  std::string missing = test_support::MissingFixtures(files);
  if (!missing.empty()) GTEST_SKIP() << missing;
  const doorfiles::DirType types[] = {PcBoard(), commas, dosform, column};
  for (const auto& f : fixtures) {
    SCOPED_TRACE(std::string(f.file) + (f.multi ? " -M" : ""));
    Preview p = RunPreview(FixtureListing(f.file), std::to_string(f.type), f.multi, true);
    ::remove("KOR.DAT");
    ::remove("KOR.IX");
    auto r = kor_test::ImportInChild(FixtureListing(f.file), types[f.type - 1], 1, f.multi);
    ASSERT_TRUE(r.exited && r.code == 0) << r.out.substr(0, 500);
    std::vector<tools::CatalogueEntry> entries;
    EXPECT_TRUE(kor_test::CheckKor(&entries).empty());
    EXPECT_EQ(p.summary.entries, static_cast<int32_t>(entries.size()));
    EXPECT_EQ(p.summary.fileLines, kor_test::CountOf(r.out, ": Added") +
                                       kor_test::CountOf(r.out, ": Duplicate, Updated"));
  }
}

}  // namespace
