/* Removing a view's references from a VOB: reference counts, checkouts and their cross-VOB
 * hyperlinks, work entries, derived objects, configuration records and the view object. */
#ifndef VOB_OBJECT_OB_VIEWREF_W_H
#define VOB_OBJECT_OB_VIEWREF_W_H

#include "ql/export.h"
#include "tbs/tbs_uuid.h"
#include "vob/object/event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Removes from the VOB every reference to the view of `view_uuid`; outside any transaction.
 * In a replicated VOB what another replica masters stays, with a warning. */
QL_API tbs_status_t ob_delete_view_refs(vobh_t vobh, const tbs_uuid_t *view_uuid,
                                        const vob_event_info_t *event);
/* Deletes the cross-VOB hyperlinks of the view's checkouts (those the local replica `local`
 * masters in a replicated VOB). */
QL_API tbs_status_t ob_destroy_view_ckout_xvob_hlinks(vobh_t vobh, const tbs_uuid_t *view_uuid,
                                                      const vob_event_info_t *event,
                                                      tbs_dbid_t local);

/* Seams of the work and derived-object modules (the process definition's association is
 * vob/activity/procdef_w.h's). */
/* The view's work entries, leaving those another replica masters (*skipped then 1). */
QL_API tbs_status_t work_rm_view(vobh_t vobh, tbs_dbid_t view, int replicated, tbs_dbid_t local,
                                 const tbs_uuid_t *view_uuid, int *skipped);
/* Clears the view's current activity in the project model (logged). */
QL_API tbs_status_t sfm_view_unset_activity(vobh_t vobh, const tbs_uuid_t *view_uuid,
                                            const vob_event_info_t *event, int flag);
/* The derived object, with its container when `with_container`. */
QL_API tbs_status_t do_delete(vobh_t vobh, tbs_dbid_t dobj, int with_container, int flag);

QL_END_DECLS

#endif
