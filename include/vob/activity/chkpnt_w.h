/*
 * Checkpoint writes (meta-type 33): creation with its generated name, its change-set list and
 * its place in the timeline of an isolated process-model activity; the update of its title and
 * configuration; deletion.  Each is a logged write, fresh or replaying a received entry given
 * the handle and the entry alone.
 *
 * Defaults for this header: calls return a tbs status and trace under "vob/chkpnt".  Threads:
 * the bound thread.  Each call runs in one write transaction that nests into the caller's;
 * every failure aborts it.  A missing argument of a fresh call is an internal error and 1072.
 * The meta-type checks of the arguments run only while "vob/chkpnt" traces at level 1.
 */
#ifndef VOB_ACTIVITY_CHKPNT_W_H
#define VOB_ACTIVITY_CHKPNT_W_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "vob/activity/act.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* A checkpoint of `activity` freezing the `count` activities and counts of `entries` (none of
 * them activity 0, in replay too: 1072 before any transaction).  A NULL or empty name is
 * generated (chkpnt_gen_name, ".1" ... on a clash); a requested one must fit 255 characters
 * (1084).  The checkpoint enters the activity's timeline at `index` (-1: the end; another index
 * needs feature level 4), the `reorder_count` entries at `reorder` following it.  The entry
 * logged is the newest form the feature level allows (174 from 5, 167 at 4, 157 at 2 and 3,
 * 110 below).  *checkpoint is the new dbid, 0 after any failure. */
QL_API tbs_status_t chkpnt_create(vobh_t vobh, const char *name, const char *title,
                                  tbs_dbid_t activity, vob_config_kind_t config_kind,
                                  const char *config_spec, uint32_t count,
                                  const vob_checkpoint_cset_list_t *entries, int32_t index,
                                  uint32_t reorder_count, const int32_t *reorder,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                  tbs_dbid_t *checkpoint);
/* Replaces the title (flag 1) and the configuration kind and text (flag 2); flags 0 rewrite the
 * record as it is.  Logged (111) with the fields as given. */
QL_API tbs_status_t chkpnt_update(vobh_t vobh, tbs_dbid_t checkpoint, vob_chkpnt_update_t flags,
                                  const char *title, vob_config_kind_t config_kind,
                                  const char *config_spec, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry);
/* Deletes the checkpoint and its timeline entry; `log` 0 writes no entry (the deletion of its
 * activity logs its own). */
QL_API tbs_status_t chkpnt_delete(vobh_t vobh, tbs_dbid_t checkpoint,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                  int log);
/* The default name of a new checkpoint of `activity`: its name, ".chkpt." and the local time
 * as yymmdd.hhmmss. */
QL_API tbs_status_t chkpnt_gen_name(vobh_t vobh, tbs_dbid_t activity, size_t size, char *name);

QL_END_DECLS

#endif
