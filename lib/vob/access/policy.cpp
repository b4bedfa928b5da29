// Permission tables of the protected kinds and the reads of policies: a policy's ACLs, one of
// them, the default ACLs of a new VOB's default policy, the warning about the VOB object's
// effective ACL, the role maps that use a policy, and the comparison of two infos.
#include "vob/access/policy.h"

#include <array>
#include <cstdlib>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/credutl.h"
#include "map_priv.h"
#include "obj_priv.h"
#include "policy_priv.h"
#include "vob/access/acc.h"
#include "vob/access/rolemap.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"

namespace {

using vob::objr::Facility;
using vob::objr::Read;
using vob::objr::with_read;

// Handle checks take the bare module name, while the reads and error reports take the facility
// that carries it.
constexpr const char kPolicyModule[] = "policy";
constexpr Facility kPolicy{"vob/policy", kPolicyModule};

constexpr vob_mtype_t kPolicyMtypePolicy = 43;
// The entries a policy read asks of the database at most (more than the four kinds, so that
// entries of other kinds do not hide the kept ones).
constexpr int32_t kPolicyEntryLimit = 45;
// Index of "Unable to continue list operation due to missing data." in the general table.
constexpr int kPolicyVobListMissingData = 113;
// Index of "The effective ACL contains the "%s" account ..." in the role-map table.
constexpr int kRolemapOwnerInVobAcl = 8;
constexpr vob_wkobj_t kPolicyWkVobObject = 1;
constexpr vob_wkobj_t kPolicyWkLocalReplica = 21;
// The preserve mode in which a change to the VOB object's policy is examined for a warning.
constexpr int32_t kPolicyPreserveIdentities = 1;

// --- The permission tables ---

constexpr std::array<policy_app_perm_t, 10> kVobPerms{{
    {"read-info", 0x4000},
    {"read-name", 0x2000},
    {"mod-props", 0x8000},
    {"chmaster", 0x800000},
    {"mkpolicy", 0x1},
    {"mkrolemap", 0x2},
    {"rmelem", 0x4},
    {"lock", 0x4000000},
    {"mod-attr", 0x1000000},
    {"mod-hlink", 0x2000000},
}};

// The low bits depend on the kind: 0x1 is mod-checkout here but mkpolicy in the VOB table, so a
// permission set can be read only together with its object kind.
constexpr std::array<policy_app_perm_t, 14> kElementPerms{{
    {"read-info", 0x4000},
    {"mod-props", 0x8000},
    {"chmaster", 0x800000},
    {"mod-checkout", 0x1},
    {"rmver", 0x8},
    {"mod-branch", 0x4},
    {"mod-label", 0x10},
    {"write-dir", 0x40},
    {"lookup-dir", 0x80},
    {"lock", 0x4000000},
    {"mod-task", 0x20},
    {"mod-attr", 0x1000000},
    {"mod-hlink", 0x2000000},
    {"mod-trig", 0x2},
}};

// Policies and role maps grant the same rights; each kind keeps a table of its own.
constexpr std::array<policy_app_perm_t, 7> kPolicyPerms{{
    {"read-info", 0x4000},
    {"read-name", 0x2000},
    {"mod-props", 0x8000},
    {"chmaster", 0x800000},
    {"lock", 0x4000000},
    {"mod-attr", 0x1000000},
    {"mod-hlink", 0x2000000},
}};
constexpr std::array<policy_app_perm_t, 7> kRolemapPerms = kPolicyPerms;

// Ties a kind's table to its generic masks. Whoever adds a right to a table must also decide which
// masks carry its bit.
struct KindPerms {
  const policy_app_perm_t *table;
  int32_t count;
  policy_app_masks_t masks;
};

// The table's bits add up to 0x780E007; the widest mask, 0x787E007, holds them all plus 0x70000,
// which no table entry names. The narrowest, 0x26000, is read-info and read-name plus 0x20000.
constexpr KindPerms kPolicyVobKind{kVobPerms.data(), kVobPerms.size(),
                             {0x26000, 0x302E000, 0, 0x787E007}};
// Elements have no read-name; their narrowest mask carries lookup-dir (0x80) instead. The second
// mask, 0x302C0E7, leaves out rmver (0x8) and mod-label (0x10), as well as chmaster and lock.
constexpr KindPerms kPolicyElementKind{kElementPerms.data(), kElementPerms.size(),
                                 {0x24080, 0x302C0E7, 0, 0x787C0FF}};
constexpr KindPerms kPolicyKind{kPolicyPerms.data(), kPolicyPerms.size(),
                                {0x26000, 0x302E000, 0, 0x787E000}};
constexpr KindPerms kRolemapKind{kRolemapPerms.data(), kRolemapPerms.size(),
                                 {0x26000, 0x302E000, 0, 0x787E000}};

// Kinds 2 and 5 share the element rights. Null means the kind is not protected by policies, which
// the callers report as TBS_ST_NOT_FOUND.
const KindPerms *perms_of(vob_mtype_t kind) {
  switch (kind) {
    case 1:
      return &kPolicyVobKind;
    case 2:
    case 5:
      return &kPolicyElementKind;
    case 43:
      return &kPolicyKind;
    case 44:
      return &kRolemapKind;
    default:
      return nullptr;
  }
}

// The bits the default ACLs add to a generic mask.
constexpr tbs_acl_permission_set_t kRmelem = 0x4;
// The element table's rmver (0x8) and mod-label (0x10) together.
constexpr tbs_acl_permission_set_t kRmverAndLabel = 0x18;

// --- Policy reads ---

// The policy's database entries, after the kind check and (with `check`) the readability
// test, inside the caller's read.  *refused is set, and the transaction ended, when the test
// refused; `data` is the caller's to release (db_policy_free_data) whenever 0 comes back.
tbs_status_t policy_read_entries(Read &r, vobinfo_t *v, const char *routine, tbs_dbid_t policy,
                          bool check, db_policy_data_t *data, bool *refused) {
  *refused = false;
  vob_mtype_t mtype = 0;
  tbs_status_t st = r.check(vob::objr::mtype_of(v, policy, &mtype), __LINE__);
  if (st != 0) return st;
  // An object of another kind is turned away before any policy data is asked for.
  if (mtype != kPolicyMtypePolicy)
    return r.failed(vob::objr::not_supported(kPolicy, routine, mtype, __LINE__), __LINE__);
  if (check) {
    int granted = 0;
    st = r.check(acc_check_obj_readability(v, policy, kPolicyMtypePolicy, 1, &granted), __LINE__);
    if (st != 0) return st;
    // A refusal is not an error: the status returned is that of ending the read, normally 0.
    // Callers must therefore test *refused as well as the status, and data has not been filled.
    if (!granted) {
      *refused = true;
      return r.finish(__LINE__);
    }
  }
  db_rcursor_h_t cursor = 0;
  const int32_t db = db_policy_get_info(r.dbh(), policy, &cursor, data, kPolicyEntryLimit);
  // One fetch is all that is made, so the cursor is closed whether or not the fetch worked, and
  // the result of closing does not affect the read.
  if (cursor != 0) (void)db_cursor_close(r.dbh(), &cursor);
  if (db == 0) return 0;
  // A policy that is not found gets this extra message before the general database failure is
  // reported. On any failure the data is released here, so the caller must not release it again.
  if (db == DB_S_DBID_NOT_FOUND)
    imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kPolicyVobListMissingData);
  (void)db_policy_free_data(r.dbh(), data);
  return r.db_failed(db, __LINE__);
}

// Drops the ACL pointers without freeing them. It suits fresh or already emptied infos; one that
// owns ACLs goes through policy_free_info.
void policy_clear(vob_policy_info_t *info) {
  info->count = 0;
  for (vob_policy_acl_t &e : info->entries) e = vob_policy_acl_t{0, nullptr};
}

// The infos' entries as the session core's list of a policy's ACLs.
vob_policy_acl_list_t policy_as_list(const vob_policy_info_t &info) {
  // The count comes from callers, so it is clamped to the array: -1 becomes 0, and
  // VOB_POLICY_MAX_ACLS + 1 becomes VOB_POLICY_MAX_ACLS. The list borrows the info's entries and
  // must not outlive it.
  const int32_t n = info.count < 0 ? 0 : info.count > VOB_POLICY_MAX_ACLS ? VOB_POLICY_MAX_ACLS
                                                                          : info.count;
  return vob_policy_acl_list_t{n, const_cast<vob_policy_acl_t *>(info.entries)};
}

// Whether the ACL has an entry of identity kind `kind`.
bool has_entry_of(tbs_sid_acl_h_t acl, tbs_acl_id_kind_t kind) {
  int cursor = 0;
  while (const tbs_acl_cooked_ent_t *e = tbs_sid_acl_next_entry(acl, &cursor))
    if (e->id.kind == kind) return true;
  return false;
}

}  // namespace

namespace vob {

// Makes copies of the ACLs, so the result stays valid after the database data is released. The
// work is done in a local info, and *info is written whole on success or emptied on failure; ACLs
// it held before are not freed.
tbs_status_t policy_copy_entries(const db_policy_data_t &data, vob_policy_info_t *info) {
  vob_policy_info_t out;
  policy_clear(&out);
  // Kept entries are packed in their order: of three entries whose middle one is not a kept kind,
  // the third lands in slot 1 and the count ends at 2. Kept entries beyond VOB_POLICY_MAX_ACLS are
  // dropped.
  for (uint32_t i = 0; i < data.entries.entries_len && out.count < VOB_POLICY_MAX_ACLS; ++i) {
    const db_policy_entry_t &e = data.entries.entries_val[i];
    if (!policy_kept_kind(e.mtype)) continue;
    vob_policy_acl_t &slot = out.entries[out.count];
    slot.mtype = e.mtype;
    // An entry without an ACL still takes a slot, with a null acl.
    if (e.acl != nullptr) {
      if (const tbs_status_t st = tbs_sid_acl_copy(e.acl, &slot.acl); st != 0) {
        // The count does not yet include this slot, so policy_free_info releases just the earlier
        // copies; a failure at count 1 frees slot 0 alone.
        slot = vob_policy_acl_t{0, nullptr};
        (void)policy_free_info(&out);
        policy_clear(info);
        return st;
      }
    }
    ++out.count;
  }
  *info = out;
  return 0;
}

// Each identity kind is reported once however many entries it has, so there are at most two
// warnings.
void warn_owner_entries_in_vob_acl(tbs_sid_acl_h_t effective) {
  const imsg_msg_table_t *table = _rolemap_vob_msg_table_adr();
  if (has_entry_of(effective, TBS_ACL_ID_KIND_OWNER_USER))
    imsg_print(IMSG_KIND_WARNING, table, kRolemapOwnerInVobAcl, "Owner-User");
  if (has_entry_of(effective, TBS_ACL_ID_KIND_OWNER_GROUP))
    imsg_print(IMSG_KIND_WARNING, table, kRolemapOwnerInVobAcl, "Owner-Group");
}

}  // namespace vob

extern "C" {

// Each output may be null when the caller does not want it. The table is static and must not be
// freed, and an unknown kind leaves the outputs untouched.
tbs_status_t policy_get_app_perms(vob_mtype_t kind, int32_t *count,
                                  const policy_app_perm_t **table, policy_app_masks_t *masks) {
  vob::trace_called(kPolicy.subsystem, "policy_get_app_perms");
  const KindPerms *k = perms_of(kind);
  if (k == nullptr) return TBS_ST_NOT_FOUND;
  if (count != nullptr) *count = k->count;
  if (table != nullptr) *table = k->table;
  if (masks != nullptr) *masks = k->masks;
  return 0;
}

// Only elements have such a permission; 0x4000 is their read-info bit.
tbs_status_t policy_get_fs_read_perm(vob_mtype_t kind, tbs_acl_permission_set_t *permission) {
  vob::trace_called(kPolicy.subsystem, "policy_get_fs_read_perm");
  if (kind != 2 && kind != 5) return TBS_ST_NOT_FOUND;
  if (permission != nullptr) *permission = 0x4000;
  return 0;
}

// On success the caller owns the ACL copies and releases them with policy_free_info. On failure or
// refusal *info stays as emptied at the start, because the read fills a local info first.
tbs_status_t policy_get_info(vobh_t v, tbs_dbid_t policy, int check_readable,
                             vob_policy_info_t *info) {
  static constexpr const char kName[] = "policy_get_info";
  if (info != nullptr) policy_clear(info);
  vob_policy_info_t got;
  policy_clear(&got);
  bool refused = false;
  const tbs_status_t st = with_read(
      v, kName, info != nullptr,
      [&](Read &r) {
        db_policy_data_t data{};
        tbs_status_t s =
            policy_read_entries(r, v, kName, policy, check_readable != 0, &data, &refused);
        // A refusal has already ended the read and left nothing in data to release.
        if (s != 0 || refused) return s;
        s = vob::policy_copy_entries(data, &got);
        (void)db_policy_free_data(r.dbh(), &data);
        // The status of the copy is examined only after the database data is released, so both
        // outcomes free it.
        return r.check(s, __LINE__);
      },
      kPolicy);
  // The copies may already be in got when a later step fails, so they are released here.
  if (st != 0) {
    (void)policy_free_info(&got);
    return st;
  }
  if (refused) return TBS_ST_EACCES;
  *info = got;
  return 0;
}

// Safe to repeat: the info is emptied at the end, so a second call finds a count of 0. A null info
// is an error, not a no-op.
tbs_status_t policy_free_info(vob_policy_info_t *info) {
  vob::trace_called(kPolicy.subsystem, "policy_free_info");
  if (info == nullptr) return vob::objr::invalid(kPolicy, "policy_free_info", __LINE__);
  const vob_policy_acl_list_t list = policy_as_list(*info);
  for (int32_t i = 0; i < list.count; ++i)
    if (info->entries[i].acl != nullptr) tbs_sid_acl_free(&info->entries[i].acl);
  policy_clear(info);
  return 0;
}

// The readability test cannot be switched off here, unlike in policy_get_info. On success the
// caller owns acl->acl, which is null when the entry has no ACL.
tbs_status_t policy_get_acl(vobh_t v, tbs_dbid_t policy, vob_mtype_t kind, vob_policy_acl_t *acl) {
  static constexpr const char kName[] = "policy_get_acl";
  if (acl != nullptr) *acl = vob_policy_acl_t{0, nullptr};
  // Elements are looked up under kind 5, so a request for kind 2 searches for 5 and comes back
  // with mtype 5.
  const vob_mtype_t wanted = kind == 2 ? 5 : kind;
  vob_policy_acl_t got{0, nullptr};
  bool refused = false;
  bool missing = false;
  const tbs_status_t st = with_read(
      v, kName, acl != nullptr,
      [&](Read &r) {
        db_policy_data_t data{};
        tbs_status_t s = policy_read_entries(r, v, kName, policy, true, &data, &refused);
        if (s != 0 || refused) return s;
        const db_policy_entry_t *found = nullptr;
        for (uint32_t i = 0; i < data.entries.entries_len && found == nullptr; ++i)
          if (data.entries.entries_val[i].mtype == wanted) found = &data.entries.entries_val[i];
        if (found != nullptr) {
          got.mtype = wanted;
          // found points into data, so the ACL has to be copied before the release below;
          // afterwards found is only compared with null.
          if (found->acl != nullptr) s = tbs_sid_acl_copy(found->acl, &got.acl);
        }
        (void)db_policy_free_data(r.dbh(), &data);
        if (s != 0) return r.failed(s, __LINE__);
        // A missing entry is no failure of the read: the read is ended normally and the flag
        // becomes TBS_ST_NOT_FOUND outside.
        if (found == nullptr) {
          missing = true;
          return r.finish(__LINE__);
        }
        return 0;
      },
      kPolicy);
  if (st != 0) {
    if (got.acl != nullptr) tbs_sid_acl_free(&got.acl);
    return st;
  }
  if (refused) return TBS_ST_EACCES;
  if (missing) return TBS_ST_NOT_FOUND;
  *acl = got;
  return 0;
}

// Builds a two-entry ACL from the kind's masks; the caller owns it and frees it with
// tbs_sid_acl_free. *acl is null after any failure.
tbs_status_t policy_build_default_acl(vobh_t v, vob_mtype_t kind, tbs_sid_acl_h_t *acl) {
  static constexpr const char kName[] = "policy_build_default_acl";
  vob::trace_called(kPolicy.subsystem, kName);
  if (acl != nullptr) *acl = nullptr;
  if (!VOB_CHECK_HANDLE(v, kPolicyModule)) return TBS_ST_ERROR;
  if (acl == nullptr) return vob::objr::invalid(kPolicy, kName, __LINE__);
  const KindPerms *k = perms_of(kind);
  if (k == nullptr) return TBS_ST_NOT_FOUND;
  // Reports which call failed and hands its status back, so each error path is a single return.
  auto failed = [](const char *call, tbs_status_t st) {
    imsg_print_shared(IMSG_KIND_ERROR, kPolicy.subsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      vob::COMMON_MSG_OPERATION_FAILED, call, tbs_strerror(st));
    return st;
  };
  // The VOB owner is fetched for each protected kind, though only the VOB's own ACL names it;
  // failing to get it fails the others too.
  const credutl_sid_credentials_t *owner = nullptr;
  if (map_get_vob_owner(v, &owner) != 0 || owner == nullptr)
    return failed("credutl_get_sid_credentials", TBS_ST_ERROR);
  tbs_sid_acl_h_t made = nullptr;
  if (const tbs_status_t st = tbs_sid_acl_create(&made); st != 0)
    return failed("tbs_sid_acl_create", st);

  char empty[1] = "";
  // The two name fields of an identity share the local empty string, which outlives both calls
  // that set the entries. CREDUTL_SID_NOBODY fills the sid where the identity kind alone says who
  // is meant.
  auto id = [&](tbs_acl_id_kind_t id_kind, const credutl_sid_t &sid) {
    return tbs_sid_acl_id_t{id_kind, empty, empty, sid};
  };
  tbs_sid_acl_id_t first{}, second{};
  tbs_acl_permission_set_t first_perms = 0, second_perms = 0;
  // For the VOB, everyone may read and also remove elements, 0x26000 | 0x4 = 0x26004, while the
  // VOB owner's user gets the full mask.
  if (kind == 1) {
    first = id(TBS_ACL_ID_KIND_EVERYONE, CREDUTL_SID_NOBODY);
    first_perms = k->masks.read | kRmelem;
    second = id(TBS_ACL_ID_KIND_USER, owner->usid);
    second_perms = k->masks.full;
  } else if (kind == 2 || kind == 5) {
    first = id(TBS_ACL_ID_KIND_OWNER_USER, CREDUTL_SID_NOBODY);
    first_perms = k->masks.full;
    second = id(TBS_ACL_ID_KIND_OWNER_GROUP, CREDUTL_SID_NOBODY);
    // Adds the two rights the change mask lacks: 0x302C0E7 | 0x18 = 0x302C0FF.
    second_perms = k->masks.change | kRmverAndLabel;
  } else {
    // Policies and role maps, kinds 43 and 44: full rights for the owning user, read for everyone.
    first = id(TBS_ACL_ID_KIND_OWNER_USER, CREDUTL_SID_NOBODY);
    first_perms = k->masks.full;
    second = id(TBS_ACL_ID_KIND_EVERYONE, CREDUTL_SID_NOBODY);
    second_perms = k->masks.read;
  }
  // made is still ours until both entries are set, so a failure of either one frees it.
  tbs_status_t st = tbs_sid_acl_set_entry(made, &first, first_perms);
  if (st == 0) st = tbs_sid_acl_set_entry(made, &second, second_perms);
  if (st != 0) {
    tbs_sid_acl_free(&made);
    return failed("tbs_sid_acl_set_entry", st);
  }
  *acl = made;
  return 0;
}

// Only warns; neither the policy nor new_info is changed. A status of 0 does not tell whether a
// warning was printed.
tbs_status_t policy_warn_if_modifying_vob_acl(vobh_t v, tbs_dbid_t policy,
                                              const vob_policy_info_t *new_info) {
  static constexpr const char kName[] = "policy_warn_if_modifying_vob_acl";
  return with_read(
      v, kName, new_info != nullptr,
      [&](Read &r) {
        tbs_dbid_t local = 0, vob_object = 0, vob_policy = 0, rolemap = 0;
        int32_t mode = 0;
        tbs_status_t s = r.check(map_get_wk_obj(v, kPolicyWkLocalReplica, &local), __LINE__);
        if (s == 0) s = r.check(map_replica_get_td_preserve(v, local, &mode), __LINE__);
        // In any other mode there is nothing to warn about, and s is still 0, so the caller's
        // change goes on.
        if (s != 0 || mode != kPolicyPreserveIdentities) return s;
        s = r.check(map_get_wk_obj(v, kPolicyWkVobObject, &vob_object), __LINE__);
        if (s == 0) s = r.check(obj_get_policy(v, vob_object, &vob_policy), __LINE__);
        // Only the policy that protects the VOB object itself matters; an edit of another one ends
        // here quietly.
        if (s != 0 || vob_policy != policy) return s;
        const vob_policy_acl_list_t list = policy_as_list(*new_info);
        const vob_oplog_policy_acl_t *vob_acl = nullptr;
        // A VOB entry without an ACL would leave the VOB object no effective ACL to warn of.
        if (utl_get_obj_acl_from_policy_info(1, &list, &vob_acl) != 0 || vob_acl->acl == nullptr)
          return 0;
        s = r.check(obj_get_rolemap(v, vob_object, 1, 0, 1, &rolemap), __LINE__);
        if (s != 0) return s;
        vob_rolemap_info_t info{0, nullptr};
        // From here to the final r.check, failures are carried in s instead of returned, so that
        // the bindings and the effective ACL are freed on each path.
        s = rolemap_get_info(v, rolemap, 0, &info);
        tbs_sid_acl_h_t effective = nullptr;
        if (s == 0) s = tbs_rolemap_acl_generate_effective_acl(vob_acl->acl, info.bindings, &effective);
        if (s == 0) vob::warn_owner_entries_in_vob_acl(effective);
        if (info.bindings != nullptr) tbs_rolemap_acl_free(&info.bindings);
        if (effective != nullptr) tbs_sid_acl_free(&effective);
        return r.check(s, __LINE__);
      },
      kPolicy);
}

// Hands out the role maps in batches of at most max; the caller passes the same cursor again for
// the next batch. A return of 0 with *count 0 also covers a cursor that is already done.
tbs_status_t policy_next_rolemaps(vobh_t v, tbs_dbid_t policy, ob_cursor_t **cursor, int32_t max,
                                  tbs_dbid_t *rolemaps, int32_t *count) {
  static constexpr const char kName[] = "policy_next_rolemaps";
  vob::trace_called(kPolicy.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kPolicyModule)) return TBS_ST_ERROR;
  if (cursor == nullptr || max <= 0 || rolemaps == nullptr || count == nullptr)
    return vob::objr::invalid(kPolicy, kName, __LINE__);
  *count = 0;
  bool done = false;
  if (tbs_status_t st = vob::objr::cursor_begin(v, cursor, kPolicy, &done); st != 0 || done)
    return st;
  Read r(v, kName, kPolicy);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st != 0) return st;
  // The argument and kind checks of the policy run only while tracing is on for this subsystem.
  if (imsg_trace_wanted(kPolicy.subsystem, 1)) {
    if (policy == 0)
      return r.failed(vob::objr::invalid(kPolicy, kName, __LINE__, TBS_ST_ERROR), __LINE__);
    vob_mtype_t mtype = 0;
    if ((st = r.check(vob::objr::mtype_of(v, policy, &mtype), __LINE__)) != 0) return st;
    if (mtype != kPolicyMtypePolicy)
      return r.failed(vob::objr::not_supported(kPolicy, kName, mtype, __LINE__), __LINE__);
  }
  // The fetch moves a local copy of the position, so a database failure leaves the one in the
  // cursor as it was.
  db_rcursor_h_t position = (*cursor)->position;
  uint32_t got = 0;
  const int32_t db =
      db_policy_get_rolemaps(r.dbh(), policy, &position, uint32_t(max), rolemaps, &got);
  if (db != 0) return r.db_failed(db, __LINE__);
  vob::objr::cursor_advance(v, cursor, position, got);
  // *count is set only once the read has ended well; after a failure it is 0 even if rolemaps was
  // already written.
  if ((st = r.finish(__LINE__)) != 0) return st;
  *count = int32_t(got);
  return 0;
}

// Returns 1 for equal and 0 for different, the reverse of the strcmp habit. Order does not matter:
// entries of kinds 5 and 43 match the same entries stored as 43 and 5.
int policy_cmp_info(const vob_policy_info_t *a, const vob_policy_info_t *b) {
  vob::trace_called(kPolicy.subsystem, "policy_cmp_info");
  // A null info compares as an empty one. The lists borrow its entries, so it must live as long as
  // they do.
  const vob_policy_info_t none{};
  const vob_policy_acl_list_t x = policy_as_list(a != nullptr ? *a : none);
  const vob_policy_acl_list_t y = policy_as_list(b != nullptr ? *b : none);
  if (x.count != y.count) return 0;
  for (int32_t i = 0; i < x.count; ++i) {
    const vob_oplog_policy_acl_t *other = nullptr;
    if (utl_get_obj_acl_from_policy_info(x.entries[i].mtype, &y, &other) != 0) return 0;
    const tbs_sid_acl_h_t mine = x.entries[i].acl;
    // A missing ACL equals only another missing one; it is not treated as an empty ACL.
    if ((mine == nullptr) != (other->acl == nullptr)) return 0;
    // tbs_sid_acl_cmp_acl is read the same way as this function: 0 means the ACLs differ.
    if (mine != nullptr && tbs_sid_acl_cmp_acl(&mine, &other->acl) == 0) return 0;
  }
  return 1;
}

}  // extern "C"
