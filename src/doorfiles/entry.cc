#include "doorfiles/entry.h"

#include <cstring>

#include "base/byte_order.h"
#include "doorfiles/door_state.h"

namespace doorfiles {

FileEntry EntryBuffer;
int32_t RecRef = 0;

namespace {

std::string GetText(const uint8_t* p, std::size_t capacity) {
  std::size_t len = p[0] < capacity ? p[0] : capacity;
  return std::string(reinterpret_cast<const char*>(p + 1), len);
}

void PutText(uint8_t* p, std::size_t capacity, std::string_view text) {
  std::size_t len = text.size() < capacity ? text.size() : capacity;
  p[0] = static_cast<uint8_t>(len);
  if (len) std::memcpy(p + 1, text.data(), len);
  std::memset(p + 1 + len, 0, capacity - len);  // no stale bytes after the text
}

std::size_t LineOffset(int i) {
  return kEntryHeaderSize + kDescriptionLineSize * static_cast<std::size_t>(i - 1);
}

}  // namespace

std::string EntryName(const FileEntry& e) {
  return GetText(e.bytes + kEntryNameOffset, kEntryNameWidth);
}

void SetEntryName(FileEntry* e, std::string_view name) {
  PutText(e->bytes + kEntryNameOffset, kEntryNameWidth, name);
}

int32_t EntrySize(const FileEntry& e) { return base::Get32(e.bytes + kEntrySizeOffset); }
void SetEntrySize(FileEntry* e, int32_t size) { base::Put32(e->bytes + kEntrySizeOffset, size); }
int32_t EntryDate(const FileEntry& e) { return base::Get32(e.bytes + kEntryDateOffset); }
void SetEntryDate(FileEntry* e, int32_t date) { base::Put32(e->bytes + kEntryDateOffset, date); }
uint16_t EntryArea(const FileEntry& e) { return base::Get16(e.bytes + kEntryAreaOffset); }
void SetEntryArea(FileEntry* e, uint16_t area) { base::Put16(e->bytes + kEntryAreaOffset, area); }

std::string DescriptionLine(const FileEntry& e, int i) {
  return std::string(DescriptionLineView(e, i));
}

std::string_view DescriptionLineView(const FileEntry& e, int i) {
  if (i < 1 || i > kMaxDescriptionLines) return std::string_view();
  const uint8_t* p = e.bytes + LineOffset(i);
  std::size_t len = p[0] < kDescriptionWidth ? p[0] : kDescriptionWidth;
  return std::string_view(reinterpret_cast<const char*>(p + 1), len);
}

void SetDescriptionLine(FileEntry* e, int i, std::string_view text) {
  if (i < 1 || i > kMaxDescriptionLines) return;
  PutText(e->bytes + LineOffset(i), kDescriptionWidth, text);
}

uint16_t RecordLength(const FileEntry& e) {
  uint8_t lines = EntryLines(e);
  if (lines > kMaxDescriptionLines) lines = kMaxDescriptionLines;
  return static_cast<uint16_t>(kEntryHeaderSize + kDescriptionLineSize * lines);
}

}  // namespace doorfiles
