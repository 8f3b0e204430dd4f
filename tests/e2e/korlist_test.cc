// The catalogue tool beyond listing and checking, run as the built binary:
// machine-readable output read back by standard parsers, the listing
// preview, and the rebuild of a catalogue from its data file.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/e2e_support.h"
#include "support/fixtures.h"

namespace {

using e2e::CountOf;
using e2e::Korlist;
using e2e::Listmill;
using e2e::PcbLine;
using e2e::PcbMore;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

class KorlistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    e2e::WriteDirTypes(Path("LISTMILL.DAT"), {e2e::PcBoard()});
  }
  e2e::Result Import(const std::vector<std::string>& args) {
    return e2e::Run(dir_.path(), Listmill(), args);
  }
  e2e::Result Korlist(const std::vector<std::string>& args = {}) {
    return e2e::Run(dir_.path(), e2e::Korlist(), args);
  }
  std::string Path(const std::string& name) { return dir_.path() + "/" + name; }
  void RebuildAfterTheIndexWasDeleted(const std::string& listing);
  listmill_test::ScratchDir dir_;
};

// Entries whose texts need quoting and escaping in CSV and JSON, CP437
// letters and box characters, an empty line inside a description, and a
// second area.
std::string AwkwardListing() {
  return PcbLine("QUOTE.ZIP", 1234, "07-05-94", "says \"hello\", then goes") + "\r\n" +
         PcbMore("back\\slash and a\ttab") + "\r\n" +
         PcbLine("EWC120.ZIP", 25073, "12-15-10", "Utility \x84hnlich \x81" "ber \xB3\xC4\xD9") +
         "\r\n" + PcbLine("NODESC.TXT", 0, "01-01-00", "") + "\r\n" +
         PcbLine("GAP.ZIP", 7, "02-29-96", "first line") + "\r\n" +
         PcbMore(std::string(40, ' ')) + "\r\n" + PcbMore("after the empty line") + "\r\n";
}

// The plain listing's entries, one canonical line each:
// area|name|size|MM/DD/YY|line 1|line 2...
std::string PlainEntries(const std::string& out) {
  std::istringstream in(out);
  std::string line, result, current;
  while (std::getline(in, line)) {
    if (line.size() >= 42 && line.compare(0, 42, std::string(42, ' ')) == 0) {
      current += "|" + line.substr(42);
      continue;
    }
    if (!current.empty()) result += current + "\n";
    current.clear();
    if (line.find(" entries.") != std::string::npos) break;
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(' '));
      s.erase(s.find_last_not_of(' ') + 1);
      return s;
    };
    current = trim(line.substr(0, 5)) + "|" + trim(line.substr(7, 12)) + "|" +
              trim(line.substr(20, 10)) + "|" + line.substr(32, 8);
    if (line.size() > 42) current += "|" + line.substr(42);
  }
  return result;
}

// Reads korlist's CSV or JSON output back with Python's own csv and json
// modules and writes the same canonical lines.
std::string ParsedBack(const std::string& format, const std::string& file) {
  const char* script =
      "import csv, io, json, sys\n"
      "fmt, path = sys.argv[1], sys.argv[2]\n"
      "text = open(path, encoding='utf-8', newline='').read()\n"
      "def canon(area, name, size, date, lines):\n"
      "    d = date[5:7] + '/' + date[8:10] + '/' + date[2:4] if date else ''\n"
      "    return '|'.join([str(area), name, str(size), d] + list(lines))\n"
      "out = []\n"
      "if fmt == 'csv':\n"
      "    rows = list(csv.reader(io.StringIO(text, newline='')))\n"
      "    assert rows[0] == ['area', 'name', 'size', 'date', 'description'], rows[0]\n"
      "    for area, name, size, date, desc in rows[1:]:\n"
      "        out.append(canon(int(area), name, int(size), date, desc.split('\\n') if desc else []))\n"
      "else:\n"
      "    for o in json.loads(text):\n"
      "        assert sorted(o) == ['area', 'date', 'description', 'name', 'size'], o\n"
      "        out.append(canon(o['area'], o['name'], o['size'], o['date'], o['description']))\n"
      "sys.stdout.write(''.join(x + '\\n' for x in out))\n";
  WriteFileBytes(file + ".py", script);
  std::string cmd = "python3 " + file + ".py " + format + " " + file + " > " + file + ".txt";
  if (std::system(cmd.c_str()) != 0) return "python3 failed on " + format;
  return ReadFileBytes(file + ".txt");
}

TEST_F(KorlistTest, CsvAndJsonParseBackToTheEntriesOfThePlainListing) {
  WriteFileBytes(Path("awkward.dir"), AwkwardListing());
  ASSERT_EQ(Import({"awkward.dir", "1", "3"}).code, 0);
  WriteFileBytes(Path("second.dir"), PcbLine("QUOTE.ZIP", 9, "01-20-23", "other area") + "\r\n");
  ASSERT_EQ(Import({"second.dir", "1", "12"}).code, 0);

  auto plain = Korlist();
  ASSERT_EQ(plain.code, 0) << plain.out;
  const std::string expected = PlainEntries(plain.out);
  ASSERT_EQ(CountOf(expected, "\n"), 5) << expected;
  // CP437 reaches the output as UTF-8.
  EXPECT_NE(expected.find("Utility \u00e4hnlich \u00fcber \u2502\u2500\u2518"), std::string::npos)
      << expected;

  auto csv = Korlist({"--format", "csv"});
  ASSERT_EQ(csv.code, 0) << csv.out;
  WriteFileBytes(Path("out.csv"), csv.out);
  EXPECT_EQ(ParsedBack("csv", Path("out.csv")), expected) << csv.out;

  auto json = Korlist({"--format", "json"});
  ASSERT_EQ(json.code, 0) << json.out;
  WriteFileBytes(Path("out.json"), json.out);
  EXPECT_EQ(ParsedBack("json", Path("out.json")), expected) << json.out;
  EXPECT_NE(json.out.find("\"date\": \"1996-02-29\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"date\": \"1994-07-05\""), std::string::npos) << json.out;

  // One area only, and an empty catalogue area: still parseable.
  auto one = Korlist({"--format", "json", "--area", "12"});
  EXPECT_EQ(CountOf(one.out, "\"name\""), 1) << one.out;
  auto none = Korlist({"--format", "csv", "--area", "99"});
  EXPECT_EQ(none.out, "area,name,size,date,description\n");
  // The same bytes read as a Cyrillic code page.
  auto cyrillic = Korlist({"--format", "json", "--codepage", "CP866"});
  ASSERT_EQ(cyrillic.code, 0) << cyrillic.out;
  EXPECT_NE(cyrillic.out.find("Utility \u0414hnlich \u0411ber \u2502\u2500\u2518"),
            std::string::npos) << cyrillic.out;
  auto unknown = Korlist({"--codepage", "NO-SUCH-PAGE"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_NE(unknown.out.find("unknown code page NO-SUCH-PAGE"), std::string::npos) << unknown.out;
  EXPECT_EQ(Korlist({"--format", "xml"}).code, 2);
  EXPECT_EQ(Korlist({"--check", "--format", "csv"}).code, 2);
}

// ----- the rebuild ------------------------------------------------------------

// Imports the listing, deletes the index, rebuilds it: the catalogue lists
// as before, checks clean, and a second import finds every entry there.
void KorlistTest::RebuildAfterTheIndexWasDeleted(const std::string& listing) {
  ASSERT_EQ(Import({listing, "1", "1"}).code, 0);
  auto before = Korlist();
  ASSERT_EQ(before.code, 0) << before.out;
  ::remove(Path("KOR.IX").c_str());
  EXPECT_EQ(Korlist({"--check"}).code, 1);

  auto r = Korlist({"--rebuild"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find(" entries recovered\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  0 problems found\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Catalogue check after the rebuild: no problems found."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Korlist().out, before.out);
  auto c = Korlist({"--check"});
  EXPECT_EQ(c.code, 0) << c.out;
  EXPECT_FALSE(test_support::PathExists(Path("KOR.IXO")));
  // The import goes on where it left off.
  auto again = Import({listing, "1", "1"});
  EXPECT_EQ(CountOf(again.out, ": Added"), 0) << again.out.substr(0, 500);
  EXPECT_EQ(Korlist({"--check"}).code, 0);
}

TEST_F(KorlistTest, ACatalogueRebuiltAfterItsIndexWasDeletedListsAsBeforeAndChecksClean) {
  RebuildAfterTheIndexWasDeleted(LISTMILL_SOURCE_DIR "/examples/pcboard.dir");
}

TEST_F(KorlistTest, ARealWorldCatalogueRebuiltAfterItsIndexWasDeletedListsAsBefore) {
  std::string missing = test_support::MissingFixtures({"pcboard-utils.dir"});
  if (!missing.empty()) GTEST_SKIP() << missing;
  RebuildAfterTheIndexWasDeleted(test_support::FixtureListing("pcboard-utils.dir"));
}

TEST_F(KorlistTest, TheRebuildReportsWhatItFreedAndWorksInEveryNetworkMode) {
  std::string listing;
  for (int i = 0; i < 40; ++i)
    listing += PcbLine("F" + std::to_string(i) + ".ZIP", i, "07-05-94", "entry") + "\r\n" +
               PcbMore("more text") + "\r\n";
  WriteFileBytes(Path("files.dir"), listing);
  ASSERT_EQ(Import({"files.dir", "1", "2"}).code, 0);
  // Record 2 is the first entry: a name no file can have.
  std::string dat = ReadFileBytes(Path("KOR.DAT"));
  dat[2 * 128 + 5] = '*';
  WriteFileBytes(Path("KOR.DAT"), dat);
  WriteFileBytes(Path("KORBILD.DAT"), e2e::DoorConfig(2));
  auto r = Korlist({"--rebuild", dir_.path()});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("record 2 (area 2, no valid name): the name is not a valid file name; freed\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  39 entries recovered\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  1 problems found\n"), std::string::npos) << r.out;
  ::remove(Path("KORBILD.DAT").c_str());
  auto c = Korlist({"--check"});
  EXPECT_EQ(c.code, 0) << c.out;
  EXPECT_NE(c.out.find("(39 entries)"), std::string::npos) << c.out;
  // Nothing to rebuild, or a bad command line.
  ::remove(Path("KOR.DAT").c_str());
  EXPECT_EQ(Korlist({"--rebuild"}).code, 3);
  EXPECT_EQ(Korlist({"--rebuild", "--area", "3"}).code, 2);
}

}  // namespace
