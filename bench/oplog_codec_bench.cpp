// The operation-log payload codec: encode and decode (with their frees) of a checkin and an
// mkelem payload, beside the RPC library's primitives writing and reading the same words on a
// memory stream.  The primitives' side has a buffer of its own per run (as the codec hands back
// bytes that the caller keeps) in the "_owned" pairs, and one reused buffer in the others.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "vob/session/oplog_xdr.h"

namespace {

// Filling every byte alike makes oids with different fills distinct: fill 1 gives a time_low of
// 0x01010101, fill 2 gives 0x02020202.
tbs_oid_t some_oid(uint8_t fill) {
  tbs_oid_t oid;
  memset(&oid, fill, sizeof oid);
  return oid;
}

// A sid length of 14 makes plain_sid write 12 id bytes. With that, one status takes 100 bytes on
// the stream: 16 for the first four words, 20 for each sid, 8 for the size, 4 for ino and 32 for
// the four times.
tbs_fstat_db_t some_fstat() {
  tbs_fstat_db_t s{};
  s.type = 1;
  s.mode = 0644;
  s.nlink = 1;
  s.usid.length = 14;
  s.usid.type = 1;
  s.gsid.length = 14;
  s.gsid.type = 2;
  s.size = 123456789;
  s.ino = 42;
  s.mtime = {1700000000, 5};
  return s;
}

// Encodes to 140 bytes through the primitives: 4 for op, 16 for each of the two oids, 4 for the
// version number and 100 for the status.
vob_oplog_data_t checkin() {
  vob_oplog_data_t d{};
  d.op = 172;
  d.u.checkin = {some_oid(1), 7, some_fstat(), some_oid(2)};
  return d;
}

// A writable array, since name_p is a plain char pointer; static storage keeps it valid in every
// payload that mkelem() returns by value.
char kName[] = "element.c";

// Encodes to 448 bytes through the primitives: op 4, seven oids 112, three statuses 300, the name
// 16 (a length word and 9 characters padded to 12), one time 8 and two ints 8.
vob_oplog_data_t mkelem() {
  vob_oplog_data_t d{};
  d.op = 214;
  auto &r = d.u.mkelem;
  r.elem_oid = some_oid(1);
  r.elem_fstat = some_fstat();
  r.eltype_oid = some_oid(2);
  r.name_p = kName;
  r.nsdir_ver_oid = some_oid(3);
  r.nsdir_rolemap_oid = some_oid(4);
  r.nsdir_ver_fstat_mtime = {1700000000, 9};
  r.main_branch_oid = some_oid(5);
  r.main_branch_fstat = some_fstat();
  r.main_zero_ver_oid = some_oid(6);
  r.main_zero_ver_fstat = some_fstat();
  r.set_master = 1;
  r.rolemap_oid = some_oid(7);
  r.preserve_mode = 2;
  return d;
}

// --- The same words through the primitives ---

bool plain_oid(XDR *x, tbs_oid_t *o) {
  // Packs the 16 bytes into four words, with time_mid in the low half of the second: time_mid
  // 0x1234 and time_hi_and_version 0x5678 give 0x56781234. When decoding, these starting values
  // are simply overwritten by the loop below.
  u_int w[4] = {o->time_low, u_int(o->time_hi_and_version) << 16 | o->time_mid,
                u_int(o->clock_seq_hi_and_reserved) << 24 | u_int(o->clock_seq_low) << 16 |
                    u_int(o->node[0]) << 8 | o->node[1],
                u_int(o->node[2]) << 24 | u_int(o->node[3]) << 16 | u_int(o->node[4]) << 8 |
                    o->node[5]};
  for (u_int &v : w)
    if (!xdr_u_int(x, &v)) return false;
  if (x->x_op == XDR_DECODE) {
    o->time_low = w[0];
    o->time_mid = uint16_t(w[1]);
    o->time_hi_and_version = uint16_t(w[1] >> 16);
    o->clock_seq_hi_and_reserved = uint8_t(w[2] >> 24);
    o->clock_seq_low = uint8_t(w[2] >> 16);
    o->node[0] = uint8_t(w[2] >> 8);
    o->node[1] = uint8_t(w[2]);
    // The shift runs 24, 16, 8, 0, so node[2] comes from the top byte and node[5] from the lowest,
    // the reverse of the packing above.
    for (int i = 0; i < 4; ++i) o->node[2 + i] = uint8_t(w[3] >> (24 - 8 * i));
  }
  return true;
}

// Length and type each travel as a full XDR word, hence the int copies. The length must be read
// before the id, as it sets the id's byte count: 14 means 12 bytes, already a multiple of four, so
// no padding follows. It must be at least 2.
bool plain_sid(XDR *x, credutl_sid_t *s) {
  int length = s->length, type = s->type;
  if (!xdr_int(x, &length) || !xdr_int(x, &type)) return false;
  s->length = uint8_t(length);
  s->type = uint8_t(type);
  return xdr_opaque(x, reinterpret_cast<char *>(s->id), u_int(length - 2));
}

bool plain_timeval(XDR *x, tbs_timeval_t *t) {
  return xdr_int(x, &t->tv_sec) && xdr_int(x, &t->tv_usec);
}

bool plain_fstat(XDR *x, tbs_fstat_db_t *s) {
  // The 64-bit size travels as two words, low first; 123456789 gives low 123456789 and high 0.
  u_int low = u_int(uint64_t(s->size));
  int high = int(s->size >> 32);
  bool ok = xdr_u_int(x, &s->type) && xdr_u_int(x, &s->mode) && xdr_u_int(x, &s->nlink) &&
            xdr_u_int(x, &s->spare) && plain_sid(x, &s->usid) && plain_sid(x, &s->gsid) &&
            xdr_u_int(x, &low) && xdr_int(x, &high) && xdr_u_int(x, &s->ino) &&
            plain_timeval(x, &s->xtime) && plain_timeval(x, &s->atime) &&
            plain_timeval(x, &s->mtime) && plain_timeval(x, &s->ctime);
  // Joins the halves after a decode. When encoding, low and high are unchanged, so this puts back
  // the same size.
  s->size = int64_t(uint64_t(uint32_t(high)) << 32 | low);
  return ok;
}

// One routine serves both directions, as each primitive follows the stream's x_op. The op goes
// first because it picks the union arm when decoding. Any op but 172 is taken as mkelem, so only
// these two payloads may be passed. The field order must match the codec's, since BM_DecodePlain
// reads bytes the codec wrote.
bool plain_payload(XDR *x, vob_oplog_data_t *d) {
  if (!xdr_int(x, &d->op)) return false;
  if (d->op == 172) {
    auto &r = d->u.checkin;
    return plain_oid(x, &r.ver_oid) && xdr_u_int(x, &r.ver_num) &&
           plain_fstat(x, &r.ver_fstat) && plain_oid(x, &r.ckout_ver_oid);
  }
  auto &r = d->u.mkelem;
  // When decoding, xdr_string allocates the name only if name_p is null, so the caller must clear
  // the payload first and free the name later. The limit ~0u accepts any length.
  return plain_oid(x, &r.elem_oid) && plain_fstat(x, &r.elem_fstat) &&
         plain_oid(x, &r.eltype_oid) && xdr_string(x, &r.name_p, ~0u) &&
         plain_oid(x, &r.nsdir_ver_oid) && plain_oid(x, &r.nsdir_rolemap_oid) &&
         plain_timeval(x, &r.nsdir_ver_fstat_mtime) && plain_oid(x, &r.main_branch_oid) &&
         plain_fstat(x, &r.main_branch_fstat) && plain_oid(x, &r.main_zero_ver_oid) &&
         plain_fstat(x, &r.main_zero_ver_fstat) && xdr_int(x, &r.set_master) &&
         plain_oid(x, &r.rolemap_oid) && xdr_int(x, &r.preserve_mode);
}

using Make = vob_oplog_data_t (*)();

void BM_EncodeCodec(benchmark::State &state, Make make) {
  const vob_oplog_data_t d = make();
  for (auto _ : state) {
    char *bytes;
    size_t length;
    XDR *stream;
    if (oplog_encode_data(&d, &bytes, &length, &stream) != 0) state.SkipWithError("encode");
    // Using the last byte written keeps the compiler from dropping the encoding as unused.
    benchmark::DoNotOptimize(bytes[length - 1]);
    oplog_encode_free(&stream);
  }
}

// Owned allocates and frees a buffer in every iteration; otherwise one buffer made before the loop
// serves them all. The 1024 bytes must hold the largest payload, here the 448 of mkelem.
template <bool Owned>
void BM_EncodePlain(benchmark::State &state, Make make) {
  vob_oplog_data_t d = make();
  std::vector<char> reused(1024);
  for (auto _ : state) {
    char *buffer = Owned ? static_cast<char *>(malloc(1024)) : reused.data();
    XDR x;
    xdrmem_create(&x, buffer, 1024, XDR_ENCODE);
    if (!plain_payload(&x, &d)) state.SkipWithError("encode");
    // The position equals the number of bytes written, so the last one sits just before it: index
    // 139 for checkin.
    benchmark::DoNotOptimize(buffer[xdr_getpos(&x) - 1]);
    if (Owned) free(buffer);
  }
}
// Plain function names for the two instantiations, so that the registrations below need no
// template arguments.
void BM_EncodePlainOwned(benchmark::State &state, Make make) { BM_EncodePlain<true>(state, make); }
void BM_EncodePlainReused(benchmark::State &state, Make make) {
  BM_EncodePlain<false>(state, make);
}

// Both decode benchmarks take their input from here, so they read identical bytes. The copy is
// made before the stream is freed.
std::vector<char> encoded(Make make) {
  const vob_oplog_data_t d = make();
  char *bytes;
  size_t length;
  XDR *stream;
  oplog_encode_data(&d, &bytes, &length, &stream);
  std::vector<char> out(bytes, bytes + length);
  oplog_encode_free(&stream);
  return out;
}

void BM_DecodeCodec(benchmark::State &state, Make make) {
  const std::vector<char> bytes = encoded(make);
  vob_oplog_data_t d;
  for (auto _ : state) {
    vob_oplog_data_t *out;
    if (oplog_decode_data(bytes.data(), bytes.size(), &d, &out) != 0) state.SkipWithError("decode");
    benchmark::DoNotOptimize(out->op);
    oplog_decode_free(&out);
  }
}

void BM_DecodePlain(benchmark::State &state, Make make) {
  std::vector<char> bytes = encoded(make);
  vob_oplog_data_t d;
  for (auto _ : state) {
    // Clearing is needed on every run, not just the first: a name_p left from the previous mkelem
    // run would point to freed memory, and xdr_string would write there instead of allocating.
    memset(static_cast<void *>(&d), 0, sizeof d);
    XDR x;
    xdrmem_create(&x, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    if (!plain_payload(&x, &d)) state.SkipWithError("decode");
    benchmark::DoNotOptimize(d.op);
    // Only the mkelem arm holds an allocated string; in a checkin the same union bytes are no
    // pointer to free.
    if (d.op == 214) free(d.u.mkelem.name_p);
  }
}

// Names read direction/payload/side, so a filter such as Encode/checkin selects the codec and both
// of its baselines together.
BENCHMARK_CAPTURE(BM_EncodeCodec, checkin, checkin)->Name("Encode/checkin/codec");
BENCHMARK_CAPTURE(BM_EncodePlainOwned, checkin, checkin)->Name("Encode/checkin/rpc_primitives_owned");
BENCHMARK_CAPTURE(BM_EncodePlainReused, checkin, checkin)->Name("Encode/checkin/rpc_primitives");
BENCHMARK_CAPTURE(BM_EncodeCodec, mkelem, mkelem)->Name("Encode/mkelem/codec");
BENCHMARK_CAPTURE(BM_EncodePlainOwned, mkelem, mkelem)->Name("Encode/mkelem/rpc_primitives_owned");
BENCHMARK_CAPTURE(BM_EncodePlainReused, mkelem, mkelem)->Name("Encode/mkelem/rpc_primitives");
BENCHMARK_CAPTURE(BM_DecodeCodec, checkin, checkin)->Name("Decode/checkin/codec");
BENCHMARK_CAPTURE(BM_DecodePlain, checkin, checkin)->Name("Decode/checkin/rpc_primitives");
BENCHMARK_CAPTURE(BM_DecodeCodec, mkelem, mkelem)->Name("Decode/mkelem/codec");
BENCHMARK_CAPTURE(BM_DecodePlain, mkelem, mkelem)->Name("Decode/mkelem/rpc_primitives");

}  // namespace

BENCHMARK_MAIN();
