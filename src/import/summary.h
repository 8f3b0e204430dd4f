// The summary of an import or REMOVE run: what it stored or removed, and
// what in the listing it could not take as it stands. Printed as the last
// lines on standard output, after the catalogue's close has committed, also
// when the run ends early through the fatal report or a signal (then saying
// so). Not in KORBILD mode, whose screen places are fixed.
//
// Every line begins with "Summary: " so that a script can pick them out:
//   Summary: import of LISTING complete
//   Summary: entries added: N
//   Summary: entries updated: N
//   Summary: lines skipped: N (lines a, b, c, d, e, ...)
//   Summary: skipped lines that read as entries with the File column moved 1 to 3 columns: N (see korlist --preview)
//   Summary: descriptions cut: N (lines ...)
//   Summary: sizes that did not read as a size: N (lines ...)
//   Summary: dates that did not read as a date: N (lines ...)
//   Summary: Isam errors: N
// and for REMOVE:
//   Summary: removal of area N complete | removal of the areas of CD N complete
//   Summary: entries deleted: N
//   Summary: Isam errors: N
// A run that ends early has "ended early by the error above; stored up to
// then" or "ended early by signal N; stored up to then" in place of
// "complete", and the figures of what was
// stored up to then. The "moved 1 to 3 columns" line appears only when
// there are such lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace import {

struct RunSummary {
  bool active = false;   // a run is counted and its summary is still to be printed
  bool removal = false;  // REMOVE instead of the import
  std::string what;      // "import of LISTING", "removal of area N", ...
  int32_t added = 0, updated = 0, deleted = 0, isamErrors = 0;
  int32_t skipped = 0, shifted = 0, cut = 0, badSizes = 0, badDates = 0;
  static constexpr std::size_t kExamples = 5;
  std::vector<int32_t> skippedAt, cutAt, badSizesAt, badDatesAt;
};

extern RunSummary Summary;

// Starts counting a run (active, figures 0).
void StartSummary(bool removal, const std::string& what);

// Counts listing line `number` as the parser took it (import/import_state.h), after
// ProcessListingLine; a line handed in a second time counts once.
void CountListingLine(int32_t number, std::string_view line);

// The summary lines; `ending` is "complete" or what ended the run early.
std::vector<std::string> SummaryLines(const RunSummary& s, const std::string& ending);

// Prints the summary as console lines and stops counting (nothing when no
// run is counted, and nothing but that in KORBILD mode). A run that is not
// complete ended early: by a signal when the exit code is 128 + n, else by
// the error reported above.
void PrintSummary(bool complete, int exitCode);

}  // namespace import
