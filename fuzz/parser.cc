// Fuzz harness of the listing parser: the input's first bytes are a
// directory type record and a flags byte, the rest is a listing whose lines
// go through the parser the way the import run hands them in (a StoreAgain
// brings the same line once more). Checks that every stored entry stays
// inside its 440 bytes and carries a valid name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "doorfiles/dirtype.h"
#include "doorfiles/door_state.h"
#include "doorfiles/entry.h"
#include "driver/util/run_state.h"
#include "import/import_state.h"
#include "import/parser.h"
#include "platform/platform.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Store(import::ParseResult r) {
  const doorfiles::FileEntry& e = doorfiles::EntryBuffer;
  if (doorfiles::EntryLines(e) > 10) doorfiles::SetEntryLines(&doorfiles::EntryBuffer, 10);
  Check(doorfiles::RecordLength(e) >= 112 && doorfiles::RecordLength(e) <= 440);
  if (r == import::NewEntry) {
    std::string name = doorfiles::EntryName(e);
    Check(!name.empty() && name.size() <= 12 && import::ValidFileName(name));
    Check(name.find(' ') == std::string::npos);
  }
  for (int i = 1; i <= doorfiles::EntryLines(e); ++i)
    Check(doorfiles::DescriptionLine(e, i).size() <= 40);
}

void Line(std::string_view line) {
  import::ParseResult r = import::ClassifyLine(line);
  Check(r == import::NewEntry || r == import::NoEntry || r == import::StoreAgain);
  if (r != import::NoEntry) Store(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < doorfiles::kDirTypeSize + 1) return 0;
  doorfiles::DecodeDirType(data, &doorfiles::CurrentDirType);
  uint8_t flags = data[doorfiles::kDirTypeSize];
  data += doorfiles::kDirTypeSize + 1;
  size -= doorfiles::kDirTypeSize + 1;

  driver::ResetRunState();
  import::ResetParser();
  // Status texts go to the cell buffer, which shows nowhere.
  platform::SetScreenOutput(platform::kScreenNone);
  driver::KorbildMode = true;
  driver::MultiArea = (flags & 1) != 0;
  driver::BaseArea = driver::CurrentArea = static_cast<uint16_t>(flags * 257);
  driver::TodayNumber = 46000;

  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    Line(line);
    int again = 0;
    while (import::ReprocessLine) {
      import::ReprocessLine = false;
      Line(line);
      Check(++again == 1);  // a line comes back at most once
    }
    start = end + 1;
  }
  if (import::DescriptionPending) {
    import::DescriptionPending = false;
    Store(import::StoreAgain);
  }
  Check(import::StatusLine.size() <= 57);
  return 0;
}
