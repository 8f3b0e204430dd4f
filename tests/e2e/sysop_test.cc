// What a sysop's scripts rely on, run on the built listmill: the exit code,
// the one line and the files left behind for each way a command line can go
// wrong, and the summary at the end of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/exit_codes.h"
#include "e2e/e2e_support.h"

namespace {

using e2e::CountOf;
using e2e::PcbLine;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

class SysopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    e2e::WriteDirTypes(Path("LISTMILL.DAT"), {e2e::PcBoard()});
  }
  e2e::Result Run(const std::vector<std::string>& args) {
    return e2e::Run(dir_.path(), e2e::Listmill(), args);
  }
  std::string Path(const std::string& name) { return dir_.path() + "/" + name; }
  listmill_test::ScratchDir dir_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The lines of the run's summary, which must be the last lines of its output.
std::vector<std::string> SummaryOf(const std::string& out) {
  std::vector<std::string> lines = Lines(out), summary;
  size_t i = lines.size();
  while (i > 0 && lines[i - 1].rfind("Summary: ", 0) == 0) --i;
  summary.assign(lines.begin() + static_cast<long>(i), lines.end());
  EXPECT_EQ(CountOf(out, "Summary: "), static_cast<int>(summary.size())) << "not last: " << out;
  return summary;
}

TEST_F(SysopTest, EveryRunThatDidNotDoItsJobEndsWithItsCodeAndItsLine) {
  WriteFileBytes(Path("files.dir"), PcbLine("A.ZIP", 100, "07-05-94", "one") + "\r\n");
  const std::string types = ReadFileBytes(Path("LISTMILL.DAT"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool withTypes;
    int code;
    std::string line;
    bool catalogue;  // KOR.DAT and KOR.IX are there afterwards
  } cases[] = {
      {"typo in the listing", {"files.dri", "1", "1"}, true, base::kExitNoListing,
       "Filename not found.", false},
      {"area not a number", {"files.dir", "1", "abc"}, true, base::kExitAreaRefused,
       "Not an area number (0-65535): \"abc\"; nothing imported.", false},
      {"area too large", {"files.dir", "1", "65536"}, true, base::kExitAreaRefused,
       "Not an area number (0-65535): \"65536\"; nothing imported.", false},
      {"type and area swapped", {"files.dir", "226", "1"}, true, 100,
       "Runtime error 100 at LoadDirType.", false},
      {"missing type", {"files.dir", "2", "1"}, true, 100, "Runtime error 100 at LoadDirType.",
       false},
      {"wrong directory", {"files.dir", "1", "1"}, false, 2, "Runtime error 2 at LoadDirType.",
       false},
      {"too few arguments", {"files.dir", "1"}, true, base::kExitUsage,
       "USAGE: LISTMILL <FileName> <DirTypeNum> <AreaToImport> [Switches]", false},
      {"REMOVE of no area", {"REMOVE", "AREA", "x"}, true, base::kExitAreaRefused,
       "Not an area number (0-65535): \"x\"; nothing removed.", false},
      {"too small a terminal (none)", {"CONFIG"}, true, base::kExitConfigCannotStart,
       "LISTMILL CONFIG needs a terminal of 80 x 25 or more", false},
      {"done", {"files.dir", "1", "1"}, true, base::kExitDone, "A.ZIP       : Added", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"KOR.DAT", "KOR.IX", "KOR.DIA", "KO$.LCK"}) ::remove(Path(f).c_str());
    if (c.withTypes)
      WriteFileBytes(Path("LISTMILL.DAT"), types);
    else
      ::remove(Path("LISTMILL.DAT").c_str());
    auto r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_EQ(Lines(r.out).empty() ? "" : Lines(r.out)[0].substr(0, c.line.size()), c.line)
        << r.out;
    EXPECT_EQ(PathExists(Path("KOR.DAT")), c.catalogue);
    EXPECT_EQ(PathExists(Path("KOR.IX")), c.catalogue);
    EXPECT_EQ(PathExists(Path("LISTMILL.DAT")), c.withTypes) << "CONFIG made none";
  }

  // A damaged catalogue (left modified by a run that died): refused, left as
  // it is, and the summary says the run ended early.
  WriteFileBytes(Path("LISTMILL.DAT"), types);
  std::string dat = ReadFileBytes(Path("KOR.DAT"));
  dat[20] = 1;
  WriteFileBytes(Path("KOR.DAT"), dat);
  auto r = Run({"files.dir", "1", "1"});
  EXPECT_EQ(r.code, base::kExitCatalogueDamaged) << r.out;
  EXPECT_NE(r.out.find("BTree error #:  10010:  File defect, that can be corrected by rebuild\n"
                       "Unable to open file block.\n"),
            std::string::npos)
      << r.out;
  auto summary = SummaryOf(r.out);
  ASSERT_FALSE(summary.empty()) << r.out;
  EXPECT_EQ(summary[0], "Summary: import of files.dir ended early by the error above; stored up to then");
  EXPECT_EQ(ReadFileBytes(Path("KOR.DAT")), dat);
}

TEST_F(SysopTest, AnAreaColumnOrAnAreaBreakPastTheLastAreaEndsTheRunBeforeTheEntry) {
  e2e::WriteDirTypes(Path("LISTMILL.DAT"),
                     {e2e::PcBoard(), e2e::Type("AREACOL", {5, 12}, {18, 8}, {28, 8}, {38, 45}, {1, 3})});
  auto line = [](int area, const char* name) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%3d %-12s %8d  %-8s  %s\r\n", area, name, 100, "07-05-94",
                  "text");
    return std::string(buf);
  };
  WriteFileBytes(Path("cols.dir"), line(1, "A.ZIP") + line(3, "B.ZIP") + line(1, "C.ZIP"));
  auto r = Run({"cols.dir", "2", "65534"});
  EXPECT_EQ(r.code, base::kExitAreaRefused) << r.out;
  EXPECT_NE(r.out.find("Area 65536 of line 2 is outside the areas an entry can hold (0-65535); "
                       "import ended.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(CountOf(r.out, ": Added"), 1) << r.out;
  EXPECT_EQ(SummaryOf(r.out)[1], "Summary: entries added: 1");

  WriteFileBytes(Path("multi.dir"), PcbLine("D.ZIP", 1, "07-05-94", "d") + "\r\n\r\n" +
                                        PcbLine("E.ZIP", 1, "07-05-94", "e") + "\r\n\r\n" +
                                        PcbLine("F.ZIP", 1, "07-05-94", "f") + "\r\n");
  r = Run({"multi.dir", "1", "65534", "-M"});
  EXPECT_EQ(r.code, base::kExitAreaRefused) << r.out;
  EXPECT_NE(r.out.find("Area 65536 of line 5 is outside"), std::string::npos) << r.out;
  EXPECT_EQ(CountOf(r.out, ": Added"), 2) << r.out;
  auto l = e2e::Run(dir_.path(), e2e::Korlist(), {"--check"});
  EXPECT_EQ(l.code, 0) << l.out;
  EXPECT_NE(l.out.find("(3 entries)"), std::string::npos) << l.out;  // none wrapped to area 0
}

TEST_F(SysopTest, TheSummaryCountsWhatWasStoredAndWhatWasNotTakenAsItStands) {
  std::string listing =
      "  Files of area 1\r\n" +                                               // 1 skipped
      PcbLine("A.ZIP", 100, "07-05-94", "first") + "\r\n" +                  // 2 added
      "B.ZIP            6.9K  07-05-94  size in K\r\n" +                      // 3 size
      PcbLine("C.ZIP", 300, "19940705", "no separators") + "\r\n" +          // 4 date
      " " + PcbLine("D.ZIP", 400, "07-05-94", "one column right") + "\r\n" +  // 5 skipped, moved
      PcbLine("E.ZIP", 500, "07-05-94",
              "a description that runs past the end of its column, lost") + "\r\n" +  // 6 cut
      "ABCDEFGHIJKL     600  07-05-94  no file name\r\n" +                    // 7 skipped
      PcbLine("A.ZIP", 700, "07-05-94", "again") + "\r\n";                    // 8 updated
  WriteFileBytes(Path("files.dir"), listing);
  auto r = Run({"files.dir", "1", "1"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(SummaryOf(r.out),
            (std::vector<std::string>{
                "Summary: import of files.dir complete",
                "Summary: entries added: 4",
                "Summary: entries updated: 1",
                "Summary: lines skipped: 3 (lines 1, 5, 7)",
                "Summary: skipped lines that read as entries with the File column moved 1 to 3 "
                "columns: 1 (see korlist --preview)",
                "Summary: descriptions cut: 1 (line 6)",
                "Summary: sizes that did not read as a size: 1 (line 3)",
                "Summary: dates that did not read as a date: 1 (line 4)",
                "Summary: Isam errors: 0",
            }))
      << r.out;

  r = Run({"REMOVE", "AREA", "1"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(SummaryOf(r.out), (std::vector<std::string>{"Summary: removal of area 1 complete",
                                                        "Summary: entries deleted: 4",
                                                        "Summary: Isam errors: 0"}))
      << r.out;
  r = Run({"REMOVE", "AREA", "1", "KORBILD"});  // fixed screen places: no summary
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(CountOf(r.out, "Summary: "), 0) << r.out;
}

}  // namespace

namespace {

TEST_F(SysopTest, DuplicatesListsTheNamesOfSeveralAreasComparingNamesNotKeys) {
  // "A{B.ZIP" and "A`B.ZIP" pack to the same name key ("{" and "`" both
  // give code 0): in two areas, but two names, so no duplicate.
  WriteFileBytes(Path("cd1.dir"), PcbLine("A{B.ZIP", 1, "07-05-94", "one") + "\r\n" +
                                      PcbLine("BOTH.ZIP", 1000, "07-05-94", "first CD") + "\r\n" +
                                      PcbLine("ONE.ZIP", 1, "07-05-94", "one") + "\r\n");
  WriteFileBytes(Path("cd2.dir"), PcbLine("A`B.ZIP", 2, "07-05-94", "two") + "\r\n" +
                                      PcbLine("BOTH.ZIP", 2000, "08-06-95", "second CD") + "\r\n" +
                                      PcbLine("TWO.ZIP", 2, "07-05-94", "two") + "\r\n");
  ASSERT_EQ(Run({"cd1.dir", "1", "1"}).code, 0);
  auto korlist = [&] { return e2e::Run(dir_.path(), e2e::Korlist(), {"--duplicates"}); };
  auto none = korlist();
  EXPECT_EQ(none.code, 0) << none.out;
  EXPECT_EQ(none.out, "0 names in more than one area.\n");
  ASSERT_EQ(Run({"cd2.dir", "1", "2"}).code, 0);
  auto found = korlist();
  EXPECT_EQ(found.code, 1) << found.out;
  EXPECT_EQ(found.out,
            "BOTH.ZIP in 2 areas:\n"
            "    1  BOTH.ZIP           1000  07/05/94  first CD\n"
            "    2  BOTH.ZIP           2000  08/06/95  second CD\n"
            "1 names in more than one area.\n");
}

}  // namespace
