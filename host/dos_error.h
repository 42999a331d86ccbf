// DOS error codes and the run time's I/O result numbers.
//
// The host layer reports every failure of a file, lock or device call as the
// DOS error code that the same call would have given on DOS; the typed-file
// layer of the run time (typed_file.h) reports I/O result numbers. Both are
// derived from errno in one place, DosErrorFromErrno.
#ifndef KELVOS_HOST_DOS_ERROR_H_
#define KELVOS_HOST_DOS_ERROR_H_

namespace host {

// DOS error codes (also the I/O result of a failed open).
inline constexpr int kDosOk = 0;
inline constexpr int kDosInvalidFunction = 1;  // e.g. a seek origin other than 0..2
inline constexpr int kDosFileNotFound = 2;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosTooManyOpenFiles = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosInvalidHandle = 6;
inline constexpr int kDosNotEnoughMemory = 8;  // a program that could not be started
inline constexpr int kDosBadFormat = 11;       // a file that is no program
inline constexpr int kDosInvalidAccess = 12;
inline constexpr int kDosDriveNotReady = 21;  // reported with critical error code 2
inline constexpr int kDosWriteFault = 29;
inline constexpr int kDosReadFault = 30;
inline constexpr int kDosGeneralFailure = 31;
inline constexpr int kDosSharingViolation = 32;
inline constexpr int kDosLockViolation = 33;
inline constexpr int kDosFileExists = 80;  // "create new file" of a file that exists

// I/O result numbers of the run time's typed and text files.
inline constexpr int kIoDiskRead = 100;   // read past end of file, or a read that failed
inline constexpr int kIoDiskWrite = 101;  // a write that could not be completed (disk full)
inline constexpr int kIoFileNotAssigned = 102;
inline constexpr int kIoFileNotOpen = 103;
inline constexpr int kIoDriveNotReady = 152;  // 150 + critical error code 2

// Critical error codes passed to the critical-error handler.
inline constexpr int kCriticalDriveNotReady = 2;
// DOS extended error class "temporary situation" (a locked region).
inline constexpr int kErrorClassTemporary = 2;

// The DOS error code for a failed host call's errno. Device failures (EIO on
// a removable or network drive, a vanished medium or server) give
// kDosDriveNotReady; the caller raises the critical error for them.
int DosErrorFromErrno(int err);

// True when err is a device failure that DOS would have reported through the
// critical-error handler with code 2 (drive not ready).
bool IsDriveNotReadyErrno(int err);

}  // namespace host

#endif  // KELVOS_HOST_DOS_ERROR_H_
