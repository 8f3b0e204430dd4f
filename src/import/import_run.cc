#include "import/import_run.h"

#include <cstring>

#include "dbaccess/dbaccess.h"
#include "doorfiles/database.h"
#include "doorfiles/entry.h"
#include "doorfiles/keys.h"
#include "driver/state.h"
#include "driver/util.h"
#include "import/store_errors.h"
#include "doorfiles/state.h"
#include "import/state.h"

namespace import {

namespace {

constexpr uint32_t kIsamErrorPauseMs = 4000;
constexpr uint8_t kMaxLines = 10;

// The parser may leave the count at 11 when a description overflowed; the
// store never writes more than the ten lines the entry holds.
void ClampLines() {
  if (doorfiles::EntryLines(driver::EntryBuffer) > kMaxLines)
    doorfiles::SetEntryLines(&driver::EntryBuffer, kMaxLines);
}

// "Isam Error: " with the code and the pause. After a failure of the disk,
// or when the failing step may have left an index or a chain half-changed,
// the run ends through the fatal report. A half-changed catalogue is
// abandoned (closed without further writes, so it stays marked as modified
// and is refused until it is rebuilt) before the pause: a signal in the
// pause ends the program through the exit hooks, which must not find it
// open.
void ReportStoreError(int16_t code, bool halfChanged) {
  if (halfChanged) doorfiles::AbandonDatabase();
  ShowStatus("Isam Error: " + util::IntToText(code));
  platform::DelayMs(kIsamErrorPauseMs);
  if (IsDiskFailure(code) || halfChanged) {
    engine::EngineOk = false;
    engine::EngineError = code;
    dbaccess::FatalEngineError(kStoreFailedText, doorfiles::Kor);
  }
}

int16_t Status() { return engine::EngineOk ? 0 : engine::EngineError; }

// The status line of an entry: the name padded to 12 characters, then what
// happened to it.
void ShowEntryStatus(std::string_view name, std::string_view what) {
  char text[64];
  std::size_t n = name.size() < 12 ? name.size() : 12;
  std::memcpy(text, name.data(), n);
  while (n < 12) text[n++] = ' ';
  std::size_t w = what.size() < sizeof text - n ? what.size() : sizeof text - n;
  std::memcpy(text + n, what.data(), w);
  ShowStatus(std::string_view(text, n + w));
}

}  // namespace

void StoreEntry(ParseResult result) {
  engine::Fileblock& kor = doorfiles::Kor;
  doorfiles::FileEntry& entry = driver::EntryBuffer;
  int32_t& ref = driver::RecRef;
  ClampLines();
  const std::string name = doorfiles::EntryName(entry);
  const uint16_t area = doorfiles::EntryArea(entry);
  const uint16_t length = doorfiles::RecordLength(entry);
  const engine::KeyString key1 = doorfiles::AreaNameKey(area, name);

  dbaccess::LockRetrying(kor);
  engine::VarRecordAdd(kor, ref, entry.bytes, length);
  int16_t code = Status();
  if (code != 0) {
    // Nothing was stored (the engine gave back the sections it took).
    dbaccess::UnlockOrEnd(kor, kUnlockFailedText);
    ReportStoreError(code, false);
    return;
  }
  const engine::RecRef added = ref;
  bool halfChanged = false;  // a failed step may have left things half-done
  engine::KeyAdd(kor, 1, added, key1);
  code = Status();
  if (code == 0) {
    ShowEntryStatus(name, ": Added");
    engine::KeyAdd(kor, 2, added, doorfiles::NameKey(name));
    code = Status();
    if (code != 0) {
      halfChanged = true;
      if (!IsDiskFailure(code)) {
        // Take the entry out again rather than keep it with one key only.
        engine::KeyDelete(kor, 1, added, key1);
        if (engine::EngineOk) engine::VarRecordDelete(kor, added);
        halfChanged = !engine::EngineOk;
      }
    }
  } else if (code == 10230) {
    if (result != StoreAgain)
      ShowEntryStatus(name, ": Duplicate, Updated");
    engine::VarRecordDelete(kor, added);
    code = Status();
    if (code != 0) {
      halfChanged = true;  // the new record stays, with no key
    } else {
      engine::KeyFind(kor, 1, ref, key1);
      code = Status();
      if (code == 0) {
        engine::VarRecordPut(kor, ref, entry.bytes, length);
        code = Status();
        halfChanged = code != 0;  // the old chain may be freed in part
      }
    }
  } else {
    // Key 1 was not added: unless it points at the new record after all,
    // free the record again, or it stays in KOR.DAT unreachable for ever.
    halfChanged = IsDiskFailure(code);
    engine::RecRef found = 0;
    engine::KeyFind(kor, 1, found, key1);
    if (!(engine::EngineOk && found == added)) {
      engine::VarRecordDelete(kor, added);
      if (!engine::EngineOk) halfChanged = true;
    }
  }
  // A failed unlock ends the run: the entry may not be stored.
  dbaccess::UnlockOrEnd(kor, kUnlockFailedText);
  if (code != 0) ReportStoreError(code, halfChanged);
}

void ProcessListingLine(std::string_view line) {
  ParseResult result = ClassifyLine(line);
  if (result == NoEntry) return;
  ClampLines();
  StoreEntry(result);
}

bool NextListingLine(platform::TextFile* listing, std::string* line) {
  platform::SafePoint();
  if (ReprocessLine) {
    ReprocessLine = false;
    return true;
  }
  bool got = false;
  int err = platform::TextReadLine(listing, line, &got);
  if (err != 0) platform::RuntimeError(err, "ImportListing");
  return got;
}

void ImportListing(platform::TextFile* listing) {
  std::string line;
  while (NextListingLine(listing, &line)) ProcessListingLine(line);
  if (DescriptionPending) {
    DescriptionPending = false;
    ClampLines();
    StoreEntry(StoreAgain);
  }
}

}  // namespace import
