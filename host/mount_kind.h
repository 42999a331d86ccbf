// What kind of file system a host file lies on, as far as sharing it goes:
// a local disk, whose cached pages this host's kernel keeps for every process
// alike, or a mount whose client keeps a cache of its own (a network file
// system, a FUSE file system), where another machine's writes show only to
// a read that asks the server again.
#ifndef KELVOS_HOST_MOUNT_KIND_H_
#define KELVOS_HOST_MOUNT_KIND_H_

namespace host {

// True when the file of the host descriptor fd lies on a local file system
// (statfs type ext2/3/4, XFS, Btrfs, tmpfs, F2FS, ZFS or overlayfs). False
// for every other kind, and when the file system cannot be asked.
bool OnLocalDisk(int fd);

}  // namespace host

#endif  // KELVOS_HOST_MOUNT_KIND_H_
