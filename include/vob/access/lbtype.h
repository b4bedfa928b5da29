/*
 * Label types: the versions carrying a label of a type, whether any does, whether the type's
 * mastership blocks changes to its labels here; creating, redefining and deleting a label
 * type, removing all its labels, and the predefined label types of a VOB.  Every write takes
 * an operation-log entry of another replica in place of its arguments when one is given.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_LBTYPE_H
#define VOB_ACCESS_LBTYPE_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* One batch of at most `batch` versions carrying a label of the type, within `scope` and
 * `scope_flag` as the database reads them (0 and 0: the whole VOB); the cursor protocol of
 * ob_d.h.  *count is 0 after a failure. */
QL_API tbs_status_t lbtype_next_objs(vobh_t vobh, tbs_dbid_t lbtype, tbs_dbid_t scope,
                                     int scope_flag, ob_cursor_t **cursor, int32_t batch,
                                     tbs_dbid_t *versions, int32_t *count);
/* *exist 1 when at least one version carries a label of the type. */
QL_API tbs_status_t lbtype_labels_exist(vobh_t vobh, tbs_dbid_t lbtype, int *exist);

/* *blocked 1 (after a warning) when the label type is of type modmaster and another replica
 * masters it in a replicated VOB; else 0. */
QL_API tbs_status_t lbtype_check_modmaster(vobh_t vobh, tbs_dbid_t lbtype, int *blocked);

/* Creating a label type; `ignored` is not read.  With `loggable` 0 no entry is written even
 * in a replicated VOB.  *lbtype is the new type, 0 after a failure.  lbtype_create is the
 * loggable form. */
QL_API tbs_status_t lbtype_create_loggable(vobh_t vobh, const char *name, vob_occurs_t occurs,
                                           int32_t globalness, int ignored,
                                           vob_master_kind_t master_kind,
                                           const vob_event_info_t *event,
                                           const vob_oplog_ent_t *entry, int loggable,
                                           tbs_dbid_t *lbtype);
QL_API tbs_status_t lbtype_create(vobh_t vobh, const char *name, vob_occurs_t occurs,
                                  int32_t globalness, int ignored, vob_master_kind_t master_kind,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                  tbs_dbid_t *lbtype);
QL_API tbs_status_t lbtype_redefine(vobh_t vobh, tbs_dbid_t lbtype, vob_occurs_t occurs,
                                    int32_t globalness, vob_master_kind_t master_kind,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                    int remote_rule);
/* Removes every label of the type, 32 a transaction; `log_each` logs each removal,
 * `log_whole` the whole removal (replicated VOBs only). */
QL_API tbs_status_t lbtype_delete_labels(vobh_t vobh, tbs_dbid_t lbtype,
                                         const vob_event_info_t *event,
                                         const vob_oplog_ent_t *entry, int log_each,
                                         int log_whole);
/* Deletes the type; with `remove_all` its labels go first. */
QL_API tbs_status_t lbtype_delete(vobh_t vobh, tbs_dbid_t lbtype, int remove_all,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                  int remote_rule);
/* The predefined label types a change of feature level from `current` (-1: the VOB is being
 * made) to `level` brings. */
QL_API tbs_status_t lbtype_define_default(vobh_t vobh, int32_t current, int32_t level,
                                          const vob_event_info_t *event);

QL_END_DECLS

#endif
