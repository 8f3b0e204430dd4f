// Directory types: where the fields of a file entry stand in the lines of
// one kind of listing. LISTMILL.DAT holds 508-byte DirType records without a
// header, numbered by position from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/counted_string.h"

namespace doorfiles {

constexpr std::size_t kDirTypeSize = 508;
constexpr const char* kDirTypeFile = "LISTMILL.DAT";
constexpr int kSampleLineCount = 6;

// Start column (1 = first character of a line) and width of a field;
// width 0 means the listing has no such field (the start is then ignored).
struct FieldPos {
  uint8_t start = 0;
  uint8_t width = 0;
  bool present() const { return width != 0; }
};

enum FieldIndex : int {
  kFieldFile = 0,
  kFieldSize = 1,
  kFieldDate = 2,
  kFieldDescription = 3,
  kFieldArea = 4,
  kFieldCount = 5,
};
// The fields' names on screen, in this order.
extern const char* const kFieldNames[kFieldCount];

struct DirType {
  base::CountedString<11> name;
  FieldPos fields[kFieldCount];
  // The sample listing lines the column editor showed when the type was
  // saved (cut at 80 characters).
  base::CountedString<80> sampleLines[kSampleLineCount];

  FieldPos& file() { return fields[kFieldFile]; }
  FieldPos& size() { return fields[kFieldSize]; }
  FieldPos& date() { return fields[kFieldDate]; }
  FieldPos& description() { return fields[kFieldDescription]; }
  FieldPos& area() { return fields[kFieldArea]; }
  const FieldPos& file() const { return fields[kFieldFile]; }
  const FieldPos& size() const { return fields[kFieldSize]; }
  const FieldPos& date() const { return fields[kFieldDate]; }
  const FieldPos& description() const { return fields[kFieldDescription]; }
  const FieldPos& area() const { return fields[kFieldArea]; }
};

// A new type: all zero, then File start 1, width 12, the other fields absent.
DirType NewDirType();

// Byte layout: name at 0 (1 + 11), the five FieldPos pairs at 12..21 (start,
// then width), six sample lines of 1 + 80 bytes from 22. Length bytes that
// claim more than their field holds are cut to the field's capacity. Bytes
// after a text's last character are written as 0.
void EncodeDirType(const DirType& t, uint8_t out[kDirTypeSize]);
void DecodeDirType(const uint8_t in[kDirTypeSize], DirType* out);

// The active directory type, CurrentDirType, is declared in doorfiles/door_state.h.

// Reads record (n mod 256) of LISTMILL.DAT into CurrentDirType, 1 = first
// record, in the shared read-only mode. A missing file stops the program
// with the run-time error 2 at "LoadDirType"; record 0 (n mod 256 = 0) and a
// record beyond the end with 100.
void LoadDirType(int32_t n);

// The field of a listing line: the text from the start column, width
// characters long, cut short where the line ends (empty when the line ends
// before the start column). A start column of 0 reads from column 1. For an
// absent field (width 0) the result is empty.
std::string FieldText(std::string_view line, const FieldPos& pos);
// The start column as the field is read (0 counts as 1).
inline int EffectiveStart(const FieldPos& pos) { return pos.start == 0 ? 1 : pos.start; }
// The same field as a view into the line (inline: the parser takes several
// fields of every listing line).
inline std::string_view FieldView(std::string_view line, const FieldPos& pos) {
  if (!pos.present()) return std::string_view();
  const std::size_t start = static_cast<std::size_t>(EffectiveStart(pos));
  if (start > line.size()) return std::string_view();
  return line.substr(start - 1, pos.width);
}

}  // namespace doorfiles
