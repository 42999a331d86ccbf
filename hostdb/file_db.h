// The BBS file database, ALLFILES.
#ifndef KELVOS_HOSTDB_FILE_DB_H_
#define KELVOS_HOSTDB_FILE_DB_H_

namespace hostdb {

// Opens the file database in shared mode, creating it when it does not
// exist. Every failure ends the program.
void OpenFileDb();

}  // namespace hostdb

#endif  // KELVOS_HOSTDB_FILE_DB_H_
