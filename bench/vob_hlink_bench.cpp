// The hyperlink reads on their hot paths beside their natural baselines: the local ends of 120
// arrows (three batches of 342 in read transactions whose facts are fresh) beside three bare
// clnt_calls of 342 with the same records on the same stand-in and the session's own client;
// and the id-string parser beside a plain strchr/strtol split of the same text.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "hlink_idstr.h"
#include "vob/object/hlink.h"
#include "vobdb_setup.h"

namespace {

constexpr int kHandles = 120;

// 120 arrows of the VOB whose to ends are objects of the VOB itself.
const std::vector<tbs_dbid_t> &handles(qlbench::VobdbSetup &s) {
  static const std::vector<tbs_dbid_t> h = [&s] {
    std::vector<tbs_dbid_t> out;
    auto g = s.db.lock();
    for (int i = 0; i < kHandles; ++i) {
      vobdb::Object o;
      o.mtype = 5;
      o.oid.time_low = 0x8000u + uint32_t(i);
      o.oid.time_mid = 0x77;
      db_dbid_t id = 0;
      s.vob->create(o, &id, true);
      vobdb::HlinkArrows::Arrow a;
      a.hlink_vob = a.from_vob = a.to_vob = s.vob_oid;
      a.to_obj = o.oid;
      a.hlink.time_low = 0x9000u + uint32_t(i);
      s.db.hlinks().by_vob[s.vob][db_dbid_t(6000 + i)] = a;
      out.push_back(tbs_dbid_t(6000 + i));
    }
    return out;
  }();
  return h;
}

void BM_HlinkhsGetObjs120Local(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const std::vector<tbs_dbid_t> &h = handles(s);
  std::vector<vobh_t> vobs(kHandles);
  std::vector<tbs_dbid_t> objs(kHandles);
  int64_t n = 0;
  for (auto _ : state) {
    int unavailable = 0;
    if (hlink_hlinkhs_get_objs(s.vobh, h.data(), kHandles, HLINK_END_TO, 0, 0, vobs.data(),
                               objs.data(), &unavailable) != 0 ||
        objs[kHandles - 1] == 0) {
      state.SkipWithError("read failed");
      break;
    }
    if (++n % 256 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_HlinkhsGetObjs120Local);

void BM_ThreeBareCallsOf342(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  std::vector<tbs_dbid_t> h = handles(s);
  CLIENT *client = s.vobh->dbh->server->client;
  const timeval tv = {60, 0};
  // The filters of 342, which the database client does not export.
  const auto kOver = reinterpret_cast<xdrproc_t>(&dbgen::Proc<342>::over);
  const auto kBack = reinterpret_cast<xdrproc_t>(&dbgen::Proc<342>::back);
  int64_t n = 0;
  for (auto _ : state) {
    for (int done = 0; done < kHandles;) {
      const int count = kHandles - done < 50 ? kHandles - done : 50;
      db_arrows_get_objs_V3_over over{};
      over.handle = s.vobh->dbh;
      over.arrows.arrows_len = uint32_t(count);
      over.arrows.arrows_val = h.data() + done;
      over.number = count;
      over.flag = 1;
      db_arrows_get_objs_V3_back back{};
      if (clnt_call(client, 342, kOver, reinterpret_cast<caddr_t>(&over), kBack,
                    reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
          back.status != 0 || back.count == nullptr || *back.count != count) {
        state.SkipWithError("call failed");
        return;
      }
      clnt_freeres(client, kBack, reinterpret_cast<caddr_t>(&back));
      done += count;
    }
    if (++n % 256 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_ThreeBareCallsOf342);

constexpr char kIdText[] = "design_doc@123456@\\vobs\\project a";

void BM_IdStringParser(benchmark::State &state) {
  for (auto _ : state) {
    vob::hlinkr::IdParts parts;
    const bool ok = vob::hlinkr::parse_idstr(kIdText, &parts);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(parts.number);
    benchmark::DoNotOptimize(parts.vob);
  }
}
BENCHMARK(BM_IdStringParser);

void BM_StrchrStrtolSplit(benchmark::State &state) {
  for (auto _ : state) {
    char type[256];
    const char *at = strchr(kIdText, '@');
    const size_t len = size_t(at - kIdText);
    memcpy(type, kIdText, len);
    type[len] = '\0';
    char *end = nullptr;
    const long number = strtol(at + 1, &end, 10);
    const char *vob = *end == '@' ? end + 1 : nullptr;
    benchmark::DoNotOptimize(type);
    benchmark::DoNotOptimize(number);
    benchmark::DoNotOptimize(vob);
  }
}
BENCHMARK(BM_StrchrStrtolSplit);

}  // namespace

BENCHMARK_MAIN();
