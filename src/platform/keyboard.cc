// The keyboard as PC character and scan codes.
//
// Keys pushed by tests come first. Otherwise keys are read from the terminal
// while the screen is in full-screen mode; the translation from the
// terminal's keys (curses key codes, escape sequences, characters) to PC
// codes is done by the tables below. Without a full-screen terminal there is
// nothing to read keys from, and ReadKey answers Esc, which ends every
// screen, instead of waiting for ever.
#include <curses.h>

#include <cstring>
#include <deque>

#include "platform/screen_internal.h"

namespace platform {
namespace {

std::deque<Key>& Pushed() {
  static std::deque<Key>* keys = new std::deque<Key>;
  return *keys;
}

constexpr Key kEsc = {27, 1};

// Scan codes of the US keyboard for the printable ASCII characters 20h-7Eh.
constexpr uint8_t kScanOfChar[95] = {
    57, 2,  40, 4,  5,  6,  8,  40, 10, 11, 9,  13, 51, 12, 52, 53,  //  !"#$%&'()*+,-./
    11, 2,  3,  4,  5,  6,  7,  8,  9,  10, 39, 39, 51, 13, 52, 53,  // 0-9 :;<=>?
    3,  30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24,  // @A-O
    25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, 26, 43, 27, 7,  12,  // P-Z [\]^_
    41, 30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24,  // `a-o
    25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, 26, 43, 27, 41,      // p-z {|}~
};

struct CodeKey {
  int code;
  Key key;
};

const CodeKey kCursesKeys[] = {
    {KEY_F(1), {0, 59}},  {KEY_F(2), {0, 60}},  {KEY_F(3), {0, 61}},
    {KEY_F(4), {0, 62}},  {KEY_F(5), {0, 63}},  {KEY_F(6), {0, 64}},
    {KEY_F(7), {0, 65}},  {KEY_F(8), {0, 66}},  {KEY_F(9), {0, 67}},
    {KEY_F(10), {0, 68}}, {KEY_F(11), {0, 133}}, {KEY_F(12), {0, 134}},
    // Shift-F1 to Shift-F10, as most terminals number them.
    {KEY_F(13), {0, 84}}, {KEY_F(14), {0, 85}}, {KEY_F(15), {0, 86}},
    {KEY_F(16), {0, 87}}, {KEY_F(17), {0, 88}}, {KEY_F(18), {0, 89}},
    {KEY_F(19), {0, 90}}, {KEY_F(20), {0, 91}}, {KEY_F(21), {0, 92}},
    {KEY_F(22), {0, 93}},
    {KEY_UP, {0, 72}},    {KEY_DOWN, {0, 80}},  {KEY_LEFT, {0, 75}},
    {KEY_RIGHT, {0, 77}}, {KEY_HOME, {0, 71}},  {KEY_END, {0, 79}},
    {KEY_PPAGE, {0, 73}}, {KEY_NPAGE, {0, 81}}, {KEY_IC, {0, 82}},
    {KEY_DC, {0, 83}},    {KEY_A1, {0, 71}},    {KEY_C1, {0, 79}},
    {KEY_A3, {0, 73}},    {KEY_C3, {0, 81}},    {KEY_B2, {0, 76}},
    {KEY_BACKSPACE, {8, 14}}, {KEY_ENTER, {13, 28}}, {KEY_BTAB, {0, 15}},
};

struct SeqKey {
  const char* seq;  // after the ESC
  Key key;
};

// Sequences of the common terminals (xterm, VT220, the Linux console).
const SeqKey kSequences[] = {
    {"[A", {0, 72}},   {"[B", {0, 80}},   {"[C", {0, 77}},   {"[D", {0, 75}},
    {"OA", {0, 72}},   {"OB", {0, 80}},   {"OC", {0, 77}},   {"OD", {0, 75}},
    {"[H", {0, 71}},   {"[F", {0, 79}},   {"OH", {0, 71}},   {"OF", {0, 79}},
    {"[1~", {0, 71}},  {"[4~", {0, 79}},  {"[7~", {0, 71}},  {"[8~", {0, 79}},
    {"[2~", {0, 82}},  {"[3~", {0, 83}},  {"[5~", {0, 73}},  {"[6~", {0, 81}},
    {"OP", {0, 59}},   {"OQ", {0, 60}},   {"OR", {0, 61}},   {"OS", {0, 62}},
    {"[11~", {0, 59}}, {"[12~", {0, 60}}, {"[13~", {0, 61}}, {"[14~", {0, 62}},
    {"[[A", {0, 59}},  {"[[B", {0, 60}},  {"[[C", {0, 61}},  {"[[D", {0, 62}},
    {"[[E", {0, 63}},  {"[15~", {0, 63}}, {"[17~", {0, 64}}, {"[18~", {0, 65}},
    {"[19~", {0, 66}}, {"[20~", {0, 67}}, {"[21~", {0, 68}}, {"[23~", {0, 133}},
    {"[24~", {0, 134}}, {"[Z", {0, 15}},  {"OM", {13, 28}},
};

}  // namespace

namespace screen_internal {

bool KeyFromCursesCode(int code, Key* key) {
  for (const CodeKey& k : kCursesKeys)
    if (k.code == code) {
      *key = k.key;
      return true;
    }
  return false;
}

bool KeyFromChar(char32_t ch, bool afterEsc, Key* key) {
  if (afterEsc) {
    // Alt with a letter or a digit: character 0 and the key's scan code.
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
      *key = Key{0, kScanOfChar[ch - 0x20]};
      return true;
    }
    if (ch >= '1' && ch <= '9') {
      *key = Key{0, static_cast<uint8_t>(120 + (ch - '1'))};
      return true;
    }
    if (ch == '0') {
      *key = Key{0, 129};
      return true;
    }
    return false;
  }
  switch (ch) {
    case 8: case 127: *key = Key{8, 14}; return true;      // Backspace
    case 9: *key = Key{9, 15}; return true;                 // Tab
    case 10: case 13: *key = Key{13, 28}; return true;      // Enter
    case 27: *key = kEsc; return true;
    default: break;
  }
  if (ch >= 1 && ch <= 26) {  // Ctrl with a letter
    *key = Key{static_cast<uint8_t>(ch), kScanOfChar['a' + ch - 1 - 0x20]};
    return true;
  }
  if (ch >= 0x20 && ch <= 0x7E) {
    *key = Key{static_cast<uint8_t>(ch), kScanOfChar[ch - 0x20]};
    return true;
  }
  uint8_t c;
  if (ch >= 0x80 && UnicodeToCp437(ch, &c)) {
    *key = Key{c, 0};
    return true;
  }
  return false;
}

bool KeyFromSequence(const std::string& afterEsc, Key* key) {
  for (const SeqKey& k : kSequences)
    if (afterEsc == k.seq) {
      *key = k.key;
      return true;
    }
  return false;
}

bool UnicodeToCp437(char32_t u, uint8_t* c) {
  if (u == U' ') {
    *c = 0x20;
    return true;
  }
  for (int i = 1; i < 256; ++i)
    if (Cp437ToUnicode(static_cast<uint8_t>(i)) == u) {
      *c = static_cast<uint8_t>(i);
      return true;
    }
  return false;
}

}  // namespace screen_internal

void PushKey(Key k) { Pushed().push_back(k); }

Key ReadKey() {
  SafePoint();
  if (!Pushed().empty()) {
    Key k = Pushed().front();
    Pushed().pop_front();
    return k;
  }
  if (GetScreenOutput() == kScreenFull && !screen_internal::FullActive())
    ScreenUpdate();  // starts the full screen
  Key k;
  if (screen_internal::FullActive() && screen_internal::FullReadKey(&k)) return k;
  return kEsc;
}

bool KeyPressed() {
  if (!Pushed().empty()) return true;
  return screen_internal::FullActive() && screen_internal::FullKeyWaiting();
}

}  // namespace platform
