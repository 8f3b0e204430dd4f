// End-to-end runs of the built listmill and korlist in temporary
// directories: import, re-import, multi-area listings, REMOVE, the run-time
// errors, damaged and busy catalogues, an interrupted import, and the
// real-world listings of the fixtures folder.
#include <gtest/gtest.h>

#include <fstream>

#include "base/exit_codes.h"
#include "e2e/e2e_support.h"
#include "support/fixtures.h"

namespace {

using e2e::CountOf;
using e2e::Korlist;
using e2e::Listmill;
using e2e::PcbLine;
using e2e::PcbMore;

using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    e2e::WriteDirTypes(dir_.path() + "/LISTMILL.DAT",
                       {e2e::PcBoard(),
                        e2e::Type("AREACOL", {5, 12}, {18, 8}, {28, 8}, {38, 45}, {1, 3})});
  }
  e2e::Result Import(const std::vector<std::string>& args) {
    return e2e::Run(dir_.path(), Listmill(), args);
  }
  e2e::Result List(const std::vector<std::string>& args = {}) {
    return e2e::Run(dir_.path(), Korlist(), args);
  }
  std::string Path(const std::string& name) { return dir_.path() + "/" + name; }

  listmill_test::ScratchDir dir_;
};

// Six entries, two with continuation lines.
std::string SmallListing() {
  return PcbLine("PKZ204G.EXE", 202574, "07-15-93", "PKZIP 2.04g - the file compression") + "\r\n" +
         PcbMore("utility, with PKUNZIP and ZIP2EXE") + "\r\n" +
         PcbMore("Shareware by PKWARE") + "\r\n" +
         PcbLine("ARJ241A.EXE", 237968, "02-10-94", "ARJ 2.41a archiver") + "\r\n" +
         PcbLine("lha213.exe", 44040, "05-20-93", "LHA 2.13") + "\r\n" +
         PcbLine("4DOS60.ZIP", 630000, "12-03-97", "4DOS 6.0 command shell") + "\r\n" +
         PcbMore("replaces COMMAND.COM") + "\r\n" +
         PcbLine("LIST93.ZIP", 98000, "06-06-94", "LIST file viewer") + "\r\n" +
         PcbLine("README.TXT", 1200, "01-05-94", "Read this first") + "\r\n";
}

TEST_F(E2eTest, FirstImportCreatesTheCatalogueAndKorlistShowsAndChecksIt) {
  WriteFileBytes(Path("files.dir"), SmallListing());
  auto r = Import({"files.dir", "1", "7"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(CountOf(r.out, ": Added\n"), 6) << r.out;
  EXPECT_TRUE(PathExists(Path("KOR.DAT")));
  EXPECT_TRUE(PathExists(Path("KOR.IX")));
  // The header record and six entries (PKZ204G takes two sections? no: its
  // 112-byte entry fits one): at least 7 records of 128 bytes.
  EXPECT_GE(e2e::SizeOf(Path("KOR.DAT")), 8 * 128);

  auto l = List();
  ASSERT_EQ(l.code, 0) << l.out;
  // A file line's description fills line 1; continuation lines go on from
  // line 2.
  EXPECT_NE(l.out.find("    7  4DOS60.ZIP       630000  12/03/97  4DOS 6.0 command shell\n" +
                       std::string(42, ' ') + "replaces COMMAND.COM\n"),
            std::string::npos)
      << l.out;
  EXPECT_NE(l.out.find("    7  LHA213.EXE        44040  05/20/93  LHA 2.13\n"), std::string::npos)
      << l.out;
  // The continuation lines are stored whole and shown once.
  EXPECT_EQ(CountOf(l.out, "Shareware by PKWARE"), 1) << l.out;
  EXPECT_NE(l.out.find("utility, with PKUNZIP"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("6 entries.\n"), std::string::npos);
  // Area and name order: 4DOS60 before ARJ241A before LHA213 ... README.
  EXPECT_LT(l.out.find("4DOS60.ZIP"), l.out.find("ARJ241A.EXE"));
  EXPECT_LT(l.out.find("PKZ204G.EXE"), l.out.find("README.TXT"));

  auto c = List({"--check"});
  EXPECT_EQ(c.code, 0) << c.out;
  EXPECT_NE(c.out.find("no problems found (6 entries)"), std::string::npos) << c.out;
  // Only one area, and a directory given on the command line.
  auto one = e2e::Run("/", Korlist(), {"--area", "8", dir_.path()});
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.out, "0 entries.\n");
}

TEST_F(E2eTest, ReimportUpdatesEachEntryAndBarelyGrowsTheDataFile) {
  WriteFileBytes(Path("files.dir"), SmallListing());
  ASSERT_EQ(Import({"files.dir", "1", "7"}).code, 0);
  int64_t before = e2e::SizeOf(Path("KOR.DAT"));
  auto r = Import({"files.dir", "1", "7"});
  EXPECT_EQ(CountOf(r.out, ": Duplicate, Updated\n"), 6) << r.out;
  EXPECT_EQ(CountOf(r.out, ": Added"), 0) << r.out;
  EXPECT_LE(e2e::SizeOf(Path("KOR.DAT")) - before, 4 * 128);
  auto c = List({"--check"});
  EXPECT_EQ(c.code, 0) << c.out;
  EXPECT_NE(c.out.find("(6 entries)"), std::string::npos) << c.out;
}

TEST_F(E2eTest, MultiAreaListingsAndTheAreaColumn) {
  std::string listing = PcbLine("A.ZIP", 1, "07-05-94", "first area") + "\n\n" +
                        PcbLine("B.ZIP", 2, "07-05-94", "second area") + "\n\n" +
                        PcbLine("A.ZIP", 3, "07-05-94", "third area") + "\n";
  WriteFileBytes(Path("multi.dir"), listing);
  auto r = Import({"multi.dir", "1", "20", "-m"});
  EXPECT_NE(r.out.find("Now importing into area: 21\n"), std::string::npos) << r.out;
  EXPECT_EQ(CountOf(r.out, ": Added"), 3);
  // Two areas in a column of their own: 1 = the command-line area.
  std::string col = "  1 C.ZIP            10  07-05-94  area column one\n"
                    "  3 D.ZIP            20  07-05-94  area column three\n";
  WriteFileBytes(Path("col.dir"), col);
  r = Import({"col.dir", "2", "30"});
  EXPECT_EQ(CountOf(r.out, ": Added"), 2) << r.out;
  auto l = List();
  EXPECT_NE(l.out.find("   20  A.ZIP"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("   21  B.ZIP"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("   22  A.ZIP"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("   30  C.ZIP"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("   32  D.ZIP"), std::string::npos) << l.out;
  EXPECT_EQ(List({"--check"}).code, 0);
}

TEST_F(E2eTest, RemoveAreaAndRemoveCdTakeExactlyTheirEntries) {
  // Areas 1 to 4 with the same six files each; KORAREAS.DAT puts areas 2 and
  // 4 on CD 9.
  for (const char* area : {"1", "2", "3", "4"}) {
    WriteFileBytes(Path("files.dir"), SmallListing());
    ASSERT_EQ(Import({"files.dir", "1", area}).code, 0);
  }
  std::string areas;
  for (uint8_t cd : {1, 9, 2, 9}) {
    std::string rec(444, '\0');
    rec[439] = static_cast<char>(cd);
    areas += rec;
  }
  WriteFileBytes(Path("KORAREAS.DAT"), areas);

  auto r = Import({"REMOVE", "AREA", "3"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(CountOf(r.out, "Deleted "), 6) << r.out;
  EXPECT_NE(r.out.find("Deleted README.TXT\n"), std::string::npos);
  r = Import({"remove", "cd", "9"});
  EXPECT_EQ(CountOf(r.out, "Deleted "), 12) << r.out;
  auto l = List();
  EXPECT_NE(l.out.find("6 entries.\n"), std::string::npos) << l.out;
  EXPECT_EQ(CountOf("\n" + l.out, "\n    1  "), 6) << l.out;
  auto c = List({"--check"});
  EXPECT_EQ(c.code, 0) << c.out;

  // A typo removes nothing.
  r = Import({"REMOVE", "CD", "x"});
  EXPECT_EQ(r.code, base::kExitAreaRefused);
  EXPECT_EQ(CountOf(r.out, "\n"), 1) << r.out;
  r = Import({"REMOVE", "AREA", "65536"});
  EXPECT_EQ(CountOf(r.out, "\n"), 1) << r.out;
  EXPECT_NE(List().out.find("6 entries.\n"), std::string::npos);
}

TEST_F(E2eTest, RunTimeErrorsOfTheDirectoryTypeLeaveNoCatalogueBehind) {
  WriteFileBytes(Path("files.dir"), SmallListing());
  struct Case {
    const char* typeNumber;
    bool removeTypes;
    int code;
    const char* line;
  } cases[] = {
      {"0", false, 100, "Runtime error 100 at LoadDirType.\n"},
      {"256", false, 100, "Runtime error 100 at LoadDirType.\n"},
      {"3", false, 100, "Runtime error 100 at LoadDirType.\n"},
      {"1", true, 2, "Runtime error 2 at LoadDirType.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typeNumber);
    std::string types = ReadFileBytes(Path("LISTMILL.DAT"));
    if (c.removeTypes) ::remove(Path("LISTMILL.DAT").c_str());
    auto r = Import({"files.dir", c.typeNumber, "1"});
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    // The type is read before the catalogue is opened: nothing was created.
    EXPECT_FALSE(PathExists(Path("KOR.DAT")));
    EXPECT_FALSE(PathExists(Path("KOR.IX")));
    WriteFileBytes(Path("LISTMILL.DAT"), types);
  }
}

TEST_F(E2eTest, ACorruptedKorbildDatStopsBeforeTheCatalogueIsTouched) {
  WriteFileBytes(Path("files.dir"), SmallListing());
  WriteFileBytes(Path("KORBILD.DAT"), std::string(921, '\0'));
  auto r = Import({"files.dir", "1", "1"});
  EXPECT_EQ(r.code, base::kExitDoorSetUp);
  EXPECT_NE(r.out.find("KORBILD.DAT has been corrupted, or is from an older version of\n"
                       "Korvane.  If this is a new version of Korvane run KORFIX which\n"
                       "came with your archive.\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(PathExists(Path("KOR.DAT")));
  EXPECT_NE(List().code, 0);
  // A good KORBILD.DAT naming another directory puts the catalogue there.
  ASSERT_EQ(::mkdir(Path("db").c_str(), 0755), 0);
  WriteFileBytes(Path("KORBILD.DAT"), test_support::DoorConfigBytes(0, "db\\"));
  r = Import({"files.dir", "1", "1"});
  EXPECT_EQ(CountOf(r.out, ": Added"), 6) << r.out;
  EXPECT_TRUE(PathExists(Path("db/KOR.DAT")));
  EXPECT_EQ(List({"--check"}).code, 0);
}

TEST_F(E2eTest, ACatalogueLeftModifiedIsRefusedByBothPrograms) {
  WriteFileBytes(Path("files.dir"), SmallListing());
  ASSERT_EQ(Import({"files.dir", "1", "1"}).code, 0);
  // What a run that died in the middle leaves: the modified flag set.
  std::string dat = ReadFileBytes(Path("KOR.DAT"));
  dat[20] = 1;
  WriteFileBytes(Path("KOR.DAT"), dat);
  auto r = Import({"files.dir", "1", "1"});
  EXPECT_EQ(r.code, base::kExitCatalogueDamaged);
  EXPECT_NE(r.out.find("BTree error #:  10010:  File defect, that can be corrected by rebuild\n"
                       "Unable to open file block.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(CountOf(r.out, "Added"), 0);
  auto l = List({"--check"});
  EXPECT_EQ(l.code, 1);
  EXPECT_NE(l.out.find("left modified"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("remove KOR.DAT and KOR.IX and import the listings again"),
            std::string::npos)
      << l.out;
  EXPECT_EQ(ReadFileBytes(Path("KOR.DAT")), dat);  // korlist never writes
}

TEST_F(E2eTest, KorlistCheckReportsACatalogueDamagedOnPurpose) {
  WriteFileBytes(Path("files.dir"), SmallListing());
  ASSERT_EQ(Import({"files.dir", "1", "1"}).code, 0);
  ASSERT_EQ(List({"--check"}).code, 0);
  // Record 2 is the first entry (record 1 is the header): change the first
  // letter of its name, so that its keys no longer fit it.
  std::string dat = ReadFileBytes(Path("KOR.DAT"));
  ASSERT_GT(dat.size(), 3u * 128);
  dat[2 * 128 + 5] = dat[2 * 128 + 5] == 'Z' ? 'Y' : 'Z';
  WriteFileBytes(Path("KOR.DAT"), dat);
  auto c = List({"--check"});
  EXPECT_EQ(c.code, 1) << c.out;
  EXPECT_NE(c.out.find("gives key"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("problems found."), std::string::npos) << c.out;
}

TEST_F(E2eTest, KorlistOnANetworkedDoorAsksForAStationNumber) {
  WriteFileBytes(Path("KORBILD.DAT"), e2e::DoorConfig(2));
  auto l = List();
  EXPECT_EQ(l.code, 2);
  EXPECT_EQ(CountOf(l.out, "\n"), 1) << l.out;
  EXPECT_NE(l.out.find("network mode 2"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("--station N"), std::string::npos) << l.out;
}

std::string NumberedLines(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i)
    s += PcbLine("F" + std::to_string(i) + ".ZIP", i, "07-05-94", "number " + std::to_string(i)) +
         "\n";
  return s;
}

// A long import, started in the background and caught in the middle: a
// listing far longer than the test needs, so the run is still going when
// the test acts.
class LongImport {
 public:
  explicit LongImport(const std::string& dir) {
    test_support::WriteFileBytes(dir + "/long.dir", NumberedLines(0, 100000));
    process_ = e2e::Start(dir, Listmill(), {"long.dir", "1", "4"});
  }
  bool Running() const { return waitpid(process_.pid, nullptr, WNOHANG) == 0; }
  const e2e::Process& process() const { return process_; }

 private:
  e2e::Process process_;
};

TEST_F(E2eTest, ASecondRunOnACatalogueInUseIsRefusedNotLetIn) {
  LongImport first(dir_.path());
  ASSERT_TRUE(e2e::WaitForOutput(first.process(), "F1000.ZIP   : Added"))
      << e2e::OutputSoFar(first.process()).substr(0, 1000);
  // Held in the middle of its import, with the catalogue open.
  kill(first.process().pid, SIGSTOP);

  WriteFileBytes(Path("other.dir"), SmallListing());
  auto second = Import({"other.dir", "1", "9"});
  auto removal = Import({"REMOVE", "AREA", "4"});
  auto busy = List();
  ASSERT_TRUE(first.Running());
  EXPECT_EQ(second.code, base::kExitCatalogueBusy);
  EXPECT_NE(second.out.find("Unable to open file block."), std::string::npos) << second.out;
  EXPECT_EQ(CountOf(second.out, "Added"), 0) << second.out;
  EXPECT_NE(removal.out.find("Unable to open file block."), std::string::npos) << removal.out;
  EXPECT_EQ(CountOf(removal.out, "Deleted"), 0) << removal.out;
  EXPECT_EQ(busy.code, 3) << busy.out;
  EXPECT_NE(busy.out.find("in use"), std::string::npos) << busy.out;

  kill(first.process().pid, SIGTERM);
  kill(first.process().pid, SIGCONT);
  auto r = e2e::Wait(first.process());
  EXPECT_EQ(r.code, 128 + SIGTERM);
  auto c = List({"--check"});
  EXPECT_EQ(c.code, 0) << c.out.substr(0, 2000);
  EXPECT_EQ(CountOf("\n" + List().out, "\n    9  "), 0);
}

TEST_F(E2eTest, AnImportInterruptedWithSigintLeavesACatalogueThatOpensAndChecksClean) {
  LongImport run(dir_.path());
  ASSERT_TRUE(e2e::WaitForOutput(run.process(), "F300.ZIP    : Added"));
  kill(run.process().pid, SIGINT);
  auto r = e2e::Wait(run.process());
  EXPECT_EQ(r.code, 128 + SIGINT) << r.out.substr(r.out.size() > 500 ? r.out.size() - 500 : 0);
  auto c = List({"--check"});
  EXPECT_EQ(c.code, 0) << c.out.substr(0, 2000);
  // Every entry reported as added is there, and the summary, the last lines,
  // says the run was stopped and counts them.
  int added = CountOf(r.out, ": Added");
  EXPECT_GE(added, 301);
  EXPECT_NE(r.out.find("Summary: import of long.dir ended early by signal 2; stored up to then\n"
                       "Summary: entries added: " +
                       std::to_string(added) + "\n"),
            std::string::npos)
      << r.out.substr(r.out.size() > 800 ? r.out.size() - 800 : 0);
  EXPECT_EQ(r.out.substr(r.out.size() - 24), "Summary: Isam errors: 0\n");
  EXPECT_NE(c.out.find("(" + std::to_string(added) + " entries)"), std::string::npos)
      << c.out.substr(0, 2000);
}

// ----- the real-world listings beside the checkout ---------------------------

struct Fixture {
  const char* file;
  doorfiles::DirType type;
  bool multiArea;
  int entries;
  int added;
  int duplicates;
};

TEST_F(E2eTest, RealWorldListingsGiveTheirDocumentedCounts) {
  using e2e::Type;
  const doorfiles::DirType pcb = e2e::PcBoard();
  const Fixture fixtures[] = {
      {"pcboard-utils.dir", pcb, false, 402, 402, 1},
      {"pcboard-commas.dir", Type("COMMAS", {1, 12}, {13, 9}, {24, 8}, {34, 45}, {0, 0}), false,
       300, 300, 0},
      {"dosform.bbs", Type("DOSFORM", {1, 12}, {0, 0}, {0, 0}, {14, 50}, {0, 0}), false, 274, 274,
       0},
      {"multiarea.dir", pcb, true, 90, 90, 1},
      {"multiarea.dir", pcb, false, 84, 84, 7},
      {"multiarea-col.dir", Type("AREACOL", {5, 12}, {18, 8}, {28, 8}, {38, 45}, {1, 3}), false,
       90, 90, 1},
      {"nasty.dir", pcb, false, 12, 12, 0},
      {"big-utils.dir", pcb, false, 3000, 3000, 0},
  };
  std::vector<std::string> files;
  for (const auto& f : fixtures) files.push_back(f.file);
  std::string missing = test_support::MissingFixtures(files);
  if (!missing.empty()) GTEST_SKIP() << missing;
  for (const auto& f : fixtures) {
    SCOPED_TRACE(std::string(f.file) + (f.multiArea ? " -M" : ""));
    std::string path = test_support::FixtureListing(f.file);
    ::remove(Path("KOR.DAT").c_str());
    ::remove(Path("KOR.IX").c_str());
    e2e::WriteDirTypes(Path("LISTMILL.DAT"), {f.type});
    std::vector<std::string> args = {path, "1", "10"};
    if (f.multiArea) args.push_back("-M");
    auto r = Import(args);
    ASSERT_EQ(r.code, 0) << r.out.substr(0, 2000);
    EXPECT_EQ(CountOf(r.out, ": Added\n"), f.added);
    EXPECT_EQ(CountOf(r.out, ": Duplicate, Updated\n"), f.duplicates);
    EXPECT_EQ(CountOf(r.out, "Isam Error"), 0);
    auto c = List({"--check"});
    EXPECT_EQ(c.code, 0) << c.out.substr(0, 2000);
    EXPECT_NE(c.out.find("(" + std::to_string(f.entries) + " entries)"), std::string::npos)
        << c.out.substr(0, 2000);
  }
}

}  // namespace
