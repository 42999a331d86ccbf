/*
 * Keeps the open databases in a singly linked list that owns its nodes but not the databases they
 * point to.
 */
#include "filer/open_list.h"

#include "filer/memory.h"

namespace filer {

namespace {

OpenListNode* head = nullptr;

}  // namespace

NetCloseProc net_close_proc = nullptr;

bool OpenListAdd(FilerFile* f) {
  OpenListNode* node = NewBlock<OpenListNode>();
  if (node == nullptr) return false;
  node->next = nullptr;
  node->file = f;
  // Walking the links instead of the nodes makes the empty list an ordinary case: link is then
  // &head itself.
  OpenListNode** link = &head;
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  return true;
}

bool OpenListContains(const FilerFile* f) {
  if (f == nullptr) return false;
  for (OpenListNode* n = head; n != nullptr; n = n->next) {
    if (n->file == f) return true;
  }
  return false;
}

void OpenListRemove(const FilerFile* f) {
  // Unlinks the first match only; a database added twice stays listed once.
  for (OpenListNode** link = &head; *link != nullptr; link = &(*link)->next) {
    if ((*link)->file == f) {
      OpenListNode* node = *link;
      *link = node->next;
      FreeBlock(node);
      return;
    }
  }
}

OpenListNode* OpenListHead() { return head; }

void OpenListReset() { head = nullptr; }

}  // namespace filer
