// Creating and deleting derived objects: a new derived object's data stays in its view; a
// deletion removes the object, then outside the transaction its container and its counts.
#include <cstring>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_logw_priv.h"
#include "tsop_priv.h"
#include "ver_priv.h"
#include "vob/access/acc.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/pool_ctr.h"
#include "vob/version/do.h"

namespace {


// Creates derived objects whose data stays in a view, and deletes them singly or as a list.
// Creation makes the object, obtains the view's record and stores that as the object's location,
// in one write transaction. Deletion first notes in a Doomed what is needed after the object is
// gone, deletes the object, and after the transaction's end removes the container and the counts.
// With the container removed first, a failed deletion would leave an object without its data.
constexpr vob::objr::Facility kDoW{"vob/do", "do_w"};

constexpr vob_mtype_t kDoWMtypeDo = 9;
constexpr vob_mtype_t kDoWMtypeDirElem = 2;
constexpr int32_t kDoWOpMkdo = 34;
constexpr size_t kDoWPnameSize = 1024;

bool is_do(vob_mtype_t m) { return m == kDoWMtypeDo; }
bool is_dir_elem(vob_mtype_t m) { return m == kDoWMtypeDirElem; }

// What deleting one derived object needs, read before its write.
struct Doomed {
  tbs_oid_t oid{};
  tbs_boolean_t has_data = 0;
  // A container's id only while has_data is set; otherwise this place holds the id of the view, as
  // do_create stores it.
  db_dbid_t container = 0;
  db_dbid_t pool = 0;
  // Stays empty when no container is to be removed, which is what both deletions test.
  char name[kDoWPnameSize] = "";
};

// Reads the oid and the location of a derived object, checks its removal (unless told not to)
// and, when its container is to go, the container's name; inside the caller's transaction.
tbs_status_t read_doomed(vobh_t v, db_db_h_t dbh, tbs_dbid_t dobj, bool check_access,
                         bool keep_container, Doomed *d, int line) {
  tbs_status_t st = map_obj_get_oid(v, dobj, &d->oid);
  if (st != 0) return st;
  int32_t db = db_do_get_info(dbh, dobj, nullptr, nullptr, nullptr, &d->has_data, &d->container,
                              &d->pool, nullptr);
  if (db != 0) return map_db_report_error_trace(v, db, kDoW.subsystem, kDoW.module, line);
  // Needs the pool and the data flag, so it follows the location read, and it precedes the write,
  // so a refusal leaves the object as it was.
  if (check_access && (st = acc_check_rmdo(v, dobj, d->pool, d->has_data)) != 0) return st;
  // Without has_data the id is a view's and must not be looked up as a container.
  if (d->has_data != 0 && d->container != 0 && !keep_container) {
    db = db_container_get_pname(dbh, d->container, int32_t(sizeof d->name), d->name);
    if (db != 0) return map_db_report_error_trace(v, db, kDoW.subsystem, kDoW.module, line);
  }
  return 0;
}

// The one worker of the two deletions.
tbs_status_t delete_int(vobh_t v, const char *routine, tbs_dbid_t dobj, int no_access_check,
                        int nested, bool keep_container) {
  vob::trace_called(kDoW.subsystem, routine);
  if (!VOB_CHECK_HANDLE(v, kDoW.module)) return TBS_ST_ERROR;
  // With nested 0 a transaction already open on the handle is refused; a caller that has one open
  // must pass a nonzero nested.
  if (nested == 0 && map_db_trans_in_progress(v))
    return vob::tsop::refuse_in_trans(kDoW.module, "do_delete_int", __LINE__);
  vob::logw::Trans t(v, kDoW.subsystem, routine, kDoW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  vob_mtype_t m = 0;
  if ((st = t.check(vob::objr::mtype_of(v, dobj, &m), __LINE__)) != 0) return st;
  if (!is_do(m)) return t.failed(vob::objr::not_supported(kDoW, routine, m, __LINE__), __LINE__);
  Doomed d;
  if ((st = t.check(read_doomed(v, t.dbh(), dobj, no_access_check == 0, keep_container, &d,
                                __LINE__),
                    __LINE__)) != 0)
    return st;
  if ((st = t.check(obj_delete(v, dobj, nullptr), __LINE__)) != 0) return st;
  if ((st = t.end(__LINE__)) != 0) return st;
  // The container goes only once the deletion has committed; what becomes of it does not
  // change the deletion's result.
  if (d.name[0] != '\0') (void)pool_delete_container(v, d.pool, d.name);
  // The counts have a transaction of their own, so they are removed here only when not nested. A
  // failure to remove them is returned although the object is already deleted.
  if (nested == 0) return do_oid_delete_ref(v, &d.oid);
  return 0;
}

}  // namespace

extern "C" {

tbs_status_t do_create(vobh_t v, const tbs_oid_t *oid, const tbs_dbid_t *elements,
                       const char *const *names, int32_t count, const char *view_host,
                       const char *view_pname, const tbs_uuid_t *view_uuid, vob_cr_h_t crh,
                       const tbs_fstat_db_t *fstat, tbs_dbid_t *dobj) {
  static constexpr const char kName[] = "do_create";
  vob::trace_called(kDoW.subsystem, kName);
  if (dobj != nullptr) *dobj = 0;
  if (!VOB_CHECK_HANDLE(v, kDoW.module)) return TBS_ST_ERROR;
  if (oid == nullptr || dobj == nullptr || fstat == nullptr || count < 0 ||
      (count > 0 && (elements == nullptr || names == nullptr)))
    return vob::objr::invalid(kDoW, kName, __LINE__, TBS_ST_ERROR);
  vob::logw::Trans t(v, kDoW.subsystem, kName, kDoW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // A count of 0 passes over this loop and permits null arrays.
  for (int32_t i = 0; i < count; ++i)
    if ((st = vob::verr::check_kind(t, kDoW, elements[i], is_dir_elem)) != 0) return st;
  if (view_host == nullptr || view_pname == nullptr || view_uuid == nullptr)
    return t.failed(vob::objr::invalid(kDoW, kName, __LINE__, TBS_ST_ERROR), __LINE__);
  if ((st = t.check(acc_check_do_create(kDoWOpMkdo, v, &fstat->gsid), __LINE__)) != 0) return st;
  tbs_dbid_t made = 0;
  if ((st = t.check(obj_create_with_oid(v, oid, nullptr, kDoWMtypeDo, 0, 0, nullptr, fstat, &made,
                                        nullptr),
                    __LINE__)) != 0)
    return st;
  db_dbid_t view = 0;
  tbs_boolean_t created = 0;
  // Only the view's id is used below; whether the record was created by this call makes no
  // difference.
  if ((st = t.check_db(db_view_create(t.dbh(), view_uuid, view_host, view_pname, &view,
                                      &created),
                       __LINE__)) != 0)
    return st;
  // The data stays in the view: no data in the VOB, the view in place of the container.
  if ((st = t.check_db(db_do_set_info(t.dbh(), made, elements, names, count, 0, view, 0, crh),
                       __LINE__)) != 0)
    return st;
  // The caller's dobj is set after this point, so a creation that fails leaves it 0.
  if ((st = t.end(__LINE__)) != 0) return st;
  *dobj = made;
  return 0;
}

tbs_status_t do_delete(vobh_t v, tbs_dbid_t dobj, int no_access_check, int nested) {
  return delete_int(v, "do_delete", dobj, no_access_check, nested, false);
}

// The container's name is never read here, so the container stays in its pool.
tbs_status_t do_delete_no_cntr(vobh_t v, tbs_dbid_t dobj, int no_access_check, int nested) {
  return delete_int(v, "do_delete_no_cntr", dobj, no_access_check, nested, true);
}

tbs_status_t do_delete_dos(vobh_t v, int32_t count, tbs_dbid_t *dos) {
  static constexpr const char kName[] = "do_delete_dos";
  vob::trace_called(kDoW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kDoW.module)) return TBS_ST_ERROR;
  if (count < 0 || (count > 0 && dos == nullptr))
    return vob::objr::invalid(kDoW, kName, __LINE__);
  // Entry i belongs to dos[i] throughout. An entry holds over 1024 bytes, so a list of 1000 takes
  // more than 1 MB.
  std::vector<Doomed> doomed(static_cast<size_t>(count));
  {
    vob::objr::Read r(v, kName, kDoW);
    tbs_status_t st = r.check(r.start(), __LINE__);
    if (st != 0) return st;
    for (int32_t i = 0; i < count; ++i) {
      vob_mtype_t m = 0;
      if ((st = r.check(vob::objr::mtype_of(v, dos[i], &m), __LINE__)) != 0) return st;
      if (!is_do(m)) {
        // Not a derived object: left alone, and its entry says so.
        dos[i] = 0;
        continue;
      }
      // Access is checked for each entry before the write begins, so one refusal ends the call
      // with nothing deleted.
      if ((st = r.check(read_doomed(v, r.dbh(), dos[i], true, false, &doomed[size_t(i)],
                                    __LINE__),
                        __LINE__)) != 0)
        return st;
    }
    if ((st = r.finish(__LINE__)) != 0) return st;
  }
  vob::logw::Trans t(v, kDoW.subsystem, kName, kDoW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // One transaction covers the whole list: a failure returns before any container or count is
  // touched.
  for (int32_t i = 0; i < count; ++i)
    if (dos[i] != 0 && (st = t.check(obj_delete(v, dos[i], nullptr), __LINE__)) != 0) return st;
  if ((st = t.end(__LINE__)) != 0) return st;
  std::vector<tbs_oid_t> oids;
  for (int32_t i = 0; i < count; ++i) {
    const Doomed &d = doomed[size_t(i)];
    if (d.name[0] != '\0') (void)pool_delete_container(v, d.pool, d.name);
    if (dos[i] != 0) oids.push_back(d.oid);
  }
  // Holds the oids of deleted objects only. When every entry was passed over, the count is 0 and a
  // null data pointer is accepted.
  return do_oid_delete_refs(v, int32_t(oids.size()), oids.data());
}

}  // extern "C"
