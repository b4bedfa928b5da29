// The vob server's clock requests an operation makes (one per event it writes, and what else
// reads the VOB's time), counted from one run on the benchmark's own vob server, and the same
// number of bare clock requests sent on the VOB's own vob-server handle: the bare side of a
// benchmark thus makes the same round trips to the vob server as the operation.
#ifndef QL_BENCH_VOB_CLOCK_H
#define QL_BENCH_VOB_CLOCK_H

#include <rpc/rpc.h>

#include <cstddef>

#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/session/map_modes.h"
#include "vob/session/vobsvr.h"
#include "vob/session/vobsvr_xdr.h"

namespace qlbench {

// The clock requests `server` received while `op` ran once; false when `op` failed.
template <class Op>
bool count_clock_calls(const testbed::VobServer &server, Op op, size_t *calls) {
  const size_t before = server.count(VOBSVR_PROC_GET_TIME);
  if (!op()) return false;
  *calls = server.count(VOBSVR_PROC_GET_TIME) - before;
  return true;
}

// The VOB's own vob-server handle, the one the operation's clock requests go on.
inline vobsvr_handle_t *vobsvr_handle_of(vobh_t vobh) {
  vobsvr_handle_t *h = nullptr;
  return map_get_vobsvrh(vobh, &h) == 0 ? h : nullptr;
}

// One bare request for the vob server's clock, built as the handle builds its headers.
inline bool bare_get_time(vobsvr_handle_t *h) {
  vobsvr_null_req_t q{};
  q.client_id = h->client_id;
  q.xid = h->xid++;
  q.vob_uuid = h->vob_uuid;
  vobsvr_get_time_reply_t r{};
  return clnt_call(h->client, VOBSVR_PROC_GET_TIME,
                   reinterpret_cast<xdrproc_t>(xdr_vobsvr_null_req_t),
                   reinterpret_cast<caddr_t>(&q),
                   reinterpret_cast<xdrproc_t>(xdr_vobsvr_get_time_reply_t),
                   reinterpret_cast<caddr_t>(&r), h->timeout) == RPC_SUCCESS &&
         r.hdr.status == 0;
}

// `n` bare clock requests; false at the first that fails.
inline bool bare_get_times(vobsvr_handle_t *h, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!bare_get_time(h)) return false;
  return true;
}

}  // namespace qlbench

#endif
