// Random adds, deletes, finds and walks against an ordered in-memory model,
// on keys of length 1, 11 and 30, with and without duplicates; the
// structural checker runs after every batch.
#include <map>
#include <random>
#include <set>

#include "engine/btree/btree_fixture.h"

namespace btree_test {
namespace {

using engine::KeyString;
using engine::RecRef;
using Entry = std::pair<std::string, RecRef>;

class Model {
 public:
  explicit Model(bool dup) : dup_(dup) {}
  bool Has(const std::string& k, RecRef r) const {
    if (dup_) return set_.count({k, r}) > 0;
    auto it = set_.lower_bound({k, INT32_MIN});
    return it != set_.end() && it->first == k;
  }
  void Add(const std::string& k, RecRef r) { set_.insert({k, r}); }
  void Remove(const std::string& k, RecRef r) {
    if (dup_) {
      set_.erase({k, r});
    } else {
      auto it = set_.lower_bound({k, INT32_MIN});
      set_.erase(it);
    }
  }
  // First entry not below (k, r) in the index's order.
  std::set<Entry>::const_iterator LowerBound(const std::string& k, RecRef r) const {
    return set_.lower_bound({k, dup_ ? r : INT32_MIN});
  }
  const std::set<Entry>& all() const { return set_; }
  size_t size() const { return set_.size(); }

 private:
  bool dup_;
  std::set<Entry> set_;  // without duplicates one RecRef per key
};

struct Config {
  uint8_t length;
  bool dup;
  int alphabet;  // distinct bytes per key position
  int refs;      // distinct RecRefs
  int levels;    // the least tree height the run must reach
};

class RandomTest : public BtreeTest, public testing::WithParamInterface<Config> {};

TEST_P(RandomTest, MatchesAnOrderedModel) {
  const Config c = GetParam();
  const uint32_t seed = 20240611u + c.length * 2u + (c.dup ? 1u : 0u);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  Make({{c.length, c.dup}});
  Model model(c.dup);
  auto randomKey = [&]() {
    int len = 1 + static_cast<int>(rng() % c.length);
    std::string k;
    for (int i = 0; i < len; ++i) k.push_back(static_cast<char>('0' + rng() % c.alphabet));
    return k;
  };
  auto randomRef = [&]() { return static_cast<RecRef>(1 + rng() % c.refs); };
  const int batches = 40, perBatch = 400;
  size_t peak = 0;
  int height = 0;
  for (int batch = 0; batch < batches; ++batch) {
    // Grow for the first half, shrink for the second.
    const unsigned addShare = batch < batches / 2 ? 75 : 25;
    for (int op = 0; op < perBatch; ++op) {
      unsigned roll = rng() % 100;
      if (roll < addShare) {
        std::string k = randomKey();
        RecRef r = randomRef();
        bool had = model.Has(k, r);
        engine::KeyAdd(fb_, 1, r, KeyString(k));
        ASSERT_EQ(EngineError, had ? 10230 : 0) << "add " << k << "," << r;
        if (!had) model.Add(k, r);
      } else if (roll < 90) {
        std::string k;
        RecRef r;
        if (model.size() > 0 && rng() % 4 != 0) {
          auto it = model.all().begin();
          std::advance(it, rng() % model.size());
          k = it->first;
          r = c.dup ? it->second : randomRef();
        } else {
          k = randomKey();
          r = randomRef();
        }
        bool had = model.Has(k, r);
        engine::KeyDelete(fb_, 1, r, KeyString(k));
        ASSERT_EQ(EngineError, had ? 0 : 10220) << "delete " << k << "," << r;
        if (had) model.Remove(k, r);
      } else if (roll < 95) {
        std::string k = randomKey();
        RecRef ref = -1;
        engine::KeyFind(fb_, 1, ref, KeyString(k));
        auto it = model.LowerBound(k, INT32_MIN);
        bool present = it != model.all().end() && it->first == k;
        ASSERT_EQ(EngineError, present ? 0 : 10200) << "find " << k;
        if (present) {
          ASSERT_EQ(ref, it->second);
        }
      } else {
        // KeySearch, then a few steps forward or backward.
        std::string k = randomKey();
        KeyString key(k);
        RecRef ref = 0;
        engine::KeySearch(fb_, 1, ref, key);
        auto it = model.LowerBound(k, INT32_MIN);
        if (it == model.all().end()) {
          ASSERT_EQ(EngineError, 10210);
          continue;
        }
        ASSERT_EQ(EngineError, 0);
        ASSERT_EQ(key.str(), it->first);
        ASSERT_EQ(ref, it->second);
        bool forward = rng() % 2 == 0;
        for (int s = 0; s < 12; ++s) {
          if (forward) {
            engine::KeyNext(fb_, 1, ref, key);
            ++it;
            if (it == model.all().end()) {
              ASSERT_EQ(EngineError, 10250);
              break;
            }
          } else {
            engine::KeyPrev(fb_, 1, ref, key);
            if (it == model.all().begin()) {
              ASSERT_EQ(EngineError, 10260);
              break;
            }
            --it;
          }
          ASSERT_EQ(EngineError, 0);
          ASSERT_EQ(key.str(), it->first);
          ASSERT_EQ(ref, it->second);
        }
      }
    }
    SCOPED_TRACE(testing::Message() << "batch " << batch);
    if (model.size() > peak) {
      peak = model.size();
      height = 0;
      for (int32_t p = Info().rootPage; p != 0 && height < 9; p = P(p).left) ++height;
    }
    ASSERT_EQ(Info().entryCount, static_cast<int32_t>(model.size()));
    ExpectSound();
    if (HasFailure()) return;
    if (batch % 10 == 9) {
      // The whole index in order, and again after a close and open.
      Reopen();
      RecRef ref = 0;
      KeyString key;
      for (const Entry& e : model.all()) {
        engine::KeyNext(fb_, 1, ref, key);
        ASSERT_EQ(EngineError, 0);
        ASSERT_EQ(key.str(), e.first);
        ASSERT_EQ(ref, e.second);
      }
      engine::KeyNext(fb_, 1, ref, key);
      ASSERT_EQ(EngineError, 10250);
    }
  }
  EXPECT_GE(height, c.levels) << "peak " << peak << " entries";
  EXPECT_EQ(model.size(), 0u + static_cast<size_t>(Info().entryCount));
}

INSTANTIATE_TEST_SUITE_P(Keys, RandomTest,
                         testing::Values(Config{1, false, 200, 1000, 2},
                                         Config{1, true, 40, 200, 3},
                                         Config{11, false, 10, 1000, 3},
                                         Config{11, true, 3, 4, 3},
                                         Config{30, false, 4, 1000, 3},
                                         Config{30, true, 2, 4, 3}),
                         [](const testing::TestParamInfo<Config>& i) {
                           return "L" + std::to_string(i.param.length) +
                                  (i.param.dup ? "Duplicates" : "Unique");
                         });

}  // namespace
}  // namespace btree_test
