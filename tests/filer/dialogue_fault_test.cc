// A full disk in the middle of a journaled change of a shared database: the
// dialogue file is left so that the next node can use it, whatever write the
// disk filled up at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filer/net_file.h"
#include "filer/net_init.h"
#include "filer/net_ops.h"
#include "filer/open_list.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "tests/filer/net_fixture.h"
#include "tests/support/filer_ok.h"

namespace filer_test {
namespace {

using filer::settings;

// This process is node 4 of net kind 2.
class DialogueFaultTest : public SharedDbTest {
 protected:
  void SetUp() override {
    SharedDbTest::SetUp();
    StartAsNode4();
    MakeShared();
    FilerFile* f = OpenShared();  // makes the dialogue file
    filer_close_net_file(&f);
    ASSERT_FILER_OK();
    dat_ = Dat();
    ix_ = Ix();
    dia_ = Dia();
  }
  void Restore() {
    dir_.Write("DB.DAT", dat_);
    dir_.Write("DB.IX", ix_);
    dir_.Write("DB.DIA", dia_);
  }
  // What of a program's journaled add was made: record 11, its key 1.
  struct Added {
    bool record = false, key = false;
  };
  static Added JournaledAdd(FilerFile* f) {
    Added added;
    filer_lock_file(f);
    if (!filer_ok) return added;
    int32_t ref = 0;
    filer_net_add_record(f, &ref, Rec(11).data());
    added.record = filer_ok;
    if (added.record) {
      filer_net_add_key(f, 1, ref, K(11));
      added.key = filer_ok;
    }
    filer_unlock_file(f);
    return added;
  }
  std::string dat_, ix_, dia_;
};

// The disk fills up at each write of a lock, journaled add, unlock and close
// in turn (that write cut short after 0 or 3 bytes, every later one writing
// nothing), then space is freed. A fresh open reads every record, the record
// and its key are there when they were reported made, and the database
// passes the check with a dialogue file of full length.
TEST_F(DialogueFaultTest, FullDiskAtAnyWriteOfAJournaledAdd) {
  FilerFile* f = OpenShared(/*journaled=*/true);
  env_.Reset();
  ASSERT_TRUE(JournaledAdd(f).key);
  filer_close_net_file(&f);
  ASSERT_FILER_OK();
  const int writes = env_.writes;
  for (int n = 1; n <= writes; ++n) {
    for (uint32_t written : {0u, 3u}) {
      SCOPED_TRACE(testing::Message() << "disk full at write " << n << " after " << written);
      Restore();
      f = OpenShared(/*journaled=*/true);
      env_.Reset();
      env_.plan.short_write_at = n;
      env_.plan.short_write_bytes = written;
      env_.plan.disk_full_after_writes = n;
      const Added added = JournaledAdd(f);
      filer_close_net_file(&f);
      env_.plan = {};
      if (filer::OpenListContains(f)) filer_close_net_file(&f);

      f = nullptr;
      filer_open_net_file(&f, Db());
      ASSERT_TRUE(filer_ok) << filer_error;
      EXPECT_EQ(filer_net_used_records(f), added.record ? 11 : 10);
      EXPECT_TRUE(filer_ok) << filer_error;
      for (int i = 1; i <= 10; ++i) {
        std::vector<uint8_t> record(kRecordLength);
        filer_net_get_record(f, i, record.data());
        EXPECT_TRUE(filer_ok) << "record " << i << ": " << filer_error;
        EXPECT_EQ(record, Rec(uint8_t(i)));
      }
      if (added.key) {
        int32_t ref = 0;
        filer_net_find_key(f, 1, &ref, K(11));
        EXPECT_EQ(ref, 11) << filer_error;
      }
      filer_close_net_file(&f);
      EXPECT_TRUE(filer_ok) << filer_error;
      EXPECT_EQ(Dia().size(), 254u);
      // A new record or index record of filler that the full disk cut short
      // stays as a piece at the end of its file (nothing refers to it) when
      // the rollback met the full disk too.
      ExpectCleanShared(kAllNodes, "not a whole number");
    }
  }
}

// A dialogue file with the marker but only part of its slots (a publication
// cut short): the open, a read and a lock each give the file its full length
// again, and a writer's publication tells the nodes whose slots were lost
// that everything changed.
TEST_F(DialogueFaultTest, SlotsCutShortAreWrittenAgain) {
  struct Case {
    const char* what;
    bool cut_before_open;
    void (*use)(FilerFile*);
  } cases[] = {
      {"open", true, [](FilerFile*) {}},
      {"read", false, [](FilerFile* g) { filer_net_used_records(g); }},
      {"lock", false,
       [](FilerFile* g) {
         filer_lock_file(g);
         filer_unlock_file(g);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restore();
    if (c.cut_before_open) CutDialogue(4);
    FilerFile* f = OpenShared();
    if (!c.cut_before_open) CutDialogue(4);
    c.use(f);
    EXPECT_TRUE(filer_ok) << filer_error;
    EXPECT_EQ(Dia().size(), 254u);
    EXPECT_EQ(Marker(Dia()), 2000);
    filer_close_net_file(&f);
    ExpectCleanShared();
  }

  // Node 4 keeps its slot, node 200 lost its own: a change by node 4 marks
  // node 200's slot everything-changed and adds its bits to node 5's.
  Restore();
  FilerFile* f = OpenShared();
  SetSlots(0);
  CutDialogue(3 + 100);
  filer_lock_file(f);
  ASSERT_TRUE(filer_ok) << filer_error;
  filer_add_key(f, 2, 1, K(50));
  filer_unlock_file(f);
  ASSERT_TRUE(filer_ok) << filer_error;
  EXPECT_EQ(Dia().size(), 254u);
  EXPECT_EQ(Slot(Dia(), 5), 0x24);
  EXPECT_EQ(Slot(Dia(), 200), 0xFF);
  EXPECT_EQ(Slot(Dia(), 4), 0);
  filer_close_net_file(&f);
  ExpectCleanShared();
}

}  // namespace
}  // namespace filer_test
