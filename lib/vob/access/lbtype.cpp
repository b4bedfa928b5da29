// Label types, the reads: the versions that carry a label of a type (in batches over the
// database's cursor), whether any does, and whether the type's mod-master property blocks
// changes to its labels here.
#include "vob/access/lbtype.h"

#include "lbtype_priv.h"
#include "ob_cursor_priv.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"

namespace {

using vob::lbtype::kLbtype;
using vob::objr::Read;
using vob::objr::with_read;

// Answers label questions for other code through read transactions. The batch reader is the base:
// each call hands back some versions and moves a cursor the caller keeps, and the existence test
// drives it one version at a time until it meets a label or the cursor comes back null. The
// mastership test walks a chain of conditions and stops at the first that clears the type. A
// failure leaves the existence and mastership answers at 0.
constexpr vob_wkobj_t kLbtypeWkLocalReplica = 21;
constexpr size_t kLbtypeNameSize = 256;

}  // namespace

extern "C" {

tbs_status_t lbtype_next_objs(vobh_t v, tbs_dbid_t lbtype, tbs_dbid_t scope, int scope_flag,
                              ob_cursor_t **cursor, int32_t batch, tbs_dbid_t *versions,
                              int32_t *count) {
  static const char kName[] = "lbtype_next_objs";
  vob::trace_called(kLbtype.subsystem, kName);
  if (!vob::check_handle(v, kLbtype.module, __LINE__)) return TBS_ST_ERROR;
  if (cursor == nullptr || batch <= 0 || versions == nullptr || count == nullptr)
    return vob::objr::invalid(kLbtype, kName, __LINE__);
  // With tracing on, the check runs in a read of its own that is finished before the batch is
  // fetched, so a wrong type stops the call with a count of 0 and the cursor untouched.
  if (imsg_trace_wanted(kLbtype.subsystem, 1)) {
    Read r(v, kName, kLbtype);
    tbs_status_t st = r.check(r.start(), __LINE__);
    if (st == 0) st = vob::lbtype::debug_validate(v, r, kName, lbtype);
    if (st == 0) st = r.finish(__LINE__);
    if (st != 0) {
      *count = 0;
      return st;
    }
  }
  const vob::cursor::Member m{kName, kLbtype.subsystem, kLbtype.module, MAP_DB_AREA_VOB};
  return vob::cursor::next_batch(
      v, m, cursor, batch, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        // Whatever non-zero scope_flag the caller gives reaches the database as 1.
        const int dst = db_label_next_vers(dbh, uint32_t(lbtype), uint32_t(scope),
                                           scope_flag != 0 ? 1 : 0, position, batch, versions,
                                           got);
        return dst != 0 ? map_db_report_error_trace(v, dst, kLbtype.subsystem, kLbtype.module,
                                                    __LINE__)
                        : 0;
      });
}

tbs_status_t lbtype_labels_exist(vobh_t v, tbs_dbid_t lbtype, int *exist) {
  static const char kName[] = "lbtype_labels_exist";
  if (exist != nullptr) *exist = 0;
  int found = 0;
  const tbs_status_t st = with_read(v, kName, exist != nullptr, [&](Read &r) {
    if (tbs_status_t s = vob::lbtype::debug_validate(v, r, kName, lbtype); s != 0) return s;
    ob_cursor_t *cursor = nullptr;
    tbs_status_t s = 0;
    // Batches of one are enough because a single label settles the answer: a type on 500 versions
    // leaves after the first round with found set and the cursor still open.
    do {
      tbs_dbid_t one = 0;
      int32_t n = 0;
      s = lbtype_next_objs(v, lbtype, 0, 0, &cursor, 1, &one, &n);
      if (s == 0 && cursor != nullptr && n > 0) found = 1;
    } while (s == 0 && cursor != nullptr && found == 0);
    // Leaving early keeps the cursor open, so it is closed here. A failed close is reported only
    // if the loop itself succeeded, which keeps the first error.
    if (cursor != nullptr && ob_cursor_close(v, &cursor) != 0 && s == 0)
      s = vob::objr::unexpected(kLbtype, __LINE__);
    return r.check(s, __LINE__);
  }, kLbtype);
  // Writing through exist without a test relies on with_read failing when its third argument is
  // false.
  if (st == 0) *exist = found;
  return st;
}

tbs_status_t lbtype_check_modmaster(vobh_t v, tbs_dbid_t lbtype, int *blocked) {
  static const char kName[] = "lbtype_check_modmaster";
  if (blocked != nullptr) *blocked = 0;
  return with_read(v, kName, blocked != nullptr, [&](Read &r) {
    if (tbs_status_t s = vob::lbtype::debug_validate(v, r, kName, lbtype); s != 0) return s;
    int replicated = 0;
    // An unreplicated VOB returns here with status 0 and blocked still 0, so the property and the
    // replicas are not looked up.
    if (tbs_status_t s = r.check(map_is_replicated(v, &replicated), __LINE__);
        s != 0 || !replicated)
      return s;
    int modmaster = 0;
    if (tbs_status_t s = r.check(obj_get_mod_master(v, lbtype, &modmaster), __LINE__);
        s != 0 || !modmaster)
      return s;
    tbs_dbid_t master = 0, local = 0;
    if (tbs_status_t s = r.check(obj_get_master(v, lbtype, 0, &master), __LINE__); s != 0)
      return s;
    if (tbs_status_t s = r.check(map_get_wk_obj(v, kLbtypeWkLocalReplica, &local), __LINE__);
        s != 0)
      return s;
    if (master == local) return tbs_status_t(0);
    char name[kLbtypeNameSize] = "";
    if (tbs_status_t s = r.check(obj_get_name_sil(v, lbtype, sizeof name, name), __LINE__);
        s != 0)
      return s;
    *blocked = 1;
    // Being blocked is a warning and not a failure: the status stays 0, so callers must test
    // blocked as well as the status.
    imsg_print(IMSG_KIND_WARNING, vob::lbtype::table(), vob::lbtype::kModmasterRemote, name);
    return tbs_status_t(0);
  }, kLbtype);
}

}  // extern "C"
