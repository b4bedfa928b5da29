// The object layer's hot reads beside their natural baselines: a scan of 10,000 objects in
// batches of 100 through ob_next_objs beside bare clnt_calls of procedure 76 on the same
// stand-in; and value texts read by val_str_to_value beside strtol and a plain hex scan.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_root.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/pfm.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/vobdb/vobdb.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"
#include "vob/session/map_db.h"
#include "vob/session/val.h"

namespace {

// Setup creates its objects with this meta-type and both scans ask for it, so the totals match
// kObjects only while all three agree.
constexpr vob_mtype_t kMtype = 30;
constexpr int kObjects = 10000;
constexpr int32_t kBatch = 100;

struct Setup {
  testbed::Brokd broker;
  testbed::Vobdb db;
  vobh_t vobh = nullptr;
  tbs_oid_t vob_oid{};
};

// Built once, on the first call, and never destroyed, so its cost stays outside the timed loops.
// The order matters: the broker must be started before its port can be published and before the
// database registers with it.
Setup &setup() {
  static Setup *s = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/etc");
    std::ofstream(root + "/etc/hosts") << "127.0.1.1 hostA\n";
    auto *p = new Setup;
    pfm_init();
    if (!p->broker.start("127.0.1.1") || !testbed::publish_brokd(root, p->broker.port()) ||
        !p->db.start("127.0.1.1"))
      abort();
    p->db.register_with(p->broker);
    {
      auto g = p->db.lock();
      vobdb::Vob &vob = p->db.model().add_vob("/vobs/a\\db");
      // The handle registered below must carry the oid of the model's own VOB object.
      p->vob_oid = vob.find(vob.vob_object())->oid;
      for (int i = 0; i < kObjects; ++i) {
        vobdb::Object o;
        o.mtype = kMtype;
        db_dbid_t id = 0;
        vob.create(o, &id, true);
      }
    }
    tbs_uuid_t replica{};
    replica.time_low = 0x77;
    if (map_long_register_replica(&replica, &p->vob_oid, "\\a", "\\\\hostA\\a", "hostA",
                                  "/vobs/a", 1, 1, &p->vobh) != 0)
      abort();
    // BM_BareNextObjsCalls keeps the session's client pointer for its whole run, so the connection
    // must not be dropped for idleness.
    map_db_enable_idle_timeout(p->vobh, 0);
    db_db_h_t dbh = nullptr;
    // An empty transaction, because BM_BareNextObjsCalls starts none itself and follows vobh->dbh
    // to the client without a check.
    if (map_db_start_trans(p->vobh, 1, 1, &dbh) != 0 || map_db_end_trans(p->vobh, &dbh) != 0)
      abort();
    return p;
  }();
  return *s;
}

// One whole scan a pass.
void BM_NextObjsScan(benchmark::State &state) {
  Setup &s = setup();
  tbs_dbid_t out[kBatch];
  for (auto _ : state) {
    ob_cursor_t *cursor = nullptr;
    int64_t total = 0;
    do {
      int32_t n = 0;
      if (ob_next_objs(s.vobh, kMtype, &cursor, kBatch, out, &n) != 0) {
        state.SkipWithError("scan failed");
        return;
      }
      // The call that ends the scan nulls the cursor and its n is not counted; 10,000 objects are
      // therefore 100 counted batches of 100.
      if (cursor != nullptr) total += n;
    } while (cursor != nullptr);
    if (total != kObjects) {
      state.SkipWithError("short scan");
      return;
    }
    s.db.server().clear_requests();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_NextObjsScan)->Unit(benchmark::kMillisecond);

// The same batches through clnt_call on the session's own client.
void BM_BareNextObjsCalls(benchmark::State &state) {
  Setup &s = setup();
  CLIENT *client = s.vobh->dbh->server->client;
  const timeval tv = {60, 0};
  for (auto _ : state) {
    db_rcursor_h_t position = 0;
    int64_t total = 0;
    do {
      db_next_objs_V3_over over{};
      over.handle = s.vobh->dbh;
      over.mtype = kMtype;
      over.cursor = &position;
      over.maximum = kBatch;
      // Zeroed because the XDR decoder allocates storage for pointers that are null and would
      // write through any others.
      db_next_objs_V3_back back{};
      if (clnt_call(client, 76, reinterpret_cast<xdrproc_t>(xdr_db_next_objs_V3_over),
                    reinterpret_cast<caddr_t>(&over),
                    reinterpret_cast<xdrproc_t>(xdr_db_next_objs_V3_back),
                    reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
          back.status != 0) {
        state.SkipWithError("call failed");
        return;
      }
      // Cursor and count are copied out before clnt_freeres releases the memory they point into. A
      // null cursor reads as 0 and ends the loop. Unlike the scan above, the last reply's count is
      // added too.
      position = back.cursor != nullptr ? *back.cursor : 0;
      total += back.count != nullptr ? *back.count : 0;
      clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_next_objs_V3_back),
                   reinterpret_cast<caddr_t>(&back));
    } while (position != 0);
    if (total != kObjects) {
      state.SkipWithError("short scan");
      return;
    }
    s.db.server().clear_requests();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_BareNextObjsCalls)->Unit(benchmark::kMillisecond);

// Decimal, negative, hexadecimal and octal forms, up to the largest 32-bit signed value.
const char *const kIntegers[] = {"12345", "-77", "0x1F2E", "017", "2147483647", "42"};
constexpr size_t kIntegerCount = sizeof kIntegers / sizeof kIntegers[0];

void BM_StrToValueInteger(benchmark::State &state) {
  size_t i = 0;
  for (auto _ : state) {
    vob_value_t v;
    if (val_str_to_value(VOB_VTYPE_INTEGER, kIntegers[i], STG_AREA_HEAP, &v) != 0) {
      state.SkipWithError("invalid");
      break;
    }
    benchmark::DoNotOptimize(v.u.integer);
    i = (i + 1) % kIntegerCount;
  }
}
BENCHMARK(BM_StrToValueInteger);

void BM_Strtol(benchmark::State &state) {
  size_t i = 0;
  for (auto _ : state) {
    char *end = nullptr;
    // Base 0 lets the prefix choose the radix: 0x1F2E gives 7982 and 017 gives 15.
    const long n = strtol(kIntegers[i], &end, 0);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(end);
    i = (i + 1) % kIntegerCount;
  }
}
BENCHMARK(BM_Strtol);

// Returns 128 hex digits, the text of 64 bytes, beginning 007be6. Both multipliers are odd, so
// each digit position runs through all 16 values before the pattern repeats, every 16 bytes.
std::string opaque_text() {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 64; ++i) {
    s.push_back(kHex[(i * 7) & 0xf]);
    s.push_back(kHex[(i * 11) & 0xf]);
  }
  return s;
}

void BM_StrToValueOpaque(benchmark::State &state) {
  const std::string text = opaque_text();
  stg_area_t area = stg_create_area(4096);
  int64_t n = 0;
  for (auto _ : state) {
    vob_value_t v;
    if (val_str_to_value(VOB_VTYPE_OPAQUE, text.c_str(), area, &v) != 0) {
      state.SkipWithError("invalid");
      break;
    }
    benchmark::DoNotOptimize(v.u.opaque.bytes);
    // Values are not released one by one; the area is emptied every 256 passes to bound its
    // growth, and is used again afterwards.
    if (++n % 256 == 0) stg_free_area(area, 1);
  }
  stg_delete_area(&area);
  // Counts the 128 text characters read, not the 64 bytes decoded, as BM_HexScan does.
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_StrToValueOpaque);

// The baseline: a hex scan of the same text into a heap buffer of its size.
void BM_HexScan(benchmark::State &state) {
  const std::string text = opaque_text();
  for (auto _ : state) {
    // Measured in every pass, since val_str_to_value also receives only a C string and no length.
    const size_t length = strlen(text.c_str());
    auto *bytes = static_cast<unsigned char *>(malloc((length + 1) / 2));
    for (size_t i = 0; i + 1 < length; i += 2) {
      auto digit = [](char c) {
        // Relies on ASCII, where letters sort after '9'; the 0x20 bit folds upper case to lower.
        // Nothing is validated, so the input must be hex digits.
        return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      };
      // The first digit is the high half: '7' and 'b' give 7 << 4 | 11, which is 0x7b.
      bytes[i / 2] = static_cast<unsigned char>(digit(text[i]) << 4 | digit(text[i + 1]));
    }
    benchmark::DoNotOptimize(bytes);
    free(bytes);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_HexScan);

}  // namespace

BENCHMARK_MAIN();
