// Prompts and line input: the key-help line on row 25, the backdrop of a
// full screen, the line editor for text fields, the three standard prompts
// (press any key, yes or no, an error message with a countdown) and the
// countdown on the tick counter. Every routine that reads keys sets
// driver::LastCommand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tui {

// Row 25: 80 blanks in 7Fh, then "@70" + StatusText.
void DrawStatusLine();
// Style 0: the whole screen B1h in 07h; style 1: B0h in 01h; other styles
// leave it. Then rows 1 and 25 get 80 blanks in 70h.
void DrawBackdrop(uint8_t style);

// Edits one field at the cursor: at most maxLength characters, visibleWidth
// of them shown (0 or more than maxLength: all), in editAttr (0: 70h) while
// editing and afterAttr (0: 3Fh) afterwards. Ends on Tab (11), Enter (14,
// like Down), Esc (21: the initial text comes back), Up, Down, PgUp, PgDn,
// F1, F2, F3, F10, with that code in LastCommand. Ins turns InsertMode over.
void EditLine(std::string* result, std::string_view initial, int maxLength, int visibleWidth,
              uint8_t editAttr, uint8_t afterAttr);
// BlockCursor in insert mode, NormalCursor otherwise.
void ShowModeCursor();

// " Press ANY key to continue.. " at (row, col) in blinking yellow on the
// background; true (and LastCommand 21 or 1) for Esc or F1, false for any
// other key.
bool WaitAnyKey(int col, int row, uint8_t background);
// The question in a yellow-on-red box (none for an empty question) until Y,
// N, Esc or F1; true for Y. Esc sets LastCommand 21, F1 1.
bool AskYesNo(std::string_view question);
// The message in a box with a beep and a three-second countdown, closed
// early by a key (which is taken). With stop set the program ends then
// (exit code 0).
void ShowError(std::string_view message, bool stop = false);

// A countdown on the BIOS-style tick counter (18.2 a second, 1,573,040 a
// day, 0 at midnight).
struct Countdown {
  uint32_t start = 0, end = 0;
};
void CountdownStart(Countdown* c, int32_t seconds);
// Whole seconds left, rounded; 0 when the time is up (also across midnight).
int32_t SecondsLeft(const Countdown& c);

}  // namespace tui
