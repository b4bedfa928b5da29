// A snapshot view's load state on its view server: state, reload information, loaded
// objects, load rules and scopes, generations, loaded directory entries, and the creation of
// the snapshot database.  Each stub calls through the frame; most print a message of their
// own for a server's failure status, followed by the hint naming the server's view log.
#include "view/clnt/view_frz.h"

#include <cstring>

#include "ks/nirpc.h"
#include "ks/pfm.h"
#include "view_call_priv.h"
#include "view_cmsg.h"
#include "view_stub.h"
#include "view_ws_priv.h"

using view::CallSpec;
using view::fn;
using view::put;

namespace {

// A procedure whose request is the header alone.
template <class Rep>
tbs_status_t plain(view_clnt_handle_t *h, uint32_t proc, const char *name,
                   bool_t (*filter)(XDR *, Rep *), Rep &p) {
  view_null_req_t q{};
  // The reply belongs to the caller: whatever the decode allocated is still in p on return, on
  // failure too, so callers whose reply holds arrays or strings release it themselves.
  return view::stub_call(h, proc, name, xdr_view_null_req_t, q, filter, p);
}

// Prints just when from_server finds that the failure status came in the server's reply. Callers
// can therefore invoke it without testing st first, and a call that never got through is not
// reported twice.
template <class... A>
void report_if(view_clnt_handle_t *h, tbs_status_t st, const view_hdr_reply_t &hdr, int msg,
               A... args) {
  if (view::from_server(st, hdr)) view::report(h, msg, args...);
}

}  // namespace

extern "C" {

tbs_status_t view_ws_create_db(view_clnt_handle_t *h) {
  view_shared_handle *v = h->vsh;
  if (v->dead) return TBS_ST_TIMED_OUT;
  view_ws_create_db_req_t q{};
  view_ws_create_db_reply_t p{};
  // Not through the frame: a server without the procedure gets its own message in place of
  // the failed call's.
  pfm_inhibit();
  // The header is filled by hand because the frame is bypassed. The request takes the current xid
  // and the shared handle moves on: with xid 7, this call sends 7 and the next one on the handle
  // sends 8.
  q.client_id = v->client_id;
  q.xid = v->xid++;
  q.view_uuid = v->view_uuid;
  q.bhandle = h->bhandle;
  pfm_enable();
  // Tested after the header is built, so a call without a connection still uses up an xid.
  if (v->conn.client == nullptr) return TBS_ST_TIMED_OUT;
  const timeval wait{h->timeout_sec, h->timeout_usec};
  const clnt_stat rpc =
      clnt_call(v->conn.client, VIEW_PROC_WS_CREATE_DB, fn(xdr_view_ws_create_db_req_t),
                reinterpret_cast<caddr_t>(&q), fn(xdr_view_ws_create_db_reply_t),
                reinterpret_cast<caddr_t>(&p), wait);
  // The server answered but does not know the procedure, so the message says that snapshot views
  // are not supported there. The caller still gets the same status as for a lost call.
  if (rpc == RPC_PROCUNAVAIL) {
    imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_WS_NO_SNAPSHOT, v->host, v->host_path);
    view_check_call_error(h);
    return TBS_ST_TIMED_OUT;
  }
  if (rpc != RPC_SUCCESS) {
    ks_clnt_perror(v->conn.client, "view_ws_create_db call failed");
    view_check_call_error(h);
    return TBS_ST_TIMED_OUT;
  }
  // The call itself went through, so this is the server's own verdict. It is returned unchanged
  // after the message.
  if (p.status != 0) view::report(h, view::MSG_WS_NO_CREATE_DB, v->host, v->host_path);
  return p.status;
}

// On success the array and its strings pass to the caller, who gives them back through
// view_frz_free_scopes with the count received here. On failure neither out argument is written,
// and whatever was decoded is released here.
tbs_status_t view_frz_get_scopes(view_clnt_handle_t *h, char ***pathnames_out, int *count_out) {
  view_frz_get_scopes_reply_t p{};
  const tbs_status_t st = plain(h, VIEW_PROC_FRZ_GET_SCOPES, "view_frz_get_scopes",
                                xdr_view_frz_get_scopes_reply_t, p);
  if (st != 0) {
    // The message comes before the release because it still reads the reply's header.
    report_if(h, st, p.hdr, view::MSG_FRZ_NO_SCOPES, tbs_strerror(st));
    view::release(h, xdr_view_frz_get_scopes_reply_t, &p);
    return st;
  }
  *pathnames_out = p.pathnames;
  *count_out = int(p.count);
  return 0;
}

// Rebuilds a reply around the caller's array so that the filter that decoded it can also free it.
// The pointer and the count must be the ones view_frz_get_scopes returned.
void view_frz_free_scopes(view_clnt_handle_t *h, char **pathnames, int count) {
  view_frz_get_scopes_reply_t p{};
  p.pathnames = pathnames;
  // The reply's count is unsigned: without this test, -1 would turn into 4294967295 elements to
  // free.
  p.count = count < 0 ? 0 : uint32_t(count);
  view::release(h, xdr_view_frz_get_scopes_reply_t, &p);
}

tbs_status_t view_frz_get_freeze_state(view_clnt_handle_t *h, int *state_out) {
  view_frz_get_freeze_state_reply_t p{};
  const tbs_status_t st = plain(h, VIEW_PROC_FRZ_GET_FREEZE_STATE, "view_frz_get_freeze_state",
                                xdr_view_frz_get_freeze_state_reply_t, p);
  report_if(h, st, p.hdr, view::MSG_FRZ_NO_STATE, tbs_strerror(st));
  if (st == 0) put(state_out, int(p.state));
  return st;
}

// The record is copied as it stands, so the strings it points to stay allocated and belong to the
// caller until view_frz_free_reload_info. On failure info_out is left untouched.
tbs_status_t view_frz_get_reload_info(view_clnt_handle_t *h, view_frz_reload_info_t *info_out) {
  view_frz_get_reload_info_reply_t p{};
  const tbs_status_t st = plain(h, VIEW_PROC_FRZ_GET_RELOAD_INFO, "view_frz_get_reload_info",
                                xdr_view_frz_get_reload_info_reply_t, p);
  if (st != 0) {
    report_if(h, st, p.hdr, view::MSG_FRZ_NO_RELOAD_INFO, tbs_strerror(st));
    view::release(h, xdr_view_frz_get_reload_info_reply_t, &p);
    return st;
  }
  *info_out = p.info;
  return 0;
}

tbs_status_t view_frz_free_reload_info(view_clnt_handle_t *h, view_frz_reload_info_t *info) {
  view_frz_get_reload_info_reply_t p{};
  p.info = *info;
  // The strings can be released without a connection: with no handle, no shared part or no client,
  // plain xdr_free runs the same filter.
  CLIENT *c = h != nullptr && h->vsh != nullptr ? h->vsh->conn.client : nullptr;
  bool ok = true;
  if (c != nullptr)
    ok = clnt_freeres(c, fn(xdr_view_frz_get_reload_info_reply_t),
                      reinterpret_cast<caddr_t>(&p)) != 0;
  else
    xdr_free(fn(xdr_view_frz_get_reload_info_reply_t), reinterpret_cast<char *>(&p));
  // p is a copy, so freeing through it leaves the caller's pointers dangling. They are cleared
  // here, and kept as they were if the release reports failure.
  if (ok) {
    info->user = nullptr;
    info->process = nullptr;
  }
  return ok ? 0 : TBS_ST_ERROR;
}

tbs_status_t view_frz_ok_to_set_spec(view_clnt_handle_t *h, int *allowed_out) {
  view_frz_ok_to_set_spec_reply_t p{};
  const tbs_status_t st = plain(h, VIEW_PROC_FRZ_OK_TO_SET_SPEC, "view_frz_ok_to_set_spec",
                                xdr_view_frz_ok_to_set_spec_reply_t, p);
  if (view::from_server(st, p.hdr)) {
    // A refusal with EACCES gets no failure line, just the hint about the log. Other statuses from
    // the server print both.
    if (st != TBS_ST_EACCES)
      imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_OPERATION_FAILED,
                 "view_frz_ok_to_set_spec", tbs_strerror(st));
    view::log_hint(h);
  }
  if (st == 0) put(allowed_out, int(p.allowed));
  return st;
}

tbs_status_t view_frz_get_num_frozen(view_clnt_handle_t *h, uint32_t *count_out) {
  view_frz_get_num_frozen_reply_t p{};
  const tbs_status_t st = plain(h, VIEW_PROC_FRZ_GET_NUM_FROZEN, "view_frz_get_num_frozen",
                                xdr_view_frz_get_num_frozen_reply_t, p);
  report_if(h, st, p.hdr, view::MSG_FRZ_NO_NUM_FROZEN, tbs_strerror(st));
  if (st == 0) put(count_out, p.count);
  return st;
}

tbs_status_t view_frz_readdir(view_clnt_handle_t *h, const view_fhandle_t *directory,
                              uint32_t start, uint32_t maximum, uint32_t *next_out,
                              uint32_t *count_out, int *end_out, view_dirent_t *entries) {
  // A null array is accepted when maximum is 0, as nothing will be copied into it.
  if (directory == nullptr || (entries == nullptr && maximum > 0)) return TBS_ST_EINVAL;
  view_frz_readdir_req_t q{};
  q.dir = *directory;
  q.start = start;
  q.maximum = maximum;
  view_frz_readdir_reply_t p{};
  // The decode refuses more entries than the caller's array holds.
  p.maximum = maximum;
  const tbs_status_t st = view::stub_call(h, VIEW_PROC_FRZ_READDIR, "view_FRZ_READDIR",
                                          xdr_view_frz_readdir_req_t, q,
                                          xdr_view_frz_readdir_reply_t, p);
  if (st == 0) {
    // The count cannot exceed maximum, since the decode was given that limit above. The test for
    // zero keeps memcpy away from an array that may be null.
    if (p.count > 0) std::memcpy(entries, p.entries, size_t(p.count) * sizeof(view_dirent_t));
    put(next_out, p.next);
    put(count_out, p.count);
    put(end_out, int(p.end));
  }
  // Released on success as well: the entries were copied into the caller's array, so nothing
  // decoded outlives this call.
  view::release(h, xdr_view_frz_readdir_reply_t, &p);
  return st;
}

tbs_status_t view_frz_set_load_scope(view_clnt_handle_t *h, const tbs_uuid_t *scope_oid,
                                     const char *scope_pathname, const tbs_uuid_t *replica_uuid,
                                     const view_frz_load_scope_info_t *info) {
  // The bounded scan never reads past TBS_PNAME_SIZE bytes, and it accepts at most TBS_PNAME_SIZE
  // - 1 characters. The unbounded strcpy below depends on this.
  if (scope_pathname == nullptr || strnlen(scope_pathname, TBS_PNAME_SIZE) >= TBS_PNAME_SIZE)
    return TBS_ST_EINVAL;
  // The record's pathname travels as a name of at most 255 characters.
  if (info != nullptr && strnlen(info->pathname, TBS_PNAME_SIZE) >= TBS_NAME_SIZE)
    return TBS_ST_EINVAL;
  // Optional arguments have a fixed form on the wire: a missing scope or replica id travels as
  // TBS_UUID_NULL and a missing info as a zeroed record.
  view_frz_set_load_scope_req_t q{};
  std::memcpy(&q.scope_oid, scope_oid != nullptr ? scope_oid : &TBS_UUID_NULL,
              sizeof q.scope_oid);
  std::strcpy(q.pathname, scope_pathname);
  q.replica_uuid = replica_uuid != nullptr ? *replica_uuid : TBS_UUID_NULL;
  if (info != nullptr) q.info = *info;
  view_frz_set_load_scope_reply_t p{};
  return view::stub_call(h, VIEW_PROC_FRZ_SET_LOAD_SCOPE, "view_FRZ_SET_LOAD_SCOPE",
                         xdr_view_frz_set_load_scope_req_t, q,
                         xdr_view_frz_set_load_scope_reply_t, p);
}

// Prints no message of its own for a server's failure. On success the array passes to the caller
// and goes back through view_frz_free_load_scopes.
tbs_status_t view_frz_get_load_scopes(view_clnt_handle_t *h,
                                      view_frz_load_scope_info_t **scopes_out, int *count_out) {
  view_frz_get_load_scopes_reply_t p{};
  const tbs_status_t st = plain(h, VIEW_PROC_FRZ_GET_LOAD_SCOPES, "view_FRZ_GET_LOAD_SCOPES",
                                xdr_view_frz_get_load_scopes_reply_t, p);
  if (st != 0) {
    view::release(h, xdr_view_frz_get_load_scopes_reply_t, &p);
    return st;
  }
  *scopes_out = p.scopes;
  *count_out = int(p.count);
  return 0;
}

// Works as view_frz_free_scopes does: a reply is rebuilt around the array for the filter to free,
// and a negative count is taken as 0.
void view_frz_free_load_scopes(view_clnt_handle_t *h, view_frz_load_scope_info_t *scopes,
                               int count) {
  view_frz_get_load_scopes_reply_t p{};
  p.scopes = scopes;
  p.count = count < 0 ? 0 : uint32_t(count);
  view::release(h, xdr_view_frz_get_load_scopes_reply_t, &p);
}

tbs_status_t view_frz_get_gen(view_clnt_handle_t *h, uint32_t *generation_out,
                              uint32_t *number_out, struct timeval *time_out, int *state_out) {
  view_frz_get_gen_reply_t p{};
  const tbs_status_t st =
      plain(h, VIEW_PROC_FRZ_GET_GEN, "view_FRZ_GET_GEN", xdr_view_frz_get_gen_reply_t, p);
  if (view::from_server(st, p.hdr)) {
    imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_OPERATION_FAILED, "view_frz_get_gen",
               tbs_strerror(st));
    view::log_hint(h);
  }
  // The four results are stored together or not at all, so a failed call leaves the caller's
  // values alone.
  if (st != 0) return st;
  put(generation_out, p.generation);
  put(number_out, p.number);
  put(time_out, p.time);
  put(state_out, int(p.state));
  return 0;
}

}  // extern "C"
