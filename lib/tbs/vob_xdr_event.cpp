// XDR filters of the VOB data model: handles and words, events, operation vectors, values,
// attribute types and trigger types.
#include "tbs/vob_xdr_event.h"

#include "vob_xdr_priv.h"

using namespace tbs_xdr;

namespace {

// Takes the array by reference so that N comes from the declaration, which lets one helper serve
// both operation vectors. N is not sent, so both ends must be built with the same number of words.
template <size_t N>
bool words(XDR *xdrs, uint32_t (&word)[N]) {
  for (uint32_t &w : word)
    if (!xdr_u_int(xdrs, &w)) return false;
  return true;
}

// The fields that the short event forms share after the time.
template <class E>
bool event_tail(XDR *xdrs, E *e, ez_xdr_context_t context) {
  // Being a template, it needs only matching member names, so the current and legacy records share
  // it without a common base. A change here alters the wire format of both.
  return text(xdrs, &e->user) && text(xdrs, &e->group) && text(xdrs, &e->fullname) &&
         text(xdrs, &e->host) && text(xdrs, &e->comment) && dbid(xdrs, &e->dbid) &&
         xdr_vob_op_t(xdrs, &e->op, context);
}

// The long forms carry their time in the middle of the record. Splitting the shared fields into
// this head and long_tail lets each form put its own kind of time between them.
template <class E>
bool long_head(XDR *xdrs, E *e, ez_xdr_context_t context) {
  return dbid(xdrs, &e->event_dbid) && xdr_vob_event_order_key_t(xdrs, &e->order_key, context) &&
         xdr_vob_evkind_t(xdrs, &e->kind, context);
}

// Two objects follow the time, each as a dbid and an oid, but only the first also has an mtype.
// The third dbid stands alone, and the operation closes the record as it does in event_tail.
template <class E>
bool long_tail(XDR *xdrs, E *e, ez_xdr_context_t context) {
  return dbid(xdrs, &e->obj_dbid) && oid(xdrs, &e->obj_oid, context) &&
         mtype(xdrs, &e->obj_mtype) && dbid(xdrs, &e->obj2_dbid) &&
         oid(xdrs, &e->obj2_oid, context) && dbid(xdrs, &e->dbid3) &&
         xdr_vob_op_t(xdrs, &e->op, context);
}

// Adds the context parameter that elem expects and xdr_tbs_byte_t lacks. Opaque values therefore
// travel element by element, not as one padded block of XDR opaque data.
int byte_elem(XDR *xdrs, tbs_byte_t *value, ez_xdr_context_t) {
  return xdr_tbs_byte_t(xdrs, value);
}

// The three arrays of both trigger-type forms.
template <class T>
bool trtype_arrays(XDR *xdrs, T *t, ez_xdr_context_t context) {
  // Every array carries its count twice, so a single action travels as 1, 1, its kind and its
  // text. The arrays have no tags, and the reader tells them apart by their order alone.
  return array_i<vob_trtype_action_t, xdr_vob_trtype_action_t>(xdrs, &t->actions,
                                                               &t->action_count, context) &&
         strings_i(xdrs, &t->exempt_users, &t->exempt_count, context) &&
         array_i<vob_trtype_restriction_t, xdr_vob_trtype_restriction_t>(
             xdrs, &t->restrictions, &t->restriction_count, context);
}

// Covers what precedes the operation vector. The vector is the only part in which the two
// trigger-type forms differ, so the rest is shared through this helper and trtype_arrays.
template <class T>
bool trtype_head(XDR *xdrs, T *t, ez_xdr_context_t context) {
  return boolean(xdrs, &t->flag1) && boolean(xdrs, &t->flag2) &&
         xdr_vob_trtype_kind_t(xdrs, &t->kind, context) &&
         xdr_vob_trtype_obj_kind_t(xdrs, &t->obj_kind, context);
}

}  // namespace

// --- Handles and words ---

bool_t xdr_vob_cr_h_t(XDR *xdrs, vob_cr_h_t *value, ez_xdr_context_t) {
  // The handle is a dbid and travels as one unsigned word; the filter does not look up the object
  // it refers to.
  return dbid(xdrs, value);
}
bool_t xdr_vob_view_info_h_t(XDR *xdrs, vob_view_info_h_t *value, ez_xdr_context_t) {
  return dbid(xdrs, value);
}
bool_t xdr_vob_event_h_t(XDR *xdrs, vob_event_h_t *value, ez_xdr_context_t) {
  return dbid(xdrs, value);
}
bool_t xdr_vob_wkobj_t(XDR *xdrs, vob_wkobj_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_op_t(XDR *xdrs, vob_op_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_evkind_t(XDR *xdrs, vob_evkind_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_com_actn_t(XDR *xdrs, vob_com_actn_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_event_order_key_t(XDR *xdrs, vob_event_order_key_t *value, ez_xdr_context_t) {
  return xdr_u_int(xdrs, value);
}
bool_t xdr_vob_occurs_t(XDR *xdrs, vob_occurs_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_vtype_t(XDR *xdrs, vob_vtype_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_opvec_t(XDR *xdrs, vob_opvec_t *vector, ez_xdr_context_t) {
  // Sends the words alone, without a count.
  return words(xdrs, vector->word);
}
bool_t xdr_vob_opvec_s(XDR *xdrs, struct vob_opvec_s *vector, ez_xdr_context_t context) {
  return xdr_vob_opvec_t(xdrs, vector, context);
}
bool_t xdr_vob_opvec_legacy_t(XDR *xdrs, vob_opvec_legacy_t *vector, ez_xdr_context_t) {
  // The legacy vector is a type of its own, and words takes the length from that type. The two
  // forms cannot be exchanged on the wire unless their arrays have the same length.
  return words(xdrs, vector->word);
}

// --- Events ---

bool_t xdr_vob_event_info_t(XDR *xdrs, vob_event_info_t *e, ez_xdr_context_t context) {
  // The time goes as seconds and then microseconds: 5.25 seconds travel as 5 and 250000. The
  // fields before it are the same as in the legacy form.
  return xdr_stg_area_rpc_ptr_t(xdrs, &e->area) && xdr_vob_evkind_t(xdrs, &e->kind, context) &&
         time_val(xdrs, &e->time) && event_tail(xdrs, e, context);
}
bool_t xdr_vob_event_info_s(XDR *xdrs, struct vob_event_info_s *e, ez_xdr_context_t context) {
  return xdr_vob_event_info_t(xdrs, e, context);
}
bool_t xdr_vob_event_legacy_info_t(XDR *xdrs, vob_event_legacy_info_t *e,
                                   ez_xdr_context_t context) {
  // Here the time is a single time_t, so no microseconds are carried. A reader must know
  // beforehand which form it gets, as nothing in the stream marks it.
  return xdr_stg_area_rpc_ptr_t(xdrs, &e->area) && xdr_vob_evkind_t(xdrs, &e->kind, context) &&
         time32(xdrs, &e->time) && event_tail(xdrs, e, context);
}
bool_t xdr_vob_event_legacy_info_s(XDR *xdrs, struct vob_event_legacy_info_s *e,
                                   ez_xdr_context_t context) {
  return xdr_vob_event_legacy_info_t(xdrs, e, context);
}
bool_t xdr_vob_event_long_info_t(XDR *xdrs, vob_event_long_info_t *e, ez_xdr_context_t context) {
  // Has the two-word time between the shared parts; the legacy long form differs only in that one
  // step.
  return long_head(xdrs, e, context) && time_val(xdrs, &e->time) && long_tail(xdrs, e, context);
}
bool_t xdr_vob_event_long_info_s(XDR *xdrs, struct vob_event_long_info_s *e,
                                 ez_xdr_context_t context) {
  return xdr_vob_event_long_info_t(xdrs, e, context);
}
bool_t xdr_vob_event_legacy_long_info_t(XDR *xdrs, vob_event_legacy_long_info_t *e,
                                        ez_xdr_context_t context) {
  return long_head(xdrs, e, context) && time32(xdrs, &e->time) && long_tail(xdrs, e, context);
}
bool_t xdr_vob_event_legacy_long_info_s(XDR *xdrs, struct vob_event_legacy_long_info_s *e,
                                        ez_xdr_context_t context) {
  return xdr_vob_event_legacy_long_info_t(xdrs, e, context);
}

// --- Values ---

bool_t xdr_vob_value_t(XDR *xdrs, vob_value_t *v, ez_xdr_context_t context) {
  // The type must come first because it selects the union member. Decoding fills it in just before
  // the switch reads it; for encoding and freeing the caller must already have set it to match the
  // member in use.
  if (!xdr_vob_vtype_t(xdrs, &v->vtype, context)) return FALSE;
  switch (v->vtype) {
    case VOB_VTYPE_INTEGER:
      return xdr_int(xdrs, &v->u.integer);
    case VOB_VTYPE_REAL:
      return xdr_double(xdrs, &v->u.real);
    case VOB_VTYPE_TIME:
      return time_val(xdrs, &v->u.time);
    case VOB_VTYPE_STRING:
      // Unlike the numeric cases, this member is a pointer, so freeing a value with the wrong type
      // would treat other data as an address.
      return text(xdrs, &v->u.string);
    case VOB_VTYPE_OPAQUE:
      // The count is a size_t but array_body takes 32 bits, so the limit is tested before the
      // cast: without it a count of 4294967297 would be cut to 1. The test follows xdr_size_t so
      // that it also covers a count just decoded. array_body then sends the count again ahead of
      // the bytes.
      return xdr_size_t(xdrs, &v->u.opaque.count) &&
             v->u.opaque.count <= UINT32_MAX &&
             array_body(xdrs, reinterpret_cast<char **>(&v->u.opaque.bytes),
                        uint32_t(v->u.opaque.count), sizeof(tbs_byte_t),
                        elem<tbs_byte_t, byte_elem>, context);
  }
  // Reached when the type matches none of the cases. The layout of what follows is then unknown,
  // so the filter fails rather than leave the stream at a wrong position.
  return FALSE;
}
bool_t xdr_vob_value_s(XDR *xdrs, struct vob_value_s *v, ez_xdr_context_t context) {
  return xdr_vob_value_t(xdrs, v, context);
}

// The count of the enumerated values opens the record while the values themselves close it, so
// array_i, which handles both together, does not fit. The count is checked here and array_body is
// called at the end.
bool_t xdr_vob_attype_vinfo_t(XDR *xdrs, vob_attype_vinfo_t *a, ez_xdr_context_t context) {
  // The negative test protects the later cast to uint32_t, where -1 would become 4294967295.
  if (!xdr_int(xdrs, &a->enum_count) || a->enum_count < 0) return FALSE;
  // A bound or default that is absent takes only its presence boolean; one that is present is
  // followed by a full value with its own type word. Mind the order: upper_inclusive comes after
  // the default, not next to the upper bound.
  return xdr_vob_vtype_t(xdrs, &a->vtype, context) &&
         optional<vob_value_t, xdr_vob_value_t>(xdrs, &a->lower, context) &&
         optional<vob_value_t, xdr_vob_value_t>(xdrs, &a->upper, context) &&
         boolean(xdrs, &a->lower_inclusive) &&
         optional<vob_value_t, xdr_vob_value_t>(xdrs, &a->dflt, context) &&
         boolean(xdrs, &a->upper_inclusive) &&
         array_body(xdrs, reinterpret_cast<char **>(&a->enums), uint32_t(a->enum_count),
                    sizeof(vob_value_t), elem<vob_value_t, xdr_vob_value_t>, context);
}
bool_t xdr_vob_attype_vinfo_s(XDR *xdrs, struct vob_attype_vinfo_s *a,
                              ez_xdr_context_t context) {
  return xdr_vob_attype_vinfo_t(xdrs, a, context);
}

// --- Trigger types ---

bool_t xdr_vob_trtype_kind_t(XDR *xdrs, vob_trtype_kind_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_trtype_obj_kind_t(XDR *xdrs, vob_trtype_obj_kind_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
// Takes the same typedef as the _t form, since this type is an enumeration word and has no struct
// tag.
bool_t xdr_vob_trtype_obj_kind_s(XDR *xdrs, vob_trtype_obj_kind_t *value,
                                 ez_xdr_context_t context) {
  return xdr_vob_trtype_obj_kind_t(xdrs, value, context);
}
bool_t xdr_vob_trtype_action_kind_t(XDR *xdrs, vob_trtype_action_kind_t *value,
                                    ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_trtype_action_t(XDR *xdrs, vob_trtype_action_t *a, ez_xdr_context_t context) {
  // The text follows for every kind of action; the kind does not change the layout.
  return xdr_vob_trtype_action_kind_t(xdrs, &a->kind, context) && text(xdrs, &a->text);
}
bool_t xdr_vob_trtype_action_s(XDR *xdrs, struct vob_trtype_action_s *a,
                               ez_xdr_context_t context) {
  return xdr_vob_trtype_action_t(xdrs, a, context);
}
bool_t xdr_vob_trtype_restriction_t(XDR *xdrs, vob_trtype_restriction_t *r, ez_xdr_context_t) {
  return mtype(xdrs, &r->mtype) && dbid(xdrs, &r->dbid);
}
bool_t xdr_vob_trtype_restriction_s(XDR *xdrs, struct vob_trtype_restriction_s *r,
                                    ez_xdr_context_t context) {
  return xdr_vob_trtype_restriction_t(xdrs, r, context);
}
bool_t xdr_vob_trtype_info_t(XDR *xdrs, vob_trtype_info_t *t, ez_xdr_context_t context) {
  // The order is head, operation vector, arrays. The legacy filter repeats it with the
  // shorter-lived type in the middle, so a field added to either helper appears in both forms.
  return trtype_head(xdrs, t, context) && xdr_vob_opvec_t(xdrs, &t->opvec, context) &&
         trtype_arrays(xdrs, t, context);
}
bool_t xdr_vob_trtype_info_s(XDR *xdrs, struct vob_trtype_info_s *t, ez_xdr_context_t context) {
  return xdr_vob_trtype_info_t(xdrs, t, context);
}
bool_t xdr_vob_trtype_legacy_info_t(XDR *xdrs, vob_trtype_legacy_info_t *t,
                                    ez_xdr_context_t context) {
  return trtype_head(xdrs, t, context) && xdr_vob_opvec_legacy_t(xdrs, &t->opvec, context) &&
         trtype_arrays(xdrs, t, context);
}
