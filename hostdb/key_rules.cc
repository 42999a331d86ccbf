#include "hostdb/key_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "filer/filer.h"
#include "filer/repair.h"
#include "host/bytes.h"
#include "host/env.h"
#include "host/report_text.h"
#include "hostdb/file_db.h"
#include "hostdb/user_db.h"

namespace hostdb {

namespace {

using host::HexText;

// One index item: key number, key text, reference.
using Item = std::tuple<int, std::string, int32_t>;

// The keys of one live record.
void KeysOf(DbKind kind, const uint8_t* record, size_t length, int32_t reference,
            std::vector<Item>* items) {
  for (RecordKey& key : RecordKeys(kind, record, length)) {
    items->emplace_back(key.key, std::move(key.text), reference);
  }
}

// The check on an open database; false when it could not be completed.
bool CheckOpen(DbKind kind, FilerFile* f, std::vector<Item>* expected, std::vector<Item>* found,
               std::set<int32_t>* live, std::vector<std::string>* violations) {
  const int expected_keys = KeyLayoutOf(kind).key_count;
  const filer::DatabaseCounts counts = filer::CountsOf(f);
  if (counts.key_count != expected_keys) {
    violations->push_back("key rules not checked: the database has " +
                          std::to_string(counts.key_count) + " keys, not " +
                          std::to_string(expected_keys));
    return false;
  }
  const int32_t length = filer_record_length(f);
  const int32_t allocated = counts.allocated;
  std::vector<uint8_t> record(size_t(std::max<int32_t>(length, 0)));

  // The free chain; the engine check has found it sound, and it is walked
  // no further than the records handed out.
  std::set<int32_t> free_records;
  for (int32_t r = counts.first_free; r >= 1 && r <= allocated && !free_records.count(r);) {
    free_records.insert(r);
    filer_get_record(f, r, record.data());
    if (!filer_ok) break;
    r = host::GetI32(record.data());
  }

  for (int32_t r = 1; r <= allocated; ++r) {
    if (free_records.count(r)) continue;
    // A short record leaves nothing of the one before.
    std::fill(record.begin(), record.end(), 0);
    filer_get_record(f, r, record.data());
    if (kind == DbKind::kFiles) {
      // Continuations are no records of their own.
      if (filer_ok && host::GetU32(record.data()) != 0) continue;
      if (filer_ok) {
        filer_get_var_record_part(f, r, record.data(),
                                  uint16_t(std::min<size_t>(kFileFixedSize, record.size())));
      }
    }
    if (!filer_ok) {
      violations->push_back("record " + std::to_string(r) + " cannot be read (" +
                            filer::ErrorText() + ")");
      continue;
    }
    live->insert(r);
    KeysOf(kind, record.data(), record.size(), r, expected);
  }

  for (int16_t k = 1; k <= counts.key_count; ++k) {
    filer_clear_key(f, k);
    // The engine check has counted the items; the walk stops one past that.
    for (int32_t n = 0; n <= counts.items[k]; ++n) {
      int32_t reference = 0;
      std::string key;
      filer_next_key(f, k, &reference, &key);
      if (!filer_ok) break;
      found->emplace_back(k, key, reference);
    }
    if (!filer_ok && filer_error != filer::kErrEndOfIndex) {
      violations->push_back("key rules not checked: the walk of key " + std::to_string(k) +
                            " failed (" + filer::ErrorText() + ")");
      return false;
    }
  }
  return true;
}

uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
// Eight bytes of the text at a time (a key string is at most 30 bytes).
uint64_t Digest(int key, std::string_view text, int32_t reference) {
  uint64_t h = (uint64_t(uint32_t(reference)) << 16) ^ (uint64_t(key) << 8) ^ text.size();
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, p + at, 8);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
  }
  if (at < text.size()) {
    uint64_t word = 0;
    for (size_t j = 0; at + j < text.size(); ++j) word |= uint64_t(p[at + j]) << (8 * j);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
  }
  return Mix(h);
}

bool CheckKeyRulesExactly(DbKind kind, std::string_view database_name,
                          std::vector<std::string>* violations);

// The key rules compared at once: the files read whole, every live
// record's keys and every item of every key's tree summed up per key as a
// count and a sum of 64-bit digests of (key, text, reference). Equal sums
// and counts on every key: the rules hold. Anything unusual (a header that
// does not fit its file, a chain or a tree that cannot be followed) or a
// difference leaves the verdict to the item by item comparison below,
// which names every violation.
class FastKeyRules {
 public:
  // files: the data and index files as the engine's check read them, or
  // nullptr to read them here.
  FastKeyRules(DbKind kind, std::string_view name, const filer::CheckedFiles* files,
               std::function<void(const char*, int64_t, int64_t)> progress = {},
               const KeyRulesOptions& rules = {})
      : progress_(std::move(progress)),
        kind_(kind),
        layout_(KeyLayoutOf(kind)),
        names_(filer::DeriveNames(name)),
        dat_(files != nullptr ? files->data : own_dat_),
        ix_(files != nullptr ? files->index : own_ix_),
        expected_(rules.expected),
        keep_(rules.keep) {
    if (files == nullptr) loaded_ = Load(names_.data, &own_dat_) && Load(names_.index, &own_ix_);
  }

  bool Hold() {
    LiveKeys kept;
    if (keep_ != nullptr) *keep_ = LiveKeys();
    if (!loaded_ || !ReadHeaders()) return false;
    // A database whose open flag is set is left to the item by item
    // comparison (which reports that it cannot be opened); its keys are
    // still handed over when they match its trees: a node cut short after
    // its last change left them so.
    const bool open_flag = open_flag_ != 0;
    if (open_flag && (keep_ == nullptr || expected_ != nullptr)) return false;
    KeySums records(layout_.key_count), trees(layout_.key_count);
    if (!SumRecords(&records, keep_ != nullptr ? &kept : nullptr) ||
        !SumTrees(&trees, keep_ != nullptr && !kept.items.empty() ? &kept : nullptr)) {
      return false;
    }
    if (expected_ != nullptr) {
      return expected_->SameRecords(records) && expected_->SameItems(trees);
    }
    if (!records.SameItems(trees)) return false;
    if (keep_ != nullptr && !kept.items.empty()) {
      kept.sums = std::move(records);
      *keep_ = std::move(kept);
    }
    return !open_flag;
  }

 private:
  using Tree = filer::TreeImage;

  static bool Load(const std::string& name, std::vector<uint8_t>* out) {
    return filer::ReadNamedFile(name, out) == 0;
  }

  // The data header and the key headers, as a sound database has them.
  bool ReadHeaders() {
    filer::DataHeaderImage header;
    if (!filer::ReadDataHeaderImage(dat_, &header)) return false;
    d0_ = header.d;
    open_flag_ = header.open_flag;
    if (header.key_count != layout_.key_count || !header.sound) return false;
    length_ = d0_.section_length;
    return filer::ReadIndexImage(ix_, layout_.key_count, &index_);
  }

  const uint8_t* Record(int32_t r) const { return Records().Record(r); }
  filer::RecordImages Records() const { return {dat_.data(), length_}; }

  // The fixed part of live record r into fixed_ (with `copy`; else its
  // chain is only followed); false when its chain cannot be followed.
  bool Fixed(int32_t r, bool copy = true) {
    fixed_.clear();
    if (!layout_.var_records) {
      if (copy) fixed_.assign(Record(r), Record(r) + length_);
      return true;
    }
    const filer::RecordImages records = Records();
    bool head = true;
    size_t got = 0;
    for (int32_t at = r, sections = 0; got < layout_.fixed_size; ++sections) {
      const uint8_t* p = records.Record(at);
      const int32_t used = records.Used(at);
      const int32_t link = records.Trailer(at);
      const int32_t start = filer::RecordImages::PayloadStart(head);
      if (used < 0 || used > records.Capacity(head)) return false;
      const size_t take = std::min(size_t(used), layout_.fixed_size - got);
      if (copy) fixed_.insert(fixed_.end(), p + start, p + start + take);
      got += take;
      if (link == 0) break;
      if (link < 1 || link > d0_.allocated_count || sections > d0_.allocated_count) return false;
      at = link;
      head = false;
    }
    // A record shorter than its fixed part is the engine's read to judge.
    return got == layout_.fixed_size;
  }

  // The live records and, unless the sums are expected, their keys; with
  // `keep`, the keys' items too.
  bool SumRecords(KeySums* sums, LiveKeys* keep) {
    const int32_t allocated = d0_.allocated_count;
    std::vector<uint8_t> free_record(size_t(allocated) + 1, 0);
    for (int32_t r = d0_.first_free; r != -1;) {
      if (r < 1 || r > allocated || free_record[size_t(r)]) return false;
      free_record[size_t(r)] = 1;
      r = host::GetI32(Record(r));
    }
    if (keep != nullptr) {
      keep->items.resize(size_t(layout_.key_count));
      keep->repeats.resize(size_t(layout_.key_count));
      keep->live.reserve(size_t(allocated));
    }
    std::vector<RecordKey> keys;
    for (int32_t r = 1; r <= allocated; ++r) {
      if (progress_ && r % (1 << 14) == 0) progress_("checking the key rules", r, allocated);
      if (free_record[size_t(r)]) continue;
      if (layout_.var_records && host::GetU32(Record(r)) != 0) continue;
      if (!Fixed(r, expected_ == nullptr)) return false;
      if (expected_ != nullptr) {
        sums->AddRecord(r);
        continue;
      }
      RecordKeysInto(kind_, fixed_.data(), fixed_.size(), &keys);
      sums->AddRecordKeys(r, keys);
      if (keep == nullptr) continue;
      keep->live.push_back(r);
      for (size_t i = 0; i < keys.size(); ++i) {
        const RecordKey& key = keys[i];
        // A key longer than its index's is the repair's to refuse.
        if (key.text.size() > layout_.keys[key.key - 1].length) {
          keep->items.clear();
          keep = nullptr;
          break;
        }
        for (size_t j = 0; j < i; ++j) {
          if (keys[j].key == key.key && keys[j].text == key.text) {
            keep->repeats[size_t(key.key - 1)].push_back(filer::MakeIndexItem(key.text, r));
            break;
          }
        }
      }
    }
    return true;
  }

  // Every item of every tree, each page once, in key order; false on a
  // page that no sound tree holds. With `keep`, the items in that order, or
  // none when a key's items are not in ascending order or one is longer
  // than the key.
  bool SumTrees(KeySums* sums, LiveKeys* keep) {
    const int64_t pages = index_.Pages();
    const std::vector<Tree>& trees = index_.trees;
    for (size_t t = 0; t < trees.size(); ++t) {
      TreeWalk walk = {trees[t], int(t) + 1, std::min<int64_t>(pages, trees[t].d.allocated_count),
                       {},       sums,       nullptr};
      if (walk.bound < 0) return false;
      walk.seen.assign(size_t(walk.bound) + 1, 0);
      if (keep != nullptr) {
        walk.items = &keep->items[t];
        walk.items->clear();
        // As many as the header says, if the pages the file holds can.
        walk.items->reserve(
            size_t(std::clamp<int64_t>(walk.tree.d.key_count, 0, walk.bound * filer::kPageItems)));
      }
      if (walk.tree.d.root_page != 0 && !Walk(&walk, walk.tree.d.root_page, 1)) return false;
      if (walk.items != nullptr && !walk.usable) keep->items.clear();
      if (keep != nullptr && keep->items.empty()) keep = nullptr;
    }
    return true;
  }

  struct TreeWalk {
    const Tree& tree;
    int key;
    int64_t bound;
    std::vector<uint8_t> seen;
    KeySums* sums;
    std::vector<filer::IndexItem>* items;
    bool usable = true;  // the items are in ascending order and fit the key
  };

  bool Walk(TreeWalk* w, int32_t page, int depth) {
    if (page < 1 || page > w->bound || w->seen[size_t(page)] || depth > filer::kMaxDepth) {
      return false;
    }
    w->seen[size_t(page)] = 1;
    const Tree& tree = w->tree;
    const filer::PageImage p = {index_.Page(tree, page), tree.key_length};
    const int count = p.Count();
    if (!filer::PageCountFits(count, tree)) return false;
    const bool leaf = p.Leftmost() == 0;
    if (!leaf && !Walk(w, p.Leftmost(), depth + 1)) return false;
    for (int i = 0; i < count; ++i) {
      const int n = p.TextLength(i);
      if (n > tree.key_length) return false;
      const int32_t child = p.Child(i);
      if ((child == 0) != leaf) return false;
      const std::string_view text = p.Text(i);
      const int32_t reference = p.Reference(i);
      w->sums->AddItem(w->key, text, reference);
      if (w->items != nullptr) {
        // A text longer than the key's is none the new index can hold.
        if (size_t(n) > layout_.keys[w->key - 1].length) w->usable = false;
        if (!w->items->empty()) {
          w->usable = w->usable &&
                      filer::AfterInKeyOrder(w->items->back(), text, reference, tree.d.duplicates);
        }
        w->items->push_back(filer::MakeIndexItem(text, reference));
      }
      if (!leaf && !Walk(w, child, depth + 1)) return false;
    }
    return true;
  }

  std::function<void(const char*, int64_t, int64_t)> progress_;
  DbKind kind_;
  KeyLayout layout_;
  filer::DatabaseNames names_;
  std::vector<uint8_t> own_dat_;
  std::vector<uint8_t> own_ix_;
  const std::vector<uint8_t>& dat_;
  const std::vector<uint8_t>& ix_;
  bool loaded_ = true;
  KeyDescriptor d0_ = {};
  uint8_t open_flag_ = 0;
  int32_t length_ = 0;
  filer::IndexImage index_;
  std::vector<uint8_t> fixed_;
  const KeySums* expected_;
  LiveKeys* keep_;
};

}  // namespace

void KeySums::AddRecord(int32_t reference) {
  ++keys_[0].count;
  keys_[0].digest += Mix(uint64_t(uint32_t(reference)) ^ 0x5F1E5EC0DE5A1ull);
}

void KeySums::AddItem(int key, std::string_view text, int32_t reference) {
  Sum& sum = keys_[size_t(key)];
  ++sum.count;
  sum.digest += Digest(key, text, reference);
}

void KeySums::AddRecordKeys(int32_t reference, const std::vector<RecordKey>& keys) {
  AddRecord(reference);
  for (size_t i = 0; i < keys.size(); ++i) {
    // A text a record has twice in one key is one item.
    bool again = false;
    for (size_t j = 0; j < i && !again; ++j) {
      again = keys[j].key == keys[i].key && keys[j].text == keys[i].text;
    }
    if (!again) AddItem(keys[i].key, keys[i].text, reference);
  }
}

bool KeySums::SameItems(const KeySums& other) const {
  return keys_.size() == other.keys_.size() &&
         std::equal(keys_.begin() + 1, keys_.end(), other.keys_.begin() + 1);
}

bool KeySums::SameRecords(const KeySums& other) const {
  return !keys_.empty() && !other.keys_.empty() && keys_[0] == other.keys_[0];
}

KeyLayout KeyLayoutOf(DbKind kind) {
  if (kind == DbKind::kUsers) return {kUserKeyCount, kUserKeys, false, kUserFixedSize};
  return {kFileKeyCount, kFileKeys, true, kFileFixedSize};
}

namespace {

// Key `key` of text `text` as the n-th entry of *keys, into the entry's
// storage when there is one; an empty text gives none.
void PutKey(int16_t key, std::string text, size_t* n, std::vector<RecordKey>* keys) {
  if (text.empty()) return;
  if (*n < keys->size()) {
    (*keys)[*n].key = key;
    (*keys)[*n].text = std::move(text);
  } else {
    keys->push_back({key, std::move(text)});
  }
  ++*n;
}

}  // namespace

void RecordKeysInto(DbKind kind, const uint8_t* record, size_t length,
                    std::vector<RecordKey>* keys) {
  size_t n = 0;
  if (kind == DbKind::kUsers) {
    static const auto user = std::make_unique<UserRecord>();
    const size_t size = std::min(length, UserRecord::kSize);
    std::copy_n(record, size, user->data());
    std::fill(user->data() + size, user->data() + UserRecord::kSize, 0);
    for (int16_t i = 1; i <= kUserKeyCount; ++i) PutKey(i, UserKey(*user, i), &n, keys);
  } else {
    static const auto file = std::make_unique<FileRecord>();
    const size_t size = std::min(length, kFileFixedSize);
    std::copy_n(record, size, file->data());
    std::fill(file->data() + size, file->data() + kFileFixedSize, 0);
    for (int16_t i = 1; i <= 5; ++i) PutKey(i, FileKey(*file, i), &n, keys);
    for (int j = 1; j <= kKeywordCount; ++j) {
      PutKey(kFileKeywordKey, KeywordKey(file->KeywordView(j)), &n, keys);
    }
  }
  keys->resize(n);
}

std::vector<RecordKey> RecordKeys(DbKind kind, const uint8_t* record, size_t length) {
  std::vector<RecordKey> keys;
  RecordKeysInto(kind, record, length, &keys);
  return keys;
}

bool CheckKeyRules(DbKind kind, std::string_view database_name,
                   std::vector<std::string>* violations) {
  if (FastKeyRules(kind, database_name, nullptr).Hold()) return true;
  return CheckKeyRulesExactly(kind, database_name, violations);
}

namespace {

// The key rules item by item, through the engine: every violation named.
bool CheckKeyRulesExactly(DbKind kind, std::string_view database_name,
                          std::vector<std::string>* violations) {
  const bool was_ok = filer_ok;
  const int16_t was_error = filer_error;
  const size_t before = violations->size();
  filer::DatabaseNames names = filer::DeriveNames(database_name);
  FilerFile* f = nullptr;
  filer_open_file(&f, names.data, names.index, true);
  if (!filer_ok) {
    violations->push_back("key rules not checked: the database cannot be opened (" +
                          filer::ErrorText() + ")");
  } else {
    std::vector<Item> expected, found;
    std::set<int32_t> live;
    bool complete = CheckOpen(kind, f, &expected, &found, &live, violations);
    filer_close_file(&f);
    if (complete) {
      std::set<Item> expected_set(expected.begin(), expected.end());
      std::multiset<Item> found_set(found.begin(), found.end());
      for (const Item& item : expected_set) {
        const auto& [k, key, reference] = item;
        size_t n = found_set.count(item);
        if (n == 0) {
          violations->push_back("record " + std::to_string(reference) + " lacks key " +
                                std::to_string(k));
        } else if (n > 1) {
          violations->push_back("record " + std::to_string(reference) + " has key " +
                                std::to_string(k) + " more than once");
        }
      }
      for (auto it = found_set.begin(); it != found_set.end(); it = found_set.upper_bound(*it)) {
        const auto& [k, key, reference] = *it;
        if (expected_set.count(*it)) continue;
        std::string item = "key " + std::to_string(k) + " item " + HexText(key);
        if (!live.count(reference)) {
          violations->push_back(item + " points at record " + std::to_string(reference) +
                                ", which is not a live record");
        } else {
          violations->push_back(item + " of record " + std::to_string(reference) +
                                " is not a key of that record");
        }
      }
    }
  }
  filer_ok = was_ok;
  filer_error = was_error;
  return violations->size() == before;
}

}  // namespace

filer::CheckResult CheckDatabaseAndKeys(DbKind kind, std::string_view database_name,
                                        filer::CheckOptions options,
                                        std::vector<std::string>* violations,
                                        const KeyRulesOptions& rules) {
  if (KeyLayoutOf(kind).var_records) options.var_records = true;
  if (rules.keep != nullptr) *rules.keep = LiveKeys();
  options.also = [kind, database_name, progress = options.progress, &rules](
                     const filer::CheckedFiles& files, std::vector<std::string>* found) {
    if (progress) progress("checking the key rules", 0, 0);
    if (!FastKeyRules(kind, database_name, &files, progress, rules).Hold()) {
      if (progress) progress("checking the key rules item by item", 0, 0);
      CheckKeyRulesExactly(kind, database_name, found);
    }
  };
  return filer::CheckDatabase(database_name, options, violations);
}

}  // namespace hostdb
