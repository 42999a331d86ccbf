// The list of every open database, network or not, in the order opened. The
// exit routine (startup.h) closes whatever is still on it.
#ifndef KELVOS_FILER_OPEN_LIST_H_
#define KELVOS_FILER_OPEN_LIST_H_

#include "filer/filer_file.h"

namespace filer {

struct OpenListNode {
  OpenListNode* next;
  FilerFile* file;
};

// Appends the database; false (nothing changed) when there is no memory for
// the node.
bool OpenListAdd(FilerFile* f);
// True when f is on the list. Compares pointers only, so a stale or foreign
// pointer is never followed.
bool OpenListContains(const FilerFile* f);
// Takes f off the list (nothing when it is not on it).
void OpenListRemove(const FilerFile* f);
// The first node, nullptr when the list is empty.
OpenListNode* OpenListHead();
// Forgets every node without touching the databases (start-up).
void OpenListReset();

// Closes a database that has network state; installed by the shared-database
// layer. The exit routine closes the others with filer_close_file.
using NetCloseProc = void (*)(FilerFile** file);
extern NetCloseProc net_close_proc;

}  // namespace filer

#endif  // KELVOS_FILER_OPEN_LIST_H_
