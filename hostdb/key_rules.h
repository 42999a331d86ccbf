// The key rules of the BBS's databases, as kelvos-dbcheck --kind checks them
// beside the engine's own checks: every live data record has each of its keys
// (built by the functions the programs use: UserKey, FileKey, KeywordKey)
// exactly once in its index, with the record's reference, and every index
// item points at a live record whose key it is. A change cut short between
// its record and its keys (each engine change is journaled on its own) is
// then reported instead of passing unseen.
//
// Live records: in the user database every data record that is not on the
// free chain; in the file database every such record that begins a chain
// (its first 4 bytes 0; a continuation begins with the mark 1).
//
// The rules are first compared at once, from the files read whole: per key,
// the count and the sum of 64-bit digests of (key, text, reference) of the
// live records' keys against those of the index's items. Only when they
// differ, or when a file or a tree cannot be followed that way, are the
// items compared one by one through the engine, which names each violation.
#ifndef KELVOS_HOSTDB_KEY_RULES_H_
#define KELVOS_HOSTDB_KEY_RULES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filer/check.h"
#include "filer/data_file.h"

namespace hostdb {

enum class DbKind { kFiles, kUsers };

// The key definitions a database of the kind is created with (its key
// count is the length of the array).
struct KeyLayout {
  int16_t key_count;
  const KeyDefinition* keys;
  // Its records are variable-length records (filer/var_record.h).
  bool var_records;
  // The bytes at the start of a record that its keys are built from: the
  // user record's fixed part, the file record's.
  size_t fixed_size;
};
KeyLayout KeyLayoutOf(DbKind kind);

// One entry of a record in an index: key number and key text.
struct RecordKey {
  int16_t key;
  std::string text;
};
// Every index entry a live record has, as the programs write them: for a
// user record UserKey 1..4, for a file record FileKey 1..5, then one key 6
// entry per keyword (KeywordKey), in keyword order (a keyword found in two
// places gives two equal entries); empty key texts give no entry. record
// holds the record's first `length` bytes (bytes beyond are taken as 0).
std::vector<RecordKey> RecordKeys(DbKind kind, const uint8_t* record, size_t length);

// Checks the key rules of the database of database_name (file names as
// filer::DeriveNames gives them) and appends one line per violation:
//   "record N lacks key K"
//   "record N has key K more than once"
//   "key K item <hex> points at record N, which is not a live record"
//   "key K item <hex> of record N is not a key of that record"
//   "key rules not checked: ..." when the database cannot be opened or read.
// True when there is none. The filer must be started with a page buffer, and
// for the file database with a variable-length record buffer; the database
// is opened read-only for the check and closed again (nothing is written),
// and must not be open in this process. The error state is left as it was.
bool CheckKeyRules(DbKind kind, std::string_view database_name,
                   std::vector<std::string>* violations);

// The engine's integrity check (filer/check.h; the chains of the
// variable-length records included for the file database) and then, under
// the same lock, the key rules. Needs the filer started as CheckKeyRules
// does.
filer::CheckResult CheckDatabaseAndKeys(DbKind kind, std::string_view database_name,
                                        filer::CheckOptions options,
                                        std::vector<std::string>* violations);

}  // namespace hostdb

#endif  // KELVOS_HOSTDB_KEY_RULES_H_
