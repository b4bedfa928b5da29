/*
 * Differences between two points of activity histories: every activity whose visible
 * modification count differs between two sides, each side a checkpoint (a baseline from
 * feature level 7 on) or an activity's current state.
 *
 * Defaults for this header: calls return a tbs status; pointer arguments are non-NULL unless
 * a function says otherwise; one difference computation runs at a time in a process (its trace
 * and time switches, its lookup count and its self-test table are process-wide).
 */
#ifndef VOB_VIEWUTL_DIFFCHKPNT_H
#define VOB_VIEWUTL_DIFFCHKPNT_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_act.h"
#include "vob/api/vob_base.h"

QL_BEGIN_DECLS

/* A difference computation; made by vob_diffchkpnt_diff, released by vob_diffchkpnt_termdiff. */
typedef struct diffchkpnt_handle diffchkpnt_handle_t;

/* A side's checkpoint that stands for the activity's current state with its own change set,
 * or with the caller's change-set list instead. */
#define VOB_DIFFCHKPNT_CURRENT ((tbs_dbid_t)-1)
#define VOB_DIFFCHKPNT_CURRENT_CSET ((tbs_dbid_t)-2)

/* Kinds of difference. */
#define VOB_DIFFCHKPNT_ONLY_FIRST 1  /* only side 0 sees the activity */
#define VOB_DIFFCHKPNT_ONLY_SECOND 2 /* only side 1 sees it */
#define VOB_DIFFCHKPNT_FIRST_MORE 3  /* side 0 sees a higher count */
#define VOB_DIFFCHKPNT_SECOND_MORE 4 /* side 1 sees a higher count */

/*
 * Computes the differences between side 0 (vob1, activity1, checkpoint1) and side 1.  A side
 * whose activity is 0 is empty.  The checkpoint is a checkpoint or baseline dbid, or one of
 * the VOB_DIFFCHKPNT_CURRENT forms.  The optional change-set list (`cset`, `cset_count`
 * entries, may be null when the count is 0) raises the side's counts, its activities taken as
 * activities of `cset_vob`.  `limit` is the number of leading timeline entries whose
 * hyperlinks are followed when the side starts from an activity (negative: all); `no_chase`
 * nonzero follows no hyperlink.  A hyperlink that cannot be followed leaves the result
 * incomplete (vob_diffchkpnt_is_incomplete) after a warning.
 * QUILLON_DCP_TURBO and QUILLON_DCP_TURBO_NEW choose the method and its traces.
 * On success *handle is the computation, released with vob_diffchkpnt_termdiff; on failure it
 * is untouched.  Returns 0, 1001 for an activity that is not isolated or a self-test whose
 * methods disagree, 1002 for a checkpoint that is not on its owner's timeline, or the status
 * of a failed read unchanged.
 */
QL_API tbs_status_t vob_diffchkpnt_diff(vob_ob_vobh_t vob1, tbs_dbid_t activity1,
                                        tbs_dbid_t checkpoint1, vob_ob_vobh_t cset_vob1,
                                        const vob_checkpoint_cset_list_t *cset1,
                                        uint32_t cset_count1, int32_t limit1, vob_ob_vobh_t vob2,
                                        tbs_dbid_t activity2, tbs_dbid_t checkpoint2,
                                        vob_ob_vobh_t cset_vob2,
                                        const vob_checkpoint_cset_list_t *cset2,
                                        uint32_t cset_count2, int32_t limit2, int no_chase,
                                        diffchkpnt_handle_t **handle);

/*
 * The next difference, in the order the activities were first met: its VOB, activity, kind
 * (VOB_DIFFCHKPNT_*) and both sides' counts (0xFFFFFFFF: none).  With `zero_is_absent` a count
 * of 0 counts as none; with `first_side_only` kinds 2 and 4 are passed over.  Returns 0, or
 * 1002 when none is left; the next call then starts again from the first activity.
 */
QL_API tbs_status_t vob_diffchkpnt_next_diff(diffchkpnt_handle_t *handle, int zero_is_absent,
                                             int first_side_only, vob_ob_vobh_t *vob,
                                             tbs_dbid_t *activity, int *kind, uint32_t *count1,
                                             uint32_t *count2);

/*
 * The highest timeline positions of `activity` reached from side 0 and side 1 (-1: none; its
 * timeline's length when the side starts from its current state).  An activity the
 * computation has not met is added with -1, -1.  Returns 0 or 1001 when memory ran out.
 */
QL_API tbs_status_t vob_diffchkpnt_timeline_indices(diffchkpnt_handle_t *handle,
                                                    vob_ob_vobh_t vob, tbs_dbid_t activity,
                                                    int32_t *position1, int32_t *position2);

/* *incomplete 1 when some hyperlink could not be followed, else 0. */
QL_API void vob_diffchkpnt_is_incomplete(const diffchkpnt_handle_t *handle, int *incomplete);

/* Releases the computation and clears *handle; a null pointer or null handle is accepted. */
QL_API void vob_diffchkpnt_termdiff(diffchkpnt_handle_t **handle);

/* This module's texts: "vob_lib", "vob/diffchkpnt", set 71, 3 texts. */
QL_API const imsg_msg_table_t *_vob_diffchkpnt_vob_msg_table_adr(void);

QL_END_DECLS

#endif
