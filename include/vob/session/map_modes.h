/*
 * VOB modes and per-handle facts: the VOB object's facts on demand (replicated, process VOB,
 * PC line counting, feature level), the modes of replication, VOB creation, replay and repair,
 * ACL recovery, the VOB owner and the caller's privilege, the vob-server handle of a VOB,
 * whether the VOB is local and whether its data travel through the file copy service, the
 * open-cursor count and the current domain.
 *
 * Defaults for this header: calls return a tbs status; every call that takes a VOB handle
 * checks it first (an invalid handle is an internal error with 1001, or 0 for the predicates
 * that answer an int) and leaves it untouched.  Records and vob-server handles handed out
 * belong to the VOB handle: callers do not free them.  Threads: the bound thread.
 */
#ifndef VOB_SESSION_MAP_MODES_H
#define VOB_SESSION_MAP_MODES_H

#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"
#include "qlfs/qlfs.h"
#include "tbs/tbs_status.h"
#include "vob/session/map.h"
#include "vob/session/vobsvr.h"

QL_BEGIN_DECLS

/* VOB kinds of map_get_vob_type. */
#define MAP_VOB_TYPE_ORDINARY 0
#define MAP_VOB_TYPE_PVOB 1
#define MAP_VOB_TYPE_PVOB_LIGHTWEIGHT 2
/* Vob-server transports: 0 the one of the handle held. */
#define MAP_VOBSVR_UDP 1
#define MAP_VOBSVR_TCP 2

/* --- VOB facts --- */

/* The held flag; without a database session the VOB object's flags are read first (which
 * refreshes the facts), with one the facts are marked stale after 300 seconds. */
QL_API tbs_status_t map_set_replication(vobh_t vobh, int flag);
QL_API tbs_status_t map_is_replicated(vobh_t vobh, int *flag);
/* Marks the facts stale and reads the VOB object's flags before answering. */
QL_API tbs_status_t map_is_replicated_ext(vobh_t vobh, int *flag);
QL_API tbs_status_t map_raise_feature_level(vobh_t vobh, int32_t level);
/* Without a session the VOB object's flag 0x1000 is read first; any failure answers 0. */
QL_API int map_is_pc_line_count(vobh_t vobh);
/* 0 clears both kind flags, 1 sets process VOB, 2 also lightweight; others change nothing. */
QL_API tbs_status_t map_set_vob_type(vobh_t vobh, int kind);
QL_API tbs_status_t map_get_vob_type(vobh_t vobh, int *kind);
QL_API tbs_status_t map_is_pvob(vobh_t vobh, int *flag);

/* --- Modes --- */

QL_API tbs_status_t map_set_mkvob(vobh_t vobh, int flag);
QL_API int map_is_making_vob(vobh_t vobh);
/* Stores the flag and the exporter oid (NULL: the null oid). */
QL_API tbs_status_t map_set_replay(vobh_t vobh, int flag, const tbs_oid_t *exporter);
QL_API int map_is_replaying(vobh_t vobh);
/* The stored oid; a null one is an internal error (1001). */
QL_API tbs_status_t map_get_exporter_oid(vobh_t vobh, tbs_oid_t *oid);
/* Only an originator equal to the stored exporter oid sets the flag; another prints "Given
 * originator OID does not match the stored OID" and gives 1001. */
QL_API tbs_status_t map_set_repair(vobh_t vobh, int flag, const tbs_oid_t *originator);
QL_API int map_is_repairing(vobh_t vobh);
QL_API tbs_status_t map_set_fix_cntr_ign_locks(vobh_t vobh, int flag);
QL_API int map_is_fix_cntr_ign_locks(vobh_t vobh);
/* The process-wide server flag (set once, never cleared); map_set_server always gives 0. */
QL_API tbs_status_t map_set_server(void);
QL_API int map_is_server(void);

/* --- Domain and cursors --- */

/* 1002 when no domain is stored or `name` differs (case-sensitive). */
QL_API tbs_status_t map_get_curr_domain_dbid(vobh_t vobh, const char *name, tbs_dbid_t *dbid);
QL_API tbs_status_t map_set_curr_domain_dbid(vobh_t vobh, const char *name, tbs_dbid_t dbid);
QL_API tbs_status_t map_new_open_cursor(vobh_t vobh);
/* Never below 0. */
QL_API void map_removed_open_cursor(vobh_t vobh);

/* --- ACL recovery (QLASE_ACL_RECOVERY_MODE, read at most every 60 seconds) --- */

QL_API tbs_status_t map_reset_acl_recovery_mode_check_time(vobh_t vobh);
/* On for "TRUE" or "QUIET" (any case) or while ACLs are off on the handle. */
QL_API int map_get_acl_recovery_mode(vobh_t vobh);
/* The mode and its quiet switch as last read. */
QL_API int map_is_quiet_acl_recovery(vobh_t vobh);
QL_API tbs_status_t map_acls_off(vobh_t vobh);
QL_API tbs_status_t map_acls_on(vobh_t vobh);

/* --- Owner and privilege --- */

/* The owner asked of the vob server on first use (a failure prints "Operation
 * "vobsvr_get_vob_owner" failed: ..." and is returned). */
QL_API tbs_status_t map_get_vob_owner(vobh_t vobh, const credutl_sid_credentials_t **owner);
QL_API tbs_status_t map_get_vob_owner_compat(vobh_t vobh, const credutl_credentials_t **owner);
QL_API tbs_status_t map_clear_vob_owner(vobh_t vobh);
/*
 * Whether the caller (a privileged process, or one holding the owner's user) may act as the
 * VOB's owner: 0, 1051 (after "Permission denied: ..." unless quiet), the owner's failure, or
 * 1001 when the caller's credentials cannot be had.  Plain: the VOB is local or remote
 * privileged users are allowed; and_local: the VOB is local; anywhere: no place rule.
 */
QL_API tbs_status_t map_is_privileged(vobh_t vobh, int quiet);
QL_API tbs_status_t map_is_privileged_and_local(vobh_t vobh, int quiet);
QL_API tbs_status_t map_is_privileged_anywhere(vobh_t vobh, int quiet);
/* 1 only at feature level 8 or more, in ACL recovery mode, privileged for a local VOB. */
QL_API int map_is_privileged_local_in_recovery(vobh_t vobh);
QL_API int map_has_priv_creds_on_server(vobh_t vobh);
/* The same question for a VOB without a handle, through a vob-server handle of its own. */
QL_API tbs_status_t map_is_privileged_closed(const char *host, const char *host_local_pname,
                                             const tbs_uuid_t *replica_uuid, int *flag);

/* --- The vob server --- */

/* The held handle (dropped after an error, re-contacted after 119 seconds), else a new one
 * over UDP. */
QL_API tbs_status_t map_get_vobsvrh(vobh_t vobh, vobsvr_handle_t **handle);
/* As map_get_vobsvrh over `transport` (MAP_VOBSVR_*, 0 any); `lock` (TCP only) holds the
 * server's lock on the handle. */
QL_API tbs_status_t map_get_vobsvrh_proto(vobh_t vobh, int transport, int lock,
                                          vobsvr_handle_t **handle);
QL_API tbs_status_t map_vobsvr_free_handle(vobh_t vobh);
/* Asks the server to exit and waits (1-second steps, at most 10 listings of the broker) until
 * the broker no longer lists it. */
QL_API tbs_status_t map_vobsvr_exit(vobh_t vobh);

/* --- Locality and the file copy service --- */

/* Remembered until the host changes; 0 without a host (nothing remembered). */
QL_API int map_is_local_vob(vobh_t vobh);
/* *use 1 when container data must travel through the file copy service. */
QL_API tbs_status_t map_use_qlfs(vobh_t vobh, int *use);
/* A handle of the caller's (released with qlfs_free_handle); 1002 when the service cannot be
 * reached. */
QL_API tbs_status_t map_get_qlfsh(vobh_t vobh, int unsharable, qlfs_handle_t **handle);
/* Internal: the reachability answer, remembered 55 seconds. */
QL_API int map_qlfs_is_reachable(vobh_t vobh);
QL_API tbs_status_t map_qlfs_open_handle(vobh_t vobh, int quiet, int unsharable,
                                         qlfs_handle_t **handle);

QL_END_DECLS

#endif
