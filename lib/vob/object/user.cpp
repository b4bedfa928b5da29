// User reads: a user's info, the lookups by identity (through the handle's user-object cache),
// by login name and for the caller, and the cursor over a user's work entries of every view.
#include "vob/object/user.h"

#include <algorithm>
#include <cstring>

#include "tbs/tbs_ident.h"
#include "user_priv.h"
#include "map_cache_priv.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/access/domain.h"

namespace {

using vob::objr::Read;
using vob::user::kUser;

constexpr vob_wkobj_t kUserWkEveryUser = 59;
// Index of "Can't perform operation "%s" while transaction in progress.\n" in the general
// table.
constexpr int kUserVobTransInProgress = 16;

// The record's texts and entries copied into `area`; false when the area has no room.
bool copy_into(stg_area_t area, const vob_user_info_t &from, vob_user_info_t *to) {
  auto dup = [area](const char *s) { return stg_area_strdup(area, s != nullptr ? s : ""); };
  memset(to, 0, sizeof *to);
  to->fullname = dup(from.fullname);
  to->mail = dup(from.mail);
  if (to->fullname == nullptr || to->mail == nullptr) return false;
  const int32_t n = from.idents != nullptr ? std::max(from.ident_count, 0) : 0;
  to->ident_count = n;
  if (n == 0) return true;
  to->idents =
      static_cast<vob_user_ident_t *>(stg_alloc(area, sizeof(vob_user_ident_t) * size_t(n)));
  if (to->idents == nullptr) return false;
  for (int32_t i = 0; i < n; ++i) {
    to->idents[i].domain_dbid = from.idents[i].domain_dbid;
    to->idents[i].login = dup(from.idents[i].login);
    to->idents[i].ident = dup(from.idents[i].ident);
    if (to->idents[i].login == nullptr || to->idents[i].ident == nullptr) return false;
  }
  return true;
}

}  // namespace

namespace vob::user {

const char *vob_name(vobh_t v) {
  const char *name = nullptr;
  if (map_get_mount_dir_pname(v, 1, 1, &name) == 0 && name != nullptr) return name;
  if (map_get_tag(v, 1, &name) == 0 && name != nullptr) return name;
  return "?";
}

tbs_status_t check_kind(Read &r, const char *routine, tbs_dbid_t obj, vob_mtype_t want,
                        int line) {
  if (!imsg_trace_wanted(kUser.subsystem, 1)) return 0;
  vob_mtype_t m = 0;
  if (tbs_status_t st = r.check(objr::mtype_of(r.vob(), obj, &m), line); st != 0) return st;
  if (m != want) return r.failed(objr::not_supported(kUser, routine, m, line), line);
  return 0;
}

}  // namespace vob::user

extern "C" {

tbs_status_t user_get_info(vobh_t v, tbs_dbid_t user, stg_area_t area, vob_user_info_t *info) {
  static const char kName[] = "user_get_info";
  return vob::objr::with_read(
      v, kName, v != nullptr && user != 0 && area != STG_AREA_NULL && info != nullptr,
      [&](Read &r) {
        if (tbs_status_t s = vob::user::check_kind(r, kName, user, vob::user::kMtypeUser,
                                                   __LINE__);
            s != 0)
          return s;
        vob_user_info_t got{};
        if (int dst = db_user_get_info(r.dbh(), user, &got); dst != 0)
          return r.db_failed(dst, __LINE__);
        if (area == STG_AREA_HEAP) {
          *info = got;
          return tbs_status_t(0);
        }
        // Copies in the caller's area; the client's record goes at once.
        const bool copied = copy_into(area, got, info);
        (void)db_user_free_info(r.dbh(), &got);
        if (!copied) {
          memset(info, 0, sizeof *info);
          return r.failed(TBS_ST_ENOMEM, __LINE__);
        }
        return tbs_status_t(0);
      }, kUser);
}

tbs_status_t user_free_info(vobh_t v, vob_user_info_t *info) {
  static const char kName[] = "user_free_info";
  vob::trace_called(kUser.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kUser.module)) return TBS_ST_ERROR;
  if (info == nullptr) return vob::objr::invalid(kUser, kName, __LINE__);
  db_db_h_t dbh = nullptr;
  if (tbs_status_t st = map_get_dbh(v, 1, 0, &dbh); st != 0) return st;
  const int dst = db_user_free_info(dbh, info);
  return dst != 0 ? map_db_report_error(v, dst) : 0;
}

tbs_status_t user_lookup_identity(vobh_t v, tbs_dbid_t domain, const char *identity, int quiet,
                                  tbs_dbid_t *user) {
  static const char kName[] = "user_lookup_identity";
  if (user != nullptr) *user = 0;
  return vob::objr::with_read(
      v, kName, v != nullptr && identity != nullptr && identity[0] != '\0' && user != nullptr,
      [&](Read &r) {
        if (tbs_status_t s = vob::user::check_kind(r, kName, domain, vob::user::kMtypeDomain,
                                                   __LINE__);
            s != 0)
          return s;
        // The handle's user-object cache first.  A miss asks the database here rather than
        // through map_get_userobj, whose failure path would abort the whole transaction: a
        // user the caller's write is checking for may well not exist yet.
        if (vob::userobj_find(v, domain, identity, user)) return tbs_status_t(0);
        db_dbid_t got = 0;
        const int dst = db_user_lookup_identity(r.dbh(), domain, identity, &got);
        if (dst == DB_S_NOT_FOUND) {
          if (quiet == 0)
            imsg_print(IMSG_KIND_ERROR, vob::user::table(), vob::user::kIdentityNotFound,
                       identity, vob::user::vob_name(v));
          return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        }
        if (dst != 0) return r.db_failed(dst, __LINE__);
        vob::userobj_store(v, domain, identity, got);
        *user = got;
        return tbs_status_t(0);
      }, kUser);
}

tbs_status_t user_lookup_login_name(vobh_t v, tbs_dbid_t domain, const char *login_name,
                                    int quiet, tbs_dbid_t *user) {
  static const char kName[] = "user_lookup_login_name";
  if (user != nullptr) *user = 0;
  return vob::objr::with_read(
      v, kName, login_name != nullptr && login_name[0] != '\0' && user != nullptr,
      [&](Read &r) {
        if (tbs_status_t s = vob::user::check_kind(r, kName, domain, vob::user::kMtypeDomain,
                                                   __LINE__);
            s != 0)
          return s;
        db_dbid_t got = 0;
        const int dst = db_user_lookup_login_name(r.dbh(), domain, login_name, &got);
        if (dst == DB_S_NOT_FOUND) {
          if (quiet == 0)
            imsg_print(IMSG_KIND_ERROR, vob::user::table(), vob::user::kLoginNotFound,
                       login_name, vob::user::vob_name(v));
          return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        }
        if (dst != 0) return r.db_failed(dst, __LINE__);
        *user = got;
        return tbs_status_t(0);
      }, kUser);
}

tbs_status_t user_lookup_curr(vobh_t v, int quiet, tbs_dbid_t *user) {
  static const char kName[] = "user_lookup_curr";
  vob::trace_called(kUser.subsystem, kName);
  if (user != nullptr) *user = 0;
  if (v == nullptr || user == nullptr) return vob::objr::invalid(kUser, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kUser.module)) return TBS_ST_ERROR;
  int kind = 0;
  if (tbs_status_t st = map_get_vob_type(v, &kind); st != 0) return st;
  // Every caller of a lightweight process VOB is the predefined "EveryUser".
  if (kind == MAP_VOB_TYPE_PVOB_LIGHTWEIGHT) return map_get_wk_obj(v, kUserWkEveryUser, user);
  if (map_db_trans_in_progress(v) != 0) {
    tbs_log_int_error(kUser.subsystem, vob::vob_table(), kUserVobTransInProgress, kUser.module,
                      __LINE__, nullptr, kName);
    return TBS_ST_ERROR;
  }
  tbs_dbid_t domain = 0;
  if (tbs_status_t st = domain_lookup_curr(v, quiet, &domain); st != 0) return st;
  const char *identity = nullptr;
  if (int st = tbs_get_my_user_identity(&identity); st != 0) return tbs_status_t(st);
  const tbs_status_t st = user_lookup_identity(v, domain, identity, quiet, user);
  if (st != 0 && quiet == 0)
    imsg_print(IMSG_KIND_ERROR, vob::user::table(), vob::user::kNoCurrentUser);
  return st;
}

tbs_status_t ob_next_work_any_view(vobh_t v, tbs_dbid_t user, ob_cursor_t **cursor,
                                   int32_t batch, ob_work_info_t *work, int32_t *count) {
  vob::trace_called(kUser.subsystem, "ob_next_work_any_view");
  return ob_next_work(v, user, nullptr, 0, cursor, batch, work, count);
}

}  // extern "C"
