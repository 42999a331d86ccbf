#include "post/upload.h"

namespace post {

// Will get the description, check the file and the area, scan the file, add
// it to the file database, credit the upload time, write the activity lines
// and count the upload.
void BookUpload(const ParsedTransfer&, PostRun*) {}

}  // namespace post
