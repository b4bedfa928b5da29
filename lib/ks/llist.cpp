// Intrusive doubly linked rings with a sentinel.
#include "ks/llist.h"

#include "ks/pfm.h"

namespace {

// A sentinel that was never used (both links NULL) becomes an empty ring pointing to itself.
void open_ring(llist_d_t *sentinel) {
  if (sentinel->next == nullptr && sentinel->prev == nullptr) {
    sentinel->next = sentinel;
    sentinel->prev = sentinel;
  }
}

// Since the ring closes at the sentinel, linking before it appends at the end. The old
// before->prev must be used before the last line overwrites it.
void link_before(llist_d_t *element, llist_d_t *before) {
  element->next = before;
  element->prev = before->prev;
  before->prev->next = element;
  before->prev = element;
}

}  // namespace

void llist_d_insert(llist_d_t *sentinel, void *value, llist_d_t *element,
                    llist_d_compare_t mode) {
  open_ring(sentinel);
  element->value = value;
  if (mode == LLIST_D_AT_END) {
    link_before(element, sentinel);
  } else if (mode == LLIST_D_AT_FRONT) {
    link_before(element, sentinel->next);
  } else {
    // Expects a ring already in order and stops at the first element not smaller than the value,
    // so a new 5 in 3, 5, 7 goes ahead of the old 5.
    llist_d_t *e = sentinel->next;
    while (e != sentinel && mode(value, e->value) > 0) e = e->next;
    link_before(element, e);
  }
}

void llist_d_insert_before(llist_d_t *sentinel, void *value, llist_d_t *element,
                           llist_d_t *before) {
  open_ring(sentinel);
  element->value = value;
  link_before(element, before);
}

// Needs no sentinel, as the neighbours are reached through the element. Its storage stays with the
// caller, and null links mark it as outside a ring.
void *llist_d_remove(llist_d_t *elem) {
  PFM_ASSERT(elem->next != NULL && elem->prev != NULL);
  elem->prev->next = elem->next;
  elem->next->prev = elem->prev;
  void *value = elem->value;
  elem->next = nullptr;
  elem->prev = nullptr;
  elem->value = nullptr;
  return value;
}

void llist_d_remove_list(llist_d_t *sentinel) {
  while (sentinel->next != nullptr && sentinel->next != sentinel) llist_d_remove(sentinel->next);
}
