// Reads of a shared file on a mount whose client keeps a cache of its own
// (mount_kind.h). Such a client may serve a page it read before another
// machine wrote it, even after this node took the byte-range lock that the
// other machine held while writing; dropping the cached range
// (posix_fadvise) does not help while another process of this machine is
// reading the same page, and reopening the file keeps the cache too. So the
// Posix Env reads a file it opened deny-none or for reading and writing (the
// ways the engine and the checker open a database's files) on such a mount,
// through a second descriptor of
// the file opened for direct I/O, which asks the server every time, and asks
// the server for the file's length for a seek to its end and when a read
// ends early. Writes still
// go through the first descriptor; its locks are unchanged. Every other
// file, and every file on a local disk, is read as before.
#ifndef KELVOS_HOST_SERVER_READ_H_
#define KELVOS_HOST_SERVER_READ_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace host {

// After the deny-none open of fd: when its file lies on a mount that is not
// a local disk, opens the direct descriptor beside it. Never fails the open:
// without a direct descriptor (a file system that refuses direct I/O, a
// descriptor past the table, no descriptor left) fd is read as before.
void NoteSharedOpen(int fd);
// Opens the direct descriptor beside fd whatever its file system lies on
// (NoteSharedOpen's part after the check; for tests, on a local disk): true
// when fd now ReadsFromServer.
bool OpenDirect(int fd);
// Before fd is closed: closes its direct descriptor, if any.
void NoteClose(int fd);
// True when reads of fd go to the file server.
bool ReadsFromServer(int fd);
// For fd that ReadsFromServer: one read of up to n bytes at offset from
// the server (as pread: the bytes read, 0 at the end of the file, -1 with
// errno).
ssize_t ServerPread(int fd, void* buf, size_t n, off_t offset);
// Asks the server for the length of fd's file (the client keeps the length
// it last knew of for a while otherwise): true and *length, or false with
// errno.
bool RefreshLength(int fd, int64_t* length);

}  // namespace host

#endif  // KELVOS_HOST_SERVER_READ_H_
