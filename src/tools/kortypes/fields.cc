#include "tools/kortypes/fields.h"

#include <cstdlib>

namespace kortypes {

const char* const kFieldKeys[doorfiles::kFieldCount] = {"file", "size", "date", "desc", "area"};
const WidthLimit kWidthLimits[doorfiles::kFieldCount] = {
    {12, 12}, {8, 10}, {8, 8}, {17, 50}, {3, 5}};

namespace {

std::vector<std::string> SplitWords(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const std::string& w : words) {
    std::size_t at = 0;
    while (at < w.size()) {
      std::size_t start = w.find_first_not_of(' ', at);
      if (start == std::string::npos) break;
      std::size_t end = w.find(' ', start);
      if (end == std::string::npos) end = w.size();
      out.push_back(w.substr(start, end - start));
      at = end;
    }
  }
  return out;
}

// A whole number of 1 to 3 digits; -1 otherwise.
int SmallNumber(const std::string& text) {
  if (text.empty() || text.size() > 3) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  return std::atoi(text.c_str());
}

int FieldOfKey(const std::string& key) {
  for (int i = 0; i < doorfiles::kFieldCount; ++i)
    if (key == kFieldKeys[i]) return i;
  if (key == "description") return doorfiles::kFieldDescription;
  return -1;
}

std::string WidthText(int field) {
  const WidthLimit& l = kWidthLimits[field];
  std::string name = doorfiles::kFieldNames[field];
  if (l.least == l.greatest) return name + " is " + std::to_string(l.least) + " wide";
  return name + " is " + std::to_string(l.least) + " to " + std::to_string(l.greatest) + " wide";
}

}  // namespace

std::string FormatField(const doorfiles::FieldPos& f) {
  if (!f.present()) return "-";
  return std::to_string(f.start) + ":" + std::to_string(f.width);
}

std::string FormatFields(const doorfiles::DirType& t) {
  std::string out;
  for (int i = 0; i < doorfiles::kFieldCount; ++i) {
    if (i) out += ' ';
    out += std::string(kFieldKeys[i]) + "=" + FormatField(t.fields[i]);
  }
  return out;
}

std::string LimitProblem(int field, int start, int width) {
  const WidthLimit& l = kWidthLimits[field];
  if (width < l.least || width > l.greatest) return WidthText(field);
  if (start < 1) return "columns count from 1";
  const int last = start + width - 1;
  if (last > kLastColumn) {
    return "it would end at column " + std::to_string(last) +
           "; no field may end past column 80 (" + doorfiles::kFieldNames[field] + " " +
           std::to_string(width) + " wide starts at column " +
           std::to_string(kLastColumn - width + 1) + " at the latest)";
  }
  return std::string();
}

FieldsProblem ApplyFields(const std::vector<std::string>& words, doorfiles::DirType* t,
                          std::string* error) {
  doorfiles::DirType changed = *t;
  bool named[doorfiles::kFieldCount] = {};
  const std::vector<std::string> settings = SplitWords(words);
  if (settings.empty()) {
    *error = "no fields given (e.g. file=1:12 size=14:8 date=24:8 desc=34:45 area=-)";
    return FieldsProblem::kSyntax;
  }
  for (const std::string& s : settings) {
    const std::size_t eq = s.find('=');
    const int field = eq == std::string::npos ? -1 : FieldOfKey(s.substr(0, eq));
    if (field < 0) {
      *error = "\"" + s + "\": a field is file, size, date, desc or area, as key=START:WIDTH or key=-";
      return FieldsProblem::kSyntax;
    }
    if (named[field]) {
      *error = "\"" + s + "\": " + doorfiles::kFieldNames[field] + " is named twice";
      return FieldsProblem::kSyntax;
    }
    named[field] = true;
    const std::string value = s.substr(eq + 1);
    doorfiles::FieldPos& f = changed.fields[field];
    if (value == "-") {
      if (field == doorfiles::kFieldFile) {
        *error = "\"" + s + "\": the File field cannot be removed";
        return FieldsProblem::kLimit;
      }
      f.width = 0;  // the start byte stays, as the column editor leaves it
      continue;
    }
    const std::size_t colon = value.find(':');
    const int start = colon == std::string::npos ? -1 : SmallNumber(value.substr(0, colon));
    const int width = colon == std::string::npos ? -1 : SmallNumber(value.substr(colon + 1));
    if (start < 0 || width < 0) {
      *error = "\"" + s + "\": give the field as " + kFieldKeys[field] +
               "=START:WIDTH (columns from 1) or " + kFieldKeys[field] + "=-";
      return FieldsProblem::kSyntax;
    }
    const std::string problem = LimitProblem(field, start, width);
    if (!problem.empty()) {
      *error = "\"" + s + "\": " + problem;
      return FieldsProblem::kLimit;
    }
    f.start = static_cast<uint8_t>(start);
    f.width = static_cast<uint8_t>(width);
  }
  *t = changed;
  return FieldsProblem::kNone;
}

}  // namespace kortypes
