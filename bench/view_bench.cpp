// View handles and view records: an open and free on a connection another handle holds (one
// contact call) beside a bare contact call on the same RPC client; the file status, request
// header and settable-attribute filters beside the same words through the RPC library's
// primitives; and the extended directory decoder (8744 bytes of entries into 16 KiB) beside a
// plain xdr_u_int / xdr_opaque loop over the same bytes.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "view/clnt/view_clnt_oc.h"
#include "view_clnt_oc_priv.h"
#include "view_standin.h"

namespace {

using qlbench::kBenchView;

qlbench::ViewStandIn &stand_in() { return qlbench::view_stand_in(); }

// Both connection benchmarks borrow this one handle, so neither frees it: the opens below count on
// its connection staying up, and the bare call sends on it.
view_clnt_handle_t *held() { return stand_in().handle; }

void BM_OpenFreeShared(benchmark::State &state) {
  // Called for its effect: the long-lived handle is there before timing starts, so the opens in
  // the loop join its connection instead of making one.
  held();
  int64_t n = 0;
  for (auto _ : state) {
    view_clnt_handle_t *h = nullptr;
    if (view_get_handle_config("\\\\a\\b", "hostA", "/vws/b.vws", &kBenchView, 1, &h) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    view_free_handle(h);
    stand_in().trim(++n);
  }
}
BENCHMARK(BM_OpenFreeShared);

void BM_BareContactCall(benchmark::State &state) {
  view_shared_handle_t *v = held()->vsh;
  int64_t n = 0;
  for (auto _ : state) {
    // The header takes its client id, view uuid and xid from the shared handle. The xid is
    // advanced there, so successive calls carry different numbers.
    view_contact_req_t req{};
    req.hdr.client_id = v->client_id;
    req.hdr.xid = v->xid++;
    req.hdr.view_uuid = v->view_uuid;
    req.protocol = VIEW_PROTOCOL;
    view_contact_reply_t reply{};
    const timeval wait{5, 0};
    if (clnt_call(v->conn.client, VIEW_PROC_CONTACT,
                  reinterpret_cast<xdrproc_t>(xdr_view_contact_req_t), reinterpret_cast<caddr_t>(&req),
                  reinterpret_cast<xdrproc_t>(xdr_view_contact_reply_t),
                  reinterpret_cast<caddr_t>(&reply), wait) != RPC_SUCCESS) {
      state.SkipWithError("call failed");
      break;
    }
    stand_in().trim(++n);
  }
}
BENCHMARK(BM_BareContactCall);

// --- Filters on a memory stream ---

template <typename F>
void round_trip(benchmark::State &state, F body) {
  // An XDR filter takes its direction from the stream, so one body serves both passes: it writes
  // its records from the start of the buffer, then a second stream reads the same bytes back into
  // them. The records hold the same values for the next round.
  std::vector<char> buf(4096);
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
    bool ok = body(&x);
    xdr_destroy(&x);
    xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_DECODE);
    ok = ok && body(&x);
    xdr_destroy(&x);
    if (!ok) state.SkipWithError("filter failed");
    benchmark::DoNotOptimize(buf.data());
  }
}

view_vstat_t sample_vstat() {
  view_vstat_t v{};
  v.fstat.type = 1;
  v.fstat.mode = 0644;
  v.fstat.usid = CREDUTL_SID_NOBODY;
  v.fstat.gsid = CREDUTL_SID_NOBODY;
  v.fstat.size = 12345;
  return v;
}

void BM_CoreFilters(benchmark::State &state) {
  view_vstat_t v = sample_vstat();
  view_hdr_req_t h{7, 8, kBenchView, {1, 2}};
  view_set_attr_t a{};
  a.mask = 0xC;
  a.owner = CREDUTL_SID_NOBODY;
  a.group = CREDUTL_SID_NOBODY;
  round_trip(state, [&](XDR *x) {
    return xdr_view_vstat_t(x, &v) && xdr_view_hdr_req_t(x, &h) && xdr_view_set_attr_t(x, &a);
  });
}
BENCHMARK(BM_CoreFilters);

// The same wire words: vstat 47 (the two nobody SIDs of 2 words each), header 8, set_attr 17.
void BM_CoreFiltersPrimitives(benchmark::State &state) {
  // 47 + 8 + 17 = 72 words, or 288 bytes, within the 4096-byte buffer of round_trip.
  u_int w[72] = {};
  w[4] = w[6] = 2;
  round_trip(state, [&](XDR *x) {
    for (u_int &word : w)
      if (!xdr_u_int(x, &word)) return false;
    return true;
  });
}
BENCHMARK(BM_CoreFiltersPrimitives);

// --- The extended directory decoder ---

std::vector<char> ext_listing() {
  std::vector<char> out(16384);
  XDR x;
  xdrmem_create(&x, out.data(), u_int(out.size()), XDR_ENCODE);
  view_hdr_reply_t hdr{1, 0};
  xdr_view_hdr_reply_t(&x, &hdr);
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "entry%05d.c", i);
    u_int n = u_int(std::strlen(name));
    // The position includes the 8-byte reply header, which the limit leaves out. An entry takes 4
    // bytes of length, 12 of name (no padding needed) and 60 of words; the last 8 keep room for
    // the closing zero length and the eof flag. The first entry is thus tested as 8 - 8 + 84 = 84.
    if (xdr_getpos(&x) - 8 + 4 + 12 + 60 + 8 > VIEW_DIR_ENCODE_LIMIT) break;
    u_int words[15] = {u_int(i), u_int(i + 1)};
    xdr_u_int(&x, &n);
    xdr_opaque(&x, name, n);
    for (u_int &w : words) xdr_u_int(&x, &w);
  }
  u_int zero = 0;
  bool_t eof = TRUE;
  xdr_u_int(&x, &zero);
  xdr_bool(&x, &eof);
  // Cut to the bytes written, so that a decoder's stream ends exactly where the listing does.
  out.resize(xdr_getpos(&x));
  xdr_destroy(&x);
  return out;
}

void BM_ReaddirExtDecode(benchmark::State &state) {
  std::vector<char> wire = ext_listing();
  std::vector<char> buf(16384);
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, wire.data(), u_int(wire.size()), XDR_DECODE);
    view_readdir_ext_reply_t r{};
    r.buf = buf.data();
    r.buf_size = u_int(buf.size());
    // The listing closes with eof set, so a decode that succeeds without it has not reached the
    // end and counts as failed.
    if (!xdr_view_readdir_ext_reply_t(&x, &r) || !r.eof) state.SkipWithError("decode failed");
    xdr_destroy(&x);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_ReaddirExtDecode);

void BM_ReaddirExtPrimitives(benchmark::State &state) {
  std::vector<char> wire = ext_listing();
  std::vector<char> buf(16384);
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, wire.data(), u_int(wire.size()), XDR_DECODE);
    u_int hdr[2];
    xdr_u_int(&x, &hdr[0]);
    xdr_u_int(&x, &hdr[1]);
    size_t at = 0;
    for (;;) {
      u_int n = 0;
      // A zero length ends the entries; the eof flag behind it is read after the loop.
      if (!xdr_u_int(&x, &n) || n == 0) break;
      if (!xdr_opaque(&x, buf.data() + at + 58, n)) break;
      u_int *w = reinterpret_cast<u_int *>(buf.data() + at);
      for (int i = 0; i < 15; ++i) xdr_u_int(&x, &w[i]);
      // The next record starts past 58 bytes, the name and one more byte, rounded up to a multiple
      // of 4: a 12-byte name gives (12 + 62) & ~3 = 72.
      at += (n + 62) & ~3u;
    }
    bool_t eof;
    xdr_bool(&x, &eof);
    xdr_destroy(&x);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_ReaddirExtPrimitives);

}  // namespace

BENCHMARK_MAIN();
