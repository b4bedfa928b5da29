// The vob server protocol: the create-container request and the make-permanent reply through
// their filters beside libtirpc's primitives writing and reading the same words on a memory
// stream; and vobsvr_get_time over TCP beside a bare clnt_call of procedure 3 with the same
// records on the same stand-in server.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_root.h"
#include "ks/pfm.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/session/vobsvr.h"

namespace {

const tbs_uuid_t kReplica = {0x12345678, 0x1234, 0x5678, 0x9a, 0xbc, {1, 2, 3, 4, 5, 6}};
// The text is 13 characters long, so as XDR opaque data it takes 16 bytes, three of them padding.
char kPath[] = "pool\\s\\c\\0001";

// Both group entries repeat the primary group, so a request carries four SIDs: user, group and two
// list entries.
credutl_sid_credentials_t owner() {
  credutl_sid_credentials_t c{};
  credutl_str_to_sid("UNIX:UID-5000", &c.usid);
  credutl_str_to_sid("UNIX:GID-6000", &c.gsid);
  c.ngroups = 2;
  c.groups[0] = c.gsid;
  c.groups[1] = c.gsid;
  return c;
}

vobsvr_create_container_req_t create_req() {
  vobsvr_create_container_req_t q{};
  q.hdr = {-5, 7, kReplica};
  q.pname = kPath;
  q.flag = 1;
  q.owner = owner();
  q.ftype = 1;
  q.mode = 0444;
  q.capacity = VOBSVR_PNAME_CAPACITY;
  return q;
}

void BM_CreateContainerRequestFilter(benchmark::State &state) {
  vobsvr_create_container_req_t q = create_req();
  std::vector<char> buf(4096);
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
    if (!xdr_vobsvr_create_container_req_t(&x, &q)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_CreateContainerRequestFilter);

// The same words by hand: the header, the pathname with its separators turned, the owner's
// SIDs, the three words.
void BM_CreateContainerRequestPrimitives(benchmark::State &state) {
  vobsvr_create_container_req_t q = create_req();
  std::vector<char> buf(4096);
  // Writes length, type and then length - 2 bytes of id, so a length of 10 sends 8 bytes. The
  // length must be at least 2, or the subtraction turns into a huge unsigned count.
  auto sid = [](XDR *x, credutl_sid_t *s) {
    int len = s->length, type = s->type;
    return xdr_int(x, &len) && xdr_int(x, &type) &&
           xdr_opaque(x, reinterpret_cast<char *>(s->id), u_int(len - 2));
  };
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
    int id = int(q.hdr.client_id);
    u_int xid = q.hdr.xid;
    // The UUID is copied into four words because xdr_u_int works on whole words and sends them
    // big-endian. The first, 0x12345678, goes out as the bytes 12 34 56 78.
    u_int w[4];
    std::memcpy(w, &q.hdr.vob_uuid, 16);
    // The separators are turned in a local copy because q.pname points at the shared kPath, which
    // the other benchmarks also use. No terminator is copied, as the length is sent separately.
    char path[64];
    const size_t n = std::strlen(q.pname);
    std::memcpy(path, q.pname, n);
    for (size_t i = 0; i < n; ++i)
      if (path[i] == '\\') path[i] = '/';
    int len = int(n);
    // The order of these calls is the order on the wire, and the && chain stops at the first
    // failure, so ok covers the whole request.
    bool ok = xdr_int(&x, &id) && xdr_u_int(&x, &xid);
    for (u_int &v : w) ok = ok && xdr_u_int(&x, &v);
    ok = ok && xdr_int(&x, &len) && xdr_opaque(&x, path, u_int(len)) && xdr_bool(&x, &q.flag) &&
         sid(&x, &q.owner.usid) && sid(&x, &q.owner.gsid) && xdr_int(&x, &q.owner.ngroups);
    // The group count has already been written, so a reader knows how many SIDs follow.
    for (int i = 0; i < q.owner.ngroups; ++i) ok = ok && sid(&x, &q.owner.groups[i]);
    ok = ok && xdr_u_int(&x, &q.ftype) && xdr_u_int(&x, &q.mode) && xdr_u_int(&x, &q.capacity);
    if (!ok) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_CreateContainerRequestPrimitives);

// Encodes one reply through the filter so that both decoding benchmarks read identical bytes.
std::vector<char> permanent_reply() {
  vobsvr_make_container_permanent_reply_t p{};
  p.hdr = {7, 0};
  p.count = 1;
  p.pname = kPath;
  p.size = 123456;
  p.time = {1700000000, 5};
  std::vector<char> buf(4096);
  XDR x;
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
  xdr_vobsvr_make_container_permanent_reply_t(&x, &p);
  // Cuts the buffer to what was written, so the decoding streams end exactly where the reply does.
  buf.resize(xdr_getpos(&x));
  return buf;
}

void BM_MakePermanentReplyFilter(benchmark::State &state) {
  std::vector<char> bytes = permanent_reply();
  char into[VOBSVR_PNAME_CAPACITY];
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    vobsvr_make_container_permanent_reply_t p{};
    p.pname = into;  // the caller's buffer, as the client decodes
    if (!xdr_vobsvr_make_container_permanent_reply_t(&x, &p)) state.SkipWithError("decode");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_MakePermanentReplyFilter);

void BM_MakePermanentReplyPrimitives(benchmark::State &state) {
  std::vector<char> bytes = permanent_reply();
  char into[VOBSVR_PNAME_CAPACITY];
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    u_int xid = 0, count = 0, high = 0, low = 0;
    int status = 0, len = 0, sec = 0, usec = 0;
    // The length is checked before any byte is copied: a negative value would become a huge u_int,
    // and the strict comparison keeps one byte of the buffer for the terminator.
    bool ok = xdr_u_int(&x, &xid) && xdr_int(&x, &status) && xdr_u_int(&x, &count) &&
              xdr_int(&x, &len) && len >= 0 && len < int(sizeof into) &&
              xdr_opaque(&x, into, u_int(len));
    // Only after a successful read is len known to be a valid index.
    if (ok) {
      into[len] = '\0';
      for (int i = 0; i < len; ++i)
        if (into[i] == '/') into[i] = '\\';
    }
    // The size arrives as two words, high first: 123456 fits in 32 bits, so high is 0 and low is
    // 123456.
    ok = ok && xdr_u_int(&x, &high) && xdr_u_int(&x, &low) && xdr_int(&x, &sec) &&
         xdr_int(&x, &usec);
    if (!ok) state.SkipWithError("decode");
    benchmark::DoNotOptimize(into);
    benchmark::DoNotOptimize(sec);
  }
}
BENCHMARK(BM_MakePermanentReplyPrimitives);

// Set by handle(), which must therefore run before the first trim().
testbed::VobServer *g_server = nullptr;

// The stand-in records every request: keep its record short.
void trim(int64_t n) {
  // Callers increment before passing n, so the record is cleared at calls 1024, 2048 and so on.
  // This happens inside the timed loop, its cost spread over 1024 calls.
  if (n % 1024 == 0) g_server->server().clear_requests();
}

struct Servers {
  testbed::Brokd broker;
  std::unique_ptr<testbed::VobServer> vob;
};

// The static initializer runs once, so both TCP benchmarks share one server and one handle. The
// order matters: the hosts entry and the broker's published port come first, then the server
// starts and registers, and only then is the handle requested.
vobsvr_handle_t *handle() {
  static vobsvr_handle_t *h = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/etc");
    std::filesystem::create_directories(root + "/vobstg");
    std::ofstream(root + "/etc/hosts") << "127.0.1.1 hostA\n";
    pfm_init();
    // Never deleted, so the broker and the server stay up until the process ends.
    auto *s = new Servers;
    if (!s->broker.start("127.0.1.1") || !testbed::publish_brokd(root, s->broker.port())) abort();
    s->vob = std::make_unique<testbed::VobServer>(kReplica, root + "/vobstg");
    if (!s->vob->start("127.0.1.1")) abort();
    s->vob->register_with(s->broker, "/vobs/a.vbs");
    vobsvr_handle_t *out = nullptr;
    if (vobsvr_get_handle("hostA", "/vobs/a.vbs", &kReplica, 1, &out) != 0) abort();
    g_server = s->vob.get();
    return out;
  }();
  return h;
}

void BM_GetTime(benchmark::State &state) {
  vobsvr_handle_t *h = handle();
  int64_t n = 0;
  for (auto _ : state) {
    trim(++n);
    struct timeval t{};
    if (vobsvr_get_time(h, &t) != 0) {
      state.SkipWithError("get time failed");
      break;
    }
  }
}
BENCHMARK(BM_GetTime);

void BM_BareGetTimeCall(benchmark::State &state) {
  vobsvr_handle_t *h = handle();
  int64_t n = 0;
  for (auto _ : state) {
    trim(++n);
    // Taking the number from the handle and advancing it keeps one sequence across bare and
    // library calls, so later requests on this handle do not repeat an xid.
    vobsvr_null_req_t q{h->client_id, h->xid++, h->vob_uuid};
    vobsvr_get_time_reply_t p{};
    // RPC_SUCCESS only says that a reply came back and was decoded; the server's own result is in
    // the header status, which is examined only after the call itself succeeded.
    if (clnt_call(h->client, VOBSVR_PROC_GET_TIME, reinterpret_cast<xdrproc_t>(xdr_vobsvr_null_req_t),
                  reinterpret_cast<caddr_t>(&q),
                  reinterpret_cast<xdrproc_t>(xdr_vobsvr_get_time_reply_t),
                  reinterpret_cast<caddr_t>(&p), h->timeout) != RPC_SUCCESS ||
        p.hdr.status != 0) {
      state.SkipWithError("call failed");
      break;
    }
  }
}
BENCHMARK(BM_BareGetTimeCall);

}  // namespace

BENCHMARK_MAIN();
