// The Env of the real host: DOS file, lock, clock and environment services
// carried out with POSIX calls. Handles are host file descriptors.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "host/dos_error.h"
#include "host/env.h"
#include "host/failure_report.h"
#include "host/file_view.h"
#include "host/mount_kind.h"
#include "host/path.h"
#include "host/server_read.h"

extern "C" char** environ;

namespace host {

namespace {

// The DOS code for a failed call's errno. A device failure is first reported
// through the critical-error vector, as DOS does before it fails the call.
int last_errno = 0;  // of the last Fail, for the failure report

int Fail(int err) {
  last_errno = err;
  if (IsDriveNotReadyErrno(err)) {
    RaiseCriticalError(kCriticalDriveNotReady, kErrorClassTemporary);
    return kDosDriveNotReady;
  }
  return DosErrorFromErrno(err);
}

// A read or write on a handle opened without that access: DOS refuses it as
// access denied, the host as a bad descriptor.
int FailTransfer(int handle, int err) {
  if (err == EBADF && ::fcntl(handle, F_GETFL) != -1) return kDosAccessDenied;
  return Fail(err);
}

// Files that hold secrets: read and write for their owner, nothing for others.
constexpr mode_t kPrivateMode = S_IRUSR | S_IWUSR;

// A full disk ends a write early without an error, as DOS reports it.
bool IsDiskFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// The loop of every transfer: `step(at)` moves the bytes from `at` on and
// returns what the system call gave; interrupted calls are repeated, a short
// transfer goes on from where it ended, and end of file (or a write that
// moved nothing) stops it. A full disk ends a write early without an error,
// as DOS reports it; every other failure is the handle's error.
template <typename Step>
int Transfer(int handle, uint32_t n, uint32_t* done, bool is_write, Step step) {
  while (*done < n) {
    ssize_t moved = step(*done);
    if (moved < 0) {
      if (errno == EINTR) continue;
      if (is_write && IsDiskFull(errno)) return kDosOk;
      return FailTransfer(handle, errno);
    }
    if (moved == 0) break;
    *done += uint32_t(moved);
  }
  return kDosOk;
}

class PosixEnv final : public Env {
 public:
  int Create(std::string_view dos_path, uint8_t /*attributes*/, int* handle) override {
    return CreateFile(dos_path, O_TRUNC, 0666, handle);
  }

  int CreateNew(std::string_view dos_path, uint8_t /*attributes*/, int* handle) override {
    return CreateFile(dos_path, O_EXCL, 0666, handle);
  }

  int CreatePrivate(std::string_view dos_path, uint8_t /*attributes*/, int* handle) override {
    *handle = -1;
    int fd = -1;
    // A symbolic link in the file's place is not followed: what the file
    // will hold must not be written to wherever the link points.
    int rc = CreateFile(dos_path, O_TRUNC | O_NOFOLLOW, kPrivateMode, &fd);
    if (rc != kDosOk) return rc;
    // The mode of open() applies to a new file only, less the umask; an
    // existing file keeps its own. Both get exactly owner read and write.
    if (::fchmod(fd, kPrivateMode) != 0) {
      int err = errno;
      ::close(fd);
      return Fail(err);
    }
    *handle = fd;
    return kDosOk;
  }

  int CreateUnique(std::string_view beside_path, uint8_t /*attributes*/, std::string* dos_path,
                   int* handle) override {
    *handle = -1;
    dos_path->clear();
    std::string path;
    int rc = ResolveDosPath(beside_path, /*for_create=*/true, &path);
    if (rc != kDosOk) return rc;
    // mkostemp makes the file new, with mode 0600 whatever the umask.
    std::string name = path.substr(0, path.rfind('/') + 1) + "KLXXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    size_t dir_end = beside_path.find_last_of("\\/:");
    std::string_view dir =
        dir_end == std::string_view::npos ? "" : beside_path.substr(0, dir_end + 1);
    *dos_path = std::string(dir) + name.substr(name.rfind('/') + 1);
    *handle = fd;
    return kDosOk;
  }

  int Open(std::string_view dos_path, uint8_t mode, int* handle) override {
    *handle = -1;
    int flags;
    switch (mode & 0x07) {
      case kOpenRead:
        flags = O_RDONLY;
        break;
      case kOpenWrite:
        flags = O_WRONLY;
        break;
      case kOpenReadWrite:
        flags = O_RDWR;
        break;
      default:
        return kDosInvalidAccess;
    }
    std::string path;
    last_errno = 0;
    int rc = ResolveDosPath(dos_path, /*for_create=*/false, &path);
    if (rc == kDosOk) rc = OpenFile(path, flags, 0, handle);
    // A database's files (opened for reading and writing, or shared with
    // other processes) are read from the server on a network mount.
    if (rc == kDosOk && ((mode & 0x70) == kShareDenyNone || (mode & 0x07) == kOpenReadWrite)) {
      NoteSharedOpen(*handle);
    }
    return Noted(rc, dos_path, path);
  }

  int Close(int handle) override {
    if (handle < 0) return kDosInvalidHandle;
    NoteClose(handle);
    // After EINTR the descriptor is released all the same on Linux.
    if (::close(handle) != 0 && errno != EINTR) return Fail(errno);
    return kDosOk;
  }

  int Read(int handle, void* buf, uint32_t n, uint32_t* done) override {
    *done = 0;
    if (handle < 0) return kDosInvalidHandle;
    auto* p = static_cast<uint8_t*>(buf);
    // A shared file on a network mount: from the server, at the file
    // pointer, which then moves past what was read.
    if (ReadsFromServer(handle)) {
      off_t at = ::lseek(handle, 0, SEEK_CUR);
      if (at < 0) return Fail(errno);
      int rc = ReadAt(handle, int64_t(at), buf, n, done);
      if (rc == kDosOk && ::lseek(handle, at + off_t(*done), SEEK_SET) < 0) return Fail(errno);
      return rc;
    }
    return Transfer(handle, n, done, /*is_write=*/false,
                    [&](uint32_t at) { return ::read(handle, p + at, n - at); });
  }

  int Write(int handle, const void* buf, uint32_t n, uint32_t* done) override {
    *done = 0;
    if (handle < 0) return kDosInvalidHandle;
    if (n == 0) return Truncate(handle);
    const auto* p = static_cast<const uint8_t*>(buf);
    return Transfer(handle, n, done, /*is_write=*/true,
                    [&](uint32_t at) { return ::write(handle, p + at, n - at); });
  }

  // pread and pwrite: one call each, the file pointer stays where it was.
  int ReadAt(int handle, int64_t offset, void* buf, uint32_t n, uint32_t* done) override {
    *done = 0;
    if (handle < 0) return kDosInvalidHandle;
    if (offset < 0) return kDosInvalidFunction;
    auto* p = static_cast<uint8_t*>(buf);
    if (ReadsFromServer(handle)) {
      return Transfer(handle, n, done, /*is_write=*/false, [&](uint32_t at) {
        return ServerPread(handle, p + at, n - at, off_t(offset + at));
      });
    }
    return Transfer(handle, n, done, /*is_write=*/false, [&](uint32_t at) {
      return ::pread(handle, p + at, n - at, off_t(offset + at));
    });
  }

  int WriteAt(int handle, int64_t offset, const void* buf, uint32_t n, uint32_t* done) override {
    *done = 0;
    if (handle < 0) return kDosInvalidHandle;
    if (offset < 0) return kDosInvalidFunction;
    const auto* p = static_cast<const uint8_t*>(buf);
    return Transfer(handle, n, done, /*is_write=*/true, [&](uint32_t at) {
      return ::pwrite(handle, p + at, n - at, off_t(offset + at));
    });
  }

  int Seek(int handle, int64_t offset, int origin, int64_t* position) override {
    *position = 0;
    if (handle < 0) return kDosInvalidHandle;
    int whence;
    switch (origin) {
      case kSeekSet:
        whence = SEEK_SET;
        break;
      case kSeekCur:
        whence = SEEK_CUR;
        break;
      case kSeekEnd:
        whence = SEEK_END;
        // The length another machine gave the file, from the server.
        if (ReadsFromServer(handle)) {
          int64_t length = 0;
          if (!RefreshLength(handle, &length)) return Fail(errno);
          offset += length;
          whence = SEEK_SET;
        }
        break;
      default:
        return kDosInvalidFunction;
    }
    off_t pos = ::lseek(handle, off_t(offset), whence);
    if (pos < 0) return errno == EINVAL ? kDosInvalidFunction : Fail(errno);
    *position = int64_t(pos);
    return kDosOk;
  }

  int Duplicate(int handle, int* duplicate) override {
    *duplicate = -1;
    if (handle < 0) return kDosInvalidHandle;
    int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Fail(errno);
    *duplicate = fd;
    return kDosOk;
  }

  int Sync(int handle) override {
    if (handle < 0) return kDosInvalidHandle;
    if (::fdatasync(handle) != 0) {
      // A pipe or terminal has nothing to commit, as a DOS device has not.
      if (errno == EINVAL || errno == EROFS) return kDosOk;
      return Fail(errno);
    }
    return kDosOk;
  }

  int Remove(std::string_view dos_path) override {
    std::string path;
    int rc = ResolveDosPath(dos_path, /*for_create=*/false, &path);
    if (rc != kDosOk) return rc;
    if (::unlink(path.c_str()) != 0) return Fail(errno);
    return kDosOk;
  }

  int Replace(std::string_view from_path, std::string_view to_path) override {
    std::string from, to;
    int rc = ResolveDosPath(from_path, /*for_create=*/false, &from);
    if (rc == kDosOk) rc = ResolveDosPath(to_path, /*for_create=*/true, &to);
    if (rc != kDosOk) return rc;
    // Only a file takes another's place: a FIFO, device, socket or directory
    // there is refused as a create would refuse it; a link is replaced.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      return kDosAccessDenied;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) return Fail(errno);
    return kDosOk;
  }

  int GetAttributes(std::string_view dos_path, uint16_t* attributes) override {
    *attributes = 0;
    std::string path;
    int rc = ResolveDosPath(dos_path, /*for_create=*/false, &path);
    if (rc != kDosOk) return rc;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Fail(errno);
    // DOS attribute bits: 0x01 read-only, 0x10 directory, 0x20 archive.
    if (S_ISDIR(st.st_mode)) {
      *attributes |= 0x10;
    } else {
      *attributes |= 0x20;
    }
    if ((st.st_mode & S_IWUSR) == 0) *attributes |= 0x01;
    return kDosOk;
  }

  int Find(std::string_view dos_path, FileInfo* info) override {
    *info = FileInfo();
    std::string path;
    int rc = ResolveDosPath(dos_path, /*for_create=*/false, &path);
    if (rc != kDosOk) return rc;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Fail(errno);
    info->size = int64_t(st.st_size);
    info->mtime = st.st_mtime;
    info->is_directory = S_ISDIR(st.st_mode);
    return kDosOk;
  }

  // Open file description locks: held by the description of the handle, so
  // closing a duplicate (the DOS way to commit a file) keeps them, two opens
  // of one file in the same process conflict as two DOS handles do, and they
  // conflict with other processes' POSIX record locks.
  int Lock(int handle, uint32_t offset, uint32_t length) override {
    return SetLock(handle, offset, length, F_WRLCK);
  }
  int Unlock(int handle, uint32_t offset, uint32_t length) override {
    return SetLock(handle, offset, length, F_UNLCK);
  }

  int OpenView(int handle, uint32_t length, int* view) override {
    return OpenFileView(handle, length, view);
  }
  bool ReadView(int view, uint32_t offset, void* buf, uint32_t n) override {
    return ReadFileView(view, offset, buf, n);
  }
  void PrefetchView(int view, uint32_t offset, uint32_t n) override {
    PrefetchFileView(view, offset, n);
  }
  void CloseView(int view) override { CloseFileView(view); }

  int Append(std::string_view dos_path, const void* buf, uint32_t n) override {
    std::string path;
    int rc = ResolveDosPath(dos_path, /*for_create=*/true, &path);
    if (rc != kDosOk) return rc;
    int fd = -1;
    rc = OpenFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644, &fd);
    last_errno = 0;
    if (rc != kDosOk) return rc;
    ssize_t written;
    do {
      written = ::write(fd, buf, n);
    } while (written < 0 && errno == EINTR);
    rc = written < 0 ? Fail(errno) : uint32_t(written) != n ? kDosWriteFault : kDosOk;
    last_errno = 0;
    ::close(fd);
    return rc;
  }

  bool OnNetworkMount(int handle) override { return handle >= 0 && !OnLocalDisk(handle); }

  int FreeDiskSpace(std::string_view dos_path, int64_t* free_bytes) override {
    *free_bytes = 0;
    std::string path;
    int rc = ResolveDosPath(dos_path, /*for_create=*/true, &path);
    if (rc != kDosOk) return rc;
    // The directory the name lies in: the file itself need not exist.
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    struct statvfs vfs;
    if (::statvfs(dir.c_str(), &vfs) != 0) return Fail(errno);
    *free_bytes = int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
    return kDosOk;
  }

  int Execute(std::string_view program, const std::vector<std::string>& arguments,
              int* exit_status) override {
    *exit_status = 0;
    std::string path;
    int rc = ResolveDosPath(program, /*for_create=*/false, &path);
    if (rc != kDosOk) return rc;
    std::vector<char*> argv;
    argv.push_back(path.data());
    std::vector<std::string> args(arguments);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child starts with every signal at its default and none blocked,
    // whatever this program ignores (SIGPIPE, SIGXFSZ) or blocks.
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int err = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    if (err != 0) return StartError(err);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return Fail(errno);
    }
    *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return kDosOk;
  }

  std::string GetVar(std::string_view name) override {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr ? std::string(value) : std::string();
  }

  LocalTime Now() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    ::localtime_r(&ts.tv_sec, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.day_of_week = tm.tm_wday;  // 0 = Sunday, as DOS gives it
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.hundredths = int(ts.tv_nsec / 10000000);
    return t;
  }

  void Sleep(uint32_t milliseconds) override {
    struct timespec left;
    left.tv_sec = time_t(milliseconds / 1000);
    left.tv_nsec = long(milliseconds % 1000) * 1000000L;
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

 private:
  // Opens dos_path for reading and writing, created with `mode` if missing;
  // `how` is O_TRUNC (an existing file is emptied) or O_EXCL (an existing
  // file is refused).
  static int CreateFile(std::string_view dos_path, int how, mode_t mode, int* handle) {
    *handle = -1;
    std::string path;
    last_errno = 0;
    int rc = ResolveDosPath(dos_path, /*for_create=*/true, &path);
    if (rc == kDosOk) rc = OpenFile(path, O_RDWR | O_CREAT | how, mode, handle);
    return Noted(rc, dos_path, path);
  }

  // A failed open or create is noted for the failure report: the path, the
  // host path tried and the system's error text ("" when the path itself
  // could not be resolved; the report explains it).
  static int Noted(int rc, std::string_view dos_path, std::string path) {
    if (rc != kDosOk && rc != kDosFileExists) {
      std::string why;
      if (!path.empty()) {
        why = last_errno != 0 ? std::strerror(last_errno) : "not a regular file";
      } else if (rc == kDosFileNotFound &&
                 ResolveDosPath(dos_path, /*for_create=*/true, &path) == kDosOk) {
        why = std::strerror(ENOENT);  // the directory is there, the file is not
      }
      NoteFailedCall(dos_path, path, why);
    }
    last_errno = 0;
    return rc;
  }

  // DOS opens and creates files only: whatever else the host path names (a
  // directory, FIFO, device or socket) is refused as access denied, and
  // never waited on. It is looked at before the open, since opening a device
  // can change its state, and the open itself does not wait (a FIFO without
  // a writer or reader would make it wait for one); the handle's own type is
  // checked again, then the handle goes back to waiting transfers.
  static int OpenFile(const std::string& path, int flags, mode_t mode, int* handle) {
    struct stat st;
    // (A create of a new file opens nothing that exists: it fails as DOS's does.)
    if ((flags & O_EXCL) == 0 && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return kDosAccessDenied;
    }
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == ENXIO || (errno == ELOOP && (flags & O_NOFOLLOW) != 0)) return kDosAccessDenied;
      return Fail(errno);
    }
    int rc = kDosOk;
    int status = -1;
    if (::fstat(fd, &st) != 0) {
      rc = Fail(errno);
    } else if (!S_ISREG(st.st_mode)) {
      rc = kDosAccessDenied;
    } else if ((status = ::fcntl(fd, F_GETFL)) == -1 ||
               ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
      rc = Fail(errno);
    }
    if (rc != kDosOk) {
      ::close(fd);
      return rc;
    }
    *handle = fd;
    return kDosOk;
  }

  // The DOS error of a program that could not be started.
  static int StartError(int err) {
    switch (err) {
      case ENOMEM:
        return kDosNotEnoughMemory;
      case ENOEXEC:
        return kDosBadFormat;
      default:
        return Fail(err);
    }
  }

  // A write of 0 bytes: the file ends at the current position. A device has
  // no end to move.
  static int Truncate(int handle) {
    struct stat st;
    if (::fstat(handle, &st) != 0) return Fail(errno);
    if (!S_ISREG(st.st_mode)) return kDosOk;
    off_t pos = ::lseek(handle, 0, SEEK_CUR);
    if (pos < 0) return Fail(errno);
    if (::ftruncate(handle, pos) != 0) {
      // The host says EINVAL for a handle not opened for writing.
      return FailTransfer(handle, errno == EINVAL ? EBADF : errno);
    }
    return kDosOk;
  }

  static int SetLock(int handle, uint32_t offset, uint32_t length, short type) {
    if (handle < 0) return kDosInvalidHandle;
    // A region of length 0 holds no byte; a host lock of length 0 would
    // reach to the end of every possible file instead.
    if (length == 0) return kDosOk;
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    fl.l_pid = 0;  // required for open file description locks
    if (::fcntl(handle, F_OFD_SETLK, &fl) != 0) {
      if (errno == EAGAIN || errno == EACCES) return kDosLockViolation;
      // The host takes an exclusive lock only through a handle open for
      // writing; through a read-only one it is refused as access denied.
      return FailTransfer(handle, errno);
    }
    return kDosOk;
  }
};

}  // namespace

Env* DefaultEnv() {
  static PosixEnv* env = new PosixEnv;  // never destroyed: used by exit handlers
  return env;
}

}  // namespace host
