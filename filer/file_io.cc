// File primitives over the host Env, and the transfers built on them.
#include "filer/file_io.h"

#include <cstring>

#include "filer/error.h"
#include "filer/settings.h"
#include "host/dos_error.h"
#include "host/env.h"

namespace filer {

namespace {

// DOS "create file" attribute: a normal file.
constexpr uint8_t kNormalAttribute = 0;
// DOS open modes of a database file: read/write, deny-none when shared.
constexpr uint8_t kSharedMode = host::kOpenReadWrite | host::kShareDenyNone;  // 0x42
constexpr uint8_t kCompatibilityMode = host::kOpenReadWrite;                  // 0x02

enum class Call { kCreate, kOpen, kHandle, kDelete };

void ClearCriticalFlags() {
  drive_not_ready_flag = false;
  net_critical_flag = false;
}

}  // namespace

int16_t OtherFailure(int dos) {
  if (dos == host::kDosLockViolation || dos == host::kDosSharingViolation) return kErrDosFailed;
  if (dos == host::kDosAccessDenied) return kErrAccessDenied;
  return kErrFileCallFailed;
}

namespace {

// The filer error of a host call's outcome; the critical-error flags were
// cleared before the call.
int16_t Convert(int dos, Call call) {
  if (drive_not_ready_flag) return kErrDriveNotReady;
  if (net_critical_flag) return kErrDosFailed;
  if (dos == host::kDosOk) return 0;
  switch (call) {
    case Call::kCreate:
      if (dos == host::kDosPathNotFound) return kErrCreatePathNotFound;
      if (dos == host::kDosTooManyOpenFiles) return kErrTooManyOpenFiles;
      break;
    case Call::kOpen:
      if (dos == host::kDosFileNotFound || dos == host::kDosPathNotFound) return kErrFileNotFound;
      if (dos == host::kDosTooManyOpenFiles) return kErrTooManyOpenFiles;
      if (dos == host::kDosInvalidAccess) return kErrInvalidAccess;
      break;
    case Call::kHandle:
      if (dos == host::kDosInvalidHandle) return kErrInvalidHandle;
      break;
    case Call::kDelete:
      if (dos == host::kDosFileNotFound || dos == host::kDosPathNotFound) return kErrFileNotFound;
      break;
  }
  return OtherFailure(dos);
}

bool NameFits(std::string_view name) {
  return name.size() <= kMaxFileName && name.find('\0') == std::string_view::npos;
}

// Takes a host handle into the 16-bit handle record. The host gives small
// descriptors; one that does not fit counts as no handle left.
int16_t KeepHandle(FileHandle* f, int handle) {
  if (handle < 0 || handle > INT16_MAX) return kErrTooManyOpenFiles;
  f->handle = int16_t(handle);
  return 0;
}

int16_t OpenInMode(FileHandle* f, uint8_t mode) {
  ClearCriticalFlags();
  if (f->name_refused) return Convert(host::kDosPathNotFound, Call::kOpen);
  int handle = -1;
  int dos = host::CurrentEnv()->Open(FileName(*f), mode, &handle);
  int16_t e = Convert(dos, Call::kOpen);
  if (e == 0) e = KeepHandle(f, handle);
  if (e != 0 && handle >= 0) host::CurrentEnv()->Close(handle);
  return e;
}

// The end of a create: the new handle is kept in the record, or, when the
// create or keeping its handle failed, the file made is closed and deleted,
// so a create that fails leaves no file behind.
int16_t KeepCreated(FileHandle* f, int dos, int handle) {
  int16_t e = Convert(dos, Call::kCreate);
  if (e == 0) e = KeepHandle(f, handle);
  if (e != 0 && handle >= 0) {
    host::CurrentEnv()->Close(handle);
    host::CurrentEnv()->Remove(FileName(*f));
  }
  return e;
}

}  // namespace

void InitFileHandle(FileHandle* f, std::string_view name) {
  f->handle = -1;
  f->name_refused = !NameFits(name);
  size_t n = f->name_refused ? 0 : name.size();
  std::memcpy(f->name, name.data(), n);
  f->name[n] = '\0';
}

std::string_view FileName(const FileHandle& f) { return std::string_view(f.name); }

int16_t FileCreate(FileHandle* f) {
  ClearCriticalFlags();
  if (f->name_refused) return Convert(host::kDosPathNotFound, Call::kCreate);
  int handle = -1;
  int dos = host::CurrentEnv()->Create(FileName(*f), kNormalAttribute, &handle);
  return KeepCreated(f, dos, handle);
}

int16_t FileCreateNew(FileHandle* f, bool* existed) {
  *existed = false;
  ClearCriticalFlags();
  if (f->name_refused) return Convert(host::kDosPathNotFound, Call::kCreate);
  int handle = -1;
  int dos = host::CurrentEnv()->CreateNew(FileName(*f), kNormalAttribute, &handle);
  if (dos == host::kDosFileExists && !drive_not_ready_flag && !net_critical_flag) {
    *existed = true;
    return 0;
  }
  return KeepCreated(f, dos, handle);
}

int16_t FileOpen(FileHandle* f, bool shared) {
  return OpenInMode(f, shared ? kSharedMode : kCompatibilityMode);
}

int16_t FileClose(FileHandle* f) {
  ClearCriticalFlags();
  int16_t e = Convert(host::CurrentEnv()->Close(f->handle), Call::kHandle);
  if (e == 0) f->handle = -1;
  return e;
}

int16_t FileDelete(std::string_view name) {
  ClearCriticalFlags();
  if (!NameFits(name)) return Convert(host::kDosPathNotFound, Call::kDelete);
  return Convert(host::CurrentEnv()->Remove(name), Call::kDelete);
}

int16_t FileSeek(FileHandle* f, int64_t position) {
  ClearCriticalFlags();
  int64_t at = 0;
  return Convert(host::CurrentEnv()->Seek(f->handle, position, host::kSeekSet, &at), Call::kHandle);
}

int16_t FileSeekEnd(FileHandle* f, int64_t* size) {
  ClearCriticalFlags();
  *size = 0;
  return Convert(host::CurrentEnv()->Seek(f->handle, 0, host::kSeekEnd, size), Call::kHandle);
}

int16_t FileRead(FileHandle* f, void* buf, uint32_t n, uint32_t* done) {
  ClearCriticalFlags();
  *done = 0;
  return Convert(host::CurrentEnv()->Read(f->handle, buf, n, done), Call::kHandle);
}

int16_t FileWrite(FileHandle* f, const void* buf, uint32_t n, uint32_t* done) {
  ClearCriticalFlags();
  *done = 0;
  return Convert(host::CurrentEnv()->Write(f->handle, buf, n, done), Call::kHandle);
}

bool FileExists(std::string_view name, int16_t* error) {
  *error = 0;
  if (!NameFits(name)) return false;
  ClearCriticalFlags();
  uint16_t attributes = 0;
  int dos = host::CurrentEnv()->GetAttributes(name, &attributes);
  if (drive_not_ready_flag) {
    *error = kErrDriveNotReady;
  } else if (net_critical_flag) {
    *error = kErrDosFailed;
  }
  return dos == host::kDosOk && *error == 0;
}

int16_t WriteExact(FileHandle* f, const void* buf, uint32_t n) {
  if (n == 0) return 0;  // a write of 0 bytes would cut the file
  uint32_t done = 0;
  if (int16_t e = FileWrite(f, buf, n, &done)) return e;
  return done < n ? kErrWriteIncomplete : 0;
}

// One positioned transfer of the host; fewer bytes than asked is reported
// by the callers.
int16_t HostReadAt(FileHandle* f, int64_t position, void* buf, uint32_t n, uint32_t* done) {
  ClearCriticalFlags();
  *done = 0;
  return Convert(host::CurrentEnv()->ReadAt(f->handle, position, buf, n, done), Call::kHandle);
}

namespace {

// One positioned write of exactly n bytes; fewer (disk full) -> 10075.
int16_t HostWriteAt(FileHandle* f, int64_t position, const void* buf, uint32_t n) {
  ClearCriticalFlags();
  uint32_t done = 0;
  int16_t e =
      Convert(host::CurrentEnv()->WriteAt(f->handle, position, buf, n, &done), Call::kHandle);
  if (e != 0) return e;
  return done < n ? kErrWriteIncomplete : 0;
}

}  // namespace

int16_t ReadFileAt(FileHandle* f, int64_t position, void* buf, uint32_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    uint32_t chunk = n < kTransferChunk ? n : kTransferChunk;
    uint32_t done = 0;
    if (int16_t e = HostReadAt(f, position, p, chunk, &done)) return e;
    if (done < chunk) return kErrReadBeyondEnd;
    p += chunk;
    position += chunk;
    n -= chunk;
  }
  return 0;
}

int16_t WriteFileAt(FileHandle* f, int64_t position, const void* buf, uint32_t n) {
  const auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    uint32_t chunk = n < kTransferChunk ? n : kTransferChunk;
    if (int16_t e = HostWriteAt(f, position, p, chunk)) return e;
    p += chunk;
    position += chunk;
    n -= chunk;
  }
  return 0;
}

int16_t WriteFiller(FileHandle* f, int64_t position, uint32_t count) {
  // Filled again only when the filler setting changed (the engine is
  // single-threaded).
  static uint8_t block[kFillerBlock];
  static int filled_with = -1;
  if (filled_with != settings.filler) {
    std::memset(block, settings.filler, sizeof block);
    filled_with = settings.filler;
  }
  while (count > 0) {
    uint32_t n = count < kFillerBlock ? count : kFillerBlock;
    if (int16_t e = HostWriteAt(f, position, block, n)) return e;
    position += n;
    count -= n;
  }
  return 0;
}

int16_t FlushToDisk(FileHandle* f, bool network_file, bool seek_end_on_reopen) {
  host::Env* env = host::CurrentEnv();
  ClearCriticalFlags();
  int duplicate = -1;
  int dos = env->Duplicate(f->handle, &duplicate);
  if (dos == host::kDosTooManyOpenFiles && !drive_not_ready_flag && !net_critical_flag) {
    // No handle left for the duplicate. A shared file cannot be closed and
    // opened again: its byte-range locks would go with the handle.
    if (network_file) return kErrFlushImpossible;
    // Closing commits a file on DOS but not on Linux: the handle itself is
    // committed first.
    ClearCriticalFlags();
    if (int16_t e = Convert(env->Sync(f->handle), Call::kHandle)) return e;
    if (int16_t e = FileClose(f)) return e;
    if (int16_t e = OpenInMode(f, kCompatibilityMode)) return e;
    int64_t size = 0;
    if (seek_end_on_reopen) return FileSeekEnd(f, &size);
    return 0;
  }
  if (int16_t e = Convert(dos, Call::kHandle)) return e;
  ClearCriticalFlags();
  int16_t e = Convert(env->Sync(duplicate), Call::kHandle);
  ClearCriticalFlags();
  int16_t closed = Convert(env->Close(duplicate), Call::kHandle);
  return e != 0 ? e : closed;
}

}  // namespace filer
