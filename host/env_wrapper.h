// An Env that passes every call on to another Env, for an Env that changes
// only a few calls of the one it wraps: it derives from EnvWrapper and
// overrides those, and calls EnvWrapper's for the rest.
#ifndef KELVOS_HOST_ENV_WRAPPER_H_
#define KELVOS_HOST_ENV_WRAPPER_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/env.h"

namespace host {

// Each override hands its arguments unchanged to the call of the same name on target_ and gives
// back that call's result as it comes, error codes and output parameters included. The wrapper
// keeps no state but the pointer, so handles and view numbers are the target's own and mean the
// same on both sides. Calls that the target makes on itself do not come back through the wrapper:
// overriding one method changes nothing in how the target carries out the others.
class EnvWrapper : public Env {
 public:
  // `target` must outlive the wrapper.
  explicit EnvWrapper(Env* target) : target_(target) {}
  // For reaching the wrapped Env directly, past the overrides of a derived class; ownership does
  // not pass to the caller.
  Env* target() const { return target_; }

  int Create(std::string_view dos_path, uint8_t attributes, int* handle) override {
    return target_->Create(dos_path, attributes, handle);
  }
  int CreatePrivate(std::string_view dos_path, uint8_t attributes, int* handle) override {
    return target_->CreatePrivate(dos_path, attributes, handle);
  }
  int CreateNew(std::string_view dos_path, uint8_t attributes, int* handle) override {
    return target_->CreateNew(dos_path, attributes, handle);
  }
  // Here dos_path is a result that the target fills in, not the path to create; beside_path is the
  // input.
  int CreateUnique(std::string_view beside_path, uint8_t attributes, std::string* dos_path,
                   int* handle) override {
    return target_->CreateUnique(beside_path, attributes, dos_path, handle);
  }
  int Open(std::string_view dos_path, uint8_t mode, int* handle) override {
    return target_->Open(dos_path, mode, handle);
  }
  int Close(int handle) override { return target_->Close(handle); }
  int Read(int handle, void* buf, uint32_t n, uint32_t* done) override {
    return target_->Read(handle, buf, n, done);
  }
  int Write(int handle, const void* buf, uint32_t n, uint32_t* done) override {
    return target_->Write(handle, buf, n, done);
  }
  int Seek(int handle, int64_t offset, int origin, int64_t* position) override {
    return target_->Seek(handle, offset, origin, position);
  }
  // Goes to the target's own ReadAt, not through Seek and Read here, so a class that must see
  // every read overrides Read and ReadAt both.
  int ReadAt(int handle, int64_t offset, void* buf, uint32_t n, uint32_t* done) override {
    return target_->ReadAt(handle, offset, buf, n, done);
  }
  int WriteAt(int handle, int64_t offset, const void* buf, uint32_t n, uint32_t* done) override {
    return target_->WriteAt(handle, offset, buf, n, done);
  }
  int Duplicate(int handle, int* duplicate) override {
    return target_->Duplicate(handle, duplicate);
  }
  int Sync(int handle) override { return target_->Sync(handle); }
  int Remove(std::string_view dos_path) override { return target_->Remove(dos_path); }
  int Replace(std::string_view from_path, std::string_view to_path) override {
    return target_->Replace(from_path, to_path);
  }
  int GetAttributes(std::string_view dos_path, uint16_t* attributes) override {
    return target_->GetAttributes(dos_path, attributes);
  }
  int Find(std::string_view dos_path, FileInfo* info) override {
    return target_->Find(dos_path, info);
  }
  int Lock(int handle, uint32_t offset, uint32_t length) override {
    return target_->Lock(handle, offset, length);
  }
  int Unlock(int handle, uint32_t offset, uint32_t length) override {
    return target_->Unlock(handle, offset, length);
  }
  // Bytes read through a view do not pass through Read or ReadAt. The number stored in view
  // belongs to the target, so ReadView, PrefetchView and CloseView must reach that same target.
  int OpenView(int handle, uint32_t length, int* view) override {
    return target_->OpenView(handle, length, view);
  }
  bool ReadView(int view, uint32_t offset, void* buf, uint32_t n) override {
    return target_->ReadView(view, offset, buf, n);
  }
  void PrefetchView(int view, uint32_t offset, uint32_t n) override {
    target_->PrefetchView(view, offset, n);
  }
  void CloseView(int view) override { target_->CloseView(view); }
  // Takes a path, not a handle, so an override of Open, Write or Close does not see these bytes.
  int Append(std::string_view dos_path, const void* buf, uint32_t n) override {
    return target_->Append(dos_path, buf, n);
  }
  bool OnNetworkMount(int handle) override { return target_->OnNetworkMount(handle); }
  int FreeDiskSpace(std::string_view dos_path, int64_t* free_bytes) override {
    return target_->FreeDiskSpace(dos_path, free_bytes);
  }
  int Execute(std::string_view program, const std::vector<std::string>& arguments,
              int* exit_status) override {
    return target_->Execute(program, arguments, exit_status);
  }
  // Settings such as KELVOS_HEAP are read with CurrentEnv()->GetVar, so a derived class that is
  // the current Env can answer for them here.
  std::string GetVar(std::string_view name) override { return target_->GetVar(name); }
  LocalTime Now() override { return target_->Now(); }
  void Sleep(uint32_t milliseconds) override { target_->Sleep(milliseconds); }

 private:
  // Borrowed: set once by the constructor and never deleted here. Must not be null, as the calls
  // go through it unchecked.
  Env* target_;
};

}  // namespace host

#endif  // KELVOS_HOST_ENV_WRAPPER_H_
