// Record and page reads through views of the data and index files: what
// another node writes shows, a file that grows is seen whole, a journaled
// database and a file cut under its view are read with read calls.
#include "filer/file_views.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filer/btree.h"
#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/net_file.h"
#include "filer/net_init.h"
#include "filer/net_ops.h"
#include "filer/page_buffer.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "host/heap.h"
#include "tests/filer/filer_fixture.h"
#include "tests/support/fault_env.h"

namespace filer_test {
namespace {

// Views on; counts each handle's read calls past its first `skip` bytes
// (beyond the headers: of records and pages).
class ViewEnv : public host::FaultEnv {
 public:
  ViewEnv() : host::FaultEnv(host::DefaultEnv()) { plan.views = true; }
  std::vector<int> reads_of = std::vector<int>(256, 0);
  std::vector<int64_t> skip = std::vector<int64_t>(256, 0);
  int Seek(int h, int64_t offset, int origin, int64_t* position) override {
    int e = FaultEnv::Seek(h, offset, origin, position);
    if (h >= 0 && h < 256) at_[size_t(h)] = e == 0 ? *position : -1;
    return e;
  }
  int Read(int h, void* buf, uint32_t n, uint32_t* done) override {
    if (h >= 0 && h < 256 && at_[size_t(h)] >= skip[size_t(h)]) ++reads_of[size_t(h)];
    int e = FaultEnv::Read(h, buf, n, done);
    if (h >= 0 && h < 256) at_[size_t(h)] += *done;
    return e;
  }

 private:
  std::vector<int64_t> at_ = std::vector<int64_t>(256, 0);
};

constexpr int32_t kLength = 24;

// Two nodes of one shared database (record length 24, one key of 4 bytes)
// in this process, each with handles of its own: node 1 writes, node 2
// reads.
class FileViewsTest : public FilerTest {
 protected:
  FileViewsTest() {
    host::SetCurrentEnv(&env_);
    filer_startup();
    filer_init_page_buffer(int32_t(host::HeapTotalFree() / 2));
    filer::settings.net_kind = 2;
    AsNode(1);
    filer_init_net(true);
    EXPECT_TRUE(filer_ok) << filer_error;
    const KeyDefinition key{4, 0};
    filer_make_net_file(&writer_, Db(), kLength, 1, &key);
    EXPECT_TRUE(filer_ok) << filer_error;
    Add(1, 3);
  }
  ~FileViewsTest() override {
    AsNode(2);
    if (reader_ != nullptr) filer_close_net_file(&reader_);
    AsNode(1);
    if (writer_ != nullptr) filer_close_net_file(&writer_);
    filer_release_page_buffer();
  }
  static void AsNode(int16_t node) { filer::settings.node_number = node; }
  static std::string KeyOf(int i) { return "K" + std::to_string(1000 + i).substr(1); }

  // Node 1 adds records first..last (record i filled with i), keyed.
  void Add(int first, int last) {
    AsNode(1);
    filer_lock_file(writer_);
    ASSERT_TRUE(filer_ok) << filer_error;
    for (int i = first; i <= last; ++i) {
      int32_t ref = 0;
      filer_net_add_record(writer_, &ref, Record(kLength, uint8_t(i)).data());
      ASSERT_TRUE(filer_ok) << filer_error;
      ASSERT_EQ(ref, i);
      filer_net_add_key(writer_, 1, ref, KeyOf(i));
      ASSERT_TRUE(filer_ok) << filer_error;
    }
    filer_unlock_file(writer_);
    ASSERT_TRUE(filer_ok) << filer_error;
  }
  void OpenReader(bool journaled = false) {
    AsNode(2);
    if (journaled) {
      filer_open_net_file_journaled(&reader_, Db());
    } else {
      filer_open_net_file(&reader_, Db());
    }
    ASSERT_TRUE(filer_ok) << filer_error;
    env_.skip[size_t(reader_->data.handle)] = kLength;
    env_.skip[size_t(reader_->index.handle)] = reader_->index_record_length;
  }
  // Node 2 finds record i by its key and reads it.
  std::vector<uint8_t> Read(int i) {
    AsNode(2);
    int32_t ref = 0;
    filer_net_find_key(reader_, 1, &ref, KeyOf(i));
    EXPECT_TRUE(filer_ok) << i << ": " << filer_error;
    EXPECT_EQ(ref, i);
    std::vector<uint8_t> record(kLength, 0xEE);
    filer_net_get_record(reader_, ref, record.data());
    EXPECT_TRUE(filer_ok) << i << ": " << filer_error;
    return record;
  }
  // Read calls of records and pages of node 2's data and index files.
  int FileReads() const {
    return env_.reads_of[size_t(reader_->data.handle)] +
           env_.reads_of[size_t(reader_->index.handle)];
  }

  ViewEnv env_;
  FilerFile* writer_ = nullptr;
  FilerFile* reader_ = nullptr;
};

// The reader's records and pages come from the views: no read call of a
// record or page (the headers a change set names are read), also after node 1 rewrote a record and
// grew both files far beyond the views first made; every record reads as written.
TEST_F(FileViewsTest, ShowWhatAnotherNodeWrote) {
  OpenReader();
  const int before = FileReads();
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(Read(i), Record(kLength, uint8_t(i)));
  ASSERT_GT(reader_->data_view.view, 0);
  ASSERT_GT(reader_->index_view.view, 0);
  const uint32_t first_length = reader_->data_view.length;

  Add(4, 700);  // new index pages and records beyond both views
  AsNode(1);
  filer_lock_file(writer_);
  filer_net_put_record(writer_, 2, Record(kLength, 99).data());
  ASSERT_TRUE(filer_ok) << filer_error;
  filer_unlock_file(writer_);
  for (int i = 1; i <= 700; ++i) {
    EXPECT_EQ(Read(i), Record(kLength, uint8_t(i == 2 ? 99 : i))) << i;
  }
  EXPECT_GT(reader_->data_view.length, first_length);
  EXPECT_EQ(FileReads(), before);
}

// A journaled database, whose rollback cuts its files, is read with read
// calls.
TEST_F(FileViewsTest, NoneForAJournaledDatabase) {
  OpenReader(/*journaled=*/true);
  const int before = FileReads();
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(Read(i), Record(kLength, uint8_t(i)));
  EXPECT_LT(reader_->data_view.view, 1);
  EXPECT_LT(reader_->index_view.view, 1);
  EXPECT_GT(FileReads(), before);
}

// The data file cut under the view (by a tool outside the engine): a record
// past the new end fails as a read past the end, as with a read call,
// instead of crashing or reading zeros; the view is given up and the records
// still there read with read calls.
TEST_F(FileViewsTest, FileCutUnderTheView) {
  Add(4, 400);  // record 400 lies on the data file's third page
  OpenReader();
  EXPECT_EQ(Read(400), Record(kLength, 144));
  ASSERT_GT(reader_->data_view.view, 0);
  ASSERT_EQ(::truncate(DatName().c_str(), 100), 0);
  std::vector<uint8_t> record(kLength);
  AsNode(2);
  filer_get_record(reader_, 400, record.data());
  EXPECT_EQ(filer_error, filer::kErrReadBeyondEnd);
  EXPECT_EQ(reader_->data_view.view, -1);
  filer_get_record(reader_, 1, record.data());
  EXPECT_TRUE(filer_ok) << filer_error;
  EXPECT_EQ(record, Record(kLength, 1));
  ASSERT_EQ(::truncate(DatName().c_str(), 401 * kLength), 0);  // so the close finds it whole
}

}  // namespace
}  // namespace filer_test
