#include "import/import_run.h"

#include "dbaccess/dbaccess.h"
#include "doorfiles/database.h"
#include "doorfiles/entry.h"
#include "doorfiles/keys.h"
#include "driver/state.h"
#include "driver/util.h"
#include "import/store_errors.h"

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

// "Isam Error: " with the code, the pause, and after a failure of the disk
// the end of the run through the fatal report (the Fileblock is closed
// there, which also releases its lock).
void ReportStoreError(int16_t code) {
  ShowStatus("Isam Error: " + util::IntToText(code));
  platform::DelayMs(kIsamErrorPauseMs);
  if (IsDiskFailure(code)) {
    engine::EngineOk = false;
    engine::EngineError = code;
    dbaccess::FatalEngineError(kStoreFailedText, doorfiles::Kor);
  }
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
  if (!engine::EngineOk) {
    int16_t code = engine::EngineError;
    engine::FileblockUnlock(kor);
    ReportStoreError(code);
    return;
  }
  const engine::RecRef added = ref;
  engine::KeyAdd(kor, 1, added, key1);
  int16_t code = engine::EngineError;
  if (code == 0) {
    ShowStatus(util::PadRight(name, ' ', 12) + ": Added");
    engine::KeyAdd(kor, 2, added, doorfiles::NameKey(name));
    code = engine::EngineError;
  } else if (code == 10230) {
    if (result != StoreAgain)
      ShowStatus(util::PadRight(name, ' ', 12) + ": Duplicate, Updated");
    engine::VarRecordDelete(kor, added);
    code = engine::EngineError;
    if (code == 0) {
      engine::KeyFind(kor, 1, ref, key1);
      code = engine::EngineError;
    }
    if (code == 0) {
      engine::VarRecordPut(kor, ref, entry.bytes, length);
      code = engine::EngineError;
    }
  } else {
    // Key 1 was not added: unless it points at the new record after all,
    // free the record again, or it stays in KOR.DAT unreachable for ever.
    engine::RecRef found = 0;
    engine::KeyFind(kor, 1, found, key1);
    if (!(engine::EngineOk && found == added)) engine::VarRecordDelete(kor, added);
  }
  engine::FileblockUnlock(kor);
  if (code == 0 && !engine::EngineOk) code = engine::EngineError;
  if (code != 0) ReportStoreError(code);
}

void ProcessListingLine(std::string_view line) {
  ParseResult result = ClassifyLine(line);
  if (result == NoEntry) return;
  ClampLines();
  StoreEntry(result);
}

void ImportListing(platform::TextFile* listing) {
  std::string line;
  for (;;) {
    platform::SafePoint();
    if (ReprocessLine) {
      ReprocessLine = false;
    } else {
      bool got = false;
      int err = platform::TextReadLine(listing, &line, &got);
      if (err != 0) platform::RuntimeError(err, "ImportListing");
      if (!got) break;
    }
    ProcessListingLine(line);
  }
  if (DescriptionPending) {
    DescriptionPending = false;
    ClampLines();
    StoreEntry(StoreAgain);
  }
}

}  // namespace import
