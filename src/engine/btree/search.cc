// Key lookup and navigation: the entry order, the search that every key
// operation starts with, the per-key cursor, and the read calls KeyFind,
// KeySearch, KeyNext and KeyPrev.
//
// The cursor keeps only page numbers and item indexes, level 1 being the
// root; pages are fetched through the pool on every use. Depth 0 of a valid
// cursor is the outside position, before the first entry and after the last.
#include <cstring>

#include "engine/btree/btree.h"

namespace engine {

namespace {

inline uint8_t KeyLength(const KeyString& key) {
  return key.length > kMaxKeyLength ? kMaxKeyLength : key.length;
}

inline const uint8_t* KeyBytes(const KeyString& key) {
  return reinterpret_cast<const uint8_t*>(key.chars);
}

// A page that is already on the cursor's path above `depth`: the tree loops.
bool OnPath(const KeyInfo& ki, int depth, int32_t page) {
  for (int d = 1; d <= depth; ++d)
    if (ki.path[d].page == page) return true;
  return false;
}

void ReturnItem(const uint8_t* item, RecRef& ref, KeyString& key) {
  ref = ItemRecRef(item);
  key.AssignBytes(ItemKey(item), ItemKeyLength(item));
}

// The entry the cursor stands on, which a search that did not find the
// caller's entry leaves on the entry just below it.
bool ItemAtCursor(FileblockDescriptor* f, uint16_t k, RecRef& ref, KeyString& key) {
  KeyInfo& ki = f->keys[k];
  if (ki.depth == 0) return Fail(kErrNoSmallerKey);
  PageBuffer* b = PageFetch(f, k, ki.path[ki.depth].page);
  if (b == nullptr) {
    ki.cursorValid = 0;
    return false;
  }
  const int index = ki.path[ki.depth].index;
  if (!SoundCount(b) || index < 1 || index > PageCount(b)) {
    ki.cursorValid = 0;
    return Fail(kErrFileDefect);
  }
  ReturnItem(PageItem(b, index), ref, key);
  return true;
}

// One step of the cursor of key k: to the entry after it (forward) or the
// entry before it. An invalid cursor is first rebuilt from the caller's key
// and RecRef; backward, an entry that is not there leaves the cursor on the
// one just below it, which is the answer. At either end the cursor goes to
// the outside position (kErrNoLargerKey forward, kErrNoSmallerKey backward).
bool Step(FileblockDescriptor* f, uint16_t k, RecRef& ref, KeyString& key, bool forward) {
  KeyInfo& ki = f->keys[k];
  const int16_t noMore = forward ? kErrNoLargerKey : kErrNoSmallerKey;
  if (!ki.cursorValid) {
    int32_t r = ref;
    bool found = Search(f, k, KeyBytes(key), KeyLength(key), r);
    if (!EngineOk) return false;
    if (!forward && !found) return ItemAtCursor(f, k, ref, key);
  }
  ki.cursorValid = 0;
  int depth = ki.depth;
  int32_t page;
  PageBuffer* b = nullptr;
  if (depth == 0) {
    page = ki.rootPage;
  } else {
    // The subtree beside the cursor's item: right of it forward, left of it
    // backward.
    b = PageFetch(f, k, ki.path[depth].page);
    if (b == nullptr) return false;
    int index = ki.path[depth].index;
    if (!SoundCount(b) || index > PageCount(b) || (!forward && index < 1))
      return Fail(kErrFileDefect);
    if (!forward) ki.path[depth].index = static_cast<uint8_t>(--index);
    page = index == 0 ? PageLeftChild(b) : ItemChild(PageItem(b, index));
  }
  while (page != 0) {  // down to the leftmost (forward) or rightmost leaf
    if (depth >= kMaxHeight || OnPath(ki, depth, page)) return Fail(kErrFileDefect);
    b = FetchTreePage(f, k, page);
    if (b == nullptr) return false;
    ++depth;
    const int count = PageCount(b);
    ki.path[depth].page = page;
    ki.path[depth].index = static_cast<uint8_t>(forward ? 0 : count);
    page = forward ? PageLeftChild(b) : ItemChild(PageItem(b, count));
  }
  ki.depth = static_cast<uint8_t>(depth);
  ki.cursorValid = 1;
  if (depth == 0) return Fail(noMore);  // empty index
  // Up while the cursor stands after the last item of its page (forward) or
  // before the first (backward).
  while (depth > 1 && (forward ? ki.path[depth].index >= PageCount(b)
                               : ki.path[depth].index == 0)) {
    --depth;
    b = FetchTreePage(f, k, ki.path[depth].page);
    if (b == nullptr) {
      ki.cursorValid = 0;
      return false;
    }
    if (!forward && ki.path[depth].index > PageCount(b)) {
      ki.cursorValid = 0;
      return Fail(kErrFileDefect);
    }
  }
  ki.depth = static_cast<uint8_t>(depth);
  int index = ki.path[depth].index;
  if (forward ? index < PageCount(b) : index > 0) {
    if (forward) ki.path[depth].index = static_cast<uint8_t>(++index);
    ReturnItem(PageItem(b, index), ref, key);
    return true;
  }
  ki.depth = 0;  // past the last entry or before the first: the outside position
  return Fail(noMore);
}

}  // namespace

bool Search(FileblockDescriptor* f, uint16_t k, const uint8_t* key, uint8_t len,
            int32_t& ref) {
  KeyInfo& ki = f->keys[k];
  const bool dup = ki.duplicates != 0;
  ki.cursorValid = 0;
  bool found = false;
  int depth = 0;
  ki.depth = 0;
  int32_t page = ki.rootPage;
  while (page != 0 && !found) {
    if (depth >= kMaxHeight || OnPath(ki, depth, page)) return Fail(kErrFileDefect);
    ++depth;
    ki.depth = static_cast<uint8_t>(depth);
    ki.path[depth].page = page;
    PageBuffer* b = FetchTreePage(f, k, page);
    if (b == nullptr) return false;
    const int below = SearchPage(b, key, len, ref, dup, &found);
    int index;
    if (found) {  // item below + 1 is the entry
      index = below + 1;
      ref = ItemRecRef(PageItem(b, index));
    } else {
      index = below;
      page = below == 0 ? PageLeftChild(b) : ItemChild(PageItem(b, below));
    }
    ki.path[depth].index = static_cast<uint8_t>(index);
  }
  if (!found)
    while (depth > 0 && ki.path[depth].index == 0) --depth;
  ki.depth = static_cast<uint8_t>(depth);
  ki.cursorValid = 1;
  return found;
}

// ----- public calls ---------------------------------------------------------------

void KeyFind(Fileblock f, uint16_t keyNumber, RecRef& ref, const KeyString& key) {
  const KeyString copy = key;
  GuardEnter(f, true, KeyGuardMode(GuardRead, keyNumber));
  if (EngineOk) {
    ref = 0;
    int32_t r = 0;
    bool found = Search(f, keyNumber, KeyBytes(copy), KeyLength(copy), r);
    if (EngineOk) {
      if (found) {
        ref = r;
      } else if (f->keys[keyNumber].duplicates) {
        // (key, 0) lies below every entry of that key: the next entry is the
        // first of them, if there is one.
        StatusReset();
        KeyString scratch = copy;
        if (Step(f, keyNumber, ref, scratch, true) && scratch.view() != copy.view())
          Fail(kErrNoMatchingKey);
      } else {
        Fail(kErrNoMatchingKey);
      }
    }
    if (!EngineOk &&
        (EngineError == 0 || (EngineError >= kErrKeyRangeFirst && EngineError <= kErrKeyRangeLast)))
      EngineError = kErrNoMatchingKey;
  }
  GuardLeave(f, true);
}

void KeySearch(Fileblock f, uint16_t keyNumber, RecRef& ref, KeyString& key) {
  GuardEnter(f, true, KeyGuardMode(GuardRead, keyNumber));
  if (EngineOk) {
    KeyString copy = key;
    ref = 0;
    int32_t r = 0;
    bool found = Search(f, keyNumber, KeyBytes(copy), KeyLength(copy), r);
    if (EngineOk) {
      if (found) {
        ref = r;
      } else {
        StatusReset();
        Step(f, keyNumber, ref, key, true);
      }
    }
    if (!EngineOk &&
        (EngineError == 0 || (EngineError >= kErrKeyRangeFirst && EngineError <= kErrKeyRangeLast)))
      EngineError = kErrNoKeyNorLarger;
  }
  GuardLeave(f, true);
}

void KeyNext(Fileblock f, uint16_t keyNumber, RecRef& ref, KeyString& key) {
  GuardEnter(f, true, KeyGuardMode(GuardRead, keyNumber));
  if (EngineOk) Step(f, keyNumber, ref, key, true);
  GuardLeave(f, true);
}

void KeyPrev(Fileblock f, uint16_t keyNumber, RecRef& ref, KeyString& key) {
  GuardEnter(f, true, KeyGuardMode(GuardRead, keyNumber));
  if (EngineOk) Step(f, keyNumber, ref, key, false);
  GuardLeave(f, true);
}

}  // namespace engine
