// The column marker editor, in the test process: the arrows and sample
// lines cell by cell, the keys, and the table of arrow moves.
#include "editor/column_editor.h"

#include "doorfiles/door_state.h"
#include "driver/test_support.h"
#include "support/files.h"
#include "support/manual_clock.h"
#include "tui/prompt.h"
#include "tui/tui_support.h"
#include "tui/window.h"

namespace {

using namespace tui_test;
using doorfiles::CurrentDirType;
using doorfiles::FieldPos;

class ColumnEditorTest : public TuiTest {
 protected:
  void SetUp() override {
    TuiTest::SetUp();
    CurrentDirType = doorfiles::NewDirType();
    std::string sample;
    for (int i = 1; i <= 15; ++i) sample += "sample line " + std::to_string(i) + "\r\n";
    test_support::WriteFileBytes("SAMPLE.DIR", sample);
  }
  listmill_test::ScratchDir dir_;
};

TEST_F(ColumnEditorTest, ANewTypeStartsWithTheFileArrowAndTheSampleLines) {
  Keys({kF10});
  EXPECT_TRUE(editor::ColumnEditor(true, "SAMPLE.DIR"));
  EXPECT_EQ(driver::LastCommand, 0);
  const Picture& p = Waits()[0];
  // The box: columns 2 to 76, rows 3 to 12.
  EXPECT_EQ(uint8_t(p.cells[2][1].ch), 0xD5);
  EXPECT_EQ(uint8_t(p.cells[11][75].ch), 0xBE);
  EXPECT_EQ(p.Attr(3, 2), 0x1A);
  for (int i = 1; i <= 6; ++i) {
    std::string want = "sample line " + std::to_string(i);
    EXPECT_EQ(p.Row(3 + i, 4, 73), want + std::string(70 - want.size(), ' '));
    EXPECT_EQ(p.Attr(3 + i, 4), 0x1F);
  }
  // The arrow from screen column 4 to 15, its label in 7 to 12, the left
  // head marked; 1 under its left end, 12 under its right end.
  EXPECT_EQ(p.Row(10, 4, 16), "\x11\xCD\xCD File \xCD\xCD\x10 ");
  EXPECT_EQ(p.Attr(10, 4), 0x4E);
  EXPECT_EQ(p.Attr(10, 5), 0x1A);
  EXPECT_EQ(p.Attr(10, 7), 0x1F);
  EXPECT_EQ(p.Attr(10, 15), 0x1A);
  EXPECT_EQ(p.Attr(10, 16), 0x1E);
  EXPECT_EQ(p.Row(11, 4, 16), "1         12 ");
  EXPECT_EQ(p.Attr(11, 4), 0x1F);
  EXPECT_EQ(p.Attr(11, 14), 0x1F);
  EXPECT_EQ(p.Row(25, 1, 20), "  F1 Help  INS Add A");
  EXPECT_EQ(CurrentDirType.sampleLines[0].str(), "sample line 1");
  EXPECT_EQ(CurrentDirType.sampleLines[5].str(), "sample line 6");
  EXPECT_EQ(tui::SavedScreenCount, 0) << "the box is closed";
}

TEST_F(ColumnEditorTest, TheSampleLinesScrollThroughTheFile) {
  Keys({kPgDn, kPgDn, kPgDn, kHome, kDown, kUp, kUp, kPgUp, kEsc});
  EXPECT_FALSE(editor::ColumnEditor(true, "SAMPLE.DIR"));
  EXPECT_EQ(Waits()[2].Row(4, 4, 18), "sample line 13 ") << "PgDn twice: lines 13 to 18";
  EXPECT_EQ(Waits()[2].Row(6, 4, 18), "sample line 15 ");
  EXPECT_EQ(Waits()[2].Row(7, 4, 73), std::string(70, ' ')) << "past the end: blank";
  EXPECT_EQ(Waits()[3].Row(4, 4, 73), std::string(70, ' '));
  EXPECT_EQ(Waits()[4].Row(4, 4, 17), "sample line 1 ") << "Home";
  EXPECT_EQ(Waits()[5].Row(4, 4, 17), "sample line 2 ") << "Down";
  EXPECT_EQ(Waits()[6].Row(4, 4, 17), "sample line 1 ") << "Up";
  EXPECT_EQ(Waits()[7].Row(4, 4, 17), "sample line 1 ") << "not above the first line";
  EXPECT_EQ(Waits()[8].Row(4, 4, 17), "sample line 1 ");
}

TEST_F(ColumnEditorTest, AnExistingTypeShowsItsStoredLines) {
  CurrentDirType.sampleLines[0] = "stored one";
  CurrentDirType.sampleLines[2] = "stored three";
  Keys({kDown, kPgDn, Char('D')});
  EXPECT_TRUE(editor::ColumnEditor(false, "")) << "the plain D ends like F10";
  for (const Picture& p : Waits()) {
    EXPECT_EQ(p.Row(4, 4, 13), "stored one");
    EXPECT_EQ(p.Row(6, 4, 15), "stored three");
  }
  EXPECT_EQ(CurrentDirType.sampleLines[0].str(), "stored one");
}

TEST_F(ColumnEditorTest, TabAddAndDeleteArrows) {
  // Ins on File alone: the pick list offers Size, Date, Description, Area;
  // Description (third) goes behind File at its least width.
  Keys({kTab, kTab, kIns, kDown, kDown, kEnter, kIns, kEnter, kTab, kTab, kTab, kTab});
  Keys({kIns, kEsc, kF10});
  EXPECT_TRUE(editor::ColumnEditor(true, "SAMPLE.DIR"));
  EXPECT_EQ(Waits()[1].Attr(10, 15), 0x4E) << "Tab: the right head of File";
  EXPECT_EQ(Waits()[2].Attr(10, 4), 0x4E) << "Tab again: the left head of File itself";
  EXPECT_EQ(Waits()[3].Row(11, 34, 45), "Size        ") << "the pick list";
  EXPECT_EQ(Waits()[3].Row(14, 34, 45), "Area        ");
  EXPECT_EQ(CurrentDirType.description().start, 13);
  EXPECT_EQ(CurrentDirType.description().width, 17);
  // Then Size (the first absent one) behind File, the nearest lower field.
  EXPECT_EQ(CurrentDirType.size().start, 13);
  EXPECT_EQ(CurrentDirType.size().width, 8);
  EXPECT_EQ(Waits()[6].Attr(10, 4), 0x4E) << "adding leaves the selection where it was";
  // Tab over File's right head, Size, Description and back to File.
  EXPECT_EQ(Waits()[9].Attr(10, 15), 0x4E);
  EXPECT_EQ(Waits()[10].Attr(10, 16), 0x4E) << "the left head of Size";
  EXPECT_EQ(Waits()[11].Attr(10, 23), 0x4E) << "its right head";
  EXPECT_EQ(Waits()[12].Attr(10, 16), 0x4E) << "the left head of Description";
  EXPECT_EQ(CurrentDirType.date().width, 0) << "Esc in the pick list adds nothing";

  // Del on File refuses; Del on Area removes it and selects File's left head.
  CurrentDirType = doorfiles::NewDirType();
  CurrentDirType.area() = {20, 3};
  Script().clear();
  Waits().clear();
  Keys({kDel, kTab, kTab, kDel, kF10});
  EXPECT_TRUE(editor::ColumnEditor(false, ""));
  EXPECT_EQ(CurrentDirType.file().width, 12);
  EXPECT_EQ(Waits()[1].Row(10, 4, 6), "\x11\xCD\xCD") << "File stays";
  EXPECT_EQ(CurrentDirType.area().width, 0);
  EXPECT_EQ(CurrentDirType.area().start, 20) << "the start stays stored";
  EXPECT_EQ(Waits()[4].Attr(10, 4), 0x4E);
  EXPECT_EQ(Waits()[4].Row(10, 23, 25), "   ");

  // Ins with all five present does nothing.
  CurrentDirType.size() = {14, 8};
  CurrentDirType.date() = {23, 8};
  CurrentDirType.description() = {32, 17};
  CurrentDirType.area() = {50, 3};
  Script().clear();
  Waits().clear();
  Keys({kIns, kEsc});
  EXPECT_FALSE(editor::ColumnEditor(false, ""));
  EXPECT_EQ(Waits().size(), 2u) << "no pick list";
}

// A clock that notes the message of an error box.
std::string g_row13;
class MessageClock : public platform::ManualClock {
 public:
  void SleepMs(uint32_t ms) override {
    std::string row = TakePicture().Row(13);
    if (row.find('\xB3') != std::string::npos) g_row13 = row;
    ManualClock::SleepMs(ms);
  }
};

TEST_F(ColumnEditorTest, MessagesOfTheEditor) {
  MessageClock clock;
  platform::SetClock(&clock);
  Keys({kDel, kEsc});
  editor::ColumnEditor(true, "SAMPLE.DIR");
  EXPECT_NE(g_row13.find("Cannot remove filename field"), std::string::npos) << g_row13;
  g_row13.clear();
  Keys({kEsc});
  editor::ColumnEditor(true, "NOSUCH.DIR");
  EXPECT_NE(g_row13.find("Error Opening NOSUCH.DIR"), std::string::npos) << g_row13;
  platform::SetClock(&clock_);
}

TEST_F(ColumnEditorTest, F1OpensTheHelpOfTheListScreen) {
  driver::HelpFileName = "KORVANE.HLP";
  test_support::WriteFileBytes("KORVANE.HLP", HelpFile({{2, "LISTMILL HELP", "help\r"}}));
  Keys({kF1, kEsc, kEsc});
  EXPECT_FALSE(editor::ColumnEditor(true, "SAMPLE.DIR"));
  EXPECT_EQ(Waits()[1].Row(3, 33, 47), " LISTMILL HELP ");
  EXPECT_EQ(Waits()[1].Row(4, 4, 7), "help");
  EXPECT_EQ(Waits()[2].Row(25, 1, 20), "  F1 Help  INS Add A") << "the editor's key help again";
  EXPECT_EQ(Waits()[2].Attr(10, 4), 0x4E);
}

// The moves of the selected head: field, start, width, offset, head and
// key, and the field and offset after the move.
struct Move {
  int field;
  int start, width, offset;
  bool right, rightKey;
  int wantStart, wantWidth, wantOffset;
  const char* what;
};

TEST_F(ColumnEditorTest, EveryMoveOfTheArrowHeads) {
  constexpr int kFile = 0, kSize = 1, kDesc = 3;
  const bool L = false, R = true;
  const Move moves[] = {
      // Left head, Right: narrows while wider than the least width + 1, else
      // moves the whole field; never past column 80.
      {kSize, 20, 10, 0, L, R, 21, 9, 0, "left head right at the greatest width narrows"},
      {kSize, 20, 9, 0, L, R, 21, 9, 0, "at the least width + 1 the field moves"},
      {kSize, 20, 8, 0, L, R, 21, 8, 0, "at the least width the field moves"},
      {kFile, 1, 12, 0, L, R, 2, 12, 0, "File (12 wide) moves whole"},
      {kSize, 70, 10, 0, L, R, 71, 9, 1, "end at 79: the right end stays (and the view follows)"},
      {kSize, 71, 10, 0, L, R, 71, 10, 0, "end at column 80: nothing"},
      {kSize, 62, 10, 0, L, R, 63, 9, 1, "s + w reaches o + 72: the view scrolls"},
      {kSize, 61, 10, 0, L, R, 62, 9, 0, "s + w = o + 71: no scroll"},
      // Left head, Left: widens up to the greatest width, else moves.
      {kSize, 20, 8, 0, L, L, 19, 9, 0, "left head left widens"},
      {kSize, 20, 10, 0, L, L, 19, 10, 0, "at the greatest width the field moves"},
      {kDesc, 20, 49, 0, L, L, 19, 50, 0, "the left head widens up to the greatest width"},
      {kSize, 1, 8, 0, L, L, 1, 8, 0, "at column 1 nothing"},
      {kFile, 1, 12, 0, L, L, 1, 12, 0, "File at column 1"},
      {kSize, 6, 8, 5, L, L, 5, 9, 4, "start at the offset: the view scrolls back"},
      // Right head, Right: widens up to the greatest width - 1, else moves.
      {kSize, 20, 8, 0, R, R, 20, 9, 0, "a new Size field: 9 wide"},
      {kSize, 20, 9, 0, R, R, 21, 9, 0, "then it moves whole"},
      {kSize, 20, 10, 0, R, R, 21, 10, 0, "at the greatest width it moves"},
      {kDesc, 20, 48, 0, R, R, 20, 49, 0, "the right head widens to the greatest - 1"},
      {kDesc, 20, 49, 0, R, R, 21, 49, 0, "and then moves"},
      {kFile, 5, 12, 0, R, R, 6, 12, 0, "File moves"},
      {kSize, 71, 10, 0, R, R, 71, 10, 0, "end at column 80: nothing"},
      {kSize, 71, 9, 0, R, R, 72, 9, 1, "end to column 80, the view follows"},
      {kDesc, 22, 49, 0, R, R, 23, 49, 0, "end at view column 70 goes to 71: no scroll yet"},
      {kDesc, 23, 49, 0, R, R, 24, 49, 1, "end at view column 71: the view scrolls, the end stays there"},
      {kDesc, 25, 48, 1, R, R, 25, 49, 2, "o = 1: the end back to view column 71"},
      // Right head, Left: narrows while wider than the least + 1, else moves.
      {kSize, 20, 10, 0, R, L, 20, 9, 0, "right head left narrows"},
      {kSize, 20, 9, 0, R, L, 19, 9, 0, "at the least width + 1 it moves"},
      {kSize, 20, 8, 0, R, L, 19, 8, 0, "at the least width it moves"},
      {kFile, 2, 12, 0, R, L, 1, 12, 0, "File at its least width moves left"},
      {kFile, 1, 12, 0, R, L, 1, 12, 0, "and not beyond column 1"},
      {kSize, 6, 8, 5, R, L, 5, 8, 4, "start at the offset: the view scrolls back"},
  };
  for (const Move& m : moves) {
    CurrentDirType = doorfiles::NewDirType();
    CurrentDirType.fields[m.field] = FieldPos{static_cast<uint8_t>(m.start), static_cast<uint8_t>(m.width)};
    editor::ColumnState s;
    s.field = m.field;
    s.rightHead = m.right;
    s.offset = m.offset;
    editor::MoveHead(&s, m.rightKey);
    EXPECT_EQ(CurrentDirType.fields[m.field].start, m.wantStart) << m.what;
    EXPECT_EQ(CurrentDirType.fields[m.field].width, m.wantWidth) << m.what;
    EXPECT_EQ(s.offset, m.wantOffset) << m.what;
  }
}

TEST_F(ColumnEditorTest, TheViewCutsArrowsLabelsAndNumbersAtScreenColumn73) {
  // Description from 31 to 80; Tab to its right head scrolls the view so
  // that the end is in view column 70.
  CurrentDirType.description() = {31, 50};
  Keys({kTab, kTab, kTab, kEsc});
  editor::ColumnEditor(false, "");
  const Picture& start = Waits()[0];
  EXPECT_EQ(uint8_t(start.cells[9][72].ch), 0xCD) << "line column 70 at screen column 73";
  EXPECT_EQ(start.Row(10, 74, 75), "  ") << "nothing beyond screen column 73";
  EXPECT_EQ(start.Row(11, 71, 75), "     ") << "the end number 80 is out of view";
  const Picture& right = Waits()[3];  // the right head of Description
  // o = 31 + 50 - 71 = 10: line columns 11 to 80 in view.
  EXPECT_EQ(uint8_t(right.cells[9][72].ch), 0x10) << "the right end at screen column 73";
  EXPECT_EQ(right.Attr(10, 73), 0x4E);
  EXPECT_EQ(right.Row(11, 72, 73), "80");
  EXPECT_EQ(right.Row(11, 4, 5), "12") << "of File only its end is in view";
  EXPECT_EQ(uint8_t(right.cells[9][4].ch), 0x10);
  EXPECT_EQ(right.Row(10, 74, 75), "  ");
  EXPECT_EQ(right.Row(4, 4, 4), " ") << "the sample lines scroll with the view";
}

}  // namespace
