// XDR filters of replicas, replica types, epochs and oplog entries.
#include "tbs/vob_xdr_repl.h"

#include "vob_xdr_priv.h"

using namespace tbs_xdr;

namespace {

// The configuration-record parts open on this thread's stack of filters.
thread_local int cr_depth = 0;

// Counts one open configuration-record part for as long as the guard lives. The destructor runs
// for a refused guard too, so each increment has its decrement and the count is back at its
// earlier value after a failure. Being per thread, the count does not add up filters running side
// by side on different threads.
struct DepthGuard {
  bool ok;
  // The increment comes before the comparison, so a part counts itself: the outermost one sees 1,
  // a part at exactly VOB_OPLOG_CR_DEPTH_MAX still passes, and the next one down is refused.
  DepthGuard() : ok(++cr_depth <= VOB_OPLOG_CR_DEPTH_MAX) {}
  ~DepthGuard() { --cr_depth; }
};

}  // namespace

// --- Words and enumerations ---

bool_t xdr_vob_option_t(XDR *xdrs, vob_option_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_stg_items_t(XDR *xdrs, vob_stg_items_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_stg_path_status_t(XDR *xdrs, vob_stg_path_status_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_cache_actn_t(XDR *xdrs, vob_cache_actn_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
// Oplog ids, like the orders below, are plain unsigned words, so any 32-bit value passes.
bool_t xdr_vob_oplog_id_t(XDR *xdrs, vob_oplog_id_t *value, ez_xdr_context_t) {
  return xdr_u_int(xdrs, value);
}
bool_t xdr_vob_oplog_order_t(XDR *xdrs, vob_oplog_order_t *value, ez_xdr_context_t) {
  return xdr_u_int(xdrs, value);
}
bool_t xdr_vob_oplog_op_t(XDR *xdrs, vob_oplog_op_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_master_kind_t(XDR *xdrs, vob_master_kind_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_td_preserve_t(XDR *xdrs, vob_td_preserve_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_filter_entry_kind_t(XDR *xdrs, vob_filter_entry_kind_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_oplog_subcr_kind_t(XDR *xdrs, vob_oplog_subcr_kind_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
// This version is a lone text with no time beside it, unlike xdr_vob_replica_info_t, so the two
// are not interchangeable on a stream.
bool_t xdr_vob_replica_info_v2_t(XDR *xdrs, vob_replica_info_v2_t *value, ez_xdr_context_t) {
  return text(xdrs, value);
}

// --- Replica types, replicas and epochs ---

bool_t xdr_vob_filter_entry_t(XDR *xdrs, vob_filter_entry_t *e, ez_xdr_context_t context) {
  return xdr_vob_filter_entry_kind_t(xdrs, &e->kind, context) && dbid(xdrs, &e->obj_dbid);
}
// The struct tag and the typedef name the same type; the _s filters forward to their _t twins so
// that both spellings give one stream format.
bool_t xdr_vob_filter_entry_s(XDR *xdrs, struct vob_filter_entry_s *e,
                              ez_xdr_context_t context) {
  return xdr_vob_filter_entry_t(xdrs, e, context);
}
bool_t xdr_vob_rptype_info_t(XDR *xdrs, vob_rptype_info_t *r, ez_xdr_context_t context) {
  return dbid(xdrs, &r->rptype_dbid) &&
         array_i<vob_filter_entry_t, xdr_vob_filter_entry_t>(xdrs, &r->entries,
                                                             &r->entry_count, context);
}
bool_t xdr_vob_rptype_info_s(XDR *xdrs, struct vob_rptype_info_s *r, ez_xdr_context_t context) {
  return xdr_vob_rptype_info_t(xdrs, r, context);
}
bool_t xdr_vob_replica_info_t(XDR *xdrs, vob_replica_info_t *r, ez_xdr_context_t) {
  return text(xdrs, &r->name) && time32(xdrs, &r->time);
}
bool_t xdr_vob_replica_info_s(XDR *xdrs, struct vob_replica_info_s *r,
                              ez_xdr_context_t context) {
  return xdr_vob_replica_info_t(xdrs, r, context);
}
// Pairs a replica's dbid with an oplog id; the id goes through its own filter, so a change of its
// format is made in one place.
bool_t xdr_vob_epoch_row_entry_t(XDR *xdrs, vob_epoch_row_entry_t *e, ez_xdr_context_t context) {
  return dbid(xdrs, &e->replica_dbid) && xdr_vob_oplog_id_t(xdrs, &e->oplog_id, context);
}
bool_t xdr_vob_epoch_row_entry_s(XDR *xdrs, struct vob_epoch_row_entry_s *e,
                                 ez_xdr_context_t context) {
  return xdr_vob_epoch_row_entry_t(xdrs, e, context);
}

// --- Oplog entries ---

bool_t xdr_vob_oplog_cr_t(XDR *xdrs, vob_oplog_cr_t *p, ez_xdr_context_t context) {
  // A named local lives until the whole return expression below has been evaluated, nested parts
  // included. An unnamed temporary would be destroyed at the end of this statement and the depth
  // would never build up.
  DepthGuard depth;
  // Refused before the stream is touched. Parts nest through xdr_vob_oplog_subcr_t back into this
  // function, so without a limit the nesting of the input would decide how much stack is used.
  if (!depth.ok) return FALSE;
  // count1 and count2 are words of their own; the arrays use do_count, hash_count and subcr_count.
  // The nested parts come last, after all of this part's own members.
  return optional<tbs_cr_compressed_t, xdr_tbs_cr_compressed_t>(xdrs, &p->cr, context) &&
         array_i<tbs_oid_t, oid_elem>(xdrs, &p->do_oids, &p->do_count, context) &&
         xdr_u_int(xdrs, &p->count1) && xdr_u_int(xdrs, &p->count2) &&
         array_i<tbs_cr_dep_hash_t, xdr_tbs_cr_dep_hash_t>(xdrs, &p->hashes, &p->hash_count,
                                                           context) &&
         array_i<vob_oplog_subcr_t, xdr_vob_oplog_subcr_t>(xdrs, &p->subcrs, &p->subcr_count,
                                                           context);
}
bool_t xdr_vob_oplog_cr_s(XDR *xdrs, struct vob_oplog_cr_s *p, ez_xdr_context_t context) {
  return xdr_vob_oplog_cr_t(xdrs, p, context);
}

// One half of the recursion with xdr_vob_oplog_cr_t. Only that function counts depth, so a part
// held by an entry has depth 1 and a part inside one of its subcrs has depth 2, though two filters
// lie between them.
bool_t xdr_vob_oplog_subcr_t(XDR *xdrs, vob_oplog_subcr_t *s, ez_xdr_context_t context) {
  if (!xdr_vob_oplog_subcr_kind_t(xdrs, &s->kind, context)) return FALSE;
  switch (s->kind) {
    case VOB_OPLOG_SUBCR_OID:
      return xdr_tbs_oid_t(xdrs, &s->u.oid, context);
    case VOB_OPLOG_SUBCR_CR:
      return optional<vob_oplog_cr_t, xdr_vob_oplog_cr_t>(xdrs, &s->u.cr, context);
  }
  // An unknown kind has no arm to filter and its length cannot be known, so the enclosing part
  // fails as well.
  return FALSE;
}
bool_t xdr_vob_oplog_subcr_s(XDR *xdrs, struct vob_oplog_subcr_s *s, ez_xdr_context_t context) {
  return xdr_vob_oplog_subcr_t(xdrs, s, context);
}

// The payload length travels twice: through xdr_size_t here, then as an unsigned word in
// bytes_body, which refuses a decoded pair that differs. A length of 5 is followed by the second
// 5, five bytes and three of padding. The UINT32_MAX test must precede the cast: with a 64-bit
// size_t, 0x100000005 would otherwise be cut to 5. When decoding, a payload pointer that is not
// null is taken as a block with room for the length; a null one gets a fresh block, which XDR_FREE
// releases.
bool_t xdr_vob_oplog_ent_t(XDR *xdrs, vob_oplog_ent_t *e, ez_xdr_context_t context) {
  return xdr_vob_oplog_op_t(xdrs, &e->op, context) && oid(xdrs, &e->replica_oid, context) &&
         xdr_vob_oplog_id_t(xdrs, &e->oplog_id, context) && time32(xdrs, &e->time) &&
         xdr_int(xdrs, &e->value) &&
         optional<vob_event_legacy_info_t, xdr_vob_event_legacy_info_t>(xdrs, &e->event,
                                                                         context) &&
         xdr_size_t(xdrs, &e->payload_length) && e->payload_length <= UINT32_MAX &&
         bytes_body(xdrs, &e->payload, uint32_t(e->payload_length)) &&
         time32(xdrs, &e->time2) && xdr_vob_oplog_order_t(xdrs, &e->order, context) &&
         oid(xdrs, &e->oid, context) &&
         optional<vob_oplog_cr_t, xdr_vob_oplog_cr_t>(xdrs, &e->cr, context);
}
bool_t xdr_vob_oplog_ent_s(XDR *xdrs, struct vob_oplog_ent_s *e, ez_xdr_context_t context) {
  return xdr_vob_oplog_ent_t(xdrs, e, context);
}
