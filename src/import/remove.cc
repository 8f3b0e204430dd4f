#include "import/remove.h"

#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/exit_codes.h"
#include "dbaccess/dbaccess.h"
#include "doorfiles/database.h"
#include "doorfiles/door_state.h"
#include "doorfiles/doorconfig.h"
#include "doorfiles/keys.h"
#include "driver/util/run_state.h"
#include "driver/util/util.h"
#include "engine/storage/engine.h"
#include "import/import_run.h"
#include "import/period.h"
#include "import/store_errors.h"
#include "import/summary.h"
#include "platform/platform.h"
#include "tui/screen.h"

namespace import {

namespace {

constexpr int kDeletedRow = 13;
constexpr int kDeletedCol = 12;
constexpr uint8_t kDeletedAttr = 0x4F;  // white on red
constexpr int kStatusWidth = 57;

std::string Arg(const std::vector<std::string>& args, size_t n) {
  return n >= 1 && n <= args.size() ? args[n - 1] : std::string();
}

// One line of the removal: on the console, or in KORBILD mode at its fixed
// place on the screen.
void ShowRemovalNow(std::string_view text) {
  if (driver::KorbildMode) {
    tui::PutText(kDeletedRow, kDeletedCol, kDeletedAttr,
                 util::PadRight(base::CutTo(std::string(text), kStatusWidth), ' ', kStatusWidth));
    platform::ScreenUpdate();
  } else {
    platform::ConsoleLine(text);
  }
}

// On a networked catalogue a line waits for the commit of what it reports.
void ShowRemoval(std::string_view text) { ShowAfterCommit(ShowRemovalNow, text); }

// The area and name of an entry from the first bytes of its head section.
void DecodeAreaName(const uint8_t* section, uint16_t* area, std::string* name) {
  uint8_t len = section[4] > 12 ? 12 : section[4];
  name->assign(reinterpret_cast<const char*>(section + 5), len);
  *area = base::Get16(section + 25);
}

// Deletes the entry at ref: both keys first, then its record, so that a failure
// never leaves a key pointing at a freed record. A key that is not there
// (engine::kErrKeyToDeleteNotFound) points at nothing and does not keep the
// record; any other failure does. Returns 0 or the code of the first failure.
int16_t DeleteEntry(engine::RecRef ref, uint16_t area, const std::string& name) {
  engine::KeyDelete(doorfiles::Kor, 1, ref, doorfiles::AreaNameKey(area, name));
  int16_t first = engine::EngineError;
  if (first != 0 && first != engine::kErrKeyToDeleteNotFound) return first;
  engine::KeyDelete(doorfiles::Kor, 2, ref, doorfiles::NameKey(name));
  int16_t second = engine::EngineError;
  if (second != 0 && second != engine::kErrKeyToDeleteNotFound) return second;
  engine::VarRecordDelete(doorfiles::Kor, ref);
  if (!engine::EngineOk) return engine::EngineError;
  return first != 0 ? first : second;
}

}  // namespace

bool ParseRemoveNumber(const std::string& text, int32_t max, int32_t* value) {
  // TextToInt gives 0 for anything that is not a number; a real 0 is told
  // apart by its digits.
  int32_t v = util::TextToInt(text);
  if (v == 0) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    if (text[i] == '+' || text[i] == '-') ++i;
    if (i < text.size() && text[i] == '$') ++i;
    if (i >= text.size()) return false;
    for (; i < text.size(); ++i)
      if (text[i] != '0') return false;
  }
  if (v < 0 || v > max) return false;
  *value = v;
  return true;
}

void RemoveArea(uint16_t area) {
  doorfiles::OpenDatabase();
  engine::Fileblock& kor = doorfiles::Kor;
  import::CheckCatalogueForRun(kor);
  engine::KeyString key = doorfiles::AreaKey(area);
  engine::RecRef ref = 0;
  dbaccess::FindKeyRetrying(kor, 1, ref, key, false);
  if (engine::EngineError == 0) {
    // A head section of the catalogue's own record length (OpenDatabase has
    // made sure that it holds the name and the area).
    engine::FileblockFacts facts;
    engine::FileblockGetFacts(kor, &facts);
    std::vector<uint8_t> section(static_cast<size_t>(facts.recordLength));
    uint16_t entryArea = 0;
    do {
      dbaccess::GetRecordRetrying(kor, ref, section.data(), false);
      std::string name;
      DecodeAreaName(section.data(), &entryArea, &name);
      if (entryArea == area) {
        BeginChange(kor);
        int16_t code = DeleteEntry(ref, entryArea, name);
        if (code == 0) {
          ++Summary.deleted;
          ShowRemoval("Deleted " + name);
        }
        EndChange(kor);
        // A failure ends the period before it is reported.
        if (code != 0) EndPeriod(kor);
        if (code == engine::kErrFileDefect) {
          // Left marked as modified; nothing more is tried on it.
          doorfiles::AbandonDatabase();
          engine::EngineOk = false;
          engine::EngineError = code;
          dbaccess::FatalEngineError(kCatalogueDamagedText, kor);
        }
        if (code != 0) {
          ++Summary.isamErrors;
          ShowRemoval("Isam Error: " + util::IntToText(code));
          if (IsDiskFailure(code)) {
            // A key or a chain may be deleted halfway: leave the catalogue
            // marked as modified rather than close it as sound.
            doorfiles::AbandonDatabase();
            engine::EngineOk = false;
            engine::EngineError = code;
            dbaccess::FatalEngineError("Unable to remove entry.", kor);
          }
        }
        PeriodSafePoint(kor);
      }
      dbaccess::MoveKeyRetrying(kor, 1, ref, key, true);
    } while (entryArea == area && engine::EngineError == 0);
  }
  EndPeriod(kor);
  doorfiles::CloseDatabase();
}

int RemoveCommand(const std::vector<std::string>& arguments) {
  std::string word = util::UpperCase(Arg(arguments, 2));
  std::string number = Arg(arguments, 3);
  driver::KorbildMode = util::UpperCase(Arg(arguments, 4)) == "KORBILD";
  if (driver::KorbildMode) platform::SetScreenOutput(platform::kScreenInline);
  int32_t value = 0;
  if (word == "AREA") {
    if (!ParseRemoveNumber(number, 65535, &value)) {
      platform::ConsoleLine("Not an area number (0-65535): \"" + number +
                            "\"; nothing removed.");
      return base::kExitAreaRefused;
    }
    StartSummary(true, "removal of area " + std::to_string(value));
    RemoveArea(static_cast<uint16_t>(value));
  } else if (word == "CD") {
    if (!ParseRemoveNumber(number, 255, &value)) {
      platform::ConsoleLine("Not a CD number (0-255): \"" + number +
                            "\"; nothing removed.");
      return base::kExitAreaRefused;
    }
    StartSummary(true, "removal of the areas of CD " + std::to_string(value));
    uint16_t count = doorfiles::CountAreas();
    for (uint16_t i = 1; i <= count && i != 0; ++i) {
      doorfiles::LoadArea(i);
      if (doorfiles::Area.cdNumber == value) RemoveArea(i);
    }
  } else {
    // Neither AREA nor CD: nothing to do, which is a usage error.
    return base::kExitUsage;
  }
  return Summary.isamErrors > 0 ? base::kExitDatabaseError : base::kExitDone;
}

}  // namespace import
