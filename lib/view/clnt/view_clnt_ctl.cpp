// The control procedures of a view: server exit, cache invalidation, config spec reloads,
// fetches and replacements, and the view's private storage containers.
#include "view/clnt/view_clnt_ctl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "credmap/credmap_map.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl_cvt.h"
#include "view/clnt/view_xdr_ctl.h"
#include "view_call_priv.h"
#include "view_cmsg.h"
#include "view_msgs.h"

namespace {

using view::CallSpec;
using view::fn;
using view::null_call;
using view::release;

// Both server exit procedures run through here and differ only in procedure number and stub name.
// The shared handle is voided first, so it is void whether or not the exit call then succeeds, and
// the caller gets the status of that call.
tbs_status_t server_exit(view_clnt_handle_t *h, uint32_t proc, const char *name) {
  // No new open may reuse the connection of a server that is going away.
  pfm_inhibit();
  view_shared_handle_void(h->vsh);
  pfm_enable();
  // The call goes out after pfm_enable, so the inhibited stretch covers the void alone and not a
  // wait for the server.
  return null_call(h, proc, CallSpec{name, true, false});
}

// Maps an owner for the server's host; false when the mapper refuses.
bool view_clnt_ctl_map_owner(view_clnt_handle_t *h, const credutl_sid_credentials_t *owner,
               credutl_sid_credentials_t *out) {
  // The mapper answers 0 when it has filled the output. The direction is local to remote, as for
  // data about to be sent; view_fstat_container maps the other way for data that comes back.
  return credmap_local_to_remote_sid(owner, view_get_host(h), out) == 0;
}

// Request records hold char * fields, hence the cast. A null becomes the literal "", which must
// not be written to, so use this only for requests that are encoded, not for reply fields.
char *writable(const char *text) { return const_cast<char *>(text != nullptr ? text : ""); }

// Deleter for text from strutl_read in the heap area, which has to go back through stg_free and
// not delete. It lets view_set_config_spec return early without leaking. unique_ptr skips the
// deleter when it holds null.
struct HeapText {
  void operator()(char *p) const { stg_free(p); }
};

}  // namespace

extern "C" {

// --- The server as a whole ---

tbs_status_t view_server_exit(view_clnt_handle_t *handle) {
  return server_exit(handle, VIEW_PROC_SERVER_EXIT, "view_SERVER_EXIT");
}

tbs_status_t view_server_exit_rmtag(view_clnt_handle_t *handle) {
  return server_exit(handle, VIEW_PROC_SERVER_EXIT_RMTAG, "view_SERVER_EXIT_RMTAG");
}

// Both uuids and the name are optional. A null uuid leaves the zeros from the initialiser in the
// request and a null name is sent as an empty string, so the request has the same fields in each
// case.
tbs_status_t view_invalidate(view_clnt_handle_t *handle, int32_t kind, const tbs_uuid_t *uuid1,
                             const tbs_uuid_t *uuid2, const char *name) {
  view_invalidate_req_t req{};
  req.kind = kind;
  if (uuid1 != nullptr) req.uuid1 = *uuid1;
  if (uuid2 != nullptr) req.uuid2 = *uuid2;
  req.name = writable(name);
  view_null_reply_t reply{};
  return view::call(handle, VIEW_PROC_INVALIDATE, CallSpec{"view_INVALIDATE"},
                    fn(xdr_view_invalidate_req_t), &req.hdr, fn(xdr_view_null_reply_t), &reply);
}

tbs_status_t view_reload_spec(view_clnt_handle_t *handle) {
  return null_call(handle, VIEW_PROC_RELOAD_SPEC, CallSpec{"view_RELOAD_SPEC"});
}

// Borrows the setwork cleanup request because its layout fits; the options travel in the field
// called token. A change to that record or its filter changes this call too.
tbs_status_t view_reload_spec_ext(view_clnt_handle_t *handle, uint32_t options) {
  view_setwork_cleanup_req_t req{};  // the header and one word
  req.token = int32_t(options);
  view_null_reply_t reply{};
  return view::call(handle, VIEW_PROC_RELOAD_SPEC_EXT, CallSpec{"view_RELOAD_SPEC_EXT"},
                    fn(xdr_view_setwork_cleanup_req_t), &req.hdr, fn(xdr_view_null_reply_t),
                    &reply);
}

// --- Config spec ---

tbs_status_t view_get_config_spec(view_clnt_handle_t *handle, const char *spec_path,
                                  const char *compiled_path) {
  // Null and an empty path both mean that the caller wants no compiled spec. The same flag then
  // decides what is asked of the server and whether a second file is written, so the two stay in
  // step.
  const bool compiled = compiled_path != nullptr && compiled_path[0] != '\0';
  view_get_config_spec_req_t req{};
  req.want_compiled = compiled ? 1 : 0;
  view_get_config_spec_reply_t reply{};
  tbs_status_t st = view::call(handle, VIEW_PROC_GET_CONFIG_SPEC,
                               CallSpec{"view_GET_CONFIG_SPEC", false, true},
                               fn(xdr_view_get_config_spec_req_t), &req.hdr,
                               fn(xdr_view_get_config_spec_reply_t), &reply.hdr);
  // The texts belong to the reply, so both files are written before release. The errno is turned
  // into a status at once, since release could overwrite it. A failed first write makes st nonzero
  // and the compiled file is then not attempted; if only the second write fails, the first file is
  // already in place.
  if (st == 0 && strutl_write(reply.spec, spec_path, 0, 0) != 0) st = tbs_errno2status(errno);
  if (st == 0 && compiled && strutl_write(reply.compiled, compiled_path, 0, 0) != 0)
    st = tbs_errno2status(errno);
  // Reached on failure as well, so whatever the decoder allocated before an error is given back.
  release(handle, xdr_view_get_config_spec_reply_t, &reply);
  return st;
}

// Both files are read completely before the call, so an unreadable file returns its errno status
// and nothing is sent to the server.
tbs_status_t view_set_config_spec(view_clnt_handle_t *handle, const char *spec_path,
                                  const char *compiled_path, uint32_t options) {
  std::unique_ptr<char, HeapText> spec(strutl_read(STG_AREA_HEAP, spec_path, 0, 0, 0));
  if (!spec) return tbs_errno2status(errno);
  std::unique_ptr<char, HeapText> compiled;
  if (compiled_path != nullptr && compiled_path[0] != '\0') {
    compiled.reset(strutl_read(STG_AREA_HEAP, compiled_path, 0, 0, 0));
    if (!compiled) return tbs_errno2status(errno);
  }
  view_set_config_spec_req_t req{};
  req.spec = spec.get();
  // The request only borrows these pointers; spec and compiled own the text and outlive the call.
  // Without a compiled path an empty string is sent.
  req.compiled = compiled ? compiled.get() : writable(nullptr);
  req.options = options;
  view_null_reply_t reply{};
  return view::call(handle, VIEW_PROC_SET_CONFIG_SPEC,
                    CallSpec{"view_SET_CONFIG_SPEC", false, true},
                    fn(xdr_view_set_config_spec_req_t), &req.hdr, fn(xdr_view_null_reply_t),
                    &reply);
}

// --- Containers ---

tbs_status_t view_create_container(view_clnt_handle_t *handle, const char *pname, int flag,
                                   const credutl_sid_credentials_t *owner, uint32_t number1,
                                   uint32_t number2, char **pname_out) {
  view_create_container_req_t req{};
  // The owner must be expressed in the server host's identities. If the mapper refuses, the result
  // is TBS_ST_ERROR and no container is created.
  if (!view_clnt_ctl_map_owner(handle, owner, &req.owner)) return TBS_ST_ERROR;
  req.pname = writable(pname);
  req.flag = flag ? TRUE : FALSE;
  req.number1 = number1;
  req.number2 = number2;
  view_create_container_reply_t reply{};
  tbs_status_t st = view::call(handle, VIEW_PROC_CREATE_CONTAINER,
                               CallSpec{"view_CREATE_CONTAINER", false, true},
                               fn(xdr_view_create_container_req_t), &req.hdr,
                               fn(xdr_view_create_container_reply_t), &reply.hdr);
  if (st == 0) {
    // The name in the reply goes away with release below, so the caller gets a copy of its own and
    // must free it. pname_out is written only when the result is 0.
    char *copy = stg_strdup(reply.pname != nullptr ? reply.pname : "");
    if (copy == nullptr) {
      imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_NO_STORAGE);
      st = TBS_ST_ENOMEM;
    } else {
      *pname_out = copy;
    }
  }
  release(handle, xdr_view_create_container_reply_t, &reply);
  return st;
}

// Only the name is sent, and the null reply carries nothing back but the status.
tbs_status_t view_remove_container(view_clnt_handle_t *handle, const char *pname) {
  view_remove_container_req_t req{};
  req.pname = writable(pname);
  view_null_reply_t reply{};
  return view::call(handle, VIEW_PROC_REMOVE_CONTAINER,
                    CallSpec{"view_REMOVE_CONTAINER", false, true},
                    fn(xdr_view_remove_container_req_t), &req.hdr, fn(xdr_view_null_reply_t),
                    &reply);
}

tbs_status_t view_rename_container(view_clnt_handle_t *handle, const char *from,
                                   const char *to) {
  view_rename_container_req_t req{};
  req.from = writable(from);
  req.to = writable(to);
  view_null_reply_t reply{};
  return view::call(handle, VIEW_PROC_RENAME_CONTAINER,
                    CallSpec{"view_RENAME_CONTAINER", false, true},
                    fn(xdr_view_rename_container_req_t), &req.hdr, fn(xdr_view_null_reply_t),
                    &reply);
}

tbs_status_t view_replace_container(view_clnt_handle_t *handle, const char *replaced,
                                    const char *replacing) {
  view_replace_container_req_t req{};
  req.replaced = writable(replaced);
  req.replacing = writable(replacing);
  view_null_reply_t reply{};
  return view::call(handle, VIEW_PROC_REPLACE_CONTAINER,
                    CallSpec{"view_REPLACE_CONTAINER", false, true},
                    fn(xdr_view_replace_container_req_t), &req.hdr, fn(xdr_view_null_reply_t),
                    &reply);
}

// The owner is mapped before the call as in view_create_container, so a refused mapping leaves the
// container's owner and mode as they were.
tbs_status_t view_protect_container(view_clnt_handle_t *handle, const char *pname,
                                    const credutl_sid_credentials_t *owner, uint32_t mode) {
  view_protect_container_req_t req{};
  if (!view_clnt_ctl_map_owner(handle, owner, &req.owner)) return TBS_ST_ERROR;
  req.pname = writable(pname);
  req.mode = mode;
  view_null_reply_t reply{};
  return view::call(handle, VIEW_PROC_PROTECT_CONTAINER,
                    CallSpec{"view_PROTECT_CONTAINER", false, true},
                    fn(xdr_view_protect_container_req_t), &req.hdr, fn(xdr_view_null_reply_t),
                    &reply);
}

// Shares the request record of view_remove_container, since a name is all either call sends. The
// procedure number alone tells the server which is meant.
tbs_status_t view_fstat_container(view_clnt_handle_t *handle, const char *pname,
                                  tbs_fstat_db_t *fstat_out) {
  view_remove_container_req_t req{};
  req.pname = writable(pname);
  view_fstat_container_reply_t reply{};
  const tbs_status_t st = view::call(handle, VIEW_PROC_FSTAT_CONTAINER,
                                     CallSpec{"view_FSTAT_CONTAINER", false, true},
                                     fn(xdr_view_remove_container_req_t), &req.hdr,
                                     fn(xdr_view_fstat_container_reply_t), &reply.hdr);
  if (st != 0) return st;
  // The reply holds the identities of the server's host. They are mapped inside the reply before
  // the copy, so the caller's record is never seen unmapped, and on an error it is not touched.
  credmap_fstat_db_remote_to_local(view_get_host(handle), &reply.fstat);
  *fstat_out = reply.fstat;
  return 0;
}

}  // extern "C"
