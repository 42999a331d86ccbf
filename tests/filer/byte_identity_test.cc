// A fixed, scripted workload (adds, deletes, walks, updates) in single-user,
// shared and journaled shared mode, and with variable-length records in
// single-user and shared mode, through the real host calls, with a page ring
// small enough that pages are evicted and written back in the middle of it. The data, index and
// dialogue files it leaves must be byte for byte the files the engine has always written: the
// digests below were recorded from them, so any change to how the engine reads, caches or writes
// back pages that alters one byte on disk (or the order in which evicted pages are reused) shows
// here.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "filer/net_init.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "filer/var_record.h"
#include "tests/filer/net_fixture.h"
#include "tests/support/filer_ok.h"

namespace filer_test {
namespace {

using filer::settings;

// FNV-1a, 64 bits, of a file's bytes, in hex; "-" for a missing file.
std::string Digest(const kelvos_test::TempDir& dir, const char* name) {
  if (!dir.Exists(name)) return "-";
  uint64_t h = 0xCBF29CE484222325u;
  for (char c : dir.Read(name)) {
    h ^= uint8_t(c);
    h *= 0x100000001B3u;
  }
  char text[24];
  std::snprintf(text, sizeof text, "%016" PRIx64, h);
  return text;
}

struct Mode {
  const char* name;
  bool shared;
  bool journaled;
  bool variable;  // variable-length records (chains of sections)
  const char* dat;
  const char* ix;
  const char* dia;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

constexpr int kRecordLength = 40;
constexpr int kRecords = 700;

// The three keys of a record number: a unique one, one with duplicates and
// a unique one of another length, in an order unrelated to the number.
std::string Key1(int n) { return K((n * 7919) % 10007); }
std::string Key2(int n) { return K(n % 37); }
std::string Key3(int n) { return "R" + std::to_string((n * 104729) % 100003) + "-" + K(n); }

// A variable-length record of number n, version v: from one section to
// eight, its bytes made from both.
std::vector<uint8_t> VarRecord(int n, int v) {
  std::vector<uint8_t> r(size_t(1 + (n * 37 + v * 101) % 300));
  for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(n * 7 + v * 13 + int(i));
  return r;
}

class ByteIdentityTest : public SharedDbTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    SharedDbTest::SetUp();
    // The real host calls, positioned transfers and all, not the fault Env.
    host::SetCurrentEnv(nullptr);
    filer_startup();
    settings.node_number = 4;
    settings.net_kind = 2;
    filer_init_net(GetParam().shared);
    ASSERT_FILER_OK();
    Ring(12);
    ASSERT_TRUE(filer_alloc_var_buffer(512));
  }

  void Lock(FilerFile* f) {
    if (!GetParam().shared) return;
    filer_lock_file(f);
    ASSERT_TRUE(filer_ok) << filer_error;
  }
  void Unlock(FilerFile* f) {
    if (!GetParam().shared) return;
    filer_unlock_file(f);
    ASSERT_TRUE(filer_ok) << filer_error;
  }

  void AddNumbered(FilerFile* f, int n) {
    Lock(f);
    std::vector<uint8_t> record = Record(kRecordLength, uint8_t(n), uint8_t(n >> 8));
    int32_t ref = 0;
    if (GetParam().variable) {
      std::vector<uint8_t> var = VarRecord(n, 0);
      filer_add_var_record(f, &ref, var.data(), uint16_t(var.size()));
    } else {
      filer_add_record(f, &ref, record.data());
    }
    ASSERT_TRUE(filer_ok) << filer_error;
    refs_[size_t(n)] = ref;
    AddKey(f, 1, ref, Key1(n));
    AddKey(f, 2, ref, Key2(n));
    AddKey(f, 3, ref, Key3(n));
    Unlock(f);
  }

  void DeleteNumbered(FilerFile* f, int n) {
    Lock(f);
    int32_t ref = refs_[size_t(n)];
    DeleteKey(f, 1, ref, Key1(n));
    DeleteKey(f, 2, ref, Key2(n));
    DeleteKey(f, 3, ref, Key3(n));
    if (GetParam().variable) {
      filer_delete_var_record(f, ref);
    } else {
      filer_delete_record(f, ref);
    }
    ASSERT_TRUE(filer_ok) << filer_error;
    Unlock(f);
  }

  void Script(FilerFile* f) {
    refs_.assign(kRecords + 1, 0);
    for (int n = 1; n <= kRecords; ++n) ASSERT_NO_FATAL_FAILURE(AddNumbered(f, n));
    for (int n = 3; n <= kRecords; n += 3) ASSERT_NO_FATAL_FAILURE(DeleteNumbered(f, n));
    EXPECT_EQ(Walk(f, 1).size(), size_t(kRecords - kRecords / 3));
    EXPECT_EQ(Walk(f, 3).size(), size_t(kRecords - kRecords / 3));
    // The freed records and pages taken again, and a rewrite in place.
    for (int n = 3; n <= kRecords / 2; n += 3) ASSERT_NO_FATAL_FAILURE(AddNumbered(f, n));
    Lock(f);
    std::vector<uint8_t> record = Record(kRecordLength, 0xEE, 0x11);
    if (!GetParam().variable) filer_put_record(f, refs_[1], record.data());
    ASSERT_TRUE(filer_ok) << filer_error;
    Unlock(f);
    // Rewrites in place that lengthen and shorten chains.
    for (int n = 4; GetParam().variable && n <= kRecords; n += 7) {
      if (n % 3 == 0 && n > kRecords / 2) continue;  // deleted
      Lock(f);
      std::vector<uint8_t> var = VarRecord(n, 1 + n % 2);
      filer_put_var_record(f, refs_[size_t(n)], var.data(), uint16_t(var.size()));
      ASSERT_TRUE(filer_ok) << filer_error;
      Unlock(f);
    }
    for (int n = 2; n <= kRecords; n += 5) {
      if (n % 3 == 0 && n > kRecords / 2) continue;  // deleted already
      ASSERT_NO_FATAL_FAILURE(DeleteNumbered(f, n));
    }
    EXPECT_FALSE(Walk(f, 2).empty());
  }

  std::vector<int32_t> refs_;
};

TEST_P(ByteIdentityTest, ScriptedWorkloadWritesTheRecordedBytes) {
  const Mode& mode = GetParam();
  FilerFile* f = MakeDb({{4, false}, {4, true}, {16, false}}, kRecordLength);
  ASSERT_NE(f, nullptr);
  if (mode.shared) {
    Close(&f);
    f = OpenShared(mode.journaled);
    ASSERT_NE(f, nullptr);
  }
  ASSERT_NO_FATAL_FAILURE(Script(f));
  if (mode.shared) {
    filer_close_net_file(&f);
  } else {
    filer_close_file(&f);
  }
  ASSERT_TRUE(filer_ok) << filer_error;
  EXPECT_EQ(Digest(dir_, "DB.DAT"), mode.dat);
  EXPECT_EQ(Digest(dir_, "DB.IX"), mode.ix);
  EXPECT_EQ(Digest(dir_, "DB.DIA"), mode.dia);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ByteIdentityTest,
    ::testing::Values(
        Mode{"single", false, false, false, "becda1a61c3cff92", "1c7aa9aa87de30a2", "-"},
        Mode{"shared", true, false, false, "becda1a61c3cff92", "258451fbaec4f512",
             "e17c1dfde4c99cf1"},
        Mode{"journaled", true, true, false, "becda1a61c3cff92", "258451fbaec4f512",
             "a75aac06b4b2e051"},
        Mode{"variable_single", false, false, true, "d28db9266bb818a0", "eae825886fa1aaa8", "-"},
        Mode{"variable_shared", true, false, true, "d28db9266bb818a0", "84ac97c8a636e1e4",
             "e17c1dfde4c99cf1"}),
    [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace filer_test
