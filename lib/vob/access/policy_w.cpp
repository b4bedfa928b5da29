// Policy writes: creation (and the predefined "DefaultPolicy"), redefinition, removal, storing
// a policy's ACLs with or without the caller's identities in place of the stored ones, the
// reset in a replica that does not preserve identities, and the scans over the role maps that
// implement a policy, which reprotect their element containers or check a proposed element ACL
// against their pools.
#include <cstdio>

#include "acl_w_priv.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/credutl.h"
#include "map_priv.h"
#include "obj_logw_priv.h"
#include "obj_priv.h"
#include "policy_priv.h"
#include "vob/access/acc.h"
#include "vob/access/policy.h"
#include "vob/access/rolemap.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj_assoc_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_enum.h"
#include "vob/session/utl_name.h"

namespace {

using vob::logw::Frame;
using vob::aclw::level_too_low;
using vob::aclw::require_level;

// Creates, redefines, removes and resets policies, and walks the role maps that implement a
// policy. Creation, redefinition and removal run in a Frame and serve two sources: a local call,
// which builds a new log entry when the VOB is replicated, and a replay, which takes its arguments
// from a received entry. ACLs reach the database through policy_w_store, by way of
// policy_set_acl_info or the reset. The role map scans must run outside a transaction, so
// policy_redefine checks before its Frame opens and reprotects after it has closed.
constexpr const char kPolicyWSubsystem[] = "vob/policy";
constexpr const char kPolicyWModule[] = "policy_w";

constexpr vob_mtype_t kPolicyWMtypePolicy = 43;
constexpr vob_mtype_t kKindElement = 5;
constexpr vob_wkobj_t kPolicyWWkVobObject = 1;
constexpr vob_wkobj_t kPolicyWWkLocalReplica = 21;
constexpr vob_wkobj_t kPolicyWWkDefaultPolicy = 80;
constexpr vob_wkobj_t kPolicyWWkDefaultRolemap = 81;
// Also the mode assumed for a locally made policy, which has no entry to name one.
constexpr int32_t kPolicyWPreserveIdentities = 1;

constexpr vob_oplog_op_t kOpMkpolicy = 206;
constexpr vob_oplog_op_t kOpModpolicy = 207;
constexpr vob_oplog_op_t kOpRmpolicy = 209;
// Operation kinds of the access checks and events.
constexpr int32_t kAccModpolicy = 130;
constexpr int32_t kAccRmpolicy = 124;
constexpr vob_evkind_t kPolicyWEvDestroySub = 2;
constexpr vob_evkind_t kPolicyWEvModify = 6;
constexpr int kPolicyWCommentPrepend = 2;
constexpr vob_cache_actn_t kPolicyWCacheClear = 3;

// The ACLs a payload carries at most.
constexpr int32_t kPayloadMaxAcls = 45;
// The entries a stored-ACL read asks of the database at most.
constexpr int32_t kPolicyWEntryLimit = 45;
// Role maps asked for in one round of a scan; it bounds the array on the stack, not the number of
// role maps scanned.
constexpr int32_t kScanBatch = 32;
constexpr size_t kPolicyWNameSize = 256;

// Reprotecting changes containers and goes on past a failure, while checking stops at the first
// role map that cannot be read or that fails the check.
constexpr int32_t kModeReprotect = 0;
constexpr int32_t kModeCheck = 1;

// Indexes of the general table.
constexpr int kPolicyWVobTransInProgress = 16;
constexpr int kPolicyWVobListMissingData = 113;

// Indexes of the policy table.
constexpr int kMsgDefaultComment = 0;
// These indexes must match the row positions in policy_msgs.cpp, and the arguments at each print
// must match the conversions in that row's text.
constexpr int kMsgHasRolemaps = 1;
constexpr int kPolicyWMsgDestroyed = 2;
constexpr int kPolicyWMsgChanged = 3;
constexpr int kMsgRolemapName = 4;
constexpr int kMsgReprotectFailed = 5;
constexpr int kMsgReprotected = 6;
constexpr int kMsgReprotectSummary = 7;
constexpr int kMsgAllReprotected = 8;
constexpr int kPolicyWMsgTooLarge = 10;
constexpr int kMsgTooLargeNamed = 11;
constexpr int kMsgCheckSummary = 12;
constexpr int kMsgRolemapUnreadable = 13;
constexpr int kMsgCheckFailed = 14;

const imsg_msg_table_t *policy_w_table() { return _policy_vob_msg_table_adr(); }


// Operations that run between transactions refuse to start inside one.
bool outside_transaction(vobh_t v, const char *routine, int line) {
  // The caller passes its own name and line, so the log entry points at the routine that was
  // refused and not at this helper.
  if (map_db_trans_in_progress(v) == 0) return true;
  tbs_log_int_error(kPolicyWSubsystem, vob::vob_table(), kPolicyWVobTransInProgress, kPolicyWModule,
                    line, nullptr, routine);
  return false;
}

// Brings a count into the range 0 to VOB_POLICY_MAX_ACLS, so that loops over the fixed entries
// array stay within it even when the caller's count is negative or too large.
int32_t clamped_count(const vob_policy_info_t &info) {
  return info.count < 0 ? 0 : info.count > VOB_POLICY_MAX_ACLS ? VOB_POLICY_MAX_ACLS : info.count;
}

// The slots of `info` that hold an ACL, in order (the ACLs are still `info`'s).
vob_policy_info_t compacted(const vob_policy_info_t &info) {
  // The copy is shallow: releasing both it and `info` would free the same ACLs twice. With three
  // slots of which the second has no ACL, the result has count 2 and holds the first and third. It
  // cannot overflow, since no more slots are written than are read.
  vob_policy_info_t out{};
  for (int32_t i = 0; i < clamped_count(info); ++i)
    if (info.entries[i].acl != nullptr) out.entries[out.count++] = info.entries[i];
  return out;
}

vob_policy_acl_list_t policy_w_as_list(const vob_policy_info_t &info) {
  // The list points into `info` and must not outlive it. Slots without an ACL stay in the list, so
  // a reader has to test for them; the const_cast only satisfies the field's type.
  return vob_policy_acl_list_t{clamped_count(info), const_cast<vob_policy_acl_t *>(info.entries)};
}

// A received payload's ACL list, compacted (the ACLs stay the payload's).
vob_policy_info_t policy_w_from_payload(int32_t count, const vob_oplog_policy_acl_t *acls) {
  vob_policy_info_t out{};
  // The limit applies to the entries kept, not to those read, so empty entries in the payload use
  // up no room. A null array or a count of zero or less gives an empty list.
  for (int32_t i = 0; i < count && acls != nullptr && out.count < VOB_POLICY_MAX_ACLS; ++i)
    if (acls[i].acl != nullptr) out.entries[out.count++] = acls[i];
  return out;
}


// The ACLs of a new entry, their SIDs in the storage host's form.  Released by the destructor.
class PayloadAcls {
 public:
  PayloadAcls() = default;
  PayloadAcls(const PayloadAcls &) = delete;
  PayloadAcls &operator=(const PayloadAcls &) = delete;
  ~PayloadAcls() {
    // Slots are tested one by one because fill may have stopped at a slot whose ACL was never
    // made.
    for (int32_t i = 0; i < count_; ++i)
      if (acls_[i].acl != nullptr) tbs_sid_acl_free(&acls_[i].acl);
  }
  // Converts the ACLs one at a time with oplog_set_obj_acl. On failure it returns at once and
  // leaves what was already converted to the destructor, so the caller has nothing to release.
  tbs_status_t fill(vobh_t v, const vob_policy_info_t &info) {
    const vob_policy_info_t list = compacted(info);
    for (int32_t i = 0; i < list.count && count_ < kPayloadMaxAcls; ++i) {
      acls_[count_].mtype = list.entries[i].mtype;
      acls_[count_].acl = nullptr;
      // Counted before the conversion, so that the destructor also looks at a slot whose
      // conversion failed part way.
      ++count_;
      if (tbs_status_t st = oplog_set_obj_acl(v, list.entries[i].acl, &acls_[count_ - 1].acl);
          st != 0)
        return st;
    }
    return 0;
  }
  int32_t count() const { return count_; }
  // Points into this object, so it has to stay alive until the entry that carries the pointer has
  // been appended.
  vob_oplog_policy_acl_t *acls() { return count_ > 0 ? acls_ : nullptr; }

 private:
  vob_oplog_policy_acl_t acls_[VOB_POLICY_MAX_ACLS]{};
  int32_t count_ = 0;
};

// The name of an object for a message: 0 when it could be read.
tbs_status_t policy_w_name_of(vobh_t v, tbs_dbid_t obj, char (&name)[kPolicyWNameSize]) {
  name[0] = '\0';
  return map_obj_get_name(v, obj, sizeof name, name);
}

// The server's refusal of a generated element effective ACL: the too-large text, naming the
// role map when its name can be read.  A warning when `warn_only`, else an error.
void policy_w_report_too_large(vobh_t v, tbs_dbid_t policy, tbs_dbid_t rolemap, bool warn_only) {
  // This runs while another failure is being reported, so a name that cannot be read is replaced
  // by a placeholder or by the text without a role map, and never becomes an error of its own.
  char policy_name[kPolicyWNameSize];
  if (policy_w_name_of(v, policy, policy_name) != 0)
    std::snprintf(policy_name, sizeof policy_name, "%s", "<unreadable policy name>");
  char rolemap_name[kPolicyWNameSize];
  const imsg_kind_t kind = warn_only ? IMSG_KIND_WARNING : IMSG_KIND_ERROR;
  if (rolemap != 0 && policy_w_name_of(v, rolemap, rolemap_name) == 0)
    imsg_print(kind, policy_w_table(), kMsgTooLargeNamed, rolemap_name, policy_name);
  else
    imsg_print(kind, policy_w_table(), kPolicyWMsgTooLarge, policy_name);
}

// Sends a compacted list to the database server (procedure 363); *fits and *too_large as the
// server answers.
tbs_status_t policy_w_store(vob::logw::Trans &t, tbs_dbid_t policy, const vob_policy_info_t &list,
                            bool *fits, tbs_dbid_t *too_large) {
  // The entries borrow the list's ACLs for the length of the call. The caller must pass a
  // compacted list, because slots are sent as they stand, with or without an ACL.
  db_policy_entry_t entries[VOB_POLICY_MAX_ACLS]{};
  for (int32_t i = 0; i < list.count; ++i)
    entries[i] = {list.entries[i].mtype, list.entries[i].acl};
  db_policy_data_t data{};
  data.entry_count = uint32_t(list.count);
  data.entries.entries_len = uint32_t(list.count);
  data.entries.entries_val = list.count > 0 ? entries : nullptr;
  // A zero status does not mean that the generated ACLs fit: that answer comes apart from it, in
  // `ok`, with `named` as the role map concerned or 0. Callers must look at *fits as well.
  tbs_boolean_t ok = 1;
  db_dbid_t named = 0;
  if (tbs_status_t st = t.check_db(db_policy_set_info(t.dbh(), policy, &data, &ok, &named),
                                   __LINE__);
      st != 0)
    return st;
  *fits = ok != 0;
  *too_large = named;
  // Cached object permissions may rest on the ACLs just replaced, so they are cleared after the
  // store, whether or not the server said the result fits.
  return t.check(map_objperm_cache_action(t.vobh(), kPolicyWCacheClear), __LINE__);
}

// Whether the new list's element ACL differs from the current one (none counts as changed),
// compared both ways.
bool element_acl_changed(const vob_policy_info_t &info, tbs_sid_acl_h_t current) {
  const vob_policy_info_t list = compacted(info);
  for (int32_t i = 0; i < list.count; ++i) {
    const vob_mtype_t kind = list.entries[i].mtype;
    // Entries of other kinds are passed over, so a redefinition that changes only those starts no
    // reprotection of containers.
    if (kind != kKindElement && kind != 2) continue;
    if (current == nullptr) return true;
    if (vob::aclw::sid_acls_differ(list.entries[i].acl, current)) return true;
  }
  return false;
}

// Closes a scan's cursor; a failure is logged and leaves the result as it was.
void policy_w_close_cursor(vobh_t v, ob_cursor_t **cursor, int line) {
  // A null cursor means that the scan ran to its end or never opened one, so callers can close
  // without testing first.
  if (*cursor == nullptr) return;
  if (ob_cursor_close(v, cursor) != 0)
    tbs_log_int_error(kPolicyWSubsystem, _tbs_cmsg_tbs_msg_table_adr(), vob::COMMON_MSG_UNEXPECTED,
                      kPolicyWModule, line, nullptr);
}

// One role map of a scan; *remember set for a failure the scan goes on after, else a status
// that stops it.
tbs_status_t scan_one(vobh_t v, tbs_dbid_t policy, tbs_dbid_t rolemap,
                      const vob_policy_info_t *proposed, bool quiet, int32_t mode,
                      bool *remember) {
  char name[kPolicyWNameSize];
  if (tbs_status_t st = policy_w_name_of(v, rolemap, name); st != 0) {
    // A role map that no longer exists under this id keeps a placeholder name and is still
    // processed. Another failure to read the name skips this role map, and *remember makes the
    // whole scan report an error at its end.
    if (st != TBS_ST_NOT_FOUND && st != TBS_ST_NO_SUCH_OBJECT) {
      imsg_print(IMSG_KIND_ERROR, policy_w_table(), kMsgRolemapName, int(rolemap));
      *remember = true;
      return 0;
    }
    std::snprintf(name, sizeof name, "%s", "<<unknown rolemap>>");
  }
  if (mode == kModeReprotect) {
    // The cached effective ACL has to go first, or the containers could be protected again from
    // the ACL worked out before the change.
    tbs_status_t st = map_effective_acl_info_cache_invalidate(v, rolemap);
    if (st == 0) st = rolemap_reprotect_containers(v, rolemap);
    if (st != 0) {
      imsg_print(IMSG_KIND_ERROR, policy_w_table(), kMsgReprotectFailed, name, tbs_strerror(st));
      *remember = true;
    } else if (!quiet) {
      imsg_print(IMSG_KIND_OK, policy_w_table(), kMsgReprotected, name);
    }
    // Zero even after a failure, so the caller's loop goes on to the next role map; *remember
    // carries the failure.
    return 0;
  }
  vob_rolemap_info_t info{};
  if (tbs_status_t st = rolemap_get_info(v, rolemap, 0, &info); st != 0) {
    imsg_print(IMSG_KIND_ERROR, policy_w_table(), kMsgRolemapUnreadable, name, tbs_strerror(st));
    return st;
  }
  // The proposed entries are passed along with the policy's id because the check runs before they
  // are stored, when the database still holds the old ones.
  const tbs_status_t st = rolemap_check_fs_acls_info(v, &info, policy, proposed);
  rolemap_free_info(&info);
  if (st != 0)
    imsg_print(IMSG_KIND_ERROR, policy_w_table(), kMsgCheckFailed, name, tbs_strerror(st));
  return st;
}

}  // namespace

extern "C" {

// Copies `source` with the caller's own SIDs put in place of those in its ACLs. The caller owns
// the copy and releases it with policy_free_info. Slots keep their positions, so one without an
// ACL stays as a kind with a null ACL. On failure the copy is left empty.
tbs_status_t policy_copy_reset_acl_sid(const credutl_sid_t *identity,
                                       const vob_policy_info_t *source, vob_policy_info_t *copy) {
  static const char kName[] = "policy_copy_reset_acl_sid";
  vob::trace_called(kPolicyWSubsystem, kName);
  if (copy != nullptr) *copy = vob_policy_info_t{};
  if (source == nullptr || copy == nullptr)
    return vob::logw::invalid(kName, kPolicyWModule, __LINE__);
  credutl_sid_credentials_t mine{};
  if (int st = credutl_get_sid_credentials(&mine); st != 0) return tbs_status_t(st);
  // Only the caller's own identity can stand for the stored ones; a copy under another would
  // be stored as if it were the caller's.
  if (identity != nullptr && credutl_sid_eq(identity, &mine.usid) == 0)
    return vob::logw::invalid(kName, kPolicyWModule, __LINE__);
  vob_policy_info_t out{};
  const int32_t n = clamped_count(*source);
  for (int32_t i = 0; i < n; ++i) {
    out.entries[i].mtype = source->entries[i].mtype;
    // Raised before the ACL is made, so that policy_free_info covers the slots filled so far if a
    // later one fails.
    out.count = i + 1;
    if (source->entries[i].acl == nullptr) continue;
    if (tbs_status_t st =
            tbs_sid_acl_replace_sid_ids(source->entries[i].acl, &mine, &out.entries[i].acl);
        st != 0) {
      // What the failed call left in the slot is not relied on; it is cleared so that the release
      // below does not touch it.
      out.entries[i].acl = nullptr;
      (void)policy_free_info(&out);
      return st;
    }
  }
  *copy = out;
  return 0;
}

// Stores `info` as the policy's ACLs, first putting the caller's identities in them when
// `replace_identities` is set. It opens its own Trans even when called within a Frame, as creation
// and redefinition do. `info` stays the caller's and is not changed.
tbs_status_t policy_set_acl_info(vobh_t v, tbs_dbid_t policy, const vob_policy_info_t *info,
                                 int replace_identities) {
  static const char kName[] = "policy_set_acl_info";
  vob::trace_called(kPolicyWSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kPolicyWModule)) return TBS_ST_ERROR;
  if (info == nullptr || policy == 0) return vob::logw::invalid(kName, kPolicyWModule, __LINE__);
  vob_policy_info_t list = compacted(*info);
  vob_policy_info_t replaced{};
  if (replace_identities != 0) {
    if (tbs_status_t st = policy_copy_reset_acl_sid(nullptr, &list, &replaced); st != 0)
      return st;
    // From here `list` borrows the ACLs that `replaced` owns, so `replaced` may be released only
    // after the store.
    list = replaced;
  }
  vob::logw::Trans t(v, kPolicyWSubsystem, kName, kPolicyWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  bool fits = true;
  tbs_dbid_t too_large = 0;
  // The steps are chained on `st` instead of returning early, so that each path reaches the
  // release of `replaced` at the end.
  if (st == 0) st = policy_w_store(t, policy, list, &fits, &too_large);
  if (st == 0 && !fits) {
    // A privileged local caller recovering ACLs, and a replay, keep what the originator chose.
    const bool warn_only = map_is_privileged_local_in_recovery(v) != 0 || map_is_replaying(v) != 0;
    policy_w_report_too_large(v, policy, too_large, warn_only);
    if (!warn_only) st = t.failed(TBS_ST_ACL_TOO_LONG_FOR_UDP, __LINE__);
  }
  if (st == 0) st = t.end(__LINE__);
  (void)policy_free_info(&replaced);
  return st;
}

// Creates the policy object, stores its ACLs and logs the creation, in one Frame. With `entry`
// set, the name, ACLs, role map and event come from its payload, and those arguments may be null.
// `log` and `check_access` let policy_define_default skip the access check while still logging.
tbs_status_t policy_create_loggable(vobh_t v, const char *name, vob_globalness_t globalness,
                                    int32_t /*reserved*/, const vob_policy_info_t *info,
                                    tbs_dbid_t cont_rolemap, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry, int log, int check_access,
                                    tbs_boolean_t default_wk, tbs_dbid_t *policy) {
  static const char kName[] = "policy_create_loggable";
  vob::trace_called(kPolicyWSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kPolicyWModule)) return TBS_ST_ERROR;
  if (policy == nullptr ||
      (entry == nullptr &&
       (name == nullptr || name[0] == '\0' || info == nullptr || event == nullptr)))
    return vob::logw::invalid(kName, kPolicyWModule, __LINE__);
  *policy = 0;
  Frame f(v, kPolicyWSubsystem, kName, kPolicyWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0, source = 0;
  vob_policy_info_t acls{};
  int32_t entry_mode = kPolicyWPreserveIdentities;
  if (entry != nullptr) {
    // Names the one operation this routine accepts from an entry; the payload's mkpolicy member is
    // read only after replay has succeeded.
    const vob::logw::Kind kinds[] = {{kOpMkpolicy, 0, nullptr}};
    if ((st = f.replay(entry, kinds, 1, __LINE__)) != 0) return st;
    const vob_oplog_mkpolicy_t &p = f.payload().u.mkpolicy;
    oid = p.policy_oid;
    name = p.name_p;
    globalness = p.globalness;
    default_wk = p.default_wk;
    entry_mode = p.preserve_mode;
    acls = policy_w_from_payload(p.num_acls, p.acl_entries);
    // The payload names objects by oid, which is turned here into this database's own id.
    if ((st = f.dbid_of(p.cont_rolemap_oid, &cont_rolemap, __LINE__)) != 0) return st;
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    source = master;
    event = f.event();
    // The argument check at the top does not cover a name that came in with an entry, so it is
    // tested again here.
    if (name == nullptr || name[0] == '\0')
      return f.failed(vob::logw::unexpected(kPolicyWModule, __LINE__), __LINE__);
  } else {
    // A local creation makes a new oid and is mastered by the local replica; a replay keeps the
    // oid from the entry, so that the replicas agree on the object.
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.check(map_get_wk_obj(v, kPolicyWWkLocalReplica, &master), __LINE__)) != 0)
      return st;
    acls = compacted(*info);
  }
  // The predefined policy of a received VOB comes with its feature level.
  if (!(entry != nullptr && default_wk != 0) && (st = require_level(f, "mkpolicy", __LINE__)) != 0)
    return st;
  // Asked before the default role map is filled in, so a caller that named none is checked with
  // role map 0.
  if (check_access != 0 &&
      (st = f.check(acc_check_mktype(v, kPolicyWMtypePolicy, cont_rolemap), __LINE__)) != 0)
    return st;
  // Receives the name as utl_check_obj_name returns it, and the object is created under that form.
  // `source` is the creating replica for a replay and 0 for a local call.
  char checked[UTL_NAME_MAX + 1] = "";
  if ((st = f.check(utl_check_obj_name(v, kPolicyWMtypePolicy, name, source, 0,
                                       UTL_CHECK_NAME_CHARS, sizeof checked, checked),
                    __LINE__)) != 0)
    return st;
  const credutl_sid_credentials_t *owner = nullptr;
  if ((st = f.check(map_get_vob_owner(v, &owner), __LINE__)) != 0) return st;
  // Stays zeroed when the VOB has no owner to report.
  tbs_fstat_db_t fstat{};
  if (owner != nullptr) {
    fstat.usid = owner->usid;
    fstat.gsid = owner->gsid;
  }
  // Overwrites the argument, so the log entry below carries the role map really used and not 0.
  if (cont_rolemap == 0 &&
      (st = f.check(map_get_wk_obj(v, kPolicyWWkDefaultRolemap, &cont_rolemap), __LINE__)) != 0)
    return st;
  tbs_dbid_t dbid = 0, created = 0;
  if ((st = f.check(obj_create_with_oid_rolemap(v, &oid, checked, kPolicyWMtypePolicy, 0, master,
                                                cont_rolemap, event, &fstat, &dbid, &created),
                    __LINE__)) != 0)
    return st;
  bool keep = true;
  if ((st = f.keeps_identities(entry_mode, &keep, __LINE__)) != 0) return st;
  // Done while the creation's transaction is still open, so ACLs that are refused as too large
  // make the creation fail too. When the entry's identities cannot be kept, they are replaced by
  // the caller's.
  if ((st = f.check(policy_set_acl_info(v, dbid, &acls, keep ? 0 : 1), __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (replicated != 0 && log != 0) {
    if (entry != nullptr) {
      st = f.log(nullptr, created, __LINE__);
    } else {
      int32_t mode = kPolicyWPreserveIdentities;
      // Must stay in the same scope as the append, because the payload points at the ACLs it owns.
      PayloadAcls mapped;
      vob_oplog_data_t d{};
      d.op = kOpMkpolicy;
      vob_oplog_mkpolicy_t &p = d.u.mkpolicy;
      p.policy_oid = oid;
      p.name_p = const_cast<char *>(name);
      p.globalness = globalness;
      p.default_wk = default_wk;
      if ((st = f.local_preservation(&mode, __LINE__)) == 0 &&
          (st = f.oid_of(cont_rolemap, &p.cont_rolemap_oid, __LINE__)) == 0 &&
          (st = f.check(mapped.fill(v, acls), __LINE__)) == 0) {
        p.preserve_mode = mode;
        p.num_acls = mapped.count();
        p.acl_entries = mapped.acls();
        st = f.append(&d, created, __LINE__);
      }
    }
    if (st != 0) return st;
  }
  if ((st = f.end(__LINE__)) != 0) return st;
  *policy = dbid;
  return 0;
}

// The ordinary entry point: logged, access-checked and not marked as the predefined policy.
tbs_status_t policy_create(vobh_t v, const char *name, vob_globalness_t globalness,
                           int32_t reserved, const vob_policy_info_t *info,
                           tbs_dbid_t cont_rolemap, const vob_event_info_t *event,
                           const vob_oplog_ent_t *entry, tbs_dbid_t *policy) {
  vob::trace_called(kPolicyWSubsystem, "policy_create");
  return policy_create_loggable(v, name, globalness, reserved, info, cont_rolemap, event, entry,
                                1, 1, 0, policy);
}

// Replaces a policy's ACLs and, for a local call, its role map if `cont_rolemap` is not 0. The
// element containers are reprotected afterwards when the element ACL has changed.
// TBS_ST_FS_OP_FAILED_AFTER_DB_UPDATE tells the caller that the new definition is stored but that
// the scan failed.
tbs_status_t policy_redefine(vobh_t v, tbs_dbid_t policy, vob_globalness_t globalness,
                             const vob_policy_info_t *info, tbs_dbid_t cont_rolemap,
                             const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                             int remote_rule) {
  static const char kName[] = "policy_redefine";
  vob::trace_called(kPolicyWSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kPolicyWModule)) return TBS_ST_ERROR;
  if (entry == nullptr && (policy == 0 || info == nullptr || event == nullptr))
    return vob::logw::invalid(kName, kPolicyWModule, __LINE__);
  // The pools are asked before anything is written, outside any transaction.
  if (entry == nullptr)
    if (tbs_status_t st = policy_check_fs_acls_info(v, info, policy); st != 0) return st;
  bool changed = false;
  {
    // The inner block ends the Frame's life before the role maps are scanned, since
    // policy_scan_all_rolemaps refuses to run inside a transaction.
    Frame f(v, kPolicyWSubsystem, kName, kPolicyWModule);
    tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
    if (st != 0) return st;
    if ((st = require_level(f, "modpolicy", __LINE__)) != 0) return st;
    int32_t mode = kPolicyWPreserveIdentities;
    if ((st = f.local_preservation(&mode, __LINE__)) != 0) return st;
    vob_policy_info_t acls = entry == nullptr ? compacted(*info) : vob_policy_info_t{};
    // Becomes false for an entry whose identities this replica does not keep. The policy is then
    // left as it is, and the entry is only logged, with `modified` still 0.
    bool apply = true;
    if (entry != nullptr) {
      const vob::logw::Kind kinds[] = {{kOpModpolicy, 0, nullptr}};
      if ((st = f.replay(entry, kinds, 1, __LINE__)) != 0) return st;
      const vob_oplog_modpolicy_t &p = f.payload().u.modpolicy;
      if ((st = f.keeps_identities(p.preserve_mode, &apply, __LINE__)) != 0) return st;
      if (apply) {
        if ((st = f.dbid_of(p.policy_oid, &policy, __LINE__)) != 0) return st;
        globalness = p.globalness;
        acls = policy_w_from_payload(p.num_acls, p.acl_entries);
        event = f.event();
        cont_rolemap = 0;
      }
    }
    tbs_dbid_t modified = 0;
    if (apply) {
      if ((st = f.check(acc_check_modify_policy(kAccModpolicy, v, policy, remote_rule,
                                                mode == kPolicyWPreserveIdentities ? 1 : 0),
                        __LINE__)) != 0)
        return st;
      char comment[kPolicyWNameSize] = "";
      if (entry == nullptr &&
          imsg_snprintf(comment, sizeof comment, policy_w_table(), kPolicyWMsgChanged) < 0)
        comment[0] = '\0';
      if ((st = f.check(obj_add_event_com(v, policy, kPolicyWEvModify, kAccModpolicy, 0, event,
                                          comment, kPolicyWCommentPrepend, &modified),
                        __LINE__)) != 0)
        return st;
      // Read before policy_set_acl_info overwrites it, as there is nothing to compare with later.
      // A policy without an element ACL gives TBS_ST_NOT_FOUND and leaves this null, so a new
      // element ACL then counts as a change.
      vob_policy_acl_t current{0, nullptr};
      st = policy_get_acl(v, policy, kKindElement, &current);
      if (st != 0 && st != TBS_ST_NOT_FOUND) return f.failed(st, __LINE__);
      changed = element_acl_changed(acls, current.acl);
      if (current.acl != nullptr) tbs_sid_acl_free(&current.acl);
      if ((st = f.check(policy_set_acl_info(v, policy, &acls, 0), __LINE__)) != 0) return st;
      // Zero means that the role map stays as it was, which is also how a replay arrives here.
      if (cont_rolemap != 0 &&
          (st = f.check(obj_set_rolemap(v, policy, cont_rolemap, event, nullptr), __LINE__)) != 0)
        return st;
    }
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated != 0) {
      if (entry != nullptr) {
        st = f.log(nullptr, modified, __LINE__);
      } else {
        PayloadAcls mapped;
        vob_oplog_data_t d{};
        d.op = kOpModpolicy;
        vob_oplog_modpolicy_t &p = d.u.modpolicy;
        p.globalness = globalness;
        p.preserve_mode = mode;
        if ((st = f.oid_of(policy, &p.policy_oid, __LINE__)) == 0 &&
            (st = f.check(mapped.fill(v, acls), __LINE__)) == 0) {
          p.num_acls = mapped.count();
          p.acl_entries = mapped.acls();
          st = f.append(&d, modified, __LINE__);
        }
      }
      if (st != 0) return st;
    }
    if ((st = f.end(__LINE__)) != 0) return st;
  }
  // `changed` is also false when a replay was not applied, so no container is touched then.
  if (!changed) return 0;
  // The database change stands whatever becomes of the containers.
  if (policy_scan_all_rolemaps(v, policy, nullptr, entry != nullptr ? 1 : 0, kModeReprotect) != 0)
    return TBS_ST_FS_OP_FAILED_AFTER_DB_UPDATE;
  return 0;
}

// Removes a policy that no role map implements. Whatever is needed from the policy, such as its
// name for the comment and its oid for the log, is read before obj_delete.
tbs_status_t policy_delete(vobh_t v, tbs_dbid_t policy, const vob_event_info_t *event,
                           const vob_oplog_ent_t *entry, int remote_rule) {
  static const char kName[] = "policy_delete";
  vob::trace_called(kPolicyWSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kPolicyWModule)) return TBS_ST_ERROR;
  if (entry == nullptr && (policy == 0 || event == nullptr))
    return vob::logw::invalid(kName, kPolicyWModule, __LINE__);
  Frame f(v, kPolicyWSubsystem, kName, kPolicyWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = require_level(f, "rmpolicy", __LINE__)) != 0) return st;
  // A replayed removal is asked about the policy its entry names, so the entry is decoded
  // before the role maps are looked for.
  if (entry != nullptr) {
    const vob::logw::Kind kinds[] = {{kOpRmpolicy, 0, nullptr}};
    if ((st = f.replay(entry, kinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmpolicy.policy_oid, &policy, __LINE__)) != 0) return st;
    event = f.event();
  }
  {
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t rolemap = 0;
    int32_t count = 0;
    // One role map is enough to refuse the removal, so a batch of 1 is asked for. The cursor may
    // then still be open and is closed before the result is looked at.
    st = policy_next_rolemaps(v, policy, &cursor, 1, &rolemap, &count);
    policy_w_close_cursor(v, &cursor, __LINE__);
    if (st != 0) return f.failed(st, __LINE__);
    if (count > 0) {
      imsg_print(IMSG_KIND_ERROR, policy_w_table(), kMsgHasRolemaps);
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  char name[kPolicyWNameSize] = "";
  if (entry == nullptr && (st = f.check(policy_w_name_of(v, policy, name), __LINE__)) != 0)
    return st;
  if ((st = f.check(acc_check_modify_policy(kAccRmpolicy, v, policy, remote_rule, 1), __LINE__)) !=
      0)
    return st;
  // Has room for the longest name: 255 characters, the 20 fixed ones of the table's text and the
  // terminator make 276 of 320 bytes.
  char comment[kPolicyWNameSize + 64] = "";
  if (entry == nullptr &&
      imsg_snprintf(comment, sizeof comment, policy_w_table(), kPolicyWMsgDestroyed, name) < 0)
    comment[0] = '\0';
  tbs_dbid_t vob_obj = 0, destroyed = 0;
  if ((st = f.check(map_get_wk_obj(v, kPolicyWWkVobObject, &vob_obj), __LINE__)) != 0) return st;
  // Recorded on the VOB object, with the policy as its subject, because an event on the policy
  // itself would go with it.
  if ((st = f.check(obj_add_event_com(v, vob_obj, kPolicyWEvDestroySub, kAccRmpolicy, policy, event,
                                      comment, kPolicyWCommentPrepend, &destroyed),
                    __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  tbs_oid_t oid{};
  if (replicated != 0 && entry == nullptr && (st = f.oid_of(policy, &oid, __LINE__)) != 0)
    return st;
  if ((st = f.check(obj_delete(v, policy, event), __LINE__)) != 0) return st;
  // The cache may still hold the deleted policy's name.
  if ((st = f.check(map_name_cache_action(v, kPolicyWCacheClear), __LINE__)) != 0) return st;
  if (replicated != 0) {
    if (entry != nullptr) {
      st = f.log(nullptr, destroyed, __LINE__);
    } else {
      vob_oplog_data_t d{};
      d.op = kOpRmpolicy;
      d.u.rmpolicy.policy_oid = oid;
      st = f.append(&d, destroyed, __LINE__);
    }
    if (st != 0) return st;
  }
  return f.end(__LINE__);
}

// Makes the predefined policy when a feature level change crosses kAclLevel from below. When the
// level was already there, or does not reach it, the transaction ends without a change.
tbs_status_t policy_define_default(vobh_t v, int32_t level_before, int32_t level_after,
                                   const vob_event_info_t *event) {
  static const char kName[] = "policy_define_default";
  vob::trace_called(kPolicyWSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kPolicyWModule)) return TBS_ST_ERROR;
  if (event == nullptr) return vob::logw::invalid(kName, kPolicyWModule, __LINE__);
  vob::logw::Trans t(v, kPolicyWSubsystem, kName, kPolicyWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // Works on a copy, so that the comment can be replaced without changing the caller's event. The
  // copy points at the local buffer and is good only within this call.
  vob_event_info_t own = *event;
  char comment[kPolicyWNameSize] = "";
  if (imsg_snprintf(comment, sizeof comment, policy_w_table(), kMsgDefaultComment) < 0)
    comment[0] = '\0';
  own.comment = comment;
  if (level_before < vob::aclw::kAclLevel && level_after >= vob::aclw::kAclLevel) {
    static constexpr vob_mtype_t kKinds[] = {1, 5, 43, 44};
    vob_policy_info_t acls{};
    for (const vob_mtype_t kind : kKinds) {
      // The slot is counted before its ACL is built, so the release below covers the slots made
      // when a later kind fails.
      vob_policy_acl_t &slot = acls.entries[acls.count++];
      slot.mtype = kind;
      if ((st = t.check(policy_build_default_acl(v, kind, &slot.acl), __LINE__)) != 0) break;
    }
    tbs_dbid_t made = 0;
    // No access check is made, but the feature level is still required, because only a replayed
    // creation is exempt from that.
    if (st == 0)
      st = t.check(policy_create_loggable(v, "DefaultPolicy", 0, 0, &acls, 0, &own, nullptr, 1,
                                          0, 1, &made),
                   __LINE__);
    if (st == 0)
      st = t.check(ob_set_wk_obj(v, kPolicyWWkDefaultPolicy, made, 1, nullptr), __LINE__);
    (void)policy_free_info(&acls);
    if (st != 0) return st;
  }
  return t.end(__LINE__);
}

// Reads a policy's stored ACLs, puts the caller's identities in them and writes them back in one
// transaction. Nothing is added to the operation log. `identity` may be null; otherwise it must be
// the caller's own, or policy_copy_reset_acl_sid refuses it.
tbs_status_t policy_reset_one_npreserve(vobh_t v, tbs_dbid_t policy,
                                        const credutl_sid_t *identity) {
  static const char kName[] = "policy_reset_one_npreserve";
  vob::trace_called(kPolicyWSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kPolicyWModule)) return TBS_ST_ERROR;
  if (policy == 0) return vob::logw::invalid(kName, kPolicyWModule, __LINE__);
  vob::logw::Trans t(v, kPolicyWSubsystem, kName, kPolicyWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  db_policy_data_t data{};
  db_rcursor_h_t cursor = 0;
  const int32_t db = db_policy_get_info(t.dbh(), policy, &cursor, &data, kPolicyWEntryLimit);
  // One read is all that is wanted, so the cursor is closed before the result is looked at, on
  // success and failure alike.
  if (cursor != 0) (void)db_cursor_close(t.dbh(), &cursor);
  if (db != 0) {
    if (db == DB_S_DBID_NOT_FOUND)
      imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kPolicyWVobListMissingData);
    (void)db_policy_free_data(t.dbh(), &data);
    return t.check_db(db, __LINE__);
  }
  vob_policy_info_t stored{};
  // Takes copies of the ACLs, so the database's data can be released right after, whatever the
  // result.
  st = vob::policy_copy_entries(data, &stored);
  (void)db_policy_free_data(t.dbh(), &data);
  if (st != 0) return t.failed(st, __LINE__);
  vob_policy_info_t copy{};
  st = t.check(policy_copy_reset_acl_sid(identity, &stored, &copy), __LINE__);
  (void)policy_free_info(&stored);
  bool fits = true;
  tbs_dbid_t too_large = 0;
  // Compacted because the copy keeps the slots that have no ACL, which must not be sent to the
  // server.
  if (st == 0) st = policy_w_store(t, policy, compacted(copy), &fits, &too_large);
  // The reset is what makes the policy usable here; a generated ACL that is too large does
  // not undo it.
  if (st == 0 && !fits) policy_w_report_too_large(v, policy, too_large, true);
  (void)policy_free_info(&copy);
  if (st != 0) return st;
  return t.end(__LINE__);
}

// Applies `mode` to the role maps that implement the policy, in batches. `proposed` matters only
// to a check, and `quiet` silences only the success messages of a reprotection; errors are printed
// either way.
tbs_status_t policy_scan_all_rolemaps(vobh_t v, tbs_dbid_t policy,
                                      const vob_policy_info_t *proposed, int quiet,
                                      int32_t mode) {
  static const char kName[] = "policy_scan_all_rolemaps";
  vob::trace_called(kPolicyWSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kPolicyWModule)) return TBS_ST_ERROR;
  if (!outside_transaction(v, kName, __LINE__)) return TBS_ST_ERROR;
  if (mode != kModeReprotect && mode != kModeCheck) return TBS_ST_ERROR;
  ob_cursor_t *cursor = nullptr;
  bool remembered = false;
  tbs_status_t st = 0;
  // A null cursor both starts the scan and marks its end, so the test comes after the first round.
  // With full batches, 70 role maps take rounds of 32, 32 and 6.
  do {
    tbs_dbid_t batch[kScanBatch];
    int32_t count = 0;
    if ((st = policy_next_rolemaps(v, policy, &cursor, kScanBatch, batch, &count)) != 0) break;
    for (int32_t i = 0; i < count && st == 0; ++i)
      st = scan_one(v, policy, batch[i], proposed, quiet != 0, mode, &remembered);
  } while (st == 0 && cursor != nullptr);
  policy_w_close_cursor(v, &cursor, __LINE__);
  if (st != 0) return st;
  // In a check this can only come from a role map whose name could not be read, since other
  // failures have already returned through `st`.
  if (remembered) {
    imsg_print(IMSG_KIND_ERROR, policy_w_table(),
               mode == kModeReprotect ? kMsgReprotectSummary : kMsgCheckSummary);
    return TBS_ST_ERROR;
  }
  if (mode == kModeReprotect && quiet == 0)
    imsg_print(IMSG_KIND_OK, policy_w_table(), kMsgAllReprotected);
  return 0;
}

// Asks the pools whether they can take the proposed element ACL, and writes nothing. A null
// proposal, or one without an element ACL, passes at once with 0, as there is nothing to ask them
// about.
tbs_status_t policy_check_fs_acls_info(vobh_t v, const vob_policy_info_t *proposed,
                                       tbs_dbid_t policy) {
  static const char kName[] = "policy_check_fs_acls_info";
  vob::trace_called(kPolicyWSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kPolicyWModule)) return TBS_ST_ERROR;
  if (!outside_transaction(v, kName, __LINE__)) return TBS_ST_ERROR;
  if (proposed == nullptr) return 0;
  const vob_policy_acl_list_t list = policy_w_as_list(*proposed);
  const vob_oplog_policy_acl_t *element = nullptr;
  if (utl_get_obj_acl_from_policy_info(kKindElement, &list, &element) != 0 ||
      element->acl == nullptr)
    return 0;
  return policy_scan_all_rolemaps(v, policy, proposed, 0, kModeCheck);
}

tbs_status_t policy_reprotect_containers(vobh_t v, tbs_dbid_t policy, int quiet) {
  vob::trace_called(kPolicyWSubsystem, "policy_reprotect_containers");
  return policy_scan_all_rolemaps(v, policy, nullptr, quiet, kModeReprotect);
}

}  // extern "C"
