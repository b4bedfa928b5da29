// The driver interface: view_get_xstat beside a bare dezo_cmd of XSTAT with the same record on
// the same stand-in driver, and beside the bare command doing what every call must (the
// pathname pair formed for the call, and the status buffer the record names carried to the
// driver and back); view_get_xstat_credmap with the view's host kept; and the rview dirent
// encoder and decoder beside the RPC library's primitives writing the same words.
#include <rpc/rpc.h>
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bare_xstat.h"
#include "bench_root.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"
#include "view/clnt/rview_codec.h"
#include "view/clnt/view_mfs.h"

namespace {

constexpr char kObject[] = "M:\\t\\vob\\x";

struct Driver {
  testbed::DezoDriver driver;
  testbed::DezoViews views;
  explicit Driver(const std::string &root) : driver(root), views(driver) {}
};

Driver &driver() {
  static Driver *d = [] {
    const std::string &root = qlbench::host_root();
    mkdir((root + "/mdrive").c_str(), 0755);
    std::ofstream(root + "/host.conf", std::ios::app) << "drive.m = " << root << "/mdrive\n";
    auto *p = new Driver(root);
    if (!p->driver.start(DEZO_VIEW_ROOT_TYPE)) abort();
    // The process holds the device, as a process that talks to the driver does: every call
    // below then shares that open instead of connecting anew.
    tbs_status_t status = 0;
    if (dezo_view_root_open(&status) == nullptr) abort();
    p->views.with([](testbed::DezoModel &m) {
      tbs_uuid_t u{};
      u.time_low = 1;
      m.views["t"] = {"t", u, "\\\\h\\vws\\t.vws", sysutl_myhostname(), "/vws/t.vws"};
      testbed::DezoObject o;
      o.vstat.mtype = 5;
      o.vstat.fstat.usid = CREDUTL_SID_NOBODY;
      o.vstat.fstat.gsid = CREDUTL_SID_NOBODY;
      o.view_uuid = u;
      o.tag = "t";
      m.objects[kObject] = o;
      return 0;
    });
    return p;
  }();
  return *d;
}

void BM_GetXstat(benchmark::State &state) {
  driver();
  for (auto _ : state) {
    view_vstat_t st;
    tbs_oid_t oid;
    tbs_uuid_t view, second;
    uint32_t value;
    if (view_get_xstat(kObject, 1, &st, &oid, &view, &value, &second) != 0) {
      state.SkipWithError("xstat failed");
      break;
    }
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_GetXstat)->UseRealTime();

void BM_BareXstat(benchmark::State &state) {
  driver();
  qlbench::bare_xstat(state, kObject);
}
BENCHMARK(BM_BareXstat)->UseRealTime();

// The bare command with the work every extended-status call must do besides its exchange: the
// pathname's two forms (absolute and object-manager) made for the call, each a copy of its own
// freed after it, and the status buffer (VIEW_MFS_VSTAT_SIZE bytes) that the record's first word
// names, which the driver fills and sends back.  The floor of view_get_xstat's own work.
void BM_BareXstatRequired(benchmark::State &state) {
  driver();
  tbs_status_t status = 0;
  dezo_view_root_t *root = dezo_view_root_open(&status);
  if (root == nullptr) {
    state.SkipWithError("no driver");
    return;
  }
  for (auto _ : state) {
    char abs[1024], obj[1024];
    if (fileutl_abspn(kObject, abs, sizeof abs) != 0 ||
        fileutl_absobjpn(kObject, obj, sizeof obj) != 0) {
      state.SkipWithError("pathname pair failed");
      break;
    }
    char *a = strdup(abs), *o = strdup(obj);
    const uint32_t na = uint32_t(strlen(a)), no = uint32_t(strlen(o));
    alignas(view_vstat_t) uint8_t buffer[VIEW_MFS_VSTAT_SIZE];
    view_mfs_xstat_t rec{};
    const uint32_t status_buffer = dezo_buffer_enter(buffer, sizeof buffer);
    rec.vstat_addr = status_buffer;
    dezo_cmd_block_t block{};
    block.cmd = VIEW_MFS_XSTAT;
    block.flags = VIEW_MFS_LOOKUP;  // following the final link, as view_get_xstat does
    block.pname1_addr = dezo_buffer_enter(a, na + 1);
    block.pname1_len = na;
    block.pname1_size = na + 1;
    block.pname2_addr = dezo_buffer_enter(o, no + 1);
    block.pname2_len = no;
    block.pname2_size = no + 1;
    block.data_len = sizeof rec;
    block.data_addr = dezo_buffer_enter(&rec, sizeof rec);
    uint32_t win = 0;
    dezo_mcb_cmd_ext(root, &block, &status_buffer, 1, &win);
    for (uint32_t h : {block.pname1_addr, block.pname2_addr, block.data_addr, status_buffer})
      dezo_buffer_release(h);
    std::free(a);
    std::free(o);
    if (win != 0 || block.result != 0) {
      state.SkipWithError("xstat failed");
      break;
    }
    benchmark::DoNotOptimize(buffer);
  }
  dezo_view_root_close(root);
}
BENCHMARK(BM_BareXstatRequired)->UseRealTime();

// The pathname pair alone, which view_get_xstat forms on every call and the bare call does not.
void BM_PathnamePair(benchmark::State &state) {
  driver();
  for (auto _ : state) {
    char abs[1024], obj[1024];
    fileutl_abspn(kObject, abs, sizeof abs);
    fileutl_absobjpn(kObject, obj, sizeof obj);
    benchmark::DoNotOptimize(obj);
  }
}
BENCHMARK(BM_PathnamePair);

void BM_GetXstatCredmap(benchmark::State &state) {
  driver();
  for (auto _ : state) {
    view_vstat_t st;
    if (view_get_xstat_credmap(kObject, 1, &st, nullptr, nullptr, nullptr, nullptr) != 0) {
      state.SkipWithError("xstat failed");
      break;
    }
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_GetXstatCredmap)->UseRealTime();

rview_dirent_t dirent() {
  rview_dirent_t d{};
  d.name_len = 11;
  memcpy(d.name, "hello.world", 11);
  d.word1 = 1;
  d.kind1 = 2;
  d.flag = 1;
  return d;
}

// A uuid as the basic types' filter sends it: four words.
bool uuid_words(XDR *x, tbs_uuid_t *u) {
  u_int w[4];
  if (x->x_op == XDR_ENCODE) {
    w[0] = u->time_low;
    w[1] = u_int(u->time_hi_and_version) << 16 | u->time_mid;
    w[2] = u_int(u->clock_seq_hi_and_reserved) << 24 | u_int(u->clock_seq_low) << 16 |
           u_int(u->node[0]) << 8 | u->node[1];
    w[3] = u_int(u->node[2]) << 24 | u_int(u->node[3]) << 16 | u_int(u->node[4]) << 8 |
           u->node[5];
  }
  if (!xdr_u_int(x, &w[0]) || !xdr_u_int(x, &w[1]) || !xdr_u_int(x, &w[2]) ||
      !xdr_u_int(x, &w[3]))
    return false;
  if (x->x_op == XDR_DECODE) {
    u->time_low = w[0];
    u->time_mid = uint16_t(w[1]);
    u->time_hi_and_version = uint16_t(w[1] >> 16);
    u->clock_seq_hi_and_reserved = uint8_t(w[2] >> 24);
    u->clock_seq_low = uint8_t(w[2] >> 16);
    u->node[0] = uint8_t(w[2] >> 8);
    u->node[1] = uint8_t(w[2]);
    for (int i = 0; i < 4; ++i) u->node[2 + i] = uint8_t(w[3] >> (24 - 8 * i));
  }
  return true;
}

// The same words as the dirent filter, by the library's primitives.
bool primitives(XDR *x, rview_dirent_t *d) {
  u_int len = d->name_len;
  char *p = d->name;
  u_int count = len;
  return xdr_u_int(x, &len) && xdr_bytes(x, &p, &count, RVIEW_NAME_SIZE) &&
         xdr_u_int(x, &d->word1) && xdr_int(x, &d->offset) && xdr_u_int(x, &d->name_state) &&
         xdr_u_int(x, &d->word2) && uuid_words(x, &d->id1) &&
         xdr_int(x, &d->kind1) && uuid_words(x, &d->id2) &&
         xdr_int(x, &d->kind2) && xdr_bool(x, &d->flag);
}

void BM_RviewDirentEncode(benchmark::State &state) {
  const rview_dirent_t d = dirent();
  for (auto _ : state) {
    uint32_t len;
    char *buf;
    rview_dirent_encode(&d, &len, &buf);
    benchmark::DoNotOptimize(buf);
    stg_free(buf);
  }
}
BENCHMARK(BM_RviewDirentEncode);

void BM_PrimitivesDirentEncode(benchmark::State &state) {
  const rview_dirent_t d = dirent();
  for (auto _ : state) {
    rview_dirent_t copy = d;
    char *buf = static_cast<char *>(stg_malloc(RVIEW_DIRENT_BUFSIZE));
    XDR x;
    xdrmem_create(&x, buf, RVIEW_DIRENT_BUFSIZE, XDR_ENCODE);
    primitives(&x, &copy);
    xdr_destroy(&x);
    benchmark::DoNotOptimize(buf);
    stg_free(buf);
  }
}
BENCHMARK(BM_PrimitivesDirentEncode);

void BM_RviewDirentDecode(benchmark::State &state) {
  const rview_dirent_t d = dirent();
  uint32_t len;
  char *buf;
  rview_dirent_encode(&d, &len, &buf);
  for (auto _ : state) {
    rview_dirent_t out;
    rview_dirent_decode(len, buf, &out);
    benchmark::DoNotOptimize(out);
  }
  stg_free(buf);
}
BENCHMARK(BM_RviewDirentDecode);

void BM_PrimitivesDirentDecode(benchmark::State &state) {
  const rview_dirent_t d = dirent();
  uint32_t len;
  char *buf;
  rview_dirent_encode(&d, &len, &buf);
  for (auto _ : state) {
    rview_dirent_t out;
    memset(&out, 0, sizeof out);
    XDR x;
    xdrmem_create(&x, buf, len, XDR_DECODE);
    primitives(&x, &out);
    xdr_destroy(&x);
    benchmark::DoNotOptimize(out);
  }
  stg_free(buf);
}
BENCHMARK(BM_PrimitivesDirentDecode);

}  // namespace

BENCHMARK_MAIN();
