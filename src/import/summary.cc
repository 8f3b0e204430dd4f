#include "import/summary.h"

#include "base/exit_codes.h"
#include "doorfiles/door_state.h"
#include "doorfiles/entry.h"
#include "driver/util/run_state.h"
#include "import/import_state.h"
#include "import/parser.h"
#include "platform/platform.h"

namespace import {

RunSummary Summary;

namespace {

// The entry of the last file line lost description text (cut after ten
// lines or past the description column); counted once per entry.
bool entryCut = false;
int32_t entryLine = 0;

void Note(std::vector<int32_t>* at, int32_t line) {
  if (at->size() < RunSummary::kExamples) at->push_back(line);
}

std::string Lines(const std::vector<int32_t>& at, int32_t count) {
  if (at.empty()) return std::string();
  std::string s = count == 1 ? " (line " : " (lines ";
  for (std::size_t i = 0; i < at.size(); ++i) s += (i ? ", " : "") + std::to_string(at[i]);
  if (count > static_cast<int32_t>(at.size())) s += ", ...";
  return s + ")";
}

// The description of the entry in memory lost text with this line.
void NoteCut(std::string_view line) {
  if (entryCut) return;
  if (TextPastDescription(line) ||
      doorfiles::EntryLines(doorfiles::EntryBuffer) > doorfiles::kMaxDescriptionLines) {
    entryCut = true;
    ++Summary.cut;
    Note(&Summary.cutAt, entryLine);
  }
}

}  // namespace

void StartSummary(bool removal, const std::string& what) {
  Summary = RunSummary();
  Summary.active = true;
  Summary.removal = removal;
  Summary.what = what;
  entryCut = false;
  entryLine = 0;
}

void CountListingLine(int32_t number, std::string_view line) {
  line = line.substr(0, 255);
  switch (LastLineTaken) {
    case LineTaken::kFileLine:
      entryCut = false;
      entryLine = number;
      if (LastSizeUnread) {
        ++Summary.badSizes;
        Note(&Summary.badSizesAt, number);
      }
      if (LastDateUnread) {
        ++Summary.badDates;
        Note(&Summary.badDatesAt, number);
      }
      NoteCut(line);
      break;
    case LineTaken::kContinuation:
      NoteCut(line);
      break;
    case LineTaken::kBlankName:
      // A line of blanks holds nothing to take.
      if (line.find_first_not_of(' ') == std::string_view::npos) break;
      [[fallthrough]];
    case LineTaken::kTooShort:
    case LineTaken::kInvalidName:
    case LineTaken::kContinuationDropped:
      ++Summary.skipped;
      Note(&Summary.skippedAt, number);
      if (ReadsAsFileLineShifted(line)) ++Summary.shifted;
      break;
    case LineTaken::kStoreAgain:
    case LineTaken::kAreaBreak:
    case LineTaken::kEmpty:
    case LineTaken::kAreaOutOfRange:
      break;
  }
}

std::vector<std::string> SummaryLines(const RunSummary& s, const std::string& ending) {
  std::vector<std::string> out;
  const std::string head = "Summary: ";
  out.push_back(head + s.what + " " + ending);
  if (s.removal) {
    out.push_back(head + "entries deleted: " + std::to_string(s.deleted));
  } else {
    out.push_back(head + "entries added: " + std::to_string(s.added));
    out.push_back(head + "entries updated: " + std::to_string(s.updated));
    out.push_back(head + "lines skipped: " + std::to_string(s.skipped) +
                  Lines(s.skippedAt, s.skipped));
    if (s.shifted > 0)
      out.push_back(head +
                    "skipped lines that read as entries with the File column moved 1 to 3 "
                    "columns: " +
                    std::to_string(s.shifted) + " (see korlist --preview)");
    out.push_back(head + "descriptions cut: " + std::to_string(s.cut) + Lines(s.cutAt, s.cut));
    out.push_back(head + "sizes that did not read as a size: " + std::to_string(s.badSizes) +
                  Lines(s.badSizesAt, s.badSizes));
    out.push_back(head + "dates that did not read as a date: " + std::to_string(s.badDates) +
                  Lines(s.badDatesAt, s.badDates));
  }
  out.push_back(head + "Isam errors: " + std::to_string(s.isamErrors));
  return out;
}

void PrintSummary(bool complete, int exitCode) {
  if (!Summary.active) return;
  Summary.active = false;
  if (driver::KorbildMode) return;
  std::string ending = "complete";
  if (!complete && exitCode > base::kExitSignalBase)
    ending = "ended early by signal " + std::to_string(exitCode - base::kExitSignalBase) +
             "; stored up to then";
  else if (!complete)
    ending = "ended early by the error above; stored up to then";
  for (const std::string& line : SummaryLines(Summary, ending)) platform::ConsoleLine(line);
}

}  // namespace import
