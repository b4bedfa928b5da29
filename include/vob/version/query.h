/*
 * Queries over one element's versions: parsing a query text, evaluating the parsed query on an
 * element, and splitting a pathname before its last component (which may be a query in
 * braces holding separators).
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread; one parse
 * at a time in a process.
 */
#ifndef VOB_VERSION_QUERY_H
#define VOB_VERSION_QUERY_H

#include <stddef.h>
#include <stdint.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* A parsed query; it lives in its own memory area until query_free. */
typedef struct query_s query_t;

/* Splits `pname` before its last separator outside double quotes and braces ("^" escapes the
 * next character): the text before the last run of separators into `prefix`, the text after
 * the last separator into `leaf`.  A part that does not fit its buffer is TBS_ST_ENAMETOOLONG
 * (1084). */
QL_API tbs_status_t query_strip_query(const char *pname, size_t prefix_size, char *prefix,
                                      size_t leaf_size, char *leaf);
/* Parses the query text; *query is set only on success (TBS_ST_ERROR for an invalid query). */
QL_API tbs_status_t query_parse(const char *text, query_t **query);
/* The objects of kind `kind` of the element that the query selects within `obj` (0, a branch
 * or a version), at most `max` (-1: all); *objs (NULL when none) is allocated in `area`. */
QL_API tbs_status_t query_eval(const query_t *query, vobh_t vobh, tbs_dbid_t element,
                               tbs_dbid_t obj, vob_query_kind_t kind, int32_t max,
                               stg_area_t area, tbs_dbid_t **objs, int32_t *count);
/* Frees a parsed query and clears *query; a NULL `query` is TBS_ST_ERROR. */
QL_API tbs_status_t query_free(query_t **query);

QL_END_DECLS

#endif
