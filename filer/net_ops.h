// The network forms of the record and key operations, which the programs
// call on shared databases (net_file.h).
//
// Each takes the arguments of its plain operation and resets the error
// state. The reading ones hold this node's read lock around the plain
// operation unless the write lock is held; the changing ones need the write
// lock and without it do nothing and report their refusal (class 4: a
// program error). A lock conflict (10140 from the read lock or the plain
// operation) becomes the operation's conflict number, class 2, so the
// programs' retry loop repeats the call:
//
//   operation                 plain operation       conflict  without write lock
//   filer_net_clear_key       filer_clear_key       10359     read
//   filer_net_get_record      filer_get_record      10363     read
//   filer_net_find_key        filer_find_key        10364     read
//   filer_net_put_record      filer_put_record      10368     10375
//   filer_net_add_record      filer_add_record      10369     10376
//   filer_net_delete_record   filer_delete_record   10370     10377
//   filer_net_add_key         filer_add_key         10371     10378
//   filer_net_delete_key      filer_delete_key      10372     10379
//   filer_net_next_key        filer_next_key        10373     read
//   filer_net_used_records    filer_used_records    10380     read
//
// A read also reports 10341 when the read lock cannot be released (its own
// result notwithstanding), and the errors of applying this node's slot: a
// read is not done on a view that could not be brought up to date. A
// database without network state gets the plain operations.
#ifndef KELVOS_FILER_NET_OPS_H_
#define KELVOS_FILER_NET_OPS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "filer/filer_file.h"

namespace filer {

inline constexpr int16_t kErrNetClearKeyConflict = 10359;
inline constexpr int16_t kErrNetGetRecordConflict = 10363;
inline constexpr int16_t kErrNetFindKeyConflict = 10364;
inline constexpr int16_t kErrNetPutRecordConflict = 10368;
inline constexpr int16_t kErrNetAddRecordConflict = 10369;
inline constexpr int16_t kErrNetDeleteRecordConflict = 10370;
inline constexpr int16_t kErrNetAddKeyConflict = 10371;
inline constexpr int16_t kErrNetDeleteKeyConflict = 10372;
inline constexpr int16_t kErrNetNextKeyConflict = 10373;
inline constexpr int16_t kErrNetUsedRecordsConflict = 10380;

inline constexpr int16_t kErrNetPutRecordUnlocked = 10375;
inline constexpr int16_t kErrNetAddRecordUnlocked = 10376;
inline constexpr int16_t kErrNetDeleteRecordUnlocked = 10377;
inline constexpr int16_t kErrNetAddKeyUnlocked = 10378;
inline constexpr int16_t kErrNetDeleteKeyUnlocked = 10379;

}  // namespace filer

#endif  // KELVOS_FILER_NET_OPS_H_
