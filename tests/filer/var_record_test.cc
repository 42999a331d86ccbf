// Variable-length records: the section layout on disk, get with its maximum,
// put and delete of chains, the work buffer, damaged chains and failing
// writes.
#include "filer/var_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "filer/btree.h"
#include "filer/check.h"
#include "filer/data_file.h"
#include "filer/dialogue.h"
#include "filer/error.h"
#include "filer/net_file.h"
#include "filer/net_init.h"
#include "filer/net_ops.h"
#include "filer/page_buffer.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "host/bytes.h"
#include "host/dos_error.h"
#include "host/heap.h"
#include "tests/filer/filer_fixture.h"
#include "tests/support/db_check.h"
#include "tests/support/fault_env.h"
#include "tests/support/filer_ok.h"

namespace filer_test {
namespace {

// A record of n bytes that differ from their neighbours and from other
// records (seed).
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(seed + i * 7 + i / 251);
  return bytes;
}

class VarRecordTest : public FilerTest {
 protected:
  VarRecordTest() {
    filer_startup();
    EXPECT_TRUE(filer_alloc_var_buffer(512));
  }
  ~VarRecordTest() override { filer_free_var_buffer(); }

  int32_t AddVar(FilerFile* f, const std::vector<uint8_t>& bytes) {
    int32_t ref = -99;
    filer_add_var_record(f, &ref, bytes.data(), uint16_t(bytes.size()));
    EXPECT_TRUE(filer_ok) << filer_error;
    return ref;
  }
  void PutVar(FilerFile* f, int32_t ref, const std::vector<uint8_t>& bytes) {
    filer_put_var_record(f, ref, bytes.data(), uint16_t(bytes.size()));
    EXPECT_TRUE(filer_ok) << filer_error;
  }
  // The whole record, read into a destination of `capacity` bytes.
  std::vector<uint8_t> GetVar(FilerFile* f, int32_t ref, uint16_t capacity = 4096) {
    std::vector<uint8_t> dest(capacity);
    uint16_t length = 12345;
    filer_get_var_record(f, ref, dest.data(), capacity, &length);
    EXPECT_TRUE(filer_ok) << filer_error;
    EXPECT_LE(length, capacity);
    dest.resize(length);
    return dest;
  }

  // Record r of the data file as it is on disk.
  std::string Section(int32_t r, int32_t length) {
    return Dat().substr(size_t(r) * size_t(length), size_t(length));
  }
  // Writes bytes into the data file at an offset, as damage from outside.
  void Poke(int64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream file(DatName(), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open());
    file.seekp(offset);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(file.good());
  }
  void PokeI16(int32_t r, int32_t length, int32_t at, int16_t value) {
    std::vector<uint8_t> b(2);
    host::PutI16(b.data(), value);
    Poke(int64_t(r) * length + at, b);
  }
  void PokeI32(int32_t r, int32_t length, int32_t at, int32_t value) {
    std::vector<uint8_t> b(4);
    host::PutI32(b.data(), value);
    Poke(int64_t(r) * length + at, b);
  }
};

// The cases that hold for a plain database and for a shared one under its
// write lock (net kind 2, node 1).
class VarRecordDbTest : public VarRecordTest, public ::testing::WithParamInterface<bool> {
 protected:
  VarRecordDbTest() {
    if (Shared()) {
      filer::settings.net_kind = 2;
      filer::settings.node_number = 1;
      filer_init_net(true);
      EXPECT_TRUE(filer_ok) << filer_error;
    }
  }
  static bool Shared() { return GetParam(); }

  // A new database of record length L, open (and on a network, locked).
  FilerFile* MakeDb(int32_t L) {
    if (!Shared()) return Make(L);
    FilerFile* f = nullptr;
    filer_make_net_file(&f, Db(), L, 0, nullptr);
    EXPECT_TRUE(filer_ok) << filer_error;
    EXPECT_NE(f->net, nullptr);
    filer_lock_file(f);
    EXPECT_TRUE(filer_ok) << filer_error;
    return f;
  }
  void CloseDb(FilerFile** f) {
    if (Shared()) {
      filer_close_net_file(f);
      EXPECT_TRUE(filer_ok) << filer_error;
    } else {
      Close(f);
    }
  }
  // Sound after the close, but for violations that hold `tolerated`.
  void ExpectSound(const std::string& what, const std::string& tolerated = "") {
    kelvos_test::ExpectSoundDatabase(Db(), filer::kMaxNetNode, what, tolerated);
  }
};

INSTANTIATE_TEST_SUITE_P(PlainAndShared, VarRecordDbTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Shared" : "Plain";
                         });

int16_t Used(const std::string& section) {
  return host::GetI16(reinterpret_cast<const uint8_t*>(section.data()) + section.size() - 6);
}
int32_t Link(const std::string& section) { return I32(section, section.size() - 4); }

// With L = 100 a head holds 94 bytes and a continuation 93. The sections of
// an n-byte record are added last piece first, so after `base` records the
// last piece is record base + 1 and the head record base + sections: the
// chain runs downwards. Every section holds its bytes, zeros after them, its
// used length and its link.
TEST_P(VarRecordDbTest, SectionLayoutAndOrderOfAdding) {
  const int32_t L = 100;
  FilerFile* f = MakeDb(L);
  struct Case {
    size_t n;
    std::vector<int> used;  // head first
  } cases[] = {
      {0, {0}},
      {1, {1}},
      {94, {94}},
      {95, {94, 1}},
      {187, {94, 93}},
      {188, {94, 93, 1}},
      {300, {94, 93, 93, 20}},
  };
  for (const Case& c : cases) {
    const int32_t base = f->keys[0].allocated_count;
    const std::vector<uint8_t> bytes = Bytes(c.n, uint8_t(c.n));
    const int32_t sections = int32_t(c.used.size());
    const int32_t ref = AddVar(f, bytes);
    EXPECT_EQ(ref, base + sections) << c.n;
    EXPECT_EQ(f->keys[0].allocated_count, base + sections) << c.n;
    size_t from = 0;
    for (int32_t s = 0; s < sections; ++s) {
      const std::string sec = Section(ref - s, L);
      const size_t start = s == 0 ? 0 : 1;
      const size_t used = size_t(c.used[size_t(s)]);
      if (s > 0) {
        EXPECT_EQ(sec[0], 1) << c.n << " section " << s;
      }
      EXPECT_EQ(sec.substr(start, used),
                std::string(bytes.begin() + from, bytes.begin() + from + used))
          << c.n << " section " << s;
      EXPECT_EQ(sec.substr(start + used, size_t(L - 6) - start - used),
                std::string(size_t(L - 6) - start - used, '\0'));
      EXPECT_EQ(Used(sec), int16_t(used)) << c.n << " section " << s;
      EXPECT_EQ(Link(sec), s + 1 < sections ? ref - s - 1 : 0) << c.n << " section " << s;
      from += used;
    }
    EXPECT_EQ(from, c.n);
    EXPECT_EQ(GetVar(f, ref), bytes) << c.n;
  }
  CloseDb(&f);
}

// A get with a maximum reads only the sections its bytes are in and leaves
// the destination beyond them alone.
TEST_P(VarRecordDbTest, GetWithAMaximumReadsOnlyWhatItNeeds) {
  FilerFile* f = MakeDb(100);
  const std::vector<uint8_t> bytes = Bytes(300, 3);
  const int32_t ref = AddVar(f, bytes);
  struct Case {
    uint16_t maximum;
    size_t delivered;
    int reads;
  } cases[] = {{0, 0, 1},     {50, 50, 1},   {94, 94, 1},   {95, 95, 2},
               {280, 280, 3}, {300, 300, 4}, {1000, 300, 4}};
  for (const Case& c : cases) {
    std::vector<uint8_t> dest(1100, 0xEE);
    const int reads = env_.reads;
    filer_get_var_record_part(f, ref, dest.data(), c.maximum);
    EXPECT_TRUE(filer_ok) << filer_error;
    EXPECT_EQ(env_.reads - reads, c.reads) << c.maximum;
    EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.begin() + long(c.delivered)),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(c.delivered)));
    EXPECT_EQ(std::vector<uint8_t>(dest.begin() + long(c.delivered), dest.end()),
              std::vector<uint8_t>(dest.size() - c.delivered, 0xEE))
        << c.maximum;
  }

  // The whole-record get refuses a destination that is too short.
  EXPECT_EQ(GetVar(f, ref, 300), bytes);
  for (uint16_t capacity : {0, 50, 94, 299}) {
    std::vector<uint8_t> dest(capacity + 1u);
    uint16_t length = 7;
    filer_get_var_record(f, ref, dest.data(), capacity, &length);
    EXPECT_EQ(filer_error, filer::kErrVarTooLong) << capacity;
    EXPECT_EQ(length, 0);
  }
  CloseDb(&f);
}

// Put keeps the head's number. The new continuations are added while the old
// ones are still in use, and the old ones are freed after the head is
// rewritten.
TEST_P(VarRecordDbTest, PutBuildsTheNewChainBeforeFreeingTheOld) {
  const int32_t L = 100;
  FilerFile* f = MakeDb(L);
  const int32_t ref = AddVar(f, Bytes(300, 1));  // sections 1, 2, 3, head 4
  ASSERT_EQ(ref, 4);

  PutVar(f, ref, Bytes(10, 2));
  EXPECT_EQ(Used(Section(ref, L)), 10);
  EXPECT_EQ(Link(Section(ref, L)), 0);
  EXPECT_EQ(f->keys[0].free_count, 3);
  EXPECT_EQ(filer_used_records(f), 1);
  EXPECT_EQ(GetVar(f, ref), Bytes(10, 2));

  // Growing again takes the three freed records.
  PutVar(f, ref, Bytes(300, 3));
  EXPECT_EQ(f->keys[0].allocated_count, 4);
  EXPECT_EQ(filer_used_records(f), 4);
  EXPECT_EQ(GetVar(f, ref), Bytes(300, 3));

  // 300 over 300: three new records 5, 6, 7 are added before 1..3 are freed.
  PutVar(f, ref, Bytes(300, 4));
  EXPECT_EQ(f->keys[0].allocated_count, 7);
  EXPECT_EQ(f->keys[0].free_count, 3);
  EXPECT_EQ(Link(Section(ref, L)), 7);
  EXPECT_EQ(GetVar(f, ref), Bytes(300, 4));

  filer_delete_var_record(f, ref);
  EXPECT_TRUE(filer_ok) << filer_error;
  EXPECT_EQ(filer_used_records(f), 0);
  CloseDb(&f);
  ExpectSound("after the delete");
}

// Records of every length up to the file record buffer's round-trip through
// add, put and delete, at the smallest record length, the BBS's 297 and one
// equal to the work buffer; afterwards every record is free again and the
// data file is sound.
TEST_P(VarRecordDbTest, EveryLengthRoundTrips) {
  for (int32_t L : {21, 297, 512}) {
    FilerFile* f = MakeDb(L);
    const uint16_t longest = 2339;
    std::vector<std::pair<int32_t, size_t>> records;
    for (size_t n = 0; n <= longest; n += (n < 40 ? 1 : 37)) {
      records.push_back({AddVar(f, Bytes(n, uint8_t(n))), n});
    }
    for (auto& [ref, n] : records) {
      ASSERT_EQ(GetVar(f, ref, longest), Bytes(n, uint8_t(n))) << L << " " << n;
      n = longest - n;
      PutVar(f, ref, Bytes(n, uint8_t(n + 1)));
    }
    for (const auto& [ref, n] : records) {
      ASSERT_EQ(GetVar(f, ref, longest), Bytes(n, uint8_t(n + 1))) << L << " " << n;
      filer_delete_var_record(f, ref);
      ASSERT_TRUE(filer_ok) << filer_error;
    }
    EXPECT_EQ(filer_used_records(f), 0) << L;
    CloseDb(&f);
    ExpectSound("L = " + std::to_string(L));
    filer_erase_file(Db());
  }
}

// An Env that notes where every read of any file began and how long it was.
class ReadPlaceEnv : public host::FaultEnv {
 public:
  ReadPlaceEnv() : host::FaultEnv(host::DefaultEnv()) {}
  int Seek(int handle, int64_t offset, int origin, int64_t* position) override {
    int e = FaultEnv::Seek(handle, offset, origin, position);
    if (e == 0) at_ = *position;
    return e;
  }
  int Read(int handle, void* buf, uint32_t n, uint32_t* done) override {
    places.emplace_back(at_, n);
    return FaultEnv::Read(handle, buf, n, done);
  }
  // The reads of n bytes at offset.
  int ReadsAt(int64_t offset, uint32_t n) const {
    return int(std::count(places.begin(), places.end(), std::make_pair(offset, n)));
  }
  std::vector<std::pair<int64_t, uint32_t>> places;

 private:
  int64_t at_ = 0;
};

// A put right after the get of the same record walks the old chain from the
// head's link that the get read, so the head is read once; after any other
// operation in between, or a get of another record, the put reads the link
// again. The records come out the same either way.
TEST_P(VarRecordDbTest, PutRightAfterItsGetTakesTheHeadLinkFromTheGet) {
  const int32_t L = 100;
  FilerFile* f = MakeDb(L);
  const int32_t one = AddVar(f, Bytes(50, 1));
  const int32_t chain = AddVar(f, Bytes(300, 2));  // a head and three continuations
  std::vector<uint8_t> section(size_t(L), 0);
  ReadPlaceEnv env;
  host::SetCurrentEnv(&env);
  struct Case {
    const char* what;
    int32_t got, put;
    std::function<void()> between;
    int link_reads;  // of the put's head
  } cases[] = {
      {"right after its get", one, one, [] {}, 0},
      {"right after the get of a chain", chain, chain, [] {}, 0},
      {"another read in between", one, one,
       [&] {
         filer_get_record(f, chain, section.data());
         EXPECT_FILER_OK();
       },
       1},
      {"a failed put in between", one, one,
       [&] {
         filer_put_var_record(f, 0, section.data(), 10);
         EXPECT_FALSE(filer_ok);
       },
       1},
      {"after the get of another record", chain, one, [] {}, 1},
  };
  uint8_t seed = 10;
  for (const Case& c : cases) {
    const size_t n = c.put == chain ? 300 : 50;
    GetVar(f, c.got);
    c.between();
    env.places.clear();
    PutVar(f, c.put, Bytes(n, ++seed));
    EXPECT_EQ(env.ReadsAt(int64_t(c.put) * L + L - 4, 4), c.link_reads) << c.what;
    EXPECT_EQ(GetVar(f, c.put), Bytes(n, seed)) << c.what;
  }
  host::SetCurrentEnv(&env_);
  CloseDb(&f);
  ExpectSound("after the puts");
}

TEST_F(VarRecordTest, WorkBufferComesFromTheHeapAndMustHoldARecord) {
  const size_t free_before = host::HeapTotalFree();
  filer_free_var_buffer();
  EXPECT_EQ(filer::VarBufferSize(), 0);
  EXPECT_EQ(host::HeapTotalFree(), free_before + RoundToGranule(512));
  EXPECT_FALSE(filer_alloc_var_buffer(0));
  EXPECT_FALSE(filer_alloc_var_buffer(-1));
  EXPECT_EQ(filer::VarBufferSize(), 0);

  FilerFile* f = Make(100);
  const std::string empty = Dat();
  auto expect_refused = [&](const char* state) {
    int32_t ref = -1;
    filer_add_var_record(f, &ref, Bytes(10, 1).data(), 10);
    EXPECT_EQ(filer_error, filer::kErrVarBuffer) << state;
    EXPECT_EQ(ref, -1);
    std::vector<uint8_t> dest(10);
    uint16_t length = 3;
    filer_get_var_record(f, 1, dest.data(), 10, &length);
    EXPECT_EQ(filer_error, filer::kErrVarBuffer) << state;
    EXPECT_EQ(length, 0);
    filer_put_var_record(f, 1, Bytes(10, 1).data(), 10);
    EXPECT_EQ(filer_error, filer::kErrVarBuffer) << state;
    EXPECT_EQ(Dat(), empty) << state;
  };
  expect_refused("no buffer");
  ASSERT_TRUE(filer_alloc_var_buffer(99));
  expect_refused("one byte short");

  // A new buffer replaces the old one.
  const size_t with_99 = host::HeapTotalFree();
  ASSERT_TRUE(filer_alloc_var_buffer(200));
  EXPECT_EQ(host::HeapTotalFree(), with_99 + RoundToGranule(99) - RoundToGranule(200));
  EXPECT_EQ(GetVar(f, AddVar(f, Bytes(300, 5))), Bytes(300, 5));
  Close(&f);

  // No block of the size to be had: false and no buffer.
  filer_free_var_buffer();
  host::TEST_HeapReset(256);
  EXPECT_FALSE(filer_alloc_var_buffer(512));
  EXPECT_EQ(filer::VarBufferSize(), 0);
  EXPECT_TRUE(filer_alloc_var_buffer(200));
}

// Damage written into the 300-byte record of records 1..4 (head 4, chain
// 4 -> 3 -> 2 -> 1). Reads stop with an error and deliver nothing; put and
// delete, which follow only the links, refuse a damaged link without
// changing the file. The damage record names the invariant each found
// broken (VAR-1 a link, VAR-2 a cycle, VAR-3 a used length; a read of a head
// that links to itself meets the head's used length as a continuation's
// first) and, but for a cycle, the damaged record.
TEST_P(VarRecordDbTest, DamagedChainGivesAnError) {
  const int32_t L = 100;
  using I = filer::Invariant;
  struct Case {
    const char* what;
    int32_t record, at, value, width;
    int16_t get_error, change_error;  // change_error 0: put and delete work
    I get_broken, change_broken;
  } cases[] = {
      {"cycle back to the first continuation", 1, L - 4, 3, 4, filer::kErrVarChainDamaged,
       filer::kErrVarChainDamaged, I::kChainsApart, I::kChainsApart},
      {"head links to itself", 4, L - 4, 4, 4, filer::kErrVarChainDamaged,
       filer::kErrVarChainDamaged, I::kUsedLength, I::kChainsApart},
      {"link past the end", 2, L - 4, 5, 4, filer::kErrReadBeyondEnd, filer::kErrReadBeyondEnd,
       I::kChainLinks, I::kChainLinks},
      {"link far past the end", 2, L - 4, 0x7FFFFFFF, 4, filer::kErrReadBeyondEnd,
       filer::kErrReadBeyondEnd, I::kChainLinks, I::kChainLinks},
      {"negative link", 3, L - 4, -1, 4, filer::kErrReadBeyondEnd, filer::kErrReadBeyondEnd,
       I::kChainLinks, I::kChainLinks},
      {"head used length 95", 4, L - 6, 95, 2, filer::kErrVarChainDamaged, 0, I::kUsedLength,
       I::kNone},
      {"continuation used length 94", 2, L - 6, 94, 2, filer::kErrVarChainDamaged, 0,
       I::kUsedLength, I::kNone},
      {"negative used length", 1, L - 6, -1, 2, filer::kErrVarChainDamaged, 0, I::kUsedLength,
       I::kNone},
      {"largest used length", 3, L - 6, 32767, 2, filer::kErrVarChainDamaged, 0, I::kUsedLength,
       I::kNone},
  };
  auto expect_damage = [](const Case& c, I broken, const char* operation) {
    const filer::DamageRecord& damage = filer::LastDamage();
    EXPECT_EQ(damage.broken, broken) << c.what << ", " << operation;
    EXPECT_EQ(damage.file, filer::DamagedFile::kData) << c.what;
    if (broken != I::kChainsApart) {
      EXPECT_EQ(damage.number, c.record) << c.what << ", " << operation;
    }
  };
  for (const Case& c : cases) {
    FilerFile* f = MakeDb(L);
    ASSERT_EQ(AddVar(f, Bytes(300, 9)), 4);
    if (c.width == 4) {
      PokeI32(c.record, L, c.at, c.value);
    } else {
      PokeI16(c.record, L, c.at, int16_t(c.value));
    }
    const std::string damaged = Dat();

    // Into a destination of the record's length: a cycle overruns it first.
    std::vector<uint8_t> dest(300);
    uint16_t length = 77;
    filer_get_var_record(f, 4, dest.data(), 300, &length);
    EXPECT_FALSE(filer_ok) << c.what;
    EXPECT_EQ(length, 0) << c.what;
    std::vector<uint8_t> big(4096);
    filer_get_var_record(f, 4, big.data(), 4096, &length);
    EXPECT_EQ(filer_error, c.get_error) << c.what;
    expect_damage(c, c.get_broken, "get");
    filer_get_var_record_part(f, 4, big.data(), 4096);
    EXPECT_EQ(filer_error, c.get_error) << c.what;

    filer_put_var_record(f, 4, Bytes(200, 1).data(), 200);
    EXPECT_EQ(filer_error, c.change_error) << c.what;
    if (c.change_error != 0) {
      expect_damage(c, c.change_broken, "put");
      EXPECT_EQ(Dat(), damaged) << c.what;
      filer_delete_var_record(f, 4);
      EXPECT_EQ(filer_error, c.change_error) << c.what;
      EXPECT_EQ(Dat(), damaged) << c.what;
      EXPECT_EQ(filer_used_records(f), 4) << c.what;
    } else {
      EXPECT_EQ(GetVar(f, 4), Bytes(200, 1)) << c.what;
    }
    CloseDb(&f);
    filer_erase_file(Db());
  }
}

TEST_F(VarRecordTest, ReferencesOutsideTheRecordsHandedOut) {
  FilerFile* f = Make(100);
  AddVar(f, Bytes(95, 1));  // records 1 and 2
  std::vector<uint8_t> dest(200);
  uint16_t length = 5;
  for (int32_t ref : {0, 3, -1}) {
    filer_get_var_record(f, ref, dest.data(), 200, &length);
    EXPECT_EQ(filer_error, filer::kErrReadBeyondEnd) << ref;
    // The caller's mistake, no damage of the file.
    EXPECT_EQ(filer::LastDamage().broken, filer::Invariant::kNone) << ref;
    filer_get_var_record_part(f, ref, dest.data(), 200);
    EXPECT_EQ(filer_error, filer::kErrReadBeyondEnd) << ref;
  }
  filer_put_var_record(f, 0, dest.data(), 10);
  EXPECT_EQ(filer_error, filer::kErrPutReferenceZero);
  filer_delete_var_record(f, 0);
  EXPECT_EQ(filer_error, filer::kErrDeleteReferenceZero);
  filer_put_var_record(f, 3, dest.data(), 10);
  EXPECT_EQ(filer_error, filer::kErrReadBeyondEnd);
  filer_delete_var_record(f, 3);
  EXPECT_EQ(filer_error, filer::kErrReadBeyondEnd);
  EXPECT_EQ(filer_used_records(f), 2);
  Close(&f);
}

// Writes fail in the middle of an add or a put (with L = 100 every section
// is one write): the old record stays readable and no record stays
// allocated for the failed change. A failure while the old chain is freed
// comes after the new record is in place. A write fault is no lock conflict:
// the network forms report it as it is, too. A failed record write may have
// torn its record, so the database keeps its open flag set.
TEST_P(VarRecordDbTest, FailedWritesLeaveTheOldRecordReadable) {
  struct Case {
    const char* what;
    size_t new_length;
    int fail_at;  // the write that fails, counted from the put's first
    bool new_in_place;
  } cases[] = {
      {"second new continuation", 300, 2, false},
      {"head over a longer record", 300, 4, false},
      {"head over the same chain length", 150, 2, false},
      {"head of a short record", 10, 1, false},
      {"freeing the old continuation", 10, 2, true},
  };
  for (const Case& c : cases) {
    env_.plan = {};
    FilerFile* f = MakeDb(100);
    const int32_t ref = AddVar(f, Bytes(150, 1));  // record 1, head 2
    env_.Reset();
    env_.plan.fail_write_at = c.fail_at;
    filer_put_var_record(f, ref, Bytes(c.new_length, 2).data(), uint16_t(c.new_length));
    EXPECT_EQ(filer_error, 10146) << c.what;
    env_.plan = {};
    EXPECT_EQ(GetVar(f, ref), c.new_in_place ? Bytes(c.new_length, 2) : Bytes(150, 1)) << c.what;
    EXPECT_EQ(filer_used_records(f), 2) << c.what;
    CloseDb(&f);
    EXPECT_EQ(HeaderOf(Dat())[5], 1) << c.what;
    ExpectSound(c.what, "[DAT-4]");  // the open flag the failed write left set
    filer_erase_file(Db());
  }

  // An add whose head cannot be written leaves no continuation behind.
  env_.plan = {};
  FilerFile* f = MakeDb(100);
  AddVar(f, Bytes(10, 1));
  env_.Reset();
  env_.plan.fail_write_at = 4;
  int32_t ref = -3;
  filer_add_var_record(f, &ref, Bytes(300, 1).data(), 300);
  EXPECT_EQ(filer_error, 10146);
  EXPECT_EQ(ref, -3);
  EXPECT_EQ(filer_used_records(f), 1);
  env_.plan = {};

  // A read failing in the middle of the chain delivers nothing.
  ref = AddVar(f, Bytes(300, 2));
  env_.Reset();
  env_.plan.fail_read_at = 2;
  std::vector<uint8_t> dest(300);
  uint16_t length = 9;
  filer_get_var_record(f, ref, dest.data(), 300, &length);
  EXPECT_EQ(filer_error, 10146);
  EXPECT_EQ(length, 0);
  env_.plan = {};
  CloseDb(&f);
}

// An Env that watches one locked region of one handle (a node's read lock):
// how often it is locked, whether every read of another handle (the data
// file) happens while it is held, and a step run once, right after the
// region is first unlocked.
class ReadLockEnv : public host::FaultEnv {
 public:
  ReadLockEnv() : host::FaultEnv(host::DefaultEnv()) {}
  int lock_handle = -1, data_handle = -1;
  uint32_t offset = 0, length = 0;
  int locks = 0, unlocks = 0, data_reads = 0, reads_unlocked = 0;
  std::function<void()> after_unlock;

  int Lock(int handle, uint32_t off, uint32_t len) override {
    int e = FaultEnv::Lock(handle, off, len);
    if (e == 0 && Watched(handle, off, len)) ++locks;
    return e;
  }
  int Unlock(int handle, uint32_t off, uint32_t len) override {
    int e = FaultEnv::Unlock(handle, off, len);
    if (e == 0 && Watched(handle, off, len)) {
      ++unlocks;
      if (after_unlock) {
        std::function<void()> step = std::move(after_unlock);
        after_unlock = nullptr;
        step();
      }
    }
    return e;
  }
  int Read(int handle, void* buf, uint32_t n, uint32_t* done) override {
    if (handle == data_handle) {
      ++data_reads;
      if (locks - unlocks != 1) ++reads_unlocked;
    }
    return FaultEnv::Read(handle, buf, n, done);
  }

 private:
  bool Watched(int handle, uint32_t off, uint32_t len) const {
    return handle == lock_handle && off == offset && len == length;
  }
};

// Two nodes of one shared database (L = 100) in this process: each has
// handles of its own, so their locks conflict as those of two machines do,
// and each acts under its own node number. Node 1 writes, node 2 reads.
class VarRecordNodesTest : public VarRecordTest {
 protected:
  VarRecordNodesTest() {
    host::SetCurrentEnv(&env2_);
    filer::settings.net_kind = 2;
    AsNode(1);
    filer_init_net(true);
    EXPECT_TRUE(filer_ok) << filer_error;
    filer_make_net_file(&writer_, Db(), 100, 0, nullptr);
    EXPECT_TRUE(filer_ok) << filer_error;
    AsNode(2);
    filer_open_net_file(&reader_, Db());
    EXPECT_TRUE(filer_ok) << filer_error;
  }
  ~VarRecordNodesTest() override {
    AsNode(2);
    if (reader_ != nullptr) filer_close_net_file(&reader_);
    AsNode(1);
    if (writer_ != nullptr) filer_close_net_file(&writer_);
  }
  static void AsNode(int16_t node) { filer::settings.node_number = node; }

  // Node 1 stores a record under its write lock and releases the lock.
  int32_t WriterAdds(const std::vector<uint8_t>& bytes) {
    AsNode(1);
    filer_lock_file(writer_);
    EXPECT_TRUE(filer_ok) << filer_error;
    const int32_t ref = AddVar(writer_, bytes);
    filer_unlock_file(writer_);
    EXPECT_TRUE(filer_ok) << filer_error;
    AsNode(2);
    return ref;
  }

  // As `node`, runs `step` under the write lock of f.
  static void UnderWriteLock(int16_t node, FilerFile* f, const std::function<void()>& step) {
    AsNode(node);
    filer_lock_file(f);
    ASSERT_TRUE(filer_ok) << filer_error;
    step();
    filer_unlock_file(f);
    ASSERT_TRUE(filer_ok) << filer_error;
  }

  ReadLockEnv env2_;
  FilerFile* writer_ = nullptr;
  FilerFile* reader_ = nullptr;
};

// The reader holds its read lock from before the first section to after the
// last one, and takes it once: a writer that comes the moment the lock is
// let go changes the record only after the whole of it was delivered. The
// reader opened the database before the record was added, so the chain's
// record numbers are known to it only from the change set applied under
// that lock.
TEST_F(VarRecordNodesTest, GetHoldsOneReadLockAcrossTheChain) {
  const int32_t ref = WriterAdds(Bytes(300, 1));
  const filer::Region region = filer::ReadLockRegion(*reader_->net);
  env2_.lock_handle = reader_->dialogue.handle;
  env2_.data_handle = reader_->data.handle;
  env2_.offset = uint32_t(region.offset);
  env2_.length = uint32_t(region.length);
  env2_.after_unlock = [&] {
    const bool ok = filer_ok;
    const int16_t error = filer_error;
    AsNode(1);
    filer_lock_file(writer_);
    EXPECT_TRUE(filer_ok) << filer_error;
    PutVar(writer_, ref, Bytes(300, 2));
    filer_unlock_file(writer_);
    EXPECT_TRUE(filer_ok) << filer_error;
    AsNode(2);
    filer_ok = ok;
    filer_error = error;
  };

  EXPECT_EQ(GetVar(reader_, ref), Bytes(300, 1));
  EXPECT_EQ(env2_.locks, 1);
  EXPECT_EQ(env2_.unlocks, 1);
  EXPECT_EQ(env2_.data_reads, 5);  // the data header the change set names, four sections
  EXPECT_EQ(env2_.reads_unlocked, 0);
  EXPECT_EQ(env2_.after_unlock, nullptr);  // the writer did come

  EXPECT_EQ(GetVar(reader_, ref), Bytes(300, 2));
  EXPECT_EQ(env2_.locks, 2);
  EXPECT_EQ(env2_.reads_unlocked, 0);
}

// The head's link a get read under one write lock is not taken by a put
// under a later one: another machine may have rewritten the record in
// between (here with the plain record operations, as this process's record
// operations know nothing of it: a head of its own and the continuations
// freed), and the put walks the chain the head names now.
TEST_F(VarRecordNodesTest, PutUnderALaterWriteLockReadsTheLinkAgain) {
  const int32_t L = 100;
  const int32_t ref = WriterAdds(Bytes(300, 1));  // continuations ref - 1 .. ref - 3
  UnderWriteLock(1, writer_, [&] { EXPECT_EQ(GetVar(writer_, ref), Bytes(300, 1)); });
  UnderWriteLock(2, reader_, [&] {
    std::vector<uint8_t> head(size_t(L), 0);
    const std::vector<uint8_t> payload = Bytes(50, 2);
    std::copy(payload.begin(), payload.end(), head.begin());
    host::PutI16(head.data() + L - 6, 50);
    filer_net_put_record(reader_, ref, head.data());
    EXPECT_TRUE(filer_ok) << filer_error;
    for (int32_t c = ref - 1; c >= ref - 3; --c) {
      filer_net_delete_record(reader_, c);
      EXPECT_TRUE(filer_ok) << filer_error;
    }
  });
  UnderWriteLock(1, writer_, [&] { PutVar(writer_, ref, Bytes(20, 3)); });

  AsNode(2);
  EXPECT_EQ(GetVar(reader_, ref), Bytes(20, 3));
  filer_close_net_file(&reader_);
  AsNode(1);
  filer_close_net_file(&writer_);
  filer::CheckOptions options;
  options.var_records = true;
  EXPECT_EQ(kelvos_test::ExpectSoundDatabase(Db(), options), filer::CheckResult::kClean);
}

// While another node holds the write lock a get fails as a lock conflict
// (class 2) and delivers nothing; repeated after the unlock it succeeds.
TEST_F(VarRecordNodesTest, GetWhileAnotherNodeWritesIsALockConflict) {
  const int32_t ref = WriterAdds(Bytes(200, 1));
  AsNode(1);
  filer_lock_file(writer_);
  ASSERT_TRUE(filer_ok) << filer_error;
  PutVar(writer_, ref, Bytes(250, 2));
  AsNode(2);
  std::vector<uint8_t> dest(400, 0xEE);
  uint16_t length = 5;
  filer_get_var_record(reader_, ref, dest.data(), 400, &length);
  EXPECT_EQ(filer_error, filer::kErrNetGetRecordConflict);
  EXPECT_EQ(filer_error_class(), 2);
  EXPECT_EQ(length, 0);
  filer_get_var_record_part(reader_, ref, dest.data(), 50);
  EXPECT_EQ(filer_error, filer::kErrNetGetRecordConflict);
  EXPECT_EQ(dest, std::vector<uint8_t>(400, 0xEE));

  AsNode(1);
  filer_unlock_file(writer_);
  ASSERT_TRUE(filer_ok) << filer_error;
  AsNode(2);
  EXPECT_EQ(GetVar(reader_, ref), Bytes(250, 2));
}

// Without the write lock add, put and delete are refused before anything is
// read or written.
TEST_F(VarRecordNodesTest, ChangesNeedTheWriteLock) {
  const int32_t ref = WriterAdds(Bytes(200, 1));
  const std::string before = Dat();
  AsNode(1);
  int32_t added = -1;
  filer_add_var_record(writer_, &added, Bytes(10, 2).data(), 10);
  EXPECT_EQ(filer_error, filer::kErrNetAddRecordUnlocked);
  EXPECT_EQ(added, -1);
  filer_put_var_record(writer_, ref, Bytes(10, 2).data(), 10);
  EXPECT_EQ(filer_error, filer::kErrNetPutRecordUnlocked);
  filer_delete_var_record(writer_, ref);
  EXPECT_EQ(filer_error, filer::kErrNetDeleteRecordUnlocked);
  EXPECT_EQ(Dat(), before);
  AsNode(2);
  EXPECT_EQ(GetVar(reader_, ref), Bytes(200, 1));
}

// Every lock, unlock, seek and read of the host seam, in order, as text:
// "L h offset length", "U h offset length", "S h offset", "R h bytes". Views
// are on for the dialogue file (view_handle) only, so its head is read
// through its view (no call) and records and pages with read calls. A read
// fails once with fail_error when fail_at_read counts down to it.
class TraceEnv : public host::FaultEnv {
 public:
  TraceEnv() : host::FaultEnv(host::DefaultEnv()) { plan.views = true; }
  std::vector<std::string> calls;
  int fail_at_read = 0;
  int fail_error = 0;
  int view_handle = -1;

  int OpenView(int h, uint32_t length, int* view) override {
    if (h != view_handle) return host::kDosInvalidFunction;
    return FaultEnv::OpenView(h, length, view);
  }

  int Lock(int h, uint32_t off, uint32_t len) override {
    Note("L", h, off, len);
    return FaultEnv::Lock(h, off, len);
  }
  int Unlock(int h, uint32_t off, uint32_t len) override {
    Note("U", h, off, len);
    return FaultEnv::Unlock(h, off, len);
  }
  int Seek(int h, int64_t off, int origin, int64_t* position) override {
    Note("S", h, off);
    return FaultEnv::Seek(h, off, origin, position);
  }
  int Read(int h, void* buf, uint32_t n, uint32_t* done) override {
    Note("R", h, n);
    if (fail_at_read > 0 && --fail_at_read == 0) {
      *done = 0;
      return fail_error;
    }
    return FaultEnv::Read(h, buf, n, done);
  }
  int Locks() const {
    return int(std::count_if(calls.begin(), calls.end(),
                             [](const std::string& c) { return c[0] == 'L'; }));
  }

 private:
  void Note(const char* kind, int h, int64_t a, int64_t b = -1) {
    std::string c = std::string(kind) + " " + std::to_string(h) + " " + std::to_string(a);
    if (b >= 0) c += " " + std::to_string(b);
    calls.push_back(c);
  }
};

// A shared database (L = 100, one key of 4 bytes) that node 1 fills with
// records of 40 to 330 bytes, keyed in another order than they were added,
// and that node 2, this process, walks by its key.
class WalkStepTest : public VarRecordTest {
 protected:
  static constexpr uint16_t kCapacity = 300;  // the last record is longer
  static constexpr int kRecords = 12;

  WalkStepTest() {
    host::SetCurrentEnv(&trace_);
    filer_init_page_buffer(int32_t(host::HeapTotalFree() / 2));
    filer::settings.net_kind = 2;
    filer::settings.re_search = false;
    filer::settings.node_number = 1;
    filer_init_net(true);
    EXPECT_TRUE(filer_ok) << filer_error;
    const KeyDefinition key{4, 0};
    FilerFile* writer = nullptr;
    filer_make_net_file(&writer, Db(), 100, 1, &key);
    EXPECT_TRUE(filer_ok) << filer_error;
    filer_lock_file(writer);
    for (int i = 0; i < kRecords; ++i) {
      const int32_t ref = AddVar(writer, Record(i));
      filer_net_add_key(writer, 1, ref, Key(i));
      EXPECT_TRUE(filer_ok) << filer_error;
    }
    filer_unlock_file(writer);
    filer_close_net_file(&writer);
    EXPECT_TRUE(filer_ok) << filer_error;
    filer::settings.node_number = 2;
    filer_open_net_file(&reader_, Db());
    EXPECT_TRUE(filer_ok) << filer_error;
    if (reader_ != nullptr) trace_.view_handle = reader_->dialogue.handle;
  }
  ~WalkStepTest() override {
    if (reader_ != nullptr) filer_close_net_file(&reader_);
    filer_release_page_buffer();
  }

  // Record i: 40 + 26 i bytes (the last, 326, longer than the capacity);
  // key order is the reverse of i.
  static std::vector<uint8_t> Record(int i) { return Bytes(size_t(40 + 26 * i), uint8_t(i)); }
  static std::string Key(int i) { return std::string("K") + char('z' - i) + "00"; }

  struct Step {
    int32_t reference = 0;
    std::string key;
    std::vector<uint8_t> bytes;
    bool cut = false;
  };
  // The combined step: false at the end of the key.
  bool NextStep(Step* step) {
    std::vector<uint8_t> dest(kCapacity, 0xEE);
    uint16_t length = 999;
    filer_net_next_var_record(reader_, 1, &step->reference, &step->key, dest.data(), kCapacity,
                              &length, &step->cut);
    if (!filer_ok) {
      EXPECT_EQ(length, 0);
      return false;
    }
    step->bytes.assign(dest.begin(), dest.begin() + length);
    return true;
  }
  // The two operations it replaces.
  bool TwoSteps(Step* step) {
    filer_net_next_key(reader_, 1, &step->reference, &step->key);
    if (!filer_ok) return false;
    std::vector<uint8_t> dest(kCapacity);
    filer_get_var_record_part(reader_, step->reference, dest.data(), kCapacity);
    EXPECT_TRUE(filer_ok) << filer_error;
    step->bytes = dest;
    return true;
  }

  TraceEnv trace_;
  FilerFile* reader_ = nullptr;
};

// A walk by the combined step delivers every entry and its record in key
// order (the last one cut at the capacity), then 10250; each step takes one
// read lock, and the calls it makes are those of the next key and the record
// read without the unlock and lock between them: the same regions, the same
// bytes, one lock pair instead of two.
TEST_F(WalkStepTest, OneReadLockForTheKeyAndItsRecord) {
  Step step;
  filer_net_clear_key(reader_, 1);
  while (TwoSteps(&step)) {  // every index page in the ring: both walks read alike
  }
  ASSERT_EQ(filer_error, filer::kErrEndOfIndex);

  std::vector<std::vector<std::string>> two(kRecords + 1), one(kRecords + 1);
  for (int i = kRecords - 1; i >= -1; --i) {
    trace_.calls.clear();
    const bool more = TwoSteps(&step);
    two[size_t(i + 1)] = trace_.calls;
    EXPECT_EQ(more, i >= 0);
  }
  filer_net_clear_key(reader_, 1);
  for (int i = kRecords - 1; i >= -1; --i) {
    trace_.calls.clear();
    const bool more = NextStep(&step);
    one[size_t(i + 1)] = trace_.calls;
    ASSERT_EQ(more, i >= 0) << filer_error;
    if (!more) break;
    EXPECT_EQ(step.key, Key(i));
    std::vector<uint8_t> want = Record(i);
    EXPECT_EQ(step.cut, want.size() > kCapacity) << i;
    if (want.size() > kCapacity) want.resize(kCapacity);
    EXPECT_EQ(step.bytes, want) << i;
  }
  EXPECT_EQ(filer_error, filer::kErrEndOfIndex);
  for (size_t s = 0; s < one.size(); ++s) {
    EXPECT_EQ(std::count_if(one[s].begin(), one[s].end(), [](auto& c) { return c[0] == 'L'; }), 1);
    std::vector<std::string> want = two[s];
    // The next key's unlock and the record read's lock, one after the other.
    for (size_t c = 0; c + 1 < want.size(); ++c) {
      if (want[c][0] == 'U' && want[c + 1][0] == 'L') {
        want.erase(want.begin() + long(c), want.begin() + long(c) + 2);
        break;
      }
    }
    EXPECT_EQ(one[s], want) << "step " << s;
  }
}

// A record read that fails after the step has moved (a lock violation on the
// data file: a conflict the caller repeats; a read fault) delivers nothing
// and puts the position back, so the repeated call steps to the same entry.
// With the re-search setting too, where the position is searched again from
// the reference and key passed.
struct StepFault {
  const char* name;
  int dos_error;
  int16_t filer_error;
  int error_class;
  bool re_search;
};

void PrintTo(const StepFault& f, std::ostream* os) { *os << f.name; }

class WalkStepFaultTest : public WalkStepTest, public ::testing::WithParamInterface<StepFault> {};

TEST_P(WalkStepFaultTest, PutsThePositionBack) {
  const StepFault& fault = GetParam();
  reader_->keys[1].re_search = fault.re_search;
  Step step;
  filer_net_clear_key(reader_, 1);
  while (TwoSteps(&step)) {
  }
  filer_net_clear_key(reader_, 1);
  ASSERT_TRUE(NextStep(&step));
  ASSERT_TRUE(NextStep(&step));
  ASSERT_EQ(step.key, Key(kRecords - 2));
  if (fault.re_search) reader_->keys[1].position_valid = false;  // as after another node's change
  trace_.fail_at_read = 1;  // the index pages are in the ring: the record's first read
  trace_.fail_error = fault.dos_error;
  Step failed = step;
  EXPECT_FALSE(NextStep(&failed));
  EXPECT_EQ(filer_error, fault.filer_error);
  EXPECT_EQ(filer_error_class(), fault.error_class);
  EXPECT_EQ(failed.reference, step.reference);
  EXPECT_EQ(failed.key, step.key);
  ASSERT_TRUE(NextStep(&failed)) << filer_error;
  EXPECT_EQ(failed.key, Key(kRecords - 3));
  EXPECT_EQ(failed.bytes, Record(kRecords - 3));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WalkStepFaultTest,
    ::testing::Values(StepFault{"Conflict", host::kDosLockViolation,
                                filer::kErrNetGetRecordConflict, 2, false},
                      StepFault{"ConflictReSearched", host::kDosLockViolation,
                                filer::kErrNetGetRecordConflict, 2, true},
                      StepFault{"ReadFault", host::kDosReadFault, 10146, 4, false}),
    [](const ::testing::TestParamInfo<StepFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace filer_test
