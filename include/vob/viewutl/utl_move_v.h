/*
 * Moving a name through a view: an element renamed in its checked-out directory version or
 * moved to another one of the same VOB, with its rmname and lnname triggers and the views
 * brought up to date.
 *
 * Defaults for this header: calls return a tbs status.
 */
#ifndef VOB_VIEWUTL_UTL_MOVE_V_H
#define VOB_VIEWUTL_UTL_MOVE_V_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_event.h"
#include "vob/api/vob_base.h"

QL_BEGIN_DECLS

/*
 * Moves `obj` from `src_name` in directory version `src_dir_ver` to `dst_name` in
 * `dst_dir_ver`; `src_pname` and `dst_pname` are the object's pathnames in views before and
 * after, and the event's comment becomes the directory versions' checkout comment.  Refused
 * (1001) inside a transaction, between two snapshot views or a snapshot and a dynamic view,
 * and for a directory moved below itself; a pre-operation trigger's refusal is its status.
 * Once the name has moved only a failing walk of the element's checkouts fails the move (no
 * post-operation triggers then); the view-private file's rename and the snapshot view's update
 * only warn.
 */
QL_API tbs_status_t vob_utl_move(vob_ob_vobh_t vobh, tbs_dbid_t src_dir_ver,
                                 const char *src_name, tbs_dbid_t dst_dir_ver,
                                 const char *dst_name, tbs_dbid_t obj, const char *src_pname,
                                 const char *dst_pname, vob_event_info_t *event);

QL_END_DECLS

#endif
