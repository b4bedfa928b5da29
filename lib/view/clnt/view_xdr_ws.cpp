// Filters of a snapshot view's load state and load sessions: load rules, reload information,
// load scopes, generations, loaded directory entries, the per-object update information in
// its two forms, unvisited objects and the requests of the load-session procedures.
#include "view/clnt/view_xdr_ws.h"

#include <cstring>

#include "ks/stg.h"
#include "view_xdr_priv.h"

namespace {

// Codes the load-state and load-session records in XDR, each function encoding, decoding or
// freeing according to x_op. Most replies go through the reply template, which codes the header
// and runs a body only when the status is 0, or runs the body alone when freeing. Lists go through
// view::xdr_list and nullable records through optional, which allocate while decoding and release
// while freeing. Older and newer forms of a record share one helper, so a change to a shared
// helper alters the wire form of both.
bool_t view_xdr_ws_uuid(XDR *x, tbs_uuid_t *u) { return xdr_tbs_uuid_t(x, u, 0); }
bool_t view_xdr_ws_name(XDR *x, char **text) { return xdr_string(x, text, VIEW_NAME_MAX); }
bool_t pname(XDR *x, char **text) { return xdr_ks_canon_pname_p_t(x, text); }
bool_t view_xdr_ws_u32(XDR *x, uint32_t *v) { return xdr_u_int(x, v); }
bool_t view_xdr_ws_i32(XDR *x, int32_t *v) { return xdr_int(x, v); }
bool view_xdr_ws_more(const view_hdr_reply_t &h) { return h.status == 0; }

// Lists of pathnames and records: a bound well past any load rule set or batch.
constexpr u_int kViewXdrWsListMax = 1u << 16;

// A list of pointers to pathnames, so freeing releases each text before the array that holds them.
bool_t pname_list(XDR *x, uint32_t *count, char ***list) {
  return view::xdr_list<char *, xdr_ks_canon_pname_p_t>(x, count, list, kViewXdrWsListMax);
}

// An optional record: a bool, then the record; decoding allocates it zeroed, freeing releases
// it.
template <class T>
bool_t optional(XDR *x, T **rec, bool_t (*filter)(XDR *, T *)) {
  // The filter has to run first, as it releases what the record points to; after stg_free those
  // pointers could no longer be read. Setting the pointer to NULL makes a repeated free harmless.
  if (x->x_op == XDR_FREE) {
    if (*rec != nullptr) {
      filter(x, *rec);
      stg_free(*rec);
      *rec = nullptr;
    }
    return TRUE;
  }
  // When encoding, the pointer itself decides the flag: NULL sends FALSE and nothing more. When
  // decoding, this value is overwritten by the one received.
  bool_t present = *rec != nullptr;
  if (!xdr_bool(x, &present)) return FALSE;
  if (x->x_op == XDR_DECODE) {
    if (!present) {
      *rec = nullptr;
      return TRUE;
    }
    // A record supplied by the caller is filled in place and not zeroed, so its pointer fields
    // must already be valid or NULL.
    if (*rec == nullptr) {
      *rec = static_cast<T *>(stg_malloc(sizeof(T)));
      if (*rec == nullptr) return FALSE;
      // Zeroing matters because xdr_string allocates only when its pointer is NULL and otherwise
      // writes to where it points. It also lets a record whose decoding stopped halfway be freed.
      std::memset(*rec, 0, sizeof(T));
    }
  }
  // If the filter fails while decoding, the record stays attached to *rec, where a later XDR_FREE
  // pass finds it.
  return present ? filter(x, *rec) : TRUE;
}

// The update information's fields up to the status, shared by both forms.
template <class T>
bool_t upd_common(XDR *x, T *r) {
  // The order of this chain is the wire order for both record types, so a field added or moved
  // here changes both forms at once. Fields of the longer form belong after the status, in its own
  // filter.
  return view_xdr_ws_u32(x, &r->flags) && view_xdr_ws_i32(x, &r->action) &&
         xdr_tbs_fstat_db_t(x, &r->fstat, 0) && view_xdr_ws_u32(x, &r->cksum) &&
         view_xdr_ws_i32(x, &r->name_state) && view_xdr_ws_uuid(x, &r->id1) &&
         xdr_ks_canon_pname_t(x, r->pathname) && view_xdr_ws_uuid(x, &r->id2) &&
         view_xdr_ws_uuid(x, &r->id3) && view_xdr_ws_uuid(x, &r->id4) &&
         view_xdr_ws_uuid(x, &r->id5) && xdr_tbs_name_t(x, r->name, 0) &&
         view_xdr_ws_i32(x, &r->status);
}

// Takes the full record but codes only the shared part; decoding leaves the two attribute sets,
// the sixth id and the generation as they were.
bool_t upd_older(XDR *x, view_ws_wso_upd_info_t *r) { return upd_common(x, r); }

// Codes an unvisited object with or without its third id, as `third` says. Freeing goes through
// the same chain, which is how the pathname and the name are released.
bool_t unvisited(XDR *x, view_ws_unvisited_wso_t *r, bool third) {
  if (!pname(x, &r->dir_pathname) || !view_xdr_ws_name(x, &r->name) ||
      !view_xdr_ws_uuid(x, &r->id1) || !view_xdr_ws_uuid(x, &r->id2))
    return FALSE;
  if (third) return view_xdr_ws_uuid(x, &r->id3);
  // The older form carries no third id, so it is cleared for readers that use the same record for
  // both forms.
  if (x->x_op == XDR_DECODE) std::memset(&r->id3, 0, sizeof r->id3);
  return TRUE;
}

template <bool_t (*Element)(XDR *, view_ws_unvisited_wso_t **)>
bool_t unvisited_reply(XDR *x, view_ws_get_unvisited_wsos_reply_t *r) {
  // Freeing passes over the header and the status, so a list is released whatever the status field
  // holds by then.
  if (x->x_op != XDR_FREE && !xdr_view_hdr_reply_t(x, &r->hdr)) return FALSE;
  if (x->x_op != XDR_FREE && !view_xdr_ws_more(r->hdr)) return TRUE;
  // The next position is coded before the list and skipped when freeing, since it owns nothing.
  // Element alone sets the two forms of this reply apart.
  return (x->x_op == XDR_FREE || view_xdr_ws_u32(x, &r->next)) &&
         view::xdr_list<view_ws_unvisited_wso_t *, Element>(x, &r->count, &r->objects,
                                                            kViewXdrWsListMax);
}

// A reply whose fields after the header are `body`; freeing runs the body alone.
template <class R, class Body>
bool_t reply(XDR *x, R *r, Body body) {
  // Because the body also runs for XDR_FREE, a body with only plain values returns TRUE at once in
  // that case, while one with strings or lists must let its filters run so that they release their
  // storage.
  if (x->x_op == XDR_FREE) return body();
  if (!xdr_view_hdr_reply_t(x, &r->hdr)) return FALSE;
  // With a nonzero status the body is skipped and the reply counts as coded, so callers must look
  // at the status before they use the other fields.
  return !view_xdr_ws_more(r->hdr) || body();
}

template <class Req>
bool_t load_tail(XDR *x, Req *r) {
  // The fields that end both load requests. The local copy's information is optional: a NULL
  // `local` costs one FALSE word on the wire.
  return view_xdr_ws_u32(x, &r->flags) && orvex_xdr_int64(x, &r->mtime) &&
         xdr_view_ws_wso_info_p_t(x, &r->local) && view_xdr_ws_uuid(x, &r->oid);
}

bool_t load_object(XDR *x, view_ws_load_one_object_req_t *r, bool scope) {
  // The scope id sits right after the header, not at the end, so the two forms differ from there
  // on and one cannot be read as the other. Without `scope`, decoding leaves scope_oid untouched.
  return xdr_view_hdr_req_t(x, &r->hdr) && (!scope || view_xdr_ws_uuid(x, &r->scope_oid)) &&
         xdr_view_fhandle_t(x, &r->dir) && pname(x, &r->dir_pathname) &&
         view_xdr_ws_name(x, &r->name) && load_tail(x, r);
}

bool_t load_slink(XDR *x, view_ws_load_one_slink_req_t *r, bool scope) {
  // Same beginning as an object load, with the target's directory and name put in before the
  // shared tail.
  return xdr_view_hdr_req_t(x, &r->hdr) && (!scope || view_xdr_ws_uuid(x, &r->scope_oid)) &&
         xdr_view_fhandle_t(x, &r->dir) && pname(x, &r->dir_pathname) &&
         view_xdr_ws_name(x, &r->name) && xdr_view_fhandle_t(x, &r->target_dir) &&
         view_xdr_ws_name(x, &r->target_name) && load_tail(x, r);
}

}  // namespace

extern "C" {

// --- Named values ---

bool_t xdr_view_frz_state_t(XDR *xdrs, view_frz_state_t *rec) { return view_xdr_ws_i32(xdrs, rec); }
// The filters of named values pass the pointer straight to the 32-bit filters: flags, masks,
// events and checksums as unsigned words, states and actions as signed ones.
bool_t xdr_view_ws_wso_upd_flags_t(XDR *xdrs, view_ws_wso_upd_flags_t *rec) {
  return view_xdr_ws_u32(xdrs, rec);
}
bool_t xdr_view_ws_wso_upd_action_t(XDR *xdrs, view_ws_wso_upd_action_t *rec) {
  return view_xdr_ws_i32(xdrs, rec);
}
bool_t xdr_view_ws_name_state_t(XDR *xdrs, view_ws_name_state_t *rec) {
  return view_xdr_ws_i32(xdrs, rec);
}
bool_t xdr_view_ws_wso_attr_mask_t(XDR *xdrs, view_ws_wso_attr_mask_t *rec) {
  return view_xdr_ws_u32(xdrs, rec);
}
bool_t xdr_view_ws_cksum_t(XDR *xdrs, view_ws_cksum_t *rec) { return view_xdr_ws_u32(xdrs, rec); }
bool_t xdr_view_ws_wso_info_flags_t(XDR *xdrs, view_ws_wso_info_flags_t *rec) {
  return view_xdr_ws_u32(xdrs, rec);
}
bool_t xdr_view_ws_load_flags_t(XDR *xdrs, view_ws_load_flags_t *rec) {
  return view_xdr_ws_u32(xdrs, rec);
}
bool_t xdr_view_ws_load_sess_flags_t(XDR *xdrs, view_ws_load_sess_flags_t *rec) {
  return view_xdr_ws_u32(xdrs, rec);
}
bool_t xdr_view_ws_unload_flags_t(XDR *xdrs, view_ws_unload_flags_t *rec) {
  return view_xdr_ws_u32(xdrs, rec);
}
bool_t xdr_view_ws_invalidate_events_t(XDR *xdrs, view_ws_invalidate_events_t *rec) {
  return view_xdr_ws_u32(xdrs, rec);
}
bool_t xdr_view_ws_is_mod_wso_flags_t(XDR *xdrs, view_ws_is_mod_wso_flags_t *rec) {
  return view_xdr_ws_u32(xdrs, rec);
}

// --- Load state ---

bool_t xdr_view_frz_get_freeze_state_reply_t(XDR *xdrs, view_frz_get_freeze_state_reply_t *rec) {
  // The state is a plain value inside the record, so freeing has nothing to do and ends before the
  // filter.
  return reply(xdrs, rec,
               [&] { return xdrs->x_op == XDR_FREE || view_xdr_ws_i32(xdrs, &rec->state); });
}

bool_t xdr_view_frz_ok_to_set_spec_reply_t(XDR *xdrs, view_frz_ok_to_set_spec_reply_t *rec) {
  return reply(xdrs, rec,
               [&] { return xdrs->x_op == XDR_FREE || xdr_bool(xdrs, &rec->allowed); });
}

bool_t xdr_view_frz_reload_info_t(XDR *xdrs, view_frz_reload_info_t *rec) {
  // This chain also serves XDR_FREE, where it releases the two strings; they are reached only if
  // the filters before them succeed.
  return orvex_xdr_int64(xdrs, &rec->start_time) && orvex_xdr_int64(xdrs, &rec->time2) &&
         xdr_string(xdrs, &rec->user, VIEW_FRZ_RELOAD_TEXT_MAX) &&
         xdr_string(xdrs, &rec->process, VIEW_FRZ_RELOAD_TEXT_MAX);
}

bool_t xdr_view_frz_get_reload_info_reply_t(XDR *xdrs, view_frz_get_reload_info_reply_t *rec) {
  // No test for XDR_FREE here: the user and process texts must pass through their filters to be
  // released.
  return reply(xdrs, rec, [&] { return xdr_view_frz_reload_info_t(xdrs, &rec->info); });
}

bool_t xdr_view_frz_get_num_frozen_reply_t(XDR *xdrs, view_frz_get_num_frozen_reply_t *rec) {
  return reply(xdrs, rec,
               [&] { return xdrs->x_op == XDR_FREE || view_xdr_ws_u32(xdrs, &rec->count); });
}

bool_t xdr_view_frz_get_scopes_reply_t(XDR *xdrs, view_frz_get_scopes_reply_t *rec) {
  return reply(xdrs, rec, [&] { return pname_list(xdrs, &rec->count, &rec->pathnames); });
}

bool_t xdr_view_frz_load_scope_info_t(XDR *xdrs, view_frz_load_scope_info_t *rec) {
  // The element filter of the load scope list and also the last part of the request that sets a
  // scope, so a change here affects both.
  return view_xdr_ws_uuid(xdrs, &rec->scope_oid) && xdr_tbs_name_t(xdrs, rec->pathname, 0) &&
         view_xdr_ws_u32(xdrs, &rec->flags) && view_xdr_ws_u32(xdrs, &rec->generation) &&
         view_xdr_ws_uuid(xdrs, &rec->replica_uuid);
}

bool_t xdr_view_frz_set_load_scope_req_t(XDR *xdrs, view_frz_set_load_scope_req_t *rec) {
  // The scope and replica ids are sent twice, once in the request itself and once inside `info`;
  // nothing here checks that they agree.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && view_xdr_ws_uuid(xdrs, &rec->scope_oid) &&
         xdr_tbs_pname_t(xdrs, rec->pathname, 0) && view_xdr_ws_uuid(xdrs, &rec->replica_uuid) &&
         xdr_view_frz_load_scope_info_t(xdrs, &rec->info);
}

bool_t xdr_view_frz_set_load_scope_reply_t(XDR *xdrs, view_frz_set_load_scope_reply_t *rec) {
  return xdr_view_null_reply_t(xdrs, rec);
}

bool_t xdr_view_frz_get_load_scopes_req_t(XDR *xdrs, view_frz_get_load_scopes_req_t *rec) {
  return xdr_view_null_req_t(xdrs, rec);
}

bool_t xdr_view_frz_get_load_scopes_reply_t(XDR *xdrs, view_frz_get_load_scopes_reply_t *rec) {
  return reply(xdrs, rec, [&] {
    // The array holds the records themselves, not pointers to them, unlike the list of unvisited
    // objects.
    return view::xdr_list<view_frz_load_scope_info_t, xdr_view_frz_load_scope_info_t>(
        xdrs, &rec->count, &rec->scopes, kViewXdrWsListMax);
  });
}

bool_t xdr_view_frz_get_gen_req_t(XDR *xdrs, view_frz_get_gen_req_t *rec) {
  return xdr_view_null_req_t(xdrs, rec);
}

bool_t xdr_view_frz_get_gen_reply_t(XDR *xdrs, view_frz_get_gen_reply_t *rec) {
  return reply(xdrs, rec, [&] {
    // Four plain values, the time among them as a timeval; none of them needs freeing.
    return xdrs->x_op == XDR_FREE ||
           (view_xdr_ws_u32(xdrs, &rec->generation) && view_xdr_ws_u32(xdrs, &rec->number) &&
            xdr_timeval(xdrs, &rec->time) && view_xdr_ws_i32(xdrs, &rec->state));
  });
}

bool_t xdr_view_frz_readdir_req_t(XDR *xdrs, view_frz_readdir_req_t *rec) {
  // The maximum sent here is also what the reply's decoder compares the count with, but the reply
  // does not carry it: the caller must copy it into the reply record before decoding.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->dir) &&
         view_xdr_ws_u32(xdrs, &rec->start) && view_xdr_ws_u32(xdrs, &rec->maximum);
}

bool_t xdr_view_dirent_t(XDR *xdrs, view_dirent_t *rec) {
  // Each of the two short words still takes 4 bytes on the wire, as XDR has no smaller unit.
  return view_xdr_ws_u32(xdrs, &rec->fileno) && xdr_ks_off32_t(xdrs, &rec->offset) &&
         xdr_u_short(xdrs, &rec->word1) && xdr_u_short(xdrs, &rec->word2) &&
         xdr_tbs_name_t(xdrs, rec->d_name, 0);
}

bool_t xdr_view_frz_readdir_reply_t(XDR *xdrs, view_frz_readdir_reply_t *rec) {
  // The entries are released as one block without running the entry filter. Clearing the pointer
  // keeps the record from referring to freed storage.
  if (xdrs->x_op == XDR_FREE) {
    stg_free(rec->entries);
    rec->entries = nullptr;
    return TRUE;
  }
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  if (!view_xdr_ws_more(rec->hdr)) return TRUE;
  // When encoding, the count must match the entries array, as the loop below reads that many from
  // it.
  if (!view_xdr_ws_u32(xdrs, &rec->next) || !view_xdr_ws_u32(xdrs, &rec->count) ||
      !view_xdr_ws_i32(xdrs, &rec->end))
    return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    // More entries than were asked for would not fit the caller's array: refused before any
    // storage is taken.
    if (rec->count > rec->maximum) return FALSE;
    // Decoding takes fresh storage and ignores the old pointer, so a record that still owns
    // entries has to be freed before it is decoded again. A count of 0 leaves the pointer NULL.
    rec->entries = nullptr;
    if (rec->count > 0) {
      const size_t bytes = size_t(rec->count) * sizeof(view_dirent_t);
      rec->entries = static_cast<view_dirent_t *>(stg_malloc(bytes));
      if (rec->entries == nullptr) return FALSE;
      // Entries not reached by a decode that stops early stay zero rather than undefined.
      std::memset(rec->entries, 0, bytes);
    }
  }
  // A failure in an entry leaves the array in place; the caller gives it back with an XDR_FREE
  // pass.
  for (uint32_t i = 0; i < rec->count; ++i)
    if (!xdr_view_dirent_t(xdrs, &rec->entries[i])) return FALSE;
  return TRUE;
}

bool_t xdr_view_ws_create_db_req_t(XDR *xdrs, view_ws_create_db_req_t *rec) {
  return xdr_view_null_req_t(xdrs, rec);
}

bool_t xdr_view_ws_create_db_reply_t(XDR *xdrs, view_ws_create_db_reply_t *rec) {
  return xdr_view_null_reply_t(xdrs, rec);
}

// --- Local copies and update information ---

bool_t xdr_view_ws_wso_info_t(XDR *xdrs, view_ws_wso_info_t *rec) {
  return xdr_tbs_fstat_db_t(xdrs, &rec->fstat, 0) && view_xdr_ws_u32(xdrs, &rec->cksum) &&
         view_xdr_ws_u32(xdrs, &rec->flags);
}

bool_t xdr_view_ws_wso_info_p_t(XDR *xdrs, view_ws_wso_info_p_t *rec) {
  // The pointer form used by the load and modification requests, in which a missing local copy is
  // a valid value and not an error.
  return optional(xdrs, rec, xdr_view_ws_wso_info_t);
}

bool_t xdr_view_ws_wso_upd_info_compat_t(XDR *xdrs, view_ws_wso_upd_info_compat_t *rec) {
  return upd_common(xdrs, rec);
}

bool_t xdr_view_ws_wso_upd_info_t(XDR *xdrs, view_ws_wso_upd_info_t *rec) {
  // Begins with the fields of the compat form and adds both attribute sets, the sixth id and the
  // generation after the status.
  return upd_common(xdrs, rec) && xdr_view_vstat_t(xdrs, &rec->attrs1) &&
         xdr_view_vstat_t(xdrs, &rec->attrs2) && view_xdr_ws_uuid(xdrs, &rec->id6) &&
         view_xdr_ws_u32(xdrs, &rec->generation);
}

bool_t xdr_view_ws_unvisited_wso_t(XDR *xdrs, view_ws_unvisited_wso_t *rec) {
  return unvisited(xdrs, rec, true);
}

bool_t xdr_view_ws_unvisited_wso_t_compat(XDR *xdrs, view_ws_unvisited_wso_t_compat *rec) {
  return unvisited(xdrs, rec, false);
}

bool_t xdr_view_ws_unvisited_wso_p_t(XDR *xdrs, view_ws_unvisited_wso_p_t *rec) {
  return optional(xdrs, rec, xdr_view_ws_unvisited_wso_t);
}

bool_t xdr_view_ws_unvisited_wso_p_t_compat(XDR *xdrs, view_ws_unvisited_wso_p_t_compat *rec) {
  // Differs from the other pointer filter only in the element it codes; allocating and freeing are
  // the same.
  return optional(xdrs, rec, xdr_view_ws_unvisited_wso_t_compat);
}

// --- Sessions ---

bool_t xdr_view_ws_begin_load_session_req_t(XDR *xdrs, view_ws_begin_load_session_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && view_xdr_ws_u32(xdrs, &rec->flags) &&
         view_xdr_ws_name(xdrs, &rec->user) && view_xdr_ws_name(xdrs, &rec->process);
}

bool_t xdr_view_ws_begin_load_session_v9plus_req_t(XDR *xdrs,
                                                   view_ws_begin_load_session_v9plus_req_t *rec) {
  // The extra number comes last, so everything before it matches the plain request.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && view_xdr_ws_u32(xdrs, &rec->flags) &&
         view_xdr_ws_name(xdrs, &rec->user) && view_xdr_ws_name(xdrs, &rec->process) &&
         view_xdr_ws_u32(xdrs, &rec->number);
}

bool_t xdr_view_ws_begin_load_session_reply_t(XDR *xdrs, view_ws_begin_load_session_reply_t *rec) {
  return reply(xdrs, rec,
               [&] { return xdrs->x_op == XDR_FREE || xdr_bool(xdrs, &rec->wrong_state); });
}

bool_t xdr_view_ws_begin_load_session_v9plus_reply_t(
    XDR *xdrs, view_ws_begin_load_session_v9plus_reply_t *rec) {
  return reply(xdrs, rec, [&] {
    // The generation follows whenever the header's status is 0, even if wrong_state is TRUE, so a
    // reader must take both words.
    return xdrs->x_op == XDR_FREE ||
           (xdr_bool(xdrs, &rec->wrong_state) && view_xdr_ws_u32(xdrs, &rec->generation));
  });
}

bool_t xdr_view_ws_end_load_session_req_t(XDR *xdrs, view_ws_end_load_session_req_t *rec) {
  // Whether the session ran to its end goes as a single XDR bool after the header.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_bool(xdrs, &rec->completed);
}

bool_t xdr_view_ws_end_load_session_reply_t(XDR *xdrs, view_ws_end_load_session_reply_t *rec) {
  return xdr_view_null_reply_t(xdrs, rec);
}

// --- Loads ---

bool_t xdr_view_ws_load_one_object_req_t(XDR *xdrs, view_ws_load_one_object_req_t *rec) {
  // False leaves out the scope id, which only the 9-plus request carries.
  return load_object(xdrs, rec, false);
}

bool_t xdr_view_ws_load_one_object_v9plus_req_t(XDR *xdrs,
                                                view_ws_load_one_object_v9plus_req_t *rec) {
  return load_object(xdrs, rec, true);
}

bool_t xdr_view_ws_load_one_slink_req_t(XDR *xdrs, view_ws_load_one_slink_req_t *rec) {
  return load_slink(xdrs, rec, false);
}

bool_t xdr_view_ws_load_one_slink_v9plus_req_t(XDR *xdrs,
                                               view_ws_load_one_slink_v9plus_req_t *rec) {
  return load_slink(xdrs, rec, true);
}

bool_t xdr_view_ws_load_one_object_reply_t(XDR *xdrs, view_ws_load_one_object_reply_t *rec) {
  return reply(xdrs, rec, [&] {
    // Uses the older update information inside the full record. The object's handle follows
    // directly after the status, where the 9-plus form has the attributes first.
    return xdrs->x_op == XDR_FREE ||
           (upd_older(xdrs, &rec->info) && xdr_view_fhandle_t(xdrs, &rec->object));
  });
}

bool_t xdr_view_ws_load_one_object_v9plus_reply_t(XDR *xdrs,
                                                  view_ws_load_one_object_v9plus_reply_t *rec) {
  return reply(xdrs, rec, [&] {
    // The full update information comes before the handle, so the two replies part after the
    // shared fields.
    return xdrs->x_op == XDR_FREE ||
           (xdr_view_ws_wso_upd_info_t(xdrs, &rec->info) &&
            xdr_view_fhandle_t(xdrs, &rec->object));
  });
}

// --- What is loaded, and changes to it ---

bool_t xdr_view_ws_rename_object_req_t(XDR *xdrs, view_ws_rename_object_req_t *rec) {
  // Both ends of the rename are given as a directory pathname and a name, the old pair before the
  // new one.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && pname(xdrs, &rec->from_pathname) &&
         view_xdr_ws_name(xdrs, &rec->from_name) && pname(xdrs, &rec->to_pathname) &&
         view_xdr_ws_name(xdrs, &rec->to_name);
}

bool_t xdr_view_ws_is_frozen_object_req_t(XDR *xdrs, view_ws_is_frozen_object_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && pname(xdrs, &rec->pathname) &&
         view_xdr_ws_name(xdrs, &rec->name);
}

bool_t xdr_view_ws_is_frozen_object_reply_t(XDR *xdrs, view_ws_is_frozen_object_reply_t *rec) {
  return reply(xdrs, rec,
               [&] { return xdrs->x_op == XDR_FREE || view_xdr_ws_i32(xdrs, &rec->loaded); });
}

bool_t xdr_view_ws_upd_wso_attrs_req_t(XDR *xdrs, view_ws_upd_wso_attrs_req_t *rec) {
  // The checksum and the time are both sent whatever the mask says; the mask does not change the
  // wire form.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && pname(xdrs, &rec->pathname) &&
         view_xdr_ws_name(xdrs, &rec->name) && view_xdr_ws_u32(xdrs, &rec->mask) &&
         view_xdr_ws_u32(xdrs, &rec->cksum) && orvex_xdr_int64(xdrs, &rec->mtime);
}

bool_t xdr_view_ws_is_modified_wso_ext_req_t(XDR *xdrs, view_ws_is_modified_wso_ext_req_t *rec) {
  // `local` may be NULL, in which case only the FALSE flag follows the pathname.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && pname(xdrs, &rec->pathname) &&
         xdr_view_ws_wso_info_p_t(xdrs, &rec->local);
}

bool_t xdr_view_ws_is_modified_wso_ext_reply_t(XDR *xdrs,
                                               view_ws_is_modified_wso_ext_reply_t *rec) {
  return reply(xdrs, rec, [&] {
    // All four words are coded together, so `modified` and the checksum arrive even when
    // check_needed is 0.
    return xdrs->x_op == XDR_FREE ||
           (view_xdr_ws_i32(xdrs, &rec->check_needed) && view_xdr_ws_i32(xdrs, &rec->modified) &&
            view_xdr_ws_u32(xdrs, &rec->cksum) && view_xdr_ws_u32(xdrs, &rec->flags));
  });
}

bool_t xdr_view_ws_get_obj_scopes_req_t(XDR *xdrs, view_ws_get_obj_scopes_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && view_xdr_ws_uuid(xdrs, &rec->replica) &&
         view_xdr_ws_uuid(xdrs, &rec->oid) && view_xdr_ws_u32(xdrs, &rec->number);
}

bool_t xdr_view_ws_get_obj_scopes_reply_t(XDR *xdrs, view_ws_get_obj_scopes_reply_t *rec) {
  return reply(xdrs, rec, [&] { return pname_list(xdrs, &rec->count, &rec->pathnames); });
}

bool_t xdr_view_ws_get_scope_aliases_req_t(XDR *xdrs, view_ws_get_scope_aliases_req_t *rec) {
  // This request holds a list, so after decoding it needs an XDR_FREE pass to release the
  // pathnames and their array.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) &&
         pname_list(xdrs, &rec->count, &rec->pathnames);
}

bool_t xdr_view_ws_get_scope_aliases_reply_t(XDR *xdrs, view_ws_get_scope_aliases_reply_t *rec) {
  // Both replies are a header and a counted pathname list, so the same filter codes and frees
  // either.
  return xdr_view_ws_get_obj_scopes_reply_t(xdrs, rec);
}

bool_t xdr_view_ws_get_unvisited_wsos_req_t(XDR *xdrs, view_ws_get_unvisited_wsos_req_t *rec) {
  // The maximum comes after the list, so the pathnames must be decoded in full before it can be
  // read.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && view_xdr_ws_u32(xdrs, &rec->position) &&
         pname_list(xdrs, &rec->count, &rec->pathnames) && view_xdr_ws_u32(xdrs, &rec->maximum);
}

// The older form's filter also frees lists of the 9-plus form: both decode into one record.
bool_t xdr_view_ws_get_unvisited_wsos_reply_t(XDR *xdrs, view_ws_get_unvisited_wsos_reply_t *rec) {
  // This works because both forms own the same heap parts, the directory pathname and the name;
  // the third id lies inside the record.
  return unvisited_reply<xdr_view_ws_unvisited_wso_p_t_compat>(xdrs, rec);
}

bool_t xdr_view_ws_get_unvisited_wsos_v9plus_reply_t(
    XDR *xdrs, view_ws_get_unvisited_wsos_v9plus_reply_t *rec) {
  return unvisited_reply<xdr_view_ws_unvisited_wso_p_t>(xdrs, rec);
}

bool_t xdr_view_ws_invalidate_object_req_t(XDR *xdrs, view_ws_invalidate_object_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && pname(xdrs, &rec->pathname) &&
         view_xdr_ws_u32(xdrs, &rec->events);
}

bool_t xdr_view_ws_unload_one_object_req_t(XDR *xdrs, view_ws_unload_one_object_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && pname(xdrs, &rec->pathname);
}

bool_t xdr_view_ws_unload_one_object_ext_req_t(XDR *xdrs,
                                               view_ws_unload_one_object_ext_req_t *rec) {
  // Flags and build session come before the pathname, so this request is not the plain unload
  // request with fields added at the end, and neither filter can read the other's form.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && view_xdr_ws_u32(xdrs, &rec->flags) &&
         xdr_view_build_session_t(xdrs, &rec->session) && pname(xdrs, &rec->pathname);
}

}  // extern "C"
