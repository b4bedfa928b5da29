// Storing a version's data: the type manager's operation that makes (or changes) the source
// container, run with no transaction held, and the records of the container that the caller
// writes afterwards (the version's container, a renamed container) together with the clean-up
// of the old container in the element's pool.
#include <cstring>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_logw_priv.h"
#include "ver_priv.h"
#include "vob/api/vob_ob.h"
#include "vob_ob_lfs.h"
#include "vob/object/obj.h"
#include "vob/session/map_db.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/tsop.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"
#include "vob/version/ver_w.h"

namespace {


constexpr vob::objr::Facility kVerWDataVerW{"vob/ver", "ver_w_data"};

// Index of the version table.
constexpr int kMsgBadContStatus = 6;

// The predefined element type "process_def_object".
constexpr vob_wkobj_t kWkProcessDef = 53;
constexpr vob_poolkind_t kVerWDataSourcePool = 1;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// With hi = 1 and lo = 5 the result is 4294967301.
uint64_t event_time(uint32_t lo, uint32_t hi) { return uint64_t(hi) << 32 | lo; }

// Callers may leave out a path as null or as an empty string, and both count as absent.
bool ver_w_data_empty(const char *text) { return text == nullptr || text[0] == '\0'; }

// The type manager calls below get the address of the null oid in place of a null pointer, so
// optional oids may be left out by the caller.
const tbs_oid_t *or_null(const tbs_oid_t *oid) { return oid != nullptr ? oid : &TBS_OID_NULL; }

// The full-form file status around a call taking it, with the caller's database form.
template <class Call>
tbs_status_t with_full(tbs_fstat_db_t *fstat, Call call) {
  // A missing status is passed on as null and left for the callee to judge, as
  // ver_store_data_upd_cont_tsop_full does by refusing it.
  if (fstat == nullptr) return call(nullptr);
  tbs_fstat_full_t full{};
  tbs_fstat_cvt_to_full(fstat, &full);
  const tbs_status_t st = call(&full);
  // The copy back happens whatever the status of the call, so the caller's structure has been
  // through both conversions even after a failure.
  tbs_fstat_cvt_from_full(&full, fstat);
  return st;
}

// Index 6 of the version table as an internal error of the write `t`, 1001.
tbs_status_t bad_status_internal(vob::logw::Trans &t, uint32_t status, int line) {
  tbs_log_int_error(kVerWDataVerW.subsystem, _ver_vob_msg_table_adr(), kMsgBadContStatus,
                    kVerWDataVerW.module, line, nullptr, int(status));
  return t.failed(TBS_ST_ERROR, line);
}

// Index 6 printed as an error, 1001 after the failure path of `t`.
tbs_status_t bad_status(vob::logw::Trans &t, uint32_t status, int line) {
  imsg_print(IMSG_KIND_ERROR, _ver_vob_msg_table_adr(), kMsgBadContStatus, int(status));
  return t.failed(TBS_ST_ERROR, line);
}

// The version's container becomes `container`.
tbs_status_t set_container(vob::logw::Trans &t, tbs_dbid_t version, db_dbid_t container, int line) {
  return t.check_db(db_ver_set_container(t.dbh(), uint32_t(version), uint32_t(container)), line);
}

// A new container record of `pname`, set as the version's container.
tbs_status_t new_container(vob::logw::Trans &t, tbs_dbid_t version, const char *pname, int line) {
  // The record must exist before the version can refer to it. Both steps run in the caller's
  // transaction, so a failure of the second one also fails the write that made the record.
  db_dbid_t made = 0;
  if (const tbs_status_t st = t.check_db(db_container_create(t.dbh(), pname, &made), line))
    return st;
  return set_container(t, version, made, line);
}

// The write transaction of `name` around `body(t)`, ended when the body succeeds.
template <class Body>
tbs_status_t ver_w_data_in_write(vobh_t vobh, const char *name, Body body) {
  vob::trace_called(kVerWDataVerW.subsystem, name);
  if (!VOB_CHECK_HANDLE(vobh, kVerWDataVerW.module)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kVerWDataVerW.subsystem, name, kVerWDataVerW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  // The body reports its errors through the transaction it is given. When it fails, its status is
  // returned unchanged and the transaction is not ended here.
  if (st == 0) st = body(t);
  return st != 0 ? st : t.end(__LINE__);
}

}  // namespace

extern "C" {

tbs_status_t ver_store_data_upd_cont_tsop_full(
    vobh_t vobh, const tbs_oid_t *ver_oid, const tbs_oid_t *elem_oid, const tbs_oid_t *branch_oid,
    tbs_dbid_t eltype, tbs_dbid_t pool, uint32_t ver_num, uint32_t time_lo, uint32_t time_hi,
    int identical_ok, const char *data_pname, tbs_dbid_t src_version, tbs_dbid_t pred_version,
    const tbs_oid_t *pred_oid, uint32_t pred_num, const tbs_oid_t *pred_branch_oid,
    const char *pred_cont, const tbs_fstat_full_t *fstat, size_t size, char *new_cont,
    uint32_t *cont_status) {
  static constexpr const char kName[] = "ver_store_data_upd_cont_tsop_full";
  vob::trace_called(kVerWDataVerW.subsystem, kName);
  // Set before any check, so a caller that looks at the status after a failure finds VER_CONT_NONE
  // and not a stale value.
  if (cont_status != nullptr) *cont_status = VER_CONT_NONE;
  if (!VOB_CHECK_HANDLE(vobh, kVerWDataVerW.module)) return TBS_ST_ERROR;
  // This object is never started: it only supplies the failure path, so the type manager runs
  // without a transaction of this function.
  vob::logw::Trans t(vobh, kVerWDataVerW.subsystem, kName, kVerWDataVerW.module);
  if (cont_status == nullptr || new_cont == nullptr || fstat == nullptr)
    return t.failed(vob::objr::invalid(kVerWDataVerW, kName, __LINE__, TBS_ST_ERROR), __LINE__);
  // Creating an element takes the full form of the file status, the other two operations the
  // database form, so both are kept at hand.
  tbs_fstat_db_t db{};
  tbs_fstat_cvt_from_full(fstat, &db);
  // The manager takes the event time where it takes a size: as hexadecimal text.
  const uint64_t when = event_time(time_lo, time_hi);
  const char *old = pred_cont != nullptr ? pred_cont : "";
  uint32_t outcome = VER_CONT_NONE;
  tbs_status_t st = 0;
  // No source version means the first data of a new element. That operation reports no container
  // status, so REPLACE is set here, and ver_store_data_write reads REPLACE without a source as a
  // new container record.
  if (src_version == 0) {
    st = tsop_create_element(vobh, eltype, pool, when, or_null(elem_oid), or_null(branch_oid),
                             or_null(ver_oid), fstat, size, new_cont);
    if (st == 0) outcome = VER_CONT_REPLACE;
  } else if (ver_num == 0 && src_version == pred_version) {
    st = tsop_create_branch(vobh, eltype, pool, when, or_null(elem_oid), or_null(branch_oid),
                            or_null(ver_oid), or_null(pred_branch_oid), or_null(pred_oid),
                            pred_num, old, &db, size, new_cont, &outcome);
  } else if (!ver_w_data_empty(data_pname)) {
    // The first version of a branch may carry its predecessor's data unchanged.
    st = tsop_create_version(vobh, eltype, pool, when, or_null(elem_oid), or_null(branch_oid),
                             or_null(ver_oid), ver_num, or_null(pred_branch_oid),
                             or_null(pred_oid), pred_num, old, data_pname, &db,
                             ver_num == 0 ? 1 : identical_ok, size, new_cont, &outcome);
  } else {
    // A later version without a data file has nothing to store, so this combination is an internal
    // error and not a user message.
    return t.failed(vob::objr::unexpected(kVerWDataVerW, __LINE__), __LINE__);
  }
  // The status goes to the caller only after this check, so a failed operation leaves
  // VER_CONT_NONE behind even if the manager had already filled in an outcome.
  if ((st = t.check(st, __LINE__)) != 0) return st;
  *cont_status = outcome;
  return 0;
}

tbs_status_t ver_store_data_upd_cont_tsop(
    vobh_t vobh, const tbs_oid_t *ver_oid, const tbs_oid_t *elem_oid, const tbs_oid_t *branch_oid,
    tbs_dbid_t eltype, tbs_dbid_t pool, uint32_t ver_num, uint32_t time_lo, uint32_t time_hi,
    int identical_ok, const char *data_pname, tbs_dbid_t src_version, tbs_dbid_t pred_version,
    const tbs_oid_t *pred_oid, uint32_t pred_num, const tbs_oid_t *pred_branch_oid,
    const char *pred_cont, tbs_fstat_db_t *fstat, size_t size, char *new_cont,
    uint32_t *cont_status) {
  // The lambda passes every argument through and exchanges only the file status for its full form.
  return with_full(fstat, [&](const tbs_fstat_full_t *full) {
    return ver_store_data_upd_cont_tsop_full(vobh, ver_oid, elem_oid, branch_oid, eltype, pool,
                                             ver_num, time_lo, time_hi, identical_ok, data_pname,
                                             src_version, pred_version, pred_oid, pred_num,
                                             pred_branch_oid, pred_cont, full, size, new_cont,
                                             cont_status);
  });
}

tbs_status_t ver_store_data_upd_cont_full(
    vobh_t vobh, const tbs_oid_t *ver_oid, const tbs_oid_t *elem_oid, const tbs_oid_t *branch_oid,
    tbs_dbid_t eltype, tbs_dbid_t pool, uint32_t ver_num, tbs_dbid_t src_version,
    const char *data_pname, uint32_t time_lo, uint32_t time_hi, const tbs_fstat_full_t *fstat,
    int identical_ok, tbs_dbid_t *pred_version, size_t pred_size, char *pred_cont, size_t size,
    char *new_cont, uint32_t *cont_status) {
  static constexpr const char kName[] = "ver_store_data_upd_cont_full";
  vob::trace_called(kVerWDataVerW.subsystem, kName);
  // All outputs are cleared before the handle is checked, so they are defined on the earliest
  // failure as well. The container buffer is touched only if it has room for the terminator.
  if (pred_version != nullptr) *pred_version = 0;
  if (pred_cont != nullptr && pred_size > 0) pred_cont[0] = '\0';
  if (cont_status != nullptr) *cont_status = VER_CONT_NONE;
  if (!VOB_CHECK_HANDLE(vobh, kVerWDataVerW.module)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kVerWDataVerW.subsystem, kName, kVerWDataVerW.module);
  if (pred_version == nullptr || pred_cont == nullptr || pred_size == 0)
    return t.failed(vob::objr::invalid(kVerWDataVerW, kName, __LINE__, TBS_ST_ERROR), __LINE__);
  tbs_status_t st = 0;
  // The file is examined before the predecessor is looked up or the type manager runs, so a
  // missing file or one too large for the element type fails while there is nothing to undo.
  // Without a data file the test is skipped.
  if (!ver_w_data_empty(data_pname)) {
    tbs_fstat_db_t data{};
    int error = 0;
    if (tbs_get_fstat_db(data_pname, 0, &data, &error) != 0)
      return t.failed(tbs_errno2status(error), __LINE__);
    int fits = 0;
    if ((st = t.check(vob::api::eltype_check_size_lfs(vobh, eltype, &data, 0, &fits), __LINE__)))
      return st;
    if (!fits) return t.failed(TBS_ST_EFBIG, __LINE__);
  }
  vob_wkobj_t wk = 0;
  if ((st = t.check(obj_find_wkobj(vobh, eltype, &wk), __LINE__)) != 0) return st;
  // For this element type the caller's choice is overridden, and a version with the same data as
  // its predecessor is accepted.
  if (wk == kWkProcessDef) identical_ok = 1;
  tbs_dbid_t pred = 0;
  tbs_oid_t pred_oid = TBS_OID_NULL, pred_branch_oid = TBS_OID_NULL;
  uint32_t pred_num = 0;
  // Without a source version the predecessor stays 0, its oids null and its container name empty,
  // which leads to the create-element case in the call below.
  if (src_version != 0) {
    // Everything about the predecessor is read in one read transaction, so its id, number, branch
    // and container name belong together. It is ended before the type manager is called, which may
    // work on files for a long time.
    if ((st = t.start(MAP_DB_INTENT_READ, __LINE__)) != 0) return st;
    tbs_dbid_t container = 0;
    if ((st = t.check(ver_get_data_pred_ver(vobh, src_version, &pred, &container), __LINE__)))
      return st;
    // A source may have no predecessor. The null oids, number 0 and the empty container name then
    // go on to the type manager.
    if (pred != 0 &&
        (st = t.check(ver_get_cont_upd_info(vobh, pred, container, &pred_oid, &pred_num,
                                            &pred_branch_oid, pred_size, pred_cont),
                      __LINE__)) != 0)
      return st;
    if ((st = t.end(__LINE__)) != 0) return st;
  }
  st = ver_store_data_upd_cont_tsop_full(vobh, ver_oid, elem_oid, branch_oid, eltype, pool,
                                         ver_num, time_lo, time_hi, identical_ok, data_pname,
                                         src_version, pred, &pred_oid, pred_num,
                                         &pred_branch_oid, pred_cont, fstat, size, new_cont,
                                         cont_status);
  if (st != 0) {
    // The container name was filled in by the lookup above. It is emptied again so that the caller
    // does not take it for an old container to clean up after a failed operation.
    pred_cont[0] = '\0';
    return t.failed(st, __LINE__);
  }
  *pred_version = pred;
  return 0;
}

tbs_status_t ver_store_data_upd_cont(vobh_t vobh, const tbs_oid_t *ver_oid,
                                     const tbs_oid_t *elem_oid, const tbs_oid_t *branch_oid,
                                     tbs_dbid_t eltype, tbs_dbid_t pool, uint32_t ver_num,
                                     tbs_dbid_t src_version, const char *data_pname,
                                     uint32_t time_lo, uint32_t time_hi, tbs_fstat_db_t *fstat,
                                     int identical_ok, tbs_dbid_t *pred_version,
                                     size_t pred_size, char *pred_cont, size_t size,
                                     char *new_cont, uint32_t *cont_status) {
  // Works like the other database-form wrapper: the status is converted for the call and converted
  // back afterwards.
  return with_full(fstat, [&](const tbs_fstat_full_t *full) {
    return ver_store_data_upd_cont_full(vobh, ver_oid, elem_oid, branch_oid, eltype, pool,
                                        ver_num, src_version, data_pname, time_lo, time_hi, full,
                                        identical_ok, pred_version, pred_size, pred_cont, size,
                                        new_cont, cont_status);
  });
}

tbs_status_t ver_store_data_write(vobh_t vobh, tbs_dbid_t version, const char *new_cont,
                                  tbs_dbid_t src_version, uint32_t cont_status) {
  // A null name is recorded as an empty one in the cases that store a path. The cases that keep an
  // existing container do not look at it.
  const char *pname = new_cont != nullptr ? new_cont : "";
  return ver_w_data_in_write(
      vobh, "ver_store_data_write", [&](vob::logw::Trans &t) -> tbs_status_t {
        db_dbid_t container = 0;
        tbs_status_t st = 0;
        switch (cont_status) {
          // There is nothing to record, and the transaction still ends normally.
          case VER_CONT_UNUSED:
            return 0;
          case VER_CONT_NEW:
            return new_container(t, version, pname, __LINE__);
          case VER_CONT_IN_PLACE:
            // The version is to share its source's container, so a source is required here, while
            // REPLACE can do without one.
            if (src_version == 0)
              return t.failed(vob::objr::unexpected(kVerWDataVerW, __LINE__), __LINE__);
            st = t.check_db(db_ver_get_container(t.dbh(), uint32_t(src_version), &container),
                            __LINE__);
            return st != 0 ? st : set_container(t, version, container, __LINE__);
          case VER_CONT_REPLACE:
            // The first version of an element arrives here with REPLACE and no source, and there
            // is no record to rename, so one is created.
            if (src_version == 0) return new_container(t, version, pname, __LINE__);
            // The source's record is renamed and then shared. If source 40 uses record 12, record
            // 12 gets the new path and the new version is pointed at 12 too, so both versions
            // follow the rename without a change to version 40.
            st = t.check_db(db_ver_get_container(t.dbh(), uint32_t(src_version), &container),
                            __LINE__);
            if (st == 0)
              st =
                  t.check_db(db_container_set_pname(t.dbh(), uint32_t(container), pname), __LINE__);
            return st != 0 ? st : set_container(t, version, container, __LINE__);
          default:
            return bad_status_internal(t, cont_status, __LINE__);
        }
      });
}

// Runs after ver_store_data_write has recorded the container, since it may remove the file that
// the old record named. It starts no transaction; `t` serves only as the failure path.
tbs_status_t ver_upd_cont_del_old(vobh_t vobh, tbs_dbid_t element, const char *old_cont,
                                  uint32_t cont_status, const char *new_cont) {
  static constexpr const char kName[] = "ver_upd_cont_del_old";
  vob::trace_called(kVerWDataVerW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kVerWDataVerW.module)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kVerWDataVerW.subsystem, kName, kVerWDataVerW.module);
  switch (cont_status) {
    case VER_CONT_UNUSED:
    case VER_CONT_REPLACE:
      break;
    // With these two statuses the old container is still in use, so it must stay in the pool.
    case VER_CONT_NEW:
    case VER_CONT_IN_PLACE:
      return 0;
    default:
      return bad_status(t, cont_status, __LINE__);
  }
  // Tested before the old name, so REPLACE without a new name is an error even when there is no
  // old container to clean up.
  if (cont_status == VER_CONT_REPLACE && ver_w_data_empty(new_cont))
    return t.failed(vob::objr::invalid(kVerWDataVerW, kName, __LINE__, TBS_ST_ERROR), __LINE__);
  // No old container, as with the first version of an element, means there is nothing to clean up,
  // and the pool is not looked up.
  if (ver_w_data_empty(old_cont)) return 0;
  tbs_dbid_t pool = 0;
  if (const tbs_status_t st =
          t.check(elem_get_pool(vobh, element, kVerWDataSourcePool, &pool), __LINE__))
    return st;
  // What the pool operations answer is theirs: a container left behind is the storage
  // checker's to find, and the version's data is already recorded.
  if (cont_status == VER_CONT_UNUSED)
    (void)pool_delete_container(vobh, pool, old_cont);
  else
    (void)pool_replace_container(vobh, pool, old_cont, new_cont);
  return 0;
}

tbs_status_t ver_del_data_write(vobh_t vobh, tbs_dbid_t container, const char *new_cont,
                                uint32_t cont_status) {
  return ver_w_data_in_write(vobh, "ver_del_data_write", [&](vob::logw::Trans &t) -> tbs_status_t {
    // Here the container record is given directly, so no version is consulted. REPLACE changes
    // only the path in that record, which all versions using it then share.
    switch (cont_status) {
      case VER_CONT_REPLACE:
        return t.check_db(db_container_set_pname(t.dbh(), uint32_t(container),
                                                 new_cont != nullptr ? new_cont : ""),
                          __LINE__);
      case VER_CONT_UNUSED:
      // The record already names the right container, so nothing is written. VER_CONT_NEW is not
      // among the accepted values here and ends in the error below, unlike in
      // ver_store_data_write.
      case VER_CONT_IN_PLACE:
        return 0;
      default:
        return bad_status(t, cont_status, __LINE__);
    }
  });
}

}  // extern "C"
