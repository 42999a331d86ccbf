// The one place where a host errno becomes the DOS error code that the same
// call would have given on DOS.
#include "host/dos_error.h"

#include <cerrno>

namespace host {

bool IsDriveNotReadyErrno(int err) {
  switch (err) {
    case EIO:           // the device failed the transfer
    case ENXIO:         // the device behind the file is gone
    case ENODEV:        // no such device (unmounted medium)
    case ENOMEDIUM:     // removable drive without a medium
    case ESTALE:        // a network server lost the file
    case EHOSTDOWN:     // a network server does not answer
    case ENOTCONN:      // a network mount lost its connection
    case ECONNABORTED:  // a FUSE mount whose file system process ended
      return true;
    default:
      return false;
  }
}

int DosErrorFromErrno(int err) {
  if (IsDriveNotReadyErrno(err)) return kDosDriveNotReady;
  switch (err) {
    case 0:
      return kDosOk;
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case EEXIST:
      return kDosFileExists;
    case EINVAL:
      // The host refuses the arguments; on DOS only the access code of an
      // open can be refused that way.
      return kDosInvalidAccess;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      // Outside Write (which reports a full disk as a short write) the data
      // could not be put on the disk.
      return kDosWriteFault;
    default:
      return kDosGeneralFailure;
  }
}

}  // namespace host
