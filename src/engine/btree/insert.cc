// Key insertion: a B-tree of order 62 with redistribution. A full page first
// passes items to one neighbour through their parent, and splits 31/1/31 only
// when that neighbour is full too; the tree grows only at the root.
#include <cstring>

#include "base/byte_order.h"
#include "engine/btree/btree.h"
#include "engine/sharing/savelog.h"

namespace engine {

bool LogPageOnce(FileblockDescriptor* f, LoggedList& logged, PageBuffer* b) {
  if (!f->saveMode) return true;
  int32_t page = b->node->page;
  if (logged.Has(page)) return true;
  LogPage(b);
  if (!EngineOk) return false;
  logged.Add(page);
  return true;
}

void CommitCountedEntry(FileblockDescriptor* f) {
  FlushIndex(f, false);
  if (EngineOk && !SharedOnNetwork(f)) CommitFile(f, f->indexFile);
}

void EndKeyChangeChecked(FileblockDescriptor* f, bool done, int16_t saveCode,
                         int16_t notDoneCode) {
  if (f->saveMode) {
    if (EngineOk && !done)
      SaveDrop(f);
    else
      SaveEnd(f, saveCode);
  } else if (!EngineOk) {
    MarkHalfChanged(f);
  }
  if (EngineOk && !done) Fail(notDoneCode);
}

namespace {

// The state of one KeyAdd, carried through the levels of the insertion.
struct AddCall {
  FileblockDescriptor* f;
  uint16_t k;
  const uint8_t* key;
  uint8_t len;
  int32_t ref;
  bool dup;
  bool ok = true;
  bool pending = false;
  ItemBytes item;  // the pending item, moving up a level at a time
  LoggedList logged;
  uint8_t before[kHeaderImageSize];  // save mode: the KeyHeader's before-image
  int32_t allocated = 0;             // the page the latest allocation gave
};

// Save mode: logs the KeyHeader's before-image unless it is logged already,
// right after a page allocation (with the head after it when the page came
// off the free list) or at the end of the call.
//
// The replay gives back one page taken off the free list per header image
// record (the trailing value goes into the first 4 bytes of the page the
// image names as the head). A call that takes a second page off the list (a
// split whose parent splits too, a root split with both of its pages from
// the list) writes that page over its link as well: right after such an
// allocation two more records are logged, the header as it was just before
// it (its head that page, the trailing value the page's link), which puts
// the link back, and then the before-image again, which the replay applies
// last.
bool LogHeaderOnce(AddCall& c, bool afterAllocation) {
  if (!c.f->saveMode) return true;
  const KeyInfo& ki = c.f->keys[c.k];
  const bool fromList = afterAllocation && ki.lastFromFreeList;
  if (c.logged.Has(LoggedList::kHeader)) {
    if (!fromList) return true;
    uint8_t before[kHeaderImageSize];
    BuildHeaderImage(c.f, c.k, 0, before);
    base::Put32(before + 0, c.allocated);
    base::Put32(before + 4, ki.freeCount + 1);
    return LogHeader(c.f, c.k, before, ki.freeHead) &&
           LogHeader(c.f, c.k, c.before, kNoAllocation);
  }
  if (!LogHeader(c.f, c.k, c.before, fromList ? ki.freeHead : kNoAllocation)) return false;
  c.logged.Add(LoggedList::kHeader);
  return true;
}

// The buffer each level of the latest descent of a key (by the low bits of
// its number) was given by the pool. While no buffer has changed its page
// since (PoolBindings), it still holds that page, and the next descent
// through the same page takes it from here instead of the pool's index,
// made the most recently used as a fetch would make it.
struct DescentHint {
  FileblockDescriptor* f = nullptr;
  PageBuffer* b = nullptr;
  uint64_t bindings = 0;
  int32_t page = 0;
  uint16_t k = 0;
};
DescentHint descentHints[8][kMaxHeight + 1];

// FetchTreePage for a level of key k's descent, h the level's hint.
inline PageBuffer* FetchDescentPage(DescentHint& h, FileblockDescriptor* f, uint16_t k,
                                    int32_t page) {
  if (h.bindings == PoolBindings && h.f == f && h.page == page && h.k == k) {
    Touch(h.b->node);
    if (!SoundCount(h.b)) {
      Fail(kErrFileDefect);
      return nullptr;
    }
    return h.b;
  }
  PageBuffer* b = FetchTreePage(f, k, page);
  if (b != nullptr) h = {f, b, PoolBindings, page, k};
  return b;
}

inline void CopyItem(uint8_t* to, const uint8_t* from) {
  std::memcpy(to, from, kExpandedItemSize);
}

// count items that stand one after another (in a page's expanded image or in
// a sequence of ItemBytes), in one copy.
inline void CopyItems(uint8_t* to, const uint8_t* from, int count) {
  if (count > 0) std::memcpy(to, from, static_cast<size_t>(count) * kExpandedItemSize);
}

// Opens a gap at item h + 1 of page b holding count items.
inline void OpenGap(PageBuffer* b, int h, int count) {
  if (count > h)
    std::memmove(PageItem(b, h + 2), PageItem(b, h + 1),
                 static_cast<size_t>(count - h) * kExpandedItemSize);
}

// Tries to pass items of the full page P (child of item pos of parent, item
// h being where the pending item goes) to one sibling. Returns true when it
// did; false with EngineOk true when the sibling is full (the caller splits).
bool Redistribute(AddCall& c, PageBuffer* p, int32_t pPage, int h, int pos,
                  int32_t parent) {
  PageBuffer* pp = PageFetch(c.f, c.k, parent);
  if (pp == nullptr) return false;
  const int ppCount = PageCount(pp);
  if (pos > ppCount) return Fail(kErrFileDefect);
  const bool right = pos < ppCount;
  int32_t sPage;
  if (right)
    sPage = ItemChild(PageItem(pp, pos + 1));
  else
    sPage = pos == 1 ? PageLeftChild(pp) : ItemChild(PageItem(pp, pos - 1));
  if (sPage == pPage || sPage == parent) return Fail(kErrFileDefect);
  PageBuffer* s = PageFetch(c.f, c.k, sPage);
  if (s == nullptr) return false;
  const int sCount = PageCount(s);
  if (sCount >= kItemsPerPage) return false;
  // Save mode: the parent and the sibling are logged before they change.
  if (!LogPageOnce(c.f, c.logged, pp) || !LogPageOnce(c.f, c.logged, s)) return false;

  PageBuffer* left = right ? p : s;
  PageBuffer* rightPage = right ? s : p;
  const int32_t rightNumber = right ? sPage : pPage;
  const int dIndex = right ? pos + 1 : pos;  // the parent item between them
  const int leftCount = PageCount(left);
  const int rightCount = PageCount(rightPage);

  const int t = leftCount + rightCount + 1;  // T = 62 + S.count + 1
  const int pShare = (t + 1) / 2, sShare = t / 2;  // the full page keeps the larger half
  const int leftShare = right ? pShare : sShare;
  const int rightShare = t - leftShare;
  // Left's first `kept` items keep their places: the ones before the
  // pending item, as far as Left keeps items.
  const int leftUpTo = left == p ? h : leftCount;
  const int kept = leftUpTo < leftShare ? leftUpTo : leftShare;

  // The sequence after those: the rest of Left's items, D (carrying Right's
  // leftmost child), Right's items, with the pending item in P's part after
  // item h.
  ItemBytes seq[2 * kItemsPerPage + 2];
  int n = 0;
  auto add = [&](const uint8_t* item) { CopyItem(seq[n++], item); };
  auto addItems = [&](PageBuffer* b, int from, int to) {  // items from..to of b
    if (to < from) return;
    CopyItems(seq[n], PageItem(b, from), to - from + 1);
    n += to - from + 1;
  };
  auto addPage = [&](PageBuffer* b, int from, int count, bool isP) {
    if (!isP) {
      addItems(b, from, count);
      return;
    }
    addItems(b, from, h);
    add(c.item);
    addItems(b, h + 1, count);
  };
  addPage(left, kept + 1, leftCount, left == p);
  add(PageItem(pp, dIndex));
  SetItemChild(seq[n - 1], PageLeftChild(rightPage));
  addPage(rightPage, 1, rightCount, rightPage == p);

  SetPageCount(left, static_cast<uint16_t>(leftShare));
  CopyItems(PageItem(left, kept + 1), seq[0], leftShare - kept);
  uint8_t* separator = seq[leftShare - kept];
  SetPageLeftChild(rightPage, ItemChild(separator));
  SetPageCount(rightPage, static_cast<uint16_t>(rightShare));
  CopyItems(PageItem(rightPage, 1), seq[leftShare - kept + 1], rightShare);
  SetItemChild(separator, rightNumber);
  CopyItem(PageItem(pp, dIndex), separator);
  MarkDirty(s);
  MarkDirty(pp);
  c.pending = false;
  return true;
}

// Puts the pending item after item h of page P (the child of item pos of
// parent; pos -1 for the root). found is the buffer the search of this level
// read P into: the deeper levels used the pool since, so it may hold another
// page by now.
void PlaceItem(AddCall& c, PageBuffer* found, int32_t pPage, int h, int pos, int32_t parent) {
  PageBuffer* p = PageAgain(found, c.f, c.k, pPage);
  if (p == nullptr) return;
  if (!LogPageOnce(c.f, c.logged, p)) return;
  const int count = PageCount(p);
  if (count < 1 || count > kItemsPerPage || h > count) {
    Fail(kErrFileDefect);
    return;
  }
  if (count < kItemsPerPage) {
    OpenGap(p, h, count);
    CopyItem(PageItem(p, h + 1), c.item);
    SetPageCount(p, static_cast<uint16_t>(count + 1));
    c.pending = false;
    MarkDirty(p);
    return;
  }
  if (pos >= 0) {
    if (Redistribute(c, p, pPage, h, pos, parent)) {
      MarkDirty(p);
      return;
    }
    if (!EngineOk) return;
  }
  // Split: items 1..31 of the 63 stay, 32 goes up, 33..63 go to the new
  // right neighbour Q.
  int32_t qPage = 0;
  PageBuffer* q = PageNew(c.f, c.k, &qPage);
  if (q == nullptr) return;
  c.allocated = qPage;
  if (!LogHeaderOnce(c, true)) return;
  ItemBytes seq[kItemsPerPage + 1];
  CopyItems(seq[0], PageItem(p, 1), h);
  CopyItem(seq[h], c.item);
  CopyItems(seq[h + 1], PageItem(p, h + 1), kItemsPerPage - h);
  CopyItems(PageItem(p, 1), seq[0], kMinItems);
  CopyItems(PageItem(q, 1), seq[kMinItems + 1], kMinItems);
  SetPageCount(p, kMinItems);
  SetPageCount(q, kMinItems);
  CopyItem(c.item, seq[kMinItems]);
  SetPageLeftChild(q, ItemChild(c.item));
  SetItemChild(c.item, qPage);
  MarkDirty(q);
  MarkDirty(p);
  c.pending = true;
}

// Down from the root to the leaf where the entry belongs (a search at each
// level), then up while an item is pending, each level placing it in its
// page (and passing one up when the page splits).
void Insert(AddCall& c, int32_t root) {
  struct Level {
    PageBuffer* b;  // the buffer the page was found in on the way down
    int32_t page;
    int32_t parent;  // 0 for the root
    int hi;          // the items of the page below the entry
    int pos;         // the page is the child of item pos of its parent (-1: the root)
  };
  Level path[kMaxHeight];
  int depth = 0;
  int32_t page = root, parent = 0;
  int pos = -1;
  DescentHint* const hints = descentHints[c.k & 7];  // hints[level], level 1..kMaxHeight
  while (page != 0) {
    if (depth >= kMaxHeight) {
      Fail(kErrFileDefect);
      return;
    }
    PageBuffer* b = FetchDescentPage(hints[depth + 1], c.f, c.k, page);
    if (b == nullptr) return;
    bool found = false;
    const int hi = SearchPage(b, c.key, c.len, c.ref, c.dup, &found);
    if (found) {  // already present
      c.ok = false;
      c.pending = false;
      return;
    }
    path[depth++] = {b, page, parent, hi, pos};
    pos = hi;
    parent = page;
    page = hi == 0 ? PageLeftChild(b) : ItemChild(PageItem(b, hi));
  }
  // Below a leaf: the new entry.
  std::memset(c.item, 0, sizeof c.item);
  SetItem(c.item, c.ref, 0, c.key, c.len);
  c.pending = true;
  while (depth > 0 && c.pending) {
    const Level& at = path[--depth];
    PlaceItem(c, at.b, at.page, at.hi, at.pos, at.parent);
    if (!EngineOk) return;
  }
}

// The insertion itself, and its closing steps when nothing failed: a new
// root, and in save mode the log committed before the pages and the
// KeyHeader are written and the index file committed.
void AddKey(AddCall& c) {
  FileblockDescriptor* f = c.f;
  KeyInfo& ki = f->keys[c.k];
  ki.cursorValid = 0;
  Insert(c, ki.rootPage);
  // The closing steps run only when no page read or write failed: a failed
  // call neither makes a new root nor counts an entry.
  if (!EngineOk) return;
  if (c.pending) {
    int32_t rPage = 0;
    PageBuffer* r = PageNew(f, c.k, &rPage);
    if (r == nullptr) return;
    c.allocated = rPage;
    if (!LogHeaderOnce(c, true)) return;
    SetPageCount(r, 1);
    SetPageLeftChild(r, ki.rootPage);
    CopyItem(PageItem(r, 1), c.item);
    MarkDirty(r);
    ki.rootPage = rPage;
    ki.headerDirty = 1;
  }
  if (!c.ok) return;  // a refused duplicate changed nothing
  if (f->saveMode) {
    if (!LogHeaderOnce(c, false) || !LogFlush(f)) return;
    ClearLogged();
  }
  CountEntry(f, c.k, 1);
}

}  // namespace

void KeyAdd(Fileblock f, uint16_t keyNumber, RecRef ref, const KeyString& key) {
  const KeyString copy = key;
  GuardEnter(f, true, KeyGuardMode(GuardWrite, keyNumber));
  if (EngineOk) {
    KeyInfo& ki = f->keys[keyNumber];
    const uint8_t len = copy.length > kMaxKeyLength ? kMaxKeyLength : copy.length;
    if (len > ki.keyLength) Fail(kErrKeyTooLong);
    const bool save = f->saveMode != 0;
    if (EngineOk && save) SaveBegin(f);
    if (EngineOk) MarkModified(f);
    if (EngineOk) {
      AddCall c;
      c.f = f;
      c.k = keyNumber;
      c.key = reinterpret_cast<const uint8_t*>(copy.chars);
      c.len = len;
      c.ref = ref;
      c.dup = ki.duplicates != 0;
      if (save) BuildHeaderImage(f, keyNumber, 0, c.before);
      AddKey(c);
      EndKeyChange(f, c.ok, kErrSaveModeKeyAdd, kErrDuplicateKey);
    }
  }
  GuardLeave(f, true);
}

}  // namespace engine
