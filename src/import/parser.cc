#include "import/parser.h"

#include <cstring>

#include "doorfiles/dirtype.h"
#include "doorfiles/door_state.h"
#include "doorfiles/entry.h"
#include "driver/util/run_state.h"
#include "driver/util/util.h"
#include "import/field_check.h"
#include "import/import_state.h"
#include "platform/platform.h"
#include "tui/screen.h"
#include "import/period.h"

namespace import {

bool EntrySeen = false;
bool DescriptionPending = false;
bool ReprocessLine = false;
base::CountedString<57> StatusLine;
LineTaken LastLineTaken = LineTaken::kEmpty;
bool StatusQuiet = false;
bool LastSizeUnread = false;
bool LastDateUnread = false;
int64_t RefusedArea = 0;

namespace {

// The nearest line before the current one that was not a continuation line
// was a valid file line: continuation lines then belong to its entry.
bool LastLineWasEntry = false;
// Area breaks of MultiArea mode met at area 65535: the next file line's
// area lies past the range an entry can hold.
int32_t BreaksPastLastArea = 0;
constexpr int64_t kLastArea = 65535;

constexpr int kStatusRow = 12;
constexpr int kStatusCol = 12;
constexpr uint8_t kStatusAttr = 0x3F;  // white on cyan
constexpr uint8_t kStatusWidth = 57;
constexpr std::size_t kMaxLine = 255;

using doorfiles::CurrentDirType;

bool IsForbiddenNameChar(uint8_t c) {
  if (c <= 0x1F || c >= 0x7F) return true;
  switch (c) {
    case '"': case '*': case '+': case ',': case '/': case ':': case ';':
    case '<': case '=': case '>': case '?': case '[': case '\\': case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

void ResetParser() {
  EntrySeen = false;
  DescriptionPending = false;
  ReprocessLine = false;
  StatusLine = base::CountedString<57>();
  LastLineTaken = LineTaken::kEmpty;
  LastLineWasEntry = false;
  LastSizeUnread = false;
  LastDateUnread = false;
  RefusedArea = 0;
  BreaksPastLastArea = 0;
  doorfiles::ClearBytes(&doorfiles::EntryBuffer);
  doorfiles::RecRef = 0;
  ResetPeriods();
}

uint8_t FirstDifferent(char c, std::string_view text) {
  text = text.substr(0, kMaxLine);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != c) return static_cast<uint8_t>(i + 1);
  }
  return static_cast<uint8_t>(text.size());
}

uint8_t BreakPosition(std::string_view text, uint8_t room) {
  std::size_t p = room < text.size() ? room : text.size();
  for (; p >= 1; --p) {
    if (text[p - 1] == ' ' || text[p - 1] == ',') return static_cast<uint8_t>(p);
  }
  return 0;
}

bool ValidFileName(std::string_view name) {
  std::size_t dot = name.find('.');
  std::size_t p = dot == std::string_view::npos ? 0 : dot + 1;
  if (p > 9) return false;
  if (name.size() - p > 3) return false;
  for (char c : name) {
    if (IsForbiddenNameChar(static_cast<uint8_t>(c))) return false;
  }
  return true;
}

void ClearEntry() {
  doorfiles::ClearBytes(&doorfiles::EntryBuffer);
  doorfiles::SetEntryArea(&doorfiles::EntryBuffer, driver::CurrentArea);
  doorfiles::SetEntryDate(&doorfiles::EntryBuffer, driver::TodayNumber);
}

void AppendDescription(std::string_view line) {
  doorfiles::FileEntry* e = &doorfiles::EntryBuffer;
  std::string_view text =
      doorfiles::FieldView(line.substr(0, kMaxLine), CurrentDirType.description());
  int count = doorfiles::EntryLines(*e);
  if (count == 0) count = 1;
  if (count > doorfiles::kMaxDescriptionLines) {
    doorfiles::SetEntryLines(e, static_cast<uint8_t>(count));
    return;
  }
  for (;;) {
    // The line so far and the piece added to it: at most 40 characters,
    // and the closing blank.
    char cur[doorfiles::kDescriptionWidth + 1];
    std::string_view old = doorfiles::DescriptionLineView(*e, count);
    std::size_t curLength = old.size();
    if (curLength > 0) std::memcpy(cur, old.data(), curLength);
    std::size_t room = doorfiles::kDescriptionWidth - curLength;
    std::size_t pieceLength;
    if (text.size() < room) {
      pieceLength = text.size();
    } else {
      pieceLength = BreakPosition(text, static_cast<uint8_t>(room));
      // No blank or comma to break at: a run that starts an empty line is cut
      // hard when the line is full; after other text the line is closed and
      // the run starts the next one.
      if (pieceLength == 0 && curLength == 0) pieceLength = room;
    }
    if (pieceLength > 0) std::memcpy(cur + curLength, text.data(), pieceLength);
    curLength += pieceLength;
    text.remove_prefix(pieceLength);
    if (text.empty()) {
      cur[curLength++] = ' ';  // cut at 40 by SetDescriptionLine
      doorfiles::SetDescriptionLine(e, count, std::string_view(cur, curLength));
      break;
    }
    doorfiles::SetDescriptionLine(e, count, std::string_view(cur, curLength));
    ++count;
    if (count > doorfiles::kMaxDescriptionLines) break;  // the rest is lost
  }
  doorfiles::SetEntryLines(e, static_cast<uint8_t>(count));
}

bool IsContinuationLine(std::string_view line) {
  const doorfiles::FieldPos& desc = CurrentDirType.description();
  if (!desc.present()) return false;
  line = line.substr(0, kMaxLine);
  int start = doorfiles::EffectiveStart(desc);
  if (FirstDifferent(' ', line) >= start) return true;
  std::size_t bar = line.find('|');
  int barPos = bar == std::string_view::npos ? 0 : static_cast<int>(bar) + 1;
  return barPos + 2 == start;
}

ParseResult ClassifyLine(std::string_view line) {
  line = line.substr(0, kMaxLine);
  if (IsContinuationLine(line)) {
    LastLineTaken = LineTaken::kContinuationDropped;
    if (LastLineWasEntry) {
      AppendDescription(line);
      DescriptionPending = true;
      LastLineTaken = LineTaken::kContinuation;
    }
    return NoEntry;
  }
  return ParseFileLine(line);
}

namespace {

// The name column of a line, upper-cased and cut to 12 characters, as the
// entry's name; then the DOS directory form "README   TXT" made into
// "README.TXT" (the first blank becomes the dot when there is none, the
// blanks are taken out). Says how the line was taken: a file line when the
// result is a valid file name.
LineTaken TakeName(std::string_view line, const doorfiles::FieldPos& column,
                   doorfiles::FileEntry* e) {
  char nameChars[doorfiles::kEntryNameWidth];
  std::size_t nameLength = 0;
  for (char c : doorfiles::FieldView(line, column).substr(0, doorfiles::kEntryNameWidth)) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    nameChars[nameLength++] = c;
  }
  std::string_view name(nameChars, nameLength);
  doorfiles::SetEntryName(e, name);
  if (name.empty()) return line.empty() ? LineTaken::kEmpty : LineTaken::kTooShort;
  if (name[0] == ' ') return LineTaken::kBlankName;

  // A name with neither dot nor blank is no file name, whatever its length:
  // too short when the line ends inside the name column.
  if (name.find('.') == std::string_view::npos) {
    std::size_t blank = name.find(' ');
    if (blank == std::string_view::npos)
      return nameLength < column.width && nameLength < doorfiles::kEntryNameWidth
                 ? LineTaken::kTooShort
                 : LineTaken::kInvalidName;
    nameChars[blank] = '.';
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < nameLength; ++i)
    if (nameChars[i] != ' ') nameChars[kept++] = nameChars[i];
  name = std::string_view(nameChars, kept);
  doorfiles::SetEntryName(e, name);
  return ValidFileName(name) ? LineTaken::kFileLine : LineTaken::kInvalidName;
}

// A line that is not a file line. Only an empty line after a file line is
// an area break; a line of blanks is not, and the first area is announced
// by nothing.
LineTaken NoteLineWithoutName(std::string_view line, LineTaken taken) {
  if (!line.empty() || !EntrySeen) return taken;
  EntrySeen = false;
  if (driver::MultiArea && (driver::CurrentArea == kLastArea || BreaksPastLastArea > 0)) {
    // Never wrapped to area 0: a file line after it is refused.
    ++BreaksPastLastArea;
  } else if (driver::MultiArea) {
    ++driver::CurrentArea;
    ShowStatus("Now importing into area: " + util::IntToText(driver::CurrentArea));
  }
  return LineTaken::kAreaBreak;
}

// The size column, cut to 15 characters, without its commas.
void TakeSize(std::string_view line, doorfiles::FileEntry* e) {
  const SizeCheck c = CheckSize(line, CurrentDirType);  // reads the value too
  doorfiles::SetEntrySize(e, c.stored);
  LastSizeUnread = c.problem != SizeProblem::kNone;
}

void TakeDate(std::string_view line, doorfiles::FileEntry* e) {
  std::string_view field = doorfiles::FieldView(line, CurrentDirType.date());
  bool readsAsDate = false;
  doorfiles::SetEntryDate(e, util::DateTextToDayNumber(field, &readsAsDate));
  LastDateUnread = !readsAsDate;
}

// 1 in the area column is the command-line area; the column overrides
// CurrentArea. False (and RefusedArea) when the area lies past 0-65535.
bool TakeArea(std::string_view line, doorfiles::FileEntry* e) {
  int32_t offset = util::TextToInt(doorfiles::FieldView(line, CurrentDirType.area()));
  int64_t area = static_cast<int64_t>(driver::BaseArea) + offset - 1;
  if (area < 0 || area > kLastArea) {
    RefusedArea = area;
    return false;
  }
  doorfiles::SetEntryArea(e, static_cast<uint16_t>(area));
  return true;
}

doorfiles::FieldPos Shifted(const doorfiles::FieldPos& pos, int by) {
  doorfiles::FieldPos moved = pos;
  int start = doorfiles::EffectiveStart(pos) + by;
  moved.start = static_cast<uint8_t>(start < 1 ? 1 : start > 255 ? 255 : start);
  return moved;
}

}  // namespace

ParseResult ParseFileLine(std::string_view line) {
  line = line.substr(0, kMaxLine);
  if (DescriptionPending) {
    ReprocessLine = true;
    DescriptionPending = false;
    LastLineTaken = LineTaken::kStoreAgain;
    return StoreAgain;
  }
  doorfiles::FileEntry* e = &doorfiles::EntryBuffer;
  ClearEntry();
  LastLineWasEntry = false;
  LastSizeUnread = false;
  LastDateUnread = false;
  LastLineTaken = TakeName(line, CurrentDirType.file(), e);
  if (LastLineTaken == LineTaken::kEmpty || LastLineTaken == LineTaken::kBlankName ||
      LastLineTaken == LineTaken::kTooShort) {
    LastLineTaken = NoteLineWithoutName(line, LastLineTaken);
    return NoEntry;
  }
  if (LastLineTaken != LineTaken::kFileLine) return NoEntry;

  EntrySeen = true;
  const doorfiles::DirType& t = CurrentDirType;
  if (t.area().present() ? !TakeArea(line, e) : BreaksPastLastArea > 0) {
    if (!t.area().present()) RefusedArea = kLastArea + BreaksPastLastArea;
    LastLineTaken = LineTaken::kAreaOutOfRange;
    return NoEntry;
  }
  LastLineWasEntry = true;
  if (t.size().present()) TakeSize(line, e);
  if (t.date().present()) TakeDate(line, e);
  if (t.description().present()) AppendDescription(line);
  if (doorfiles::EntryLines(*e) < 2) doorfiles::SetEntryLines(e, 2);
  return NewEntry;
}

std::size_t DescriptionEnd() {
  const doorfiles::FieldPos& d = CurrentDirType.description();
  if (!d.present()) return 0;
  return static_cast<std::size_t>(doorfiles::EffectiveStart(d) - 1 + d.width);
}

bool TextPastDescription(std::string_view line) {
  std::size_t end = DescriptionEnd();
  if (end == 0) return false;
  line = line.substr(0, kMaxLine);
  for (std::size_t p = end; p < line.size(); ++p) {
    if (line[p] == ' ') continue;
    bool taken = false;
    for (const doorfiles::FieldPos& f : CurrentDirType.fields) {
      std::size_t start = static_cast<std::size_t>(doorfiles::EffectiveStart(f) - 1);
      if (f.present() && p >= start && p < start + f.width) taken = true;
    }
    if (!taken) return true;
  }
  return false;
}

bool ReadsAsFileLineShifted(std::string_view line) {
  const doorfiles::DirType& t = CurrentDirType;
  if (!t.size().present() && !t.date().present()) return false;
  line = line.substr(0, kMaxLine);
  doorfiles::FileEntry scratch;
  for (int by : {1, 2, 3, -1, -2, -3}) {
    const int start = doorfiles::EffectiveStart(t.file()) + by;
    if (start < 1 || start > 255) continue;
    if (TakeName(line, Shifted(t.file(), by), &scratch) != LineTaken::kFileLine) continue;
    if (t.size().present()) {
      doorfiles::DirType moved = t;
      moved.size() = Shifted(t.size(), by);
      const std::string_view field = doorfiles::FieldView(line, moved.size());
      if (field.find_first_of("0123456789") != std::string_view::npos &&
          CheckSize(line, moved).problem == SizeProblem::kNone)
        return true;
    }
    if (t.date().present() &&
        util::DateTextReadsAsDate(doorfiles::FieldView(line, Shifted(t.date(), by))))
      return true;
  }
  return false;
}

namespace {

void ShowStatusNow(std::string_view text) {
  if (driver::KorbildMode) {
    tui::PutText(kStatusRow, kStatusCol, kStatusAttr, util::PadRight(text, ' ', kStatusWidth));
    platform::ScreenUpdate();
  } else {
    platform::ConsoleLine(text);
  }
}

}  // namespace

void ShowStatus(std::string_view text) {
  StatusLine = base::CountedString<57>(text);
  if (StatusQuiet) return;
  // On a networked catalogue a line waits for the commit of what it reports.
  ShowAfterCommit(ShowStatusNow, StatusLine.view());
}

}  // namespace import
