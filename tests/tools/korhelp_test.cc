// The help tool: the text source, merging into a help file that other
// programs share, the refusal of continuation blocks that would show in an
// index, and the built korhelp on real files.
#include "tools/korhelp/helpfile.h"

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "support/files.h"

namespace {

using korhelp::Topic;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

TEST(KorhelpSource, TopicsTheirTextAndTheirLineEnds) {
  std::vector<Topic> topics;
  std::string error;
  ASSERT_TRUE(korhelp::ReadSource("a comment\n.topic First\nline one\n\n  indented \xc3\xa9\n\n\n"
                                  ".topic Second  \r\nonly\r\n",
                                  2, &topics, &error))
      << error;
  ASSERT_EQ(topics.size(), 2u);
  EXPECT_EQ(topics[0].program, 2);
  EXPECT_EQ(topics[0].name, "First");
  EXPECT_EQ(topics[0].text, "line one\r\r  indented \x82\r") << "UTF-8 to CP437, empty lines at the end dropped";
  EXPECT_EQ(topics[1].name, "Second");
  EXPECT_EQ(topics[1].text, "only\r");
}

TEST(KorhelpSource, RefusalsNameTheLine) {
  struct Case { std::string source; std::string message; } cases[] = {
      {"no topic at all\n", "no \".topic NAME\" line"},
      {".topic \n", "line 1: a topic name has 1 to 21 characters"},
      {".topic " + std::string(22, 'n') + "\n", "line 1: a topic name has 1 to 21 characters"},
      {".topic A\nx\n.topic a\n", "line 3: topic \"a\" is there twice"},
      {".topic A\n" + std::string(74, 'x') + "\n", "line 2: 74 characters; the help viewer shows 73"},
      {".topic A\n\tx\n", "line 2: a tab"},
      {".topic A\nok \xe4\xb8\x80\n", "line 2: column 4: a character that the help file's code page"},
      {".topic A\n" + [] {
         std::string s;
         for (int i = 0; i < 50; ++i) s += std::string(70, 'x') + "\n";
         return s;
       }(),
       "topic \"A\" has 3550 bytes of text; the help viewer shows at most 3047"},
  };
  for (const Case& c : cases) {
    std::vector<Topic> topics;
    std::string error;
    EXPECT_FALSE(korhelp::ReadSource(c.source, 2, &topics, &error)) << c.message;
    EXPECT_EQ(error.find(c.message), 0u) << error;
  }
}

// A topic as another tool of the door wrote it: its last block not filled up.
std::string Foreign(uint8_t program, const std::string& name, const std::string& text) {
  std::string b(25, '\0');
  b[0] = static_cast<char>(program);
  b[1] = static_cast<char>(name.size());
  b.replace(2, name.size(), name);
  b[23] = static_cast<char>(text.size() & 0xFF);
  b[24] = static_cast<char>(text.size() >> 8);
  return b + text;
}

TEST(KorhelpMerge, TheOtherProgramsTopicsStayByteForByte) {
  std::string one = Foreign(1, "KORBILD HELP", std::string(300, 'k') + "\r");
  one.resize(512, '\x01');  // whatever the other tool left in its last block
  std::string three = Foreign(3, "DOOR", "door\r");
  std::string file = one + Foreign(2, "OLD", "old\r") + std::string(256 - 29, '\0') + three;
  std::vector<Topic> existing, added;
  std::string error;
  ASSERT_TRUE(korhelp::ReadHelpFile(file, &existing, &error)) << error;
  ASSERT_EQ(existing.size(), 3u);
  ASSERT_TRUE(korhelp::ReadSource(".topic NEW\nnew\n", 2, &added, &error));
  auto merged = korhelp::Merge(existing, 2, added);
  ASSERT_TRUE(korhelp::CheckContinuations(merged, &error)) << error;
  std::string out = korhelp::Encode(merged);
  ASSERT_EQ(out.size(), 4u * 256);
  EXPECT_EQ(out.substr(0, 512), one) << "kept as it was";
  EXPECT_EQ(out.substr(512, three.size()), three);
  EXPECT_EQ(out.substr(768, 29), Foreign(2, "NEW", "new\r")) << "the program's old topic replaced";
  EXPECT_EQ(out.substr(768 + 29), std::string(256 - 29, '\0'));
  // A file whose text runs past its end is refused, not rewritten.
  EXPECT_FALSE(korhelp::ReadHelpFile(file.substr(0, 300), &existing, &error));
  EXPECT_NE(error.find("runs past the end"), std::string::npos) << error;
}

TEST(KorhelpMerge, AContinuationBlockBeginningWithAProgramNumberIsRefused) {
  // Byte 232 of a topic's text begins its second block. With a topic of
  // program 97 in the file, an "a" there would show in program 97's index.
  std::string text = std::string(231, 'x') + "after\r";
  std::vector<Topic> mine, theirs, merged;
  std::string error;
  ASSERT_TRUE(korhelp::ReadSource(".topic LONG\n" + text.substr(0, 60) + "\n" + text.substr(61, 60) + "\n" +
                                      text.substr(122, 60) + "\n" + text.substr(183, 48) + "a\n",
                                  2, &mine, &error))
      << error;
  ASSERT_EQ(mine[0].text.size(), 233u);
  ASSERT_EQ(mine[0].text[231], 'a');
  merged = korhelp::Merge({}, 2, mine);
  EXPECT_TRUE(korhelp::CheckContinuations(merged, &error)) << "no program 97 in the file";
  ASSERT_TRUE(korhelp::ReadHelpFile(Foreign(97, "OTHER", "o\r"), &theirs, &error));
  merged = korhelp::Merge(theirs, 2, mine);
  EXPECT_FALSE(korhelp::CheckContinuations(merged, &error));
  EXPECT_NE(error.find("block 2 of topic \"LONG\" would begin with the byte 97"), std::string::npos)
      << error;
  // So is a continuation that begins with the line end when a program 13 is
  // there, or with the program's own number.
  std::vector<Topic> own;
  ASSERT_TRUE(korhelp::ReadSource(".topic T\n" + std::string(70, 'y') + "\n" + std::string(70, 'y') +
                                      "\n" + std::string(70, 'y') + "\n" + std::string(18, 'y') + "\n",
                                  13, &own, &error));
  ASSERT_EQ(own[0].text[231], '\r');
  EXPECT_FALSE(korhelp::CheckContinuations(own, &error));
}

class KorhelpTool : public ::testing::Test {
 protected:
  std::string Korhelp() { return LISTMILL_BINARY_DIR "/korhelp"; }
  test_support::TempDir dir_{"lmkorhelp"};
};

TEST_F(KorhelpTool, PutsListsMergesAndRefuses) {
  WriteFileBytes(dir_ / "help.txt", ".topic LISTMILL HELP\nfirst\n.topic Keys\nkeys\n");
  auto r = e2e::Run(dir_.path(), Korhelp(), {"put", "KORVANE.HLP", "2", "help.txt"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "2 topics of program 2 put into KORVANE.HLP, 0 topics of other programs kept\n");
  EXPECT_EQ(ReadFileBytes(dir_ / "KORVANE.HLP").size(), 512u);
  // Another program's topics, then ours again: theirs stay.
  std::string theirs = Foreign(1, "KORBILD", "k\r");
  theirs.resize(256, '\0');
  WriteFileBytes(dir_ / "KORVANE.HLP", theirs + ReadFileBytes(dir_ / "KORVANE.HLP"));
  WriteFileBytes(dir_ / "help.txt", ".topic LISTMILL HELP\nsecond\n");
  r = e2e::Run(dir_.path(), Korhelp(), {"put", "KORVANE.HLP", "2", "help.txt"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(dir_ / "KORVANE.HLP").substr(0, 256), theirs);
  r = e2e::Run(dir_.path(), Korhelp(), {"list", "KORVANE.HLP"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out,
            "program  blocks  bytes  topic\n"
            "      1       1      2  KORBILD\n"
            "      2       1      7  LISTMILL HELP\n"
            "2 topics\n");
  // A refused source changes nothing.
  const std::string before = ReadFileBytes(dir_ / "KORVANE.HLP");
  WriteFileBytes(dir_ / "bad.txt", ".topic X\n" + std::string(80, 'x') + "\n");
  r = e2e::Run(dir_.path(), Korhelp(), {"put", "KORVANE.HLP", "2", "bad.txt"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "korhelp: bad.txt: line 2: 80 characters; the help viewer shows 73\n");
  EXPECT_EQ(ReadFileBytes(dir_ / "KORVANE.HLP"), before);
  EXPECT_FALSE(test_support::PathExists(dir_ / "KORVANE.HLP.NEW"));
  r = e2e::Run(dir_.path(), Korhelp(), {"put", "KORVANE.HLP", "0", "help.txt"});
  EXPECT_EQ(r.code, 2);
  r = e2e::Run(dir_.path(), Korhelp(), {});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out.find("usage: korhelp list HELPFILE"), 0u);
}

// A put cut off between removing the old file and moving the new one into
// place leaves only KORVANE.HLP.NEW, complete: the next put takes it as the
// help file, so the other programs' topics it holds are not lost.
TEST_F(KorhelpTool, APutCutOffBeforeItsMoveIsFinishedByTheNext) {
  std::string theirs = Foreign(1, "KORBILD", "k\r");
  theirs.resize(256, '\0');
  WriteFileBytes(dir_ / "KORVANE.HLP.NEW", theirs);
  WriteFileBytes(dir_ / "help.txt", ".topic LISTMILL HELP\nfirst\n");
  auto r = e2e::Run(dir_.path(), Korhelp(), {"put", "KORVANE.HLP", "2", "help.txt"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out,
            "korhelp: KORVANE.HLP.NEW, left by a put that was cut off, is taken as KORVANE.HLP\n"
            "1 topics of program 2 put into KORVANE.HLP, 1 topics of other programs kept\n");
  EXPECT_EQ(ReadFileBytes(dir_ / "KORVANE.HLP").substr(0, 256), theirs);
  EXPECT_FALSE(test_support::PathExists(dir_ / "KORVANE.HLP.NEW"));
}

}  // namespace
