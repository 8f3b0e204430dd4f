// Checks of how a listing line's Size field reads, shared by the listing
// preview and the directory type tool: a field edge that cuts a number, a
// blank inside the number that makes it 0, and sizes that are no numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "doorfiles/dirtype.h"

namespace import {

// The size the import stores for a Size field's text: the text cut to 15
// characters, every "," deleted, then read as a whole number (leading blanks
// allowed; anything else that is no digit makes it 0).
int32_t SizeFieldValue(std::string_view field);

enum class SizeProblem : uint8_t {
  kNone,         // the field reads as the number that stands there (or is blank)
  kCut,          // a digit or "," directly outside the field: the number runs over its edge
  kBlankInside,  // digits with a blank after or between them inside the field: read as 0
  kNotNumber,    // text that is no number ("6.9K", "1.2M", "Size"): read as 0
};

struct SizeCheck {
  SizeProblem problem = SizeProblem::kNone;
  int32_t stored = 0;    // what the import stores
  std::string field;     // the field's text as the import takes it
  std::string number;    // kCut: the whole number, with what lies outside the field
  int firstColumn = 0;   // kCut: the number's first and last column (from 1)
  int lastColumn = 0;
};

// The Size field of one file line (cut to 255 characters, as the import
// reads it) checked against the number that stands in the line. Characters
// in the columns of the type's other present fields (a name ending in a
// digit right before the sizes) do not count as part of the number. A type
// without a Size field gives kNone.
SizeCheck CheckSize(std::string_view line, const doorfiles::DirType& type);

// What the import takes of CheckSize, without building its texts: the value
// stored, and in *unread whether the field has a problem (not kNone).
int32_t ReadSizeField(std::string_view line, const doorfiles::DirType& type, bool* unread);

// The problem as one text, e.g.
//   size cut by the field's edge: "5,248" stands in columns 14-18, the Size field is 13-17; stored as 524
// Empty for kNone.
std::string SizeProblemText(const SizeCheck& c, const doorfiles::FieldPos& size);

}  // namespace import
