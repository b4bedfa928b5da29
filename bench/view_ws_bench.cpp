// Snapshot-view loads: view_ws_load_one_object_ext against the stand-in beside a bare clnt_call
// of procedure 92 with the same record on the same connection; and the full update record's
// encode and decode beside the same fields through libtirpc's primitives on a memory stream.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_ws_clnt.h"
#include "view/clnt/view_xdr_ws.h"
#include "view_clnt_oc_priv.h"
#include "view_standin.h"

namespace {

using qlbench::kBenchView;

// One object loaded in "\d" whose update asks for the modification time; property 14 is read
// once, so that the connection keeps it.
qlbench::ViewStandIn &stand_in() {
  static qlbench::ViewStandIn &s = [] () -> qlbench::ViewStandIn & {
    qlbench::ViewStandIn &p = qlbench::view_stand_in([](testbed::ViewFixture &f) {
      f.prop(VIEW_PROP_AUTOMATIC, 0);
      testbed::ViewLoaded l;
      l.dir_pathname = "\\d";
      l.name = "a.c";
      l.answer.flags = VIEW_WS_WSO_UPD_NEED_MTIME_ATTR_UPD;
      std::strcpy(l.answer.pathname, "\\d");
      std::strcpy(l.answer.name, "a.c");
      f.current().snap.loaded.push_back(l);
    });
    uint32_t value = 0;
    if (view_getprop(p.handle, VIEW_PROP_AUTOMATIC, &value) != 0) abort();
    return p;
  }();
  return s;
}

view_clnt_handle_t *handle() { return stand_in().handle; }

const view_fhandle_t kDir{kBenchView, {1, 0, 0, 0, 0}};

void BM_LoadOneObjectExt(benchmark::State &state) {
  view_clnt_handle_t *h = handle();
  int64_t n = 0;
  for (auto _ : state) {
    view_ws_wso_upd_info_t info{};
    view_fhandle_t obj{};
    if (view_ws_load_one_object_ext(h, nullptr, &kDir, "/d", "a.c", 2, 100, nullptr, nullptr, 0,
                                    &info, &obj) != 0) {
      state.SkipWithError("load failed");
      break;
    }
    stand_in().trim(++n);
  }
}
BENCHMARK(BM_LoadOneObjectExt);

void BM_BareLoadCall(benchmark::State &state) {
  view_shared_handle_t *v = handle()->vsh;
  int64_t n = 0;
  for (auto _ : state) {
    view_ws_load_one_object_req_t req{};
    req.hdr.client_id = v->client_id;
    req.hdr.xid = v->xid++;
    req.hdr.view_uuid = v->view_uuid;
    req.dir = kDir;
    req.dir_pathname = const_cast<char *>("/d");
    req.name = const_cast<char *>("a.c");
    req.flags = 2;
    req.mtime = 100;
    view_ws_load_one_object_reply_t reply{};
    const timeval wait{305, 0};
    if (clnt_call(v->conn.client, VIEW_PROC_WS_LOAD_ONE_OBJECT,
                  reinterpret_cast<xdrproc_t>(xdr_view_ws_load_one_object_req_t),
                  reinterpret_cast<caddr_t>(&req),
                  reinterpret_cast<xdrproc_t>(xdr_view_ws_load_one_object_reply_t),
                  reinterpret_cast<caddr_t>(&reply), wait) != RPC_SUCCESS ||
        reply.hdr.status != 0) {
      state.SkipWithError("call failed");
      break;
    }
    stand_in().trim(++n);
  }
}
BENCHMARK(BM_BareLoadCall);

view_ws_wso_upd_info_t sample() {
  view_ws_wso_upd_info_t u{};
  u.flags = 0x8;
  u.action = 1;
  u.fstat.type = 1;
  u.cksum = 0x1234;
  std::strcpy(u.pathname, "\\vobs\\src\\lib");
  std::strcpy(u.name, "module.c");
  u.generation = 7;
  return u;
}


// The same words and texts through the RPC library's own primitives.
bool_t words(XDR *x, uint32_t *w, int n) {
  for (int i = 0; i < n; ++i)
    if (!xdr_u_int(x, &w[i])) return FALSE;
  return TRUE;
}

bool_t by_primitives(XDR *x, view_ws_wso_upd_info_t *u) {
  uint32_t head[2] = {u->flags, uint32_t(u->action)};
  uint32_t fstat[17] = {u->fstat.type};
  uint32_t mid[2] = {u->cksum, uint32_t(u->name_state)};
  uint32_t ids[20] = {};
  char *p = u->pathname, *n = u->name;
  uint32_t vstat[2 * 34] = {};
  uint32_t tail[5] = {};
  return words(x, head, 2) && words(x, fstat, 17) && words(x, mid, 2) && words(x, ids, 4) &&
         xdr_string(x, &p, 1023) && words(x, ids + 4, 16) && xdr_string(x, &n, 255) &&
         xdr_int(x, &u->status) && words(x, vstat, 2 * 34) && words(x, tail, 4) &&
         xdr_u_int(x, &u->generation);
}

// One encode and one decode of the sample record per iteration through `filter`.
void round_trip(benchmark::State &state, bool_t (*filter)(XDR *, view_ws_wso_upd_info_t *)) {
  view_ws_wso_upd_info_t in = sample();
  char buf[4096];
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    filter(&x, &in);
    view_ws_wso_upd_info_t out;
    XDR y;
    xdrmem_create(&y, buf, sizeof buf, XDR_DECODE);
    filter(&y, &out);
    benchmark::DoNotOptimize(out);
  }
}

void BM_UpdInfoFilter(benchmark::State &state) { round_trip(state, xdr_view_ws_wso_upd_info_t); }
BENCHMARK(BM_UpdInfoFilter);

void BM_UpdInfoPrimitives(benchmark::State &state) { round_trip(state, by_primitives); }
BENCHMARK(BM_UpdInfoPrimitives);

}  // namespace

BENCHMARK_MAIN();
