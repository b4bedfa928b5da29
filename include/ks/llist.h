/*
 * Intrusive doubly linked rings with a sentinel: the elements are embedded in the caller's own
 * records and nothing is allocated.
 *
 * Defaults for this header: arguments are non-NULL; a ring belongs to one thread (or is guarded
 * by its owner).  A sentinel whose next and prev are both NULL is an empty ring that was never
 * used; the first insertion makes it point to itself.
 */
#ifndef KS_LLIST_H
#define KS_LLIST_H

#include "ql/export.h"

QL_BEGIN_DECLS

/* A ring element or sentinel, embedded in the caller's record. */
typedef struct llist_d {
  struct llist_d *next;
  struct llist_d *prev;
  void *value;
} llist_d_t;

/* Comparison of llist_d_insert: negative, 0 or positive as `value` sorts before `other`. */
typedef int (*llist_d_compare_t)(void *value, void *other);

/* Insertion modes of llist_d_insert besides a comparison function. */
#define LLIST_D_AT_END ((llist_d_compare_t)0)
#define LLIST_D_AT_FRONT ((llist_d_compare_t)1)

/*
 * Sets the element's value and links it: LLIST_D_AT_END before the sentinel, LLIST_D_AT_FRONT
 * after it, otherwise before the first element for which mode(value, its value) is 0 or less
 * (at the end when there is none), so that a new element goes before elements equal to it.
 */
QL_API void llist_d_insert(llist_d_t *sentinel, void *value, llist_d_t *element,
                           llist_d_compare_t mode);
/* Sets the element's value and links it just before `before`. */
QL_API void llist_d_insert_before(llist_d_t *sentinel, void *value, llist_d_t *element,
                                  llist_d_t *before);
/*
 * Unlinks a linked element (an assertion failure otherwise), clears its next, prev and value,
 * and returns the value.
 */
QL_API void *llist_d_remove(llist_d_t *element);
/* Removes every element, as llist_d_remove, until the ring is empty. */
QL_API void llist_d_remove_list(llist_d_t *sentinel);

QL_END_DECLS

#endif
