// The view server's object and directory procedures with extended results: one stub per
// procedure through the call frame.  File status comes back in protocol-9 form with the server
// host's identities mapped to this host's; replies decode into the caller's storage.
#include "view/clnt/view_clnt_obj.h"

#include <cstring>

#include "ks/pfm.h"
#include "view/ws/view_ws_prop.h"
#include "view_stub.h"

using view::put;

namespace {

// Numbers of the procedures that have a single form here. They are part of the wire protocol and
// must match the server. Operations with separate protocol-8 and later forms are not listed; they
// take their numbers from view::proc_row by operation name.
constexpr uint32_t kProcReaddirExt = 14;
constexpr uint32_t kProcGpath = 15;
constexpr uint32_t kProcEventsGetVob = 32;
constexpr uint32_t kProcSpecRuleFormat = 35;
constexpr uint32_t kProcWhiteOut = 36;
constexpr uint32_t kProcUnwhiteOut = 37;
constexpr uint32_t kProcRecover = 39;
constexpr uint32_t kProcDump = 40;
constexpr uint32_t kProcLoad = 41;
constexpr uint32_t kProcVobSavePath = 45;
constexpr uint32_t kProcGetTextMode = 47;
constexpr uint32_t kProcVobGetPath = 50;
constexpr uint32_t kProcVobRmPath = 51;
constexpr uint32_t kProcVobRecoverObject = 52;
constexpr uint32_t kProcGetprop = 54;
constexpr uint32_t kProcSetprop = 55;
constexpr uint32_t kProcInventory = 57;
constexpr uint32_t kProcInventoryVobs = 62;

// Replaces null by an empty string and drops const for the char * request fields. The result may
// be a literal or the caller's own text, so it must only be read.
char *view_clnt_obj_text(const char *t) { return const_cast<char *>(t != nullptr ? t : ""); }

// The stubs that fill large buffers ask this to decide whether the size they request has to be
// held to a datagram limit.
bool udp(const view_clnt_handle_t *h) { return h->vsh->use_tcp == 0; }

// A file status for the caller: protocol-9 form, this host's identities.
void hand_back(view_clnt_handle_t *h, const view_vstat_t &in, view_vstat_t *out) {
  // A null output means that the caller does not want the status. The copy comes first because the
  // mapping then changes the caller's record in place and leaves the reply alone.
  if (out == nullptr) return;
  *out = in;
  view::map_to_local(h, out);
}

// Overload for protocol-8 replies: widen to the protocol-9 form, then take the same mapping path
// as above. The generic lambdas below call hand_back(p.attrs) and let the type of attrs choose
// between the two, so both must keep the same shape.
void hand_back(view_clnt_handle_t *h, const view_vstat_v8_t &in, view_vstat_t *out) {
  if (out == nullptr) return;
  view_vstat_t wide{};
  view::widen(in, &wide);
  hand_back(h, wide, out);
}

// A call of operation `op` in its protocol-8 form (reply P8, stub name name8) or its later one
// (P9, name9), with the same request either way; `take` copies the reply's results out on
// status 0.
template <class P8, class P9, class Req, class Take>
tbs_status_t two_forms(view_clnt_handle_t *h, const char *op, const char *name8,
                       const char *name9, bool_t (*req_filter)(XDR *, Req *), Req &q,
                       bool_t (*filter8)(XDR *, P8 *), bool_t (*filter9)(XDR *, P9 *), Take take) {
  // The row holds the numbers of both forms, p8 and p9. The op string is the lookup key, whereas
  // name8 and name9 are only passed on to the stub call.
  const view::ProcRow &r = view::proc_row(op);
  // The choice is made once per call from the handle. Since take is invoked with either reply
  // type, it has to be a generic callable, and the fields it reads must have the same names in P8
  // and P9.
  if (view::protocol8(h)) {
    P8 p{};
    const tbs_status_t st = view::stub_call(h, r.p8, name8, req_filter, q, filter8, p);
    // On any other status take is not run, so the caller's outputs keep their former values.
    if (st == 0) take(p);
    return st;
  }
  P9 p{};
  const tbs_status_t st = view::stub_call(h, r.p9, name9, req_filter, q, filter9, p);
  if (st == 0) take(p);
  return st;
}

// Link and wink: the same records under their own numbers.
tbs_status_t link_like(view_clnt_handle_t *h, const char *op, const char *name8,
                       const char *name9, const view_fhandle_t *obj, const view_fhandle_t *dir,
                       const char *name, view_vstat_t *vstat_out, const struct timeval *time,
                       int *flag_out) {
  view_link_req_t q{};
  q.obj = *obj;
  q.dir = *dir;
  q.name = view_clnt_obj_text(name);
  // A null time leaves the zeros of the initialiser, so it sends the same bytes as an explicit
  // time of {0, 0}, which is what view_wink_in passes.
  if (time != nullptr) q.time = *time;
  return two_forms(h, op, name8, name9, xdr_view_link_req_t, q, xdr_view_dir_mod_v8_reply_t,
                   xdr_view_dir_mod_reply_t, [&](const auto &p) {
                     hand_back(h, p.attrs, vstat_out);
                     put(flag_out, int(p.flag));
                   });
}

// Change of id or meta-type: an object and a number, the object's status back.
template <class Req>
tbs_status_t view_clnt_obj_change(view_clnt_handle_t *h, const char *op, const char *name8,
                                  const char *name9, bool_t (*filter)(XDR *, Req *), Req &q,
                                  view_vstat_t *vstat_out) {
  // Only the request type differs between the callers. The reply carries the new status, which
  // take maps before it reaches vstat_out; nothing else is returned.
  return two_forms(h, op, name8, name9, filter, q, xdr_view_dir_v8_reply_t, xdr_view_dir_reply_t,
                   [&](const auto &p) { hand_back(h, p.attrs, vstat_out); });
}

// A call answered with a file handle and the object's status.
template <class Req, class P8, class P9>
tbs_status_t handle_and_status(view_clnt_handle_t *h, const char *op, const char *name8,
                               const char *name9, bool_t (*req_filter)(XDR *, Req *), Req &q,
                               bool_t (*filter8)(XDR *, P8 *), bool_t (*filter9)(XDR *, P9 *),
                               view_fhandle_t *fh_out, view_vstat_t *vstat_out) {
  // Serves operations whose reply has at least the fields fhandle and attrs. The handle is copied
  // as it came, while the status goes through identity mapping.
  return two_forms(h, op, name8, name9, req_filter, q, filter8, filter9, [&](const auto &p) {
    put(fh_out, p.fhandle);
    hand_back(h, p.attrs, vstat_out);
  });
}

// Recover, dump and load share one request layout with a single number, so the procedure number
// alone separates them. The explicit VIEW_LONG_OP_TIMEOUT replaces the default that the other
// stubs rely on; dropping it would put these calls back on that default.
tbs_status_t long_op(view_clnt_handle_t *h, uint32_t proc, const char *name, int32_t number) {
  view_recover_req_t q{};
  q.number = number;
  view_null_reply_t p{};
  return view::stub_call(h, proc, name, xdr_view_recover_req_t, q, xdr_view_null_reply_t, p,
                         VIEW_LONG_OP_TIMEOUT);
}

// The text of a readlink-shaped reply into the caller's buffer.
template <class Req>
tbs_status_t text_call(view_clnt_handle_t *h, uint32_t proc, const char *name,
                       bool_t (*filter)(XDR *, Req *), Req &q, uint32_t *len_out,
                       char *text_buf) {
  view_readlink_reply_t p{};
  // The decoder writes straight into the caller's buffer through this pointer, so nothing has to
  // be copied or released afterwards.
  p.text = text_buf;
  // The limit is a constant because no size is passed in. Every caller of this helper must
  // therefore supply a buffer of at least VIEW_TEXT_CAP bytes; a smaller one could be overrun by a
  // long reply.
  p.text_cap = VIEW_TEXT_CAP;
  const tbs_status_t st = view::stub_call(h, proc, name, filter, q, xdr_view_readlink_reply_t, p);
  // The length is reported on success only. view_vob_recover_object passes null for len_out
  // because its own callers get just the text.
  if (st == 0) put(len_out, p.len);
  return st;
}

// The rest of a lookup_ext reply, common to its three forms.
template <class R>
void lookup_ext_out(view_clnt_handle_t *h, const R &p, view_fhandle_t *fh_out,
                    view_vstat_t *vstat_out, view_name_state_t *name_state_out,
                    uint32_t *rule_out, tbs_uuid_t *oid_out) {
  // The rule text is not handled here: it was decoded directly into the caller's buffer. Call this
  // only after a status of 0. The oid is put out regardless of the form, and the type of p.attrs
  // picks the right hand_back.
  put(fh_out, p.fhandle);
  hand_back(h, p.attrs, vstat_out);
  put(name_state_out, p.name_state);
  put(rule_out, p.rule);
  put(oid_out, p.oid);
}

}  // namespace

extern "C" {

// --- Objects in directories ---

tbs_status_t view_link(view_clnt_handle_t *h, const view_fhandle_t *obj,
                       const view_fhandle_t *dir, const char *name, view_vstat_t *vstat_out,
                       const struct timeval *time, int *flag_out) {
  // The first string selects the procedure row and the next two name the protocol-8 and later
  // stubs. All three must speak of the same operation, or the call goes out under another
  // procedure's number.
  return link_like(h, "view_link", "view_LINK_V8", "view_LINK", obj, dir, name, vstat_out, time,
                   flag_out);
}

tbs_status_t view_wink(view_clnt_handle_t *h, const view_fhandle_t *obj,
                       const view_fhandle_t *dir, const char *name, view_vstat_t *vstat_out,
                       const struct timeval *time, int *flag_out) {
  return link_like(h, "view_wink", "view_WINK_V8", "view_WINK", obj, dir, name, vstat_out, time,
                   flag_out);
}

// Two calls to the server: the oid is first resolved to a file handle within dir, then that handle
// is winked in under the new name. A failed lookup ends it before anything is changed.
tbs_status_t view_wink_in(view_clnt_handle_t *h, const view_fhandle_t *dir, const char *name,
                          const tbs_uuid_t *oid) {
  view_fhandle_t found{};
  view_vstat_t vstat{};
  const tbs_status_t st = view_find_oid(h, dir, oid, &found, &vstat);
  if (st != 0) return st;
  // The zero time, spare flag and vstat only satisfy the parameters of view_wink; what it returns
  // in them is dropped.
  const struct timeval zero{0, 0};
  int spare = 0;
  return view_wink(h, &found, dir, name, &vstat, &zero, &spare);
}

// Asks for the object with this oid, giving dir as the context. Both dir and oid are dereferenced,
// so neither may be null, while vstat_out may be.
tbs_status_t view_find_oid(view_clnt_handle_t *h, const view_fhandle_t *dir,
                           const tbs_uuid_t *oid, view_fhandle_t *fh_out,
                           view_vstat_t *vstat_out) {
  view_find_oid_req_t q{};
  q.dir = *dir;
  q.oid = *oid;
  return handle_and_status(h, "view_find_oid", "view_FIND_OID_V8", "view_FIND_OID",
                           xdr_view_find_oid_req_t, q, xdr_view_find_oid_v8_reply_t,
                           xdr_view_find_oid_reply_t, fh_out, vstat_out);
}

// The option travels in the request's value field. The status handed back is the one in the
// server's reply to the change, so no separate getattr is needed.
tbs_status_t view_change_oid(view_clnt_handle_t *h, const view_fhandle_t *obj, int32_t option,
                             view_vstat_t *vstat_out) {
  view_change_oid_req_t q{};
  q.obj = *obj;
  q.value = option;
  return view_clnt_obj_change(h, "view_change_oid", "view_CHANGE_OID_V8", "view_CHANGE_OID",
                xdr_view_change_oid_req_t, q, vstat_out);
}

// Same path as view_change_oid with another request record, which is why view_clnt_obj_change is a
// template on the request type.
tbs_status_t view_change_mtype(view_clnt_handle_t *h, const view_fhandle_t *obj, int32_t mtype,
                               view_vstat_t *vstat_out) {
  view_change_mtype_req_t q{};
  q.obj = *obj;
  q.mtype = mtype;
  return view_clnt_obj_change(h, "view_change_mtype", "view_CHANGE_MTYPE_V8", "view_CHANGE_MTYPE",
                xdr_view_change_mtype_req_t, q, vstat_out);
}

// Reuses existing records: the getattr request, which carries just the object, and the root reply,
// which carries a handle and a status. The handle to go on with is the one in fh_out.
tbs_status_t view_revalidate(view_clnt_handle_t *h, const view_fhandle_t *obj,
                             view_fhandle_t *fh_out, view_vstat_t *vstat_out) {
  view_getattr_req_t q{};
  q.obj = *obj;
  return handle_and_status(h, "view_revalidate", "view_REVALIDATE_V8", "view_REVALIDATE",
                           xdr_view_getattr_req_t, q, xdr_view_root_v8_reply_t,
                           xdr_view_root_reply_t, fh_out, vstat_out);
}

// --- Extended names and directories ---

tbs_status_t view_lookup_ext(view_clnt_handle_t *h, const view_fhandle_t *dir,
                             const char *pname, view_fhandle_t *fh_out, view_vstat_t *vstat_out,
                             view_name_state_t *name_state_out, uint32_t *rule_out,
                             tbs_uuid_t *oid_out, uint32_t text_cap, char *text_buf,
                             tbs_uuid_t *oid2_out, uint32_t *number2_out) {
  // The reply decodes into this buffer in each form, so it is required even from a caller with no
  // interest in the rule text.
  if (text_buf == nullptr) return TBS_ST_EINVAL;
  view::Choice c{};
  // This operation has three forms, one more than two_forms can handle, so the choice yields both
  // the form and its procedure number. It can fail, and then no lookup is sent.
  tbs_status_t st = view::choose_for(h, view::proc_row("view_lookup_ext"), &c);
  if (st != 0) return st;
  view_lookup_ext_req_t q{};
  q.dir = *dir;
  // The name goes in as given; unlike in the other stubs, no empty string stands in for a null.
  q.pname = const_cast<char *>(pname);
  q.text_cap = text_cap;
  // Tells the server whether the caller has a place for the oid.
  q.want_oid = oid_out != nullptr ? 1 : 0;
  switch (c.form) {
    // The only form that returns the second oid and number. Under the other two forms oid2_out and
    // number2_out are left untouched, so a caller that reads them must set them beforehand.
    case view::Form::v9plus: {
      view_lookup_ext_v9plus_reply_t p{};
      // Buffer and limit have to be set before the call, because decoding happens inside it. The
      // limit equals the text_cap sent in the request, so the server and the decoder work to the
      // same size.
      p.rule_text = text_buf;
      p.rule_cap = text_cap;
      st = view::stub_call(h, c.proc, "view_LOOKUP_EXT_V9PLUS", xdr_view_lookup_ext_req_t, q,
                           xdr_view_lookup_ext_v9plus_reply_t, p);
      if (st != 0) return st;
      lookup_ext_out(h, p, fh_out, vstat_out, name_state_out, rule_out, oid_out);
      put(oid2_out, p.oid2);
      put(number2_out, p.number2);
      return 0;
    }
    case view::Form::p9: {
      view_lookup_ext_reply_t p{};
      p.rule_text = text_buf;
      p.rule_cap = text_cap;
      st = view::stub_call(h, c.proc, "view_LOOKUP_EXT", xdr_view_lookup_ext_req_t, q,
                           xdr_view_lookup_ext_reply_t, p);
      if (st != 0) return st;
      lookup_ext_out(h, p, fh_out, vstat_out, name_state_out, rule_out, oid_out);
      return 0;
    }
    // The attrs of this reply have the protocol-8 layout; lookup_ext_out widens them through the
    // hand_back overload, so the caller sees one format whatever the server speaks.
    case view::Form::p8: {
      view_lookup_ext_v8_reply_t p{};
      p.rule_text = text_buf;
      p.rule_cap = text_cap;
      st = view::stub_call(h, c.proc, "view_LOOKUP_EXT_V8", xdr_view_lookup_ext_req_t, q,
                           xdr_view_lookup_ext_v8_reply_t, p);
      if (st != 0) return st;
      lookup_ext_out(h, p, fh_out, vstat_out, name_state_out, rule_out, oid_out);
      return 0;
    }
  }
  // Each case returns, so this is reached only for a form that none of them names. A new form
  // needs its own case above.
  return TBS_ST_ERROR;
}

tbs_status_t view_readdir_ext(view_clnt_handle_t *h, const view_fhandle_t *dir, uint32_t start,
                              const char *name, uint32_t flags, uint32_t buf_size,
                              uint32_t *last_position_out, int *bytes_out, int *complete_out,
                              char *buffer) {
  if (buffer == nullptr) return TBS_ST_EINVAL;
  view_readdir_ext_req_t q{};
  q.dir = *dir;
  q.offset = start;
  q.name = view_clnt_obj_text(name);
  q.word2 = flags;
  // Over UDP a reply must fit in a datagram, so the request is held to VIEW_UDP_REPLY_MAX. With a
  // buffer one byte larger than that, UDP asks for VIEW_UDP_REPLY_MAX and TCP for the full size. A
  // smaller buffer is requested as it is on both. The caller must go by bytes_out and not assume a
  // full buffer.
  q.buf_size = udp(h) && buf_size > VIEW_UDP_REPLY_MAX ? VIEW_UDP_REPLY_MAX : buf_size;
  view_readdir_ext_reply_t p{};
  p.buf = buffer;
  p.buf_size = buf_size;  // the whole buffer, whatever was asked for
  const tbs_status_t st = view::stub_call(h, kProcReaddirExt, "view_readdir_ext",
                                          xdr_view_readdir_ext_req_t, q,
                                          xdr_view_readdir_ext_reply_t, p);
  if (st != 0) return st;
  // The position and eof let the caller tell whether entries remain after this batch. These
  // outputs are set only on success; after an error the buffer's content should not be used.
  put(last_position_out, uint32_t(p.last_offset));
  put(bytes_out, int(p.nbytes));
  put(complete_out, int(p.eof));
  return 0;
}

tbs_status_t view_gpath(view_clnt_handle_t *h, const view_fhandle_t *obj, int32_t flag,
                        uint32_t first_cap, char *first, uint32_t second_cap, char *second) {
  if (first == nullptr || second == nullptr) return TBS_ST_EINVAL;
  view_gpath_req_t q{};
  q.obj = *obj;
  q.word = flag;
  // Each capacity is given twice, to the server in the request and to the decoder in the reply
  // record below. Keep the pairs matched: a decoder limit above the real buffer size would allow
  // writing past its end.
  q.len1 = first_cap;
  q.len2 = second_cap;
  view_gpath_reply_t p{};
  p.pname1 = first;
  p.pname1_cap = first_cap;
  p.pname2 = second;
  p.pname2_cap = second_cap;
  return view::stub_call(h, kProcGpath, "view_gpath", xdr_view_gpath_req_t, q,
                         xdr_view_gpath_reply_t, p);
}

// The four numbers are passed through uninterpreted. There is no size parameter, so text_buf must
// have room for VIEW_TEXT_CAP bytes, the limit set in text_call.
tbs_status_t view_spec_rule_format(view_clnt_handle_t *h, uint32_t n1, int32_t n2, int32_t n3,
                                   uint32_t n4, uint32_t *len_out, char *text_buf) {
  if (text_buf == nullptr) return TBS_ST_EINVAL;
  view_spec_rule_format_req_t q{};
  q.n1 = n1;
  q.n2 = n2;
  q.n3 = n3;
  q.n4 = n4;
  return text_call(h, kProcSpecRuleFormat, "view_spec_rule_format",
                   xdr_view_spec_rule_format_req_t, q, len_out, text_buf);
}

tbs_status_t view_white_out(view_clnt_handle_t *h, const view_fhandle_t *dir, const char *name,
                            int32_t number) {
  view_white_out_req_t q{};
  q.arg.dir = *dir;
  q.arg.name = view_clnt_obj_text(name);
  q.number = number;
  view_null_reply_t p{};
  return view::stub_call(h, kProcWhiteOut, "view_white_out", xdr_view_white_out_req_t, q,
                         xdr_view_null_reply_t, p);
}

// Borrows the valid-time request, which holds just a directory and a name. Unlike view_white_out
// there is no number to send.
tbs_status_t view_unwhite_out(view_clnt_handle_t *h, const view_fhandle_t *dir,
                              const char *name) {
  view_valid_time_get_req_t q{};
  q.arg.dir = *dir;
  q.arg.name = view_clnt_obj_text(name);
  view_null_reply_t p{};
  return view::stub_call(h, kProcUnwhiteOut, "view_unwhite_out", xdr_view_valid_time_get_req_t,
                         q, xdr_view_null_reply_t, p);
}

// --- Inventories ---

tbs_status_t view_inventory(view_clnt_handle_t *h, uint32_t start, const tbs_uuid_t *id1,
                            const tbs_uuid_t *id2, uint32_t number, uint32_t buf_size,
                            char *buffer, uint32_t *last_position_out, int *bytes_out,
                            int *complete_out) {
  if (buffer == nullptr) return TBS_ST_EINVAL;
  view_inventory_req_t q{};
  q.start = start;
  q.id1 = *id1;
  q.id2 = *id2;
  q.number = number;
  // The same datagram limit as in view_readdir_ext: only the requested size shrinks, while the
  // decoder below still gets the caller's full buf_size.
  q.reply_size = udp(h) && buf_size > VIEW_UDP_REPLY_MAX ? VIEW_UDP_REPLY_MAX : buf_size;
  view_inventory_reply_t p{};
  p.buf = buffer;
  p.buf_size = buf_size;
  const tbs_status_t st = view::stub_call(h, kProcInventory, "view_inventory",
                                          xdr_view_inventory_req_t, q, xdr_view_inventory_reply_t, p);
  if (st != 0) return st;
  put(last_position_out, p.last_position);
  put(bytes_out, int(p.nbytes));
  put(complete_out, int(p.eof));
  return 0;
}

tbs_status_t view_inventory_vobs(view_clnt_handle_t *h, uint32_t start, uint32_t number,
                                 uint32_t max_count, tbs_uuid_t *storage, int *count_out,
                                 uint32_t *number_out, int *flag_out) {
  if (storage == nullptr) return TBS_ST_EINVAL;
  view_inventory_vobs_req_t q{};
  q.start = start;
  q.number = number;
  // The limit counts ids, not bytes, hence a constant of its own. Over UDP a request for
  // VIEW_UDP_VOB_IDS_MAX + 5 ids is sent as VIEW_UDP_VOB_IDS_MAX, while over TCP it goes
  // unchanged. The caller learns from count_out how many arrived.
  q.max_count = udp(h) && max_count > VIEW_UDP_VOB_IDS_MAX ? VIEW_UDP_VOB_IDS_MAX : max_count;
  view_inventory_vobs_reply_t p{};
  p.ids = storage;
  p.ids_cap = max_count;  // a reply with more ids than the caller has room for fails
  const tbs_status_t st =
      view::stub_call(h, kProcInventoryVobs, "view_inventory_vobs", xdr_view_inventory_vobs_req_t,
                      q, xdr_view_inventory_vobs_reply_t, p);
  if (st != 0) return st;
  put(count_out, int(p.count));
  put(number_out, p.number);
  put(flag_out, int(p.flag));
  return 0;
}

// --- VOB paths and objects ---

tbs_status_t view_vob_save_path(view_clnt_handle_t *h, const view_fhandle_t *obj) {
  // Sends nothing but the object's handle, in the getattr request; the path itself is not an
  // argument.
  view_getattr_req_t q{};
  q.obj = *obj;
  view_null_reply_t p{};
  return view::stub_call(h, kProcVobSavePath, "view_vob_save_path", xdr_view_getattr_req_t, q,
                         xdr_view_null_reply_t, p);
}

// The VOB is named by its uuid here, where view_vob_save_path takes an object handle.
tbs_status_t view_vob_rm_path(view_clnt_handle_t *h, const tbs_uuid_t *vob) {
  view_vob_rm_path_req_t q{};
  q.vob = *vob;
  view_null_reply_t p{};
  return view::stub_call(h, kProcVobRmPath, "view_vob_rm_path", xdr_view_vob_rm_path_req_t, q,
                         xdr_view_null_reply_t, p);
}

tbs_status_t view_vob_get_path(view_clnt_handle_t *h, const tbs_uuid_t *vob, uint32_t host_cap,
                               char *host, uint32_t path_cap, char *path) {
  if (host == nullptr || path == nullptr) return TBS_ST_EINVAL;
  view_vob_get_path_req_t q{};
  q.vob = *vob;
  // Host and path have separate buffers and limits. As in view_gpath, each limit goes both to the
  // server and to the decoder, and the two must agree.
  q.host_cap = host_cap;
  q.path_cap = path_cap;
  view_vob_get_path_reply_t p{};
  p.host = host;
  p.host_cap = host_cap;
  p.path = path;
  p.path_cap = path_cap;
  return view::stub_call(h, kProcVobGetPath, "view_vob_get_path", xdr_view_vob_get_path_req_t, q,
                         xdr_view_vob_get_path_reply_t, p);
}

// text_buf needs VIEW_TEXT_CAP bytes, as text_call sets the limit and no size is passed. The
// length is not reported, hence the null in its place.
tbs_status_t view_vob_recover_object(view_clnt_handle_t *h, const tbs_uuid_t *id1,
                                     const tbs_uuid_t *id2, const char *name, uint32_t number,
                                     char *text_buf) {
  if (text_buf == nullptr) return TBS_ST_EINVAL;
  view_vob_recover_object_req_t q{};
  q.id1 = *id1;
  q.id2 = *id2;
  q.name = view_clnt_obj_text(name);
  q.number = number;
  return text_call(h, kProcVobRecoverObject, "view_vob_recover_object",
                   xdr_view_vob_recover_object_req_t, q, nullptr, text_buf);
}

// --- The view database ---

tbs_status_t view_recover(view_clnt_handle_t *h, int32_t number) {
  // Goes through long_op for its longer-running timeout, as do dump and load below; the number is
  // handed to the server unchanged.
  return long_op(h, kProcRecover, "view_recover", number);
}

tbs_status_t view_dump(view_clnt_handle_t *h, int32_t number) {
  return long_op(h, kProcDump, "view_dump", number);
}

tbs_status_t view_load(view_clnt_handle_t *h, int32_t number) {
  return long_op(h, kProcLoad, "view_load", number);
}

// --- Text mode, VOB events, properties ---

tbs_status_t view_get_text_mode(view_clnt_handle_t *h, uint32_t *mode_out) {
  // The null request has no arguments of its own, but a record is still needed for the call frame
  // to work with.
  view_null_req_t q{};
  view_get_text_mode_reply_t p{};
  const tbs_status_t st = view::stub_call(h, kProcGetTextMode, "view_get_text_mode",
                                          xdr_view_null_req_t, q, xdr_view_get_text_mode_reply_t, p);
  if (st == 0) put(mode_out, p.mode);
  return st;
}

tbs_status_t view_events_get_vob(view_clnt_handle_t *h, const tbs_uuid_t *vob, uint32_t number,
                                 uint32_t count, uint32_t *number_out, int *entry_count_out,
                                 view_vob_event_t *storage) {
  if (storage == nullptr) return TBS_ST_EINVAL;
  view_events_get_vob_req_t q{};
  q.vob = *vob;
  q.number = number;
  q.count = count;
  view_events_get_vob_reply_t p{};
  p.events = storage;
  // The count asked for is also the decoder's limit, so storage must have room for count entries.
  // It is a number of events, not of bytes.
  p.events_cap = count;
  const tbs_status_t st = view::stub_call(h, kProcEventsGetVob, "view_events_get_vob",
                                          xdr_view_events_get_vob_req_t, q,
                                          xdr_view_events_get_vob_reply_t, p);
  if (st != 0) return st;
  put(number_out, p.number);
  put(entry_count_out, int(p.count));
  return 0;
}

tbs_status_t view_getprop(view_clnt_handle_t *h, int32_t property, uint32_t *value_out) {
  view_shared_handle_t *v = h->vsh;
  // Only this property is cached on the shared handle. Any other one is asked of the server each
  // time, since prop14 has room for a single property's value.
  const bool automatic = property == VIEW_PROP_AUTOMATIC;
  if (automatic) {
    // The flag and the value are read in one inhibited stretch so that they belong together; the
    // caller's memory is written only after pfm_enable.
    pfm_inhibit();
    const bool cached = v->prop14_valid != 0;
    const uint32_t value = uint32_t(v->prop14);
    if (cached) ++v->xid;  // a request's transaction id, as if the call had been made
    pfm_enable();
    if (cached) {
      put(value_out, value);
      return 0;
    }
  }
  view_getprop_req_t q{};
  q.prop = property;
  view_getprop_reply_t p{};
  // Receives the RPC result apart from the view status. It is needed below to tell a server that
  // lacks the procedure from other failures.
  clnt_stat rpc = RPC_SUCCESS;
  view::CallSpec spec{"view_getprop"};
  spec.unavailable_mismatch = true;
  const tbs_status_t st =
      view::call(h, kProcGetprop, spec, reinterpret_cast<xdrproc_t>(xdr_view_getprop_req_t),
                 &q.hdr, reinterpret_cast<xdrproc_t>(xdr_view_getprop_reply_t), &p.hdr, &rpc);
  // A timeout or any other failure is not cached, so the next query asks again.
  if (automatic && (st == 0 || rpc == RPC_PROCUNAVAIL)) {
    // A server without properties has no automatic views: that answer is kept too.
    pfm_inhibit();
    // If the server answers 1, prop14 becomes 1 and later queries return it without a call. If the
    // procedure is unavailable, 0 is stored: this query still returns its error and leaves
    // value_out alone, while later ones return status 0 and the value 0. Value and flag change
    // within one inhibited stretch, so a reader cannot see the flag with an old value.
    v->prop14 = st == 0 ? int32_t(p.value) : 0;
    v->prop14_valid = 1;
    pfm_enable();
  }
  if (st == 0) put(value_out, p.value);
  return st;
}

// The server's status is the only result; the reply record serves the decoder and is not read
// here. As in view_getprop, unavailable_mismatch is set on the call.
tbs_status_t view_setprop(view_clnt_handle_t *h, int32_t property, uint32_t value) {
  view_setprop_req_t q{};
  q.prop = property;
  q.value = value;
  view_setprop_reply_t p{};
  view::CallSpec spec{"view_setprop"};
  spec.unavailable_mismatch = true;
  return view::call(h, kProcSetprop, spec, reinterpret_cast<xdrproc_t>(xdr_view_setprop_req_t),
                    &q.hdr, reinterpret_cast<xdrproc_t>(xdr_view_setprop_reply_t), &p);
}

}  // extern "C"
