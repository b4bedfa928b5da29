// The VOB's table of well-known objects, written one slot at a time.
#include "obj_logw_priv.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"

namespace {

using vob::logw::Frame;

// Points one numbered slot at an object, or at none when obj is 0, inside one write transaction,
// and keeps the predefined flag, the database row and the cached table in step with it. A fresh
// call and the replay of a log entry share the same steps.
constexpr const char kObWFacility[] = "vob/ob";
constexpr const char kObWModule[] = "ob_w";
constexpr vob_oplog_op_t kOpSetWkObj = 133;
constexpr uint32_t kObWFlagPredefined = 0x1;
constexpr vob::logw::Kind kObWKinds[] = {{kOpSetWkObj, 0, nullptr}};

}  // namespace

extern "C" {

tbs_status_t ob_set_wk_obj(vobh_t vobh, vob_wkobj_t number, tbs_dbid_t obj, int log,
                           const vob_oplog_ent_t *entry) {
  vob::trace_called(kObWFacility, "ob_set_wk_obj");
  if (!VOB_CHECK_HANDLE(vobh, kObWModule)) return TBS_ST_ERROR;
  Frame f(vobh, kObWFacility, "ob_set_wk_obj", kObWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // A replay overrides the caller's number, obj and log: the slot and the object's OID come from
  // the entry, and the OID is turned into a dbid here.
  if (entry != nullptr) {
    st = f.replay(entry, kObWKinds, 1, __LINE__);
    if (st != 0) return st;
    number = f.payload().u.set_wk_obj.wkobj;
    st = f.dbid_of(f.payload().u.set_wk_obj.obj_oid, &obj, __LINE__);
    if (st != 0) return st;
    log = 1;
  }
  tbs_dbid_t old = 0;
  st = f.check(map_get_wk_obj(vobh, number, &old), __LINE__);
  if (st != 0) return st;
  // The old holder loses the flag before the new one gains it, so setting a slot to the object it
  // already names leaves the flag set. Going from 7 to 9 writes 0, then 9; going to none skips
  // this first write, as the next one stores 0 itself.
  if (old != 0) {
    st = f.check(obj_set_flag(vobh, old, kObWFlagPredefined, 0), __LINE__);
    if (st != 0) return st;
    if (obj != 0) {
      st = f.check_db(db_set_wk_obj(f.dbh(), uint32_t(number), 0), __LINE__);
      if (st != 0) return st;
    }
  }
  st = f.check_db(db_set_wk_obj(f.dbh(), uint32_t(number), uint32_t(obj)), __LINE__);
  if (st != 0) return st;
  if (obj != 0) {
    st = f.check(obj_set_flag(vobh, obj, kObWFlagPredefined, 1), __LINE__);
    if (st != 0) return st;
  }
  // Whenever the slot changes, also to none, so that the cache never names a removed object.
  if (old != obj) {
    st = f.check(map_wkobj_cache_action(vobh, VOB_CACHE_CLEAR), __LINE__);
    if (st != 0) return st;
  }
  if (log != 0) {
    vob_oplog_data_t payload{};
    payload.op = kOpSetWkObj;
    payload.u.set_wk_obj.wkobj = number;
    if (entry == nullptr) {
      st = f.oid_of(obj, &payload.u.set_wk_obj.obj_oid, __LINE__);
      if (st != 0) return st;
    }
    st = f.log(&payload, 0, __LINE__);
    if (st != 0) return st;
  }
  return f.end(__LINE__);
}

}  // extern "C"
