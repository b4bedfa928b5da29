/*
 * Hyperlink types: the reads of a type's occurrence rules and hyperlinks, creation,
 * redefinition, deletion (with the removal of all its hyperlinks) and the predefined types.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_HLTYPE_H
#define VOB_ACCESS_HLTYPE_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/vob_xdr_repl.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The occurrence rules of the two ends of hyperlink type `hltype`. */
QL_API tbs_status_t hltype_get_occurs(vobh_t vobh, tbs_dbid_t hltype, vob_occurs_t *from,
                                      vob_occurs_t *to);

/* Creating a hyperlink type (logged) and redefining one; `acquire` is not read. */
QL_API tbs_status_t hltype_create(vobh_t vobh, const char *name, vob_occurs_t from,
                                  vob_occurs_t to, int32_t globalness, int acquire,
                                  vob_master_kind_t master_kind, const tbs_dbid_t *attypes,
                                  int32_t attype_count, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry, tbs_dbid_t *hltype);
QL_API tbs_status_t hltype_redefine(vobh_t vobh, tbs_dbid_t hltype, vob_occurs_t from,
                                    vob_occurs_t to, int32_t globalness,
                                    vob_master_kind_t master_kind, const tbs_dbid_t *attypes,
                                    int32_t attype_count, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry, int access_check);

/* A batch of at most `maximum` hyperlink handles of the type; the cursor protocol of the
 * type module's next-routines (first call with a null cursor, none when exhausted; the count
 * is 0 on failure). */
QL_API tbs_status_t hltype_next_hlinks(vobh_t vobh, tbs_dbid_t hltype, ob_cursor_t **cursor,
                                       int32_t maximum, tbs_dbid_t *hlinkhs, int32_t *count);
/* *exist 1 when the type has a hyperlink; no cursor is left open. */
QL_API tbs_status_t hltype_hlinks_exist(vobh_t vobh, tbs_dbid_t hltype, int *exist);

/* hltype_create with a log switch: off, no operation-log entry is written. */
QL_API tbs_status_t hltype_create_loggable(vobh_t vobh, const char *name, vob_occurs_t from,
                                           vob_occurs_t to, int32_t globalness, int acquire,
                                           vob_master_kind_t master_kind,
                                           const tbs_dbid_t *attypes, int32_t attype_count,
                                           const vob_event_info_t *event,
                                           const vob_oplog_ent_t *entry, int log,
                                           tbs_dbid_t *hltype);
/* The type's parts: both occurrence rules, its mastership kind and its attribute types. */
QL_API tbs_status_t hltype_set_info(vobh_t vobh, tbs_dbid_t hltype, vob_occurs_t from,
                                    vob_occurs_t to, vob_master_kind_t master_kind,
                                    const tbs_dbid_t *attypes, int32_t attype_count);
/* Deleting a hyperlink type; with `remove_all` its hyperlinks go first (each logged). */
QL_API tbs_status_t hltype_delete(vobh_t vobh, tbs_dbid_t hltype, int remove_all,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                  int access_check);
/* Deleting every hyperlink of the type, each in its own transactions; refused (1001) while a
 * transaction is open on the handle.  `hlink_log` is the log switch of each deletion, `log`
 * that of the removal's own entry. */
QL_API tbs_status_t hltype_delete_hlinks(vobh_t vobh, tbs_dbid_t hltype,
                                         const vob_event_info_t *event,
                                         const vob_oplog_ent_t *entry, int hlink_log, int log);
/* The predefined hyperlink types of a VOB going from feature level `current` (-1: being
 * created) to `level`, in one transaction. */
QL_API tbs_status_t hltype_define_default(vobh_t vobh, int32_t current, int32_t level,
                                          const vob_event_info_t *event);

/* The module's table: "vob_lib", "vob/hltype", set 39, 22 texts. */
QL_API const imsg_msg_table_t *_hltype_vob_msg_table_adr(void);

QL_END_DECLS

#endif
