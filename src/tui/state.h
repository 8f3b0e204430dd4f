// Program-wide state of the screen modules.
#pragma once

#include <cstdint>

namespace tui {

// The attribute of the next plain character of a ColourText; 07h at start.
// It carries over from one PutColourText to the next.
extern uint8_t CurrentColour;

}  // namespace tui
