// The journal of a journaled database: the records each change writes and
// their order, the write-ahead rule, the rollback of a change that fails at
// any of its writes (10001..10004) or whose rollback fails too (10180), the
// pages taken from a key's free chain, and the rollback of journals as a
// dead process or another program may leave them.
#include "filer/journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "filer/page_buffer.h"
#include "tests/filer/journal_fixture.h"
#include "tests/support/filer_ok.h"
#include "tests/support/test_support.h"

namespace filer_test {
namespace {

std::string Word(int16_t v) {
  std::string s(2, '\0');
  host::PutI16(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
std::string Long(int32_t v) {
  std::string s(4, '\0');
  host::PutI32(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
// A data header image of a header record: 21 bytes and 5 of no meaning.
std::string DataImage(int32_t first_free, int32_t free_count, int32_t allocated,
                      int32_t record_length, int32_t key_count) {
  return Long(first_free) + Long(free_count) + Long(allocated) + Long(record_length) +
         Long(key_count) + std::string(6, '\0');
}
std::string HeaderRecord(int16_t key, const std::string& image, int32_t link) {
  return Word(1000) + Word(key) + image + Long(link);
}

class JournalChangeTest : public JournalTest {};

// Every change fails at each of its writes in turn, once with an error and
// once cut short (a full disk). Each time it is rolled back: the error is its
// 1000x code, headers, trees and free chains are as before, the journal is
// empty, the files pass the check, and the same handle then makes the change
// as a run without a fault does.
TEST_F(JournalChangeTest, AChangeFailingAtAnyWriteIsRolledBack) {
  for (const ChangeCase& c : ChangeCases()) {
    SCOPED_TRACE(c.name);
    Build(c.setup);
    FilerFile* f = Fresh();
    const std::string before = DiskState();
    c.change(f);
    ASSERT_TRUE(filer_ok) << filer_error;
    const std::string after = DiskState();
    const int writes = env_.writes;
    Close(&f);
    ASSERT_NE(after, before);
    for (int n = 1; n <= writes; ++n) {
      for (bool cut_short : {false, true}) {
        SCOPED_TRACE(testing::Message() << "write " << n << (cut_short ? " cut short" : ""));
        f = Fresh();
        if (cut_short) {
          env_.plan.short_write_at = n;
          env_.plan.short_write_bytes = 1;
        } else {
          env_.plan.fail_write_at = n;
        }
        c.change(f);
        env_.plan = {};
        if (filer_ok) {
          // Only the commit's cut can meet the fault without failing: cut
          // short is cut all the same.
          EXPECT_TRUE(cut_short);
          EXPECT_EQ(DiskState(), after);
        } else {
          EXPECT_EQ(filer_error, c.rolled_back);
          EXPECT_EQ(filer_error_class(), 3);
          EXPECT_EQ(DiskState(), before);
          // A new record cut short is cut away again with the rollback.
          ExpectCleanAndEmpty();
          c.change(f);
          EXPECT_TRUE(filer_ok) << filer_error;
          EXPECT_EQ(DiskState(), after);
        }
        Close(&f);
      }
    }
  }
}

// A change whose rollback meets the full disk too reports 10180 and leaves
// its journal; the next rollback (here on a new handle, as the next node's
// open does) puts everything back.
// A delete that meets a leaf without items (IX-6) is rolled back (10004),
// and the damage record still names the leaf: the rollback that follows
// from it is no damage of its own. Leaves 1 (10..310) and 2 (330..630)
// under root 3 with 320; deleting 320 takes its predecessor from leaf 1.
TEST_F(JournalChangeTest, DamageFoundByAChangeOutlastsItsRollback) {
  FilerFile* f = MakeJournaled({{4, false}});
  AddRun(f, 1, 10, 630);
  Close(&f);
  std::string ix = Ix();
  kelvos_test::Put16(&ix, size_t(RecordLength()), 0);  // page 1's item count
  dir_.Write("DB.IX", ix);
  f = OpenJournaled();
  DeleteKeyOf(f, 320);
  EXPECT_EQ(filer_error, filer::kErrDeleteKeyRolledBack);
  const filer::DamageRecord& damage = filer::LastDamage();
  EXPECT_EQ(damage.broken, filer::Invariant::kPageFill) << filer::DamageText();
  EXPECT_EQ(damage.file, filer::DamagedFile::kIndex);
  EXPECT_EQ(damage.key_number, 1);
  EXPECT_EQ(damage.number, 1);
  EXPECT_EQ(Ix(), ix);
  Close(&f);
}

TEST_F(JournalChangeTest, AFailedRollbackLeavesTheJournalForTheNext) {
  Build([this](FilerFile* f) {
    FreePages(f, 700);
    TwoLeaves(f);
    AddKeys(f, 15, 315);
    AddKeys(f, 335, 635);
  });
  FilerFile* f = Fresh();
  const std::string before = DiskState();
  AddKeyOf(f, 5);
  ASSERT_FILER_OK();
  const int writes = env_.writes;
  Close(&f);
  int failed_rollbacks = 0;
  for (int n = 1; n < writes; ++n) {
    SCOPED_TRACE(testing::Message() << "disk full after write " << n);
    f = Fresh();
    env_.plan.disk_full_after_writes = n;
    AddKeyOf(f, 5);
    env_.plan = {};
    if (filer_ok) {
      EXPECT_EQ(n, writes - 1);  // the commit's cut is all that is left
      Close(&f);
      continue;
    }
    if (filer_error == 10003) {
      EXPECT_EQ(DiskState(), before);
      ExpectCleanAndEmpty();
      Close(&f);
      continue;
    }
    EXPECT_EQ(filer_error, 10180);
    EXPECT_EQ(filer_error_class(), 4);
    ++failed_rollbacks;
    EXPECT_GT(Dia().size(), 1u);
    Close(&f);
    f = OpenJournaled();
    EXPECT_EQ(filer::RollBackJournal(f), 0);
    EXPECT_EQ(DiskState(), before);
    ExpectCleanAndEmpty();
    Close(&f);
  }
  EXPECT_GT(failed_rollbacks, 0);
}

// A split leaf under a parent: the leaf's before-image, the key header as it
// was, the parent's before-image, in this order. Then the journal is
// committed to disk before the index file is written, the index file before
// the journal is emptied.
TEST_F(JournalChangeTest, SplitJournalsLeafHeaderParentAheadOfThePages) {
  Build([this](FilerFile* f) {
    TwoLeaves(f);
    AddKeys(f, 15, 315);
    AddKeys(f, 335, 635);
  });
  FilerFile* f = Fresh();
  const std::string ix = Ix();
  AddKeyOf(f, 5);
  ASSERT_FILER_OK();
  std::vector<JournalRecord> records = JournalWritten();
  ASSERT_EQ(Kinds(records), "P1:1 H1:-2 P1:3");
  EXPECT_EQ(RecordedPage(records[0]), DiskPage(ix, 1, 1));
  EXPECT_EQ(records[1].image, DiskKeyHeader(ix, 1));
  EXPECT_EQ(RecordedPage(records[2]), DiskPage(ix, 1, 3));
  EXPECT_EQ(f->keys[1].allocated_count, 4);

  // The order of the files' writes and commits.
  std::string order;
  for (const FileEvent& e : log_.events) {
    std::string step = std::string(1, e.kind) + " " + e.file;
    if (e.kind == 'W' && e.file == "DB.DIA" && e.bytes.empty()) step = "cut DB.DIA";
    if (order.size() < step.size() ||
        order.compare(order.size() - step.size(), step.size(), step) != 0) {
      order += (order.empty() ? "" : ", ") + step;
    }
  }
  EXPECT_EQ(order, "W DB.DIA, W DB.IX, W DB.DIA, S DB.DIA, W DB.IX, S DB.IX, cut DB.DIA, S DB.DIA");
  // The index write among the journal's is the new index record's filler:
  // the file grows before page 4 is handed out, and the header record that
  // describes the allocation follows.
  EXPECT_EQ(log_.events[1].file, "DB.IX");
  EXPECT_EQ(log_.events[1].position, 4 * RecordLength());
  Close(&f);
  ExpectCleanAndEmpty();
}

// The record changes: one header record of the data header as it was, then
// the record (or its free-chain link) and the data header after the journal
// is on disk. A failed write of the record reused from the chain (free record
// 7 whose link was 12) gives 10001 and puts 12 back into record 7.
TEST_F(JournalChangeTest, RecordChangesJournalTheDataHeader) {
  Build([](FilerFile* f) {
    filer_delete_record(f, 12);
    filer_delete_record(f, 7);
  });
  FilerFile* f = Fresh();
  AddRecord(f);
  ASSERT_FILER_OK();
  std::vector<JournalRecord> records = JournalWritten();
  ASSERT_EQ(Kinds(records), "H0:12");
  EXPECT_EQ(records[0].image, DataImage(7, 2, 14, 21, 1));
  std::string order;
  for (const FileEvent& e : log_.events) {
    order += std::string(order.empty() ? "" : ", ") + e.kind + " " + e.file +
             (e.kind == 'W' ? ":" + std::to_string(e.position) : "");
  }
  EXPECT_EQ(order,
            "W DB.DIA:1, S DB.DIA, W DB.DAT:147, W DB.DAT:0, S DB.DAT, W DB.DIA:1, S DB.DIA");
  EXPECT_EQ(HeaderOf(Dat()), (DataHeader{12, 1, 14, 21, 1, 0}));
  Close(&f);

  f = Fresh();
  env_.plan.fail_write_at = 2;  // the record
  AddRecord(f);
  EXPECT_EQ(filer_error, 10001);
  std::string dat = Dat();
  EXPECT_EQ(I32(dat, 7 * 21), 12);
  EXPECT_EQ(HeaderOf(dat), (DataHeader{7, 2, 14, 21, 1, 0}));
  EXPECT_EQ(f->keys[0].first_free, 7);
  EXPECT_EQ(f->keys[0].free_count, 2);
  Close(&f);

  f = Fresh();
  filer_delete_record(f, 3);
  ASSERT_FILER_OK();
  records = JournalWritten();
  ASSERT_EQ(Kinds(records), "H0:-2");
  EXPECT_EQ(records[0].image, DataImage(7, 2, 14, 21, 1));
  EXPECT_EQ(HeaderOf(Dat()), (DataHeader{3, 3, 14, 21, 1, 0}));
  Close(&f);
}

// An add key that splits up to a new root takes three pages from the free
// chain: the first allocation's link is in the key header record, each
// further one's in a record of its own followed by the start header again.
// Rolled back after a failure at any write, the chain holds the same pages
// in the same order.
TEST_F(JournalChangeTest, PagesTakenFromTheFreeChainAreAllPutBack) {
  int next = 0;
  Build([&](FilerFile* f) { next = BeforeSplitsUpToANewRoot(f); });
  ASSERT_GT(next, 0);
  FilerFile* f = Fresh();
  const std::string before = DiskState();
  std::vector<int32_t> chain = PageChain(Ix(), 1);
  AddKeyOf(f, next);
  ASSERT_FILER_OK();
  const std::string after = DiskState();
  const int writes = env_.writes;
  std::vector<JournalRecord> records = JournalWritten();
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(Kinds(records),
            "P1:" + std::to_string(records[0].page) + " H1:" + std::to_string(chain[1]) +
                " P1:" + std::to_string(records[2].page) + " H1:" + std::to_string(chain[2]) +
                " H1:-2 H1:" + std::to_string(chain[3]) + " H1:-2");
  // The further records' images: first free = the page taken.
  EXPECT_EQ(I32(records[3].image, 0), chain[1]);
  EXPECT_EQ(I32(records[5].image, 0), chain[2]);
  for (int i : {1, 4, 6}) EXPECT_EQ(records[size_t(i)].image, records[1].image) << i;
  EXPECT_EQ(PageChain(Ix(), 1), std::vector<int32_t>(chain.begin() + 3, chain.end()));
  Close(&f);
  ExpectCleanAndEmpty();

  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE(testing::Message() << "write " << n);
    f = Fresh();
    env_.plan.fail_write_at = n;
    AddKeyOf(f, next);
    env_.plan = {};
    if (filer_ok) {
      EXPECT_EQ(DiskState(), after);
    } else {
      EXPECT_EQ(filer_error, 10003);
      EXPECT_EQ(DiskState(), before);
      EXPECT_EQ(PageChain(Ix(), 1), chain);
      ExpectCleanAndEmpty();
    }
    Close(&f);
  }
}

// Journals as an interrupted change, a torn write or another program leaves
// them, rolled back on a database of 14 records: what is restored, the
// result, and whether the journal is emptied.
TEST_F(JournalChangeTest, RollbackOfLeftJournals) {
  Build([](FilerFile*) {});
  const std::string start_header = DataImage(-1, 0, 14, 21, 1);
  struct Case {
    const char* name;
    std::string journal;
    int16_t result;
    DataHeader header;  // the data header afterwards
  };
  const std::string interrupted = HeaderRecord(0, DataImage(-1, 0, 12, 21, 1), -2);
  const std::vector<Case> cases = {
      {"empty", "", 0, {-1, 0, 14, 21, 1, 0}},
      {"one header record, then the end of the file", interrupted, 0, {-1, 0, 12, 21, 1, 0}},
      {"ended by the marker",
       interrupted + Word(2000) + std::string(40, '\x7f'),
       0,
       {-1, 0, 12, 21, 1, 0}},
      {"a record cut short at the end",
       interrupted + interrupted.substr(0, 20),
       0,
       {-1, 0, 12, 21, 1, 0}},
      {"a type word cut short at the end", interrupted + "\x01", 0, {-1, 0, 12, 21, 1, 0}},
      {"first word 5000", Word(5000) + std::string(40, '\0'), 10180, {-1, 0, 14, 21, 1, 0}},
      {"an unknown record after a good one",
       interrupted + Word(0) + interrupted,
       10180,
       {-1, 0, 12, 21, 1, 0}},
      {"a header record of key 3", HeaderRecord(3, start_header, -2), 10180, {-1, 0, 14, 21, 1, 0}},
      {"a data header of another record length",
       HeaderRecord(0, DataImage(-1, 0, 12, 22, 1), -2),
       10180,
       {-1, 0, 14, 21, 1, 0}},
      {"a page record of key 2",
       Word(1) + "\x02" + std::string(30, '\0'),
       10180,
       {-1, 0, 14, 21, 1, 0}},
      {"a link but no first free in the image",
       HeaderRecord(0, start_header, 5),
       10180,
       {-1, 0, 14, 21, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilerFile* f = Fresh();
    const std::string dia = std::string(1, '\0') + c.journal;
    dir_.Write("DB.DIA", dia);
    EXPECT_EQ(filer::RollBackJournal(f), c.result);
    EXPECT_EQ(HeaderOf(Dat()), c.header);
    EXPECT_EQ(Dia(), c.result == 0 ? std::string(1, '\0') : dia);
    Close(&f);
  }
}

// A header record with a link puts the image's first free back on the chain
// in front of the link: a journal left by an add record that reused record 7
// (whose link was 12) after the record was written.
TEST_F(JournalChangeTest, RollbackPutsTheTakenRecordBackOnTheChain) {
  Build([](FilerFile* f) {
    filer_delete_record(f, 12);
    filer_delete_record(f, 7);
    std::vector<uint8_t> record(21, 'x');
    int32_t ref = 0;
    filer_add_record(f, &ref, record.data());
    ASSERT_EQ(ref, 7);
  });
  FilerFile* f = Fresh();
  dir_.Write("DB.DIA", std::string(1, '\0') + HeaderRecord(0, DataImage(7, 2, 14, 21, 1), 12));
  EXPECT_EQ(filer::RollBackJournal(f), 0);
  const std::string dat = Dat();
  EXPECT_EQ(HeaderOf(dat), (DataHeader{7, 2, 14, 21, 1, 0}));
  EXPECT_EQ(DataChain(dat), (std::vector<int32_t>{7, 12}));
  EXPECT_EQ(dat.substr(7 * 21 + 4, 17), std::string(17, 'x'));  // the rest stays
  EXPECT_EQ(f->keys[0].first_free, 7);
  EXPECT_EQ(f->keys[0].free_count, 2);
  Close(&f);
  ExpectCleanAndEmpty();
}

// Expected outcomes change nothing; a duplicate writes no journal, a key not
// found empties the one its start wrote.
TEST_F(JournalChangeTest, ExpectedOutcomesLeaveAnEmptyJournal) {
  Build([this](FilerFile* f) { TwoLeaves(f); });
  FilerFile* f = Fresh();
  const std::string before = DiskState();
  AddKeyOf(f, 100);
  EXPECT_EQ(filer_error, 10230);
  EXPECT_EQ(Kinds(JournalWritten()), "");
  DeleteKeyOf(f, 101);
  EXPECT_EQ(filer_error, 10220);
  EXPECT_EQ(Kinds(JournalWritten()), "H1:-2");
  EXPECT_EQ(DiskState(), before);
  EXPECT_EQ(f->keys[1].key_count, 63);
  Close(&f);
  ExpectCleanAndEmpty();
}

}  // namespace
}  // namespace filer_test
