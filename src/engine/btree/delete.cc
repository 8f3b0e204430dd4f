// Key deletion. A page below the root that drops to 30 items borrows from
// its right neighbour (or the left one when it is the last child) through
// the parent, or merges with it when the neighbour has nothing to spare; a
// merge keeps the left page and frees the right one. The tree shrinks only
// at the root.
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/sharing/savelog.h"

namespace engine {

namespace {

// The state of one KeyDelete.
struct DeleteCall {
  FileblockDescriptor* f;
  uint16_t k;
  const uint8_t* key;
  uint8_t len;
  int32_t ref;
  bool dup;
  bool found = true;
  bool underflow = false;
  LoggedList logged;
};

inline void CopyItem(uint8_t* to, const uint8_t* from) {
  std::memcpy(to, from, kExpandedItemSize);
}

// Moves items from..to of b by `by` slots (negative: down).
inline void MoveItems(PageBuffer* b, int from, int to, int by) {
  if (to >= from)
    std::memmove(PageItem(b, from + by), PageItem(b, from),
                 static_cast<size_t>(to - from + 1) * kExpandedItemSize);
}

// Fetches b, the sibling of a under c that a borrows from or merges with,
// and logs the three pages; null when that fails or b is no sound sibling.
PageBuffer* UnderflowSibling(DeleteCall& d, PageBuffer* c, int32_t cPage, PageBuffer* a,
                             int32_t aPage, int32_t bPage) {
  if (bPage == aPage || bPage == cPage) {
    Fail(kErrFileDefect);
    return nullptr;
  }
  PageBuffer* b = PageFetch(d.f, d.k, bPage);
  if (b == nullptr) return nullptr;
  const int bCount = PageCount(b);
  if (bCount < kMinItems || bCount > kItemsPerPage) {
    Fail(kErrFileDefect);
    return nullptr;
  }
  if (!LogPageOnce(d.f, d.logged, c) || !LogPageOnce(d.f, d.logged, a) ||
      !LogPageOnce(d.f, d.logged, b))
    return nullptr;
  return b;
}

// a, the child of c's item s (c's leftmost child when s = 0), holds 30 items.
void Underflow(DeleteCall& d, int32_t cPage, int32_t aPage, int s) {
  PageBuffer* c = PageFetch(d.f, d.k, cPage);
  if (c == nullptr) return;
  PageBuffer* a = PageFetch(d.f, d.k, aPage);
  if (a == nullptr) return;
  const int cCount = PageCount(c);
  if (!SoundCount(c) || s > cCount || PageCount(a) != kMinItems - 1) {
    Fail(kErrFileDefect);
    return;
  }
  if (s < cCount) {
    // The right sibling b.
    ++s;
    const int32_t bPage = ItemChild(PageItem(c, s));
    PageBuffer* b = UnderflowSibling(d, c, cPage, a, aPage, bPage);
    if (b == nullptr) return;
    const int bCount = PageCount(b);
    const int k = (bCount - 30) / 2;
    CopyItem(PageItem(a, 31), PageItem(c, s));
    SetItemChild(PageItem(a, 31), PageLeftChild(b));
    if (k > 0) {  // borrow k items
      for (int i = 1; i <= k - 1; ++i) CopyItem(PageItem(a, 31 + i), PageItem(b, i));
      CopyItem(PageItem(c, s), PageItem(b, k));
      SetItemChild(PageItem(c, s), bPage);
      SetPageLeftChild(b, ItemChild(PageItem(b, k)));
      MoveItems(b, k + 1, bCount, -k);
      SetPageCount(b, static_cast<uint16_t>(bCount - k));
      SetPageCount(a, static_cast<uint16_t>(30 + k));
      d.underflow = false;
      MarkDirty(b);
    } else {  // merge b into a
      for (int i = 1; i <= kMinItems; ++i) CopyItem(PageItem(a, 31 + i), PageItem(b, i));
      MoveItems(c, s + 1, cCount, -1);
      SetPageCount(a, kItemsPerPage);
      SetPageCount(c, static_cast<uint16_t>(cCount - 1));
      PageFree(b);
      if (!EngineOk) return;
      d.underflow = cCount - 1 < kMinItems;
    }
    MarkDirty(a);
  } else {
    // a is the last child of c: the left sibling b.
    if (s == 0) {  // c holds no item
      Fail(kErrFileDefect);
      return;
    }
    const int32_t bPage = s == 1 ? PageLeftChild(c) : ItemChild(PageItem(c, s - 1));
    PageBuffer* b = UnderflowSibling(d, c, cPage, a, aPage, bPage);
    if (b == nullptr) return;
    const int bCount = PageCount(b);
    int mb = bCount + 1;
    const int k = (mb - 31) / 2;
    if (k > 0) {  // borrow k items
      const int32_t aLeft = PageLeftChild(a);
      MoveItems(a, 1, 30, k);
      CopyItem(PageItem(a, k), PageItem(c, s));
      SetItemChild(PageItem(a, k), aLeft);
      mb -= k;
      for (int i = 1; i <= k - 1; ++i) CopyItem(PageItem(a, i), PageItem(b, mb + i));
      SetPageLeftChild(a, ItemChild(PageItem(b, mb)));
      CopyItem(PageItem(c, s), PageItem(b, mb));
      SetItemChild(PageItem(c, s), aPage);
      SetPageCount(b, static_cast<uint16_t>(mb - 1));
      SetPageCount(a, static_cast<uint16_t>(30 + k));
      d.underflow = false;
      MarkDirty(a);
    } else {  // merge a into b
      CopyItem(PageItem(b, mb), PageItem(c, s));
      SetItemChild(PageItem(b, mb), PageLeftChild(a));
      for (int i = 1; i <= 30; ++i) CopyItem(PageItem(b, mb + i), PageItem(a, i));
      SetPageCount(b, kItemsPerPage);
      SetPageCount(c, static_cast<uint16_t>(cCount - 1));
      PageFree(a);
      if (!EngineOk) return;
      d.underflow = cCount - 1 < kMinItems;
    }
    MarkDirty(b);
  }
  MarkDirty(c);
}

// Replaces item k of inner page a by the greatest entry below it: the last
// item of the rightmost leaf under p.
void ReplaceByPredecessor(DeleteCall& d, int32_t pPage, int32_t aPage, int k, int level) {
  if (level > kMaxHeight) {
    Fail(kErrFileDefect);
    return;
  }
  PageBuffer* p = PageFetch(d.f, d.k, pPage);
  if (p == nullptr) return;
  if (!SoundCount(p)) {
    Fail(kErrFileDefect);
    return;
  }
  const int m = PageCount(p);
  const int32_t last = ItemChild(PageItem(p, m));
  if (last != 0) {
    ReplaceByPredecessor(d, last, aPage, k, level + 1);
    if (!EngineOk) return;
    if (d.underflow) Underflow(d, pPage, last, m);
    return;
  }
  PageBuffer* a = PageFetch(d.f, d.k, aPage);
  if (a == nullptr) return;
  if (!SoundCount(a) || k > PageCount(a)) {
    Fail(kErrFileDefect);
    return;
  }
  if (!LogPageOnce(d.f, d.logged, a) || !LogPageOnce(d.f, d.logged, p)) return;
  ItemBytes item;
  CopyItem(item, PageItem(p, m));
  SetItemChild(item, ItemChild(PageItem(a, k)));
  CopyItem(PageItem(a, k), item);
  SetPageCount(p, static_cast<uint16_t>(m - 1));
  d.underflow = m - 1 < kMinItems;
  MarkDirty(a);
  MarkDirty(p);
}

void Delete(DeleteCall& d, int32_t aPage, int level) {
  if (aPage == 0) {
    d.found = false;
    d.underflow = false;
    return;
  }
  if (level > kMaxHeight) {
    Fail(kErrFileDefect);
    return;
  }
  PageBuffer* a = FetchTreePage(d.f, d.k, aPage);
  if (a == nullptr) return;
  const int count = PageCount(a);
  bool found = false;
  const int r = SearchPage(a, d.key, d.len, d.ref, d.dup, &found);
  const int k = r + 1;
  const int32_t q = r == 0 ? PageLeftChild(a) : ItemChild(PageItem(a, r));
  if (found) {  // item k is the entry
    if (q == 0) {
      if (!LogPageOnce(d.f, d.logged, a)) return;
      MoveItems(a, k + 1, count, -1);
      SetPageCount(a, static_cast<uint16_t>(count - 1));
      d.underflow = count - 1 < kMinItems;
      MarkDirty(a);
    } else {
      ReplaceByPredecessor(d, q, aPage, k, level + 1);
      if (!EngineOk) return;
      if (d.underflow) Underflow(d, aPage, q, r);
    }
    return;
  }
  Delete(d, q, level + 1);
  if (!EngineOk) return;
  if (d.underflow) Underflow(d, aPage, q, r);
}

// The deletion itself and its closing steps when nothing failed: a root that
// lost its last item gives way to its only child, and in save mode the log
// is committed before the pages and the KeyHeader are written and the index
// file committed.
void DeleteKey(DeleteCall& d) {
  FileblockDescriptor* f = d.f;
  KeyInfo& ki = f->keys[d.k];
  ki.cursorValid = 0;
  Delete(d, ki.rootPage, 1);
  if (!EngineOk || !d.found) return;
  if (d.underflow) {
    PageBuffer* root = PageFetch(f, d.k, ki.rootPage);
    if (root == nullptr) return;
    if (PageCount(root) == 0) {
      if (!LogPageOnce(f, d.logged, root)) return;
      // The root is switched before the old page is freed, so that a
      // failed free leaves a sound tree.
      ki.rootPage = PageLeftChild(root);
      ki.headerDirty = 1;
      PageFree(root);
      if (!EngineOk) return;
    }
  }
  if (f->saveMode) {
    if (!LogFlush(f)) return;
    ClearLogged();
  }
  CountEntry(f, d.k, -1);
}

}  // namespace

void KeyDelete(Fileblock f, uint16_t keyNumber, RecRef ref, const KeyString& key) {
  const KeyString copy = key;
  GuardEnter(f, true, KeyGuardMode(GuardWrite, keyNumber));
  const bool save = EngineOk && f->saveMode;
  if (save) SaveBegin(f);
  if (EngineOk) MarkModified(f);
  if (EngineOk) {
    KeyInfo& ki = f->keys[keyNumber];
    DeleteCall d;
    d.f = f;
    d.k = keyNumber;
    d.key = reinterpret_cast<const uint8_t*>(copy.chars);
    d.len = copy.length > kMaxKeyLength ? kMaxKeyLength : copy.length;
    d.ref = ref;
    d.dup = ki.duplicates != 0;
    if (save) {
      // A deletion takes no page off a free list: the KeyHeader's
      // before-image is logged at once, with trailing value -2.
      uint8_t before[kHeaderImageSize];
      BuildHeaderImage(f, keyNumber, 0, before);
      if (LogHeader(f, keyNumber, before, kNoAllocation)) d.logged.Add(LoggedList::kHeader);
    }
    if (EngineOk) DeleteKey(d);
    EndKeyChange(f, d.found, kErrSaveModeKeyDelete, kErrKeyToDeleteNotFound);
  }
  GuardLeave(f, true);
}

}  // namespace engine
