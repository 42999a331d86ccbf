// Typed files over the current Env, with the run time's I/O results.
#include "host/typed_file.h"

#include <cstdint>
#include <limits>

#include "host/dos_error.h"
#include "host/env.h"
#include "host/run_error.h"

namespace host {

uint8_t file_mode = kOpenReadWrite;

namespace {

// A drive that stops answering is reported as 150 + its critical error code;
// every other failed call keeps its DOS code (open, close, seek) or becomes
// the transfer's own result (read, write).
int IoResult(int dos_code, int transfer_result) {
  if (dos_code == kDosDriveNotReady) return kIoDriveNotReady;
  return transfer_result != 0 ? transfer_result : dos_code;
}

}  // namespace

TypedFile::~TypedFile() {
  if (is_open()) CurrentEnv()->Close(handle_);
}

int TypedFile::Reset() {
  if (is_open()) Close();
  int handle;
  int rc = CurrentEnv()->Open(name_, file_mode, &handle);
  if (rc != kDosOk) return IoResult(rc, 0);
  handle_ = handle;
  return 0;
}

int TypedFile::Rewrite() {
  if (is_open()) Close();
  int handle;
  int rc = CurrentEnv()->Create(name_, 0, &handle);
  if (rc != kDosOk) return IoResult(rc, 0);
  handle_ = handle;
  return 0;
}

int TypedFile::RewriteAnew() {
  if (is_open()) Close();
  int handle;
  int rc = CreateAnew(CurrentEnv(), name_, &handle);
  if (rc != kDosOk) return IoResult(rc, 0);
  handle_ = handle;
  return 0;
}

int TypedFile::Seek(int64_t record) {
  if (!is_open()) return kIoFileNotOpen;
  if (record < 0 ||
      (record_length_ != 0 &&
       uint64_t(record) > uint64_t(std::numeric_limits<int64_t>::max()) / record_length_)) {
    return kIoDiskRead;  // no such record
  }
  int64_t position;
  int rc = CurrentEnv()->Seek(handle_, record * int64_t(record_length_), kSeekSet, &position);
  return rc == kDosOk ? 0 : IoResult(rc, 0);
}

int TypedFile::Read(void* record) {
  if (!is_open()) return kIoFileNotOpen;
  if (record_length_ == 0) return 0;
  uint32_t done = 0;
  int rc = CurrentEnv()->Read(handle_, record, uint32_t(record_length_), &done);
  if (rc != kDosOk) return IoResult(rc, kIoDiskRead);
  return done == record_length_ ? 0 : kIoDiskRead;
}

int TypedFile::Write(const void* record) {
  if (!is_open()) return kIoFileNotOpen;
  if (record_length_ == 0) return 0;  // a write of 0 bytes would cut the file
  uint32_t done = 0;
  int rc = CurrentEnv()->Write(handle_, record, uint32_t(record_length_), &done);
  if (rc != kDosOk) return IoResult(rc, kIoDiskWrite);
  return done == record_length_ ? 0 : kIoDiskWrite;
}

int TypedFile::Close() {
  if (!is_open()) return kIoFileNotOpen;
  int rc = CurrentEnv()->Close(handle_);
  if (rc != kDosOk) return IoResult(rc, 0);
  handle_ = -1;
  return 0;
}

void IoCheck(int io_result) {
  if (io_result != 0) RunError(io_result);
}

}  // namespace host
