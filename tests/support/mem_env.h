// An Env for tests and fuzzing that keeps every file in memory: fast, free of
// the host's file system, and open to inspection. Files are named by their
// DOS path text as given (case and separators folded: "c:/data/x.dat" and
// "C:\DATA\X.DAT" are one file); there are no directories. Handles share an
// open file description (position, locks) with their duplicates, as the
// host's do; byte-range locks of two descriptions conflict as OFD locks do.
// Environment variables are the ones set in `vars` (nothing of the
// process's own), the clock stands still, waits return at once.
//
// A listener sees every change of a file's bytes and every commit, in
// order, so a test can build the states a crash would leave (see the crash
// state tests).
#ifndef KELVOS_TESTS_SUPPORT_MEM_ENV_H_
#define KELVOS_TESTS_SUPPORT_MEM_ENV_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/env.h"

namespace host {

// One change or commit of a file.
struct MemEvent {
  enum Kind { kWrite, kTruncate, kSync } kind = kWrite;
  std::string file;  // folded name
  // kWrite: where the bytes go; kTruncate: the new length (0 also for a file
  // created, -1 for a file removed).
  int64_t offset = 0;
  std::string bytes;  // kWrite
};

class MemEnv : public Env {
 public:
  // The files by folded name; tests may read and replace them freely while
  // no handle is open on a replaced file.
  std::map<std::string, std::string> files;
  std::map<std::string, std::string, std::less<>> vars;
  std::function<void(const MemEvent&)> listener;
  // Largest file size accepted; a write beyond it writes what fits (a full
  // disk), so damaged positions cannot make the test allocate without end.
  int64_t max_file_size = int64_t(64) << 20;
  int64_t free_disk_space = int64_t(1) << 30;

  static std::string Fold(std::string_view dos_path);
  // Contents of a file ("" when missing).
  std::string Read(std::string_view dos_path) const;
  void Put(std::string_view dos_path, std::string bytes) {
    files[Fold(dos_path)] = std::move(bytes);
  }
  int OpenHandles() const { return int(handles_.size()); }

  int Create(std::string_view dos_path, uint8_t attributes, int* handle) override;
  int CreatePrivate(std::string_view dos_path, uint8_t attributes, int* handle) override;
  int CreateNew(std::string_view dos_path, uint8_t attributes, int* handle) override;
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
  // The listener sees the new contents written to to_path, then from_path
  // removed.
  int Replace(std::string_view from_path, std::string_view to_path) override;
  int GetAttributes(std::string_view dos_path, uint16_t* attributes) override;
  int Find(std::string_view dos_path, FileInfo* info) override;
  int Lock(int handle, uint32_t offset, uint32_t length) override;
  int Unlock(int handle, uint32_t offset, uint32_t length) override;
  // free_disk_space bytes, whatever the path.
  int FreeDiskSpace(std::string_view dos_path, int64_t* free_bytes) override;
  // There are no programs in memory: file not found.
  int Execute(std::string_view program, const std::vector<std::string>& arguments,
              int* exit_status) override;
  std::string GetVar(std::string_view name) override;
  LocalTime Now() override { return LocalTime(); }
  void Sleep(uint32_t) override {}

 private:
  struct Description {
    std::string file;
    int64_t position = 0;
    bool writable = false;
    int id = 0;
  };
  struct HeldLock {
    std::string file;
    int owner;  // description id
    uint32_t offset, length;
  };
  int NewHandle(const std::string& file, bool writable);
  Description* Lookup(int handle);
  void Tell(MemEvent::Kind kind, const std::string& file, int64_t offset, std::string bytes = {});

  std::map<int, std::shared_ptr<Description>> handles_;
  std::vector<HeldLock> locks_;
  int next_handle_ = 5;  // DOS gives the first file handle 5
  int next_description_ = 1;
  int next_unique_ = 1;
};

}  // namespace host

#endif  // KELVOS_TESTS_SUPPORT_MEM_ENV_H_
