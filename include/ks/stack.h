/*
 * Stacks of (data, size) items built on a list (ks/list.h), in a storage area or, with the
 * area 1, in the plain heap.
 *
 * Defaults for this header: stack arguments are non-NULL; a stack belongs to one thread.  The
 * stack keeps the caller's data pointers, never the data they point to.
 */
#ifndef KS_STACK_H
#define KS_STACK_H

#include <stddef.h>

#include "ks/list.h"
#include "ks/stg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* The stack, allocated in its area. */
typedef struct stack_hdl {
  stg_area_t area;
  list_hdr_t *list;      /* one element per push, never shortened by a pop */
  list_elem_t *top;      /* the list element of the top item; NULL when empty */
  size_t item_size;      /* the size recorded by stack_push */
} stack_hdl_t;

/* Creates an empty stack whose stack_push items have `item_size` bytes; NULL when out of memory. */
QL_API stack_hdl_t *stack_create(stg_area_t area, size_t item_size);
/* Pushes (data, the stack's item size).  Returns 0, or 1 when memory is exhausted. */
QL_API int stack_push(stack_hdl_t *stack, void *data);
/* Pushes (data, size).  Returns 0, or 1 when memory is exhausted. */
QL_API int stack_varlen_push(stack_hdl_t *stack, void *data, size_t size);
/*
 * Pops the top item into *data and *size and returns 0; returns 1 with NULL and 0 when the
 * stack is empty.
 */
QL_API int stack_pop(stack_hdl_t *stack, void **data, size_t *size);
/* The number of items pushed since creation (a pop does not lower it). */
QL_API size_t stack_depth(stack_hdl_t *stack);
/*
 * Destroys the stack and sets *stack to NULL.  A heap stack frees everything it allocated; a
 * stack in an area is left to the area.
 */
QL_API void stack_destroy(stack_hdl_t **stack);

QL_END_DECLS

#endif
