// The file-status and UUID filters beside the same words written and read with the RPC
// library's xdr_u_int / xdr_int on memory streams.
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "ks/ks_xdr.h"
#include "tbs/tbs_xdr.h"

namespace {

// Each round encodes db into the buffer and then decodes it from there again. Plain picks the
// side: false runs the filter, true writes the same fields one by one.
template <bool Plain>
void BM_FstatDb(benchmark::State &state) {
  tbs_fstat_db_t db{};
  db.usid.length = 7;
  db.usid.type = CREDUTL_SID_TYPE_UNIX;
  db.gsid = db.usid;
  // Needs both 32-bit halves: 28 * 2^32 + 3197704724, so the high word is 28 rather than 0.
  db.size = 123456789012LL;
  std::vector<char> buffer(256);
  for (auto _ : state) {
    for (xdr_op op : {XDR_ENCODE, XDR_DECODE}) {
      XDR xdrs;
      // A new stream for each direction starts at the front of the buffer, so the decode reads
      // exactly what the encode before it wrote.
      xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), op);
      if (Plain) {
        // XDR words are 32 bits, so the size goes out as two, low half first. The decode pass
        // fills only these locals; db.size keeps its value for the next round.
        u_int low = u_int(db.size);
        int high = int(db.size >> 32);
        xdr_u_int(&xdrs, &db.type);
        xdr_u_int(&xdrs, &db.mode);
        xdr_u_int(&xdrs, &db.nlink);
        xdr_u_int(&xdrs, &db.spare);
        xdr_credutl_sid_t(&xdrs, &db.usid);
        xdr_credutl_sid_t(&xdrs, &db.gsid);
        xdr_u_int(&xdrs, &low);
        xdr_int(&xdrs, &high);
        xdr_u_int(&xdrs, &db.ino);
        for (tbs_timeval_t *t : {&db.xtime, &db.atime, &db.mtime, &db.ctime}) {
          xdr_int(&xdrs, &t->tv_sec);
          xdr_int(&xdrs, &t->tv_usec);
        }
      } else {
        xdr_tbs_fstat_db_t(&xdrs, &db, 0);
      }
    }
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_FstatDb<false>)->Name("FstatDb/filter");
BENCHMARK(BM_FstatDb<true>)->Name("FstatDb/rpc_primitives");

template <bool Plain>
void BM_Fstat(benchmark::State &state) {
  tbs_fstat_t s{};
  s.size = 77;
  std::vector<char> buffer(256);
  for (auto _ : state) {
    for (xdr_op op : {XDR_ENCODE, XDR_DECODE}) {
      XDR xdrs;
      xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), op);
      if (Plain) {
        auto *w = reinterpret_cast<u_int *>(&s);
        // Takes the structure as 17 consecutive words, 68 of the buffer's 256 bytes. A change to
        // the structure's length has to be followed here by hand.
        for (int i = 0; i < 17; ++i) xdr_u_int(&xdrs, &w[i]);
      } else {
        xdr_tbs_fstat_t(&xdrs, &s, 0);
      }
    }
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Fstat<false>)->Name("Fstat/filter");
BENCHMARK(BM_Fstat<true>)->Name("Fstat/rpc_primitives");

template <bool Plain>
void BM_Uuid(benchmark::State &state) {
  tbs_uuid_t u;
  // Each of the four words becomes 0x5A5A5A5A, which reads the same in either byte order.
  memset(&u, 0x5A, sizeof u);
  std::vector<char> buffer(64);
  for (auto _ : state) {
    for (xdr_op op : {XDR_ENCODE, XDR_DECODE}) {
      XDR xdrs;
      xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), op);
      if (Plain) {
        auto *w = reinterpret_cast<u_int *>(&u);
        for (int i = 0; i < 4; ++i) xdr_u_int(&xdrs, &w[i]);
      } else {
        xdr_tbs_uuid_t(&xdrs, &u, 0);
      }
    }
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_Uuid<false>)->Name("Uuid/filter");
BENCHMARK(BM_Uuid<true>)->Name("Uuid/rpc_primitives");

}  // namespace

BENCHMARK_MAIN();
