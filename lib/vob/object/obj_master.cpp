// Mastership checks: which replica masters an object, whether requests for its mastership are
// denied, what blocks a transfer of a branch's or branch type's mastership, and the check the
// local replica runs when another replica requests mastership.
#include <cstdlib>
#include <cstring>

#include "ks/credutl.h"
#include "map_cache_priv.h"
#include "obj_priv.h"
#include "vob/access/acc.h"
#include "vob/access/brtype.h"
#include "vob/access/type.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/object/obj_msgs.h"
#include "vob/session/map_cache_vob.h"
#include "vob/version/ver.h"

namespace {

using vob::objr::kObj;
using vob::objr::kObjSubsystem;
using vob::objr::Read;
using vob::objr::with_read;

constexpr const char kObjMasterModule[] = "obj";
constexpr vob_wkobj_t kObjMasterWkLocalReplica = 21;
constexpr vob_mtype_t kMtypeVersionDir = 3;
constexpr vob_mtype_t kMtypeVersionDo = 6;
constexpr vob_mtype_t kObjMasterMtypeVersion = 8;
constexpr vob_mtype_t kObjMasterMtypeBranch = 11;
constexpr vob_mtype_t kObjMasterMtypeBrtype = 14;
constexpr vob_mtype_t kObjMasterMtypeReplica = 24;
// The lowest feature level whose VOBs take mastership requests.
constexpr int32_t kReqmasterLevel = 2;
// The lock check's operation "chmaster".
constexpr int32_t kObjMasterOpChmaster = 49;
// Cursor batches of the walks.
constexpr int32_t kObjMasterBatch = 8;
// The first room of a blocker list's entries.
constexpr uint32_t kObjMasterFirstRoom = 50;
// Indexes of the warnings in the module's table.
constexpr int kObjWarnCkout = 84;
constexpr int kObjWarnBranchLocked = 85;
constexpr int kObjWarnDenied = 86;
constexpr int kObjWarnTypeLocked = 87;

using ObjMasterEntry = obj_chmaster_blocker_t;

bool obj_master_is_version(vob_mtype_t m) { return vob::is_version(m); }
// Versions (3, 6, 8) are accepted because a request on one concerns its branch:
// obj_chk_req_master_genl replaces the version by the branch before it looks at denial and
// checkouts.
bool reqmaster_kind(vob_mtype_t m) {
  return m == kMtypeVersionDir || m == kMtypeVersionDo || m == kObjMasterMtypeVersion ||
         m == kObjMasterMtypeBranch || m == kObjMasterMtypeBrtype;
}

// Kinds whose master is the cached one.
bool cached_master_kind(vob_mtype_t m) {
  return m == 1 || m == 2 || m == 5 || m == 7 || m == 10 || (m >= 13 && m <= 16) || m == 18 ||
         m == 20 || m == kObjMasterMtypeReplica || (m >= 27 && m <= 44);
}

tbs_status_t local_replica(vobinfo_t *v, tbs_dbid_t *replica) {
  return map_get_wk_obj(v, kObjMasterWkLocalReplica, replica);
}

// The branch rule inside the caller's transaction.
tbs_status_t branch_master(vobinfo_t *v, tbs_dbid_t branch, int no_default, tbs_dbid_t *master) {
  // A branch whose own master is 0 follows its type. With branch master 0 and type master 7 the
  // result is 7, or 0 when no_default is set, which lets a caller tell a default from an explicit
  // master.
  tbs_status_t st = map_get_master(v, branch, master);
  if (st != 0 || *master != 0 || no_default) return st;
  tbs_dbid_t type = 0;
  st = map_obj_get_type(v, branch, &type);
  return st != 0 ? st : map_get_master(v, type, master);
}

// Chooses the rule by meta-type: cached kinds answer for themselves, a branch may fall back on its
// type, and a version asks its checkout before its branch. The remaining kinds answer with the
// local replica.
tbs_status_t obj_master_master_of(vobinfo_t *v, tbs_dbid_t obj, int no_default,
                                  tbs_dbid_t *master) {
  vob_mtype_t m = 0;
  tbs_status_t st = vob::objr::mtype_of(v, obj, &m);
  if (st != 0) return st;
  if (cached_master_kind(m)) return map_get_master(v, obj, master);
  if (m == kObjMasterMtypeBranch) return branch_master(v, obj, no_default, master);
  if (!obj_master_is_version(m)) return local_replica(v, master);
  vob_ckout_info_t ckout;
  memset(&ckout, 0, sizeof ckout);
  // TBS_ST_NOT_FOUND is an answer, not a failure: the version has no checkout record and takes the
  // master of its branch.
  st = ver_get_ckout_info(v, obj, &ckout);
  int flag = no_default;
  if (st == 0) {
    // A checkout with its own master overrides the branch. One whose master is 0 gives 0 under
    // no_default and otherwise goes on to the branch, and from there to the branch's type if need
    // be.
    if (ckout.master_replica_dbid != 0) {
      *master = ckout.master_replica_dbid;
      return 0;
    }
    if (no_default) {
      *master = 0;
      return 0;
    }
    flag = 0;
  } else if (st != TBS_ST_NOT_FOUND) {
    return st;
  }
  tbs_dbid_t branch = 0;
  st = ver_get_branch(v, obj, &branch);
  return st != 0 ? st : branch_master(v, branch, flag, master);
}

// Appends an entry with `bits`, growing the room to twice itself or to count + 1.
tbs_status_t obj_master_append(obj_chmaster_blockers_t *list, tbs_dbid_t dbid, uint32_t bits) {
  // A full list of 50 grows to 100; a list with room 0 gets room for 1, where doubling alone would
  // leave it at 0. The totals count bits, not entries: one entry with the checkout and lock bits
  // raises both ckout_count and lock_count.
  if (list->count >= list->room) {
    uint32_t room = list->room * 2;
    if (room < list->count + 1) room = list->count + 1;
    auto *grown = static_cast<ObjMasterEntry *>(calloc(room, sizeof(ObjMasterEntry)));
    // The list is untouched at this point, so on failure its entries stay valid and the caller can
    // still free them.
    if (grown == nullptr) return TBS_ST_ENOMEM;
    if (list->count > 0) memcpy(grown, list->entries, list->count * sizeof *grown);
    free(list->entries);
    list->entries = grown;
    list->room = room;
  }
  list->entries[list->count++] = {dbid, bits};
  if (bits & OBJ_BLOCKER_CKOUT) ++list->ckout_count;
  if (bits & OBJ_BLOCKER_LOCK) ++list->lock_count;
  if (bits & OBJ_BLOCKER_DENIED) ++list->denied_count;
  return 0;
}

// Closes a walk's cursor that is still open, keeping the walk's own status.
tbs_status_t obj_master_close_cursor(vobinfo_t *v, ob_cursor_t **cursor, tbs_status_t st) {
  // The walks end when the cursor comes back null, so one still set here belongs to a walk that
  // broke off.
  if (*cursor == nullptr) return st;
  const tbs_status_t closed = ob_cursor_close(v, cursor);
  return st != 0 ? st : closed;
}

// Turns TBS_ST_LOCKS_PREVENT into *is true with a return of 0, so a lock is a finding the walk can
// record and only a failed check stops it.
tbs_status_t locked(vobinfo_t *v, tbs_dbid_t obj, const credutl_sid_credentials_t *cred,
                    bool *is) {
  const tbs_status_t st = acc_check_locks_on_obj_genl(v, obj, 0, kObjMasterOpChmaster, cred, 1);
  *is = st == TBS_ST_LOCKS_PREVENT;
  return *is ? 0 : st;
}

void put_state(vob_obj_rfm_blockers_t *b, int index, bool blocks) {
  b->value[index] = blocks ? OBJ_RFM_BLOCKS : OBJ_RFM_CLEAR;
}

}  // namespace

extern "C" {

tbs_status_t obj_get_master(vobh_t v, tbs_dbid_t obj, int no_default, tbs_dbid_t *replica) {
  // The result is gathered in a local and stored only on success, so *replica keeps the caller's
  // value when the call fails.
  tbs_dbid_t master = 0;
  const tbs_status_t st =
      with_read(v, "obj_get_master", obj != 0 && replica != nullptr, [&](Read &r) {
        return r.check(obj_master_master_of(v, obj, no_default, &master), __LINE__);
      });
  if (st == 0) *replica = master;
  return st;
}

// Applies the branch rule without looking at the meta-type, so the caller must know that the
// object is a branch; obj_get_master serves an object of unknown kind.
tbs_status_t obj_get_branch_master(vobh_t v, tbs_dbid_t branch, int no_default,
                                   tbs_dbid_t *replica) {
  tbs_dbid_t master = 0;
  const tbs_status_t st = with_read(
      v, "obj_get_branch_master", branch != 0 && replica != nullptr, [&](Read &r) {
        return r.check(branch_master(v, branch, no_default, &master), __LINE__);
      });
  if (st == 0) *replica = master;
  return st;
}

tbs_status_t obj_has_local_mastership(vobh_t v, tbs_dbid_t obj, int *local) {
  if (local != nullptr) *local = 0;
  return with_read(v, "obj_has_local_mastership", v != nullptr && obj != 0 && local != nullptr,
                   [&](Read &r) {
    tbs_dbid_t master = 0, here = 0;
    tbs_status_t st = map_get_master(v, obj, &master);
    if (st == 0) st = local_replica(v, &here);
    if (st == 0) *local = master == here ? 1 : 0;
    return r.check(st, __LINE__);
  });
}

// Asks up to three places in turn: the local replica, the type of a branch, and the object.
// Without `report` the first denial ends the search with a->denied 1. With `report` the search
// goes on and each place writes its state; a->denied is overwritten at each step, so a reporting
// caller reads a->blockers.
tbs_status_t obj_reqmaster_is_denied_genl(vobh_t v, obj_reqmaster_denied_args_t *a) {
  static constexpr const char kName[] = "obj_reqmaster_is_denied_genl";
  const bool args = v != nullptr && a != nullptr && (!a->report || a->blockers != nullptr);
  return with_read(v, kName, args, [&](Read &r) {
    a->denied = 0;
    const bool report = a->report != 0;
    int32_t level = 0;
    tbs_status_t st = r.check(map_get_feature_level(v, &level), __LINE__);
    if (st != 0) return st;
    if (level < kReqmasterLevel) return r.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, __LINE__);
    vob_mtype_t m = 0;
    if ((st = r.check(vob::objr::mtype_of(v, a->obj, &m), __LINE__)) != 0) return st;
    if (!reqmaster_kind(m)) return r.failed(vob::objr::invalid(kObj, kName, __LINE__), __LINE__);
    // Requests must be enabled at the local replica.
    tbs_dbid_t here = 0;
    uint32_t flags = 0;
    if ((st = r.check(local_replica(v, &here), __LINE__)) != 0) return st;
    if ((st = r.check(map_obj_get_flags(v, here, &flags), __LINE__)) != 0) return st;
    // This flag enables requests, so its absence denies them. The flags of the type and the object
    // below work the other way round and deny when set.
    a->denied = (flags & OBJ_FLAG_REQMASTER_ENABLED) == 0 ? 1 : 0;
    if (report) put_state(a->blockers, OBJ_RFM_REPLICA_REQUESTS, a->denied != 0);
    if (a->denied && !report) return r.finish(__LINE__);
    if (m == kObjMasterMtypeBranch) {
      // A local copy of a global type answers by its global definition.
      tbs_dbid_t type = 0;
      int32_t globalness = 0;
      if ((st = r.check(map_obj_get_type(v, a->obj, &type), __LINE__)) != 0) return st;
      if ((st = r.check(type_get_globalness(v, type, &globalness), __LINE__)) != 0) return st;
      vobinfo_t *tv = v;
      if (globalness == 2) {
        tbs_dbid_t gtype = 0;
        vobh_t gv = nullptr;
        if ((st = r.check(type_find_gtype(v, type, &gv, &gtype), __LINE__)) != 0) return st;
        // The handle and the dbid change together: `gtype` was found through `gv`, and its flags
        // must be read through the same handle.
        tv = gv;
        type = gtype;
      }
      uint32_t tflags = 0;
      if ((st = r.check(map_obj_get_flags(tv, type, &tflags), __LINE__)) != 0) return st;
      a->denied = (tflags & OBJ_FLAG_REQMASTER_TYPE_DENIED) != 0 ? 1 : 0;
      if (report) put_state(a->blockers, OBJ_RFM_TYPE_REQUESTS, a->denied != 0);
      if (a->denied && !report) return r.finish(__LINE__);
    }
    // A branch type is judged by its own OBJ_FLAG_REQMASTER_DENIED here;
    // OBJ_FLAG_REQMASTER_TYPE_DENIED on a type counts only when one of its branches is asked
    // about.
    uint32_t oflags = 0;
    if ((st = r.check(map_obj_get_flags(v, a->obj, &oflags), __LINE__)) != 0) return st;
    a->denied = (oflags & OBJ_FLAG_REQMASTER_DENIED) != 0 ? 1 : 0;
    if (report) put_state(a->blockers, OBJ_RFM_OBJECT_REQUESTS, a->denied != 0);
    return r.finish(__LINE__);
  });
}

tbs_status_t obj_reqmaster_is_denied(vobh_t v, tbs_dbid_t obj, int *denied) {
  obj_reqmaster_denied_args_t a{obj, 0, 0, nullptr};
  if (denied == nullptr)
    return vob::check_handle(v, kObjMasterModule, __LINE__)
               ? vob::objr::invalid(kObj, "obj_reqmaster_is_denied", __LINE__)
               : TBS_ST_ERROR;
  const tbs_status_t st = obj_reqmaster_is_denied_genl(v, &a);
  if (st == 0) *denied = a.denied;
  return st;
}

// Answers 1 when a checkout on the branch has no master of its own (master_replica_dbid 0), since
// such a checkout takes its master from the branch and is tied to the branch's mastership.
tbs_status_t obj_branch_has_blocking_ckouts(vobh_t v, tbs_dbid_t branch, int *blocks) {
  static constexpr const char kName[] = "obj_branch_has_blocking_ckouts";
  if (blocks != nullptr) *blocks = 0;
  return with_read(v, kName, blocks != nullptr, [&](Read &r) {
    // These argument checks run only while the facility is traced at level 1; at other times the
    // caller must see to it that a branch is passed.
    if (imsg_trace_wanted(kObjSubsystem, 1)) {
      if (branch == 0)
        return r.failed(vob::objr::invalid(kObj, kName, __LINE__, TBS_ST_ERROR), __LINE__);
      vob_mtype_t m = 0;
      const tbs_status_t st = r.check(vob::objr::mtype_of(v, branch, &m), __LINE__);
      if (st != 0) return st;
      if (m != kObjMasterMtypeBranch)
        return r.failed(vob::objr::not_supported(kObj, kName, m, __LINE__), __LINE__);
    }
    tbs_dbid_t element = 0;
    tbs_status_t st = r.check(branch_get_elem(v, branch, &element), __LINE__);
    if (st != 0) return st;
    ob_cursor_t *cursor = nullptr;
    vob_ckout_info_t ckouts[kObjMasterBatch];
    do {
      int32_t count = 0;
      st = elem_next_ckouts(v, element, &cursor, kObjMasterBatch, ckouts, &count);
      if (st != 0 || cursor == nullptr) break;
      // The cursor walks the checkouts of the whole element, so those on its other branches are
      // filtered out here.
      for (int32_t i = 0; i < count; ++i)
        if (ckouts[i].branch_dbid == branch && ckouts[i].master_replica_dbid == 0) *blocks = 1;
    } while (cursor != nullptr);
    return r.check(obj_master_close_cursor(v, &cursor, st), __LINE__);
  });
}

// The caller owns `list` and frees its entries with obj_brtype_free_chmaster_blockers, also after
// a failure, since they may have been allocated before it. The list must start zeroed or hold a
// valid earlier result: new entries are added behind list->count, which is not reset here.
tbs_status_t obj_brtype_has_chmaster_blockers(vobh_t v, tbs_dbid_t brtype, int request,
                                              obj_chmaster_blockers_t *list) {
  static constexpr const char kName[] = "obj_brtype_has_chmaster_blockers";
  vob::trace_called(kObjSubsystem, kName);
  if (!vob::check_handle(v, kObjMasterModule, __LINE__)) return TBS_ST_ERROR;
  if (list == nullptr) return vob::objr::invalid(kObj, kName, __LINE__);
  if (list->entries == nullptr) {
    list->entries =
        static_cast<ObjMasterEntry *>(calloc(kObjMasterFirstRoom, sizeof(ObjMasterEntry)));
    if (list->entries == nullptr) return TBS_ST_ENOMEM;
    list->room = kObjMasterFirstRoom;
    if (imsg_trace_wanted(kObjSubsystem, 5))
      imsg_print_shared(IMSG_KIND_TRACE, kObjSubsystem, "    Created objs_p at 0x%08lX.\n", -1,
                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(list->entries)));
  }
  Read r(v, kName);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st != 0) return st;
  if (imsg_trace_wanted(kObjSubsystem, 1)) {
    if (brtype == 0)
      return r.failed(vob::objr::invalid(kObj, kName, __LINE__, TBS_ST_ERROR), __LINE__);
    vob_mtype_t m = 0;
    if ((st = r.check(vob::objr::mtype_of(v, brtype, &m), __LINE__)) != 0) return st;
    if (m != kObjMasterMtypeBrtype)
      return r.failed(vob::objr::not_supported(kObj, kName, m, __LINE__), __LINE__);
  }
  credutl_sid_credentials_t cred;
  memset(&cred, 0, sizeof cred);
  if (credutl_get_sid_credentials(&cred) != 0) return r.failed(TBS_ST_ERROR, __LINE__);
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t branches[kObjMasterBatch];
  while (st == 0) {
    int32_t count = 0;
    st = brtype_next_objs(v, brtype, 0, &cursor, kObjMasterBatch, branches, &count);
    if (st != 0 || cursor == nullptr) break;
    for (int32_t i = 0; i < count && st == 0; ++i) {
      tbs_dbid_t master = 0;
      // With no_default 1 a non-zero master is an explicit one; such a branch does not follow the
      // type, so it cannot block the type's transfer and is skipped. An error also takes the
      // `continue`, and the loop condition on `st` then ends the walk.
      if ((st = obj_get_master(v, branches[i], 1, &master)) != 0 || master != 0) continue;
      uint32_t bits = 0;
      int blocks = 0;
      bool is_locked = false;
      if ((st = obj_branch_has_blocking_ckouts(v, branches[i], &blocks)) != 0) break;
      if (blocks) bits |= OBJ_BLOCKER_CKOUT;
      if ((st = locked(v, branches[i], &cred, &is_locked)) != 0) break;
      if (is_locked) bits |= OBJ_BLOCKER_LOCK;
      // A denial matters only when mastership is requested; otherwise checkouts and locks alone
      // are collected.
      if (request) {
        uint32_t flags = 0;
        if ((st = map_obj_get_flags(v, branches[i], &flags)) != 0) break;
        if (flags & OBJ_FLAG_REQMASTER_DENIED) bits |= OBJ_BLOCKER_DENIED;
      }
      if (bits != 0) st = obj_master_append(list, branches[i], bits);
    }
  }
  // The type joins the list under its own dbid, behind its branches, and with the lock bit alone;
  // its own denial flag is read by obj_reqmaster_is_denied_genl.
  if (st == 0 && request) {
    bool is_locked = false;
    st = locked(v, brtype, &cred, &is_locked);
    if (st == 0 && is_locked) st = obj_master_append(list, brtype, OBJ_BLOCKER_LOCK);
  }
  st = obj_master_close_cursor(v, &cursor, st);
  return st != 0 ? r.failed(st, __LINE__) : r.finish(__LINE__);
}

// Releases the entries only; the struct stays the caller's. A list to be filled anew is cleared
// whole first, as obj_chk_req_master_genl does with memset.
void obj_brtype_free_chmaster_blockers(vobh_t, obj_chmaster_blockers_t *list) {
  if (list == nullptr) return;
  free(list->entries);
  list->entries = nullptr;
  list->room = 0;
}

// Prints its warnings with or without `report`, which only adds the results to `blockers`. A
// branch with both a checkout and a lock yields two warnings.
tbs_status_t obj_brtype_report_req_master_blockers(vobh_t v, const obj_chmaster_blockers_t *list,
                                                   int report,
                                                   vob_obj_rfm_blockers_t *blockers) {
  static constexpr const char kName[] = "obj_brtype_report_req_master_blockers";
  const bool args = list != nullptr && (!report || blockers != nullptr);
  return with_read(v, kName, args, [&](Read &r) {
    const imsg_msg_table_t *table = _obj_vob_msg_table_adr();
    for (uint32_t i = 0; i < list->count; ++i) {
      const obj_chmaster_blocker_t &e = list->entries[i];
      tbs_oid_t oid = TBS_OID_NULL;
      vob_mtype_t m = 0;
      tbs_status_t st = map_obj_get_oid(v, e.dbid, &oid);
      if (st == 0) st = vob::objr::mtype_of(v, e.dbid, &m);
      if (st != 0) return r.check(st, __LINE__);
      if (m != kObjMasterMtypeBranch && m != kObjMasterMtypeBrtype) continue;
      char text[64];
      tbs_oid_to_str(&oid, text);
      if (m == kObjMasterMtypeBranch && (e.bits & OBJ_BLOCKER_CKOUT))
        imsg_print(IMSG_KIND_WARNING, table, kObjWarnCkout, text);
      if (e.bits & OBJ_BLOCKER_LOCK) {
        imsg_print(IMSG_KIND_WARNING, table,
                   m == kObjMasterMtypeBranch ? kObjWarnBranchLocked : kObjWarnTypeLocked, text);
        // New oids go behind those already in the array, so blockers->count must be valid on
        // entry. Once VOB_RFM_BLOCKERS_MAX is reached further oids are left out of the array,
        // while their warnings are still printed.
        if (report && blockers->count < VOB_RFM_BLOCKERS_MAX)
          blockers->blockers[blockers->count++] = oid;
      }
      if (e.bits & OBJ_BLOCKER_DENIED) {
        imsg_print(IMSG_KIND_WARNING, table, kObjWarnDenied, text);
        // A denial by a single branch is recorded in the slot for the type's requests.
        if (report) blockers->value[OBJ_RFM_TYPE_REQUESTS] = OBJ_RFM_BLOCKS;
      }
    }
    return 0;
  });
}

// Runs in two modes. Without `report` the first obstacle becomes the returned status: the access
// check first, then denial, then locks under a branch type, then checkouts. With `report` the
// findings are written into `b` and the examination goes on where it can, so a return of 0 does
// not mean that nothing blocks; the caller reads the states.
tbs_status_t obj_chk_req_master_genl(vobh_t v, tbs_dbid_t obj, tbs_dbid_t replica, int report,
                                     vob_obj_rfm_blockers_t *b) {
  static constexpr const char kName[] = "obj_chk_req_master_genl";
  return with_read(v, kName, v != nullptr, [&](Read &r) -> tbs_status_t {
    if (report) {
      if (b == nullptr) return r.failed(vob::objr::invalid(kObj, kName, __LINE__), __LINE__);
      memset(b, 0, sizeof *b);
      // Marks each state as not examined, so that after an early return the reader can tell a
      // check that did not run from one that found nothing.
      for (int32_t &state : b->value) state = OBJ_RFM_NOT_EXAMINED;
    }
    tbs_status_t st = 0;
    vob_mtype_t m = 0;
    if (imsg_trace_wanted(kObjSubsystem, 1)) {
      vob_mtype_t rm = 0;
      if (replica == 0 || obj == 0)
        return r.failed(vob::objr::invalid(kObj, kName, __LINE__, TBS_ST_ERROR), __LINE__);
      if ((st = r.check(vob::objr::mtype_of(v, replica, &rm), __LINE__)) != 0) return st;
      if (rm != kObjMasterMtypeReplica)
        return r.failed(vob::objr::not_supported(kObj, kName, rm, __LINE__), __LINE__);
      if ((st = r.check(vob::objr::mtype_of(v, obj, &m), __LINE__)) != 0) return st;
      if (!reqmaster_kind(m))
        return r.failed(vob::objr::not_supported(kObj, kName, m, __LINE__), __LINE__);
    }
    int32_t level = 0;
    if ((st = r.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
    if (level < kReqmasterLevel) return r.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, __LINE__);
    if ((st = r.check(vob::objr::mtype_of(v, obj, &m), __LINE__)) != 0) return st;
    if (!reqmaster_kind(m)) return r.failed(vob::objr::invalid(kObj, kName, __LINE__), __LINE__);
    int deleted = 0, removed = 0;
    uint32_t collected = 0;
    st = acc_check_reqmaster(v, obj, replica, report ? 0 : 1, &deleted, &removed,
                             report ? VOB_RFM_BLOCKERS_MAX : 0, report ? b->blockers : nullptr,
                             report ? &collected : nullptr);
    if (!report) {
      if (st != 0) return r.failed(st, __LINE__);
    } else if (st == TBS_ST_NOT_MASTER) {
      // The examination stops here with the later states left at OBJ_RFM_NOT_EXAMINED. The status
      // leaves through finish() instead of failed(), as the result of a completed report.
      b->value[OBJ_RFM_MASTERSHIP] = OBJ_RFM_BLOCKS;
      b->flag = 1;
      return r.finish(__LINE__, TBS_ST_NOT_MASTER);
    } else {
      // Written before `st` is tested, so the report names a deleted or removed replica even when
      // the call failed.
      put_state(b, OBJ_RFM_REPLICA_DELETED, deleted != 0);
      put_state(b, OBJ_RFM_REPLICA_REMOVED, removed != 0);
      if (st != 0) {
        b->flag = 1;
        return r.failed(st, __LINE__);
      }
      b->count = collected;
      b->value[OBJ_RFM_MASTERSHIP] = OBJ_RFM_CLEAR;
      put_state(b, OBJ_RFM_LOCKS, collected != 0);
    }
    // From here on the branch stands for the version. The access check above is made on the
    // version itself, so the swap comes after it.
    if (obj_master_is_version(m)) {
      tbs_dbid_t branch = 0;
      if ((st = r.check(ver_get_branch(v, obj, &branch), __LINE__)) != 0) return st;
      obj = branch;
      m = kObjMasterMtypeBranch;
    }
    obj_reqmaster_denied_args_t denied{obj, report, 0, b};
    if ((st = r.check(obj_reqmaster_is_denied_genl(v, &denied), __LINE__)) != 0) return st;
    if (!report && denied.denied) return r.failed(TBS_ST_DENIED, __LINE__);
    bool ckouts_block = false;
    if (m == kObjMasterMtypeBranch) {
      int blocks = 0;
      if ((st = r.check(obj_branch_has_blocking_ckouts(v, obj, &blocks), __LINE__)) != 0)
        return st;
      ckouts_block = blocks != 0;
    } else if (m == kObjMasterMtypeBrtype) {
      obj_chmaster_blockers_t list;
      memset(&list, 0, sizeof list);
      st = obj_brtype_has_chmaster_blockers(v, obj, 1, &list);
      if (st == 0) st = obj_brtype_report_req_master_blockers(v, &list, report, b);
      const uint32_t locks = list.lock_count;
      ckouts_block = list.ckout_count != 0;
      // Freed before `st` is tested, so that the failure return does not leak the entries; the two
      // totals needed later were copied out first.
      obj_brtype_free_chmaster_blockers(v, &list);
      if (st != 0) return r.failed(st, __LINE__);
      // Locks come ahead of checkouts: with one lock and two checkouts the caller gets
      // TBS_ST_LOCKS_PREVENT.
      if (!report && locks != 0) return r.failed(TBS_ST_LOCKS_PREVENT, __LINE__);
      if (report) put_state(b, OBJ_RFM_LOCKS, locks != 0);
    }
    if (report) {
      put_state(b, OBJ_RFM_CHECKOUTS, ckouts_block);
      b->flag = 1;
      return r.finish(__LINE__);
    }
    return ckouts_block ? r.failed(TBS_ST_CHECKOUTS_PREVENT, __LINE__) : r.finish(__LINE__);
  });
}

// The null `b` is allowed because it is written only with `report`; the answer is the status
// alone.
tbs_status_t obj_chk_req_master(vobh_t v, tbs_dbid_t obj, tbs_dbid_t replica) {
  return obj_chk_req_master_genl(v, obj, replica, 0, nullptr);
}

}  // extern "C"
