// The host seam: every file, lock, clock and environment call of the programs
// and the engine goes through the current Env, so tests can put a failing
// write, a full disk, a held lock or a crash at the n-th write in its place
// (fault_env.h) without touching the code under test.
//
// Files are named by DOS path texts (path.h) and addressed by handles, as the
// DOS file services do. Every call returns kDosOk or the DOS error code that
// DOS would have given (dos_error.h). A device failure that DOS reports through
// the critical-error handler (drive not ready) also calls the installed
// critical-error handler before the call returns its error.
#ifndef KELVOS_HOST_ENV_H_
#define KELVOS_HOST_ENV_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// DOS open mode byte: bits 0-2 access (0 read, 1 write, 2 read/write), bits
// 4-6 sharing (0 compatibility, 0x10 deny all, 0x20 deny write, 0x30 deny
// read, 0x40 deny none). Linux enforces no sharing mode: it is kept only as
// an argument, so other processes can always read and write the file.
inline constexpr uint8_t kOpenRead = 0x00;
inline constexpr uint8_t kOpenWrite = 0x01;
inline constexpr uint8_t kOpenReadWrite = 0x02;
inline constexpr uint8_t kShareDenyNone = 0x40;

// Seek origins, as DOS's "move file pointer".
inline constexpr int kSeekSet = 0;
inline constexpr int kSeekCur = 1;
inline constexpr int kSeekEnd = 2;

// A directory entry as DOS's "find first" reports it.
struct FileInfo {
  int64_t size = 0;
  std::time_t mtime = 0;  // host modification time
  bool is_directory = false;
};

// Local calendar time as the run time's GetDate/GetTime give it.
struct LocalTime {
  int year = 1980, month = 1, day = 1, day_of_week = 0;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // Creates (or truncates) a file for reading and writing. attributes is the
  // DOS attribute byte, kept as an argument.
  virtual int Create(std::string_view dos_path, uint8_t attributes, int* handle) = 0;
  // As Create, for a file that holds secrets: the file is readable and
  // writable by its owner only (mode 0600 whatever the umask); an existing
  // file is truncated and gets that mode before anything is written to it.
  // Fails (access denied) when the mode of an existing file cannot be set,
  // and when a symbolic link stands in the file's place (never followed).
  virtual int CreatePrivate(std::string_view dos_path, uint8_t attributes, int* handle) = 0;
  // DOS "create new file": as Create, but a file that exists (in any case of
  // its name) is left alone and the call fails with kDosFileExists, so of
  // several processes creating one file at the same time only one succeeds.
  virtual int CreateNew(std::string_view dos_path, uint8_t attributes, int* handle) = 0;
  // DOS "create unique file", for a file that holds secrets: a new file with
  // a name of its own, made for this call, in the directory of beside_path,
  // readable and writable by its owner only. *dos_path is its path, in the
  // form beside_path has (the same directory part).
  virtual int CreateUnique(std::string_view beside_path, uint8_t attributes, std::string* dos_path,
                           int* handle) = 0;
  // Opens an existing file in a DOS open mode.
  //
  // Open and the creates handle regular files only: a directory, FIFO,
  // device or socket at the path is refused at once with access denied
  // (CreateNew: file exists), never waited on. A device meant to be one, as
  // the serial line, is not opened through these calls.
  virtual int Open(std::string_view dos_path, uint8_t mode, int* handle) = 0;
  virtual int Close(int handle) = 0;
  // Reads up to n bytes; *done is the number read (0 at end of file).
  virtual int Read(int handle, void* buf, uint32_t n, uint32_t* done) = 0;
  // Writes n bytes; *done is the number written. A full disk is not an error:
  // *done is then smaller than n, as on DOS. A write of 0 bytes truncates the
  // file at the current position.
  virtual int Write(int handle, const void* buf, uint32_t n, uint32_t* done) = 0;
  virtual int Seek(int handle, int64_t offset, int origin, int64_t* position) = 0;
  // Positioned transfers: Read and Write at `offset` from the start, in one
  // call where the host has one. Whether the file pointer moves is left
  // open, so a caller that goes on at the file pointer seeks first. A
  // WriteAt of 0 bytes writes nothing (it never cuts the file). The default
  // is Seek, then Read or Write, so an Env that counts or fails those calls
  // sees these transfers too.
  virtual int ReadAt(int handle, int64_t offset, void* buf, uint32_t n, uint32_t* done);
  virtual int WriteAt(int handle, int64_t offset, const void* buf, uint32_t n, uint32_t* done);
  // Duplicates a handle (DOS uses duplicate-and-close to commit a file).
  virtual int Duplicate(int handle, int* duplicate) = 0;
  // Commits the file's data to disk (fdatasync).
  virtual int Sync(int handle) = 0;
  virtual int Remove(std::string_view dos_path) = 0;
  // Gives the file from_path the name to_path in the same directory, in one
  // step: an existing to_path is replaced whole (a symbolic link there is
  // replaced itself, its target is left alone), so a reader sees either the
  // old file or the new one. A to_path that is not a file (a FIFO, device,
  // socket or directory) is refused (access denied) and left alone.
  virtual int Replace(std::string_view from_path, std::string_view to_path) = 0;
  // DOS "get file attributes": kDosOk when the file exists.
  virtual int GetAttributes(std::string_view dos_path, uint16_t* attributes) = 0;
  // DOS "find first" for one name: size and time of the entry.
  virtual int Find(std::string_view dos_path, FileInfo* info) = 0;
  // Byte-range lock, exclusive and never waiting, held by the open file
  // description of the handle (Linux OFD locks, which also conflict with other
  // processes' POSIX record locks). kDosLockViolation when another holder has
  // any part of the range.
  virtual int Lock(int handle, uint32_t offset, uint32_t length) = 0;
  virtual int Unlock(int handle, uint32_t offset, uint32_t length) = 0;

  // Views: a read-only window on the first `length` bytes of an open file,
  // in which every write to the file shows at once, whichever process makes
  // it, so that a small head read under every lock costs no call to the
  // host. Only for a file that this host's own kernel keeps (a local disk:
  // on a network mount another machine's writes show only to reads) and
  // that holds at least `length` bytes when the view is made. *view := the
  // view's number; kDosInvalidFunction where there is none (the default, and
  // every Env that stands in for the host's files): the caller reads with
  // ReadAt.
  virtual int OpenView(int handle, uint32_t length, int* view);
  // Copies n bytes at `offset` (offset + n <= the view's length) of the
  // view. Bytes past the end of a file cut shorter since read as 0. False,
  // with buf undefined, when the file was cut under the view's first page
  // (the view is then dead: the caller closes it and reads with ReadAt).
  virtual bool ReadView(int view, uint32_t offset, void* buf, uint32_t n);
  // Asks for the n bytes at `offset` of the view to be brought into the
  // processor's caches, for a copy that will follow soon; a hint that reads
  // nothing and cannot fail. Nothing for a range outside the view, a dead
  // view, and in the default.
  virtual void PrefetchView(int view, uint32_t offset, uint32_t n);
  // Gives the view back; before or after its handle is closed.
  virtual void CloseView(int view);

  // Appends n bytes to the end of the file dos_path in one step, the file
  // created when missing (regular files only, as Open): on the host one
  // write(2) of a file opened with O_APPEND, so what several processes
  // append at the same time never interleaves within one call. The default
  // opens (or creates), seeks to the end and writes.
  virtual int Append(std::string_view dos_path, const void* buf, uint32_t n);

  // True when the file of the handle lies on a mount whose client keeps a
  // cache of its own (a network or FUSE file system, host/mount_kind.h):
  // another machine sees this machine's writes only once they reached the
  // server. The Posix Env reads a database's files there from the server
  // every time (host/server_read.h). False by default, and for every
  // Env that stands in for the host's files.
  virtual bool OnNetworkMount(int handle);

  // DOS "get free disk space" for the drive that holds dos_path: the bytes
  // free on the host file system of the directory a file of that name lies
  // in (or would be created in), as far as this user may fill them.
  // kDosPathNotFound for an unmapped drive or a missing directory.
  virtual int FreeDiskSpace(std::string_view dos_path, int64_t* free_bytes) = 0;
  // DOS "load and execute program": runs `program` (a DOS path, resolved by
  // the host path rules, executed directly: no shell, no search) with
  // `arguments` as its separate arguments, the environment and the current
  // directory of this process, and waits for it to end. kDosOk when it was
  // started and has ended (*exit_status := its exit code, 128 + the signal
  // number when a signal ended it); otherwise the DOS error code of the
  // start: file or path not found, access denied, not enough memory (8),
  // bad format (11).
  virtual int Execute(std::string_view program, const std::vector<std::string>& arguments,
                      int* exit_status) = 0;

  // The value of an environment variable, "" when unset.
  virtual std::string GetVar(std::string_view name) = 0;
  virtual LocalTime Now() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

// Makes the file dos_path anew, read/write, never through a symbolic link:
// what stands at the name is removed first (a link goes itself, its target
// is left alone), and the file is made with CreateNew, so a link or file
// planted there in between makes the call fail (kDosFileExists) instead of
// being written through.
int CreateAnew(Env* env, std::string_view dos_path, int* handle);

// The Env of the real host (POSIX calls).
Env* DefaultEnv();
// The Env every caller uses; DefaultEnv() unless a test replaced it.
Env* CurrentEnv();
// Replaces the current Env (nullptr restores the default). Returns the old one.
Env* SetCurrentEnv(Env* env);

// The critical-error vector, as DOS's interrupt 24h: the Env calls the
// installed handler on a device failure with the critical error code
// (kCriticalDriveNotReady) and the DOS extended error class; the handler only
// records it. Installing returns the handler that was there before, so a
// handler can pass on errors it does not take and be uninstalled again.
using CriticalErrorHandler = void (*)(int critical_code, int error_class);
CriticalErrorHandler SetCriticalErrorHandler(CriticalErrorHandler handler);
CriticalErrorHandler GetCriticalErrorHandler();
// Called by Env implementations: runs the installed handler, if any.
void RaiseCriticalError(int critical_code, int error_class);

}  // namespace host

#endif  // KELVOS_HOST_ENV_H_
