/*
 * What the replication subsystem gives the object layer: epoch rows (per replica, the
 * highest operation-log id of each replica held there) and the oid a replay missed.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_REPLICA_REPLICA_H
#define VOB_REPLICA_REPLICA_H

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_mastership.h"
#include "tbs/vob_xdr_repl.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/map.h"
#include "vob/replica/rptype.h"

QL_BEGIN_DECLS

/* The replica's epoch row, its entries allocated from `area`. */
QL_API tbs_status_t replica_get_epoch_row(vobh_t vobh, tbs_dbid_t replica, stg_area_t area,
                                          vob_epoch_row_entry_t **entries, int32_t *count);
QL_API tbs_status_t replica_free_epoch_row(vobh_t vobh, tbs_dbid_t replica,
                                           vob_epoch_row_entry_t *entries, int32_t count);
/* The pair the row of `row_replica` holds for `entry_replica`. */
QL_API tbs_status_t replica_get_epoch_row_entry(vobh_t vobh, tbs_dbid_t row_replica,
                                                tbs_dbid_t entry_replica,
                                                vob_epoch_row_entry_t *pair);
/* Sets one entry of the row of `row_replica` (the VOB owner or a privileged user only; a
 * deleted replica's row unless `flag`).  A replica's own entry goes into the local row too;
 * the local replica's own entry resets the log's current id, only while it awaits recovery. */
QL_API tbs_status_t replica_set_epoch_row_entry(vobh_t vobh, tbs_dbid_t row_replica,
                                                const vob_epoch_row_entry_t *pair, int flag);
/* Writes one entry into the row of `row_replica` only (the VOB owner or a privileged user, a
 * replica not deleted).  The local replica's own entry is never stored in a row: refused as an
 * internal error (1001). */
QL_API tbs_status_t replica_restore_epoch_row_entry(vobh_t vobh, tbs_dbid_t row_replica,
                                                    const vob_epoch_row_entry_t *pair);
/* 1 in *flag when the replica awaits recovery (restored from a backup). */
QL_API tbs_status_t replica_is_awaiting_recovery(vobh_t vobh, tbs_dbid_t replica, int *flag);
/* 0 unless the replica is deleted: then 1001 with a message, except while replaying with the
 * VOB object's import switch on (a warning naming the replica).  No transaction of its own. */
QL_API tbs_status_t replica_ensure_not_removed(vobh_t vobh, tbs_dbid_t replica);
/* The replica's recorded feature level; -1 (and 0) when none is recorded. */
QL_API tbs_status_t replica_get_feature_level(vobh_t vobh, tbs_dbid_t replica,
                                              vob_feature_level_t *level);
/* *allowed 1 when every replica but the local one and `ignored` (0: none) is deleted, so that
 * replication may be turned off; 0 at the first other live replica. */
QL_API tbs_status_t replica_disable_is_allowed(vobh_t vobh, tbs_dbid_t ignored, int *allowed);
/* One entry of a widened epoch row: the op time of the entry the oplog id names in the local
 * log (0 for id 0 or an entry trimmed away), the id and the replica. */
typedef struct vob_wide_epoch_row_entry_s {
  int64_t time;
  vob_oplog_id_t oplog_id;
  tbs_dbid_t replica_dbid;
} vob_wide_epoch_row_entry_t;

/* The walk over a replica's export times: the database's position and a done flag.  Made by
 * the first call, freed by the call that ends the walk (the caller loops until it is NULL). */
typedef struct vob_export_times_cursor_s {
  uint32_t position;
  uint32_t done;
} vob_export_times_cursor_t;

/* The replica's record and its preservation mode (1 identities and permissions, 2 none, 3
 * permissions only, from the handle's cache).  With area STG_AREA_HEAP the host name stays the
 * database client's until replica_free_info; another area gets a copy at once. */
QL_API tbs_status_t replica_get_info(vobh_t vobh, tbs_dbid_t replica, stg_area_t area,
                                     vob_replica_info_t *info, vob_td_preserve_t *mode);
QL_API tbs_status_t replica_free_info(vobh_t vobh, vob_replica_info_t *info);
/* The replica's epoch row with the op time of each entry, allocated from `area`. */
QL_API tbs_status_t replica_get_wide_epoch_row(vobh_t vobh, tbs_dbid_t replica, stg_area_t area,
                                               vob_wide_epoch_row_entry_t **entries,
                                               int32_t *count);
QL_API tbs_status_t replica_free_wide_epoch_row(vobh_t vobh, vob_wide_epoch_row_entry_t *entries);
/* The export row stored for (replica, export time); the database client's until
 * replica_free_export_row. */
QL_API tbs_status_t replica_get_export_row(vobh_t vobh, tbs_dbid_t replica, time_t export_time,
                                           vob_epoch_row_entry_t **entries, int32_t *count);
QL_API tbs_status_t replica_free_export_row(vobh_t vobh, tbs_dbid_t replica,
                                            vob_epoch_row_entry_t *entries, int32_t count);
/* The next batch of at most `maximum` export times of the replica (*count 0 first). */
QL_API tbs_status_t replica_next_export_times(vobh_t vobh, tbs_dbid_t replica,
                                              vob_export_times_cursor_t **cursor,
                                              int32_t maximum, time_t *times, int32_t *count);
/* 1 in *flag when the replica is deleted. */
QL_API tbs_status_t replica_is_deleted(vobh_t vobh, tbs_dbid_t replica, int *flag);
/* 1 in *flag when the replica is marked for deletion. */
QL_API tbs_status_t replica_delete_is_inprogress(vobh_t vobh, tbs_dbid_t replica, int *flag);
/* 1 in *flag unless the replica is marked disconnected. */
QL_API tbs_status_t replica_is_connected(vobh_t vobh, tbs_dbid_t replica, int *flag);
/* The local replica, the branch's master replica and (with `want_latest`) its latest version:
 * each value given as 0 is fetched, a nonzero one kept. */
QL_API tbs_status_t replica_get_rep_and_latest_ver_info(vobh_t vobh, int want_latest,
                                                        tbs_dbid_t branch, tbs_dbid_t *local,
                                                        tbs_dbid_t *master, tbs_dbid_t *latest);

/* --- Replication bookkeeping (no log entry) --- */
/* Restores each given entry into the replica's row (the VOB owner or a privileged user, a
 * replica not deleted) and records the old and the new row in a "chepoch" event. */
QL_API tbs_status_t replica_set_epoch_row(vobh_t vobh, tbs_dbid_t replica, int32_t count,
                                          const vob_epoch_row_entry_t *entries,
                                          const vob_event_info_t *event);
/* Stores the export row of (replica, export time); privileged, a replica not deleted. */
QL_API tbs_status_t replica_set_export_row(vobh_t vobh, tbs_dbid_t replica, time_t export_time,
                                           int32_t count, const vob_epoch_row_entry_t *entries);
/* Removes the export row of (replica, export time); privileged. */
QL_API tbs_status_t replica_delete_export_row(vobh_t vobh, tbs_dbid_t replica,
                                              time_t export_time);
/* Marks a replica that the local replica or the replica itself masters for deletion. */
QL_API tbs_status_t replica_mark_for_delete(vobh_t vobh, tbs_dbid_t replica);
/* Sets or clears the replica's awaiting-recovery flag; clearing it on the local replica
 * removes the local log's pending entry numbered 0xFFFFFFFF. */
QL_API tbs_status_t replica_waiting_for_recovery(vobh_t vobh, tbs_dbid_t replica, int on);
/* Marks another replica connected or not, recorded as a "chreplica" event. */
QL_API tbs_status_t replica_set_connected(vobh_t vobh, tbs_dbid_t replica, int connected,
                                          const vob_event_info_t *event);
/* Sets or clears the import switch of `object` (the VOB object): privileged. */
QL_API tbs_status_t replica_set_import_switch(vobh_t vobh, tbs_dbid_t object, int on);
/* Records on `replica` that synchronisation data was exported to it. */
QL_API tbs_status_t replica_exportsync(vobh_t vobh, tbs_dbid_t replica,
                                       const vob_event_info_t *event);
/* Records on the local replica that synchronisation data was imported from `replica` (0:
 * unknown). */
QL_API tbs_status_t replica_importsync(vobh_t vobh, tbs_dbid_t replica,
                                       const vob_event_info_t *event);
/* Remembers, for the replay's error report, an oid a replayed entry named that is missing. */
QL_API void oplog_save_missing_oid(const tbs_oid_t *oid);

/* --- Replica objects: creation, redefinition, deletion, feature level (each a logged write,
 * replaying a received entry when one is given in place of the arguments) --- */
/* Creates the replica object `name` of `rptype` with `info` (its incarnation set to 0 in the
 * caller's record) and preservation mode `mode` (0 to 3); `predefined` leaves out the epoch
 * rows and the feature level.  *replica is 0 on failure. */
QL_API tbs_status_t replica_create(vobh_t vobh, const char *name, tbs_dbid_t rptype,
                                   vob_replica_info_t *info, vob_td_preserve_t mode,
                                   int predefined, const vob_event_info_t *event,
                                   const vob_oplog_ent_t *entry, tbs_dbid_t *replica);
/* Changes the replica's info record (NULL: unchanged) and preservation mode (0: unchanged);
 * `log` asks for an entry in a replicated VOB, `check_access` for the modify check. */
QL_API tbs_status_t replica_redefine(vobh_t vobh, tbs_dbid_t replica,
                                     const vob_replica_info_t *info, vob_td_preserve_t mode,
                                     const vob_event_info_t *event,
                                     const vob_oplog_ent_t *entry, int log, int check_access);
/* Sets the local replica's preservation mode, logged. */
QL_API tbs_status_t replica_import_set_preserve(vobh_t vobh, vob_td_preserve_t mode,
                                                const vob_event_info_t *event);
/* The local replica "original" (well-known object 21) of a VOB being created, with `uuid`. */
QL_API tbs_status_t replica_define_default(vobh_t vobh, const tbs_uuid_t *uuid,
                                           const vob_event_info_t *event);
/* Enters a new replica into the epoch rows: its row from `entries` (NULL: the local row), {new,
 * 0} into every live replica's row and its own. */
QL_API tbs_status_t replica_add_to_epoch_table(vobh_t vobh, tbs_dbid_t replica, int32_t count,
                                               const vob_epoch_row_entry_t *entries);
/* Stores preservation mode 1 to 3 in the replica's flag bits (mode 3 from feature level 4). */
QL_API tbs_status_t replica_preserve_mode_set_flags(vobh_t vobh, vob_td_preserve_t mode,
                                                    tbs_dbid_t replica);
/* Deletes a replica from the family as this replica sees it (removed when `force` and the log
 * holds nothing of it, else renamed "<name>.deleted"); the last live partner's deletion ends
 * replication. */
QL_API tbs_status_t replica_delete(vobh_t vobh, tbs_dbid_t replica, const vob_event_info_t *event,
                                   const vob_oplog_ent_t *entry, int log, int force);
/* Raises the recorded feature level of `replica` (0: the local replica), logged; 0x7FFFFFFF
 * stands for 8; `remote` allows another replica than the local one. */
QL_API tbs_status_t replica_raise_feature_level(vobh_t vobh, tbs_dbid_t replica, int32_t level,
                                                int32_t remote, const vob_event_info_t *event,
                                                const vob_oplog_ent_t *entry);
/* The level as the replica's "FeatureLevel" attribute, in the caller's transaction. */
QL_API tbs_status_t replica_raise_feature_level_attrs(vobh_t vobh, tbs_dbid_t replica,
                                                      int32_t level);

/* --- Restore and recovery (logged writes, replaying a received entry when one is given) ---
 * The restored replica R marks the start and the finish of its restoration (the finish logged
 * with R's incarnation time for the partners), propagates its restored epoch row under a new
 * incarnation time as the pending entry numbered 0xFFFFFFFF, and each partner acknowledges. */
/* Records "Restore started/finished on replica." (`finished` 0 or 1) on the replica. */
QL_API tbs_status_t replica_mark_recovery(vobh_t vobh, tbs_dbid_t replica, int finished,
                                          const vob_event_info_t *event,
                                          const vob_oplog_ent_t *entry);
/* Fresh, at R for R itself only: gives R a new incarnation (the current time) and logs the
 * row `entries` for the partners; privileged. */
QL_API tbs_status_t replica_set_recovery_epoch_row(vobh_t vobh, tbs_dbid_t replica,
                                                   int32_t count,
                                                   const vob_epoch_row_entry_t *entries,
                                                   const vob_event_info_t *event,
                                                   const vob_oplog_ent_t *entry);
/* Logs the local replica's acknowledgement of R's restoration of `time`; replayed at R, it
 * clears the acknowledging partner's awaiting-recovery flag.  Privileged. */
QL_API tbs_status_t replica_ack_recovery_epoch_row(vobh_t vobh, tbs_dbid_t replica, int64_t time,
                                                   const vob_oplog_ent_t *entry);
/* Warns that the local replica, itself being restored, cannot acknowledge R's restoration, and
 * prints its own epoch row; refused (1001) while a transaction is open on the handle. */
QL_API tbs_status_t replica_report_cant_ack(vobh_t vobh, tbs_dbid_t replica);

QL_END_DECLS

#ifdef __cplusplus
namespace vob::replica {
// The oid oplog_save_missing_oid kept last (the null oid before any).
QL_API const tbs_oid_t &missing_oid();
}  // namespace vob::replica
#endif

#endif
