// The key-help line, backdrops, the line editor, the three prompts and the
// countdown, with keys from a script and the test clock.
#include "base/exit_codes.h"
#include "tui/prompt.h"

#include "support/manual_clock.h"
#include "tui/tui_support.h"
#include "tui/window.h"

namespace {

using namespace tui_test;

class PromptTest : public TuiTest {};

TEST_F(PromptTest, StatusLineAndBackdrops) {
  tui::StatusText = "@70  @74F1@70 Help  @74ESC@70 Exit";
  tui::DrawStatusLine();
  EXPECT_EQ(Row(25, 1, 14), "  F1 Help  ESC");
  EXPECT_EQ(Attr(25, 1), 0x70);
  EXPECT_EQ(Attr(25, 3), 0x74);
  EXPECT_EQ(Attr(25, 5), 0x70);
  EXPECT_EQ(Row(25, 20, 80), std::string(61, ' '));
  EXPECT_EQ(Attr(25, 80), 0x7F) << "the rest of the row";
  tui::StatusText = "plain";
  tui::DrawStatusLine();
  EXPECT_EQ(Attr(25, 1), 0x70) << "text without codes is black on light grey";

  struct Case { uint8_t style; char ch; uint8_t attr; } cases[] = {
      {0, '\xB1', 0x07}, {1, '\xB0', 0x01}, {7, '.', 0x07}};
  for (const Case& c : cases) {
    tui::FillArea(1, 1, 80, 25, '.', 0x07);
    tui::DrawBackdrop(c.style);
    EXPECT_EQ(Ch(12, 40), c.ch) << int(c.style);
    EXPECT_EQ(Attr(12, 40), c.attr) << int(c.style);
    EXPECT_EQ(Row(1), std::string(80, ' '));
    EXPECT_EQ(Attr(1, 1), 0x70);
    EXPECT_EQ(Row(25), std::string(80, ' '));
    EXPECT_EQ(Attr(25, 80), 0x70);
  }
}

struct EditCase {
  const char* what;
  int max, width;
  bool insert;
  std::string initial;
  std::vector<Key> keys;
  std::string result;
  uint8_t command;
  int cursorCol;  // where the cursor stood at the last key wait (field from column 11)
};

TEST_F(PromptTest, EditLineCases) {
  auto typed = [](const std::string& s) {
    std::vector<Key> keys;
    for (char c : s) keys.push_back(Char(c));
    return keys;
  };
  auto with = [](std::vector<Key> a, std::initializer_list<Key> b) {
    a.insert(a.end(), b);
    return a;
  };
  const EditCase cases[] = {
      {"twelve characters into ten: the last replaces the tenth", 10, 10, false, "",
       with(typed("abcdefghijkl"), {kEnter}), "abcdefghil", 14, 20},
      {"the same in insert mode", 10, 10, true, "", with(typed("abcdefghijkl"), {kEnter}),
       "abcdefghil", 14, 20},
      {"Esc gives the initial text back after edits", 20, 0, false, "start",
       with(typed("xyz"), {kEsc}), "start", 21, 14},
      {"Enter gives the edited text, like Down", 20, 0, false, "start",
       with(typed("XY"), {kEnter}), "XYart", 14, 13},
      {"End on 5 characters with maximum 10: after the fifth", 10, 0, false, "abcde",
       {kEnd, kTab}, "abcde", 11, 16},
      {"End on 5 characters with maximum 5: on the fifth", 5, 0, false, "abcde", {kEnd, kTab},
       "abcde", 11, 15},
      {"Ctrl-Y empties the field", 10, 0, false, "abcde", {kCtrlY, kEnter}, "", 14, 11},
      {"Backspace at the first place does nothing", 10, 0, false, "abc",
       {kBackspace, kEnter}, "abc", 14, 11},
      {"Backspace deletes before the cursor", 10, 0, false, "abcd",
       {kRight, kRight, kBackspace, kEnter}, "acd", 14, 12},
      {"Del deletes at the cursor, insert mode inserts", 10, 0, true, "abcd",
       {kRight, kDel, Char('X'), kEnter}, "aXcd", 14, 13},
      {"overwrite replaces", 10, 0, false, "abcd", {kRight, Char('X'), kEnter}, "aXcd", 14, 13},
      {"Right stops behind the text", 10, 0, false, "ab", {kRight, kRight, kRight, kRight, kEnter},
       "ab", 14, 13},
      {"Home goes back to the start", 10, 0, false, "abcd",
       {kEnd, kHome, Char('Z'), kEnter}, "Zbcd", 14, 12},
      {"control characters are typed", 10, 0, false, "", {Key{3, 46}, kEnter}, "\x03", 14, 12},
      {"Up, PgDn, F1, F10 end the field", 10, 0, false, "a", {kUp}, "a", 13, 11},
      {"PgDn", 10, 0, false, "a", {kPgDn}, "a", 18, 11},
      {"F1", 10, 0, false, "a", {kF1}, "a", 1, 11},
      {"F10", 10, 0, false, "a", {kF10}, "a", 10, 11},
  };
  for (const EditCase& c : cases) {
    tui::InsertMode = c.insert;
    Script().clear();
    Waits().clear();
    for (Key k : c.keys) Script().push_back(k);
    tui::GotoXY(11, 5);
    std::string result;
    tui::EditLine(&result, c.initial, c.max, c.width, 0, 0);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(driver::LastCommand, c.command) << c.what;
    ASSERT_FALSE(Waits().empty());
    EXPECT_EQ(Waits().back().cursor.col, c.cursorCol) << c.what;
    EXPECT_EQ(Waits().back().cursor.row, 5) << c.what;
    // While editing the field is 70h, afterwards 3Fh.
    EXPECT_EQ(Waits().back().Attr(5, 11), 0x70) << c.what;
    EXPECT_EQ(Attr(5, 11), 0x3F) << c.what;
    std::string shown = result;
    shown.resize(static_cast<size_t>(c.max), ' ');
    EXPECT_EQ(Row(5, 11, 10 + c.max), shown) << c.what;
  }
}

TEST_F(PromptTest, EditLineWindowSlidesWhenTheTextIsLongerThanTheField) {
  // Maximum 67 in 30 columns from column 34.
  std::string text;
  for (int i = 0; i < 31; ++i) text.push_back(static_cast<char>('A' + i % 26));
  Type(text.substr(0, 30));
  Keys({kF10});
  tui::GotoXY(34, 13);
  std::string result;
  tui::EditLine(&result, "", 67, 30, 0x70, 0x3F);
  const Picture& after30 = Waits().back();
  EXPECT_EQ(after30.Row(13, 34, 63), text.substr(1, 29) + " ")
      << "the window shows the characters from the second one on";
  EXPECT_EQ(after30.cursor.col, 63) << "behind the thirtieth character, in the last column";
  EXPECT_EQ(Row(13, 64, 64), ".") << "nothing beyond the field";
  // One more character slides the window one place further.
  Script().clear();
  Waits().clear();
  Type(text);
  Keys({kF10});
  tui::GotoXY(34, 13);
  tui::EditLine(&result, "", 67, 30, 0x70, 0x3F);
  EXPECT_EQ(Waits().back().Row(13, 34, 63), text.substr(2, 29) + " ");
  EXPECT_EQ(result, text);
  // Left back to the window's first column slides it back.
  Script().clear();
  Waits().clear();
  Keys({kHome, kEnd});
  for (int i = 0; i < 31; ++i) Script().push_back(kLeft);
  Keys({kF10});
  tui::GotoXY(34, 13);
  tui::EditLine(&result, text, 67, 30, 0x70, 0x3F);
  EXPECT_EQ(Waits().back().Row(13, 34, 63), text.substr(0, 30));
  EXPECT_EQ(Waits().back().cursor.col, 34);
}

TEST_F(PromptTest, InsertModeIsKeptAndShownByTheCursor) {
  Keys({kIns, kEnter});
  tui::GotoXY(11, 5);
  std::string result;
  tui::EditLine(&result, "", 10, 10, 0, 0);
  EXPECT_TRUE(tui::InsertMode);
  EXPECT_EQ(Waits()[0].cursor.startLine, 12) << "overwrite: the normal cursor";
  EXPECT_EQ(Waits()[1].cursor.startLine, 4) << "Ins: the insert cursor, lines 4 to 7";
  EXPECT_EQ(Waits()[1].cursor.endLine, 7);
  EXPECT_EQ(platform::Cursor().startLine, 0) << "insert mode: the block cursor";
  Script().clear();
  Waits().clear();
  Keys({Char('a'), kEnter});
  tui::GotoXY(11, 5);
  tui::EditLine(&result, "bc", 10, 10, 0, 0);
  EXPECT_EQ(result, "abc") << "still inserting in the next field";
  EXPECT_EQ(Waits()[0].cursor.startLine, 0);
  tui::InsertMode = false;
}

TEST_F(PromptTest, WaitAnyKeyAnswers) {
  struct Case { Key key; bool result; uint8_t command; } cases[] = {
      {kEsc, true, 21},   {kF1, true, 1},      {Char(';'), true, 1}, {kEnter, false, 0},
      {kF10, false, 0},   {kDown, false, 0},   {Char('y'), false, 0},
  };
  for (const Case& c : cases) {
    Script().clear();
    Waits().clear();
    Keys({c.key});
    driver::LastCommand = 99;
    EXPECT_EQ(tui::WaitAnyKey(27, 22, 4), c.result) << int(c.key.ch) << "/" << int(c.key.scan);
    EXPECT_EQ(driver::LastCommand, c.command);
    EXPECT_EQ(Waits()[0].Row(22, 27, 55), " Press ANY key to continue.. ");
    EXPECT_EQ(Waits()[0].Attr(22, 27), 0xCE) << "blinking yellow on red";
  }
  EXPECT_EQ(Row(22, 27, 55), " Press ANY key to continue.. ") << "the prompt stays";
}

TEST_F(PromptTest, AskYesNoAnswers) {
  struct Case { std::vector<Key> keys; bool result; uint8_t command; } cases[] = {
      {{kEnter, Char('x'), Char('N')}, false, 0},
      {{Char('n')}, false, 0},
      {{kEnter, kEsc}, false, 21},
      {{Char('Y')}, true, 0},
      {{Char('y')}, true, 0},
      {{kF1}, false, 1},
      {{kDown, Char('y')}, true, 0},
  };
  for (const Case& c : cases) {
    Script().clear();
    Waits().clear();
    for (Key k : c.keys) Script().push_back(k);
    Picture before = TakePicture();
    EXPECT_EQ(tui::AskYesNo("Delete \"PCBOARD\" ?"), c.result);
    EXPECT_EQ(driver::LastCommand, c.command);
    EXPECT_EQ(Waits().size(), c.keys.size()) << "Enter and other keys are ignored";
    EXPECT_EQ(TakePicture().Row(13), before.Row(13)) << "the box is gone";
  }
  // The box: rows 12 to 14, the question on row 13, " Y or N " on the
  // bottom edge.
  const Picture& shown = Waits()[0];
  // A question of 18 characters: a box 22 wide from column 29.
  EXPECT_EQ(uint8_t(shown.cells[11][28].ch), 0xD5);
  EXPECT_EQ(uint8_t(shown.cells[11][49].ch), 0xB8);
  EXPECT_EQ(shown.Attr(12, 30), 0x4E);
  EXPECT_EQ(shown.Row(13, 31, 48), "Delete \"PCBOARD\" ?");
  EXPECT_EQ(shown.Attr(13, 31), 0x4B);
  EXPECT_EQ(shown.Row(14, 36, 43), " Y or N ");
  EXPECT_EQ(shown.Attr(14, 36), 0x4F);
  // An empty question draws nothing but still waits.
  Script().clear();
  Waits().clear();
  Keys({kEnter, Char('y')});
  Picture before = TakePicture();
  EXPECT_TRUE(tui::AskYesNo(""));
  EXPECT_EQ(Waits()[0].Row(13), before.Row(13));
  EXPECT_EQ(tui::SavedScreenCount, 0);
}

// A clock that notes what the countdown of an error box shows at each wait.
class CountdownClock : public platform::ManualClock {
 public:
  using ManualClock::ManualClock;
  void SleepMs(uint32_t ms) override {
    std::string shown = TakePicture().Row(14, 39, 41);
    bool number = shown[1] >= '0' && shown[1] <= '9';  // not yet during the beep
    if (number && (seen.empty() || seen.back() != shown)) seen.push_back(shown);
    ManualClock::SleepMs(ms);
    if (keyAtMs > 0 && slept() >= keyAtMs) {
      platform::PushKey(Char('k'));
      keyAtMs = 0;
    }
  }
  std::vector<std::string> seen;
  uint64_t keyAtMs = 0;
};

TEST_F(PromptTest, ShowErrorCountsDownThreeTwoOneZeroAlsoOverMidnight) {
  // Noon, and 10 ticks (about 0.55 s) before midnight.
  for (int32_t start : {12 * 3600 * 1000, 86400000 - 550}) {
    CountdownClock clock(start);
    platform::SetClock(&clock);
    tui::FillArea(1, 1, 80, 25, '.', 0x07);
    Picture before = TakePicture();
    tui::ShowError("File not found!");
    platform::SetClock(&clock_);
    ASSERT_FALSE(clock.seen.empty());
    EXPECT_EQ(clock.seen.front(), " 3 ");
    EXPECT_EQ(clock.seen.back(), " 1 ") << "closed as soon as the rounded count is 0";
    std::vector<std::string> want = {" 3 ", " 2 ", " 1 "};
    EXPECT_EQ(clock.seen, want) << "from " << start;
    // The beep (20 ms) and about two and a half seconds: 54 ticks, closed
    // with at most 9 left.
    EXPECT_GE(clock.slept(), 2400u) << start;
    EXPECT_LE(clock.slept(), 2600u) << start;
    EXPECT_EQ(TakePicture().Row(13), before.Row(13)) << "the box is gone";
  }
}

TEST_F(PromptTest, ShowErrorDrawsItsBoxAndAKeyClosesItAtOnceAndIsTaken) {
  CountdownClock clock;
  clock.keyAtMs = 500;
  platform::SetClock(&clock);
  tui::ShowError("File not found!");
  platform::SetClock(&clock_);
  EXPECT_LT(clock.slept(), 700u);
  EXPECT_FALSE(platform::KeyPressed()) << "the key was taken";
  // A key typed during the beep closes the box before the count is shown.
  CountdownClock early;
  early.keyAtMs = 20;
  platform::SetClock(&early);
  tui::ShowError("Cannot remove filename field");
  platform::SetClock(&clock_);
  EXPECT_EQ(early.slept(), 20u);
  EXPECT_FALSE(platform::KeyPressed());
}

TEST_F(PromptTest, ShowErrorBoxGeometry) {
  class Snap : public platform::ManualClock {
   public:
    void SleepMs(uint32_t ms) override {
      if (!taken) picture = TakePicture();
      taken = true;
      ManualClock::SleepMs(ms);
    }
    Picture picture;
    bool taken = false;
  } clock;
  platform::SetClock(&clock);
  tui::ShowError("File not found!");
  platform::SetClock(&clock_);
  const Picture& p = clock.picture;  // the first wait is the beep
  EXPECT_EQ(uint8_t(p.cells[11][30].ch), 0xD5) << "columns 31 to 49";
  EXPECT_EQ(uint8_t(p.cells[11][48].ch), 0xB8);
  EXPECT_EQ(p.Row(13, 33, 47), "File not found!");
  EXPECT_EQ(p.Attr(13, 33), 0x4F);
  EXPECT_EQ(p.Attr(13, 32), 0x4E);
  EXPECT_EQ(p.Attr(15, 50), 0x08) << "the shadow";
}

TEST_F(PromptTest, ShowErrorWithStopEndsTheProgramWithTheOutOfMemoryCode) {
  EXPECT_EXIT(
      {
        tui::ShowError("Insufficent Memory", true);
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(base::kExitOutOfMemory), "");
}

TEST_F(PromptTest, CountdownOnTheTickCounter) {
  struct Case { int32_t startMs; uint32_t afterMs; int32_t seconds; int32_t left; } cases[] = {
      {12 * 3600 * 1000, 0, 3, 3},
      {12 * 3600 * 1000, 1000, 3, 2},
      {12 * 3600 * 1000, 2500, 3, 0},
      {12 * 3600 * 1000, 10000, 3, 0},
      {86400000 - 550, 0, 3, 3},
      {86400000 - 550, 1000, 3, 2},  // across midnight
      {86400000 - 550, 2000, 3, 1},
      {86400000 - 550, 3000, 3, 0},
      {12 * 3600 * 1000, 0, 10, 10},
  };
  for (const Case& c : cases) {
    platform::ManualClock clock(c.startMs);
    platform::SetClock(&clock);
    tui::Countdown cd;
    tui::CountdownStart(&cd, c.seconds);
    EXPECT_EQ(cd.end - cd.start, static_cast<uint32_t>(c.seconds * 1675 / 92));
    clock.Advance(c.afterMs);
    EXPECT_EQ(tui::SecondsLeft(cd), c.left) << c.startMs << " + " << c.afterMs;
    platform::SetClock(&clock_);
  }
}

}  // namespace
