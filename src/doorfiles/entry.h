// The catalogue's file entry record: 30 bytes of fixed fields followed by
// 2 to 10 description lines of 41 bytes. The program keeps one entry in
// memory, always the full 440 bytes; only the first RecordLength bytes are
// stored. All numbers are little-endian, written byte by byte.
//
//   0  4  reserved (0)          21  4  date (day number, signed)
//   4 13  name (counted, 12)    25  2  area (unsigned)
//  17  4  size (signed)         27  2  reserved (0)
//                               29  1  number of description lines
//  30 41 x lines  description lines (counted, 40 each)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace doorfiles {

constexpr std::size_t kEntrySize = 440;
constexpr std::size_t kEntryHeaderSize = 30;
constexpr std::size_t kDescriptionLineSize = 41;
constexpr int kMaxDescriptionLines = 10;
constexpr std::size_t kDescriptionWidth = 40;
constexpr std::size_t kEntryNameWidth = 12;

constexpr std::size_t kEntryNameOffset = 4;
constexpr std::size_t kEntrySizeOffset = 17;
constexpr std::size_t kEntryDateOffset = 21;
constexpr std::size_t kEntryAreaOffset = 25;
constexpr std::size_t kEntryLinesOffset = 29;

struct FileEntry {
  uint8_t bytes[kEntrySize] = {};
};

inline void ClearBytes(FileEntry* e) { *e = FileEntry(); }  // all 440 bytes 0

std::string EntryName(const FileEntry& e);  // length byte clamped to 12
void SetEntryName(FileEntry* e, std::string_view name);  // cut to 12
int32_t EntrySize(const FileEntry& e);
void SetEntrySize(FileEntry* e, int32_t size);
int32_t EntryDate(const FileEntry& e);
void SetEntryDate(FileEntry* e, int32_t date);
uint16_t EntryArea(const FileEntry& e);
void SetEntryArea(FileEntry* e, uint16_t area);
inline uint8_t EntryLines(const FileEntry& e) { return e.bytes[kEntryLinesOffset]; }  // as stored
inline void SetEntryLines(FileEntry* e, uint8_t lines) { e->bytes[kEntryLinesOffset] = lines; }
// Description line i, 1 to 10 (length byte clamped to 40); empty for any
// other i.
std::string DescriptionLine(const FileEntry& e, int i);
// The same line as a view into the entry (valid until the entry changes).
std::string_view DescriptionLineView(const FileEntry& e, int i);
// Sets description line i (1 to 10; other i are ignored), cut to 40.
void SetDescriptionLine(FileEntry* e, int i, std::string_view text);
// The 41 bytes of description line i, 1 to 10 (its length byte, then 40
// characters), for a line built in place.
inline uint8_t* DescriptionLineBytes(FileEntry* e, int i) {
  return e->bytes + kEntryHeaderSize + kDescriptionLineSize * static_cast<std::size_t>(i - 1);
}

// 30 + 41 x lines: 112 for 2 lines, 440 for 10. A lines byte above 10 counts
// as 10, so the length never reaches past the 440-byte entry.
uint16_t RecordLength(const FileEntry& e);

}  // namespace doorfiles
