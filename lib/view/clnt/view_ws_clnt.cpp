// The load session of a snapshot view on its view server: begin and end, per-object and
// per-link loads, attribute updates, renames, unloads, invalidations, what is loaded, aliases
// and unvisited objects.  Automatic views take the 9-plus procedures; every other view the
// older ones, at protocol 8 and 9 alike.  A server's failure status prints the stub's message
// and the hint naming the server's view log.
#include "view/clnt/view_ws_clnt.h"

#include <cstddef>
#include <cstring>

#include "view_call_priv.h"
#include "view_stub.h"
#include "view_ws_priv.h"

using view::fn;
using view::put;

namespace {

// XDR records hold plain char pointers because one filter both encodes and decodes. Dropping const
// is sound only for request records, which are encoded and therefore only read; do not use this
// for a field that a reply decodes into.
char *view_ws_clnt_text(const char *t) { return const_cast<char *>(t); }

// Prints only when the status came out of the reply header. Callers zero the reply first, so a
// call that fails before a header is decoded leaves hdr.status at 0, which cannot equal a nonzero
// st, and nothing is printed here.
template <class... A>
void view_ws_clnt_report_if(view_clnt_handle_t *h, tbs_status_t st, const view_hdr_reply_t &hdr,
                            int msg, A... args) {
  // report() prints the message and then the log hint, so the arguments must match the
  // placeholders of `msg` in number and order; the compiler does not check that.
  if (view::from_server(st, hdr)) view::report(h, msg, args...);
}

// A request answered by the header alone, reported with `msg` and the pathname.
template <class Req>
tbs_status_t view_ws_clnt_change(view_clnt_handle_t *h, uint32_t proc, const char *name,
                    bool_t (*filter)(XDR *, Req *), Req &q, int msg, const char *pathname) {
  // The null reply is the bare header, so it serves both as the record to decode into and as the
  // header that the report tests.
  view_null_reply_t p{};
  const tbs_status_t st = view::stub_call(h, proc, name, filter, q, xdr_view_null_reply_t, p);
  view_ws_clnt_report_if(h, st, p, msg, pathname, tbs_strerror(st));
  return st;
}

// Gives the request its own copy of the id, with TBS_OID_NULL standing for an absent one, so
// callers may pass a null pointer. The bytes are copied through void pointers, so the constant
// need not be declared as a tbs_uuid_t.
tbs_uuid_t oid_or_null(const tbs_uuid_t *oid) {
  tbs_uuid_t u{};
  std::memcpy(&u, oid != nullptr ? static_cast<const void *>(oid) : &TBS_OID_NULL, sizeof u);
  return u;
}

// The fields the older update information carries, in the same places of the full record.
constexpr size_t kOlderBytes = offsetof(view_ws_wso_upd_info_t, status) + sizeof(int32_t);
// The compile stops if status moves in one record and not in the other, since the partial copy in
// load() would then cut at the wrong byte. Only this one offset is compared; the order of the
// fields before it has to be kept the same by hand.
static_assert(offsetof(view_ws_wso_upd_info_compat_t, status) ==
              offsetof(view_ws_wso_upd_info_t, status));

// One load (object or link): the form by the view's kind, the answer copied out on status 0,
// and the load status rule for the message.
template <class Req>
tbs_status_t load(view_clnt_handle_t *h, const char *op, const char *older_name,
                  const char *v9plus_name, bool_t (*older)(XDR *, Req *),
                  bool_t (*v9plus)(XDR *, Req *), Req &q, const char *name, bool quiet,
                  view_ws_wso_upd_info_t *info_out, view_fhandle_t *object_out) {
  // The choice comes before anything is sent: it yields both the procedure number and the record
  // form, and the two must be used together. When no choice can be made, the status goes back with
  // no message from here and the caller's outputs untouched.
  view::Choice c{};
  tbs_status_t st = view::choose_for(h, view::proc_row(op), &c);
  if (st != 0) return st;
  // Both forms decode into this one record. The older filter fills only part of p.info, which is
  // why the two branches copy it out differently.
  view_ws_load_one_object_reply_t p{};
  if (c.form == view::Form::v9plus) {
    // The request record is shared as well; only the filter decides which of its fields travel.
    st = view::stub_call(h, c.proc, v9plus_name, v9plus, q,
                         xdr_view_ws_load_one_object_v9plus_reply_t, p);
    if (st == 0) put(info_out, p.info);
  } else {
    // After an older reply only the bytes up to and including status are copied. If status sat at
    // offset 40, kOlderBytes would be 44, and byte 44 onwards of the caller's record would stay as
    // it was.
    st = view::stub_call(h, c.proc, older_name, older, q, xdr_view_ws_load_one_object_reply_t,
                         p);
    // The 9-plus fields keep what the caller put there.
    if (st == 0 && info_out != nullptr) std::memcpy(info_out, &p.info, kOlderBytes);
  }
  // The object handle is copied the same way for both forms. On a failure neither info_out nor
  // object_out is written.
  if (st == 0) {
    put(object_out, p.object);
    return 0;
  }
  // These statuses go back to the caller without a message: no version selected and no such entry
  // in every case, access denied only when the caller asked for quiet. For example, TBS_ST_EACCES
  // with quiet false is printed, while TBS_ST_ENOENT is not, whatever quiet says.
  const bool silent = st == TBS_ST_NO_VERSION_SELECTED || st == TBS_ST_ENOENT ||
                      (st == TBS_ST_EACCES && quiet);
  // Even a status that is not silent is printed only if the server sent it; see
  // view_ws_clnt_report_if.
  if (!silent) view_ws_clnt_report_if(h, st, p.hdr, view::MSG_WS_NO_LOAD, name, tbs_strerror(st));
  return st;
}

// Puts the array and its length back into an empty reply record, so that it is released through a
// reply filter, as a failed call's reply is. Scopes and aliases are both counted arrays of
// pathnames, so one function serves both. A negative count is taken as 0 rather than turning into
// a huge unsigned length.
void free_pathnames(view_clnt_handle_t *h, char **pathnames, int count) {
  view_ws_pathnames_reply_t p{};
  p.pathnames = pathnames;
  p.count = count < 0 ? 0 : uint32_t(count);
  view::release(h, xdr_view_ws_get_obj_scopes_reply_t, &p);
}

}  // namespace

extern "C" {

// --- Sessions ---

tbs_status_t view_ws_begin_load_session(view_clnt_handle_t *h, uint32_t flags, const char *user,
                                        const char *process, uint32_t number,
                                        int *wrong_state_out, uint32_t *generation_out) {
  // The two forms differ in more than the procedure number: only the 9-plus request carries
  // `number`, and only its reply carries a generation. Hence two separate request and reply pairs
  // instead of one shared record as in load().
  view::Choice c{};
  tbs_status_t st = view::choose_for(h, view::proc_row("view_ws_begin_load_session"), &c);
  if (st != 0) return st;
  if (c.form == view::Form::v9plus) {
    view_ws_begin_load_session_v9plus_req_t q{};
    q.flags = flags;
    q.user = view_ws_clnt_text(user);
    q.process = view_ws_clnt_text(process);
    q.number = number;
    view_ws_begin_load_session_v9plus_reply_t p{};
    st = view::stub_call(h, c.proc, "view_WS_BEGIN_LOAD_SESSION_V9PLUS",
                         xdr_view_ws_begin_load_session_v9plus_req_t, q,
                         xdr_view_ws_begin_load_session_v9plus_reply_t, p);
    // The report comes before the early return, so a refusal by the server is printed in this form
    // as in the older one.
    view_ws_clnt_report_if(h, st, p.hdr, view::MSG_WS_NO_BEGIN, tbs_strerror(st));
    if (st != 0) return st;
    // The outputs are written only after success; a caller that reads them after a failure sees
    // its own earlier values.
    put(wrong_state_out, int(p.wrong_state));
    put(generation_out, p.generation);
    return 0;
  }
  // In the older form `number` is dropped and generation_out is left untouched, so a caller that
  // may meet either form should set its generation variable before the call.
  view_ws_begin_load_session_req_t q{};
  q.flags = flags;
  q.user = view_ws_clnt_text(user);
  q.process = view_ws_clnt_text(process);
  view_ws_begin_load_session_reply_t p{};
  st = view::stub_call(h, c.proc, "view_WS_BEGIN_LOAD_SESSION",
                       xdr_view_ws_begin_load_session_req_t, q,
                       xdr_view_ws_begin_load_session_reply_t, p);
  view_ws_clnt_report_if(h, st, p.hdr, view::MSG_WS_NO_BEGIN, tbs_strerror(st));
  if (st == 0) put(wrong_state_out, int(p.wrong_state));
  return st;
}

// Uses one fixed procedure for every view, so there is no choice to make here, unlike at the start
// of the session. Nothing here checks that a session was begun; that answer is left to the server.
tbs_status_t view_ws_end_load_session(view_clnt_handle_t *h, int completed) {
  view_ws_end_load_session_req_t q{};
  // Any nonzero value becomes 1, so a caller's 5 travels as plain true.
  q.completed = completed != 0;
  view_ws_end_load_session_reply_t p{};
  const tbs_status_t st = view::stub_call(h, VIEW_PROC_WS_END_LOAD_SESSION,
                                          "view_ws_end_load_session",
                                          xdr_view_ws_end_load_session_req_t, q,
                                          xdr_view_ws_end_load_session_reply_t, p);
  view_ws_clnt_report_if(h, st, p, view::MSG_WS_NO_END, tbs_strerror(st));
  return st;
}

// --- Loads ---

tbs_status_t view_ws_load_one_object_ext(
    view_clnt_handle_t *h, const tbs_uuid_t *load_scope_oid, const view_fhandle_t *directory,
    const char *directory_pathname, const char *name, uint32_t load_flags, int64_t mtime,
    const view_ws_wso_info_t *local, const tbs_uuid_t *object_id, int quiet_on_denied,
    view_ws_wso_upd_info_t *info_out, view_fhandle_t *object_out) {
  // The zeroed request matters: a null directory leaves an all-zero handle in q.dir, while the two
  // ids go through oid_or_null and become TBS_OID_NULL when absent.
  view_ws_load_one_object_req_t q{};
  q.scope_oid = oid_or_null(load_scope_oid);
  if (directory != nullptr) q.dir = *directory;
  q.dir_pathname = view_ws_clnt_text(directory_pathname);
  q.name = view_ws_clnt_text(name);
  q.flags = load_flags;
  q.mtime = mtime;
  // The request borrows the caller's record instead of copying it, so `local` has to stay valid
  // until the call returns.
  q.local = const_cast<view_ws_wso_info_t *>(local);
  q.oid = oid_or_null(object_id);
  // The first string is the key by which load() finds the row of procedures, and the next two name
  // the stub for the older and the 9-plus form. Each name has to stay paired with the filter of
  // the same form.
  return load(h, "view_ws_load_one_object_ext", "view_WS_LOAD_ONE_OBJECT",
              "view_WS_LOAD_ONE_OBJECT_V9PLUS", xdr_view_ws_load_one_object_req_t,
              xdr_view_ws_load_one_object_v9plus_req_t, q, name, quiet_on_denied != 0, info_out,
              object_out);
}

// The plain form is the extended one with quiet_on_denied at 0, so a denied load is printed.
tbs_status_t view_ws_load_one_object(view_clnt_handle_t *h, const tbs_uuid_t *load_scope_oid,
                                     const view_fhandle_t *directory,
                                     const char *directory_pathname, const char *name,
                                     uint32_t load_flags, int64_t mtime,
                                     const view_ws_wso_info_t *local,
                                     const tbs_uuid_t *object_id,
                                     view_ws_wso_upd_info_t *info_out,
                                     view_fhandle_t *object_out) {
  return view_ws_load_one_object_ext(h, load_scope_oid, directory, directory_pathname, name,
                                     load_flags, mtime, local, object_id, 0, info_out,
                                     object_out);
}

tbs_status_t view_ws_load_one_slink(
    view_clnt_handle_t *h, const tbs_uuid_t *load_scope_oid, const view_fhandle_t *directory,
    const char *directory_pathname, const char *name, const view_fhandle_t *target_directory,
    const char *target_name, uint32_t load_flags, int64_t mtime, const view_ws_wso_info_t *local,
    const tbs_uuid_t *object_id, view_ws_wso_upd_info_t *info_out, view_fhandle_t *object_out) {
  // Follows the same pattern as the object load, with the target's directory and name added.
  // Either directory may be null and then travels as a zeroed handle.
  view_ws_load_one_slink_req_t q{};
  q.scope_oid = oid_or_null(load_scope_oid);
  if (directory != nullptr) q.dir = *directory;
  q.dir_pathname = view_ws_clnt_text(directory_pathname);
  q.name = view_ws_clnt_text(name);
  if (target_directory != nullptr) q.target_dir = *target_directory;
  q.target_name = view_ws_clnt_text(target_name);
  q.flags = load_flags;
  q.mtime = mtime;
  q.local = const_cast<view_ws_wso_info_t *>(local);
  q.oid = oid_or_null(object_id);
  // The reply is the same record as for an object, which lets load() serve both. Quiet is fixed at
  // false, so a denied link load prints its message.
  return load(h, "view_ws_load_one_slink", "view_WS_LOAD_ONE_SLINK",
              "view_WS_LOAD_ONE_SLINK_V9PLUS", xdr_view_ws_load_one_slink_req_t,
              xdr_view_ws_load_one_slink_v9plus_req_t, q, name, false, info_out, object_out);
}

// --- Local copies ---

tbs_status_t view_ws_rename_object(view_clnt_handle_t *h, const char *from_pathname,
                                   const char *from_name, const char *to_pathname,
                                   const char *to_name) {
  // Calls the stub directly rather than through view_ws_clnt_change, because the message takes two
  // names and the helper passes only one.
  view_ws_rename_object_req_t q{};
  q.from_pathname = view_ws_clnt_text(from_pathname);
  q.from_name = view_ws_clnt_text(from_name);
  q.to_pathname = view_ws_clnt_text(to_pathname);
  q.to_name = view_ws_clnt_text(to_name);
  view_null_reply_t p{};
  const tbs_status_t st =
      view::stub_call(h, VIEW_PROC_WS_RENAME_OBJECT, "view_ws_rename_object",
                      xdr_view_ws_rename_object_req_t, q, xdr_view_null_reply_t, p);
  view_ws_clnt_report_if(h, st, p, view::MSG_WS_NO_RENAME, from_pathname, from_name,
                         tbs_strerror(st));
  return st;
}

tbs_status_t view_ws_is_frozen_object(view_clnt_handle_t *h, const char *pathname,
                                      const char *name, int *loaded_out) {
  view_ws_is_frozen_object_req_t q{};
  q.pathname = view_ws_clnt_text(pathname);
  q.name = view_ws_clnt_text(name);
  view_ws_is_frozen_object_reply_t p{};
  const tbs_status_t st =
      view::stub_call(h, VIEW_PROC_WS_IS_FROZEN_OBJECT, "view_ws_is_frozen_object",
                      xdr_view_ws_is_frozen_object_req_t, q,
                      xdr_view_ws_is_frozen_object_reply_t, p);
  view_ws_clnt_report_if(h, st, p.hdr, view::MSG_WS_NO_IS_FROZEN, pathname, name, tbs_strerror(st));
  // The answer is written only on status 0, so a failed call cannot be mistaken for "not loaded"
  // by looking at loaded_out alone; test the returned status first.
  if (st == 0) put(loaded_out, int(p.loaded));
  return st;
}

tbs_status_t view_ws_upd_wso_attrs(view_clnt_handle_t *h, const char *pathname,
                                   const char *name, uint32_t mask, uint32_t checksum,
                                   int64_t mtime) {
  // The checksum and the time are both placed in the request whatever the mask says; nothing on
  // this side drops a value that the mask leaves out.
  view_ws_upd_wso_attrs_req_t q{};
  q.pathname = view_ws_clnt_text(pathname);
  q.name = view_ws_clnt_text(name);
  q.mask = mask;
  q.cksum = checksum;
  q.mtime = mtime;
  return view_ws_clnt_change(h, VIEW_PROC_WS_UPD_WSO_ATTRS, "view_ws_upd_wso_attrs",
                xdr_view_ws_upd_wso_attrs_req_t, q, view::MSG_WS_NO_UPD_ATTRS, name);
}

tbs_status_t view_ws_is_modified_wso_ext(view_clnt_handle_t *h, const char *pathname,
                                         const view_ws_wso_info_t *local, int *check_needed_out,
                                         int *modified_out, uint32_t *checksum_out,
                                         uint32_t *flags_out) {
  view_ws_is_modified_wso_ext_req_t q{};
  q.pathname = view_ws_clnt_text(pathname);
  q.local = const_cast<view_ws_wso_info_t *>(local);
  view_ws_is_modified_wso_ext_reply_t p{};
  const tbs_status_t st =
      view::stub_call(h, VIEW_PROC_WS_IS_MODIFIED_WSO_EXT, "view_ws_is_modified_wso_ext",
                      xdr_view_ws_is_modified_wso_ext_req_t, q,
                      xdr_view_ws_is_modified_wso_ext_reply_t, p);
  view_ws_clnt_report_if(h, st, p.hdr, view::MSG_WS_NO_IS_MODIFIED, pathname, tbs_strerror(st));
  // The early return keeps the four answers together: either all of them come from one successful
  // reply, or none is touched.
  if (st != 0) return st;
  put(check_needed_out, int(p.check_needed));
  put(modified_out, int(p.modified));
  put(checksum_out, p.cksum);
  put(flags_out, p.flags);
  return 0;
}

// --- What is loaded ---

tbs_status_t view_ws_get_obj_scopes(view_clnt_handle_t *h, const tbs_uuid_t *replica,
                                    const tbs_uuid_t *oid, uint32_t number,
                                    char ***pathnames_out, int *count_out) {
  // A null replica or oid leaves that field zeroed by the initializer. This differs from the load
  // requests, which substitute TBS_OID_NULL.
  view_ws_get_obj_scopes_req_t q{};
  if (replica != nullptr) q.replica = *replica;
  if (oid != nullptr) q.oid = *oid;
  q.number = number;
  view_ws_get_obj_scopes_reply_t p{};
  const tbs_status_t st =
      view::stub_call(h, VIEW_PROC_WS_GET_OBJ_SCOPES, "view_ws_get_obj_scopes",
                      xdr_view_ws_get_obj_scopes_req_t, q, xdr_view_ws_get_obj_scopes_reply_t, p);
  if (st != 0) {
    if (view::from_server(st, p.hdr)) {
      // The ids are printed from the request's copies and not from the caller's pointers, which
      // may be null. They are turned into text only when a message will really be printed.
      char r[64], o[64];
      view::report(h, view::MSG_WS_NO_OBJ_SCOPES, tbs_uuid_to_str(&q.replica, r),
                   tbs_uuid_to_str(&q.oid, o), tbs_strerror(st));
    }
    // A reply that failed part way may already hold decoded pathnames, so it is released on this
    // path. On success the array passes to the caller instead, who gives it back with
    // view_ws_free_scopes and the same count. Both output pointers are written without a test and
    // must not be null.
    view::release(h, xdr_view_ws_get_obj_scopes_reply_t, &p);
    return st;
  }
  *pathnames_out = p.pathnames;
  *count_out = int(p.count);
  return 0;
}

void view_ws_free_scopes(view_clnt_handle_t *h, char **pathnames, int count) {
  free_pathnames(h, pathnames, count);
}

tbs_status_t view_ws_get_scope_aliases(view_clnt_handle_t *h, char **pathnames, int count,
                                       char ***aliases_out, int *count_out) {
  // Checked before anything is sent: a count of -1 would become 4294967295 in the unsigned field,
  // and a positive count with no array would make the filter read through null. A count of 0 with
  // a null array is accepted.
  if (count < 0 || (count > 0 && pathnames == nullptr)) return TBS_ST_EINVAL;
  view_ws_get_scope_aliases_req_t q{};
  q.count = uint32_t(count);
  q.pathnames = pathnames;
  view_ws_get_scope_aliases_reply_t p{};
  const tbs_status_t st = view::stub_call(h, VIEW_PROC_WS_GET_SCOPE_ALIASES,
                                          "view_ws_get_scope_aliases",
                                          xdr_view_ws_get_scope_aliases_req_t, q,
                                          xdr_view_ws_get_scope_aliases_reply_t, p);
  if (st != 0) {
    view_ws_clnt_report_if(h, st, p.hdr, view::MSG_WS_NO_ALIASES, tbs_strerror(st));
    // As with the scopes, a failed reply is released here and a good one is handed over;
    // view_ws_free_scope_aliases takes it back.
    view::release(h, xdr_view_ws_get_scope_aliases_reply_t, &p);
    return st;
  }
  *aliases_out = p.pathnames;
  *count_out = int(p.count);
  return 0;
}

void view_ws_free_scope_aliases(view_clnt_handle_t *h, char **aliases, int count) {
  free_pathnames(h, aliases, count);
}

tbs_status_t view_ws_get_unvisited_wsos(view_clnt_handle_t *h, uint32_t *position,
                                        char **load_rule_pathnames, int count, uint32_t maximum,
                                        view_ws_unvisited_wso_t ***objects_out, int *count_out) {
  // `position` is both input and output, so it is required even on the first call; the array test
  // is the same as for the aliases.
  if (position == nullptr || count < 0 || (count > 0 && load_rule_pathnames == nullptr))
    return TBS_ST_EINVAL;
  view::Choice c{};
  tbs_status_t st = view::choose_for(h, view::proc_row("view_ws_get_unvisited_wsos"), &c);
  if (st != 0) return st;
  view_ws_get_unvisited_wsos_req_t q{};
  q.position = *position;
  q.count = uint32_t(count);
  q.pathnames = load_rule_pathnames;
  q.maximum = maximum;
  view_ws_get_unvisited_wsos_reply_t p{};
  // The request is the same record and filter in both forms. Only the procedure, its name and the
  // reply filter change, so the three must switch on the same flag.
  const bool v9plus = c.form == view::Form::v9plus;
  st = view::stub_call(h, c.proc,
                       v9plus ? "view_WS_GET_UNVISITED_WSOS_V9PLUS" : "view_WS_GET_UNVISITED_WSOS",
                       xdr_view_ws_get_unvisited_wsos_req_t, q,
                       v9plus ? xdr_view_ws_get_unvisited_wsos_v9plus_reply_t
                              : xdr_view_ws_get_unvisited_wsos_reply_t,
                       p);
  // On failure *position is not advanced, so the caller still holds the place it asked from. On
  // success it receives the reply's next value, to be passed in unchanged to ask for the following
  // batch of at most `maximum` objects.
  if (st != 0) {
    view_ws_clnt_report_if(h, st, p.hdr, view::MSG_WS_NO_UNVISITED, tbs_strerror(st));
    view::release(h, xdr_view_ws_get_unvisited_wsos_reply_t, &p);
    return st;
  }
  *position = p.next;
  *objects_out = p.objects;
  *count_out = int(p.count);
  return 0;
}

void view_ws_free_unvisited_wsos(view_clnt_handle_t *h, view_ws_unvisited_wso_t **objects,
                                 int count) {
  // Rebuilds a reply around the caller's array in the same way as free_pathnames, with its own
  // record type because the elements are objects and not strings. Pass the count that came with
  // the array.
  view_ws_get_unvisited_wsos_reply_t p{};
  p.objects = objects;
  p.count = count < 0 ? 0 : uint32_t(count);
  view::release(h, xdr_view_ws_get_unvisited_wsos_reply_t, &p);
}

// --- Leaving the load ---

tbs_status_t view_ws_invalidate_object(view_clnt_handle_t *h, const char *pathname,
                                       uint32_t events) {
  // This call and the two unloads below have nothing to hand back but a status, so they fill a
  // request and leave the call and the message to view_ws_clnt_change.
  view_ws_invalidate_object_req_t q{};
  q.pathname = view_ws_clnt_text(pathname);
  q.events = events;
  return view_ws_clnt_change(h, VIEW_PROC_WS_INVALIDATE_OBJECT, "view_ws_invalidate_object",
                xdr_view_ws_invalidate_object_req_t, q, view::MSG_WS_NO_INVALIDATE, pathname);
}

tbs_status_t view_ws_unload_one_object(view_clnt_handle_t *h, const char *pathname) {
  view_ws_unload_one_object_req_t q{};
  q.pathname = view_ws_clnt_text(pathname);
  return view_ws_clnt_change(h, VIEW_PROC_WS_UNLOAD_ONE_OBJECT, "view_ws_unload_one_object",
                xdr_view_ws_unload_one_object_req_t, q, view::MSG_WS_NO_UNLOAD, pathname);
}

tbs_status_t view_ws_unload_one_object_ext(view_clnt_handle_t *h, uint32_t flags,
                                           uint32_t build_session, const char *pathname) {
  view_ws_unload_one_object_ext_req_t q{};
  q.flags = flags;
  // The build session travels as a nested record whose filter sends just this number. A failure
  // prints the same message as the plain unload.
  q.session.number = build_session;
  q.pathname = view_ws_clnt_text(pathname);
  return view_ws_clnt_change(h, VIEW_PROC_WS_UNLOAD_ONE_OBJECT_EXT, "view_ws_unload_one_object_ext",
                xdr_view_ws_unload_one_object_ext_req_t, q, view::MSG_WS_NO_UNLOAD, pathname);
}

}  // extern "C"
