// Fuzz harness of the door-file decoders: arbitrary bytes decoded as
// KORBILD.DAT, KORAREAS.DAT and LISTMILL.DAT records, the directory type
// re-encoded and decoded again (which must be stable), its fields cut from
// the bytes as a listing line, and the bytes through the key packer and the
// number and date conversions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "doorfiles/dirtype.h"
#include "doorfiles/doorconfig.h"
#include "doorfiles/entry.h"
#include "doorfiles/keys.h"
#include "driver/util/util.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  doorfiles::DoorConfig config;
  doorfiles::DecodeDoorConfig(data, size, &config);
  Check(config.databaseDir.size() <= 255);
  doorfiles::AreaRecord area;
  doorfiles::DecodeAreaRecord(data, size, &area);

  uint8_t record[doorfiles::kDirTypeSize] = {};
  std::memcpy(record, data, size < sizeof record ? size : sizeof record);
  doorfiles::DirType t;
  doorfiles::DecodeDirType(record, &t);
  uint8_t encoded[doorfiles::kDirTypeSize];
  doorfiles::EncodeDirType(t, encoded);
  doorfiles::DirType again;
  doorfiles::DecodeDirType(encoded, &again);
  uint8_t encodedAgain[doorfiles::kDirTypeSize];
  doorfiles::EncodeDirType(again, encodedAgain);
  Check(std::memcmp(encoded, encodedAgain, sizeof encoded) == 0);

  std::string_view line(reinterpret_cast<const char*>(data), size < 255 ? size : 255);
  for (const doorfiles::FieldPos& f : t.fields) {
    std::string field = doorfiles::FieldText(line, f);
    Check(field.size() <= f.width && field.size() <= line.size());
  }

  doorfiles::FileEntry entry;
  std::memcpy(entry.bytes, data, size < sizeof entry.bytes ? size : sizeof entry.bytes);
  Check(doorfiles::RecordLength(entry) <= doorfiles::kEntrySize);
  Check(doorfiles::EntryName(entry).size() <= 12);
  for (int i = 1; i <= 10; ++i) Check(doorfiles::DescriptionLine(entry, i).size() <= 40);

  std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(doorfiles::NameKey(text).size() == 9);
  Check(doorfiles::AreaNameKey(static_cast<uint16_t>(size), text).size() == 11);
  Check(doorfiles::PackPrintable6(text, size % 31).size() == size % 31);
  int32_t n = util::TextToInt(text);
  Check(util::TextToInt(util::IntToText(n)) == n || n == INT32_MIN);
  util::FormatThousands(n, static_cast<uint8_t>(size));
  util::DateTextToDayNumber(text);
  Check(util::UpperCase(text).size() == (size < 255 ? size : 255));
  return 0;
}
