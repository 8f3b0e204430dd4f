// Windows: boxes with a frame and a drop shadow drawn over the screen and
// taken away again by putting back the screen saved before; the list window
// that moves a highlight bar over up to ten lines; the pick list, a modal
// window from which the user chooses one line.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/counted_string.h"

namespace tui {

// The frame: double horizontal and single vertical lines (D5h CDh B8h, B3h,
// D4h CDh BEh) on the border cells, in attr; the inside is not touched.
void DrawFrame(int left, int top, int right, int bottom, uint8_t attr);
// The two cells right of the rectangle in rows top + 1 to bottom + 1, and
// the cells of columns left + 2 to right + 1 in row bottom + 1, keep their
// character and get 08h (dark grey on black).
void DrawShadow(int left, int top, int right, int bottom);

// Pushes a copy of the whole screen; without heap memory nothing is saved.
void SaveScreen();
// Pops the newest copy back onto the screen and frees it; nothing on an
// empty stack.
void RestoreScreen();
// SaveScreen, then an empty framed box with a shadow; closed by the caller
// with RestoreScreen.
void OpenBox(int width, int height, int left, int top, uint8_t attr);
// OpenBox at left 40 - width div 2, top 13 - height div 2.
void OpenCenteredBox(int width, int height, uint8_t attr);

// The list window's geometry: left 40 - width div 2, top 13 - height div 2,
// bar attribute 70h. The caller sets the line attribute afterwards.
void SetScrollGeometry(int width, int height);
// Moves the bar over the list window of v visible rows of a list of t lines
// (ScrollLines holds the window whose first line is current - bar + 1) until
// a key that ends it: a plain key gives its character; an extended key its
// scan code (Up/Down past the window, Home, End, PgUp, PgDn after they moved
// the window; any other extended key at once).
uint8_t ScrollList(uint8_t v, uint16_t t, uint16_t* current, uint16_t* bar);

struct PickItem {
  base::CountedString<35> text;
  PickItem* next = nullptr;
};

struct PickList {
  base::CountedString<25> title;
  uint16_t count = 0;
  uint8_t widest = 0;
  PickItem* first = nullptr;
  uint8_t boxAttr = 0, lineAttr = 0, barAttr = 0;  // 0: 7Fh, 7Eh, 3Fh
  int32_t selection = 1;                           // counted from 1
};

// Empties the list (freeing its items) and sets the rest.
void PickListInit(PickList* list, std::string_view title, int32_t selection, uint8_t boxAttr,
                  uint8_t lineAttr, uint8_t barAttr);
// Appends one item (cut to 35 characters). Without heap memory the program
// ends through ShowError("Insufficent Memory", stop).
void PickListAdd(PickList* list, std::string_view text);
// Shows the list in a centered box, lets the user choose, sets the
// selection (not on Esc) and LastCommand.
void PickListRun(PickList* list);
// Frees the items.
void PickListFree(PickList* list);

// Tests: the nth allocation of a saved screen or a pick item from now on
// fails as on a full heap (0 = none fails).
void FailAllocationAfter(int n);

}  // namespace tui
