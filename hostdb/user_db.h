// The BBS user database, ALLUSERS.
#ifndef KELVOS_HOSTDB_USER_DB_H_
#define KELVOS_HOSTDB_USER_DB_H_

namespace hostdb {

// Opens the user database in shared mode, creating it when it does not
// exist. Every failure ends the program.
void OpenUserDb();

}  // namespace hostdb

#endif  // KELVOS_HOSTDB_USER_DB_H_
