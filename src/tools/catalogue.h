// Reading and checking a KOR catalogue without changing it: the sysop's
// catalogue tool (korlist) and the tests use these.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "doorfiles/entry.h"
#include "engine/storage/engine.h"

namespace tools {

struct CatalogueEntry {
  engine::RecRef ref = 0;
  uint16_t area = 0;
  std::string name;
  int32_t size = 0;
  int32_t date = 0;
  std::vector<std::string> lines;  // description lines as stored
};

// Decodes a stored file entry (30 + 41 x lines bytes). False when the data
// is too short for its line count.
bool DecodeCatalogueEntry(const uint8_t* data, uint16_t length, CatalogueEntry* out);

// A stored file entry seen in place: its texts point into the record's
// bytes, so reading one needs no allocation.
struct EntryView {
  uint16_t area = 0;
  std::string_view name;
  int32_t size = 0;
  int32_t date = 0;
  int lineCount = 0;  // description lines as stored
  std::string_view lines[doorfiles::kMaxDescriptionLines];
};
// As DecodeCatalogueEntry; on false *out is an empty entry (all zero, no
// name, no lines).
bool DecodeEntryView(const uint8_t* data, uint16_t length, EntryView* out);

// MM/DD/YY of a day number (day 0 = 1 January 1900; YY = year mod 100).
std::string DayNumberToText(int32_t day);
// The same 8 characters into out (no terminating NUL).
void AppendDayNumberText(int32_t day, char out[8]);
// The calendar date of a day number, counted as the program counts days
// (a year divisible by 4 is a leap year, 1900 is not). False when the day
// lies outside 1 January 1900 to 31 December 2155 (the fields are then the
// nearest the count gives).
bool DayNumberToDate(int32_t day, int* year, int* month, int* dayOfMonth);

// The description lines as the listing shows them: up to the last line with
// text, each without its trailing blanks.
std::vector<std::string> ShownDescription(const CatalogueEntry& e);

// How opening a catalogue for reading went.
enum class OpenOutcome {
  kOpen,
  kLeftModified,  // engine::kErrFileDefect with the data file's modified flag set
  kDefect,        // engine::kErrFileDefect otherwise (index file missing or unreadable)
  kInUse,         // a lock-class failure: another program holds it
  kPendingLog,    // engine::kErrNoDialogReadOnly: KOR.DIA holds the log of a change cut off
  kMissing,       // no KOR.DAT
  kFailed,        // any other engine failure (see engine::EngineError)
};
// What the open of base (FileblockOpen) that has just run came to; allots
// the Fileblock's buffer when it opened. *code receives the engine's code
// on failure.
OpenOutcome OpenOutcomeOf(const std::string& base, engine::Fileblock& f, int16_t* code);
// Opens base (directory + "KOR") read-only, not shared. The engine must be
// started. *code receives the engine's code on failure.
OpenOutcome OpenCatalogueForReading(const std::string& base, engine::Fileblock& f,
                                    int16_t* code);
// The start of base.DAT's DataHeader, up to its modified flag: record length
// (bytes 12-15), number of keys (16) and the flag (20).
constexpr int kDataHeaderStart = 21;
enum class HeaderStart { kRead, kMissing, kUnreadable, kShort };
// Reads those bytes without the engine, from an open that denies nothing.
HeaderStart ReadDataHeaderStart(const std::string& base, uint8_t out[kDataHeaderStart]);
// Byte 20 of KOR.DAT's header, read without the engine; -1 when unreadable.
int DataFileModifiedFlag(const std::string& base);

// Every entry reachable through key 1, in area-and-name order; area < 0 for
// all areas. Returns false (with EngineError set) when the walk failed.
bool ReadCatalogue(engine::Fileblock f, int32_t area, std::vector<CatalogueEntry>* out);
// The same walk, one entry at a time: each record is read when its turn
// comes and handed to visit (an entry that does not decode comes as the
// empty entry named "?"); the view lives until visit returns.
bool WalkCatalogue(engine::Fileblock f, int32_t area,
                   const std::function<void(const EntryView&, engine::RecRef)>& visit);

// A name stored in more than one area (the same file on several CDs): its
// entries, in area order.
struct DuplicateName {
  std::string name;
  std::vector<CatalogueEntry> entries;
};
// Walks key 2 (the packed name) and, among the entries of each key, groups
// them by their stored name: different names can pack to the same key, so
// only entries whose names are equal count as one name. Every name with
// entries in two or more areas goes to out, in key order. Returns false
// (with EngineError set) when the walk failed.
bool FindDuplicateNames(engine::Fileblock f, std::vector<DuplicateName>* out);

// value in decimal appended to out, right-aligned in width characters
// (as it stands for a width of 0).
void AppendNumber(int64_t value, size_t width, std::string* out);

// One display line per description line: the first with area, name, size
// and date in front.
std::vector<std::string> FormatCatalogueEntry(const CatalogueEntry& e);
// The same lines appended to out, each ended by a line feed.
void AppendListingEntry(const EntryView& e, std::string* out);
// The description lines the listing shows (up to the last with text) and
// each of them without its trailing blanks.
int ShownLineCount(const EntryView& e);
std::string_view ShownLine(const EntryView& e, int i);
// A view of a decoded entry (its first ten lines).
EntryView ViewOf(const CatalogueEntry& e);

// Full check: the structure of both key trees, the free list, every chain of
// sections, every key pointing at a live entry whose area and name give back
// that key, and every live record but the header reached by both keys.
// Returns true when no problem was found; each problem is one line.
// Continuation sections that belong to no record (left by an add that failed
// halfway: lost space, but nothing wrong to read) go to notes when given.
bool CheckCatalogue(engine::Fileblock f, std::vector<std::string>* problems,
                    std::vector<std::string>* notes = nullptr);

}  // namespace tools
