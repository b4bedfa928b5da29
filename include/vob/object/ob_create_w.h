/*
 * Creating a VOB and its predefined objects, and the small writes that creation shares with
 * the feature-level raise: the VOB kind, the registry entry, the recorded feature level, the
 * VOB owner and the default role map of the objects that carry one.
 *
 * Defaults for this header: calls return a tbs status and take the VOB handle first; call
 * them with no transaction of the caller's open on the handle unless a call says otherwise.
 * "Current level" -1 means that the VOB is being created.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OB_CREATE_W_H
#define VOB_OBJECT_OB_CREATE_W_H

#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "vob/object/event.h"
#include "vob/object/ob_w.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* A feature level or schema argument the caller did not give. */
#define OB_NOT_GIVEN 2147483647

/* Creates a VOB: its storage directory at `stg_pname` (absolute, as this host reaches it),
 * its registry entry (unless `no_registry`), the vob server's set-up, its database of
 * `schema` (OB_NOT_GIVEN: 80) and every predefined object at `level` (OB_NOT_GIVEN: 8), or
 * only the storage with `stg_only`.  `family` and `replica` may be NULL or null for fresh
 * ones; `comment` (may be NULL, not freed) goes into the history events.  *out is the new
 * VOB's handle, NULL after a failure, which leaves nothing of what this call made. */
QL_API tbs_status_t ob_create(const char *stg_pname, const char *host, const char *host_pname,
                              const tbs_oid_t *family, const tbs_uuid_t *replica, int stg_only,
                              int kind, int no_registry, int32_t level, int32_t schema,
                              char *comment, vobh_t *out);
/* Raises the VOB family's feature level to `level` (OB_NOT_GIVEN: 8), making the predefined
 * objects the levels above the current one bring and recording the raise (logged in a
 * replicated VOB); on the VOB host, past every live replica's level unless `force`.  With
 * `entry` the level and event come from the received entry. */
QL_API tbs_status_t ob_raise_feature_level(vobh_t vobh, int32_t level, int force,
                                           const vob_event_info_t *event,
                                           const vob_oplog_ent_t *entry);
/* Every predefined object of every family for a VOB of `kind` at `level`, the handle in
 * VOB-creation mode meanwhile (off again on every exit).  1001 while a transaction is open. */
QL_API tbs_status_t ob_define_default(vobh_t vobh, int kind, int32_t level,
                                      tbs_dbid_t vob_object, const vob_event_info_t *event);
/* The project-layer defaults of a VOB of kind 2, from `current` to `level`. */
QL_API tbs_status_t sfm_define_default(vobh_t vobh, int32_t current, int32_t level,
                                       const vob_event_info_t *event);
/* Marks the VOB as kind 1 or 2 (flags 0x20000, and 0x100000 for 2) and the handle's cached
 * kind; another kind or a NULL handle gives 1072.  Joins the caller's transaction. */
QL_API tbs_status_t ob_set_pvob_type(int kind, vobh_t vobh);
/* (Re)writes the VOB's vob_object registry entry in `region` (NULL: the default region):
 * "pvob" or "qsmvob" for kinds 1 and 2, then "replicated" (replication 1) or
 * "replicated=managed" (2); another replication kind gives 1072.  Unless `keep_existing`, the
 * entry is removed first and a failed removal adds nothing.  The handle is not consulted. */
QL_API tbs_status_t ob_set_vob_obj_rgy_attrs(vobh_t vobh, const char *region, int kind,
                                             const tbs_uuid_t *replica_uuid,
                                             const tbs_oid_t *family_oid, const char *host,
                                             const char *host_pathname, int replication,
                                             int keep_existing);
/* Records `level` for the VOB: flag 0x40000 above 0, the database from 2, then the handle's
 * cached level once committed. */
QL_API tbs_status_t ob_raise_feature_level_db(int32_t level, vobh_t vobh, tbs_dbid_t vob_object);
/* The VOB owner's record, ob_set_vob_owner_db, is declared with the well-known objects
 * (vob/object/ob_w.h). */
/* Gives the default role map to every VOB object, directory and file element, policy and role
 * map that has none (feature level 8 or more; 1001 without a message below), committing every
 * 500 objects. */
QL_API tbs_status_t ob_verify_default_rolemap(vobh_t vobh);

QL_END_DECLS

#endif
