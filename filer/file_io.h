// The engine's file handle records, file primitives and file names.
//
// Each primitive makes one call of the current host Env (host/env.h) and
// returns 0 or the filer error number of its failure, converted in this
// order: the drive-not-ready flag raised during the call gives 10110; the
// network critical-error flag gives 10140; otherwise the DOS error code is
// looked up in the primitive's own mapping (below) and every other code gives
// OtherFailure's number, so that only a lock conflict comes back as 10140
// (a conflict the shared-database layer lets the caller retry). The
// primitives do not touch filer_ok and filer_error: the operations decide
// which failure they report, so that clean-up after a failure never hides
// the first error.
//
// A primitive that fails leaves the handle record as it was; close sets the
// handle to -1 only when it succeeded.
#ifndef KELVOS_FILER_FILE_IO_H_
#define KELVOS_FILER_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "filer/filer.h"  // DatabaseNames

namespace filer {

// The longest file name kept: the longest path Linux accepts (PATH_MAX, 4096,
// less the terminating zero). A longer name is refused as a path that cannot
// be found and is never cut, so no other file is opened or created by
// mistake.
inline constexpr size_t kMaxFileName = 4095;

// One physical file of a database (data, index or dialogue file).
struct FileHandle {
  int16_t handle;               // host handle, -1 while closed
  bool name_refused;            // the name was too long to keep (or held a zero byte)
  char name[kMaxFileName + 1];  // zero-terminated DOS path text
};

// handle := -1 and the name kept whole; a name longer than kMaxFileName, or
// one holding a zero byte, is marked refused (name left empty).
void InitFileHandle(FileHandle* f, std::string_view name);
std::string_view FileName(const FileHandle& f);

// Creates (or truncates) the file with attribute 0. DOS 3 -> 9900, 4 -> 9901.
int16_t FileCreate(FileHandle* f);
// Creates the file with attribute 0 only when no file of the name exists
// (DOS "create new file"): *existed := true, and 0, when one does. Errors as
// FileCreate.
int16_t FileCreateNew(FileHandle* f, bool* existed);
// Opens the existing file for reading and writing: sharing mode deny-none
// (0x42) when shared, compatibility mode (0x02) otherwise. DOS 2, 3 -> 9903,
// 4 -> 9901, 12 -> 9908.
int16_t FileOpen(FileHandle* f, bool shared);
// Closes the handle; handle := -1 on success. DOS 6 -> 9904.
int16_t FileClose(FileHandle* f);
// Deletes a file by name. DOS 2, 3 -> 9903.
int16_t FileDelete(std::string_view name);
// Moves the file pointer to `position` from the start. DOS 6 -> 9904.
int16_t FileSeek(FileHandle* f, int64_t position);
// Moves the file pointer to the end; *size := the file's length.
int16_t FileSeekEnd(FileHandle* f, int64_t* size);
// Reads up to n bytes at the file pointer; *done := the number read (fewer
// only at the end of the file). DOS 6 -> 9904.
int16_t FileRead(FileHandle* f, void* buf, uint32_t n, uint32_t* done);
// Writes n bytes at the file pointer; *done := the number written (fewer on a
// full disk, which is no error here). DOS 6 -> 9904. n == 0 cuts the file at
// the file pointer.
int16_t FileWrite(FileHandle* f, const void* buf, uint32_t n, uint32_t* done);
// True when the file exists (DOS "get file attributes" succeeds). A failure
// is no error, except that *error := 10110 or 10140 when a critical-error
// flag was raised during the call (0 otherwise).
bool FileExists(std::string_view name, int16_t* error);

// The filer error of a DOS code that a primitive's own mapping does not
// name: 10140 for a lock or sharing violation (a region another process
// holds), 10145 for access denied, 10146 for any other code.
int16_t OtherFailure(int dos);

// Derived primitives.

// Writes exactly n bytes at the file pointer; fewer (disk full) -> 10075.
// n == 0 writes nothing (it never cuts the file).
int16_t WriteExact(FileHandle* f, const void* buf, uint32_t n);
// Transfers n bytes exactly at position, in chunks of at most kTransferChunk
// bytes, each one positioned transfer of the host (no seek); fewer bytes
// read -> 10070, written -> 10075. The file pointer is left undefined: a
// caller that goes on at the file pointer seeks first.
int16_t ReadFileAt(FileHandle* f, int64_t position, void* buf, uint32_t n);
int16_t WriteFileAt(FileHandle* f, int64_t position, const void* buf, uint32_t n);
// One positioned read of up to n bytes at position; *done := the number
// read (fewer only at the end of the file).
int16_t HostReadAt(FileHandle* f, int64_t position, void* buf, uint32_t n, uint32_t* done);
// Writes `count` filler bytes (settings.filler) at position in blocks of
// kFillerBlock bytes.
int16_t WriteFiller(FileHandle* f, int64_t position, uint32_t count);
// Commits the file to disk: the handle is duplicated, the duplicate committed
// (host Sync) and closed. When no handle is left for the duplicate: a file of
// a network database while a network kind is active (network_file) fails with
// 10150; any other file is committed, closed and opened again in
// compatibility mode, then positioned at its end when seek_end_on_reopen (a
// dialogue file in the middle of journal writing).
int16_t FlushToDisk(FileHandle* f, bool network_file, bool seek_end_on_reopen);

// The largest piece of one read or write call.
inline constexpr uint32_t kTransferChunk = 65520;
// The block in which filler is written: a whole index record (at most 10
// sections of 2424 bytes) or data record goes out in one write.
inline constexpr uint32_t kFillerBlock = 32768;

// The name up to and including its last "." when no "\" or "/" follows that
// "." (an extension to replace), else the whole name and a "."; then ext.
std::string WithExtension(std::string_view name, std::string_view ext);

}  // namespace filer

#endif  // KELVOS_FILER_FILE_IO_H_
