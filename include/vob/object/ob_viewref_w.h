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

/* Seam of the derived-object module (the process definition's association is
 * vob/activity/procdef_w.h's, the view's work entries vob/activity/work.h's and its current
 * activity vob/activity/sfm_view.h's). */
/* The derived object, with its container when `with_container`. */
QL_API tbs_status_t do_delete(vobh_t vobh, tbs_dbid_t dobj, int with_container, int flag);

QL_END_DECLS

#endif
