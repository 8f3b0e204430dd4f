// Boxes, shadows, the saved-screen stack, the list window and the pick list,
// cell by cell with their attributes.
#include "base/exit_codes.h"
#include "tui/window.h"

#include <cstring>

#include "support/manual_clock.h"
#include "tui/tui_support.h"

namespace {

using namespace tui_test;

class WindowTest : public TuiTest {};

bool SameScreen(const Picture& a, const Picture& b) {
  return std::memcmp(&a.cells, &b.cells, sizeof a.cells) == 0;
}

TEST_F(WindowTest, CenteredBoxesFrameShadowAndGeometry) {
  struct Case { int w, h; uint8_t attr; int left, top, right, bottom; } cases[] = {
      {18, 10, 0x1A, 31, 8, 48, 17},
      {76, 20, 0x4E, 2, 3, 77, 22},
      {26, 7, 0x3F, 27, 10, 52, 16},
  };
  for (const Case& c : cases) {
    tui::ScreenStartup();
    tui::FillArea(1, 1, 80, 25, 'x', 0x07);
    tui::OpenCenteredBox(c.w, c.h, c.attr);
    EXPECT_EQ(uint8_t(Ch(c.top, c.left)), 0xD5);
    EXPECT_EQ(uint8_t(Ch(c.top, c.right)), 0xB8);
    EXPECT_EQ(uint8_t(Ch(c.bottom, c.left)), 0xD4);
    EXPECT_EQ(uint8_t(Ch(c.bottom, c.right)), 0xBE);
    EXPECT_EQ(Row(c.top, c.left + 1, c.right - 1), std::string(c.w - 2, '\xCD'));
    EXPECT_EQ(Row(c.bottom, c.left + 1, c.right - 1), std::string(c.w - 2, '\xCD'));
    for (int r = c.top + 1; r < c.bottom; ++r) {
      EXPECT_EQ(uint8_t(Ch(r, c.left)), 0xB3);
      EXPECT_EQ(uint8_t(Ch(r, c.right)), 0xB3);
      EXPECT_EQ(Row(r, c.left + 1, c.right - 1), std::string(c.w - 2, ' '));
    }
    for (int r = c.top; r <= c.bottom; ++r)
      for (int col = c.left; col <= c.right; ++col) ASSERT_EQ(Attr(r, col), c.attr) << r << "," << col;
    // The shadow keeps the characters and makes them dark grey on black.
    for (int r = 1; r <= 25; ++r)
      for (int col = 1; col <= 80; ++col) {
        bool inBox = r >= c.top && r <= c.bottom && col >= c.left && col <= c.right;
        bool shadow = (r >= c.top + 1 && r <= c.bottom + 1 && (col == c.right + 1 || col == c.right + 2)) ||
                      (r == c.bottom + 1 && col >= c.left + 2 && col <= c.right + 1);
        if (inBox) continue;
        ASSERT_EQ(Ch(r, col), 'x') << r << "," << col;
        ASSERT_EQ(Attr(r, col), shadow ? 0x08 : 0x07) << r << "," << col;
      }
    tui::RestoreScreen();
  }
}

TEST_F(WindowTest, NestedBoxesClosedInReverseOrderLeaveTheScreenExactlyAsBefore) {
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c)
      platform::ScreenPut(r, c, static_cast<uint8_t>(r * 7 + c), static_cast<uint8_t>(r + c * 3));
  Picture before = TakePicture();
  tui::OpenCenteredBox(60, 20, 0x1A);
  Picture one = TakePicture();
  tui::OpenBox(30, 8, 5, 4, 0x4E);
  tui::OpenCenteredBox(10, 3, 0x70);
  EXPECT_EQ(tui::SavedScreenCount, 3);
  tui::RestoreScreen();
  tui::RestoreScreen();
  EXPECT_TRUE(SameScreen(one, TakePicture()));
  tui::RestoreScreen();
  EXPECT_TRUE(SameScreen(before, TakePicture()));
  EXPECT_EQ(tui::SavedScreenCount, 0);
  EXPECT_EQ(tui::SavedScreens, nullptr);
  tui::RestoreScreen();  // on an empty stack: nothing
  EXPECT_TRUE(SameScreen(before, TakePicture()));
}

TEST_F(WindowTest, ASaveWithoutMemorySavesNothingAndTheNextRestoreBringsTheOlderScreen) {
  tui::FillArea(1, 1, 80, 25, 'a', 0x07);
  tui::SaveScreen();
  tui::FillArea(1, 1, 80, 25, 'b', 0x07);
  tui::FailAllocationAfter(1);
  tui::SaveScreen();
  EXPECT_EQ(tui::SavedScreenCount, 1);
  tui::RestoreScreen();
  EXPECT_EQ(Row(1, 1, 3), "aaa");
}

// The list window of a list of t lines in v rows, geometry of a list window
// 20 wide; the keys end it, or run out (Esc).
struct ScrollCase {
  uint16_t t, v, current, bar;
  std::vector<Key> keys;
  uint8_t result;
  uint16_t wantCurrent, wantBar;
  const char* what;
};

TEST_F(WindowTest, ScrollListMovesTheBarWrapsAndPages) {
  const ScrollCase cases[] = {
      {3, 3, 3, 3, {kDown, kEnter}, 0x0D, 1, 1, "Down on the last line wraps without ending"},
      {3, 3, 1, 1, {kUp, kEnter}, 0x0D, 3, 3, "Up on the first line wraps"},
      {12, 10, 10, 10, {kDown}, 0x50, 11, 10, "Down on the last row ends: the window moves"},
      {12, 10, 5, 1, {kUp}, 0x48, 4, 1, "Up on the first row ends"},
      {12, 10, 4, 4, {kUp, kUp, kDown, kEnter}, 0x0D, 3, 3, "moves inside the window go on"},
      {12, 10, 1, 1, {kUp, kHome, kEsc}, 0x1B, 1, 1, "keys that change nothing go on"},
      {25, 10, 20, 10, {kPgDn}, 0x51, 25, 10, "PgDn near the end shows the last lines"},
      {25, 10, 5, 5, {kPgDn}, 0x51, 15, 5, "PgDn inside the list"},
      {25, 10, 15, 5, {kPgUp}, 0x49, 5, 5, "PgUp"},
      {25, 10, 12, 10, {kPgUp}, 0x49, 2, 2, "PgUp near the start"},
      {25, 10, 7, 7, {kHome}, 0x47, 1, 1, "Home"},
      {25, 10, 7, 7, {kEnd}, 0x4F, 25, 10, "End"},
      {25, 10, 7, 7, {kF1}, 0x3B, 7, 7, "another extended key ends with its scan code"},
      {25, 10, 7, 7, {Char('d')}, 'd', 7, 7, "a plain key ends with its character"},
  };
  for (const ScrollCase& c : cases) {
    tui::SetScrollGeometry(20, c.v + 2);
    tui::Scroll.lineAttr = 0x30;
    tui::Scroll.barAttr = 0x1E;
    for (int r = 1; r <= c.v; ++r) tui::ScrollLines[r] = "line " + std::to_string(c.current - c.bar + r);
    Script().clear();
    for (Key k : c.keys) Script().push_back(k);
    uint16_t current = c.current, bar = c.bar;
    uint8_t result = tui::ScrollList(static_cast<uint8_t>(c.v), c.t, &current, &bar);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(current, c.wantCurrent) << c.what;
    EXPECT_EQ(bar, c.wantBar) << c.what;
  }
}

TEST_F(WindowTest, ScrollListPaintsTheWindowAndTheBar) {
  tui::SetScrollGeometry(20, 7);  // left 30, top 10
  EXPECT_EQ(tui::Scroll.left, 30);
  EXPECT_EQ(tui::Scroll.top, 10);
  EXPECT_EQ(tui::Scroll.barAttr, 0x70);
  tui::Scroll.lineAttr = 0x30;
  tui::ScrollLines[1] = "eleven";
  tui::ScrollLines[2] = "twelve";
  tui::ScrollLines[3] = "stale";
  Keys({kDown, kEnter});
  uint16_t current = 11, bar = 1;
  tui::ScrollList(5, 12, &current, &bar);  // the window shows lines 11 and 12 of 12
  ASSERT_EQ(Waits().size(), 2u);
  const Picture& first = Waits()[0];
  EXPECT_EQ(first.Row(11, 32, 47), "eleven          ");
  for (int c = 32; c <= 47; ++c) EXPECT_EQ(first.Attr(11, c), 0x70) << "the bar";
  EXPECT_EQ(first.Row(12, 32, 47), "twelve          ");
  EXPECT_EQ(first.Attr(12, 32), 0x30);
  EXPECT_EQ(first.Row(13, 32, 47), std::string(16, ' ')) << "no line 13: blank";
  EXPECT_EQ(first.Row(14, 32, 47), std::string(16, ' '));
  EXPECT_EQ(first.cursor.row, 11);
  EXPECT_EQ(first.cursor.col, 32);
  const Picture& second = Waits()[1];
  EXPECT_EQ(second.Attr(11, 32), 0x30);
  EXPECT_EQ(second.Attr(12, 32), 0x70);
  EXPECT_EQ(second.cursor.row, 12);
}

TEST_F(WindowTest, APickListOfTwelveShowsTenRowsAndChooses) {
  tui::PickList list;
  tui::PickListInit(&list, "Fields", 1, 0, 0, 0);
  for (int i = 1; i <= 12; ++i) tui::PickListAdd(&list, "item number " + std::to_string(i));
  EXPECT_EQ(list.count, 12);
  EXPECT_EQ(list.widest, 14);
  Picture before = TakePicture();
  Keys({kDown, kDown, kEnter});
  tui::PickListRun(&list);
  EXPECT_EQ(list.selection, 3);
  EXPECT_EQ(driver::LastCommand, 12);
  EXPECT_TRUE(SameScreen(before, TakePicture())) << "the box is gone";
  const Picture& shown = Waits()[0];
  // widest + 5 = 19 columns from 31, 14 rows from 6 (13 - 14 div 2).
  EXPECT_EQ(uint8_t(shown.cells[5][30].ch), 0xD5);
  EXPECT_EQ(uint8_t(shown.cells[5][48].ch), 0xB8);
  EXPECT_EQ(uint8_t(shown.cells[18][30].ch), 0xD4);
  EXPECT_EQ(shown.Attr(6, 31), 0x7F);
  EXPECT_EQ(shown.Row(6, 36, 43), " Fields ") << "the title on the top edge";
  EXPECT_EQ(shown.Attr(6, 36), 0x2F);
  EXPECT_EQ(shown.Row(8, 33, 47), "item number 1  ");
  EXPECT_EQ(shown.Attr(8, 33), 0x3F) << "the bar";
  EXPECT_EQ(shown.Row(17, 33, 47), "item number 10 ");
  EXPECT_EQ(shown.Attr(17, 33), 0x7E);
  EXPECT_EQ(shown.Row(18, 33, 47), std::string(15, ' ')) << "ten rows";
  EXPECT_EQ(platform::Cursor().startLine, 12) << "the line editor's cursor comes back";
  tui::PickListFree(&list);
}

TEST_F(WindowTest, PickListEndingKeysAndEsc) {
  struct Case { Key key; uint8_t command; int32_t selection; } cases[] = {
      {kEsc, 21, 2},       {kF10, 10, 3},      {Char('D'), 10, 3}, {Char(' '), 22, 3},
      {kIns, 24, 3},       {Char('R'), 24, 3}, {kF1, 1, 3},        {Char(';'), 1, 3},
      {Key{0, 0x31}, 38, 3}, {Key{0, 0x16}, 45, 3}, {Key{0, 0x1E}, 25, 3},
  };
  for (const Case& c : cases) {
    tui::PickList list;
    tui::PickListInit(&list, "", 2, 0x1F, 0x1E, 0x70);
    for (const char* t : {"Size", "Date", "Description", "Area"}) tui::PickListAdd(&list, t);
    Waits().clear();
    Keys({Char('x'), kDown, c.key});
    tui::PickListRun(&list);
    EXPECT_EQ(driver::LastCommand, c.command) << int(c.key.ch) << "/" << int(c.key.scan);
    EXPECT_EQ(list.selection, c.selection) << int(c.key.ch) << "/" << int(c.key.scan);
    // No title: the top edge is frame only; the colours given are used.
    const Picture& shown = Waits()[0];
    EXPECT_EQ(shown.Row(9, 33, 45), std::string(13, '\xCD'));
    EXPECT_EQ(shown.Attr(9, 33), 0x1F);
    EXPECT_EQ(shown.Attr(12, 35), 0x70) << "the bar on item 2";
    EXPECT_EQ(shown.Attr(11, 35), 0x1E);
    tui::PickListFree(&list);
  }
}

// A clock that notes row 13 of the screen whenever the program waits.
std::string g_row13;
class WatchingClock : public platform::ManualClock {
 public:
  void SleepMs(uint32_t ms) override {
    g_row13 = TakePicture().Row(13, 31, 48);
    ManualClock::SleepMs(ms);
  }
};

TEST_F(WindowTest, APickItemWithoutMemoryEndsTheProgramWithInsufficentMemory) {
  EXPECT_EXIT(
      {
        static WatchingClock clock;
        platform::SetClock(&clock);
        tui::PickList list;
        tui::PickListInit(&list, "", 1, 0, 0, 0);
        tui::PickListAdd(&list, "one");
        platform::AddExitHook([] { std::fprintf(stderr, "[%s]", g_row13.c_str()); });
        tui::FailAllocationAfter(1);
        tui::PickListAdd(&list, "two");
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(base::kExitOutOfMemory), "\\[Insufficent Memory\\]");
}

}  // namespace
