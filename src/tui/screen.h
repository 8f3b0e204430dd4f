// Screen primitives: characters and attributes written straight into the
// 80x25 cell buffer (rows and columns counted from 1), without moving the
// cursor, and the colour codes of ColourText. Nothing reaches the terminal
// until platform::ScreenUpdate(); a caller that wants its output seen at once
// (the KORBILD status line) calls it after drawing.
//
// Attributes are PC text attributes: bits 0-3 foreground, 4-6 background,
// bit 7 blink.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tui {

// The colour of ColourText output, CurrentColour, is declared in tui/tui_state.h.

// Start-up of the screen modules: CurrentColour and TextAttr := 07h, the
// stack of saved screens emptied.
void ScreenStartup();

// B000h when the recorded video mode is monochrome (7), B800h otherwise.
uint16_t VideoSegment();

// Writes the characters of text into consecutive cells from (row, col), each
// with attr. A text that runs past column 80 goes on in column 1 of the next
// row; nothing is written past the last cell of the screen.
void PutText(int row, int col, uint8_t attr, std::string_view text);

// Writes the plain characters of a ColourText from (row, col). "@" + B + F,
// B a digit 0-7 and F an upper-case hexadecimal digit, sets CurrentColour to
// B*16 + F and takes no cell; an "@" cut off by the end of the text (fewer
// than two characters after it) ends the output. Any other "@" pair (a
// background outside 0-7, or a foreground that is not 0-9/A-F) is no code:
// the "@" and the character after it are both shown as plain characters.
void PutColourText(int row, int col, std::string_view text);

// PutText at column 40 - (length div 2).
void PutCentered(int row, uint8_t attr, std::string_view text);

// Every cell of the rectangle, corners included, gets ch and attr. The
// rectangle is clipped to the screen.
void FillArea(int left, int top, int right, int bottom, uint8_t ch, uint8_t attr);

// Number of plain characters (cells) a ColourText occupies.
int ColourTextWidth(std::string_view text);

// The text cut or padded with blanks to n characters (empty for n below 1).
std::string FitText(std::string_view text, int n);

// Text output at the cursor, as the run time's console output wrote on the
// screen: GotoXY moves the cursor (column, row; counted from 1), WriteText
// puts the characters from the cursor on in TextAttr (tui/tui_state.h) and moves
// the cursor behind them; ClearScreen fills the screen with blanks in
// TextAttr and puts the cursor at (1, 1).
void GotoXY(int col, int row);
void WriteText(std::string_view text);
void ClearScreen();

// Cursor shapes (scan lines; a start line with bit 5 set hides the cursor).
void SetCursorShape(uint8_t startLine, uint8_t endLine);
void HideCursor();    // (20h, 0)
void NormalCursor();  // (6, 7) monochrome, (12, 13) colour
void BlockCursor();   // (0, 7) monochrome, (0, 13) colour

}  // namespace tui
