/*
 * User writes: checking a new or changed user against the others, creating, deleting and
 * changing users, and the predefined users of a new VOB.
 *
 * Defaults for this header: calls return a tbs status; a missing argument is an internal
 * error and 1072.  Writes run in a write transaction nested into the caller's, take a replay
 * entry (NULL for a new operation) and log to a replicated VOB's operation log; each empties
 * the handle's user-object cache.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_USER_W_H
#define VOB_OBJECT_USER_W_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* Update mask bits of user_update (vob_user_update_t), applied in the order full name, e-mail
 * address, 4, 8. */
#define VOB_USER_UPDATE_MAIL 1
#define VOB_USER_UPDATE_FULLNAME 2
#define VOB_USER_UPDATE_ADD_DOMAIN 4
#define VOB_USER_UPDATE_RM_DOMAIN 8

/* Within each domain of `entries` no other user (than `user`, 0 for a new one) may hold the
 * login name or the identity (1001 after its message); a shared full name or e-mail address
 * only warns. */
QL_API tbs_status_t user_check_data(vobh_t vobh, tbs_dbid_t user, const char *fullname,
                                    const char *mail, const vob_user_ident_t *entries,
                                    int32_t count);
/* A new user `name` with its info, owned by the caller (in replay by the entry's owner where
 * identities are preserved, else by the VOB owner).  *user 0 after any failure. */
QL_API tbs_status_t user_create(vobh_t vobh, const char *name, const char *fullname,
                                const char *mail, const vob_user_ident_t *entries, int32_t count,
                                const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                tbs_dbid_t *user);
/* Removes `user`; the destroy event goes on the VOB object. */
QL_API tbs_status_t user_delete(vobh_t vobh, tbs_dbid_t user, const vob_event_info_t *event,
                                const vob_oplog_ent_t *entry);

/* Changes `user` by `mask`: the e-mail address (1), the full name (2), the entry of
 * `entry`'s domain added or replaced (4), the entry of `rm_domain` removed (8; 1001 after
 * "No entry found for domain ..." when the user has none). */
QL_API tbs_status_t user_update(vobh_t vobh, tbs_dbid_t user, vob_user_update_t mask,
                                const char *fullname, const char *mail,
                                const vob_user_ident_t *entry, tbs_dbid_t rm_domain,
                                const vob_event_info_t *event, const vob_oplog_ent_t *replay);
/* The predefined users "AnyUser" (41) and "NoUser" (42), logged, when a VOB being created
 * (`current` -1) reaches feature level 1; otherwise nothing. */
QL_API tbs_status_t user_define_default(vobh_t vobh, int32_t current, int32_t level,
                                        const vob_event_info_t *event);
/* The predefined users "EveryUser" (59) and "SVMap" (60) of a lightweight process VOB, not
 * logged, when a VOB being created reaches feature level 2; otherwise nothing. */
QL_API tbs_status_t user_qsm_define_default(vobh_t vobh, int32_t current, int32_t level,
                                            const vob_event_info_t *event);

QL_END_DECLS

#endif
