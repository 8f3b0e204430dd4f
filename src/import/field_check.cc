#include "import/field_check.h"

#include "driver/util/util.h"

namespace import {

namespace {

constexpr std::size_t kMaxLine = 255;
constexpr std::size_t kSizeFieldMax = 15;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNumberChar(char c) { return IsDigit(c) || c == ','; }

// Column p (0-based) lies in a present field of the type other than Size.
bool InOtherField(const doorfiles::DirType& type, std::size_t p) {
  for (int i = 0; i < doorfiles::kFieldCount; ++i) {
    if (i == doorfiles::kFieldSize || !type.fields[i].present()) continue;
    std::size_t start = static_cast<std::size_t>(doorfiles::EffectiveStart(type.fields[i]) - 1);
    if (p >= start && p < start + type.fields[i].width) return true;
  }
  return false;
}

}  // namespace

int32_t SizeFieldValue(std::string_view field) {
  field = field.substr(0, kSizeFieldMax);
  // Blanks and commas, then digits and commas: the number read directly.
  // Anything else (a sign, "$", a blank after the digits) goes the general
  // way below.
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == ',')) ++i;
  uint64_t value = 0;
  for (; i < field.size(); ++i) {
    const char c = field[i];
    if (IsDigit(c)) {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      if (value > 2147483647u) return 0;  // as TextToInt reads a number too large
    } else if (c != ',') {
      break;
    }
  }
  if (i == field.size()) return static_cast<int32_t>(value);
  char digits[kSizeFieldMax];
  std::size_t count = 0;
  for (char c : field) {
    if (c != ',') digits[count++] = c;
  }
  return util::TextToInt(std::string_view(digits, count));
}

namespace {

// What CheckSize finds, without its texts: the problem, the value stored,
// and for kCut the number's first and last index in the line.
struct SizeReading {
  SizeProblem problem = SizeProblem::kNone;
  int32_t stored = 0;
  std::size_t first = 0, last = 0;
};

// line: cut to 255 characters; the type has a Size field.
SizeReading ReadSize(std::string_view line, const doorfiles::DirType& type) {
  SizeReading r;
  const doorfiles::FieldPos& size = type.size();
  const std::string_view field = doorfiles::FieldView(line, size);
  r.stored = SizeFieldValue(field);
  const std::size_t start = static_cast<std::size_t>(doorfiles::EffectiveStart(size) - 1);
  const std::size_t end = start + size.width;  // just past the field
  // Whether the field is all blanks, asked only where it decides.
  auto blank = [&field] { return field.find_first_not_of(' ') == std::string_view::npos; };

  // A number that runs over an edge of the field: a digit or comma on both
  // sides of the edge (or, after a blank field, a digit right behind it).
  const bool cutBefore = !field.empty() && start > 0 && IsNumberChar(line[start - 1]) &&
                         !InOtherField(type, start - 1) && IsNumberChar(field.front());
  const bool cutAfter = end < line.size() && IsNumberChar(line[end]) &&
                        !InOtherField(type, end) &&
                        (IsNumberChar(field.back()) || (IsDigit(line[end]) && blank()));
  if (cutBefore || cutAfter) {
    // The run of digits and commas that crosses the cut edge.
    auto part = [&](std::size_t p) {
      return p < line.size() && IsNumberChar(line[p]) && !InOtherField(type, p);
    };
    std::size_t first = cutBefore ? start : end, last = first;
    while (first > 0 && part(first - 1)) --first;
    while (part(last + 1)) ++last;
    r.problem = SizeProblem::kCut;
    r.first = first;
    r.last = last;
    return r;
  }
  if (r.stored != 0 || blank()) return r;
  // Read as 0: a true 0, a number with a blank in it, or no number at all.
  bool digits = false, onlyNumber = true, blankInside = false;
  for (char ch : field.substr(field.find_first_not_of(' '))) {
    if (IsDigit(ch)) {
      digits = true;
    } else if (ch == ' ') {
      blankInside = true;
    } else if (ch != ',') {
      onlyNumber = false;
    }
  }
  if (!onlyNumber || !digits) {
    r.problem = SizeProblem::kNotNumber;
  } else if (blankInside) {
    r.problem = SizeProblem::kBlankInside;
  }
  return r;
}

}  // namespace

int32_t ReadSizeField(std::string_view line, const doorfiles::DirType& type, bool* unread) {
  *unread = false;
  if (!type.size().present()) return 0;
  const SizeReading r = ReadSize(line.substr(0, kMaxLine), type);
  *unread = r.problem != SizeProblem::kNone;
  return r.stored;
}

SizeCheck CheckSize(std::string_view line, const doorfiles::DirType& type) {
  SizeCheck c;
  if (!type.size().present()) return c;
  line = line.substr(0, kMaxLine);
  const SizeReading r = ReadSize(line, type);
  c.problem = r.problem;
  c.stored = r.stored;
  c.field = std::string(doorfiles::FieldView(line, type.size()));
  if (r.problem == SizeProblem::kCut) {
    c.number = std::string(line.substr(r.first, r.last - r.first + 1));
    c.firstColumn = static_cast<int>(r.first) + 1;
    c.lastColumn = static_cast<int>(r.last) + 1;
  }
  return c;
}

std::string SizeProblemText(const SizeCheck& c, const doorfiles::FieldPos& size) {
  const std::string stored = "stored as " + std::to_string(c.stored);
  switch (c.problem) {
    case SizeProblem::kNone:
      break;
    case SizeProblem::kCut: {
      const int first = doorfiles::EffectiveStart(size);
      return "size cut by the field's edge: \"" + c.number + "\" stands in columns " +
             std::to_string(c.firstColumn) + "-" + std::to_string(c.lastColumn) +
             ", the Size field is " + std::to_string(first) + "-" +
             std::to_string(first + size.width - 1) + "; " + stored;
    }
    case SizeProblem::kBlankInside:
      return "size \"" + c.field + "\" has a blank inside the field: " + stored;
    case SizeProblem::kNotNumber:
      return "size \"" + c.field + "\" is not a number: " + stored;
  }
  return std::string();
}

}  // namespace import
