// A database from arbitrary data, index and dialogue files. The input is
//   byte 0          mode: bit 0 shared (net kind 2), bit 1 journaled,
//                   bit 2 a change under the write lock, bit 3 records read
//                   as variable-length records; bits 4-7 the node number - 1
//   bytes 1-4, 5-8  lengths of the data file and of the index file
//   then            the data file, the index file, the dialogue file (rest)
// The database is opened, counted, walked by every key with each record
// read, changed when asked, closed, and then checked. Every call ends in
// success or in an error of the engine's; nothing reads or writes outside
// a buffer, nothing hangs, and no handle is left behind.
#include <string>
#include <vector>

#include "filer/btree.h"
#include "filer/check.h"
#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/net_file.h"
#include "filer/net_init.h"
#include "filer/net_ops.h"
#include "filer/page_buffer.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "filer/var_record.h"
#include "host/heap.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Bounds of one input's work, so a long chain or a large file stays quick.
constexpr int kMaxSteps = 300;
constexpr int kRingPages = 12;

struct Mode {
  bool shared, journaled, change, var_records;
};

void Walk(FilerFile* f, const Mode& mode) {
  std::vector<uint8_t> record(size_t(filer_record_length(f) > 0 ? filer_record_length(f) : 0) + 1);
  std::vector<uint8_t> var(65535);
  mode.shared ? void(filer_net_used_records(f)) : void(filer_used_records(f));
  int steps = 0;
  for (int16_t k = 1; k <= f->key_count; ++k) {
    mode.shared ? filer_net_clear_key(f, k) : filer_clear_key(f, k);
    for (; steps < kMaxSteps; ++steps) {
      int32_t reference = 0;
      std::string key;
      mode.shared ? filer_net_next_key(f, k, &reference, &key)
                  : filer_next_key(f, k, &reference, &key);
      if (!filer_ok) break;
      // A damaged page may give an empty key, never one longer than the
      // key's length (the programs keep keys in buffers of that length).
      FUZZ_CHECK(key.size() <= f->keys[k].key_length);
      if (mode.var_records) {
        uint16_t length = 0;
        filer_get_var_record(f, reference, var.data(), uint16_t(var.size()), &length);
      } else if (mode.shared) {
        filer_net_get_record(f, reference, record.data());
      } else {
        filer_get_record(f, reference, record.data());
      }
    }
  }
}

void Change(FilerFile* f, const Mode& mode) {
  std::vector<uint8_t> record(size_t(filer_record_length(f)), 'z');
  if (mode.shared) filer_lock_file(f);
  int32_t reference = 0;
  if (mode.var_records) {
    filer_add_var_record(f, &reference, record.data(),
                         uint16_t(record.size() > 600 ? 600 : record.size()));
  } else if (mode.shared) {
    filer_net_add_record(f, &reference, record.data());
  } else {
    filer_add_record(f, &reference, record.data());
  }
  if (filer_ok && f->key_count >= 1) {
    std::string key(size_t(f->keys[1].key_length), 'K');
    mode.shared ? filer_net_add_key(f, 1, reference, key) : filer_add_key(f, 1, reference, key);
    if (filer_ok) {
      mode.shared ? filer_net_delete_key(f, 1, reference, key)
                  : filer_delete_key(f, 1, reference, key);
    }
  }
  if (mode.shared) filer_unlock_file(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  host::MemEnv& env = kelvos_fuzz::BeginInput();
  const Mode mode = {(data[0] & 1) != 0, (data[0] & 2) != 0, (data[0] & 4) != 0,
                     (data[0] & 8) != 0};
  std::string_view rest = kelvos_fuzz::Rest(data, size, 9);
  size_t dat_length = std::min<size_t>(kelvos_fuzz::U32At(data, size, 1), rest.size());
  size_t ix_length = std::min<size_t>(kelvos_fuzz::U32At(data, size, 5), rest.size() - dat_length);
  env.Put("DB.DAT", std::string(rest.substr(0, dat_length)));
  env.Put("DB.IX", std::string(rest.substr(dat_length, ix_length)));
  std::string_view dia = rest.substr(dat_length + ix_length);
  if (mode.shared || mode.journaled || !dia.empty()) env.Put("DB.DIA", std::string(dia));

  filer_startup();
  if (mode.shared) {
    filer::settings.node_number = int16_t(1 + (data[0] >> 4));
    filer::settings.net_kind = 2;
  }
  filer_init_net(mode.shared);
  FUZZ_CHECK(filer_ok);
  filer_init_page_buffer(int32_t(host::HeapTotalFree() - kRingPages * sizeof(PageBuffer)));
  FUZZ_CHECK(filer_ok);
  FUZZ_CHECK(filer_alloc_var_buffer(512));

  FilerFile* f = nullptr;
  if (!mode.shared) {
    filer_open_file(&f, "DB.DAT", "DB.IX", false);
  } else if (mode.journaled) {
    filer_open_net_file_journaled(&f, "DB");
  } else {
    filer_open_net_file(&f, "DB");
  }
  if (!filer_ok) {
    FUZZ_CHECK(f == nullptr);
    FUZZ_CHECK(filer_error_class() != 0);
    FUZZ_CHECK(env.OpenHandles() == 0);
  } else {
    Walk(f, mode);
    if (mode.change) Change(f, mode);
    mode.shared ? filer_close_net_file(&f) : filer_close_file(&f);
    FUZZ_CHECK(f == nullptr || !filer_ok);
  }
  filer_free_var_buffer();
  filer_release_page_buffer();
  filer_exit_net();

  std::vector<std::string> violations;
  filer::CheckOptions options;
  options.max_nodes = filer::kAnyMaxNodes;
  options.var_records = mode.var_records;
  filer::CheckDatabase("DB", options, &violations);
  return 0;
}
