// The session core's costs beside their natural baselines: a transaction that asks the server
// (start 322 and commit 80) beside two bare clnt_calls of the same records on the same
// stand-in; a start and end by the read shortcut beside the inhibit bracket and the command
// stack check, and beside all it cannot do without (two brackets, the command stack check and
// the two clock reads that note the handle's last use at the start and at the end); and a VOB handle looked up by VOB oid beside
// std::unordered_map with 16-byte keys.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/clp.h"
#include "ks/pfm.h"
#include "nt/unixemu.h"
#include "vob/session/map.h"
#include "vob/session/map_db.h"
#include "vobdb_setup.h"

namespace {

using Setup = qlbench::VobdbSetup;

Setup &setup() { return qlbench::vobdb_setup(); }

void BM_TransactionAskingTheServer(benchmark::State &state) {
  Setup &s = setup();
  int64_t n = 0;
  for (auto _ : state) {
    s.vobh->vob_info_stale = 1;  // the start must ask the server
    db_db_h_t dbh = nullptr;
    if (map_db_start_trans(s.vobh, 1, 1, &dbh) != 0 || map_db_end_trans(s.vobh, &dbh) != 0) {
      state.SkipWithError("transaction failed");
      break;
    }
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_TransactionAskingTheServer);

// The same two records through clnt_call on the session's own client.
void BM_TwoBareCalls(benchmark::State &state) {
  Setup &s = setup();
  CLIENT *client = s.vobh->dbh->server->client;
  const timeval tv = {60, 0};
  db_trans_cmd_t command{};
  command.form = 1;
  command.u.text = const_cast<char *>("");
  int64_t n = 0;
  for (auto _ : state) {
    db_start_trans_get_info_V3_over start{};
    start.handle = s.vobh->dbh;
    start.intent = 1;
    start.area = 1;
    start.command = &command;
    db_start_trans_get_info_V3_back started{};
    db_end_trans_V3_over end{};
    end.handle = s.vobh->dbh;
    db_end_trans_V3_back ended{};
    if (clnt_call(client, 322, reinterpret_cast<xdrproc_t>(xdr_db_start_trans_get_info_V3_over),
                  reinterpret_cast<caddr_t>(&start),
                  reinterpret_cast<xdrproc_t>(xdr_db_start_trans_get_info_V3_back),
                  reinterpret_cast<caddr_t>(&started), tv) != RPC_SUCCESS ||
        started.status != 0 ||
        clnt_call(client, 80, reinterpret_cast<xdrproc_t>(xdr_db_end_trans_V3_over),
                  reinterpret_cast<caddr_t>(&end),
                  reinterpret_cast<xdrproc_t>(xdr_db_end_trans_V3_back),
                  reinterpret_cast<caddr_t>(&ended), tv) != RPC_SUCCESS) {
      state.SkipWithError("call failed");
      break;
    }
    clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_start_trans_get_info_V3_back),
                 reinterpret_cast<caddr_t>(&started));
    clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_end_trans_V3_back),
                 reinterpret_cast<caddr_t>(&ended));
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_TwoBareCalls);

void BM_ShortcutStartAndEnd(benchmark::State &state) {
  Setup &s = setup();
  for (auto _ : state) {
    db_db_h_t dbh = nullptr;
    if (map_db_start_trans(s.vobh, 1, 1, &dbh) != 0 || map_db_end_trans(s.vobh, &dbh) != 0) {
      state.SkipWithError("transaction failed");
      break;
    }
  }
}
BENCHMARK(BM_ShortcutStartAndEnd);

void BM_InhibitBracketAndCommandStack(benchmark::State &state) {
  setup();
  int counter = 0;
  for (auto _ : state) {
    pfm_inhibit();
    pfm_enable();
    benchmark::DoNotOptimize(clp_get_cmd_stack(&counter));
  }
}
BENCHMARK(BM_InhibitBracketAndCommandStack);

// What a start and end that ask nothing of the server cannot do without: the start and the end
// each note the handle's last use (a clock read) and change the session state inside a bracket
// of their own; the start also checks the command stack.
void BM_TwoBracketsCommandStackAndTwoClockReads(benchmark::State &state) {
  setup();
  int counter = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(unix_nt_time(nullptr));
    benchmark::DoNotOptimize(clp_get_cmd_stack(&counter));
    pfm_inhibit();
    pfm_enable();
    benchmark::DoNotOptimize(unix_nt_time(nullptr));
    pfm_inhibit();
    pfm_enable();
  }
}
BENCHMARK(BM_TwoBracketsCommandStackAndTwoClockReads);

void BM_VobOidToVobh(benchmark::State &state) {
  Setup &s = setup();
  for (auto _ : state) {
    vobh_t h = nullptr;
    if (map_vob_oid_to_vobh(&s.vob_oid, 1, &h, nullptr) != 0) {
      state.SkipWithError("lookup failed");
      break;
    }
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_VobOidToVobh);

void BM_UnorderedMapOf16ByteKeys(benchmark::State &state) {
  Setup &s = setup();
  std::unordered_map<std::string, vobh_t> map;
  for (int i = 0; i < 8; ++i) {
    tbs_oid_t o = s.vob_oid;
    o.node[0] = uint8_t(i + 1);
    map.emplace(std::string(reinterpret_cast<const char *>(&o), sizeof o), s.vobh);
  }
  map.emplace(std::string(reinterpret_cast<const char *>(&s.vob_oid), sizeof s.vob_oid), s.vobh);
  for (auto _ : state) {
    auto it = map.find(std::string(reinterpret_cast<const char *>(&s.vob_oid), sizeof s.vob_oid));
    benchmark::DoNotOptimize(it->second);
  }
}
BENCHMARK(BM_UnorderedMapOf16ByteKeys);

}  // namespace

BENCHMARK_MAIN();
