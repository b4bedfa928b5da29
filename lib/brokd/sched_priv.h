// Private to lib/brokd: what the scheduler modules share.
#ifndef BROKD_SCHED_PRIV_H
#define BROKD_SCHED_PRIV_H

#include <rpc/rpc.h>

#include <functional>

#include "brokd/sched.h"

namespace sched {

// A request: the header of the handle, then what `args` writes (nothing when empty).
// A reply: the status, then what `rest` reads; `whole` in place of both for a reply whose
// first item is not the status.
struct Request {
  sched_hdr_req_t hdr{};
  std::function<int(XDR *)> args;
};
struct Reply {
  int32_t status = 0;
  std::function<int(XDR *)> rest;
  std::function<int(XDR *)> whole;
};

// Calls `proc` once: on an RPC failure prints "<name>_V2" with the RPC error and returns -1
// (the reply then holds nothing); otherwise returns the reply's status, the reply decoded.
// The caller takes what it keeps out of the reply's cells and then calls release().
__attribute__((visibility("hidden"))) int call(sched_handle_t *handle, rpcproc_t proc,
                                               const char *name, Request &req, Reply &reply);
// Releases what is left in the reply's cells with the client's free-results operation.
__attribute__((visibility("hidden"))) void release(sched_handle_t *handle, Reply &reply);

// Traces "malloc failed at <file>/<line>" when tracing of "scheduler" at level 1 is on.
__attribute__((visibility("hidden"))) void trace_malloc_failure(const char *file, int line);

// The free direction of `Filter` over `object`.
template <auto Filter, typename T>
void xfree(T *object) {
  xdr_ez_free(object, Filter, 0);
}

}  // namespace sched

#endif
