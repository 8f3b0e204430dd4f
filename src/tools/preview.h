// The listing preview: a listing run through the import's own parser,
// without the catalogue, so that a sysop sees before importing how each
// line will be taken: a heading line that becomes an entry, a block of
// lines one column to the right that is skipped, dates that are no dates,
// descriptions cut short.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tools {

// What the preview found; lists of line numbers hold the first few only.
struct PreviewSummary {
  int32_t lines = 0;          // listing lines read
  int32_t fileLines = 0;      // valid file lines
  int32_t entries = 0;        // different entries (area and packed name): what an import stores
  int32_t repeated = 0;       // file lines giving an entry an earlier line already gave
  int32_t continuations = 0;  // continuation lines added to an entry
  int32_t areaBreaks = 0;     // empty lines after a file line
  int32_t dropped = 0;        // continuation lines with no file line above them
  int32_t empty = 0;          // empty lines that are no area break
  int32_t blankName = 0;      // name column begins with a blank
  int32_t tooShort = 0;       // the line ends before or inside the name column
  int32_t invalidName = 0;    // no valid file name in the name column
  int32_t cutAfterTen = 0;    // entries whose description lost text after line 10
  int32_t cutAtWidth = 0;     // entries with text past the description column
  int32_t noDate = 0;         // file lines whose date column did not read as a date
  int32_t noSize = 0;         // file lines whose size column did not read as their size:
  int32_t sizeCut = 0;        //   a number cut by the field's edge,
  int32_t sizeBlank = 0;      //   a blank inside the number (read as 0),
  int32_t sizeNotNumber = 0;  //   no number ("6.9K", read as 0)
  static constexpr size_t kExamples = 5;
  std::vector<int32_t> repeatedAt, droppedAt, blankNameAt, tooShortAt, invalidNameAt,
      cutAfterTenAt, cutAtWidthAt, noDateAt, noSizeAt;
};

// Reads the open listing to its end with the parser's state, the directory
// type and the run state set as the import sets them (import::ImportSetUp),
// and writes one console line per listing line unless summaryOnly. Status
// texts of the parser are not shown. Returns what was found.
PreviewSummary PreviewListing(platform::TextFile* listing, bool summaryOnly);

// The summary as console lines.
std::vector<std::string> PreviewSummaryLines(const PreviewSummary& s);

}  // namespace tools
