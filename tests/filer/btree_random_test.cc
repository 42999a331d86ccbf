// Many random adds, deletes, finds and steps on keys of lengths 1, 9, 19 and
// 30, with and without duplicates, checked against a model after every
// result, walked in full at intervals, and closed, checked and reopened in
// between; with a ring of 8 buffers and with a large one.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filer/btree.h"
#include "filer/page_buffer.h"
#include "tests/filer/index_fixture.h"

namespace filer_test {
namespace {

// What a key holds: (key string, reference) in key order. std::string orders
// by unsigned bytes, shorter first, as the index does; references are
// positive, so their order is the sign of their difference.
struct ModelKey {
  uint8_t length;
  bool duplicates;
  std::set<std::pair<std::string, int32_t>> items;

  // The item with this key string (the smallest reference), or end().
  auto FindKey(const std::string& key) const {
    auto it = items.lower_bound({key, INT32_MIN});
    return it != items.end() && it->first == key ? it : items.end();
  }
};

constexpr int kRecords = 3000;  // data records 1..3000 are live
constexpr int kDeleted = 50;    // 3001..3050 are on the data free chain
constexpr int kSteps = 60000;   // per ring size
constexpr int kCheckEvery = 6000;
constexpr int kWalkEvery = 700;

class BtreeRandomTest : public IndexTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    Ring(GetParam());
    const std::vector<KeyKind> kinds = {{1, true},  {1, false},  {9, true},  {9, false},
                                        {19, true}, {19, false}, {30, true}, {30, false}};
    f_ = MakeDb(kinds);
    AddRecords(f_, kRecords + kDeleted);
    for (int r = kRecords + 1; r <= kRecords + kDeleted; ++r) filer_delete_record(f_, r);
    for (const KeyKind& s : kinds) model_.push_back({s.length, s.duplicates, {}});
  }

  int KeyNumber(const ModelKey& m) const { return int(&m - model_.data()) + 1; }

  // A key string: mostly of a few byte values (so that keys share prefixes
  // and no-duplicate keys collide), now and then longer than the key allows.
  std::string RandomKey(const ModelKey& m) {
    static const char kBytes[] = {'\0', 'A', 'B', '\x7F', '\x80', '\xE9', '\xFF'};
    int length = 1 + int(rng_() % (m.length + (rng_() % 40 == 0 ? 8u : 0u)));
    std::string key;
    for (int i = 0; i < length; ++i) {
      key += m.length == 1 ? char(rng_() % 256) : kBytes[rng_() % sizeof kBytes];
    }
    return key;
  }
  const std::pair<std::string, int32_t>* RandomItem(const ModelKey& m) {
    if (m.items.empty()) return nullptr;
    auto it = m.items.begin();
    std::advance(it, long(rng_() % m.items.size()));
    return &*it;
  }

  void Add(ModelKey& m) {
    const auto* existing = RandomItem(m);
    std::string key = existing != nullptr && rng_() % 3 == 0 ? existing->first : RandomKey(m);
    int32_t ref = 1 + int32_t(rng_() % kRecords);
    std::string cut = key.substr(0, 30);  // what the index stores
    int16_t expected = 0;
    if (cut.size() > m.length) {
      expected = 10125;
    } else if (m.duplicates ? m.items.count({cut, ref}) != 0 : m.FindKey(cut) != m.items.end()) {
      expected = 10230;
    }
    filer_add_key(f_, int16_t(KeyNumber(m)), ref, key);
    ASSERT_EQ(filer_error, expected) << "add to key " << KeyNumber(m);
    if (expected != 0) return;
    m.items.insert({cut, ref});
    if (rng_() % 10 == 0) {
      std::string next;
      filer_next_key(f_, int16_t(KeyNumber(m)), &ref, &next);
      ASSERT_EQ(filer_error, 10255);
    }
  }

  void Delete(ModelKey& m) {
    const auto* existing = RandomItem(m);
    std::string key = existing != nullptr && rng_() % 4 != 0 ? existing->first : RandomKey(m);
    int32_t ref =
        existing != nullptr && rng_() % 4 != 0 ? existing->second : 1 + int32_t(rng_() % kRecords);
    std::string cut = key.substr(0, 30);
    auto it = m.duplicates ? m.items.find({cut, ref}) : m.FindKey(cut);
    filer_delete_key(f_, int16_t(KeyNumber(m)), ref, key);
    ASSERT_EQ(filer_error, it == m.items.end() ? 10220 : 0) << "delete from key " << KeyNumber(m);
    if (it != m.items.end()) m.items.erase(it);
  }

  // Find, then one step on: the item found and its successor.
  void Find(ModelKey& m) {
    const auto* existing = RandomItem(m);
    std::string key = existing != nullptr && rng_() % 3 != 0 ? existing->first : RandomKey(m);
    auto it = m.FindKey(key.substr(0, 30));
    int32_t ref = -1;
    filer_find_key(f_, int16_t(KeyNumber(m)), &ref, key);
    if (it == m.items.end()) {
      ASSERT_EQ(filer_error, 10200);
      return;
    }
    ASSERT_EQ(filer_error, 0);
    ASSERT_EQ(ref, it->second);
    max_depth_ = std::max(max_depth_, int(f_->keys[KeyNumber(m)].path_depth));
    std::string next;
    filer_next_key(f_, int16_t(KeyNumber(m)), &ref, &next);
    if (++it == m.items.end()) {
      ASSERT_EQ(filer_error, 10250);
    } else {
      ASSERT_EQ(filer_error, 0);
      ASSERT_EQ(std::make_pair(next, ref), *it);
    }
  }

  void ExpectWalk(const ModelKey& m) {
    std::vector<std::pair<std::string, int32_t>> expected(m.items.begin(), m.items.end());
    std::vector<std::pair<std::string, int32_t>> walked;
    for (const auto& [ref, key] : Walk(f_, KeyNumber(m))) walked.emplace_back(key, ref);
    ASSERT_TRUE(walked == expected) << "walk of key " << KeyNumber(m) << ": " << walked.size()
                                    << " items, " << expected.size() << " expected";
  }

  void CloseCheckReopen() {
    Close(&f_);
    ExpectClean();
    f_ = Open();
    for (const ModelKey& m : model_) {
      ASSERT_EQ(f_->keys[KeyNumber(m)].key_count, int32_t(m.items.size()));
    }
  }

  FilerFile* f_ = nullptr;
  std::vector<ModelKey> model_;
  std::mt19937 rng_{20240611};
  int max_depth_ = 0;
};

TEST_P(BtreeRandomTest, AgreesWithTheModel) {
  for (int step = 1; step <= kSteps; ++step) {
    // Key 1 (length 1, duplicates) gets half of the steps so its tree grows
    // to three levels; the first half of the run grows, the second shrinks.
    ModelKey& m = rng_() % 2 == 0 ? model_[0] : model_[1 + rng_() % 7];
    bool growing = step <= kSteps / 2;
    unsigned dice = rng_() % 100;
    if (dice < (growing ? 65u : 25u)) {
      Add(m);
    } else if (dice < 85) {
      Delete(m);
    } else {
      Find(m);
    }
    if (HasFatalFailure()) return;
    if (step % 50 == 0) {
      ASSERT_TRUE(filer::TEST_PageIndexMatchesRing()) << "step " << step;
    }
    if (step % kWalkEvery == 0) ExpectWalk(model_[rng_() % model_.size()]);
    if (step % kCheckEvery == 0) CloseCheckReopen();
    if (HasFatalFailure()) return;
  }
  for (const ModelKey& m : model_) {
    ExpectWalk(m);
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(max_depth_, 3);
  CloseCheckReopen();
  // Empty every key: the trees give back their pages.
  for (ModelKey& m : model_) {
    while (!m.items.empty()) {
      auto item = *m.items.begin();
      DeleteKey(f_, KeyNumber(m), item.second, item.first);
      if (HasFatalFailure()) return;
      m.items.erase(m.items.begin());
    }
    EXPECT_EQ(f_->keys[KeyNumber(m)].root_page, 0);
    EXPECT_EQ(f_->keys[KeyNumber(m)].free_count, f_->keys[KeyNumber(m)].allocated_count);
  }
  CloseCheckReopen();
  Close(&f_);
}

INSTANTIATE_TEST_SUITE_P(Rings, BtreeRandomTest, ::testing::Values(8, 300));

}  // namespace
}  // namespace filer_test
