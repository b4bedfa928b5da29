/*
 * View-side writes of the object layer: locking an object for the current user only when
 * nobody locked it, associating a view with a stream and detaching it, removing a view's
 * stream association from a process VOB, and recording the host name of a storage directory.
 *
 * Defaults for this header: calls return a tbs status; messages come from the vob/utl table
 * (kind 6).  Threads: the bound thread.
 */
#ifndef VOB_SESSION_UTL_W_H
#define VOB_SESSION_UTL_W_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_ckout.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/*
 * Locks `obj` for everyone but the current user when it has no lock (*locked 1), with the
 * current event and `comment`.  An existing lock is no failure: *locked 0, its record into
 * `lock` when given (the caller releases it with ob_free_lock_info).  1001 after "Unable to get
 * user name for id ..." when the process has no login name; the failure of the lock read or
 * of the lock otherwise.
 */
QL_API tbs_status_t utl_obj_try_lock(vobh_t vobh, tbs_dbid_t obj, const char *comment,
                                     int *locked, vob_lock_info_t *lock);
/* Removes the lock with the current event and `comment`: the unlock's status. */
QL_API tbs_status_t utl_obj_unlock(vobh_t vobh, tbs_dbid_t obj, const char *comment);

/* Associates the view with `stream` of `vobh` inside the view's set-activity bracket; the
 * access check of "setstream" first. */
QL_API tbs_status_t utl_view_set_stream(view_clnt_handle_t *view, vobh_t vobh, tbs_dbid_t stream,
                                        const vob_event_info_t *event);
/* Detaches the view from `stream`: 1072 without a handle or stream. */
QL_API tbs_status_t utl_view_unset_stream(view_clnt_handle_t *view, vobh_t vobh,
                                          tbs_dbid_t stream, const vob_event_info_t *event);
/* Removes the stream association of view `view_dbid` (uuid `view_uuid`) from `vobh`; with
 * `check_mastership` a work object of the view mastered by another replica keeps it
 * (*kept 1, status 0).  1072 without the handle, uuid or view. */
QL_API tbs_status_t utl_view_remove_stream(vobh_t vobh, const tbs_uuid_t *view_uuid,
                                           tbs_dbid_t view_dbid, int check_mastership,
                                           int *kept);

/* Records `host` as the host of storage directory `stg_pname`: 0, or 1001 when it cannot. */
QL_API tbs_status_t utl_set_hostname(const char *stg_pname, const char *host);

QL_END_DECLS

#endif
