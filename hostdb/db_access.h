// The programs' access to the filer: start-up, the filer's buffers, and
// closing the databases.
#ifndef KELVOS_HOSTDB_DB_ACCESS_H_
#define KELVOS_HOSTDB_DB_ACCESS_H_

namespace hostdb {

// Starts the filer for this node: node number, net kind, network driver,
// the filer exit hook and the page buffer. Ends the program on a failure.
void StartFiler();

// Reserves the filer's 512-byte variable-length record buffer; false when
// memory is short.
bool AllocVarRecordBuffer();
// Gives the variable-length record buffer back.
void FreeVarRecordBuffer();
// Gives the page buffer back (after every database is closed).
void ReleasePageBuffer();

// Runs the filer exit hook now (the end of a normal run); it then does
// not run again when the program ends.
void RunFilerExitHook();

// Closes the user database, then the file database, each when it is open.
void CloseAllDbs();

}  // namespace hostdb

#endif  // KELVOS_HOSTDB_DB_ACCESS_H_
