// The kernel services' XDR filters beside the same bytes through the RPC library's primitives
// on memory streams: SID credentials with 32 groups, string credentials, 64-bit values, a
// canonical path name, and a record encoded through the storage-area stream beside a memory
// stream of known size.
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ks/ks_xdr.h"

namespace {

// Times the XDR filters and plain RPC primitives on equal data. Apart from BM_Block, which only
// encodes, each pass encodes into a buffer and then opens a second stream over it to decode, so
// stream set-up is part of the timing. The sample made here feeds the SID and block cases. Each
// SID has length 30, counting two bytes for length and type and 28 of id; n goes into id[27], the
// last byte, so that user, group and the other groups all differ.
credutl_sid_credentials_t sample_sid_credentials() {
  credutl_sid_credentials_t c{};
  auto nt = [](int n) {
    credutl_sid_t s{};
    s.length = 2 + 8 + 4 * 5;
    s.type = CREDUTL_SID_TYPE_NT;
    s.id[0] = 1;
    s.id[1] = 5;
    s.id[7] = 5;
    s.id[s.length - 3] = uint8_t(n);
    return s;
  };
  c.usid = nt(1);
  c.gsid = nt(2);
  c.ngroups = CREDUTL_MAX_GROUPS;
  for (int i = 0; i < c.ngroups; ++i) c.groups[i] = nt(10 + i);
  return c;
}

// The SID's wire form through the RPC library's primitives alone.
bool_t plain_sid(XDR *xdrs, credutl_sid_t *sid) {
  // xdr_int works on a full int while the fields are single bytes, so the values pass through
  // locals. They go back to the SID only when decoding.
  int length = sid->length, type = sid->type;
  if (!xdr_int(xdrs, &length)) return FALSE;
  if (length == 0) return TRUE;
  if (!xdr_int(xdrs, &type)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    sid->length = uint8_t(length);
    sid->type = uint8_t(type);
  }
  // The length counts the length and type bytes too, so 30 leaves 28 bytes of id. That is a
  // multiple of four and needs no padding: the SID takes 4 + 4 + 28 = 36 bytes.
  return xdr_opaque(xdrs, reinterpret_cast<char *>(sid->id), u_int(length - 2));
}

bool_t plain_sid_credentials(XDR *xdrs, credutl_sid_credentials_t *c) {
  if (!plain_sid(xdrs, &c->usid) || !plain_sid(xdrs, &c->gsid) || !xdr_int(xdrs, &c->ngroups))
    return FALSE;
  // When decoding, the count was read just above, so it must come before the groups in the stream.
  // With 32 groups the whole takes 34 * 36 + 4 = 1228 bytes.
  for (int i = 0; i < c->ngroups; ++i)
    if (!plain_sid(xdrs, &c->groups[i])) return FALSE;
  return TRUE;
}

// The filter is a template argument, so each one gets its own instance of the loop.
template <bool_t (*Filter)(XDR *, credutl_sid_credentials_t *)>
void BM_SidCredentials(benchmark::State &state) {
  credutl_sid_credentials_t c = sample_sid_credentials(), back;
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    XDR xdrs;
    xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_ENCODE);
    Filter(&xdrs, &c);
    // The position after encoding is the encoded size. The decoder gets just that much, so a
    // filter that reads more than it wrote would fail.
    u_int n = xdr_getpos(&xdrs);
    xdrmem_create(&xdrs, buffer.data(), n, XDR_DECODE);
    benchmark::DoNotOptimize(Filter(&xdrs, &back));
  }
}
BENCHMARK(BM_SidCredentials<xdr_credutl_sid_credentials_t>)->Name("SidCredentials/filter");
BENCHMARK(BM_SidCredentials<plain_sid_credentials>)->Name("SidCredentials/rpc_primitives");

// String credentials of 8 groups: the filters (heap texts of stg_malloc) beside xdr_string.
void BM_StringCredentials(benchmark::State &state, bool plain) {
  std::vector<std::string> names = {"CORP\\pat", "CORP\\Domain Users"};
  for (int i = 0; i < 8; ++i) names.push_back("CORP\\group-" + std::to_string(i));
  credutl_string_credentials_t c{};
  // The credentials point into the strings of names, so names must not grow from here on: a
  // reallocation could move the texts.
  c.user = names[0].data();
  c.group = names[1].data();
  c.ngroups = 8;
  for (int i = 0; i < 8; ++i) c.groups[i] = names[size_t(i) + 2].data();
  std::vector<char> buffer(4096);
  auto filter = [plain](XDR *xdrs, credutl_string_credentials_t *s) -> bool_t {
    if (!plain) return xdr_credutl_string_credentials_t(xdrs, s);
    if (!xdr_string(xdrs, &s->user, 1023) || !xdr_string(xdrs, &s->group, 1023) ||
        !xdr_int(xdrs, &s->ngroups))
      return FALSE;
    for (int i = 0; i < s->ngroups; ++i)
      if (!xdr_string(xdrs, &s->groups[i], 1023)) return FALSE;
    return TRUE;
  };
  for (auto _ : state) {
    XDR xdrs;
    xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_ENCODE);
    filter(&xdrs, &c);
    u_int n = xdr_getpos(&xdrs);
    // Zeroed in each pass because xdr_string allocates only when it finds a null pointer;
    // otherwise it would write into the text freed in the pass before.
    credutl_string_credentials_t back{};
    xdrmem_create(&xdrs, buffer.data(), n, XDR_DECODE);
    benchmark::DoNotOptimize(filter(&xdrs, &back));
    xdrs.x_op = XDR_FREE;
    // xdr_string's texts come from malloc and go back with free, while the filter releases its own
    // through the XDR_FREE direction set above. Both releases are timed.
    if (plain) {
      free(back.user);
      free(back.group);
      for (int i = 0; i < back.ngroups; ++i) free(back.groups[i]);
    } else {
      xdr_credutl_string_credentials_t(&xdrs, &back);
    }
  }
}
BENCHMARK_CAPTURE(BM_StringCredentials, filter, false)->Name("StringCredentials/filter");
BENCHMARK_CAPTURE(BM_StringCredentials, rpc_primitives, true)
    ->Name("StringCredentials/rpc_primitives");

template <bool Plain>
void BM_Int64(benchmark::State &state) {
  // Exactly the room for 256 values of eight bytes.
  std::vector<char> buffer(8 * 256);
  for (auto _ : state) {
    XDR xdrs;
    xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_ENCODE);
    for (int64_t v = -128; v < 128; ++v) {
      // The shift moves the value into the high word: v = 1 gives 8589934592. The low word is zero
      // throughout, and half the values are negative.
      int64_t x = v << 33;
      if (Plain)
        xdr_int64_t(&xdrs, &x);
      else
        xdr_ks_int64_t(&xdrs, &x);
    }
    xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_DECODE);
    int64_t sum = 0;
    for (int i = 0; i < 256; ++i) {
      int64_t x;
      if (Plain)
        xdr_int64_t(&xdrs, &x);
      else
        xdr_ks_int64_t(&xdrs, &x);
      // The values from -128 to 127 add up to -128, so the sum comes to -128 * 2^33 =
      // -1099511627776.
      sum += x;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Int64<false>)->Name("Int64x256/filter");
BENCHMARK(BM_Int64<true>)->Name("Int64x256/rpc_primitives");

// A 120-byte path name with separators to change, beside xdr_bytes of the same bytes (which
// change nothing).
void BM_PathName(benchmark::State &state, bool plain) {
  // Each piece has 16 characters. Seven make 112, still under 120, so the loop stops at eight
  // pieces and 128 bytes.
  std::string path;
  while (path.size() < 120) path += "\\vobs\\src\\module";
  std::vector<char> buffer(512);
  char local[KS_CANON_PNAME_SIZE];
  for (auto _ : state) {
    XDR xdrs;
    xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_ENCODE);
    char *text = path.data();
    u_int len = u_int(path.size());
    if (plain)
      xdr_bytes(&xdrs, &text, &len, 1023);
    else
      xdr_ks_canon_pname_p_t(&xdrs, &text);
    xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_DECODE);
    // Decoding starts from a pointer to the local buffer, so xdr_bytes fills that and allocates
    // nothing.
    char *back = local;
    if (plain)
      xdr_bytes(&xdrs, &back, &len, 1023);
    else
      xdr_ks_canon_pname_p_t(&xdrs, &back);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK_CAPTURE(BM_PathName, filter, false)->Name("PathName/filter");
BENCHMARK_CAPTURE(BM_PathName, rpc_primitives, true)->Name("PathName/rpc_primitives");

// A self-contained block of 16 SID credentials: the storage-area stream grows from 64 bytes;
// the memory stream is given the right size at once.
void BM_Block(benchmark::State &state, bool storage) {
  credutl_sid_credentials_t c = sample_sid_credentials();
  // Made in both cases but used only by the memory stream. In plain_sid's form the 16 records take
  // 16 * 1228 = 19648 of its 65536 bytes.
  std::vector<char> buffer(16 * 4096);
  for (auto _ : state) {
    XDR xdrs;
    if (storage)
      xdrstg_create(&xdrs, 64, XDR_ENCODE);
    else
      xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_ENCODE);
    for (int i = 0; i < 16; ++i) xdr_credutl_sid_credentials_t(&xdrs, &c);
    benchmark::DoNotOptimize(xdr_getpos(&xdrs));
    // Each pass creates its own stream, so the storage area must be released here, inside the
    // timing. For a memory stream this does nothing, as the buffer belongs to the vector.
    xdr_destroy(&xdrs);
  }
}
BENCHMARK_CAPTURE(BM_Block, storage_area_stream, true)->Name("Block16/storage_area_stream");
BENCHMARK_CAPTURE(BM_Block, memory_stream, false)->Name("Block16/memory_stream");

}  // namespace

BENCHMARK_MAIN();
