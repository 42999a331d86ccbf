// Views of the host's own files (Env::OpenView on the Posix Env): read-only
// shared mappings of a file's head, kept in a fixed table, with a guard that
// turns a file cut under a view into a failed read instead of a crash.
#ifndef KELVOS_HOST_FILE_VIEW_H_
#define KELVOS_HOST_FILE_VIEW_H_

#include <cstdint>

namespace host {

// As Env::OpenView, ReadView, PrefetchView and CloseView, on a host file
// descriptor.
int OpenFileView(int fd, uint32_t length, int* view);
bool ReadFileView(int view, uint32_t offset, void* buf, uint32_t n);
void PrefetchFileView(int view, uint32_t offset, uint32_t n);
void CloseFileView(int view);

}  // namespace host

#endif  // KELVOS_HOST_FILE_VIEW_H_
