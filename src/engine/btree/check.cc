// The structural checker of one key's tree, for tools: walks the tree in
// order through the pool and reports every breach it sees, one line each.
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "engine/btree/btree.h"

namespace engine {

namespace {

using base::Get16;
using base::Get32;

std::string PageName(int32_t page) { return "page " + std::to_string(page); }

// splitmix64's finaliser: every bit of x reaches every bit of the result.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// One entry's share of a key digest: its record reference and the chosen
// part of its key, zero-padded.
// A length above the key's own counts as the key's.
uint64_t DigestOf(const uint8_t* item, int keyLength, const KeyDigest& d) {
  uint64_t h = Mix(static_cast<uint32_t>(ItemRecRef(item)));
  const uint8_t* key = ItemKey(item);
  const int length = ItemKeyLength(item) < keyLength ? ItemKeyLength(item) : keyLength;
  for (int at = 0; at < d.width; at += 8) {
    uint64_t word = 0;
    for (int b = 0; b < 8 && at + b < d.width; ++b) {
      const int from = d.from + at + b;
      const uint64_t byte = from < length ? key[from] : 0;
      word |= byte << (8 * b);
    }
    h = Mix(h ^ word);
  }
  return h;
}

struct Walk {
  FileblockDescriptor* f;
  uint16_t k;
  const KeyInfo* ki;
  std::vector<std::string>* problems;
  std::vector<uint8_t> seen;  // 1 = in the tree
  int leafDepth = -1;
  bool leafDepthReported = false;
  int64_t entries = 0;
  bool havePrevious = false;
  ItemBytes previous;
  KeyDigest* digest = nullptr;

  void Problem(const std::string& s) {
    if (problems != nullptr) problems->push_back(s);
  }

  // Why the pool refused the page: its stored image, described.
  void DescribeDamage(int32_t page) {
    uint8_t image[kPageImageSize] = {};
    StatusReset();
    int64_t pos = static_cast<int64_t>(page) * f->rowSize + ki->base;
    ReadAt(f->indexFile, static_cast<int32_t>(pos), PageSizeFor(ki->keyLength), image);
    if (!EngineOk) {
      Problem(PageName(page) + " cannot be read (error " + std::to_string(EngineError) + ")");
      StatusReset();
      return;
    }
    int count = Get16(image);
    if (count < 1 || count > kItemsPerPage) {
      Problem(PageName(page) + " holds " + std::to_string(count) +
              " items (a page holds 1 to 62)");
      return;
    }
    ExpandImage(image, ki->keyLength);
    int32_t left = Get32(image + 2);
    if (left < 0 || left > ki->highest)
      Problem(PageName(page) + ": leftmost child " + std::to_string(left) +
              " is not a page of the key (highest " + std::to_string(ki->highest) + ")");
    for (int i = 1; i <= count; ++i) {
      const uint8_t* item = image + 6 + kExpandedItemSize * (i - 1);
      int32_t child = Get32(item + 4);
      if (child < 0 || child > ki->highest)
        Problem(PageName(page) + " item " + std::to_string(i) + ": child " +
                std::to_string(child) + " is not a page of the key (highest " +
                std::to_string(ki->highest) + ")");
      if (item[8] > ki->keyLength)
        Problem(PageName(page) + " item " + std::to_string(i) + ": key length " +
                std::to_string(item[8]) + " above the key's " +
                std::to_string(ki->keyLength));
    }
  }

  void Entry(const uint8_t* item, int32_t page, int i) {
    ++entries;
    if (digest != nullptr) digest->sum += DigestOf(item, ki->keyLength, *digest);
    if (havePrevious &&
        Compare(ItemKey(previous), ItemKeyLength(previous), ItemRecRef(previous),
                ItemKey(item), ItemKeyLength(item), ItemRecRef(item), ki->duplicates != 0) >= 0)
      Problem(PageName(page) + " item " + std::to_string(i) + ": out of order");
    std::memcpy(previous, item, kExpandedItemSize);
    havePrevious = true;
  }

  void Visit(int32_t page, int depth) {
    if (depth > kMaxHeight) {
      Problem(PageName(page) + ": the tree is deeper than 8 levels");
      return;
    }
    if (page < 1 || page > ki->highest) {
      Problem(PageName(page) + " is not a page of the key (highest " +
              std::to_string(ki->highest) + ")");
      return;
    }
    if (seen[static_cast<size_t>(page)]) {
      Problem(PageName(page) + " is reached twice");
      return;
    }
    seen[static_cast<size_t>(page)] = 1;
    StatusReset();
    PageBuffer* b = PageFetch(f, k, page);
    if (b == nullptr) {
      DescribeDamage(page);
      StatusReset();
      return;
    }
    // The deeper levels reuse the pool's buffers: work on a copy.
    PageBuffer own;
    std::memcpy(own.image, b->image, sizeof own.image);
    own.node = nullptr;
    const PageBuffer* copy = &own;
    const int count = PageCount(copy);
    const bool root = depth == 1;
    if (count < (root ? 1 : kMinItems) || count > kItemsPerPage)
      Problem(PageName(page) + " holds " + std::to_string(count) + " items (" +
              (root ? "the root holds 1 to 62" : "a page below the root holds 31 to 62") + ")");
    const int n = count > kItemsPerPage ? kItemsPerPage : count;
    const bool leaf = PageLeftChild(copy) == 0;
    for (int i = 1; i <= n; ++i)
      if ((ItemChild(PageItem(copy, i)) == 0) != leaf) {
        Problem(PageName(page) + " mixes leaf and inner items");
        break;
      }
    if (leaf) {
      if (leafDepth < 0) {
        leafDepth = depth;
      } else if (depth != leafDepth && !leafDepthReported) {
        Problem(PageName(page) + " is a leaf at level " + std::to_string(depth) +
                ", other leaves are at level " + std::to_string(leafDepth));
        leafDepthReported = true;
      }
    }
    if (!leaf) Visit(PageLeftChild(copy), depth + 1);
    for (int i = 1; i <= n; ++i) {
      const uint8_t* item = PageItem(copy, i);
      Entry(item, page, i);
      if (ItemChild(item) != 0) Visit(ItemChild(item), depth + 1);
    }
  }

  void FreeList() {
    std::vector<uint8_t> onList(seen.size(), 0);
    int32_t page = ki->freeHead;
    int32_t length = 0;
    while (page != -1) {
      if (page < 1 || page > ki->highest) {
        Problem("free page list: link " + std::to_string(page) +
                " is not a page of the key (highest " + std::to_string(ki->highest) + ")");
        break;
      }
      if (onList[static_cast<size_t>(page)]) {
        Problem("free page list: " + PageName(page) + " is on it twice (a loop)");
        break;
      }
      onList[static_cast<size_t>(page)] = 1;
      ++length;
      if (seen[static_cast<size_t>(page)])
        Problem("free page list: " + PageName(page) + " is also in the tree");
      uint8_t link[4];
      StatusReset();
      int64_t pos = static_cast<int64_t>(page) * f->rowSize + ki->base;
      ReadAt(f->indexFile, static_cast<int32_t>(pos), 4, link);
      if (!EngineOk) {
        Problem("free page list: " + PageName(page) + " cannot be read (error " +
                std::to_string(EngineError) + ")");
        StatusReset();
        break;
      }
      page = Get32(link);
    }
    if (length != ki->freeCount)
      Problem("free page list: " + std::to_string(length) + " pages on the list, the count says " +
              std::to_string(ki->freeCount));
  }
};

}  // namespace

bool CheckRecordFreeList(Fileblock f, std::vector<std::string>* problems) {
  StatusReset();
  if (f == nullptr || !IsOpenFileblock(f)) return Fail(kErrInvalidFileblock);
  const KeyInfo& k0 = f->keys[0];
  const int32_t r = RecordLength(f);
  auto problem = [&](const std::string& s) {
    if (problems != nullptr) problems->push_back("record free list: " + s);
    return false;
  };
  int32_t n = k0.freeHead, length = 0;
  while (n != -1) {
    // Every record on the list is one handed out, and the list is no
    // longer than its count (a loop would be).
    if (n < 1 || n > k0.highest)
      return problem("record " + std::to_string(n) + " does not exist");
    if (length == k0.freeCount)
      return problem("longer than its count, " + std::to_string(k0.freeCount));
    ++length;
    uint8_t link[4];
    ReadAt(f->dataFile, static_cast<int32_t>(static_cast<int64_t>(n) * r), 4, link);
    if (!EngineOk) return false;
    n = static_cast<int32_t>(Get32(link));
  }
  if (length != k0.freeCount)
    return problem(std::to_string(length) + " records, the count says " +
                   std::to_string(k0.freeCount));
  return true;
}

bool CheckKeyStructure(Fileblock f, uint16_t keyNumber, std::vector<std::string>* problems,
                       KeyDigest* digest) {
  StatusReset();
  if (f == nullptr || !IsOpenFileblock(f)) {
    if (problems != nullptr) problems->push_back("the Fileblock is not open");
    return Fail(kErrInvalidFileblock);
  }
  if (keyNumber < 1 || keyNumber > f->keyCount) {
    if (problems != nullptr) problems->push_back("no key " + std::to_string(keyNumber));
    return Fail(kErrInvalidKeyNumber);
  }
  const size_t before = problems != nullptr ? problems->size() : 0;
  std::vector<std::string> own;
  Walk w;
  w.f = f;
  w.k = keyNumber;
  w.ki = &f->keys[keyNumber];
  w.problems = problems != nullptr ? problems : &own;
  w.digest = digest;
  const int32_t highest = w.ki->highest > 0 ? w.ki->highest : 0;
  w.seen.assign(static_cast<size_t>(highest) + 1, 0);
  if (w.ki->rootPage != 0) w.Visit(w.ki->rootPage, 1);
  if (w.entries != w.ki->entryCount)
    w.Problem("the tree holds " + std::to_string(w.entries) + " entries, the KeyHeader says " +
              std::to_string(w.ki->entryCount));
  w.FreeList();
  StatusReset();
  return w.problems->size() == (problems != nullptr ? before : 0);
}

}  // namespace engine
