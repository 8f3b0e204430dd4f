// Program-wide state of the run: the run state of the import and of REMOVE,
// set by the driver (and the import set-up) before a mode runs, the help
// file's name and the last command key. It lives in the utility library, at
// the bottom, so that every layer can read it.
//
// The other program-wide state lives with its subsystem:
//   doorfiles/door_state.h   Config, Area, CurrentDirType, Kor, EntryBuffer,
//                            RecRef
//   import/import_state.h    the parser's flags (EntrySeen, DescriptionPending,
//                            ReprocessLine), StatusLine, LastLineTaken,
//                            StatusQuiet and the Listing
//   tui/tui_state.h          CurrentColour, TextAttr, the saved screens, the
//                            list window, StatusText and InsertMode
//   dbaccess/dbaccess.h      RetryLimit, AttemptCount
//   engine/storage/engine.h  EngineOk, EngineError, StationNumber
#pragma once

#include <cstdint>
#include <string>

namespace driver {

// Started by KORBILD: status texts go to a fixed place on the screen.
extern bool KorbildMode;
// The listing holds several areas separated by empty lines (switch -M).
extern bool MultiArea;
// The area given on the command line.
extern uint16_t BaseArea;
// The area the next parsed entry goes into; starts at BaseArea, raised by
// area breaks in MultiArea mode.
extern uint16_t CurrentArea;
// Today's day number (low 16 bits): the date of entries whose listing has
// no date column.
extern uint16_t TodayNumber;
// The help file that F1 opens in the CONFIG screens.
extern std::string HelpFileName;

// The code of the last key read by any key-reading routine
// (util::ReadCommandKey and the screens' key readers).
extern uint8_t LastCommand;

// Sets every variable above but LastCommand to its start value (flags
// false, numbers 0, HelpFileName empty). The entry buffer is reset with the
// parser (import::ResetParser).
void ResetRunState();

}  // namespace driver
