// The long event record and the oplog entry encoded and decoded through their filters, beside
// the same words through the RPC library's primitives on memory streams; compress and restore
// of a configuration record with 1000 dependencies, beside its plain encode and decode.
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tbs/tbs_cr.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"

namespace {

tbs_oid_t some_oid(uint8_t fill) {
  tbs_oid_t oid;
  memset(&oid, fill, sizeof oid);
  return oid;
}

// The OIDs go through the library's own filter in the plain variants too, so the two variants
// being compared differ only in how the words around the OIDs are handled.
bool_t oid_words(XDR *xdrs, tbs_oid_t *oid) {
  return xdr_tbs_oid_t(xdrs, oid, 0);
}

// Plain is a compile-time constant, so choosing the branch costs nothing inside the timed loop.
template <bool Plain>
void BM_EventLong(benchmark::State &state) {
  vob_event_long_info_t e{1, 2, 3, {4, 5}, 6, some_oid(7), 8, 9, some_oid(10), 11, 12};
  std::vector<char> buffer(256);
  for (auto _ : state) {
    // One round encodes e and decodes the same bytes back into it. Creating the stream anew puts
    // its position back at the start of the buffer, and since the decode restores the values just
    // written, the next round starts from the same record.
    for (xdr_op op : {XDR_ENCODE, XDR_DECODE}) {
      XDR xdrs;
      xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), op);
      if (Plain) {
        xdr_u_int(&xdrs, &e.event_dbid);
        xdr_u_int(&xdrs, &e.order_key);
        xdr_enum(&xdrs, &e.kind);
        xdr_int(&xdrs, &e.time.tv_sec);
        xdr_int(&xdrs, &e.time.tv_usec);
        xdr_u_int(&xdrs, &e.obj_dbid);
        oid_words(&xdrs, &e.obj_oid);
        xdr_enum(&xdrs, &e.obj_mtype);
        xdr_u_int(&xdrs, &e.obj2_dbid);
        oid_words(&xdrs, &e.obj2_oid);
        xdr_u_int(&xdrs, &e.dbid3);
        xdr_enum(&xdrs, &e.op);
      } else {
        xdr_vob_event_long_info_t(&xdrs, &e, 0);
      }
    }
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_EventLong<false>)->Name("EventLong/filter");
BENCHMARK(BM_EventLong<true>)->Name("EventLong/rpc_primitives");

template <bool Plain>
void BM_OplogEnt(benchmark::State &state) {
  std::string payload(64, 'p');
  // Zeroing first matters because value and order are not assigned below, yet both are encoded.
  vob_oplog_ent_t e{};
  e.op = 3;
  e.replica_oid = some_oid(1);
  e.oplog_id = 77;
  e.time = 1000;
  e.payload_length = payload.size();
  // The payload is borrowed from the string, so e must never go through a freeing pass; only the
  // decoded copy does.
  e.payload = payload.data();
  e.time2 = 2000;
  e.oid = some_oid(2);
  std::vector<char> buffer(512);
  for (auto _ : state) {
    XDR xdrs;
    xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_ENCODE);
    u_int length = u_int(e.payload_length);
    bool_t none = 0;
    // The times pass through int locals because xdr_int takes an int pointer. On the plain path
    // the decode leaves them here and does not store them in back.
    int t1 = int(e.time), t2 = int(e.time2);
    if (Plain) {
      xdr_enum(&xdrs, &e.op);
      oid_words(&xdrs, &e.replica_oid);
      xdr_u_int(&xdrs, &e.oplog_id);
      xdr_int(&xdrs, &t1);
      xdr_int(&xdrs, &e.value);
      xdr_bool(&xdrs, &none);
      // The length travels twice: as a word of its own, then as the count xdr_bytes writes before
      // the data. For the 64-byte payload that is 4 + 4 + 64 = 72 bytes, with no padding, as 64 is
      // a multiple of 4.
      xdr_u_int(&xdrs, &length);
      xdr_bytes(&xdrs, &e.payload, &length, length);
      xdr_int(&xdrs, &t2);
      xdr_u_int(&xdrs, &e.order);
      oid_words(&xdrs, &e.oid);
      xdr_bool(&xdrs, &none);
    } else {
      xdr_vob_oplog_ent_t(&xdrs, &e, 0);
    }
    vob_oplog_ent_t back{};
    xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_DECODE);
    if (Plain) {
      // A null pointer makes xdr_bytes allocate the space when decoding, which is why this branch
      // ends with free.
      char *bytes = nullptr;
      xdr_enum(&xdrs, &back.op);
      oid_words(&xdrs, &back.replica_oid);
      xdr_u_int(&xdrs, &back.oplog_id);
      xdr_int(&xdrs, &t1);
      xdr_int(&xdrs, &back.value);
      xdr_bool(&xdrs, &none);
      xdr_u_int(&xdrs, &length);
      xdr_bytes(&xdrs, &bytes, &length, length);
      xdr_int(&xdrs, &t2);
      xdr_u_int(&xdrs, &back.order);
      oid_words(&xdrs, &back.oid);
      xdr_bool(&xdrs, &none);
      free(bytes);
    } else {
      xdr_vob_oplog_ent_t(&xdrs, &back, 0);
      // Freeing walks the record and not a stream, so only the operation is set. Without this pass
      // each round would leak what the decode allocated in back.
      XDR freeing{};
      freeing.x_op = XDR_FREE;
      xdr_vob_oplog_ent_t(&freeing, &back, 0);
    }
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_OplogEnt<false>)->Name("OplogEnt/filter");
BENCHMARK(BM_OplogEnt<true>)->Name("OplogEnt/rpc_primitives");

// A record with 1000 predefined dependencies outside the versioned file system.
struct BigRecord {
  // Each layer points into the one before it: deps into names, dep_p into deps, cr into dep_p. The
  // vectors get their full size up front because growing one would leave those pointers dangling,
  // and a copied BigRecord would still point into the original.
  std::vector<std::string> names;
  std::vector<tbs_cr_fs_predef_t> deps;
  std::vector<tbs_cr_fs_predef_t *> dep_p;
  tbs_cr_t cr{};

  BigRecord() : names(1000), deps(1000), dep_p(1000) {
    for (size_t i = 0; i < deps.size(); ++i) {
      names[i] = "/usr/include/sys/header_" + std::to_string(i) + ".h";
      // The index makes each entry distinct: entry 7 is named header_7.h and carries 1007 and 7.
      deps[i] = {names[i].data(), nullptr, 0, 1, 0, int64_t(1000 + i), uint32_t(i), 1000, 2000};
      dep_p[i] = &deps[i];
    }
    // This is a string literal, so cr must not be handed to anything that writes or frees its
    // strings.
    cr.user_name = const_cast<char *>("builder");
    cr.fs_predef_count = uint32_t(deps.size());
    cr.fs_predefs = dep_p.data();
  }
};

void BM_CrCompressRestore(benchmark::State &state) {
  BigRecord big;
  for (auto _ : state) {
    tbs_cr_compressed_t *c = nullptr;
    tbs_cr_to_compressed(&big.cr, &c);
    tbs_cr_t back;
    tbs_cr_compressed_to_cr(c, &back);
    // Both results are released inside the loop, so the measured time includes the two frees.
    tbs_cr_free_cr_xdr(&back);
    tbs_cr_free_compressed_stg(&c);
  }
}
BENCHMARK(BM_CrCompressRestore)->Name("Cr1000/compress_restore");

void BM_CrEncodeDecode(benchmark::State &state) {
  BigRecord big;
  // Allocated once, outside the timing. The 1,048,576 bytes allow about 1,048 for each of the 1000
  // dependencies.
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    XDR xdrs;
    xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_ENCODE);
    xdr_tbs_cr_t(&xdrs, &big.cr, 0);
    // Zeroed for each round, since by XDR convention a null pointer asks the decode to allocate.
    tbs_cr_t back{};
    xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_DECODE);
    xdr_tbs_cr_t(&xdrs, &back, 0);
    tbs_cr_free_cr_xdr(&back);
  }
}
BENCHMARK(BM_CrEncodeDecode)->Name("Cr1000/encode_decode");

}  // namespace

BENCHMARK_MAIN();
