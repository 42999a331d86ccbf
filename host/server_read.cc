// The direct descriptors beside a shared file's descriptor on a network
// mount.
#include "host/server_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/mount_kind.h"

namespace host {

namespace {

// Descriptors below kMaxMarked: more than the programs and tools ever hold
// open. direct[fd] is the direct descriptor + 1, 0 for none.
constexpr int kMaxMarked = 4096;
int direct[kMaxMarked];

// Direct transfers are made in whole blocks at block boundaries: the
// logical block size of every disk and the page size of this host.
constexpr size_t kBlock = 4096;
// The largest read of one call (the engine's transfer chunk, 65520 bytes)
// spans at most this much in whole blocks.
constexpr size_t kBounceSize = 65536 + 2 * kBlock;
alignas(kBlock) thread_local uint8_t bounce[kBounceSize];

}  // namespace

void NoteSharedOpen(int fd) {
  if (fd >= 0 && fd < kMaxMarked && !OnLocalDisk(fd)) OpenDirect(fd);
}

bool OpenDirect(int fd) {
  if (fd < 0 || fd >= kMaxMarked || direct[fd] != 0) return false;
  // The same file as fd, whatever became of its name since.
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  int d = ::open(self, O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (d < 0) return false;
  direct[fd] = d + 1;
  return true;
}

void NoteClose(int fd) {
  if (!ReadsFromServer(fd)) return;
  ::close(direct[fd] - 1);
  direct[fd] = 0;
}

bool ReadsFromServer(int fd) { return fd >= 0 && fd < kMaxMarked && direct[fd] != 0; }

ssize_t ServerPread(int fd, void* buf, size_t n, off_t offset) {
  const off_t start = offset / off_t(kBlock) * off_t(kBlock);
  const size_t skip = size_t(offset - start);
  size_t span = (skip + n + kBlock - 1) / kBlock * kBlock;
  if (span > kBounceSize) span = kBounceSize;
  const int d = direct[fd] - 1;
  ssize_t got = ::pread(d, bounce, span, start);
  // The client answers a direct read past the length it last knew of with
  // nothing, without asking the server: a read that ends early is made again
  // once the length is asked for.
  if (got >= 0 && size_t(got) < span) {
    int64_t length = 0;
    if (RefreshLength(fd, &length) && length > start + got) got = ::pread(d, bounce, span, start);
  }
  if (got < 0) return got;
  if (size_t(got) <= skip) return 0;
  size_t take = size_t(got) - skip;
  if (take > n) take = n;
  std::memcpy(buf, bounce + skip, take);
  return ssize_t(take);
}

bool RefreshLength(int fd, int64_t* length) {
  struct statx st;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &st) != 0) return false;
  *length = int64_t(st.stx_size);
  return true;
}

}  // namespace host
