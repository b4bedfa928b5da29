/*
 * Attribute types: what kind of value an attribute type takes, its value information (default,
 * bounds or enumeration), the check of a value against it, and the objects that carry an
 * attribute of the type.
 *
 * The value information record (vob_attype_vinfo_t, tbs/vob_xdr_event.h) carries strictness in
 * its two bound flags whatever their field names say: lower_inclusive 1 means a value must be
 * greater than the lower bound ("> %s"), 0 greater or equal; upper_inclusive 1 less than the
 * upper bound ("< %s"), 0 less or equal.  The operation-log payloads read them the same way.
 *
 * Defaults for this header: calls return a tbs status; refusals print their message (the
 * value layer's, "vob/val") and give TBS_ST_ERROR (1001).  While "vob/attype" traces at level
 * 1 a type dbid of 0 or of an object that is not an attribute type (meta-type 15) is refused
 * with an internal error and 1001.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_ATTYPE_H
#define VOB_ACCESS_ATTYPE_H

#include <stdint.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/vob_xdr_repl.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The value type of the attribute type's values. */
QL_API tbs_status_t attype_get_vtype(vobh_t vobh, tbs_dbid_t attype, vob_vtype_t *vtype);
/* The type's value information, its values allocated in `area` (STG_AREA_HEAP: single heap
 * blocks that attype_free_vinfo releases).  *vinfo starts zeroed; after a failure a heap
 * record has been released. */
QL_API tbs_status_t attype_get_info(vobh_t vobh, tbs_dbid_t attype, stg_area_t area,
                                    vob_attype_vinfo_t *vinfo);
/* Releases the default, the bounds and the enumeration of a record built on the heap and
 * clears the pointers; a value of an unknown value type stops it (internal error, 1001). */
QL_API tbs_status_t attype_free_vinfo(vob_attype_vinfo_t *vinfo);
/* 0 when the type allows `value`: within its bounds ("Value ... is not in range"), among its
 * enumeration ("... is not a legal enumerated value").  A value of another value type than the
 * type's is invalid input (internal error, 1001), with or without bounds. */
QL_API tbs_status_t attype_check_value(vobh_t vobh, tbs_dbid_t attype, const vob_value_t *value);
/* The next batch of the objects that carry an attribute of the type, within the element or
 * branch `scope` when it is not 0 (cursor protocol of ob_d.h: the record freed and *cursor
 * NULL once the database's cursor is exhausted; ob_cursor_close ends it early). */
QL_API tbs_status_t attype_next_objs(vobh_t vobh, tbs_dbid_t attype, tbs_dbid_t scope,
                                     ob_cursor_t **cursor, int32_t maximum, tbs_dbid_t *objs,
                                     int32_t *count);

/* 1 when the two value informations are equal, else 0. */
QL_API int attype_cmp_info(const vob_attype_vinfo_t *vinfo1, const vob_attype_vinfo_t *vinfo2);

/* Creating an attribute type and redefining one; `ignored` is not read. */
QL_API tbs_status_t attype_create(vobh_t vobh, const char *name, vob_occurs_t occurs,
                                  int32_t globalness, int ignored, vob_master_kind_t master_kind,
                                  const vob_attype_vinfo_t *vinfo, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry, int loggable, tbs_dbid_t *attype);
QL_API tbs_status_t attype_redefine(vobh_t vobh, tbs_dbid_t attype, vob_occurs_t occurs,
                                    int32_t globalness, vob_master_kind_t master_kind,
                                    const vob_attype_vinfo_t *vinfo, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry, int remote_rule);

QL_END_DECLS

#endif
