// The engine's process-wide settings and the network driver table.
//
// The programs set the node number and the net kind before they start the
// network support; the other values keep their initial values unless a
// program changes them.
#ifndef KELVOS_FILER_SETTINGS_H_
#define KELVOS_FILER_SETTINGS_H_

#include <cstdint>

#include "filer/filer.h"

namespace filer {

struct FileHandle;

// Net kinds 0..kLastNetKind; kind 0 is no network.
inline constexpr uint8_t kLastNetKind = 7;

struct EngineSettings {
  // Written into new file space that is not yet in use (record 0's filler,
  // new index records).
  uint8_t filler = 0;
  // Tries at a database's write lock before a lock conflict is reported.
  int16_t lock_retries = 20;
  // Busy-wait count between those tries.
  int16_t lock_delay = 0;
  // When a key's position is lost, search again with the passed key instead
  // of reporting 10255.
  bool re_search = false;
  // Attribute given to the files of a shared database by net kind 1.
  uint8_t net_attribute = 0x80;
  // This process's node number: -1 until the program or the network driver
  // sets it; 0 with net kind 0, 1..kMaxNetNode on a network.
  int16_t node_number = -1;
  // Net kind 0..7 chosen by the program before the network support starts.
  uint8_t net_kind = 0;
  // Highest node number that has a slot in the dialogue files (0 for kind 0).
  int16_t max_nodes = 0;
  // Kind whose driver is installed; 0 = no network.
  uint8_t active_net_kind = 0;
  // True exactly when network support was started disabled.
  bool single_user = false;
  // Commit every change to disk before the next step: the open flag at a
  // database's first change, the journal before the pages and records it
  // guards, and, on a network, the database's files before the write lock
  // is released.
  bool flush_always = false;
  // A shared database opened on a network mount (host::Env::OnNetworkMount
  // of its dialogue file) turns flush_always on, so that what a node wrote
  // has reached the file server before another machine's node can take the
  // write lock; off only when the sysop asks (KELVOS_FLUSH_ALWAYS=0).
  bool network_flush = true;
};

extern EngineSettings settings;

// True when the engine commits the journal and the files of a change to disk
// at each step: network support disabled, or flush-always on.
inline bool CommitsEveryStep() { return settings.single_user || settings.flush_always; }

// The operations of the installed network driver, replaced as a whole when a
// driver is installed. Lock and unlock take a byte range of an open file and
// never wait.
struct NetDriver {
  bool (*lock)(int32_t offset, int32_t length, int16_t handle);
  bool (*unlock)(int32_t offset, int32_t length, int16_t handle);
  // Prepares a file of a shared database for shared use.
  bool (*open_hook)(FileHandle* file);
  bool (*shut_down)();
};

extern NetDriver net_driver;

// Why the driver's last lock call failed, as a DOS code: a driver whose lock
// fails sets it; LockAndRecord sets it to the lock violation (33, a range
// another process holds) before each call, so a driver that says nothing
// reports a conflict.
extern int net_lock_failure;

// The driver of net kind 0: every operation succeeds and does nothing.
extern const NetDriver kNoNetDriver;

}  // namespace filer

#endif  // KELVOS_FILER_SETTINGS_H_
