// The engine's public face: the operations the programs and the sysop tools
// call on databases, and the error state every one of them sets
// (filer/error.h). A database is a FilerFile the caller holds a pointer to,
// nullptr while it is closed; its block is the engine's and is reached only
// through these operations.
//
// The engine's internals (the control block, the page ring, the on-disk
// formats, the journal) are in the other headers of filer/, for the engine
// itself and its tests; each group of operations below names the header
// that keeps the format and the workings behind it. The integrity check
// (filer/check.h) and the repair (filer/repair.h) read a database's files
// as images and are the narrow faces of the engine for the sysop tools and
// the key-rule check (docs/architecture.md, "The engine's headers").
#ifndef KELVOS_FILER_FILER_H_
#define KELVOS_FILER_FILER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "filer/error.h"

// An open database (filer/filer_file.h).
struct FilerFile;

namespace filer {

// The outcomes a caller tests filer_error for, besides the error class.
// A key string longer than its key's length (filer_add_key).
inline constexpr int16_t kErrAddKeyTooLong = 10125;
// Not found (filer_find_key; class 1).
inline constexpr int16_t kErrKeyNotFound = 10200;
// No further item (filer_next_key; class 1).
inline constexpr int16_t kErrEndOfIndex = 10250;
// The whole-record read: the record is longer than the destination.
inline constexpr int16_t kErrVarTooLong = 10193;
// A shared open: another process has the database open with this node
// number.
inline constexpr int16_t kErrNodeInUse = 10345;
// Node numbers on a network are 1..kMaxNetNode, and a dialogue file has a
// slot for every node 0..maximum nodes, so maximum nodes is at most this too.
inline constexpr int16_t kMaxNetNode = 250;

// The three file names of a database name.
struct DatabaseNames {
  std::string data;      // .DAT
  std::string index;     // .IX
  std::string dialogue;  // .DIA
};

// Derives the file names: blanks removed; a ";" splits the text into the name
// of the data and dialogue files before it and the index file's name after
// it (up to a second ";"); each name then gets its extension
// (filer::WithExtension).
DatabaseNames DeriveNames(std::string_view database_name);

}  // namespace filer

// --- The engine's start (filer/startup.h) ---

// Starts the engine unless it is started. Changes no error state.
void filer_startup();

// --- The network support (filer/net_init.h, filer/settings.h) ---

// Starts the network support. Resets the error state; with enable false the
// net kind is set to 0 first. Installs the driver of the net kind: the
// driver table, the node number, the maximum nodes and (for the kinds that
// have one) the network critical-error handler; active kind := net kind and
// single-user := not enable.
//   10310 the driver is unavailable or the net kind is not 0..7; then
//   nothing is changed (the driver installed before stays).
void filer_init_net(bool enable);

// Ends the network support: the driver shuts down, then net kind := 0 and
// filer_init_net(false) (kind 0 driver, node 0, single-user).
//   10315 the driver failed to shut down; it stays installed.
void filer_exit_net();

// Sets the flush-always setting. Changes no error state.
void filer_set_flush_always(bool flag);

// Sets whether a shared open on a network mount turns flush-always on
// (EngineSettings::network_flush). Changes no error state.
void filer_set_network_flush(bool flag);

// Sets this process's node number (EngineSettings::node_number), which the
// shared opens use for the node's slot and guard byte: the programs set it
// before they start the network support. Starts the engine first, since
// start-up sets the number to -1. Changes no error state.
void filer_set_node_number(int16_t node_number);
// This process's node number: -1 until set, then as the program or the
// network driver set it.
int16_t filer_node_number();
// Sets the net kind 0..7 that filer_init_net installs the driver of.
// Changes no error state.
void filer_set_net_kind(uint8_t net_kind);
// Sets whether a key step after a lost position searches the passed key
// again instead of reporting 10255 (EngineSettings::re_search); a database
// takes the setting over when it is opened. Changes no error state.
void filer_set_re_search(bool flag);

// --- The page ring (filer/page_buffer.h) ---

// Allocates the page ring from the program heap, one zero-filled buffer at a
// time, for as long as the heap's total free memory is at least `reserve`
// plus one more buffer and a block of that size can still be had (at most
// kMaxPageBuffers). The first buffer allocated becomes the head. Returns the
// number of buffers. With fewer than 8 all are freed again and the call fails
// with 10000 (returning 0). A ring that exists already is released first, as
// filer_release_page_buffer does.
int16_t filer_init_page_buffer(int32_t reserve);

// Frees every buffer without writing anything and sets the count to 0. Called
// after every database is closed.
void filer_release_page_buffer();

// --- Databases and their fixed-length records (filer/data_file.h) ---

// Definition of key i of a new database.
struct KeyDefinition {
  uint8_t length;      // 1..30
  uint8_t duplicates;  // 1: equal key strings allowed
};

// Creates a database from a database name (file names as filer::DeriveNames
// gives them): the data file and, with keys, the index file; an old dialogue
// file of the name is deleted (and so is an old index file when there are no
// keys). keys[i - 1] defines key i (an array of kMaxKeys entries; may be
// nullptr when key_count is 0). On success the new database is open, marked
// changed (open flag 1 on disk), on the open-file list, and *file points to
// it. On failure nothing that was created stays behind and *file is left
// unchanged.
//   10020 record length outside 21..65520; 10050 key count outside 0..10;
//   10090 no memory for the block or the list node; 10040 no memory for the
//   key descriptors; 10055 a key length outside 1..30; file errors.
void filer_make_file(FilerFile** file, std::string_view name, int32_t record_length,
                     int16_t key_count, const KeyDefinition* keys);

// Opens an existing database by its data and index file names; the files are
// opened deny-none when shared, in compatibility mode otherwise. On failure
// every file opened by the call is closed again and *file is left unchanged.
//   10011 *file already refers to an open database; 10100 no memory for the
//   block or the list node; 10030 no memory for the key descriptors; 10060
//   a damaged header: more than 10 keys, or counters that cannot describe
//   the files (headers.h, DataHeaderSound and KeyHeaderSound); 10010 the
//   index file cannot be opened (9901 stays 9901) or the data file was not
//   closed cleanly; 10120 a key's section length stands for no key length
//   1..30; file errors (10070 for a data file shorter than its header).
void filer_open_file(FilerFile** file, std::string_view data_name, std::string_view index_name,
                     bool shared);

// Writes back what changed and closes the database's files; *file := nullptr.
// 10080 when *file is not an open database. When the data or index file no
// longer answers (10110) nothing is done and the database stays open.
// Otherwise every step is carried out even after a failure, the data header
// is left with the open flag 1 when something failed, and the error is 10160.
void filer_close_file(FilerFile** file);

// Deletes the data, index and dialogue files of a database name. A failure to
// delete the data file is reported; the other two are deleted if present.
void filer_erase_file(std::string_view name);

// Stores a new record: its number is the free chain's head, or one past the
// highest number handed out; *reference := that number. A failed write of a
// new number at the end takes the number back. Journaled (journal.h): a
// failure is rolled back and reported as 10001, or 10180 when the rollback
// failed.
void filer_add_record(FilerFile* file, int32_t* reference, const void* record);

// Reads record `reference`; beyond the end of the file -> 10070. Neither the
// reference nor deletion is checked.
void filer_get_record(FilerFile* file, int32_t reference, void* record);

// Overwrites record `reference`; 0, or a number past the allocated count ->
// 10130 and nothing changes.
void filer_put_record(FilerFile* file, int32_t reference, const void* record);

// Puts record `reference` on the free chain; 0, or a number past the
// allocated count -> 10135 and nothing changes.
// Journaled: a failure is rolled back, 10002 (10180 when the rollback failed).
void filer_delete_record(FilerFile* file, int32_t reference);

// The record length L.
int32_t filer_record_length(FilerFile* file);

// Records in use: allocated count - free count.
int32_t filer_used_records(FilerFile* file);

// --- Keys (filer/btree.h) ---

// Exact lookup: *reference := the item's data reference. With duplicates the
// item found is the key's one with the smallest reference.
//   10174 key number outside 1..key count; 10200 not found (*reference 0).
void filer_find_key(FilerFile* file, int16_t key_number, int32_t* reference, std::string_view key);

// Steps to the next item after the current position: *reference and *key
// := its reference and key string. At the end the position goes back before
// the first item, so the call after that returns the first item.
//   10172 key number outside 1..key count; 10255 the position is not valid
//   (after open, add or delete; with the re-search setting the passed key and
//   reference are searched again instead); 10250 no further item.
void filer_next_key(FilerFile* file, int16_t key_number, int32_t* reference, std::string* key);

// Sets the position before the first item. 10171 key number out of range.
void filer_clear_key(FilerFile* file, int16_t key_number);

// Inserts the item (key, reference).
//   10178 key number out of range; 10125 key longer than the key's length;
//   10230 (key, reference) already present (the key alone without
//   duplicates). Journaled (journal.h): a failure is rolled back, 10003
//   (10180 when the rollback failed).
void filer_add_key(FilerFile* file, int16_t key_number, int32_t reference, std::string_view key);

// Removes the item equal to (key, reference) (the key alone without
// duplicates).
//   10179 key number out of range; 10220 not found. Journaled: a failure is
//   rolled back, 10004 (10180 when the rollback failed).
void filer_delete_key(FilerFile* file, int16_t key_number, int32_t reference, std::string_view key);

// --- Variable-length records (filer/var_record.h) ---

// Allocates the work buffer of `size` bytes from the program heap; a buffer
// allocated before is freed first. False, and no buffer, when size is not
// positive or no block of that size can be had. Changes no error state.
bool filer_alloc_var_buffer(int16_t size);

// Frees the work buffer when one is allocated; its size becomes 0. Changes no
// error state.
void filer_free_var_buffer();

// Stores a new record of `length` bytes from `source`; *reference := the
// head's record number. A failure leaves *reference unchanged and frees the
// continuations already added (as far as it can).
//   10192 no work buffer fitting the record length; the errors of
//   filer_add_record (network: filer_net_add_record, 10376 without the write
//   lock).
void filer_add_var_record(FilerFile* file, int32_t* reference, const void* source, uint16_t length);

// Replaces the record whose head is `reference`; the head keeps its number.
// The old chain is walked first, the new continuations are added, the head is
// overwritten, and only then are the old continuations freed: until the head
// is rewritten the old record stays whole and readable. When a new
// continuation or the head cannot be written, the new continuations are
// freed again (as far as possible) and the old record is left as it was.
//   10130 reference 0; 10192 no work buffer fitting the record length; 10070
//   a reference or link beyond the records handed out; 10191 damaged old
//   chain (nothing changed); the errors of the record operations (network:
//   10375 without the write lock). A failure to free an old continuation after
//   the head was rewritten is reported too: the new record is in place, the
//   rest of the old chain stays allocated.
// A put that is the very next operation after a get of the same record
// (under the write lock held across both, for a shared database) takes the
// head's link from that get instead of reading it again.
void filer_put_var_record(FilerFile* file, int32_t reference, const void* source, uint16_t length);

// Reads the whole record into `destination`, which holds `capacity` bytes;
// *length := the bytes delivered. On any failure *length := 0 (the
// destination may have been written up to its capacity).
//   10192; 10070 a reference or link beyond the records handed out; 10191
//   damaged chain; 10193 the record is longer than capacity; the errors of
//   filer_get_record (network: 10363 for a lock conflict, also when another
//   node holds the write lock; 10341 when the read lock cannot be released;
//   the errors of bringing the view up to date).
void filer_get_var_record(FilerFile* file, int32_t reference, void* destination, uint16_t capacity,
                          uint16_t* length);

// Reads at most the first `maximum` bytes of the record into `destination`
// (fewer when the record is shorter; how many is not returned). Reads only
// the sections those bytes are in. Errors as filer_get_var_record, without
// 10193.
void filer_get_var_record_part(FilerFile* file, int32_t reference, void* destination,
                               uint16_t maximum);

// One step of a walk by key: filer_next_key on key_number, then the record
// of the reference it gives read into `destination` (at most `capacity`
// bytes), both under one read lock of a shared database (under the write
// lock when it is held; without network support the plain operations). The
// bytes read and the lock regions are those of filer_net_next_key and
// filer_get_var_record, so another node meets one read lock instead of two,
// and the record delivered is the one the key named while the lock was held.
// *length := the bytes delivered; *cut := the record is longer than capacity
// (its first capacity bytes are delivered, as filer_get_var_record_part
// gives them). On a failure of the record read the key's position, *reference
// and *key are put back as they were before the call, so a repeat of the call
// (after a conflict) steps to the same entry.
//   The errors of filer_net_next_key (10373 for a lock conflict; 10250 at
//   the end, the position then before the first entry); then those of the
//   record read (10192, 10070, 10191; 10363 for a conflict) and 10341 when
//   the read lock cannot be released. *length := 0 on every failure.
void filer_net_next_var_record(FilerFile* file, int16_t key_number, int32_t* reference,
                               std::string* key, void* destination, uint16_t capacity,
                               uint16_t* length, bool* cut);

// Deletes the whole record, head and continuations, in chain order. The
// chain is walked first; a damaged chain is reported and nothing is freed.
//   10135 reference 0; 10070; 10191; the errors of filer_delete_record
//   (network: 10377 without the write lock).
void filer_delete_var_record(FilerFile* file, int32_t reference);

// --- Shared databases (filer/net_file.h) ---

// Opens the database of `name` (file names as filer::DeriveNames gives them)
// for shared use; its files are opened deny-none while a network kind is
// active. A missing dialogue file is created and published as
// everything-changed, and the driver's open hook is called for the dialogue,
// data and index files. A journal left in an existing dialogue file is rolled
// back (with the write lock) and everything-changed published. On failure
// nothing opened by the call stays open and *file is unchanged; a dialogue
// file it created is deleted again when there is no data file (once it
// exists another node may share it, so it stays).
//   10011 *file already refers to an open database; 10355 the dialogue file
//   cannot be opened or locked (another node is opening, recovering or
//   writing: class 2); 10345 another process holds this node number's
//   guard byte (dialogue.h), nothing is changed; 9903 no data file; 10356
//   no memory for the network state; 10357 an open hook failed; 10342 the
//   open lock cannot be released; the errors of the file calls (10145,
//   10146, 10147), of filer_open_file and of the rollback (10180).
void filer_open_net_file(FilerFile** file, std::string_view name);

// filer_open_net_file, then the database is in journaled mode: every change
// writes its before-images to the journal first.
void filer_open_net_file_journaled(FilerFile** file, std::string_view name);

// filer_make_file, filer_close_file, then filer_open_net_file (never
// journaled). When the close fails the database's files are erased: 10320.
void filer_make_net_file(FilerFile** file, std::string_view name, int32_t record_length,
                         int16_t key_count, const KeyDefinition* keys);

// Releases the write lock when it is held (which publishes), unlocks every
// range still held and closes the database (filer_close_file). The network
// state is freed unless the close stopped with 10110 (the database then
// stays open). 10080 when *file is not an open database. The first error is
// reported; the close is carried out after a failed unlock as well.
void filer_close_net_file(FilerFile** file);

// Takes the write lock: the open lock, then the write lock (settings.
// lock_retries tries with settings.lock_delay between them); then this
// node's slot is applied, or a journal left behind is rolled back and
// everything-changed applied and published (in journaled mode the
// publication is left to the unlock). In journaled mode the journal is then
// emptied. Nothing to do when the lock is held already.
//   10330 another node holds a lock (class 2); 10010 (not journaled, net
//   kinds 1-7) the data file's open flag is set while no change of this node
//   is open: another node ended in the middle of a change, and the database
//   is refused until repaired, and the network changes that follow without
//   the lock fail with 10010 too (instead of their not-locked numbers); on a
//   failure after both locks were taken they are released and the error
//   kept.
void filer_lock_file(FilerFile* file);

// Publishes the changes and releases the write lock. Without journal the
// change set is the summary bit when the database was changed, and bit k for
// every header k that changed or was written since the lock; the dirty pages
// (kept cached) and changed headers are written back, and the data header's
// open flag becomes 0. In journaled mode every change wrote its own, and the
// change set is everything-changed. The database then counts as unchanged in
// every mode, so the next change marks the data file again. Nothing to do
// when the lock is not held.
//   A failed write-back or publication is reported and the locks stay held;
//   10340 the locks cannot be released.
void filer_unlock_file(FilerFile* file);

// --- The network forms of the record and key operations (filer/net_ops.h) ---

// Each takes the arguments of its plain operation and resets the error
// state; the changing ones need the write lock (filer_lock_file). Their
// conflict and refusal numbers are in the table of filer/net_ops.h.

void filer_net_clear_key(FilerFile* file, int16_t key_number);

void filer_net_get_record(FilerFile* file, int32_t reference, void* record);

void filer_net_find_key(FilerFile* file, int16_t key_number, int32_t* reference,
                        std::string_view key);

void filer_net_put_record(FilerFile* file, int32_t reference, const void* record);

void filer_net_add_record(FilerFile* file, int32_t* reference, const void* record);

void filer_net_delete_record(FilerFile* file, int32_t reference);

void filer_net_add_key(FilerFile* file, int16_t key_number, int32_t reference,
                       std::string_view key);

void filer_net_delete_key(FilerFile* file, int16_t key_number, int32_t reference,
                          std::string_view key);

void filer_net_next_key(FilerFile* file, int16_t key_number, int32_t* reference, std::string* key);

int32_t filer_net_used_records(FilerFile* file);

#endif  // KELVOS_FILER_FILER_H_
