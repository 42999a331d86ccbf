// Set-up of the index tests: a page ring of a chosen size, databases with
// chosen keys, and readers of pages and key headers in the index file.
#ifndef KELVOS_TESTS_FILER_INDEX_FIXTURE_H_
#define KELVOS_TESTS_FILER_INDEX_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "filer/btree.h"
#include "filer/check.h"
#include "filer/page_buffer.h"
#include "tests/filer/filer_fixture.h"
#include "tests/support/db_check.h"
#include "tests/support/filer_ok.h"

namespace filer_test {

// A key of a new database: length and whether duplicates are allowed.
struct KeyKind {
  uint8_t length;
  bool duplicates;
};

// The four-digit key string of a number, e.g. "0320".
inline std::string K(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", n);
  return text;
}

// One item of an expected page.
struct ExpectedItem {
  int32_t reference;
  int32_t right_child;
  std::string key;
};

// Items of keys from..to step `step`, each with its number as reference.
inline std::vector<ExpectedItem> Keys(int from, int to, int step = 10) {
  std::vector<ExpectedItem> items;
  for (int n = from; n <= to; n += step) items.push_back({n, 0, K(n)});
  return items;
}
inline std::vector<ExpectedItem> Join(std::initializer_list<std::vector<ExpectedItem>> parts) {
  std::vector<ExpectedItem> items;
  for (const auto& part : parts) items.insert(items.end(), part.begin(), part.end());
  return items;
}

// A page's bytes as they must stand on disk: the used part only.
inline std::string PageBytes(int key_length, int32_t leftmost,
                             const std::vector<ExpectedItem>& items) {
  std::string bytes(6 + items.size() * size_t(key_length + 9), '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  host::PutI16(p, int16_t(items.size()));
  host::PutI32(p + 2, leftmost);
  for (size_t i = 0; i < items.size(); ++i) {
    uint8_t* item = p + 6 + i * size_t(key_length + 9);
    host::PutI32(item, items[i].reference);
    host::PutI32(item + 4, items[i].right_child);
    item[8] = uint8_t(items[i].key.size());
    for (size_t j = 0; j < items[i].key.size(); ++j) item[9 + j] = uint8_t(items[i].key[j]);
  }
  return bytes;
}

// A key header's 26 bytes.
inline std::string KeyHeaderBytes(int32_t first_free, int32_t free_count, int32_t allocated,
                                  int key_length, int32_t root, bool duplicates,
                                  int32_t key_count) {
  std::string bytes(26, '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  host::PutI32(p, first_free);
  host::PutI32(p + 4, free_count);
  host::PutI32(p + 8, allocated);
  host::PutI32(p + 12, 6 + 62 * (key_length + 9));
  host::PutI32(p + 16, root);
  p[20] = duplicates ? 1 : 0;
  host::PutI32(p + 22, key_count);
  return bytes;
}

class IndexTest : public FilerTest {
 protected:
  void SetUp() override { Ring(64); }

  // Data records 1..n, so that references up to n name live records.
  void AddRecords(FilerFile* f, int n) {
    std::vector<uint8_t> record(size_t(filer_record_length(f)), 0);
    for (int i = 1; i <= n; ++i) ASSERT_EQ(Add(f, record), i);
  }

  // A ring of exactly n buffers (the reserve leaves the rest of the heap).
  void Ring(int n) {
    filer_release_page_buffer();
    int32_t reserve = int32_t(host::HeapTotalFree() - size_t(n) * sizeof(PageBuffer));
    ASSERT_EQ(filer_init_page_buffer(reserve), n);
  }

  FilerFile* MakeDb(const std::vector<KeyKind>& keys, int32_t record_length = 21) {
    KeyDefinition defs[10] = {};
    key_lengths_.clear();
    for (size_t i = 0; i < keys.size(); ++i) {
      defs[i] = {keys[i].length, uint8_t(keys[i].duplicates ? 1 : 0)};
      key_lengths_.push_back(keys[i].length);
    }
    FilerFile* f = nullptr;
    filer_make_file(&f, Db(), record_length, int16_t(keys.size()), defs);
    EXPECT_TRUE(filer_ok) << filer_error;
    return f;
  }

  // The index record length and key k's section offset of the database made.
  int32_t RecordLength() const {
    int32_t r = 0;
    for (uint8_t n : key_lengths_) r += 6 + 62 * (n + 9);
    return r;
  }
  int32_t SectionOffset(int k) const {
    int32_t offset = 0;
    for (int i = 1; i < k; ++i) offset += 6 + 62 * (key_lengths_[size_t(i - 1)] + 9);
    return offset;
  }
  // Page p of key k as it stands in the index file: the used part by its own
  // item count.
  std::string DiskPage(const std::string& ix, int k, int32_t p) const {
    size_t at = size_t(p) * size_t(RecordLength()) + size_t(SectionOffset(k));
    if (at + 6 > ix.size()) return "<beyond the end>";
    int count = host::GetI16(reinterpret_cast<const uint8_t*>(ix.data()) + at);
    if (count < 0 || count > 62) return "<count " + std::to_string(count) + ">";
    return ix.substr(at, 6 + size_t(count) * (key_lengths_[size_t(k - 1)] + 9u));
  }
  std::string DiskKeyHeader(const std::string& ix, int k) const {
    return ix.substr(size_t(SectionOffset(k)), 26);
  }
  // Key k's header and the used parts of the pages of its tree as they stand
  // on disk, in page-number order (the rest of a section depends on when its
  // page was written).
  std::string DiskTree(const std::string& ix, int k) const {
    std::map<int32_t, std::string> pages;
    std::vector<int32_t> todo = {I32(ix, size_t(SectionOffset(k)) + 16)};
    while (!todo.empty()) {
      int32_t p = todo.back();
      todo.pop_back();
      if (p == 0 || pages.count(p) != 0) continue;
      std::string page = DiskPage(ix, k, p);
      pages[p] = page;
      if (page.size() < 6) continue;
      todo.push_back(I32(page, 2));
      for (size_t at = 6; at + 8 <= page.size(); at += key_lengths_[size_t(k - 1)] + 9u) {
        todo.push_back(I32(page, at + 4));
      }
    }
    std::string tree = DiskKeyHeader(ix, k);
    for (const auto& [p, page] : pages) tree += "|" + std::to_string(p) + ":" + page;
    return tree;
  }

  void AddKey(FilerFile* f, int k, int32_t ref, const std::string& key) {
    filer_add_key(f, int16_t(k), ref, key);
    ASSERT_TRUE(filer_ok) << "add " << key << " ref " << ref << ": " << filer_error;
  }
  void DeleteKey(FilerFile* f, int k, int32_t ref, const std::string& key) {
    filer_delete_key(f, int16_t(k), ref, key);
    ASSERT_TRUE(filer_ok) << "delete " << key << " ref " << ref << ": " << filer_error;
  }
  // Adds the four-digit keys from..to step `step`, each with its number as
  // reference.
  void AddRun(FilerFile* f, int k, int from, int to, int step = 10) {
    for (int n = from; n <= to; n += step) AddKey(f, k, n, K(n));
  }
  void DeleteRun(FilerFile* f, int k, int from, int to, int step = 10) {
    for (int n = from; n <= to; n += step) DeleteKey(f, k, n, K(n));
  }

  // Every (reference, key) of key k in key order, walked with next key.
  std::vector<std::pair<int32_t, std::string>> Walk(FilerFile* f, int k) {
    std::vector<std::pair<int32_t, std::string>> items;
    filer_clear_key(f, int16_t(k));
    EXPECT_FILER_OK();
    for (;;) {
      int32_t ref = 0;
      std::string key;
      filer_next_key(f, int16_t(k), &ref, &key);
      if (!filer_ok) {
        EXPECT_EQ(filer_error, 10250);
        break;
      }
      items.emplace_back(ref, key);
    }
    return items;
  }

  // The integrity check of the database's files, expected clean.
  void ExpectClean() { kelvos_test::ExpectSoundDatabase(Db()); }

  std::vector<uint8_t> key_lengths_;
};

}  // namespace filer_test

#endif  // KELVOS_TESTS_FILER_INDEX_FIXTURE_H_
