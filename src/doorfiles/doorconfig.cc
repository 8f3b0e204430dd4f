#include "doorfiles/doorconfig.h"

#include <cstring>

#include "base/exit_codes.h"
#include "doorfiles/door_state.h"
#include "doorfiles/record_file.h"
#include "driver/util/util.h"
#include "platform/platform.h"
#include "tui/screen.h"

namespace doorfiles {

DoorConfig Config;
AreaRecord Area;

namespace {
constexpr std::size_t kNetworkModeOffset = 1;
constexpr std::size_t kDatabaseDirOffset = 3;
constexpr std::size_t kCdNumberOffset = 439;
}  // namespace

void DecodeDoorConfig(const uint8_t* bytes, std::size_t length, DoorConfig* out) {
  *out = DoorConfig();
  std::size_t n = length < kDoorConfigSize ? length : kDoorConfigSize;
  if (n) std::memcpy(out->raw, bytes, n);
  out->networkMode = out->raw[kNetworkModeOffset];
  // The length byte can claim at most 255 characters, and 3 + 1 + 255 bytes
  // lie inside the record, so the text never reaches past it.
  std::size_t len = out->raw[kDatabaseDirOffset];
  out->databaseDir.AssignBytes(out->raw + kDatabaseDirOffset + 1, len);
}

void DecodeAreaRecord(const uint8_t* bytes, std::size_t length, AreaRecord* out) {
  *out = AreaRecord();
  std::size_t n = length < kAreaRecordSize ? length : kAreaRecordSize;
  if (n) std::memcpy(out->raw, bytes, n);
  out->cdNumber = out->raw[kCdNumberOffset];
}

void ReportCorruptedConfig() {
  static const char* const kLines[3] = {
      "KORBILD.DAT has been corrupted, or is from an older version of",
      "Korvane.  If this is a new version of Korvane run KORFIX which",
      "came with your archive.",
  };
  if (platform::GetScreenOutput() == platform::kScreenFull) {
    // A full screen is cleared in light grey on black and the lines are
    // written from its top, the cursor left below them.
    tui::FillArea(1, 1, platform::kScreenCols, platform::kScreenRows, ' ', 0x07);
    for (int i = 0; i < 3; ++i) tui::PutText(i + 1, 1, 0x07, kLines[i]);
    platform::Cursor().row = 4;
    platform::Cursor().col = 1;
  } else {
    // On a console the lines simply follow what is already there.
    for (const char* line : kLines) platform::ConsoleLine(line);
  }
  tui::NormalCursor();
  platform::ScreenUpdate();
  platform::DelayMs(2000);
  platform::Exit(base::kExitDoorSetUp);
}

void LoadDoorConfig() {
  Config = DoorConfig();
  if (!util::FileExists(kDoorConfigFile)) return;
  // The size is taken through a read-only open: a KORBILD.DAT that may not
  // be written is still a good file.
  util::SetReadOnlyMode();
  if (util::FileSizeOf(kDoorConfigFile) != kDoorConfigSize) ReportCorruptedConfig();
  uint8_t buffer[kDoorConfigSize];
  ReadRecordOrStop(kDoorConfigFile, kDoorConfigSize, 0, buffer, "LoadDoorConfig");
  DecodeDoorConfig(buffer, kDoorConfigSize, &Config);
}

uint16_t CountAreas() {
  if (!util::FileExists(kAreasFile)) return 0;
  // Read-only, so that a KORAREAS.DAT that may not be written still counts.
  util::SetReadOnlyMode();
  platform::Env* env = platform::CurrentEnv();
  platform::Handle h = platform::kNoHandle;
  int err = env->Open(kAreasFile, util::FileOpenMode, &h);
  if (err != 0) platform::RuntimeError(err, "CountAreas");
  int64_t size = 0;
  err = env->FileSize(h, &size);
  env->Close(h);
  if (err != 0) platform::RuntimeError(err, "CountAreas");
  return static_cast<uint16_t>(static_cast<uint64_t>(size) / kAreaRecordSize);
}

void LoadArea(uint16_t n) {
  if (n == 0) return;
  util::SetReadOnlyMode();
  uint8_t buffer[kAreaRecordSize];
  ReadRecordOrStop(kAreasFile, kAreaRecordSize, static_cast<int64_t>(n) - 1, buffer,
                   "LoadArea");
  DecodeAreaRecord(buffer, kAreaRecordSize, &Area);
}

}  // namespace doorfiles
