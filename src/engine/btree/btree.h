// B-tree internals shared inside the engine: the entry order, the search,
// and the structural checker offered to tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/btree/pool.h"

namespace engine {

// Order of (key, RecRef) entries: bytes, then length, then (with duplicates)
// the RecRef. Returns <0, 0, >0.
int Compare(const uint8_t* a, uint8_t aLen, int32_t aRef, const uint8_t* b,
            uint8_t bLen, int32_t bRef, bool duplicates);

// Walks the tree of one key of an open Fileblock and reports every breach of
// its structure (one line of text each). Returns true when none was found.
// Reads pages through the pool; changes nothing. Leaves EngineOk true unless
// the Fileblock or key number is invalid (10445, 10164).
bool CheckKeyStructure(Fileblock f, uint16_t keyNumber,
                       std::vector<std::string>* problems);

// ----- inside the B-tree code ---------------------------------------------------

// The code for a tree that does not hold together: a path deeper than
// kMaxHeight, an impossible item count, a sibling that is the page itself.
constexpr int16_t kTreeDefect = 10010;

// Sets the cursor of key k to the entry (key, ref), or to the greatest entry
// below it (the outside position when there is none). Returns found; on a hit
// ref receives the entry's RecRef. EngineOk false: a page could not be read
// (or the tree is damaged) and the cursor is invalid. EngineError stays 0 on
// a plain miss.
bool Search(FileblockDescriptor* f, uint16_t k, const uint8_t* key, uint8_t len,
            int32_t& ref);

// The entries a page records: a 39-byte item in its expanded form.
using ItemBytes = uint8_t[kExpandedItemSize];

// Pages and the KeyHeader (-2) already logged in this change of the tree, so
// that each before-image goes to the dialog file once per call in save mode.
struct LoggedList {
  static constexpr int32_t kHeader = -2;
  int32_t entries[30];
  int count = 0;
  bool Has(int32_t page) const {
    for (int i = 0; i < count; ++i)
      if (entries[i] == page) return true;
    return false;
  }
  void Add(int32_t page) {
    if (count < 30) entries[count++] = page;
  }
};

// The guard mode of a key call. A key number above 255 must not pass as its
// low byte (257 would check as key 1), so it is given as 0 and refused.
inline uint16_t KeyGuardMode(uint16_t flags, uint16_t keyNumber) {
  return static_cast<uint16_t>(GuardKey | flags | (keyNumber <= 0xFF ? keyNumber : 0));
}

// In save mode, logs the page's before-image unless it is in the list
// already. Returns EngineOk.
bool LogPageOnce(FileblockDescriptor* f, LoggedList& logged, PageBuffer* b);

}  // namespace engine
