#include "filer/whole_file.h"

#include "host/env.h"

namespace filer {

int ReadWholeFile(int handle, std::vector<uint8_t>* out) {
  host::Env* env = host::CurrentEnv();
  int64_t size = 0;
  if (int e = env->Seek(handle, 0, host::kSeekEnd, &size)) {
    out->clear();
    return e;
  }
  // The storage *out holds already is used again (its bytes are read over).
  out->resize(size_t(size));
  int64_t at = 0;
  while (at < size) {
    const int64_t left = size - at;
    const uint32_t n = left < int64_t(kWholeFilePiece) ? uint32_t(left) : kWholeFilePiece;
    uint32_t done = 0;
    if (int e = env->ReadAt(handle, at, out->data() + at, n, &done)) {
      out->clear();
      return e;
    }
    if (done == 0) break;
    at += done;
  }
  out->resize(size_t(at));
  return 0;
}

}  // namespace filer
