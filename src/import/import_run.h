// The import run: reads the listing from the first line to the last, lets
// the parser decide for each line, and stores the resulting file entries in
// the catalogue (a new file with both keys, a file already in its area
// overwritten in place), one status line per stored entry.
#pragma once

#include <string>
#include <string_view>

#include "import/parser.h"
#include "platform/platform.h"

namespace import {

// Runs the whole import on the open listing. A read error of the listing
// stops the program with the run-time error at "ImportListing". A pending
// signal takes effect between two stored entries.
void ImportListing(platform::TextFile* listing);

// What a run of the import or REMOVE checks of the open catalogue before it
// changes anything, in one pass: the tree of each key (KOR.IX) and the free
// list of the data records, under the Fileblock lock of a shared catalogue.
// A damaged catalogue is abandoned (it stays marked modified) and the run
// ends through the fatal report with kCatalogueDamagedText.
void CheckCatalogueForRun(engine::Fileblock& kor);

// The next line for the parser into *line: the same line again when the
// parser set ReprocessLine (which is cleared), otherwise the next line of
// the listing. False at the end of the listing. Each call is a safe point
// for a pending signal; a read error stops the program with the run-time
// error at "ImportListing". Used by the import and by the listing preview.
// The line is a view (into the listing's buffer or *scratch), valid until
// the next call.
bool NextListingLine(platform::TextFile* listing, std::string_view* line, std::string* scratch);

// One line through the parser and, when there is something to store,
// StoreEntry (the line count clamped to 10).
void ProcessListingLine(std::string_view line);

// Stores doorfiles::EntryBuffer inside one Fileblock lock. The result of the
// parser decides only whether a duplicate is reported. A failing engine
// step shows "Isam Error: " with its code and pauses 4 seconds; a failing
// disk (see IsDiskFailure) then ends the run through the fatal report.
void StoreEntry(ParseResult result);

// The text of the fatal report after a disk failure while storing.
constexpr const char* kStoreFailedText = "Unable to store entry.";

}  // namespace import
