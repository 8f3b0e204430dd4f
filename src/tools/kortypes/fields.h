// The columns of a directory type as one readable text,
//   file=1:12 size=14:8 date=24:8 desc=34:45 area=-
// (start column and width of each field, "-" for an absent field), and
// their changes checked against the limits the column editor keeps.
#pragma once

#include <string>
#include <vector>

#include "doorfiles/dirtype.h"

namespace kortypes {

// The text's key for each field, in field order: file size date desc area.
extern const char* const kFieldKeys[doorfiles::kFieldCount];

// Least and greatest width of each field, and the last column a field may
// reach: File 12, Size 8-10, Date 8, Description 17-50, Area 3-5, column 80.
struct WidthLimit {
  int least, greatest;
};
extern const WidthLimit kWidthLimits[doorfiles::kFieldCount];
constexpr int kLastColumn = 80;

// All five fields, e.g. "file=1:12 size=14:8 date=24:8 desc=34:45 area=-".
std::string FormatFields(const doorfiles::DirType& t);
// One field: "14:8" or "-".
std::string FormatField(const doorfiles::FieldPos& f);

enum class FieldsProblem {
  kNone,
  kSyntax,  // not KEY=START:WIDTH or KEY=-, an unknown key, a key twice
  kLimit,   // a width or column outside what the editor keeps
};

// Applies the field settings (each word one "key=start:width" or "key=-";
// a word may hold several separated by blanks) to the type. "-" gives the
// field width 0 and keeps its start byte, as the column editor's Del does;
// File cannot be removed. Fields not named keep their values. Nothing is
// changed when a setting is refused; *error then names the setting and the
// limit.
FieldsProblem ApplyFields(const std::vector<std::string>& words, doorfiles::DirType* t,
                          std::string* error);

// The field's place as a limit check would state it; empty when it keeps
// the limits.
std::string LimitProblem(int field, int start, int width);

}  // namespace kortypes
