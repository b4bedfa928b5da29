// The public rename of a global type on its hot path beside its natural baseline:
// vob_obj_set_name of a global label type of the benchmarks' VOB with a local copy in each of
// three client VOBs, against the four bare obj_set_name_int calls that rename the same objects
// (each in its own write transaction, as the walk makes them), on one database stand-in.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "event_record.h"
#include "testbed/vobdb/fixture.h"
#include "vob/api/vob_obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_db.h"
#include "vobdb_setup.h"

namespace {

constexpr int kCopies = 3;
constexpr uint32_t kGlobal = 0x4000, kCopy = 0x8000, kPredefined = 0x1;
constexpr vob_mtype_t kLbtype = 20, kHltype = 16, kHlink = 10;
constexpr uint32_t kWkLocalReplica = 21, kWkGlobalDefinition = 24;

using qlbench::record;

tbs_oid_t oid_of(uint32_t n) {
  tbs_oid_t o{};
  o.time_low = n;
  o.time_mid = 0x6b;
  return o;
}

// One VOB of the hierarchy: its model, handle and the type's object in it.
struct Member {
  vobdb::Vob *vob = nullptr;
  vobh_t h = nullptr;
  tbs_oid_t oid{};
  db_dbid_t type = 0, gdef = 0;
};

// The global type "G0" in the benchmarks' VOB and a copy in each client VOB, tied to it by a
// GlobalDefinition hyperlink object of the client's VOB with its arrow in both VOBs.  The
// stand-in keeps arrow lists by dbid alone, so each VOB's objects are given dbids of their own
// (its first `pad` dbids are spent on unnamed objects).
struct Hierarchy {
  Member def;
  std::vector<Member> copies;
};

// The caller owns every object, mastered by its VOB's local replica.
void own_all(vobdb::Vob &vob, const credutl_sid_credentials_t &me) {
  const db_dbid_t local = *vob.wk(kWkLocalReplica);
  std::vector<db_dbid_t> ids;
  for (const auto &[id, o] : vob.objects()) ids.push_back(id);
  for (const db_dbid_t id : ids)
    vob.modify(id, [&](vobdb::Object &o) {
      if (o.master == 0) o.master = local;
      o.fstat.usid = me.usid;
      o.fstat.gsid = me.gsid;
    }, true);
}

void prepare(vobdb::Vob &vob, Member *m, int pad, uint32_t oid_base) {
  vobdb::Fixture f(vob);
  for (int i = 0; i < pad; ++i) {
    vobdb::Object o;
    o.mtype = kLbtype;
    o.name = "pad" + std::to_string(i);
    o.oid = oid_of(oid_base + 100 + uint32_t(i));
    (void)f.object(o);
  }
  f.wk(kWkLocalReplica, f.replica("L", 0, true));
  vobdb::Object t;
  t.mtype = kHltype;
  t.name = "GlobalDefinition";
  t.flags = kPredefined;
  t.oid = oid_of(oid_base + 1);
  m->gdef = f.object(t);
  f.wk(kWkGlobalDefinition, m->gdef);
  m->vob = &vob;
}

const Hierarchy &hierarchy(qlbench::VobdbSetup &s) {
  static Hierarchy *hy = [&s] {
    auto *out = new Hierarchy;
    credutl_sid_credentials_t me{};
    (void)credutl_get_sid_credentials(&me);
    std::vector<vobdb::Vob *> vobs;
    {
      auto g = s.db.lock();
      prepare(*s.vob, &out->def, 0, 0x1000);
      out->def.h = s.vobh;
      out->def.oid = s.vob_oid;
      vobdb::Object d;
      d.mtype = kLbtype;
      d.name = "G0";
      d.flags = kGlobal;
      d.oid = oid_of(0x1002);
      out->def.type = vobdb::Fixture(*s.vob).object(d);
      for (int i = 0; i < kCopies; ++i) {
        const std::string tag = "c" + std::to_string(i + 1);
        vobdb::Vob &c = s.db.model().add_vob("/vobs/" + tag + "\\db");
        Member m;
        m.oid = oid_of(0x2000 + uint32_t(i));
        c.modify(c.vob_object(), [&](vobdb::Object &o) { o.oid = m.oid; }, true);
        prepare(c, &m, 16 * (i + 1), 0x3000 + 0x400 * uint32_t(i));
        vobdb::Object o;
        o.mtype = kLbtype;
        o.name = "G0";
        o.flags = kCopy;
        o.oid = oid_of(0x3002 + 0x400 * uint32_t(i));
        m.type = vobdb::Fixture(c).object(o);
        out->copies.push_back(m);
      }
      // The hyperlinks, their arrows (handle 10 + i in both VOBs) and the ends' lists.
      for (int i = 0; i < kCopies; ++i) {
        Member &m = out->copies[size_t(i)];
        vobdb::HlinkArrows::Arrow a;
        a.hlink_vob = m.oid;
        a.hlink = oid_of(0x3003 + 0x400 * uint32_t(i));
        a.from_vob = m.oid;
        a.from_obj = oid_of(0x3002 + 0x400 * uint32_t(i));
        a.to_vob = out->def.oid;
        a.to_obj = oid_of(0x1002);
        vobdb::Object link;
        link.mtype = kHlink;
        link.type = m.gdef;
        link.oid = a.hlink;
        (void)vobdb::Fixture(*m.vob).object(link);
        const db_dbid_t handle = db_dbid_t(10 + i);
        a.type = m.gdef;
        s.db.hlinks().by_vob[m.vob][handle] = a;
        s.db.reads().arrows[m.type].push_back({handle, m.gdef, true});
        a.type = out->def.gdef;
        s.db.hlinks().by_vob[s.vob][handle] = a;
        s.db.reads().arrows[out->def.type].push_back({handle, out->def.gdef, false});
      }
      own_all(*s.vob, me);
      for (Member &m : out->copies) own_all(*m.vob, me);
    }
    for (int i = 0; i < kCopies; ++i) {
      Member &m = out->copies[size_t(i)];
      const std::string tag = "c" + std::to_string(i + 1);
      tbs_uuid_t replica{};
      replica.time_low = 0x80 + uint32_t(i);
      char replica_text[64];
      s.registry->put(RGY_DB_VOB_TAG,
                      "-tag=\\" + tag + ";-hostname=hostA;-global_path=\\\\hostA\\" + tag +
                          ";-vob_replica=" + tbs_uuid_to_str(&replica, replica_text) + ";",
                      "site");
      if (map_long_register_replica(&replica, &m.oid, ("\\" + tag).c_str(),
                                    ("\\\\hostA\\" + tag).c_str(), "hostA",
                                    ("/vobs/" + tag).c_str(), 1, 1, &m.h) != 0)
        abort();
      map_db_enable_idle_timeout(m.h, 0);
    }
    return out;
  }();
  return *hy;
}

// Each pass, in every run of either benchmark, renames to a name not used before, so that
// every object is renamed each time.
std::string next_name() {
  static int64_t used = 0;
  return "G" + std::to_string(++used);
}

// Runs `pass` (renaming to the name given; true when it worked) once per iteration, counting
// the database round trips of each.
template <class Pass>
void measure(benchmark::State &state, qlbench::VobdbSetup &s, Pass pass) {
  int64_t n = 0;
  for (auto _ : state) {
    const std::string name = next_name();
    const size_t before = s.db.server().request_count();
    if (!pass(name)) {
      state.SkipWithError("rename failed");
      break;
    }
    state.counters["db_calls"] = double(s.db.server().request_count() - before);
    if (++n % 16 == 0) s.db.server().clear_requests();
  }
}

void BM_GlobalRename(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Hierarchy &hy = hierarchy(s);
  char out[64] = "";
  measure(state, s, [&](const std::string &name) {
    return vob_obj_set_name(hy.def.h, hy.def.type, 0, name.c_str(), "", &record(), sizeof out,
                            out) == 0;
  });
  // The walk reached every copy.
  auto g = s.db.lock();
  for (const Member &m : hy.copies)
    if (m.vob->find(m.type)->name != out) state.SkipWithError("a copy kept its name");
}
BENCHMARK(BM_GlobalRename)->Unit(benchmark::kMicrosecond);

void BM_BareRenames(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Hierarchy &hy = hierarchy(s);
  char out[64] = "";
  measure(state, s, [&](const std::string &name) {
    auto rename = [&](vobh_t h, tbs_dbid_t obj) {
      return obj_set_name_int(h, obj, name.c_str(), 0, &record(), nullptr, 1, 1, 0, sizeof out,
                              out, 0) == 0;
    };
    bool ok = true;
    for (const Member &m : hy.copies) ok = ok && rename(m.h, m.type);
    return ok && rename(hy.def.h, hy.def.type);
  });
}
BENCHMARK(BM_BareRenames)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
