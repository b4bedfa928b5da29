/*
 * Singly linked lists of pointer-sized values whose elements live in a storage area (or, with
 * the area 1, in the plain heap), each element with an optional block of attribute bytes.
 *
 * Defaults for this header: list arguments are non-NULL unless a function says otherwise.
 * Updates run inside the fault manager's inhibit bracket, so an interrupt never sees a
 * half-linked list; reads are not bracketed.  A list belongs to one thread.  Allocation
 * failure prints "Unable to allocate storage" and panics: no operation returns NULL for it.
 */
#ifndef KS_LIST_H
#define KS_LIST_H

#include <stddef.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* An element: the next element, the value, then the list's attribute bytes. */
typedef struct list_elem {
  struct list_elem *next;
  void *value;
} list_elem_t;

/* The list header, allocated in the list's area; empty when first and last are NULL. */
typedef struct list_hdr {
  list_elem_t *first;
  list_elem_t *last;
  stg_area_t area;       /* 1: the plain heap */
  size_t attr_size;      /* attribute bytes of every element */
} list_hdr_t;

/* The message table of the list module (catalogue "ks_lib", set 7). */
QL_API const imsg_msg_table_t *_list_ks_msg_table_adr(void);

/* Creates an empty list in `area` whose elements carry `attr_size` attribute bytes. */
QL_API list_hdr_t *list_create(stg_area_t area, size_t attr_size);
/* Appends `value`; the attribute bytes are left as the area filled them.  Returns the element. */
QL_API list_elem_t *list_append(list_hdr_t *list, void *value);
/* Links `value` after `after`, or at the front when `after` is NULL.  Returns the element. */
QL_API list_elem_t *list_insert(list_hdr_t *list, list_elem_t *after, void *value);
/* Unlinks `element`, which must be in the list; a heap list frees it. */
QL_API void list_remove(list_hdr_t *list, list_elem_t *element);
/*
 * Appends to `dst` a copy of every element of `src` in order: its value and the first
 * min(dst, src) attribute bytes.
 */
QL_API void list_concat(list_hdr_t *dst, list_hdr_t *src);
/*
 * The element after `element` (the first when `element` is NULL) with its value in *value;
 * NULL and a NULL value at the end.
 */
QL_API list_elem_t *list_next(list_hdr_t *list, list_elem_t *element, void **value);
/* The last element's value in *value, NULL when the list is empty. */
QL_API void list_final(list_hdr_t *list, void **value);
/* 1 for a NULL list or one without elements, else 0. */
QL_API int list_is_empty(list_hdr_t *list);
/* The number of elements; 0 for a NULL list. */
QL_API size_t list_length(list_hdr_t *list);
QL_API void *list_get_data(list_hdr_t *list, list_elem_t *element);
QL_API void list_set_data(list_hdr_t *list, list_elem_t *element, void *value);
/* The element's attribute bytes; *size receives the list's attribute size. */
QL_API void *list_get_attrs(list_hdr_t *list, list_elem_t *element, size_t *size);
/*
 * Copies `len` bytes into the element's attribute bytes.  A `len` above the list's attribute
 * size prints "Attempt to store %d attribute bytes in list providing %d bytes." and panics.
 */
QL_API void list_set_attrs(list_hdr_t *list, list_elem_t *element, size_t len,
                           const void *bytes);
/* A heap list frees every element and the header; a list in an area is left to the area. */
QL_API void list_destroy(list_hdr_t *list);

QL_END_DECLS

#endif
