/*
 * Activity types as the object layer reads them: the record of naming rule, name template,
 * sequence number and process definition.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACTIVITY_ACTYPE_H
#define VOB_ACTIVITY_ACTYPE_H

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "ks/imsg.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* The record of activity type `type`.  With a storage area its two texts are copies in the
 * area; with STG_AREA_HEAP they are the database client's, released by actype_free_info.
 * Every argument is required (1072). */
QL_API tbs_status_t actype_get_info(vobh_t vobh, tbs_dbid_t type, stg_area_t area,
                                    vob_actype_info_t *info);
/* Releases a record read with STG_AREA_HEAP. */
QL_API tbs_status_t actype_free_info(vobh_t vobh, vob_actype_info_t *info);

/* The next batch of at most `maximum` objects (activities) of `type` into `objs`; a NULL
 * cursor on return ends the walk (ob_cursor_close drops it early). */
QL_API tbs_status_t actype_next_objs(vobh_t vobh, tbs_dbid_t type, ob_cursor_t **cursor,
                                     int32_t maximum, tbs_dbid_t *objs, int32_t *count);
/* The process definition of `type`, searched up its supertypes: the type that names one (into
 * *defining when not NULL), its process element (0: none anywhere, status 0) and its version
 * selector (`size` bytes; too small: "String buffer too small.\n" and 1084). */
QL_API tbs_status_t actype_find_procdef(vobh_t vobh, tbs_dbid_t type, tbs_dbid_t *defining,
                                        tbs_dbid_t *element, size_t size, char *selector);
/* The version the process definition of `type` names, 0 when none is named; a selector that
 * resolves to no version: a message naming the type (and the type it inherits from) and
 * 1001. */
QL_API tbs_status_t actype_find_procdef_ver(vobh_t vobh, tbs_dbid_t type, tbs_dbid_t *version);

/* Creates activity type `name` (a logged write).  Fresh: `name` not empty, a supertype unless
 * `root`, a selector exactly when a process element is given; an empty format stores
 * "%n%Nd".  Replay: the handle, the received entry (kind 150 from feature level 2, or 92) and
 * the out pointer only.  *type is the new type, 0 on failure. */
QL_API tbs_status_t actype_create(vobh_t vobh, const char *name, int root, tbs_dbid_t supertype,
                                  vob_master_kind_t master_kind, vob_namegen_rule_t rule,
                                  const char *format, tbs_dbid_t element, const char *selector,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                  tbs_dbid_t *type);
/* Redefines `type` (a logged write, kind 95); the counter of its record stays. */
QL_API tbs_status_t actype_redefine(vobh_t vobh, tbs_dbid_t type, tbs_dbid_t supertype,
                                    vob_master_kind_t master_kind, vob_namegen_rule_t rule,
                                    const char *format, tbs_dbid_t element, const char *selector,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry);
/* Deletes `type`, first its activities when `with_activities`; never in a replicated VOB. */
QL_API tbs_status_t actype_delete(vobh_t vobh, tbs_dbid_t type, int with_activities,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry);
/* Deletes the activities of `type` in batches of 32, each in a write of its own. */
QL_API tbs_status_t actype_delete_activities(vobh_t vobh, tbs_dbid_t type,
                                             const vob_event_info_t *event);

/* Catalogue "vob_lib", subsystem "vob/actype", set 55, 25 texts by 0-based index.  The record
 * lives for the life of the process. */
QL_API const imsg_msg_table_t *_actype_vob_msg_table_adr(void);

/* The predefined objects of the process layer, from `current` (-1 while the VOB is created) to
 * `level`: the root activity of a process VOB, the root activity and component folder of the
 * lightweight and of the older project model, the predefined activity types and the root
 * folder. */
QL_API tbs_status_t act_define_default(vobh_t vobh, int32_t current, int32_t level,
                                       const vob_event_info_t *event);
QL_API tbs_status_t act_qsm_define_default(vobh_t vobh, int32_t current, int32_t level,
                                           const vob_event_info_t *event);
QL_API tbs_status_t act_legacy_define_default(vobh_t vobh, int32_t current, int32_t level,
                                              const vob_event_info_t *event);
QL_API tbs_status_t actype_define_default(vobh_t vobh, int32_t current, int32_t level,
                                          const vob_event_info_t *event);
QL_API tbs_status_t sfm_folder_define_default(vobh_t vobh, int32_t current, int32_t level,
                                              const vob_event_info_t *event);
/* Locks the predefined qsm-root activity type (well-known object 58). */
QL_API tbs_status_t actype_lock_default(vobh_t vobh, const vob_event_info_t *event);

QL_END_DECLS

#endif
