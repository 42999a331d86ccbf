#include "filer/startup.h"

#include "filer/critical.h"
#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/open_list.h"
#include "filer/settings.h"
#include "host/exit.h"

namespace filer {

namespace {

bool started = false;
host::ExitProc saved_exit_proc = nullptr;

void ExitRoutine() {
  host::exit_proc = saved_exit_proc;
  int16_t first_error = 0;
  OpenListNode* node = OpenListHead();
  while (node != nullptr) {
    // Closing takes the node off the list; a database that cannot be closed
    // (drive not ready) stays on it and is passed over.
    OpenListNode* next = node->next;
    FilerFile* f = node->file;
    if (f->net != nullptr && net_close_proc != nullptr) {
      net_close_proc(&f);
    } else {
      filer_close_file(&f);
    }
    if (!filer_ok && first_error == 0) first_error = filer_error;
    node = next;
  }
  if (first_error != 0) Fail(first_error);
  RemoveBaseCriticalHandler();
  started = false;
}

}  // namespace

}  // namespace filer

void filer_startup() {
  using filer::settings;
  if (filer::started) return;
  filer::started = true;
  filer::InstallBaseCriticalHandler();
  filer::OpenListReset();
  settings.flush_always = false;
  settings.network_flush = true;
  settings.node_number = -1;
  filer::net_driver = filer::kNoNetDriver;
  settings.active_net_kind = 0;
  filer::saved_exit_proc = host::exit_proc;
  host::exit_proc = filer::ExitRoutine;
}
