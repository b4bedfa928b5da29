/*
 * The vocabulary and service forwarders of the view-aware utilities: each passes its arguments
 * unchanged to the session core's operation of the same name without the "vob_" prefix (the
 * leaf stripper to mfs_strip_leaf, the check-time reset to the session's) and returns its
 * result.  Texts lie in static buffers of the session core, valid until the next call of the
 * same kind.
 *
 * Defaults for this header: calls return what the operation forwarded to returns.
 */
#ifndef VOB_VIEWUTL_UTL_VOCAB_V_H
#define VOB_VIEWUTL_UTL_VOCAB_V_H

#include "ql/export.h"
#include "vob/api/vob_base.h"
#include "vob/session/utl.h"
#include "vob/session/utl_enum.h"
#include "vob/session/utl_name.h"
#include "vob/session/utl_obj.h"
#include "vob/session/utl_v.h"
#include "vob/session/utl_w.h"

/* Since arguments pass through unchanged, a parameter added, reordered or retyped in one of the
   session headers included above has to be mirrored in the declaration here. */
QL_BEGIN_DECLS

QL_API int vob_utl_create_objsel(vob_objsel_kind_t kind, const char *name, const char *vob,
                                 size_t size, char *text);
/* Each output buffer follows its own size, name first and VOB second. Both sizes are size_t, so
   swapping them compiles silently and would let a write run past the smaller buffer. */
QL_API tbs_status_t vob_utl_parse_objsel(const char *text, vob_objsel_kind_t default_kind,
                                         vob_objsel_kind_t *kind, size_t name_size, char *name,
                                         size_t vob_size, char *vob);
/* There is no status beside the result, so a text that matches nothing can show up solely in the
   returned value; check it before use. */
QL_API vob_mtype_t vob_utl_str_to_mtype(const char *text);
QL_API vob_objsel_kind_t vob_utl_mtype_to_objsel_kind(vob_mtype_t mtype);
QL_API vob_mtype_t vob_utl_objsel_kind_to_mtype(vob_objsel_kind_t kind);
/* Unlike the two plain mappings above, this one takes a handle and can fail, so test the status
   before reading *mtype. */
QL_API tbs_status_t vob_utl_objsel_kind_to_mtype_in_vob(vob_ob_vobh_t vobh, vob_objsel_kind_t kind,
                                                        vob_mtype_t *mtype);
QL_API const char *vob_utl_objsel_kind_to_str(vob_objsel_kind_t kind);
QL_API vob_objsel_kind_t vob_utl_str_to_objsel_kind(const char *text);
QL_API vob_property_t vob_utl_str_to_property(const char *text);
/* The text may be overwritten by the next call of the same kind. Printing two event kinds in one
   printf can therefore show the same word twice; copy the first text before asking for the second. */
QL_API const char *vob_utl_evkind_to_str(vob_evkind_t kind);
QL_API const char *vob_utl_globalness_to_str(vob_globalness_t globalness);
QL_API const char *vob_utl_mergetype_to_str(vob_mergetype_t mergetype);
QL_API const char *vob_utl_occurs_to_str(vob_occurs_t occurs);
QL_API const char *vob_utl_poolkind_to_str(vob_poolkind_t kind);
QL_API const char *vob_utl_trkind_to_str(vob_trtype_kind_t kind);
QL_API const char *vob_utl_traction_kind_to_str(vob_trtype_action_kind_t kind);
QL_API const char *vob_utl_master_kind_to_str(vob_master_kind_t kind);
QL_API const char *vob_utl_replica_preserve_to_str(vob_td_preserve_t mode);
QL_API const char *vob_utl_op_to_str(vob_op_t op);
QL_API vob_op_t vob_utl_str_to_op(const char *text);
/* The event as a phrase without an object name. */
QL_API const char *vob_utl_event_to_str(vob_ob_vobh_t vobh, const vob_event_info_t *event);
/* `obj` is a dbid and has meaning in the VOB of `vobh` alone; the caller supplies its meta-type as
   well. */
QL_API const char *vob_utl_event_to_str_obj(vob_ob_vobh_t vobh, const vob_event_info_t *event,
                                            tbs_dbid_t obj, vob_mtype_t mtype);
QL_API const char *vob_utl_stg_item_to_str(vob_stg_items_t item);
QL_API const char *vob_utl_namegen_rule_to_str(vob_namegen_rule_t rule);
/* The result has the same C type as that of vob_utl_str_to_mtype, so the compiler will not notice
   if the two parsers are mixed up. */
QL_API vob_mtype_t vob_utl_str_to_policy_acl_type(const char *text);
QL_API const char *vob_utl_policy_acl_type_to_str(vob_mtype_t mtype);
/* Days are floating point, so half a day is passed as 0.5. */
QL_API vob_duration_t vob_utl_days_to_duration(double days);
QL_API double vob_utl_duration_to_days(vob_duration_t duration);
QL_API const char *vob_utl_sched_priority_to_str(vob_sched_priority_t priority);
/* The answer is a plain int, not a tbs status, so do not read 0 as success. It judges the lock
   information handed in, which may be out of date if the lock changed after it was read. */
QL_API int vob_utl_lock_excludes_user(const vob_lock_info_t *lock,
                                      const credutl_sid_credentials_t *creds);
/* The result is a handle and dbid pair: use *master_obj with *master_vobh, not with `vobh`,
   because a dbid from one VOB means nothing in another. */
QL_API tbs_status_t vob_utl_get_mastered_obj(vob_ob_vobh_t vobh, tbs_dbid_t obj,
                                             vob_ob_vobh_t *master_vobh, tbs_dbid_t *master_obj);
QL_API tbs_status_t vob_utl_find_global_type(const char *name, vob_mtype_t kind, vob_ob_vobh_t vobh,
                                             int include_self, vob_ob_vobh_t *gvobh,
                                             tbs_dbid_t *gtype);
QL_API tbs_status_t vob_utl_check_type_eclipse(vob_ob_vobh_t vobh, vob_mtype_t kind,
                                               const char *name, vob_ob_vobh_t ref_vobh,
                                               uint32_t flags, tbs_dbid_t type, int quiet,
                                               int *eclipse);
/* `type_data` is an untyped pointer, so the compiler cannot check what is passed. */
QL_API tbs_status_t vob_utl_check_type_eclipse_acquire(vob_ob_vobh_t vobh, vob_mtype_t kind,
                                                       const char *name, vob_ob_vobh_t ref_vobh,
                                                       uint32_t flags, tbs_dbid_t type,
                                                       const void *type_data, int *eclipse,
                                                       int32_t *count, vob_ob_vobh_t **vobhs,
                                                       tbs_dbid_t **dbids);
QL_API tbs_status_t vob_utl_set_hostname(const char *stg_pname, const char *host);
QL_API tbs_status_t vob_utl_strip_leaf(const char *pname, size_t dir_size, char *dir,
                                       size_t leaf_size, char *leaf);
/* *entry receives a pointer rather than a copy, so treat it as read-only and keep `list` alive
   while using it. */
QL_API tbs_status_t vob_utl_get_obj_acl_from_policy_info(vob_mtype_t mtype,
                                                         const vob_policy_acl_list_t *list,
                                                         const vob_oplog_policy_acl_t **entry);
QL_API tbs_status_t vob_utl_view_get_stream(view_clnt_handle_t *view, stg_area_t area,
                                            vob_ob_vobh_t *vobh, tbs_dbid_t *stream);
QL_API tbs_status_t vob_utl_view_set_stream(view_clnt_handle_t *view, vob_ob_vobh_t vobh,
                                            tbs_dbid_t stream, const vob_event_info_t *event);
/* The stream's handle and dbid are needed here too; a caller without them can obtain both from
   vob_utl_view_get_stream. */
QL_API tbs_status_t vob_utl_view_unset_stream(view_clnt_handle_t *view, vob_ob_vobh_t vobh,
                                              tbs_dbid_t stream, const vob_event_info_t *event);
/* The recovery mode of a handle is one of the conditions that let vob_utl_map_acls_off succeed. */
QL_API tbs_status_t vob_utl_reset_acl_recovery_mode_check_time(vob_ob_vobh_t vobh);

QL_END_DECLS

#endif
