// The page buffer pool: a fixed set of page buffers, made once at engine
// start, kept in one ring in least-recently-used order and shared by every
// open Fileblock; and the allocation of index pages.
//
// Ring: `head` is the least recently used node, head->next the most recently
// used; following `next` from head->next walks from newest to oldest and ends
// at the head. No memory is allocated after PoolInit.
//
// Index: every node bound to a page (owner set) is also linked into a hash
// table on (owner, key, page), so that a fetch finds its page without walking
// the ring. A node joins its bucket at the front when it is bound: of two
// nodes bound to the same page, the later one is found, as it is the newer in
// the ring too.
#include "engine/core/pool.h"

#include <climits>
#include <cstring>
#include <new>

#include "base/byte_order.h"

namespace engine {

uint64_t PoolBindings = 0;
BufferNode* PoolLeastRecent = nullptr;

namespace {

BufferNode*& head = PoolLeastRecent;
int nodeCount = 0;
PoolCounters counters;
// Simulated free heap for PoolInit (bytes); negative = only what the system
// gives. Linux cannot tell the free heap the way DOS could, so tests set it.
int64_t heapLimit = -1;
// Makes the save-mode log of a Fileblock durable (SetLogFlush).
LogFlushCall logFlush = nullptr;
// The index of bound nodes: bucketCount (a power of two) chains.
BufferNode** buckets = nullptr;
uint32_t bucketMask = 0;

constexpr int64_t kBufferCharge = 2440;  // 2436 rounded up to 8
constexpr int64_t kNodeCharge = 32;      // 25 rounded up to 8

using base::Get16;
using base::Get32;
using base::Put32;

inline uint32_t BucketOf(const FileblockDescriptor* f, uint16_t key, int32_t page) {
  uint64_t h = reinterpret_cast<uintptr_t>(f) >> 4;
  h ^= (static_cast<uint64_t>(key) << 32) ^ static_cast<uint32_t>(page);
  h *= 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h >> 32) & bucketMask;
}

void Unhash(BufferNode* node) {
  if (!node->hashed) return;
  for (BufferNode** at = &buckets[node->bucket]; *at != nullptr; at = &(*at)->hashNext) {
    if (*at == node) {
      *at = node->hashNext;
      break;
    }
  }
  node->hashNext = nullptr;
  node->hashed = false;
}

// Binds node to page `page` of key `key` of f (it is then found by lookups).
void Bind(BufferNode* node, FileblockDescriptor* f, uint16_t key, int32_t page) {
  ++PoolBindings;
  Unhash(node);
  node->owner = f;
  node->key = key;
  node->page = page;
  node->bucket = BucketOf(f, key, page);
  node->hashNext = buckets[node->bucket];
  buckets[node->bucket] = node;
  node->hashed = true;
}

// Frees node of its page: it holds nothing.
void Unbind(BufferNode* node) {
  ++PoolBindings;
  Unhash(node);
  node->owner = nullptr;
}

inline int ClampedCount(const uint8_t* image) {
  int count = Get16(image);
  return count > kItemsPerPage ? kItemsPerPage : count;
}

// Checks a page just read from disk (expanded form): 1..62 items, key
// lengths up to L, children within the key's page numbers.
bool PageIsSound(const PageBuffer* b, const KeyInfo& key) {
  const uint8_t* image = b->image;
  int count = Get16(image);
  if (count < 1 || count > kItemsPerPage) return false;
  int32_t left = Get32(image + 2);
  if (left < 0 || left > key.highest) return false;
  for (int i = 1; i <= count; ++i) {
    const uint8_t* item = image + 6 + kExpandedItemSize * (i - 1);
    int32_t child = Get32(item + 4);
    if (child < 0 || child > key.highest) return false;
    if (item[8] > key.keyLength) return false;
  }
  return true;
}

// Writes a dirty victim before its buffer is reused. The victim then holds
// nothing: its page is on disk, and its image is no longer expanded.
bool ClearVictim(BufferNode* victim) {
  if (victim->owner != nullptr && victim->dirty) {
    PageWrite(victim->buffer, true);
    if (!EngineOk) return false;
  }
  Unbind(victim);
  victim->dirty = 0;
  return true;
}

}  // namespace

bool PagePosition(const FileblockDescriptor* f, uint16_t k, int32_t p, int32_t* pos) {
  int64_t v = static_cast<int64_t>(p) * f->rowSize + f->keys[k].base;
  if (p < 0 || v > INT32_MAX) return false;
  *pos = static_cast<int32_t>(v);
  return true;
}

void SetLogFlush(LogFlushCall call) { logFlush = call; }

// ----- packed and expanded forms ---------------------------------------------------

namespace {

// One item of size bytes (at most C) moved as C bytes, loaded whole before
// they are stored: a copy of fixed size is a few loads and stores where a
// call into the C library per item costs more than the move.
template <int C>
inline void MoveChunk(uint8_t* to, const uint8_t* from) {
  static_assert(C % 8 == 0 && C <= 32);
  uint64_t w0 = 0, w1 = 0, w2 = 0, w3 = 0;
  std::memcpy(&w0, from, 8);
  if (C > 8) std::memcpy(&w1, from + 8, 8);
  if (C > 16) std::memcpy(&w2, from + 16, 8);
  if (C > 24) std::memcpy(&w3, from + 24, 8);
  std::memcpy(to, &w0, 8);
  if (C > 8) std::memcpy(to + 8, &w1, 8);
  if (C > 16) std::memcpy(to + 16, &w2, 8);
  if (C > 24) std::memcpy(to + 24, &w3, 8);
}

// Packing moves items 2..count down, first to last. The C - size bytes a
// chunk carries past its item land where the next item goes (or, after the
// last, past the packed items), short of the next item's expanded slot:
// item i + 1 starts at 39 * i, the chunk of item i ends by size * (i - 1) +
// 32.
template <int C>
void PackItems(uint8_t* image, int size, int count) {
#pragma GCC unroll 4
  for (int i = 2; i <= count; ++i)
    MoveChunk<C>(image + 6 + size * (i - 1), image + 6 + kExpandedItemSize * (i - 1));
}

// Expanding moves them up, last to first; a chunk ends inside its own slot
// (C <= 32 < 39), after the bytes of its item, and the items still to move
// lie below it.
template <int C>
void ExpandItems(uint8_t* image, int size, int count) {
#pragma GCC unroll 4
  for (int i = count; i >= 2; --i)
    MoveChunk<C>(image + 6 + kExpandedItemSize * (i - 1), image + 6 + size * (i - 1));
}

}  // namespace

// Reads and writes stay inside the image: the last chunk starts at most at
// 6 + 39 * 61 and is at most 32 bytes long (2417 <= 2432).
void PackImage(uint8_t* image, int keyLength) {
  int size = keyLength + 9;
  if (size >= kExpandedItemSize) return;
  int count = ClampedCount(image);
  if (size <= 16) return PackItems<16>(image, size, count);
  if (size <= 24) return PackItems<24>(image, size, count);
  if (size <= 32) return PackItems<32>(image, size, count);
  for (int i = 2; i <= count; ++i) {
    std::memmove(image + 6 + size * (i - 1), image + 6 + kExpandedItemSize * (i - 1),
                 size);
  }
}

void ExpandImage(uint8_t* image, int keyLength) {
  int size = keyLength + 9;
  if (size >= kExpandedItemSize) return;
  int count = ClampedCount(image);
  if (size <= 16) return ExpandItems<16>(image, size, count);
  if (size <= 24) return ExpandItems<24>(image, size, count);
  if (size <= 32) return ExpandItems<32>(image, size, count);
  for (int i = count; i >= 2; --i) {
    std::memmove(image + 6 + kExpandedItemSize * (i - 1), image + 6 + size * (i - 1),
                 size);
  }
}

namespace {

// Expands the items of a page just read, as ExpandItems<C> does, and checks
// each as PageIsSound does (child within 0..highest, key length up to L) on
// the way: true when all are sound.
template <int C>
bool ExpandSoundItems(uint8_t* image, int size, int count, uint32_t highest, int keyLength) {
  // The checks as branches: a sound page passes them all, so they are
  // always foreseen, and cost less than flags gathered item by item.
  auto unsound = [&](const uint8_t* item) {
    return __builtin_expect(
        static_cast<uint32_t>(Get32(item + 4)) > highest || item[8] > keyLength, 0);
  };
  bool bad = false;
#pragma GCC unroll 4
  for (int i = count; i >= 2; --i) {
    const uint8_t* from = image + 6 + size * (i - 1);
    if (unsound(from)) bad = true;
    MoveChunk<C>(image + 6 + kExpandedItemSize * (i - 1), from);
  }
  return !bad && !unsound(image + 6);
}

}  // namespace

// ----- the ring ---------------------------------------------------------------------

void SinkFree() {
  if (head == nullptr) return;
  BufferNode* node = head;
  for (int i = 0; i < nodeCount; ++i) {
    BufferNode* newer = node->prev;
    if (node->owner != nullptr) Touch(node);
    node = newer;
  }
}

void PoolFree() {
  ++PoolBindings;
  for (int i = 0; i < nodeCount; ++i) {
    BufferNode* older = head->next;
    delete head->buffer;
    delete head;
    head = older;
  }
  head = nullptr;
  nodeCount = 0;
  delete[] buckets;
  buckets = nullptr;
  bucketMask = 0;
}

void SetPoolHeapLimit(int64_t bytes) { heapLimit = bytes; }

int32_t PoolInit(int32_t reserve) {
  PoolFree();
  int limit = 65535;
  if (reserve >= 0x40000000) {
    reserve -= 0x40000000;
    limit = kMaxHeight;
  }
  int64_t freeHeap = heapLimit;
  while (nodeCount < limit) {
    if (heapLimit >= 0 && freeHeap < kBufferCharge + kNodeCharge + reserve) break;
    PageBuffer* buffer = new (std::nothrow) PageBuffer;
    if (buffer == nullptr) break;
    if (heapLimit >= 0) freeHeap -= kBufferCharge;
    BufferNode* node = (heapLimit >= 0 && freeHeap < kNodeCharge)
                           ? nullptr
                           : new (std::nothrow) BufferNode;
    if (node == nullptr) {
      delete buffer;
      break;
    }
    if (heapLimit >= 0) freeHeap -= kNodeCharge;
    node->buffer = buffer;
    if (head == nullptr) {
      node->next = node->prev = node;
      head = node;
    } else {
      // Linked in just before the head (between head->prev and head).
      node->prev = head->prev;
      node->next = head;
      head->prev->next = node;
      head->prev = node;
    }
    ++nodeCount;
    std::memset(buffer->image, 0, sizeof buffer->image);
    buffer->node = node;
  }
  if (nodeCount < kMaxHeight) {
    PoolFree();
    Fail(kErrPoolTooSmall);
    return 0;
  }
  uint32_t count = 1;
  while (count < 2u * static_cast<uint32_t>(nodeCount)) count <<= 1;
  buckets = new (std::nothrow) BufferNode*[count]();
  if (buckets == nullptr) {
    PoolFree();
    Fail(kErrPoolTooSmall);
    return 0;
  }
  bucketMask = count - 1;
  return nodeCount;
}

int PoolSize() { return nodeCount; }
BufferNode* PoolHead() { return head; }
PoolCounters& GetPoolCounters() { return counters; }

// ----- pages --------------------------------------------------------------------------

namespace {

// ExpandImage and then PageIsSound, in one pass over the items when the
// count and the leftmost child are sound and the items move in chunks.
bool ExpandSound(PageBuffer* b, const KeyInfo& info) {
  uint8_t* image = b->image;
  const int count = Get16(image);
  const int32_t left = Get32(image + 2);
  const int size = info.keyLength + 9;
  if (count >= 1 && count <= kItemsPerPage && left >= 0 && left <= info.highest && size <= 32) {
    const uint32_t highest = static_cast<uint32_t>(info.highest);
    if (size <= 16) return ExpandSoundItems<16>(image, size, count, highest, info.keyLength);
    if (size <= 24) return ExpandSoundItems<24>(image, size, count, highest, info.keyLength);
    return ExpandSoundItems<32>(image, size, count, highest, info.keyLength);
  }
  ExpandImage(image, info.keyLength);
  return PageIsSound(b, info);
}

// The fetch of a page that is not in the pool: read into the least recently
// used buffer. Apart from PageFetch, so that a fetch that finds its page runs
// without the set-up of the calls this one makes.
[[gnu::noinline]] PageBuffer* PageRead(FileblockDescriptor* f, uint16_t key, int32_t page) {
  const KeyInfo& info = f->keys[key];
  int32_t pos = 0;
  if (page < 1 || page > info.highest || !PagePosition(f, key, page, &pos)) {
    Fail(kErrFileDefect);
    return nullptr;
  }
  BufferNode* victim = head;
  if (!ClearVictim(victim)) return nullptr;
  ++counters.reads;
  ReadAt(f->indexFile, pos, PageSizeFor(info.keyLength), victim->buffer->image);
  if (!EngineOk) return nullptr;
  if (!ExpandSound(victim->buffer, info)) {
    Fail(kErrFileDefect);
    return nullptr;
  }
  Bind(victim, f, key, page);
  victim->dirty = 0;
  Touch(victim);
  return victim->buffer;
}

// A pool call on a key of f: the pool must be set up and the key be one
// of the Fileblock's.
inline bool PoolCallValid(const FileblockDescriptor* f, uint16_t key) {
  if (head == nullptr) {
    Fail(kErrNotInitialised);
    return false;
  }
  if (key < 1 || key > f->keyCount) {
    Fail(kErrInvalidKeyNumber);
    return false;
  }
  return true;
}

}  // namespace

PageBuffer* PageFetch(FileblockDescriptor* f, uint16_t key, int32_t page) {
  ++counters.fetches;
  if (!PoolCallValid(f, key)) return nullptr;
  for (BufferNode* node = buckets[BucketOf(f, key, page)]; node != nullptr;
       node = node->hashNext) {
    if (node->owner == f && node->key == key && node->page == page) {
      ++counters.hits;
      Touch(node);
      return node->buffer;
    }
  }
  return PageRead(f, key, page);
}

PageBuffer* PageNew(FileblockDescriptor* f, uint16_t key, int32_t* page) {
  if (!PoolCallValid(f, key)) return nullptr;
  BufferNode* victim = head;
  if (!ClearVictim(victim)) return nullptr;
  int32_t number = AllocatePage(f, key);
  if (!EngineOk) return nullptr;
  Bind(victim, f, key, number);
  victim->dirty = 0;
  // Save mode: a page taken off the free list is written over only once the
  // header image that gives it back (logged at this allocation) is
  // committed in the dialog file, as a logged page is.
  victim->logged = f->saveMode && f->keys[key].lastFromFreeList ? 1 : 0;
  Touch(victim);
  if (page != nullptr) *page = number;
  return victim->buffer;
}

void MarkDirty(PageBuffer* b) { b->node->dirty = 1; }

void PageWrite(PageBuffer* b, bool keepPacked) {
  BufferNode* node = b->node;
  FileblockDescriptor* f = node->owner;
  if (f == nullptr) return;
  // Save mode: a logged page's before-image reaches the dialog file (and,
  // unless the Fileblock is shared on a network, is committed there) before
  // the page itself is written over; if that fails, nothing is written.
  if (f->saveMode && node->logged) {
    if (!logFlush(f)) return;
    ClearLogged();
  }
  const KeyInfo& info = f->keys[node->key];
  int32_t pos = 0;
  if (!PagePosition(f, node->key, node->page, &pos)) {
    Fail(kErrFileWrite);
    return;
  }
  node->dirty = 0;
  PackImage(b->image, info.keyLength);
  int count = ClampedCount(b->image);
  ++counters.writes;
  WriteAt(f->indexFile, pos, 6 + count * (info.keyLength + 9), b->image);
  if (!EngineOk) {
    // The page keeps its buffer and stays dirty, in its expanded form.
    node->dirty = 1;
    ExpandImage(b->image, info.keyLength);
    return;
  }
  if (!keepPacked) ExpandImage(b->image, info.keyLength);
}

void PageFree(PageBuffer* b) {
  BufferNode* node = b->node;
  if (node->owner == nullptr) return;
  // The free list link is written over the page's first bytes: in save mode
  // only once its before-image is in the dialog file.
  if (node->owner->saveMode && node->logged) {
    if (!logFlush(node->owner)) return;
    ClearLogged();
  }
  PutFreeNumber(node->owner, node->key, node->page);
  if (!EngineOk) return;
  Unbind(node);
  node->dirty = 0;
  SinkFree();
}

PageBuffer* PageBind(FileblockDescriptor* f, uint16_t key, int32_t page) {
  if (head == nullptr) {
    Fail(kErrNotInitialised);
    return nullptr;
  }
  BufferNode* victim = head;
  if (!ClearVictim(victim)) return nullptr;
  Bind(victim, f, key, page);
  victim->dirty = 0;
  victim->logged = 0;
  return victim->buffer;
}

void PageRelease(PageBuffer* b) {
  Unbind(b->node);
  b->node->dirty = 0;
  b->node->logged = 0;
}

void ClearLogged() {
  BufferNode* node = head;
  for (int i = 0; i < nodeCount; ++i) {
    node->logged = 0;
    node = node->next;
  }
}

void FlushPages(FileblockDescriptor* f, bool release) {
  if (head == nullptr) return;
  BufferNode* node = head;
  for (int i = 0; i < nodeCount; ++i) {
    if (node->owner == f) {
      if (node->dirty) {
        PageWrite(node->buffer, release);
        if (!EngineOk) return;
      }
      if (release) {
        Unbind(node);
        node->dirty = 0;
      }
    }
    node = node->prev;
  }
  if (release) SinkFree();
}

void FlushIndex(FileblockDescriptor* f, bool release) {
  FlushPages(f, release);
  if (!EngineOk) return;
  for (int k = 1; k <= f->keyCount; ++k) {
    KeyInfo& info = f->keys[k];
    if (!info.headerDirty) continue;
    info.headerDirty = 0;
    info.headerChanged = 1;
    HeaderWrite(f, k, 0);
    if (!EngineOk) {
      info.headerDirty = 1;  // not on disk: a later flush must write it
      return;
    }
  }
}

void DropPages(FileblockDescriptor* f) {
  BufferNode* node = head;
  for (int i = 0; i < nodeCount; ++i) {
    if (node->owner == f) {
      node->logged = 0;
      node->dirty = 0;
      Unbind(node);
    }
    node = node->next;
  }
}

void DropPages(FileblockDescriptor* f, uint16_t key) {
  BufferNode* node = head;
  for (int i = 0; i < nodeCount; ++i) {
    if (node->owner == f && node->key == key) {
      node->logged = 0;
      node->dirty = 0;
      Unbind(node);
    }
    node = node->next;
  }
}

// ----- page numbers ---------------------------------------------------------------------

int32_t AllocatePage(FileblockDescriptor* f, uint16_t k) {
  KeyInfo& info = f->keys[k];
  info.headerDirty = 1;
  if (info.freeHead != -1) return TakeFreeNumber(f, k);
  if (info.highest == INT32_MAX) {
    Fail(kErrFileWrite);
    return 0;
  }
  info.lastFromFreeList = 0;
  info.highest += 1;
  if (info.highest > f->rowCount) {
    int64_t at = (static_cast<int64_t>(f->rowCount) + 1) * f->rowSize;
    if (at + f->rowSize > INT32_MAX) {
      info.highest -= 1;
      Fail(kErrFileWrite);
      return 0;
    }
    ZeroFill(f->indexFile, static_cast<int32_t>(at), f->rowSize);
    if (!EngineOk) {
      info.highest -= 1;
      return 0;
    }
    f->rowCount += 1;
  }
  return info.highest;
}

}  // namespace engine
