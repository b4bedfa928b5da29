// Private to lib/view: what the file-system and object stubs share: a typed call through the
// frame, the procedure rows of the stubs with several forms, and the widening and copying of
// replies.
#ifndef VIEW_CLNT_VIEW_STUB_H
#define VIEW_CLNT_VIEW_STUB_H

#include <rpc/rpc.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr.h"
#include "view_clnt_oc_priv.h"
#include "view_proc.h"

namespace view {

template <class R>
auto *header_of(R &r) {
  if constexpr (std::is_same_v<R, view_hdr_req_t> || std::is_same_v<R, view_hdr_reply_t>)
    return &r;
  else
    return &r.hdr;
}

// One call through the frame with the records' own filters; `timeout_sec` replaces the
// handle's time-out when it is not negative.  The reply's status, or the frame's.
template <class Req, class Rep>
tbs_status_t stub_call(view_clnt_handle_t *h, uint32_t proc, const char *name,
                       bool_t (*req_filter)(XDR *, Req *), Req &req,
                       bool_t (*reply_filter)(XDR *, Rep *), Rep &reply,
                       int32_t timeout_sec = -1, clnt_stat *rpc_out = nullptr) {
  CallSpec spec{name};
  spec.timeout_sec = timeout_sec;
  return call(h, proc, spec, reinterpret_cast<xdrproc_t>(req_filter), header_of(req),
              reinterpret_cast<xdrproc_t>(reply_filter), header_of(reply), rpc_out);
}

// Releases what a reply's decode allocated (nothing for records that decode into the caller's
// storage).
template <class Rep>
void release(bool_t (*reply_filter)(XDR *, Rep *), Rep &reply) {
  xdr_free(reinterpret_cast<xdrproc_t>(reply_filter), reinterpret_cast<char *>(&reply));
}

// The row of a stub with forms per protocol level (a name of kProcs).
const ProcRow &proc_row(const char *op);

// Which form a stub with forms takes on this handle: the 9-plus form for automatic views
// (asked first: its failure is the stub's), else by the connection's protocol.
tbs_status_t choose_for(view_clnt_handle_t *h, const ProcRow &row, Choice *out);

// The protocol-8 number and records when the connection's server is at protocol 8.
inline bool protocol8(const view_clnt_handle_t *h) { return h->vsh->protocol <= 8; }

template <class T>
void put(T *out, const T &value) {
  if (out != nullptr) *out = value;
}

// The server host's identities in a file status become this host's; the mapping's own status
// is not the call's.
void map_to_local(view_clnt_handle_t *h, view_vstat_t *vstat);

// The cleartext call's time-out in seconds: QUILLON_VIEW_CLTXT_TIMEOUT (view_cltxt_env.cpp).
int cltxt_timeout();

}  // namespace view

#endif
