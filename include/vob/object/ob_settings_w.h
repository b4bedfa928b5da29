/*
 * The VOB's settings: the VOB object's switches (replication, PC line counting, privileged
 * users of other hosts, atomic checkin, mastership requests for checkouts, mastership checks on
 * metadata), the evil-twin setting, the minimum client feature level, the handle's replay and
 * repair modes, the lowest feature level of the live replicas and the clearing of checkout
 * masters.
 *
 * Defaults for this header: calls return a tbs status and take the VOB handle first; call them
 * with no transaction of the caller's open unless a call says otherwise.  The switches write
 * no history event and no operation-log entry.  Privilege refusals are those of the session
 * core's privilege calls, which print their own message.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OB_SETTINGS_W_H
#define VOB_OBJECT_OB_SETTINGS_W_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_mastership.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* Sets (on 1) or clears flag 0x40 and the handle's replicated switch; the VOB owner or a
 * privileged user.  A flag already as asked writes nothing.  Off while another replica is
 * live prints "Can't turn off replication -- other replicas still exist." and gives 1001. */
QL_API tbs_status_t ob_set_replication(vobh_t vobh, int on);
/* Sets or clears flag 0x1000 (written only when it differs); the VOB owner or a privileged
 * user. */
QL_API tbs_status_t ob_set_pc_line_count(vobh_t vobh, int on);
/* Flag 0x800000 (privileged users of other hosts refused) set for `allow` 0, cleared for any
 * other value; the VOB owner or a privileged user on the VOB host. */
QL_API tbs_status_t ob_set_remote_privileged(vobh_t vobh, int allow);
/* Flags 0x4000000 (atomic checkin) and 0x8000000 (mastership requests for checkouts), after
 * their protectvob checks. */
QL_API tbs_status_t ob_set_atomic_checkin(vobh_t vobh, int on);
QL_API tbs_status_t ob_set_srfm(vobh_t vobh, int on);
/* Sets flag 0x2000000 for good; the VOB owner or a privileged user on the VOB host, at the
 * replica that masters the VOB object unless the handle replays. */
QL_API tbs_status_t ob_set_mod_master(vobh_t vobh);
/* The evil-twin setting (from feature level 7), logged in a replicated VOB; with a received
 * entry its values come from the payload, and an entry naming another VOB changes nothing
 * (0). */
QL_API tbs_status_t ob_evil_twin_set_info(vobh_t vobh, vob_evil_twin_enforcement_t level,
                                          tbs_boolean_t case_sensitive,
                                          const vob_oplog_ent_t *entry);
/* The minimum client feature level (from feature level 7): 3..8 at level 7, 5..8 above; the
 * VOB owner or a privileged user, on any host when `any_host` is set, else on the VOB host. */
QL_API tbs_status_t ob_set_min_client_flevel(vobh_t vobh, int32_t level, int any_host);
/* The handle's replay mode and its exporter, and its repair mode (only for that exporter:
 * another gives 1001); both for the VOB owner or a privileged user, privileged users of other
 * hosts only where the VOB allows them.  Nothing is written to the database. */
QL_API tbs_status_t ob_set_replay(vobh_t vobh, int on, const tbs_oid_t *exporter);
QL_API tbs_status_t ob_set_repair(vobh_t vobh, int on, const tbs_oid_t *exporter);
/* The lowest recorded feature level of the replicas not removed (8 when there are none; -1
 * when one has no recorded level).  Joins the caller's transaction. */
QL_API tbs_status_t ob_get_min_replica_feature_level(vobh_t vobh, int32_t *level);
/* Clears the master of every checkout of the VOB, in write transactions of 50 checkouts. */
QL_API tbs_status_t ob_clear_ckouts_master(vobh_t vobh);

QL_END_DECLS

#endif
