// A batch of 32 version dbids (procedure 34), an object's name (16), a batch of 128 pairs
// (445) and a handed-over timeline of 1000 entries (431) through their stubs beside bare
// clnt_calls of the same records on the same stand-in database server; the
// credential-mapping wrapper of 479 beside its _remote stub; and the batch reply's decode
// beside reading the same words with xdr_int/xdr_u_int.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_root.h"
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

// --- Lists of the project model: 128 activities with their counts (445) as a batch of
// pairs copied into the caller's buffer, and a timeline of 1000 entries (431) handed over and
// given back with its free routine; each beside a bare clnt_call and xdr_free of the same
// records written with the RPC library's own primitives, on the same stand-in. ---

constexpr uint32_t kPairs = 128;
constexpr uint32_t kEntries = 1000;

std::vector<uint8_t> words_to_bytes(const std::vector<uint32_t> &words) {
  std::vector<uint8_t> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) {
    const uint32_t w = htonl(words[i]);
    memcpy(&bytes[i * 4], &w, 4);
  }
  return bytes;
}

void script_lists(Setup &s) {
  static bool done = false;
  if (done) return;
  done = true;
  // count, status, cursor 0, maximum, the pairs.
  std::vector<uint32_t> pairs = {1, kPairs, 0, 1, 0, kPairs, kPairs};
  for (uint32_t i = 0; i < kPairs; ++i) {
    pairs.push_back(0x1000 + i);
    pairs.push_back(i);
  }
  s.db.script_raw(445, words_to_bytes(pairs));
  // status, the count, the entries in their cell.
  std::vector<uint32_t> timeline = {0, 1, kEntries, 1, kEntries};
  for (uint32_t i = 0; i < kEntries; ++i) {
    timeline.push_back(0x5F000000 + i);
    timeline.push_back(3);
    timeline.push_back(0x2000 + i);
  }
  s.db.script_raw(431, words_to_bytes(timeline));
}

// The records as the RPC library's primitives see them.
struct PlainPair {
  u_int activity;
  u_int count;
};
// The timeline entry in the memory form of vob_timeline_t: its time a time_t, one int on the
// wire.
struct PlainEntry {
  time_t time;
  int kind;
  u_int object;
};
struct PlainOver {
  int reserved;
  int handle;
  u_int object;
  u_int *cursor;  // 445 only
  int maximum;    // 445 only
};
struct PlainPairs {
  int *count;
  int status;
  u_int *cursor;
  int maximum;
  u_int len;
  PlainPair *val;
};
struct PlainArray {
  u_int len;
  PlainEntry *val;
};
struct PlainTimeline {
  int status;
  u_int *count;
  PlainArray *entries;
};

bool_t plain_pair(XDR *x, PlainPair *p) { return xdr_u_int(x, &p->activity) && xdr_u_int(x, &p->count); }
bool_t plain_entry(XDR *x, PlainEntry *e) {
  int time = int(e->time);
  if (!xdr_int(x, &time)) return FALSE;
  e->time = time;
  return xdr_int(x, &e->kind) && xdr_u_int(x, &e->object);
}
bool_t plain_array(XDR *x, PlainArray *a) {
  return xdr_array(x, reinterpret_cast<char **>(&a->val), &a->len, ~0u, sizeof(PlainEntry),
                   reinterpret_cast<xdrproc_t>(plain_entry));
}
bool_t plain_over_445(XDR *x, PlainOver *o) {
  return xdr_int(x, &o->reserved) && xdr_int(x, &o->handle) && xdr_u_int(x, &o->object) &&
         xdr_pointer(x, reinterpret_cast<char **>(&o->cursor), sizeof(u_int),
                     reinterpret_cast<xdrproc_t>(xdr_u_int)) &&
         xdr_int(x, &o->maximum);
}
bool_t plain_over_431(XDR *x, PlainOver *o) {
  return xdr_int(x, &o->reserved) && xdr_int(x, &o->handle) && xdr_u_int(x, &o->object);
}
bool_t plain_pairs(XDR *x, PlainPairs *b) {
  return xdr_pointer(x, reinterpret_cast<char **>(&b->count), sizeof(int),
                     reinterpret_cast<xdrproc_t>(xdr_int)) &&
         xdr_int(x, &b->status) &&
         xdr_pointer(x, reinterpret_cast<char **>(&b->cursor), sizeof(u_int),
                     reinterpret_cast<xdrproc_t>(xdr_u_int)) &&
         xdr_int(x, &b->maximum) &&
         xdr_array(x, reinterpret_cast<char **>(&b->val), &b->len, u_int(b->maximum),
                   sizeof(PlainPair), reinterpret_cast<xdrproc_t>(plain_pair));
}
bool_t plain_timeline(XDR *x, PlainTimeline *b) {
  return xdr_int(x, &b->status) &&
         xdr_pointer(x, reinterpret_cast<char **>(&b->count), sizeof(u_int),
                     reinterpret_cast<xdrproc_t>(xdr_u_int)) &&
         xdr_pointer(x, reinterpret_cast<char **>(&b->entries), sizeof(PlainArray),
                     reinterpret_cast<xdrproc_t>(plain_array));
}

void BM_PairsThroughStub(benchmark::State &state) {
  Setup &s = setup();
  script_lists(s);
  vob_sfm_activity_modcount_t buffer[kPairs];
  int64_t n = 0;
  for (auto _ : state) {
    db_rcursor_h_t cursor = 0;
    int32_t count = 0;
    if (db_sfm_stream_get_child_activities_with_modcount(s.handle, 0x39, &cursor, kPairs, buffer,
                                                         &count) != 0 ||
        count != int32_t(kPairs)) {
      state.SkipWithError("batch failed");
      break;
    }
    benchmark::DoNotOptimize(buffer);
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_PairsThroughStub);

void BM_PairsBareCall(benchmark::State &state) {
  Setup &s = setup();
  script_lists(s);
  CLIENT *client = s.handle->server->client;
  const timeval tv = {60, 0};
  PlainPair buffer[kPairs];
  int64_t n = 0;
  for (auto _ : state) {
    u_int cursor = 0;
    PlainOver over{0, s.handle->handle, 0x39, &cursor, int(kPairs)};
    PlainPairs back{};
    if (clnt_call(client, 445, reinterpret_cast<xdrproc_t>(plain_over_445),
                  reinterpret_cast<caddr_t>(&over), reinterpret_cast<xdrproc_t>(plain_pairs),
                  reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
        back.len != kPairs) {
      state.SkipWithError("call failed");
      break;
    }
    memcpy(buffer, back.val, sizeof buffer);
    benchmark::DoNotOptimize(buffer);
    clnt_freeres(client, reinterpret_cast<xdrproc_t>(plain_pairs), reinterpret_cast<caddr_t>(&back));
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_PairsBareCall);

void BM_TimelineThroughStub(benchmark::State &state) {
  Setup &s = setup();
  script_lists(s);
  int64_t n = 0;
  for (auto _ : state) {
    uint32_t count = 0;
    vob_timeline_t *entries = nullptr;
    if (db_sfm_timeline_get_baseline(s.handle, 0x40, &count, &entries) != 0 ||
        count != kEntries) {
      state.SkipWithError("list failed");
      break;
    }
    benchmark::DoNotOptimize(entries[kEntries - 1].obj_dbid);
    db_sfm_timeline_free_baseline(s.handle, count, entries);
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_TimelineThroughStub);

void BM_TimelineBareCall(benchmark::State &state) {
  Setup &s = setup();
  script_lists(s);
  CLIENT *client = s.handle->server->client;
  const timeval tv = {60, 0};
  int64_t n = 0;
  for (auto _ : state) {
    PlainOver over{0, s.handle->handle, 0x40, nullptr, 0};
    PlainTimeline back{};
    if (clnt_call(client, 431, reinterpret_cast<xdrproc_t>(plain_over_431),
                  reinterpret_cast<caddr_t>(&over), reinterpret_cast<xdrproc_t>(plain_timeline),
                  reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
        back.entries == nullptr || back.entries->len != kEntries) {
      state.SkipWithError("call failed");
      break;
    }
    // The caller takes the entries, then gives them back.
    PlainArray *entries = back.entries;
    back.entries = nullptr;
    benchmark::DoNotOptimize(entries->val[kEntries - 1].object);
    clnt_freeres(client, reinterpret_cast<xdrproc_t>(plain_timeline),
                 reinterpret_cast<caddr_t>(&back));
    xdr_free(reinterpret_cast<xdrproc_t>(plain_array), reinterpret_cast<char *>(entries));
    free(entries);
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_TimelineBareCall);

}  // namespace

BENCHMARK_MAIN();
