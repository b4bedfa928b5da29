// The database protocol's shared records: the numbered types, the database handle on the wire,
// and the records that several procedures carry.
#include <stdlib.h>

#include "db_server/db_proto.h"

#include "../ks/xdr_left.h"
#include "dbrpc_frame.h"

namespace {

// The array and pointer filters hand over an untyped pointer and a context. These adapters restore
// the type, and drop the context where the record's own filter takes none.
int ez_dbid(XDR *x, void *p, ez_xdr_context_t) {
  return xdr_u_int(x, static_cast<u_int *>(p));
}
// The context is passed on here because the ACL inside a policy entry needs it.
int ez_policy_entry(XDR *x, void *p, ez_xdr_context_t c) {
  return xdr_db_policy_entry_t(x, static_cast<db_policy_entry_t *>(p), c);
}
int db_proto_ez_char(XDR *x, void *p, ez_xdr_context_t) {
  return dbx_char(x, static_cast<char *>(p));
}
int ez_sid_credentials(XDR *x, void *p, ez_xdr_context_t) {
  return xdr_credutl_sid_credentials_t(x, static_cast<credutl_sid_credentials_t *>(p));
}
int ez_mtype(XDR *x, void *p, ez_xdr_context_t) {
  return xdr_vob_mtype_t(x, static_cast<vob_mtype_t *>(p));
}
int ez_permissions(XDR *x, void *p, ez_xdr_context_t c) {
  return xdr_tbs_acl_permission_set_t(x, static_cast<tbs_acl_permission_set_t *>(p), c);
}

// A negative count becomes 0 instead of wrapping: -1 would turn into 4294967295 and lift the limit
// on the array it is meant to bound.
uint32_t bound(int32_t value) { return value < 0 ? 0u : uint32_t(value); }

}  // namespace

extern "C" {

bool_t xdr_db_dbid_t(XDR *x, db_dbid_t *v) { return xdr_u_int(x, v); }
bool_t xdr_db_rcursor_h_t(XDR *x, db_rcursor_h_t *v) { return xdr_u_int(x, v); }
bool_t xdr_db_dump_h_t(XDR *x, db_dump_h_t *v) { return xdr_u_int(x, v); }
bool_t xdr_db_load_h_t(XDR *x, db_load_h_t *v) { return xdr_u_int(x, v); }
bool_t xdr_db_h_t(XDR *x, db_h_t *v) { return xdr_u_int(x, v); }
bool_t xdr_db_tid_t(XDR *x, db_tid_t *v) { return xdr_u_int(x, v); }
bool_t xdr_db_attr_value_h_t(XDR *x, db_attr_value_h_t *v) { return xdr_u_int(x, v); }
// Statuses, sizes and kinds go as signed words, unlike the ids and handles above, so a negative
// value arrives unchanged.
bool_t xdr_db_status_t(XDR *x, db_status_t *v) { return xdr_int(x, v); }
bool_t xdr_db_size_t(XDR *x, db_size_t *v) { return xdr_int(x, v); }
bool_t xdr_db_intent_t(XDR *x, db_intent_t *v) { return xdr_int(x, v); }
bool_t xdr_db_area_t(XDR *x, db_area_t *v) { return xdr_int(x, v); }
bool_t xdr_db_bound_kind_t(XDR *x, db_bound_kind_t *v) { return xdr_int(x, v); }
bool_t xdr_db_valid_kind_t(XDR *x, db_valid_kind_t *v) { return xdr_int(x, v); }
bool_t xdr_ks_char_ptr_t(XDR *x, ks_char_ptr_t *text) { return xdr_ez_string8(x, text, -1); }

// Only the handle's number crosses the wire, since the server pointer means something in this
// process alone. A null handle is sent as -1, and any negative number decodes to null, while 7
// decodes to a new record with handle 7.
bool_t xdr_db_db_h_t(XDR *x, db_db_h_t *handle) {
  int32_t number = -1;
  switch (x->x_op) {
    case XDR_ENCODE:
      if (*handle != nullptr) number = (*handle)->handle;
      return xdr_int(x, &number);
    case XDR_DECODE: {
      if (!xdr_int(x, &number)) return FALSE;
      if (number < 0) {
        *handle = nullptr;
        return TRUE;
      }
      // Decoding allocates a new record without looking at the old *handle, which the caller has
      // to have released. The record then belongs to whoever takes the handle.
      auto *record = static_cast<db_db_handle_t *>(malloc(sizeof(db_db_handle_t)));
      if (record == nullptr) return FALSE;
      // The record is not tied to a connection yet. db_open_db fills this in, and db_close_db
      // refuses a handle where it is still null.
      record->server = nullptr;
      record->handle = number;
      *handle = record;
      return TRUE;
    }
    // Freeing a reply leaves the handle record alone, because the caller may still hold it.
    // db_close_db releases it with free.
    case XDR_FREE:
      return TRUE;
  }
  return FALSE;
}

// No field says which kind of value is meant, so all the fields travel each time and the receiver
// picks by other knowledge.
bool_t xdr_db_attr_value_t(XDR *x, db_attr_value_t *v, ez_xdr_context_t) {
  return xdr_int(x, &v->integer_value) && xdr_double(x, &v->real_value) &&
         xdr_int(x, &v->time_value.tv_sec) && xdr_int(x, &v->time_value.tv_usec) &&
         xdr_u_int(x, &v->fourth_value);
}

bool_t xdr_db_hlink_info_t(XDR *x, db_hlink_info_t *v, ez_xdr_context_t c) {
  return xdr_u_int(x, &v->first) && xdr_u_int(x, &v->second) && xdr_tbs_oid_t(x, &v->oid, c) &&
         xdr_int(x, &v->last);
}

namespace {

// An XDR byte block of at most `maximum` bytes.  Decoding checks its length against the bytes
// the stream still holds before allocating, and on a stream that cannot say, grows the block
// as the bytes arrive, so that a forged length reserves nothing it has no bytes for.
bool_t payload(XDR *x, char **bytes, uint32_t *length, uint32_t maximum) {
  // Encoding and freeing need no special care. The decoded block comes from realloc, so xdr_bytes
  // can release it like one of its own.
  if (x->x_op != XDR_DECODE) return xdr_bytes(x, bytes, length, maximum);
  uint32_t n = 0;
  // The length must pass both tests, the record's maximum and what the stream can still hold,
  // before any memory is asked for.
  if (!xdr_u_int(x, &n) || n > maximum || !ks::xdr_can_hold(x, n)) return FALSE;
  *length = n;
  // An empty block allocates nothing and leaves *bytes as it was, so the length has to be looked
  // at before the pointer.
  if (n == 0) return TRUE;
  constexpr uint32_t kStep = 1u << 20;  // a multiple of 4: only the last piece is padded
  char *block = nullptr;
  for (uint32_t done = 0; done < n;) {
    // A block of 2500000 bytes is read as two pieces of 1048576 and a last one of 402848.
    const uint32_t piece = n - done < kStep ? n - done : kStep;
    // The first turn passes null, which makes realloc act as malloc. The result goes into a
    // separate variable so that the old block can still be freed when growing fails.
    char *grown = static_cast<char *>(realloc(block, size_t(done) + piece));
    if (grown == nullptr || !xdr_opaque(x, grown + done, piece)) {
      // Once realloc has succeeded the old pointer is dead and only grown may be freed; when it
      // failed, block is still owned. Exactly one of the two is released.
      free(grown != nullptr ? grown : block);
      *length = 0;
      return FALSE;
    }
    block = grown;
    done += piece;
  }
  *bytes = block;
  return TRUE;
}

}  // namespace

bool_t xdr_db_oplog_entry_t(XDR *x, db_oplog_entry_t *e, ez_xdr_context_t c) {
  if (!xdr_u_int(x, &e->replica_dbid) || !xdr_u_int(x, &e->oplog_id) ||
      !xdr_int(x, &e->op_time) || !xdr_u_int(x, &e->cr_dbid) || !xdr_int(x, &e->event_count))
    return FALSE;
  // event_count has just been read and bounds the array, which carries its own length too. The
  // count must therefore come first on the wire.
  if (!xdr_ez_array(x, reinterpret_cast<char **>(&e->events.events_val), &e->events.events_len,
                    bound(e->event_count), sizeof(db_dbid_t), ez_dbid, c))
    return FALSE;
  if (!xdr_u_int(x, &e->payload_len)) return FALSE;
  // payload_len is a limit, not the exact size: with a limit of 8, a block of 5 bytes is accepted
  // and payload.payload_len becomes 5.
  if (!payload(x, &e->payload.payload_val, &e->payload.payload_len, e->payload_len))
    return FALSE;
  return xdr_int(x, &e->create_time) && xdr_u_int(x, &e->oplog_order);
}

// The form is handled first because it selects the union member. Form 0 carries a single
// character, form 1 a text, and any other form fails because no member belongs to it.
bool_t xdr_db_trans_cmd_t(XDR *x, db_trans_cmd_t *cmd, ez_xdr_context_t c) {
  if (!xdr_int(x, &cmd->form)) return FALSE;
  switch (cmd->form) {
    case 0:
      return xdr_ez_pointer(x, &cmd->u.character, 1, db_proto_ez_char, c);
    case 1:
      return xdr_ez_string8(x, &cmd->u.text, -1);
    default:
      return FALSE;
  }
}

// The two numbers stand on either side of the uuid on the wire, so the calls cannot be regrouped
// by type.
bool_t xdr_db_app_rule_t(XDR *x, db_app_rule_t *r, ez_xdr_context_t c) {
  return xdr_u_int(x, &r->first) && xdr_tbs_uuid_t(x, &r->uuid, c) && xdr_u_int(x, &r->second) &&
         xdr_int(x, &r->kind);
}

bool_t xdr_db_app_action_t(XDR *x, db_app_action_t *a, ez_xdr_context_t c) {
  return xdr_u_int(x, &a->first) && xdr_tbs_uuid_t(x, &a->uuid, c) && xdr_u_int(x, &a->second) &&
         xdr_u_int(x, &a->third) && xdr_vob_procdef_action_t(x, &a->action, c) &&
         xdr_int(x, &a->kind);
}

bool_t xdr_db_policy_entry_t(XDR *x, db_policy_entry_t *e, ez_xdr_context_t c) {
  return xdr_vob_mtype_t(x, &e->mtype) && xdr_tbs_sid_acl_h_t(x, &e->acl, c);
}

// entry_count is unsigned already and serves directly as the array's limit, without the clamping
// that the signed event count needs.
bool_t xdr_db_policy_data_t(XDR *x, db_policy_data_t *d, ez_xdr_context_t c) {
  return xdr_u_int(x, &d->entry_count) &&
         xdr_ez_array(x, reinterpret_cast<char **>(&d->entries.entries_val),
                      &d->entries.entries_len, d->entry_count, sizeof(db_policy_entry_t),
                      ez_policy_entry, c);
}

bool_t xdr_db_rolemap_data_t(XDR *x, db_rolemap_data_t *d, ez_xdr_context_t c) {
  return xdr_tbs_dbid_t(x, &d->dbid) && xdr_tbs_rolemap_acl_h_t(x, &d->acl, c);
}

// Each size must be that of the type its adapter casts to, because the pointer filter knows the
// record only by its size.
bool_t xdr_db_effective_acl_query_t(XDR *x, db_effective_acl_query_t *q, ez_xdr_context_t c) {
  return xdr_ez_pointer(x, reinterpret_cast<char **>(&q->credentials),
                        sizeof(credutl_sid_credentials_t), ez_sid_credentials, c) &&
         xdr_ez_pointer(x, reinterpret_cast<char **>(&q->mtype), sizeof(vob_mtype_t), ez_mtype,
                        c) &&
         xdr_ez_pointer(x, reinterpret_cast<char **>(&q->permissions),
                        sizeof(tbs_acl_permission_set_t), ez_permissions, c);
}

// From here on the filters forward to the vob filter for the same record. The wire layout is
// defined there, so a change to it also changes the database protocol.
bool_t xdr_db_sfm_activity_info_t(XDR *x, vob_sfm_activity_info_t *v, ez_xdr_context_t c) {
  return xdr_vob_sfm_activity_info_t(x, v, c);
}
bool_t xdr_db_sfm_project_info_t(XDR *x, vob_sfm_project_info_t *v, ez_xdr_context_t c) {
  return xdr_vob_sfm_project_info_t(x, v, c);
}
bool_t xdr_db_sfm_baseline_info_t(XDR *x, vob_sfm_baseline_info_t *v, ez_xdr_context_t c) {
  return xdr_vob_sfm_baseline_info_t(x, v, c);
}
bool_t xdr_db_sfm_stream_info_t(XDR *x, vob_sfm_stream_info_t *v, ez_xdr_context_t c) {
  return xdr_vob_sfm_stream_info_t(x, v, c);
}
bool_t xdr_db_sfm_folder_info_t(XDR *x, vob_sfm_folder_info_t *v, ez_xdr_context_t c) {
  return xdr_vob_sfm_folder_info_t(x, v, c);
}
bool_t xdr_db_sfm_timeline_info_t(XDR *x, vob_sfm_timeline_info_t *v, ez_xdr_context_t c) {
  return xdr_vob_sfm_timeline_info_t(x, v, c);
}
bool_t xdr_db_timeline_t(XDR *x, vob_timeline_t *v, ez_xdr_context_t c) {
  return xdr_vob_timeline_t(x, v, c);
}
bool_t xdr_db_checkpoint_cset_list_t(XDR *x, vob_checkpoint_cset_list_t *v, ez_xdr_context_t c) {
  return xdr_vob_checkpoint_cset_list_t(x, v, c);
}
bool_t xdr_db_baseline_t(XDR *x, vob_baseline_t *v, ez_xdr_context_t c) {
  return xdr_vob_baseline_t(x, v, c);
}
bool_t xdr_db_sfm_activity_modcount_t(XDR *x, vob_sfm_activity_modcount_t *v,
                                      ez_xdr_context_t c) {
  return xdr_vob_sfm_activity_modcount_t(x, v, c);
}
bool_t xdr_db_sfm_view_assoc_t(XDR *x, vob_sfm_view_assoc_t *v, ez_xdr_context_t c) {
  return xdr_vob_sfm_view_assoc_t(x, v, c);
}

}  // extern "C"
