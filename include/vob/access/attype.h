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

#include "ks/imsg.h"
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

/* The message table of "vob/attype". */
QL_API const imsg_msg_table_t *_attype_vob_msg_table_adr(void);

/* 1 when the two value informations are equal (value type, default, both bounds with their
 * flags, the enumeration in order; two absent values are equal), else 0. */
QL_API int attype_cmp_info(const vob_attype_vinfo_t *vinfo1, const vob_attype_vinfo_t *vinfo2);
/* Value information from texts, its values allocated in `area`: the value type's name (NULL
 * for string; "Unrecognized value type"), the default, the bounds with their strict flags (a
 * flag counts only with its bound's text; a string or opaque type refuses bounds with "Range
 * not allowed for value type %s.") and the enumeration.  Whether the default lies in the range
 * or the enumeration, and whether bounds and an enumeration come together, is left to
 * storing.  After a failure a heap record has been released. */
QL_API tbs_status_t attype_strs_to_vinfo(const char *vtype, const char *dflt, const char *lower,
                                         int lower_strict, const char *upper, int upper_strict,
                                         const char *const *enums, int32_t enum_count,
                                         stg_area_t area, vob_attype_vinfo_t *vinfo);
/* As attype_next_objs, restricted to attributes whose value equals `value`; `scope_flag` goes
 * to the database as it is. */
QL_API tbs_status_t attype_val_next_objs(vobh_t vobh, tbs_dbid_t attype, const vob_value_t *value,
                                         tbs_dbid_t scope, int scope_flag, ob_cursor_t **cursor,
                                         int32_t maximum, tbs_dbid_t *objs, int32_t *count);
/* The next batch of the types whose required attribute types include the type (the cursor
 * protocol of attype_next_objs). */
QL_API tbs_status_t attype_next_types(vobh_t vobh, tbs_dbid_t attype, ob_cursor_t **cursor,
                                      int32_t maximum, tbs_dbid_t *types, int32_t *count);
/* *exist 1 when an attribute of the type exists anywhere, else 0. */
QL_API tbs_status_t attype_attrs_exist(vobh_t vobh, tbs_dbid_t attype, int *exist);
/* The attribute type "FeatureLevel": well-known object 70, else by name (1002 when there is
 * none).  Opens no transaction and leaves the caller's as it is. */
QL_API tbs_status_t attype_lookup_feature_level_attype(vobh_t vobh, tbs_dbid_t *attype);

/* --- Writes: each its own write transaction (nested in the caller's), replaying a received
 * operation-log entry when one is given in place of the arguments. --- */

/* Replaces the stored value information, occurs and mastership kind.  Bounds together with
 * an enumeration are invalid input (1072); bounds that exclude each other, a default outside
 * the range or the enumeration print the value layer's message (1001). */
QL_API tbs_status_t attype_set_info(vobh_t vobh, const vob_attype_vinfo_t *vinfo,
                                    tbs_dbid_t attype, vob_occurs_t occurs,
                                    vob_master_kind_t master_kind);
/* Creating an attribute type and redefining one; `ignored` is not read.  Globalness 1 needs
 * feature level 1 (1043); 2 makes an ordinary type; 3 leaves a redefined type's as it is.  The
 * redefinition refuses a change of value type while attributes of the type exist or the
 * replicated type is shared (1035), a stricter occurs while attributes exist and a change of
 * occurs of a replicated shared type (1001).  The out dbid is 0 after a failure. */
QL_API tbs_status_t attype_create(vobh_t vobh, const char *name, vob_occurs_t occurs,
                                  int32_t globalness, int ignored, vob_master_kind_t master_kind,
                                  const vob_attype_vinfo_t *vinfo, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry, int loggable, tbs_dbid_t *attype);
QL_API tbs_status_t attype_redefine(vobh_t vobh, tbs_dbid_t attype, vob_occurs_t occurs,
                                    int32_t globalness, vob_master_kind_t master_kind,
                                    const vob_attype_vinfo_t *vinfo, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry, int remote_rule);
/* Whether attype_redefine with these arguments would be refused, read only (every refusal
 * 1001; shared to unshared refused too). */
QL_API tbs_status_t attype_redefine_check(vobh_t vobh, tbs_dbid_t attype, vob_occurs_t occurs,
                                          int32_t globalness, vob_master_kind_t master_kind,
                                          const vob_attype_vinfo_t *vinfo, int remote_rule);
/* Removes every attribute of the type, 32 objects a committed write transaction; with
 * `log_whole` a replicated VOB logs the removal as one entry. */
QL_API tbs_status_t attype_delete_attrs(vobh_t vobh, tbs_dbid_t attype,
                                        const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry, int log_each, int log_whole);
/* Deletes the type: its attributes first with `remove_all` (a replicated VOB refuses without
 * it), refused while attributes remain, while a trigger type restricts to it, or while another
 * type requires it (a replayed deletion takes it off those lists instead). */
QL_API tbs_status_t attype_delete(vobh_t vobh, tbs_dbid_t attype, int remove_all,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                  int remote_rule);
/* The predefined attribute types of a VOB going from feature level `current` (-1 while it is
 * being created) to `level`: "HlinkFromText" and "HlinkToText" (well-known 11, 12), and
 * "PromotionLevel" (77) in a new process VOB; none is logged. */
QL_API tbs_status_t attype_define_default(vobh_t vobh, int32_t current, int32_t level,
                                          const vob_event_info_t *event);

QL_END_DECLS

#endif
