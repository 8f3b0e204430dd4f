// The cell screen, its inline output to the terminal (captured), and the
// keyboard's translation of terminal keys to PC codes.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "platform/screen_internal.h"
#include "support/manual_clock.h"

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
    screen_internal::SetLocaleUtf8(1);
    if (!SetInlineSink(Capture, "xterm")) GTEST_SKIP() << "no xterm terminfo entry";
    SetScreenOutput(kScreenInline);
  }
  void TearDown() override {
    SetScreenOutput(kScreenNone);
    SetInlineSink(nullptr, nullptr);
    SetScreenMonochrome(false);
    screen_internal::ResetScreen();
    screen_internal::SetLocaleUtf8(-1);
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

TEST_F(InlineScreen, ALocaleThatIsNotUtf8GetsLineDrawingAndAscii) {
  SetInlineSink(nullptr, nullptr);
  screen_internal::SetLocaleUtf8(0);
  ASSERT_TRUE(SetInlineSink(Capture, "xterm"));
  ScreenPut(1, 1, 0xD5, 0x1A);  // the corner of a box
  ScreenPut(1, 2, 0xCD, 0x1A);
  ScreenPut(1, 3, 0x10, 0x1A);  // an arrow head
  ScreenPut(1, 4, 0x82, 0x1A);  // e with an accent: no line-drawing glyph
  ScreenUpdate();
  ASSERT_EQ(g_sent.size(), 1u);
  const std::string& s = g_sent[0];
  // xterm's line-drawing set is switched in with ESC ( 0 and out with ESC ( B;
  // it has no arrow heads.
  EXPECT_NE(s.find("\x1b(0l\x1b(B\x1b(0q\x1b(B>e"), std::string::npos) << s;
  for (unsigned char c : s) EXPECT_LT(c, 0x80) << "only ASCII bytes";
}

TEST_F(InlineScreen, NothingIsSentWithoutInlineOutput) {
  SetScreenOutput(kScreenNone);
  ScreenPut(5, 5, 'x', 0x07);
  ScreenUpdate();
  EXPECT_TRUE(g_sent.empty());
}

// The one attribute mapper of both screen outputs.
TEST(AttributeMapper, PcAttributesOnTerminalsOf256_16_8AndNoColours) {
  using screen_internal::MapAttribute;
  using screen_internal::TermAttr;
  struct Case {
    uint8_t attr;
    int colours;
    bool mono;
    TermAttr want;
  } cases[] = {
      // Red and blue change places; bright foregrounds are the terminal's
      // bright colours where it has 16 or more.
      {0x1E, 256, false, {11, 4, false, false, false, false}},
      {0x1E, 16, false, {11, 4, false, false, false, false}},
      {0x4F, 256, false, {15, 1, false, false, false, false}},
      {0x1A, 256, false, {10, 4, false, false, false, false}},
      {0x74, 256, false, {1, 7, false, false, false, false}},
      {0x30, 256, false, {0, 6, false, false, false, false}},
      // Black on black and dark grey on black are colours, not the default.
      {0x00, 256, false, {0, 0, false, false, false, false}},
      {0x08, 256, false, {8, 0, false, false, false, false}},
      // Eight colours: intensity as bold.
      {0x1E, 8, false, {3, 4, true, false, false, false}},
      {0x08, 8, false, {0, 0, true, false, false, false}},
      {0x07, 8, false, {7, 0, false, false, false, false}},
      // The blink bit blinks; it is no bright background.
      {0x8E, 256, false, {11, 0, false, true, false, false}},
      {0xCE, 8, false, {3, 1, true, true, false, false}},
      // No colours, or the monochrome video mode.
      {0x70, 0, false, {-1, -1, false, false, true, false}},
      {0x0F, 256, true, {-1, -1, true, false, false, false}},
      {0x01, 0, false, {-1, -1, false, false, false, true}},
  };
  for (const Case& c : cases) {
    TermAttr t = MapAttribute(c.attr, c.colours, c.mono);
    EXPECT_EQ(t.fg, c.want.fg) << std::hex << int(c.attr) << " colours " << std::dec << c.colours;
    EXPECT_EQ(t.bg, c.want.bg) << std::hex << int(c.attr) << " colours " << std::dec << c.colours;
    EXPECT_EQ(t.bold, c.want.bold) << std::hex << int(c.attr) << " colours " << std::dec << c.colours;
    EXPECT_EQ(t.blink, c.want.blink) << std::hex << int(c.attr);
    EXPECT_EQ(t.reverse, c.want.reverse) << std::hex << int(c.attr);
    EXPECT_EQ(t.underline, c.want.underline) << std::hex << int(c.attr);
  }
}

TEST(AttributeMapper, GlyphsWithoutUtf8) {
  using screen_internal::AcsLetter;
  using screen_internal::AsciiStandIn;
  // The frame of a box, the shades of the backdrops and the arrow heads of
  // the column editor have line-drawing glyphs; everything has an ASCII one.
  const struct { uint8_t c; char acs, ascii; } cases[] = {
      {0xD5, 'l', '+'}, {0xCD, 'q', '='}, {0xB8, 'k', '+'}, {0xB3, 'x', '|'},
      {0xD4, 'm', '+'}, {0xBE, 'j', '+'}, {0xB0, 'h', '#'}, {0xB1, 'a', '#'},
      {0x10, '+', '>'}, {0x11, ',', '<'}, {'A', 0, 'A'},   {0x82, 0, 'e'},
      {0x00, 0, ' '},   {0xFF, 0, ' '},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AcsLetter(c.c), c.acs) << std::hex << int(c.c);
    EXPECT_EQ(AsciiStandIn(c.c), c.ascii) << std::hex << int(c.c);
  }
  for (int c = 0; c < 256; ++c) {
    char a = AsciiStandIn(static_cast<uint8_t>(c));
    EXPECT_TRUE(a >= 0x20 && a < 0x7F) << c;
  }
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

// Every key in every encoding that the common terminals send: xterm
// (TERM=xterm-256color), tmux and screen (which send their own bytes
// whatever TERM says), the Linux console (TERM=linux), VT220 and rxvt, and
// the Shift/Ctrl/Alt forms of the cursor and function keys, which count as
// the plain key.
TEST(KeyTranslation, EveryCommonEncodingOfEachKey) {
  const Key f1{0, 59}, f2{0, 60}, f3{0, 61}, f4{0, 62}, f5{0, 63}, f6{0, 64}, f10{0, 68};
  const Key home{0, 71}, up{0, 72}, pgup{0, 73}, left{0, 75}, right{0, 77}, end{0, 79},
      down{0, 80}, pgdn{0, 81}, ins{0, 82}, del{0, 83};
  struct Case { const char* bytes; Key key; } cases[] = {
      {"\x1bOP", f1},   {"\x1b[11~", f1}, {"\x1b[[A", f1}, {"\x1b[1;2P", f1}, {"\x1bO2P", f1},
      {"\x1bOQ", f2},   {"\x1b[12~", f2}, {"\x1b[[B", f2},
      {"\x1bOR", f3},   {"\x1b[13~", f3}, {"\x1b[[C", f3},
      {"\x1bOS", f4},   {"\x1b[14~", f4}, {"\x1b[[D", f4},
      {"\x1b[15~", f5}, {"\x1b[[E", f5},  {"\x1b[15;5~", f5},
      {"\x1b[17~", f6}, {"\x1b[21~", f10}, {"\x1b[21;2~", f10},
      {"\x1b[A", up},   {"\x1bOA", up},   {"\x1b[1;5A", up}, {"\x1b[1;3A", up},
      {"\x1b\x1b[A", up},
      {"\x1b[B", down}, {"\x1bOB", down}, {"\x1b[1;2B", down},
      {"\x1b[C", right}, {"\x1bOC", right}, {"\x1b[1;5C", right},
      {"\x1b[D", left}, {"\x1bOD", left}, {"\x1b[1;5D", left},
      {"\x1b[1~", home}, {"\x1b[H", home}, {"\x1bOH", home}, {"\x1b[7~", home},
      {"\x1b[1;5H", home},
      {"\x1b[4~", end}, {"\x1b[F", end},  {"\x1bOF", end},  {"\x1b[8~", end},
      {"\x1b[5~", pgup}, {"\x1b[5;5~", pgup}, {"\x1b[6~", pgdn},
      {"\x1b[2~", ins}, {"\x1b[3~", del},  {"\x1b[3;2~", del},
      {"\x1b[Z", {0, 15}}, {"\x1bOM", {13, 28}},
      // Plain keys as bytes.
      {"\t", {9, 15}},  {"\r", {13, 28}},  {"\n", {13, 28}},  {"\x7f", {8, 14}},
      {"\x08", {8, 14}}, {"\x19", {25, 21}}, {"\x13", {19, 31}}, {"\x11", {17, 16}},
      {"\x16", {22, 47}}, {"a", {'a', 30}},  {"\xc3\xa9", {0x82, 0}}, {"\xe2\x96\x91", {0xB0, 0}},
      // Alt with a letter is ESC and the letter.
      {"\x1b" "e", {0, 18}}, {"\x1b" "E", {0, 18}}, {"\x1b" "c", {0, 46}}, {"\x1b" "u", {0, 22}},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    Key k;
    size_t used = 0;
    // Complete keys need no wait for more bytes, and the bytes of the next
    // key stay for the next call.
    ASSERT_EQ(screen_internal::DecodeKey(bytes + "x", true, false, &k, &used),
              screen_internal::Decoded::kKey) << bytes;
    EXPECT_EQ(used, bytes.size()) << bytes;
    EXPECT_TRUE(SameKey(k, c.key)) << bytes << " gave " << int(k.ch) << "/" << int(k.scan);
  }
}

TEST(KeyTranslation, PartialBytesWaitAndALoneEscIsEsc) {
  using screen_internal::Decoded;
  using screen_internal::DecodeKey;
  Key k;
  size_t used = 0;
  // The start of a sequence or of a UTF-8 character waits for the rest ...
  for (const char* part : {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\x1b[[", "\xc3", "\xe2\x96"})
    EXPECT_EQ(DecodeKey(part, true, false, &k, &used), Decoded::kMore) << part;
  // ... and when no more comes: ESC alone is Esc, ESC O is Alt-O, the rest
  // is dropped.
  ASSERT_EQ(DecodeKey("\x1b", true, true, &k, &used), Decoded::kKey);
  EXPECT_TRUE(SameKey(k, Key{27, 1}));
  ASSERT_EQ(DecodeKey("\x1bO", true, true, &k, &used), Decoded::kKey);
  EXPECT_TRUE(SameKey(k, Key{0, 24}));
  EXPECT_EQ(DecodeKey("\x1b[1;5", true, true, &k, &used), Decoded::kSkip);
  EXPECT_EQ(used, 5u);
  // Esc typed twice is two Esc keys.
  ASSERT_EQ(DecodeKey("\x1b\x1b", true, true, &k, &used), Decoded::kKey);
  EXPECT_EQ(used, 1u);
  // Unknown sequences and characters CP437 lacks are dropped whole.
  EXPECT_EQ(DecodeKey("\x1b[99~x", true, false, &k, &used), Decoded::kSkip);
  EXPECT_EQ(used, 5u);
  EXPECT_EQ(DecodeKey("\x1b[?1;2cx", true, false, &k, &used), Decoded::kSkip);
  EXPECT_EQ(used, 7u);
  EXPECT_EQ(DecodeKey("\xe4\xb8\x80", true, false, &k, &used), Decoded::kSkip);
  EXPECT_EQ(used, 3u);
  // In a locale that is not UTF-8 a byte is a Latin-1 character.
  ASSERT_EQ(DecodeKey("\xe9", false, false, &k, &used), Decoded::kKey);
  EXPECT_TRUE(SameKey(k, Key{0x82, 0}));
}

// The terminal's bytes as they come over time (no real waiting: the times
// are given), and the keys taken when. A step: at `at` ms the bytes come (or
// only time passes), the keys then whole, and how long what is left may
// still wait (-1: nothing waits).
TEST(KeyTiming, TheRestOfAKeyIsWaitedFor50MsAfterItsLastByte) {
  using screen_internal::AddKeyBytes;
  using screen_internal::KeyBytes;
  using screen_internal::KeyBytesWaitMs;
  using screen_internal::TakeKey;
  const Key esc = {27, 1}, up = {0, 72}, altE = {0, 18};
  struct Step {
    int64_t at;
    std::string bytes;
    std::vector<Key> keys;
    int64_t wait;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a lone ESC is Esc 50 ms after it came, not before",
       {{1000, "\x1b", {}, 50}, {1049, "", {}, 1}, {1050, "", {esc}, -1}}},
      {"the rest of a sequence within the 50 ms makes the key at once",
       {{1000, "\x1b", {}, 50}, {1030, "[A", {up}, -1}}},
      {"the wait starts again with every byte",
       {{1000, "\x1b", {}, 50}, {1045, "[", {}, 50}, {1090, "A", {up}, -1}}},
      {"bytes after the wait are keys of their own",
       {{1000, "\x1b", {}, 50}, {1050, "", {esc}, -1}, {1060, "[A", {{'[', 26}, {'A', 30}}, -1}}},
      {"ESC and a letter in two reads is Alt with the letter",
       {{1000, "\x1b", {}, 50}, {1040, "e", {altE}, -1}}},
      {"ESC ESC is two Esc keys once no sequence follows",
       {{1000, "\x1b\x1b", {}, 50}, {1050, "", {esc, esc}, -1}}},
      {"ESC ESC and a cursor key within the wait is the cursor key",
       {{1000, "\x1b", {}, 50}, {1030, "\x1b", {}, 50}, {1060, "[A", {up}, -1}}},
      {"a sequence that never ends is dropped when the wait is over",
       {{1000, "\x1b[1;5", {}, 50}, {1050, "", {}, -1}}},
      {"a UTF-8 character in two reads",
       {{1000, "\xc3", {}, 50}, {1020, "\xa9", {{0x82, 0}}, -1}}},
      {"whole keys come at once, the start of the next waits",
       {{1000, "\x1bOPx\x1b", {{0, 59}, {'x', 45}}, 50}, {1050, "", {esc}, -1}}},
  };
  for (const Case& c : cases) {
    KeyBytes in;
    for (const Step& step : c.steps) {
      if (!step.bytes.empty()) AddKeyBytes(&in, step.bytes, step.at);
      std::vector<Key> keys;
      Key k;
      while (TakeKey(&in, true, step.at, &k)) keys.push_back(k);
      ASSERT_EQ(keys.size(), step.keys.size()) << c.what << ", at " << step.at;
      for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_TRUE(SameKey(keys[i], step.keys[i]))
            << c.what << ", at " << step.at << ": key " << i << " is " << int(keys[i].ch) << "/"
            << int(keys[i].scan);
      EXPECT_EQ(KeyBytesWaitMs(in, step.at), step.wait) << c.what << ", at " << step.at;
    }
  }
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
