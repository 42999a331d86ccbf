// An Env for tests (a test host, beside the Env it stands in for in
// namespace host) that passes every call on to another Env and injects
// faults at chosen calls: the n-th write failing or cut short (a full disk),
// the n-th read failing, a crash (the process ends at once, as a power cut)
// before the n-th write, opens of chosen names failing, and a drive that stops
// answering. Counters count the calls of each kind from construction (or from
// Reset), starting at 1.
#ifndef KELVOS_TESTS_SUPPORT_FAULT_ENV_H_
#define KELVOS_TESTS_SUPPORT_FAULT_ENV_H_

#include <string>
#include <vector>

#include "host/dos_error.h"
#include "host/env.h"

namespace host {

struct FaultPlan {
  int fail_write_at = 0;  // the n-th Write returns write_error, writes nothing
  int write_error = kDosWriteFault;
  int short_write_at = 0;  // the n-th Write writes only short_write_bytes (disk full)
  uint32_t short_write_bytes = 0;
  int disk_full_after_writes = 0;  // every Write after the n-th writes nothing (0 = off)
  int fail_read_at = 0;            // the n-th Read returns read_error
  int read_error = kDosReadFault;
  int crash_at_write = 0;  // the process ends with _exit(crash_exit_code) before the n-th Write
  int crash_exit_code = 86;
  int fail_close_at = 0;   // the n-th Close fails with kDosInvalidHandle (handle stays open)
  int fail_create_at = 0;  // the n-th Create (CreatePrivate, CreateNew) fails
  int create_error = kDosAccessDenied;
  std::vector<std::string> fail_open_names;  // Open of a path whose text contains one fails
  int open_error = kDosFileNotFound;
  bool drive_not_ready =
      false;               // every file call fails with drive not ready (critical error raised)
  int fail_duplicate = 0;  // Duplicate fails with kDosTooManyOpenFiles (0 = off, 1 = on)
  int64_t free_disk_space = -1;  // FreeDiskSpace answers this many bytes (-1 = the base's answer)
  // Views (Env::OpenView) are the base's: reads through them make no call,
  // so they are neither counted nor failed. Off: no views, every read is a
  // Read.
  bool views = false;
  // OnNetworkMount answers true for every handle (false: the base's answer).
  bool network_mount = false;
};

class FaultEnv : public Env {
 public:
  explicit FaultEnv(Env* base);
  FaultPlan plan;
  int writes = 0, reads = 0, closes = 0, creates = 0, opens = 0;
  void Reset() { writes = reads = closes = creates = opens = 0; }

  int Create(std::string_view dos_path, uint8_t attributes, int* handle) override;
  // Counted and failed as Create.
  int CreatePrivate(std::string_view dos_path, uint8_t attributes, int* handle) override;
  // Counted and failed as Create.
  int CreateNew(std::string_view dos_path, uint8_t attributes, int* handle) override;
  // Counted and failed as Create.
  int CreateUnique(std::string_view beside_path, uint8_t attributes, std::string* dos_path,
                   int* handle) override;
  int Open(std::string_view dos_path, uint8_t mode, int* handle) override;
  int Close(int handle) override;
  int Read(int handle, void* buf, uint32_t n, uint32_t* done) override;
  int Write(int handle, const void* buf, uint32_t n, uint32_t* done) override;
  int Seek(int handle, int64_t offset, int origin, int64_t* position) override;
  int Duplicate(int handle, int* duplicate) override;
  int Sync(int handle) override;
  int Remove(std::string_view dos_path) override;
  int Replace(std::string_view from_path, std::string_view to_path) override;
  int GetAttributes(std::string_view dos_path, uint16_t* attributes) override;
  int Find(std::string_view dos_path, FileInfo* info) override;
  int Lock(int handle, uint32_t offset, uint32_t length) override;
  int Unlock(int handle, uint32_t offset, uint32_t length) override;
  int OpenView(int handle, uint32_t length, int* view) override;
  bool ReadView(int view, uint32_t offset, void* buf, uint32_t n) override;
  void PrefetchView(int view, uint32_t offset, uint32_t n) override;
  void CloseView(int view) override;
  bool OnNetworkMount(int handle) override;
  int FreeDiskSpace(std::string_view dos_path, int64_t* free_bytes) override;
  int Execute(std::string_view program, const std::vector<std::string>& arguments,
              int* exit_status) override;
  std::string GetVar(std::string_view name) override;
  LocalTime Now() override;
  void Sleep(uint32_t milliseconds) override;

 private:
  bool DriveGone();
  Env* base_;
};

// The host's Env, but every wait (a retry's, a pause's) returns at once.
class NoSleepEnv : public FaultEnv {
 public:
  NoSleepEnv() : FaultEnv(DefaultEnv()) {}
  void Sleep(uint32_t) override {}
};

}  // namespace host

#endif  // KELVOS_TESTS_SUPPORT_FAULT_ENV_H_
