/*
 * Checking in a set of checkouts made in views so that, within each VOB, all the new versions
 * are recorded or none is.
 *
 * Defaults for this header: calls return a tbs status.
 */
#ifndef VOB_VIEWUTL_UTL_ATOMIC_V_H
#define VOB_VIEWUTL_UTL_ATOMIC_V_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/vob_xdr_event.h"
#include "vob/api/vob_base.h"

QL_BEGIN_DECLS

/* One checked-out element of an atomic checkin. */
typedef struct vob_utl_atomic_elem {
  int32_t slot;            /* ignored */
  vob_ob_vobh_t vobh;      /* the element's VOB */
  tbs_dbid_t elem;
  tbs_dbid_t branch;       /* the checked-out branch */
  char pname[1024];        /* the element in the view, also the data checked in */
  char view_tag[256];
  char view_host[256];
  char view_stg[1024];     /* the view's storage pathname */
  tbs_uuid_t view_uuid;
  vob_event_info_t event;  /* comment and event data */
  int32_t keep;            /* keep the view's file under its ".keep" name */
  tbs_dbid_t version;      /* out: the new version */
} vob_utl_atomic_elem_t;

/*
 * Checks in the `count` elements, grouped by VOB in the order their VOBs first appear: every
 * pre-operation trigger of every group fires before anything changes, then each group is
 * checked in whole or not at all, and the post-operation triggers fire.  `cr_only` (no data
 * stored) and `preserve_time` go to the prepare phase, `cr_only` also to the record phase,
 * `identical_ok` to the data phase; `sel_check` warns when a view does not then select the new
 * version.  Refused with 1001: versions in an activity's change set, a VOB that does not allow
 * atomic checkins, more elements in one VOB than QUILLON_ATOMIC_CHECKIN_LIMIT (default 1000).
 * When a group fails, the groups before it stay checked in (their post-operation triggers
 * fire), the later ones untouched.
 */
QL_API tbs_status_t vob_utl_atomic_checkin(vob_utl_atomic_elem_t *elems, int32_t count,
                                           int sel_check, int cr_only, int preserve_time,
                                           int identical_ok);

QL_END_DECLS

#endif
