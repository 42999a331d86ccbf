#include "hostdb/file_db.h"

namespace hostdb {

// Will open (or create) ALLFILES and mark the file slot open.
void OpenFileDb() {}

}  // namespace hostdb
