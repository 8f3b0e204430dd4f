// Program-wide state of the listing parser and the import run: what the
// parser remembers between two lines, the status text last shown, and the
// listing being imported. All false or empty at start (ResetParser).
#pragma once

#include <cstdint>

#include "base/counted_string.h"
#include "platform/platform.h"

namespace import {

// How the parser took the line handed in last (the listing preview shows it).
enum class LineTaken : uint8_t {
  kFileLine,              // a valid file line: a new entry
  kStoreAgain,            // closed a run of continuation lines; it comes again
  kContinuation,          // more description for the entry in memory
  kContinuationDropped,   // a continuation line with no file line above it
  kAreaBreak,             // an empty line after a file line (MultiArea: next area)
  kEmpty,                 // an empty line that is no area break
  kBlankName,             // the name column begins with a blank
  kTooShort,              // the line ends before or inside the name column
  kInvalidName,           // the name column holds no valid file name
  kAreaOutOfRange,        // a file line whose area (area column, -M breaks) is past 0-65535
};

// A valid file line was parsed since the last empty line.
extern bool EntrySeen;
// Continuation lines were added to the entry after it was stored.
extern bool DescriptionPending;
// The current line closed a run of continuation lines and must be handed in
// once more (the import reads no new line while it is set).
extern bool ReprocessLine;
// The last status text shown.
extern base::CountedString<57> StatusLine;
// How the last line was taken.
extern LineTaken LastLineTaken;
// Status texts are only kept in StatusLine, not shown (the listing preview).
extern bool StatusQuiet;
// Of the last file line: its size column or its date column did not read as
// a number or a date (the entry got 0 or a meaningless day number).
extern bool LastSizeUnread;
extern bool LastDateUnread;
// The area a line of kAreaOutOfRange would have gone into.
extern int64_t RefusedArea;

// The listing being imported; open from the import set-up to the end of
// the run.
extern platform::TextFile Listing;

}  // namespace import
