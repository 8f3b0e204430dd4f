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
  char digits[kSizeFieldMax];
  std::size_t count = 0;
  for (char c : field.substr(0, kSizeFieldMax)) {
    if (c != ',') digits[count++] = c;
  }
  return util::TextToInt(std::string_view(digits, count));
}

SizeCheck CheckSize(std::string_view line, const doorfiles::DirType& type) {
  SizeCheck c;
  const doorfiles::FieldPos& size = type.size();
  if (!size.present()) return c;
  line = line.substr(0, kMaxLine);
  const std::string_view field = doorfiles::FieldView(line, size);
  c.field = std::string(field);
  c.stored = SizeFieldValue(field);
  const std::size_t start = static_cast<std::size_t>(doorfiles::EffectiveStart(size) - 1);
  const std::size_t end = start + size.width;  // just past the field
  const bool blank = field.find_first_not_of(' ') == std::string_view::npos;

  // A number that runs over an edge of the field: a digit or comma on both
  // sides of the edge (or, after a blank field, a digit right behind it).
  const bool cutBefore = !field.empty() && start > 0 && IsNumberChar(line[start - 1]) &&
                         !InOtherField(type, start - 1) && IsNumberChar(field.front());
  const bool cutAfter = end < line.size() && IsNumberChar(line[end]) &&
                        !InOtherField(type, end) &&
                        (IsNumberChar(field.back()) || (blank && IsDigit(line[end])));
  if (cutBefore || cutAfter) {
    // The run of digits and commas that crosses the cut edge.
    auto part = [&](std::size_t p) {
      return p < line.size() && IsNumberChar(line[p]) && !InOtherField(type, p);
    };
    std::size_t first = cutBefore ? start : end, last = first;
    while (first > 0 && part(first - 1)) --first;
    while (part(last + 1)) ++last;
    c.problem = SizeProblem::kCut;
    c.number = std::string(line.substr(first, last - first + 1));
    c.firstColumn = static_cast<int>(first) + 1;
    c.lastColumn = static_cast<int>(last) + 1;
    return c;
  }
  if (blank || c.stored != 0) return c;
  // Read as 0: a true 0, a number with a blank in it, or no number at all.
  const std::string_view text = field.substr(field.find_first_not_of(' '));
  bool digits = false, onlyNumber = true, blankInside = false;
  for (char ch : text) {
    if (IsDigit(ch)) {
      digits = true;
    } else if (ch == ' ') {
      blankInside = true;
    } else if (ch != ',') {
      onlyNumber = false;
    }
  }
  if (!onlyNumber || !digits) {
    c.problem = SizeProblem::kNotNumber;
  } else if (blankInside) {
    c.problem = SizeProblem::kBlankInside;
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
