#include "tools/preview.h"

#include <cstdio>
#include <map>

#include "doorfiles/dirtype.h"
#include "doorfiles/door_state.h"
#include "doorfiles/entry.h"
#include "doorfiles/keys.h"
#include "driver/util/run_state.h"
#include "driver/util/util.h"
#include "import/field_check.h"
#include "import/import_run.h"
#include "import/import_state.h"
#include "import/parser.h"
#include "tools/catalogue.h"

namespace tools {

namespace {

constexpr size_t kMaxLine = 255;

void Note(std::vector<int32_t>* at, int32_t line) {
  if (at->size() < PreviewSummary::kExamples) at->push_back(line);
}

std::string Trimmed(std::string_view text) {
  size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string ColumnText(size_t column) { return "column " + std::to_string(column); }

void Show(bool summaryOnly, int32_t number, const char* what, const std::string& text) {
  if (summaryOnly) return;
  char head[24];
  std::snprintf(head, sizeof head, "%6d  %-8s ", static_cast<int>(number), what);
  platform::ConsoleLine(Trimmed(head + text));
}

// The entry in memory and what happened to its description so far.
struct Current {
  bool open = false;
  int32_t line = 0;
  bool cutAfterTen = false, cutAtWidth = false;
};

void CloseEntry(Current* c, PreviewSummary* s) {
  if (!c->open) return;
  if (c->cutAfterTen) {
    ++s->cutAfterTen;
    Note(&s->cutAfterTenAt, c->line);
  }
  if (c->cutAtWidth) {
    ++s->cutAtWidth;
    Note(&s->cutAtWidthAt, c->line);
  }
  *c = Current();
}

// The description's notes on a line that added to the entry.
std::string DescriptionNotes(std::string_view line, Current* c) {
  std::string notes;
  if (import::TextPastDescription(line)) {
    c->cutAtWidth = true;
    notes += "  [text past " + ColumnText(import::DescriptionEnd()) + " cut off]";
  }
  if (doorfiles::EntryLines(doorfiles::EntryBuffer) > doorfiles::kMaxDescriptionLines &&
      !c->cutAfterTen) {
    c->cutAfterTen = true;
    notes += "  [description cut after 10 lines]";
  }
  return notes;
}

std::string LineList(const std::vector<int32_t>& at, int32_t count) {
  if (at.empty()) return std::string();
  std::string s = at.size() == 1 && count == 1 ? " (line " : " (lines ";
  for (size_t i = 0; i < at.size(); ++i) s += (i ? ", " : "") + std::to_string(at[i]);
  if (count > static_cast<int32_t>(at.size())) s += ", ...";
  return s + ")";
}

// One preview: what it found so far and what it keeps between two lines.
struct Run {
  PreviewSummary s;
  bool summaryOnly = false;
  std::map<std::string, int32_t> firstLineOf;  // key 1 of each entry -> its first line
  Current current;
};

// The fields of the entry a file line gave, as the import stores them, and
// the notes on its date and size.
std::string EntryText(Run* run, int32_t number, std::string_view cut) {
  const doorfiles::DirType& type = doorfiles::CurrentDirType;
  const doorfiles::FileEntry& e = doorfiles::EntryBuffer;
  std::string text = util::PadRight(doorfiles::EntryName(e), ' ', 12) + "  area " +
                     std::to_string(doorfiles::EntryArea(e));
  if (type.size().present()) text += "  size " + std::to_string(doorfiles::EntrySize(e));
  if (type.date().present()) text += "  date " + DayNumberToText(doorfiles::EntryDate(e));
  if (type.description().present())
    text += "  " + Trimmed(doorfiles::FieldView(cut, type.description()));
  if (type.date().present()) {
    std::string_view date = doorfiles::FieldView(cut, type.date());
    if (!util::DateTextReadsAsDate(date)) {
      ++run->s.noDate;
      Note(&run->s.noDateAt, number);
      text += "  [date \"" + std::string(date) + "\" is no date]";
    }
  }
  if (type.size().present()) {
    const import::SizeCheck size = import::CheckSize(cut, type);
    if (size.problem != import::SizeProblem::kNone) {
      ++run->s.noSize;
      Note(&run->s.noSizeAt, number);
      if (size.problem == import::SizeProblem::kCut) ++run->s.sizeCut;
      if (size.problem == import::SizeProblem::kBlankInside) ++run->s.sizeBlank;
      if (size.problem == import::SizeProblem::kNotNumber) ++run->s.sizeNotNumber;
      text += "  [" + import::SizeProblemText(size, type.size()) + "]";
    }
  }
  return text;
}

// A valid file line: a new entry, shown with its fields, what its
// description loses and the earlier line that gave the same entry.
void FileLine(Run* run, int32_t number, std::string_view cut) {
  CloseEntry(&run->current, &run->s);
  run->current.open = true;
  run->current.line = number;
  ++run->s.fileLines;
  std::string text = EntryText(run, number, cut);
  text += DescriptionNotes(cut, &run->current);
  const doorfiles::FileEntry& e = doorfiles::EntryBuffer;
  const std::string key =
      doorfiles::AreaNameKey(doorfiles::EntryArea(e), doorfiles::EntryName(e)).str();
  auto found = run->firstLineOf.find(key);
  if (found == run->firstLineOf.end()) {
    run->firstLineOf.emplace(key, number);
  } else {
    ++run->s.repeated;
    Note(&run->s.repeatedAt, number);
    text += "  [line " + std::to_string(found->second) +
            " gave this entry; this line overwrites it]";
  }
  Show(run->summaryOnly, number, "entry", text);
}

// A continuation line: more description for the entry in memory.
void ContinuationLine(Run* run, int32_t number, std::string_view cut) {
  ++run->s.continuations;
  std::string text = util::PadRight(doorfiles::EntryName(doorfiles::EntryBuffer), ' ', 12) +
                     "  " +
                     Trimmed(doorfiles::FieldView(cut, doorfiles::CurrentDirType.description()));
  text += DescriptionNotes(cut, &run->current);
  Show(run->summaryOnly, number, "more", text);
}

// A line that gives no entry: an area break, or a line the import skips,
// shown with the reason.
void LineWithoutEntry(Run* run, int32_t number, import::LineTaken taken) {
  PreviewSummary& s = run->s;
  const bool quiet = run->summaryOnly;
  const std::string name = doorfiles::EntryName(doorfiles::EntryBuffer);
  switch (taken) {
    case import::LineTaken::kStoreAgain:
    case import::LineTaken::kFileLine:
    case import::LineTaken::kContinuation:
      break;  // these give or add to an entry: FileLine, ContinuationLine
    case import::LineTaken::kContinuationDropped:
      ++s.dropped;
      Note(&s.droppedAt, number);
      Show(quiet, number, "skipped", "continuation line with no file line above it");
      break;
    case import::LineTaken::kAreaBreak:
      if (driver::MultiArea) {
        ++s.areaBreaks;
        Show(quiet, number, "area", "now area " + std::to_string(driver::CurrentArea));
        break;
      }
      [[fallthrough]];
    case import::LineTaken::kEmpty:
      ++s.empty;
      Show(quiet, number, "skipped", "empty line");
      break;
    case import::LineTaken::kBlankName:
      ++s.blankName;
      Note(&s.blankNameAt, number);
      Show(quiet, number, "skipped", "the name column begins with a blank");
      break;
    case import::LineTaken::kTooShort:
      ++s.tooShort;
      Note(&s.tooShortAt, number);
      Show(quiet, number, "skipped",
           name.empty() ? "too short: the line ends before the name column"
                        : "too short: the line ends inside the name column");
      break;
    case import::LineTaken::kAreaOutOfRange:
      Show(quiet, number, "skipped",
           "area " + std::to_string(import::RefusedArea) + " is past 0-65535: the import ends here");
      break;
    case import::LineTaken::kInvalidName:
      ++s.invalidName;
      Note(&s.invalidNameAt, number);
      Show(quiet, number, "skipped", "not a valid file name: \"" + name + "\"");
      break;
  }
}

}  // namespace

PreviewSummary PreviewListing(platform::TextFile* listing, bool summaryOnly) {
  Run run;
  run.summaryOnly = summaryOnly;
  import::StatusQuiet = true;
  std::string scratch;
  std::string_view line;
  int32_t number = 0;
  for (;;) {
    const bool again = import::ReprocessLine;
    if (!import::NextListingLine(listing, &line, &scratch)) break;
    if (!again) ++number;
    run.s.lines = number;
    import::ClassifyLine(line);
    const std::string_view cut = line.substr(0, kMaxLine);
    switch (import::LastLineTaken) {
      case import::LineTaken::kStoreAgain:
        break;  // the entry above is stored again; the same line comes next
      case import::LineTaken::kFileLine:
        FileLine(&run, number, cut);
        break;
      case import::LineTaken::kContinuation:
        ContinuationLine(&run, number, cut);
        break;
      case import::LineTaken::kContinuationDropped:
      case import::LineTaken::kAreaBreak:
      case import::LineTaken::kEmpty:
      case import::LineTaken::kBlankName:
      case import::LineTaken::kTooShort:
      case import::LineTaken::kAreaOutOfRange:
      case import::LineTaken::kInvalidName:
        LineWithoutEntry(&run, number, import::LastLineTaken);
        break;
    }
  }
  CloseEntry(&run.current, &run.s);
  run.s.entries = static_cast<int32_t>(run.firstLineOf.size());
  import::StatusQuiet = false;
  return run.s;
}

std::vector<std::string> PreviewSummaryLines(const PreviewSummary& s) {
  std::vector<std::string> out;
  const int32_t skipped = s.empty + s.blankName + s.tooShort + s.invalidName + s.dropped;
  out.push_back(std::to_string(s.lines) + " lines: " + std::to_string(s.entries) +
                " entries to store (" + std::to_string(s.fileLines) + " file lines), " +
                std::to_string(s.continuations) + " continuation lines, " +
                std::to_string(s.areaBreaks) + " area breaks, " + std::to_string(skipped) +
                " lines skipped.");
  if (skipped > 0) {
    out.push_back("Skipped: " + std::to_string(s.empty) + " empty; " +
                  std::to_string(s.blankName) + " with a blank name column" +
                  LineList(s.blankNameAt, s.blankName) + "; " + std::to_string(s.tooShort) +
                  " too short" + LineList(s.tooShortAt, s.tooShort) + "; " +
                  std::to_string(s.invalidName) + " not a valid file name" +
                  LineList(s.invalidNameAt, s.invalidName) + "; " + std::to_string(s.dropped) +
                  " continuation lines with no file line above" +
                  LineList(s.droppedAt, s.dropped) + ".");
  }
  out.push_back("Names twice in one area (the later line overwrites): " +
                std::to_string(s.repeated) + LineList(s.repeatedAt, s.repeated) + ".");
  out.push_back("Descriptions cut after 10 lines: " + std::to_string(s.cutAfterTen) +
                LineList(s.cutAfterTenAt, s.cutAfterTen) + "; cut at the type's width: " +
                std::to_string(s.cutAtWidth) + LineList(s.cutAtWidthAt, s.cutAtWidth) + ".");
  out.push_back("Dates that did not read as a date: " + std::to_string(s.noDate) +
                LineList(s.noDateAt, s.noDate) + ".");
  std::string sizes = "Sizes that did not read as a size: " + std::to_string(s.noSize) +
                      LineList(s.noSizeAt, s.noSize);
  if (s.noSize > 0) {
    sizes += ": " + std::to_string(s.sizeCut) + " cut by the field's edge, " +
             std::to_string(s.sizeBlank) + " with a blank inside (stored as 0), " +
             std::to_string(s.sizeNotNumber) + " not a number (stored as 0)";
  }
  out.push_back(sizes + ".");
  return out;
}

}  // namespace tools
