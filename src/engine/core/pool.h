// Index pages and the page buffer pool: one engine-wide cache of page
// buffers in least-recently-used order, shared by every open Fileblock, and
// the allocation of page numbers. The B-tree works on the pages; the sharing
// code drops and writes them back, and the replay of the save-mode log
// writes page images through it.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/byte_order.h"
#include "engine/core/internal.h"

namespace engine {

constexpr int kItemsPerPage = 62;
constexpr int kMinItems = 31;
constexpr int kExpandedItemSize = 39;     // 9 + 30: room for the longest key
constexpr int kPageImageSize = 2432;      // 6 + 62 * 39 + 8 bytes of scratch
constexpr int kPageBufferSize = 2436;     // image + reference to its node
constexpr int kBufferNodeSize = 25;

inline int32_t PageSizeFor(int keyLength) { return 62 * (keyLength + 9) + 6; }

struct BufferNode;

// A page held expanded: item i (1..62) at offset 6 + 39 * (i - 1) of image;
// bytes 0-1 item count, 2-5 leftmost child.
struct PageBuffer {
  uint8_t image[kPageImageSize];
  BufferNode* node;
};

struct BufferNode {
  BufferNode* next = nullptr;  // next older; the oldest's next is the newest
  BufferNode* prev = nullptr;  // next newer
  FileblockDescriptor* owner = nullptr;
  int32_t page = 0;
  PageBuffer* buffer = nullptr;
  uint16_t key = 0;
  uint8_t dirty = 0;
  uint8_t spare = 0;
  uint8_t logged = 0;
  // The pool's index of bound nodes (pool.cc): the next node of the same
  // bucket, and the bucket the node was linked into.
  BufferNode* hashNext = nullptr;
  uint32_t bucket = 0;
  bool hashed = false;
};

// ----- item access on an expanded image ---------------------------------------
// Inline: searches and insertions use them on every item they look at.
inline uint16_t PageCount(const PageBuffer* b) { return base::Get16(b->image); }
inline void SetPageCount(PageBuffer* b, uint16_t count) { base::Put16(b->image, count); }
inline int32_t PageLeftChild(const PageBuffer* b) { return base::Get32(b->image + 2); }
inline void SetPageLeftChild(PageBuffer* b, int32_t child) { base::Put32(b->image + 2, child); }
// i = 1..62
inline uint8_t* PageItem(PageBuffer* b, int i) {
  return b->image + 6 + kExpandedItemSize * (i - 1);
}
inline const uint8_t* PageItem(const PageBuffer* b, int i) {
  return b->image + 6 + kExpandedItemSize * (i - 1);
}
inline int32_t ItemRecRef(const uint8_t* item) { return base::Get32(item); }
inline int32_t ItemChild(const uint8_t* item) { return base::Get32(item + 4); }
inline uint8_t ItemKeyLength(const uint8_t* item) { return item[8]; }
inline const uint8_t* ItemKey(const uint8_t* item) { return item + 9; }
// Moves n (0..30) key bytes as memmove does, in at most four loads and as
// many stores: a call into the C library costs more than the move.
inline void MoveKeyBytes(uint8_t* to, const uint8_t* from, int n) {
  if (n >= 8) {
    // [0, 8), [8, 16) and [16, 24) as far as n reaches past them, and the
    // last 8 bytes, which cover the rest.
    uint64_t a, b = 0, c = 0, d;
    std::memcpy(&a, from, 8);
    if (n > 16) std::memcpy(&b, from + 8, 8);
    if (n > 24) std::memcpy(&c, from + 16, 8);
    std::memcpy(&d, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    if (n > 16) std::memcpy(to + 8, &b, 8);
    if (n > 24) std::memcpy(to + 16, &c, 8);
    std::memcpy(to + n - 8, &d, 8);
  } else if (n >= 4) {
    uint32_t a, d;
    std::memcpy(&a, from, 4);
    std::memcpy(&d, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &d, 4);
  } else if (n > 0) {
    const uint8_t a = from[0], m = from[n / 2], z = from[n - 1];
    to[0] = a;
    to[n / 2] = m;
    to[n - 1] = z;
  }
}
inline void SetItem(uint8_t* item, int32_t ref, int32_t child, const uint8_t* key, uint8_t len) {
  if (len > kMaxKeyLength) len = kMaxKeyLength;
  base::Put32(item, ref);
  base::Put32(item + 4, child);
  item[8] = len;
  if (key != item + 9) MoveKeyBytes(item + 9, key, len);
}
inline void SetItemChild(uint8_t* item, int32_t child) { base::Put32(item + 4, child); }

// ----- the pool -----------------------------------------------------------------
int32_t PoolInit(int32_t reserve);
// The free heap PoolInit may use, in bytes (each buffer takes 2440 + 32 of
// it, the 2436 + 25 bytes rounded to the heap's 8-byte granularity); a
// negative value (the default) means what the system gives. Lets tests show
// the accounting and the failure with fewer than 8 buffers.
void SetPoolHeapLimit(int64_t bytes);
void PoolFree();  // frees every buffer and node (EngineExit)
int PoolSize();
BufferNode* PoolHead();  // least recently used node (tests)
PageBuffer* PageFetch(FileblockDescriptor* f, uint16_t key, int32_t page);
PageBuffer* PageNew(FileblockDescriptor* f, uint16_t key, int32_t* page);
// The ring's least recently used node (its next is the most recently used).
extern BufferNode* PoolLeastRecent;
// Makes node the most recently used. Inline: every fetch that finds its page
// makes one.
inline void Touch(BufferNode* node) {
  BufferNode* const oldest = PoolLeastRecent;
  if (node == oldest->next) return;
  if (node == oldest) {
    PoolLeastRecent = oldest->prev;
    return;
  }
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->next = oldest->next;
  node->prev = oldest;
  oldest->next->prev = node;
  oldest->next = node;
}
// The buffer b, fetched earlier in the same call, when it still holds page
// `page` of key `key` of f (made the most recently used, as a fetch that
// finds it makes it); else the page fetched again. Saves the pool's lookup
// when a change comes back to a page its search has just used.
inline PageBuffer* PageAgain(PageBuffer* b, FileblockDescriptor* f, uint16_t key,
                             int32_t page) {
  BufferNode* node = b->node;
  if (node->owner == f && node->key == key && node->page == page) {
    Touch(node);
    return b;
  }
  return PageFetch(f, key, page);
}
// How many times a buffer has been bound to a page or freed of one (and the
// pool made or freed): while it stands still, every page is in the buffer it
// was in, so a buffer a fetch gave is the one a fetch of its page would give.
extern uint64_t PoolBindings;
void MarkDirty(PageBuffer* b);
void PageFree(PageBuffer* b);
void PageWrite(PageBuffer* b, bool keepPacked);
// Save mode: a page whose node is logged has its before-image in the
// save-mode log of its Fileblock, and is written over (written back, or
// freed) only once that log is durable; when making it durable fails, the
// page is not written. The log sits above the pool (its replay writes pages
// through it), so EngineInit hands the pool the log's flush here.
using LogFlushCall = bool (*)(FileblockDescriptor* f);
void SetLogFlush(LogFlushCall call);
// Binds the least recently used buffer (written first when dirty) to page
// `page` of key `key` of f without reading it, for a page whose image comes
// from elsewhere (the replay of the save-mode log); PageRelease frees it.
PageBuffer* PageBind(FileblockDescriptor* f, uint16_t key, int32_t page);
void PageRelease(PageBuffer* b);
void ClearLogged();
void FlushPages(FileblockDescriptor* f, bool release);
void FlushIndex(FileblockDescriptor* f, bool release);
void DropPages(FileblockDescriptor* f);
void DropPages(FileblockDescriptor* f, uint16_t key);
void SinkFree();
// A page number for key k: the head of its free list, else one past its
// highest page (the index file grows by a zeroed row when the page lies past
// its rows). A page goes back to the free list through PageFree.
int32_t AllocatePage(FileblockDescriptor* f, uint16_t k);
// Byte position of page p of key k in the index file; false when it does not
// fit a signed 32-bit position.
bool PagePosition(const FileblockDescriptor* f, uint16_t k, int32_t p, int32_t* pos);
// Packed/expanded conversion of an image for key length L.
void PackImage(uint8_t* image, int keyLength);
void ExpandImage(uint8_t* image, int keyLength);

// Pool counters for benchmarks and tests.
struct PoolCounters {
  uint64_t fetches = 0, hits = 0, reads = 0, writes = 0;
};
PoolCounters& GetPoolCounters();

}  // namespace engine
