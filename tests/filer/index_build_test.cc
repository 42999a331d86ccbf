// The index built at once: for item counts at and around every boundary of
// a level (one page, two leaves, two levels, three levels) the index file
// passes the check and is an index the engine's own operations work on:
// every item found, the walk in key order, then keys added and deleted
// through the page ring with the check still clean.
#include "filer/index_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/filer/index_fixture.h"

namespace filer_test {
namespace {

class IndexBuildTest : public IndexTest {};

TEST_F(IndexBuildTest, EveryLevelBoundaryGivesATreeTheEngineWorksOn) {
  // 62 items fill a root; 63 need two leaves; 62 * 63 + 62 = 3968 items fill
  // two levels; beyond, three.
  for (int n : {0, 1, 62, 63, 64, 65, 126, 127, 3968, 3969, 4100}) {
    SCOPED_TRACE(std::to_string(n) + " items");
    // Key 1 unique of 4 bytes, key 2 with duplicates of 2 bytes (each
    // record's item of key 2 shares its text with nine others).
    FilerFile* f = MakeDb({{4, false}, {2, true}});
    AddRecords(f, n + 10);
    Close(&f);
    std::vector<std::vector<filer::IndexItem>> items(2);
    for (int r = n; r >= 1; --r) {  // out of order: the sort puts them right
      items[0].push_back(filer::MakeIndexItem(K(r), r));
      items[1].push_back(filer::MakeIndexItem(K(r / 10).substr(2), r));
    }
    std::vector<filer::IndexItem> left_out;
    filer::SortIndexItems(&items[0], false, &left_out);
    filer::SortIndexItems(&items[1], true, &left_out);
    ASSERT_TRUE(left_out.empty());
    const KeyDefinition keys[2] = {{4, 0}, {2, 1}};
    const std::vector<uint8_t> ix = filer::BuildIndexFile(2, keys, items);
    dir_.Write("DB.IX", std::string(ix.begin(), ix.end()));
    // The depth of key 1's tree, down its leftmost children.
    int depth = 0;
    for (int32_t page = host::GetI32(ix.data() + 16); page != 0; ++depth) {
      page = host::GetI32(ix.data() + size_t(page) * size_t(RecordLength()) + 2);
    }
    EXPECT_EQ(depth, n == 0 ? 0 : n <= 62 ? 1 : n <= 3968 ? 2 : 3);
    std::vector<std::string> violations;
    EXPECT_TRUE(filer::CheckDatabase(Db(), &violations, 0));
    for (const std::string& v : violations) ADD_FAILURE() << v;

    f = Open();
    ASSERT_EQ(f->keys[1].key_count, n);
    for (int r = 1; r <= n; ++r) {
      int32_t found = 0;
      filer_find_key(f, 1, &found, K(r));
      ASSERT_TRUE(filer_ok) << r;
      ASSERT_EQ(found, r);
    }
    filer_clear_key(f, 2);
    std::string previous;
    int32_t previous_reference = 0;
    for (int i = 0; i < n; ++i) {
      int32_t reference = 0;
      std::string key;
      filer_next_key(f, 2, &reference, &key);
      ASSERT_TRUE(filer_ok) << i;
      ASSERT_TRUE(i == 0 ||
                  filer::CompareKeys(key, reference, previous, previous_reference, true) > 0);
      previous = key;
      previous_reference = reference;
    }
    // The engine adds and deletes in the built tree as in its own.
    for (int r = n + 1; r <= n + 10; ++r) filer_add_key(f, 1, r, K(r));
    for (int r = 1; r <= n; r += 3) filer_delete_key(f, 1, r, K(r));
    ASSERT_TRUE(filer_ok) << filer_error;
    Close(&f);
    violations.clear();
    EXPECT_TRUE(filer::CheckDatabase(Db(), &violations, 0));
    for (const std::string& v : violations) ADD_FAILURE() << v;
  }
}

// Equal neighbours are taken out once sorted: a unique key keeps the lowest
// reference of a text, a key with duplicates keeps one of each (text,
// reference).
TEST_F(IndexBuildTest, SortTakesOutEqualItems) {
  std::vector<filer::IndexItem> unique = {
      filer::MakeIndexItem("B", 7), filer::MakeIndexItem("A", 9), filer::MakeIndexItem("B", 3),
      filer::MakeIndexItem("AB", 1), filer::MakeIndexItem("B", 5)};
  std::vector<filer::IndexItem> left_out;
  filer::SortIndexItems(&unique, false, &left_out);
  std::vector<std::pair<std::string, int32_t>> got;
  for (const auto& item : unique) got.emplace_back(item.Text(), item.reference);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int32_t>>{{"A", 9}, {"AB", 1}, {"B", 3}}));
  ASSERT_EQ(left_out.size(), 2u);
  EXPECT_EQ(left_out[0].reference, 5);
  EXPECT_EQ(left_out[1].reference, 7);

  std::vector<filer::IndexItem> duplicates = {
      filer::MakeIndexItem("K", 4), filer::MakeIndexItem("K", 2), filer::MakeIndexItem("K", 4)};
  left_out.clear();
  filer::SortIndexItems(&duplicates, true, &left_out);
  ASSERT_EQ(duplicates.size(), 2u);
  EXPECT_EQ(duplicates[0].reference, 2);
  EXPECT_EQ(duplicates[1].reference, 4);
  ASSERT_EQ(left_out.size(), 1u);
  EXPECT_EQ(left_out[0].reference, 4);
}

}  // namespace
}  // namespace filer_test
