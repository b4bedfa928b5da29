// A batch of 32 version dbids (procedure 34) and an object's name (16) through their stubs
// beside bare clnt_calls of the same records on the same stand-in database server; the
// credential-mapping wrapper of 479 beside its _remote stub; and the batch reply's decode
// beside reading the same words with xdr_int/xdr_u_int.  The operation log's append (230, a
// 64-byte payload) and a read of 128 entries (231) beside bare clnt_calls whose filters are
// the RPC library's primitives, and the permission check's wrapper (371) beside its _remote
// stub, on scripted answers.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_root.h"
#include "credmap/credmap_map.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/credutl.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/vobdb.h"

namespace {

constexpr int kBatch = 32;

struct Setup {
  testbed::Brokd broker;
  testbed::Vobdb db;
  testbed::Credmap credmap;
  db_db_h_t handle = nullptr;
  db_dbid_t branch = 0;
};

Setup &setup() {
  static Setup *s = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/etc");
    std::filesystem::create_directories(root + "/drive_c/qlhost/var/config");
    std::ofstream(root + "/etc/hosts") << "127.0.1.1 hostA\n";
    auto *p = new Setup;
    if (!p->broker.start("127.0.1.1") || !testbed::publish_brokd(root, p->broker.port()) ||
        !p->db.start("127.0.1.1"))
      abort();
    p->db.register_with(p->broker);
    // The caller's account on hostA, for the mapping wrapper: user 5000, group 6000.
    if (!p->credmap.start("127.0.1.1")) abort();
    p->credmap.register_with(p->broker);
    credutl_sid_credentials_t own{};
    credutl_string_credentials_t names{};
    if (credutl_get_sid_credentials(&own) != 0 ||
        credutl_sid_credentials_to_string_credentials(&own, &names) != 0)
      abort();
    credutl_sid_t usid{}, gsid{};
    credutl_str_to_sid("UNIX:UID-5000", &usid);
    credutl_str_to_sid("UNIX:GID-6000", &gsid);
    p->credmap.add_user({names.user, 5000, usid, names.group, 6000, gsid, "", "", {}});
    p->credmap.add_group({names.group, 6000, gsid});
    credutl_free_string_credentials(&names);
    {
      auto g = p->db.lock();
      vobdb::Fixture f(p->db.model().add_vob("/vobs/a"));
      // Exactly one batch: the scan ends with it, so no cursor stays open.
      p->branch = f.element("e", kBatch).main;
    }
    if (db_open_db("hostA", "/vobs/a", 1, 8, &p->handle) != 0) abort();
    return p;
  }();
  return *s;
}

void BM_BatchThroughStub(benchmark::State &state) {
  Setup &s = setup();
  db_dbid_t buffer[kBatch];
  int64_t n = 0;
  for (auto _ : state) {
    db_rcursor_h_t cursor = 0;
    int32_t count = 0;
    if (db_branch_next_vers(s.handle, s.branch, &cursor, kBatch, buffer, &count) != 0 ||
        count != kBatch) {
      state.SkipWithError("batch failed");
      break;
    }
    benchmark::DoNotOptimize(buffer);
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BatchThroughStub);

void BM_BatchBareCall(benchmark::State &state) {
  Setup &s = setup();
  CLIENT *client = s.handle->server->client;
  const timeval tv = {60, 0};
  db_dbid_t buffer[kBatch];
  int64_t n = 0;
  for (auto _ : state) {
    db_rcursor_h_t cursor = 0;
    db_branch_next_vers_V3_over over{};
    over.handle = s.handle;
    over.branch = s.branch;
    over.cursor = &cursor;
    over.maximum = kBatch;
    db_branch_next_vers_V3_back back{};
    if (clnt_call(client, 34, reinterpret_cast<xdrproc_t>(xdr_db_branch_next_vers_V3_over),
                  reinterpret_cast<caddr_t>(&over),
                  reinterpret_cast<xdrproc_t>(xdr_db_branch_next_vers_V3_back),
                  reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
        back.vers.vers_len != kBatch) {
      state.SkipWithError("call failed");
      break;
    }
    memcpy(buffer, back.vers.vers_val, sizeof buffer);
    benchmark::DoNotOptimize(buffer);
    clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_branch_next_vers_V3_back),
                 reinterpret_cast<caddr_t>(&back));
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BatchBareCall);

// An object's name (procedure 16) through the stub, copied into the caller's buffer, beside a
// bare clnt_call of the same records.
void BM_NameThroughStub(benchmark::State &state) {
  Setup &s = setup();
  char name[64];
  int64_t n = 0;
  for (auto _ : state) {
    if (db_obj_get_name(s.handle, s.branch, sizeof name, name) != 0) {
      state.SkipWithError("name failed");
      break;
    }
    benchmark::DoNotOptimize(name);
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_NameThroughStub);

void BM_NameBareCall(benchmark::State &state) {
  Setup &s = setup();
  CLIENT *client = s.handle->server->client;
  const timeval tv = {60, 0};
  char name[64];
  int64_t n = 0;
  for (auto _ : state) {
    db_obj_get_name_V3_over over{};
    over.handle = s.handle;
    over.dbid = s.branch;
    over.size = sizeof name;
    db_obj_get_name_V3_back back{};
    if (clnt_call(client, 16, reinterpret_cast<xdrproc_t>(xdr_db_obj_get_name_V3_over),
                  reinterpret_cast<caddr_t>(&over),
                  reinterpret_cast<xdrproc_t>(xdr_db_obj_get_name_V3_back),
                  reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
        back.name == nullptr) {
      state.SkipWithError("call failed");
      break;
    }
    strncpy(name, back.name, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    benchmark::DoNotOptimize(name);
    clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_obj_get_name_V3_back),
                 reinterpret_cast<caddr_t>(&back));
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_NameBareCall);

// A name resolved with the caller's credentials: the wrapper (mapping for this host, whose
// answer the mapper keeps) beside its _remote stub with credentials already mapped.
void BM_ResolveNameCredWrapper(benchmark::State &state) {
  Setup &s = setup();
  credutl_sid_credentials_t own{};
  if (credutl_get_sid_credentials(&own) != 0) {
    state.SkipWithError("no credentials");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    db_dbid_t dbid = 0;
    if (db_obj_resolve_name_cred(s.handle, vobdb::kMtypeBranch, "main", &own, 0x2000, &dbid) !=
        0) {
      state.SkipWithError("resolve failed");
      break;
    }
    benchmark::DoNotOptimize(dbid);
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_ResolveNameCredWrapper);

void BM_ResolveNameCredRemote(benchmark::State &state) {
  Setup &s = setup();
  credutl_sid_credentials_t own{};
  if (credutl_get_sid_credentials(&own) != 0) {
    state.SkipWithError("no credentials");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    db_dbid_t dbid = 0;
    if (db_obj_resolve_name_cred_remote(s.handle, vobdb::kMtypeBranch, "main", &own, 0x2000,
                                        &dbid) != 0) {
      state.SkipWithError("resolve failed");
      break;
    }
    benchmark::DoNotOptimize(dbid);
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_ResolveNameCredRemote);

// The reply's words: count, status, cursor, maximum, 32 dbids.
std::vector<char> reply_bytes() {
  std::vector<uint32_t> words = {1, kBatch, 0, 1, 0, kBatch, kBatch};
  for (int i = 0; i < kBatch; ++i) words.push_back(1000 + i);
  std::vector<char> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) {
    const uint32_t w = htonl(words[i]);
    memcpy(&bytes[i * 4], &w, 4);
  }
  return bytes;
}

void BM_DecodeBatchReply(benchmark::State &state) {
  std::vector<char> bytes = reply_bytes();
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    db_branch_next_vers_V3_back back{};
    if (!xdr_db_branch_next_vers_V3_back(&x, &back)) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(back.vers.vers_val);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_db_branch_next_vers_V3_back),
             reinterpret_cast<char *>(&back));
  }
}
BENCHMARK(BM_DecodeBatchReply);

// The same words with the RPC library's primitives into a fixed record.
void BM_DecodeWordsBaseline(benchmark::State &state) {
  std::vector<char> bytes = reply_bytes();
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    int present = 0, count = 0, status = 0, cpresent = 0, maximum = 0;
    u_int cursor = 0, len = 0;
    u_int dbids[kBatch];
    bool ok = xdr_int(&x, &present) && xdr_int(&x, &count) && xdr_int(&x, &status) &&
              xdr_int(&x, &cpresent) && xdr_u_int(&x, &cursor) && xdr_int(&x, &maximum) &&
              xdr_u_int(&x, &len) && len <= u_int(kBatch);
    for (u_int i = 0; ok && i < len; ++i) ok = xdr_u_int(&x, &dbids[i]);
    if (!ok) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(dbids);
  }
}
BENCHMARK(BM_DecodeWordsBaseline);

// --- The operation log and the permission check, on scripted answers ---

constexpr int kEntries = 128;
constexpr uint32_t kPayload = 64;

void put(std::vector<char> &bytes, uint32_t word) {
  const uint32_t w = htonl(word);
  const char *p = reinterpret_cast<const char *>(&w);
  bytes.insert(bytes.end(), p, p + 4);
}

// One entry's words: replica, id, time, no record, one event, the payload, time, order.
void put_entry(std::vector<char> &bytes, uint32_t i) {
  for (uint32_t w : {0x24u, i + 1, 0x5F000000u, 0u, 1u, 1u, 0x99u + i, kPayload, kPayload})
    put(bytes, w);
  bytes.insert(bytes.end(), kPayload, 'p');
  put(bytes, 0x5F000010u);
  put(bytes, i + 1);
}

void script_oplog(Setup &s) {
  s.db.script_raw(230, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x10});
  std::vector<char> reply;
  for (uint32_t w : {1u, uint32_t(kEntries), 0u, uint32_t(kEntries), uint32_t(kEntries)})
    put(reply, w);
  for (int i = 0; i < kEntries; ++i) put_entry(reply, uint32_t(i));
  s.db.script_raw(231, testbed::Bytes(reply.begin(), reply.end()));
}

db_oplog_entry_t sample_entry(char *payload, db_dbid_t *event) {
  memset(payload, 'p', kPayload);
  db_oplog_entry_t e{};
  e.replica_dbid = 0x24;
  e.op_time = 0x5F000000;
  e.event_count = 1;
  e.events.events_len = 1;
  e.events.events_val = event;
  e.payload_len = kPayload;
  e.payload.payload_len = kPayload;
  e.payload.payload_val = payload;
  e.create_time = 0x5F000010;
  return e;
}

void BM_OplogAppendThroughStub(benchmark::State &state) {
  Setup &s = setup();
  script_oplog(s);
  char payload[kPayload];
  db_dbid_t event = 0x99;
  const db_oplog_entry_t entry = sample_entry(payload, &event);
  int64_t n = 0;
  for (auto _ : state) {
    uint32_t order = 0;
    if (db_oplog_append_entry(s.handle, &entry, &order) != 0 || order != 0x10) {
      state.SkipWithError("append failed");
      break;
    }
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_OplogAppendThroughStub);

// The entry with the RPC library's primitives, field by field.
bool_t bare_entry(XDR *x, db_oplog_entry_t *e) {
  return xdr_u_int(x, &e->replica_dbid) && xdr_u_int(x, &e->oplog_id) &&
         xdr_int(x, &e->op_time) && xdr_u_int(x, &e->cr_dbid) && xdr_int(x, &e->event_count) &&
         xdr_array(x, reinterpret_cast<char **>(&e->events.events_val), &e->events.events_len,
                   1, sizeof(db_dbid_t), reinterpret_cast<xdrproc_t>(xdr_u_int)) &&
         xdr_u_int(x, &e->payload_len) &&
         xdr_bytes(x, &e->payload.payload_val, &e->payload.payload_len, ~0u) &&
         xdr_int(x, &e->create_time) && xdr_u_int(x, &e->oplog_order);
}

struct BareAppend {
  db_db_h_t handle;
  db_oplog_entry_t *entry;
};
bool_t bare_append_over(XDR *x, BareAppend *r) {
  int reserved = 0, handle = r->handle->handle, present = 1;
  return xdr_int(x, &reserved) && xdr_int(x, &handle) && xdr_int(x, &present) &&
         bare_entry(x, r->entry);
}
struct BareOrder {
  int status;
  int present;
  u_int order;
};
bool_t bare_order_back(XDR *x, BareOrder *r) {
  return xdr_int(x, &r->status) && xdr_int(x, &r->present) && xdr_u_int(x, &r->order);
}

void BM_OplogAppendBareCall(benchmark::State &state) {
  Setup &s = setup();
  script_oplog(s);
  CLIENT *client = s.handle->server->client;
  const timeval tv = {60, 0};
  char payload[kPayload];
  db_dbid_t event = 0x99;
  db_oplog_entry_t entry = sample_entry(payload, &event);
  int64_t n = 0;
  for (auto _ : state) {
    BareAppend over{s.handle, &entry};
    BareOrder back{};
    if (clnt_call(client, 230, reinterpret_cast<xdrproc_t>(bare_append_over),
                  reinterpret_cast<caddr_t>(&over), reinterpret_cast<xdrproc_t>(bare_order_back),
                  reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
        back.order != 0x10) {
      state.SkipWithError("call failed");
      break;
    }
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_OplogAppendBareCall);

void BM_OplogNextThroughStub(benchmark::State &state) {
  Setup &s = setup();
  script_oplog(s);
  std::vector<db_oplog_entry_t> buffer(kEntries);
  int64_t n = 0;
  for (auto _ : state) {
    int32_t count = 0;
    if (db_oplog_next_entries(s.handle, 0, 0, kEntries, buffer.data(), &count) != 0 ||
        count != kEntries) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
    db_oplog_free_entries(s.handle, buffer.data(), count);
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_OplogNextThroughStub);

struct BareNextOver {
  db_db_h_t handle;
};
bool_t bare_next_over(XDR *x, BareNextOver *r) {
  int reserved = 0, handle = r->handle->handle, backward = 0, maximum = kEntries;
  u_int after = 0;
  return xdr_int(x, &reserved) && xdr_int(x, &handle) && xdr_int(x, &backward) &&
         xdr_u_int(x, &after) && xdr_int(x, &maximum);
}
struct BareEntries {
  int present;
  int count;
  int status;
  int maximum;
  u_int n;
  db_oplog_entry_t *entries;
};
bool_t bare_entries_back(XDR *x, BareEntries *r) {
  return xdr_int(x, &r->present) && xdr_int(x, &r->count) && xdr_int(x, &r->status) &&
         xdr_int(x, &r->maximum) &&
         xdr_array(x, reinterpret_cast<char **>(&r->entries), &r->n, kEntries,
                   sizeof(db_oplog_entry_t), reinterpret_cast<xdrproc_t>(bare_entry));
}

void BM_OplogNextBareCall(benchmark::State &state) {
  Setup &s = setup();
  script_oplog(s);
  CLIENT *client = s.handle->server->client;
  const timeval tv = {60, 0};
  std::vector<db_oplog_entry_t> buffer(kEntries);
  int64_t n = 0;
  for (auto _ : state) {
    BareNextOver over{s.handle};
    BareEntries back{};
    if (clnt_call(client, 231, reinterpret_cast<xdrproc_t>(bare_next_over),
                  reinterpret_cast<caddr_t>(&over), reinterpret_cast<xdrproc_t>(bare_entries_back),
                  reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
        back.n != u_int(kEntries)) {
      state.SkipWithError("call failed");
      break;
    }
    memcpy(buffer.data(), back.entries, kEntries * sizeof(db_oplog_entry_t));
    benchmark::DoNotOptimize(buffer.data());
    clnt_freeres(client, reinterpret_cast<xdrproc_t>(bare_entries_back),
                 reinterpret_cast<caddr_t>(&back));
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_OplogNextBareCall);

// The permission check: the wrapper maps the caller's credentials (answered from the mapper's
// tables after the first call) beside the _remote stub with credentials mapped once.
void BM_CheckPermissionWrapper(benchmark::State &state) {
  Setup &s = setup();
  s.db.script_raw(371, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1});
  credutl_sid_credentials_t own{};
  if (credutl_get_sid_credentials(&own) != 0) {
    state.SkipWithError("no credentials");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    tbs_boolean_t permitted = 0;
    if (db_obj_check_permission(s.handle, 1, 129, &own, 0x4000, &permitted) != 0 ||
        permitted != 1) {
      state.SkipWithError("check failed");
      break;
    }
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_CheckPermissionWrapper);

void BM_CheckPermissionRemote(benchmark::State &state) {
  Setup &s = setup();
  s.db.script_raw(371, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1});
  credutl_sid_credentials_t own{};
  credutl_sid_credentials_t remote{};
  if (credutl_get_sid_credentials(&own) != 0 ||
      credmap_local_to_remote_sid(&own, "hostA", &remote) != 0) {
    state.SkipWithError("no credentials");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    tbs_boolean_t permitted = 0;
    if (db_obj_check_permission_remote(s.handle, 1, 129, &remote, 0x4000, &permitted) != 0 ||
        permitted != 1) {
      state.SkipWithError("check failed");
      break;
    }
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_CheckPermissionRemote);

}  // namespace

BENCHMARK_MAIN();
