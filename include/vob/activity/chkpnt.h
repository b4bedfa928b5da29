/*
 * Checkpoint reads (meta-type 33): the checkpoint's record (its activity, title and
 * configuration) and the change-set modification counts of the activities it froze.  The
 * module traces under "vob/chkpnt"; its message table is _chkpnt_vob_msg_table_adr, shared with
 * the checkpoint writer.
 *
 * Defaults for this header: calls return a tbs status; pointer arguments are checked on every
 * call (a missing one is an internal error and 1072).  Each read runs in a read transaction of
 * its own that nests into the caller's; the object's meta-type is checked only while
 * "vob/chkpnt" traces at level 1.  Area 1 hands over the database client's allocation, which
 * the matching free routine releases; any other area receives a copy (1062 when it cannot be
 * made) and the client's allocation goes at once.  Threads: the bound thread.
 */
#ifndef VOB_ACTIVITY_CHKPNT_H
#define VOB_ACTIVITY_CHKPNT_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The checkpoint's record; `info` NULL only checks that it can be read.  Area 0 with an info
 * out-parameter: 1072. */
QL_API tbs_status_t chkpnt_get_info(vobh_t vobh, tbs_dbid_t checkpoint, stg_area_t area,
                                    vob_checkpoint_info_t *info);
/* Releases a record chkpnt_get_info handed over in area 1; no transaction. */
QL_API tbs_status_t chkpnt_free_info(vobh_t vobh, vob_checkpoint_info_t *info);
/* The activities and their change-set modification counts as the checkpoint recorded them
 * (an activity deleted since keeps its id).  *entries NULL with *count 0 after a failure. */
QL_API tbs_status_t chkpnt_get_cset_list(vobh_t vobh, tbs_dbid_t checkpoint, stg_area_t area,
                                         vob_checkpoint_cset_list_t **entries, uint32_t *count);
/* Releases a list chkpnt_get_cset_list handed over in area 1; no transaction. */
QL_API tbs_status_t chkpnt_free_cset_list(vobh_t vobh, vob_checkpoint_cset_list_t *entries,
                                          uint32_t count);

/* Catalogue "vob_lib", subsystem "vob/chkpnt", set 65, 4 texts by 0-based index, each with
 * its catalogue message number.  The record lives for the life of the process. */
QL_API const imsg_msg_table_t *_chkpnt_vob_msg_table_adr(void);

QL_END_DECLS

#endif
