#include "host/env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/dos_error.h"
#include "tests/support/fault_env.h"
#include "tests/support/test_support.h"

namespace host {
namespace {

TEST(DosErrorTest, ErrnoTable) {
  struct Case {
    int err;
    int dos;
  } cases[] = {
      {0, kDosOk},
      {ENOENT, kDosFileNotFound},
      {ENOTDIR, kDosPathNotFound},
      {ENAMETOOLONG, kDosPathNotFound},
      {EMFILE, kDosTooManyOpenFiles},
      {ENFILE, kDosTooManyOpenFiles},
      {EACCES, kDosAccessDenied},
      {EPERM, kDosAccessDenied},
      {EROFS, kDosAccessDenied},
      {EISDIR, kDosAccessDenied},
      {EBADF, kDosInvalidHandle},
      {EINVAL, kDosInvalidAccess},
      {EIO, kDosDriveNotReady},
      {ENXIO, kDosDriveNotReady},
      {ENODEV, kDosDriveNotReady},
      {ENOMEDIUM, kDosDriveNotReady},
      {ESTALE, kDosDriveNotReady},
      {EHOSTDOWN, kDosDriveNotReady},
      {ENOTCONN, kDosDriveNotReady},
      {ECONNABORTED, kDosDriveNotReady},
      {ENOMEM, kDosGeneralFailure},
      {ENOLCK, kDosGeneralFailure},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorFromErrno(c.err), c.dos) << "errno " << c.err;
    EXPECT_EQ(IsDriveNotReadyErrno(c.err), c.dos == kDosDriveNotReady) << "errno " << c.err;
  }
}

class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("DATA.DAT", "0123456789abcdefghij");
    path_ = dir_.File("DATA.DAT");
  }
  int OpenRw() {
    int h = -1;
    EXPECT_EQ(env_->Open(path_, kOpenReadWrite | kShareDenyNone, &h), kDosOk);
    return h;
  }
  kelvos_test::TempDir dir_;
  std::string path_;
  Env* env_ = CurrentEnv();
};

TEST_F(EnvTest, LocksConflictBetweenOpensNotWithinOne) {
  int a = OpenRw(), b = OpenRw();
  EXPECT_EQ(env_->Lock(a, 10, 5), kDosOk);
  EXPECT_EQ(env_->Lock(a, 12, 1), kDosOk);  // the holder itself is not refused
  EXPECT_EQ(env_->Lock(b, 14, 1), kDosLockViolation);
  EXPECT_EQ(env_->Lock(b, 0, 11), kDosLockViolation);
  EXPECT_EQ(env_->Lock(b, 15, 5), kDosOk);  // adjacent, no common byte
  EXPECT_EQ(env_->Lock(b, 0, 0), kDosOk);   // no byte at all

  // Committing through a duplicate that is closed again keeps the lock.
  int dup;
  ASSERT_EQ(env_->Duplicate(a, &dup), kDosOk);
  ASSERT_EQ(env_->Close(dup), kDosOk);
  EXPECT_EQ(env_->Lock(b, 10, 1), kDosLockViolation);

  EXPECT_EQ(env_->Unlock(a, 10, 5), kDosOk);
  EXPECT_EQ(env_->Lock(b, 10, 5), kDosOk);
  EXPECT_EQ(env_->Lock(a, 10, 1), kDosLockViolation);
  // Closing a handle lets its locks go.
  EXPECT_EQ(env_->Close(b), kDosOk);
  EXPECT_EQ(env_->Lock(a, 10, 10), kDosOk);
  EXPECT_EQ(env_->Close(a), kDosOk);
}

TEST_F(EnvTest, OtherProcessRecordLockConflicts) {
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A process-associated POSIX lock, as another program on the host takes it.
    int fd = open(path_.c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 4;
    fl.l_len = 4;
    char c = fcntl(fd, F_SETLK, &fl) == 0 ? 'L' : 'E';
    if (write(to_parent[1], &c, 1) != 1 || read(to_child[0], &c, 1) != 1) _exit(1);
    _exit(0);  // the lock goes with the process
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  int h = OpenRw();
  EXPECT_EQ(env_->Lock(h, 6, 10), kDosLockViolation);
  EXPECT_EQ(env_->Lock(h, 8, 2), kDosOk);
  ASSERT_EQ(write(to_child[1], "x", 1), 1);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_EQ(env_->Lock(h, 0, 8), kDosOk);
  EXPECT_EQ(env_->Close(h), kDosOk);
}

TEST_F(EnvTest, OpenModesAndHandleRights) {
  int h;
  EXPECT_EQ(env_->Open(path_, 0x03, &h), kDosInvalidAccess);
  EXPECT_EQ(env_->Open(path_, 0x07 | kShareDenyNone, &h), kDosInvalidAccess);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(env_->Open(dir_.path(), kOpenRead, &h), kDosAccessDenied);  // a directory

  ASSERT_EQ(env_->Open(path_, kOpenRead | kShareDenyNone, &h), kDosOk);
  uint32_t done;
  EXPECT_EQ(env_->Write(h, "x", 1, &done), kDosAccessDenied);
  EXPECT_EQ(env_->Write(h, "", 0, &done), kDosAccessDenied);
  EXPECT_EQ(env_->Lock(h, 0, 1), kDosAccessDenied);
  EXPECT_EQ(env_->Close(h), kDosOk);

  ASSERT_EQ(env_->Open(path_, kOpenWrite, &h), kDosOk);
  char buf[4];
  EXPECT_EQ(env_->Read(h, buf, 4, &done), kDosAccessDenied);
  EXPECT_EQ(env_->Close(h), kDosOk);
  EXPECT_EQ(env_->Read(h, buf, 4, &done), kDosInvalidHandle);  // closed
}

// Only regular files open: a FIFO (which would wait for its other end), a
// device, a socket or a directory is refused at once as access denied, in
// every mode and by every create; a create of a new file finds it there.
// The alarm ends the test, instead of letting it hang, should an open wait.
TEST_F(EnvTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(dir_.File("FIFO").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", dir_.File("DEVICE").c_str()), 0);
  dir_.MakeDir("DIR");
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir_.File("SOCKET");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);

  ::alarm(20);
  for (const char* name : {"FIFO", "DEVICE", "DIR", "SOCKET"}) {
    const std::string path = dir_.File(name);
    for (uint8_t mode : {kOpenRead, kOpenWrite, kOpenReadWrite}) {
      int h = 7;
      EXPECT_EQ(env_->Open(path, mode | kShareDenyNone, &h), kDosAccessDenied)
          << name << " mode " << int(mode);
      EXPECT_EQ(h, -1);
    }
    int h = 7;
    EXPECT_EQ(env_->Create(path, 0, &h), kDosAccessDenied) << name;
    EXPECT_EQ(env_->CreatePrivate(path, 0, &h), kDosAccessDenied) << name;
    EXPECT_EQ(env_->CreateNew(path, 0, &h), kDosFileExists) << name;
    EXPECT_EQ(h, -1);
  }
  ::alarm(0);
  ::close(sock);
  struct stat st;
  ASSERT_EQ(::stat(dir_.File("DEVICE").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was left as it was";

  // A regular file opened so waits in its transfers as before: a whole read.
  int h = OpenRw();
  EXPECT_EQ(::fcntl(h, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(env_->Close(h), kDosOk);
}

// A file that holds secrets is never written through a symbolic link: the
// create is refused and the link's target keeps its bytes and mode.
TEST_F(EnvTest, PrivateCreateRefusesASymbolicLink) {
  const std::string target = dir_.File("TARGET");
  {
    std::FILE* f = std::fopen(target.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("keep", f);
    std::fclose(f);
  }
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(target.c_str(), dir_.File("LINK").c_str()), 0);
  int h = 7;
  EXPECT_EQ(env_->CreatePrivate(dir_.File("LINK"), 0, &h), kDosAccessDenied);
  EXPECT_EQ(h, -1);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(EnvTest, ZeroByteWriteCutsAtPosition) {
  int h = OpenRw();
  int64_t pos;
  ASSERT_EQ(env_->Seek(h, 7, kSeekSet, &pos), kDosOk);
  uint32_t done = 99;
  ASSERT_EQ(env_->Write(h, nullptr, 0, &done), kDosOk);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(env_->Seek(h, 0, kSeekEnd, &pos), kDosOk);
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(env_->Seek(h, 0, 3, &pos), kDosInvalidFunction);
  EXPECT_EQ(env_->Close(h), kDosOk);
  EXPECT_EQ(dir_.Read("DATA.DAT"), "0123456");
  FileInfo info;
  ASSERT_EQ(env_->Find(path_, &info), kDosOk);
  EXPECT_EQ(info.size, 7);
  EXPECT_FALSE(info.is_directory);
}

// The device that is always full stands for the full disk; it is opened
// directly, since the Env opens files only (a handle is the descriptor).
TEST_F(EnvTest, FullDiskIsShortWriteNotError) {
  int h = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(h, 0);
  uint32_t done = 99;
  EXPECT_EQ(env_->Write(h, "abc", 3, &done), kDosOk);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(env_->Close(h), kDosOk);
}

// A unique file beside a path in each of its forms (a drive, either
// separator): new, owner-only, in that directory, its DOS path in the same
// form; Replace puts it over the file there in one step.
TEST_F(EnvTest, UniqueFileBesideAPathReplacesIt) {
  setenv("KELVOS_DRIVE_C", dir_.path().c_str(), 1);
  dir_.MakeDir("SUB");
  const struct {
    std::string beside, host_dir, dos_dir;
  } cases[] = {
      {"C:\\SUB\\LIST.TXT", dir_.File("SUB"), "C:\\SUB\\"},
      {dir_.File("SUB") + "/LIST.TXT", dir_.File("SUB"), dir_.File("SUB") + "/"},
  };
  for (const auto& c : cases) {
    dir_.Write("SUB/LIST.TXT", "old");
    std::string dos_path;
    int h = -1;
    ASSERT_EQ(env_->CreateUnique(c.beside, 0, &dos_path, &h), kDosOk) << c.beside;
    ASSERT_EQ(dos_path.substr(0, c.dos_dir.size()), c.dos_dir);
    std::string name = dos_path.substr(c.dos_dir.size());
    EXPECT_EQ(name.find_first_of("\\/:"), std::string::npos) << dos_path;
    struct stat st;
    ASSERT_EQ(::fstat(h, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    uint32_t done = 0;
    EXPECT_EQ(env_->Write(h, "new", 3, &done), kDosOk);
    EXPECT_EQ(env_->Close(h), kDosOk);
    std::string second_path;
    ASSERT_EQ(env_->CreateUnique(c.beside, 0, &second_path, &h), kDosOk);
    EXPECT_NE(second_path, dos_path);
    EXPECT_EQ(env_->Close(h), kDosOk);
    EXPECT_EQ(env_->Remove(second_path), kDosOk);
    EXPECT_EQ(env_->Replace(dos_path, c.beside), kDosOk);
    EXPECT_EQ(dir_.Read("SUB/LIST.TXT"), "new");
    EXPECT_FALSE(dir_.Exists("SUB/" + name));
  }
  EXPECT_EQ(env_->Replace("C:\\SUB\\NONE.TXT", "C:\\SUB\\LIST.TXT"), kDosFileNotFound);
  EXPECT_EQ(dir_.Read("SUB/LIST.TXT"), "new");
  // What is not a file keeps its place.
  ASSERT_EQ(::mkfifo(dir_.File("SUB/FIFO").c_str(), 0600), 0);
  for (const char* target : {"C:\\SUB\\FIFO", "C:\\SUB"}) {
    EXPECT_EQ(env_->Replace("C:\\SUB\\LIST.TXT", target), kDosAccessDenied) << target;
  }
  struct stat st;
  ASSERT_EQ(::lstat(dir_.File("SUB/FIFO").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir_.Read("SUB/LIST.TXT"), "new");
}

// Positioned transfers of the host, and the same through an Env that only
// has Seek, Read and Write (the fault Env inherits the seek-then-transfer
// form): the same bytes, counts and errors.
TEST_F(EnvTest, PositionedTransfersActAsSeekThenTransfer) {
  FaultEnv seeking(DefaultEnv());
  for (Env* env : {DefaultEnv(), static_cast<Env*>(&seeking)}) {
    SCOPED_TRACE(env == DefaultEnv() ? "host" : "seek and transfer");
    dir_.Write("DATA.DAT", "0123456789abcdefghij");
    int h = -1;
    ASSERT_EQ(env->Open(path_, kOpenReadWrite | kShareDenyNone, &h), kDosOk);
    char buf[8] = {};
    uint32_t done = 99;
    EXPECT_EQ(env->ReadAt(h, 5, buf, 4, &done), kDosOk);
    EXPECT_EQ(std::string(buf, done), "5678");
    EXPECT_EQ(env->ReadAt(h, 18, buf, 4, &done), kDosOk);
    EXPECT_EQ(std::string(buf, done), "ij");  // cut at the end of the file
    EXPECT_EQ(env->ReadAt(h, 40, buf, 4, &done), kDosOk);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(env->WriteAt(h, 2, "AB", 2, &done), kDosOk);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(env->WriteAt(h, 22, "Z", 1, &done), kDosOk);  // beyond the end: a gap of zeros
    EXPECT_EQ(env->WriteAt(h, 4, "", 0, &done), kDosOk);    // nothing, and no cut
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(env->ReadAt(h, -1, buf, 1, &done), kDosInvalidFunction);
    EXPECT_EQ(env->WriteAt(h, -1, "x", 1, &done), kDosInvalidFunction);
    EXPECT_EQ(env->Close(h), kDosOk);
    EXPECT_EQ(dir_.Read("DATA.DAT"), std::string("01AB456789abcdefghij\0\0Z", 23));
    EXPECT_EQ(env->ReadAt(h, 0, buf, 1, &done), kDosInvalidHandle);  // closed
    EXPECT_EQ(env->WriteAt(h, 0, "x", 1, &done), kDosInvalidHandle);

    ASSERT_EQ(env->Open(path_, kOpenRead, &h), kDosOk);
    EXPECT_EQ(env->WriteAt(h, 0, "x", 1, &done), kDosAccessDenied);
    EXPECT_EQ(env->Close(h), kDosOk);
    ASSERT_EQ(env->Open(path_, kOpenWrite, &h), kDosOk);
    EXPECT_EQ(env->ReadAt(h, 0, buf, 1, &done), kDosAccessDenied);
    EXPECT_EQ(env->Close(h), kDosOk);
    h = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(h, 0);
    EXPECT_EQ(env->WriteAt(h, 0, "abc", 3, &done), kDosOk);  // a full disk: short, no error
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(env->Close(h), kDosOk);
  }
}

TEST_F(EnvTest, ExecuteRunsTheProgramItselfWithSeparateArguments) {
  // Each argument on a line of its own, and the exit code 3.
  dir_.Write("prog",
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OUT\"\nexit 3\n");
  ASSERT_EQ(::chmod(dir_.File("prog").c_str(), 0700), 0);
  setenv("OUT", dir_.File("out").c_str(), 1);
  setenv("KELVOS_DRIVE_X", dir_.path().c_str(), 1);
  int status = -1;
  ASSERT_EQ(env_->Execute("X:\\PROG", {"/C", "a b;$(echo no)", "*"}, &status), kDosOk);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(dir_.Read("out"), "/C\na b;$(echo no)\n*\n");

  // Nothing this program ignores stays ignored in the child.
  ::signal(SIGPIPE, SIG_IGN);
  dir_.Write("sigs",
             "#!/bin/sh\nwhile read k v; do [ \"$k\" = SigIgn: ] && echo $v; done "
             "< /proc/self/status > \"$OUT\"\n");
  ASSERT_EQ(::chmod(dir_.File("sigs").c_str(), 0700), 0);
  ASSERT_EQ(env_->Execute(dir_.File("sigs"), {}, &status), kDosOk);
  const uint64_t ignored = std::stoull(dir_.Read("out"), nullptr, 16);
  EXPECT_EQ(ignored & (uint64_t(1) << (SIGPIPE - 1)), 0u) << dir_.Read("out");

  dir_.Write("plain", "not a program");
  dir_.Write("noformat", "not a program");
  ASSERT_EQ(::chmod(dir_.File("noformat").c_str(), 0700), 0);
  struct Case {
    std::string program;
    int dos;
  } cases[] = {
      {"", kDosPathNotFound},
      {dir_.File("missing"), kDosFileNotFound},
      {"Q:\\PROG", kDosPathNotFound},
      {dir_.File("plain"), kDosAccessDenied},
      {dir_.File("noformat"), kDosBadFormat},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(env_->Execute(c.program, {"/C"}, &status), c.dos) << c.program;
  }
}

TEST_F(EnvTest, FreeDiskSpaceOfTheDirectoryOfAName) {
  setenv("KELVOS_DRIVE_X", dir_.path().c_str(), 1);
  unsetenv("KELVOS_DRIVE_Q");
  int64_t free_bytes = -1;
  // The file need not exist; its directory must.
  EXPECT_EQ(env_->FreeDiskSpace("X:\\KELVO2ND.$$$", &free_bytes), kDosOk);
  EXPECT_GT(free_bytes, 0);
  EXPECT_EQ(env_->FreeDiskSpace("KELVO2ND.$$$", &free_bytes), kDosOk);
  EXPECT_GT(free_bytes, 0);
  EXPECT_EQ(env_->FreeDiskSpace("Q:\\KELVO2ND.$$$", &free_bytes), kDosPathNotFound);
  EXPECT_EQ(env_->FreeDiskSpace("X:\\NODIR\\KELVO2ND.$$$", &free_bytes), kDosPathNotFound);
}

TEST(RunProgramTest, ArgumentsDirectoryEnvironmentAndStreams) {
  kelvos_test::TempDir dir;
  // More input than a pipe holds, echoed back: feeding and collecting must
  // overlap.
  std::string input(1 << 20, 'k');
  std::string out, err;
  int code =
      kelvos_test::RunProgram("/bin/sh", {"-c", "cat; pwd >&2; echo \"$KELVOS_X\" >&2; exit 3"},
                              dir.path(), {"KELVOS_X=value"}, input, &out, &err);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(out, input);
  EXPECT_EQ(err, dir.path() + "\nvalue\n");
  EXPECT_EQ(kelvos_test::RunProgram("/bin/sh", {"-c", "kill -9 $$"}, "", {}), 128 + 9);
}

}  // namespace
}  // namespace host
