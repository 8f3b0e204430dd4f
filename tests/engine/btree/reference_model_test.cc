// A second, independent implementation of the index trees -- page numbers
// with the free page list, insertion with redistribution and the 31/1/31
// split, deletion with predecessor replacement, borrowing and merging, root
// growth and shrink, entry counts -- kept in memory beside the engine while
// both run the same KeyAdd/KeyDelete sequences. After every batch the
// Fileblock is closed and the index file's bytes must hold exactly the
// model's trees: every KeyHeader, every page with its items and children,
// every free page chain and the file length. The result of every call must
// match as well.
#include <gtest/gtest.h>

#include <initializer_list>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/internal.h"
#include "engine/storage/engine.h"
#include "support/files.h"

namespace btree_reference {
namespace {

constexpr size_t kMaxItems = 62;
constexpr size_t kMinItems = 31;
constexpr int kOk = 0;
constexpr int kTooLong = 10125;
constexpr int kDuplicate = 10230;
constexpr int kNotFound = 10220;

int32_t PageSizeOf(int length) { return 62 * (length + 9) + 6; }

struct Item {
  int32_t ref = 0;
  int32_t child = 0;
  std::string key;
};

struct Page {
  int32_t left = 0;
  std::vector<Item> items;
};

// How often each path of the algorithms ran, to show that the sequences
// reach all of them.
struct Coverage {
  long splits = 0, rootSplits = 0, redistRight = 0, redistLeft = 0, predecessor = 0;
  long borrowRight = 0, borrowLeft = 0, mergeRight = 0, mergeLeft = 0, rootShrinks = 0;
  long innerSplits = 0, innerRedists = 0, innerRedistsRight = 0, innerBorrows = 0, innerMerges = 0, reused = 0;
  int maxHeight = 0;
};

// One index: its pages by number and its KeyHeader fields.
class Model {
 public:
  Model(int length, bool dup, Coverage* cov) : length_(length), dup_(dup), cov_(cov) {}

  int length() const { return length_; }
  bool dup() const { return dup_; }
  int32_t freeHead() const { return freeHead_; }
  int32_t freeCount() const { return freeCount_; }
  int32_t highest() const { return highest_; }
  int32_t root() const { return root_; }
  int32_t entries() const { return entries_; }
  const std::map<int32_t, Page>& pages() const { return pages_; }
  const std::map<int32_t, int32_t>& freeLinks() const { return freeLink_; }

  // The index's order of (key, RecRef) against an item.
  int Compare(const std::string& key, int32_t ref, const Item& item) const {
    const size_t n = std::min(key.size(), item.key.size());
    for (size_t i = 0; i < n; ++i) {
      const uint8_t a = static_cast<uint8_t>(key[i]);
      const uint8_t b = static_cast<uint8_t>(item.key[i]);
      if (a != b) return a < b ? -1 : 1;
    }
    if (key.size() != item.key.size()) return key.size() < item.key.size() ? -1 : 1;
    if (!dup_ || ref == item.ref) return 0;
    return ref < item.ref ? -1 : 1;
  }

  // Binary search of a page: true when item *mid is the entry; *hi is the
  // number of items below the entry otherwise.
  bool Locate(const Page& p, const std::string& key, int32_t ref, int* hi, int* mid) const {
    int lo = 1;
    *hi = static_cast<int>(p.items.size());
    *mid = 0;
    while (lo <= *hi) {
      *mid = (lo + *hi) / 2;
      const int c = Compare(key, ref, p.items[*mid - 1]);
      if (c <= 0) *hi = *mid - 1;
      if (c >= 0) lo = *mid + 1;
    }
    return lo - *hi > 1;
  }

  // The stored entry equal to (key, ref) in this index's order, if any.
  std::optional<Item> Find(const std::string& key, int32_t ref) const {
    int32_t p = root_;
    while (p != 0) {
      const Page& page = pages_.at(p);
      int hi = 0, mid = 0;
      if (Locate(page, key, ref, &hi, &mid)) return page.items[mid - 1];
      p = hi == 0 ? page.left : page.items[hi - 1].child;
    }
    return std::nullopt;
  }

  // Both calls first cut the key to 30 characters.
  int Add(const std::string& text, int32_t ref) {
    const std::string key = text.substr(0, 30);
    if (key.size() > static_cast<size_t>(length_)) return kTooLong;
    key_ = key;
    ref_ = ref;
    ok_ = true;
    pending_.reset();
    Insert(root_, -1, 0);
    if (!ok_) return kDuplicate;
    if (pending_) {
      if (root_ != 0) ++cov_->rootSplits;
      const int32_t r = Allocate();
      pages_[r] = Page{root_, {*pending_}};
      pending_.reset();
      root_ = r;
    }
    ++entries_;
    return kOk;
  }

  int Delete(const std::string& text, int32_t ref) {
    key_ = text.substr(0, 30);
    ref_ = ref;
    found_ = true;
    underflow_ = false;
    Remove(root_);
    if (underflow_) {
      const Page& r = pages_.at(root_);
      if (r.items.empty()) {
        const int32_t old = root_;
        root_ = r.left;
        Free(old);
        ++cov_->rootShrinks;
      }
    }
    if (!found_) return kNotFound;
    --entries_;
    return kOk;
  }

  int Height() const {
    int h = 0;
    for (int32_t p = root_; p != 0; p = pages_.at(p).left) ++h;
    return h;
  }

  // The model's own soundness: every page reachable once, leaves at one
  // depth, fill limits, strict order, counts and the free chain.
  std::string Validate() const {
    std::ostringstream why;
    std::set<int32_t> seen;
    std::vector<Item> all;
    int leafDepth = -1;
    Walk(root_, 1, &seen, &all, &leafDepth, why);
    if (seen.size() != pages_.size()) why << "unreachable pages in the model; ";
    if (static_cast<int32_t>(all.size()) != entries_) why << "entry count; ";
    for (size_t i = 1; i < all.size(); ++i)
      if (Compare(all[i].key, all[i].ref, all[i - 1]) <= 0) why << "order at " << i << "; ";
    int32_t p = freeHead_;
    std::set<int32_t> free;
    for (int32_t i = 0; i < freeCount_; ++i) {
      if (p <= 0 || p > highest_ || pages_.count(p) || !free.insert(p).second) {
        why << "free chain; ";
        break;
      }
      p = freeLink_.at(p);
    }
    if (p != -1 || free.size() != freeLink_.size()) why << "free chain end; ";
    for (const auto& pg : pages_)
      if (pg.first <= 0 || pg.first > highest_) why << "page number " << pg.first << "; ";
    return why.str();
  }

 private:
  void Walk(int32_t p, int depth, std::set<int32_t>* seen, std::vector<Item>* all,
            int* leafDepth, std::ostringstream& why) const {
    if (p == 0) {
      if (*leafDepth < 0) *leafDepth = depth;
      if (*leafDepth != depth) why << "leaves at different depths; ";
      return;
    }
    if (!seen->insert(p).second || !pages_.count(p)) {
      why << "page " << p << " twice or missing; ";
      return;
    }
    const Page& page = pages_.at(p);
    const size_t n = page.items.size();
    if (n > kMaxItems || n < 1 || (p != root_ && n < kMinItems))
      why << "page " << p << " holds " << n << "; ";
    Walk(page.left, depth + 1, seen, all, leafDepth, why);
    for (const Item& it : page.items) {
      all->push_back(it);
      Walk(it.child, depth + 1, seen, all, leafDepth, why);
    }
  }

  int32_t Allocate() {
    if (freeHead_ == -1) return ++highest_;
    const int32_t p = freeHead_;
    freeHead_ = freeLink_.at(p);
    freeLink_.erase(p);
    --freeCount_;
    ++cov_->reused;
    return p;
  }

  void Free(int32_t p) {
    freeLink_[p] = freeHead_;
    freeHead_ = p;
    ++freeCount_;
    pages_.erase(p);
  }

  // ----- insertion -----
  void Insert(int32_t page, int position, int32_t parent) {
    if (page == 0) {
      pending_ = Item{ref_, 0, key_};
      return;
    }
    int hi = 0, mid = 0;
    const Page& p = pages_.at(page);
    if (Locate(p, key_, ref_, &hi, &mid)) {
      ok_ = false;
      return;
    }
    Insert(hi == 0 ? p.left : p.items[hi - 1].child, hi, page);
    if (pending_) PlaceItem(page, hi, position, parent);
  }

  void PlaceItem(int32_t page, int h, int position, int32_t parent) {
    Page& p = pages_.at(page);
    if (p.items.size() < kMaxItems) {
      p.items.insert(p.items.begin() + h, *pending_);
      pending_.reset();
      return;
    }
    if (position >= 0 && Redistribute(page, h, position, parent)) return;
    ++cov_->splits;
    if (p.left != 0) ++cov_->innerSplits;
    const int32_t q = Allocate();
    Page& full = pages_.at(page);
    std::vector<Item> seq = full.items;
    seq.insert(seq.begin() + h, *pending_);
    Item up = seq[31];
    Page right;
    right.left = up.child;
    right.items.assign(seq.begin() + 32, seq.end());
    full.items.assign(seq.begin(), seq.begin() + 31);
    up.child = q;
    pages_[q] = right;
    pending_ = up;
  }

  bool Redistribute(int32_t page, int h, int position, int32_t parent) {
    Page& pp = pages_.at(parent);
    const bool rightSibling = position < static_cast<int>(pp.items.size());
    const int d = rightSibling ? position + 1 : position;  // parent item between them
    const int32_t s = rightSibling ? pp.items[position].child
                                   : (position == 1 ? pp.left : pp.items[position - 2].child);
    Page& sib = pages_.at(s);
    if (sib.items.size() >= kMaxItems) return false;
    Page& p = pages_.at(page);
    std::vector<Item> mine = p.items;
    mine.insert(mine.begin() + h, *pending_);
    pending_.reset();
    Page& leftPage = rightSibling ? p : sib;
    Page& rightPage = rightSibling ? sib : p;
    const int32_t rightNumber = rightSibling ? s : page;
    std::vector<Item> seq = rightSibling ? mine : sib.items;
    Item sep = pp.items[d - 1];
    sep.child = rightPage.left;
    seq.push_back(sep);
    const std::vector<Item>& rightItems = rightSibling ? sib.items : mine;
    seq.insert(seq.end(), rightItems.begin(), rightItems.end());
    const size_t t = seq.size() - 1;
    const size_t leftCount = rightSibling ? (t + 1) / 2 : t / 2;
    Item newSep = seq[leftCount];
    leftPage.items.assign(seq.begin(), seq.begin() + static_cast<long>(leftCount));
    rightPage.items.assign(seq.begin() + static_cast<long>(leftCount) + 1, seq.end());
    rightPage.left = newSep.child;
    newSep.child = rightNumber;
    pp.items[d - 1] = newSep;
    ++(rightSibling ? cov_->redistRight : cov_->redistLeft);
    if (rightPage.left != 0) ++(rightSibling ? cov_->innerRedistsRight : cov_->innerRedists);
    return true;
  }

  // ----- deletion -----
  void Remove(int32_t a) {
    if (a == 0) {
      found_ = false;
      underflow_ = false;
      return;
    }
    Page& page = pages_.at(a);
    int r = 0, k = 0;
    const bool hit = Locate(page, key_, ref_, &r, &k);
    const int32_t q = r == 0 ? page.left : page.items[r - 1].child;
    if (hit) {
      if (q == 0) {
        page.items.erase(page.items.begin() + (k - 1));
        underflow_ = page.items.size() < kMinItems;
      } else {
        ++cov_->predecessor;
        ReplaceByPredecessor(q, a, k);
        if (underflow_) Underflow(a, q, r);
      }
    } else {
      Remove(q);
      if (underflow_) Underflow(a, q, r);
    }
  }

  void ReplaceByPredecessor(int32_t p, int32_t a, int k) {
    Page& page = pages_.at(p);
    const int32_t last = page.items.back().child;
    if (last != 0) {
      const int m = static_cast<int>(page.items.size());
      ReplaceByPredecessor(last, a, k);
      if (underflow_) Underflow(p, last, m);
      return;
    }
    Item& target = pages_.at(a).items[k - 1];
    target.ref = page.items.back().ref;
    target.key = page.items.back().key;
    page.items.pop_back();
    underflow_ = page.items.size() < kMinItems;
  }

  void Underflow(int32_t c, int32_t a, int s) {
    Page& cp = pages_.at(c);
    Page& ap = pages_.at(a);
    const bool inner = ap.left != 0;
    if (s < static_cast<int>(cp.items.size())) {
      s += 1;
      const int32_t b = cp.items[s - 1].child;
      Page& bp = pages_.at(b);
      const int k = (static_cast<int>(bp.items.size()) - 30) / 2;
      Item sep = cp.items[s - 1];
      sep.child = bp.left;
      ap.items.push_back(sep);
      if (k > 0) {
        ap.items.insert(ap.items.end(), bp.items.begin(), bp.items.begin() + (k - 1));
        Item newSep = bp.items[k - 1];
        bp.left = newSep.child;
        newSep.child = b;
        cp.items[s - 1] = newSep;
        bp.items.erase(bp.items.begin(), bp.items.begin() + k);
        underflow_ = false;
        ++cov_->borrowRight;
        if (inner) ++cov_->innerBorrows;
      } else {
        ap.items.insert(ap.items.end(), bp.items.begin(), bp.items.end());
        cp.items.erase(cp.items.begin() + (s - 1));
        Free(b);
        underflow_ = pages_.at(c).items.size() < kMinItems;
        ++cov_->mergeRight;
        if (inner) ++cov_->innerMerges;
      }
    } else {
      const int32_t b = s == 1 ? cp.left : cp.items[s - 2].child;
      Page& bp = pages_.at(b);
      int mb = static_cast<int>(bp.items.size()) + 1;
      const int k = (mb - 31) / 2;
      Item sep = cp.items[s - 1];
      sep.child = ap.left;
      if (k > 0) {
        mb -= k;
        std::vector<Item> moved(bp.items.begin() + mb, bp.items.end());  // items mb+1..
        moved.push_back(sep);
        moved.insert(moved.end(), ap.items.begin(), ap.items.end());
        ap.items = moved;
        ap.left = bp.items[mb - 1].child;
        Item newSep = bp.items[mb - 1];
        newSep.child = a;
        cp.items[s - 1] = newSep;
        bp.items.resize(mb - 1);
        underflow_ = false;
        ++cov_->borrowLeft;
        if (inner) ++cov_->innerBorrows;
      } else {
        bp.items.push_back(sep);
        bp.items.insert(bp.items.end(), ap.items.begin(), ap.items.end());
        cp.items.erase(cp.items.begin() + (s - 1));
        Free(a);
        underflow_ = pages_.at(c).items.size() < kMinItems;
        ++cov_->mergeLeft;
        if (inner) ++cov_->innerMerges;
      }
    }
  }

  int length_;
  bool dup_;
  Coverage* cov_;
  std::map<int32_t, Page> pages_;
  std::map<int32_t, int32_t> freeLink_;  // free page -> next free page
  int32_t freeHead_ = -1, freeCount_ = 0, highest_ = 0, root_ = 0, entries_ = 0;
  // the call in progress
  std::string key_;
  int32_t ref_ = 0;
  bool ok_ = true, found_ = true, underflow_ = false;
  std::optional<Item> pending_;
};

// ----- the index file's bytes -----

using test_support::Le16;
using test_support::Le32;

std::string Show(const std::string& key) {
  std::ostringstream o;
  o << '"';
  for (unsigned char c : key) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      o << c;
    } else {
      static const char* hex = "0123456789abcdef";
      o << "\\x" << hex[c >> 4] << hex[c & 15];
    }
  }
  return o.str() + '"';
}

// Compares key k of an index file with its model; empty when they agree.
std::string CompareKey(const std::string& file, int k, int32_t base, int32_t rowSize,
                       const Model& m) {
  std::ostringstream why;
  why << "key " << k << ": ";
  if (file.size() < static_cast<size_t>(base) + 26) return why.str() + "file too short for header";
  const struct {
    const char* name;
    int32_t disk, model;
  } header[] = {
      {"free list head", Le32(file, base), m.freeHead()},
      {"free count", Le32(file, base + 4), m.freeCount()},
      {"highest page", Le32(file, base + 8), m.highest()},
      {"page size", Le32(file, base + 12), PageSizeOf(m.length())},
      {"root", Le32(file, base + 16), m.root()},
      {"duplicates byte", static_cast<uint8_t>(file[base + 20]), m.dup() ? 1 : 0},
      {"entry count", Le32(file, base + 22), m.entries()},
  };
  bool bad = false;
  for (const auto& h : header)
    if (h.disk != h.model) {
      why << h.name << " is " << h.disk << ", expected " << h.model << "; ";
      bad = true;
    }
  if (bad) return why.str();
  for (int32_t i = 26; i < PageSizeOf(m.length()); ++i)
    if (file[base + i] != '\0') return why.str() + "row 0 not zero after the KeyHeader";
  const size_t itemSize = static_cast<size_t>(m.length()) + 9;
  for (const auto& [number, page] : m.pages()) {
    const size_t at = static_cast<size_t>(number) * rowSize + base;
    if (file.size() < at + 6 + page.items.size() * itemSize)
      return why.str() + "file too short for page " + std::to_string(number);
    const uint16_t count = Le16(file, at);
    const int32_t left = Le32(file, at + 2);
    if (count != page.items.size() || left != page.left) {
      why << "page " << number << " holds " << count << " items, leftmost child " << left
          << "; expected " << page.items.size() << ", leftmost child " << page.left;
      return why.str();
    }
    for (size_t i = 0; i < page.items.size(); ++i) {
      const size_t it = at + 6 + i * itemSize;
      const Item& want = page.items[i];
      const int32_t ref = Le32(file, it), child = Le32(file, it + 4);
      const uint8_t len = static_cast<uint8_t>(file[it + 8]);
      const std::string key = file.substr(it + 9, std::min<size_t>(len, m.length()));
      if (ref != want.ref || child != want.child || len != want.key.size() || key != want.key) {
        why << "page " << number << " item " << i + 1 << " is (" << Show(key) << ", ref " << ref
            << ", child " << child << ", length " << int{len} << "); expected ("
            << Show(want.key) << ", ref " << want.ref << ", child " << want.child << ")";
        return why.str();
      }
    }
  }
  int32_t p = m.freeHead();
  for (int32_t i = 0; i < m.freeCount(); ++i) {
    const int32_t next = m.freeLinks().at(p);
    const size_t at = static_cast<size_t>(p) * rowSize + base;
    if (file.size() < at + 4) return why.str() + "file too short for free page";
    if (Le32(file, at) != next) {
      why << "free page " << p << " links to " << Le32(file, at) << ", expected " << next;
      return why.str();
    }
    p = next;
  }
  return "";
}

// ----- the sequences -----

struct KeyDef {
  uint8_t length;
  bool dup;
};

struct Op {
  uint16_t key;  // 1-based
  bool add;
  int32_t ref;
  std::string text;
};

std::string Describe(const Op& op) {
  std::ostringstream o;
  o << (op.add ? "KeyAdd" : "KeyDelete") << "(key " << op.key << ", ref " << op.ref << ", "
    << Show(op.text) << ")";
  return o.str();
}

// The live entries of each index, for picking entries to delete or re-add.
class Live {
 public:
  void Put(const std::string& k, int32_t ref) {
    index_[{k, ref}] = v_.size();
    v_.push_back({k, ref});
  }
  void Drop(const std::string& k, int32_t ref) {
    auto it = index_.find({k, ref});
    if (it == index_.end()) return;
    const size_t i = it->second;
    index_.erase(it);
    if (i + 1 != v_.size()) {
      v_[i] = v_.back();
      index_[v_[i]] = i;
    }
    v_.pop_back();
  }
  bool empty() const { return v_.empty(); }
  const std::pair<std::string, int32_t>& Pick(std::mt19937& rng) const {
    return v_[std::uniform_int_distribution<size_t>(0, v_.size() - 1)(rng)];
  }

 private:
  std::vector<std::pair<std::string, int32_t>> v_;
  std::map<std::pair<std::string, int32_t>, size_t> index_;
};

// How one index's keys and RecRefs are drawn.
enum class Keys {
  kAnyBytes,     // lengths 0..L, bytes 0..255
  kFewLetters,   // lengths 0..L over a few bytes (many prefixes of each other)
  kFewKeys,      // one of 5 keys: long runs of equal keys in an index with duplicates
  kLongKeys,     // lengths L-8..L, bytes 0..255
  kSharedHead,   // lengths 6..L, most with the same first 8 bytes, then a few bytes
};

struct Index {
  KeyDef def;
  Keys keys;
  int weight;
};

std::string DrawKey(const Index& ix, std::mt19937& rng) {
  const int L = ix.def.length;
  auto len = [&](int lo) { return std::uniform_int_distribution<int>(std::max(0, lo), L)(rng); };
  std::string s;
  switch (ix.keys) {
    case Keys::kAnyBytes:
      s.resize(len(0));
      for (char& c : s) c = static_cast<char>(rng() & 0xff);
      break;
    case Keys::kFewLetters: {
      static const char alphabet[] = {'\0', 'A', 'B', 'a', '\x7f', '\x80', '\xff'};
      s.resize(len(L / 2));
      for (char& c : s) c = alphabet[rng() % sizeof alphabet];
      break;
    }
    case Keys::kFewKeys: {
      const int which = static_cast<int>(rng() % 5);
      s = std::string(static_cast<size_t>(std::min(L, 1 + which * 3)), static_cast<char>('K' + which));
      if (which == 4) s.clear();
      break;
    }
    case Keys::kLongKeys:
      s.resize(len(L - 8));
      for (char& c : s) c = static_cast<char>(rng() & 0xff);
      break;
    case Keys::kSharedHead: {
      static const char head[8] = {'\x01', '\x80', '\xff', 'H', 'E', '\0', 'D', '\x7f'};
      static const char tail[] = {'\0', 'A', '\xff'};
      s.resize(len(6));
      for (size_t i = 0; i < s.size(); ++i)
        s[i] = i < 8 && rng() % 16 != 0 ? head[i] : tail[rng() % sizeof tail];
      break;
    }
  }
  return s;
}

int32_t DrawRef(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0:
      return static_cast<int32_t>(rng());  // any, negatives included
    case 1:
      return -static_cast<int32_t>(rng() % 1000);
    default:
      return static_cast<int32_t>(rng() % 100000);
  }
}

// Random KeyAdd/KeyDelete over the indexes: phases that grow the trees
// alternate with phases that shrink them, with refused adds and missing
// deletes mixed in. The models only pick entries; the run compares later.
std::vector<Op> RandomOps(const std::vector<Index>& ixs, uint32_t seed, int count,
                          int phaseLength, uint32_t growPercent) {
  std::mt19937 rng(seed);
  Coverage scratch;
  std::vector<Model> models;
  std::vector<Live> live(ixs.size());
  for (const Index& ix : ixs) models.emplace_back(ix.def.length, ix.def.dup, &scratch);
  int totalWeight = 0;
  for (const Index& ix : ixs) totalWeight += ix.weight;
  std::vector<Op> ops;
  for (int n = 0; n < count; ++n) {
    const bool growing = (n / phaseLength) % 2 == 0;
    int w = static_cast<int>(rng() % static_cast<uint32_t>(totalWeight));
    size_t x = 0;
    while (w >= ixs[x].weight) w -= ixs[x++].weight;
    const Index& ix = ixs[x];
    Model& m = models[x];
    Op op{static_cast<uint16_t>(x + 1), false, 0, ""};
    const uint32_t roll = rng() % 100;
    op.add = growing ? roll < growPercent : roll < 100 - growPercent;
    if (op.add) {
      if (!live[x].empty() && rng() % 12 == 0) {
        const auto& e = live[x].Pick(rng);  // refused: already present
        op.text = e.first;
        op.ref = ix.def.dup ? e.second : DrawRef(rng);
      } else {
        op.text = DrawKey(ix, rng);
        op.ref = DrawRef(rng);
        if (rng() % 200 == 0) op.text.append(1, 'X');  // one character too long
      }
    } else {
      if (!live[x].empty() && rng() % 10 != 0) {
        const auto& e = live[x].Pick(rng);
        op.text = e.first;
        // without duplicates the RecRef passed does not matter
        op.ref = (!ix.def.dup && rng() % 3 == 0) ? DrawRef(rng) : e.second;
      } else {
        op.text = DrawKey(ix, rng);
        op.ref = DrawRef(rng);
        if (rng() % 50 == 0) op.text.append(1, 'X');  // longer than any stored key
      }
    }
    std::optional<Item> before = op.add ? std::nullopt : m.Find(op.text.substr(0, 30), op.ref);
    const int rc = op.add ? m.Add(op.text, op.ref) : m.Delete(op.text, op.ref);
    if (rc == kOk) {
      if (op.add) live[x].Put(op.text.substr(0, 30), op.ref);
      else live[x].Drop(before->key, before->ref);
    }
    ops.push_back(op);
  }
  return ops;
}

std::string OrderedKey(int n, int length) {
  char b[16];
  std::snprintf(b, sizeof b, "%011d", n);
  std::string s(b);
  if (length >= 11) return std::string(static_cast<size_t>(length) - 11, '=') + s;
  return s.substr(11 - static_cast<size_t>(length));
}

// ----- running the engine beside the model -----

std::string CoverageText(const Coverage& c);  // what a run covered, in words

class ReferenceModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    if (engine::EngineInitialised) engine::EngineExit();
    engine::EngineInit(0, 0x40000000);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  }
  void TearDown() override {
    if (fb_ != nullptr) engine::FileblockClose(fb_);
    if (engine::EngineInitialised) engine::EngineExit();
  }

  // Runs ops on a new Fileblock and on new models, comparing every result
  // and, every `interval` operations and at the end, the index file.
  // Returns "" when all agree, else where and how they first differ.
  std::string Run(const std::string& name, const std::vector<KeyDef>& defs,
                  const std::vector<Op>& ops, size_t interval, Coverage* cov,
                  size_t* compared) {
    uint8_t specs[20] = {};
    for (size_t k = 0; k < defs.size(); ++k) {
      specs[2 * k] = defs[k].length;
      specs[2 * k + 1] = defs[k].dup ? 1 : 0;
    }
    const std::string path = dir_ / name;
    engine::FileblockCreate(engine::FileblockName(path), 32, static_cast<uint16_t>(defs.size()),
                            specs);
    if (!engine::EngineOk) return "FileblockCreate: " + std::to_string(engine::EngineError);
    std::string why = Open(path);
    if (!why.empty()) return why;
    std::vector<Model> models;
    for (const KeyDef& d : defs) models.emplace_back(d.length, d.dup, cov);
    size_t checkedUpTo = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
      const Op& op = ops[i];
      Model& m = models[op.key - 1];
      const engine::KeyString key(op.text);
      if (op.add) engine::KeyAdd(fb_, op.key, op.ref, key);
      else engine::KeyDelete(fb_, op.key, op.ref, key);
      const int got = engine::EngineOk ? kOk : engine::EngineError;
      const int want = op.add ? m.Add(op.text, op.ref) : m.Delete(op.text, op.ref);
      ++*compared;
      for (const Model& mm : models) cov->maxHeight = std::max(cov->maxHeight, mm.Height());
      if (got != want) {
        std::ostringstream o;
        o << "operation " << i << " " << Describe(op) << " gave " << got << ", expected " << want;
        return o.str();
      }
      if ((i + 1) % interval == 0 || i + 1 == ops.size()) {
        why = Compare(path, defs, models);
        if (!why.empty()) {
          std::ostringstream o;
          o << "after operation " << i << " (first unchecked: " << checkedUpTo << ", last "
            << Describe(op) << "): " << why;
          return o.str();
        }
        checkedUpTo = i + 1;
      }
    }
    engine::FileblockClose(fb_);
    return engine::EngineOk ? "" : "FileblockClose: " + std::to_string(engine::EngineError);
  }

  std::string Open(const std::string& path) {
    engine::FileblockOpen(fb_, engine::FileblockName(path), false, false, false, false);
    return engine::EngineOk ? "" : "FileblockOpen: " + std::to_string(engine::EngineError);
  }

  // Closes the Fileblock (writing every page and KeyHeader), compares its
  // index file with the models, and opens it again.
  std::string Compare(const std::string& path, const std::vector<KeyDef>& defs,
                      const std::vector<Model>& models) {
    engine::FileblockClose(fb_);
    if (!engine::EngineOk) return "FileblockClose: " + std::to_string(engine::EngineError);
    const std::string file = test_support::ReadFileBytes(path + ".IX");
    int32_t rowSize = 0, rows = 0;
    for (const KeyDef& d : defs) rowSize += PageSizeOf(d.length);
    for (const Model& m : models) rows = std::max(rows, m.highest());
    for (const Model& m : models) {
      std::string problems = m.Validate();
      if (!problems.empty()) return "the model itself is unsound: " + problems;
    }
    int32_t base = 0;
    for (size_t k = 0; k < defs.size(); ++k) {
      std::string why = CompareKey(file, static_cast<int>(k + 1), base, rowSize, models[k]);
      if (!why.empty()) return why;
      base += PageSizeOf(defs[k].length);
    }
    if (file.size() != static_cast<size_t>(rows + 1) * rowSize)
      return "index file of " + std::to_string(file.size()) + " bytes, expected " +
             std::to_string(static_cast<size_t>(rows + 1) * rowSize);
    return Open(path);
  }

  // Runs a sequence checked in batches; when they disagree, runs it again on
  // a fresh Fileblock checked after every operation to name the first
  // operation at which the trees part.
  void Check(const std::vector<KeyDef>& defs, const std::vector<Op>& ops, size_t interval,
             Coverage* cov) {
    size_t compared = 0;
    const std::string why = Run("REF" + std::to_string(runs_++), defs, ops, interval, cov,
                                &compared);
    compared_ += compared;
    if (why.empty()) return;
    if (fb_ != nullptr) engine::FileblockClose(fb_);
    Coverage scratch;
    size_t again = 0;
    const std::string first = Run("REF" + std::to_string(runs_++), defs, ops, 1, &scratch, &again);
    ADD_FAILURE() << why << "\nchecked after every operation: "
                  << (first.empty() ? std::string("no difference") : first);
  }

  // Checks the scenario make(seed) gives for each seed, then prints how many
  // operations were compared and what they covered.
  template <typename Make>
  void CheckSeeds(std::initializer_list<uint32_t> seeds, Make make, Coverage* cov) {
    for (uint32_t seed : seeds) {
      SCOPED_TRACE(testing::Message() << "seed " << seed);
      const auto sc = make(seed);
      Check(sc.defs, sc.ops, sc.interval, cov);
    }
    std::printf("%zu operations compared; %s\n", compared_, CoverageText(*cov).c_str());
  }

  test_support::TempDir dir_;
  engine::Fileblock fb_ = nullptr;
  int runs_ = 0;
  size_t compared_ = 0;
};

void ExpectAllPaths(const Coverage& c) {
  EXPECT_GT(c.splits, 0);
  EXPECT_GT(c.rootSplits, 0);
  EXPECT_GT(c.innerSplits, 0);
  EXPECT_GT(c.redistRight, 0);
  EXPECT_GT(c.redistLeft, 0);
  EXPECT_GT(c.predecessor, 0);
  EXPECT_GT(c.borrowRight, 0);
  EXPECT_GT(c.borrowLeft, 0);
  EXPECT_GT(c.mergeRight, 0);
  EXPECT_GT(c.mergeLeft, 0);
  EXPECT_GT(c.innerRedists, 0);
  EXPECT_GT(c.innerRedistsRight, 0);
  EXPECT_GT(c.innerBorrows, 0);
  EXPECT_GT(c.innerMerges, 0);
  EXPECT_GT(c.rootShrinks, 0);
  EXPECT_GT(c.reused, 0);
  EXPECT_GE(c.maxHeight, 3);
}

std::string CoverageText(const Coverage& c) {
  std::ostringstream o;
  o << "splits " << c.splits << " (root " << c.rootSplits << ", inner " << c.innerSplits
    << "), redistributions right " << c.redistRight << " left " << c.redistLeft
    << " (inner " << c.innerRedistsRight << "/" << c.innerRedists << "), predecessors " << c.predecessor << ", borrows right " << c.borrowRight << " left "
    << c.borrowLeft << " (inner " << c.innerBorrows << "), merges right " << c.mergeRight
    << " left " << c.mergeLeft << " (inner " << c.innerMerges << "), root shrinks "
    << c.rootShrinks << ", pages reused " << c.reused << ", height " << c.maxHeight;
  return o.str();
}

struct Scenario {
  std::vector<KeyDef> defs;
  std::vector<Op> ops;
  size_t interval;  // operations between comparisons of the file
};

std::vector<KeyDef> DefsOf(const std::vector<Index>& ixs) {
  std::vector<KeyDef> defs;
  for (const Index& ix : ixs) defs.push_back(ix.def);
  return defs;
}

// Four indexes in one Fileblock (they share the rows of the index file),
// random keys of lengths up to 1, 11 and 30, with and without duplicates.
Scenario Mixed(uint32_t seed, size_t interval) {
  const std::vector<Index> ixs = {
      {{11, false}, Keys::kFewLetters, 4},
      {{30, true}, Keys::kLongKeys, 2},
      {{1, false}, Keys::kAnyBytes, 1},
      {{1, true}, Keys::kAnyBytes, 3},
  };
  return {DefsOf(ixs), RandomOps(ixs, seed, 8000, 2000, 75), interval};
}

// Key lengths on both sides of every size the pages' items are moved in when
// a page is packed for the disk or expanded from it (9 + L of 16, 24 and 32
// bytes, and longer), with keys that mostly share their first 8 bytes and
// are shorter or longer than 8: the trees share the 8 buffers of the pool,
// so pages are evicted, written and read back all the time.
Scenario ItemSizes(uint32_t seed) {
  const std::vector<Index> ixs = {
      {{7, true}, Keys::kFewLetters, 1},   {{8, false}, Keys::kSharedHead, 2},
      {{15, true}, Keys::kSharedHead, 2},  {{16, false}, Keys::kSharedHead, 2},
      {{23, true}, Keys::kLongKeys, 1},    {{24, false}, Keys::kSharedHead, 2},
      {{29, true}, Keys::kFewLetters, 1},
  };
  return {DefsOf(ixs), RandomOps(ixs, seed, 9000, 3000, 80), 500};
}

// Long runs of equal keys in indexes with duplicates, so that the signed
// RecRefs order the entries; the first index grows to three levels and
// shrinks back to a few entries.
Scenario EqualKeys(uint32_t seed) {
  const std::vector<Index> ixs = {
      {{11, true}, Keys::kFewKeys, 6},
      {{1, true}, Keys::kFewKeys, 1},
      {{30, true}, Keys::kFewKeys, 1},
  };
  return {DefsOf(ixs), RandomOps(ixs, seed, 14000, 7000, 86), 500};
}

// Ascending and descending runs: adds in key order (redistribution fills
// pages before they split), deletes from either end, equal keys with
// ascending and descending RecRefs, and refills of emptied trees.
Scenario Ordered() {
  Scenario sc{{{11, false}, {30, false}, {11, true}, {1, true}}, {}, 500};
  auto run = [&](uint16_t k, bool add, int from, int to, int step, bool sameKey) {
    for (int n = from; step > 0 ? n <= to : n >= to; n += step) {
      const int L = sc.defs[k - 1].length;
      sc.ops.push_back({k, add, n, OrderedKey(sameKey ? 0 : n, L)});
    }
  };
  run(1, true, 1, 8000, 1, false);       // ascending to three levels, full inner pages
  run(2, true, 900, 1, -1, false);       // descending
  run(3, true, -1500, 1500, 1, true);    // one key, ascending RecRefs
  run(4, true, 7000, 1, -1, true);       // one key, descending RecRefs
  run(1, false, 1, 2000, 1, false);      // deletes from the low end
  run(1, false, 8000, 3000, -1, false);  // deletes from the high end
  run(2, false, 1, 900, 2, false);       // every other one
  run(3, false, 1500, -1500, -3, true);
  run(4, true, 7001, 7700, 1, true);
  run(4, false, 1, 7700, 1, true);       // empties the tree
  run(1, false, 2001, 2999, 1, false);   // empties the tree
  run(1, true, 3000, 1, -1, false);      // refill, descending, from freed pages
  run(2, false, 2, 900, 2, false);
  run(2, true, 1, 300, 1, false);
  run(1, true, 1, 50, 1, false);         // all refused: present
  run(1, false, 8001, 8050, 1, false);   // all refused: absent
  return sc;
}

TEST_F(ReferenceModelTest, RandomMixedIndexesMatchByteForByte) {
  Coverage cov;
  // The last run is compared only at its end: thousands of calls with
  // pages evicted from the pool and read back, no close in between.
  for (auto [seed, interval] : {std::pair<uint32_t, size_t>{11u, 250}, {12u, 250}, {13u, 8000}}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const Scenario sc = Mixed(seed, interval);
    Check(sc.defs, sc.ops, sc.interval, &cov);
  }
  std::printf("%zu operations compared; %s\n", compared_, CoverageText(cov).c_str());
}

TEST_F(ReferenceModelTest, ManyEqualKeysWithDuplicatesMatchByteForByte) {
  Coverage cov;
  CheckSeeds({21u, 22u}, EqualKeys, &cov);
}

TEST_F(ReferenceModelTest, EveryPackedItemSizeMatchesByteForByte) {
  Coverage cov;
  CheckSeeds({31u, 32u}, ItemSizes, &cov);
  EXPECT_GT(cov.splits, 0);
  EXPECT_GT(cov.redistRight + cov.redistLeft, 0);
}

TEST_F(ReferenceModelTest, AscendingAndDescendingRunsMatchByteForByte) {
  Coverage cov;
  const Scenario sc = Ordered();
  Check(sc.defs, sc.ops, sc.interval, &cov);
  std::printf("%zu operations compared; %s\n", compared_, CoverageText(cov).c_str());
}

// Four levels take a quarter of a million entries: too long for every run
// (--gtest_also_run_disabled_tests runs it, a few seconds).
TEST_F(ReferenceModelTest, DISABLED_FourLevelsMatchByteForByte) {
  Scenario sc{{{1, true}, {11, false}}, {}, 50000};
  auto run = [&](uint16_t k, bool add, int from, int to, int step) {
    for (int n = from; step > 0 ? n <= to : n >= to; n += step)
      sc.ops.push_back({k, add, n, k == 1 ? std::string("k") : OrderedKey(n, 11)});
  };
  run(1, true, 1, 250000, 1);
  run(2, true, 30000, 1, -1);
  run(1, false, 250000, 1, -2);
  run(1, true, 250000, 1, -2);
  run(1, false, 1, 250000, 3);
  run(2, false, 1, 30000, 1);
  run(1, false, 2, 250000, 1);
  Coverage cov;
  Check(sc.defs, sc.ops, sc.interval, &cov);
  std::printf("%zu operations compared; %s\n", compared_, CoverageText(cov).c_str());
}

// The sequences above, run on the models alone, reach every path of the
// algorithms (so the comparisons above cover them all).
TEST(ReferenceModelCoverage, SequencesReachEveryPath) {
  std::vector<Scenario> all = {Mixed(11, 1), Mixed(12, 1), Mixed(13, 1), EqualKeys(21),
                               EqualKeys(22), Ordered()};
  Coverage cov;
  for (const Scenario& sc : all) {
    std::vector<Model> models;
    for (const KeyDef& d : sc.defs) models.emplace_back(d.length, d.dup, &cov);
    for (const Op& op : sc.ops) {
      Model& m = models[op.key - 1];
      if (op.add) m.Add(op.text, op.ref);
      else m.Delete(op.text, op.ref);
      cov.maxHeight = std::max(cov.maxHeight, m.Height());
    }
  }
  SCOPED_TRACE(CoverageText(cov));
  ExpectAllPaths(cov);
}

}  // namespace
}  // namespace btree_reference
