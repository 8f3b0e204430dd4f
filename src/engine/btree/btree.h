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
bool CheckKeyStructure(Fileblock f, uint16_t keyNumber,
                       std::vector<std::string>* problems);

}  // namespace engine
