// Keys: the key order, duplicates, positions and errors, and the trees on
// disk after splits, redistributions, borrows and merges, worked out by hand
// and compared byte for byte with the index file.
#include "filer/btree.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/filer/index_fixture.h"
#include "tests/support/filer_ok.h"

namespace filer_test {
namespace {

using Items = std::vector<std::pair<int32_t, std::string>>;

class BtreeTest : public IndexTest {};

TEST_F(BtreeTest, KeyOrderIsUnsignedBytesShorterFirst) {
  FilerFile* f = MakeDb({{5, false}});
  const std::vector<std::string> sorted = {
      std::string("\0", 1),       "AB",  "ABC", "AC", "Z", "Z\x01", "\xE9",
      std::string("\xE9\0\0", 3), "\xFF"};
  for (size_t i : {4u, 2u, 7u, 0u, 6u, 1u, 8u, 3u, 5u}) AddKey(f, 1, int32_t(i + 1), sorted[i]);
  Items walked = Walk(f, 1);
  ASSERT_EQ(walked.size(), sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_EQ(walked[i], std::make_pair(int32_t(i + 1), sorted[i])) << i;
  }
  Close(&f);
}

TEST_F(BtreeTest, DuplicatesAreOrderedByReference) {
  FilerFile* f = MakeDb({{5, true}});
  AddKey(f, 1, 7, "X");
  AddKey(f, 1, 3, "X");
  AddKey(f, 1, 9, "X");
  AddKey(f, 1, 1, "W");
  AddKey(f, 1, 2, "Y");
  EXPECT_EQ(Walk(f, 1), (Items{{1, "W"}, {3, "X"}, {7, "X"}, {9, "X"}, {2, "Y"}}));
  int32_t ref = -1;
  filer_find_key(f, 1, &ref, "X");
  EXPECT_FILER_OK();
  EXPECT_EQ(ref, 3);
  // The same (key, reference) twice, and a reference that is not there.
  filer_add_key(f, 1, 7, "X");
  EXPECT_EQ(filer_error, 10230);
  filer_delete_key(f, 1, 5, "X");
  EXPECT_FALSE(filer_ok);
  EXPECT_EQ(filer_error, 10220);
  DeleteKey(f, 1, 3, "X");
  filer_find_key(f, 1, &ref, "X");
  EXPECT_EQ(ref, 7);
  // A key that sorts between present ones, and one after all of them.
  filer_find_key(f, 1, &ref, "XA");
  EXPECT_EQ(filer_error, 10200);
  EXPECT_EQ(ref, 0);
  filer_find_key(f, 1, &ref, "Z");
  EXPECT_EQ(filer_error, 10200);
  Close(&f);
}

TEST_F(BtreeTest, WithoutDuplicatesTheKeyAloneCounts) {
  FilerFile* f = MakeDb({{5, false}});
  AddKey(f, 1, 7, "X");
  filer_add_key(f, 1, 3, "X");
  EXPECT_FALSE(filer_ok);
  EXPECT_EQ(filer_error, 10230);
  int32_t ref = 0;
  filer_find_key(f, 1, &ref, "X");
  EXPECT_FILER_OK();
  EXPECT_EQ(ref, 7);
  EXPECT_EQ(f->keys[1].key_count, 1);
  DeleteKey(f, 1, 99, "X");
  EXPECT_EQ(Walk(f, 1), Items{});
  EXPECT_EQ(f->keys[1].root_page, 0);
  Close(&f);
}

TEST_F(BtreeTest, NextKeyEndsThenStartsAgainAndNeedsAValidPosition) {
  FilerFile* f = MakeDb({{5, false}});
  int32_t ref = 0;
  std::string key;
  filer_clear_key(f, 1);
  filer_next_key(f, 1, &ref, &key);
  EXPECT_EQ(filer_error, 10250);  // empty tree
  AddRun(f, 1, 10, 30);
  filer_next_key(f, 1, &ref, &key);
  EXPECT_EQ(filer_error, 10255);  // right after an add
  int32_t found = 0;
  filer_find_key(f, 1, &found, K(30));
  filer_next_key(f, 1, &ref, &key);
  EXPECT_EQ(filer_error, 10250);
  filer_next_key(f, 1, &ref, &key);
  EXPECT_FILER_OK();
  EXPECT_EQ(key, K(10));
  // A failed find leaves the position at the greatest smaller key.
  filer_find_key(f, 1, &found, K(15));
  EXPECT_EQ(filer_error, 10200);
  filer_next_key(f, 1, &ref, &key);
  EXPECT_EQ(key, K(20));
  DeleteKey(f, 1, 0, K(20));
  filer_next_key(f, 1, &ref, &key);
  EXPECT_EQ(filer_error, 10255);  // right after a delete
  Close(&f);
  f = Open();
  filer_next_key(f, 1, &ref, &key);
  EXPECT_EQ(filer_error, 10255);  // after open
  Close(&f);
}

// The step's hint for the walk's prefetch: the reference it names is the
// one the next step delivers, within a leaf; at a leaf's end it names none.
TEST_F(BtreeTest, StepNamesTheFollowingItemOfItsLeaf) {
  FilerFile* f = MakeDb({{5, false}});
  constexpr int kKeys = 400;  // leaves of up to 62 items under a root
  AddRecords(f, kKeys);
  // In a scattered order (401 is prime), so the leaves are not all full.
  for (int n = 1; n <= kKeys; ++n) AddKey(f, 1, n, K(n * 37 % 401));
  filer_clear_key(f, 1);
  int32_t ref = 0, following = 0, named = 0;
  std::string key;
  int steps = 0, hints = 0;
  while (filer::NextKey(f, 1, &ref, &key, &following) == 0) {
    ++steps;
    if (named != 0) {
      EXPECT_EQ(ref, named) << "step " << steps;
    }
    named = following;
    if (following != 0) ++hints;
  }
  EXPECT_EQ(steps, kKeys);
  EXPECT_GT(hints, kKeys * 3 / 4) << "most steps have a neighbour in their leaf";
  EXPECT_LT(hints, kKeys) << "the leaves' last items have none";
  EXPECT_EQ(named, 0) << "the last item names nothing";
  Close(&f);
}

TEST_F(BtreeTest, KeyLengthsAndKeyNumbers) {
  FilerFile* f = MakeDb({{5, false}, {30, false}});
  int32_t ref = 0;
  std::string key;
  filer_find_key(f, 1, &ref, "ABCDEF");
  EXPECT_EQ(filer_error, 10200);
  filer_add_key(f, 1, 1, "ABCDEF");
  EXPECT_EQ(filer_error, 10125);
  EXPECT_EQ(f->keys[1].key_count, 0);
  // Key strings are cut to 30 bytes before anything else.
  const std::string long_key(35, 'L');
  AddKey(f, 2, 4, long_key);
  filer_find_key(f, 2, &ref, long_key.substr(0, 30));
  EXPECT_EQ(ref, 4);
  filer_find_key(f, 2, &ref, long_key + "X");
  EXPECT_EQ(ref, 4);

  for (int16_t k : {int16_t(0), int16_t(3), int16_t(-1)}) {
    filer_find_key(f, k, &ref, "A");
    EXPECT_EQ(filer_error, 10174) << k;
    filer_next_key(f, k, &ref, &key);
    EXPECT_EQ(filer_error, 10172) << k;
    filer_clear_key(f, k);
    EXPECT_EQ(filer_error, 10171) << k;
    filer_add_key(f, k, 1, "A");
    EXPECT_EQ(filer_error, 10178) << k;
    filer_delete_key(f, k, 1, "A");
    EXPECT_EQ(filer_error, 10179) << k;
  }
  Close(&f);
}

TEST_F(BtreeTest, KeysSurviveCloseAndReopen) {
  FilerFile* f = MakeDb({{9, true}, {1, false}});
  AddRecords(f, 400);
  for (int n = 1; n <= 400; ++n) {
    AddKey(f, 1, n, K(n % 37));
    if (n <= 200) AddKey(f, 2, n, std::string(1, char(n % 200)));
    if (HasFailure()) return;
  }
  Close(&f);
  ExpectClean();
  f = Open();
  Items walked = Walk(f, 1);
  ASSERT_EQ(walked.size(), 400u);
  for (size_t i = 1; i < walked.size(); ++i) {
    EXPECT_LT(std::make_pair(walked[i - 1].second, walked[i - 1].first),
              std::make_pair(walked[i].second, walked[i].first));
  }
  EXPECT_EQ(Walk(f, 2).size(), 200u);
  for (int n = 1; n <= 400; n += 2) DeleteKey(f, 1, n, K(n % 37));
  Close(&f);
  ExpectClean();
  f = Open();
  EXPECT_EQ(Walk(f, 1).size(), 200u);
  EXPECT_EQ(f->keys[1].key_count, 200);
  Close(&f);
}

// The hand-worked trees. Key 2 of the database (length 5, no duplicates) is
// the one changed; its keys are four-digit numbers, each with its number as
// reference. The index record is 750 bytes of key 1 (length 3) and 874 of
// key 2, so page p of key 2 lies at p x 1624 + 750; items take 14 bytes.
//
// Base: 10, 20, ..., 630 added in ascending order. The 63rd add finds page 1
// full and the root (no sibling to try): of the 63 items 10..310 stay, 320
// goes up, 330..630 go to the new page 2, and the carry out of the root
// makes page 3 the root: leftmost child 1, item (320, right child 2).
class HandTreeTest : public IndexTest {
 protected:
  static constexpr int kKey = 2;
  static constexpr int kLength = 5;

  void SetUp() override {
    IndexTest::SetUp();
    f_ = MakeDb({{3, true}, {kLength, false}});
    AddRecords(f_, 960);
    AddRun(f_, kKey, 10, 630);
  }

  // Closes the database and expects key 2's header and pages on disk as
  // given; key 1 is untouched. The files pass the integrity check.
  void ExpectDisk(const std::string& header,
                  const std::map<int32_t, std::pair<int32_t, std::vector<ExpectedItem>>>& pages) {
    Close(&f_);
    std::string ix = Ix();
    EXPECT_EQ(DiskKeyHeader(ix, 1), KeyHeaderBytes(-1, 0, 0, 3, 0, true, 0));
    EXPECT_EQ(DiskKeyHeader(ix, kKey), header);
    for (const auto& [page, contents] : pages) {
      EXPECT_EQ(DiskPage(ix, kKey, page), PageBytes(kLength, contents.first, contents.second))
          << "page " << page;
    }
    ExpectClean();
  }
  static std::string Header(int32_t first_free, int32_t free_count, int32_t allocated, int32_t root,
                            int32_t key_count) {
    return KeyHeaderBytes(first_free, free_count, allocated, kLength, root, false, key_count);
  }

  FilerFile* f_ = nullptr;
};

TEST_F(HandTreeTest, AscendingAddsSplitTheRoot) {
  ExpectDisk(Header(-1, 0, 3, 3, 63),
             {{1, {0, Keys(10, 310)}}, {2, {0, Keys(330, 630)}}, {3, {1, {{320, 2, K(320)}}}}});
  EXPECT_EQ(Ix().size(), 4u * 1624);
}

// Page 1 is filled to 62 with 11..19, 21..29, 31..39, 41..44 and page 2 grows
// to 40 with 640..720. Adding 45 finds page 1 full and not the parent's last
// child, so its right neighbour (40 items) takes part: the order is page 1's
// 63 items (10..45, 50..310), the separator 320, page 2's 40 (330..720); of
// N = 103 page 1 keeps 52 (10..45, 50..200), 210 becomes the separator and
// page 2 gets 51 (220..310, 320, 330..720). No page is allocated.
TEST_F(HandTreeTest, FullLeafSharesWithItsRightSibling) {
  for (int base : {10, 20, 30}) AddRun(f_, kKey, base + 1, base + 9, 1);
  AddRun(f_, kKey, 41, 44, 1);
  AddRun(f_, kKey, 640, 720);
  AddKey(f_, kKey, 45, K(45));
  ExpectDisk(Header(-1, 0, 3, 3, 104), {{1, {0, Join({Keys(10, 45, 1), Keys(50, 200)})}},
                                        {2, {0, Keys(220, 720)}},
                                        {3, {1, {{210, 2, K(210)}}}}});
}

// Page 1 gets 15 (32 items) and page 2 is filled to 62 with 640..940; adding
// 950 finds page 2 full and the parent's last child, so its left neighbour
// takes part: the order is page 1's 32 (10, 15, 20..310), 320, page 2's 63
// (330..950); of N = 95 page 2 keeps ceil(95 / 2) = 48 (480..950), page 1
// gets 47 (10, 15, 20..460) and 470 goes up.
TEST_F(HandTreeTest, FullLastChildSharesWithItsLeftSibling) {
  AddKey(f_, kKey, 15, K(15));
  AddRun(f_, kKey, 640, 950);
  ExpectDisk(Header(-1, 0, 3, 3, 96), {{1, {0, Join({Keys(10, 15, 5), Keys(20, 460)})}},
                                       {2, {0, Keys(480, 950)}},
                                       {3, {1, {{470, 2, K(470)}}}}});
}

// Page 2 grows to 38 with 640..700; deleting 50 leaves page 1 with 30, and
// its right sibling lends k = (38 - 30) div 2 = 4: the separator 320 comes
// down as item 31, page 2's items 330..350 follow, 360 goes up; page 2 keeps
// 370..700 (34).
TEST_F(HandTreeTest, ShortLeafBorrowsFromItsRightSibling) {
  AddRun(f_, kKey, 640, 700);
  DeleteKey(f_, kKey, 50, K(50));
  ExpectDisk(Header(-1, 0, 3, 3, 69), {{1, {0, Join({Keys(10, 40), Keys(60, 350)})}},
                                       {2, {0, Keys(370, 700)}},
                                       {3, {1, {{360, 2, K(360)}}}}});
}

// Page 1 grows to 38 with 11..17 (items 1..38: 10, 11..17, 20..310);
// deleting 630 leaves the last child page 2 with 30, and its left sibling
// lends k = 4: page 2's items move up by 4, 320 comes down as item 4, page
// 1's items 36..38 (290..310) fill items 1..3, item 35 (280) goes up; page 1
// keeps 34.
TEST_F(HandTreeTest, ShortLastChildBorrowsFromItsLeftSibling) {
  AddRun(f_, kKey, 11, 17, 1);
  DeleteKey(f_, kKey, 630, K(630));
  ExpectDisk(Header(-1, 0, 3, 3, 69), {{1, {0, Join({Keys(10, 17, 1), Keys(20, 270)})}},
                                       {2, {0, Keys(290, 620)}},
                                       {3, {1, {{280, 2, K(280)}}}}});
}

// Deleting 10 leaves page 1 with 30 beside a right sibling of 31: they merge
// into page 1 (20..310, 320, 330..630 = 62), page 2 is freed; the root is
// left without items, so page 1 becomes the root and page 3 is freed too.
// The free chain is 3 -> 2 -> end.
TEST_F(HandTreeTest, MergeEmptiesTheRoot) {
  DeleteKey(f_, kKey, 10, K(10));
  ExpectDisk(Header(3, 2, 3, 1, 62), {{1, {0, Keys(20, 630)}}});
  std::string ix = Ix();
  EXPECT_EQ(I32(ix, 3 * 1624 + 750), 2);
  EXPECT_EQ(I32(ix, 2 * 1624 + 750), -1);
}

// Deleting the root's only item 320: its predecessor 310, the last item of
// page 1, takes its place and keeps its right child; page 1 is left with 30
// and merges with page 2 under the emptied root.
TEST_F(HandTreeTest, DeleteInAnInnerPageTakesThePredecessor) {
  DeleteKey(f_, kKey, 320, K(320));
  ExpectDisk(Header(3, 2, 3, 1, 62), {{1, {0, Join({Keys(10, 310), Keys(330, 630)})}}});
}

// Three leaves of 31 under a root of two items: pages 1 and 2 are filled to
// 62 (11..19, 21..29, 31..39, 41..44 and 640..940); adding 45 finds page 1
// full beside a full right sibling, so it splits: 10..40 stay, 41 goes up,
// 42..45 and 50..310 go to the new page 4. Then 640..940 are deleted again.
class ThreeLeavesTest : public HandTreeTest {
 protected:
  void SetUp() override {
    HandTreeTest::SetUp();
    AddRun(f_, kKey, 640, 940);
    for (int base : {10, 20, 30}) AddRun(f_, kKey, base + 1, base + 9, 1);
    AddRun(f_, kKey, 41, 45, 1);
    DeleteRun(f_, kKey, 640, 940);
  }
};

TEST_F(ThreeLeavesTest, SplitBesideAFullSibling) {
  ExpectDisk(Header(-1, 0, 4, 3, 95), {{1, {0, Keys(10, 40, 1)}},
                                       {4, {0, Join({Keys(42, 45, 1), Keys(50, 310)})}},
                                       {2, {0, Keys(330, 630)}},
                                       {3, {1, {{41, 4, K(41)}, {320, 2, K(320)}}}}});
}

// Deleting 10 leaves page 1 with 30 beside a right sibling of 31: page 1 takes
// the separator 41 and page 4's items (62), page 4 is freed and the root keeps
// (320, 2). The freed page is the next one handed out: filling page 2 to 62
// and adding to the full page 1 again splits it into page 4.
TEST_F(ThreeLeavesTest, MergeWithTheRightSiblingFreesIt) {
  DeleteKey(f_, kKey, 10, K(10));
  EXPECT_EQ(f_->keys[kKey].first_free, 4);
  AddRun(f_, kKey, 640, 940);
  AddKey(f_, kKey, 46, K(46));
  // Page 1's 63 items are 11..46 and 50..310: 11..41 stay, 42 goes up, 43..46
  // and 50..310 go to page 4.
  ExpectDisk(Header(-1, 0, 4, 3, 126), {{1, {0, Keys(11, 41, 1)}},
                                        {4, {0, Join({Keys(43, 46, 1), Keys(50, 310)})}},
                                        {2, {0, Keys(330, 940)}},
                                        {3, {1, {{42, 4, K(42)}, {320, 2, K(320)}}}}});
}

// Deleting 630 leaves the last child page 2 with 30 beside a left sibling
// (page 4) of 31: page 4 takes the separator 320 and page 2's items (62),
// page 2 is freed and the root keeps (41, 4).
TEST_F(ThreeLeavesTest, MergeOfTheLastChildOntoItsLeftSibling) {
  DeleteKey(f_, kKey, 630, K(630));
  ExpectDisk(Header(2, 1, 4, 3, 94), {{1, {0, Keys(10, 40, 1)}},
                                      {4, {0, Join({Keys(42, 45, 1), Keys(50, 620)})}},
                                      {3, {1, {{41, 4, K(41)}}}}});
  EXPECT_EQ(I32(Ix(), 2 * 1624 + 750), -1);
}

}  // namespace
}  // namespace filer_test
