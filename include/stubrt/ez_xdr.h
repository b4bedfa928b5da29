/*
 * The XDR filters of generated stubs: the RPC library's string, pointer, reference, array and
 * vector filters with a context word handed on to every element filter, strings whose length
 * -1 stands for a null string, and strings of 16-bit and 32-bit units.
 *
 * Defaults for this header: every filter returns 1 (or nonzero) on success and 0 on failure.
 * Memory a filter allocates while decoding is zero-filled heap memory (calloc); the free
 * direction releases it with free(), and encoding never releases what the caller supplied.
 * When a filter fails part way, what it decoded stays allocated and a later call in the free
 * direction (xdr_ez_free) releases it.  Lengths and counts from the wire are checked before
 * anything is allocated: on a memory stream against the bytes left (4 bytes per element or
 * 16/32-bit unit, the bytes of an 8-bit string), on other streams the memory grows at most
 * 1 MiB ahead of the elements read; a forged length or count fails the filter and leaves
 * nothing allocated for it.  Allocation failures write "<filter>: out of memory\n" to standard
 * error.  Filters may be called from any thread on streams of their own.
 */
#ifndef STUBRT_EZ_XDR_H
#define STUBRT_EZ_XDR_H

#include <stdint.h>

#include <rpc/rpc.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* The context word: never looked at here, passed unchanged as the third argument of every
 * element filter; top-level calls pass 0. */
typedef int32_t ez_xdr_context_t;

/* An element filter: (stream, object, context) -> nonzero on success.  The string filters have
 * this form too, with their maximum length in the third argument. */
typedef int (*ez_xdrproc_t)(XDR *xdrs, void *object, ez_xdr_context_t context);

/* --- Strings: a signed 32-bit length L (-1: null string), then the units --- */

/*
 * An 8-bit string: L, then L bytes padded to a multiple of 4; no terminator travels.
 * `maximum` is the longest length allowed, -1 for none; a longer string fails in every
 * direction, the free direction included (the string then stays allocated).  Decoding into a
 * NULL pointer allocates length + 1 bytes; decoding into a buffer of the caller's needs a
 * maximum (the buffer holds maximum + 1 bytes) and fails with -1.  The decoded text ends in a 0.
 */
QL_API int xdr_ez_string8(XDR *xdrs, char **string, int32_t maximum);
/* xdr_ez_string8 with no maximum; 1 or 0. */
QL_API int xdr_ez_wrapstring8(XDR *xdrs, char **string);
/* 16-bit units: L, then one 4-byte signed integer per unit (sign-extended on encoding, cut to
 * 16 bits on decoding).  As xdr_ez_string8 otherwise, the maximum in units. */
QL_API int xdr_ez_string16(XDR *xdrs, uint16_t **string, int32_t maximum);
QL_API int xdr_ez_wrapstring16(XDR *xdrs, uint16_t **string);
/* 32-bit units: L, then one 4-byte integer per unit. */
QL_API int xdr_ez_string32(XDR *xdrs, uint32_t **string, int32_t maximum);
QL_API int xdr_ez_wrapstring32(XDR *xdrs, uint32_t **string);

/* --- References and optional elements --- */

/*
 * The element *element of `size` bytes alone on the wire.  Decoding into a NULL pointer
 * allocates the element; the free direction releases it and sets the pointer to NULL (nothing
 * to do for NULL).  Encoding needs an element.
 */
QL_API int xdr_ez_reference(XDR *xdrs, char **element, uint32_t size, ez_xdrproc_t filter,
                            ez_xdr_context_t context);
/*
 * An optional element: a 4-byte boolean, then the element when present (as xdr_ez_reference).
 * Decoding an absent element sets the pointer to NULL without releasing what it pointed to:
 * a caller that decodes into a filled record frees it first.
 */
QL_API int xdr_ez_pointer(XDR *xdrs, char **element, uint32_t size, ez_xdrproc_t filter,
                          ez_xdr_context_t context);
/* A pointer cell that always exists, coded as xdr_ez_pointer of the cell.  Decoding into a
 * NULL *cell allocates the cell; the free direction releases it and sets *cell to NULL;
 * encoding a NULL *cell fails. */
QL_API int xdr_ez_preference(XDR *xdrs, char ***cell, uint32_t size, ez_xdrproc_t filter,
                             ez_xdr_context_t context);
/* An optional pointer cell: a boolean for the cell, then xdr_ez_preference when present. */
QL_API int xdr_ez_ppointer(XDR *xdrs, char ***cell, uint32_t size, ez_xdrproc_t filter,
                           ez_xdr_context_t context);

/* --- Arrays and vectors --- */

/*
 * A counted array: the unsigned 32-bit count *count, then the elements of `size` bytes each.
 * A count over `maximum` fails, except in the free direction.  Decoding a count of 0 into a
 * NULL array leaves it NULL; a positive count into a NULL array allocates the elements.  The
 * free direction releases the array and sets the pointer to NULL.
 */
QL_API int xdr_ez_array(XDR *xdrs, char **array, uint32_t *count, uint32_t maximum,
                        uint32_t size, ez_xdrproc_t filter, ez_xdr_context_t context);
/* `number` elements at `first`, no count; allocates and releases nothing. */
QL_API int xdr_ez_vector(XDR *xdrs, char *first, uint32_t number, uint32_t size,
                         ez_xdrproc_t filter, ez_xdr_context_t context);
/* An optional cell holding an array pointer: a boolean for the cell, then the array as
 * xdr_ez_array when present.  The free direction releases the array and the cell. */
QL_API int xdr_ez_p2array(XDR *xdrs, char ***cell, uint32_t *count, uint32_t maximum,
                          uint32_t size, ez_xdrproc_t filter, ez_xdr_context_t context);
/* A counted array of element pointers, each coded as xdr_ez_pointer. */
QL_API int xdr_ez_parray(XDR *xdrs, char ***array, uint32_t *count, uint32_t maximum,
                         uint32_t size, ez_xdrproc_t filter, ez_xdr_context_t context);
/* `number` element pointers at `first`, each coded as xdr_ez_pointer; the free direction
 * releases the elements and leaves the slots as they are. */
QL_API int xdr_ez_pvector(XDR *xdrs, char **first, uint32_t number, uint32_t size,
                          ez_xdrproc_t filter, ez_xdr_context_t context);

/* --- Releasing --- */

/* Runs `filter` once on `object` in the free direction; returns its result. */
QL_API int xdr_ez_free(void *object, ez_xdrproc_t filter, ez_xdr_context_t context);

QL_END_DECLS

#ifdef __cplusplus
/* C++ callers with filters of their own record types.  Calling a filter through a pointer of
 * another function type is undefined, so a record filter is never cast to ez_xdrproc_t:
 * ez_xdr_proc<filter> is a routine of that very type which calls the filter through its own,
 * and xdr_ez_free takes the filter as it is. */
namespace ez_xdr_detail {
template <typename T, typename R>
inline int call(R (*filter)(XDR *, T *, ez_xdr_context_t), XDR *xdrs, void *object,
                ez_xdr_context_t context) {
  return filter(xdrs, static_cast<T *>(object), context);
}
}  // namespace ez_xdr_detail

template <auto Filter>
int ez_xdr_proc(XDR *xdrs, void *object, ez_xdr_context_t context) {
  return ez_xdr_detail::call(Filter, xdrs, object, context);
}

template <typename T, typename R>
inline int xdr_ez_free(T *object, R (*filter)(XDR *, T *, ez_xdr_context_t),
                       ez_xdr_context_t context) {
  XDR xdrs{};
  xdrs.x_op = XDR_FREE;
  return filter(&xdrs, object, context);
}
#endif

#endif
