// Names from the naming templates of activity types: the name of a new object of an activity
// type under its naming rule, the names of project-layer objects from their predefined
// activity types, and the sequence number that "%i" hands out.
#include <cstring>
#include <string>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/strfmt.h"
#include "type_priv.h"
#include "vob/access/acc.h"
#include "vob/activity/actype.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/utl_v.h"

namespace {

using vob::objr::Read;
using vob::objr::with_read;
using vob::type::kType;

constexpr vob_op_t kOpModtype = 35;
constexpr const char kConversions[] = "dinru";
constexpr const char kKindName[] = "activity type";
constexpr const char kSuppliedButGenerated[] =
    "Name was supplied (\"%s\"), but %s \"%s\" allows generated names only.\n";
constexpr const char kNoNameNotGenerated[] =
    "No name was supplied, but %s \"%s\" does not support generated names.\n";
constexpr const char kTrouble[] = "Trouble generating name from format \"%s\".\n";

// The well-known activity type whose template names a project-layer object of `mtype`; 0 for
// a meta-type not named here.
vob_wkobj_t sfm_actype(int32_t mtype) {
  switch (mtype) {
    case 35: return 61;  // component
    case 36: return 55;  // folder
    case 37: return 56;  // project
    case 38: return 34;  // activity
    case 39: return 57;  // stream
    case 40: return 62;  // timeline
    case 42: return 63;
    default: return 0;
  }
}

// A storage area for one generation, deleted with it.
struct Area {
  stg_area_t area = stg_create_area(1024);
  ~Area() {
    if (area != STG_AREA_NULL) stg_delete_area(&area);
  }
};

tbs_status_t copy_supplied(Read &r, const char *supplied, size_t size, char *buffer) {
  const size_t n = strlen(supplied);
  if (n + 1 > size) {
    tbs_log_int_error(kType.subsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      vob::type::kCommonBufferTooSmall, kType.module, __LINE__, nullptr);
    return r.failed(TBS_ST_ENAMETOOLONG, __LINE__);
  }
  memcpy(buffer, supplied, n + 1);
  return 0;
}

// Expands the template of `actype` into the buffer; the expansion's own message comes first,
// then "Trouble generating name".
tbs_status_t expand(vobh_t v, Read &r, tbs_dbid_t actype, const char *name_template,
                    size_t size, char *buffer) {
  utl_obj_name_ctx_t ctx{v, actype};
  const char *text = name_template != nullptr ? name_template : "";
  if (strfmt_gsprintf(buffer, size, kConversions, text, &ctx, utl_get_obj_name_callback) == 0)
    return 0;
  imsg_print(IMSG_KIND_ERROR, kTrouble, -1, text);
  return r.failed(TBS_ST_ERROR, __LINE__);
}

bool given(const char *supplied) { return supplied != nullptr && supplied[0] != '\0'; }

}  // namespace

extern "C" {

tbs_status_t type_gen_name(vobh_t v, tbs_dbid_t type, const char *supplied, size_t size,
                           char *buffer) {
  static const char kName[] = "type_gen_name";
  // A read transaction: "%i" writes the sequence number, so a generating caller holds the
  // write transaction it nests in (creation and renaming do).
  return with_read(v, kName, type != 0 && size > 0 && buffer != nullptr, [&](Read &r) {
    if (tbs_status_t s = vob::type::check_kind(v, r, kName, type, [](vob_mtype_t m) {
          return m == vob::type::kMtypeAcType;
        });
        s != 0)
      return s;
    char type_name[256] = "";
    if (tbs_status_t s = r.check(map_obj_get_name(v, type, sizeof type_name, type_name), __LINE__);
        s != 0)
      return s;
    Area a;
    if (a.area == STG_AREA_NULL) return r.failed(TBS_ST_ENOMEM, __LINE__);
    vob_actype_info_t info{};
    if (tbs_status_t s = r.check(actype_get_info(v, type, a.area, &info), __LINE__); s != 0)
      return s;
    if (info.kind == 1 && given(supplied)) {
      imsg_print(IMSG_KIND_ERROR, kSuppliedButGenerated, -1, supplied, kKindName, type_name);
      return r.failed(TBS_ST_ERROR, __LINE__);
    }
    if (info.kind == 2 && !given(supplied)) {
      imsg_print(IMSG_KIND_ERROR, kNoNameNotGenerated, -1, kKindName, type_name);
      return r.failed(TBS_ST_ERROR, __LINE__);
    }
    if (given(supplied)) return copy_supplied(r, supplied, size, buffer);
    return expand(v, r, type, info.proc_elem_name, size, buffer);
  }, kType);
}

tbs_status_t type_sfm_gen_name(vobh_t v, int32_t mtype, const char *supplied, size_t size,
                               char *buffer) {
  static const char kName[] = "type_sfm_gen_name";
  const vob_wkobj_t wk = sfm_actype(mtype);
  if (wk == 0) {
    vob::trace_called(kType.subsystem, kName);
    return TBS_ST_ERROR;
  }
  return with_read(v, kName, size > 0 && buffer != nullptr, [&](Read &r) {
    if (given(supplied)) return copy_supplied(r, supplied, size, buffer);
    tbs_dbid_t actype = 0;
    if (tbs_status_t s = r.check(map_get_wk_obj(v, wk, &actype), __LINE__); s != 0) return s;
    Area a;
    if (a.area == STG_AREA_NULL) return r.failed(TBS_ST_ENOMEM, __LINE__);
    vob_actype_info_t info{};
    if (tbs_status_t s = r.check(actype_get_info(v, actype, a.area, &info), __LINE__); s != 0)
      return s;
    return expand(v, r, actype, info.proc_elem_name, size, buffer);
  }, kType);
}

tbs_status_t type_incr_seq(vobh_t v, tbs_dbid_t type, uint32_t *number) {
  static const char kName[] = "type_incr_seq";
  return vob::type::with_write(v, kName, type != 0 && number != nullptr, [&](Read &w) {
    if (tbs_status_t s = vob::type::check_kind(v, w, kName, type, [](vob_mtype_t m) {
          return m == vob::type::kMtypeAcType;
        });
        s != 0)
      return s;
    // Mastership and locks only: generating a name needs no ownership of the type.
    if (tbs_status_t s = acc_check_simple_modify_no_root(kOpModtype, v, type, 1, 1); s != 0)
      return w.failed(s, __LINE__);
    vob_actype_info_t info{};
    if (int dst = db_actype_get_info(w.dbh(), type, &info); dst != 0)
      return w.db_failed(dst, __LINE__);
    ++info.count;
    const uint32_t next = info.count;
    const int dst = db_actype_set_info(w.dbh(), type, &info);
    (void)db_actype_free_info(w.dbh(), &info);
    if (dst != 0) return w.db_failed(dst, __LINE__);
    *number = next;
    return tbs_status_t(0);
  });
}

}  // extern "C"
