// FaultEnv: passes every call on to the base Env, with the faults of its plan.
#include "tests/support/fault_env.h"

#include <unistd.h>

#include <algorithm>

#include "host/dos_error.h"

namespace host {

FaultEnv::FaultEnv(Env* base) : base_(base) {}

// Calls with a counter ask this after counting, so a call refused here still uses up its number.
// While the flag is set, each call raises the critical error anew.
bool FaultEnv::DriveGone() {
  if (!plan.drive_not_ready) return false;
  RaiseCriticalError(kCriticalDriveNotReady, kErrorClassTemporary);
  return true;
}

int FaultEnv::Create(std::string_view dos_path, uint8_t attributes, int* handle) {
  // The four ways to create share one counter: with fail_create_at = 2, a Create followed by a
  // CreateUnique fails in the second.
  ++creates;
  *handle = -1;
  if (DriveGone()) return kDosDriveNotReady;
  // Only the exact number matches, so a second try is call n + 1 and reaches the base.
  if (plan.fail_create_at != 0 && creates == plan.fail_create_at) return plan.create_error;
  return base_->Create(dos_path, attributes, handle);
}

int FaultEnv::CreatePrivate(std::string_view dos_path, uint8_t attributes, int* handle) {
  ++creates;
  *handle = -1;
  if (DriveGone()) return kDosDriveNotReady;
  if (plan.fail_create_at != 0 && creates == plan.fail_create_at) return plan.create_error;
  return base_->CreatePrivate(dos_path, attributes, handle);
}

int FaultEnv::CreateNew(std::string_view dos_path, uint8_t attributes, int* handle) {
  ++creates;
  *handle = -1;
  if (DriveGone()) return kDosDriveNotReady;
  if (plan.fail_create_at != 0 && creates == plan.fail_create_at) return plan.create_error;
  return base_->CreateNew(dos_path, attributes, handle);
}

// On a planned fault dos_path stays as the caller had it, since only the base writes a name there.
int FaultEnv::CreateUnique(std::string_view beside_path, uint8_t attributes, std::string* dos_path,
                           int* handle) {
  ++creates;
  *handle = -1;
  if (DriveGone()) return kDosDriveNotReady;
  if (plan.fail_create_at != 0 && creates == plan.fail_create_at) return plan.create_error;
  return base_->CreateUnique(beside_path, attributes, dos_path, handle);
}

int FaultEnv::Open(std::string_view dos_path, uint8_t mode, int* handle) {
  ++opens;
  *handle = -1;
  if (DriveGone()) return kDosDriveNotReady;
  for (const std::string& name : plan.fail_open_names) {
    // A substring match on the text as given, case included: "DB.IX" fails "C:\DB.IX" but not
    // "c:\db.ix". An empty name in the list would fail every open.
    if (dos_path.find(name) != std::string_view::npos) return plan.open_error;
  }
  return base_->Open(dos_path, mode, handle);
}

int FaultEnv::Close(int handle) {
  ++closes;
  if (DriveGone()) return kDosDriveNotReady;
  if (plan.fail_close_at != 0 && closes == plan.fail_close_at) return kDosInvalidHandle;
  return base_->Close(handle);
}

int FaultEnv::Read(int handle, void* buf, uint32_t n, uint32_t* done) {
  ++reads;
  *done = 0;
  if (DriveGone()) return kDosDriveNotReady;
  if (plan.fail_read_at != 0 && reads == plan.fail_read_at) return plan.read_error;
  return base_->Read(handle, buf, n, done);
}

int FaultEnv::Write(int handle, const void* buf, uint32_t n, uint32_t* done) {
  ++writes;
  *done = 0;
  // Looked at first, so a planned crash wins over the other faults of the same write. With
  // crash_at_write = 3 the base has had at most writes 1 and 2; _exit then runs no destructors or
  // exit handlers.
  if (plan.crash_at_write != 0 && writes == plan.crash_at_write) _exit(plan.crash_exit_code);
  if (DriveGone()) return kDosDriveNotReady;
  if (plan.fail_write_at != 0 && writes == plan.fail_write_at) return plan.write_error;
  if (plan.short_write_at != 0 && writes == plan.short_write_at) {
    // Nothing written is no write of 0 bytes, which would cut the file.
    if (n != 0 && plan.short_write_bytes == 0) return kDosOk;
    // With short_write_bytes = 10 and n = 512 the base gets 10 bytes, and the result is still the
    // base's own: the caller learns of the full disk only by comparing done with n. For n = 0 the
    // minimum stays 0, so the cut goes through.
    return base_->Write(handle, buf, std::min(n, plan.short_write_bytes), done);
  }
  // A full disk still lets a file be cut (a write of 0 bytes).
  if (plan.disk_full_after_writes != 0 && writes > plan.disk_full_after_writes && n != 0) {
    // With disk_full_after_writes = 3, writes 1 to 3 pass and from the 4th on done stays 0 without
    // an error. Writes of 0 bytes count too.
    return kDosOk;
  }
  return base_->Write(handle, buf, n, done);
}

int FaultEnv::Seek(int handle, int64_t offset, int origin, int64_t* position) {
  *position = 0;
  if (DriveGone()) return kDosDriveNotReady;
  return base_->Seek(handle, offset, origin, position);
}

int FaultEnv::Duplicate(int handle, int* duplicate) {
  *duplicate = -1;
  if (DriveGone()) return kDosDriveNotReady;
  // A switch and not a call number: while it is nonzero every Duplicate fails.
  if (plan.fail_duplicate != 0) return kDosTooManyOpenFiles;
  return base_->Duplicate(handle, duplicate);
}

int FaultEnv::Sync(int handle) {
  if (DriveGone()) return kDosDriveNotReady;
  return base_->Sync(handle);
}

int FaultEnv::Remove(std::string_view dos_path) {
  if (DriveGone()) return kDosDriveNotReady;
  return base_->Remove(dos_path);
}

int FaultEnv::Replace(std::string_view from_path, std::string_view to_path) {
  if (DriveGone()) return kDosDriveNotReady;
  return base_->Replace(from_path, to_path);
}

int FaultEnv::GetAttributes(std::string_view dos_path, uint16_t* attributes) {
  *attributes = 0;
  if (DriveGone()) return kDosDriveNotReady;
  return base_->GetAttributes(dos_path, attributes);
}

int FaultEnv::Find(std::string_view dos_path, FileInfo* info) {
  *info = FileInfo();
  if (DriveGone()) return kDosDriveNotReady;
  return base_->Find(dos_path, info);
}

int FaultEnv::Lock(int handle, uint32_t offset, uint32_t length) {
  if (DriveGone()) return kDosDriveNotReady;
  return base_->Lock(handle, offset, length);
}

int FaultEnv::Unlock(int handle, uint32_t offset, uint32_t length) {
  if (DriveGone()) return kDosDriveNotReady;
  return base_->Unlock(handle, offset, length);
}

int FaultEnv::OpenView(int handle, uint32_t length, int* view) {
  // The qualified name runs Env's own version, not the base's. No critical error is raised here,
  // as DriveGone is not asked.
  if (!plan.views || plan.drive_not_ready) return Env::OpenView(handle, length, view);
  return base_->OpenView(handle, length, view);
}

// A drive that stops answering takes its views with it: the caller then
// reads, and that read reports the drive.
bool FaultEnv::ReadView(int view, uint32_t offset, void* buf, uint32_t n) {
  // The plan is asked at each read, so a drive that goes away during a test cuts off views opened
  // before.
  return plan.views && !plan.drive_not_ready && base_->ReadView(view, offset, buf, n);
}

void FaultEnv::PrefetchView(int view, uint32_t offset, uint32_t n) {
  if (plan.views && !plan.drive_not_ready) base_->PrefetchView(view, offset, n);
}

// Always passed on: a view made before the plan turned views off is the
// base's to give back.
void FaultEnv::CloseView(int view) { base_->CloseView(view); }

bool FaultEnv::OnNetworkMount(int handle) {
  return plan.network_mount || base_->OnNetworkMount(handle);
}

int FaultEnv::FreeDiskSpace(std::string_view dos_path, int64_t* free_bytes) {
  *free_bytes = 0;
  if (DriveGone()) return kDosDriveNotReady;
  int rc = base_->FreeDiskSpace(dos_path, free_bytes);
  // A failure of the base wins over the planned figure. The test is >= 0 because 0 is a useful
  // answer, a disk with no room.
  if (rc == kDosOk && plan.free_disk_space >= 0) *free_bytes = plan.free_disk_space;
  return rc;
}

int FaultEnv::Execute(std::string_view program, const std::vector<std::string>& arguments,
                      int* exit_status) {
  // Programs, variables, the clock and waits are outside the plan: they are passed on even while
  // the drive is not ready.
  return base_->Execute(program, arguments, exit_status);
}

std::string FaultEnv::GetVar(std::string_view name) { return base_->GetVar(name); }

LocalTime FaultEnv::Now() { return base_->Now(); }

void FaultEnv::Sleep(uint32_t milliseconds) { base_->Sleep(milliseconds); }

}  // namespace host
