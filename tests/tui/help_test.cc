// The help viewer over help files built here block by block: finding a
// topic, paging, the index and its order, and the messages.
#include "tui/help.h"

#include <unistd.h>

#include "driver/test_support.h"
#include "driver/util/run_state.h"
#include "support/files.h"
#include "support/manual_clock.h"
#include "tui/prompt.h"
#include "tui/tui_support.h"

namespace {

using namespace tui_test;

std::string Lines(int n, const std::string& prefix = "line ") {
  std::string s;
  for (int i = 1; i <= n; ++i) s += prefix + std::to_string(i) + "\r";
  return s;
}

class HelpTest : public TuiTest {
 protected:
  void SetUp() override {
    TuiTest::SetUp();
    driver::HelpFileName = "KORVANE.HLP";
    tui::StatusText = "@70  @74F1@70 Help  the list";
  }
  void TearDown() override { TuiTest::TearDown(); }
  void Write(const std::vector<Topic>& topics) {
    test_support::WriteFileBytes("KORVANE.HLP", HelpFile(topics));
  }
  listmill_test::ScratchDir dir_;
};

TEST_F(HelpTest, ATopicIsPagedEighteenLinesAtATime) {
  Write({{1, "OTHER", Lines(3)}, {2, "LISTMILL HELP", Lines(40)}});
  Keys({Char(' '), Char(' '), Char(' ')});
  tui::ShowHelp(2, "listmill help", false);  // found whatever the letter case
  ASSERT_EQ(Waits().size(), 3u);
  const Picture& first = Waits()[0];
  EXPECT_EQ(uint8_t(first.cells[2][1].ch), 0xD5) << "the box from column 2, row 3";
  EXPECT_EQ(uint8_t(first.cells[21][76].ch), 0xBE) << "to column 77, row 22";
  EXPECT_EQ(first.Row(3, 33, 47), " LISTMILL HELP ");
  EXPECT_EQ(first.Attr(3, 33), 0x4B);
  EXPECT_EQ(first.Row(4, 4, 76), "line 1" + std::string(67, ' '));
  EXPECT_EQ(first.Attr(4, 4), 0x4F);
  EXPECT_EQ(first.Row(21, 4, 10), "line 18");
  EXPECT_EQ(first.Row(22, 27, 55), " Press ANY key to continue.. ");
  EXPECT_EQ(first.Row(25, 1, 20), "  F1 Help Index  ESC");
  EXPECT_EQ(Waits()[1].Row(4, 4, 10), "line 19");
  EXPECT_EQ(Waits()[1].Row(21, 4, 10), "line 36");
  const Picture& last = Waits()[2];
  EXPECT_EQ(last.Row(7, 4, 10), "line 40");
  for (int r = 8; r <= 21; ++r) EXPECT_EQ(last.Row(r, 4, 76), std::string(73, ' ')) << r;
  // The list's key help is back, the box gone, no command left over.
  EXPECT_EQ(Row(25, 1, 27), "  F1 Help  the list" + std::string(8, ' '));
  EXPECT_EQ(Row(4), std::string(80, '.'));
  EXPECT_EQ(driver::LastCommand, 0);
}

TEST_F(HelpTest, TextAcrossBlocksLongLinesAndALastLineWithoutItsEnd) {
  // 231 bytes fill the first block exactly; 232 need a second, and the
  // topic after begins a block later.
  std::string fits = std::string(229, 'a') + "\r" + "\r";
  std::string spills = std::string(100, 'b') + "\r" + std::string(130, 'c') + "\r";
  ASSERT_EQ(fits.size(), 231u);
  ASSERT_EQ(spills.size(), 232u);
  std::string ragged = std::string(90, 'd') + "\r" + "no end";
  Write({{2, "FITS", fits}, {2, "SPILLS", spills}, {2, "RAGGED", ragged}, {2, "AFTER", "x\r"}});
  EXPECT_EQ(test_support::ReadFileBytes("KORVANE.HLP").size(), 5u * 256);
  Keys({Char(' ')});
  tui::ShowHelp(2, "SPILLS", false);
  EXPECT_EQ(Waits()[0].Row(4, 4, 76), std::string(73, 'b'));
  EXPECT_EQ(Waits()[0].Row(5, 4, 76), std::string(73, 'c'));
  Waits().clear();
  Keys({Char(' ')});
  tui::ShowHelp(2, "RAGGED", false);
  EXPECT_EQ(Waits()[0].Row(4, 4, 77), std::string(73, 'd') + "\xB3") << "90 characters show 73";
  EXPECT_EQ(Waits()[0].Row(5, 4, 76), std::string(73, ' ')) << "no line without its 0Dh";
  Waits().clear();
  Keys({Char(' ')});
  tui::ShowHelp(2, "AFTER", false);
  EXPECT_EQ(Waits()[0].Row(4, 4, 4), "x");
}

TEST_F(HelpTest, EscLeavesAtOnceAndF1GoesToTheIndex) {
  Write({{2, "LISTMILL HELP", Lines(40)}, {2, "Column editor", "cols\r"}});
  Keys({kEsc});
  tui::ShowHelp(2, "LISTMILL HELP", false);
  EXPECT_EQ(Waits().size(), 1u) << "Esc at the end of the first page leaves the help";
  EXPECT_EQ(tui::SavedScreenCount, 0);
  Waits().clear();
  Keys({kF1, kEnter, Char(' '), kEsc});
  tui::ShowHelp(2, "LISTMILL HELP", false);
  ASSERT_EQ(Waits().size(), 4u);
  const Picture& index = Waits()[1];
  // Two topics: a box 26 wide and 6 high from column 27, row 10; the title on
  // its top edge.
  EXPECT_EQ(uint8_t(index.cells[9][26].ch), 0xD5);
  EXPECT_EQ(uint8_t(index.cells[14][51].ch), 0xBE);
  EXPECT_EQ(index.Row(10, 34, 45), " Help Index ");
  EXPECT_EQ(index.Attr(10, 34), 0x2F);
  EXPECT_EQ(index.Attr(11, 30), 0x3F);
  EXPECT_EQ(index.Row(12, 29, 50), "Column editor         ");
  EXPECT_EQ(index.Attr(12, 29), 0x1E) << "the bar";
  EXPECT_EQ(index.Row(13, 29, 41), "LISTMILL HELP");
  EXPECT_EQ(index.Attr(13, 29), 0x30);
  EXPECT_EQ(index.Row(25, 1, 20), "  ENTER Select Topic");
  EXPECT_EQ(Waits()[2].Row(4, 4, 7), "cols") << "Enter shows the topic under the bar";
  EXPECT_EQ(Waits()[3].Row(25, 1, 20), "  ENTER Select Topic") << "back in the index";
  EXPECT_EQ(tui::SavedScreenCount, 0);
  EXPECT_EQ(Row(25, 1, 19), "  F1 Help  the list");
  EXPECT_EQ(driver::LastCommand, 0);
}

TEST_F(HelpTest, TheIndexIsInByteOrderAndScrolls) {
  std::vector<Topic> topics = {{2, "apple", "a\r"}, {2, "Zebra", "z\r"}, {1, "Other", "o\r"},
                               {2, "Middle", "m\r"}};
  Write(topics);
  Keys({kEsc});
  tui::ShowHelp(2, "", false);  // no topic: the index
  const Picture& three = Waits()[0];
  // Capital Z comes before small a; three topics: a box of 26 x 7, 3 rows.
  EXPECT_EQ(uint8_t(three.cells[9][26].ch), 0xD5);
  EXPECT_EQ(uint8_t(three.cells[15][26].ch), 0xD4);
  EXPECT_EQ(three.Row(12, 29, 34), "Middle");
  EXPECT_EQ(three.Row(13, 29, 33), "Zebra");
  EXPECT_EQ(three.Row(14, 29, 33), "apple");
  // 25 topics: 26 x 14 with 10 rows, scrolling.
  std::vector<Topic> many;
  for (int i = 25; i >= 1; --i) many.push_back({2, "T" + std::string(i < 10 ? "0" : "") + std::to_string(i), "t\r"});
  Write(many);
  Waits().clear();
  Keys({kPgDn, kPgDn, kPgDn, kEsc});
  tui::ShowHelp(2, "", false);
  const Picture& top = Waits()[0];
  EXPECT_EQ(uint8_t(top.cells[5][26].ch), 0xD5) << "rows 6 to 19";
  EXPECT_EQ(uint8_t(top.cells[18][26].ch), 0xD4);
  EXPECT_EQ(top.Row(8, 29, 31), "T01");
  EXPECT_EQ(top.Row(17, 29, 31), "T10");
  const Picture& end = Waits()[3];
  EXPECT_EQ(end.Row(8, 29, 31), "T16");
  EXPECT_EQ(end.Row(17, 29, 31), "T25");
  EXPECT_EQ(end.Attr(17, 29), 0x1E);
}

// The message of an error box, noted while it counts down.
std::string g_message;
class MessageClock : public platform::ManualClock {
 public:
  void SleepMs(uint32_t ms) override {
    g_message = TakePicture().Row(13);
    ManualClock::SleepMs(ms);
  }
};

TEST_F(HelpTest, MessagesForAMissingFileAndAProgramWithoutTopics) {
  MessageClock clock;
  platform::SetClock(&clock);
  g_message.clear();
  tui::ShowHelp(2, "LISTMILL HELP", false);
  EXPECT_NE(g_message.find("\xB3 KORVANE.HLP doesn't exist. \xB3"), std::string::npos) << g_message;
  Write({{1, "ONE", "x\r"}, {3, "THREE", "y\r"}});
  g_message.clear();
  tui::ShowHelp(2, "LISTMILL HELP", false);
  EXPECT_NE(g_message.find("\xB3 No topics found for specified program! \xB3"), std::string::npos)
      << g_message;
  platform::SetClock(&clock_);
  EXPECT_EQ(tui::SavedScreenCount, 0);
}

TEST_F(HelpTest, ContinuationBlocksAreReadAsHeadersToo) {
  // A continuation block that begins with the byte 2 shows in program 2's
  // index (the help tool refuses to write such a file).
  std::string text = std::string(231, 'a') + "\x02" "\x05GHOST" + std::string(50, 'b') + "\r";
  Write({{2, "REAL", text}});
  Keys({kEsc});
  tui::ShowHelp(2, "", false);
  EXPECT_EQ(Waits()[0].Row(12, 29, 33), "GHOST");
  EXPECT_EQ(Waits()[0].Row(13, 29, 32), "REAL");
}

}  // namespace
