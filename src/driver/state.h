// Program-wide state of the driver: the run state of the import and of
// REMOVE, set by the driver before a mode runs, and the last command key.
//
// The other program-wide state lives with its subsystem:
//   doorfiles/state.h        Config, Area, CurrentDirType, Kor
//   import/state.h           the parser's flags (EntrySeen, DescriptionPending,
//                            ReprocessLine), StatusLine, LastLineTaken and
//                            StatusQuiet
//   tui/state.h              CurrentColour, TextAttr, the saved screens, the
//                            list window, StatusText and InsertMode
//   dbaccess/dbaccess.h      RetryLimit, AttemptCount
//   engine/storage/engine.h  EngineOk, EngineError, StationNumber
#pragma once

#include <cstdint>
#include <string>

#include "doorfiles/entry.h"
#include "platform/platform.h"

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
// The one in-memory file entry, filled by the parser and stored by the import.
extern doorfiles::FileEntry EntryBuffer;
// The record number of the entry last added, found or read.
extern int32_t RecRef;

// The listing being imported; open from the import set-up to the end of
// the run.
extern platform::TextFile Listing;

// The code of the last key read by any key-reading routine
// (util::ReadCommandKey and the screens' key readers).
extern uint8_t LastCommand;

// Sets every variable above but Listing and LastCommand to its start value
// (flags false, numbers 0, the entry zero-filled, HelpFileName empty).
void ResetRunState();

}  // namespace driver
