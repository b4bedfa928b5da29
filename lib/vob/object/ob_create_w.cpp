// Creating a VOB's predefined objects and the small writes creation shares with the
// feature-level raise: the VOB kind, the registry entry, the recorded level, the VOB owner
// and the default role map.  The family routines are one table so that creation and the
// raise call them in one order.
#include "vob/object/ob_create_w.h"

#include <iterator>

#include "brokd/rgy.h"
#include "ks/imsg.h"
#include "nt/ntsec.h"
#include "obj_logw_priv.h"
#include "tbs/tbs_ident.h"
#include "utl_obj_msg_rows.h"
#include "vob/access/attype.h"
#include "vob/access/brtype.h"
#include "vob/access/domain.h"
#include "vob/access/eltype.h"
#include "vob/access/hltype.h"
#include "vob/access/lbtype.h"
#include "vob/access/policy.h"
#include "vob/access/role.h"
#include "vob/access/rolemap.h"
#include "vob/access/state.h"
#include "vob/access/sttype.h"
#include "vob/activity/actype.h"
#include "vob/object/ob.h"
#include "vob/object/ob_msgs.h"
#include "vob/object/obj_w.h"
#include "vob/object/pool_w.h"
#include "vob/object/user_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"
#include "vob/session/utl_msgs.h"
#include "vob/version/elem.h"

namespace {

using vob::logw::Trans;

constexpr const char kFacility[] = "vob/ob";
constexpr const char kModule[] = "ob_create_w";

// Bits of the VOB object's flags.
constexpr uint32_t kFlagProcessVob = 0x20000;
constexpr uint32_t kFlagUnrestricted = 0x40000;
constexpr uint32_t kFlagQsm = 0x100000;

constexpr int32_t kOwnerLevel = 7;
constexpr int32_t kRolemapLevel = 8;
constexpr int32_t kRolemapCommitEvery = 500;

// Indexes of the module's table ("vob/ob").
constexpr int kObProcessed = 104;
constexpr int kObProtecting = 110;
// Indexes of the general table ("vob").
constexpr int kVobTransInProgress = 16;
constexpr int kVobLevelTooLow = 81;

const imsg_msg_table_t *ob_table() { return _ob_vob_msg_table_adr(); }

// A family's contribution to a VOB at a new level; `process` families only for kinds 1, 2.
struct Family {
  tbs_status_t (*define_default)(vobh_t, int32_t, int32_t, const vob_event_info_t *);
  bool process;
};

// Creation and the raise walk this table from the top, stopping at the first failure; state
// types come before states.
constexpr Family kFamilies[] = {
    {eltype_define_default, false},  {brtype_define_default, false},
    {lbtype_define_default, false},  {attype_define_default, false},
    {hltype_define_default, false},  {policy_define_default, false},
    {rolemap_define_default, false}, {pool_define_default, false},
    {nsdir_define_default, false},   {role_define_default, true},
    {user_define_default, true},     {sttype_define_default, true},
    {state_define_default, true},    {actype_define_default, true},
};

tbs_status_t define_families(vobh_t v, int kind, int32_t current, int32_t level,
                             const vob_event_info_t *event) {
  const bool process = kind == MAP_VOB_TYPE_PVOB || kind == MAP_VOB_TYPE_PVOB_LIGHTWEIGHT;
  for (const Family &f : kFamilies) {
    if (f.process && !process) continue;
    if (const tbs_status_t st = f.define_default(v, current, level, event); st != 0) return st;
  }
  if (kind == MAP_VOB_TYPE_PVOB_LIGHTWEIGHT) return sfm_define_default(v, current, level, event);
  if (kind == MAP_VOB_TYPE_PVOB) return act_define_default(v, current, level, event);
  return 0;
}

// The domain object of the caller's domain in a new process VOB, named by the Windows domain
// name or, when that cannot be read, by the identifier.
tbs_status_t define_domain(vobh_t v, const vob_event_info_t *event) {
  const char *id = nullptr;
  if (const int st = tbs_get_my_domain_id(&id); st != 0) return st;
  char name[128] = "";
  int length = int(sizeof name);
  const char *named = nt_get_domain_name(name, &length) == 0 ? name : id;
  tbs_dbid_t domain = 0;
  return domain_create(v, named, id, event, nullptr, &domain);
}

tbs_status_t in_progress(const char *routine, int line) {
  tbs_log_int_error(kFacility, vob::vob_table(), kVobTransInProgress, kModule, line, nullptr,
                    routine);
  return TBS_ST_ERROR;
}

// Leaves VOB-creation mode on every exit of ob_define_default.
struct CreationMode {
  vobh_t v;
  ~CreationMode() { (void)map_set_mkvob(v, 0); }
};

const imsg_msg_table_t *utl_table() { return _utl_vob_msg_table_adr(); }
int utl_row(int row) { return vob::kUtlObjBase + row; }

}  // namespace

extern "C" {

tbs_status_t ob_set_pvob_type(int kind, vobh_t v) {
  static constexpr const char kName[] = "ob_set_pvob_type";
  vob::trace_called(kFacility, kName);
  if (v == nullptr || (kind != MAP_VOB_TYPE_PVOB && kind != MAP_VOB_TYPE_PVOB_LIGHTWEIGHT))
    return vob::logw::invalid(kName, kModule, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Trans t(v, kFacility, kName, kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_dbid_t vob_object = 0;
  if ((st = t.check(map_get_wk_obj(v, 1, &vob_object), __LINE__)) != 0) return st;
  if (kind == MAP_VOB_TYPE_PVOB_LIGHTWEIGHT &&
      (st = t.check(obj_set_flag(v, vob_object, kFlagQsm, 1), __LINE__)) != 0)
    return st;
  if ((st = t.check(obj_set_flag(v, vob_object, kFlagProcessVob, 1), __LINE__)) != 0) return st;
  if ((st = t.check(map_set_vob_type(v, kind), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t ob_set_vob_obj_rgy_attrs(vobh_t, const char *region, int kind,
                                      const tbs_uuid_t *replica_uuid,
                                      const tbs_oid_t *family_oid, const char *host,
                                      const char *host_pathname, int replication,
                                      int keep_existing) {
  static constexpr const char kName[] = "ob_set_vob_obj_rgy_attrs";
  vob::trace_called(kFacility, kName);
  if (replication < 0 || replication > 2 || replica_uuid == nullptr || family_oid == nullptr)
    return vob::logw::invalid(kName, kModule, __LINE__);
  const char *attrs[2];
  int32_t count = 0;
  if (kind == MAP_VOB_TYPE_PVOB) attrs[count++] = "pvob";
  if (kind == MAP_VOB_TYPE_PVOB_LIGHTWEIGHT) attrs[count++] = "qsmvob";
  if (replication == 1) attrs[count++] = "replicated";
  if (replication == 2) attrs[count++] = "replicated=managed";
  tbs_status_t st = 0;
  if (keep_existing == 0) {
    st = rgy_remove_by_uuid(RGY_DB_VOB_OBJECT, region, nullptr, RGY_ITEM_VOB_REPLICA,
                            replica_uuid);
    if (st != 0)
      imsg_print(IMSG_KIND_WARNING, utl_table(), utl_row(vob::UTL_OBJ_ROW_RGY_DELETE),
                 tbs_strerror(st));
  }
  if (st == 0) {
    tbs_uuid_t family{};
    tbs_oid_to_uuid(family_oid, &family);
    st = rgy_add_vob_object(region, replica_uuid, host, host_pathname, &family, count, attrs);
  }
  if (st != 0) imsg_print(IMSG_KIND_ERROR, utl_table(), utl_row(vob::UTL_OBJ_ROW_RGY_UPDATE));
  return st;
}

tbs_status_t ob_raise_feature_level_db(int32_t level, vobh_t v, tbs_dbid_t vob_object) {
  static constexpr const char kName[] = "ob_raise_feature_level_db";
  vob::trace_called(kFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Trans t(v, kFacility, kName, kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (level > 0 && (st = t.check(obj_set_flag(v, vob_object, kFlagUnrestricted, 1), __LINE__)) != 0)
    return st;
  if (level >= 2 && (st = t.check_db(db_ob_raise_feature_level(t.dbh(), level), __LINE__)) != 0)
    return st;
  if ((st = t.end(__LINE__)) != 0) return st;
  // The handle's cached level follows only a committed record.
  return map_raise_feature_level(v, level);
}

tbs_status_t ob_set_vob_owner_db(vobh_t v, const credutl_sid_credentials_t *owner) {
  static constexpr const char kName[] = "ob_set_vob_owner_db";
  vob::trace_called(kFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  if (owner == nullptr) return vob::logw::invalid(kName, kModule, __LINE__);
  Trans t(v, kFacility, kName, kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  int32_t level = 0;
  if ((st = t.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
  if (level < kOwnerLevel) {
    imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kVobLevelTooLow, "protectvob",
               int(kOwnerLevel));
    return t.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, __LINE__);
  }
  if ((st = t.check(map_is_privileged_and_local(v, 0), __LINE__)) != 0) return st;
  if ((st = t.check_db(db_vob_set_vob_owner(t.dbh(), owner), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t ob_verify_default_rolemap(vobh_t v) {
  static constexpr const char kName[] = "ob_verify_default_rolemap";
  static constexpr vob_mtype_t kMtypes[] = {1, 2, 5, 43, 44};
  vob::trace_called(kFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  if (map_db_trans_in_progress(v) != 0) return in_progress(kName, __LINE__);
  int32_t level = 0;
  if (map_get_feature_level(v, &level) != 0 || level < kRolemapLevel) return TBS_ST_ERROR;
  imsg_print(IMSG_KIND_OUT, ob_table(), kObProtecting);
  int32_t mtypes = 0;
  if (ob_get_num_mtypes(v, &mtypes) != 0) return TBS_ST_ERROR;
  const bool quiet = map_is_replaying(v) != 0;
  auto processed = [quiet](int32_t count, vob_mtype_t mtype) {
    if (!quiet) imsg_print(IMSG_KIND_OUT, ob_table(), kObProcessed, int(count), utl_mtype_to_str(mtype));
  };
  for (const vob_mtype_t mtype : kMtypes) {
    if (mtype >= mtypes) continue;
    Trans t(v, kFacility, kName, kModule);
    if (t.start(MAP_DB_INTENT_WRITE, __LINE__) != 0) return TBS_ST_ERROR;
    int32_t count = 0;
    db_rcursor_h_t cursor = 0;
    do {
      int32_t changed = 0;
      if (t.check_db(db_obj_set_default_rolemap(t.dbh(), mtype, &cursor, &changed), __LINE__) !=
          0)
        return TBS_ST_ERROR;
      count += changed;
      if (count % kRolemapCommitEvery == 0) {
        if (t.end(__LINE__) != 0) return TBS_ST_ERROR;
        processed(count, mtype);
        if (t.start(MAP_DB_INTENT_WRITE, __LINE__) != 0) return TBS_ST_ERROR;
      }
    } while (cursor != 0);
    if (count % kRolemapCommitEvery != 0) processed(count, mtype);
    if (t.end(__LINE__) != 0) return TBS_ST_ERROR;
  }
  return 0;
}

tbs_status_t sfm_define_default(vobh_t v, int32_t current, int32_t level,
                                const vob_event_info_t *event) {
  static constexpr const char kName[] = "sfm_define_default";
  vob::trace_called(kFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  tbs_status_t st = 0;
  if (current >= 7 || level < 7) {
    st = act_qsm_define_default(v, current, level, event);
  } else if (current < 2) {
    // The older model's objects come only with a VOB that never had the lightweight ones.
    if ((st = act_legacy_define_default(v, -1, level, event)) == 0)
      st = sfm_folder_define_default(v, -1, level, event);
  }
  if (st == 0 && current == -1) st = actype_lock_default(v, event);
  if (st == 0) st = user_qsm_define_default(v, current, level, event);
  return st;
}

tbs_status_t ob_define_default(vobh_t v, int kind, int32_t level, tbs_dbid_t vob_object,
                               const vob_event_info_t *event) {
  static constexpr const char kName[] = "ob_define_default";
  vob::trace_called(kFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  if (map_db_trans_in_progress(v) != 0) return in_progress(kName, __LINE__);
  tbs_status_t st = map_set_mkvob(v, 1);
  if (st != 0) return st;
  CreationMode mode{v};
  if ((st = replica_raise_feature_level(v, 0, level, 0, nullptr, nullptr)) != 0) return st;
  if ((st = ob_raise_feature_level_db(level, v, vob_object)) != 0) return st;
  if ((st = define_families(v, kind, -1, level, event)) != 0) return st;
  if (kind == MAP_VOB_TYPE_PVOB) return define_domain(v, event);
  return 0;
}

}  // extern "C"
