// View server calls outside the file system: storage protection by the server, the owner, the
// VOB lists of the setwork and hyperlink families, statistics and values, re-parenting.
#include "view/clnt/view_clnt_stg.h"

#include <cstdlib>
#include <cstring>

#include "credmap/credmap_map.h"
#include "ks/imsg.h"
#include "ks/nirpc.h"
#include "ks/pfm.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_xdr_ctl.h"
#include "view_call_priv.h"
#include "view_msgs.h"
#include "view_proc.h"

namespace {

using view::CallSpec;
using view::fn;
using view::release;

// Wraps view server calls that carry their own request and reply structures. The entry points fill
// a zeroed request and most pass it to the shared call frame, which supplies the header and
// returns one status for transport and server failures alike. The setwork and hyperlink families
// share static helpers and differ only in procedure number and name. Arrays decoded from a
// successful reply pass to the caller, who gives them back with the matching free function and the
// same count. The owner query fills its own header and calls the RPC library directly.
tbs_status_t stg_as_client(view_clnt_handle_t *h, uint32_t proc, const char *name,
                           uint32_t capacity, char *pipe_name) {
  view_protect_stg_as_client_req_t req{};
  // The size goes to the server here and to the decoder through pipe_cap, so the caller must pass
  // the real size of pipe_name.
  req.capacity = capacity;
  view_protect_stg_as_client_reply_t reply{};
  reply.pipe_name = pipe_name;  // decoded straight into the caller's buffer
  reply.pipe_cap = capacity;
  // The last flag makes a server that lacks the procedure answer TBS_ST_VERSION_MISMATCH, which
  // the caller can tell apart from a server that did not respond.
  const tbs_status_t st =
      view::call(h, proc, CallSpec{name, false, true}, fn(xdr_view_protect_stg_as_client_req_t),
                 &req.hdr, fn(xdr_view_protect_stg_as_client_reply_t), &reply.hdr);
  release(h, xdr_view_protect_stg_as_client_reply_t, &reply);
  return st;
}

// Sends the replica list for either family; the two procedures share one request and one reply
// layout.
tbs_status_t set_vobs(view_clnt_handle_t *h, uint32_t proc, const char *name,
                      const tbs_uuid_t *ids, int count, int *token_out) {
  view_setwork_set_vobs_req_t req{};
  // A negative count must not reach the unsigned field, where -1 would become 4294967295; zero and
  // below send an empty list.
  req.count = count > 0 ? uint32_t(count) : 0;
  // The cast only satisfies the field's type, since the request is encoded and not decoded into.
  req.replica_ids = const_cast<tbs_uuid_t *>(ids);
  view_setwork_set_vobs_reply_t reply{};
  const tbs_status_t st =
      view::call(h, proc, CallSpec{name}, fn(xdr_view_setwork_set_vobs_req_t), &req.hdr,
                 fn(xdr_view_setwork_set_vobs_reply_t), &reply.hdr);
  // The token comes back whatever the status (0 from a failed call).
  *token_out = reply.token;
  return st;
}

// The reply is a bare header, so the status is all that comes back.
tbs_status_t cleanup(view_clnt_handle_t *h, uint32_t proc, const char *name, int token) {
  view_setwork_cleanup_req_t req{};
  req.token = token;
  view_null_reply_t reply{};
  return view::call(h, proc, CallSpec{name}, fn(xdr_view_setwork_cleanup_req_t), &req.hdr,
                    fn(xdr_view_null_reply_t), &reply);
}

// On success the decoded array becomes the caller's and must go back through free_vobs; on failure
// neither output is written.
tbs_status_t get_vobs(view_clnt_handle_t *h, uint32_t proc, const char *name,
                      tbs_uuid_t **ids_out, int *count_out) {
  view_null_req_t req{};
  view_setwork_get_vobs_reply_t reply{};
  const tbs_status_t st = view::call(h, proc, CallSpec{name}, fn(xdr_view_null_req_t), &req,
                                     fn(xdr_view_setwork_get_vobs_reply_t), &reply.hdr);
  // A reply with a failure status may still have decoded data attached, so it is released here, as
  // the caller gets no pointer to free.
  if (st != 0) {
    release(h, xdr_view_setwork_get_vobs_reply_t, &reply);
    return st;
  }
  *ids_out = reply.replica_ids;
  *count_out = int(reply.count);
  return 0;
}

// Rebuilds a reply around the caller's array so that it can be released with the same filter that
// decoded it. The count must be the one get_vobs gave out.
void free_vobs(view_clnt_handle_t *h, tbs_uuid_t *ids, int count) {
  view_setwork_get_vobs_reply_t reply{};
  reply.replica_ids = ids;
  reply.count = count > 0 ? uint32_t(count) : 0;
  release(h, xdr_view_setwork_get_vobs_reply_t, &reply);
}

// Hands out the pairs of a statistics reply; an odd count breaks the protocol.
tbs_status_t pairs_of(view_clnt_handle_t *h, tbs_status_t st, view_statistics_reply_t *reply,
                      uint32_t **values_out, int *pairs_out) {
  // Serves both view_statistics and view_set_values, whose replies have the same layout. The
  // outputs are written only on success.
  if (st != 0) {
    release(h, xdr_view_statistics_reply_t, reply);
    return st;
  }
  // The entries are a flat array with two values to a pair: 6 entries give 3 pairs, while 7 are
  // refused.
  if (reply->num_entries & 0x1) {
    // A peer's fault, not a reason to end this process.
    tbs_log_int_error(view::kSubsystem, "!(res.num_entries & 0x1)", -1, __FILE__, __LINE__,
                      nullptr);
    // The array is released before the refusal, because the caller sees only the error status.
    release(h, xdr_view_statistics_reply_t, reply);
    return TBS_ST_ERROR;
  }
  *values_out = reply->entries;
  *pairs_out = int(reply->num_entries / 2);
  return 0;
}

// Finds the table row by its operation name, so the lookup does not depend on the order of the
// table. The reference points into the table and needs no freeing.
const view::ProcRow &statistics_row() {
  for (const view::ProcRow &row : view::kProcs)
    if (std::strcmp(row.op, "view_statistics") == 0) return row;
  return view::kProcs[0];  // not reached: the table holds the row
}

}  // namespace

extern "C" {

// --- Storage protection ---

tbs_status_t view_protect_stg_as_client(view_clnt_handle_t *handle, uint32_t capacity,
                                        char *pipe_name) {
  return stg_as_client(handle, VIEW_PROC_PROTECT_STG_AS_CLIENT, "view_PROTECT_STG_AS_CLIENT",
                       capacity, pipe_name);
}

tbs_status_t view_unprotect_stg_as_client(view_clnt_handle_t *handle, uint32_t capacity,
                                          char *pipe_name) {
  return stg_as_client(handle, VIEW_PROC_UNPROTECT_STG_AS_CLIENT,
                       "view_UNPROTECT_STG_AS_CLIENT", capacity, pipe_name);
}

// Nothing but headers travels either way, so the returned status is the whole answer; a server
// without the procedure gives TBS_ST_VERSION_MISMATCH.
tbs_status_t view_protect_stg_check(view_clnt_handle_t *handle) {
  return view::null_call(handle, VIEW_PROC_PROTECT_STG_CHECK,
                         CallSpec{"view_PROTECT_STG_CHECK", false, true});
}

tbs_status_t view_unprotect_stg_check(view_clnt_handle_t *handle) {
  return view::null_call(handle, VIEW_PROC_UNPROTECT_STG_CHECK,
                         CallSpec{"view_UNPROTECT_STG_CHECK", false, true});
}

// --- Owner ---

tbs_status_t view_getown_sid(view_clnt_handle_t *handle, credutl_sid_t *owner_out) {
  view_shared_handle *v = handle->vsh;
  // The frame is bypassed here, so the test for a dead connection has to be made by hand.
  if (v->dead) return TBS_ST_TIMED_OUT;
  view_null_req_t req{};
  view_getown_sid_reply_t reply{};
  // Not through the frame: a server without the procedure is answered at once, silently and
  // without the reset check.
  pfm_inhibit();
  req.client_id = v->client_id;
  // The counter lives in the connection record that other handles may share, so it is read and
  // advanced inside the bracket. With xid at 7, this request carries 7 and the next one 8.
  req.xid = v->xid++;
  req.view_uuid = v->view_uuid;
  req.bhandle = handle->bhandle;
  pfm_enable();
  if (v->conn.client == nullptr) return TBS_ST_TIMED_OUT;
  const timeval wait{handle->timeout_sec, handle->timeout_usec};
  const clnt_stat rpc = clnt_call(v->conn.client, VIEW_PROC_GETOWN_SID, fn(xdr_view_null_req_t),
                                  reinterpret_cast<caddr_t>(&req),
                                  fn(xdr_view_getown_sid_reply_t),
                                  reinterpret_cast<caddr_t>(&reply), wait);
  // This test must come before the general one below, which would print a message and report a
  // time-out.
  if (rpc == RPC_PROCUNAVAIL) return TBS_ST_VERSION_MISMATCH;
  if (rpc != RPC_SUCCESS) {
    ks_clnt_perror(v->conn.client, "view_GETOWN_SID call failed");
    // A reset TCP connection is marked dead and voided here, so the message that needs its client
    // is printed first.
    view_check_call_error(handle);
    return TBS_ST_TIMED_OUT;
  }
  // The RPC itself succeeded; this is the server's own verdict, and the owner field counts only
  // when it is 0.
  if (reply.hdr.status != 0) return reply.hdr.status;
  credutl_sid_credentials_t local{};
  // The server reports the owner as its host knows it, so the identity is mapped to a local one
  // before it is returned. If the mapping fails, owner_out stays untouched.
  const tbs_status_t st = credmap_remote_to_local_sid(&reply.owner, v->host, &local);
  if (st != 0) return st;
  *owner_out = local.usid;
  return 0;
}

// --- VOB lists ---

tbs_status_t view_setwork_set_vobs(view_clnt_handle_t *handle, const tbs_uuid_t *replica_ids,
                                   int count, int *token_out) {
  return set_vobs(handle, VIEW_PROC_SETWORK_SET_VOBS, "view_SETWORK_SET_VOBS", replica_ids,
                  count, token_out);
}

tbs_status_t view_setwork_cleanup(view_clnt_handle_t *handle, int token) {
  return cleanup(handle, VIEW_PROC_SETWORK_CLEANUP, "view_SETWORK_CLEANUP", token);
}

tbs_status_t view_setwork_get_vobs(view_clnt_handle_t *handle, tbs_uuid_t **replica_ids_out,
                                   int *count_out) {
  return get_vobs(handle, VIEW_PROC_SETWORK_GET_VOBS, "view_SETWORK_GET_VOBS", replica_ids_out,
                  count_out);
}

void view_setwork_free_vobs(view_clnt_handle_t *handle, tbs_uuid_t *replica_ids, int count) {
  free_vobs(handle, replica_ids, count);
}

tbs_status_t view_hlink_set_vobs(view_clnt_handle_t *handle, const tbs_uuid_t *replica_ids,
                                 int count, int *token_out) {
  return set_vobs(handle, VIEW_PROC_HLINK_SET_VOBS, "view_HLINK_SET_VOBS", replica_ids, count,
                  token_out);
}

tbs_status_t view_hlink_cleanup(view_clnt_handle_t *handle, int token) {
  return cleanup(handle, VIEW_PROC_HLINK_CLEANUP, "view_HLINK_CLEANUP", token);
}

tbs_status_t view_hlink_get_vobs(view_clnt_handle_t *handle, tbs_uuid_t **replica_ids_out,
                                 int *count_out) {
  return get_vobs(handle, VIEW_PROC_HLINK_GET_VOBS, "view_HLINK_GET_VOBS", replica_ids_out,
                  count_out);
}

void view_hlink_free_vobs(view_clnt_handle_t *handle, tbs_uuid_t *replica_ids, int count) {
  free_vobs(handle, replica_ids, count);
}

// --- Statistics and values ---

tbs_status_t view_statistics(view_clnt_handle_t *handle, uint32_t **values_out,
                             int *pairs_out) {
  // The procedure depends on the protocol recorded for the shared connection. Both variants use
  // the same request and reply filters, so only the number and the name in messages change.
  const view::Choice c = view::choose(statistics_row(), false, uint32_t(handle->vsh->protocol));
  view_null_req_t req{};
  view_statistics_reply_t reply{};
  const tbs_status_t st = view::call(
      handle, c.proc, CallSpec{c.form == view::Form::p8 ? "view_STATISTICS_V8" : "view_STATISTICS"},
      fn(xdr_view_null_req_t), &req, fn(xdr_view_statistics_reply_t), &reply.hdr);
  return pairs_of(handle, st, &reply, values_out, pairs_out);
}

// The reply has the layout of a statistics reply, so the returned array is freed with
// view_free_statistics.
tbs_status_t view_set_values(view_clnt_handle_t *handle, const uint32_t *values, int pairs,
                             uint32_t **values_out, int *pairs_out) {
  view_set_values_req_t req{};
  // The wire counts single values, not pairs: 3 pairs are sent as 6 entries, and zero or a
  // negative number as none.
  req.num_entries = pairs > 0 ? 2 * uint32_t(pairs) : 0;
  req.entries = const_cast<uint32_t *>(values);
  view_statistics_reply_t reply{};
  const tbs_status_t st =
      view::call(handle, VIEW_PROC_SET_VALUES, CallSpec{"view_SET_VALUES"},
                 fn(xdr_view_set_values_req_t), &req.hdr, fn(xdr_view_statistics_reply_t),
                 &reply.hdr);
  return pairs_of(handle, st, &reply, values_out, pairs_out);
}

// Takes the number of pairs, as handed out, and doubles it to undo the halving in pairs_of: 3
// pairs stand for 6 entries.
void view_free_statistics(view_clnt_handle_t *handle, uint32_t *values, int pairs) {
  view_statistics_reply_t reply{};
  reply.entries = values;
  reply.num_entries = pairs > 0 ? 2 * uint32_t(pairs) : 0;
  release(handle, xdr_view_statistics_reply_t, &reply);
}

// --- Re-parenting ---

tbs_status_t view_reparent_vob(view_clnt_handle_t *handle, tbs_uuid_t first, tbs_uuid_t second) {
  view_reparent_vob_req_t req{};
  req.first = first;
  req.second = second;
  view_reparent_vob_reply_t reply{};
  const tbs_status_t st =
      view::call(handle, VIEW_PROC_REPARENT_VOB, CallSpec{"view_REPARENT_VOB"},
                 fn(xdr_view_reparent_vob_req_t), &req.hdr, fn(xdr_view_reparent_vob_reply_t),
                 &reply);
  // Prints only when the server itself refused. After a failed call the frame returns a status
  // such as TBS_ST_TIMED_OUT while the zeroed reply still holds 0, so the two differ and these
  // messages are skipped.
  if (st != 0 && st == reply.status) {
    imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_NO_REPARENT, tbs_strerror(st));
    imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_VIEW_LOG, view_get_host(handle));
  }
  return st;
}

}  // extern "C"
