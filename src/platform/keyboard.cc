// The keyboard as PC character and scan codes.
//
// Keys pushed by tests come first. Otherwise keys are read from the terminal
// while the screen is in full-screen mode. The terminal's bytes are turned
// into PC keys by one decoder with one table of escape sequences below. It
// takes every common encoding whatever TERM says: terminal multiplexers send
// their own sequences whatever terminal type the program was given, and the
// Linux console's function keys differ from xterm's. A key whose bytes come
// in several reads is waited for up to 50 ms after its last byte (TakeKey
// decides on the time it is given; the full screen's key wait watches the
// terminal meanwhile); then what came is taken as it stands, so a lone ESC
// is the Esc key. Without a full-screen terminal there is nothing to read
// keys from, and ReadKey answers Esc, which ends every screen, instead of
// waiting for ever (or, in tests, the key of the key source they set).
#include <deque>

#include "platform/console_internal.h"
#include "platform/screen_internal.h"

namespace platform {
namespace {

std::deque<Key>& Pushed() {
  static std::deque<Key>* keys = new std::deque<Key>;
  return *keys;
}

constexpr Key kEsc = {27, 1};
KeySource g_source = nullptr;

// Scan codes of the US keyboard for the printable ASCII characters 20h-7Eh.
constexpr uint8_t kScanOfChar[95] = {
    57, 2,  40, 4,  5,  6,  8,  40, 10, 11, 9,  13, 51, 12, 52, 53,  //  !"#$%&'()*+,-./
    11, 2,  3,  4,  5,  6,  7,  8,  9,  10, 39, 39, 51, 13, 52, 53,  // 0-9 :;<=>?
    3,  30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24,  // @A-O
    25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, 26, 43, 27, 7,  12,  // P-Z [\]^_
    41, 30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24,  // `a-o
    25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, 26, 43, 27, 41,      // p-z {|}~
};

// PC keys of the sequences.
constexpr Key kF1 = {0, 59}, kF2 = {0, 60}, kF3 = {0, 61}, kF4 = {0, 62}, kF5 = {0, 63},
              kF6 = {0, 64}, kF7 = {0, 65}, kF8 = {0, 66}, kF9 = {0, 67}, kF10 = {0, 68},
              kF11 = {0, 133}, kF12 = {0, 134};
constexpr Key kHome = {0, 71}, kUp = {0, 72}, kPgUp = {0, 73}, kLeft = {0, 75},
              kRight = {0, 77}, kEnd = {0, 79}, kDown = {0, 80}, kPgDn = {0, 81},
              kIns = {0, 82}, kDel = {0, 83}, kBackTab = {0, 15}, kEnter = {13, 28};

// The translation table. A sequence is ESC, an introducer ("[" or "O"), an
// optional number, further parameters (the modifier of Shift, Ctrl or Alt
// forms such as ESC [1;5A, which count as the plain key) and a final byte.
// The Linux console's ESC [[A to ESC [[E are the introducer "[[".
struct SeqKey {
  const char* intro;  // after the ESC
  int number;         // the first parameter; 0 = none or 1 (letters only)
  char final;
  Key key;
};
const SeqKey kSequences[] = {
    // Cursor keys: ESC [A (normal mode) and ESC OA (application mode).
    {"[", 0, 'A', kUp},    {"[", 0, 'B', kDown},  {"[", 0, 'C', kRight}, {"[", 0, 'D', kLeft},
    {"O", 0, 'A', kUp},    {"O", 0, 'B', kDown},  {"O", 0, 'C', kRight}, {"O", 0, 'D', kLeft},
    // Home and End: ESC [H, ESC OH, ESC [1~, ESC [7~ and ESC [F, ESC OF,
    // ESC [4~, ESC [8~.
    {"[", 0, 'H', kHome},  {"O", 0, 'H', kHome},  {"[", 1, '~', kHome},  {"[", 7, '~', kHome},
    {"[", 0, 'F', kEnd},   {"O", 0, 'F', kEnd},   {"[", 4, '~', kEnd},   {"[", 8, '~', kEnd},
    {"[", 2, '~', kIns},   {"[", 3, '~', kDel},   {"[", 5, '~', kPgUp},  {"[", 6, '~', kPgDn},
    // F1-F4: ESC OP-OS (xterm, tmux), ESC [11~-[14~ (VT220, rxvt), ESC [[A-[[D
    // (the Linux console), ESC [1;2P (modified xterm forms).
    {"O", 0, 'P', kF1},    {"O", 0, 'Q', kF2},    {"O", 0, 'R', kF3},    {"O", 0, 'S', kF4},
    {"[", 0, 'P', kF1},    {"[", 0, 'Q', kF2},    {"[", 0, 'R', kF3},    {"[", 0, 'S', kF4},
    {"[", 11, '~', kF1},   {"[", 12, '~', kF2},   {"[", 13, '~', kF3},   {"[", 14, '~', kF4},
    {"[[", 0, 'A', kF1},   {"[[", 0, 'B', kF2},   {"[[", 0, 'C', kF3},   {"[[", 0, 'D', kF4},
    {"[[", 0, 'E', kF5},   {"[", 15, '~', kF5},   {"[", 17, '~', kF6},   {"[", 18, '~', kF7},
    {"[", 19, '~', kF8},   {"[", 20, '~', kF9},   {"[", 21, '~', kF10},  {"[", 23, '~', kF11},
    {"[", 24, '~', kF12},
    {"[", 0, 'Z', kBackTab}, {"O", 0, 'M', kEnter},
    // The keypad in application mode sends its characters this way.
    {"O", 0, 'j', {'*', 55}}, {"O", 0, 'k', {'+', 78}}, {"O", 0, 'm', {'-', 74}},
    {"O", 0, 'n', {'.', 83}}, {"O", 0, 'o', {'/', 53}}, {"O", 0, 'p', {'0', 82}},
    {"O", 0, 'q', {'1', 79}}, {"O", 0, 'r', {'2', 80}}, {"O", 0, 's', {'3', 81}},
    {"O", 0, 't', {'4', 75}}, {"O", 0, 'u', {'5', 76}}, {"O", 0, 'v', {'6', 77}},
    {"O", 0, 'w', {'7', 71}}, {"O", 0, 'x', {'8', 72}}, {"O", 0, 'y', {'9', 73}},
};

// The longest sequence taken as one; longer runs of parameters are dropped.
constexpr size_t kMaxSequence = 32;

bool LookUp(const std::string& intro, int number, char final, Key* key) {
  for (const SeqKey& s : kSequences) {
    if (intro != s.intro || final != s.final) continue;
    // "~" keys are told by the number; after "[" a letter key has none or 1
    // (ESC [1;5A); after "O" a number is the modifier (ESC O2P).
    bool match = final == '~' ? number == s.number
                              : (intro == "O" || number == 0 || number == 1);
    if (match) {
      *key = s.key;
      return true;
    }
  }
  return false;
}

using screen_internal::Decoded;

// Number of bytes of the UTF-8 sequence that lead byte c begins; 0 when c
// cannot begin one.
size_t Utf8Length(uint8_t c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// A character at the start of b: *u and *used, or kSkip for bytes that are
// no character, kMore when a UTF-8 sequence is not complete yet.
Decoded DecodeChar(std::string_view b, bool utf8, bool final, char32_t* u, size_t* used) {
  uint8_t c = static_cast<uint8_t>(b[0]);
  if (c < 0x80 || !utf8) {
    *u = c;  // a locale that is not UTF-8: bytes as Latin-1
    *used = 1;
    return Decoded::kKey;
  }
  size_t n = Utf8Length(c);
  if (n == 0) {
    *used = 1;
    return Decoded::kSkip;
  }
  if (b.size() < n) {
    for (size_t i = 1; i < b.size(); ++i)
      if ((static_cast<uint8_t>(b[i]) & 0xC0) != 0x80) {
        *used = i;
        return Decoded::kSkip;
      }
    if (!final) return Decoded::kMore;
    *used = b.size();
    return Decoded::kSkip;
  }
  char32_t v = c & (0xFF >> (n + 1));
  for (size_t i = 1; i < n; ++i) {
    uint8_t k = static_cast<uint8_t>(b[i]);
    if ((k & 0xC0) != 0x80) {
      *used = i;
      return Decoded::kSkip;
    }
    v = (v << 6) | (k & 0x3F);
  }
  *u = v;
  *used = n;
  return Decoded::kKey;
}

// ESC followed by "[" or "O" at the start of b (b holds at least 2 bytes).
Decoded DecodeSequence(std::string_view b, bool final, Key* key, size_t* used) {
  std::string intro(1, b[1]);
  size_t i = 2;
  if (b[1] == '[' && b.size() > 2 && b[2] == '[') {
    intro = "[[";
    i = 3;
  }
  size_t paramsAt = i;
  // Parameter and intermediate bytes (digits, ";", "?", blanks ...).
  while (i < b.size() && i < kMaxSequence && static_cast<uint8_t>(b[i]) >= 0x20 &&
         static_cast<uint8_t>(b[i]) <= 0x3F && intro != "[[")
    ++i;
  if (i >= b.size()) {
    if (!final && i < kMaxSequence) return Decoded::kMore;
    if (i == 2) {  // ESC and "[" or "O" alone: Alt with that character
      *used = 2;
      return screen_internal::KeyFromChar(static_cast<uint8_t>(b[1]), true, key)
                 ? Decoded::kKey
                 : Decoded::kSkip;
    }
    *used = i;
    return Decoded::kSkip;
  }
  uint8_t fin = static_cast<uint8_t>(b[i]);
  if (fin < 0x40 || fin > 0x7E) {  // no final byte: the sequence is broken off
    *used = i;
    return Decoded::kSkip;
  }
  *used = i + 1;
  // The first parameter; parameters after it (modifiers) do not count.
  int number = 0;
  bool plain = true;  // only digits and ";" (no private or intermediate bytes)
  size_t p = paramsAt;
  while (p < i && b[p] >= '0' && b[p] <= '9' && number < 1000) number = number * 10 + (b[p++] - '0');
  for (size_t q = paramsAt; q < i; ++q)
    if (!((b[q] >= '0' && b[q] <= '9') || b[q] == ';')) plain = false;
  if (plain && LookUp(intro, number, static_cast<char>(fin), key)) return Decoded::kKey;
  return Decoded::kSkip;
}

Decoded DecodeEscape(std::string_view b, bool utf8, bool final, Key* key, size_t* used) {
  if (b.size() == 1) {
    if (!final) return Decoded::kMore;
    *key = kEsc;
    *used = 1;
    return Decoded::kKey;
  }
  uint8_t c2 = static_cast<uint8_t>(b[1]);
  if (c2 == '[' || c2 == 'O') return DecodeSequence(b, final, key, used);
  if (c2 == 0x1B) {
    // ESC ESC [ ...: some terminals send Alt with a cursor or function key
    // so; it counts as the plain key. Otherwise the first ESC is the Esc key.
    if (b.size() == 2 && !final) return Decoded::kMore;
    if (b.size() > 2 && (b[2] == '[' || b[2] == 'O')) {
      Key k;
      size_t n = 0;
      Decoded d = DecodeSequence(b.substr(1), final, &k, &n);
      if (d == Decoded::kMore) return d;
      if (d == Decoded::kKey && k.ch == 0) {
        *key = k;
        *used = n + 1;
        return d;
      }
    }
    *key = kEsc;
    *used = 1;
    return Decoded::kKey;
  }
  // Alt with a character: ESC and the character.
  char32_t u = 0;
  size_t n = 0;
  Decoded d = DecodeChar(b.substr(1), utf8, final, &u, &n);
  if (d == Decoded::kMore) return d;
  *used = 1 + n;
  if (d == Decoded::kKey && screen_internal::KeyFromChar(u, true, key)) return Decoded::kKey;
  return Decoded::kSkip;
}

}  // namespace

namespace screen_internal {

Decoded DecodeKey(std::string_view bytes, bool utf8, bool final, Key* key, size_t* used) {
  *used = 0;
  if (bytes.empty()) return Decoded::kMore;
  if (static_cast<uint8_t>(bytes[0]) == 0x1B) return DecodeEscape(bytes, utf8, final, key, used);
  char32_t u = 0;
  Decoded d = DecodeChar(bytes, utf8, final, &u, used);
  if (d != Decoded::kKey) return d;
  return KeyFromChar(u, false, key) ? Decoded::kKey : Decoded::kSkip;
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
  if (ch >= 1 && ch <= 26) {  // Ctrl with a letter (Ctrl-S, Ctrl-Q, Ctrl-V, Ctrl-Y ...)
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
  std::string bytes = "\x1b" + afterEsc;
  size_t used = 0;
  return DecodeKey(bytes, true, true, key, &used) == Decoded::kKey && used == bytes.size();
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

void AddKeyBytes(KeyBytes* in, std::string_view bytes, int64_t nowMs) {
  in->bytes.append(bytes);
  in->lastByteMs = nowMs;
}

bool TakeKey(KeyBytes* in, bool utf8, int64_t nowMs, Key* key) {
  // Once the wait for the rest is over, the bytes are final: what is not a
  // whole key now never becomes one.
  const bool final = nowMs - in->lastByteMs >= kEscWaitMs;
  while (!in->bytes.empty()) {
    size_t used = 0;
    Decoded d = DecodeKey(in->bytes, utf8, final, key, &used);
    if (d == Decoded::kMore || used == 0) return false;
    in->bytes.erase(0, used);
    if (d == Decoded::kKey) return true;
  }
  return false;
}

int64_t KeyBytesWaitMs(const KeyBytes& in, int64_t nowMs) {
  if (in.bytes.empty()) return -1;
  int64_t left = in.lastByteMs + kEscWaitMs - nowMs;
  return left > 0 ? left : 0;
}

}  // namespace screen_internal

void PushKey(Key k) { Pushed().push_back(k); }

void SetKeySource(KeySource source) { g_source = source; }

Key ReadKey() {
  ShowHeldConsole();
  SafePoint();
  if (!Pushed().empty()) {
    Key k = Pushed().front();
    Pushed().pop_front();
    return k;
  }
  if (GetScreenOutput() == kScreenFull) ScreenUpdate();  // shows the screen (starts it first)
  Key k;
  if (screen_internal::FullActive() && screen_internal::FullReadKey(&k)) return k;
  if (g_source) return g_source();
  return kEsc;
}

bool KeyPressed() {
  if (!Pushed().empty()) return true;
  return screen_internal::FullActive() && screen_internal::FullWaitKey(0);
}

bool WaitForKey(uint32_t ms) {
  ShowHeldConsole();
  SafePoint();
  if (!Pushed().empty()) return true;
  if (GetScreenOutput() == kScreenFull) ScreenUpdate();
  if (screen_internal::FullActive()) return screen_internal::FullWaitKey(ms);
  // Nothing to read keys from: the wait passes on the clock (a test's clock
  // may push a key meanwhile).
  CurrentClock()->SleepMs(ms);
  SafePoint();
  return !Pushed().empty();
}

}  // namespace platform
