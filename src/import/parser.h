// The listing line parser: turns each line of a listing, read with the
// columns of doorfiles::CurrentDirType, into a decision for the import run
// and fills the program-wide entry buffer (doorfiles::EntryBuffer).
//
// A line is a file line (a new entry), a continuation line (more description
// for the entry above), an area break (an empty line after a file line, in
// MultiArea mode) or a line to skip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/counted_string.h"
#include "doorfiles/door_state.h"

namespace import {

enum ParseResult : uint8_t {
  NewEntry = 0,    // a valid file line: store the entry in memory
  NoEntry = 1,     // nothing to store
  StoreAgain = 2,  // store the entry again silently, then hand in the same line again
};

// Sets the parser's state (import/import_state.h) and the entry it fills
// (doorfiles::EntryBuffer, zero-filled, and doorfiles::RecRef, 0) to their
// start values.
void ResetParser();

// One listing line (cut to 255 characters) -> the decision. A continuation
// line (only when the type has a description field) adds its description to
// the entry if the nearest line above that was not a continuation line was
// a valid file line; every other line goes to ParseFileLine.
ParseResult ClassifyLine(std::string_view line);
// True when the line counts as a continuation line of the current type: its
// first non-blank character stands at or past the description's start column
// (or it is all blanks and at least that long), or its first "|" stands two
// columns before the description. False when the type has no description.
bool IsContinuationLine(std::string_view line);
// A line that is no continuation line: a pending description is stored
// first (StoreAgain, the line comes again); otherwise the entry is cleared
// and the name column read; a valid file name makes it a file line whose
// size, date, description and area columns fill the entry. Every line
// leaves LastLineTaken (import/import_state.h) saying how it was taken.
ParseResult ParseFileLine(std::string_view line);
// Adds the line's description field to the entry's description lines.
void AppendDescription(std::string_view line);
// Zero-fills the entry, then area := CurrentArea, date := TodayNumber.
void ClearEntry();
// Position (from 1) of the first character of text that is not c; the
// length of the text when all are c; 0 for an empty text.
uint8_t FirstDifferent(char c, std::string_view text);
// The last position p, 1 <= p <= room, at which text holds a blank or a
// ",", or 0 when there is none. A description piece ends there, the blank or
// comma kept at its end. When there is none, AppendDescription cuts the text
// hard after room characters if the description line is still empty, and
// otherwise closes the line and moves the text on to the next one, so a long
// word is never spread over lines one character at a time.
uint8_t BreakPosition(std::string_view text, uint8_t room);
// A DOS file name: at most 8 characters before the first ".", at most 3
// after it (at most 3 in all without a dot), and none of 00h-1Fh, '"', "*",
// "+", ",", "/", ":", ";", "<", "=", ">", "?", "[", "\", "]", "|", 7Fh-FFh.
bool ValidFileName(std::string_view name);
// The line holds text past the description column that no other field of
// the type takes: the import drops it.
bool TextPastDescription(std::string_view line);
// The column just past the description field (counted from 0), 0 without one.
std::size_t DescriptionEnd();
// A line that is no file line would be one with the File column (and the
// Size and Date columns with it) moved by one to three columns to the left
// or right: its name reads as a valid file name there, and its size reads as
// a number or its date as a date. A type without Size and Date columns
// gives false.
bool ReadsAsFileLineShifted(std::string_view line);
// Shows a status text: StatusLine := text cut to 57. In KorbildMode it is
// padded with blanks to 57 and put at row 12, column 12 in white on cyan
// (3Fh), over the previous status, without scrolling or moving the cursor;
// otherwise it is written as a console line. With StatusQuiet set only
// StatusLine is kept.
void ShowStatus(std::string_view text);

}  // namespace import
