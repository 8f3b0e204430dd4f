// LISTMILL CONFIG in a real terminal: tmux sessions of 80 x 25 with
// TERM=xterm-256color, tmux-256color, screen-256color and linux, keys sent
// as tmux sends them, the screen compared with the expected CP437 glyphs
// and colours.
// Skipped only when tmux cannot be run at all (the setup script installs it).
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/e2e_support.h"
#include "e2e/tmux_support.h"

namespace {

using e2e::PaneCell;
using e2e::Tmux;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

const std::string kSource = LISTMILL_SOURCE_DIR;

// The colours a PC attribute shows in: bright foregrounds as colours 8-15
// where the terminal type has 16 or more, as bold where it has 8.
struct Shown {
  int fg, bg;
  bool bold;
};
Shown Expect(uint8_t attr, const std::string& term) {
  static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int fg = attr & 15, bg = (attr >> 4) & 7;
  if (term == "linux") return {ansi[fg & 7], ansi[bg], fg >= 8};
  return {ansi[fg & 7] + (fg >= 8 ? 8 : 0), ansi[bg], false};
}

// Checks the cell (row, col counted from 1) for its glyph and colours.
void ExpectCell(const std::vector<std::vector<PaneCell>>& cells, int row, int col,
                const std::string& glyph, uint8_t attr, const std::string& term,
                const std::string& what) {
  ASSERT_GE(cells.size(), static_cast<size_t>(row)) << what;
  const PaneCell& c = cells[static_cast<size_t>(row - 1)][static_cast<size_t>(col - 1)];
  Shown want = Expect(attr, term);
  EXPECT_EQ(c.glyph, glyph) << what << " (" << row << "," << col << ") on " << term;
  EXPECT_EQ(c.bg, want.bg) << what << " background on " << term;
  if (glyph != " ") {  // a blank shows no foreground
    EXPECT_EQ(c.fg, want.fg) << what << " foreground on " << term;
    EXPECT_EQ(c.bold, want.bold) << what << " bold on " << term;
  }
}

class TmuxTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!e2e::TmuxAvailable()) GTEST_SKIP() << "tmux cannot be run here";
    ASSERT_FALSE(dir_.path().empty());
    WriteFileBytes(dir_.path() + "/pcboard.dir", ReadFileBytes(kSource + "/examples/pcboard.dir"));
  }
  std::string Config() { return e2e::Listmill() + " CONFIG; echo EXIT=$?"; }
  listmill_test::ScratchDir dir_;
};

TEST_P(TmuxTest, ATypeDescribedOnScreenImportsTheListing) {
  const std::string term = GetParam();
  Tmux t(dir_.path(), 80, 25, term);
  ASSERT_TRUE(t.ok());
  t.Line(Config());
  ASSERT_TRUE(t.WaitFor("Empty!")) << t.Screen();
  auto list = t.Cells();
  ExpectCell(list, 1, 29, "L", 0x70, term, "the title");
  ExpectCell(list, 2, 1, "\u2592", 0x07, term, "the backdrop");
  ExpectCell(list, 3, 31, "\u2552", 0x1A, term, "the list box");
  ExpectCell(list, 3, 48, "\u2555", 0x1A, term, "its corner");
  ExpectCell(list, 12, 31, "\u2558", 0x1A, term, "its corner");
  ExpectCell(list, 12, 48, "\u255B", 0x1A, term, "its corner");
  ExpectCell(list, 4, 31, "\u2502", 0x1A, term, "its side");
  ExpectCell(list, 13, 33, "\u2592", 0x08, term, "the shadow");
  ExpectCell(list, 7, 49, "\u2592", 0x08, term, "the shadow");
  ExpectCell(list, 7, 37, "E", 0x1C, term, "Empty!");
  ExpectCell(list, 25, 3, "F", 0x74, term, "the key help");
  ExpectCell(list, 25, 6, "H", 0x70, term, "the key help");

  t.Key("IC");
  ASSERT_TRUE(t.WaitFor("Enter Text File Name:")) << t.Screen();
  t.Line("pcboard.dir");
  ASSERT_TRUE(t.WaitFor("Enter Name To Identify With:")) << t.Screen();
  t.Line("pcboard");
  ASSERT_TRUE(t.WaitFor("Next Arrow Head")) << t.Screen();
  // Size, Date and Description from the pick list, each the first absent one.
  for (const char* field : {"Size", "Date", "Description"}) {
    t.Key("IC");
    ASSERT_TRUE(t.WaitFor(std::string("\u2502 ") + field)) << t.Screen();
    t.Key("Enter");
    ASSERT_TRUE(t.WaitFor(std::string(" ") + field + " ")) << t.Screen();
  }
  // Size 13 -> 14, Date 21 -> 24, Description 29 -> 34 and 17 -> 45 wide.
  t.Keys({"Tab", "Tab", "Right"});
  t.Keys({"Tab", "Tab", "Right", "Right", "Right"});
  t.Keys({"Tab", "Tab", "Right", "Right", "Right", "Right", "Right", "Tab"});
  for (int i = 0; i < 28; ++i) t.Key("Right");
  // The view follows the right end: it stays in view column 71, its head
  // marked in screen column 74.
  ASSERT_TRUE(t.WaitForAt(10, 74, "\u25BA")) << t.Screen();
  auto editor = t.Cells();
  ExpectCell(editor, 3, 2, "\u2552", 0x1A, term, "the editor's box");
  // The view has followed the right end 7 columns: the sample lines too.
  ExpectCell(editor, 4, 4, ".", 0x1F, term, "a sample line from its column 8");
  ExpectCell(editor, 4, 5, "Z", 0x1F, term, "a sample line");
  ExpectCell(editor, 10, 74, "\u25BA", 0x4E, term, "the selected head");
  ExpectCell(editor, 10, 73, "\u2550", 0x1A, term, "the arrow, cut at screen column 73");
  ExpectCell(editor, 10, 75, " ", 0x1E, term, "nothing beyond");
  ExpectCell(editor, 11, 73, "7", 0x1F, term, "the last column of Description, cut to the view");
  t.Keys({"Home"});
  t.Key("F10");
  ASSERT_TRUE(t.WaitFor(" 1) PCBOARD")) << t.Screen();
  auto saved = t.Cells();
  ExpectCell(saved, 4, 34, "1", 0x1E, term, "the number");
  ExpectCell(saved, 4, 37, "P", 0x70, term, "the highlighted name");
  t.Escape();
  ASSERT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();

  // The type is the PCBoard layout of the example, byte for byte: File 1/12,
  // Size 14/8, Date 24/8, Description 34/45 and the listing's first six lines.
  EXPECT_EQ(ReadFileBytes(dir_.path() + "/LISTMILL.DAT"),
            ReadFileBytes(kSource + "/examples/LISTMILL.DAT"));
  auto r = e2e::Run(dir_.path(), e2e::Listmill(), {"pcboard.dir", "1", "1"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(e2e::CountOf(r.out, ": Added\n"), 12) << r.out;
  auto k = e2e::Run(dir_.path(), e2e::Korlist(), {});
  EXPECT_EQ(k.code, 0) << k.out;
  EXPECT_NE(k.out.find("MILLDOC.ZIP"), std::string::npos) << k.out;
  EXPECT_NE(k.out.find("48213"), std::string::npos) << k.out;
  EXPECT_NE(k.out.find("LISTMILL user notes and examples for"), std::string::npos) << k.out;
  auto c = e2e::Run(dir_.path(), e2e::Korlist(), {"--check"});
  EXPECT_EQ(c.code, 0) << c.out;
  EXPECT_NE(c.out.find("(12 entries)"), std::string::npos) << c.out;
}

TEST_P(TmuxTest, F1ShowsTheHelpAndItsIndex) {
  const std::string term = GetParam();
  WriteFileBytes(dir_.path() + "/KORVANE.HLP", ReadFileBytes(kSource + "/examples/KORVANE.HLP"));
  Tmux t(dir_.path(), 80, 25, term);
  ASSERT_TRUE(t.ok());
  t.Line(Config());
  ASSERT_TRUE(t.WaitFor("Empty!")) << t.Screen();
  t.Key("F1");
  ASSERT_TRUE(t.WaitFor(" LISTMILL HELP ")) << t.Screen();
  ASSERT_TRUE(t.WaitFor("Press ANY key to continue")) << t.Screen();
  auto help = t.Cells();
  ExpectCell(help, 3, 2, "\u2552", 0x4E, term, "the help box");
  ExpectCell(help, 4, 4, "L", 0x4F, term, "the text");
  const PaneCell& prompt = help[21][28];
  EXPECT_TRUE(prompt.blink) << "the prompt blinks";
  t.Key("F1");
  ASSERT_TRUE(t.WaitFor(" Help Index ")) << t.Screen();
  ASSERT_TRUE(t.WaitFor("The column editor")) << t.Screen();
  t.Keys({"End", "Up", "Enter"});
  ASSERT_TRUE(t.WaitFor(" The column editor ")) << t.Screen();
  t.Escape();
  ASSERT_TRUE(t.WaitFor("ENTER Edit Rec")) << t.Screen();
  t.Escape();
  ASSERT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
  // The console is given back on every terminal: nothing of the screens is
  // left (the Linux console has no alternate screen; it is cleared), and the
  // shell goes on at the top.
  const std::string screen = t.Screen();
  EXPECT_EQ(screen.find("Listmill Configuration"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("\u2592"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("ENTER Edit Rec"), std::string::npos) << screen;
  EXPECT_LT(e2e::CountOf(screen.substr(0, screen.find("EXIT=0")), "\n"), 3) << screen;
}

INSTANTIATE_TEST_SUITE_P(Terminals, TmuxTest,
                         ::testing::Values("xterm-256color", "tmux-256color", "screen-256color",
                                           "linux"),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           std::string n = p.param;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

class TmuxFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::TmuxAvailable()) GTEST_SKIP() << "tmux cannot be run here";
    WriteFileBytes(dir_.path() + "/pcboard.dir", ReadFileBytes(kSource + "/examples/pcboard.dir"));
    e2e::WriteDirTypes(dir_.path() + "/LISTMILL.DAT",
                       {e2e::Type("ALPHA", {1, 12}, {14, 8}, {0, 0}, {0, 0}, {0, 0}),
                        e2e::Type("BRAVO", {1, 12}, {14, 8}, {24, 8}, {0, 0}, {0, 0}),
                        e2e::Type("CHARLIE", {1, 12}, {0, 0}, {0, 0}, {34, 45}, {0, 0})});
    dat_ = ReadFileBytes(dir_.path() + "/LISTMILL.DAT");
  }
  std::string Dat() { return ReadFileBytes(dir_.path() + "/LISTMILL.DAT"); }
  std::string Config() { return e2e::Listmill() + " CONFIG; echo EXIT=$?"; }
  listmill_test::ScratchDir dir_;
  std::string dat_;
};

TEST_F(TmuxFlows, DelWithYRenumbersTheTypesBehind) {
  Tmux t(dir_.path(), 80, 25, "xterm-256color");
  ASSERT_TRUE(t.ok());
  t.Line(Config());
  ASSERT_TRUE(t.WaitFor(" 3) CHARLIE")) << t.Screen();
  t.Keys({"Down", "DC"});
  ASSERT_TRUE(t.WaitFor("Delete \"BRAVO\" ?")) << t.Screen();
  ASSERT_TRUE(t.WaitFor(" Y or N ")) << t.Screen();
  t.Type("y");
  ASSERT_TRUE(t.WaitFor(" 2) CHARLIE")) << t.Screen();
  t.Escape();
  ASSERT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
  EXPECT_EQ(Dat(), dat_.substr(0, 508) + dat_.substr(1016, 508));
  EXPECT_FALSE(PathExists(dir_.path() + "/LISTMILL.OLD"));
}

TEST_F(TmuxFlows, EscInEachPromptLeavesTheFileAsItWas) {
  Tmux t(dir_.path(), 80, 25, "tmux-256color");
  ASSERT_TRUE(t.ok());
  t.Line(Config());
  ASSERT_TRUE(t.WaitFor(" 3) CHARLIE")) << t.Screen();
  // The file-name prompt.
  t.Key("IC");
  ASSERT_TRUE(t.WaitFor("Enter Text File Name:")) << t.Screen();
  t.Type("pcb");
  t.Escape();
  // The name prompt.
  t.Key("IC");
  ASSERT_TRUE(t.WaitFor("Enter Text File Name:")) << t.Screen();
  t.Line("pcboard.dir");
  ASSERT_TRUE(t.WaitFor("Enter Name To Identify With:")) << t.Screen();
  t.Type("new");
  t.Escape();
  // The column editor of a new type, and of an existing one.
  t.Key("IC");
  ASSERT_TRUE(t.WaitFor("Enter Text File Name:")) << t.Screen();
  t.Line("pcboard.dir");
  ASSERT_TRUE(t.WaitFor("Enter Name To Identify With:")) << t.Screen();
  t.Line("new");
  ASSERT_TRUE(t.WaitFor("Next Arrow Head")) << t.Screen();
  t.Keys({"Right", "IC"});
  ASSERT_TRUE(t.WaitFor("\u2502 Size")) << t.Screen();
  t.Key("Enter");
  t.Escape();
  ASSERT_TRUE(t.WaitFor("ENTER Edit Rec")) << t.Screen();
  t.Key("Enter");
  ASSERT_TRUE(t.WaitFor("Next Arrow Head")) << t.Screen();
  t.Keys({"Right", "Right"});
  t.Escape();
  ASSERT_TRUE(t.WaitFor("ENTER Edit Rec")) << t.Screen();
  // The question of Del: N, then Esc.
  t.Key("DC");
  ASSERT_TRUE(t.WaitFor(" Y or N ")) << t.Screen();
  t.Type("n");
  t.Key("DC");
  ASSERT_TRUE(t.WaitFor(" Y or N ")) << t.Screen();
  t.Escape();
  ASSERT_TRUE(t.WaitFor(" 3) CHARLIE")) << t.Screen();
  EXPECT_EQ(t.Screen().find("4)"), std::string::npos) << t.Screen();
  t.Escape();
  ASSERT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
  EXPECT_EQ(Dat(), dat_) << "byte for byte as it was";
}

TEST_F(TmuxFlows, AListmillOldLeftByACutOffDeleteIsPutBack) {
  WriteFileBytes(dir_.path() + "/LISTMILL.OLD", dat_);
  WriteFileBytes(dir_.path() + "/LISTMILL.DAT", dat_.substr(0, 508));
  Tmux t(dir_.path(), 80, 25, "linux");
  ASSERT_TRUE(t.ok());
  t.Line(Config());
  ASSERT_TRUE(t.WaitFor("A delete was cut off: LISTMILL.OLD is put back as LISTMILL.DAT"))
      << t.Screen();
  ASSERT_TRUE(t.WaitFor(" 3) CHARLIE")) << t.Screen();
  t.Escape();
  ASSERT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
  EXPECT_EQ(Dat(), dat_);
  EXPECT_FALSE(PathExists(dir_.path() + "/LISTMILL.OLD"));
}

TEST_F(TmuxFlows, ATerminalOf79x24GetsOneClearLine) {
  test_support::TempDir empty("lmtmux");
  Tmux t(empty.path(), 79, 24, "xterm-256color");
  ASSERT_TRUE(t.ok());
  t.Line(Config());
  ASSERT_TRUE(t.WaitFor("EXIT=69")) << t.Screen();
  EXPECT_NE(t.Screen().find("LISTMILL CONFIG needs a terminal of 80 x 25 or more; this one is 79 x 24."),
            std::string::npos)
      << t.Screen();
  EXPECT_FALSE(PathExists(empty.path() + "/LISTMILL.DAT")) << "nothing touched";
}

TEST_F(TmuxFlows, AResizeRepaintsAndTooSmallShowsANotice) {
  Tmux t(dir_.path(), 80, 25, "xterm-256color");
  ASSERT_TRUE(t.ok());
  t.Line(Config());
  ASSERT_TRUE(t.WaitFor(" 3) CHARLIE")) << t.Screen();
  t.Command({"resize-window", "-t", "main", "-x", "70", "-y", "20"});
  ASSERT_TRUE(t.WaitFor("LISTMILL needs a terminal of 80 x 25 or more; this one is now 70 x 20."))
      << t.Screen();
  t.Command({"resize-window", "-t", "main", "-x", "100", "-y", "30"});
  ASSERT_TRUE(t.WaitFor(" 3) CHARLIE")) << t.Screen();
  EXPECT_NE(t.Screen().find("Listmill Configuration"), std::string::npos);
  auto cells = t.Cells();
  EXPECT_EQ(cells[2][30].glyph, "\u2552") << "every cell drawn again";
  t.Escape();
  ASSERT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
}

TEST_F(TmuxFlows, SigtermWhileConfigIsOpenLeavesASaneTerminal) {
  Tmux t(dir_.path(), 80, 25, "xterm-256color");
  ASSERT_TRUE(t.ok());
  t.Line(Config());
  ASSERT_TRUE(t.WaitFor(" 3) CHARLIE")) << t.Screen();
  t.Key("IC");
  ASSERT_TRUE(t.WaitFor("Enter Text File Name:")) << t.Screen();
  pid_t pid = t.Foreground();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(t.WaitFor("EXIT=143")) << t.Screen();
  EXPECT_EQ(t.Screen().find("Listmill Configuration"), std::string::npos)
      << "the normal screen is back";
  EXPECT_TRUE(t.WaitFor("EXIT=143\n$")) << "the shell's prompt: " << t.Screen();
  // The marker is computed by the shell, so the typed command line itself
  // never matches it before stty has written its file.
  t.Line("stty -a > stty.txt; echo STTY-$((40+2))");
  ASSERT_TRUE(t.WaitFor("STTY-42")) << t.Screen();
  std::string stty = ReadFileBytes(dir_.path() + "/stty.txt");
  std::vector<std::string> words;
  std::string word;
  for (char c : stty + " ") {
    if (c == ' ' || c == '\n' || c == ';') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  auto has = [&](const std::string& w) {
    return std::find(words.begin(), words.end(), w) != words.end();
  };
  for (const char* flag : {"icanon", "echo", "ixon", "icrnl", "isig", "iexten", "opost", "onlcr"})
    EXPECT_TRUE(has(flag)) << flag << " in " << stty;
  EXPECT_EQ(Dat(), dat_) << "LISTMILL.DAT intact";
}

}  // namespace
