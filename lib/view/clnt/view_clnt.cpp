// The view server's file-system procedures: one stub per procedure, through the call frame,
// choosing the protocol-8, protocol-9 or 9-plus form on every call and widening protocol-8
// replies.
#include "view/clnt/view_clnt.h"

#include <cstdlib>
#include <cstring>

#include "credmap/credmap_map.h"
#include "ks/pfm.h"
#include "view/ws/view_ws_prop.h"
#include "vob/api/vob_ob.h"
#include "view_stub.h"

using view::put;

namespace {

// The procedures numbered here have a single form whatever the protocol, so their stubs hand the
// number straight to stub_call and do not consult the procedure table.
constexpr uint32_t kProcReaddir = 10;
constexpr uint32_t kProcCltxt = 12;
constexpr uint32_t kProcCltxtPname = 17;
constexpr uint32_t kProcReadlink = 29;
constexpr uint32_t kProcCrGet = 42;
constexpr uint32_t kProcCrAddVobRef = 48;
constexpr uint32_t kProcCrRmVobRef = 49;
constexpr uint32_t kProcCrSave = 53;
// Bounds the tag buffer in view_replica_root, which passes its sizeof on to vob_ob_get_tag.
constexpr size_t kVobTagSize = 1024;

const view::ProcRow &row(const char *op) { return view::proc_row(op); }

// A null name goes out as an empty string, so the request filter gets a real string to encode. The
// cast is needed because the request fields are plain char pointers; encoding only reads them.
char *text(const char *t) { return const_cast<char *>(t != nullptr ? t : ""); }

// Starts from a zeroed result, so a field that widen does not set reads as zero rather than as
// stack contents.
view_vstat_t widened(const view_vstat_v8_t &in) {
  view_vstat_t out{};
  view::widen(in, &out);
  return out;
}

// Remove and rmdir: a directory request, a directory-change reply.
tbs_status_t dir_change(view_clnt_handle_t *h, const char *op, const char *name8,
                        const char *name9, const view_fhandle_t *dir, const char *name,
                        view_vstat_t *dir_attrs_out, const struct timeval *time, int *flag_out) {
  // One table row carries the procedure numbers of both protocols. The request is built once,
  // since both take the same one, and only the reply type depends on the protocol.
  const view::ProcRow &r = row(op);
  view_dir_req_t q{};
  q.dir = *dir;
  q.name = text(name);
  // Without a time from the caller the request carries the zeroed timeval set up by the
  // initialiser.
  if (time != nullptr) q.time = *time;
  if (view::protocol8(h)) {
    // The reply variable, its filter and the procedure number must all belong to the same protocol
    // form. Decoding a protocol-8 answer with the protocol-9 filter would misread the attributes
    // and what follows them.
    view_dir_mod_v8_reply_t p{};
    const tbs_status_t st =
        view::stub_call(h, r.p8, name8, xdr_view_dir_req_t, q, xdr_view_dir_mod_v8_reply_t, p);
    // Outputs are written only after a zero status, so a caller's variables keep their old values
    // when the call or the procedure fails.
    if (st != 0) return st;
    put(dir_attrs_out, widened(p.attrs));
    put(flag_out, int(p.flag));
    return 0;
  }
  view_dir_mod_reply_t p{};
  const tbs_status_t st =
      view::stub_call(h, r.p9, name9, xdr_view_dir_req_t, q, xdr_view_dir_mod_reply_t, p);
  if (st != 0) return st;
  put(dir_attrs_out, p.attrs);
  put(flag_out, int(p.flag));
  return 0;
}

// Symlink and mkdir share their reply.
template <class Req>
tbs_status_t new_entry(view_clnt_handle_t *h, const view::ProcRow &r, const char *name8,
                       const char *name9, bool_t (*filter)(XDR *, Req *), Req &q,
                       view_fhandle_t *fh_out, view_vstat_t *attrs_out,
                       view_vstat_t *dir_attrs_out) {
  // The caller fills in q, because the two requests differ: symlink adds the link text. The filter
  // and q share the type parameter Req, so pairing a request with another request's filter does
  // not compile.
  if (view::protocol8(h)) {
    view_symlink_v8_reply_t p{};
    const tbs_status_t st = view::stub_call(h, r.p8, name8, filter, q, xdr_view_symlink_v8_reply_t, p);
    if (st != 0) return st;
    put(fh_out, p.fhandle);
    put(attrs_out, widened(p.attrs));
    put(dir_attrs_out, widened(p.dir_mod.attrs));
    return 0;
  }
  view_symlink_reply_t p{};
  const tbs_status_t st = view::stub_call(h, r.p9, name9, filter, q, xdr_view_symlink_reply_t, p);
  if (st != 0) return st;
  put(fh_out, p.fhandle);
  put(attrs_out, p.attrs);
  put(dir_attrs_out, p.dir_mod.attrs);
  return 0;
}

// Cleartext and its pathname form: the text into the caller's buffer.
tbs_status_t cltxt(view_clnt_handle_t *h, uint32_t proc, const char *name, int32_t timeout,
                   const view_fhandle_t *obj, uint32_t buf_len, uint32_t *len_out,
                   char *pname_buf, int *flag_out) {
  // The reply is decoded into the caller's own buffer, so without one there is nowhere to deliver
  // the text and the server is not asked.
  if (pname_buf == nullptr) return TBS_ST_EINVAL;
  view_readlink_req_t q{};
  q.obj = *obj;
  q.buf_len = buf_len;
  view_cltxt_reply_t p{};
  p.pname = pname_buf;
  // The same length is used twice: q.buf_len tells the server how much room there is, and this
  // capacity limits the decoder. Keep the two equal, and never larger than the real buffer.
  p.pname_cap = buf_len;
  // The timeout is the optional last argument of stub_call. Of the stubs here only the two
  // cleartext ones set it; the others take its default.
  const tbs_status_t st =
      view::stub_call(h, proc, name, xdr_view_readlink_req_t, q, xdr_view_cltxt_reply_t, p, timeout);
  if (st != 0) return st;
  put(len_out, p.len);
  put(flag_out, int(p.flag));
  return 0;
}

// Adding and removing a VOB reference send the same request and differ only in number and name.
// The UUID array is borrowed, not copied, so it must hold at least count elements and stay alive
// until the call returns.
tbs_status_t vob_ref(view_clnt_handle_t *h, uint32_t proc, const char *name,
                     const tbs_uuid_t *uuids, uint32_t count, const tbs_uuid_t *vob_uuid) {
  view_cr_vob_ref_req_t q{};
  q.count = count;
  q.uuids = const_cast<tbs_uuid_t *>(uuids);
  q.vob_uuid = *vob_uuid;
  view_null_reply_t p{};
  return view::stub_call(h, proc, name, xdr_view_cr_vob_ref_req_t, q, xdr_view_null_reply_t, p);
}

}  // namespace

// --- Shared by the stubs of the library ---

const view::ProcRow &view::proc_row(const char *op) {
  // A linear search by name, repeated on each call. The op strings passed in must match a table
  // entry exactly, so renaming an entry in kProcs means changing the stub that asks for it too.
  for (const ProcRow &r : kProcs)
    if (std::strcmp(r.op, op) == 0) return r;
  pfm_assert_fail("proc_row(op)", __FILE__, __LINE__);
  // Reached only if pfm_assert_fail returns; the function must still bind its reference to an
  // existing row.
  return kProcs[0];
}

// Gives the form and the matching procedure number together, so that a stub cannot combine the
// number of one form with the reply type of another. On failure the output is left as it was.
tbs_status_t view::choose_for(view_clnt_handle_t *h, const ProcRow &r, Choice *out) {
  int automatic = 0;
  // Whether the view is automatic is asked only for a procedure that has a 9-plus number. The
  // others skip the query and its possible failure, and go on with automatic as 0.
  if (r.v9plus != 0) {
    const tbs_status_t st = view_ws_is_automatic_view(h, &automatic);
    if (st != 0) return st;
  }
  *out = choose(r, automatic != 0, uint32_t(h->vsh->protocol));
  return 0;
}

// Rewrites the file status in place, using the host of the handle's view server. The result of the
// mapping is dropped, so callers get no sign of a mapping that failed.
void view::map_to_local(view_clnt_handle_t *h, view_vstat_t *vstat) {
  (void)credmap_fstat_db_remote_to_local(h->vsh->host, &vstat->fstat);
}

extern "C" {

// --- Attributes ---

tbs_status_t view_setattr(view_clnt_handle_t *h, const view_fhandle_t *obj,
                          const view_set_attr_t *attrs, view_vstat_t *attrs_out) {
  // The answer arrives in the directory reply type, of which only the attributes are used here.
  const view::ProcRow &r = row("view_setattr");
  view_setattr_req_t q{};
  q.obj = *obj;
  q.attrs = *attrs;
  if (view::protocol8(h)) {
    view_dir_v8_reply_t p{};
    const tbs_status_t st = view::stub_call(h, r.p8, "view_SETATTR_V8", xdr_view_setattr_req_t, q,
                                            xdr_view_dir_v8_reply_t, p);
    if (st == 0) put(attrs_out, widened(p.attrs));
    return st;
  }
  view_dir_reply_t p{};
  const tbs_status_t st =
      view::stub_call(h, r.p9, "view_SETATTR", xdr_view_setattr_req_t, q, xdr_view_dir_reply_t, p);
  if (st == 0) put(attrs_out, p.attrs);
  return st;
}

// The object id and the extra word are written only by the 9-plus form. With the other two forms
// the call succeeds and leaves both untouched, so a caller that reads them must set them
// beforehand.
tbs_status_t view_getattr(view_clnt_handle_t *h, const view_fhandle_t *obj,
                          view_fhandle_t *fh_out, view_vstat_t *attrs_out,
                          struct timeval *time_out, tbs_oid_t *oid_out, uint32_t *word_out) {
  view::Choice c{};
  tbs_status_t st = view::choose_for(h, row("view_getattr"), &c);
  if (st != 0) return st;
  view_getattr_req_t q{};
  q.obj = *obj;
  // Each case returns by itself and uses c.proc, which choose_for has already matched to the form.
  switch (c.form) {
    case view::Form::v9plus: {
      view_getattr_v9plus_reply_t p{};
      st = view::stub_call(h, c.proc, "view_GETATTR_V9PLUS", xdr_view_getattr_req_t, q,
                           xdr_view_getattr_v9plus_reply_t, p);
      if (st != 0) return st;
      put(fh_out, p.fhandle);
      put(attrs_out, p.attrs);
      put(time_out, p.time);
      put(oid_out, p.oid);
      put(word_out, p.word);
      return 0;
    }
    case view::Form::p9: {
      view_getattr_reply_t p{};
      st = view::stub_call(h, c.proc, "view_GETATTR", xdr_view_getattr_req_t, q,
                           xdr_view_getattr_reply_t, p);
      if (st != 0) return st;
      put(fh_out, p.fhandle);
      put(attrs_out, p.attrs);
      put(time_out, p.time);
      return 0;
    }
    case view::Form::p8: {
      view_getattr_v8_reply_t p{};
      st = view::stub_call(h, c.proc, "view_GETATTR_V8", xdr_view_getattr_req_t, q,
                           xdr_view_getattr_v8_reply_t, p);
      if (st != 0) return st;
      put(fh_out, p.fhandle);
      put(attrs_out, widened(p.attrs));
      put(time_out, p.time);
      return 0;
    }
  }
  // Reached only if the form is none of the three cases above.
  return TBS_ST_ERROR;
}

// --- Names and directories ---

tbs_status_t view_lookup(view_clnt_handle_t *h, const view_fhandle_t *dir, const char *name,
                         int32_t lookup_flags, const char *pname, view_fhandle_t *fh_out,
                         view_vstat_t *attrs_out, uint32_t *word_out, int *flag_out,
                         view_name_state_t *name_state_out, struct timeval *time_out) {
  const view::ProcRow &r = row("view_lookup");
  view_lookup_req_t q{};
  q.dir = *dir;
  q.name = text(name);
  q.flags = lookup_flags;
  // Unlike the name, a null pathname is not turned into an empty string; the filter receives the
  // null pointer itself.
  q.pname = const_cast<char *>(pname);
  if (view::protocol8(h)) {
    // The zeroed header status also serves the test below. A call that fails before a reply is
    // decoded gives a nonzero st against a header still at 0, so the name state is not written.
    view_lookup_v8_reply_t p{};
    const tbs_status_t st = view::stub_call(h, r.p8, "view_LOOKUP_V8", xdr_view_lookup_req_t, q,
                                            xdr_view_lookup_v8_reply_t, p);
    // The name state comes back whatever the status, a failed call aside.
    if (st == p.hdr.status) put(name_state_out, p.name_state);
    if (st != 0) return st;
    put(fh_out, p.fhandle);
    put(attrs_out, widened(p.attrs));
    put(word_out, p.word);
    put(flag_out, int(p.flag));
    put(time_out, p.time);
    return 0;
  }
  view_lookup_reply_t p{};
  // Primes the header so that a call which fails before decoding does not look like a server's
  // answer. Its st is then compared with -1, differs, and the caller's name state is left alone.
  p.hdr.status = -1;
  const tbs_status_t st =
      view::stub_call(h, r.p9, "view_LOOKUP", xdr_view_lookup_req_t, q, xdr_view_lookup_reply_t, p);
  // When the server answers with an error, st and the header hold the same value: the name state
  // is delivered first, and the next line returns the error with the other outputs untouched.
  if (st == p.hdr.status) put(name_state_out, p.name_state);
  if (st != 0) return st;
  put(fh_out, p.fhandle);
  put(attrs_out, p.attrs);
  put(word_out, p.word);
  put(flag_out, int(p.flag));
  put(time_out, p.time);
  return 0;
}

// Here the decoder allocates the returned pathname, so the reply has to be released on each path
// after the call, success or not. That is why this stub collects its result in st instead of
// returning early. The unnamed pointer parameter is ignored.
tbs_status_t view_create(view_clnt_handle_t *h, const view_fhandle_t *dir, const char *name,
                         const view_set_attr_t *attrs, uint32_t buf_len, view_fhandle_t *fh_out,
                         view_vstat_t *attrs_out, char *pname_buf, void *,
                         view_vstat_t *dir_attrs_out, const struct timeval *time,
                         uint32_t *len_out) {
  const view::ProcRow &r = row("view_create");
  view_create_req_t q{};
  q.dir = *dir;
  q.name = text(name);
  q.attrs = *attrs;
  // Tells the server the size of the caller's pathname buffer; the same number is checked again
  // when the text is copied.
  q.word = buf_len;
  if (time != nullptr) q.time = *time;
  // The pathname goes to the caller's buffer only when it fits there with its terminator.
  auto copy_pname = [&](const char *got) {
    // A missing pathname counts as an empty one, so the caller's buffer ends up as an empty string
    // rather than unset.
    const size_t n = got == nullptr ? 0 : std::strlen(got);
    // A caller that gives no buffer does not want the pathname, which counts as success whatever
    // its length.
    if (pname_buf == nullptr) return true;
    // With buf_len 8, a pathname of 7 characters needs 8 bytes and is copied; one of 8 characters
    // needs 9 and is refused. A buf_len of 0 refuses even an empty pathname. Nothing is written on
    // refusal.
    if (n + 1 > buf_len) return false;
    if (n > 0) std::memcpy(pname_buf, got, n);
    pname_buf[n] = '\0';
    return true;
  };
  if (view::protocol8(h)) {
    view_create_v8_reply_t p{};
    tbs_status_t st = view::stub_call(h, r.p8, "view_CREATE_V8", xdr_view_create_req_t, q,
                                      xdr_view_create_v8_reply_t, p);
    // The copy comes before the other outputs, so a pathname that does not fit turns the whole
    // result into a failure with none of them written. The server has by then already reported
    // success for the create.
    if (st == 0 && !copy_pname(p.pname)) st = TBS_ST_TIMED_OUT;
    if (st == 0) {
      put(fh_out, p.fhandle);
      put(attrs_out, widened(p.attrs));
      put(dir_attrs_out, widened(p.dir_mod.attrs));
      put(len_out, p.len);
    }
    // Must stay after the copy and the outputs: it frees the pathname that p.pname points to.
    view::release(xdr_view_create_v8_reply_t, p);
    return st;
  }
  view_create_reply_t p{};
  tbs_status_t st = view::stub_call(h, r.p9, "view_CREATE", xdr_view_create_req_t, q,
                                    xdr_view_create_reply_t, p);
  if (st == 0 && !copy_pname(p.pname)) st = TBS_ST_TIMED_OUT;
  if (st == 0) {
    put(fh_out, p.fhandle);
    put(attrs_out, p.attrs);
    put(dir_attrs_out, p.dir_mod.attrs);
    put(len_out, p.len);
  }
  view::release(xdr_view_create_reply_t, p);
  return st;
}

tbs_status_t view_remove(view_clnt_handle_t *h, const view_fhandle_t *dir, const char *name,
                         view_vstat_t *dir_attrs_out, const struct timeval *time, int *flag_out) {
  // Only the table entry and the two names distinguish this call from view_rmdir; dir_change does
  // the rest for both.
  return dir_change(h, "view_remove", "view_REMOVE_V8", "view_REMOVE", dir, name, dir_attrs_out,
                    time, flag_out);
}

tbs_status_t view_rmdir(view_clnt_handle_t *h, const view_fhandle_t *dir, const char *name,
                        view_vstat_t *dir_attrs_out, const struct timeval *time, int *flag_out) {
  return dir_change(h, "view_rmdir", "view_RMDIR_V8", "view_RMDIR", dir, name, dir_attrs_out,
                    time, flag_out);
}

tbs_status_t view_rename(view_clnt_handle_t *h, const view_fhandle_t *from_dir,
                         const char *from_name, const view_fhandle_t *to_dir,
                         const char *to_name, view_vstat_t *attrs_out,
                         const struct timeval *time, int *flag_out) {
  // Has its own body instead of using dir_change because the request carries two directories and
  // two names. The replies are the same types that dir_change decodes.
  const view::ProcRow &r = row("view_rename");
  view_rename_req_t q{};
  q.from_dir = *from_dir;
  q.from_name = text(from_name);
  q.to_dir = *to_dir;
  q.to_name = text(to_name);
  if (time != nullptr) q.time = *time;
  if (view::protocol8(h)) {
    view_dir_mod_v8_reply_t p{};
    const tbs_status_t st = view::stub_call(h, r.p8, "view_RENAME_V8", xdr_view_rename_req_t, q,
                                            xdr_view_dir_mod_v8_reply_t, p);
    if (st != 0) return st;
    // The reply holds a single set of attributes although two directories are named in the
    // request.
    put(attrs_out, widened(p.attrs));
    put(flag_out, int(p.flag));
    return 0;
  }
  view_dir_mod_reply_t p{};
  const tbs_status_t st = view::stub_call(h, r.p9, "view_RENAME", xdr_view_rename_req_t, q,
                                          xdr_view_dir_mod_reply_t, p);
  if (st != 0) return st;
  put(attrs_out, p.attrs);
  put(flag_out, int(p.flag));
  return 0;
}

tbs_status_t view_symlink(view_clnt_handle_t *h, const view_fhandle_t *dir, const char *name,
                          const view_set_attr_t *attrs, const char *link_text,
                          view_fhandle_t *fh_out, view_vstat_t *attrs_out,
                          view_vstat_t *dir_attrs_out, const struct timeval *time, void *) {
  // Only the request is built here; new_entry picks the protocol and fills the outputs. A null
  // link text is sent as an empty string, and the unnamed last parameter is ignored.
  view_symlink_req_t q{};
  q.dir = *dir;
  q.name = text(name);
  q.text = text(link_text);
  q.attrs = *attrs;
  if (time != nullptr) q.time = *time;
  return new_entry(h, row("view_symlink"), "view_SYMLINK_V8", "view_SYMLINK",
                   xdr_view_symlink_req_t, q, fh_out, attrs_out, dir_attrs_out);
}

tbs_status_t view_mkdir(view_clnt_handle_t *h, const view_fhandle_t *dir, const char *name,
                        const view_set_attr_t *attrs, view_fhandle_t *fh_out,
                        view_vstat_t *attrs_out, view_vstat_t *dir_attrs_out,
                        const struct timeval *time, void *) {
  // The same path as view_symlink, with a request that has no link text.
  view_mkdir_req_t q{};
  q.dir = *dir;
  q.name = text(name);
  q.attrs = *attrs;
  if (time != nullptr) q.time = *time;
  return new_entry(h, row("view_mkdir"), "view_MKDIR_V8", "view_MKDIR", xdr_view_mkdir_req_t, q,
                   fh_out, attrs_out, dir_attrs_out);
}

tbs_status_t view_readdir(view_clnt_handle_t *h, const view_fhandle_t *dir, uint32_t offset,
                          uint32_t buf_size, uint32_t *next_offset_out, uint32_t *bytes_out,
                          int *end_out, char *buffer) {
  // The decoder would allocate a buffer of its own that the caller never sees.
  if (buffer == nullptr) return TBS_ST_EINVAL;
  view_readdir_req_t q{};
  q.dir = *dir;
  q.offset = offset;
  q.buf_size = buf_size;
  view_readdir_reply_t p{};
  // The entries are decoded straight into the caller's buffer. Its size goes to the server as the
  // request's limit and to the decoder as its bound, so buf_size must not exceed the real buffer.
  p.buf = buffer;
  p.buf_size = buf_size;
  const tbs_status_t st = view::stub_call(h, kProcReaddir, "view_readdir", xdr_view_readdir_req_t,
                                          q, xdr_view_readdir_reply_t, p);
  if (st != 0) return st;
  // The offset is narrowed to the 32 bits of the interface, the width in which view_readdir also
  // accepts a starting offset.
  put(next_offset_out, uint32_t(p.last_offset));
  put(bytes_out, p.nbytes);
  put(end_out, int(p.eof));
  return 0;
}

// --- Texts ---

tbs_status_t view_readlink(view_clnt_handle_t *h, const view_fhandle_t *obj, uint32_t buf_len,
                           uint32_t *len_out, char *text_buf) {
  // Follows the same rule as cltxt: the text is decoded in place, so a null buffer is refused
  // before any call is made.
  if (text_buf == nullptr) return TBS_ST_EINVAL;
  view_readlink_req_t q{};
  q.obj = *obj;
  q.buf_len = buf_len;
  view_readlink_reply_t p{};
  p.text = text_buf;
  p.text_cap = buf_len;
  const tbs_status_t st = view::stub_call(h, kProcReadlink, "view_readlink",
                                          xdr_view_readlink_req_t, q, xdr_view_readlink_reply_t, p);
  if (st == 0) put(len_out, p.len);
  return st;
}

tbs_status_t view_cltxt(view_clnt_handle_t *h, const view_fhandle_t *obj, uint32_t buf_len,
                        uint32_t *len_out, char *pname_buf, int *flag_out) {
  // The timeout is fetched on each call, not kept, whereas view_cltxt_pname passes a fixed -1.
  return cltxt(h, kProcCltxt, "view_cltxt", view::cltxt_timeout(), obj, buf_len, len_out,
               pname_buf, flag_out);
}

tbs_status_t view_cltxt_pname(view_clnt_handle_t *h, const view_fhandle_t *obj,
                              uint32_t buf_len, uint32_t *len_out, char *pname_buf,
                              int *flag_out) {
  return cltxt(h, kProcCltxtPname, "view_cltxt_pname", -1, obj, buf_len, len_out, pname_buf,
               flag_out);
}

// --- VOB replica roots ---

tbs_status_t view_replica_root_ext(view_clnt_handle_t *h, const tbs_uuid_t *replica_uuid,
                                   const tbs_uuid_t *uuid2, const char *host,
                                   const char *storage_path, const char *pname,
                                   const char *vob_tag, int32_t kind, view_fhandle_t *fh_out,
                                   view_vstat_t *attrs_out, view_name_state_t *name_state_out,
                                   view_name_state_t *state_out, struct timeval *time_out) {
  // Three forms share parts: protocols 8 and 9 send the same request, while protocol 9 and 9-plus
  // decode the same reply. Only the 9-plus request carries vob_tag; the other two forms drop it
  // without notice.
  view::Choice c{};
  tbs_status_t st = view::choose_for(h, row("view_replica_root_ext"), &c);
  if (st != 0) return st;
  // Handled apart because its reply needs widening. This form writes neither of the two name state
  // outputs, even on success.
  if (c.form == view::Form::p8) {
    view_replica_root_req_t q{};
    q.replica_uuid = *replica_uuid;
    q.uuid2 = *uuid2;
    q.host = text(host);
    q.storage_path = text(storage_path);
    q.kind = kind;
    q.pname = const_cast<char *>(pname);
    view_getattr_v8_reply_t p{};
    st = view::stub_call(h, c.proc, "view_REPLICA_ROOT_V8", xdr_view_replica_root_req_t, q,
                         xdr_view_getattr_v8_reply_t, p);
    if (st != 0) return st;
    put(fh_out, p.fhandle);
    put(attrs_out, widened(p.attrs));
    put(time_out, p.time);
    return 0;
  }
  // Declared outside the branches because both requests below decode into it and share the
  // handling of the result.
  view_getattr_reply_t p{};
  if (c.form == view::Form::v9plus) {
    view_replica_root_v9plus_req_t q{};
    q.replica_uuid = *replica_uuid;
    q.uuid2 = *uuid2;
    q.host = text(host);
    q.storage_path = text(storage_path);
    q.vob_tag = text(vob_tag);
    q.kind = kind;
    q.pname = const_cast<char *>(pname);
    st = view::stub_call(h, c.proc, "view_REPLICA_ROOT_V9PLUS", xdr_view_replica_root_v9plus_req_t,
                         q, xdr_view_getattr_reply_t, p);
  } else {
    view_replica_root_req_t q{};
    q.replica_uuid = *replica_uuid;
    q.uuid2 = *uuid2;
    q.host = text(host);
    q.storage_path = text(storage_path);
    q.kind = kind;
    q.pname = const_cast<char *>(pname);
    st = view::stub_call(h, c.proc, "view_REPLICA_ROOT", xdr_view_replica_root_req_t, q,
                         xdr_view_getattr_reply_t, p);
  }
  // The name state has two destinations: name_state_out when the server refuses access, state_out
  // on success. Checking the header as well keeps out an EACCES that did not come in a reply,
  // since the header would then still be 0 and p.name_state unset.
  if (st == TBS_ST_EACCES && p.hdr.status == TBS_ST_EACCES) put(name_state_out, p.name_state);
  if (st != 0) return st;
  put(fh_out, p.fhandle);
  put(attrs_out, p.attrs);
  put(state_out, p.name_state);
  put(time_out, p.time);
  return 0;
}

tbs_status_t view_replica_root(view_clnt_handle_t *h, const tbs_uuid_t *replica_uuid,
                               const tbs_uuid_t *uuid2, const char *host,
                               const char *storage_path, const char *pname, int32_t kind,
                               view_fhandle_t *fh_out, view_vstat_t *attrs_out,
                               view_name_state_t *state_out, struct timeval *time_out) {
  // The tag is looked up only for an automatic view, and a failure at any step of the lookup ends
  // the call before the server is asked for the root. For other views the tag stays empty.
  int automatic = 0;
  tbs_status_t st = view_ws_is_automatic_view(h, &automatic);
  if (st != 0) return st;
  char tag[kVobTagSize] = "";
  if (automatic) {
    vob_ob_vobh_t vob = nullptr;
    // The VOB is registered by uuid2, not by replica_uuid, and the handle obtained serves to read
    // the tag.
    st = vob_ob_register_replica_from_rgy(uuid2, 0, 0, 0, 0, &vob);
    if (st != 0) return st;
    st = vob_ob_get_tag(vob, 0, sizeof tag, tag);
    if (st != 0) return st;
  }
  // Null stands for the name state of a refused access, which this shorter interface has no output
  // for; its caller sees only the status.
  return view_replica_root_ext(h, replica_uuid, uuid2, host, storage_path, pname, tag, kind,
                               fh_out, attrs_out, nullptr, state_out, time_out);
}

// --- Configuration records ---

tbs_status_t view_cr_get(view_clnt_handle_t *h, const tbs_uuid_t *uuids, uint32_t count,
                         tbs_cr_compressed_t *record_out) {
  view_cr_get_req_t q{};
  q.count = count;
  q.uuids = const_cast<tbs_uuid_t *>(uuids);
  view_cr_get_reply_t p{};
  const tbs_status_t st =
      view::stub_call(h, kProcCrGet, "view_cr_get", xdr_view_cr_get_req_t, q, xdr_view_cr_get_reply_t, p);
  // On success the record moves to the caller by plain assignment, pointers included, so the reply
  // is deliberately not released and the caller must later pass the record to view_cr_free. On
  // failure, or with nobody to take it, whatever the decoder allocated is freed here.
  if (st != 0 || record_out == nullptr) {
    view::release(xdr_view_cr_get_reply_t, p);
    return st;
  }
  *record_out = p.cr;
  return 0;
}

// Clears the caller's record after freeing, so its pointers do not dangle and a repeated call
// finds an empty record. Other copies of the structure still hold the freed pointers and must not
// be used.
void view_cr_free(view_clnt_handle_t *h, tbs_cr_compressed_t *record) {
  if (record == nullptr) return;
  view_cr_get_reply_t p{};
  // Wraps the record in an otherwise zeroed reply, because the filter that decoded it as part of a
  // reply is also the one that frees it.
  p.cr = *record;
  // Freeing must work after the connection is gone too: with no handle, server or client the
  // memory is released through the filter directly instead of through clnt_freeres.
  CLIENT *c = h != nullptr && h->vsh != nullptr ? h->vsh->conn.client : nullptr;
  if (c != nullptr)
    clnt_freeres(c, reinterpret_cast<xdrproc_t>(xdr_view_cr_get_reply_t), reinterpret_cast<caddr_t>(&p));
  else
    view::release(xdr_view_cr_get_reply_t, p);
  *record = tbs_cr_compressed_t{};
}

tbs_status_t view_cr_add_vob_ref(view_clnt_handle_t *h, const tbs_uuid_t *uuids, uint32_t count,
                                 const tbs_uuid_t *vob_uuid) {
  return vob_ref(h, kProcCrAddVobRef, "view_cr_add_vob_ref", uuids, count, vob_uuid);
}

tbs_status_t view_cr_rm_vob_ref(view_clnt_handle_t *h, const tbs_uuid_t *uuids, uint32_t count,
                                const tbs_uuid_t *vob_uuid) {
  return vob_ref(h, kProcCrRmVobRef, "view_cr_rm_vob_ref", uuids, count, vob_uuid);
}

tbs_status_t view_cr_save(view_clnt_handle_t *h, const tbs_uuid_t *uuids_a,
                          const tbs_uuid_t *uuids_b, uint32_t count_ab, const tbs_uuid_t *uuids_c,
                          uint32_t count_c, const tbs_cr_compressed_t *record) {
  view_cr_save_req_t q{};
  // One count covers both of the first two arrays, so uuids_a and uuids_b must each have count_ab
  // elements; uuids_c has its own count.
  q.count_ab = count_ab;
  q.uuids_a = const_cast<tbs_uuid_t *>(uuids_a);
  q.uuids_b = const_cast<tbs_uuid_t *>(uuids_b);
  q.count_c = count_c;
  q.uuids_c = const_cast<tbs_uuid_t *>(uuids_c);
  // Copies only the structure, so the request shares the record's memory. The caller keeps
  // ownership, and nothing is released here after the call.
  q.cr = *record;
  view_null_reply_t p{};
  return view::stub_call(h, kProcCrSave, "view_cr_save", xdr_view_cr_save_req_t, q,
                         xdr_view_null_reply_t, p);
}

}  // extern "C"
