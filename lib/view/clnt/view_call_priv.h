// Private to lib/view: small helpers of the control and storage stubs over the call frame.
#ifndef VIEW_CLNT_VIEW_CALL_PRIV_H
#define VIEW_CLNT_VIEW_CALL_PRIV_H

#include <rpc/rpc.h>

#include "view_clnt_oc_priv.h"

namespace view {

template <typename T>
xdrproc_t fn(bool_t (*f)(XDR *, T *)) {
  return reinterpret_cast<xdrproc_t>(f);
}

// A procedure whose request and reply are the headers alone.
inline tbs_status_t null_call(view_clnt_handle_t *h, uint32_t proc, const CallSpec &spec) {
  view_null_req_t req{};
  view_null_reply_t reply{};
  return call(h, proc, spec, fn(xdr_view_null_req_t), &req, fn(xdr_view_null_reply_t), &reply);
}

// Releases what the decoding of `reply` allocated, through the client's free-results operation
// while the connection has a client.
template <typename T>
void release(view_clnt_handle_t *h, bool_t (*filter)(XDR *, T *), T *reply) {
  CLIENT *c = h->vsh->conn.client;
  if (c != nullptr)
    clnt_freeres(c, fn(filter), reinterpret_cast<caddr_t>(reply));
  else
    xdr_free(fn(filter), reinterpret_cast<char *>(reply));
}

}  // namespace view

#endif
