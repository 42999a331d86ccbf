// Damage to a closed database's index for the tests of failed look-ups.
#ifndef KELVOS_TESTS_HOSTDB_INDEX_DAMAGE_H_
#define KELVOS_TESTS_HOSTDB_INDEX_DAMAGE_H_

#include <gtest/gtest.h>

#include <string>

#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/filer_file.h"
#include "tests/support/test_support.h"

namespace kelvos_test {

// Gives the root page of key key_number an item count beyond 62, so that
// every search of that key fails with a read error. base is the database's
// file name in dir without extension (e.g. "DATA/ALLUSERS").
inline void OverfillRootPage(const TempDir& dir, const std::string& base, int key_number) {
  FilerFile* f = nullptr;
  filer_open_file(&f, dir.File(base + ".DAT"), dir.File(base + ".IX"), false);
  ASSERT_TRUE(filer_ok) << filer_error;
  const KeyDescriptor& k = f->keys[key_number];
  size_t offset = size_t(k.root_page) * size_t(f->index_record_length) + size_t(k.section_offset);
  filer_close_file(&f);
  ASSERT_TRUE(filer_ok) << filer_error;
  std::string ix = dir.Read(base + ".IX");
  ASSERT_LT(offset + 1, ix.size());
  ix[offset] = 99;
  ix[offset + 1] = 1;
  dir.Write(base + ".IX", ix);
}

}  // namespace kelvos_test

#endif  // KELVOS_TESTS_HOSTDB_INDEX_DAMAGE_H_
