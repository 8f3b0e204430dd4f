#include "tools/kortypes/guess.h"

#include <algorithm>

#include "doorfiles/door_state.h"
#include "doorfiles/keys.h"
#include "driver/util/run_state.h"
#include "driver/util/util.h"
#include "import/field_check.h"
#include "import/import_state.h"
#include "import/parser.h"
#include "platform/platform.h"
#include "tools/kortypes/fields.h"

namespace kortypes {

namespace {

using doorfiles::DirType;
using doorfiles::FieldPos;

// A run of characters without a blank: 0-based first and last column.
struct Token {
  int first = -1, last = -1;
  std::string text;
  bool valid() const { return first >= 0; }
  int length() const { return last - first + 1; }
};

std::vector<Token> Tokens(const std::string& line, int from, int to) {
  std::vector<Token> out;
  int i = std::max(from, 0);
  const int end = std::min(to, static_cast<int>(line.size()));
  while (i < end) {
    if (line[static_cast<std::size_t>(i)] == ' ') {
      ++i;
      continue;
    }
    Token t;
    t.first = i;
    while (i < end && line[static_cast<std::size_t>(i)] != ' ') ++i;
    t.last = i - 1;
    t.text = line.substr(static_cast<std::size_t>(t.first), static_cast<std::size_t>(i - t.first));
    out.push_back(t);
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits, with thousands commas.
bool IsNumber(const std::string& s) {
  bool digit = false;
  for (char c : s) {
    if (IsDigit(c)) {
      digit = true;
    } else if (c != ',') {
      return false;
    }
  }
  return digit && IsDigit(s.front());
}

// A size written with a unit: "6.9K", "1.2M", "340KB".
bool IsScaledSize(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && (IsDigit(s[i]) || s[i] == '.' || s[i] == ',')) ++i;
  if (i == 0 || !IsDigit(s[0])) return false;
  std::string unit = util::UpperCase(s.substr(i));
  return unit == "K" || unit == "M" || unit == "G" || unit == "KB" || unit == "MB" ||
         unit == "GB" || unit == "B";
}

// Three groups of digits with separators between them: 12-15-10, 1/5/94,
// 12/15/2010, 2010-12-15. Sets the length of the longest group.
bool IsDateLike(const std::string& s, int* longestGroup) {
  int groups = 0, length = 0, longest = 0;
  bool inGroup = false;
  for (char c : s) {
    if (IsDigit(c)) {
      if (!inGroup) ++groups;
      inGroup = true;
      ++length;
      longest = std::max(longest, length);
    } else if (c == '-' || c == '/' || c == '.') {
      if (!inGroup) return false;
      inGroup = false;
      length = 0;
    } else {
      return false;
    }
  }
  *longestGroup = longest;
  return groups == 3 && inGroup;
}

// The most frequent value and how often it comes; ties go to the smallest.
std::pair<int, int> Mode(const std::vector<int>& values) {
  std::map<int, int> count;
  for (int v : values) ++count[v];
  std::pair<int, int> best = {-1, 0};
  for (const auto& c : count)
    if (c.second > best.second) best = c;
  return best;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
std::string LineRef(int32_t n) { return "line " + std::to_string(n); }
std::string Columns(int first, int last) {
  return "columns " + std::to_string(first) + "-" + std::to_string(last);
}

// The line's text begins at column s: nothing but blanks before it, or
// blanks and one number of up to 5 digits (an area column), then a blank.
bool BeginsAt(const std::string& l, int s) {
  const std::size_t p = static_cast<std::size_t>(s - 1);
  if (l.size() <= p || l[p] == ' ' || (p > 0 && l[p - 1] != ' ')) return false;
  std::size_t i = l.find_first_not_of(' ');
  if (i == p) return true;
  std::size_t digits = 0;
  while (i < p && IsDigit(l[i])) {
    ++i;
    ++digits;
  }
  if (digits == 0 || digits > 5) return false;
  return l.find_first_not_of(' ', i) == p;
}

// The word at column s looks like a file name: up to 12 characters with a
// dot in them.
bool LooksLikeName(const std::string& l, int s) {
  const std::size_t p = static_cast<std::size_t>(s - 1);
  std::size_t end = l.find(' ', p);
  if (end == std::string::npos) end = l.size();
  const std::string_view word = std::string_view(l).substr(p, end - p);
  return word.size() <= 12 && word.find('.') != std::string_view::npos && word.front() != '.';
}

// The lines whose text begins at column s with a name that the File field
// there reads as a valid file name, and how many lines begin at s with a
// valid name or a word that looks like one.
struct NameColumn {
  std::vector<int> valid;
  int looking = 0;
};
NameColumn NameLines(const std::vector<std::string>& lines, int s) {
  NameColumn c;
  DirType t = doorfiles::NewDirType();
  t.file().start = static_cast<uint8_t>(s);
  doorfiles::CurrentDirType = t;
  import::ResetParser();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (!BeginsAt(l, s)) continue;
    import::ParseFileLine(l);
    if (import::LastLineTaken == import::LineTaken::kFileLine) {
      c.valid.push_back(static_cast<int>(i));
      ++c.looking;
    } else if (LooksLikeName(l, s)) {
      ++c.looking;
    }
  }
  return c;
}

int FieldEnd(const FieldPos& f) { return f.start + f.width - 1; }

}  // namespace

int ReadListingLines(const std::string& name, std::vector<std::string>* lines) {
  lines->clear();
  platform::TextFile f;
  int err = platform::TextOpen(&f, name, platform::kOpenSharedRead);
  if (err != 0) return err;
  std::string line;
  bool got = true;
  while (err == 0) {
    err = platform::TextReadLine(&f, &line, &got);
    if (err != 0 || !got) break;
    lines->push_back(line);
  }
  platform::TextClose(&f);
  return err;
}

Reading ReadWithType(const DirType& type, const std::vector<std::string>& lines, bool multiArea) {
  Reading r;
  doorfiles::CurrentDirType = type;
  driver::MultiArea = multiArea;
  driver::BaseArea = 1;
  driver::CurrentArea = 1;
  driver::TodayNumber = static_cast<uint16_t>(
      static_cast<uint32_t>(util::DateTextToDayNumber(util::TodayText())) & 0xFFFF);
  import::ResetParser();
  const bool quiet = import::StatusQuiet;
  import::StatusQuiet = true;
  auto store = [&r]() {
    doorfiles::FileEntry& e = doorfiles::EntryBuffer;
    if (doorfiles::EntryLines(e) > doorfiles::kMaxDescriptionLines)
      doorfiles::SetEntryLines(&e, doorfiles::kMaxDescriptionLines);
    r.entries[doorfiles::AreaNameKey(doorfiles::EntryArea(e), doorfiles::EntryName(e)).str()] = e;
  };
  for (std::size_t i = 0; i < lines.size();) {
    const import::ParseResult result = import::ClassifyLine(lines[i]);
    if (result != import::NoEntry) store();
    if (import::ReprocessLine) {
      import::ReprocessLine = false;
      continue;  // the same line once more, as a line of its own
    }
    switch (import::LastLineTaken) {
      case import::LineTaken::kFileLine:
        ++r.fileLines;
        r.fileLineNumbers.push_back(static_cast<int32_t>(i) + 1);
        break;
      case import::LineTaken::kContinuation:
        ++r.continuations;
        break;
      default:
        ++r.skipped;
        break;
    }
    ++i;
  }
  if (import::DescriptionPending) {
    import::DescriptionPending = false;
    store();
  }
  r.lines = static_cast<int32_t>(lines.size());
  import::StatusQuiet = quiet;
  return r;
}

Guess GuessType(const std::vector<std::string>& lines, bool withArea) {
  Guess g;
  DirType& t = g.type;
  t = doorfiles::NewDirType();

  // File: the first column where lines begin with valid file names, on
  // most of the lines that begin there with something that looks like a
  // name, and on at least half as many lines as at any other such column
  // (words of descriptions that happen to read as names stand further right).
  std::vector<NameColumn> columns(kLastColumn - 11 + 1);
  std::size_t most = 0;
  for (int s = 1; s <= kLastColumn - 11; ++s) {
    columns[static_cast<std::size_t>(s)] = NameLines(lines, s);
    const NameColumn& c = columns[static_cast<std::size_t>(s)];
    if (c.valid.size() * 2 > static_cast<std::size_t>(c.looking)) most = std::max(most, c.valid.size());
  }
  int fileStart = 0;
  for (int s = 1; s <= kLastColumn - 11 && fileStart == 0; ++s) {
    const NameColumn& c = columns[static_cast<std::size_t>(s)];
    if (!c.valid.empty() && c.valid.size() * 2 > static_cast<std::size_t>(c.looking) &&
        c.valid.size() * 2 >= most)
      fileStart = s;
  }
  if (fileStart == 0) {
    int best = 1;
    for (int s = 1; s <= kLastColumn - 11; ++s)
      if (columns[static_cast<std::size_t>(s)].valid.size() >
          columns[static_cast<std::size_t>(best)].valid.size())
        best = s;
    const NameColumn& c = columns[static_cast<std::size_t>(best)];
    if (c.valid.empty()) {
      g.failure = "no line begins with a valid file name in a 12-column File field";
    } else {
      g.failure = "no layout reads most of the lines that look like file lines: of the " +
                  std::to_string(c.looking) + " lines that begin with a file name at column " +
                  std::to_string(best) + ", " + std::to_string(c.valid.size()) +
                  " hold a valid one";
    }
    return g;
  }
  const std::vector<int>& fileLines = columns[static_cast<std::size_t>(fileStart)].valid;
  const int looking = columns[static_cast<std::size_t>(fileStart)].looking;
  t.file().start = static_cast<uint8_t>(fileStart);
  const int afterName = fileStart - 1 + 12;  // 0-based column after the File field
  const int files = static_cast<int>(fileLines.size());

  // The tokens after the name: a size, then a date (or a date alone).
  struct Fields {
    Token size, scaled, date, area;
    int dateGroup = 0;
  };
  std::vector<Fields> per(fileLines.size());
  for (std::size_t k = 0; k < fileLines.size(); ++k) {
    const std::string& l = lines[static_cast<std::size_t>(fileLines[k])];
    std::vector<Token> toks = Tokens(l, afterName, static_cast<int>(l.size()));
    std::size_t next = 0;
    if (!toks.empty() && IsNumber(toks[0].text)) {
      per[k].size = toks[0];
      next = 1;
    } else if (!toks.empty() && IsScaledSize(toks[0].text)) {
      per[k].scaled = toks[0];
      next = 1;
    }
    int group = 0;
    if (next < toks.size() && IsDateLike(toks[next].text, &group)) {
      per[k].date = toks[next];
      per[k].dateGroup = group;
    }
    std::vector<Token> before = Tokens(l, 0, fileStart - 1);
    if (!before.empty() && before.back().length() <= 5) {
      bool digits = true;
      for (char c : before.back().text) digits = digits && IsDigit(c);
      if (digits) per[k].area = before.back();
    }
  }

  // Size: numbers that end in one column.
  {
    std::vector<int> ends, starts;
    int scaled = 0;
    std::string scaledExample;
    for (std::size_t k = 0; k < per.size(); ++k) {
      if (per[k].size.valid()) {
        ends.push_back(per[k].size.last + 1);
        starts.push_back(per[k].size.first + 1);
      }
      if (per[k].scaled.valid()) {
        if (scaledExample.empty())
          scaledExample = Quoted(per[k].scaled.text) + ", " + LineRef(fileLines[k] + 1);
        ++scaled;
      }
    }
    const int numbers = static_cast<int>(ends.size());
    if ((numbers + scaled) * 2 <= files) {
      g.leftOut.push_back("Size: no sizes stand after the names on most file lines");
    } else if (numbers * 2 <= files) {
      g.leftOut.push_back("Size: the sizes are not numbers (" + scaledExample +
                          "): the import would store 0 for them");
    } else {
      const std::pair<int, int> end = Mode(ends), start = Mode(starts);
      if (end.second * 4 >= numbers * 3) {
        int longest = 0;
        for (const Fields& f : per)
          if (f.size.valid() && f.size.last + 1 == end.first) longest = std::max(longest, f.size.length());
        const int width = std::max(8, longest);
        if (width > 10) {
          g.leftOut.push_back("Size: the sizes have up to " + std::to_string(longest) +
                              " characters; the Size field holds 10 at most");
        } else if (end.first > kLastColumn || end.first - width + 1 < 1) {
          g.leftOut.push_back("Size: the sizes end at column " + std::to_string(end.first) +
                              ", where no Size field of " + std::to_string(width) +
                              " columns can end");
        } else {
          t.size() = {static_cast<uint8_t>(end.first - width + 1), static_cast<uint8_t>(width)};
        }
      } else if (start.second * 4 >= numbers * 3) {
        g.leftOut.push_back(
            "Size: the sizes are left-aligned (they begin at column " +
            std::to_string(start.first) +
            " and end in different columns): a Size field must end at the last digit, "
            "and a blank inside it makes the size 0, so no field reads them all");
      } else {
        g.leftOut.push_back("Size: the sizes neither end nor begin in one column");
      }
    }
  }

  // Date: every date in the 8 columns of the field.
  {
    std::vector<int> starts;
    for (const Fields& f : per)
      if (f.date.valid()) starts.push_back(f.date.first + 1);
    const int dates = static_cast<int>(starts.size());
    if (dates * 2 <= files) {
      g.leftOut.push_back("Date: no dates stand after the names on most file lines");
    } else {
      const int start = Mode(starts).first;
      int32_t fourDigit = 0, bad = 0;
      std::string fourExample, badExample;
      for (std::size_t k = 0; k < per.size(); ++k) {
        const Token& d = per[k].date;
        if (!d.valid()) continue;
        const std::string& l = lines[static_cast<std::size_t>(fileLines[k])];
        if (per[k].dateGroup == 4) {
          if (fourExample.empty())
            fourExample = Quoted(d.text) + ", " + LineRef(fileLines[k] + 1) + ", reads as " +
                          Quoted(d.text.substr(0, 8));
          ++fourDigit;
          continue;
        }
        const std::string field = doorfiles::FieldText(l, {static_cast<uint8_t>(start), 8});
        if (d.first + 1 != start || d.length() > 8 || !util::DateTextReadsAsDate(field)) {
          if (badExample.empty())
            badExample = LineRef(fileLines[k] + 1) + ": " + Quoted(field);
          ++bad;
        }
      }
      if (fourDigit > 0) {
        g.leftOut.push_back("Date: " + std::to_string(fourDigit) +
                            " dates have four-digit years (" + fourExample +
                            "), which do not fit the 8 columns of the Date field");
      } else if (bad > 0) {
        g.leftOut.push_back("Date: " + std::to_string(bad) + " of the " + std::to_string(dates) +
                            " dates do not read in the 8 " + Columns(start, start + 7) + " (" +
                            badExample + ")");
      } else if (start + 7 > kLastColumn) {
        g.leftOut.push_back("Date: the dates end past column 80");
      } else {
        t.date() = {static_cast<uint8_t>(start), 8};
      }
    }
  }

  // Area: a column of small numbers before the names, only on request.
  {
    std::vector<int> ends;
    int longest = 0;
    for (const Fields& f : per) {
      if (!f.area.valid()) continue;
      ends.push_back(f.area.last + 1);
      longest = std::max(longest, f.area.length());
    }
    const std::pair<int, int> end = Mode(ends);
    if (static_cast<int>(ends.size()) * 2 <= files || end.second * 4 < static_cast<int>(ends.size()) * 3) {
      g.leftOut.push_back("Area: no column of numbers stands before the names");
    } else if (!withArea) {
      g.leftOut.push_back(
          "Area: a column of numbers ends at column " + std::to_string(end.first) +
          " before the names; with --with-area it is read as each entry's area (1 = the area "
          "of the command line), without it every entry goes into the command line's area");
    } else {
      const int width = std::max(3, longest);
      if (end.first - width + 1 < 1) {
        g.leftOut.push_back("Area: the numbers end at column " + std::to_string(end.first) +
                            ", where no Area field of " + std::to_string(width) +
                            " columns can end");
      } else {
        t.area() = {static_cast<uint8_t>(end.first - width + 1), static_cast<uint8_t>(width)};
      }
    }
  }

  // Description: from the first column of text after the last field, on
  // the file lines whose size and date read.
  {
    int lastEnd = 0;
    for (const FieldPos& f : t.fields)
      if (f.present()) lastEnd = std::max(lastEnd, FieldEnd(f));
    std::vector<int> starts;
    for (std::size_t k = 0; k < per.size(); ++k) {
      const std::string& l = lines[static_cast<std::size_t>(fileLines[k])];
      if (t.size().present() &&
          (!per[k].size.valid() || import::CheckSize(l, t).problem != import::SizeProblem::kNone))
        continue;
      if (t.date().present() && !util::DateTextReadsAsDate(doorfiles::FieldView(l, t.date())))
        continue;
      const std::size_t text = l.find_first_not_of(' ', static_cast<std::size_t>(lastEnd));
      if (text != std::string::npos) starts.push_back(static_cast<int>(text) + 1);
    }
    std::map<int, int> count;
    for (int s : starts) ++count[s];
    const int enough = std::max(1, static_cast<int>(starts.size()) / 20);
    int start = 0;
    for (const auto& c : count) {
      if (c.second >= enough) {
        start = c.first;
        break;
      }
    }
    if (start == 0) {
      g.leftOut.push_back("Description: no text stands after the last field");
    } else if (start > kLastColumn - 16) {
      g.leftOut.push_back("Description: the descriptions begin at column " +
                          std::to_string(start) +
                          "; a Description field of at least 17 columns would end past column 80");
    } else {
      t.description() = {static_cast<uint8_t>(start),
                         static_cast<uint8_t>(std::min(50, kLastColumn - start + 1))};
    }
  }

  g.reading = ReadWithType(t, lines, false);
  g.found = true;

  // What the type will still read wrong.
  {
    int cut = 0, blank = 0, notNumber = 0, noDate = 0, past = 0;
    int32_t firstSize = 0, firstDate = 0, firstPast = 0;
    for (int32_t n : g.reading.fileLineNumbers) {
      const std::string& l = lines[static_cast<std::size_t>(n - 1)];
      const import::SizeCheck c = import::CheckSize(l, t);
      if (c.problem != import::SizeProblem::kNone && firstSize == 0) firstSize = n;
      if (c.problem == import::SizeProblem::kCut) ++cut;
      if (c.problem == import::SizeProblem::kBlankInside) ++blank;
      if (c.problem == import::SizeProblem::kNotNumber) ++notNumber;
      if (t.date().present() && !util::DateTextReadsAsDate(doorfiles::FieldView(l, t.date()))) {
        if (firstDate == 0) firstDate = n;
        ++noDate;
      }
      if (t.description().present() &&
          l.find_first_not_of(' ', static_cast<std::size_t>(FieldEnd(t.description()))) !=
              std::string::npos) {
        if (firstPast == 0) firstPast = n;
        ++past;
      }
    }
    if (cut + blank + notNumber > 0) {
      g.notes.push_back(std::to_string(cut + blank + notNumber) +
                        " file lines have a size that does not read as a size (" +
                        std::to_string(cut) + " cut by the field's edge, " +
                        std::to_string(blank) + " with a blank inside, " +
                        std::to_string(notNumber) + " not a number; first " +
                        LineRef(firstSize) + "; korlist --preview shows each)");
    }
    if (noDate > 0) {
      g.notes.push_back(std::to_string(noDate) + " file lines have no date in " +
                        Columns(t.date().start, FieldEnd(t.date())) + " (first " +
                        LineRef(firstDate) + ")");
    }
    if (past > 0) {
      g.notes.push_back(std::to_string(past) + " file lines have text past column " +
                        std::to_string(FieldEnd(t.description())) + ", which is cut off (first " +
                        LineRef(firstPast) + ")");
    }
    for (int s = fileStart + 1; s <= fileStart + 3 && s <= kLastColumn - 11; ++s) {
      const std::vector<int>& shifted = columns[static_cast<std::size_t>(s)].valid;
      // A heading line or two there is no block.
      if (static_cast<int>(shifted.size()) < std::max(2, files / 100)) continue;
      g.notes.push_back(std::to_string(shifted.size()) + " lines begin with a valid file name at column " +
                        std::to_string(s) + " instead of " + std::to_string(fileStart) + " (first " +
                        LineRef(shifted.front() + 1) +
                        "): with this type they are skipped; a block laid out further right "
                        "needs a type of its own");
    }
    const int notRead = looking - files;
    if (notRead > 0) {
      g.notes.push_back(std::to_string(notRead) + " lines begin at column " +
                        std::to_string(fileStart) +
                        " with a word that looks like a file name but is not a valid one; "
                        "they are skipped");
    }
  }
  return g;
}

}  // namespace kortypes
