#include "filer/data_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "filer/open_list.h"
#include "filer/settings.h"
#include "tests/filer/filer_fixture.h"
#include "tests/support/filer_ok.h"

namespace filer_test {
namespace {

using DataFileTest = FilerTest;

// The smallest database: one 21-byte header record, zero until close, then
// the real counters and the open flag 0. Old index and dialogue files of the
// name go.
TEST_F(DataFileTest, SmallestDatabaseBeforeAndAfterClose) {
  dir_.Write("DB.IX", "old index");
  dir_.Write("DB.DIA", "old dialogue");
  FilerFile* f = Make(21);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(dir_.Exists("DB.IX"));
  EXPECT_FALSE(dir_.Exists("DB.DIA"));
  std::string dat = Dat();
  ASSERT_EQ(dat.size(), 21u);
  EXPECT_EQ(HeaderOf(dat), (DataHeader{0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(filer_record_length(f), 21);
  EXPECT_EQ(filer_used_records(f), 0);
  Close(&f);
  EXPECT_EQ(f, nullptr);
  dat = Dat();
  ASSERT_EQ(dat.size(), 21u);
  EXPECT_EQ(HeaderOf(dat), (DataHeader{-1, 0, 0, 21, 0, 0}));
}

// Record 0 is filler after its header; records lie at number x L.
TEST_F(DataFileTest, RecordsAtTheirOffsetsAfterFilledHeaderRecord) {
  filer::settings.filler = 0xAA;
  FilerFile* f = Make(40);
  std::string dat = Dat();
  ASSERT_EQ(dat.size(), 40u);
  EXPECT_EQ(dat.substr(0, 20), std::string(20, '\0'));
  EXPECT_EQ(dat[20], '\x01');
  EXPECT_EQ(dat.substr(21), std::string(19, '\xAA'));
  EXPECT_EQ(Add(f, Record(40, 'a', 1)), 1);
  EXPECT_EQ(Add(f, Record(40, 'b', 2)), 2);
  std::vector<uint8_t> back(40);
  filer_get_record(f, 2, back.data());
  EXPECT_FILER_OK();
  EXPECT_EQ(back, Record(40, 'b', 2));
  filer_put_record(f, 1, Record(40, 'c', 3).data());
  EXPECT_FILER_OK();
  Close(&f);
  dat = Dat();
  ASSERT_EQ(dat.size(), 120u);
  EXPECT_EQ(HeaderOf(dat), (DataHeader{-1, 0, 2, 40, 0, 0}));
  EXPECT_EQ(dat.substr(21, 19), std::string(19, '\xAA'));
  std::vector<uint8_t> c = Record(40, 'c', 3), b = Record(40, 'b', 2);
  EXPECT_EQ(dat.substr(40, 40), std::string(c.begin(), c.end()));
  EXPECT_EQ(dat.substr(80, 40), std::string(b.begin(), b.end()));

  // A record beyond the end is an error, not an empty record.
  f = Open();
  filer_get_record(f, 3, back.data());
  EXPECT_FALSE(filer_ok);
  EXPECT_EQ(filer_error, 10070);
  Close(&f);
}

// The free chain is last-in first-out: a deleted record is the next one
// handed out; the free count goes 0, 0, 1, 0.
TEST_F(DataFileTest, DeletedRecordIsReusedFirst) {
  FilerFile* f = Make(24);
  std::vector<int32_t> free_counts;
  EXPECT_EQ(Add(f, Record(24, 'a')), 1);
  free_counts.push_back(f->keys[0].free_count);
  EXPECT_EQ(Add(f, Record(24, 'b')), 2);
  free_counts.push_back(f->keys[0].free_count);
  filer_delete_record(f, 1);
  EXPECT_FILER_OK();
  free_counts.push_back(f->keys[0].free_count);
  EXPECT_EQ(Add(f, Record(24, 'c')), 1);
  free_counts.push_back(f->keys[0].free_count);
  EXPECT_EQ(free_counts, (std::vector<int32_t>{0, 0, 1, 0}));
  Close(&f);
  EXPECT_EQ(HeaderOf(Dat()), (DataHeader{-1, 0, 2, 24, 0, 0}));
}

// Two deletes: the second deleted record heads the chain and links to the
// first, which ends it; nothing else of either record changes.
TEST_F(DataFileTest, FreeChainLinksAfterTwoDeletes) {
  FilerFile* f = Make(24);
  for (uint8_t c : {'a', 'b', 'c'}) Add(f, Record(24, c, c));
  filer_delete_record(f, 1);
  filer_delete_record(f, 3);
  EXPECT_FILER_OK();
  EXPECT_EQ(filer_used_records(f), 1);
  Close(&f);
  std::string dat = Dat();
  EXPECT_EQ(HeaderOf(dat), (DataHeader{3, 2, 3, 24, 0, 0}));
  EXPECT_EQ(I32(dat, 3 * 24), 1);
  EXPECT_EQ(I32(dat, 1 * 24), -1);
  EXPECT_EQ(dat.substr(3 * 24 + 4), std::string(19, 'c') + "c");
  EXPECT_EQ(dat.substr(24 + 4, 20), std::string(19, 'a') + "a");

  // The chain is used in order after a reopen.
  f = Open();
  EXPECT_EQ(Add(f, Record(24, 'x')), 3);
  EXPECT_EQ(Add(f, Record(24, 'y')), 1);
  EXPECT_EQ(Add(f, Record(24, 'z')), 4);
  Close(&f);
  EXPECT_EQ(HeaderOf(Dat()), (DataHeader{-1, 0, 4, 24, 0, 0}));
}

TEST_F(DataFileTest, UsedRecordsAfterFiveAddsAndTwoDeletes) {
  FilerFile* f = Make(21);
  for (int i = 0; i < 5; ++i) Add(f, Record(21, 'r'));
  filer_delete_record(f, 2);
  filer_delete_record(f, 4);
  EXPECT_EQ(filer_used_records(f), 3);
  EXPECT_FILER_OK();
  Close(&f);
}

// A database left changed (open flag 1, DAT-4) is refused, the damage
// record names its data header, and the caller's variable, the handles and
// the heap are as before.
TEST_F(DataFileTest, OpenRefusesFileNotClosedCleanly) {
  FilerFile* f = Make(21, {10});
  Add(f, Record(21, 'a'));
  ASSERT_EQ(HeaderOf(Dat())[5], 1);
  FilerFile* sentinel = reinterpret_cast<FilerFile*>(uintptr_t(0x5A5A5A50));
  FilerFile* other = sentinel;
  int fds = OpenFdCount();
  size_t heap = host::HeapTotalFree();
  filer_open_file(&other, DatName(), IxName(), false);
  EXPECT_FALSE(filer_ok);
  EXPECT_EQ(filer_error, 10010);
  EXPECT_TRUE(kelvos_test::DamageFoundAt("data file " + DatName() +
                                         ", the data header: DAT-4 the open flag is 0 while no "
                                         "process changes the file (found by data_file.cc:"));
  EXPECT_EQ(other, sentinel);
  EXPECT_EQ(OpenFdCount(), fds);
  EXPECT_EQ(host::HeapTotalFree(), heap);
  Close(&f);
}

TEST_F(DataFileTest, OpenTwiceIntoOneVariable) {
  FilerFile* f = Make(21);
  Close(&f);
  f = Open();
  FilerFile* first = f;
  filer_open_file(&f, DatName(), IxName(), false);
  EXPECT_EQ(filer_error, 10011);
  EXPECT_EQ(f, first);
  Close(&f);
  // Closed: the variable may be opened again.
  f = Open();
  FilerFile* stale = f;
  Close(&f);
  // A stale pointer in the variable is not taken for an open database.
  filer_close_file(&stale);
  EXPECT_EQ(filer_error, 10080);
  filer_close_file(&f);
  EXPECT_EQ(filer_error, 10080);
}

// Reference 0 is refused before anything changes: no open flag on disk, the
// database not marked.
TEST_F(DataFileTest, ReferenceZeroChangesNothing) {
  FilerFile* f = Make(21);
  Add(f, Record(21, 'a'));
  Close(&f);
  std::string before = Dat();
  f = Open();
  filer_put_record(f, 0, Record(21, 'z').data());
  EXPECT_FALSE(filer_ok);
  EXPECT_EQ(filer_error, 10130);
  filer_delete_record(f, 0);
  EXPECT_FALSE(filer_ok);
  EXPECT_EQ(filer_error, 10135);
  EXPECT_FALSE(f->modified);
  EXPECT_EQ(Dat(), before);
  Close(&f);
  EXPECT_EQ(Dat(), before);
}

TEST_F(DataFileTest, CreateRefusesBadArguments) {
  struct Case {
    int32_t record_length;
    int16_t key_count;
    uint8_t key_length;
    int16_t expected;
  };
  for (Case c : {Case{20, 0, 1, 10020}, Case{21, -1, 1, 10050}, Case{21, 11, 1, 10050},
                 Case{21, 2, 0, 10055}, Case{21, 2, 31, 10055}}) {
    KeyDefinition keys[10] = {};
    for (KeyDefinition& k : keys) k = {5, 0};
    keys[1].length = c.key_length;  // key 2
    FilerFile* f = nullptr;
    int fds = OpenFdCount();
    filer_make_file(&f, Db(), c.record_length, c.key_count, keys);
    EXPECT_FALSE(filer_ok);
    EXPECT_EQ(filer_error, c.expected) << c.record_length << " " << c.key_count;
    EXPECT_EQ(f, nullptr);
    EXPECT_FALSE(dir_.Exists("DB.DAT"));
    EXPECT_FALSE(dir_.Exists("DB.IX"));
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_EQ(filer::OpenListHead(), nullptr);
  }
}

// Ten keys: each section is key length x 62 + 564 bytes at the running sum of
// the ones before; make, close and open agree byte for byte.
TEST_F(DataFileTest, TenKeysRoundTrip) {
  const std::vector<uint8_t> lengths = {1, 30, 21, 5, 12, 30, 2, 9, 17, 25};
  FilerFile* f = Make(64, lengths);
  ASSERT_NE(f, nullptr);
  int32_t expected_length = 0;
  for (uint8_t l : lengths) expected_length += l * 62 + 564;
  EXPECT_EQ(f->index_record_length, expected_length);
  // Index record 0 is filler until the key headers are written at close.
  EXPECT_EQ(Ix(), std::string(size_t(expected_length), '\0'));
  int32_t a = Add(f, Record(64, 'a', 1));
  int32_t b = Add(f, Record(64, 'b', 2));
  filer_put_record(f, a, Record(64, 'A', 1).data());
  filer_delete_record(f, b);
  Close(&f);

  std::string ix = Ix();
  ASSERT_EQ(ix.size(), size_t(expected_length));
  int32_t offset = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    int32_t section = lengths[i] * 62 + 564;
    EXPECT_EQ(I32(ix, offset + 0), -1) << "key " << i + 1;
    EXPECT_EQ(I32(ix, offset + 4), 0);
    EXPECT_EQ(I32(ix, offset + 8), 0);
    EXPECT_EQ(I32(ix, offset + 12), section);
    EXPECT_EQ(I32(ix, offset + 16), 0);
    EXPECT_EQ(ix[offset + 20], i % 2 == 0 ? 1 : 0);
    EXPECT_EQ(ix[offset + 21], 0);
    EXPECT_EQ(I32(ix, offset + 22), 0);
    EXPECT_EQ(ix.substr(offset + 26, section - 26), std::string(section - 26, '\0'));
    offset += section;
  }
  std::string dat = Dat();
  EXPECT_EQ(HeaderOf(dat), (DataHeader{2, 1, 2, 64, 10, 0}));

  f = Open();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(env_.open_modes.back(), 0x02);
  EXPECT_EQ(f->key_count, 10);
  EXPECT_EQ(f->index_record_length, expected_length);
  EXPECT_EQ(f->index_records, 0);
  offset = 0;
  for (int k = 1; k <= 10; ++k) {
    const KeyDescriptor& d = f->keys[k];
    EXPECT_EQ(d.key_length, lengths[k - 1]);
    EXPECT_EQ(d.section_offset, offset);
    EXPECT_EQ(d.duplicates, k % 2 == 1);
    EXPECT_FALSE(d.header_changed);
    EXPECT_FALSE(d.position_valid);
    offset += d.section_length;
  }
  std::vector<uint8_t> back(64);
  filer_get_record(f, a, back.data());
  EXPECT_EQ(back, Record(64, 'A', 1));
  EXPECT_EQ(Add(f, Record(64, 'c', 3)), b);
  Close(&f);
  EXPECT_EQ(Ix(), ix);  // no key changed
  EXPECT_EQ(HeaderOf(Dat()), (DataHeader{-1, 0, 2, 64, 10, 0}));
  // Closing an unchanged database writes nothing.
  std::string unchanged = Dat();
  f = Open();
  env_.Reset();
  Close(&f);
  EXPECT_EQ(env_.writes, 0);
  EXPECT_EQ(Dat(), unchanged);
}

// A key header's section length must stand for a key length of 1..30.
TEST_F(DataFileTest, SectionLengthMustGiveAKeyLength) {
  FilerFile* f = Make(21, {21});
  Close(&f);
  std::string ix = Ix();
  env_.open_modes.clear();
  ASSERT_EQ(I32(ix, 12), 1866);
  struct Case {
    int32_t section;
    int16_t expected;
    int key_length;
  };
  for (Case c : {Case{1866, 0, 21}, Case{1867, 10120, 0}, Case{2424, 0, 30}, Case{2486, 10120, 0},
                 Case{626, 0, 1}, Case{564, 10120, 0}, Case{-62, 10120, 0}}) {
    std::string patched = ix;
    host::PutI32(reinterpret_cast<uint8_t*>(patched.data()) + 12, uint32_t(c.section));
    dir_.Write("DB.IX", patched);
    f = nullptr;
    int fds = OpenFdCount();
    filer_open_file(&f, DatName(), IxName(), true);
    EXPECT_EQ(filer_error, c.expected) << c.section;
    if (c.expected == 0) {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->keys[1].key_length, c.key_length);
      EXPECT_EQ(f->index_record_length, c.section);
      // Shared: data and index file opened deny-none.
      EXPECT_EQ(env_.open_modes, (std::vector<int>(env_.open_modes.size(), 0x42)));
      filer_close_file(&f);
    } else {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(OpenFdCount(), fds);
    }
  }
}

// A header whose counters cannot describe its file is refused as damaged
// (10060), before anything could divide by a record length, write past a
// buffer or overflow a counter, and the damage record names the header and
// the invariant (DAT-2, DAT-5, DAT-6; IX-2, IX-3, IX-4, IX-10): database of
// 3 records (2 in use, record 2 free) and key 1 without pages.
TEST_F(DataFileTest, DamagedHeaderCountersAreRefused) {
  FilerFile* f = Make(24, {8});
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Add(f, Record(24, 'a')), i);
  filer_delete_record(f, 2);
  Close(&f);
  const std::string dat = Dat(), ix = Ix();
  ASSERT_EQ(HeaderOf(dat), (DataHeader{2, 1, 3, 24, 1, 0}));
  struct Case {
    const char* what;
    bool index;  // a field of key 1's header, else of the data header
    int offset;
    int32_t value;
    int16_t expected;
    filer::Invariant broken;
  };
  using I = filer::Invariant;
  const Case cases[] = {
      {"record length 21", false, 12, 21, 0, I::kNone},
      {"record length 20", false, 12, 20, 10060, I::kRecordLength},
      {"record length 7", false, 12, 7, 10060, I::kRecordLength},
      {"record length -1", false, 12, -1, 10060, I::kRecordLength},
      {"record length above one transfer", false, 12, 65521, 10060, I::kRecordLength},
      {"allocated past the file", false, 8, 4, 10060, I::kWholeRecords},
      {"allocated INT_MAX", false, 8, INT32_MAX, 10060, I::kWholeRecords},
      {"allocated negative", false, 8, INT32_MIN, 10060, I::kWholeRecords},
      {"free count above allocated", false, 4, 4, 10060, I::kRecordFreeChain},
      {"free count negative", false, 4, -1, 10060, I::kRecordFreeChain},
      {"first free 0", false, 0, 0, 10060, I::kRecordFreeChain},
      {"first free past allocated", false, 0, 4, 10060, I::kRecordFreeChain},
      {"first free none", false, 0, -1, 0, I::kNone},
      {"pages past the file", true, 8, 1, 10060, I::kWholeIndexRecords},
      {"pages INT_MIN", true, 8, INT32_MIN, 10060, I::kWholeIndexRecords},
      {"page free count above pages", true, 4, 1, 10060, I::kPageFreeChain},
      {"page first free past pages", true, 0, 1, 10060, I::kPageFreeChain},
      {"root past pages", true, 16, 1, 10060, I::kPageNumbers},
      {"root negative", true, 16, -1, 10060, I::kPageNumbers},
      {"items above what the pages hold", true, 22, 1, 10060, I::kItemTotal},
      {"items INT_MAX", true, 22, INT32_MAX, 10060, I::kItemTotal},
      {"items negative", true, 22, -1, 10060, I::kItemTotal},
  };
  for (const Case& c : cases) {
    std::string patched = c.index ? ix : dat;
    host::PutI32(reinterpret_cast<uint8_t*>(patched.data()) + c.offset, uint32_t(c.value));
    dir_.Write(c.index ? "DB.IX" : "DB.DAT", patched);
    int fds = OpenFdCount();
    FilerFile* g = nullptr;
    filer_open_file(&g, DatName(), IxName(), false);
    EXPECT_EQ(filer_error, c.expected) << c.what;
    EXPECT_EQ(g != nullptr, c.expected == 0) << c.what;
    const filer::DamageRecord& damage = filer::LastDamage();
    EXPECT_EQ(damage.broken, c.broken) << c.what << ": " << filer::DamageText();
    if (c.broken != I::kNone) {
      EXPECT_EQ(damage.file, c.index ? filer::DamagedFile::kIndex : filer::DamagedFile::kData);
      EXPECT_EQ(damage.file_name, c.index ? IxName() : DatName());
      EXPECT_EQ(damage.key_number, c.index ? 1 : 0);
      EXPECT_EQ(damage.number, 0) << c.what;  // the header
    }
    if (g != nullptr) filer_close_file(&g);
    EXPECT_EQ(OpenFdCount(), fds) << c.what;
    dir_.Write("DB.DAT", dat);
    dir_.Write("DB.IX", ix);
  }
  // A record length a new database cannot have either.
  KeyDefinition none[10] = {};
  filer_make_file(&f, dir_.File("BIG"), 65521, 0, none);
  EXPECT_EQ(filer_error, 10020);
}

TEST_F(DataFileTest, OpenFailures) {
  FilerFile* f = Make(21, {8});
  Close(&f);
  std::string dat = Dat();
  struct Case {
    const char* what;
    int32_t key_count;
    bool remove_index;
    int16_t expected;
    filer::Invariant broken;  // none for a missing file
  };
  for (Case c : {Case{"11 keys", 11, false, 10060, filer::Invariant::kDataKeyCount},
                 Case{"negative", -1, false, 10060, filer::Invariant::kDataKeyCount},
                 Case{"no index", 1, true, 10010, filer::Invariant::kNone}}) {
    std::string patched = dat;
    host::PutI32(reinterpret_cast<uint8_t*>(patched.data()) + 16, uint32_t(c.key_count));
    dir_.Write("DB.DAT", patched);
    std::string ix = Ix();
    if (c.remove_index) std::filesystem::remove(IxName());
    int fds = OpenFdCount();
    FilerFile* g = nullptr;
    filer_open_file(&g, DatName(), IxName(), false);
    EXPECT_EQ(filer_error, c.expected) << c.what;
    EXPECT_EQ(filer::LastDamage().broken, c.broken) << c.what;
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(OpenFdCount(), fds);
    if (c.remove_index) dir_.Write("DB.IX", ix);
  }
  // "Too many open files" on the index file is reported as itself.
  dir_.Write("DB.DAT", dat);
  env_.plan.fail_open_names = {"DB.IX"};
  env_.plan.open_error = 4;
  filer_open_file(&f, DatName(), IxName(), false);
  EXPECT_EQ(filer_error, 9901);
  env_.plan = {};
  // A missing data file, and one shorter than its header.
  filer_open_file(&f, dir_.File("NONE.DAT"), IxName(), false);
  EXPECT_EQ(filer_error, 9903);
  dir_.Write("DB.DAT", dat.substr(0, 20));
  filer_open_file(&f, DatName(), IxName(), false);
  EXPECT_EQ(filer_error, 10070);
  EXPECT_EQ(filer::LastDamage().broken, filer::Invariant::kDataHeader);
  EXPECT_EQ(f, nullptr);
  // An index file that ends inside the key header.
  dir_.Write("DB.DAT", dat);
  dir_.Write("DB.IX", Ix().substr(0, 20));
  filer_open_file(&f, DatName(), IxName(), false);
  EXPECT_EQ(filer_error, 10070);
  EXPECT_EQ(filer::LastDamage().broken, filer::Invariant::kWholeIndexRecords);
  EXPECT_EQ(filer::LastDamage().key_number, 1);
  EXPECT_EQ(f, nullptr);
}

TEST_F(DataFileTest, EraseDeletesAllThreeFiles) {
  FilerFile* f = Make(21, {3});
  Close(&f);
  dir_.Write("DB.DIA", std::string(1, '\0'));
  filer_erase_file(Db() + ".OLD");
  EXPECT_FILER_OK();
  EXPECT_FALSE(dir_.Exists("DB.DAT"));
  EXPECT_FALSE(dir_.Exists("DB.IX"));
  EXPECT_FALSE(dir_.Exists("DB.DIA"));
  filer_erase_file(Db());
  EXPECT_EQ(filer_error, 9903);
}

// Pages of all keys share the index records: the first page of any key past
// the last index record grows the file by one whole record of filler; each
// key numbers and chains its own pages.
TEST_F(DataFileTest, PagesGrowTheIndexByWholeRecords) {
  filer::settings.filler = 0x11;
  FilerFile* f = Make(21, {1, 2});
  const int32_t r = 626 + 688;
  int32_t page = 0;
  ASSERT_EQ(filer::AllocateNumber(f, 2, &page), 0);
  EXPECT_EQ(page, 1);
  EXPECT_EQ(f->index_records, 1);
  EXPECT_EQ(Ix(), std::string(size_t(r), '\x11') + std::string(size_t(r), '\x11'));
  ASSERT_EQ(filer::AllocateNumber(f, 1, &page), 0);  // index record 1 exists
  EXPECT_EQ(page, 1);
  EXPECT_EQ(Ix().size(), size_t(2 * r));
  ASSERT_EQ(filer::FreeNumber(f, 2, 1), 0);
  EXPECT_EQ(I32(Ix(), r + 626), -1);  // key 2's section of index record 1
  EXPECT_EQ(f->keys[2].first_free, 1);
  ASSERT_EQ(filer::AllocateNumber(f, 2, &page), 0);
  EXPECT_EQ(page, 1);
  EXPECT_TRUE(f->keys[2].took_from_chain);
  // A failed growth takes nothing.
  env_.Reset();
  env_.plan.fail_write_at = 1;
  EXPECT_EQ(filer::AllocateNumber(f, 1, &page), 10146);
  EXPECT_EQ(f->keys[1].allocated_count, 1);
  EXPECT_EQ(f->index_records, 1);
  env_.plan = {};
  Close(&f);
  std::string ix = Ix();
  EXPECT_EQ(I32(ix, 8), 1);         // key 1: allocated count
  EXPECT_EQ(I32(ix, 626 + 8), 1);   // key 2: allocated count
  EXPECT_EQ(I32(ix, 626 + 0), -1);  // key 2: free chain empty again
}

// With flush-always on, the first change commits the open flag; a file that
// has no handle left for the duplicate is closed and opened again to do it.
TEST_F(DataFileTest, FlushAlwaysCommitsFirstChange) {
  FilerFile* f = Make(21);
  Close(&f);
  filer_set_flush_always(true);
  f = Open();
  env_.plan.fail_duplicate = 1;
  env_.Reset();
  Add(f, Record(21, 'a'));
  EXPECT_EQ(env_.opens, 1);  // reopened to commit
  EXPECT_EQ(HeaderOf(Dat())[5], 1);
  Add(f, Record(21, 'b'));
  EXPECT_EQ(env_.opens, 1);  // only the first change
  Close(&f);
  EXPECT_EQ(HeaderOf(Dat()), (DataHeader{-1, 0, 2, 21, 0, 0}));

  filer_set_flush_always(false);
  f = Open();
  env_.Reset();
  Add(f, Record(21, 'c'));
  EXPECT_EQ(env_.opens, 0);
  Close(&f);
}

}  // namespace
}  // namespace filer_test
