// Randomized damage: a shared database whose data header, key headers or
// dialogue file were mutated is used as a program would use it. Every
// operation succeeds or fails through the error state; none reads or writes
// outside a buffer or overflows (which the sanitizer build reports), and the
// integrity check takes the files as they are.
//
// KELVOS_DAMAGE_RUNS sets the number of mutated databases (default 300);
// KELVOS_DAMAGE_SEED the first seed (default 1), so a failing run can be
// repeated on its own. The default takes about a second in the sanitizer
// build; 20,000 runs there (seeds 1 to 20,000) took 91 seconds and met no
// sanitizer report and no failure.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "filer/check.h"
#include "filer/net_file.h"
#include "filer/net_ops.h"
#include "filer/open_list.h"
#include "filer/var_record.h"
#include "tests/filer/net_fixture.h"

namespace filer_test {
namespace {

int Setting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

class DamageRandomTest : public SharedDbTest {
 protected:
  static constexpr int kKeys = 2;

  // DB with 10 fixed records, 3 variable-length ones (chains of 1, 3 and 7
  // sections) and keys 1 and 2 for every record, its dialogue file
  // published.
  void SetUp() override {
    SharedDbTest::SetUp();
    StartAsNode4();
    MakeShared(kKeys, 10);
    ASSERT_TRUE(filer_alloc_var_buffer(kRecordLength));
    FilerFile* f = OpenShared();
    filer_lock_file(f);
    for (int i = 1; i <= 10; ++i) {
      filer_add_key(f, 1, i, K(i));
      filer_add_key(f, 2, i, K(i % 3));
    }
    int n = 11;
    for (uint16_t length : {10, 40, 100}) {
      std::vector<uint8_t> bytes(length, uint8_t(length));
      int32_t ref = 0;
      filer_add_var_record(f, &ref, bytes.data(), length);
      ASSERT_TRUE(filer_ok) << filer_error;
      filer_add_key(f, 1, ref, K(n++));
    }
    filer_unlock_file(f);
    filer_close_net_file(&f);
    ASSERT_TRUE(filer_ok) << filer_error;
    files_ = {Dat(), Ix(), Dia()};
  }
  void TearDown() override {
    filer_free_var_buffer();
    SharedDbTest::TearDown();
  }

  // One mutation of one of the three parts: a boundary value or a random
  // word in a field of the header, random bytes, or (dialogue file) a cut.
  void Damage(std::mt19937* random) {
    std::vector<std::string> files = files_;
    auto pick = [&](int n) { return int((*random)() % uint32_t(n)); };
    const int32_t kBoundaries[] = {INT_MIN, INT_MIN + 1, -2, -1, 0,           1,
                                   5,       7,           20, 21, INT_MAX - 1, INT_MAX};
    const int part = pick(3);
    std::string& bytes = files[size_t(part)];
    // The header: the data header, a key header, or the dialogue file's head
    // and a few slots.
    size_t start = 0, length = 21;
    if (part == 1) {
      const int key = pick(kKeys);
      start = size_t(key) * size_t(I32(files_[1], 12));  // key 1's section length
      length = 26;
    } else if (part == 2) {
      length = bytes.size() < 16 ? bytes.size() : 16;
    }
    switch (pick(part == 2 ? 4 : 3)) {
      case 0: {  // a boundary value in a field
        size_t at = start + size_t(pick(int(length) / 4 + 1)) * 4;
        if (at + 4 > start + length) at = start + length - 4;
        host::PutI32(reinterpret_cast<uint8_t*>(bytes.data()) + at,
                     uint32_t(kBoundaries[pick(int(std::size(kBoundaries)))]));
        break;
      }
      case 1: {  // a random word in a field
        size_t at = start + size_t(pick(int(length) - 3));
        host::PutI32(reinterpret_cast<uint8_t*>(bytes.data()) + at, (*random)());
        break;
      }
      case 2:  // random bytes
        for (int i = 1 + pick(4); i > 0; --i) {
          bytes[start + size_t(pick(int(length)))] = char((*random)());
        }
        break;
      case 3:  // the dialogue file cut short
        bytes.resize(size_t(pick(int(bytes.size()))));
        break;
    }
    dir_.Write("DB.DAT", files[0]);
    dir_.Write("DB.IX", files[1]);
    dir_.Write("DB.DIA", files[2]);
  }

  // A program's session: reads, a walk of key 1, the variable-length
  // records, a change under the write lock, the close. Errors are expected;
  // after a failed open nothing is left open.
  void Session(bool journaled) {
    FilerFile* f = nullptr;
    if (journaled) {
      filer_open_net_file_journaled(&f, Db());
    } else {
      filer_open_net_file(&f, Db());
    }
    if (!filer_ok) {
      EXPECT_EQ(filer::OpenListHead(), nullptr);
      return;
    }
    filer_net_used_records(f);
    std::vector<uint8_t> record(kRecordLength);
    filer_net_clear_key(f, 1);
    for (int i = 0; i < 20; ++i) {
      int32_t ref = 0;
      std::string key;
      filer_net_next_key(f, 1, &ref, &key);
      if (!filer_ok) break;
      filer_net_get_record(f, ref, record.data());
      std::vector<uint8_t> var(200);
      uint16_t length = 0;
      filer_get_var_record(f, ref, var.data(), uint16_t(var.size()), &length);
    }
    int32_t found = 0;
    filer_net_find_key(f, 2, &found, K(1));
    filer_lock_file(f);
    if (filer_ok) {
      int32_t ref = 0;
      filer_net_add_record(f, &ref, Rec(99).data());
      if (filer_ok) filer_net_add_key(f, 1, ref, K(99));
      filer_net_delete_key(f, 2, 3, K(0));
      filer_delete_var_record(f, 12);
      std::vector<uint8_t> var(60, 7);
      filer_put_var_record(f, 13, var.data(), uint16_t(var.size()));
      filer_unlock_file(f);
    }
    filer_close_net_file(&f);
    if (filer::OpenListContains(f)) filer_close_net_file(&f);
  }

  std::vector<std::string> files_;
};

TEST_F(DamageRandomTest, MutatedHeadersAndDialogueFilesFailCleanly) {
  const int runs = Setting("KELVOS_DAMAGE_RUNS", 300);
  const int first = Setting("KELVOS_DAMAGE_SEED", 1);
  for (int seed = first; seed < first + runs; ++seed) {
    SCOPED_TRACE("KELVOS_DAMAGE_SEED=" + std::to_string(seed));
    std::mt19937 random{uint32_t(seed)};
    Damage(&random);
    std::vector<std::string> violations;
    filer::CheckDatabase(Db(), &violations, kAllNodes);
    Session(/*journaled=*/seed % 2 == 0);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

}  // namespace
}  // namespace filer_test
