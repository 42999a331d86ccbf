// The integrity check of a database: reads its data and index files as they
// are on disk (never through the page ring: each file whole, in large
// pieces, so the check holds both in memory while it runs) and reports
// every violation of their formats it finds. Used by the tests and by the
// sysop's tool kelvos-dbcheck. A database that is open in this process must
// be closed first, since its counters and pages reach the disk only then.
//
// It checks the engine's numbered invariants (error.h): DAT-1..6 of the data
// file (data_file.h), IX-1..12 of the index file for every key (btree.h),
// DIA-1..2 of the dialogue file when there is one (dialogue.h), and, when
// the options say the database holds variable-length records, VAR-1..4 of
// the chains whose heads the keys name (var_record.h). Each line ends with
// the number of the invariant it breaks in brackets:
//
//   key 2: page 17: item count 99 outside 0..62 [IX-5]
//
// A file that cannot be opened breaks none and is reported without one.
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
