// File system kinds by statfs type.
#include "host/mount_kind.h"

#include <sys/vfs.h>

namespace host {

namespace {

// File system kinds (statfs f_type) whose files the kernel's page cache
// holds for every process alike. A network file system is not among them:
// another machine's writes reach this machine's cached pages only when a
// read asks the server again.
constexpr long kLocalKinds[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683E,  // Btrfs
    0x01021994,  // tmpfs
    0xF2F52010,  // F2FS
    0x2FC12FC1,  // ZFS
    0x794C7630,  // overlayfs, whose files are those of a layer below
};

}  // namespace

bool OnLocalDisk(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  for (long kind : kLocalKinds) {
    if (static_cast<long>(fs.f_type) == kind) return true;
  }
  return false;
}

}  // namespace host
