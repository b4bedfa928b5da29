// obj_add_attr of an integer (replacing the object's attribute of the type, with its comment)
// beside the same database calls made bare through the stubs in one transaction: thirteen
// requests, of which the access checks' mastership and lock questions are four.  Compare the
// two interleaved (--benchmark_enable_random_interleaving=true) or each run alone: on a loaded
// machine one long run of each in turn drifts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/credutl.h"
#include "map_priv.h"
#include "vob/object/event.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vobdb_setup.h"

namespace {

struct Fixture {
  tbs_dbid_t obj = 0;
  tbs_dbid_t attype = 0;
  vob_event_info_t record{};
};

// A label type carrying an attribute of an unconstrained integer type, both owned by the caller,
// who owns the VOB too; the caches of a tool's session on.
Fixture &fixture(qlbench::VobdbSetup &s) {
  static Fixture f = [&s] {
    Fixture x;
    credutl_sid_credentials_t me{};
    (void)credutl_get_sid_credentials(&me);
    {
      auto g = s.db.lock();
      vobdb::Object o;
      // Owned by the caller (as the database's host knows it), so that the identity test
      // reads no creation event.
      o.fstat.usid = s.remote.usid;
      o.fstat.gsid = s.remote.gsid;
      o.mtype = 20;
      o.name = "REL1";
      db_dbid_t id = 0;
      s.vob->create(o, &id, true);
      x.obj = id;
      o.mtype = 15;
      o.name = "size";
      s.vob->create(o, &id, true);
      x.attype = id;
      s.db.attr_types().info[id].vtype = VOB_VTYPE_INTEGER;
      db_attr_value_t v{};
      v.integer_value = 1;
      s.db.reads().attrs[x.obj].push_back({x.attype, v});
    }
    s.vobh->owner_sids = me;
    if (map_all_cache_action(s.vobh, VOB_CACHE_ENABLE, 0) != 0) abort();
    (void)event_info_get_curr(nullptr, STG_AREA_HEAP, &x.record);
    return x;
  }();
  return f;
}

void trim(qlbench::VobdbSetup &s, int64_t n) {
  if (n % 1024 == 0) {
    s.db.server().clear_requests();
    auto g = s.db.lock();
    s.vob->events.clear();
  }
}

void BM_ObjAddAttr(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Fixture &f = fixture(s);
  vob_value_t value{};
  value.vtype = VOB_VTYPE_INTEGER;
  int64_t n = 0;
  for (auto _ : state) {
    value.u.integer = int32_t(n);
    if (obj_add_attr(s.vobh, f.obj, f.attype, &value, 1, 0, &f.record, nullptr, 1) != 0) {
      state.SkipWithError("obj_add_attr failed");
      break;
    }
    trim(s, ++n);
  }
}
BENCHMARK(BM_ObjAddAttr);

void BM_BareAddAttrCalls(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Fixture &f = fixture(s);
  tbs_dbid_t vob_object = 0;
  if (map_get_wk_obj(s.vobh, 1, &vob_object) != 0) {
    state.SkipWithError("no VOB object");
    return;
  }
  // The lock test's list: the VOB object, the object and the attribute type.
  const db_dbid_t guarded[] = {uint32_t(vob_object), uint32_t(f.obj), uint32_t(f.attype)};
  const uint32_t obj = uint32_t(f.obj), type = uint32_t(f.attype);
  int64_t n = 0;
  for (auto _ : state) {
    db_db_h_t dbh = nullptr;
    vob_vtype_t vtype = 0;
    db_valid_kind_t constraint = 0;
    tbs_boolean_t has_default = 0, flag = 0, locked = 0;
    vob_occurs_t occurs = 0;
    vob_mtype_t mtype = 0;
    char manager[256];
    db_dbid_t local = 0, event = 0;
    db_attr_value_t held{}, value{};
    value.integer_value = int32_t(n);
    // The value check, the occurrence rule, the two access checks (mastership and locks), the
    // holder, the replacement and the event: as obj_add_attr asks them.
    bool ok =
        map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh) == 0 &&
        db_attr_type_get_info(dbh, type, &vtype, &constraint, &has_default, &flag) == 0 &&
        db_type_get_info(dbh, type, &occurs, &mtype, sizeof manager, manager) == 0 &&
        db_get_wk_obj(dbh, 21, &local) != -1 && db_obj_check_locks(dbh, guarded, 3, &locked) == 0 &&
        db_obj_get_attr(dbh, obj, type, &held) == 0 &&
        db_attr_type_get_info(dbh, type, &vtype, &constraint, &has_default, &flag) == 0 &&
        db_get_wk_obj(dbh, 21, &local) != -1 && db_obj_check_locks(dbh, guarded, 3, &locked) == 0 &&
        db_obj_drop_attr(dbh, obj, type) == 0 && db_obj_set_attr(dbh, obj, type, &value) == 0;
    vob_event_info_t copy = f.record;
    copy.kind = 7;
    copy.op = 20;
    copy.comment = const_cast<char *>("Added attribute \"size\" with value 1.");
    ok = ok && db_event_create(dbh, obj, 0, &copy, &event) == 0 &&
         map_db_end_trans(s.vobh, &dbh) == 0;
    if (!ok) {
      state.SkipWithError("calls failed");
      break;
    }
    trim(s, ++n);
  }
}
BENCHMARK(BM_BareAddAttrCalls);

}  // namespace

BENCHMARK_MAIN();
