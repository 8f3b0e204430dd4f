// Program-wide state of the screen modules: the colour of ColourText, the
// attribute of text written at the cursor, the stack of saved screens, the
// list window's geometry and lines, the key-help line and the line editor's
// insert mode. The last command key, LastCommand, lives in driver/util/run_state.h;
// the help file's name, HelpFileName, too.
#pragma once

#include <cstdint>
#include <string>

#include "base/counted_string.h"
#include "platform/platform.h"

namespace tui {

// The attribute of the next plain character of a ColourText; 07h at start.
// It carries over from one PutColourText to the next.
extern uint8_t CurrentColour;

// The attribute of text written at the cursor (WriteText); 07h at start.
extern uint8_t TextAttr;

// One saved copy of the whole screen; the stack is a list, oldest first.
struct SavedScreen {
  platform::Cell cells[platform::kScreenRows * platform::kScreenCols];
  SavedScreen* next = nullptr;
};
extern SavedScreen* SavedScreens;  // the oldest; nullptr when the stack is empty
extern uint8_t SavedScreenCount;

// Where the list window of ScrollList stands and its colours.
struct ScrollGeometry {
  uint16_t left = 0, top = 0;
  uint8_t width = 0, height = 0;
  uint8_t lineAttr = 0, barAttr = 0;
};
extern ScrollGeometry Scroll;
// The texts of the visible lines of the list window, rows 1 to 20 (index 0
// is not used).
constexpr int kScrollRows = 20;
extern base::CountedString<70> ScrollLines[kScrollRows + 1];

// The key-help line of the screen in front (a ColourText, at most 140
// characters), drawn on row 25 by DrawStatusLine.
constexpr std::size_t kStatusTextMax = 140;
extern std::string StatusText;

// The line editor inserts (true) or overwrites (false); false at start and
// kept from one EditLine to the next.
extern bool InsertMode;

}  // namespace tui
