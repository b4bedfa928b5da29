// Creating a VOB's predefined objects and the small writes creation shares with the
// feature-level raise: the VOB kind, the registry entry, the recorded level, the VOB owner
// and the default role map.  The family routines are one table so that creation and the
// raise call them in one order.
#include "vob/object/ob_create_w.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>

#include "brokd/brokd_hostinfo.h"
#include "brokd/rgy.h"
#include "db_server/dbrpc.h"
#include "ks/fileutl_name.h"
#include "ks/pfm.h"
#include "ks/server_id_nt.h"
#include "nt/ntutil.h"
#include "ks/imsg.h"
#include "nt/ntsec.h"
#include "ob_pipe_priv.h"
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
#include "vob/access/acc.h"
#include "vob/object/ob_protect_w.h"
#include "vob/object/ob_settings_w.h"
#include "vob/object/obj.h"
#include "vob/object/pool_w.h"
#include "vob/object/user_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_stg.h"
#include "vob/session/utl_w.h"
#include "vob/session/vob_resolve.h"
#include "vob/session/vobsvr.h"
#include "vob/session/utl.h"
#include "vob/session/utl_msgs.h"
#include "vob/version/elem.h"
#include "vob/version/nsdir.h"

namespace {


constexpr const char kObCreateWFacility[] = "vob/ob";
constexpr const char kObCreateWModule[] = "ob_create_w";

// Bits of the VOB object's flags.
constexpr uint32_t kObCreateWFlagProcessVob = 0x20000;
// Set by ob_raise_feature_level_db for levels above 0, so a VOB left at level 0 does not get it
// from there.
constexpr uint32_t kFlagUnrestricted = 0x40000;
constexpr uint32_t kFlagQsm = 0x100000;

// From this level on an owner is recorded for the VOB: ob_set_vob_owner_db refuses lower levels,
// while creation and the raise skip the owner below it.
constexpr int32_t kObCreateWOwnerLevel = 7;
constexpr int32_t kObCreateWRolemapLevel = 8;
// Counts changed objects, not database calls; ob_verify_default_rolemap uses it to keep its write
// transactions short.
constexpr int32_t kRolemapCommitEvery = 500;

// Indexes of the module's table ("vob/ob").
constexpr int kObProcessed = 104;
constexpr int kObProtecting = 110;
// Indexes of the general table ("vob").
constexpr int kObCreateWVobTransInProgress = 16;
constexpr int kObCreateWVobLevelTooLow = 81;

const imsg_msg_table_t *ob_create_w_ob_table() { return _ob_vob_msg_table_adr(); }

// A family's contribution to a VOB at a new level; `process` families only for kinds 1, 2.
struct Family {
  // The arguments are the handle, the level the VOB has now, the level it is going to and the
  // event to record. Creation passes -1 as the current level, which tells a routine that nothing
  // exists yet; the raise passes the real one.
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

// Runs the table for the VOB's kind and finishes with the one activity step that differs between
// the two process kinds. An ordinary VOB gets the nine entries marked false and nothing more. The
// special step comes last, so it can count on the families being there. The first failing
// routine's status is returned as it is, and undoing is left to the caller.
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
  // The identifier is fetched first and is required, both as the fallback name and as an argument
  // of domain_create. A failure to read the domain name is not an error, but a failure to read the
  // identifier is.
  const char *id = nullptr;
  if (const int st = tbs_get_my_domain_id(&id); st != 0) return st;
  char name[128] = "";
  int length = int(sizeof name);
  const char *named = nt_get_domain_name(name, &length) == 0 ? name : id;
  tbs_dbid_t domain = 0;
  return domain_create(v, named, id, event, nullptr, &domain);
}

// Shared refusal of ob_verify_default_rolemap and ob_define_default. Both run transactions of
// their own and commit on the way, which cannot be done properly inside one that the caller still
// holds open.
tbs_status_t in_progress(const char *routine, int line) {
  tbs_log_int_error(kObCreateWFacility, vob::vob_table(), kObCreateWVobTransInProgress,
                    kObCreateWModule, line, nullptr, routine);
  return TBS_ST_ERROR;
}

// Leaves VOB-creation mode on every exit of ob_define_default.
struct CreationMode {
  vobh_t v;
  // The result is dropped because a destructor has no way to report it, and the status already
  // being returned matters more.
  ~CreationMode() { (void)map_set_mkvob(v, 0); }
};

const imsg_msg_table_t *ob_create_w_utl_table() { return _utl_vob_msg_table_adr(); }
// The object messages sit at an offset within the shared utl table, so a row number must go
// through here before it is printed.
int utl_row(int row) { return vob::kUtlObjBase + row; }

}  // namespace

extern "C" {

// Marks the VOB as a process VOB in the database and then on the handle, in one transaction. The
// lightweight kind gets both flags, 0x100000 and 0x20000, the full kind only 0x20000. An ordinary
// kind is refused as invalid, so callers must test for it first, as creation does.
tbs_status_t ob_set_pvob_type(int kind, vobh_t v) {
  static constexpr const char kName[] = "ob_set_pvob_type";
  vob::trace_called(kObCreateWFacility, kName);
  if (v == nullptr || (kind != MAP_VOB_TYPE_PVOB && kind != MAP_VOB_TYPE_PVOB_LIGHTWEIGHT))
    return vob::logw::invalid(kName, kObCreateWModule, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kObCreateWModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, kObCreateWFacility, kName, kObCreateWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_dbid_t vob_object = 0;
  // Slot 1 of the work objects is the VOB object itself; it must have been set already, which
  // creation does just after making the object.
  if ((st = t.check(map_get_wk_obj(v, 1, &vob_object), __LINE__)) != 0) return st;
  if (kind == MAP_VOB_TYPE_PVOB_LIGHTWEIGHT &&
      (st = t.check(obj_set_flag(v, vob_object, kFlagQsm, 1), __LINE__)) != 0)
    return st;
  if ((st = t.check(obj_set_flag(v, vob_object, kObCreateWFlagProcessVob, 1), __LINE__)) != 0)
    return st;
  if ((st = t.check(map_set_vob_type(v, kind), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

// Writes the registry entry of a replica, with its kind and replication turned into attribute
// strings. The handle parameter is unused, so creation can pass null before a handle exists.
// `replication` is 0 for none, 1 for replicated and 2 for managed.
tbs_status_t ob_set_vob_obj_rgy_attrs(vobh_t, const char *region, int kind,
                                      const tbs_uuid_t *replica_uuid,
                                      const tbs_oid_t *family_oid, const char *host,
                                      const char *host_pathname, int replication,
                                      int keep_existing) {
  static constexpr const char kName[] = "ob_set_vob_obj_rgy_attrs";
  vob::trace_called(kObCreateWFacility, kName);
  if (replication < 0 || replication > 2 || replica_uuid == nullptr || family_oid == nullptr)
    return vob::logw::invalid(kName, kObCreateWModule, __LINE__);
  // Two places are enough: the kind adds at most one string and `replication` at most one. A full
  // process VOB with replication 1 gives "pvob" and "replicated", count 2; an ordinary VOB with
  // replication 0 gives count 0.
  const char *attrs[2];
  int32_t count = 0;
  if (kind == MAP_VOB_TYPE_PVOB) attrs[count++] = "pvob";
  if (kind == MAP_VOB_TYPE_PVOB_LIGHTWEIGHT) attrs[count++] = "qsmvob";
  if (replication == 1) attrs[count++] = "replicated";
  if (replication == 2) attrs[count++] = "replicated=managed";
  tbs_status_t st = 0;
  // Replacing means removing the old entry under this replica's identifier first. If that fails
  // the add is skipped, so the warning and the error below are both printed and the removal's
  // status is returned.
  if (keep_existing == 0) {
    st = rgy_remove_by_uuid(RGY_DB_VOB_OBJECT, region, nullptr, RGY_ITEM_VOB_REPLICA,
                            replica_uuid);
    if (st != 0)
      imsg_print(IMSG_KIND_WARNING, ob_create_w_utl_table(), utl_row(vob::UTL_OBJ_ROW_RGY_DELETE),
                 tbs_strerror(st));
  }
  if (st == 0) {
    // The registry is keyed by uuid, so the family's object identifier is converted before it is
    // stored.
    tbs_uuid_t family{};
    tbs_oid_to_uuid(family_oid, &family);
    st = rgy_add_vob_object(region, replica_uuid, host, host_pathname, &family, count, attrs);
  }
  if (st != 0)
    imsg_print(IMSG_KIND_ERROR, ob_create_w_utl_table(), utl_row(vob::UTL_OBJ_ROW_RGY_UPDATE));
  return st;
}

// Records a level in the database and then on the handle. Level 0 writes nothing to the database,
// level 1 sets just the flag, and level 2 and up set the flag and store the number. It opens its
// own transaction, which also works inside the frame that ob_raise_feature_level holds.
tbs_status_t ob_raise_feature_level_db(int32_t level, vobh_t v, tbs_dbid_t vob_object) {
  static constexpr const char kName[] = "ob_raise_feature_level_db";
  vob::trace_called(kObCreateWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObCreateWModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, kObCreateWFacility, kName, kObCreateWModule);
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

// Stores `owner` as the VOB owner after checking the level and the caller's rights. The level is
// the handle's cached one, so a raise must have updated the handle before calling this.
tbs_status_t ob_set_vob_owner_db(vobh_t v, const credutl_sid_credentials_t *owner) {
  static constexpr const char kName[] = "ob_set_vob_owner_db";
  vob::trace_called(kObCreateWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObCreateWModule)) return TBS_ST_ERROR;
  if (owner == nullptr) return vob::logw::invalid(kName, kObCreateWModule, __LINE__);
  vob::logw::Trans t(v, kObCreateWFacility, kName, kObCreateWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  int32_t level = 0;
  if ((st = t.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
  if (level < kObCreateWOwnerLevel) {
    imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kObCreateWVobLevelTooLow, "protectvob",
               int(kObCreateWOwnerLevel));
    return t.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, __LINE__);
  }
  // The rights check comes before the write and inside the same transaction; a caller who is not
  // privileged, or a VOB that is not local, ends here with that check's status.
  if ((st = t.check(map_is_privileged_and_local(v, 0), __LINE__)) != 0) return st;
  if ((st = t.check_db(db_vob_set_vob_owner(t.dbh(), owner), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

// Gives the default role map to existing objects, one metatype after another, with commits along
// the way. A failure therefore leaves earlier batches in place and does not roll the whole run
// back. Levels below 8 are refused without a message.
tbs_status_t ob_verify_default_rolemap(vobh_t v) {
  static constexpr const char kName[] = "ob_verify_default_rolemap";
  static constexpr vob_mtype_t kMtypes[] = {1, 2, 5, 43, 44};
  vob::trace_called(kObCreateWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObCreateWModule)) return TBS_ST_ERROR;
  if (map_db_trans_in_progress(v) != 0) return in_progress(kName, __LINE__);
  int32_t level = 0;
  if (map_get_feature_level(v, &level) != 0 || level < kObCreateWRolemapLevel) return TBS_ST_ERROR;
  imsg_print(IMSG_KIND_OUT, ob_create_w_ob_table(), kObProtecting);
  int32_t mtypes = 0;
  // Older VOBs may know fewer metatypes, so the table below is cut to those this VOB has. With a
  // count of 43, for instance, 1, 2 and 5 are handled while 43 and 44 are skipped.
  if (ob_get_num_mtypes(v, &mtypes) != 0) return TBS_ST_ERROR;
  // Progress lines are left out during a replay; the opening message above is printed in either
  // case.
  const bool quiet = map_is_replaying(v) != 0;
  auto processed = [quiet](int32_t count, vob_mtype_t mtype) {
    if (!quiet)
      imsg_print(IMSG_KIND_OUT, ob_create_w_ob_table(), kObProcessed, int(count),
                 utl_mtype_to_str(mtype));
  };
  for (const vob_mtype_t mtype : kMtypes) {
    if (mtype >= mtypes) continue;
    vob::logw::Trans t(v, kObCreateWFacility, kName, kObCreateWModule);
    if (t.start(MAP_DB_INTENT_WRITE, __LINE__) != 0) return TBS_ST_ERROR;
    int32_t count = 0;
    // Zero starts the scan. The database moves the cursor on with each call and sets it back to
    // zero when the metatype is done, which is what ends the loop.
    db_rcursor_h_t cursor = 0;
    do {
      int32_t changed = 0;
      if (t.check_db(db_obj_set_default_rolemap(t.dbh(), mtype, &cursor, &changed), __LINE__) !=
          0)
        return TBS_ST_ERROR;
      count += changed;
      // A running total that is a multiple of 500 closes the transaction, reports and opens the
      // next one, with cursor and total carried over. If calls change 100 objects each and 1200
      // need it, commits fall at 500 and 1000.
      if (count % kRolemapCommitEvery == 0) {
        if (t.end(__LINE__) != 0) return TBS_ST_ERROR;
        processed(count, mtype);
        if (t.start(MAP_DB_INTENT_WRITE, __LINE__) != 0) return TBS_ST_ERROR;
      }
    } while (cursor != 0);
    // Reports the remainder, such as the total of 1200 after the commit at 1000. A total of
    // exactly 1000 was already reported inside the loop, so the test keeps it from being printed
    // twice.
    if (count % kRolemapCommitEvery != 0) processed(count, mtype);
    if (t.end(__LINE__) != 0) return TBS_ST_ERROR;
  }
  return 0;
}

// Last step of define_families for the lightweight kind. Which activity objects it makes depends
// on both levels, with 7 as the dividing line; the lightweight users are handled in every case.
tbs_status_t sfm_define_default(vobh_t v, int32_t current, int32_t level,
                                const vob_event_info_t *event) {
  static constexpr const char kName[] = "sfm_define_default";
  vob::trace_called(kObCreateWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObCreateWModule)) return TBS_ST_ERROR;
  tbs_status_t st = 0;
  // Creation at level 5 (-1 to 5) and a raise from 7 to 8 take the first branch. Creation at level
  // 8 (-1 to 8) takes the second, which passes -1 so that everything is made from the start. A
  // raise from 5 to 8 takes neither and adds no activity objects here.
  if (current >= 7 || level < 7) {
    st = act_qsm_define_default(v, current, level, event);
  } else if (current < 2) {
    // The older model's objects come only with a VOB that never had the lightweight ones.
    if ((st = act_legacy_define_default(v, -1, level, event)) == 0)
      st = sfm_folder_define_default(v, -1, level, event);
  }
  // The activity types are locked just once, when the VOB is created; a raise never passes -1 and
  // leaves the locks as they are.
  if (st == 0 && current == -1) st = actype_lock_default(v, event);
  if (st == 0) st = user_qsm_define_default(v, current, level, event);
  return st;
}

// Second half of creation, run once the VOB object, replica and kind are committed. The order
// matters: the replica's level and the family level are recorded first, and only then are the
// families defined, starting from -1. No transaction may be open on entry.
tbs_status_t ob_define_default(vobh_t v, int kind, int32_t level, tbs_dbid_t vob_object,
                               const vob_event_info_t *event) {
  static constexpr const char kName[] = "ob_define_default";
  vob::trace_called(kObCreateWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObCreateWModule)) return TBS_ST_ERROR;
  if (map_db_trans_in_progress(v) != 0) return in_progress(kName, __LINE__);
  tbs_status_t st = map_set_mkvob(v, 1);
  if (st != 0) return st;
  // Built only after the mode was turned on, so a failed map_set_mkvob does not lead to a
  // switch-off that has nothing to undo.
  CreationMode mode{v};
  if ((st = replica_raise_feature_level(v, 0, level, 0, nullptr, nullptr)) != 0) return st;
  if ((st = ob_raise_feature_level_db(level, v, vob_object)) != 0) return st;
  if ((st = define_families(v, kind, -1, level, event)) != 0) return st;
  // Only the full process kind gets a domain object; the lightweight kind ends with its families.
  if (kind == MAP_VOB_TYPE_PVOB) return define_domain(v, event);
  return 0;
}

}  // extern "C"

// --- Creating a VOB ---

namespace {

// Rows of this module's own message table; they are printed through ob_create_w_ob_table, not
// through the common table used further down.
constexpr int kObNoDatabase = 0;
constexpr int kObInsideVob = 1;
constexpr int kObNoDbDelete = 2;
constexpr int kObCreateWObNoDirDelete = 3;
constexpr int kObNoRegistry = 52;
constexpr int kObVobServerInit = 66;
constexpr int kObLevelInvalid = 73;
constexpr int kObLevelBelowKind = 74;
constexpr int kObCreateWObHetero = 87;
constexpr int kObLevelVsSchema = 93;
constexpr int kObSchemaUnsupported = 94;
// Indexes of the common table.
constexpr int kCmsgCreateDir = 26;
constexpr int kObCreateWCmsgBufferTooSmall = 45;
constexpr int kCmsgOpFailed = 46;
constexpr int kObCreateWCmsgChangePermissions = 50;
constexpr int kCmsgSoftMount = 140;

constexpr int32_t kLowestLevel = 5;
// Serves three purposes: the level of a new VOB when none is asked for, the target of a raise when
// none is given, and the ceiling for both.
constexpr int32_t kHighestCreationLevel = 8;
constexpr uint32_t kObCreateWFlagPcLineCount = 0x1000;
constexpr int32_t kDefaultSchema = 80;
constexpr int32_t kObCreateWOldSchema = 54;
// Status of db_get_schema_versions from a database server too old to know that call; creation
// treats it as an answer, not as a failure.
constexpr int32_t kDbUnknownCall = 12;
// Sizes that include the terminating null, hence the `>=` in the check: a parent may have up to
// 1023 characters and a leaf up to 255.
constexpr size_t kParentMax = 1024;
constexpr size_t kLeafMax = 256;
// Lowest schema that can hold each feature level, indexed by the level: 5 and 6 need 54, 7 and 8
// need 80. It has exactly one entry per level up to kHighestCreationLevel, so raising that
// constant means extending this table too.
constexpr int32_t kMinSchema[9] = {0, 0, 0, 0, 0, 54, 54, 80, 80};

const imsg_msg_table_t *ob_create_w_common() { return _tbs_cmsg_tbs_msg_table_adr(); }

void ob_create_w_internal(int index, int line, const char *arg = nullptr) {
  tbs_log_int_error(kObCreateWFacility, ob_create_w_common(), index, kObCreateWModule, line,
                    nullptr, arg);
}

// What creation has made so far, undone in reverse by `undo` when it fails.
struct ObCreateWCreation {
  // Both pathnames are borrowed from ob_create's arguments, which outlive this record.
  const char *stg_pname = nullptr;
  const char *host_pname = nullptr;
  int no_registry = 0;
  bool unc = false;
  int old_network_write = 0;
  // Each of the three flags goes up directly after its step has succeeded. `undo` trusts them
  // alone, so a step that is moved must take its flag along, or the clean-up would remove
  // something it did not make or leave something behind.
  bool dir_made = false;
  bool rgy_added = false;
  bool db_made = false;
  // Copies, because `undo` needs the same names for the deletion long after the pointers that map
  // handed out were read.
  std::string db_host, db_pname;
  tbs_uuid_t replica{};
  vobh_t v = nullptr;
  vob_event_info_t event{};
  bool event_held = false;
  int32_t db_status = 0;

  // Clearing `unc` makes a second call harmless. `undo` does not call this: the switch has to stay
  // on until the storage tree has been removed over the network, so callers run `undo` first.
  void restore_switch() {
    if (unc) (void)server_enable_network_write(old_network_write);
    unc = false;
  }

  // The flag makes this safe to call twice, once when creation no longer needs the event and again
  // from `undo`.
  void release_event() {
    if (!event_held) return;
    event.comment = nullptr;  // the caller's
    (void)event_info_free(nullptr, &event);
    event_held = false;
  }

  // The clean-up of a failed creation.
  void undo() {
    if (db_made) {
      // The handle's session lets go of the database first: its server does not delete one
      // that a session holds open.
      if (v != nullptr) {
        (void)map_db_abort_trans_on_exception(v);
        (void)map_db_close(v);
      }
      // A database or directory that cannot be removed gives only a warning, so the remaining
      // clean-up still runs and the original failure stays the one reported.
      if (db_delete_db(db_host.c_str(), db_pname.c_str()) != 0)
        imsg_print(IMSG_KIND_WARNING, ob_create_w_ob_table(), kObNoDbDelete, stg_pname);
    }
    // The VOB server is told to exit before its storage directory is removed. Paths that
    // unregister the handle themselves set it to null first, so this never touches a handle that
    // is gone.
    if (v != nullptr && v->vobsvr != nullptr) (void)map_vobsvr_exit(v);
    if (dir_made && server_remove_tree(stg_pname, 1) != 0)
      imsg_print(IMSG_KIND_WARNING, ob_create_w_ob_table(), kObCreateWObNoDirDelete, stg_pname);
    release_event();
    if (rgy_added && no_registry == 0) {
      (void)rgy_remove_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA,
                               &replica);
      (void)rgy_remove_by_uuid(RGY_DB_VOB_TAG, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &replica);
    }
  }
};

// Applies the process's file mask by hand, because the mode goes to a server that does not know
// it. The mask can only be read by setting another, so it is put straight back. With a mask of
// 027, 0755 becomes 0750.
mode_t masked(mode_t mode) {
  const mode_t mask = umask(0);
  umask(mask);
  return mode & ~mask;
}

// `error` must be an errno-style number, since it is turned into text with strerror. The caller
// gets the general error status, not the number.
tbs_status_t failed_op(const char *op, int error) {
  imsg_print(IMSG_KIND_ERROR, ob_create_w_common(), kCmsgOpFailed, op, std::strerror(error));
  return TBS_ST_ERROR;
}

}  // namespace

namespace {

// Steps of ob_create up to the out-argument; a failure returns its status with `c` telling
// what to undo.
void trace_hosts(const char *host, const char *host_pname) {
  if (imsg_trace_wanted(kObCreateWFacility, 2) == 0) return;
  imsg_print(IMSG_KIND_TRACE, "host:           %s\n", -1, host);
  imsg_print(IMSG_KIND_TRACE, "host pathname:  %s\n", -1, host_pname);
}

// Checks everything that can be checked first, then makes the directory, the registry entry, the
// handle, the server connection, the pools and last the database. Each return on failure leaves
// `c` describing exactly what exists, so no step cleans up after earlier ones.
tbs_status_t ob_create_w_create(ObCreateWCreation &c, const char *host, const tbs_oid_t *family_in,
                    const tbs_uuid_t *replica_in, int stg_only, int kind, int32_t level_in,
                    int32_t schema_in, char *comment, vobh_t *out) {
  static constexpr const char kName[] = "ob_create";
  tbs_status_t st = 0;
  // The switch must be on before the first write to a network path. The old setting is kept so
  // that restore_switch brings back what the process had, not simply "off".
  if (fileutl_is_unc_pn(c.host_pname) != 0) {
    c.unc = true;
    c.old_network_write = server_enable_network_write(1);
  }
  int hetero = 0;
  if ((st = brokd_is_hetero_server(host, &hetero)) != 0) return st;
  if (hetero != 0) {
    imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObCreateWObHetero, host);
    return TBS_ST_ERROR;
  }
  // Remembered because a level that was asked for is refused when the schema cannot hold it, while
  // the default may be lowered quietly.
  const bool level_given = level_in != OB_NOT_GIVEN;
  int32_t level = level_given ? level_in : kHighestCreationLevel;
  // This range check also keeps `level` inside kMinSchema, which is indexed with it below.
  if (level < kLowestLevel || level > kHighestCreationLevel) {
    imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObLevelInvalid, int(level),
               int(kLowestLevel), int(kHighestCreationLevel));
    return TBS_ST_ERROR;
  }
  const int32_t schema = schema_in != OB_NOT_GIVEN ? schema_in : kDefaultSchema;
  tbs_boolean_t supported = 0;
  int32_t versions[1] = {0}, number = 0, further = 0;
  const int db_st = db_get_schema_versions(host, schema, &supported, 0, versions, &number,
                                           &further);
  if (db_st == kDbUnknownCall) {
    // A server that does not know the question serves only the old schema, at level 5.
    if (schema != kObCreateWOldSchema) {
      imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObSchemaUnsupported, int(schema), host);
      return TBS_ST_ERROR;
    }
    level = kLowestLevel;
  } else if (db_st != 0) {
    return TBS_ST_ERROR;
  } else if (supported == 0) {
    imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObSchemaUnsupported, int(schema), host);
    return TBS_ST_ERROR;
  }
  // With schema 54 and no level given, level 8 would need schema 80, so the level drops to 5. The
  // same schema with level 7 asked for is refused, while level 6 needs only 54 and passes.
  if (schema < kMinSchema[level]) {
    if (level_given && db_st != kDbUnknownCall) {
      imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObLevelVsSchema, int(level),
                 int(schema));
      return TBS_ST_ERROR;
    }
    if (schema == kObCreateWOldSchema) level = kLowestLevel;
  }
  if (kind < 0 || kind > MAP_VOB_TYPE_PVOB_LIGHTWEIGHT)
    return vob::logw::invalid(kName, kObCreateWModule, __LINE__, TBS_ST_ERROR);
  if (level < kind) {
    imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObLevelBelowKind, int(level), kind);
    return TBS_ST_ERROR;
  }
  // The parent and leaf must fit their buffers before anything is made: a cut pathname would
  // be checked and created somewhere else.
  const std::string path(c.stg_pname);
  // Either slash separates. "/vobs/a" gives parent "/vobs" and leaf "a"; "/a" has its cut at 0 and
  // gets "/" as parent; a plain "a" gets ".".
  const size_t cut = path.find_last_of("/\\");
  std::string parent = cut == std::string::npos ? "" : path.substr(0, cut);
  const std::string leaf = cut == std::string::npos ? path : path.substr(cut + 1);
  if (parent.size() >= kParentMax || leaf.size() >= kLeafMax) {
    ob_create_w_internal(kObCreateWCmsgBufferTooSmall, __LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  if (parent.empty()) parent = cut == 0 ? "/" : ".";
  vobh_t other = nullptr;
  tbs_dbid_t other_obj = 0;
  // Success is the bad case here: if the parent resolves to a VOB object, the new storage would
  // lie inside an existing VOB. A failure to resolve is what creation wants.
  if (vob_resolve_vob_obj(parent.c_str(), 1, 1, &other, &other_obj) == 0) {
    imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObInsideVob, c.stg_pname);
    return TBS_ST_ERROR;
  }
  // These credentials own the storage directory and, from level 7 on, are recorded as the VOB
  // owner.
  credutl_sid_credentials_t creds{};
  if (const int e = credutl_get_sid_credentials(&creds); e != 0)
    return failed_op("credutl_get_sid_credentials", e);
  if (fileutl_is_softmnt() != 0) {
    imsg_print(IMSG_KIND_ERROR, ob_create_w_common(), kCmsgSoftMount, parent.c_str());
    return TBS_ST_ERROR;
  }
  // The call and its flag share one inhibited stretch, so the clean-up that runs on a fault cannot
  // find a directory that exists while dir_made still says it does not. The flag must be set
  // before pfm_enable.
  pfm_inhibit();
  const int made = server_create_fsobj(c.stg_pname, &creds, int(masked(0755)), 1);
  if (made == 0) c.dir_made = true;
  pfm_enable();
  if (made != 0) {
    imsg_print(IMSG_KIND_ERROR, ob_create_w_common(), kCmsgCreateDir, c.stg_pname,
               std::strerror(made));
    return TBS_ST_ERROR;
  }
  // EIO stands in when the call fails without setting errno; otherwise the message would carry the
  // text for "no error".
  if (server_save_ids_flag(c.stg_pname, 1) != 0)
    return failed_op("server_save_ids_flag", errno != 0 ? errno : EIO);
  // Fresh identifiers are made as ob_gen_oid makes them; there is no handle to ask yet.
  tbs_oid_t family = family_in != nullptr ? *family_in : TBS_OID_NULL;
  // A null identifier passed in counts as none given, and the replica identifier below is treated
  // the same way.
  if (tbs_oid_eq(&family, &TBS_OID_NULL) != 0) {
    tbs_uuid_t fresh{};
    if ((st = tbs_uuid_gen(&fresh)) != 0) return st;
    static_assert(sizeof family == sizeof fresh);
    std::memcpy(&family, &fresh, sizeof family);
  }
  // Kept in `c` and not in a local, because `undo` removes the registry entries by this
  // identifier.
  c.replica = replica_in != nullptr ? *replica_in : TBS_UUID_NULL;
  if (tbs_uuid_eq(&c.replica, &TBS_UUID_NULL) != 0 && (st = tbs_uuid_gen(&c.replica)) != 0)
    return st;
  if (c.no_registry == 0) {
    // A new VOB is not replicated, hence 0, and the final 1 skips the removal of an older entry.
    st = ob_set_vob_obj_rgy_attrs(nullptr, nullptr, kind, &c.replica, &family, host,
                                  c.host_pname, 0, 1);
    if (st != 0) {
      imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObNoRegistry);
      return st;
    }
    c.rgy_added = true;
  }
  if ((st = map_long_register_replica(&c.replica, &family, nullptr, c.stg_pname, host,
                                      c.host_pname, 1, 1, &c.v)) != 0)
    return st;
  if ((st = map_make_vob_oid_file(c.stg_pname, &family)) != 0) return st;
  if ((st = map_make_replica_uuid_file(c.stg_pname, &c.replica)) != 0) return st;
  const bool win9x = (nt_osinfo() & NT_OS_ANY_9X) != 0;
  vobsvr_handle_t *server = nullptr;
  if (win9x) {
    // The vob server protects the storage as the client would, perhaps through a pipe of its
    // own that the caller must call.
    if ((st = map_get_vobsvrh(c.v, &server)) != 0) {
      // The handle is taken out of `c` before it is unregistered, so `undo` does not go on to use
      // it.
      vobh_t gone = c.v;
      c.v = nullptr;
      (void)map_unregister_vob(&gone);
      return st;
    }
    char pipe[VOBSVR_PIPE_NAME_MAX + 1] = "";
    if ((st = vobsvr_protect_stg_as_client(server, &creds, 0, pipe)) != 0) {
      imsg_print(IMSG_KIND_ERROR, ob_create_w_common(), kObCreateWCmsgChangePermissions,
                 c.stg_pname, tbs_strerror(st));
      return st;
    }
    // An empty name means the server finished without needing a call back. Otherwise the pipe has
    // to be served before vobsvr_protect_stg_check asks how the protection went.
    if (pipe[0] != '\0' && (st = vob::ob::call_server_pipe(pipe)) != 0) return st;
    if ((st = vobsvr_protect_stg_check(server)) != 0) {
      imsg_print(IMSG_KIND_ERROR, ob_create_w_common(), kObCreateWCmsgChangePermissions,
                 c.stg_pname, tbs_strerror(st));
      return st;
    }
  } else {
    // Best effort: an item without a name is skipped and a failed removal is ignored, since
    // creation can go on without it.
    for (const vob_stg_items_t item : {VOB_STG_ITEM_IDENTITY_SD, VOB_STG_ITEM_GROUPS_SD}) {
      const char *name = nullptr;
      if (map_get_stg_item_name(c.v, item, 0, 0, &name) == 0)
        (void)server_remove_network_denied_ace(name);
    }
    if (server_save_ids_flag(c.stg_pname, 0) != 0)
      return failed_op("server_save_ids_flag", errno != 0 ? errno : EIO);
  }
  if ((st = utl_set_hostname(c.host_pname, host)) != 0) return st;
  // The Windows 9x branch above already fetched the server, so it is asked for only on the other
  // platforms.
  st = win9x ? 0 : map_get_vobsvrh(c.v, &server);
  if (st == 0) st = vobsvr_setup(server, 0);
  if (st != 0) {
    // Without a vob server the storage is of no use; a server that answered may still serve.
    if (c.v->vobsvr == nullptr) {
      imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObVobServerInit);
      vobh_t gone = c.v;
      c.v = nullptr;
      (void)map_unregister_vob(&gone);
      return st;
    }
    // Only a warning. `st` still holds the failure here, but the first pool step below overwrites
    // it, so creation carries on.
    imsg_print(IMSG_KIND_WARNING, ob_create_w_ob_table(), kObVobServerInit);
  }
  for (vob_poolkind_t pool = 1; pool <= 3; ++pool) {
    const char *dir = nullptr;
    if ((st = map_get_pool_dir_pname(c.v, pool, 0, &dir)) != 0) return st;
    // Copied before the handle is used again, so the call does not depend on how long map keeps
    // its pointer valid.
    const std::string copy(dir);
    if ((st = ob_stg_mkdir(c.v, copy.c_str(), copy.c_str(), 0)) != 0) return st;
  }
  const std::string admin = path + "\\admin";
  if ((st = ob_stg_mkdir(c.v, admin.c_str(), admin.c_str(), 1)) != 0) return st;
  const char *db_item = nullptr;
  if ((st = map_get_stg_item_name(c.v, VOB_STG_ITEM_DB, 0, 0, &db_item)) != 0) return st;
  const std::string db_dir(db_item);
  if ((st = ob_stg_mkdir(c.v, db_dir.c_str(), db_dir.c_str(), 0)) != 0) return st;
  // With `stg_only` set, creation stops at the empty storage directories: no database, objects or
  // feature level, yet the registered handle is still returned.
  if (stg_only == 0) {
    const char *fs_host = nullptr, *fs_local = nullptr;
    if ((st = map_get_fsname(c.v, &fs_host, &fs_local)) != 0) return st;
    c.db_host = fs_host;
    const char *local_db = nullptr;
    if ((st = map_get_stg_item_name(c.v, VOB_STG_ITEM_DB, 0, 1, &local_db)) != 0) return st;
    c.db_pname = local_db;
    pfm_inhibit();
    const int db_made = db_create_db_schema(c.db_host.c_str(), c.db_pname.c_str(), 1, schema);
    // Same pattern as for the directory: the flag is set before faults are let in again, so a
    // database that was made is always deleted by the clean-up.
    if (db_made == 0) c.db_made = true;
    pfm_enable();
    if (db_made != 0) {
      imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObNoDatabase, c.stg_pname);
      return map_db_report_error_trace(c.v, db_made, kObCreateWFacility, __FILE__, __LINE__);
    }
    if (!win9x) {
      // The database server makes the logs directory as its own; it is the caller's VOB.
      const char *logs = nullptr;
      if (map_get_stg_item_name(c.v, VOB_STG_ITEM_DB_LOGS, 0, 0, &logs) != 0 ||
          server_protect_fsobj(logs, &creds, -1, int(masked(0755))) != 0)
        return TBS_ST_ERROR;
    }
    if ((st = event_info_get_def_or_curr(c.v, STG_AREA_HEAP, &c.event)) != 0) return st;
    c.event_held = true;
    // The caller's string is only lent to the event; release_event takes it out again before the
    // event is freed.
    c.event.comment = comment;
    tbs_dbid_t vob_object = 0;
    {
      // The block ends this transaction before ob_define_default is called, because that routine
      // refuses to run while one is open. Everything up to the kind is committed together here.
      vob::logw::Trans t(c.v, kObCreateWFacility, kName, kObCreateWModule);
      if ((st = t.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
      tbs_dbid_t event_dbid = 0;
      if ((st = t.check(obj_create(c.v, nullptr, 1, 0, 0, &c.event, &vob_object, &event_dbid),
                        __LINE__)) != 0)
        return st;
      // Registers the new object in slot 1, where ob_set_pvob_type, called further down in this
      // same transaction, looks for it.
      if ((st = t.check(ob_set_wk_obj(c.v, 1, vob_object, 0, nullptr), __LINE__)) != 0)
        return st;
      if ((st = t.check(obj_set_oid(c.v, vob_object, &family), __LINE__)) != 0) return st;
      // Written directly and not through ob_set_vob_owner_db, which would check the handle's
      // level: that level is not recorded until ob_define_default runs.
      if (level >= kObCreateWOwnerLevel &&
          (st = t.check_db(db_vob_set_vob_owner(t.dbh(), &creds), __LINE__)) != 0)
        return st;
      if ((st = t.check(rptype_define_default(c.v, &c.event), __LINE__)) != 0) return st;
      if ((st = t.check(replica_define_default(c.v, &c.replica, &c.event), __LINE__)) != 0)
        return st;
      tbs_dbid_t local = 0, rptype = 0;
      if ((st = t.check(map_get_wk_obj(c.v, 21, &local), __LINE__)) != 0) return st;
      if ((st = t.check(map_get_wk_obj(c.v, 20, &rptype), __LINE__)) != 0) return st;
      // The VOB object, the replica type and the replica itself are all mastered by the new
      // replica, so it is its own master as well.
      for (const tbs_dbid_t o : {vob_object, local, rptype})
        if ((st = t.check_db(db_obj_set_master(t.dbh(), uint32_t(o), uint32_t(local)),
                             __LINE__)) != 0)
          return st;
      if (kind != MAP_VOB_TYPE_ORDINARY && (st = t.check(ob_set_pvob_type(kind, c.v), __LINE__)) != 0)
        return st;
      if ((st = t.end(__LINE__)) != 0) return st;
    }
    if ((st = ob_define_default(c.v, kind, level, vob_object, &c.event)) != 0) return st;
    // A second transaction for what may only follow the families. If it fails, the earlier commits
    // do not save the VOB: `undo` deletes the whole database.
    vob::logw::Trans t(c.v, kObCreateWFacility, kName, kObCreateWModule);
    if ((st = t.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    if ((st = t.check(obj_set_flag(c.v, vob_object, kObCreateWFlagPcLineCount, 1), __LINE__)) != 0)
      return st;
    if (level >= kHighestCreationLevel &&
        (st = t.check(ob_set_acl_enforcement(c.v, 2, 1), __LINE__)) != 0)
      return st;
    // Nothing after this point uses the event. Should the commit below fail, `undo` finds
    // event_held cleared and does not free it again.
    c.release_event();
    trace_hosts(host, c.host_pname);
    if ((st = t.end(__LINE__)) != 0) return st;
  }
  if (stg_only != 0) trace_hosts(host, c.host_pname);
  *out = c.v;
  return 0;
}

}  // namespace

// Checks the arguments, runs the steps under fault protection and cleans up when they fail. On
// success the caller gets a registered handle in `out`; on any failure `out` is null, also when
// another argument was the invalid one.
extern "C" tbs_status_t ob_create(const char *stg_pname, const char *host,
                                  const char *host_pname, const tbs_oid_t *family,
                                  const tbs_uuid_t *replica, int stg_only, int kind,
                                  int no_registry, int32_t level, int32_t schema,
                                  char *comment, vobh_t *out) {
  vob::trace_called(kObCreateWFacility, "ob_create");
  if (out != nullptr) *out = nullptr;
  if (stg_pname == nullptr || host == nullptr || host_pname == nullptr || out == nullptr)
    return vob::logw::invalid("ob_create", kObCreateWModule, __LINE__, TBS_ST_ERROR);
  // Lives outside the protected body so that both the fault handler and the ordinary failure path
  // can see how far creation got.
  ObCreateWCreation c;
  c.stg_pname = stg_pname;
  c.host_pname = host_pname;
  c.no_registry = no_registry;
  tbs_status_t st = 0;
  cl_rec_t rec{};
  ks::pfm_protect(
      rec, 0,
      [&] {
        st = ob_create_w_create(c, host, family, replica, stg_only, kind, level, schema, comment,
                                out);
      },
      [&](int) {
        // A fault undoes what was made and goes on to the caller.
        c.undo();
        c.restore_switch();
        *out = nullptr;
      });
  // An ordinary failure comes back as a status and is undone here, while the storage is still
  // writable through the switch.
  if (st != 0) {
    c.undo();
    *out = nullptr;
  }
  // The switch lets every later write of the process past the network's deny entries: it is
  // put back however creation ends, success included.
  c.restore_switch();
  return st;
}

// --- Raising the family feature level ---

namespace {

constexpr int kObNotLocal = 20;
constexpr int kObBelowReplica = 75;
constexpr int kObLevelTooHigh = 76;
constexpr int kObNotAbove = 77;
constexpr int kObRaisedComment = 79;
constexpr int kObLevelChanged = 80;
constexpr int kObReplicaUnknown = 81;
constexpr int kObRaiseVsSchema = 92;
// Used both to recognise the entry on replay and to write it, so the two sides must keep the same
// number.
constexpr vob_oplog_op_t kObCreateWOpRaise = 131;
constexpr int32_t kOpRaiseAccess = 86;
constexpr int32_t kEventRaise = 7;

// Puts the handle's cached level back unless the raise got through.
struct CachedLevel {
  vobh_t v;
  int32_t before;
  bool armed = false;
  ~CachedLevel() {
    // Runs while a failure is already on its way out, so its own result is dropped.
    if (armed) (void)map_raise_feature_level(v, before);
  }
};

}  // namespace

// Works in two steps: a read transaction settles the target level and checks it, then a write
// transaction carries it out. With `entry` set it replays a logged raise, and both the level and
// the event come from the entry and not from the arguments.
extern "C" tbs_status_t ob_raise_feature_level(vobh_t v, int32_t level, int force,
                                               const vob_event_info_t *event,
                                               const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "ob_raise_feature_level";
  static constexpr vob::logw::Kind kKinds[] = {
      {kObCreateWOpRaise, 1, "raise current feature level"}};
  vob::trace_called(kObCreateWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObCreateWModule)) return TBS_ST_ERROR;
  int32_t n = level == OB_NOT_GIVEN ? kHighestCreationLevel : level;
  if (map_is_local_vob(v) == 0) {
    imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObNotLocal);
    return TBS_ST_ERROR;
  }
  int32_t c = 0;
  int kind = 0;
  const vob_event_info_t *record = event;
  {
    vob::logw::Frame f(v, kObCreateWFacility, kName, kObCreateWModule);
    tbs_status_t st = f.start(MAP_DB_INTENT_READ, __LINE__);
    if (st != 0) return st;
    if ((st = f.check(map_get_vob_type(v, &kind), __LINE__)) != 0) return st;
    if (entry != nullptr) {
      if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
      n = f.payload().u.raise_family_feature_level.new_flevel;
    } else if (force == 0) {
      // No replica may be left behind: with the lowest at 6, a raise to 8 is refused and 6 is
      // reported, and -1 means that some replica's level is not known. `force` and a replay skip
      // this check, but not the ones below.
      int32_t lowest = 0;
      if ((st = f.check(ob_get_min_replica_feature_level(v, &lowest), __LINE__)) != 0) return st;
      if (lowest < n) {
        if (lowest == -1)
          imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObReplicaUnknown);
        else
          imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObBelowReplica, int(lowest));
        return f.failed(TBS_ST_ERROR, __LINE__);
      }
    }
    int32_t schema = 0, second = 0;
    if ((st = f.check(ob_get_schema_version(v, &schema, &second), __LINE__)) != 0) return st;
    // Matches kMinSchema, where level 7 is the first to need schema 80. A VOB on schema 54 can
    // thus be raised to 6 at most, and the second message names that limit.
    if (n > 6 && schema <= kObCreateWOldSchema) {
      imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObRaiseVsSchema, int(n), int(schema));
      imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObLevelTooHigh, 6);
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
    if (n > kHighestCreationLevel) {
      imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObLevelTooHigh,
                 int(kHighestCreationLevel));
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
    tbs_dbid_t vob_object = 0;
    if ((st = f.check(map_get_wk_obj(v, 1, &vob_object), __LINE__)) != 0) return st;
    // A target below 2 needs a privileged caller; from 2 on, modify access to the VOB object is
    // enough.
    st = n < 2 ? map_is_privileged(v, 0) : acc_check_simple_modify(kOpRaiseAccess, v, vob_object, 0);
    if ((st = f.check(st, __LINE__)) != 0) return st;
    if ((st = f.check(map_get_feature_level(v, &c), __LINE__)) != 0) return st;
    // Levels only go up, and asking for the present level is refused as well.
    if (n <= c) {
      imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObNotAbove, int(c));
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
    if ((st = f.end(__LINE__)) != 0) return st;
  }
  // Checkout masters go before the write transaction, each batch in a transaction of its own.
  if (c < 2 && n >= 2) {
    if (const tbs_status_t st = ob_clear_ckouts_master(v); st != 0) return st;
  }
  vob::logw::Frame f(v, kObCreateWFacility, kName, kObCreateWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    // Replayed a second time because the entry was decoded into the read frame, which is gone; the
    // event has to come from the frame that is open during the writes.
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    record = f.event();
  }
  int32_t now = 0;
  if ((st = f.check(map_get_feature_level(v, &now), __LINE__)) != 0) return st;
  // Nothing was held between the two transactions, so another raise may have come in. The checks
  // above were made against `c` and would no longer apply.
  if (now != c) {
    imsg_print(IMSG_KIND_ERROR, ob_create_w_ob_table(), kObLevelChanged);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  // Armed before the handle is changed, so every failure from here on puts `c` back. It is
  // declared after the frame and is therefore destroyed before it.
  CachedLevel cached{v, c, true};
  if ((st = f.check(map_raise_feature_level(v, n), __LINE__)) != 0) return st;
  tbs_dbid_t vob_object = 0;
  if ((st = f.check(map_get_wk_obj(v, 1, &vob_object), __LINE__)) != 0) return st;
  // The families run with the handle already at the new level and get both numbers, so they can
  // add just what lies between. A replay defines none of them here.
  if (entry == nullptr && (st = f.check(define_families(v, kind, c, n, record), __LINE__)) != 0)
    return st;
  if ((st = f.check(ob_raise_feature_level_db(n, v, vob_object), __LINE__)) != 0) return st;
  char comment[256] = "";
  // The text names both levels, for example 5 and 8. A replay passes no text of its own, since it
  // records the event that came with the entry.
  if (entry == nullptr)
    imsg_snprintf(comment, sizeof comment, ob_create_w_ob_table(), kObRaisedComment, int(c),
                  int(n));
  tbs_dbid_t event_dbid = 0;
  if ((st = f.check(obj_add_event_com(v, vob_object, kEventRaise, kOpRaiseAccess, 0, record,
                                      entry == nullptr ? comment : nullptr, 2, &event_dbid),
                    __LINE__)) != 0)
    return st;
  // A raise to level 1 is recorded as an event but not logged, so it has nothing to replay
  // elsewhere.
  if (n >= 2) {
    vob_oplog_data_t payload{};
    payload.op = kObCreateWOpRaise;
    payload.u.raise_family_feature_level.new_flevel = n;
    if ((st = f.log(&payload, event_dbid, __LINE__)) != 0) return st;
  }
  if (n >= kObCreateWOwnerLevel) {
    const credutl_sid_credentials_t *owner = nullptr;
    if ((st = f.check(map_get_vob_owner(v, &owner), __LINE__)) != 0) return st;
    // Copied because the pointer belongs to the handle, and the call below works on that same
    // handle while it reads the owner.
    const credutl_sid_credentials_t copy = *owner;
    if ((st = f.check(ob_set_vob_owner_db(v, &copy), __LINE__)) != 0) return st;
  }
  if (n == kHighestCreationLevel && (st = f.check(ob_set_acl_enforcement(v, 1, 0), __LINE__)) != 0)
    return st;
  if (map_is_replaying(v) != 0 && n >= kHighestCreationLevel) {
    if ((st = f.end(__LINE__)) != 0) return st;
    // Cleared only after the commit. If the role map or the ACL update then fails, the error is
    // returned but the handle keeps the new level, as the database does.
    cached.armed = false;
    // Has to wait until the frame has ended, because the routine refuses an open transaction and
    // commits its own batches.
    if ((st = ob_verify_default_rolemap(v)) != 0) return st;
    return ob_update_container_acls(v);
  }
  // Every other raise ends here, including one to level 8 that is not being replayed; existing
  // objects are not walked for role maps on this path.
  if ((st = f.end(__LINE__)) != 0) return st;
  cached.armed = false;
  return 0;
}
