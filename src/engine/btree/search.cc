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

// The step forward: the entry after the cursor. An invalid cursor is first
// rebuilt from the caller's key and RecRef.
bool StepForward(FileblockDescriptor* f, uint16_t k, RecRef& ref, KeyString& key) {
  KeyInfo& ki = f->keys[k];
  if (!ki.cursorValid) {
    int32_t r = ref;
    Search(f, k, KeyBytes(key), KeyLength(key), r);
    if (!EngineOk) return false;
  }
  ki.cursorValid = 0;
  int depth = ki.depth;
  int32_t page;
  PageBuffer* b = nullptr;
  if (depth == 0) {
    page = ki.rootPage;
  } else {
    b = PageFetch(f, k, ki.path[depth].page);
    if (b == nullptr) return false;
    int index = ki.path[depth].index;
    if (!SoundCount(b) || index > PageCount(b)) return Fail(kTreeDefect);
    page = index == 0 ? PageLeftChild(b) : ItemChild(PageItem(b, index));
  }
  while (page != 0) {  // down to the leftmost leaf of that subtree
    if (depth >= kMaxHeight || OnPath(ki, depth, page)) return Fail(kTreeDefect);
    ++depth;
    ki.path[depth].page = page;
    ki.path[depth].index = 0;
    b = FetchTreePage(f, k, page);
    if (b == nullptr) return false;
    page = PageLeftChild(b);
  }
  ki.depth = static_cast<uint8_t>(depth);
  ki.cursorValid = 1;
  if (depth == 0) return Fail(10250);  // empty index
  while (depth > 1 && ki.path[depth].index >= PageCount(b)) {
    --depth;
    b = FetchTreePage(f, k, ki.path[depth].page);
    if (b == nullptr) {
      ki.cursorValid = 0;
      return false;
    }
  }
  ki.depth = static_cast<uint8_t>(depth);
  if (ki.path[depth].index < PageCount(b)) {
    ki.path[depth].index = static_cast<uint8_t>(ki.path[depth].index + 1);
    ReturnItem(PageItem(b, ki.path[depth].index), ref, key);
    return true;
  }
  ki.depth = 0;  // past the last entry: the outside position
  return Fail(10250);
}

// The step backward, the mirror image of StepForward.
bool StepBackward(FileblockDescriptor* f, uint16_t k, RecRef& ref, KeyString& key) {
  KeyInfo& ki = f->keys[k];
  PageBuffer* b = nullptr;
  if (!ki.cursorValid) {
    int32_t r = ref;
    bool found = Search(f, k, KeyBytes(key), KeyLength(key), r);
    if (!EngineOk) return false;
    if (!found) {
      // The cursor sits on the entry just below the caller's one.
      if (ki.depth == 0) return Fail(10260);
      b = PageFetch(f, k, ki.path[ki.depth].page);
      if (b == nullptr) {
        ki.cursorValid = 0;
        return false;
      }
      int index = ki.path[ki.depth].index;
      if (!SoundCount(b) || index < 1 || index > PageCount(b)) {
        ki.cursorValid = 0;
        return Fail(kTreeDefect);
      }
      ReturnItem(PageItem(b, index), ref, key);
      return true;
    }
  }
  ki.cursorValid = 0;
  int depth = ki.depth;
  int32_t page;
  if (depth == 0) {
    page = ki.rootPage;
  } else {
    b = PageFetch(f, k, ki.path[depth].page);
    if (b == nullptr) return false;
    int index = ki.path[depth].index;
    if (!SoundCount(b) || index < 1 || index > PageCount(b)) return Fail(kTreeDefect);
    --index;
    ki.path[depth].index = static_cast<uint8_t>(index);
    page = index == 0 ? PageLeftChild(b) : ItemChild(PageItem(b, index));
  }
  while (page != 0) {  // down to the rightmost leaf
    if (depth >= kMaxHeight || OnPath(ki, depth, page)) return Fail(kTreeDefect);
    b = FetchTreePage(f, k, page);
    if (b == nullptr) return false;
    ++depth;
    ki.path[depth].page = page;
    ki.path[depth].index = static_cast<uint8_t>(PageCount(b));
    page = ItemChild(PageItem(b, PageCount(b)));
  }
  ki.depth = static_cast<uint8_t>(depth);
  ki.cursorValid = 1;
  if (depth == 0) return Fail(10260);
  while (depth > 1 && ki.path[depth].index == 0) {
    --depth;
    b = PageFetch(f, k, ki.path[depth].page);
    if (b == nullptr) {
      ki.cursorValid = 0;
      return false;
    }
    if (!SoundCount(b) || ki.path[depth].index > PageCount(b)) {
      ki.cursorValid = 0;
      return Fail(kTreeDefect);
    }
  }
  ki.depth = static_cast<uint8_t>(depth);
  if (ki.path[depth].index > 0) {
    ReturnItem(PageItem(b, ki.path[depth].index), ref, key);
    return true;
  }
  ki.depth = 0;  // before the first entry: the outside position
  return Fail(10260);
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
    if (depth >= kMaxHeight || OnPath(ki, depth, page)) return Fail(kTreeDefect);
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
        if (StepForward(f, keyNumber, ref, scratch) && scratch.view() != copy.view())
          Fail(10200);
      } else {
        Fail(10200);
      }
    }
    if (!EngineOk && (EngineError == 0 || (EngineError >= 10200 && EngineError <= 10299)))
      EngineError = 10200;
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
        StepForward(f, keyNumber, ref, key);
      }
    }
    if (!EngineOk && (EngineError == 0 || (EngineError >= 10200 && EngineError <= 10299)))
      EngineError = 10210;
  }
  GuardLeave(f, true);
}

void KeyNext(Fileblock f, uint16_t keyNumber, RecRef& ref, KeyString& key) {
  GuardEnter(f, true, KeyGuardMode(GuardRead, keyNumber));
  if (EngineOk) StepForward(f, keyNumber, ref, key);
  GuardLeave(f, true);
}

void KeyPrev(Fileblock f, uint16_t keyNumber, RecRef& ref, KeyString& key) {
  GuardEnter(f, true, KeyGuardMode(GuardRead, keyNumber));
  if (EngineOk) StepBackward(f, keyNumber, ref, key);
  GuardLeave(f, true);
}

}  // namespace engine
