// Small routines shared by every module: text conversion and alignment,
// dates as text and as day numbers, file tests, the command-key reader of the
// screens, and the 16-bit CRC that signs the database header.
//
// Texts are std::string holding CP437 bytes. Like the program's counted
// strings they hold at most 255 characters: every routine that builds a text
// cuts its result to kMaxText. Every routine returns a new text and leaves its
// arguments unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/counted_string.h"

namespace util {

constexpr std::size_t kMaxText = 255;

// ----- text -------------------------------------------------------------------

// Upper case: each byte a-z (61h-7Ah) is lowered by 20h, every other byte
// (accented letters 80h-FFh included) stays as it is.
std::string UpperCase(std::string_view text);
// Decimal text of n, "-" before negatives, no leading blanks or zeros.
std::string IntToText(int32_t n);
// Leading blanks skipped, then an optional "+" or "-", then either "$" and at
// most 8 significant hexadecimal digits or decimal digits. The whole rest of
// the text must be used up; anything else (trailing blanks included), an
// empty text, a lone sign and a decimal value above 2147483647 give 0.
int32_t TextToInt(std::string_view text);
// Decimal text with "," before the last three digits when n > 999 and before
// the last seven characters when n > 999999 (never more than two commas;
// negative numbers get none), then blanks in front up to width (0 = none).
std::string FormatThousands(int32_t n, uint8_t width);
// Fill characters appended / put in front until the text is width long; a
// longer text comes back unchanged. Any fill character, 0 included.
std::string PadRight(std::string_view text, char fill, uint8_t width);
std::string PadLeft(std::string_view text, char fill, uint8_t width);
// The text with every blank (20h) removed.
std::string RemoveBlanks(std::string_view text);

// ----- dates ------------------------------------------------------------------
//
// Day numbers count from 1 January 1900 (day 0); years are counted from 1900
// and read as one byte, so 100 to 179 are the years 2000 to 2079.

// Today's date as MM/DD/YY. YY is the year mod 100, two digits with a leading
// zero (22 December 2026 gives 12/22/26, 7 May 1994 gives 05/07/94).
std::string TodayText();
// Day number of (month, day, year since 1900). Fields out of range are not
// rejected: 365*y + y div 4 - 2, one less in January and February of a leap
// year, plus the days before the month (0 for a month outside 1-12), plus
// day + 1.
int32_t DayNumber(uint8_t month, uint8_t day, uint8_t year);
// The text is split into fields at every character that is not a digit 0-9
// (each such character ends the current field); the first three fields are
// month, day and year, a missing or empty field is 0. Month and day are taken
// mod 256. The year field's value v is read as: 0-79 -> 2000-2079 (v + 100),
// 80-255 -> v (1980-2155), 1900-2155 -> v - 1900 (four-digit years), anything
// else v mod 256. So two-digit years from 2000 on get their true day numbers
// and 07/05/94 is still 34518.
int32_t DateTextToDayNumber(std::string_view text);
// True when the text reads as a real date under that rule: three fields of
// digits, month 1-12 and a day that the month has (29 February only in a
// leap year as the day numbers count them). False for a blank or text field
// ("Date"), a date without separators ("940705") or one with a blank before
// it (" 1/5/94").
bool DateTextReadsAsDate(std::string_view text);
// Both from one reading of the text: the day number, and in *readsAsDate
// whether the text reads as a date.
int32_t DateTextToDayNumber(std::string_view text, bool* readsAsDate);
// The year field rule above, on its own.
uint8_t YearFieldToYear(int32_t v);

// ----- files ------------------------------------------------------------------
//
// Every plain open of an existing file uses one program-wide default mode:
// shared read-only (40h) before the door files, LISTMILL.DAT, the help file
// and the listing are read; shared read/write (42h) after FileExists and
// before the editor writes LISTMILL.DAT. Neither denies other programs.

extern uint8_t FileOpenMode;
void SetReadOnlyMode();   // FileOpenMode := 40h
void SetReadWriteMode();  // FileOpenMode := 42h

// True when the file can be opened for reading (it is opened shared
// read-only and closed again). Swallows every error. Leaves the shared
// read/write mode set when it returns.
bool FileExists(const std::string& name);
// Size in bytes of the file, opened in the current default mode; 0 when it
// cannot be opened in that mode.
uint32_t FileSizeOf(const std::string& name);
// If the old file exists: deletes a file with the new name, if any, then
// renames old to new. Otherwise does nothing. Reports nothing.
void RenameReplacing(const std::string& oldName, const std::string& newName);

// ----- command keys -----------------------------------------------------------

using CommandCode = uint8_t;
constexpr CommandCode kCmdNone = 0;
constexpr CommandCode kCmdF1 = 1;
constexpr CommandCode kCmdF2 = 2;
constexpr CommandCode kCmdF3 = 3;
constexpr CommandCode kCmdF10 = 10;
constexpr CommandCode kCmdTab = 11;
constexpr CommandCode kCmdEnter = 12;
constexpr CommandCode kCmdUp = 13;
constexpr CommandCode kCmdDown = 14;
constexpr CommandCode kCmdLeft = 15;
constexpr CommandCode kCmdRight = 16;
constexpr CommandCode kCmdPgUp = 17;
constexpr CommandCode kCmdPgDn = 18;
constexpr CommandCode kCmdHome = 19;
constexpr CommandCode kCmdEnd = 20;
constexpr CommandCode kCmdEsc = 21;
constexpr CommandCode kCmdSpace = 22;
constexpr CommandCode kCmdDel = 23;  // also the plain capital S
constexpr CommandCode kCmdIns = 24;
constexpr CommandCode kCmdAltC = 27;
constexpr CommandCode kCmdAltD = 28;
constexpr CommandCode kCmdAltE = 29;
constexpr CommandCode kCmdAltG = 31;
constexpr CommandCode kCmdAltI = 33;
constexpr CommandCode kCmdAltM = 37;
constexpr CommandCode kCmdAltN = 38;
constexpr CommandCode kCmdAltO = 39;
constexpr CommandCode kCmdAltP = 40;
constexpr CommandCode kCmdAltR = 42;
constexpr CommandCode kCmdAltS = 43;
constexpr CommandCode kCmdAltU = 45;

// The code of the last key read, LastCommand, is declared in
// driver/util/run_state.h.
// Command code of a key as the keyboard gives it (character 0 = extended
// key, told by its scan code); 0 for keys without a command.
CommandCode CommandCodeOf(uint8_t ch, uint8_t scan);
// Reads one key and sets LastCommand.
void ReadCommandKey();

// The text cursor as scan lines 4 to 7 (the insert-mode cursor).
void InsertCursor();

// ----- CRC --------------------------------------------------------------------

// CRC with generator 1021h, most significant bit first: entry i is i << 8
// reduced eight times by the polynomial.
extern const std::array<uint16_t, 256> CrcTable;
// ((crc << 8) mod 65536) xor CrcTable[crc >> 8] xor b: the data byte enters
// after the table lookup, at the low end of the register.
uint16_t Crc16Update(uint8_t b, uint16_t crc);
// The CRC over a text, starting at 0 (abc gives 1EE4h).
uint16_t Crc16(std::string_view text);

}  // namespace util
