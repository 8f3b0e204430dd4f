// Internals of the screen and keyboard shared inside src/platform, and the
// hooks through which tests watch the terminal output and drive the key
// translation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace screen_internal {

// --- How a cell is shown (both outputs) -------------------------------------

// A PC attribute as the terminal shows it. Colours are ANSI numbers (the
// terminal's setaf/setab numbers: 0-15 for the foreground, 0-7 for the
// background), -1 when the terminal is shown without colours.
struct TermAttr {
  int fg = -1, bg = -1;
  bool bold = false, blink = false, reverse = false, underline = false;
};
// The one attribute mapper. colours is the number of colours of the
// terminal (terminfo "colors"; below 8 = none); mono is the recorded
// monochrome video mode. Red and blue change places against the ANSI order;
// foregrounds 8-15 are the bright colours where the terminal has 16 or
// more, and bold on the colour 0-7 where it has 8; the blink bit is blink.
// Black (and dark grey) on black are real colours, never the terminal's
// default.
TermAttr MapAttribute(uint8_t attr, int colours, bool mono);

// Glyphs in a locale that is not UTF-8: the letter of the terminal's
// line-drawing set (VT100 "acsc" letters: q = horizontal line, x = vertical,
// l k m j = corners, a = checker board, + , - . = arrows ...) that shows the
// CP437 byte, 0 when it has none; and an ASCII stand-in for every byte.
char AcsLetter(uint8_t c);
char AsciiStandIn(uint8_t c);
// The locale of LC_CTYPE (from the environment) is UTF-8.
bool LocaleIsUtf8();
// Tests: 1 or 0 decides the answer of LocaleIsUtf8; -1 asks the locale again.
void SetLocaleUtf8(int utf8);

// A string capability of the terminfo entry in use (cur_term); nullptr when
// the terminal has none.
const char* Cap(const char* name);

// --- Inline output (positioned writes through terminfo) -------------------

// Receives the bytes that inline screen output would send to the terminal.
using Sink = void (*)(const std::string& bytes);
// With a sink, inline output goes to the sink instead of /dev/tty and uses
// the given terminal type (for example "xterm") instead of $TERM. nullptr
// restores the controlling terminal. Returns false when the terminal type
// is unknown to terminfo.
bool SetInlineSink(Sink sink, const char* termType);

// Draws the listed cells (indexes into the 2000 cells) on the terminal.
void InlineDraw(const Cell* cells, const std::vector<int>& changed);
// Forgets the terminal (closes /dev/tty).
void InlineClose();

// Empties the cell buffer and forgets what was touched and sent (tests).
void ResetScreen();
// Every cell has to be drawn again at the next update (after the terminal
// was cleared, for example by a resize).
void RepaintAll();

// --- Full-screen output (ncursesw) ----------------------------------------

// Starts curses on the controlling terminal; false when there is none.
bool FullStart();
bool FullActive();
void FullDraw(const Cell* cells, const std::vector<int>& changed,
              const CursorState& cursor);
void FullStop();
// Reads one key from the terminal (blocking; a pending signal ends the
// program, a resize repaints); false when curses is not running.
bool FullReadKey(Key* key);
// Waits up to ms milliseconds for a key (it is kept for FullReadKey); true
// when one is waiting.
bool FullWaitKey(uint32_t ms);
void FullBeep();

// --- Key translation (pure) -----------------------------------------------

enum class Decoded {
  kKey,   // *key is the key, *used bytes were taken
  kSkip,  // *used bytes are no key (an unknown sequence, a character CP437 lacks)
  kMore,  // the bytes begin a key that is not complete yet
};
// Decodes the key at the start of the bytes read from the terminal. utf8:
// characters come as UTF-8 (else a byte is a Latin-1 character). final: no
// further bytes follow for now (the time for the rest of a sequence is up),
// so a lone ESC is the Esc key and ESC + a letter is Alt with the letter.
Decoded DecodeKey(std::string_view bytes, bool utf8, bool final, Key* key, size_t* used);
// A character typed at the terminal (a Unicode code point); Alt-letter when
// afterEsc. Characters that CP437 cannot show give false.
bool KeyFromChar(char32_t ch, bool afterEsc, Key* key);
// The key of the whole escape sequence given after its ESC (for example
// "[A" or "OP"); false when it is none.
bool KeyFromSequence(const std::string& afterEsc, Key* key);
// The CP437 byte that shows a Unicode character; false when none does.
bool UnicodeToCp437(char32_t u, uint8_t* c);

// --- Terminal bytes over time (pure) ----------------------------------------

// A key's bytes may come in several reads. The rest of a key is waited for
// this long after its last byte; then what came is taken as it stands: a
// lone ESC is the Esc key, ESC and a letter is Alt with the letter.
constexpr int64_t kEscWaitMs = 50;
// Bytes read from the terminal that are no whole key yet.
struct KeyBytes {
  std::string bytes;
  int64_t lastByteMs = 0;  // when the last of them came
};
// Bytes that came at nowMs (milliseconds on any steady count).
void AddKeyBytes(KeyBytes* in, std::string_view bytes, int64_t nowMs);
// Takes the next key that is whole at nowMs, dropping the bytes before it
// that are no key; false when no key is whole (yet).
bool TakeKey(KeyBytes* in, bool utf8, int64_t nowMs, Key* key);
// How long after nowMs the waiting bytes are taken as they stand: 0 when
// that time has come, -1 when no bytes wait.
int64_t KeyBytesWaitMs(const KeyBytes& in, int64_t nowMs);

}  // namespace screen_internal
}  // namespace platform
