/*
 * Element types: the reads of an element type's own facts (its element meta-type,
 * preserve-time flag, merge type and allowed attribute types), its creation, redefinition and
 * deletion, the removal of all its elements, and the predefined element types of a VOB.
 *
 * Writes run in a write transaction of their own, nested into the caller's;
 * `eltype_delete_elems` and the remove-all form of `eltype_delete` must be called with no
 * transaction open.  Creation sets the out dbid to 0 on failure.  Merge types: 0 auto, 1 user,
 * 2 never, 3 copy.  Globalness: 0 ordinary, 1 global, 2 local copy (creation makes it 0),
 * 3 as is.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_ELTYPE_H
#define VOB_ACCESS_ELTYPE_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/vob_xdr_repl.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "ks/imsg.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* *mtype the meta-type of the elements of the element type (2 for directory elements, 5 for
 * file elements, 0 for the root type); 0 on failure. */
QL_API tbs_status_t eltype_get_elem_mtype(vobh_t vobh, tbs_dbid_t eltype, vob_mtype_t *mtype);

/* The element meta-type and the preserve-time flag (0 or 1) of the element type. */
QL_API tbs_status_t eltype_get_info(vobh_t vobh, tbs_dbid_t eltype, vob_mtype_t *mtype,
                                    int *preserve_time);

/* The merge type of element type `eltype`, from its flags. */
QL_API tbs_status_t eltype_get_mergetype(vobh_t vobh, tbs_dbid_t eltype, int32_t *merge_type);

/* Creating an element type (logged) and redefining one; `acquire` is not read. */
QL_API tbs_status_t eltype_create(vobh_t vobh, const char *name, const char *mgr_name,
                                  tbs_dbid_t supertype, int32_t globalness, int acquire,
                                  const tbs_dbid_t *attypes, int32_t attype_count,
                                  int preserve_time, int32_t merge_type,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                  tbs_dbid_t *eltype);
QL_API tbs_status_t eltype_redefine(vobh_t vobh, tbs_dbid_t eltype, const char *mgr_name,
                                    tbs_dbid_t supertype, int32_t globalness,
                                    const tbs_dbid_t *attypes, int32_t attype_count,
                                    int preserve_time, int32_t merge_type,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                    int access_check);

/* 0 when `attype` is one of the attribute types elements of `eltype` may carry; otherwise
 * "Attribute of type "%s" is not allowed on element of type "%s"." and 1001. */
QL_API tbs_status_t eltype_check_attype(vobh_t vobh, tbs_dbid_t eltype, tbs_dbid_t attype);

/* The worker of creation: the element meta-type is given, and the entry is logged only with
 * `log` on (in a replicated VOB). */
QL_API tbs_status_t eltype_create_int(vobh_t vobh, const char *name, const char *mgr_name,
                                      vob_mtype_t elem_mtype, tbs_dbid_t supertype,
                                      int32_t globalness, const tbs_dbid_t *attypes,
                                      int32_t attype_count, int preserve_time,
                                      int32_t merge_type, const vob_event_info_t *event,
                                      const vob_oplog_ent_t *entry, int log, tbs_dbid_t *eltype);
/* The parts of an element type.  Without a manager name (NULL or "") a file element type
 * inherits its supertype's, which must exist ("Type manager must be supplied.", 1001); the
 * inherited name is not stored. */
QL_API tbs_status_t eltype_set_info(const char *mgr_name, vobh_t vobh, tbs_dbid_t eltype,
                                    vob_mtype_t elem_mtype, tbs_dbid_t supertype,
                                    int32_t globalness, const tbs_dbid_t *attypes,
                                    int32_t attype_count, int preserve_time, int32_t merge_type);
/* Deletes the type; with `remove_all` its elements first (each its own logged deletion, named
 * through `view`, which may be NULL).  Never in a replicated VOB. */
QL_API tbs_status_t eltype_delete(vobh_t vobh, tbs_dbid_t eltype, int remove_all,
                                  const vob_event_info_t *event, view_clnt_handle_t *view,
                                  const vob_oplog_ent_t *entry, int access_check);
/* Deletes every element of the type, 32 a batch; the first failure stops it, the elements
 * already deleted staying deleted.  Logged once at the end with `log` on. */
QL_API tbs_status_t eltype_delete_elems(vobh_t vobh, tbs_dbid_t eltype, view_clnt_handle_t *view,
                                        const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry, int elem_log, int log);
/* The predefined element types for a VOB going from feature level `current` (-1: being
 * created) to `level`, with the renames of the types they replace; all or nothing. */
QL_API tbs_status_t eltype_define_default(vobh_t vobh, int32_t current, int32_t level,
                                          const vob_event_info_t *event);
/* Renames the type to its name followed by `suffix` (a number follows when that is taken);
 * with `warn` says so ("Renaming element type "%s" to "%s"."). */
QL_API tbs_status_t eltype_rename_with_suffix(vobh_t vobh, tbs_dbid_t eltype, const char *suffix,
                                              const vob_event_info_t *event, int warn);

/* The module's message table ("vob/eltype"). */
QL_API const imsg_msg_table_t *_eltype_vob_msg_table_adr(void);

QL_END_DECLS

#endif
