#include "hostdb/db_access.h"

namespace hostdb {

// Will set the filer's node number and net kind, start the network driver,
// install the filer exit hook and size the page buffer.
void StartFiler() {}

// Will allocate the filer's variable-length record buffer of 512 bytes.
bool AllocVarRecordBuffer() { return true; }

// Will free the filer's variable-length record buffer.
void FreeVarRecordBuffer() {}

// Will release the filer's page buffer.
void ReleasePageBuffer() {}

// Will leave the network and take the hook out of the exit chain.
void RunFilerExitHook() {}

// Will close the user database and then the file database.
void CloseAllDbs() {}

}  // namespace hostdb
