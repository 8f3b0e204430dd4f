// kormake on a generated CD: its tree, the same tree as an ISO image, the
// listing and its import with the listing type, korlist's view of the
// catalogue, and the description cleaner and name rules on their own.
#include <gtest/gtest.h>

#include "tools/kormake/describe.h"
#include "tools/kormake/make.h"
#include "tools/kormake/kormake_support.h"
#include "support/pseudo_terminal.h"

namespace {

using kormake_test::Kormake;
using kormake_test::Member;
using kormake_test::WriteArchive;
using kormake_test::WriteFile;
using test_support::ReadFileBytes;

// The CD: archives with a FILE_ID.DIZ (with ANSI colours, a Ctrl-Z, a long
// line) and with a DESC.SDI, a DESCRIPT.ION and a FILES.BBS, names the
// catalogue cannot hold, a damaged archive, nested directories, an empty one.
void MakeCd(const std::string& cd) {
  for (const char* d : {"GAMES", "UTILS", "UTILS/DISK", "EMPTY"}) mkdir((cd + "/" + d).c_str(), 0755);
  WriteFile(cd + "/ROOT.TXT", "root\n");
  ASSERT_TRUE(WriteArchive(cd + "/GAMES/DOOM19.ZIP", ARCHIVE_FORMAT_ZIP,
                           {{"DOOM.EXE", std::string(3000, 'x')},
                            {"FILE_ID.DIZ", "DOOM v1.9 shareware\r\n\x1b[1;31mby id Software\x1b[0m\r\n"
                                            "\r\n\tThe first episode, a 3-D action game of great renown\r\n\x1a"
                                            "after the end"}}));
  ASSERT_TRUE(WriteArchive(cd + "/GAMES/QUAKE.7Z", ARCHIVE_FORMAT_7ZIP,
                           {{"QUAKE.EXE", "q"}, {"DESC.SDI", "Quake test (DESC.SDI)\n"}}));
  WriteFile(cd + "/GAMES/readme.txt", "read me\n");
  WriteFile(cd + "/GAMES/DESCRIPT.ION",
            "readme.txt Read this first\r\nDOOM19.ZIP not this: the DIZ comes first\r\n");
  WriteFile(cd + "/UTILS/PKZIP.EXE", "MZ");
  WriteFile(cd + "/UTILS/FILES.BBS", "PKZIP.EXE  The zip archiver 2.04g\r\n   | with many options\r\n");
  WriteFile(cd + "/UTILS/averyverylongname.txt", "long");
  WriteFile(cd + "/UTILS/bad+name.txt", "bad");
  std::string zip;
  {
    test_support::TempDir t;
    ASSERT_TRUE(WriteArchive(t / "a.zip", ARCHIVE_FORMAT_ZIP,
                             {{"FILE_ID.DIZ", std::string(2000, 'd')}, {"X.EXE", std::string(5000, 'y')}}));
    zip = ReadFileBytes(t / "a.zip");
  }
  WriteFile(cd + "/UTILS/DISK/BROKEN.ZIP", zip.substr(0, zip.size() / 2));
}

std::string Line(const std::string& head, std::vector<std::string> more = {}) {
  std::string s = head + "\r\n";
  for (const std::string& m : more) s += std::string(33, ' ') + m + "\r\n";
  return s;
}

std::string ExpectedListing(const std::string& cd) {
  const std::string brokenSize = std::to_string(ReadFileBytes(cd + "/UTILS/DISK/BROKEN.ZIP").size());
  const std::string doomSize = std::to_string(ReadFileBytes(cd + "/GAMES/DOOM19.ZIP").size());
  const std::string quakeSize = std::to_string(ReadFileBytes(cd + "/GAMES/QUAKE.7Z").size());
  auto pad = [](std::string s, size_t n) { return std::string(n - s.size(), ' ') + s; };
  return Line("ROOT.TXT              5 03-14-94") + "\r\n" +
         Line("DESCRIPT.ION         70 03-14-94") +
         Line("DOOM19.ZIP   " + pad(doomSize, 10) + " 03-14-94 DOOM v1.9 shareware",
              {"by id Software", "The first episode, a 3-D action game of",
               "great renown"}) +
         Line("QUAKE.7Z     " + pad(quakeSize, 10) + " 03-14-94 Quake test (DESC.SDI)") +
         Line("README.TXT            8 03-14-94 Read this first") + "\r\n" +
         Line("FILES.BBS            59 03-14-94") +
         Line("PKZIP.EXE             2 03-14-94 The zip archiver 2.04g", {"with many options"}) +
         "\r\n" + Line("BROKEN.ZIP   " + pad(brokenSize, 10) + " 03-14-94");
}

class KormakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    cd_ = dir_ / "cd";
    mkdir(cd_.c_str(), 0755);
    MakeCd(cd_);
  }
  e2e::Result Run(const std::vector<std::string>& args) {
    return e2e::Run(dir_.path(), Kormake(), args);
  }
  test_support::TempDir dir_{"kormake"};
  std::string cd_;
};

TEST_F(KormakeTest, TreeGivesTheListingItsImportAndKorlistShowWhatTheTreeSays) {
  e2e::WriteDirTypes(dir_ / "LISTMILL.DAT", {e2e::PcBoard()});
  e2e::Result r = Run({cd_, "--out", "CD.LST", "--areas", "5", "--add-type", "kormake"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(dir_ / "CD.LST"), ExpectedListing(cd_));
  EXPECT_NE(r.out.find("Added type 2 of LISTMILL.DAT reads this listing: listmill CD.LST 2 5 -M\n"),
            std::string::npos) << r.out;
  // Added once: the next run finds it.
  e2e::Result again = Run({cd_, "--out", "CD.LST", "--areas", "5", "--add-type", "OTHER"});
  EXPECT_NE(again.out.find("Type 2 of LISTMILL.DAT reads this listing"), std::string::npos) << again.out;
  const std::string types = ReadFileBytes(dir_ / "LISTMILL.DAT");
  ASSERT_EQ(types.size(), 2 * doorfiles::kDirTypeSize);
  doorfiles::DirType added;
  doorfiles::DecodeDirType(reinterpret_cast<const uint8_t*>(types.data()) + doorfiles::kDirTypeSize,
                           &added);
  EXPECT_EQ(added.name.str(), "KORMAKE");
  EXPECT_EQ(added.sampleLines[0].str(), "ROOT.TXT              5 03-14-94");
  // The area table, the skipped names with their paths, the damaged archive.
  EXPECT_NE(r.out.find("    5      1  .\n    6      4  GAMES\n    7      2  UTILS\n"
                       "    8      1  UTILS/DISK\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(cd_ + "/UTILS/averyverylongname.txt: skipped, the catalogue cannot hold "
                             "the name (longer than 8.3)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(cd_ + "/UTILS/bad+name.txt: skipped, the catalogue cannot hold the name "
                             "(a character a DOS name cannot have)"), std::string::npos) << r.out;
  EXPECT_EQ(e2e::CountOf(r.out, "BROKEN.ZIP: no description, damaged"), 1) << r.out;
  EXPECT_EQ(r.out.find("EMPTY"), std::string::npos);

  // Imported with the listing type into areas 5 to 8.
  e2e::Result imp = e2e::Run(dir_.path(), e2e::Listmill(), {"CD.LST", "2", "5", "-M"});
  ASSERT_EQ(imp.code, 0) << imp.out;
  EXPECT_EQ(e2e::CountOf(imp.out, ": Added"), 8) << imp.out;
  e2e::Result list = e2e::Run(dir_.path(), e2e::Korlist(), {});
  ASSERT_EQ(list.code, 0) << list.out;
  EXPECT_NE(list.out.find("    5  ROOT.TXT              5  03/14/94\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("    6  DOOM19.ZIP"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("DOOM v1.9 shareware\n" + std::string(42, ' ') +
                          "by id Software The first episode, a 3-D\n" + std::string(42, ' ') +
                          "action game of great renown\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("    6  QUAKE.7Z"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("    6  README.TXT            8  03/14/94  Read this first\n"), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("    7  PKZIP.EXE             2  03/14/94  The zip archiver 2.04g\n" +
                          std::string(42, ' ') + "with many options\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("    8  BROKEN.ZIP"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("8 entries."), std::string::npos) << list.out;
  EXPECT_EQ(e2e::Run(dir_.path(), e2e::Korlist(), {"--check"}).code, 0);
}

TEST_F(KormakeTest, OneAreaSaysWhichNameTwoDirectoriesShareAndWritesToStandardOutput) {
  WriteFile(cd_ + "/UTILS/DISK/ROOT.TXT", "again");
  e2e::Result r = Run({cd_});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find(cd_ + "/UTILS/DISK/ROOT.TXT: skipped, the catalogue takes it for " + cd_ +
                       "/ROOT.TXT, in the one area (give --areas)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\r\n\r\n"), std::string::npos) << "no area breaks";
  EXPECT_NE(r.out.find("8 entries"), std::string::npos) << r.out;
}

TEST(KormakeClean, DescriptionsAreCleanedWrappedAndCut) {
  struct Case { std::string raw; std::vector<std::string> lines; } cases[] = {
      {"", {}},
      {"  plain  \r\n", {"plain"}},
      {"a\x1b[1;33;40mb\x1b" "c\x07" "d\x7f" "e", {"abde"}},
      {"one\n\n\r\ntwo\rthree", {"one", "two", "three"}},
      {"x\ty", {"x       y"}},
      {"stop\x1ahere", {"stop"}},
      {"\xb0\xb1\xb2 CP437 \x81", {"\xb0\xb1\xb2 CP437 \x81"}},
      {std::string(45, 'w'), {std::string(39, 'w'), std::string(6, 'w')}},
      {"aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii", {"aaaa bbbb cccc dddd eeee ffff gggg hhhh", "iiii"}},
      {std::string(30, '\n') + "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
  };
  for (const Case& c : cases) EXPECT_EQ(kormake::CleanDescription(c.raw), c.lines) << c.raw;
}

TEST(KormakeClean, NamesTheCatalogueHoldsAndWhy) {
  struct Case { const char* name; const char* held; const char* why; } cases[] = {
      {"readme.txt", "README.TXT", ""},     {"README", "README.", ""},
      {"A~1.Z", "A~1.Z", ""},               {"LONGNAME1.TXT", "", "longer than 8.3"},
      {"NAME.TEXT", "", "longer than 8.3"}, {"A.B.C", "", "more than one dot"},
      {".profile", "", "no name before the dot"},
      {"MY FILE.TXT", "", "a character a DOS name cannot have"},
      {"caf\xc3\xa9.txt", "", "a character a DOS name cannot have"},
      {"A[1].TXT", "", "a character a DOS name cannot have"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(kormake::CatalogueName(c.name, &why), c.held) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
}

TEST(KormakeClean, DescriptIonAndFilesBbsEntries) {
  auto d = kormake::ParseDescriptIon(
      "a.zip first\r\n\"long name.txt\" quoted\r\nmulti.txt one\\ntwo\x04\xc2\r\na.zip second\r\n");
  EXPECT_EQ(d["A.ZIP"], "first");
  EXPECT_EQ(d["LONG NAME.TXT"], "quoted");
  EXPECT_EQ(d["MULTI.TXT"], "one\ntwo");
  auto f = kormake::ParseFilesBbs("---- a heading ----\r\nA.ZIP   The A\r\n   | more of A\r\n"
                                  "+ not a file line\r\n  orphan\r\nB.ZIP\tThe B\r\n");
  EXPECT_EQ(f["A.ZIP"], "The A\nmore of A");
  EXPECT_EQ(f["B.ZIP"], "The B");
  EXPECT_EQ(f.count("ORPHAN"), 0u);
}

}  // namespace

namespace {

TEST_F(KormakeTest, ImageOfTheTreeGivesTheSameListing) {
  // Names kept as the tree has them (multidot, lowercase and "+" too), so
  // that the primary names are the tree's; Rock Ridge and Joliet as well.
  ASSERT_TRUE(kormake_test::WriteImage(
      dir_ / "cd.iso", cd_,
      "iso-level=4,rockridge,joliet"));
  e2e::Result r = Run({dir_ / "cd.iso", "--out", "ISO.LST", "--areas", "5"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(dir_ / "ISO.LST"), ExpectedListing(cd_));
  EXPECT_NE(r.out.find(dir_ / "cd.iso:UTILS/averyverylongname.txt: skipped, the catalogue cannot "
                              "hold the name (longer than 8.3)"), std::string::npos) << r.out;
  EXPECT_EQ(e2e::CountOf(r.out, "BROKEN.ZIP: no description, damaged"), 1) << r.out;
}

TEST_F(KormakeTest, ImageNamesAreItsPrimaryOnesAndItsLongNamesAreReported) {
  ASSERT_TRUE(kormake_test::WriteImage(dir_ / "cd.iso", cd_, "iso-level=1,rockridge,joliet"));
  e2e::Result r = Run({dir_ / "cd.iso", "--out", "ISO.LST"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string listing = ReadFileBytes(dir_ / "ISO.LST");
  EXPECT_NE(listing.find("README.TXT            8 03-14-94 Read this first\r\n"), std::string::npos)
      << listing;
  EXPECT_NE(r.out.find(":UTILS/AVERYVER.TXT: listed by its ISO 9660 name; its Rock Ridge or "
                       "Joliet name is \"averyverylongname.txt\""), std::string::npos) << r.out;
  EXPECT_NE(listing.find("AVERYVER.TXT"), std::string::npos) << listing;
}

}  // namespace

namespace {

// Runs kormake on a pseudo-terminal of its own and returns all it wrote there.
std::string OnTerminal(const std::string& dir, const std::vector<std::string>& args) {
  test_support::PtyChild child([&] {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    const std::string program = Kormake();
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  });
  std::string drawn;
  child.Wait(&drawn);
  return drawn;
}

TEST_F(KormakeTest, ProgressShowsOnATerminalOnly) {
  const std::string term = OnTerminal(dir_.path(), {cd_, "--out", "CD.LST"});
  EXPECT_NE(term.find("\r10 of 10 files"), std::string::npos) << term;
  EXPECT_NE(term.find("8 entries written to CD.LST"), std::string::npos) << term;
  e2e::Result r = Run({cd_, "--out", "CD.LST"});
  EXPECT_EQ(r.out.find(" of 10 files"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
}

}  // namespace
