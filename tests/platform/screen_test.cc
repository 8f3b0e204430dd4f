// The cell screen, its inline output to the terminal (captured), and the
// keyboard's translation of terminal keys to PC codes.
#include <gtest/gtest.h>
#include <curses.h>

#include <vector>

#include "platform/platform.h"
#include "platform/screen_internal.h"

namespace platform {
namespace {

using screen_internal::SetInlineSink;

std::vector<std::string> g_sent;
void Capture(const std::string& bytes) { g_sent.push_back(bytes); }

class InlineScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sent.clear();
    screen_internal::ResetScreen();
    if (!SetInlineSink(Capture, "xterm")) GTEST_SKIP() << "no xterm terminfo entry";
    SetScreenOutput(kScreenInline);
  }
  void TearDown() override {
    SetScreenOutput(kScreenNone);
    SetInlineSink(nullptr, nullptr);
    SetScreenMonochrome(false);
    screen_internal::ResetScreen();
  }
};

TEST_F(InlineScreen, SendsOnlyChangedCellsAsPositionedWrites) {
  ScreenPut(25, 3, 'O', 0x1E);
  ScreenPut(25, 4, 'K', 0x1E);
  ScreenPut(25, 5, 0xAF, 0x1E);
  ScreenPut(2, 80, 0xC4, 0x70);
  ScreenUpdate();
  ASSERT_EQ(g_sent.size(), 1u);
  const std::string& s = g_sent[0];
  // Cursor saved first and restored last, so console output goes on where it was.
  EXPECT_EQ(s.substr(0, 2), "\x1b" "7");
  EXPECT_EQ(s.substr(s.size() - 2), "\x1b" "8");
  // Row 2 column 80 in black on light grey, then row 25 from column 3 on in
  // one run, yellow (bright brown) on blue.
  size_t a = s.find("\x1b[2;80H");
  size_t b = s.find("\x1b[25;3H");
  ASSERT_NE(a, std::string::npos) << s;
  ASSERT_NE(b, std::string::npos) << s;
  EXPECT_LT(a, b);
  EXPECT_NE(s.find("\x1b[30m\x1b[47m\u2500", a), std::string::npos) << s;
  EXPECT_NE(s.find("\x1b[1m\x1b[33m\x1b[44mOK\u00BB", b), std::string::npos) << s;
  EXPECT_EQ(s.find("\x1b[2J"), std::string::npos) << "never clears";
  EXPECT_EQ(s.find('\n'), std::string::npos) << "never scrolls";

  // Nothing changed: nothing is sent.
  ScreenUpdate();
  EXPECT_EQ(g_sent.size(), 1u);
  // Writing the same contents again is no change either.
  ScreenPut(25, 3, 'O', 0x1E);
  ScreenUpdate();
  EXPECT_EQ(g_sent.size(), 1u);
  // One changed cell: just that one.
  ScreenPut(25, 4, 'k', 0x1E);
  ScreenUpdate();
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_NE(g_sent[1].find("\x1b[25;4H"), std::string::npos);
  EXPECT_NE(g_sent[1].find("k"), std::string::npos);
  EXPECT_EQ(g_sent[1].find("O"), std::string::npos);
}

TEST_F(InlineScreen, CellsWrittenAsBlanksAreSentToo) {
  // A blank written to clear a status row must reach the terminal, though it
  // equals the start contents of the buffer.
  ScreenPut(24, 1, ' ', 0x07);
  ScreenUpdate();
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_NE(g_sent[0].find("\x1b[24;1H"), std::string::npos);
}

TEST_F(InlineScreen, MonochromeUsesIntensityAndReverse) {
  SetScreenMonochrome(true);
  ScreenPut(1, 1, 'R', 0x70);
  ScreenPut(1, 2, 'B', 0x0F);
  ScreenUpdate();
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_NE(g_sent[0].find("\x1b[7mR"), std::string::npos) << g_sent[0];
  EXPECT_NE(g_sent[0].find("\x1b[1mB"), std::string::npos) << g_sent[0];
  for (const char* colour : {"\x1b[30m", "\x1b[37m", "\x1b[40m", "\x1b[47m"})
    EXPECT_EQ(g_sent[0].find(colour), std::string::npos) << "no colours";
}

TEST_F(InlineScreen, NothingIsSentWithoutInlineOutput) {
  SetScreenOutput(kScreenNone);
  ScreenPut(5, 5, 'x', 0x07);
  ScreenUpdate();
  EXPECT_TRUE(g_sent.empty());
}

TEST(Screen, CellsFollowEachOtherAcrossRows) {
  ScreenPut(3, 81, 'w', 0x1F);  // the cell after column 80 is column 1 of the next row
  EXPECT_EQ(ScreenCell(4, 1).ch, 'w');
  EXPECT_EQ(ScreenCell(4, 1).attr, 0x1F);
  ScreenPut(26, 1, 'z', 0x07);  // outside the screen: goes nowhere
  ScreenPut(0, 0, 'z', 0x07);
  EXPECT_EQ(ScreenCell(25, 80).ch, ' ');
  EXPECT_EQ(ScreenCell(1, 1).ch, ' ');
  ScreenPut(4, 1, ' ', 0x07);
}

TEST(Screen, ModeAndCursorAreState) {
  EXPECT_FALSE(ScreenIsMonochrome());
  SetScreenMonochrome(true);
  EXPECT_TRUE(ScreenIsMonochrome());
  SetScreenMonochrome(false);
  Cursor().row = 12;
  Cursor().col = 40;
  Cursor().startLine = 0x20;
  EXPECT_EQ(ConsoleCursorRow(), 12);
  Cursor() = CursorState();
  EXPECT_EQ(Cursor().startLine, 6);
}

// ---------------------------------------------------------------------------
// Keyboard.

bool SameKey(Key a, Key b) { return a.ch == b.ch && a.scan == b.scan; }

TEST(KeyTranslation, CursesKeyCodes) {
  struct Case { int code; Key key; } cases[] = {
      {KEY_F(1), {0, 59}},  {KEY_F(2), {0, 60}},  {KEY_F(5), {0, 63}},
      {KEY_F(10), {0, 68}}, {KEY_UP, {0, 72}},    {KEY_LEFT, {0, 75}},
      {KEY_RIGHT, {0, 77}}, {KEY_DOWN, {0, 80}},  {KEY_HOME, {0, 71}},
      {KEY_END, {0, 79}},   {KEY_PPAGE, {0, 73}}, {KEY_NPAGE, {0, 81}},
      {KEY_IC, {0, 82}},    {KEY_DC, {0, 83}},    {KEY_BACKSPACE, {8, 14}},
      {KEY_ENTER, {13, 28}}, {KEY_BTAB, {0, 15}},
  };
  for (const Case& c : cases) {
    Key k;
    ASSERT_TRUE(screen_internal::KeyFromCursesCode(c.code, &k)) << c.code;
    EXPECT_TRUE(SameKey(k, c.key)) << c.code << " gave " << int(k.ch) << "/" << int(k.scan);
  }
  Key k;
  EXPECT_FALSE(screen_internal::KeyFromCursesCode(KEY_RESIZE, &k));
}

TEST(KeyTranslation, Characters) {
  struct Case { char32_t ch; bool alt; Key key; } cases[] = {
      {9, false, {9, 15}},     {13, false, {13, 28}},   {10, false, {13, 28}},
      {27, false, {27, 1}},    {127, false, {8, 14}},   {8, false, {8, 14}},
      {'a', false, {'a', 30}}, {'A', false, {'A', 30}}, {'1', false, {'1', 2}},
      {' ', false, {' ', 57}}, {'/', false, {'/', 53}}, {'~', false, {'~', 41}},
      {3, false, {3, 46}},     {U'\u00E9', false, {0x82, 0}},
      {'e', true, {0, 18}},    {'r', true, {0, 19}},    {'u', true, {0, 22}},
      {'i', true, {0, 23}},    {'o', true, {0, 24}},    {'p', true, {0, 25}},
      {'s', true, {0, 31}},    {'d', true, {0, 32}},    {'g', true, {0, 34}},
      {'c', true, {0, 46}},    {'n', true, {0, 49}},    {'m', true, {0, 50}},
      {'E', true, {0, 18}},    {'1', true, {0, 120}},
  };
  for (const Case& c : cases) {
    Key k;
    ASSERT_TRUE(screen_internal::KeyFromChar(c.ch, c.alt, &k)) << uint32_t(c.ch);
    EXPECT_TRUE(SameKey(k, c.key))
        << uint32_t(c.ch) << (c.alt ? " with Alt" : "") << " gave " << int(k.ch) << "/" << int(k.scan);
  }
  Key k;
  EXPECT_FALSE(screen_internal::KeyFromChar(U'\u4E00', false, &k)) << "not in CP437";
  EXPECT_FALSE(screen_internal::KeyFromChar('-', true, &k));
}

TEST(KeyTranslation, EscapeSequences) {
  struct Case { const char* seq; Key key; } cases[] = {
      {"[A", {0, 72}},   {"OB", {0, 80}},   {"[C", {0, 77}},   {"[D", {0, 75}},
      {"[H", {0, 71}},   {"[4~", {0, 79}},  {"[5~", {0, 73}},  {"[6~", {0, 81}},
      {"[2~", {0, 82}},  {"[3~", {0, 83}},  {"OP", {0, 59}},   {"[[A", {0, 59}},
      {"[15~", {0, 63}}, {"[21~", {0, 68}}, {"[Z", {0, 15}},
  };
  for (const Case& c : cases) {
    Key k;
    ASSERT_TRUE(screen_internal::KeyFromSequence(c.seq, &k)) << c.seq;
    EXPECT_TRUE(SameKey(k, c.key)) << c.seq;
  }
  Key k;
  EXPECT_FALSE(screen_internal::KeyFromSequence("[99~", &k));
}

TEST(Keyboard, PushedKeysComeFirstInOrder) {
  EXPECT_FALSE(KeyPressed());
  PushKey({0, 59});
  PushKey({13, 28});
  EXPECT_TRUE(KeyPressed());
  EXPECT_TRUE(SameKey(ReadKey(), Key{0, 59}));
  EXPECT_TRUE(SameKey(ReadKey(), Key{13, 28}));
  EXPECT_FALSE(KeyPressed());
  // No terminal to read from: Esc, so no screen waits for ever.
  EXPECT_TRUE(SameKey(ReadKey(), Key{27, 1}));
}

TEST(Beep, TakesItsTimeOnTheClock) {
  ManualClock clock;
  Clock* prev = SetClock(&clock);
  Beep(1000, 250);
  SetClock(prev);
  EXPECT_EQ(clock.slept(), 250u);
}

}  // namespace
}  // namespace platform
