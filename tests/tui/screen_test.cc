#include "tui/screen.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tui/tui_state.h"

namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetScreenOutput(platform::kScreenNone);
    platform::SetScreenMonochrome(false);
    tui::ScreenStartup();
    tui::FillArea(1, 1, 80, 25, '.', 0x00);
  }
  static std::string Row(int row, int from, int to) {
    std::string s;
    for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(platform::ScreenCell(row, c).ch));
    return s;
  }
  static uint8_t Attr(int row, int col) { return platform::ScreenCell(row, col).attr; }
};

TEST_F(ScreenTest, StartColourIsLightGrey) { EXPECT_EQ(tui::CurrentColour, 0x07); }

TEST_F(ScreenTest, PutTextWritesCellsAndWraps) {
  tui::PutText(12, 12, 0x3F, "status");
  EXPECT_EQ(Row(12, 11, 18), ".status.");
  EXPECT_EQ(Attr(12, 12), 0x3F);
  EXPECT_EQ(Attr(12, 17), 0x3F);
  EXPECT_EQ(Attr(12, 18), 0x00);
  tui::PutText(3, 79, 0x1E, "abcd");
  EXPECT_EQ(Row(3, 79, 80), "ab");
  EXPECT_EQ(Row(4, 1, 3), "cd.");
  // Nothing is written past the last cell.
  tui::PutText(25, 79, 0x1E, "xyz");
  EXPECT_EQ(Row(25, 79, 80), "xy");
  EXPECT_EQ(Row(1, 1, 1), ".");
  EXPECT_EQ(platform::Cursor().row, 1);  // the cursor did not move
}

TEST_F(ScreenTest, ColourCodes) {
  tui::PutColourText(25, 3, "@74ENTER@70 Edit Rec");
  EXPECT_EQ(Row(25, 2, 17), ".ENTER Edit Rec.");
  for (int c = 3; c <= 7; ++c) EXPECT_EQ(Attr(25, c), 0x74) << c;
  for (int c = 8; c <= 16; ++c) EXPECT_EQ(Attr(25, c), 0x70) << c;
  EXPECT_EQ(Attr(25, 17), 0x00);
  EXPECT_EQ(tui::CurrentColour, 0x70);
  tui::PutColourText(1, 1, "go");  // goes on in the colour the last one ended in
  EXPECT_EQ(Attr(1, 1), 0x70);
  EXPECT_EQ(tui::ColourTextWidth("@74ENTER@70 Edit Rec"), 14);
}

TEST_F(ScreenTest, ColourCodeEdgeCases) {
  tui::PutColourText(5, 1, "");
  EXPECT_EQ(tui::CurrentColour, 0x07);
  EXPECT_EQ(Row(5, 1, 1), ".");

  tui::PutColourText(5, 1, "ab@1E");
  EXPECT_EQ(Row(5, 1, 3), "ab.");
  EXPECT_EQ(tui::CurrentColour, 0x1E);

  tui::PutColourText(6, 1, "cd@7");  // a code cut off by the end
  EXPECT_EQ(Row(6, 1, 4), "cd..");
  EXPECT_EQ(tui::CurrentColour, 0x1E);

  // Not a code: "@" and the next character are both shown.
  tui::PutColourText(7, 1, "@8Fx@7gy");
  EXPECT_EQ(Row(7, 1, 7), "@8Fx@7g");
  EXPECT_EQ(tui::CurrentColour, 0x1E);
  EXPECT_EQ(Attr(7, 1), 0x1E);
}

TEST_F(ScreenTest, CenteredAndFill) {
  tui::PutCentered(2, 0x07, "abc");
  EXPECT_EQ(Row(2, 38, 42), ".abc.");
  tui::PutCentered(3, 0x07, "abcd");
  EXPECT_EQ(Row(3, 37, 42), ".abcd.");
  tui::FillArea(1, 1, 80, 25, 0xB1, 0x07);
  int n = 0;
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c)
      n += platform::ScreenCell(r, c).ch == 0xB1 && platform::ScreenCell(r, c).attr == 0x07;
  EXPECT_EQ(n, 2000);
  tui::FillArea(2, 2, 3, 3, 'f', 0x4F);
  EXPECT_EQ(Row(2, 1, 4), "\xB1" "ff" "\xB1");
  EXPECT_EQ(Row(3, 2, 3), "ff");
  EXPECT_EQ(Row(4, 2, 2), "\xB1");
}

TEST_F(ScreenTest, CursorShapesFollowTheVideoMode) {
  struct Case {
    bool mono;
    uint16_t segment;
    uint8_t normalStart, normalEnd, blockEnd;
  } cases[] = {{true, 0xB000, 6, 7, 7}, {false, 0xB800, 12, 13, 13}};
  for (const Case& c : cases) {
    platform::SetScreenMonochrome(c.mono);
    EXPECT_EQ(tui::VideoSegment(), c.segment);
    tui::NormalCursor();
    EXPECT_EQ(platform::Cursor().startLine, c.normalStart);
    EXPECT_EQ(platform::Cursor().endLine, c.normalEnd);
    tui::BlockCursor();
    EXPECT_EQ(platform::Cursor().startLine, 0);
    EXPECT_EQ(platform::Cursor().endLine, c.blockEnd);
    tui::HideCursor();
    EXPECT_EQ(platform::Cursor().startLine, 0x20);
    EXPECT_EQ(platform::Cursor().endLine, 0);
  }
  platform::SetScreenMonochrome(false);
}

}  // namespace
