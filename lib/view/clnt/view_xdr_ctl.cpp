// Filters of the view server's control records: config specs, containers, storage protection,
// the owner, the VOB lists, statistics and values, re-parenting.
#include "view/clnt/view_xdr_ctl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "../../ks/xdr_left.h"
#include "stubrt/ez_xdr.h"
#include "tbs/tbs_xdr.h"

namespace {

// Config spec texts are read in steps of 1 MiB where the stream cannot tell how many bytes it
// holds, so that a forged length cannot reserve gigabytes ahead of the data.
constexpr size_t kTextStep = size_t(1) << 20;

// A reply with a nonzero status is complete after its header: the filters that ask this then
// succeed and leave the body fields as they were, so callers must check the status before using
// them.
bool view_xdr_ctl_more(const view_hdr_reply_t &h) { return h.status == 0; }

bool_t view_xdr_ctl_uuid(XDR *x, tbs_uuid_t *u) { return xdr_tbs_uuid_t(x, u, 0); }

// A string of any length: a length word, then the bytes padded to four.  A NULL text does not
// encode.
bool_t big_text(XDR *x, char **text) {
  switch (x->x_op) {
    case XDR_FREE:
      // The text must come from the malloc family, as the decode below makes it. Clearing the
      // pointer lets a second free pass harmlessly.
      std::free(*text);
      *text = nullptr;
      return TRUE;
    case XDR_ENCODE: {
      if (*text == nullptr) return FALSE;
      const size_t len = std::strlen(*text);
      // The length word on the wire has 32 bits; a longer text would be cut by the cast below and
      // sent with a wrong length.
      if (len > UINT32_MAX) return FALSE;
      u_int n = u_int(len);
      return xdr_u_int(x, &n) && xdr_opaque(x, *text, n);
    }
    case XDR_DECODE: {
      u_int n = 0;
      // The claimed length is tested against the stream before anything is allocated for it.
      if (!xdr_u_int(x, &n) || !ks::xdr_can_hold(x, n)) return FALSE;
      // A memory stream vouches for the bytes; any other grows the block as they arrive.
      // Every step but the last is a multiple of four, so the padding falls where the whole
      // string's would.
      const size_t step = ks::xdr_bytes_left(x) >= 0 ? size_t(n) : kTextStep;
      char *block = nullptr;
      size_t done = 0;
      // With n = 2,500,001 on a stream of unknown size, the chunks are 1,048,576, 1,048,576 and
      // 402,849 bytes, and only the last is followed by padding, 3 bytes. The body runs once even
      // for n = 0, so an empty text becomes a one-byte block holding the terminator, not NULL.
      do {
        const size_t chunk = std::min(size_t(n) - done, step);
        // The extra byte keeps room for the terminator at each size, so the final write at
        // block[n] stays inside the block.
        char *grown = static_cast<char *>(std::realloc(block, done + chunk + 1));
        if (grown == nullptr || !xdr_opaque(x, grown + done, u_int(chunk))) {
          // If realloc failed, the old block is still owned and must be freed; if the read failed,
          // the old block has already become grown. Exactly one of the two is live.
          std::free(grown != nullptr ? grown : block);
          return FALSE;
        }
        block = grown;
        done += chunk;
      } while (done < n);
      block[n] = '\0';
      // The previous text is dropped only once the new one is whole, so a failed decode leaves
      // *text untouched. On entry it must be NULL or a heap block, never a caller's buffer.
      std::free(*text);
      *text = block;
      return TRUE;
    }
  }
  return FALSE;
}

// Adapts the uuid filter to the element callback of xdr_ez_array; the context is not used.
int uuid_element(XDR *x, void *p, ez_xdr_context_t) {
  return xdr_tbs_uuid_t(x, static_cast<tbs_uuid_t *>(p), 0);
}

int uint_element(XDR *x, void *p, ez_xdr_context_t) {
  return xdr_u_int(x, static_cast<u_int *>(p));
}

// The same call serves all three directions. UINT32_MAX as the maximum means no count limit is set
// here.
bool_t uuids(XDR *x, tbs_uuid_t **ids, uint32_t *count) {
  return xdr_ez_array(x, reinterpret_cast<char **>(ids), count, UINT32_MAX, sizeof(tbs_uuid_t),
                      uuid_element, 0);
}

bool_t values(XDR *x, uint32_t **entries, uint32_t *count) {
  return xdr_ez_array(x, reinterpret_cast<char **>(entries), count, UINT32_MAX,
                      sizeof(uint32_t), uint_element, 0);
}

// The pipe name: into the caller's buffer of `cap` bytes when one is given (a name that does
// not fit with its terminator fails the decode), else into a heap text.
bool_t pipe_name(XDR *x, char **name, uint32_t cap, int *heap) {
  if (x->x_op == XDR_FREE) {
    // The flag records that a decode allocated the name. Without it a buffer lent by the caller
    // would be handed to the allocator.
    if (*heap) {
      xdr_string(x, name, VIEW_NAME_MAX);
      *heap = 0;
    }
    return TRUE;
  }
  // A NULL name on decode asks xdr_string to allocate, so callers must clear the pointer or point
  // it at a real buffer first. The flag is set only after success.
  if (x->x_op == XDR_DECODE && *name == nullptr) {
    if (!xdr_string(x, name, VIEW_NAME_MAX)) return FALSE;
    *heap = 1;
    return TRUE;
  }
  if (x->x_op == XDR_DECODE) {
    // Without this test cap - 1 would wrap round to the largest 32-bit value and the limit would
    // fall back to VIEW_NAME_MAX.
    if (cap == 0) return FALSE;
    // xdr_string does not count the terminator in its limit: a buffer of 64 bytes takes at most 63
    // characters, or fewer if VIEW_NAME_MAX is smaller.
    return xdr_string(x, name, std::min<uint32_t>(VIEW_NAME_MAX, cap - 1));
  }
  return xdr_string(x, name, VIEW_NAME_MAX);
}

}  // namespace

extern "C" {

// --- Config specs and containers ---

bool_t xdr_view_get_config_spec_req_t(XDR *xdrs, view_get_config_spec_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_int(xdrs, &rec->want_compiled);
}

bool_t xdr_view_get_config_spec_reply_t(XDR *xdrs, view_get_config_spec_reply_t *rec) {
  // Both texts are always reached, because big_text returns TRUE when freeing. The status is not
  // consulted.
  if (xdrs->x_op == XDR_FREE) return big_text(xdrs, &rec->spec) && big_text(xdrs, &rec->compiled);
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !view_xdr_ctl_more(rec->hdr) ||
         (big_text(xdrs, &rec->spec) && big_text(xdrs, &rec->compiled));
}

// Both texts must be set when encoding, since big_text refuses NULL; a text with no content has to
// be passed as an empty string.
bool_t xdr_view_set_config_spec_req_t(XDR *xdrs, view_set_config_spec_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && big_text(xdrs, &rec->spec) &&
         big_text(xdrs, &rec->compiled) && xdr_u_int(xdrs, &rec->options);
}

bool_t xdr_view_create_container_req_t(XDR *xdrs, view_create_container_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_ks_canon_pname_p_t(xdrs, &rec->pname) &&
         xdr_bool(xdrs, &rec->flag) && xdr_credutl_sid_credentials_t(xdrs, &rec->owner) &&
         xdr_u_int(xdrs, &rec->number1) && xdr_u_int(xdrs, &rec->number2);
}

bool_t xdr_view_create_container_reply_t(XDR *xdrs, view_create_container_reply_t *rec) {
  // The path is released without looking at the header, so the outcome recorded there cannot keep
  // it from being freed.
  if (xdrs->x_op == XDR_FREE) return xdr_ks_canon_pname_p_t(xdrs, &rec->pname);
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !view_xdr_ctl_more(rec->hdr) || xdr_ks_canon_pname_p_t(xdrs, &rec->pname);
}

bool_t xdr_view_remove_container_req_t(XDR *xdrs, view_remove_container_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_ks_canon_pname_p_t(xdrs, &rec->pname);
}

bool_t xdr_view_rename_container_req_t(XDR *xdrs, view_rename_container_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_ks_canon_pname_p_t(xdrs, &rec->from) &&
         xdr_ks_canon_pname_p_t(xdrs, &rec->to);
}

bool_t xdr_view_replace_container_req_t(XDR *xdrs, view_replace_container_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_ks_canon_pname_p_t(xdrs, &rec->replaced) &&
         xdr_ks_canon_pname_p_t(xdrs, &rec->replacing);
}

bool_t xdr_view_protect_container_req_t(XDR *xdrs, view_protect_container_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_ks_canon_pname_p_t(xdrs, &rec->pname) &&
         xdr_credutl_sid_credentials_t(xdrs, &rec->owner) && xdr_u_int(xdrs, &rec->mode);
}

// There is no separate branch for freeing: the header filter runs first in that direction too, and
// the status then decides whether fstat is visited.
bool_t xdr_view_fstat_container_reply_t(XDR *xdrs, view_fstat_container_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !view_xdr_ctl_more(rec->hdr) || xdr_tbs_fstat_db_t(xdrs, &rec->fstat, 0);
}

// --- Storage protection and the owner ---

bool_t xdr_view_protect_stg_as_client_req_t(XDR *xdrs, view_protect_stg_as_client_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_u_int(xdrs, &rec->capacity);
}

bool_t xdr_view_unprotect_stg_as_client_req_t(XDR *xdrs,
                                              view_unprotect_stg_as_client_req_t *rec) {
  // The record is passed on without a cast, so the two request types must stay interchangeable,
  // and a change to the protect layout changes this one as well.
  return xdr_view_protect_stg_as_client_req_t(xdrs, rec);
}

bool_t xdr_view_protect_stg_as_client_reply_t(XDR *xdrs,
                                              view_protect_stg_as_client_reply_t *rec) {
  // The capacity of 0 has no effect here, because pipe_name returns from its freeing branch before
  // reading it.
  if (xdrs->x_op == XDR_FREE) return pipe_name(xdrs, &rec->pipe_name, 0, &rec->pipe_heap);
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  // On decode, pipe_name and pipe_cap are inputs: the caller sets them before the call to choose
  // between its own buffer and a heap text.
  return !view_xdr_ctl_more(rec->hdr) ||
         pipe_name(xdrs, &rec->pipe_name, rec->pipe_cap, &rec->pipe_heap);
}

bool_t xdr_view_unprotect_stg_as_client_reply_t(XDR *xdrs,
                                                view_unprotect_stg_as_client_reply_t *rec) {
  return xdr_view_protect_stg_as_client_reply_t(xdrs, rec);
}

bool_t xdr_view_getown_sid_reply_t(XDR *xdrs, view_getown_sid_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !view_xdr_ctl_more(rec->hdr) || xdr_credutl_sid_credentials_t(xdrs, &rec->owner);
}

// --- VOB lists ---

bool_t xdr_view_setwork_set_vobs_req_t(XDR *xdrs, view_setwork_set_vobs_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && uuids(xdrs, &rec->replica_ids, &rec->count);
}

// The token is coded whatever the status is, unlike the bodies of the replies that test it; making
// it conditional would change the wire form of error replies.
bool_t xdr_view_setwork_set_vobs_reply_t(XDR *xdrs, view_setwork_set_vobs_reply_t *rec) {
  return xdr_view_hdr_reply_t(xdrs, &rec->hdr) && xdr_int(xdrs, &rec->token);
}

bool_t xdr_view_setwork_cleanup_req_t(XDR *xdrs, view_setwork_cleanup_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_int(xdrs, &rec->token);
}

bool_t xdr_view_setwork_get_vobs_reply_t(XDR *xdrs, view_setwork_get_vobs_reply_t *rec) {
  // Freeing relies on count still matching the array, so callers must not alter it after a decode.
  if (xdrs->x_op == XDR_FREE) return uuids(xdrs, &rec->replica_ids, &rec->count);
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !view_xdr_ctl_more(rec->hdr) || uuids(xdrs, &rec->replica_ids, &rec->count);
}

// --- Statistics and values ---

bool_t xdr_view_statistics_reply_t(XDR *xdrs, view_statistics_reply_t *rec) {
  // The entries are released even if the status is nonzero.
  if (xdrs->x_op == XDR_FREE) return values(xdrs, &rec->entries, &rec->num_entries);
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !view_xdr_ctl_more(rec->hdr) || values(xdrs, &rec->entries, &rec->num_entries);
}

bool_t xdr_view_set_values_req_t(XDR *xdrs, view_set_values_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && values(xdrs, &rec->entries, &rec->num_entries);
}

// --- Re-parenting ---

bool_t xdr_view_reparent_vob_req_t(XDR *xdrs, view_reparent_vob_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && view_xdr_ctl_uuid(xdrs, &rec->first) &&
         view_xdr_ctl_uuid(xdrs, &rec->second);
}

// This reply is a bare header, so its status is the whole result.
bool_t xdr_view_reparent_vob_reply_t(XDR *xdrs, view_reparent_vob_reply_t *rec) {
  return xdr_view_hdr_reply_t(xdrs, rec);
}

}  // extern "C"
