// The rebuild of a KOR catalogue from KOR.DAT alone, after a crash left it
// marked modified (or its index missing or damaged): every record is read,
// the file entries that stand in sound chains are kept and keyed in a new
// KOR.IX, everything else goes onto a new free list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct RebuildReport {
  int32_t records = 0;       // records read (1 to the highest the file holds)
  int32_t entries = 0;       // file entries recovered and keyed
  int32_t freed = 0;         // records on the new free list
  int32_t damaged = 0;       // head sections whose chain or entry was damaged (freed)
  int32_t cut = 0;           // entries kept with what their head section holds
  int32_t linesCut = 0;      // description lines cut to 40 characters
  int32_t duplicates = 0;    // entries freed as a second one of their area and name
  int32_t lostSections = 0;  // continuation sections that no head reached
  bool oldIndexRead = false;  // the old index could be read to settle duplicates
  bool newHeader = false;     // no header record was found: a new one was written
  // One line each, with the record number and what was wrong.
  std::vector<std::string> problems;
};

enum class RebuildOutcome {
  kRebuilt,
  kMissing,        // no KOR.DAT
  kInUse,          // another program has one of the files open
  kNotACatalogue,  // KOR.DAT too short to give its record length and key count, or other ones
  kFailed,         // a failure while rebuilding (see code); the catalogue stays marked modified
};

// Rebuilds base (directory + "KOR"). The engine must be started (any
// network mode: the rebuild holds the files exclusively and takes no
// locks). *code receives the engine's code on failure.
RebuildOutcome RebuildCatalogue(const std::string& base, RebuildReport* report, int16_t* code);

}  // namespace tools
