/*
 * Compares the key entries that the records of a user or file database call for with the items its
 * indexes hold, and turns the differences into lines of text. CheckKeyRules opens the database and
 * has CheckOpen fill two lists of items, one built from the records through RecordKeys and one
 * walked from the indexes, plus the set of live references. The lists are compared only after both
 * were gathered in full and the file is closed. CheckDatabaseAndKeys hangs this comparison onto
 * the engine's check as its extra step.
 */
#include "hostdb/key_rules.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "filer/btree.h"
#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/file_io.h"
#include "filer/filer_file.h"
#include "filer/var_record.h"
#include "host/bytes.h"
#include "host/report_text.h"
#include "hostdb/file_db.h"
#include "hostdb/user_db.h"

namespace hostdb {

namespace {

using host::HexText;

// One index item: key number, key text, reference.
using Item = std::tuple<int, std::string, int32_t>;

// The keys of one live record.
void KeysOf(DbKind kind, const uint8_t* record, size_t length, int32_t reference,
            std::vector<Item>* items) {
  for (RecordKey& key : RecordKeys(kind, record, length)) {
    items->emplace_back(key.key, std::move(key.text), reference);
  }
}

// The check on an open database; false when it could not be completed.
bool CheckOpen(DbKind kind, FilerFile* f, std::vector<Item>* expected, std::vector<Item>* found,
               std::set<int32_t>* live, std::vector<std::string>* violations) {
  const int expected_keys = KeyLayoutOf(kind).key_count;
  // Expected items carry the layout's key numbers, so with another key count the comparison would
  // report differences in nearly every record instead of the one real cause.
  if (f->key_count != expected_keys) {
    violations->push_back("key rules not checked: the database has " +
                          std::to_string(f->key_count) + " keys, not " +
                          std::to_string(expected_keys));
    return false;
  }
  const int32_t length = filer_record_length(f);
  const int32_t allocated = f->keys[0].allocated_count;
  std::vector<uint8_t> record(size_t(std::max<int32_t>(length, 0)));

  // The free chain; the engine check has found it sound, and it is walked
  // no further than the records handed out.
  std::set<int32_t> free_records;
  for (int32_t r = f->keys[0].first_free; r >= 1 && r <= allocated && !free_records.count(r);) {
    free_records.insert(r);
    filer_get_record(f, r, record.data());
    if (!filer_ok) break;
    // The first 4 bytes of a free record link to the next one: with first_free 7, 7 linking to 3
    // and 3 to 0, the set becomes {3, 7}. A link outside 1..allocated or back into the set ends
    // the walk.
    r = host::GetI32(record.data());
  }

  for (int32_t r = 1; r <= allocated; ++r) {
    if (free_records.count(r)) continue;
    // A short record leaves nothing of the one before.
    std::fill(record.begin(), record.end(), 0);
    filer_get_record(f, r, record.data());
    // A file record is read twice: the plain read shows the mark in its first 4 bytes, then the
    // part read replaces the buffer with the content the keys are built from. The size is capped
    // at the buffer's, which is one record long.
    if (kind == DbKind::kFiles) {
      // Continuations are no records of their own.
      if (filer_ok && host::GetU32(record.data()) != 0) continue;
      if (filer_ok) {
        filer_get_var_record_part(f, r, record.data(),
                                  uint16_t(std::min<size_t>(kFileFixedSize, record.size())));
      }
    }
    // One unreadable record does not stop the check. It stays out of live, so index items that
    // point at it are reported as well.
    if (!filer_ok) {
      violations->push_back("record " + std::to_string(r) + " cannot be read (error " +
                            std::to_string(filer_error) + ")");
      continue;
    }
    live->insert(r);
    KeysOf(kind, record.data(), record.size(), r, expected);
  }

  for (int16_t k = 1; k <= f->key_count; ++k) {
    filer_clear_key(f, k);
    // The engine check has counted the items; the walk stops one past that.
    for (int32_t n = 0; n <= f->keys[k].key_count; ++n) {
      int32_t reference = 0;
      std::string key;
      filer_next_key(f, k, &reference, &key);
      if (!filer_ok) break;
      found->emplace_back(k, key, reference);
    }
    // The last filer_next_key decides: running into the end of the index is the normal way out,
    // while another error leaves the found list short and the comparison meaningless.
    if (!filer_ok && filer_error != filer::kErrEndOfIndex) {
      violations->push_back("key rules not checked: the walk of key " + std::to_string(k) +
                            " failed (error " + std::to_string(filer_error) + ")");
      return false;
    }
  }
  return true;
}

}  // namespace

KeyLayout KeyLayoutOf(DbKind kind) {
  if (kind == DbKind::kUsers) return {kUserKeyCount, kUserKeys, false, kUserFixedSize};
  return {kFileKeyCount, kFileKeys, true, kFileFixedSize};
}

std::vector<RecordKey> RecordKeys(DbKind kind, const uint8_t* record, size_t length) {
  std::vector<RecordKey> keys;
  if (kind == DbKind::kUsers) {
    auto user = std::make_unique<UserRecord>();
    // UserKey reads fixed offsets up to 805, so the bytes go into a full-size record first,
    // however short the input is; a longer input is cut to the buffer.
    std::copy_n(record, std::min(length, UserRecord::kSize), user->data());
    for (int16_t i = 1; i <= kUserKeyCount; ++i) {
      std::string key = UserKey(*user, i);
      // AddUserRecord and UpdateUser skip empty keys too, so a user without a second name must not
      // be expected under key 4.
      if (!key.empty()) keys.push_back({i, std::move(key)});
    }
    return keys;
  }
  auto file = std::make_unique<FileRecord>();
  std::copy_n(record, std::min(length, kFileFixedSize), file->data());
  for (int16_t i = 1; i <= 5; ++i) {
    std::string key = FileKey(*file, i);
    if (!key.empty()) keys.push_back({i, std::move(key)});
  }
  for (int j = 1; j <= kKeywordCount; ++j) {
    std::string key = KeywordKey(file->Keyword(j));
    if (!key.empty()) keys.push_back({kFileKeywordKey, std::move(key)});
  }
  return keys;
}

bool CheckKeyRules(DbKind kind, std::string_view database_name,
                   std::vector<std::string>* violations) {
  const bool was_ok = filer_ok;
  const int16_t was_error = filer_error;
  // The caller's list may already hold lines; the result counts only those added from here on.
  const size_t before = violations->size();
  filer::DatabaseNames names = filer::DeriveNames(database_name);
  FilerFile* f = nullptr;
  filer_open_file(&f, names.data, names.index, true);
  if (!filer_ok) {
    violations->push_back("key rules not checked: the database cannot be opened (error " +
                          std::to_string(filer_error) + ")");
  } else {
    std::vector<Item> expected, found;
    std::set<int32_t> live;
    bool complete = CheckOpen(kind, f, &expected, &found, &live, violations);
    filer_close_file(&f);
    // After a walk cut short, items not reached would look like missing keys, so nothing is
    // compared.
    if (complete) {
      // Expected items are a set because a keyword found twice in a record calls for one index
      // item only. Found items keep their repeats, so the count tells missing (0), right (1) and
      // repeated (2 or more) apart.
      std::set<Item> expected_set(expected.begin(), expected.end());
      std::multiset<Item> found_set(found.begin(), found.end());
      for (const Item& item : expected_set) {
        const auto& [k, key, reference] = item;
        size_t n = found_set.count(item);
        if (n == 0) {
          violations->push_back("record " + std::to_string(reference) + " lacks key " +
                                std::to_string(k));
        } else if (n > 1) {
          violations->push_back("record " + std::to_string(reference) + " has key " +
                                std::to_string(k) + " more than once");
        }
      }
      // Finds items that no record calls for; upper_bound steps over equal ones, so each is
      // reported once. If key 1 of record 9 still has its old text, the loop above reports the
      // missing new key and this one the stale item.
      for (auto it = found_set.begin(); it != found_set.end(); it = found_set.upper_bound(*it)) {
        const auto& [k, key, reference] = *it;
        if (expected_set.count(*it)) continue;
        std::string item = "key " + std::to_string(k) + " item " + HexText(key);
        if (!live.count(reference)) {
          violations->push_back(item + " points at record " + std::to_string(reference) +
                                ", which is not a live record");
        } else {
          violations->push_back(item + " of record " + std::to_string(reference) +
                                " is not a key of that record");
        }
      }
    }
  }
  // Opening, reading and closing all change the filer's global state, so it is put back last,
  // after a failed open too.
  filer_ok = was_ok;
  filer_error = was_error;
  return violations->size() == before;
}

filer::CheckResult CheckDatabaseAndKeys(DbKind kind, std::string_view database_name,
                                        filer::CheckOptions options,
                                        std::vector<std::string>* violations) {
  if (KeyLayoutOf(kind).var_records) options.var_records = true;
  // The lambda keeps a view of the name, not a copy, so the caller's text must live until the
  // check has run. The result of CheckKeyRules can be dropped, since a failure always adds a line
  // to found.
  options.also = [kind, database_name](std::vector<std::string>* found) {
    CheckKeyRules(kind, database_name, found);
  };
  return filer::CheckDatabase(database_name, options, violations);
}

}  // namespace hostdb
