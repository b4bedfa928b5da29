// The SID-based ACL check over 100 entries; filling an ACL of 100 and 10,000 entries with
// tbs_sid_acl_set_entry (each entry looked for before it is added); and the SID-based ACL's
// encode and decode through its handle filter, 100 and 10,000 entries, beside the same words
// written and read with the RPC library's primitives (xdr_bool, xdr_u_int, xdr_int, xdr_opaque)
// on memory streams.
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "ks/credutl.h"
#include "tbs/tbs_acl.h"

namespace {

constexpr int kEntries = 100;

credutl_sid_t unix_sid(int id) {
  credutl_sid_t sid;
  credutl_unix_uid_to_sid(id, &sid);
  return sid;
}

// n User entries; the client matches only the last one.
tbs_sid_acl_h_t make_acl(int n = kEntries) {
  tbs_sid_acl_h_t acl = nullptr;
  tbs_sid_acl_create(&acl);
  for (int i = 0; i < n; ++i) {
    tbs_sid_acl_id_t id = {TBS_ACL_ID_KIND_USER, nullptr, nullptr, unix_sid(1000 + i)};
    tbs_sid_acl_set_entry(acl, &id, 0x1u << (i % 16));
  }
  return acl;
}

void BM_CheckCreds(benchmark::State &state) {
  tbs_sid_acl_h_t acl = make_acl();
  credutl_sid_t user = unix_sid(1000 + kEntries - 1), group = unix_sid(50);
  credutl_sid_credentials_t creds;
  credutl_init_sid_credentials(&user, &group, 0, nullptr, &creds);
  const tbs_acl_permission_set_t requested = 0x1u << ((kEntries - 1) % 16);
  for (auto _ : state) {
    int granted = 0;
    tbs_sid_acl_check_permission_creds(acl, requested, &creds, nullptr, nullptr, &granted);
    benchmark::DoNotOptimize(granted);
  }
  tbs_sid_acl_free(&acl);
}
BENCHMARK(BM_CheckCreds)->Name("SidAclCheckCreds/100_entries");

// Entries per item: a fill that searches every entry before adding one grows with the count.
void BM_Fill(benchmark::State &state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    tbs_sid_acl_h_t acl = make_acl(n);
    benchmark::DoNotOptimize(acl);
    tbs_sid_acl_free(&acl);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Fill)->Name("SidAclFill")->Arg(100)->Arg(1000)->Arg(3000)->Arg(10000);

// The words of one entry as the primitives code them: kind, two null strings, the SID, perms.
bool plain_entry(XDR *xdrs, tbs_acl_cooked_ent_t *e) {
  int kind = e->id.kind, null_length = -1, length = e->id.sid.length, type = e->id.sid.type;
  u_int perms = e->perms;
  if (!xdr_int(xdrs, &kind) || !xdr_int(xdrs, &null_length) || !xdr_int(xdrs, &null_length) ||
      !xdr_int(xdrs, &length) || !xdr_int(xdrs, &type) ||
      !xdr_opaque(xdrs, reinterpret_cast<char *>(e->id.sid.id), u_int(length - 2)) ||
      !xdr_u_int(xdrs, &perms))
    return false;
  if (xdrs->x_op == XDR_DECODE) {
    e->id.kind = kind;
    e->id.sid.length = uint8_t(length);
    e->id.sid.type = uint8_t(type);
    e->perms = perms;
  }
  return true;
}

// Room for 10,000 entries of 36 bytes.
constexpr size_t kBuffer = 512 * 1024;

template <bool Plain>
void BM_Encode(benchmark::State &state) {
  tbs_sid_acl_h_t acl = make_acl(int(state.range(0)));
  std::vector<char> buffer(kBuffer);
  for (auto _ : state) {
    XDR xdrs;
    xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_ENCODE);
    if (Plain) {
      bool_t absent = FALSE;
      u_int count = acl->cooked->count;
      xdr_bool(&xdrs, &absent);
      xdr_u_int(&xdrs, &count);
      for (u_int i = 0; i < count; ++i) plain_entry(&xdrs, &acl->cooked->entries[i]);
    } else {
      xdr_tbs_sid_acl_h_t(&xdrs, &acl, 0);
    }
    benchmark::DoNotOptimize(xdr_getpos(&xdrs));
  }
  tbs_sid_acl_free(&acl);
}
BENCHMARK(BM_Encode<false>)->Name("SidAclEncode/filter")->Arg(100)->Arg(10000);
BENCHMARK(BM_Encode<true>)->Name("SidAclEncode/rpc_primitives")->Arg(100)->Arg(10000);

template <bool Plain>
void BM_Decode(benchmark::State &state) {
  const int n = int(state.range(0));
  tbs_sid_acl_h_t acl = make_acl(n);
  std::vector<char> buffer(kBuffer);
  XDR enc;
  xdrmem_create(&enc, buffer.data(), u_int(buffer.size()), XDR_ENCODE);
  xdr_tbs_sid_acl_h_t(&enc, &acl, 0);
  // The primitives decode into an array made once; the filter builds and frees a handle.
  std::vector<tbs_acl_cooked_ent_t> entries(n);
  for (auto _ : state) {
    XDR xdrs;
    xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_DECODE);
    if (Plain) {
      bool_t absent = FALSE;
      u_int count = 0;
      xdr_bool(&xdrs, &absent);
      xdr_u_int(&xdrs, &count);
      for (u_int i = 0; i < count && i < entries.size(); ++i) plain_entry(&xdrs, &entries[i]);
      benchmark::DoNotOptimize(entries.data());
    } else {
      tbs_sid_acl_h_t back = nullptr;
      xdr_tbs_sid_acl_h_t(&xdrs, &back, 0);
      benchmark::DoNotOptimize(back);
      tbs_sid_acl_free(&back);
    }
  }
  tbs_sid_acl_free(&acl);
}
BENCHMARK(BM_Decode<false>)->Name("SidAclDecode/filter")->Arg(100)->Arg(10000);
BENCHMARK(BM_Decode<true>)->Name("SidAclDecode/rpc_primitives")->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
