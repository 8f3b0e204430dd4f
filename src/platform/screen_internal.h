// Internals of the screen and keyboard shared inside src/platform, and the
// hooks through which tests watch the terminal output and drive the key
// translation.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace screen_internal {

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

// --- Full-screen output (ncursesw) ----------------------------------------

// Starts curses on the controlling terminal; false when there is none.
bool FullStart();
bool FullActive();
void FullDraw(const Cell* cells, const std::vector<int>& changed,
              const CursorState& cursor);
void FullStop();
// Reads one key from the terminal (blocking, a pending signal ends the
// program); false when curses is not running.
bool FullReadKey(Key* key);
// A key is waiting at the terminal (it is kept for the next FullReadKey).
bool FullKeyWaiting();
void FullBeep();

// --- Key translation (pure) -----------------------------------------------

// A curses function-key code (KEY_F(1), KEY_UP, ...) as a PC key.
bool KeyFromCursesCode(int code, Key* key);
// A character typed at the terminal (a Unicode code point); Alt-letter when
// afterEsc. Characters that CP437 cannot show give false.
bool KeyFromChar(char32_t ch, bool afterEsc, Key* key);
// The bytes of an escape sequence after its ESC (for example "[A" or "OP"),
// for sequences that curses did not translate.
bool KeyFromSequence(const std::string& afterEsc, Key* key);
// The CP437 byte that shows a Unicode character; false when none does.
bool UnicodeToCp437(char32_t u, uint8_t* c);

}  // namespace screen_internal
}  // namespace platform
