#include "hostdb/db_access.h"

namespace hostdb {

DbSlot user_slot{nullptr, false, false, "USER"};
DbSlot file_slot{nullptr, false, false, "FILE"};
RetryState retry;

// Not built yet: the steps below do nothing and succeed.
void StartFiler() {}
void SetUpPageBuffer() {}
bool AllocVarRecordBuffer() { return true; }
void FreeVarRecordBuffer() {}
void ReleasePageBuffer() {}
void RunFilerExitHook() {}
bool RetryDone() { return true; }
void SetRetryWait(RetryWait) {}
void SetRetryRandom(RetryRandom) {}
void OpenDb(DbSlot*, std::string_view) {}
bool LockDb(DbSlot*) { return false; }
void UnlockDb(DbSlot*) {}
void CloseDb(DbSlot*) {}
void CloseAllDbs() {}

}  // namespace hostdb
