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
#include "filer/filer.h"
#include "filer/repair.h"  // filer::IndexItem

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
// The same into *keys, whose entries' storage is used again.
void RecordKeysInto(DbKind kind, const uint8_t* record, size_t length,
                    std::vector<RecordKey>* keys);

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

// What the key rules compare at once: per key the count of the live
// records' items and the sum of their digests, and the count and the sum of
// digests of the live records' references.
class KeySums {
 public:
  KeySums() = default;
  explicit KeySums(int key_count) : keys_(size_t(key_count) + 1) {}
  // A live record and its keys (RecordKeys): each text once a key.
  void AddRecordKeys(int32_t reference, const std::vector<RecordKey>& keys);
  void AddRecord(int32_t reference);
  void AddItem(int key, std::string_view text, int32_t reference);
  // Every key's count and digest are the same.
  bool SameItems(const KeySums& other) const;
  // The records' count and digest are the same.
  bool SameRecords(const KeySums& other) const;

 private:
  struct Sum {
    int64_t count = 0;
    uint64_t digest = 0;
    bool operator==(const Sum& o) const { return count == o.count && digest == o.digest; }
  };
  std::vector<Sum> keys_;  // [0]: the records
};

// The keys of a database whose key rules were found to hold, as a check
// built them: for a repair that goes on with the records the check read.
struct LiveKeys {
  std::vector<int32_t> live;  // the live records, ascending
  // items[k - 1]: key k's items in key order (CompareKeys), each once, as
  // its tree holds them: the live records' keys.
  std::vector<std::vector<filer::IndexItem>> items;
  // repeats[k - 1]: the items of key k that a record's keys give once more
  // (a keyword found in two places), in record order.
  std::vector<std::vector<filer::IndexItem>> repeats;
  KeySums sums;  // as the key rules count them (a record's text once a key)
};

struct KeyRulesOptions {
  // When set, the sums of the live records' keys are taken from here
  // instead of being built from the records again: for the check after a
  // repair, which built them from the records it wrote back unchanged. The
  // live records found in the data file must still match them.
  const KeySums* expected = nullptr;
  // When set, the keys are handed over here when the key rules are found
  // to hold at once and every tree's items are in ascending order (else
  // *keep is left empty); also when the data file's open flag is set,
  // which the check reports as before.
  LiveKeys* keep = nullptr;
};

// The engine's integrity check (filer/check.h; the chains of the
// variable-length records included for the file database) and then, under
// the same lock, the key rules. Needs the filer started as CheckKeyRules
// does.
filer::CheckResult CheckDatabaseAndKeys(DbKind kind, std::string_view database_name,
                                        filer::CheckOptions options,
                                        std::vector<std::string>* violations,
                                        const KeyRulesOptions& rules = {});

}  // namespace hostdb

#endif  // KELVOS_HOSTDB_KEY_RULES_H_
