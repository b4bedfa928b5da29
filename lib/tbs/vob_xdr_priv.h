// Helpers shared by the filters of the configuration records and the VOB data-model records:
// element adapters for the stub run-time's arrays, counted arrays whose count travels twice,
// optional elements, enumerations and byte blocks of a length carried twice.
#ifndef TBS_VOB_XDR_PRIV_H
#define TBS_VOB_XDR_PRIV_H

#include <stdint.h>

#include <rpc/rpc.h>

#include "stubrt/ez_xdr.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_xdr.h"

// Hidden by the library's default visibility.
namespace tbs_xdr {

// A typed filter as the stub run-time's element filter, without casting function pointers.
template <class T, int (*F)(XDR *, T *, ez_xdr_context_t)>
int elem(XDR *xdrs, void *object, ez_xdr_context_t context) {
  return F(xdrs, static_cast<T *>(object), context);
}

// Element filters of dbids and oids.
inline int dbid_elem(XDR *xdrs, tbs_dbid_t *value, ez_xdr_context_t) {
  return xdr_u_int(xdrs, value);
}
inline int oid_elem(XDR *xdrs, tbs_oid_t *value, ez_xdr_context_t context) {
  return xdr_tbs_oid_t(xdrs, value, context);
}

// A string of no maximum (length -1 for a null string) as an array element.
int string_elem(XDR *xdrs, void *object, ez_xdr_context_t context);

// A string of no maximum.
inline bool text(XDR *xdrs, char **string) { return xdr_ez_wrapstring8(xdrs, string) != 0; }

// The field forms of the records.
inline bool dbid(XDR *xdrs, tbs_dbid_t *value) { return xdr_u_int(xdrs, value) != 0; }
inline bool oid(XDR *xdrs, tbs_oid_t *value, ez_xdr_context_t context) {
  return xdr_tbs_oid_t(xdrs, value, context) != 0;
}
inline bool uuid(XDR *xdrs, tbs_uuid_t *value, ez_xdr_context_t context) {
  return xdr_tbs_uuid_t(xdrs, value, context) != 0;
}
inline bool boolean(XDR *xdrs, tbs_boolean_t *value) { return xdr_int(xdrs, value) != 0; }
inline bool time32(XDR *xdrs, time_t *value) { return xdr_time_t(xdrs, value) != 0; }
// Seconds, then millionths of a second, as two XDR longs.
inline bool time_val(XDR *xdrs, tbs_timeval_t *value) {
  return xdr_int(xdrs, &value->tv_sec) && xdr_int(xdrs, &value->tv_usec);
}
inline bool mtype(XDR *xdrs, vob_mtype_t *value) { return xdr_vob_mtype_t(xdrs, value) != 0; }

// An enumeration of the object layer's vocabulary, held as a signed 32-bit word.
inline bool enumeration(XDR *xdrs, int32_t *value) {
  static_assert(sizeof(enum_t) == sizeof(int32_t));
  return xdr_enum(xdrs, reinterpret_cast<enum_t *>(value)) != 0;
}

// The elements of a counted array whose count field has already travelled: xdr_ez_array with
// that count as the maximum, so the count travels again.  The record keeps its count field:
// a second count that differs from it fails decoding, since the record would otherwise claim
// elements that were never allocated.  Encoding a positive count without elements fails.
bool array_body(XDR *xdrs, char **array, uint32_t count, uint32_t size,
                ez_xdrproc_t filter, ez_xdr_context_t context);

// The count field (XDR unsigned int) and then the elements.
bool counted_u(XDR *xdrs, char **array, uint32_t *count, uint32_t size,
               ez_xdrproc_t filter, ez_xdr_context_t context);
// The count field (XDR int; a negative count fails) and then the elements.
bool counted_i(XDR *xdrs, char **array, int32_t *count, uint32_t size,
               ez_xdrproc_t filter, ez_xdr_context_t context);

template <class T, int (*F)(XDR *, T *, ez_xdr_context_t)>
bool array_u(XDR *xdrs, T **array, uint32_t *count, ez_xdr_context_t context) {
  return counted_u(xdrs, reinterpret_cast<char **>(array), count, sizeof(T), elem<T, F>,
                   context);
}

template <class T, int (*F)(XDR *, T *, ez_xdr_context_t)>
bool array_i(XDR *xdrs, T **array, int32_t *count, ez_xdr_context_t context) {
  return counted_i(xdrs, reinterpret_cast<char **>(array), count, sizeof(T), elem<T, F>,
                   context);
}

inline bool strings_u(XDR *xdrs, char ***array, uint32_t *count, ez_xdr_context_t context) {
  return counted_u(xdrs, reinterpret_cast<char **>(array), count, sizeof(char *), string_elem,
                   context);
}

inline bool strings_i(XDR *xdrs, char ***array, int32_t *count, ez_xdr_context_t context) {
  return counted_i(xdrs, reinterpret_cast<char **>(array), count, sizeof(char *), string_elem,
                   context);
}

// An optional element: a boolean, then the element when present.
template <class T, int (*F)(XDR *, T *, ez_xdr_context_t)>
bool optional(XDR *xdrs, T **element, ez_xdr_context_t context) {
  return xdr_ez_pointer(xdrs, reinterpret_cast<char **>(element), sizeof(T), elem<T, F>,
                        context) != 0;
}

// XDR bytes whose length field has already travelled: the length again (it must equal the
// field when decoding), the bytes and their padding.  Decoding into a NULL pointer allocates
// (calloc) only once the stream is known to hold the bytes, or, on a stream that cannot tell,
// grows 1 MiB at a time as they arrive; freeing releases them (free) and sets NULL.
bool bytes_body(XDR *xdrs, char **bytes, uint32_t length);

}  // namespace tbs_xdr

#endif
