// The door's configuration files, which this program only reads:
// KORBILD.DAT (one 922-byte DoorConfig record: network mode and database
// directory) and KORAREAS.DAT (one 444-byte AreaRecord per file area: the CD
// that holds the area). Records are decoded byte by byte, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/counted_string.h"

namespace doorfiles {

constexpr std::size_t kDoorConfigSize = 922;
constexpr std::size_t kAreaRecordSize = 444;

constexpr const char* kDoorConfigFile = "KORBILD.DAT";
constexpr const char* kAreasFile = "KORAREAS.DAT";

struct DoorConfig {
  uint8_t raw[kDoorConfigSize] = {};  // the record as read (zero = defaults)
  // Offset 1: handed to EngineInit; 0 = single user, other values select a
  // network driver and make the catalogue open shared.
  uint8_t networkMode = 0;
  // Offset 3: put unchanged in front of "KOR.DAT" and "KOR" (empty = the
  // current directory; otherwise it ends in "\").
  base::CountedString<255> databaseDir;
};

struct AreaRecord {
  uint8_t raw[kAreaRecordSize] = {};
  uint8_t cdNumber = 0;  // offset 439: 1 = first CD, 0 = none
};

// Decoders of the raw bytes; a record shorter than its size reads as if
// zero-filled to it, bytes beyond the size are ignored.
void DecodeDoorConfig(const uint8_t* bytes, std::size_t length, DoorConfig* out);
void DecodeAreaRecord(const uint8_t* bytes, std::size_t length, AreaRecord* out);

// The program-wide records Config and Area are declared in doorfiles/door_state.h.

// Fills Config from KORBILD.DAT. Without the file: network mode 0 and an
// empty database directory. A file of any size other than 922 bytes gives
// the "KORBILD.DAT has been corrupted" message and ends the program with
// exit code 0. A file that cannot be written (read-only) is read normally:
// its size is taken through a read-only open. An open or read that fails
// stops the program with the run-time error at "LoadDoorConfig".
void LoadDoorConfig();
// Shows the three-line corrupted-KORBILD.DAT message (attribute 7, screen
// cleared), restores the normal cursor, waits 2 seconds and ends with 0.
[[noreturn]] void ReportCorruptedConfig();

// Number of 444-byte records of KORAREAS.DAT (its size div 444, low 16
// bits); 0 when the file does not exist. Opened read-only, so a read-only
// KORAREAS.DAT counts normally.
uint16_t CountAreas();
// Reads record n (from 1) of KORAREAS.DAT into Area; n = 0 does nothing. A
// failing open, seek or read (n beyond the last record: error 100) stops
// the program with the run-time error at "LoadArea".
void LoadArea(uint16_t n);

}  // namespace doorfiles
