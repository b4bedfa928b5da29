/*
 * Version maps: label types that select one version per element of a tree, stored as a base
 * map (its supertype the predefined "BACKSTOP") and incremental maps over it (their supertype
 * the base map).  The reads that the element and label modules need.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.  Each
 * read runs in a read transaction of its own, nested into the caller's, under the trace
 * facility "vob/vermap"; label types (meta-type 20) and elements are checked only while it
 * traces at level 1.  Threads: the bound thread.
 */
#ifndef VOB_VERSION_VERMAP_H
#define VOB_VERSION_VERMAP_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* *is_vermap 1 when the label type has a supertype (it is a version map), else 0. */
QL_API tbs_status_t vermap_is_vermap(vobh_t vobh, tbs_dbid_t lbtype, int *is_vermap);
/* The version map's supertype: its base map, "BACKSTOP" for a base map, 0 for an ordinary
 * label type. */
QL_API tbs_status_t vermap_get_info(vobh_t vobh, tbs_dbid_t lbtype, tbs_dbid_t *supertype);
/* The version the map selects for the element: the one it labels, else the one its base map
 * labels; 1002 with *version 0 when neither does. */
QL_API tbs_status_t vermap_lookup_ver(vobh_t vobh, tbs_dbid_t vermap, tbs_dbid_t element,
                                      tbs_dbid_t *version);
/* *ok 1 when no "BaselineLbtype" hyperlink arrives at the label type (it belongs to no
 * baseline), else 0. */
QL_API tbs_status_t vermap_ok_to_remove_lbtype(vobh_t vobh, tbs_dbid_t lbtype, int *ok);

QL_END_DECLS

#endif
