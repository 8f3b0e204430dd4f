#include "import/import_run.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/exit_codes.h"

#include "dbaccess/dbaccess.h"
#include "doorfiles/database.h"
#include "doorfiles/door_state.h"
#include "doorfiles/entry.h"
#include "doorfiles/keys.h"
#include "driver/util/util.h"
#include "engine/storage/engine.h"
#include "import/import_state.h"
#include "import/period.h"
#include "import/store_errors.h"
#include "import/summary.h"
#include "platform/platform.h"

namespace import {

namespace {

constexpr uint32_t kIsamErrorPauseMs = 4000;
constexpr uint8_t kMaxLines = 10;

// The parser may leave the count at 11 when a description overflowed; the
// store never writes more than the ten lines the entry holds.
void ClampLines() {
  if (doorfiles::EntryLines(doorfiles::EntryBuffer) > kMaxLines)
    doorfiles::SetEntryLines(&doorfiles::EntryBuffer, kMaxLines);
}

// What a store did: 0 or the code of the failure to report, and whether the
// failing step may have left an index or a chain half-changed.
struct StoreOutcome {
  int16_t code = 0;
  bool halfChanged = false;
};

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

// The one report of a failed store.
// - A damaged catalogue (engine::kErrFileDefect) is abandoned (closed without
//   further writes, so it stays marked as modified and is refused until it is
//   rebuilt) and the run ends at once through the fatal report.
// - Otherwise "Isam Error: " with the code and the 4-second pause. After a
//   failure of the disk, or when the failing step may have left an index or a
//   chain half-changed, the run then ends through the fatal report. A
//   half-changed catalogue is abandoned before the pause: a signal in the pause
//   ends the program through the exit hooks, which must not find it open.
void ReportStoreError(const StoreOutcome& out) {
  if (out.code == engine::kErrFileDefect || out.halfChanged) doorfiles::AbandonDatabase();
  if (out.code != engine::kErrFileDefect) {
    ++Summary.isamErrors;
    ShowStatus("Isam Error: " + util::IntToText(out.code));
    platform::DelayMs(kIsamErrorPauseMs);
    if (!IsDiskFailure(out.code) && !out.halfChanged) return;
  }
  engine::EngineOk = false;
  engine::EngineError = out.code;
  dbaccess::FatalEngineError(
      out.code == engine::kErrFileDefect ? kCatalogueDamagedText : kStoreFailedText,
      doorfiles::Kor);
}

// Key 1 took the new record: the entry is new, and its name key follows. If
// that fails, the entry is taken out again rather than kept with one key
// only (not after a failure of the disk or on a damaged catalogue, where
// nothing more is tried).
StoreOutcome AddNew(engine::Fileblock kor, engine::RecRef added, const std::string& name,
                    const engine::KeyString& key1) {
  ShowEntryStatus(name, ": Added");
  engine::KeyAdd(kor, 2, added, doorfiles::NameKey(name));
  const int16_t code = Status();
  if (code == 0) return {};
  if (IsDiskFailure(code) || code == engine::kErrFileDefect) return {code, true};
  engine::KeyDelete(kor, 1, added, key1);
  if (engine::EngineOk) engine::VarRecordDelete(kor, added);
  if (engine::EngineError == engine::kErrFileDefect) return {engine::kErrFileDefect, true};
  return {code, !engine::EngineOk};
}

// Whether record ref holds an entry whose area and name give key1 (a read
// failure counts as no). Only the head section is read.
bool HoldsEntry(engine::Fileblock kor, engine::RecRef ref, const engine::KeyString& key1) {
  engine::FileblockFacts facts;
  engine::FileblockGetFacts(kor, &facts);
  std::vector<uint8_t> head(static_cast<size_t>(facts.recordLength));
  engine::RecordGet(kor, ref, head.data(), false);
  if (!engine::EngineOk) return false;
  const uint8_t n = head[doorfiles::kEntryNameOffset];
  if (n == 0 || n > doorfiles::kEntryNameWidth) return false;
  const std::string name(reinterpret_cast<const char*>(head.data()) + doorfiles::kEntryNameOffset + 1,
                         n);
  uint16_t area = static_cast<uint16_t>(head[doorfiles::kEntryAreaOffset] |
                                        head[doorfiles::kEntryAreaOffset + 1] << 8);
  return doorfiles::AreaNameKey(area, name) == key1;
}

// The record that the last store of an entry left its entry in, with the
// entry's key 1: the second store of the same entry (its continuation lines
// complete) rewrites it without the key add that must fail and the key find.
struct LastStored {
  bool valid = false;
  engine::RecRef ref = 0;
  engine::KeyString key1;
};
LastStored Last;

// Whether the remembered record may be rewritten for key1. On a networked
// catalogue the two stores may fall in different locked periods, and another
// station may have removed the entry meanwhile: there the record must still
// be in use (a free record's first bytes link the free list, a continuation
// section's first byte is 1; an entry's are 0) and hold that area and name.
bool RememberedFor(engine::Fileblock kor, const engine::KeyString& key1) {
  if (!Last.valid || !(Last.key1 == key1)) return false;
  if (doorfiles::Config.networkMode == 0) return true;
  engine::FileblockFacts facts;
  engine::FileblockGetFacts(kor, &facts);
  std::vector<uint8_t> head(static_cast<size_t>(facts.recordLength));
  engine::RecordGet(kor, Last.ref, head.data(), false);
  if (!engine::EngineOk) {
    engine::StatusReset();
    return false;
  }
  for (size_t i = 0; i < doorfiles::kEntryNameOffset; ++i)
    if (head[i] != 0) return false;
  return HoldsEntry(kor, Last.ref, key1);
}

// Key 1 names an entry of the same area and name already: the new record is
// freed again, and the existing entry is overwritten as a whole. With known
// set, the entry's record is Last.ref, and key 1 is not searched.
StoreOutcome UpdateExisting(engine::Fileblock kor, engine::RecRef added, ParseResult result,
                            const std::string& name, const engine::KeyString& key1,
                            const doorfiles::FileEntry& entry, uint16_t length,
                            bool known = false) {
  // The line comes before the update it reports: it waits until what the
  // update writes has been written back, so that a kill meanwhile cannot
  // leave the old version under a line that reports the new one.
  struct Ahead {
    Ahead() { platform::DiskCacheChangeAhead(true); }
    ~Ahead() { platform::DiskCacheChangeAhead(false); }
  } ahead;
  if (result != StoreAgain) ShowEntryStatus(name, ": Duplicate, Updated");
  // Nothing but the refused key add came between the add and this.
  engine::VarRecordFreeAdded(kor, added);
  if (!engine::EngineOk) return {engine::EngineError, true};  // the new record stays, keyless
  int32_t& ref = doorfiles::RecRef;
  if (known) {
    ref = Last.ref;
  } else {
    engine::KeyFind(kor, 1, ref, key1);
    if (!engine::EngineOk)
      return {engine::EngineError, engine::EngineError == engine::kErrFileDefect};
    // The record key 1 names must hold that area and name: a key or a
    // record damaged on disk would otherwise have another entry overwritten.
    if (!HoldsEntry(kor, ref, key1)) return {engine::kErrFileDefect, true};
  }
  engine::VarRecordPut(kor, ref, entry.bytes, length);
  if (!engine::EngineOk) return {engine::EngineError, true};  // the old chain may be freed in part
  return {};
}

// Key 1 was not added (code): unless it points at the new record after all,
// the record is freed again, or it stays in KOR.DAT unreachable for ever.
StoreOutcome UndoOrphan(engine::Fileblock kor, engine::RecRef added, int16_t code,
                        const engine::KeyString& key1) {
  if (code == engine::kErrFileDefect) return {code, true};
  StoreOutcome out{code, IsDiskFailure(code)};
  engine::RecRef found = 0;
  engine::KeyFind(kor, 1, found, key1);
  if (!(engine::EngineOk && found == added)) {
    engine::VarRecordDelete(kor, added);
    if (!engine::EngineOk) out.halfChanged = true;
  }
  if (engine::EngineError == engine::kErrFileDefect) out.code = engine::kErrFileDefect;
  return out;
}

}  // namespace

void StoreEntry(ParseResult result) {
  engine::Fileblock& kor = doorfiles::Kor;
  doorfiles::FileEntry& entry = doorfiles::EntryBuffer;
  int32_t& ref = doorfiles::RecRef;
  ClampLines();
  const std::string name = doorfiles::EntryName(entry);
  const uint16_t area = doorfiles::EntryArea(entry);
  const uint16_t length = doorfiles::RecordLength(entry);
  const engine::KeyString key1 = doorfiles::AreaNameKey(area, name);

  BeginChange(kor);
  // Only the second store of the entry stored last may use its record.
  const bool known = result == StoreAgain && RememberedFor(kor, key1);
  Last.valid = false;
  StoreOutcome out;
  bool isNew = false, updated = false;
  engine::VarRecordAdd(kor, ref, entry.bytes, length);
  if (!engine::EngineOk) {
    // Nothing was stored (the engine gave back the sections it took).
    out.code = engine::EngineError;
  } else if (known) {
    // The same record added and freed again as when key 1 refuses it, so
    // that the files come out the same.
    out = UpdateExisting(kor, ref, result, name, key1, entry, length, true);
  } else {
    const engine::RecRef added = ref;
    engine::KeyAdd(kor, 1, added, key1);
    const int16_t code = Status();
    if (code == 0) {
      out = AddNew(kor, added, name, key1);
      isNew = true;
    } else if (code == engine::kErrDuplicateKey) {
      out = UpdateExisting(kor, added, result, name, key1, entry, length);
      // The silent second store of an entry's continuation lines is no update.
      updated = result != StoreAgain;
    } else {
      out = UndoOrphan(kor, added, code, key1);
    }
  }
  // A failed unlock ends the run: the entry may not be stored. A failure
  // ends the period before its report and pause.
  if (out.code == 0) {
    Last.valid = true;
    Last.ref = ref;
    Last.key1 = key1;
  }
  EndChange(kor);
  if (out.code != 0) EndPeriod(kor);
  platform::DiskCacheEntryEnd();
  if (out.code != 0) {
    ReportStoreError(out);
  } else if (isNew) {
    ++Summary.added;
  } else if (updated) {
    ++Summary.updated;
  }
}

void ProcessListingLine(std::string_view line) {
  ParseResult result = ClassifyLine(line);
  if (result == NoEntry) return;
  ClampLines();
  StoreEntry(result);
}

bool NextListingLine(platform::TextFile* listing, std::string_view* line, std::string* scratch) {
  PeriodSafePoint(doorfiles::Kor);
  if (ReprocessLine) {
    ReprocessLine = false;
    return true;
  }
  bool got = false;
  int err = platform::TextReadLineView(listing, scratch, line, &got);
  if (err != 0) platform::RuntimeError(err, "ImportListing");
  return got;
}

namespace {

// A file line whose area lies past what an entry can hold ends the run
// before anything of it is stored.
void RefuseArea(int32_t number) {
  platform::ConsoleLine("Area " + std::to_string(RefusedArea) + " of line " +
                        std::to_string(number) +
                        " is outside the areas an entry can hold (0-65535); import ended.");
  platform::Exit(base::kExitAreaRefused);
}

}  // namespace

void CheckCatalogueForRun(engine::Fileblock& kor) {
  // OpenDatabase opens it shared in every network mode.
  const bool shared = doorfiles::Config.networkMode != 0;
  if (shared) dbaccess::LockRetrying(kor);
  bool sound = true;
  // Key 1 is the area followed by key 2 (the name), and every entry has
  // both: summed over each tree, the name part with the record it names
  // must agree, or a key (its text or its record) was changed on disk
  // while the trees stayed in order.
  engine::FileblockFacts facts;
  engine::FileblockGetFacts(kor, &facts);
  const bool crossCheck = facts.keyLength[1] == doorfiles::kAreaNameKeyLength &&
                          facts.keyLength[2] == doorfiles::kNameKeyLength;
  engine::KeyDigest digests[doorfiles::kKorKeyCount + 1];
  digests[1].from = 2;
  for (uint16_t k = 1; k <= doorfiles::kKorKeyCount; ++k)
    digests[k].width = static_cast<uint8_t>(doorfiles::kNameKeyLength);
  for (uint16_t k = 1; k <= doorfiles::kKorKeyCount && sound; ++k)
    sound = engine::CheckKeyStructure(kor, k, nullptr, crossCheck ? &digests[k] : nullptr);
  if (sound && crossCheck) sound = digests[1].sum == digests[2].sum;
  if (sound) sound = engine::CheckRecordFreeList(kor, nullptr);
  if (shared) dbaccess::UnlockOrEnd(kor, kUnlockFailedText);
  if (sound) return;
  engine::FileblockMarkDamaged(kor);
  doorfiles::AbandonDatabase();
  engine::EngineOk = false;
  engine::EngineError = engine::kErrFileDefect;
  dbaccess::FatalEngineError(kCatalogueDamagedText, kor);
}

void ImportListing(platform::TextFile* listing) {
  CheckCatalogueForRun(doorfiles::Kor);
  std::string scratch;
  std::string_view line;
  int32_t number = 0;
  for (;;) {
    const bool again = ReprocessLine;
    if (!NextListingLine(listing, &line, &scratch)) break;
    if (!again) ++number;
    ProcessListingLine(line);
    if (LastLineTaken == LineTaken::kAreaOutOfRange) RefuseArea(number);
    // A line that closed a run of continuation lines comes again and counts then.
    if (LastLineTaken != LineTaken::kStoreAgain) CountListingLine(number, line);
  }
  if (DescriptionPending) {
    DescriptionPending = false;
    ClampLines();
    StoreEntry(StoreAgain);
  }
  EndPeriod(doorfiles::Kor);
}

}  // namespace import
