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

// Per byte: whether it may not stand in a DOS file name (00h-1Fh, 7Fh-FFh
// and the marks below), and the byte upper-cased (a-z lowered by 20h).
struct NameTable {
  bool forbidden[256];
  char upper[256];
};

constexpr NameTable MakeNameTable() {
  NameTable t{};
  for (int c = 0; c < 256; ++c) {
    const uint8_t b = static_cast<uint8_t>(c);
    bool bad = b <= 0x1F || b >= 0x7F;
    for (char x : {'"', '*', '+', ',', '/', ':', ';', '<', '=', '>', '?', '[', '\\', ']', '|'})
      if (b == static_cast<uint8_t>(x)) bad = true;
    t.forbidden[c] = bad;
    t.upper[c] = static_cast<char>(b >= 'a' && b <= 'z' ? b - 0x20 : b);
  }
  return t;
}

constexpr NameTable kNameTable = MakeNameTable();

// The number of leading characters equal to c, compared eight at a time.
std::size_t LeadingRun(char c, std::string_view text) {
  const std::size_t n = text.size();
  const uint64_t pattern = 0x0101010101010101ull * static_cast<uint8_t>(c);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    const uint64_t diff = word ^ pattern;
    // The first byte in memory that differs: the lowest on a little-endian
    // machine, the highest on a big-endian one.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (diff != 0) return i + static_cast<std::size_t>(__builtin_ctzll(diff) / 8);
#else
    if (diff != 0) return i + static_cast<std::size_t>(__builtin_clzll(diff) / 8);
#endif
  }
  while (i < n && text[i] == c) ++i;
  return i;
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
  const std::size_t run = LeadingRun(c, text);
  return static_cast<uint8_t>(run < text.size() ? run + 1 : text.size());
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
    if (kNameTable.forbidden[static_cast<uint8_t>(c)]) return false;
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
    // The line is built in place: its text so far stays, the piece (at most
    // the room left of 40 characters) and the closing blank follow, and
    // zeros fill the rest, as SetDescriptionLine leaves a line.
    uint8_t* slot = doorfiles::DescriptionLineBytes(e, count);
    const std::size_t curLength =
        slot[0] < doorfiles::kDescriptionWidth ? slot[0] : doorfiles::kDescriptionWidth;
    const std::size_t room = doorfiles::kDescriptionWidth - curLength;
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
    if (pieceLength > 0) std::memcpy(slot + 1 + curLength, text.data(), pieceLength);
    std::size_t length = curLength + pieceLength;
    text.remove_prefix(pieceLength);
    const bool done = text.empty();
    if (done && length < doorfiles::kDescriptionWidth) slot[1 + length++] = ' ';
    slot[0] = static_cast<uint8_t>(length);
    std::memset(slot + 1 + length, 0, doorfiles::kDescriptionWidth - length);
    if (done) break;
    ++count;
    if (count > doorfiles::kMaxDescriptionLines) break;  // the rest is lost
  }
  doorfiles::SetEntryLines(e, static_cast<uint8_t>(count));
}

bool IsContinuationLine(std::string_view line) {
  const doorfiles::FieldPos& desc = CurrentDirType.description();
  if (!desc.present()) return false;
  line = line.substr(0, kMaxLine);
  const int start = doorfiles::EffectiveStart(desc);
  const std::size_t blanks = LeadingRun(' ', line);
  // The first non-blank at or past the start (FirstDifferent), or a line of
  // blanks at least that long.
  const std::size_t firstDifferent = blanks < line.size() ? blanks + 1 : line.size();
  if (firstDifferent >= static_cast<std::size_t>(start)) return true;
  // The first "|" two columns before the start: at index start - 3, with
  // none before it (the blanks in front hold none). A start of 1 or 2 asks
  // for no "|" before column 0 or none at all.
  if (start >= 3) {
    const std::size_t at = static_cast<std::size_t>(start - 3);
    return at < line.size() && line[at] == '|' &&
           line.substr(blanks, at - blanks).find('|') == std::string_view::npos;
  }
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
  const std::string_view field =
      doorfiles::FieldView(line, column).substr(0, doorfiles::kEntryNameWidth);
  const std::size_t nameLength = field.size();
  // The counted name as the entry holds it, zeros after the text.
  uint8_t name[1 + doorfiles::kEntryNameWidth] = {};
  char* chars = reinterpret_cast<char*>(name + 1);
  std::size_t dot = doorfiles::kEntryNameWidth, blank = doorfiles::kEntryNameWidth;
  bool forbidden = false;
  for (std::size_t i = 0; i < nameLength; ++i) {
    const uint8_t c = static_cast<uint8_t>(field[i]);
    chars[i] = kNameTable.upper[c];
    forbidden |= kNameTable.forbidden[c];
    if (c == '.' && dot == doorfiles::kEntryNameWidth) dot = i;
    if (c == ' ' && blank == doorfiles::kEntryNameWidth) blank = i;
  }
  name[0] = static_cast<uint8_t>(nameLength);
  uint8_t* stored = e->bytes + doorfiles::kEntryNameOffset;
  if (nameLength == 0 || chars[0] == ' ' ||
      (dot == doorfiles::kEntryNameWidth && blank == doorfiles::kEntryNameWidth)) {
    std::memcpy(stored, name, sizeof name);
    if (nameLength == 0) return line.empty() ? LineTaken::kEmpty : LineTaken::kTooShort;
    if (chars[0] == ' ') return LineTaken::kBlankName;
    // A name with neither dot nor blank is no file name, whatever its length:
    // too short when the line ends inside the name column.
    return nameLength < column.width && nameLength < doorfiles::kEntryNameWidth
               ? LineTaken::kTooShort
               : LineTaken::kInvalidName;
  }
  // "README   TXT": the first blank becomes the dot when there is none, then
  // the blanks are taken out (they are no forbidden characters).
  if (dot == doorfiles::kEntryNameWidth) {
    chars[blank] = '.';
    dot = blank;
  }
  std::size_t kept = nameLength;
  if (blank < nameLength) {
    kept = blank;
    for (std::size_t i = blank; i < nameLength; ++i) {
      if (i == dot) dot = kept;
      if (chars[i] != ' ') chars[kept++] = chars[i];
    }
    std::memset(chars + kept, 0, nameLength - kept);
    name[0] = static_cast<uint8_t>(kept);
  }
  std::memcpy(stored, name, sizeof name);
  // A DOS file name: at most 8 characters before the dot, at most 3 after.
  return !forbidden && dot <= 8 && kept - dot - 1 <= 3 ? LineTaken::kFileLine
                                                       : LineTaken::kInvalidName;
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
  bool unread = false;
  doorfiles::SetEntrySize(e, ReadSizeField(line, CurrentDirType, &unread));
  LastSizeUnread = unread;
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
