// Data-file operations meeting failing writes, reads and closes, and a heap
// that is too small.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filer/data_file.h"
#include "filer/open_list.h"
#include "tests/filer/filer_fixture.h"
#include "tests/support/filer_ok.h"

namespace filer_test {
namespace {

class DataFileFaultTest : public FilerTest {
 protected:
  // No file of the database, no handle and no heap block left behind.
  void ExpectNothingLeft(int fds, size_t heap) {
    EXPECT_FALSE(dir_.Exists("DB.DAT"));
    EXPECT_FALSE(dir_.Exists("DB.IX"));
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_EQ(host::HeapTotalFree(), heap);
    EXPECT_EQ(filer::OpenListHead(), nullptr);
  }
};

// Create writes, with one key of length 1 (index record of 626 bytes) and a
// record length of 1500: the open flag, the filler of record 0 (one block),
// the data header, the index record. A failure or a short write at any of them
// removes both files.
TEST_F(DataFileFaultTest, CreateRemovesWhatItMadeOnAnyWriteFailure) {
  KeyDefinition keys[10] = {{1, 0}};
  for (int at = 1; at <= 4; ++at) {
    for (bool short_write : {false, true}) {
      env_.Reset();
      env_.plan = {};
      if (short_write) {
        env_.plan.short_write_at = at;
        env_.plan.short_write_bytes = 0;
      } else {
        env_.plan.fail_write_at = at;
      }
      int fds = OpenFdCount();
      size_t heap = host::HeapTotalFree();
      FilerFile* f = nullptr;
      filer_make_file(&f, Db(), 1500, 1, keys);
      EXPECT_FALSE(filer_ok);
      EXPECT_EQ(filer_error, short_write ? 10075 : 10146) << "write " << at;
      EXPECT_EQ(f, nullptr);
      ExpectNothingLeft(fds, heap);
    }
  }
  // The fifth write does not exist: the create succeeds.
  env_.Reset();
  env_.plan = {};
  env_.plan.fail_write_at = 5;
  FilerFile* f = nullptr;
  filer_make_file(&f, Db(), 1500, 1, keys);
  EXPECT_FILER_OK();
  env_.plan = {};
  Close(&f);
}

TEST_F(DataFileFaultTest, CreateRemovesDataFileWhenIndexCannotBeMade) {
  KeyDefinition keys[10] = {{4, 1}};
  env_.plan.fail_create_at = 2;  // the index file
  env_.plan.create_error = 4;
  int fds = OpenFdCount();
  size_t heap = host::HeapTotalFree();
  FilerFile* f = nullptr;
  filer_make_file(&f, Db(), 30, 1, keys);
  EXPECT_EQ(filer_error, 9901);
  ExpectNothingLeft(fds, heap);
}

// A failed write of a new record at the end takes its number back; a number
// taken from the free chain stays taken. The record may be half written, so
// the close keeps the open flag set.
TEST_F(DataFileFaultTest, FailedAddDoesNotLeakANewNumber) {
  FilerFile* f = Make(21);
  Add(f, Record(21, 'a'));
  Add(f, Record(21, 'b'));
  for (bool short_write : {false, true}) {
    env_.Reset();
    env_.plan = {};
    if (short_write) {
      env_.plan.short_write_at = 1;
      env_.plan.short_write_bytes = 7;
    } else {
      env_.plan.fail_write_at = 1;
    }
    int32_t ref = -5;
    filer_add_record(f, &ref, Record(21, 'x').data());
    EXPECT_EQ(filer_error, short_write ? 10075 : 10146);
    EXPECT_EQ(ref, -5);
    EXPECT_EQ(f->keys[0].allocated_count, 2);
  }
  env_.plan = {};
  EXPECT_EQ(Add(f, Record(21, 'c')), 3);

  filer_delete_record(f, 2);
  env_.Reset();
  env_.plan.fail_write_at = 1;
  int32_t ref = 0;
  filer_add_record(f, &ref, Record(21, 'y').data());
  EXPECT_EQ(filer_error, 10146);
  EXPECT_EQ(f->keys[0].first_free, -1);
  EXPECT_EQ(f->keys[0].free_count, 0);
  env_.plan = {};
  EXPECT_EQ(Add(f, Record(21, 'd')), 4);
  Close(&f);
  EXPECT_EQ(HeaderOf(Dat()), (DataHeader{-1, 0, 4, 21, 0, 1}));
}

// A first change whose open flag cannot be written does not count as made:
// repeated, it writes the flag, so the close still writes the counters.
TEST_F(DataFileFaultTest, RepeatedChangeAfterFailedOpenFlagKeepsCounters) {
  FilerFile* f = Make(21);
  Close(&f);
  f = Open();
  env_.Reset();
  env_.plan.drive_not_ready = true;
  int32_t ref = 0;
  filer_add_record(f, &ref, Record(21, 'a').data());
  EXPECT_EQ(filer_error, 10110);
  EXPECT_EQ(filer_error_class(), 2);
  env_.plan = {};
  EXPECT_EQ(Add(f, Record(21, 'a')), 1);
  EXPECT_EQ(HeaderOf(Dat())[5], 1);
  Close(&f);
  EXPECT_EQ(HeaderOf(Dat()), (DataHeader{-1, 0, 1, 21, 0, 0}));
}

// A close that meets a failure still closes every file and frees the block;
// the data header keeps the open flag 1 with the counters, so the next open
// refuses the file.
TEST_F(DataFileFaultTest, CloseCarriesOnAndReports10160) {
  struct Case {
    const char* what;
    int fail_write_at, fail_read_at, fail_close_at;
    int16_t reopen_error;
  };
  // A new database whose key header never reached the disk fails the key
  // check (10120) before the open flag is looked at.
  for (Case c : {Case{"key header", 1, 0, 0, 10120}, Case{"open flag read", 0, 1, 0, 10010},
                 Case{"index close", 0, 0, 1, 10010}, Case{"data close", 0, 0, 2, 0}}) {
    int fds = OpenFdCount();
    size_t heap = host::HeapTotalFree();
    env_.plan = {};
    FilerFile* f = Make(21, {6});
    Add(f, Record(21, 'a'));
    env_.Reset();
    env_.plan.fail_write_at = c.fail_write_at;
    env_.plan.fail_read_at = c.fail_read_at;
    env_.plan.fail_close_at = c.fail_close_at;
    filer_close_file(&f);
    EXPECT_FALSE(filer_ok) << c.what;
    EXPECT_EQ(filer_error, 10160) << c.what;
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(filer::OpenListHead(), nullptr);
    EXPECT_EQ(host::HeapTotalFree(), heap);
    // A failed host close keeps its descriptor open; close it for the count.
    if (c.fail_close_at != 0) {
      EXPECT_EQ(OpenFdCount(), fds + 1) << c.what;
    } else {
      EXPECT_EQ(OpenFdCount(), fds) << c.what;
    }
    EXPECT_EQ(HeaderOf(Dat()), (DataHeader{-1, 0, 1, 21, 1, c.fail_close_at == 2 ? 0 : 1}))
        << c.what;
    env_.plan = {};
    if (c.fail_close_at == 2) continue;  // closed cleanly but the handle failed
    FilerFile* g = nullptr;
    filer_open_file(&g, DatName(), IxName(), false);
    EXPECT_EQ(filer_error, c.reopen_error) << c.what;
  }
}

// Drive not ready at close: nothing is done, the database stays open, and
// the close can be repeated when the drive answers again.
TEST_F(DataFileFaultTest, CloseWaitsForADriveThatDoesNotAnswer) {
  FilerFile* f = Make(21, {6});
  Add(f, Record(21, 'a'));
  env_.plan.drive_not_ready = true;
  FilerFile* before = f;
  filer_close_file(&f);
  EXPECT_EQ(filer_error, 10110);
  EXPECT_EQ(f, before);
  EXPECT_TRUE(filer::OpenListContains(f));
  env_.plan = {};
  Close(&f);
  EXPECT_EQ(HeaderOf(Dat()), (DataHeader{-1, 0, 1, 21, 1, 0}));
}

// The memory checks: a heap one granule too small for each block in turn.
TEST_F(DataFileFaultTest, CreateMemoryChecks) {
  const size_t block = RoundToGranule(sizeof(FilerFile));
  const size_t descriptors = RoundToGranule(2 * sizeof(KeyDescriptor));
  const size_t node = RoundToGranule(sizeof(filer::OpenListNode));
  struct Case {
    size_t heap;
    int16_t expected;
  };
  KeyDefinition keys[10] = {{7, 0}};
  for (Case c :
       {Case{block - 8, 10090}, Case{block + descriptors - 8, 10040},
        Case{block + descriptors + node - 8, 10090}, Case{block + descriptors + node, 0}}) {
    host::TEST_HeapReset(c.heap);
    int fds = OpenFdCount();
    FilerFile* f = nullptr;
    filer_make_file(&f, Db(), 21, 1, keys);
    EXPECT_EQ(filer_error, c.expected) << c.heap;
    if (c.expected != 0) {
      ExpectNothingLeft(fds, host::HeapSize());
    } else {
      EXPECT_EQ(host::HeapTotalFree(), 0u);
      Close(&f);
      EXPECT_EQ(host::HeapTotalFree(), host::HeapSize());
    }
  }
}

TEST_F(DataFileFaultTest, OpenMemoryChecks) {
  FilerFile* f = Make(21, {7, 9});
  Close(&f);
  const size_t block = RoundToGranule(sizeof(FilerFile));
  const size_t descriptors = RoundToGranule(3 * sizeof(KeyDescriptor));
  const size_t node = RoundToGranule(sizeof(filer::OpenListNode));
  struct Case {
    size_t heap;
    int16_t expected;
  };
  for (Case c :
       {Case{block - 8, 10100}, Case{block + descriptors - 8, 10030},
        Case{block + descriptors + node - 8, 10100}, Case{block + descriptors + node, 0}}) {
    host::TEST_HeapReset(c.heap);
    int fds = OpenFdCount();
    FilerFile* g = nullptr;
    filer_open_file(&g, DatName(), IxName(), false);
    EXPECT_EQ(filer_error, c.expected) << c.heap;
    if (c.expected != 0) {
      EXPECT_EQ(g, nullptr);
      EXPECT_EQ(OpenFdCount(), fds);
      EXPECT_EQ(host::HeapTotalFree(), host::HeapSize());
    } else {
      Close(&g);
    }
  }
}

}  // namespace
}  // namespace filer_test
