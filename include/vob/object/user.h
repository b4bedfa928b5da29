/*
 * Users as VOB objects: their info (full name, e-mail address, one login name and identity per
 * domain), the lookups by identity, by login name and for the caller, and the cursor over a
 * user's work entries of every view.
 *
 * Defaults for this header: calls return a tbs status; a missing argument is an internal
 * error and 1072.  Reads run in a read transaction nested into the caller's.  Threads: the
 * bound thread.
 */
#ifndef VOB_OBJECT_USER_H
#define VOB_OBJECT_USER_H

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The info of `user`.  With STG_AREA_HEAP the record is the database client's, given back
 * with user_free_info; with an area every text and the entry array are copies there. */
QL_API tbs_status_t user_get_info(vobh_t vobh, tbs_dbid_t user, stg_area_t area,
                                  vob_user_info_t *info);
/* Releases a record read with STG_AREA_HEAP. */
QL_API tbs_status_t user_free_info(vobh_t vobh, vob_user_info_t *info);
/* The user holding `identity` in `domain`, through the handle's user-object cache; 1002
 * when none does, after "User object with identity ... not found" unless `quiet`. */
QL_API tbs_status_t user_lookup_identity(vobh_t vobh, tbs_dbid_t domain, const char *identity,
                                         int quiet, tbs_dbid_t *user);
/* The user holding `login_name` in `domain`; 1002 and *user 0 when none does. */
QL_API tbs_status_t user_lookup_login_name(vobh_t vobh, tbs_dbid_t domain,
                                           const char *login_name, int quiet, tbs_dbid_t *user);
/* The user object of the calling user in the VOB: "EveryUser" in a process VOB of the
 * lightweight project model, else the user of the caller's identity in the caller's domain.
 * No transaction may be open on the handle (1001). */
QL_API tbs_status_t user_lookup_curr(vobh_t vobh, int quiet, tbs_dbid_t *user);
/* Work entries of `user` in every view (ob_next_work without view or activity). */
QL_API tbs_status_t ob_next_work_any_view(vobh_t vobh, tbs_dbid_t user, ob_cursor_t **cursor,
                                          int32_t batch, ob_work_info_t *work, int32_t *count);

QL_END_DECLS

#endif
