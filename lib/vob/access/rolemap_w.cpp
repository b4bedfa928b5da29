// Role-map writes: creation (and the predefined "DefaultRolemap"), redefinition with the
// reprotection of containers it may ask for, deletion, storing a record, and the copies and
// resets that fold bound identities into the caller's own.
#include <cstdio>
#include <cstring>

#include "acl_w_priv.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/credutl.h"
#include "obj_logw_priv.h"
#include "obj_priv.h"
#include "rolemap_priv.h"
#include "vob/access/acc.h"
#include "vob/access/rolemap.h"
#include "vob/object/ob.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_assoc_w.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_name.h"

namespace {

using vob::logw::Frame;
using vob::aclw::level_too_low;
using vob::aclw::require_level;
using vob::rolemap::kMtypeRolemap;

// Carries out role-map writes inside Trans or Frame transactions, which may nest: defining the
// default calls creation, and creation calls rolemap_set_info. Policy and bindings reach the
// database through rolemap_w_store, whose fit result the callers judge differently. Creation and
// redefinition serve two sources: without an oplog entry they use the arguments, and with one they
// take their values from its payload. On a replicated VOB they then log the change, unless a local
// creation asks not to. Success is reported after the transaction's end call, so a new early
// return has to go through the same failure paths.
constexpr const char *kRolemapWSubsystem = vob::rolemap::kFacility.subsystem;
constexpr const char *kRolemapWModule = vob::rolemap::kFacility.module;

// This code is written into new log records and also demanded of an entry on replay, so both sides
// must agree on it. The same holds for kLogModrolemap.
constexpr vob_oplog_op_t kLogMkrolemap = 210;
constexpr vob_oplog_op_t kLogModrolemap = 211;
constexpr int32_t kOpModrolemap = 131;
constexpr int32_t kOpRmrolemap = 126;
constexpr vob_evkind_t kRolemapWEvModify = 6;
constexpr vob_evkind_t kRolemapWEvDestroySub = 2;
constexpr int kRolemapWCommentPrepend = 2;
constexpr vob_wkobj_t kRolemapWWkVobObject = 1;
constexpr vob_wkobj_t kRolemapWWkDefaultPolicy = 80;
constexpr vob_wkobj_t kRolemapWWkDefaultRolemap = 81;
constexpr int32_t kRolemapWPreserveIdentities = 1;
constexpr vob_mtype_t kRolemapWElementKind = 5;
constexpr vob_cache_actn_t kRolemapWCacheClear = 3;
// Index of the feature-level refusal in the general table.
// Indexes of the role-map table.
constexpr int kRolemapWMsgPredefined = 0;
// These indexes are row positions in rolemap_msgs.cpp, not catalogue ids: kMsgStillControls is 6
// and selects the row with id 7. Moving a row there means changing the constant here.
constexpr int kMsgDefaultRelationship = 2;
constexpr int kRolemapWMsgDestroyed = 3;
constexpr int kRolemapWMsgChanged = 4;
constexpr int kMsgReplicated = 5;
constexpr int kMsgStillControls = 6;
constexpr int kMsgCannotDetermine = 7;
constexpr int kRolemapWMsgTooLarge = 9;
constexpr size_t kRolemapWNameSize = 256;
constexpr size_t kRolemapWCommentSize = 1024;

const imsg_msg_table_t *rolemap_w_table() { return _rolemap_vob_msg_table_adr(); }

// Prints a role-map message and fails the transaction with st. No format arguments are passed on,
// so use it just for texts without a % field.
tbs_status_t rolemap_w_refuse(vob::logw::Trans &t, int index, int line,
                              tbs_status_t st = TBS_ST_ERROR) {
  imsg_print(IMSG_KIND_ERROR, rolemap_w_table(), index);
  return t.failed(st, line);
}

// The role map's name for a message; "<<unknown rolemap>>" when it cannot be read.
void rolemap_w_name_of(vobh_t v, tbs_dbid_t rolemap, char (&name)[kRolemapWNameSize]) {
  // The parameter is a reference to an array, so sizeof gives the full 256 bytes. As a plain
  // pointer it would give the size of a pointer and cut names short.
  if (map_obj_get_name(v, rolemap, sizeof name, name) != 0)
    std::snprintf(name, sizeof name, "<<unknown rolemap>>");
}

// The generated element effective ACL is too large: a warning that keeps the change when
// `warn_only`, else an error.
void rolemap_w_report_too_large(vobh_t v, tbs_dbid_t rolemap, bool warn_only) {
  char name[kRolemapWNameSize];
  rolemap_w_name_of(v, rolemap, name);
  // This prints and nothing more. Whether the change is kept is up to the caller, which must
  // choose a status that matches the warn_only it passed.
  imsg_print(warn_only ? IMSG_KIND_WARNING : IMSG_KIND_ERROR, rolemap_w_table(),
             kRolemapWMsgTooLarge, name);
}

// Sends the policy and bindings; *fits whether the element effective ACL they make fits.
tbs_status_t rolemap_w_store(vob::logw::Trans &t, tbs_dbid_t rolemap, tbs_dbid_t policy,
                             tbs_rolemap_acl_h_t bindings, bool *fits) {
  // The record borrows the bindings pointer; the callers still own it and release it afterwards.
  db_rolemap_data_t data{policy, bindings};
  tbs_boolean_t fit = 1;
  // A record that does not fit is no database error: the call can succeed with fit at 0. The out
  // flag is written just on success, so callers start it at true.
  if (tbs_status_t st = t.check_db(db_rolemap_set_info(t.dbh(), rolemap, &data, &fit), __LINE__);
      st != 0)
    return st;
  *fits = fit != 0;
  return 0;
}

// The element slot's ACL of an effective ACL (none when it has no such slot).
tbs_sid_acl_h_t rolemap_w_element_acl(const vob_eacl_info_t &eacl) {
  // The count is held against the array size as well, so a count larger than VOB_EACL_ENTRIES
  // cannot lead the loop past the end.
  for (int32_t i = 0; i < eacl.count && i < VOB_EACL_ENTRIES; ++i)
    if (eacl.entry[i].mtype == kRolemapWElementKind) return eacl.entry[i].acl;
  return nullptr;
}


// Asks for the effective ACL of one kind, the element, so the record needs a single slot. The
// caller releases it with rolemap_effective_acl_free_info.
tbs_status_t read_element_acl(vob::logw::Trans &t, tbs_dbid_t rolemap, vob_eacl_info_t *eacl) {
  return t.check(rolemap_get_effective_acl_info(t.vobh(), rolemap, nullptr, &kRolemapWElementKind,
                                                nullptr, 1, eacl, nullptr, nullptr),
                 __LINE__);
}

// The bindings in the storage host's form for a payload; the caller frees them.
tbs_status_t payload_bindings(Frame &f, tbs_rolemap_acl_h_t bindings, tbs_rolemap_acl_h_t *out) {
  *out = nullptr;
  // A role map without bindings is logged with a null ACL, and the caller then has nothing to
  // free.
  if (bindings == nullptr) return 0;
  return f.check(oplog_set_rolemap_acl(f.vobh(), bindings, out), __LINE__);
}

}  // namespace

extern "C" {

// Copies a role map's record with the identities in its bindings replaced by the caller's own. A
// null sid skips the identity comparison, which is how rolemap_set_info calls it. Source and copy
// must be different objects, because copy is cleared before source is read.
tbs_status_t rolemap_copy_reset_role_sid(const credutl_sid_t *sid, const vob_rolemap_info_t *source,
                                         vob_rolemap_info_t *copy) {
  static constexpr const char kName[] = "rolemap_copy_reset_role_sid";
  vob::trace_called(kRolemapWSubsystem, kName);
  if (copy != nullptr) *copy = vob_rolemap_info_t{0, nullptr};
  if (source == nullptr || copy == nullptr)
    return vob::logw::invalid(kName, kRolemapWModule, __LINE__);
  credutl_sid_credentials_t mine{};
  // No transaction is open here, so the status is returned plainly; callers pass it through their
  // own t.check.
  if (int st = credutl_get_sid_credentials(&mine); st != 0) return tbs_status_t(st);
  // Only the caller's own identity can stand for the bound ones; a copy under another would be
  // stored as if it were the caller's.
  if (sid != nullptr && credutl_sid_eq(sid, &mine.usid) == 0)
    return vob::logw::invalid(kName, kRolemapWModule, __LINE__);
  // The result is built aside and handed over at the end, so a failed replacement leaves copy with
  // policy 0 and null bindings. Null source bindings stay null and just the policy is copied.
  vob_rolemap_info_t out{source->policy, nullptr};
  if (source->bindings != nullptr)
    if (tbs_status_t st = tbs_rolemap_acl_replace_sid_ids(source->bindings, &mine, &out.bindings);
        st != 0)
      return st;
  *copy = out;
  return 0;
}

// Stores a policy and bindings for an existing role map, first folding the identities into the
// caller's own when replace_identities is not 0. It writes no event and no log record; creation
// and redefinition add those around it.
tbs_status_t rolemap_set_info(vobh_t v, tbs_dbid_t rolemap, const vob_rolemap_info_t *info,
                              int replace_identities) {
  static constexpr const char kName[] = "rolemap_set_info";
  vob::trace_called(kRolemapWSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kRolemapWModule)) return TBS_ST_ERROR;
  if (rolemap == 0 || info == nullptr) return vob::logw::invalid(kName, kRolemapWModule, __LINE__);
  vob::logw::Trans t(v, kRolemapWSubsystem, kName, kRolemapWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  vob_rolemap_info_t replaced{0, nullptr};
  // If the copy fails, replaced still has null bindings, so the early return has nothing to
  // release.
  if (replace_identities != 0 &&
      (st = t.check(rolemap_copy_reset_role_sid(nullptr, info, &replaced), __LINE__)) != 0)
    return st;
  // Refers to one of the two records without copying the bindings. When it is the caller's info,
  // the bindings stay the caller's.
  const vob_rolemap_info_t &stored = replace_identities != 0 ? replaced : *info;
  bool fits = true;
  st = rolemap_w_store(t, rolemap, stored.policy, stored.bindings, &fits);
  // Released before the status is tested, so failure and success share one path. Without a
  // replacement the bindings here are null.
  rolemap_free_info(&replaced);
  if (st == 0 && !fits) {
    // A privileged local caller recovering ACLs, and a replay, keep what the originator chose.
    const bool warn_only = map_is_privileged_local_in_recovery(v) != 0 || map_is_replaying(v) != 0;
    rolemap_w_report_too_large(v, rolemap, warn_only);
    // The size is known only once the record has been sent, so the refusal works by failing the
    // transaction and not reaching t.end.
    if (!warn_only) st = t.failed(TBS_ST_ACL_TOO_LONG_FOR_UDP, __LINE__);
  }
  if (st != 0) return st;
  return t.end(__LINE__);
}

// Creates a role map, either from the arguments or, when entry is given, by replaying a log entry
// whose payload overrides them. The three flags say whether to log a local creation, whether to
// test the caller's permission, and whether this is the predefined role map. On a local creation
// info->policy is overwritten with policy.
tbs_status_t rolemap_create_loggable(vobh_t v, const char *name, vob_globalness_t globalness,
                                     int32_t /*reserved*/, tbs_dbid_t policy,
                                     tbs_dbid_t cont_rolemap, vob_rolemap_info_t *info,
                                     const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                     int log, int check_access, int default_wk,
                                     tbs_dbid_t *rolemap) {
  static constexpr const char kName[] = "rolemap_create_loggable";
  vob::trace_called(kRolemapWSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kRolemapWModule)) return TBS_ST_ERROR;
  // On replay the name and the record may be null, as both come from the payload.
  if (rolemap == nullptr ||
      (entry == nullptr && (name == nullptr || name[0] == '\0' || info == nullptr)))
    return vob::logw::invalid(kName, kRolemapWModule, __LINE__);
  *rolemap = 0;
  tbs_status_t st = 0;
  // The proposed bindings are checked before any transaction opens, so a refusal leaves nothing to
  // undo. Replay and the predefined role map skip this.
  if (entry == nullptr && default_wk == 0) {
    vob_rolemap_info_t proposed{policy, info->bindings};
    if ((st = rolemap_check_fs_acls_info(v, &proposed, policy, nullptr)) != 0) return st;
  }
  Frame f(v, kRolemapWSubsystem, kName, kRolemapWModule);
  if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0, source = 0;
  tbs_rolemap_acl_h_t bindings = nullptr;
  int32_t mode = kRolemapWPreserveIdentities;
  bool wk = default_wk != 0;
  if (entry == nullptr) {
    // A local creation makes a new oid; a replay takes the one in the payload, so the object has
    // the same oid in each replica.
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.local_preservation(&mode, __LINE__)) != 0) return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
    info->policy = policy;
    bindings = info->bindings;
  } else {
    const vob::logw::Kind kinds[] = {{kLogMkrolemap, 0, "mkrolemap"}};
    if ((st = f.replay(entry, kinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.mkrolemap;
    oid = p.rolemap_oid;
    name = p.name_p;
    globalness = p.globalness;
    wk = p.default_wk != 0;
    mode = p.preserve_mode;
    bindings = p.rolemap_acl;
    // The payload names objects by oid, and these calls find this database's own dbids for them.
    // The policy and the containing role map must resolve before the object can be created.
    if ((st = f.dbid_of(p.policy_oid, &policy, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(p.cont_rolemap_oid, &cont_rolemap, __LINE__)) != 0) return st;
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    source = master;
    event = f.event();
  }
  // The predefined role map of a received VOB comes with its feature level.
  if (!(entry != nullptr && wk) && (st = require_level(f, "mkrolemap", __LINE__)) != 0) return st;
  // A containing role map of 0 stands for the VOB's default one, looked up here so that the
  // permission test, the creation and the log all use the same id.
  if (cont_rolemap == 0 &&
      (st = f.check(map_get_wk_obj(v, kRolemapWWkDefaultRolemap, &cont_rolemap), __LINE__)) != 0)
    return st;
  if (check_access != 0) {
    int granted = 0;
    if ((st = f.check(acc_check_mkrolemap(v, policy, cont_rolemap, 0, &granted), __LINE__)) != 0)
      return st;
    // The check call can succeed and still grant nothing, so the answer is tested apart from the
    // status.
    if (granted == 0) return f.failed(TBS_ST_EACCES, __LINE__);
  }
  char checked[UTL_NAME_MAX + 1] = "";
  // On replay the source replica goes into the name check; for a local creation it is 0. The
  // cleaned name in checked is the one the object gets.
  if ((st = f.check(utl_check_obj_name(v, kMtypeRolemap, name, source, 0, UTL_CHECK_NAME_CHARS,
                                       sizeof checked, checked),
                    __LINE__)) != 0)
    return st;
  const credutl_sid_credentials_t *owner = nullptr;
  if ((st = f.check(map_get_vob_owner(v, &owner), __LINE__)) != 0) return st;
  // The new object takes its user and group from the VOB owner, not from the caller. Without an
  // owner both stay zeroed.
  tbs_fstat_db_t fstat{};
  if (owner != nullptr) {
    fstat.usid = owner->usid;
    fstat.gsid = owner->gsid;
  }
  tbs_dbid_t dbid = 0, created = 0;
  if ((st = f.check(obj_create_with_oid_rolemap(v, &oid, checked, kMtypeRolemap, 0, master,
                                                cont_rolemap, event, &fstat, &dbid, &created),
                    __LINE__)) != 0)
    return st;
  bool keep = true;
  // When the identities of this mode cannot be kept here, keep turns false and rolemap_set_info is
  // told to replace them with the caller's own.
  if ((st = f.keeps_identities(mode, &keep, __LINE__)) != 0) return st;
  const vob_rolemap_info_t record{policy, bindings};
  // The store runs inside the frame already open, so bindings that make too large an ACL fail the
  // creation as well.
  if ((st = f.check(rolemap_set_info(v, dbid, &record, keep ? 0 : 1), __LINE__)) != 0) return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  // The log flag governs local creations alone: a replayed entry is logged on a replicated VOB
  // even when log is 0.
  if (replicated != 0 && (log != 0 || entry != nullptr)) {
    if (entry != nullptr) {
      st = f.log(nullptr, created, __LINE__);
    } else {
      int32_t local = kRolemapWPreserveIdentities;
      if ((st = f.local_preservation(&local, __LINE__)) != 0) return st;
      vob_oplog_data_t d{};
      d.op = kLogMkrolemap;
      auto &p = d.u.mkrolemap;
      p.rolemap_oid = oid;
      // The payload borrows the name, and the cast is there just for its non-const field. The name
      // goes out as the caller gave it, since replay runs the name check again.
      p.name_p = const_cast<char *>(name);
      p.globalness = globalness;
      p.preserve_mode = local;
      p.default_wk = wk ? 1 : 0;
      // The chain stops at the first failure and leaves it in st. The payload starts zeroed, so
      // the ACL freed below is null unless payload_bindings has set it.
      if ((st = f.oid_of(policy, &p.policy_oid, __LINE__)) == 0 &&
          (st = f.oid_of(cont_rolemap, &p.cont_rolemap_oid, __LINE__)) == 0 &&
          (st = payload_bindings(f, bindings, &p.rolemap_acl)) == 0)
        st = f.append(&d, created, __LINE__);
      if (p.rolemap_acl != nullptr) tbs_rolemap_acl_free(&p.rolemap_acl);
    }
    if (st != 0) return st;
  }
  // The new id is handed out after the end succeeds; on failures before that the caller sees the 0
  // set at the start.
  if ((st = f.end(__LINE__)) != 0) return st;
  *rolemap = dbid;
  return 0;
}

// Ordinary creation: logged, with the permission test, and not as the predefined role map. Handle
// and argument checks are left to the call below.
tbs_status_t rolemap_create(vobh_t v, const char *name, vob_globalness_t globalness,
                            int32_t reserved, tbs_dbid_t policy, tbs_dbid_t cont_rolemap,
                            vob_rolemap_info_t *info, const vob_event_info_t *event,
                            const vob_oplog_ent_t *entry, tbs_dbid_t *rolemap) {
  vob::trace_called(kRolemapWSubsystem, "rolemap_create");
  return rolemap_create_loggable(v, name, globalness, reserved, policy, cont_rolemap, info, event,
                                 entry, 1, 1, 0, rolemap);
}

// Changes a role map's policy and bindings, from the arguments or from a replayed log entry. It
// compares the element effective ACL before and after, and reprotects containers when that
// differs. A local call overwrites info->policy.
tbs_status_t rolemap_redefine(vobh_t v, tbs_dbid_t rolemap, vob_globalness_t globalness,
                              tbs_dbid_t policy, tbs_dbid_t cont_rolemap,
                              vob_rolemap_info_t *info, const vob_event_info_t *event,
                              const vob_oplog_ent_t *entry, int remote_rule) {
  static constexpr const char kName[] = "rolemap_redefine";
  vob::trace_called(kRolemapWSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kRolemapWModule)) return TBS_ST_ERROR;
  // On replay the role map's id may be 0 and info null, because the payload supplies both.
  if (entry == nullptr && (rolemap == 0 || info == nullptr))
    return vob::logw::invalid(kName, kRolemapWModule, __LINE__);
  tbs_status_t st = 0;
  if (entry == nullptr) {
    vob_rolemap_info_t proposed{policy, info->bindings};
    if ((st = rolemap_check_fs_acls_info(v, &proposed, policy, nullptr)) != 0) return st;
  }
  Frame f(v, kRolemapWSubsystem, kName, kRolemapWModule);
  if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  // Unlike creation, redefinition makes no exception for a replayed entry: the feature level has
  // to be there.
  if ((st = require_level(f, "modrolemap", __LINE__)) != 0) return st;
  tbs_rolemap_acl_h_t bindings = entry == nullptr ? info->bindings : nullptr;
  int32_t mode = kRolemapWPreserveIdentities;
  tbs_dbid_t current = 0;
  bool applied = true;
  if (entry == nullptr) {
    if ((st = f.local_preservation(&mode, __LINE__)) != 0) return st;
    info->policy = policy;
  } else {
    const vob::logw::Kind kinds[] = {{kLogModrolemap, 0, "modrolemap"}};
    if ((st = f.replay(entry, kinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.modrolemap;
    if ((st = f.dbid_of(p.rolemap_oid, &rolemap, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(p.policy_oid, &policy, __LINE__)) != 0) return st;
    globalness = p.globalness;
    mode = p.preserve_mode;
    bindings = p.rolemap_acl;
    if ((st = f.keeps_identities(mode, &applied, __LINE__)) != 0) return st;
    cont_rolemap = 0;
    event = f.event();
  }
  // Both start at 0 because the lookups' statuses are ignored.
  tbs_dbid_t default_rolemap = 0, default_policy = 0;
  (void)map_get_wk_obj(v, kRolemapWWkDefaultRolemap, &default_rolemap);
  (void)map_get_wk_obj(v, kRolemapWWkDefaultPolicy, &default_policy);
  // The default role map may get new bindings but must stay with the default policy.
  if (rolemap == default_rolemap && policy != default_policy)
    return rolemap_w_refuse(f, kMsgDefaultRelationship, __LINE__);
  if ((st = f.check(rolemap_get_policy(v, rolemap, 1, &current), __LINE__)) != 0) return st;
  const bool policy_changes = current != policy;
  // Both conditions matter. An entry that also moves the role map to another policy goes on even
  // when its identities cannot be kept, since the policy does not depend on them.
  if (entry != nullptr && !applied && !policy_changes) {
    // Bindings made under identities this replica cannot read are only passed on.
    if ((st = f.log(nullptr, 0, __LINE__)) != 0) return st;
    return f.end(__LINE__);
  }
  if (imsg_trace_wanted(kRolemapWSubsystem, 1)) {
    vob_mtype_t m = 0;
    if ((st = f.check(vob::objr::mtype_of(v, rolemap, &m), __LINE__)) != 0) return st;
    if (m != kMtypeRolemap)
      return f.failed(vob::objr::not_supported(vob::rolemap::kFacility, kName, m, __LINE__),
                      __LINE__);
  }
  // Mastership is left untested just for a change of bindings alone under another mode. Policy 5
  // to 5 in mode 1 is tested, 5 to 5 in another mode is not, and 5 to 7 is tested in either.
  const bool test_mastership = policy_changes || mode == kRolemapWPreserveIdentities;
  if ((st = f.check(acc_check_modify_rolemap(kOpModrolemap, v, rolemap, policy, current,
                                             remote_rule, test_mastership ? 1 : 0),
                    __LINE__)) != 0)
    return st;
  char comment[kRolemapWCommentSize] = "";
  // A replay adds no text of its own to the event, and it does not touch the containing role map,
  // for which its payload is not consulted.
  if (entry == nullptr) {
    if (imsg_sprintf(comment, rolemap_w_table(), kRolemapWMsgChanged) < 0) comment[0] = '\0';
    if (cont_rolemap != 0 &&
        (st = f.check(obj_set_rolemap(v, rolemap, cont_rolemap, event, nullptr), __LINE__)) != 0)
      return st;
  }
  tbs_dbid_t recorded = 0;
  if ((st = f.check(obj_add_event_com(v, rolemap, kRolemapWEvModify, kOpModrolemap, 0, event,
                                      comment, kRolemapWCommentPrepend, &recorded),
                    __LINE__)) != 0)
    return st;
  // Zeroed records have a count of 0, so releasing after is harmless even when the store fails and
  // it is never filled.
  vob_eacl_info_t before{}, after{};
  // This read must come before the store. The cached ACL is invalidated between the two reads, or
  // the second could return the old one and hide the change.
  if ((st = read_element_acl(f, rolemap, &before)) != 0) return st;
  (void)map_effective_acl_info_cache_invalidate(v, rolemap);
  (void)map_objperm_cache_action(v, kRolemapWCacheClear);
  const vob_rolemap_info_t record{policy, bindings};
  // The bindings are stored as given, without replacing identities. Too large an ACL comes back as
  // an error here, except in the cases where rolemap_set_info merely warns.
  st = f.check(rolemap_set_info(v, rolemap, &record, 0), __LINE__);
  if (st == 0) st = read_element_acl(f, rolemap, &after);
  // The comparison uses ACL handles that live inside the two records, so it has to come before
  // they are released.
  const bool changed = st == 0 && vob::aclw::sid_acls_differ(rolemap_w_element_acl(before),
                                                             rolemap_w_element_acl(after));
  rolemap_effective_acl_free_info(&before);
  rolemap_effective_acl_free_info(&after);
  if (st != 0) return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (replicated != 0) {
    if (entry != nullptr) {
      // A replayed entry gets no newly built payload; a local change builds one below.
      st = f.log(nullptr, recorded, __LINE__);
    } else {
      vob_oplog_data_t d{};
      d.op = kLogModrolemap;
      auto &p = d.u.modrolemap;
      p.globalness = globalness;
      p.preserve_mode = mode;
      if ((st = f.oid_of(rolemap, &p.rolemap_oid, __LINE__)) == 0 &&
          (st = f.oid_of(policy, &p.policy_oid, __LINE__)) == 0 &&
          (st = payload_bindings(f, bindings, &p.rolemap_acl)) == 0)
        st = f.append(&d, recorded, __LINE__);
      if (p.rolemap_acl != nullptr) tbs_rolemap_acl_free(&p.rolemap_acl);
    }
    if (st != 0) return st;
  }
  // A failed end returns before the containers are touched, so files are not reprotected for a
  // change that was not kept.
  if ((st = f.end(__LINE__)) != 0) return st;
  // The containers follow the committed change; when they cannot, the change still stands.
  if (changed && rolemap_reprotect_containers(v, rolemap) != 0)
    return TBS_ST_FS_OP_FAILED_AFTER_DB_UPDATE;
  return 0;
}

// Deletes a role map that no longer controls objects. Replicated VOBs are refused, which is why a
// plain Trans is enough and no log record is written.
tbs_status_t rolemap_delete(vobh_t v, tbs_dbid_t rolemap, const vob_event_info_t *event,
                            int remote_rule) {
  static constexpr const char kName[] = "rolemap_delete";
  vob::trace_called(kRolemapWSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kRolemapWModule)) return TBS_ST_ERROR;
  if (rolemap == 0) return vob::logw::invalid(kName, kRolemapWModule, __LINE__);
  vob::logw::Trans t(v, kRolemapWSubsystem, kName, kRolemapWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = require_level(t, "rmrolemap", __LINE__)) != 0) return st;
  char name[kRolemapWNameSize] = "";
  // The name is fetched while the object still exists, because the event comment needs it.
  if ((st = t.check(map_obj_get_name(v, rolemap, sizeof name, name), __LINE__)) != 0) return st;
  tbs_dbid_t current = 0;
  if ((st = t.check(rolemap_get_policy(v, rolemap, 1, &current), __LINE__)) != 0) return st;
  if ((st = t.check(acc_check_modify_rolemap(kOpRmrolemap, v, rolemap, 0, current, remote_rule, 1),
                    __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = t.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (replicated != 0) return rolemap_w_refuse(t, kMsgReplicated, __LINE__);
  int exist = 0;
  // A failed query is not taken as "no objects": the deletion is refused, and the query's own
  // status is kept for the caller.
  if ((st = rolemap_objs_exist(v, rolemap, &exist)) != 0)
    return rolemap_w_refuse(t, kMsgCannotDetermine, __LINE__, st);
  if (exist != 0) return rolemap_w_refuse(t, kMsgStillControls, __LINE__);
  char comment[kRolemapWCommentSize] = "";
  if (imsg_snprintf(comment, sizeof comment, rolemap_w_table(), kRolemapWMsgDestroyed, name) < 0)
    comment[0] = '\0';
  // The event is recorded on the VOB object, since the role map itself is about to go; its id
  // travels in the event instead.
  tbs_dbid_t vob_object = 0, recorded = 0;
  if ((st = t.check(map_get_wk_obj(v, kRolemapWWkVobObject, &vob_object), __LINE__)) != 0)
    return st;
  if ((st = t.check(obj_add_event_com(v, vob_object, kRolemapWEvDestroySub, kOpRmrolemap, rolemap,
                                      event, comment, kRolemapWCommentPrepend, &recorded),
                    __LINE__)) != 0)
    return st;
  // The caches are dropped after the delete, so the name and effective ACL of the removed role map
  // are not served from them.
  if ((st = t.check(obj_delete(v, rolemap, event), __LINE__)) != 0) return st;
  (void)map_name_cache_action(v, kRolemapWCacheClear);
  (void)map_effective_acl_info_cache_invalidate(v, rolemap);
  return t.end(__LINE__);
}

// Creates "DefaultRolemap" when a VOB is raised to the level at which role maps exist, registers
// it as a well-known object and ties the basic objects to it.
tbs_status_t rolemap_define_default(vobh_t v, int32_t level_before, int32_t level_after,
                                    const vob_event_info_t *event) {
  static constexpr const char kName[] = "rolemap_define_default";
  vob::trace_called(kRolemapWSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kRolemapWModule)) return TBS_ST_ERROR;
  if (event == nullptr) return vob::logw::invalid(kName, kRolemapWModule, __LINE__);
  vob::logw::Trans t(v, kRolemapWSubsystem, kName, kRolemapWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // Acts just when the change crosses kAclLevel, which is 8: from 7 to 8 or from 5 to 9 it
  // creates, while from 8 to 9 it ends with nothing done. Raising the level again therefore makes
  // no second default.
  if (!(level_before < vob::rolemap::kAclLevel && level_after >= vob::rolemap::kAclLevel))
    return t.end(__LINE__);
  char comment[kRolemapWCommentSize] = "";
  if (imsg_snprintf_taggable(IMSG_TAG_WHEN_ENABLED, comment, sizeof comment, rolemap_w_table(),
                             kRolemapWMsgPredefined) < 0)
    comment[0] = '\0';
  // Works on a copy of the event so that the caller's own comment pointer is not replaced by this
  // local buffer.
  vob_event_info_t predefined = *event;
  predefined.comment = comment;
  tbs_dbid_t policy = 0, vob_object = 0;
  if ((st = t.check(map_get_wk_obj(v, kRolemapWWkDefaultPolicy, &policy), __LINE__)) != 0)
    return st;
  if ((st = t.check(map_get_wk_obj(v, kRolemapWWkVobObject, &vob_object), __LINE__)) != 0)
    return st;
  vob_rolemap_info_t info{policy, nullptr};
  const tbs_rolemap_acl_bindings_t none{};
  // The default gets an empty binding set of its own, not a null one, and it is released after the
  // creation.
  if ((st = t.check(tbs_rolemap_acl_set_bindings(&info.bindings, &none), __LINE__)) != 0)
    return st;
  tbs_dbid_t rolemap = 0;
  // The permission test is off and the predefined flag on, which also skips the check of proposed
  // bindings. Logging stays on, so a replicated VOB records the creation.
  st = t.check(rolemap_create_loggable(v, "DefaultRolemap", 0, 0, policy, 0, &info, &predefined,
                                       nullptr, 1, 0, 1, &rolemap),
               __LINE__);
  rolemap_free_info(&info);
  if (st != 0) return st;
  // Later creations with no containing role map, and the default policy rule in rolemap_redefine,
  // find the default through this registration.
  if ((st = t.check(ob_set_wk_obj(v, kRolemapWWkDefaultRolemap, rolemap, 1, nullptr), __LINE__)) !=
      0)
    return st;
  // It protects itself, the default policy and the VOB object, in that order.
  for (const tbs_dbid_t obj : {rolemap, policy, vob_object})
    if ((st = t.check_db(db_obj_assoc_rolemap(t.dbh(), obj, rolemap), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

// Rewrites one stored role map so that its bound identities become the caller's own. A sid that is
// given must be the caller's, or the copy below refuses it.
tbs_status_t rolemap_reset_one_npreserve(vobh_t v, tbs_dbid_t rolemap, const credutl_sid_t *sid) {
  static constexpr const char kName[] = "rolemap_reset_one_npreserve";
  vob::trace_called(kRolemapWSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kRolemapWModule)) return TBS_ST_ERROR;
  if (rolemap == 0) return vob::logw::invalid(kName, kRolemapWModule, __LINE__);
  vob::logw::Trans t(v, kRolemapWSubsystem, kName, kRolemapWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  vob::objr::Read r(v, kName, vob::rolemap::kFacility);
  if ((st = t.check(r.start(), __LINE__)) != 0) return st;
  db_rolemap_data_t data{};
  // A limit of -1 reads all bindings. A smaller read would lose the rest, because the store below
  // sends the copy as the whole record.
  if ((st = vob::rolemap::read_record(r, rolemap, -1, &data)) != 0) return t.failed(st, __LINE__);
  // This view borrows the ACL held in data, so the copy has to be made before data is released.
  vob_rolemap_info_t stored{data.dbid, data.acl};
  vob_rolemap_info_t copy{0, nullptr};
  st = t.check(rolemap_copy_reset_role_sid(sid, &stored, &copy), __LINE__);
  (void)db_rolemap_free_data(r.dbh(), &data);
  if (st == 0) st = t.check(r.end(), __LINE__);
  bool fits = true;
  // Stores directly and not through rolemap_set_info, which would turn an ACL that is too large
  // into an error.
  if (st == 0) st = rolemap_w_store(t, rolemap, copy.policy, copy.bindings, &fits);
  // Reached on failures as well, so the copy is released even when ending the read or storing has
  // failed.
  rolemap_free_info(&copy);
  if (st != 0) return st;
  // The reset is what makes the role map usable here; a generated ACL that is too large does
  // not undo it.
  if (!fits) rolemap_w_report_too_large(v, rolemap, true);
  return t.end(__LINE__);
}

}  // extern "C"
