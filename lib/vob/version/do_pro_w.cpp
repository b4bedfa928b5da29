// Promotion of a derived object: its data leaves the view that built it for a container of a
// derived pool of the VOB.  The promote server of the view's host copies the view's readable
// copy straight into a temporary container; made permanent and checked for size, the container
// is recorded in one write transaction, which also moves the derived object's data record.
// A container this process made and did not record is removed on every way out.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_logw_priv.h"
#include "pool_priv.h"
#include "ver_priv.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/access/acc.h"
#include "vob/session/map.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/utl_obj.h"
#include "vob/version/cr.h"
#include "vob/version/do.h"
#include "vob/version/elem.h"
#include "vob/version/promote.h"

namespace {


constexpr vob::objr::Facility kDoPro{"vob/do", "do_pro_w"};

constexpr int32_t kDoProWOpMkdo = 34;
constexpr vob_poolkind_t kDoProWPoolDerived = 2;
constexpr vob_wkobj_t kDoProWWkDerivedPool = 15;
constexpr int kReadAccess = 4;
constexpr int kMaxAttempts = 2;

constexpr size_t kDoProWNameSize = 256;
constexpr size_t kDoProWPnameSize = 1024;

// Indexes of the derived-object table.
enum {
  kMsgNoRoot = 0,
  kMsgNoDo = 1,
  kMsgNoCltxt = 2,
  kMsgCopyFailed = 4,
  kMsgNoRefCount = 8,
  kMsgNoStorage = 9,
  kMsgCrOnly = 10,
  kMsgNoView = 12,
  kMsgNoData = 13,
  kMsgIncomplete = 14,
  kMsgWrongSize = 15,
  kMsgFoundExpected = 16,
};

const imsg_msg_table_t *do_table() { return _do_vob_msg_table_adr(); }

bool do_pro_w_is_do_kind(vob_mtype_t m) { return m == 9 || m == 6 || m == 22 || m == 26; }

std::string oid_text(const tbs_oid_t &oid) {
  char buf[64];
  return tbs_oid_to_str(&oid, buf);
}

// What one attempt learns and holds.
struct Attempt {
  vobh_t v = nullptr;
  tbs_dbid_t dobj = 0;
  tbs_oid_t oid = TBS_OID_NULL;
  std::string oid_str;  // the oid's text, made when a message first names it
  tbs_dbid_t dir_elem = 0, view = 0, pool = 0;
  vob_cr_h_t cr = 0;
  char view_host[kDoProWNameSize] = "", view_stg[kDoProWPnameSize] = "";
  tbs_uuid_t view_uuid{};
  view_clnt_handle_t *vh = nullptr;
  std::string container;  // made and not yet recorded
  bool flagged = false;    // the view's readable-copy answer carried its flag

  const char *oid_text() {
    if (oid_str.empty()) oid_str = ::oid_text(oid);
    return oid_str.c_str();
  }

  ~Attempt() {
    if (vh != nullptr) view_free_handle(vh);
    if (!container.empty()) (void)pool_delete_container(v, pool, container.c_str());
  }
};

// Steps 1 to 5 in one read transaction; *done with the result when nothing is to be copied.
tbs_status_t do_pro_w_read_record(vob::logw::Trans &t, Attempt &a, bool *done) {
  vobh_t v = a.v;
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  if (imsg_trace_wanted(kDoPro.subsystem, 1)) {
    if (a.dobj == 0)
      return t.failed(vob::objr::invalid(kDoPro, t.routine(), __LINE__, TBS_ST_ERROR), __LINE__);
    vob_mtype_t m = 0;
    if ((st = t.check(vob::objr::mtype_of(v, a.dobj, &m), __LINE__)) != 0) return st;
    if (!do_pro_w_is_do_kind(m))
      return t.failed(vob::objr::not_supported(kDoPro, t.routine(), m, __LINE__), __LINE__);
  }
  if ((st = t.check(map_obj_get_oid_readthru(v, a.dobj, &a.oid), __LINE__)) != 0) return st;
  db_dbid_t *elements = nullptr;
  char **names = nullptr;
  int32_t count = 0;
  tbs_boolean_t shared = 0;
  db_dbid_t place = 0, pool = 0, record = 0;
  st = t.check_db(db_do_get_info(t.dbh(), uint32_t(a.dobj), &elements, &names, &count, &shared,
                                 &place, &pool, &record),
                  __LINE__);
  if (st != 0) return st;
  a.dir_elem = count > 0 && elements != nullptr ? elements[0] : 0;
  (void)db_do_free_info(t.dbh(), elements, names, count);
  a.cr = record;
  if (!shared && place == 0) {
    imsg_print(IMSG_KIND_ERROR, do_table(), kMsgCrOnly, a.oid_text());
    *done = true;
    return t.end(__LINE__);
  }
  if (shared) {
    *done = true;
    return t.end(__LINE__);
  }
  a.view = place;
  if ((st = t.check(acc_check_do_create(kDoProWOpMkdo, v, nullptr), __LINE__)) != 0) return st;
  st = t.check_db(db_view_get(t.dbh(), uint32_t(a.view), &a.view_uuid, int32_t(sizeof a.view_host),
                              a.view_host, int32_t(sizeof a.view_stg), a.view_stg),
                  __LINE__);
  if (st != 0) return st;
  tbs_dbid_t chosen = 0;
  if (a.dir_elem != 0 &&
      (st = t.check(elem_get_pool(v, a.dir_elem, kDoProWPoolDerived, &chosen), __LINE__)) != 0)
    return st;
  if (chosen == 0 &&
      (st = t.check(map_get_wk_obj(v, kDoProWWkDerivedPool, &chosen), __LINE__)) != 0)
    return st;
  a.pool = chosen;
  return t.end(__LINE__);
}

// A failure of the view's search: its own message, then the common one; 1001.
tbs_status_t not_located(Attempt &a, int msg, tbs_status_t st, const char *vob_host,
                         const char *vob_stg) {
  if (msg == kMsgNoRoot)
    imsg_print(IMSG_KIND_ERROR, do_table(), msg, vob_host, vob_stg, a.view_host, a.view_stg,
               tbs_strerror(st));
  else
    imsg_print(IMSG_KIND_ERROR, do_table(), msg, a.oid_text(), a.view_host, a.view_stg,
               tbs_strerror(st));
  imsg_print(IMSG_KIND_WARNING, do_table(), kMsgNoData, tbs_strerror(st));
  return TBS_ST_ERROR;
}

tbs_status_t do_pro_w_attempt(Attempt &a) {
  static constexpr const char kName[] = "do_promote";
  vobh_t v = a.v;
  vob::logw::Trans t(v, kDoPro.subsystem, kName, kDoPro.module);
  bool done = false;
  tbs_status_t st = do_pro_w_read_record(t, a, &done);
  if (st != 0 || done) return st;
  // The view's count of references to the derived object.
  int32_t refs = 0;
  st = do_oid_get_ref(v, &a.oid, &refs);
  if (st == TBS_ST_NOT_FOUND) refs = 0, st = 0;
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, do_table(), kMsgNoRefCount, a.oid_text(), a.view_host,
               a.view_stg, tbs_strerror(st));
    return st;
  }
  if (refs <= 0) {
    imsg_print(IMSG_KIND_ERROR, do_table(), kMsgNoStorage, a.oid_text(), a.view_host,
               a.view_stg);
    return TBS_ST_NOT_FOUND;
  }
  st = view_get_handle_by_uuid(&a.view_uuid, a.view_host, a.view_stg, 0, &a.vh);
  if (st != 0) {
    a.vh = nullptr;
    imsg_print(IMSG_KIND_WARNING, do_table(), kMsgNoView, a.view_host, a.view_stg,
               tbs_strerror(st));
    return TBS_ST_ERROR;
  }
  tbs_oid_t vob_oid = TBS_OID_NULL;
  tbs_uuid_t replica{};
  const char *vob_host = nullptr, *vob_local = nullptr;
  if ((st = map_get_vob_oid(v, &vob_oid)) != 0) return st;
  if ((st = map_get_replica_uuid(v, &replica)) != 0) return st;
  if ((st = map_get_fsname(v, &vob_host, &vob_local)) != 0) return st;
  const std::string host = vob_host != nullptr ? vob_host : "";
  const std::string local = vob_local != nullptr ? vob_local : "";
  tbs_uuid_t vob_uuid{};
  static_assert(sizeof vob_uuid == sizeof vob_oid);
  std::memcpy(&vob_uuid, &vob_oid, sizeof vob_uuid);
  view_fhandle_t root{}, fh{};
  view_vstat_t attrs{}, vstat{};
  view_name_state_t state = 0;
  struct timeval when {};
  st = view_replica_root(a.vh, &vob_uuid, &replica, host.c_str(), local.c_str(), "", 0, &root,
                         &attrs, &state, &when);
  if (st != 0) return not_located(a, kMsgNoRoot, st, host.c_str(), local.c_str());
  tbs_uuid_t do_uuid{};
  std::memcpy(&do_uuid, &a.oid, sizeof do_uuid);
  st = view_find_oid(a.vh, &root, &do_uuid, &fh, &vstat);
  if (st != 0) return not_located(a, kMsgNoDo, st, host.c_str(), local.c_str());
  char src[kDoProWPnameSize] = "";
  uint32_t len = 0;
  int flag = 0;
  st = view_cltxt(a.vh, &fh, sizeof src, &len, src, &flag);
  if (st != 0) return not_located(a, kMsgNoCltxt, st, host.c_str(), local.c_str());
  int access = 0, error = 0;
  if (tbs_access_fstat(&vstat.fstat, &access, &error) != 0) access = 0;
  if ((access & kReadAccess) == 0) return TBS_ST_EACCES;
  if (flag != 0) {
    a.flagged = true;
    return TBS_ST_NOT_FOUND;
  }
  // The temporary container and its pathname as the promote server reaches it: the pool's
  // pathname its creation read serves the copy's destination and the permanent name too.
  char tmp[kDoProWPnameSize] = "";
  std::string pool_dir;
  if ((st = vob::pool_create_tmp_derived(v, a.pool, &a.oid, &vstat.fstat, sizeof tmp, tmp,
                                         &pool_dir)))
    return st;
  a.container = tmp;
  char dst[kDoProWPnameSize] = "";
  if ((st = utl_concat_pname(pool_dir.c_str(), tmp, sizeof dst, dst)) != 0) return st;
  if ((st = cr_elevate_cr_data(v, a.cr, a.vh)) != 0) return st;
  promote_handle_t *ph = nullptr;
  if ((st = promote_get_handle(a.view_host, &a.view_uuid, a.view_stg, &ph)) != 0) return st;
  st = promote_copy_do(ph, src, host.c_str(), local.c_str(), &replica, dst);
  (void)promote_exit(ph);
  promote_free_handle(ph);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, do_table(), kMsgCopyFailed, a.view_host, a.view_stg, src,
               host.c_str(), local.c_str(), dst, tbs_strerror(st));
    return st;
  }
  char perm[kDoProWPnameSize] = "";
  uint64_t size = 0;
  struct timeval made {};
  st = vob::pool_make_derived_permanent(v, a.pool, pool_dir, &a.oid, tmp, sizeof perm, perm, &size,
                                        &made);
  if (st != 0) return st;
  a.container = perm;
  if (int64_t(size) != vstat.fstat.size) {
    imsg_print(IMSG_KIND_ERROR, do_table(), kMsgIncomplete, a.oid_text());
    imsg_print(IMSG_KIND_ERROR, do_table(), kMsgWrongSize, perm);
    imsg_print(IMSG_KIND_ERROR, do_table(), kMsgFoundExpected, int64_t(size),
               int64_t(vstat.fstat.size));
    return TBS_ST_ERROR;
  }
  // The record, unless another promotion recorded the data first.
  if ((st = t.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  int has_data = 0;
  tbs_dbid_t in_pool = 0, place = 0;
  if ((st = t.check(do_get_locn_info(v, a.dobj, &has_data, &in_pool, &place), __LINE__)) != 0)
    return st;
  if (has_data) return t.end(__LINE__);
  // Still in a view, but not the one this copy came from: the copy is not the DO's data.
  if (place != a.view) return t.failed(TBS_ST_NOT_FOUND, __LINE__);
  db_dbid_t container = 0;
  if ((st = t.check_db(db_container_create(t.dbh(), perm, &container), __LINE__)) != 0) return st;
  tbs_fstat_db_t fs{};
  if ((st = t.check_db(db_obj_get_fstat_db(t.dbh(), uint32_t(a.dobj), &fs), __LINE__)) != 0)
    return st;
  fs.mode = vstat.fstat.mode;
  fs.usid = vstat.fstat.usid;
  fs.gsid = vstat.fstat.gsid;
  fs.xtime = vstat.fstat.xtime;
  fs.mtime = vstat.fstat.mtime;
  fs.nlink = 0;
  fs.size = int64_t(size);
  fs.ctime = {int32_t(made.tv_sec), int32_t(made.tv_usec)};
  if ((st = t.check_db(db_obj_set_fstat_db(t.dbh(), uint32_t(a.dobj), &fs), __LINE__)) != 0)
    return st;
  st = t.check_db(db_do_move(t.dbh(), uint32_t(a.dobj), 1, uint32_t(container), a.pool), __LINE__);
  if (st != 0) return st;
  if ((st = t.end(__LINE__)) != 0) return st;
  a.container.clear();
  // The promotion is committed: a cache that cannot take the new status only drops it.
  if (map_fstat_cache_enter(v, a.dobj, &fs) != 0) (void)map_fstat_cache_action(v, VOB_CACHE_CLEAR);
  return 0;
}

}  // namespace

extern "C" {

tbs_status_t do_promote(vobh_t vobh, tbs_dbid_t dobj) {
  vob::trace_called(kDoPro.subsystem, "do_promote");
  if (!VOB_CHECK_HANDLE(vobh, kDoPro.module)) return TBS_ST_ERROR;
  tbs_status_t st = 0;
  for (int n = 0; n < kMaxAttempts; ++n) {
    Attempt a;
    a.v = vobh;
    a.dobj = dobj;
    st = do_pro_w_attempt(a);
    if (!(st == TBS_ST_NOT_FOUND && a.flagged)) break;
  }
  return st;
}

}  // extern "C"
