#include "hostdb/user_db.h"

namespace hostdb {

// Will open (or create) ALLUSERS and mark the user slot open.
void OpenUserDb() {}

}  // namespace hostdb
