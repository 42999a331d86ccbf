// The integrity check of a database: reads its data and index files as they
// are on disk (never through the page ring: each file whole, in large
// pieces, so the check holds both in memory while it runs) and reports
// every violation of their formats it finds. Used by the tests and by the sysop's tool
// kelvos-dbcheck. A database that is open in this process must be closed
// first, since its counters and pages reach the disk only then.
//
// Data file: the header is readable, the record length at least 21, the key
// count 0..10, the open flag 0, the file a whole number of records that
// covers the allocated count, and the free chain acyclic, inside
// 1..allocated count, and as long as its free count.
//
// Index file, for every key: its section length stands for a key length of
// 1..30, the file is a whole number of index records covering every key's
// allocated count; the page free chain is acyclic, inside 1..allocated
// count, as long as its free count and disjoint from the tree; every page of
// the tree is reached once; every page but the root holds 31..62 items and
// the root at least one; all leaves are at one depth, at most 8; every key
// string fits the key length; the items are in strictly ascending key order
// (by key and reference when duplicates are allowed); the item total equals
// the header's key count; every page up to the allocated count is in the tree
// or on the free chain; and every data reference names a record in
// 1..allocated count that is not on the data file's free chain.
//
// Dialogue file, when there is one: it holds the marker 2000 (otherwise an
// interrupted change left its journal in it) and is 3 bytes plus one slot of
// (key count + 1) div 8 + 1 bytes for every node 0..maximum nodes.
//
// Variable-length records (var_record.h), when the options say the database
// holds them: every record a key refers to is the head of a chain; each
// chain's links name records in 1..allocated count that are not on the free
// chain, no chain runs in a cycle, no record is on two chains, every used
// length fits its section, and the record is at most 65535 bytes.
//
// A shared database is checked between two changes of the BBS's nodes: the
// check first takes the open lock and then a lock on the first byte of slot
// 0, which every node's write lock covers and no node's read lock does
// (slot 0 belongs to no node), and releases the open lock. While the check
// runs, nodes read and open as usual and a node that wants to write waits
// for it as for any other writer.
#ifndef KELVOS_FILER_CHECK_H_
#define KELVOS_FILER_CHECK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "filer/settings.h"

namespace filer {

inline constexpr int kAnyMaxNodes = -1;

// The data and index files as the check read them, whole (empty when a
// file could not be read).
struct CheckedFiles {
  const std::vector<uint8_t>& data;
  const std::vector<uint8_t>& index;
};

// The data and index files read whole, handed over by a check.
struct CheckImages {
  std::vector<uint8_t> data;
  std::vector<uint8_t> index;
};

struct CheckOptions {
  // The maximum nodes of the network the database is shared on (0 for net
  // kind 0), or kAnyMaxNodes when it is not known: a dialogue file then only
  // needs to hold whole slots for some maximum nodes of 0..250.
  int max_nodes = kMaxNetNode;
  // The records are variable-length records: their chains are checked.
  bool var_records = false;
  // How long to wait for the nodes' write lock to be free before a check of
  // a database that has a dialogue file, in milliseconds; negative: the
  // check takes no lock (the database is known to be closed everywhere).
  int wait_milliseconds = -1;
  // A further check of the caller's, run after the engine's checks while
  // the lock is still held (the key rules of kelvos-dbcheck --kind), given
  // the files as the check read them; it appends its violations. Not run
  // when the database stayed in use.
  std::function<void(const CheckedFiles& files, std::vector<std::string>*)> also;
  // When set, told now and then how far the check is: the phase, and how
  // much of it is done of its total (0 when the phase has just begun).
  std::function<void(const char* phase, int64_t done, int64_t total)> progress;
  // When set, the files as the check read them are handed over here at its
  // end, for a caller that keeps every node out and goes on with them.
  CheckImages* keep = nullptr;
  // When set, the storage of these buffers is taken to read the files into
  // (their contents do not matter): a caller with buffers of the files'
  // sizes at hand spares the check the allocation of its own.
  CheckImages* storage = nullptr;
};

enum class CheckResult { kClean, kViolations, kInUse };

// Checks the database of `database_name` (file names as DeriveNames gives
// them) and appends one line per violation found. kInUse, with nothing
// checked or appended, when a node held the write lock (or the open lock)
// for all of the wait. Touches neither the files nor the error state.
CheckResult CheckDatabase(std::string_view database_name, const CheckOptions& options,
                          std::vector<std::string>* violations);

// The check without a lock and of fixed-length records: true when there is
// no violation.
bool CheckDatabase(std::string_view database_name, std::vector<std::string>* violations,
                   int max_nodes = kMaxNetNode);

}  // namespace filer

#endif  // KELVOS_FILER_CHECK_H_
