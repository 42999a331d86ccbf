// The repair of a BBS database behind kelvos-dbrepair: the way back for a
// database that a node left half changed (its open flag 1 after a writer was
// killed, so that every node's open fails, or a record without some of its
// keys), or whose index file was damaged.
//
// The repair runs with every node shut out: it takes every lock region of
// the database's dialogue file at once (the open lock, the write lock over
// every node's slot and everything beyond, where the guard byte lies that
// a node holds while it has the database open), so it refuses to start
// while any node has the database open or holds any lock of it, and any
// node that tries to open, read or write the database meanwhile gets a lock
// conflict and retries. Then:
//
// 1. The data file's header is read. Its record length and key count are
//    the kind's (the file database: 297 bytes, 6 keys; the user database:
//    4 keys and 870 + 4 x UserExtCount bytes, the length given, the
//    header's when the file is whole records of it, else the one the
//    allocated count or record 0's zero filler tells); a header that
//    disagrees in one of them is corrected, one that disagrees in both is
//    another kind's and refused, and a user database whose record length
//    cannot be told is refused. The allocated count becomes the records the
//    file holds when the open flag says a writer was cut short (its records
//    reached the file, its header did not; records of zero bytes at the
//    end excepted), the last record that the old index or the free chain
//    names (with the sections of its chain) when the count is lower, and
//    the whole records of the file when it holds fewer (the missing ones
//    are listed). A last record cut short is filled up with zero bytes and
//    stays beyond the allocated count, where the engine hands its number
//    out again; it is listed.
// 2. The records in use are found: in the user database every record that
//    is not on the free chain; in the file database every record not on it
//    that begins a variable-length record (its first 4 bytes 0), with the
//    sections of its chain. A chain that cannot be followed (a link outside
//    the records, a cycle, a section that another record's chain holds) is
//    listed as unreadable; its record keeps the keys of its fixed part.
// 3. The free chain is walked from its head. It is kept as it is when it is
//    sound: every link names a record handed out, no record comes twice,
//    none of the records is in use, and it ends in -1. Otherwise it is cut
//    where it goes wrong: before a record in use or a link outside the
//    records (the record is not free), or at a record whose link goes back
//    into the chain (its link becomes -1). In the file database a record cut
//    off the chain that is no record's head or section and holds a link is
//    put back on the chain. In the user database a record off the chain
//    that the old index does not name has its state guessed: with a link of
//    the free chain in its first 4 bytes it is a deleted record and stays
//    on the chain, else it counts as in use; either way it is listed. The
//    free count becomes the chain's length.
// 4. A new index file is built from scratch with the key rules of the
//    database (the key texts the programs build): every record's keys
//    sorted per key and the pages filled bottom-up (filer/index_build.h); a
//    key text that a unique key holds already for a lower record is left
//    out for the higher one and reported (the record is kept). It then
//    replaces the old index file's contents whole, in place.
// 5. The data header is written with the counters found and the open flag
//    0, and the dialogue file is reset: the marker 2000 and every node's
//    slot everything-changed, so every node reloads what it has cached.
//
// Before step 1, a journal that an interrupted change left in the dialogue
// file is rolled back with the engine's own rollback (the open flag set
// first), as the next node to open the database would: the free-chain link
// and the pages it holds are put back. A journal the rollback cannot use is
// dropped, and the index and the counters are rebuilt from the records.
//
// The open flag is set to 1 before the first change and cleared only by
// the last step, so a repair that is cut short leaves a database the nodes
// refuse to open, and the repair can be run again. No data record is
// deleted or changed, apart from a free record's link where the chain is
// cut and the filler of a last record cut short. A sound database keeps its
// data file byte for byte and every key item; its index pages may be laid
// out anew.
//
// The check before the repair reads the data and index files whole; the
// repair goes on with what it read. When that check found the old trees to
// hold exactly the records' keys (in a sound database, or one whose open
// flag alone is set), it also hands over their items in key order: the new
// index is laid out from them without building the keys again or sorting
// them, if the repair takes the same records to be in use and reads each
// of them whole. The check after reads
// the files again and checks them whole, but takes the sums of the
// records' keys from the repair (the records are the ones it read) rather
// than building the keys once more; only where they differ from the new
// index does it compare item by item. At 10^6 file records the repair holds about 0.6 to 0.7 GB
// in memory at its peak (docs/performance-tools.md).
//
// Every function here needs the filer started with a page buffer; the
// check of the file database also needs the variable-length record buffer.
#ifndef KELVOS_TOOLS_DB_REPAIR_H_
#define KELVOS_TOOLS_DB_REPAIR_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "filer/check.h"
#include "hostdb/key_rules.h"

namespace tools {

using hostdb::DbKind;

struct RepairOptions {
  DbKind kind = DbKind::kFiles;
  // The maximum nodes of the network the database is shared on, or
  // filer::kAnyMaxNodes to take it from the dialogue file (which must then
  // hold whole slots for 0..250 nodes).
  int max_nodes = filer::kAnyMaxNodes;
  // The record length of the user database (870 + 4 x UserExtCount), or 0
  // to tell it from the data file.
  int32_t record_length = 0;
  // When set, told now and then how far the repair is (filer::CheckOptions).
  std::function<void(const char* phase, int64_t done, int64_t total)> progress;
};

enum class RepairResult {
  kRepaired,  // the database passes the check now
  kListed,    // repaired and the check finds nothing, but records are listed
  kFindings,  // repaired, but the check still finds something (see after)
  kInUse,     // a node held a lock: nothing done
  kRefused,   // the database is not one the repair can work on: nothing done
  kFailed,    // a file operation failed during the repair (see changed)
};

struct RepairReport {
  std::vector<std::string> found;    // the check before the repair
  std::vector<std::string> changed;  // what the repair did, and why
  // The records the repair could not keep whole, and those whose state it
  // had to guess: for the sysop to look at.
  std::vector<std::string> listed;
  std::vector<std::string> after;  // the check after the repair
};

// Repairs the database of `database_name` (file names as filer::DeriveNames
// gives them), as described above.
RepairResult RepairDatabase(std::string_view database_name, const RepairOptions& options,
                            RepairReport* report);

// Prints every data record (in use, free, a section of another record's
// chain, or none of these), the keys of each record in use as the key rules
// build them, and then every item of every key as the index holds it. Reads
// only; takes no lock.
void DumpDatabase(std::string_view database_name, DbKind kind, std::FILE* out);

}  // namespace tools

#endif  // KELVOS_TOOLS_DB_REPAIR_H_
