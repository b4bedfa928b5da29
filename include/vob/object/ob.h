/*
 * The VOB as a whole: facts of the VOB object and of its database.  Its cursors are in
 * "vob/object/ob_d.h".
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OB_H
#define VOB_OBJECT_OB_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "brokd/rgy.h"
#include "ks/stg.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_mastership.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The number of meta-types at the VOB's feature level: 35 below 7, 43 at 7, 45 from 8.
 * TBS_ST_ERROR when the level cannot be read. */
QL_API tbs_status_t ob_get_num_mtypes(vobh_t vobh, int32_t *count);

/* The host name, storage pathname and uuid of a view the VOB knows; each output optional
 * (a buffer of size 0 is not written).  A text that does not fit is 1084. */
QL_API tbs_status_t ob_view_get_info(vobh_t vobh, tbs_dbid_t view, size_t host_size, char *host,
                                     size_t pname_size, char *pname, tbs_uuid_t *uuid);

/* --- Facts of the database --- */

QL_API tbs_status_t ob_get_gen_num(vobh_t vobh, uint32_t *gen_num);
/* The clock of the VOB's vob server; no transaction. */
QL_API tbs_status_t ob_get_time(vobh_t vobh, struct timeval *time);
/* The dbid of a view the VOB knows; TBS_ST_NOT_FOUND when it does not know it. */
QL_API tbs_status_t ob_view_uuid_to_view(vobh_t vobh, const tbs_uuid_t *view, tbs_dbid_t *dbid);
/* The next events after `order_key` (no cursor); below feature level 7 read in the legacy
 * form and converted (micro-seconds 0). */
QL_API tbs_status_t ob_what_changed(vobh_t vobh, int flag, vob_event_order_key_t order_key,
                                    int32_t batch, vob_event_long_info_t *events,
                                    int32_t *count);
/* The lock state: *inconsistent when the VOB object's lock and the two database areas'
 * locks disagree, *locked when they agree and the VOB object carries a lock.  With `report`
 * an inconsistent state prints the five warning lines. */
QL_API tbs_status_t ob_is_locked(vobh_t vobh, int report, int *inconsistent, int *locked);
/* *locked 1 when the VOB object carries a lock record, whoever it excepts. */
QL_API tbs_status_t ob_is_partially_locked(vobh_t vobh, int *locked);
/* 1 while the handle replays other replicas' operations; otherwise 1 when the VOB object's
 * flag 0x800000 is clear, 0 when it is set or cannot be read. */
QL_API int ob_remote_privileged_allowed(vobh_t vobh);
/* Flags of the VOB object; 0 when it cannot be read. */
QL_API int ob_atomic_checkin_enabled(vobh_t vobh);
QL_API int ob_srfm_enabled(vobh_t vobh);
QL_API tbs_status_t ob_is_mod_master_enabled(vobh_t vobh, int *enabled);
/* Read from feature level 7 only; below it 0 with the output as the caller set it. */
QL_API tbs_status_t ob_evil_twin_get_info(vobh_t vobh, vob_evil_twin_info_t *info);
QL_API tbs_status_t ob_get_min_client_flevel(vobh_t vobh, int32_t *level);
QL_API tbs_status_t ob_get_vob_owner_db(vobh_t vobh, credutl_sid_credentials_t *owner);
/* The two answers of the host's database server for the VOB's database directory, asked
 * outside the VOB's session. */
QL_API tbs_status_t ob_get_schema_version(vobh_t vobh, int32_t *schema_version,
                                          int32_t *second_version);
/* 5 for schema version 54, 8 for any other. */
QL_API tbs_status_t ob_get_max_feature_level(vobh_t vobh, int32_t *level);
/* Bytes the database directory uses without its "shadow" copy ("db.reformat" when there is
 * no database directory); 0 and TBS_ST_ERROR on any failure. */
QL_API tbs_status_t ob_get_db_size(vobh_t vobh, double *size);
/* Frees a lock record of the database client (no transaction needed). */
QL_API tbs_status_t ob_free_lock_info(vobh_t vobh, vob_lock_info_t *lock);

/* --- The VOB storage, through the vob server ---
 * `pname` must lie inside the storage directory: the storage pathname, then "\" or "/", then
 * the part that is sent (compared case-blind, "/" and "\" alike); another pathname gives
 * "Invalid input arguments" and TBS_ST_EINVAL. */
/* A directory (mode 0755, the VOB owner's); TBS_ST_EEXIST passes as 0 with `tolerate`. */
QL_API tbs_status_t ob_stg_mkdir(vobh_t vobh, const char *name, const char *pname,
                                 int tolerate);
QL_API tbs_status_t ob_stg_symlink(vobh_t vobh, const char *text, const char *pname);
/* TBS_ST_ERROR after the message when the server refuses. */
QL_API tbs_status_t ob_stg_rmdir(vobh_t vobh, const char *pname);
QL_API tbs_status_t ob_gen_oid(vobh_t vobh, tbs_oid_t *oid);

/* --- VOBs linked by hyperlinks of the VOB object ---
 * The lists are arrays of VOB handles in `area` (STG_AREA_HEAP: released with stg_free), never
 * holding the VOB itself nor any VOB twice.  A failure frees the list, sets it NULL. */
QL_API tbs_status_t ob_get_admin_vobs(vobh_t vobh, int recursive, stg_area_t area,
                                      int32_t *count, vobh_t **list);
QL_API tbs_status_t ob_get_client_vobs(vobh_t vobh, int recursive, stg_area_t area, int quiet,
                                       int32_t *count, vobh_t **list);
QL_API tbs_status_t ob_get_relocation_vobs(vobh_t vobh, int recursive, stg_area_t area,
                                           int32_t *count, vobh_t **list);
/* A growable list of VOB handles: room for `room`, in `area`; it grows to twice its room (or
 * the count plus one when that is more). */
typedef struct ob_vob_list {
  stg_area_t area;
  int32_t room;
  vobh_t *vobhs;
} ob_vob_list_t;
/* Walks one kind of link (0 administrative VOBs, 1 client VOBs, 2 relocation VOBs) from
 * `vobh`, appending each new far VOB to the list (*count entries) and, with `recursive`,
 * walking from it before the next. */
QL_API tbs_status_t ob_collect_linked_vobs(vobh_t vobh, int recursive, int kind, int quiet,
                                           int32_t *count, ob_vob_list_t *list);
/* The global definition of a type in its master replica, and every local copy of it in its
 * master replica, appended to the caller's lists of *count entries: *vobhs and *dbids are heap
 * blocks (stg_malloc, or NULL) that grow to hold each new copy, so the caller needs no bound on
 * the copies; it releases both with stg_free, after a failure too.  A block that cannot grow is
 * TBS_ST_ENOMEM, the lists as far as they got.  TBS_ST_NOT_FOUND for an ordinary type. */
QL_API tbs_status_t ob_get_global_hierarchy(vobh_t vobh, tbs_dbid_t type, vobh_t *def_vobh,
                                            tbs_dbid_t *def_dbid, int32_t *count,
                                            vobh_t **vobhs, tbs_dbid_t **dbids);

/* --- Policies (43) or role maps (44) naming a principal --- */
QL_API tbs_status_t ob_next_acl_objs_prin_visible(vobh_t vobh, vob_mtype_t mtype,
                                                  const char *principal, stg_area_t area,
                                                  tbs_dbid_t **dbids, int32_t *count);
QL_API tbs_status_t ob_free_acl_objs_prin(vobh_t vobh, tbs_dbid_t *dbids);

/* --- The VOB object's registry entry (no VOB handle) --- */
#define OB_RGY_ATTRS_SIZE 1024
QL_API tbs_status_t ob_get_vob_obj_rgy_attrs(const tbs_uuid_t *replica, char *buffer);
QL_API tbs_status_t ob_getstring_from_entry(const rgy_entry_t *entry, char *buffer);

/* --- Several VOBs in one transaction each ---
 * Opens a transaction (write when `write` is not 0, else read; area 1) on each VOB of the list
 * in order, held so that public entry points ignore them, runs fn(arg), then commits each in
 * order; any failure aborts those not committed yet.  A list naming one handle twice nests
 * its second transaction in the first.  A write that ends with some but not all VOBs
 * committed logs the internal error naming the counts.  A fault raised meanwhile aborts what
 * is open, resets the held counts of the VOBs it raised to 0 and is passed on. */
typedef tbs_status_t (*ob_trans_fn_t)(void *arg);
QL_API tbs_status_t ob_trans(vobh_t *vobhs, int32_t count, int write, ob_trans_fn_t fn,
                             void *arg);

QL_END_DECLS

#endif
