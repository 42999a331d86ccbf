// The programs' access to the filer: start-up with the filer exit hook and
// the page buffer, the variable-length record buffer, the database slots, the
// write-lock discipline and the retry rule for lock conflicts.
//
// Every filer operation that can meet another node's lock is repeated until
// RetryDone says stop: a lock conflict (error class 2) waits 500 to 999 ms and
// shows "Lock retry #" with the count on row 20; after 50 retries the give-up
// line "Unable to lock file " + lock name + error number is shown and the
// caller sees the failed operation. Which operations each program retries is
// decided by the callers (user_db, file_db, the programs).
//
// The filer exit hook, run at every end of the program, first closes the
// databases still open in the slots (a fatal end leaves them open), while
// the network support still knows every node, and then ends the network
// support: each close publishes its change set to every node's slot and
// leaves the dialogue file whole, as the close of a normal end does.
#ifndef KELVOS_HOSTDB_DB_ACCESS_H_
#define KELVOS_HOSTDB_DB_ACCESS_H_

#include <cstdint>
#include <string>
#include <string_view>

struct FilerFile;
struct KeyDefinition;
namespace host {
struct SavedRegion;
}

namespace hostdb {

// The program-side holder of one database.
struct DbSlot {
  FilerFile* file = nullptr;  // nil while closed
  bool open = false;
  bool locked = false;
  const char* lock_name;  // shown in the give-up line
};
extern DbSlot user_slot;  // ALLUSERS, lock name "USER", 4 keys
extern DbSlot file_slot;  // ALLFILES, lock name "FILE", 6 keys

// Starts the filer and gives it the node number read by the frame
// (frame::bbs.node_number). KELVOPW does so as soon as it has read the
// number; the other programs do so in StartFiler.
void GiveNodeNumberToFiler();
// Starts the filer for this node: node number, net kind, network driver
// ("ERROR initializing filer" on a failure), the filer exit hook, then
// SetUpPageBuffer. Ends the program on a failure.
void StartFiler();
// Builds the page buffer leaving about half the free heap free, giving the
// filer 10,000 bytes more after each failed attempt; the program's memory
// message through FatalError when no attempt with something left over
// succeeds (at once when less than 2 bytes are free).
void SetUpPageBuffer();

// Reserves the filer's 512-byte variable-length record buffer; false when
// memory is short.
bool AllocVarRecordBuffer();
// Gives the variable-length record buffer back.
void FreeVarRecordBuffer();
// Gives the page buffer back (after every database is closed).
void ReleasePageBuffer();

// Runs the filer exit hook now (the end of a normal run); it then does
// not run again when the program ends. Handlers chained after the hook stay
// in the chain. Nothing happens when the hook is not installed or has run.
void RunFilerExitHook();

// The decision after each attempt of a retried operation: true = stop.
bool RetryDone();
// Repeats `op` until RetryDone gives true.
template <class Op>
void Retried(Op op) {
  do {
    op();
  } while (!RetryDone());
}

// Retry state, one per program.
struct RetryState {
  uint8_t count = 0;
  bool shown = false;                  // the region of row 1, columns 65..80 is saved
  host::SavedRegion* saved = nullptr;  // set while shown
  std::string lock_name;               // set by LockDb
};
extern RetryState retry;

// A retry first waits 500 ms and a random part of 0..499 ms (host::Delay,
// host::Random); tests replace both (db_access_testing.h).

// Opens database `name` (without extension) into the slot, retried; in
// journaled mode when DbWriteMode is 2 (not in KELVO1ST); flush-always when
// it is 1 or the setting KELVOS_FLUSH_ALWAYS is "1" (KELVO2ND, KELVOPW), and
// on a network mount unless KELVOS_FLUSH_ALWAYS is "0". The caller tests
// filer_ok and sets slot->open.
void OpenDb(DbSlot* slot, std::string_view name);
// The name of a BBS database: its directory text and base name, cut to 128
// characters (a DOS path text).
std::string DbName(std::string_view dir, std::string_view base);
// Opens database `name` into the slot with OpenDb and sets its open flag. A
// database whose data file does not exist is created first (filer_make_net_file
// with the record length and key definitions) and closed again, so that it is
// opened with the program's write mode like an existing one. A failure ends
// the program with create_message or open_message (FatalError; the open
// message through OpenFailureText).
void OpenOrCreateDb(DbSlot* slot, std::string_view name, int32_t record_length, int16_t key_count,
                    const KeyDefinition* keys, std::string_view create_message,
                    std::string_view open_message);
// The text the programs' open message gives FatalError when OpenDb failed:
// `message`, or, when another process has the database open with this
// node's number (10345), "node number N is already in use on this database"
// (FatalError adds the error number after it).
std::string OpenFailureText(std::string_view message);
// Takes the slot's write lock (retried); true when this call took it.
bool LockDb(DbSlot* slot);
// Releases the write lock when the slot holds it (retried).
void UnlockDb(DbSlot* slot);
// Closes the slot's database when it is open (retried); "Error closing
// database" through FatalError on a failure.
void CloseDb(DbSlot* slot);
// Closes the user database, then the file database, each when it is open.
void CloseAllDbs();

}  // namespace hostdb

#endif  // KELVOS_HOSTDB_DB_ACCESS_H_
