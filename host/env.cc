// The current Env and the critical-error vector.
#include "host/env.h"

#include "host/dos_error.h"

namespace host {

namespace {

Env* current_env = nullptr;  // nullptr: DefaultEnv()
CriticalErrorHandler critical_handler = nullptr;

}  // namespace

int Env::ReadAt(int handle, int64_t offset, void* buf, uint32_t n, uint32_t* done) {
  *done = 0;
  int64_t at = 0;
  // A failed seek ends the call with *done still 0, and buf is not touched.
  if (int dos = Seek(handle, offset, kSeekSet, &at)) return dos;
  return Read(handle, buf, n, done);
}

int Env::WriteAt(int handle, int64_t offset, const void* buf, uint32_t n, uint32_t* done) {
  *done = 0;
  int64_t at = 0;
  if (int dos = Seek(handle, offset, kSeekSet, &at)) return dos;
  // Zero bytes must not reach Write, which would cut the file at the offset just sought.
  return n == 0 ? kDosOk : Write(handle, buf, n, done);
}

int Env::Append(std::string_view dos_path, const void* buf, uint32_t n) {
  int handle = -1;
  int dos = Open(dos_path, kOpenWrite | kShareDenyNone, &handle);
  // CreateNew rather than Create, so that a file another process makes after the failed Open is
  // not truncated; the call then returns kDosFileExists.
  if (dos == kDosFileNotFound) dos = CreateNew(dos_path, 0, &handle);
  if (dos != kDosOk) return dos;
  int64_t end = 0;
  uint32_t done = 0;
  dos = Seek(handle, 0, kSeekEnd, &end);
  if (dos == kDosOk) dos = Write(handle, buf, n, &done);
  // A full disk shows only as a short count: 60 of 100 bytes written arrives with kDosOk and
  // becomes an error here.
  if (dos == kDosOk && done != n) dos = kDosWriteFault;
  // Closes after a failure too, so the handle is not leaked; the earlier error wins over one from
  // Close.
  int closed = Close(handle);
  return dos != kDosOk ? dos : closed;
}

int Env::OpenView(int, uint32_t, int* view) {
  *view = -1;
  return kDosInvalidFunction;
}

bool Env::ReadView(int, uint32_t, void*, uint32_t) { return false; }

void Env::PrefetchView(int, uint32_t, uint32_t) {}

void Env::CloseView(int) {}

bool Env::OnNetworkMount(int) { return false; }

int CreateAnew(Env* env, std::string_view dos_path, int* handle) {
  int rc = env->Remove(dos_path);
  // Nothing to remove is the normal case for a new file; other failures stop before CreateNew.
  if (rc != kDosOk && rc != kDosFileNotFound) return rc;
  return env->CreateNew(dos_path, 0, handle);
}

Env* CurrentEnv() { return current_env != nullptr ? current_env : DefaultEnv(); }

Env* SetCurrentEnv(Env* env) {
  // Taken through CurrentEnv(), so with nothing installed the caller gets DefaultEnv() and not the
  // stored nullptr.
  Env* old = CurrentEnv();
  current_env = env;
  return old;
}

CriticalErrorHandler SetCriticalErrorHandler(CriticalErrorHandler handler) {
  CriticalErrorHandler old = critical_handler;
  critical_handler = handler;
  return old;
}

CriticalErrorHandler GetCriticalErrorHandler() { return critical_handler; }

void RaiseCriticalError(int critical_code, int error_class) {
  if (critical_handler != nullptr) critical_handler(critical_code, error_class);
}

}  // namespace host
