#include "import/parser.h"

#include "doorfiles/dirtype.h"
#include "doorfiles/entry.h"
#include "driver/state.h"
#include "driver/util.h"
#include "platform/platform.h"
#include "tui/screen.h"

namespace import {

bool EntrySeen = false;
bool DescriptionPending = false;
bool ReprocessLine = false;
util::CountedString<57> StatusLine;

namespace {

// The nearest line before the current one that was not a continuation line
// was a valid file line: continuation lines then belong to its entry.
bool LastLineWasEntry = false;

constexpr int kStatusRow = 12;
constexpr int kStatusCol = 12;
constexpr uint8_t kStatusAttr = 0x3F;  // white on cyan
constexpr uint8_t kStatusWidth = 57;
constexpr std::size_t kMaxLine = 255;
constexpr std::size_t kSizeFieldMax = 15;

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
  StatusLine = util::CountedString<57>();
  LastLineWasEntry = false;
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
  doorfiles::ClearBytes(&driver::EntryBuffer);
  doorfiles::SetEntryArea(&driver::EntryBuffer, driver::CurrentArea);
  doorfiles::SetEntryDate(&driver::EntryBuffer, driver::TodayNumber);
}

void AppendDescription(std::string_view line) {
  doorfiles::FileEntry* e = &driver::EntryBuffer;
  std::string text =
      doorfiles::FieldText(line.substr(0, kMaxLine), CurrentDirType.description());
  int count = doorfiles::EntryLines(*e);
  if (count == 0) count = 1;
  if (count > doorfiles::kMaxDescriptionLines) {
    doorfiles::SetEntryLines(e, static_cast<uint8_t>(count));
    return;
  }
  for (;;) {
    std::string cur = doorfiles::DescriptionLine(*e, count);
    std::size_t room = doorfiles::kDescriptionWidth - cur.size();
    std::size_t pieceLength;
    if (text.size() < room) {
      pieceLength = text.size();
    } else {
      pieceLength = BreakPosition(text, static_cast<uint8_t>(room));
      // No blank or comma to break at: a run that starts an empty line is cut
      // hard when the line is full; after other text the line is closed and
      // the run starts the next one.
      if (pieceLength == 0 && cur.empty()) pieceLength = room;
    }
    cur += text.substr(0, pieceLength);
    text.erase(0, pieceLength);
    if (text.empty()) {
      cur += ' ';  // cut at 40 by SetDescriptionLine
      doorfiles::SetDescriptionLine(e, count, cur);
      break;
    }
    doorfiles::SetDescriptionLine(e, count, cur);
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
    if (LastLineWasEntry) {
      AppendDescription(line);
      DescriptionPending = true;
    }
    return NoEntry;
  }
  return ParseFileLine(line);
}

ParseResult ParseFileLine(std::string_view line) {
  line = line.substr(0, kMaxLine);
  if (DescriptionPending) {
    ReprocessLine = true;
    DescriptionPending = false;
    return StoreAgain;
  }
  doorfiles::FileEntry* e = &driver::EntryBuffer;
  ClearEntry();
  LastLineWasEntry = false;

  std::string name = util::CutTo(
      util::UpperCase(doorfiles::FieldText(line, CurrentDirType.file())),
      doorfiles::kEntryNameWidth);
  doorfiles::SetEntryName(e, name);

  if (name.empty() || name[0] == ' ') {
    // Not a file line. Only an empty line after a file line is an area
    // break; a line of blanks is not, and the first area is announced by
    // nothing.
    if (line.empty() && EntrySeen) {
      EntrySeen = false;
      if (driver::MultiArea) {
        ++driver::CurrentArea;
        ShowStatus("Now importing into area: " + util::IntToText(driver::CurrentArea));
      }
    }
    return NoEntry;
  }

  // The DOS directory form "README   TXT": the first blank becomes the dot.
  // A name with neither dot nor blank (the line ends inside the name
  // column) is no file name, whatever its length.
  if (name.find('.') == std::string::npos) {
    std::size_t blank = name.find(' ');
    if (blank == std::string::npos) return NoEntry;
    name[blank] = '.';
  }
  name = util::CutTo(util::RemoveBlanks(name), doorfiles::kEntryNameWidth);
  doorfiles::SetEntryName(e, name);
  if (!ValidFileName(name)) return NoEntry;

  EntrySeen = true;
  LastLineWasEntry = true;

  const doorfiles::DirType& t = CurrentDirType;
  if (t.size().present()) {
    std::string size = util::CutTo(doorfiles::FieldText(line, t.size()), kSizeFieldMax);
    std::string digits;
    for (char c : size) {
      if (c != ',') digits.push_back(c);
    }
    doorfiles::SetEntrySize(e, util::TextToInt(digits));
  }
  if (t.date().present()) {
    doorfiles::SetEntryDate(e, util::DateTextToDayNumber(doorfiles::FieldText(line, t.date())));
  }
  if (t.description().present()) AppendDescription(line);
  if (t.area().present()) {
    // 1 in the area column is the command-line area; the column overrides
    // CurrentArea.
    int32_t offset = util::TextToInt(doorfiles::FieldText(line, t.area()));
    uint32_t area = static_cast<uint32_t>(driver::BaseArea) + static_cast<uint32_t>(offset) - 1u;
    doorfiles::SetEntryArea(e, static_cast<uint16_t>(area & 0xFFFF));
  }
  if (doorfiles::EntryLines(*e) < 2) doorfiles::SetEntryLines(e, 2);
  return NewEntry;
}

void ShowStatus(std::string_view text) {
  StatusLine = util::CountedString<57>(text);
  if (driver::KorbildMode) {
    tui::PutText(kStatusRow, kStatusCol, kStatusAttr,
                 util::PadRight(StatusLine.view(), ' ', kStatusWidth));
    platform::ScreenUpdate();
  } else {
    platform::ConsoleLine(StatusLine.view());
  }
}

}  // namespace import
