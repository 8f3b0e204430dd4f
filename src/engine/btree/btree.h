// B-tree internals shared inside the engine: the entry order, the search,
// the list of what a change has logged, and the key guard mode.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/pool.h"
#include "engine/sharing/sharing.h"

namespace engine {

// Eight key bytes as one number whose order is theirs (the first byte the
// most significant); the compiler makes it one load and a byte swap.
inline uint64_t OrderedWord(const uint8_t* p) {
  return (static_cast<uint64_t>(p[0]) << 56) | (static_cast<uint64_t>(p[1]) << 48) |
         (static_cast<uint64_t>(p[2]) << 40) | (static_cast<uint64_t>(p[3]) << 32) |
         (static_cast<uint64_t>(p[4]) << 24) | (static_cast<uint64_t>(p[5]) << 16) |
         (static_cast<uint64_t>(p[6]) << 8) | static_cast<uint64_t>(p[7]);
}

// The order of n bytes as memcmp gives it (<0, 0, >0), eight at a time: keys
// are at most 30 bytes, and a call into the C library costs more than the
// comparison itself.
inline int CompareBytes(const uint8_t* a, const uint8_t* b, int n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    const uint64_t x = OrderedWord(a), y = OrderedWord(b);
    if (x != y) return x < y ? -1 : 1;
  }
  for (; n > 0; ++a, ++b, --n)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

// Order of (key, RecRef) entries: bytes, then length, then (with duplicates)
// the RecRef. Returns <0, 0, >0. Inline: every step of a search makes one.
inline int Compare(const uint8_t* a, uint8_t aLen, int32_t aRef, const uint8_t* b,
                   uint8_t bLen, int32_t bRef, bool duplicates) {
  const int common = aLen < bLen ? aLen : bLen;
  const int c = CompareBytes(a, b, common);
  if (c != 0) return c;
  if (aLen != bLen) return aLen < bLen ? -1 : 1;
  if (!duplicates || aRef == bRef) return 0;
  return aRef < bRef ? -1 : 1;
}

// CheckKeyStructure (declared in engine.h) lives in check.cc.

// ----- inside the B-tree code ---------------------------------------------------

// Sets the cursor of key k to the entry (key, ref), or to the greatest entry
// below it (the outside position when there is none). Returns found; on a hit
// ref receives the entry's RecRef. EngineOk false: a page could not be read
// (or the tree is damaged) and the cursor is invalid. EngineError stays 0 on
// a plain miss.
bool Search(FileblockDescriptor* f, uint16_t k, const uint8_t* key, uint8_t len,
            int32_t& ref);

// Whether the count of a page in the pool is one a page can hold (1 to 62).
inline bool SoundCount(const PageBuffer* b) {
  const int count = PageCount(b);
  return count >= 1 && count <= kItemsPerPage;
}

// Fetches a page of a tree and checks its count: nullptr when it could not be
// read or holds an impossible count (then kErrFileDefect, the tree is damaged).
inline PageBuffer* FetchTreePage(FileblockDescriptor* f, uint16_t k, int32_t page) {
  PageBuffer* b = PageFetch(f, k, page);
  if (b != nullptr && !SoundCount(b)) {
    Fail(kErrFileDefect);
    return nullptr;
  }
  return b;
}

// The binary search of one page (its count checked, 1 to 62) for the entry
// (key, ref): returns how many of its items stand below the entry, and sets
// *found when the item after those is the entry itself. A key of 8 bytes or
// more has its first eight as one ordered number, taken once: most probes
// are decided by them against one load of the item's first eight.
[[gnu::always_inline]] inline int SearchPage(const PageBuffer* b, const uint8_t* key,
                                             uint8_t len, int32_t ref, bool duplicates,
                                             bool* found) {
  // The search runs on indexes from 0 (item i + 1 at items + 39 * i): lo0 =
  // lo - 1 and hi0 = hi - 1 of the search from 1, whose middle item is then
  // (lo0 + hi0) / 2 + 1, the same probes. A middle index is never negative,
  // and as unsigned it scales to an offset without a widening step.
  const uint8_t* const items = b->image + 6;
  int lo0 = 0, hi0 = PageCount(b) - 1;
  if (len >= 8) {
    const uint64_t head = OrderedWord(key);
    do {
      const int mid0 = (lo0 + hi0) >> 1;
      const uint8_t* item = items + static_cast<unsigned>(mid0) * unsigned{kExpandedItemSize};
      int c;
      if (ItemKeyLength(item) >= 8) {
        const uint64_t y = OrderedWord(ItemKey(item));
        if (head < y) {
          hi0 = mid0 - 1;
          continue;
        }
        if (head > y) {
          lo0 = mid0 + 1;
          continue;
        }
        // The first eight bytes are equal: the order is that of the rest.
        c = Compare(key + 8, static_cast<uint8_t>(len - 8), ref, ItemKey(item) + 8,
                    static_cast<uint8_t>(ItemKeyLength(item) - 8), ItemRecRef(item), duplicates);
      } else {
        c = Compare(key, len, ref, ItemKey(item), ItemKeyLength(item), ItemRecRef(item),
                    duplicates);
      }
      if (c <= 0) hi0 = mid0 - 1;
      if (c >= 0) lo0 = mid0 + 1;
    } while (hi0 >= lo0);
  } else {
    do {
      const int mid0 = (lo0 + hi0) >> 1;
      const uint8_t* item = items + static_cast<unsigned>(mid0) * unsigned{kExpandedItemSize};
      const int c = Compare(key, len, ref, ItemKey(item), ItemKeyLength(item), ItemRecRef(item),
                            duplicates);
      if (c <= 0) hi0 = mid0 - 1;
      if (c >= 0) lo0 = mid0 + 1;
    } while (hi0 >= lo0);
  }
  *found = lo0 - hi0 > 1;  // then item hi0 + 2 is the entry
  return hi0 + 1;
}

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

// Save mode: writes the index and commits it, so that the log of the call
// can be emptied.
void CommitCountedEntry(FileblockDescriptor* f);

// Counts the entry that a KeyAdd (+1) or KeyDelete (-1) put into or took out
// of key k's tree. In save mode the index is then written and committed.
inline void CountEntry(FileblockDescriptor* f, uint16_t k, int delta) {
  KeyInfo& ki = f->keys[k];
  ki.entryCount += delta;
  ki.headerDirty = 1;
  if (f->saveMode) CommitCountedEntry(f);
}

// EndKeyChange for a call that is not a plain success outside save mode.
void EndKeyChangeChecked(FileblockDescriptor* f, bool done, int16_t saveCode,
                         int16_t notDoneCode);

// Ends a KeyAdd or KeyDelete of f. In save mode, a call that changed nothing
// drops its log and any other ends it as a protected operation (saveCode
// when it is rolled back); outside it, a failure marks f half-changed, since
// pages of the tree may be changed in part. A call that succeeded without
// doing its work (a refused duplicate, a key not found) then fails with
// notDoneCode. A call that did its work outside save mode has nothing to end.
inline void EndKeyChange(FileblockDescriptor* f, bool done, int16_t saveCode,
                         int16_t notDoneCode) {
  if (f->saveMode || !EngineOk || !done) EndKeyChangeChecked(f, done, saveCode, notDoneCode);
}

}  // namespace engine
