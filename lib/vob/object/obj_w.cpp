// The write side of object records: creation, renaming, deletion, and their fields.
#include "obj_logw_priv.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"

namespace {

using vob::logw::Trans;

constexpr const char kFacility[] = "vob/obj";
constexpr const char kModule[] = "obj_w";

// The flags word of `obj`, read and stored with `change` applied, and cached.
template <typename Change>
tbs_status_t change_flags(Trans &t, tbs_dbid_t obj, Change change) {
  uint32_t flags = 0;
  vob_mtype_t mtype = 0;
  db_dbid_t type = 0;
  tbs_oid_t oid = TBS_OID_NULL;
  tbs_status_t st =
      t.check_db(db_obj_get_info(t.dbh(), uint32_t(obj), &flags, &mtype, &type, &oid), __LINE__);
  if (st != 0) return st;
  flags = change(flags);
  st = t.check_db(db_obj_set_info(t.dbh(), uint32_t(obj), flags), __LINE__);
  if (st != 0) return st;
  return t.check(map_objflags_cache_enter(t.vobh(), obj, flags), __LINE__);
}

}  // namespace

extern "C" {

tbs_status_t obj_set_flag(vobh_t vobh, tbs_dbid_t obj, uint32_t mask, int set) {
  vob::trace_called(kFacility, "obj_set_flag");
  if (!VOB_CHECK_HANDLE(vobh, kModule)) return TBS_ST_ERROR;
  Trans t(vobh, kFacility, "obj_set_flag", kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  st = change_flags(t, obj, [&](uint32_t f) { return set != 0 ? f | mask : f & ~mask; });
  if (st != 0) return st;
  return t.end(__LINE__);
}

}  // extern "C"
