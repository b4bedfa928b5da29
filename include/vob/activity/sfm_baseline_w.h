/*
 * Baseline writes of the project model: creation, deletion and the replacement of the
 * dependency list and of the description, each one logged write from feature level 7 on that
 * takes its arguments from a received entry in replay (op kinds 195, 198, 199 and 200); and
 * the generated name of a new baseline.
 *
 * The module traces under "vob/baseline".
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.  Each write
 * runs in one write transaction; every failure aborts it, so no half-made baseline remains.
 */
#ifndef VOB_ACTIVITY_SFM_BASELINE_W_H
#define VOB_ACTIVITY_SFM_BASELINE_W_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_act.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* A baseline of `parent` (a component, meta-type 35, or a timeline, 40, as `parent_mtype`
 * says) named `name` (NULL or empty: generated), with its description, dependency list and
 * change set activities[0 .. count-1] (no dbid 0), placed in the parent's list at `position`
 * (-1: the end) with the entries at the `move_count` indexes right behind it.  `*baseline` is
 * 0 after a failure. */
QL_API tbs_status_t sfm_baseline_create(vobh_t vobh, const char *name, const char *desc,
                                        vob_mtype_t parent_mtype, tbs_dbid_t parent,
                                        const char *deps, uint32_t count,
                                        const vob_sfm_activity_modcount_t *activities,
                                        int32_t position, uint32_t move_count,
                                        const int32_t *moves, const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry, tbs_dbid_t *baseline);
/* Takes the baseline out of its parent's list and deletes it; the event goes on the VOB object
 * with the parent beside it. */
QL_API tbs_status_t sfm_baseline_delete(vobh_t vobh, tbs_dbid_t baseline,
                                        const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry);
/* Replaces the dependency list, or the description; the other fields stay.  A fresh call
 * without a text is refused (1072). */
QL_API tbs_status_t sfm_baseline_set_dep_list(vobh_t vobh, tbs_dbid_t baseline,
                                              const char *deps, const vob_event_info_t *event,
                                              const vob_oplog_ent_t *entry);
QL_API tbs_status_t sfm_baseline_set_desc(vobh_t vobh, tbs_dbid_t baseline, const char *desc,
                                          const vob_event_info_t *event,
                                          const vob_oplog_ent_t *entry);
/* The name "<parent's name>.baseline.<date token>" of a new baseline of `parent` into
 * buffer[size]; "Trouble generating name from format "%s".\n" and 1001 when it cannot be
 * made.  No transaction of its own. */
QL_API tbs_status_t sfm_baseline_gen_name(vobh_t vobh, tbs_dbid_t parent, size_t size,
                                          char *buffer);

QL_END_DECLS

#endif
