// Shared set-up of the filer tests: a directory of their own, a fault Env in
// front of the host (recording the open modes), and readers of the bytes the
// engine wrote.
#ifndef KELVOS_TESTS_FILER_FILER_FIXTURE_H_
#define KELVOS_TESTS_FILER_FILER_FIXTURE_H_

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "filer/data_file.h"
#include "filer/error.h"
#include "host/bytes.h"
#include "host/env.h"
#include "host/heap.h"
#include "tests/support/fault_env.h"
#include "tests/support/test_support.h"

namespace filer_test {

// The FaultEnv with a record of every open's mode byte.
class RecordingEnv : public host::FaultEnv {
 public:
  RecordingEnv() : host::FaultEnv(host::DefaultEnv()) {}
  std::vector<int> open_modes;
  int Open(std::string_view dos_path, uint8_t mode, int* handle) override {
    open_modes.push_back(mode);
    return host::FaultEnv::Open(dos_path, mode, handle);
  }
};

inline int32_t I32(const std::string& bytes, size_t offset) {
  if (offset + 4 > bytes.size()) {
    ADD_FAILURE() << "no int32 at " << offset << " in " << bytes.size() << " bytes";
    return 0;
  }
  return host::GetI32(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}

// The data header as its six fields: first free, free count, allocated
// count, record length, key count, open flag.
using DataHeader = std::array<int32_t, 6>;
inline DataHeader HeaderOf(const std::string& dat) {
  if (dat.size() < 21) {
    ADD_FAILURE() << "data file of " << dat.size() << " bytes";
    return {};
  }
  return {I32(dat, 0), I32(dat, 4), I32(dat, 8), I32(dat, 12), I32(dat, 16), uint8_t(dat[20])};
}

// Descriptors of open handles of this process.
inline int OpenFdCount() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

inline size_t RoundToGranule(size_t n) {
  return (n + host::kHeapGranule - 1) / host::kHeapGranule * host::kHeapGranule;
}

// A record of `length` bytes: `fill` everywhere, `tag` in its last byte.
inline std::vector<uint8_t> Record(int32_t length, uint8_t fill, uint8_t tag = 0) {
  std::vector<uint8_t> r(size_t(length), fill);
  r.back() = tag;
  return r;
}

class FilerTest : public ::testing::Test {
 protected:
  FilerTest() { host::SetCurrentEnv(&env_); }
  ~FilerTest() override { host::SetCurrentEnv(nullptr); }

  std::string Db() const { return dir_.File("DB"); }
  std::string Dat() const { return dir_.Read("DB.DAT"); }
  std::string Ix() const { return dir_.Read("DB.IX"); }
  std::string DatName() const { return dir_.File("DB.DAT"); }
  std::string IxName() const { return dir_.File("DB.IX"); }

  // Makes DB with the given keys (lengths; key i allows duplicates when odd)
  // and expects success.
  FilerFile* Make(int32_t record_length, const std::vector<uint8_t>& key_lengths = {}) {
    KeyDefinition keys[10] = {};
    for (size_t i = 0; i < key_lengths.size(); ++i) {
      keys[i] = {key_lengths[i], uint8_t(i % 2 == 0 ? 1 : 0)};
    }
    FilerFile* f = nullptr;
    filer_make_file(&f, Db(), record_length, int16_t(key_lengths.size()), keys);
    EXPECT_TRUE(filer_ok) << filer_error;
    return f;
  }
  FilerFile* Open() {
    FilerFile* f = nullptr;
    filer_open_file(&f, DatName(), IxName(), false);
    EXPECT_TRUE(filer_ok) << filer_error;
    return f;
  }
  void Close(FilerFile** f) {
    filer_close_file(f);
    EXPECT_TRUE(filer_ok) << filer_error;
  }
  int32_t Add(FilerFile* f, const std::vector<uint8_t>& record) {
    int32_t ref = -99;
    filer_add_record(f, &ref, record.data());
    EXPECT_TRUE(filer_ok) << filer_error;
    return ref;
  }

  kelvos_test::TempDir dir_;
  RecordingEnv env_;
};

}  // namespace filer_test

#endif  // KELVOS_TESTS_FILER_FILER_FIXTURE_H_
