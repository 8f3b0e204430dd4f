// REMOVE: takes the file entries of one area, or of every area on one CD,
// out of the catalogue (the record and both of its keys). The door files are
// only read; the areas themselves stay defined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace import {

// LISTMILL REMOVE AREA n [KORBILD] / LISTMILL REMOVE CD n [KORBILD].
// arguments[0] is argument 1 (REMOVE); a missing argument reads as empty.
// An area outside 0-65535 or a CD outside 0-255, or an argument that is not
// a number, removes nothing and is reported in one line (exit code
// kExitAreaRefused); neither AREA nor CD does nothing (kExitUsage). The
// removal is counted in Summary (import/summary.h). Returns the exit code:
// kExitDatabaseError when an entry could not be deleted, else kExitDone.
int RemoveCommand(const std::vector<std::string>& arguments);

// Removes every entry of one area; opens and closes the catalogue itself.
// Each entry's keys are deleted before its record is freed; a failing key or
// record deletion is shown as "Isam Error: " with its code instead of
// "Deleted ".
void RemoveArea(uint16_t area);

// Parses a number argument of REMOVE: true and *value when the text is a
// number (as TextToInt reads numbers) within 0..max.
bool ParseRemoveNumber(const std::string& text, int32_t max, int32_t* value);

}  // namespace import
