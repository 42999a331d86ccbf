// Reads through views of the data and index files (file_views.h).
#include "filer/file_views.h"

#include "filer/filer_file.h"
#include "host/env.h"

namespace filer {

namespace {

constexpr int32_t kNotTried = 0;
constexpr int32_t kNone = -1;

// The host's views are 32-bit.
constexpr int64_t kLargestView = 0xFFFFFFFF;

void Close(FileView* v) {
  if (v->view > 0) host::CurrentEnv()->CloseView(v->view - 1);
  v->view = kNotTried;
  v->length = 0;
}

// A view over the file's first `expected` bytes (kNone when the host gives
// none).
void Make(FileHandle* file, FileView* v, int64_t expected) {
  Close(v);
  v->view = kNone;
  if (expected <= 0 || file->handle < 0) return;
  const uint32_t length = uint32_t(expected < kLargestView ? expected : kLargestView);
  int view = -1;
  if (host::CurrentEnv()->OpenView(file->handle, length, &view) != 0) return;
  v->view = view + 1;
  v->length = length;
}

}  // namespace

int16_t ViewedRead(FilerFile* f, FileHandle* file, FileView* v, int64_t expected, int64_t position,
                   void* buf, uint32_t n) {
  if (f->journaled) {
    if (v->view > 0) Close(v);
    v->view = kNone;
    return ReadFileAt(file, position, buf, n);
  }
  const int64_t end = position + int64_t(n);
  // A view not made yet, or one the file has outgrown, is made (again) over
  // the length the headers give; a journaled database gets none.
  if (v->view == kNotTried || (v->view > 0 && end > int64_t(v->length) && expected >= end &&
                               int64_t(v->length) < kLargestView)) {
    Make(file, v, expected);
  }
  if (v->view > 0 && position >= 0 && end <= int64_t(v->length)) {
    if (host::CurrentEnv()->ReadView(v->view - 1, uint32_t(position), buf, n)) return 0;
    // Cut under the view: given up for the rest of the open.
    Close(v);
    v->view = kNone;
  }
  return ReadFileAt(file, position, buf, n);
}

void PrefetchViewed(const FileView& v, int64_t position, uint32_t n) {
  if (v.view <= 0 || position < 0 || position + int64_t(n) > int64_t(v.length)) return;
  host::CurrentEnv()->PrefetchView(v.view - 1, uint32_t(position), n);
}

void CloseFileViews(FilerFile* f) {
  Close(&f->data_view);
  Close(&f->index_view);
}

}  // namespace filer
