// The stub run-time's XDR filters beside the RPC library's on the same bytes: a record of a
// 64-byte string, an optional element, an array of 1000 ints and a 16-bit string, encoded and
// decoded (and freed) on a memory stream.
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <rpc/rpc.h>

#include "stubrt/ez_xdr.h"

namespace {

constexpr u_int kInts = 1000;
constexpr u_int kWide = 16;

struct Record {
  char *name;
  int *option;
  u_int count;
  int *ints;
  uint16_t *wide;
};

// The record's wide string with its length, as the RPC library's array filter sees it.
struct LibRecord {
  char *name;
  int *option;
  u_int count;
  int *ints;
  u_int wide_count;
  short *wide;
};

// The element filter that an int field gets: through the library's xdr_int, one call deeper
// than the library's own array, whose element filter is xdr_int itself.
int ez_int(XDR *xdrs, void *object, ez_xdr_context_t) {
  return xdr_int(xdrs, static_cast<int *>(object));
}

// The same element filter coding the word itself, as deep as the library's own path.
int ez_int_direct(XDR *xdrs, void *object, ez_xdr_context_t) {
  auto *value = static_cast<int32_t *>(object);
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      return XDR_PUTINT32(xdrs, value);
    case XDR_DECODE:
      return XDR_GETINT32(xdrs, value);
    case XDR_FREE:
      break;
  }
  return 1;
}

template <ez_xdrproc_t Int>
int ez_record(XDR *xdrs, void *object, ez_xdr_context_t context) {
  auto *r = static_cast<Record *>(object);
  return xdr_ez_string8(xdrs, &r->name, 64) &&
         xdr_ez_pointer(xdrs, reinterpret_cast<char **>(&r->option), sizeof(int), Int,
                        context) &&
         xdr_ez_array(xdrs, reinterpret_cast<char **>(&r->ints), &r->count, kInts, sizeof(int),
                      Int, context) &&
         xdr_ez_string16(xdrs, &r->wide, kWide);
}

bool_t lib_record(XDR *xdrs, LibRecord *r) {
  return xdr_string(xdrs, &r->name, 64) &&
         xdr_pointer(xdrs, reinterpret_cast<char **>(&r->option), sizeof(int),
                     reinterpret_cast<xdrproc_t>(xdr_int)) &&
         xdr_array(xdrs, reinterpret_cast<char **>(&r->ints), &r->count, kInts, sizeof(int),
                   reinterpret_cast<xdrproc_t>(xdr_int)) &&
         xdr_array(xdrs, reinterpret_cast<char **>(&r->wide), &r->wide_count, kWide,
                   sizeof(short), reinterpret_cast<xdrproc_t>(xdr_short));
}

struct Source {
  std::string name = std::string(64, 'n');
  int option = 42;
  std::vector<int> ints = std::vector<int>(kInts, 7);
  std::vector<uint16_t> wide = std::vector<uint16_t>(kWide + 1, 'w');
  Source() { wide[kWide] = 0; }
  Record ez() { return {name.data(), &option, kInts, ints.data(), wide.data()}; }
  LibRecord lib() {
    return {name.data(), &option, kInts, ints.data(), kWide,
            reinterpret_cast<short *>(wide.data())};
  }
};

std::vector<char> encoded(bool ez) {
  Source s;
  std::vector<char> buf(8192);
  XDR x;
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
  Record r = s.ez();
  LibRecord l = s.lib();
  bool ok = ez ? ez_record<ez_int>(&x, &r, 0) != 0 : lib_record(&x, &l) != 0;
  buf.resize(ok ? xdr_getpos(&x) : 0);
  xdr_destroy(&x);
  return buf;
}

template <ez_xdrproc_t Int>
void BM_EzEncode(benchmark::State &state) {
  Source s;
  Record r = s.ez();
  std::vector<char> buf(8192);
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
    benchmark::DoNotOptimize(ez_record<Int>(&x, &r, 0));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EzEncode<ez_int>);
BENCHMARK(BM_EzEncode<ez_int_direct>);

void BM_LibEncode(benchmark::State &state) {
  Source s;
  LibRecord r = s.lib();
  std::vector<char> buf(8192);
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
    benchmark::DoNotOptimize(lib_record(&x, &r));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LibEncode);

template <ez_xdrproc_t Int>
void BM_EzDecodeFree(benchmark::State &state) {
  std::vector<char> bytes = encoded(true);
  if (bytes != encoded(false)) state.SkipWithError("the two encodings differ");
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    Record r = {};
    benchmark::DoNotOptimize(ez_record<Int>(&x, &r, 0));
    xdr_ez_free(&r, ez_record<Int>, 0);
  }
}
BENCHMARK(BM_EzDecodeFree<ez_int>);
BENCHMARK(BM_EzDecodeFree<ez_int_direct>);

void BM_LibDecodeFree(benchmark::State &state) {
  std::vector<char> bytes = encoded(false);
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    LibRecord r = {};
    benchmark::DoNotOptimize(lib_record(&x, &r));
    xdr_free(reinterpret_cast<xdrproc_t>(lib_record), &r);
  }
}
BENCHMARK(BM_LibDecodeFree);

}  // namespace

BENCHMARK_MAIN();
