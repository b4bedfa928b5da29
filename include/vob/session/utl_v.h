/*
 * View-side reads of the object layer: dropping a view's caches, the set-activity bracket of a
 * view, the process VOBs a view's last set-activity recorded, the work items those VOBs hold
 * for the view or its user, a view's stream and activity, and the callback that fills in the
 * directives of name templates.
 *
 * Defaults for this header: calls return a tbs status; messages come from the vob/utl table
 * (kind 6 unless said otherwise); outputs are cleared at entry, and lists are allocated in the
 * caller's area (`area`, STG_AREA_HEAP: released with stg_free) unless said otherwise.
 * Threads: the bound thread.
 */
#ifndef VOB_SESSION_UTL_V_H
#define VOB_SESSION_UTL_V_H

#include <stddef.h>
#include <stdint.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Room of a work-item list before its first batch, and the largest batch. */
#define UTL_WORK_ITEMS_ROOM 5

/* Tells view `tag` to drop everything it cached ("" or NULL: nothing to do); a snapshot view
 * is not brought in step, which is said unless `no_snapshot_update`.  The view call's status;
 * its failure is also a warning. */
QL_API tbs_status_t utl_inval_all(const char *tag, int ignored, int no_snapshot_update);

/* The set-activity bracket: the replica uuids of `count` VOBs to the view, which gives a
 * token; the cleanup hands the token back.  A failed view call is said with the view server's
 * host and returned; 1062 when the scratch array cannot be had. */
QL_API tbs_status_t utl_setwork_in_view(view_clnt_handle_t *view, int32_t count,
                                        const vobh_t *vobhs, int *token);
QL_API tbs_status_t utl_setwork_cleanup_in_view(view_clnt_handle_t *view, int token);

/* The VOBs the view's last set-activity recorded, registered: a heap array of *count handles
 * (stg_free), NULL for none.  A replica that cannot be registered ends the call with its
 * status after "Unable to access VOB, replica uuid ...". */
QL_API tbs_status_t utl_get_pvobs_from_view(view_clnt_handle_t *view, int32_t *count,
                                            vobh_t **vobhs);

/* The work items keyed by `key` (a view's uuid, NULL for any) of each owner (`owners[i]` in
 * `vobhs[i]`), in two parallel arrays in `area`: the item and the VOB handle it came from.
 * 1001 after "Could not determine work objects for user" when a batch fails. */
QL_API tbs_status_t utl_work_get_work_items(const tbs_uuid_t *key, int32_t count,
                                            const vobh_t *vobhs, const tbs_dbid_t *owners,
                                            stg_area_t area, int32_t *item_count,
                                            vobh_t **item_vobhs, ob_work_info_t **items);
/* The work objects of the current user in the process VOBs of view `tag`, by `key`: two
 * arrays in `area` of the VOB handles and the work objects' dbids; 0 with none. */
QL_API tbs_status_t utl_get_my_work_objs(const char *tag, const tbs_uuid_t *key,
                                         stg_area_t area, int32_t *count, vobh_t **vobhs,
                                         tbs_dbid_t **dbids);
/* The work objects the stream-view user ("SVMap") holds for the view in its process VOBs. */
QL_API tbs_status_t utl_get_sv_work_objs_from_view(view_clnt_handle_t *view, stg_area_t area,
                                                   int32_t *count, vobh_t **vobhs,
                                                   tbs_dbid_t **dbids);
/* The view's stream (or activity): the first process VOB that holds one gives it with its
 * handle; 0 with a NULL handle and 0 when none does. */
QL_API tbs_status_t utl_view_get_stream(view_clnt_handle_t *view, stg_area_t area,
                                        vobh_t *vobh, tbs_dbid_t *stream);
QL_API tbs_status_t utl_view_get_activity(view_clnt_handle_t *view, stg_area_t area,
                                          vobh_t *vobh, tbs_dbid_t *activity);

/* The object a name template names. */
typedef struct utl_obj_name_ctx {
  vobh_t vobh;
  tbs_dbid_t dbid;
} utl_obj_name_ctx_t;

/*
 * The callback of name templates (a strfmt_callback_t of "ks/strfmt.h" for strfmt_gsprintf;
 * `object` a utl_obj_name_ctx_t, `text` the output of `size` bytes): "d" dates by the
 * modifiers "S", "N", "T", "XT" or the layout argument, "i" the object's next sequence number
 * zero-padded to the width, "n" the object's name, "r" with the argument "replica" the local
 * replica's name, "u" the login name or with "G" the group name.  0, or 1 after the message
 * of a refused directive (a width or precision where none is taken, an unknown conversion or
 * modifier, a text too large for the output) or with none when a read failed.
 */
QL_API int utl_get_obj_name_callback(void *object, void *text, size_t size, int32_t width,
                                     int32_t precision, const char *argument,
                                     const char *ignored, const char *modifier,
                                     const char *conversion);

QL_END_DECLS

#endif
