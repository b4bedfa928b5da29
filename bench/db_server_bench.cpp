// A batch of 32 version dbids (procedure 34), an object's name (16) and 64 element events
// (465) through their stubs beside bare clnt_calls of the same records on the same stand-in
// database server; the credential-mapping wrapper of 479 beside its _remote stub; and the
// batch reply's and the directory listing's (23) decodes beside reading the same words with
// the RPC library's primitives.
// The lock test of 64 objects (197) and a batch of 8 trigger-type candidates (456) through
// their stubs beside bare clnt_calls whose filters are the RPC library's primitives; the reply
// of 342 for 50 arrows decoded beside the same words read with those primitives.
// The operation log's append (230, a 64-byte payload) and a read of 128 entries (231) beside
// bare clnt_calls whose filters are the RPC library's primitives, and the permission check's
// wrapper (371) beside its _remote stub, on scripted answers.
// A batch of 128 pairs (445) and a handed-over timeline of 1000 entries (431) through their
// stubs beside bare clnt_calls of the same records.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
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

// Used as the number of versions in the fixture, the maximum asked for and the size of the
// receiving buffers, so a full batch is the expected answer in each check.
constexpr int kBatch = 32;
// Sizes the scripted reply of 465 and the buffers that receive it; the two must agree, since each
// side fails unless exactly this many events arrive.
constexpr int kEvents = 64;

// XDR sends a word as 4 bytes, most significant first, hence htonl. For example {1, 32} becomes 00
// 00 00 01 00 00 00 20. memcpy avoids any demand on the alignment of the char buffer.
std::vector<char> bytes_of_words(const std::vector<uint32_t> &words) {
  std::vector<char> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) {
    const uint32_t w = htonl(words[i]);
    memcpy(&bytes[i * 4], &w, 4);
  }
  return bytes;
}

// 465's reply: count, status, cursor absent, maximum, 64 long events of 18 words each.
std::vector<uint8_t> element_events_reply() {
  // The first 1 marks the count as present, then come the count 64, status 0, a 0 for the absent
  // cursor, the maximum 64 and the array length 64. With the events this makes 6 + 64 * 18 = 1158
  // words, or 4632 bytes.
  std::vector<uint32_t> words = {1, kEvents, 0, 0, kEvents, kEvents};
  for (uint32_t i = 0; i < kEvents; ++i) {
    // Only the first two words differ between events: event 0 starts with 100, 0 and event 63 with
    // 163, 63.
    const uint32_t event[18] = {100 + i, i, 3, 1700000000, 500000, 7, 1, 2, 3,
                                4,       5, 8, 5,          6,      7, 8, 9, 129};
    words.insert(words.end(), event, event + 18);
  }
  const std::vector<char> b = bytes_of_words(words);
  return std::vector<uint8_t>(b.begin(), b.end());
}

// What the benchmarks share: the three servers, one open database handle and the main branch of
// the fixture's element. The bare calls borrow the RPC client found through the handle, so both
// sides use the same connection.
struct Setup {
  testbed::Brokd broker;
  testbed::Vobdb db;
  testbed::Credmap credmap;
  db_db_h_t handle = nullptr;
  db_dbid_t branch = 0;
};

// Built once, on first use, and kept for the life of the process, because the benchmark library
// may enter a benchmark function several times. The order matters: the hosts file and the
// published broker port come first, then the servers register with the broker, and the database is
// opened last, when its server is registered and its model filled. A step that fails here aborts
// the process, as no benchmark could give a meaningful figure after it.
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
    // Text forms of the numeric ids given in add_user below: user 5000 and group 6000.
    credutl_sid_t usid{}, gsid{};
    credutl_str_to_sid("UNIX:UID-5000", &usid);
    credutl_str_to_sid("UNIX:GID-6000", &gsid);
    p->credmap.add_user({names.user, 5000, usid, names.group, 6000, gsid, "", "", {}});
    p->credmap.add_group({names.group, 6000, gsid});
    // The names are copied out of no further use here: the user and group entries above were their
    // last readers.
    credutl_free_string_credentials(&names);
    {
      // The database server is already running, so its model is changed under its lock. The
      // enclosing block releases the lock before db_open_db sends a request to that same server.
      auto g = p->db.lock();
      vobdb::Fixture f(p->db.model().add_vob("/vobs/a"));
      // Exactly one batch: the scan ends with it, so no cursor stays open.
      p->branch = f.element("e", kBatch).main;
    }
    if (db_open_db("hostA", "/vobs/a", 1, 8, &p->handle) != 0) abort();
    // From here on procedure 465 has a fixed answer, so the element benchmarks need no events in
    // the model.
    p->db.script_raw(465, element_events_reply());
    return p;
  }();
  return *s;
}

// Times the stub for procedure 34, which fills the caller's array. The call counts as good only
// with a zero status and all 32 versions, so a short batch cannot pass as a fast one.
void BM_BatchThroughStub(benchmark::State &state) {
  Setup &s = setup();
  db_dbid_t buffer[kBatch];
  int64_t n = 0;
  for (auto _ : state) {
    // The cursor goes back to 0 in each iteration, so each call starts the scan anew instead of
    // going on from the previous one.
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

// The counterpart of BM_BatchThroughStub: the same filters, client and buffer size, with the
// record set up by hand. The difference between the two figures is what the stub adds.
void BM_BatchBareCall(benchmark::State &state) {
  Setup &s = setup();
  // Taken from the open handle and owned by it, so it is used here but not destroyed.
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
    // Zeroed for each call, so that the decoding filter does not find a stale pointer from an
    // earlier reply, whose memory is already freed.
    db_branch_next_vers_V3_back back{};
    if (clnt_call(client, 34, reinterpret_cast<xdrproc_t>(xdr_db_branch_next_vers_V3_over),
                  reinterpret_cast<caddr_t>(&over),
                  reinterpret_cast<xdrproc_t>(xdr_db_branch_next_vers_V3_back),
                  reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
        back.vers.vers_len != kBatch) {
      state.SkipWithError("call failed");
      break;
    }
    // Stands for the delivery into the caller's buffer that the stub also makes. The length was
    // checked above, so exactly 32 ids are read, and the copy has to come before clnt_freeres
    // releases the array.
    memcpy(buffer, back.vers.vers_val, sizeof buffer);
    benchmark::DoNotOptimize(buffer);
    // Releases what decoding the reply allocated. Left out, each iteration would leak one array of
    // ids.
    clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_branch_next_vers_V3_back),
                 reinterpret_cast<caddr_t>(&back));
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BatchBareCall);

// An object's name (procedure 16) through the stub, copied into the caller's buffer, beside a
// bare clnt_call of the same records.
void BM_NameThroughStub(benchmark::State &state) {
  // The object asked about is the fixture's main branch, whose name fits easily into the 64-byte
  // buffer.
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
    // The buffer size travels with the request, as the stub is also given 64 by its caller.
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
    // strncpy copies at most 63 characters here and adds no terminator when the name has 63 or
    // more, so the last byte is set by hand. The copy comes before clnt_freeres, which releases
    // back.name.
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
using ResolveCred = decltype(&db_obj_resolve_name_cred);
// The loop shared by the two benchmarks below, which differ only in the function passed in; both
// have the same signature, so name, type and flags are the same on either side. Nothing is
// resolved before the loop, so if the mapper holds no answer yet, the first mapping is timed with
// the other iterations.
void resolve_name_cred(benchmark::State &state, ResolveCred resolve) {
  Setup &s = setup();
  credutl_sid_credentials_t own{};
  if (credutl_get_sid_credentials(&own) != 0) {
    state.SkipWithError("no credentials");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    db_dbid_t dbid = 0;
    if (resolve(s.handle, vobdb::kMtypeBranch, "main", &own, 0x2000, &dbid) != 0) {
      state.SkipWithError("resolve failed");
      break;
    }
    benchmark::DoNotOptimize(dbid);
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
// The side that includes the lookup in the mapper's tables; its excess over the _remote run is the
// price of the mapping.
void BM_ResolveNameCredWrapper(benchmark::State &state) {
  resolve_name_cred(state, db_obj_resolve_name_cred);
}
BENCHMARK(BM_ResolveNameCredWrapper);
// Goes straight to the stub that sends the request, without the mapping step of the wrapper.
void BM_ResolveNameCredRemote(benchmark::State &state) {
  resolve_name_cred(state, db_obj_resolve_name_cred_remote);
}
BENCHMARK(BM_ResolveNameCredRemote);

// The reply's words: count, status, cursor, maximum, 32 dbids.
std::vector<char> reply_bytes() {
  // In order: count present, count 32, status 0, cursor present, cursor 0, maximum 32, array
  // length 32. With the ids 1000 to 1031 that is 39 words, or 156 bytes.
  std::vector<uint32_t> words = {1, kBatch, 0, 1, 0, kBatch, kBatch};
  for (int i = 0; i < kBatch; ++i) words.push_back(1000 + i);
  return bytes_of_words(words);
}

// Measures decoding alone: the reply lies ready in memory and no call is made. The stream is
// created anew in each iteration to start again at the first byte; decoding leaves the bytes
// unchanged.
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
    // Part of the measured cost: the filter allocates the array of ids in each iteration, and this
    // gives it back. The baseline below has a fixed array and so neither step.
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
    // The chain stops at the first word that fails to decode. The two presence words are read but
    // not acted upon, which fits this reply because it carries both the count and the cursor. The
    // length is tested last, before the loop writes into dbids, which has room for 32.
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

// 64 events of an element (465) through the stub beside a bare clnt_call of the same records.
void BM_ElemEventsThroughStub(benchmark::State &state) {
  // The reply is the one scripted in setup(), so the element id 7 below is a plain constant and
  // not an id taken from the fixture.
  Setup &s = setup();
  std::vector<vob_event_long_info_t> events(kEvents);
  int64_t n = 0;
  for (auto _ : state) {
    db_rcursor_h_t cursor = 0;
    int32_t count = 0;
    // The events land directly in the caller's vector, which is allocated once before the loop so
    // that its allocation is not timed.
    if (db_elem_next_events(s.handle, 7, &cursor, kEvents, events.data(), &count) != 0 ||
        count != kEvents) {
      state.SkipWithError("batch failed");
      break;
    }
    benchmark::DoNotOptimize(events.data());
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_ElemEventsThroughStub);

// Sends the same element id and maximum as the stub side and decodes with the same generated
// filters, then copies the events out as a caller would receive them.
void BM_ElemEventsBareCall(benchmark::State &state) {
  Setup &s = setup();
  CLIENT *client = s.handle->server->client;
  const timeval tv = {60, 0};
  std::vector<vob_event_long_info_t> events(kEvents);
  int64_t n = 0;
  for (auto _ : state) {
    db_rcursor_h_t cursor = 0;
    db_elem_next_events_V3_over over{};
    over.handle = s.handle;
    over.element = 7;
    // The record holds a pointer because the cursor is optional on the wire. It points at the
    // local above, which outlives the call.
    over.cursor = &cursor;
    over.maximum = kEvents;
    db_elem_next_events_V3_back back{};
    if (clnt_call(client, 465, reinterpret_cast<xdrproc_t>(xdr_db_elem_next_events_V3_over),
                  reinterpret_cast<caddr_t>(&over),
                  reinterpret_cast<xdrproc_t>(xdr_db_elem_next_events_V3_back),
                  reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
        back.events.events_len != kEvents) {
      state.SkipWithError("call failed");
      break;
    }
    // The length test above guarantees 64 decoded events behind events_val, so the copy neither
    // reads past them nor overruns the vector.
    memcpy(events.data(), back.events.events_val, kEvents * sizeof events[0]);
    benchmark::DoNotOptimize(events.data());
    clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_elem_next_events_V3_back),
                 reinterpret_cast<caddr_t>(&back));
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_ElemEventsBareCall);

// A directory listing's reply (23): 32 entries whose names fill a 512-byte block.
std::vector<char> listing_bytes() {
  // Eight words come before the names; the last of them, 512, is the length of the block that
  // follows. The whole reply is 32 bytes of words, 512 bytes of names and 99 further words, 940
  // bytes in all.
  std::vector<uint32_t> words = {1, 512, 512, 1, kBatch, kBatch, 0, 512};
  std::string block;
  for (int i = 0; i < kBatch; ++i) {
    // The text is 15 characters, such as entry-name-0005, and its terminator is the 16th.
    // Appending 16 bytes therefore puts the terminator into the block too, and 32 names fill
    // exactly 512 bytes.
    char name[17];
    snprintf(name, sizeof name, "entry-name-%04d", i);
    block.append(name, 16);
  }
  std::vector<char> head = bytes_of_words(words);
  // The entries follow the block: their number, then for each its position, its dbid and the
  // offset of its name. Entry 5 is 6, 1005, 80, as names lie 16 bytes apart.
  std::vector<uint32_t> tail = {kBatch};
  for (uint32_t i = 0; i < kBatch; ++i) {
    tail.push_back(i + 1);
    tail.push_back(1000 + i);
    tail.push_back(16 * i);
  }
  tail.push_back(1);
  tail.push_back(1);
  std::vector<char> rest = bytes_of_words(tail);
  // The block goes in without padding. XDR pads opaque data to a multiple of 4 bytes, and 512
  // already is one; another block size would need the padding added here.
  head.insert(head.end(), block.begin(), block.end());
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

void BM_DecodeListingReply(benchmark::State &state) {
  std::vector<char> bytes = listing_bytes();
  char names[512];
  tbs_dirent_t entries[kBatch];
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    db_nsdir_ver_next_entries_V3_back back{};
    // The local arrays are lent to the filter: val and lent both point at them and len states the
    // room, 512 bytes and 32 entries. This is set for each decode, because back starts zeroed each
    // time.
    back.names.names_val = back.names.names_lent = names;
    back.names.names_len = sizeof names;
    back.entries.entries_val = back.entries.entries_lent = entries;
    back.entries.entries_len = kBatch;
    if (!xdr_db_nsdir_ver_next_entries_V3_back(&x, &back) || back.entries.entries_len != kBatch) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(entries);
    // The lent arrays are on the stack, so the filter's free direction has to leave them alone and
    // may release only memory it allocated itself.
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_db_nsdir_ver_next_entries_V3_back),
             reinterpret_cast<char *>(&back));
  }
}
BENCHMARK(BM_DecodeListingReply);

// The same words and block with the RPC library's primitives into fixed storage, the names
// pointed into the block without checks.
void BM_DecodeListingBaseline(benchmark::State &state) {
  std::vector<char> bytes = listing_bytes();
  char names[512];
  tbs_dirent_t entries[kBatch];
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    // Only w[7], the length of the block, is used further on. The other words are decoded so that
    // their cost counts and the stream reaches the block.
    u_int w[8];
    bool ok = true;
    for (u_int &v : w) ok = ok && xdr_u_int(&x, &v);
    // The length is compared with the size of names before anything is copied, so a longer block
    // would end in a failed decode instead of an overrun.
    ok = ok && w[7] <= sizeof names && xdr_opaque(&x, names, w[7]);
    u_int n = 0;
    ok = ok && xdr_u_int(&x, &n) && n <= u_int(kBatch);
    for (u_int i = 0; ok && i < n; ++i) {
      u_int offset = 0;
      ok = xdr_u_int(&x, &entries[i].position) && xdr_u_int(&x, &entries[i].dbid) &&
           xdr_u_int(&x, &offset);
      // The wire carries an offset where the record has a pointer: offset 80 becomes names + 80,
      // the sixth name. The entries are therefore valid only as long as names is.
      entries[i].name = names + offset;
    }
    // The two words after the entries are read as well, so that the baseline consumes the same 940
    // bytes as the generated filter.
    u_int end[2];
    ok = ok && xdr_u_int(&x, &end[0]) && xdr_u_int(&x, &end[1]);
    if (!ok) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_DecodeListingBaseline);

// --- The lock test, the trigger-type candidates and the arrows' objects ---

constexpr int kLocks = 64;
// The maximum asked for, the number scripted and the size of the bare record's array; the checks
// expect a full batch of this size.
constexpr int kCandidates = 8;
constexpr int kArrows = 50;

// The stand-in answers these procedures as scripted: no object locked; 8 candidates, the
// cursor ending the scan.
void script_replies(Setup &s) {
  // Four benchmarks call this, and each may be entered more than once, so the flag keeps the
  // scripts from being set again.
  static bool done = false;
  if (done) return;
  done = true;
  tbs_boolean_t locked = 0;
  db_obj_check_locks_V3_back locks{};
  // The answer fields are pointers because they are optional on the wire; a pointer that is set is
  // sent as a presence word and the value.
  locks.locked = &locked;
  s.db.script_result<197>(locks);
  std::vector<db_dbid_t> ids;
  for (int i = 0; i < kCandidates; ++i) ids.push_back(db_dbid_t(500 + i));
  int32_t count = kCandidates;
  db_rcursor_h_t cursor = 0;
  db_obj_next_trtype_candidates_V3_back cand{};
  cand.count = &count;
  cand.cursor = &cursor;
  cand.maximum = kCandidates;
  cand.trtypes.trtypes_len = kCandidates;
  cand.trtypes.trtypes_val = ids.data();
  s.db.script_result<456>(cand);
}

// The records with the RPC library's primitives alone.
struct BareLocksOver {
  int32_t number;
  int32_t handle;
  db_dbid_t *objects;
};
// Writes the number, the reserved word, the handle, the array length and the ids. The number thus
// goes out twice, once as a field and once as the length. For 64 objects this is 4 + 64 = 68
// words, or 272 bytes.
bool_t bare_locks_over(XDR *x, BareLocksOver *r) {
  int32_t reserved = 0;
  u_int n = u_int(r->number);
  if (!xdr_int(x, &r->number) || !xdr_int(x, &reserved) || !xdr_int(x, &r->handle) ||
      !xdr_u_int(x, &n))
    return FALSE;
  for (u_int i = 0; i < n; ++i)
    if (!xdr_u_int(x, &r->objects[i])) return FALSE;
  return TRUE;
}
struct BareFlagBack {
  int32_t status;
  int32_t present;
  int32_t flag;
};
// The flag is on the wire only when the presence word is nonzero; if it is absent, the field keeps
// the zero the caller gave it and the filter still succeeds.
bool_t bare_flag_back(XDR *x, BareFlagBack *r) {
  if (!xdr_int(x, &r->status) || !xdr_int(x, &r->present)) return FALSE;
  return !r->present || xdr_int(x, &r->flag);
}

void BM_CheckLocksThroughStub(benchmark::State &state) {
  Setup &s = setup();
  script_replies(s);
  db_dbid_t objects[kLocks];
  for (int i = 0; i < kLocks; ++i) objects[i] = db_dbid_t(100 + i);
  int64_t n = 0;
  for (auto _ : state) {
    // Starts at 1, the opposite of the scripted answer, so a stub that returned 0 without storing
    // the flag would fail the check.
    tbs_boolean_t locked = 1;
    if (db_obj_check_locks(s.handle, objects, kLocks, &locked) != 0 || locked != 0) {
      state.SkipWithError("check failed");
      break;
    }
    benchmark::DoNotOptimize(locked);
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_CheckLocksThroughStub);

void BM_CheckLocksBareCall(benchmark::State &state) {
  Setup &s = setup();
  script_replies(s);
  CLIENT *client = s.handle->server->client;
  const timeval tv = {60, 0};
  db_dbid_t objects[kLocks];
  for (int i = 0; i < kLocks; ++i) objects[i] = db_dbid_t(100 + i);
  int64_t n = 0;
  for (auto _ : state) {
    // The wire carries the number inside the handle structure, not the pointer the stubs take.
    BareLocksOver over{kLocks, s.handle->handle, objects};
    BareFlagBack back{};
    // The reply decodes into plain integers and nothing is allocated, so no clnt_freeres follows.
    if (clnt_call(client, 197, reinterpret_cast<xdrproc_t>(bare_locks_over),
                  reinterpret_cast<caddr_t>(&over), reinterpret_cast<xdrproc_t>(bare_flag_back),
                  reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
        back.flag != 0) {
      state.SkipWithError("call failed");
      break;
    }
    benchmark::DoNotOptimize(back);
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_CheckLocksBareCall);

void BM_CandidatesThroughStub(benchmark::State &state) {
  Setup &s = setup();
  script_replies(s);
  // The same vector as on the bare side, with the first word 1 and the others 0, so both requests
  // carry equal arguments.
  vob_opvec_t ops{};
  ops.word[0] = 1;
  db_dbid_t ids[kCandidates];
  int64_t n = 0;
  for (auto _ : state) {
    db_rcursor_h_t cursor = 0;
    int32_t count = 0;
    if (db_obj_next_trtype_candidates(s.handle, 0x51, &ops, &cursor, kCandidates, ids, &count) !=
            0 ||
        count != kCandidates) {
      state.SkipWithError("candidates failed");
      break;
    }
    benchmark::DoNotOptimize(ids);
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_CandidatesThroughStub);

struct BareCandOver {
  int32_t handle;
  vob_opvec_t *ops;
  db_rcursor_h_t cursor;
};
bool_t bare_cand_over(XDR *x, BareCandOver *r) {
  // The primitives take addresses, so constants need variables as well. present serves twice,
  // marking first the vector and then the cursor as present; encoding only reads it.
  int32_t reserved = 0, present = 1, maximum = kCandidates;
  u_int object = 0x51;
  if (!xdr_int(x, &reserved) || !xdr_int(x, &r->handle) || !xdr_u_int(x, &object) ||
      !xdr_int(x, &present))
    return FALSE;
  // Sends each word of the vector in order, directly after its presence word and without a length,
  // since the number of words is fixed by the type.
  for (uint32_t &w : r->ops->word)
    if (!xdr_u_int(x, &w)) return FALSE;
  return xdr_int(x, &present) && xdr_u_int(x, &r->cursor) && xdr_int(x, &maximum);
}
struct BareCandBack {
  int32_t count;
  int32_t status;
  db_rcursor_h_t cursor;
  db_dbid_t ids[kCandidates];
  u_int len;
};
// Count and cursor are read only when their presence word says so; otherwise the fields keep their
// earlier values. A length above 8 is refused before the loop, because ids has room for no more.
bool_t bare_cand_back(XDR *x, BareCandBack *r) {
  int32_t present = 0, maximum = 0;
  if (!xdr_int(x, &present) || (present && !xdr_int(x, &r->count)) || !xdr_int(x, &r->status) ||
      !xdr_int(x, &present) || (present && !xdr_u_int(x, &r->cursor)) ||
      !xdr_int(x, &maximum) || !xdr_u_int(x, &r->len) || r->len > u_int(kCandidates))
    return FALSE;
  for (u_int i = 0; i < r->len; ++i)
    if (!xdr_u_int(x, &r->ids[i])) return FALSE;
  return TRUE;
}

void BM_CandidatesBareCall(benchmark::State &state) {
  Setup &s = setup();
  script_replies(s);
  CLIENT *client = s.handle->server->client;
  const timeval tv = {60, 0};
  vob_opvec_t ops{};
  ops.word[0] = 1;
  db_dbid_t ids[kCandidates];
  int64_t n = 0;
  for (auto _ : state) {
    BareCandOver over{s.handle->handle, &ops, 0};
    BareCandBack back{};
    if (clnt_call(client, 456, reinterpret_cast<xdrproc_t>(bare_cand_over),
                  reinterpret_cast<caddr_t>(&over), reinterpret_cast<xdrproc_t>(bare_cand_back),
                  reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
        back.len != u_int(kCandidates)) {
      state.SkipWithError("call failed");
      break;
    }
    // back already holds the ids in a fixed array. The extra copy matches the stub's delivery into
    // an array of the caller.
    memcpy(ids, back.ids, sizeof ids);
    benchmark::DoNotOptimize(ids);
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_CandidatesBareCall);

// The reply of 342 for 50 arrows: count, status, bound, two dbid arrays, two oid arrays.
std::vector<char> arrows_reply() {
  // Count present, 50, status 0 and the bound 50, followed by the arrays, each with its own
  // length. Together 4 + 2 * 51 + 2 * 201 = 508 words, or 2032 bytes.
  std::vector<uint32_t> words = {1, kArrows, 0, kArrows};
  for (int a = 0; a < 2; ++a) {
    words.push_back(kArrows);
    for (int i = 0; i < kArrows; ++i) words.push_back(uint32_t(2000 + i));
  }
  // An oid takes four words on the wire; only the fourth changes from one to the next, running
  // from 0 to 49.
  for (int a = 0; a < 2; ++a) {
    words.push_back(kArrows);
    for (int i = 0; i < kArrows; ++i)
      for (uint32_t w : {0x11223344u, 0x77885566u, 0x99AABBCCu, uint32_t(i)}) words.push_back(w);
  }
  std::vector<char> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) {
    const uint32_t w = htonl(words[i]);
    memcpy(&bytes[i * 4], &w, 4);
  }
  return bytes;
}

void BM_DecodeArrowsReply(benchmark::State &state) {
  std::vector<char> bytes = arrows_reply();
  using Back = dbgen::Proc<342>::Back;
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    Back back{};
    // Proc<342> supplies both the record type and the filter, so the two cannot be mismatched. The
    // same filter frees the four arrays below.
    if (!dbgen::Proc<342>::back(&x, &back)) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(back.second_oids.second_oids_val);
    xdr_free(reinterpret_cast<xdrproc_t>(&dbgen::Proc<342>::back), reinterpret_cast<char *>(&back));
  }
}
BENCHMARK(BM_DecodeArrowsReply);

// The same words with the RPC library's primitives, each array into memory of its own.
void BM_DecodeArrowsBaseline(benchmark::State &state) {
  std::vector<char> bytes = arrows_reply();
  for (auto _ : state) {
    XDR x;
    xdrmem_create(&x, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    int present = 0, count = 0, status = 0, bound = 0;
    bool ok = xdr_int(&x, &present) && xdr_int(&x, &count) && xdr_int(&x, &status) &&
              xdr_int(&x, &bound);
    u_int *ids[2] = {nullptr, nullptr};
    tbs_oid_t *oids[2] = {nullptr, nullptr};
    for (int a = 0; ok && a < 2; ++a) {
      u_int len = 0;
      // The length is held against the bound decoded before it, and only then used as the size of
      // the allocation.
      ok = xdr_u_int(&x, &len) && len <= u_int(bound);
      if (ok) ids[a] = static_cast<u_int *>(malloc(len * sizeof(u_int)));
      for (u_int i = 0; ok && i < len; ++i) ok = xdr_u_int(&x, &ids[a][i]);
    }
    for (int a = 0; ok && a < 2; ++a) {
      u_int len = 0;
      ok = xdr_u_int(&x, &len) && len <= u_int(bound);
      if (ok) oids[a] = static_cast<tbs_oid_t *>(malloc(len * sizeof(tbs_oid_t)));
      for (u_int i = 0; ok && i < len; ++i) {
        u_int w[4];
        ok = xdr_u_int(&x, &w[0]) && xdr_u_int(&x, &w[1]) && xdr_u_int(&x, &w[2]) &&
             xdr_u_int(&x, &w[3]);
        // The four words are copied in host byte order, which relies on tbs_oid_t having room for
        // 16 bytes.
        memcpy(&oids[a][i], w, sizeof w);
      }
    }
    if (!ok) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(oids[1]);
    // Done in each iteration, like the xdr_free on the generated side, so both figures include the
    // allocation and release of four arrays.
    for (int a = 0; a < 2; ++a) {
      free(ids[a]);
      free(oids[a]);
    }
  }
}
BENCHMARK(BM_DecodeArrowsBaseline);

// --- The operation log and the permission check, on scripted answers ---

constexpr int kEntries = 128;
// A multiple of 4, so the payload needs no XDR padding. put_entry relies on this, as it writes the
// payload bytes and goes straight on with the next word.
constexpr uint32_t kPayload = 64;

// Appends one big-endian word. The position is taken before the resize, and the data pointer after
// it, since growing the vector may move its storage.
void put(std::vector<char> &bytes, uint32_t word) {
  const uint32_t w = htonl(word);
  const size_t at = bytes.size();
  bytes.resize(at + 4);
  memcpy(bytes.data() + at, &w, 4);
}

// One entry's words: replica, id, time, no record, one event, the payload, time, order.
void put_entry(std::vector<char> &bytes, uint32_t i) {
  // The fifth and sixth words are both 1: the entry's own event count, then the length of the
  // event array. The payload length likewise appears twice. An entry is 9 words, 64 payload bytes
  // and 2 words, 108 bytes in total.
  for (uint32_t w : {0x24u, i + 1, 0x5F000000u, 0u, 1u, 1u, 0x99u + i, kPayload, kPayload})
    put(bytes, w);
  bytes.insert(bytes.end(), kPayload, 'p');
  put(bytes, 0x5F000010u);
  put(bytes, i + 1);
}

void script_oplog(Setup &s) {
  // Three words: status 0, order present, order 0x10. Both append benchmarks check for that 0x10.
  s.db.script_raw(230, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x10});
  std::vector<char> reply;
  // Count present, 128, status 0, maximum 128 and array length 128. With 128 entries of 108 bytes
  // the reply is 20 + 13824 = 13844 bytes.
  for (uint32_t w : {1u, uint32_t(kEntries), 0u, uint32_t(kEntries), uint32_t(kEntries)})
    put(reply, w);
  for (int i = 0; i < kEntries; ++i) put_entry(reply, uint32_t(i));
  s.db.script_raw(231, testbed::Bytes(reply.begin(), reply.end()));
}

// The entry only points at payload and event, so both must outlive it, and payload must have room
// for 64 bytes. The id, the record and the order are left at 0.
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
  // Made once before the loop; the stub takes it as const, so each iteration sends the same entry.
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
  // One filter for both directions: it encodes the entry of 230 and decodes the entries of 231.
  // The order of the calls is the wire order and must match put_entry. xdr_array accepts at most
  // one event, which is what the sample and the scripted entries hold. When decoding into null
  // pointers, xdr_array and xdr_bytes allocate the event and the payload.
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
  // present is 1 because the entry is an optional part of the arguments and is sent here in each
  // call.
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
  // The order is read without testing the presence word, which suits the scripted reply of exactly
  // three words.
  return xdr_int(x, &r->status) && xdr_int(x, &r->present) && xdr_u_int(x, &r->order);
}

void BM_OplogAppendBareCall(benchmark::State &state) {
  Setup &s = setup();
  script_oplog(s);
  CLIENT *client = s.handle->server->client;
  const timeval tv = {60, 0};
  char payload[kPayload];
  db_dbid_t event = 0x99;
  // Not const, unlike on the stub side, because the XDR primitives take plain pointers even when
  // they only encode.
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
    // The two zeros correspond to backward and after in bare_next_over, so both sides send the
    // same request.
    if (db_oplog_next_entries(s.handle, 0, 0, kEntries, buffer.data(), &count) != 0 ||
        count != kEntries) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
    // The entries carry memory of their own for events and payload, so they are given back in each
    // iteration before the buffer is filled again. The bare side pays for the same with
    // clnt_freeres.
    db_oplog_free_entries(s.handle, buffer.data(), count);
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_OplogNextThroughStub);

struct BareNextOver {
  db_db_h_t handle;
};
bool_t bare_next_over(XDR *x, BareNextOver *r) {
  // The direction, the starting point and the maximum are fixed here, so the handle is the only
  // thing the argument record has to bring.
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
  // xdr_array refuses more than 128 entries and allocates the array zeroed, because the pointer in
  // back is null. That zeroing is what makes bare_entry find null pointers and allocate each
  // entry's event and payload.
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
    // A shallow copy: the events and payload pointers in buffer still refer to the memory of back.
    // After the clnt_freeres below they dangle, so only the plain fields could be read from buffer
    // then.
    memcpy(buffer.data(), back.entries, kEntries * sizeof(db_oplog_entry_t));
    benchmark::DoNotOptimize(buffer.data());
    // Runs bare_entries_back in the free direction, which releases the event and payload of each
    // entry and then the array itself.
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
  // Status 0, the answer present, permitted 1. The server's reply is thus the same for the wrapper
  // and for the _remote stub.
  s.db.script_raw(371, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1});
  credutl_sid_credentials_t own{};
  if (credutl_get_sid_credentials(&own) != 0) {
    state.SkipWithError("no credentials");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    // Starts at 0 while the script answers 1, so an answer that was not stored is noticed.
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
  // The mapping for hostA is made once, ahead of the loop. Only the call itself is timed, and the
  // difference to the wrapper's figure is the cost of a mapping in each call.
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
// --- Lists of the project model: 128 activities with their counts (445) as a batch of
// pairs copied into the caller's buffer, and a timeline of 1000 entries (431) handed over and
// given back with its free routine; each beside a bare clnt_call and xdr_free of the same
// records written with the RPC library's own primitives, on the same stand-in. ---

constexpr uint32_t kPairs = 128;
// Sizes the scripted reply. The timeline benchmarks also read the last entry, at index 999, so a
// shorter list must fail the count check before that.
constexpr uint32_t kTimelineEntries = 1000;

// The same conversion as bytes_of_words, but to unsigned bytes, the element type script_raw is
// given for these replies.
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
  // Pair i is 0x1000 + i with the count i. After the 7 leading words this gives 7 + 256 = 263
  // words, or 1052 bytes.
  for (uint32_t i = 0; i < kPairs; ++i) {
    pairs.push_back(0x1000 + i);
    pairs.push_back(i);
  }
  s.db.script_raw(445, words_to_bytes(pairs));
  // status, the count, the entries in their cell.
  std::vector<uint32_t> timeline = {0, 1, kTimelineEntries, 1, kTimelineEntries};
  // Three words an entry: time, kind, object. With the 5 leading words the reply has 3005 words,
  // or 12020 bytes.
  for (uint32_t i = 0; i < kTimelineEntries; ++i) {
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
// Serves both requests. Procedure 431 ends after the object, so its benchmark passes a null cursor
// and a maximum of 0, which plain_over_431 does not send.
struct PlainOver {
  int reserved;
  int handle;
  u_int object;
  u_int *cursor;  // 445 only
  int maximum;    // 445 only
};
// count and cursor are pointers because xdr_pointer decodes an optional value into a cell it
// allocates, or leaves null if it is absent. Those cells have to be freed along with the array.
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
  // The time goes through an int because the wire has one word, while time_t may be wider. The
  // starting value matters when encoding; when decoding it is overwritten before being stored
  // back.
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
  // xdr_pointer writes the presence word itself: a set cursor goes out as 1 and its value, a null
  // one as a single 0.
  return xdr_int(x, &o->reserved) && xdr_int(x, &o->handle) && xdr_u_int(x, &o->object) &&
         xdr_pointer(x, reinterpret_cast<char **>(&o->cursor), sizeof(u_int),
                     reinterpret_cast<xdrproc_t>(xdr_u_int)) &&
         xdr_int(x, &o->maximum);
}
bool_t plain_over_431(XDR *x, PlainOver *o) {
  return xdr_int(x, &o->reserved) && xdr_int(x, &o->handle) && xdr_u_int(x, &o->object);
}
bool_t plain_pairs(XDR *x, PlainPairs *b) {
  // The maximum has to be decoded before the array, since it is the bound the array length is held
  // to. A reply with more pairs than its own maximum fails to decode.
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
  // Decoding makes three allocations: the cell of the count, the cell of the array, and through
  // plain_array the entries themselves. The benchmark below relies on the array cell being
  // separate from its entries.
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
    // Reserved word 0, the numeric handle, the same object 0x39 as the stub side, and the cursor
    // at 0 so that the batch starts from the beginning.
    PlainOver over{0, s.handle->handle, 0x39, &cursor, int(kPairs)};
    PlainPairs back{};
    if (clnt_call(client, 445, reinterpret_cast<xdrproc_t>(plain_over_445),
                  reinterpret_cast<caddr_t>(&over), reinterpret_cast<xdrproc_t>(plain_pairs),
                  reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
        back.len != kPairs) {
      state.SkipWithError("call failed");
      break;
    }
    // Copies 128 pairs of two words, 1024 bytes. The length test above makes sure that back.val
    // holds that many.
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
        count != kTimelineEntries) {
      state.SkipWithError("list failed");
      break;
    }
    // Touches the end of the list, so the whole of it must have been delivered and the compiler
    // cannot drop the result.
    benchmark::DoNotOptimize(entries[kTimelineEntries - 1].obj_dbid);
    // The list belongs to the caller after the call and goes back through its own routine, with
    // the count that came with it. This is timed as part of the operation.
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
        back.entries == nullptr || back.entries->len != kTimelineEntries) {
      state.SkipWithError("call failed");
      break;
    }
    // The caller takes the entries, then gives them back.
    PlainArray *entries = back.entries;
    // Takes the array out of the reply, so that clnt_freeres below releases the count's cell only;
    // the free direction of xdr_pointer does nothing for a null pointer.
    back.entries = nullptr;
    benchmark::DoNotOptimize(entries->val[kTimelineEntries - 1].object);
    clnt_freeres(client, reinterpret_cast<xdrproc_t>(plain_timeline),
                 reinterpret_cast<caddr_t>(&back));
    // First the entries, then the cell that points at them: xdr_free releases what the PlainArray
    // refers to but not the structure itself, which xdr_pointer allocated and free returns.
    xdr_free(reinterpret_cast<xdrproc_t>(plain_array), reinterpret_cast<char *>(entries));
    free(entries);
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_TimelineBareCall);

}  // namespace

BENCHMARK_MAIN();
