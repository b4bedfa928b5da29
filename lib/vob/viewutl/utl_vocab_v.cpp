// The vocabulary and service forwarders: they add nothing to the operations they call, which
// the checks below hold them to where the two signatures can be the same.
#include "vob/viewutl/utl_vocab_v.h"

#include <type_traits>

#include "vob/api/vob_utl.h"
#include "vob/session/map_modes.h"
#include "vob/session/mfs.h"

extern "C" {

const char *vob_utl_mtype_to_str(vob_mtype_t mtype) { return utl_mtype_to_str(mtype); }
// The functions are named only inside decltype, which evaluates nothing, so the check costs
// nothing at run time. It requires equal return types, equal parameter types in the same order and
// equal noexcept, and a change to one declaration alone stops the build here instead of passing
// through an implicit conversion in the call. Each operand must name a single function: a second
// overload of utl_mtype_to_str would make its address ambiguous and the check would not compile.
static_assert(std::is_same_v<decltype(&vob_utl_mtype_to_str), decltype(&utl_mtype_to_str)>);

// The view and the area go in, and the activity comes back as a pair, its VOB in *vobh and its id
// in *activity. No pointer is tested on the way through, so whatever utl_view_get_activity demands
// of its arguments is demanded of this function's callers as well.
tbs_status_t vob_utl_view_get_activity(view_clnt_handle_t *view, stg_area_t area,
                                       vob_ob_vobh_t *vobh, tbs_dbid_t *activity) {
  return utl_view_get_activity(view, area, vobh, activity);
}
static_assert(
    std::is_same_v<decltype(&vob_utl_view_get_activity), decltype(&utl_view_get_activity)>);

// The result is a plain int rather than a tbs_status_t, and it is handed back untranslated. The
// size comes before the buffer it describes, an order that must be kept in the call.
int vob_utl_create_objsel(vob_objsel_kind_t kind, const char *name, const char *vob, size_t size,
                          char *text) {
  return utl_create_objsel(kind, name, vob, size, text);
}
static_assert(std::is_same_v<decltype(&vob_utl_create_objsel), decltype(&utl_create_objsel)>);

tbs_status_t vob_utl_parse_objsel(const char *text, vob_objsel_kind_t default_kind,
                                  vob_objsel_kind_t *kind, size_t name_size, char *name,
                                  size_t vob_size, char *vob) {
  return utl_parse_objsel(text, default_kind, kind, name_size, name, vob_size, vob);
}
// Equality of types does not cover the meaning of the arguments. The pairs name_size, name and
// vob_size, vob have the same types, so exchanging them in the call above would still compile and
// pass this check, with the two halves of the selector landing in each other's buffers. The order
// in the call has to be read against the declaration of utl_parse_objsel.
static_assert(std::is_same_v<decltype(&vob_utl_parse_objsel), decltype(&utl_parse_objsel)>);

vob_mtype_t vob_utl_str_to_mtype(const char *text) { return utl_str_to_mtype(text); }
static_assert(std::is_same_v<decltype(&vob_utl_str_to_mtype), decltype(&utl_str_to_mtype)>);

vob_objsel_kind_t vob_utl_mtype_to_objsel_kind(vob_mtype_t mtype) {
  return utl_mtype_to_objsel_kind(mtype);
}
static_assert(
    std::is_same_v<decltype(&vob_utl_mtype_to_objsel_kind), decltype(&utl_mtype_to_objsel_kind)>);

// Works from the kind alone and returns the type directly, so there is no separate status to tell
// a caller that the mapping failed. vob_utl_objsel_kind_to_mtype_in_vob is the form that has one.
vob_mtype_t vob_utl_objsel_kind_to_mtype(vob_objsel_kind_t kind) {
  return utl_objsel_kind_to_mtype(kind);
}
static_assert(
    std::is_same_v<decltype(&vob_utl_objsel_kind_to_mtype), decltype(&utl_objsel_kind_to_mtype)>);

// Unlike the mapping without a VOB, this one takes a VOB handle, so the result slot is given to
// the status and the type comes back through mtype. Callers should test the status before they
// read *mtype.
tbs_status_t vob_utl_objsel_kind_to_mtype_in_vob(vob_ob_vobh_t vobh, vob_objsel_kind_t kind,
                                                 vob_mtype_t *mtype) {
  return utl_objsel_kind_to_mtype_in_vob(vobh, kind, mtype);
}
static_assert(std::is_same_v<decltype(&vob_utl_objsel_kind_to_mtype_in_vob),
                             decltype(&utl_objsel_kind_to_mtype_in_vob)>);

const char *vob_utl_objsel_kind_to_str(vob_objsel_kind_t kind) {
  return utl_objsel_kind_to_str(kind);
}
static_assert(
    std::is_same_v<decltype(&vob_utl_objsel_kind_to_str), decltype(&utl_objsel_kind_to_str)>);

vob_objsel_kind_t vob_utl_str_to_objsel_kind(const char *text) {
  return utl_str_to_objsel_kind(text);
}
static_assert(
    std::is_same_v<decltype(&vob_utl_str_to_objsel_kind), decltype(&utl_str_to_objsel_kind)>);

vob_property_t vob_utl_str_to_property(const char *text) { return utl_str_to_property(text); }
static_assert(std::is_same_v<decltype(&vob_utl_str_to_property), decltype(&utl_str_to_property)>);

const char *vob_utl_evkind_to_str(vob_evkind_t kind) { return utl_evkind_to_str(kind); }
static_assert(std::is_same_v<decltype(&vob_utl_evkind_to_str), decltype(&utl_evkind_to_str)>);

// As in the other functions here that return text, the pointer is the one the callee returned, not
// a copy. How long it stays valid and who owns it is therefore settled by utl_globalness_to_str,
// and the const tells callers not to write through it.
const char *vob_utl_globalness_to_str(vob_globalness_t globalness) {
  return utl_globalness_to_str(globalness);
}
static_assert(
    std::is_same_v<decltype(&vob_utl_globalness_to_str), decltype(&utl_globalness_to_str)>);

const char *vob_utl_mergetype_to_str(vob_mergetype_t mergetype) {
  return utl_mergetype_to_str(mergetype);
}
static_assert(std::is_same_v<decltype(&vob_utl_mergetype_to_str), decltype(&utl_mergetype_to_str)>);

const char *vob_utl_occurs_to_str(vob_occurs_t occurs) { return utl_occurs_to_str(occurs); }
static_assert(std::is_same_v<decltype(&vob_utl_occurs_to_str), decltype(&utl_occurs_to_str)>);

const char *vob_utl_poolkind_to_str(vob_poolkind_t kind) { return utl_poolkind_to_str(kind); }
static_assert(std::is_same_v<decltype(&vob_utl_poolkind_to_str), decltype(&utl_poolkind_to_str)>);

const char *vob_utl_trkind_to_str(vob_trtype_kind_t kind) { return utl_trkind_to_str(kind); }
static_assert(std::is_same_v<decltype(&vob_utl_trkind_to_str), decltype(&utl_trkind_to_str)>);

const char *vob_utl_traction_kind_to_str(vob_trtype_action_kind_t kind) {
  return utl_traction_kind_to_str(kind);
}
static_assert(
    std::is_same_v<decltype(&vob_utl_traction_kind_to_str), decltype(&utl_traction_kind_to_str)>);

const char *vob_utl_master_kind_to_str(vob_master_kind_t kind) {
  return utl_master_kind_to_str(kind);
}
static_assert(
    std::is_same_v<decltype(&vob_utl_master_kind_to_str), decltype(&utl_master_kind_to_str)>);

const char *vob_utl_replica_preserve_to_str(vob_td_preserve_t mode) {
  return utl_replica_preserve_to_str(mode);
}
static_assert(std::is_same_v<decltype(&vob_utl_replica_preserve_to_str),
                             decltype(&utl_replica_preserve_to_str)>);

const char *vob_utl_op_to_str(vob_op_t op) { return utl_op_to_str(op); }
static_assert(std::is_same_v<decltype(&vob_utl_op_to_str), decltype(&utl_op_to_str)>);

vob_op_t vob_utl_str_to_op(const char *text) { return utl_str_to_op(text); }
static_assert(std::is_same_v<decltype(&vob_utl_str_to_op), decltype(&utl_str_to_op)>);

// The short form of vob_utl_event_to_str_obj: it supplies 0 for both the object and its type, so a
// call with (vobh, event) becomes utl_event_to_str(vobh, event, 0, 0). With two parameters against
// four the signatures cannot be equal, which is why no check follows. A change to the callee's
// last two parameters shows up here only if a literal 0 no longer converts to them.
const char *vob_utl_event_to_str(vob_ob_vobh_t vobh, const vob_event_info_t *event) {
  return utl_event_to_str(vobh, event, 0, 0);
}

// Passes the caller's object and type where the short form passes zeros, so calling it with obj 0
// and mtype 0 gives the same call. It needs a name of its own because functions with C linkage
// cannot be overloaded on their parameters.
const char *vob_utl_event_to_str_obj(vob_ob_vobh_t vobh, const vob_event_info_t *event,
                                     tbs_dbid_t obj, vob_mtype_t mtype) {
  return utl_event_to_str(vobh, event, obj, mtype);
}
static_assert(std::is_same_v<decltype(&vob_utl_event_to_str_obj), decltype(&utl_event_to_str)>);

const char *vob_utl_stg_item_to_str(vob_stg_items_t item) { return utl_stg_item_to_str(item); }
static_assert(std::is_same_v<decltype(&vob_utl_stg_item_to_str), decltype(&utl_stg_item_to_str)>);

const char *vob_utl_namegen_rule_to_str(vob_namegen_rule_t rule) {
  return utl_namegen_rule_to_str(rule);
}
static_assert(
    std::is_same_v<decltype(&vob_utl_namegen_rule_to_str), decltype(&utl_namegen_rule_to_str)>);

// Has the same signature as vob_utl_str_to_mtype, text in and vob_mtype_t out, but goes to a
// different operation. The check below would accept either callee, so the name in the call is what
// keeps the two vocabularies apart.
vob_mtype_t vob_utl_str_to_policy_acl_type(const char *text) {
  return utl_str_to_policy_acl_type(text);
}
static_assert(std::is_same_v<decltype(&vob_utl_str_to_policy_acl_type),
                             decltype(&utl_str_to_policy_acl_type)>);

// The counterpart of vob_utl_str_to_policy_acl_type. Its signature equals that of
// vob_utl_mtype_to_str, so here too the types alone would not reveal a call to the wrong one of
// the two.
const char *vob_utl_policy_acl_type_to_str(vob_mtype_t mtype) {
  return utl_policy_acl_type_to_str(mtype);
}
static_assert(std::is_same_v<decltype(&vob_utl_policy_acl_type_to_str),
                             decltype(&utl_policy_acl_type_to_str)>);

vob_duration_t vob_utl_days_to_duration(double days) { return utl_days_to_duration(days); }
static_assert(std::is_same_v<decltype(&vob_utl_days_to_duration), decltype(&utl_days_to_duration)>);

double vob_utl_duration_to_days(vob_duration_t duration) { return utl_duration_to_days(duration); }
static_assert(std::is_same_v<decltype(&vob_utl_duration_to_days), decltype(&utl_duration_to_days)>);

const char *vob_utl_sched_priority_to_str(vob_sched_priority_t priority) {
  return utl_sched_priority_to_str(priority);
}
static_assert(
    std::is_same_v<decltype(&vob_utl_sched_priority_to_str), decltype(&utl_sched_priority_to_str)>);

// The answer is an int used as a flag, with no status beside it. Both structures are const, so the
// question can be asked without changing the lock or the credentials.
int vob_utl_lock_excludes_user(const vob_lock_info_t *lock,
                               const credutl_sid_credentials_t *creds) {
  return utl_lock_excludes_user(lock, creds);
}
static_assert(
    std::is_same_v<decltype(&vob_utl_lock_excludes_user), decltype(&utl_lock_excludes_user)>);

tbs_status_t vob_utl_get_mastered_obj(vob_ob_vobh_t vobh, tbs_dbid_t obj,
                                      vob_ob_vobh_t *master_vobh, tbs_dbid_t *master_obj) {
  return utl_get_mastered_obj(vobh, obj, master_vobh, master_obj);
}
static_assert(std::is_same_v<decltype(&vob_utl_get_mastered_obj), decltype(&utl_get_mastered_obj)>);

// The type found is reported as a VOB and an id together, in *gvobh and *gtype, because the VOB
// searched from and the VOB that holds the type are separate values. include_self is passed on as
// it came, not reduced to 0 or 1.
tbs_status_t vob_utl_find_global_type(const char *name, vob_mtype_t kind, vob_ob_vobh_t vobh,
                                      int include_self, vob_ob_vobh_t *gvobh, tbs_dbid_t *gtype) {
  return utl_find_global_type(name, kind, vobh, include_self, gvobh, gtype);
}
static_assert(std::is_same_v<decltype(&vob_utl_find_global_type), decltype(&utl_find_global_type)>);

tbs_status_t vob_utl_check_type_eclipse(vob_ob_vobh_t vobh, vob_mtype_t kind, const char *name,
                                        vob_ob_vobh_t ref_vobh, uint32_t flags, tbs_dbid_t type,
                                        int quiet, int *eclipse) {
  return utl_check_type_eclipse(vobh, kind, name, ref_vobh, flags, type, quiet, eclipse);
}
static_assert(
    std::is_same_v<decltype(&vob_utl_check_type_eclipse), decltype(&utl_check_type_eclipse)>);

// Differs from vob_utl_check_type_eclipse in taking type_data where that one takes quiet, and in
// returning two arrays with one count. The arrays come back through pointers to pointers, so the
// callee supplies them and the caller passes the addresses of its own two pointers.
tbs_status_t vob_utl_check_type_eclipse_acquire(vob_ob_vobh_t vobh, vob_mtype_t kind,
                                                const char *name, vob_ob_vobh_t ref_vobh,
                                                uint32_t flags, tbs_dbid_t type,
                                                const void *type_data, int *eclipse, int32_t *count,
                                                vob_ob_vobh_t **vobhs, tbs_dbid_t **dbids) {
  return utl_check_type_eclipse_acquire(vobh, kind, name, ref_vobh, flags, type, type_data, eclipse,
                                        count, vobhs, dbids);
}
static_assert(std::is_same_v<decltype(&vob_utl_check_type_eclipse_acquire),
                             decltype(&utl_check_type_eclipse_acquire)>);

tbs_status_t vob_utl_set_hostname(const char *stg_pname, const char *host) {
  return utl_set_hostname(stg_pname, host);
}
// Both parameters are const char *, so this check cannot notice the storage pathname and the host
// being exchanged in the call.
static_assert(std::is_same_v<decltype(&vob_utl_set_hostname), decltype(&utl_set_hostname)>);

// The operation behind this name belongs to the mfs functions, declared in vob/session/mfs.h, not
// to the utl ones. Each buffer is preceded by its own size, directory first and leaf second.
tbs_status_t vob_utl_strip_leaf(const char *pname, size_t dir_size, char *dir, size_t leaf_size,
                                char *leaf) {
  return mfs_strip_leaf(pname, dir_size, dir, leaf_size, leaf);
}
static_assert(std::is_same_v<decltype(&vob_utl_strip_leaf), decltype(&mfs_strip_leaf)>);

// The entry comes back as a pointer to const, so a caller may read the chosen policy entry but not
// alter it through this result.
tbs_status_t vob_utl_get_obj_acl_from_policy_info(vob_mtype_t mtype,
                                                  const vob_policy_acl_list_t *list,
                                                  const vob_oplog_policy_acl_t **entry) {
  return utl_get_obj_acl_from_policy_info(mtype, list, entry);
}
static_assert(std::is_same_v<decltype(&vob_utl_get_obj_acl_from_policy_info),
                             decltype(&utl_get_obj_acl_from_policy_info)>);

tbs_status_t vob_utl_view_get_stream(view_clnt_handle_t *view, stg_area_t area, vob_ob_vobh_t *vobh,
                                     tbs_dbid_t *stream) {
  return utl_view_get_stream(view, area, vobh, stream);
}
static_assert(std::is_same_v<decltype(&vob_utl_view_get_stream), decltype(&utl_view_get_stream)>);

tbs_status_t vob_utl_view_set_stream(view_clnt_handle_t *view, vob_ob_vobh_t vobh,
                                     tbs_dbid_t stream, const vob_event_info_t *event) {
  return utl_view_set_stream(view, vobh, stream, event);
}
static_assert(std::is_same_v<decltype(&vob_utl_view_set_stream), decltype(&utl_view_set_stream)>);

tbs_status_t vob_utl_view_unset_stream(view_clnt_handle_t *view, vob_ob_vobh_t vobh,
                                       tbs_dbid_t stream, const vob_event_info_t *event) {
  return utl_view_unset_stream(view, vobh, stream, event);
}
// vob_utl_view_set_stream and this function have identical signatures, so the check would also
// pass if one of them called the other's operation. When editing the pair, compare the callee
// names by eye.
static_assert(
    std::is_same_v<decltype(&vob_utl_view_unset_stream), decltype(&utl_view_unset_stream)>);

// Forwards to the mode functions of vob/session/map_modes.h, the only call in this group that goes
// there. Only the VOB handle is needed, and the status is returned unchanged.
tbs_status_t vob_utl_reset_acl_recovery_mode_check_time(vob_ob_vobh_t vobh) {
  return map_reset_acl_recovery_mode_check_time(vobh);
}
static_assert(std::is_same_v<decltype(&vob_utl_reset_acl_recovery_mode_check_time),
                             decltype(&map_reset_acl_recovery_mode_check_time)>);
}  // extern "C"
