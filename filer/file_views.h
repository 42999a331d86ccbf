// Reads of a database's data and index files through views of the files
// (host::Env::OpenView): a record or a page the engine reads is copied from
// a read-only shared mapping of the file instead of a read call, where the
// host has one to give.
//
// The bytes are the same: on a local file system a view and every process's
// reads and writes go through the same cached pages, so what another node
// wrote before it released its lock is what the view shows once this node
// holds one, as a read would give it. Where no view is made the read is a
// read call, as before:
//   - the host gives none: a network file system (whose client caches pages
//     a mapping would keep showing after another machine wrote), an Env that
//     stands in for the host's files, a file shorter than asked for;
//   - a journaled database, whose rollback cuts its files;
//   - a part of the file beyond the view (the file has grown since): the
//     view is made again over the length the headers now give, or the part
//     is read;
//   - a view that the file was cut under (host: dead) is given up for the
//     rest of the open.
// A view covers at most the first 4 GiB of a file (the host's views are
// 32-bit).
#ifndef KELVOS_FILER_FILE_VIEWS_H_
#define KELVOS_FILER_FILE_VIEWS_H_

#include <cstdint>

#include "filer/file_io.h"

struct FilerFile;

namespace filer {

// The view of one file of a database: not tried yet, none, or a host view
// of the file's first `length` bytes.
struct FileView {
  int32_t view;     // 0: not tried; -1: none for this open; else host view + 1
  uint32_t length;  // bytes the view covers
};

// Reads n bytes at `position` of the file (f->data with f->data_view, or
// f->index with f->index_view) into buf: from the view when one covers them,
// else with ReadFileAt. `expected` is the length the headers give the file
// (what a new view is made over). 0 or ReadFileAt's error.
int16_t ViewedRead(FilerFile* f, FileHandle* file, FileView* view, int64_t expected,
                   int64_t position, void* buf, uint32_t n);

// Asks the host to bring the n bytes at `position` of the file's view into
// the processor's caches for a read that follows soon (Env::PrefetchView);
// nothing where no view covers them.
void PrefetchViewed(const FileView& view, int64_t position, uint32_t n);

// Gives back both views of the database (at its close).
void CloseFileViews(FilerFile* f);

}  // namespace filer

#endif  // KELVOS_FILER_FILE_VIEWS_H_
