// Mastership writes: the change of master of an object (and its replay), a granted request
// for mastership from another replica, the request switches of replicas, branches and branch
// types, the mod-master flag, the checkout flags a change of a branch's master clears, and the
// reprotection of an element after its replica changed owner.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "ks/credutl.h"
#include "obj_logw_priv.h"
#include "obj_master_w_priv.h"
#include "vob/access/acc.h"
#include "vob/access/brtype.h"
#include "vob/access/type.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/object/obj_msgs.h"
#include "vob/object/obj_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool_prot.h"
#include "vob/session/utl.h"
#include "vob/version/branch_msgs.h"
#include "vob/version/branch_w.h"
#include "vob/version/elem_info.h"
#include "vob/version/ver.h"

namespace {

using vob::logw::Frame;

constexpr const char kObjMasterWFacility[] = "vob/obj";
constexpr const char kObjMasterWModule[] = "obj_master_w";

// Indexes of the object module's table ("vob/obj").
constexpr int kMsgSameMaster = 33;
constexpr int kMsgChangedMaster = 34;
constexpr int kObjMasterWMsgGroupRead = 41;
constexpr int kMsgBranchCkouts = 57;
constexpr int kMsgDbid = 58;
constexpr int kMsgDefaultPatch = 59;
constexpr int kMsgBrtypeCkouts = 71;
constexpr int kMsgReqChanged = 72;
constexpr int kMsgOid = 73;
constexpr int kMsgNonMastered = 74;
constexpr int kMsgMasteredElsewhere = 75;
constexpr int kMsgEnable = 77;
constexpr int kMsgDisable = 78;
constexpr int kMsgAllow = 79;
constexpr int kMsgDeny = 80;
constexpr int kMsgAllowAll = 81;
constexpr int kMsgDenyAll = 82;
constexpr int kMsgBrtypeLocked = 83;
constexpr int kMsgSharedModmaster = 92;
// Indexes of the branch table ("vob/branch").
constexpr int kObjMasterWMsgClearPendingFrom = 27;
constexpr int kObjMasterWMsgClearPending = 28;

// Indexes of the general table ("vob").
constexpr int kObjMasterWVobNotSupported = 0;
constexpr int kObjMasterWVobInTrans = 16;
constexpr int kObjMasterWVobLevelTooLow = 81;

constexpr vob_evkind_t kObjMasterWEvModifyMd = 7;
constexpr vob_op_t kObjMasterWOpChmaster = 49;
constexpr vob_op_t kObjMasterWOpChreplica = 47;
constexpr vob_op_t kObjMasterWOpModtype = 35;
constexpr vob_op_t kObjMasterWOpProtect = 30;
constexpr vob_oplog_op_t kLogChmasterV2 = 55;
constexpr vob_oplog_op_t kLogChmaster = 75;
// set_master passes this table to Frame::replay together with a literal count of 2, so a row added
// here has to be counted there too. The two kinds carry different payload structs, and the replay
// picks the struct by the entry's op.
constexpr vob::logw::Kind kChmasterKinds[] = {{kLogChmaster, 1, "v3 chmaster"},
                                              {kLogChmasterV2, 0, nullptr}};

// Each of these is a single bit of an object's flag word, so they can be joined in one mask, as
// obj_find_ckout_clear_flags does with the last two.
constexpr uint32_t kFlagDenyObj = 0x200000;
constexpr uint32_t kFlagEnable = 0x400000;  // a replica's; a branch type's denial for all
constexpr uint32_t kObjMasterWFlagModMaster = 0x2000000;
constexpr uint32_t kObjMasterWFlagPendingCkout = 0x8000000;
constexpr uint32_t kObjMasterWFlagLocalCkout = 0x10000000;

constexpr vob_mtype_t kObjMasterWMtDirElem = 2;
constexpr vob_mtype_t kObjMasterWMtFileElem = 5;
constexpr vob_mtype_t kObjMasterWMtBranch = 11;
// A snapshot of database ids and containers only.
constexpr uint32_t kObjMasterWContainersOnly = ELEM_INFO_NO_BRANCH_OIDS |
                                               ELEM_INFO_NO_BRANCH_LINKS | ELEM_INFO_NO_VER_OIDS |
                                               ELEM_INFO_NO_VER_NUMS;
constexpr vob_mtype_t kMtBrtype = 14;
constexpr vob_mtype_t kObjMasterWMtReplica = 24;
constexpr vob_master_kind_t kSharedType = 1;
constexpr int32_t kGlobalnessLocalCopy = 2;
// Feature levels of the rules.
constexpr int32_t kObjMasterWLevelV3 = 1;
constexpr int32_t kLevelReqmaster = 2;
constexpr int32_t kObjMasterWLevelCkoutFlags = 6;
// Branches of a branch type handed back to default mastership per batch.
constexpr int32_t kObjMasterWBranchBatch = 32;
// Room for a replica's or type's name.
constexpr size_t kNameRoom = 1024;
// An octal mode bit: 0640 & 040 is nonzero, 0600 & 040 is zero.
constexpr tbs_fmode_t kObjMasterWGroupRead = 040;

// Versions take a path of their own in both kinds of change: set_master puts them through
// version_rules, while obj_req_master_genl replaces the version by its branch before anything is
// written.
bool obj_master_w_is_version(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }

// The kinds whose master may change as they are.
bool chmaster_kind(vob_mtype_t m) {
  // Branches (11) and versions (3, 6, 8) are left out because set_master tests them separately.
  // Branch types pass, since 14 lies within 13 to 16; a kind such as 12 or 17 is in none of the
  // groups and is refused for a fresh change.
  return m == 1 || m == 2 || m == 5 || m == 7 || m == 10 || (m >= 13 && m <= 16) || m == 18 ||
         m == 20 || m == kObjMasterWMtReplica || (m >= 27 && m <= 44);
}

// Prints the refusal and marks the transaction failed in one step, so a caller can return the
// result as it is. `line` is the caller's line, which keeps the report pointing at the rule that
// refused.
tbs_status_t obj_master_w_level_too_low(vob::logw::Trans &t, const char *label, int32_t level,
                                        int line) {
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kObjMasterWVobLevelTooLow, label, int(level));
  return t.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
}

// Only logs: the transaction is not touched, so a caller still has to fail it and return a status
// itself.
void obj_master_w_not_supported(const char *routine, vob_mtype_t mtype, int line) {
  tbs_log_int_error(kObjMasterWFacility, vob::vob_table(), kObjMasterWVobNotSupported,
                    kObjMasterWModule, line, nullptr, routine, utl_mtype_to_str(mtype));
}

// `index` must come from the object module's table, as that is the table used here. Like the
// helper above, it leaves failing the transaction to the caller.
void obj_master_w_int_error(int index, int line) {
  tbs_log_int_error(kObjMasterWFacility, _obj_vob_msg_table_adr(), index, kObjMasterWModule, line,
                    nullptr);
}

// "(dbid: %lu)", what stands for a name that cannot be read.
std::string dbid_text(tbs_dbid_t obj) {
  // For database id 512 the result reads "(dbid: 512)". A 64-bit number has at most 20 digits, so
  // the buffer holds the text with room to spare.
  char text[64];
  (void)imsg_snprintf(text, sizeof text, _obj_vob_msg_table_adr(), kMsgDbid,
                      static_cast<unsigned long>(obj));
  return text;
}

// An object's name, or its dbid text when it cannot be read.
std::string name_or_dbid(vobh_t v, tbs_dbid_t obj) {
  char name[kNameRoom] = "";
  // A failed read is not passed on. The result goes only into messages and event comments, so an
  // unreadable name costs no more than its wording and does not stop a change of master.
  return map_obj_get_name(v, obj, sizeof name, name) == 0 ? std::string(name) : dbid_text(obj);
}

// A replica's name for a request's comment: its name, "(oid: %s)" with its oid, or
// "(dbid: %lu)" when neither can be read.
std::string replica_text(vobh_t v, tbs_dbid_t replica) {
  char name[kNameRoom] = "";
  // The fallbacks run from the most readable to the least: name, then oid, then database id. None
  // of the failures reaches the caller, so a request can still be recorded when a replica's name
  // is unreadable.
  if (map_obj_get_name(v, replica, sizeof name, name) == 0) return name;
  tbs_oid_t oid = TBS_OID_NULL;
  if (map_obj_get_oid(v, replica, &oid) == 0) {
    char oid_text[64];
    char text[128];
    (void)imsg_snprintf(text, sizeof text, _obj_vob_msg_table_adr(), kMsgOid,
                        tbs_oid_to_str(&oid, oid_text));
    return text;
  }
  // This tries the name once more before it settles for the database id text.
  return name_or_dbid(v, replica);
}

// A branch's pathname within its element, "(dbid: %lu)" when it cannot be read.
std::string obj_master_w_branch_text(vobh_t v, tbs_dbid_t branch) {
  char pname[kNameRoom] = "";
  return branch_get_pname(v, branch, sizeof pname, pname) == 0 ? std::string(pname)
                                                                : dbid_text(branch);
}

// The payload of a change of master: kind 75 from feature level 1, else 55.
tbs_status_t chmaster_payload(Frame &f, int32_t level, tbs_dbid_t obj, tbs_dbid_t replica,
                              int set_default, vob_oplog_data_t *p, int line) {
  // Both ids are resolved before `*p` is touched, so a failed lookup leaves the caller's payload
  // as it was.
  tbs_oid_t obj_oid = TBS_OID_NULL, replica_oid = TBS_OID_NULL;
  tbs_status_t st = f.oid_of(obj, &obj_oid, line);
  if (st == 0) st = f.oid_of(replica, &replica_oid, line);
  if (st != 0) return st;
  *p = vob_oplog_data_t{};
  if (level >= kObjMasterWLevelV3) {
    p->op = kLogChmaster;
    p->u.chmaster.obj_oid = obj_oid;
    p->u.chmaster.replica_oid = replica_oid;
    p->u.chmaster.set_default = set_default != 0 ? 1 : 0;
  } else {
    // This form has no field for default mastership. Nothing is lost by that in a fresh change,
    // because set_master refuses `set_default` below feature level 1 and a request for mastership
    // passes 0.
    p->op = kLogChmasterV2;
    p->u.chmaster_v2.obj_oid = obj_oid;
    p->u.chmaster_v2.replica_oid = replica_oid;
  }
  return 0;
}

// The blockers of a branch type's change of master: its default-mastered branches held by a
// checkout (1038) or a lock (1040).
tbs_status_t brtype_blocked(Frame &f, tbs_dbid_t brtype, int line) {
  vobh_t v = f.vobh();
  obj_chmaster_blockers_t list;
  // The list is zeroed before the query because it is freed on every path out of here, the one
  // after a failed query included.
  std::memset(&list, 0, sizeof list);
  tbs_status_t st = obj_brtype_has_chmaster_blockers(v, brtype, 0, &list);
  if (st != 0) {
    obj_brtype_free_chmaster_blockers(v, &list);
    return f.failed(st, line);
  }
  if (list.count == 0) {
    obj_brtype_free_chmaster_blockers(v, &list);
    return 0;
  }
  // The full list of blocking objects is reported only at trace level 1 or more. Without tracing
  // the user gets just the summary messages below, which name the type and not its branches.
  if (imsg_should_trace(kObjMasterWFacility, 1)) {
    std::vector<obj_blocking_obj_t> objs;
    for (uint32_t i = 0; i < list.count; ++i)
      objs.push_back({list.entries[i].dbid, list.entries[i].bits});
    const obj_blocking_objs_t report{list.count, objs.data(), list.ckout_count, list.lock_count};
    (void)obj_report_blocking_objs(&report, v);
  }
  const std::string name = name_or_dbid(v, brtype);
  tbs_status_t refusal = 0;
  // Both reasons are printed when both apply, but one status can be returned and checkouts come
  // first. With 2 checkouts and 1 lock, two messages appear and the result is
  // TBS_ST_CHECKOUTS_PREVENT; with the lock alone it is TBS_ST_LOCKS_PREVENT.
  if (list.ckout_count != 0) {
    imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kMsgBrtypeCkouts, name.c_str());
    refusal = TBS_ST_CHECKOUTS_PREVENT;
  }
  if (list.lock_count != 0) {
    imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kMsgBrtypeLocked, name.c_str());
    if (refusal == 0) refusal = TBS_ST_LOCKS_PREVENT;
  }
  // The counts are read before this point; after the free only `refusal` is still needed.
  obj_brtype_free_chmaster_blockers(v, &list);
  return refusal != 0 ? f.failed(refusal, line) : 0;
}

// Hands every branch of the type whose stored master is `replica` back to default mastership,
// each as a change of master of its own.
tbs_status_t brtype_to_default(Frame &f, tbs_dbid_t brtype, tbs_dbid_t replica,
                               const vob_event_info_t *event, int override_checks, int line) {
  // The branches are walked in batches of 32 through a cursor that each call takes over from the
  // one before. Any failure, from the walk or from a branch's change, stops the work and goes up
  // to set_master, which then returns without ending its own transaction.
  vobh_t v = f.vobh();
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t batch[kObjMasterWBranchBatch];
  tbs_status_t st = 0;
  for (;;) {
    int32_t count = 0;
    st = brtype_next_objs(v, brtype, 0, &cursor, kObjMasterWBranchBatch, batch, &count);
    if (st != 0 || cursor == nullptr) break;
    for (int32_t i = 0; i < count && st == 0; ++i) {
      db_dbid_t stored = 0;
      // Reads the master as stored, not as it works out. A branch on default mastership stores 0,
      // so it does not match `replica` and is passed over. With `replica` 7 and branches storing
      // 7, 0 and 9, only the first is changed.
      st = f.check_db(db_obj_get_master(f.dbh(), uint32_t(batch[i]), &stored), line);
      if (st != 0) break;
      if (stored == replica)
        st = obj_set_master(v, batch[i], replica, event, override_checks, 1, nullptr);
    }
    if (st != 0) break;
  }
  // An early exit can leave the cursor open. Its close status counts only if nothing failed
  // before, so the first error is the one reported.
  if (cursor != nullptr) {
    const tbs_status_t closed = ob_cursor_close(v, &cursor);
    if (st == 0) st = closed;
  }
  return f.check(st, line);
}

// The version rules of a change of master: feature level 2, a checkout with a master, and,
// without the override, that master is this replica.
tbs_status_t version_rules(Frame &f, tbs_dbid_t version, int32_t level, tbs_dbid_t local,
                           int override_checks, int line) {
  // set_master calls this for fresh changes only; a replayed entry for a version does not pass
  // through these rules.
  if (level < kLevelReqmaster)
    return obj_master_w_level_too_low(f, "change master non-mastered checked out version",
                                      kLevelReqmaster, line);
  vob_ckout_info_t ckout;
  std::memset(&ckout, 0, sizeof ckout);
  tbs_status_t st = f.check(ver_get_ckout_info(f.vobh(), version, &ckout), line);
  if (st != 0) return st;
  // A checkout that stores no master has nothing to change, so it is refused even when the caller
  // overrides the checks. The override lifts only the test below, that the master is this replica.
  if (ckout.master_replica_dbid == 0) {
    obj_master_w_int_error(kMsgNonMastered, line);
    return f.failed(TBS_ST_ERROR, line);
  }
  if (override_checks == 0 && ckout.master_replica_dbid != local) {
    imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kMsgMasteredElsewhere);
    obj_master_w_int_error(kMsgNonMastered, line);
    return f.failed(TBS_ST_ERROR, line);
  }
  return 0;
}

// Clears the pending flags of `obj` (a branch, or a checked-out version of `branch`), printing
// which branch they stay on when that fails.
tbs_status_t obj_master_w_clear_pending(vob::logw::Trans &t, tbs_dbid_t obj, tbs_dbid_t branch,
                                        int line) {
  // A failure here also fails the caller's transaction. `branch` serves only the message: when it
  // is 0, or its pathname cannot be read, the text without a pathname is printed and the status is
  // the same.
  const tbs_status_t st = branch_clear_pending_co_flag(t.vobh(), obj);
  if (st == 0) return 0;
  char pname[kNameRoom] = "";
  if (branch != 0 && branch_get_pname(t.vobh(), branch, sizeof pname, pname) == 0)
    imsg_print(IMSG_KIND_ERROR, _branch_vob_msg_table_adr(), kObjMasterWMsgClearPendingFrom, pname);
  else
    imsg_print(IMSG_KIND_ERROR, _branch_vob_msg_table_adr(), kObjMasterWMsgClearPending);
  return t.failed(st, line);
}

// The common path of the four obj_set_master entries. Without `entry` it makes a fresh change from
// the arguments; with one it replays a logged change, and the entry decides the object, replica,
// default switch and event. The rules are tested first, then the master is written, the event
// added, the log entry appended and the master cache cleared, all before the transaction ends. A
// new rule belongs ahead of the first write.
tbs_status_t set_master(vobh_t v, tbs_dbid_t obj, tbs_dbid_t replica,
                        const vob_event_info_t *event, int override_checks, int set_default,
                        const vob_oplog_ent_t *entry, int log, int access_flag) {
  static constexpr const char kName[] = "obj_set_master_loggable_int";
  vob::trace_called(kObjMasterWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObjMasterWModule)) return TBS_ST_ERROR;
  Frame f(v, kObjMasterWFacility, kName, kObjMasterWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_dbid_t local = 0;
  if (entry != nullptr) {
    if ((st = f.replay(entry, kChmasterKinds, 2, __LINE__)) != 0) return st;
    const vob_oplog_data_t &p = f.payload();
    // The op decides which payload struct may be read. The older kind carries only the two oids,
    // so `set_default` becomes 0 for it further down.
    const bool v3 = entry->op == kLogChmaster;
    st = f.dbid_of(v3 ? p.u.chmaster.obj_oid : p.u.chmaster_v2.obj_oid, &obj, __LINE__);
    if (st == 0)
      st = f.dbid_of(v3 ? p.u.chmaster.replica_oid : p.u.chmaster_v2.replica_oid, &replica,
                     __LINE__);
    if (st != 0) return st;
    set_default = v3 && p.u.chmaster.set_default ? 1 : 0;
    // Whatever the caller passed is dropped in a replay. The blocker tests below skip replays by
    // themselves, so this does not bring them back.
    override_checks = 0;
    event = f.event();
  }
  if ((st = f.local_replica(&local, __LINE__)) != 0) return st;
  int32_t level = 0;
  if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
  // These two rules bind fresh calls only. A replayed entry may name any replica, as it tells of a
  // change made elsewhere.
  if (entry == nullptr && set_default != 0) {
    if (level < kObjMasterWLevelV3)
      return obj_master_w_level_too_low(f, "v3 chmaster", kObjMasterWLevelV3, __LINE__);
    // Default mastership is handed back by the local replica only; another replica would
    // take every explicitly mastered branch of a type with it.
    if (replica != local)
      return f.failed(vob::logw::invalid(kName, kObjMasterWModule, __LINE__), __LINE__);
  }
  // The kind of `replica` is verified only at trace level 1 or more. It is therefore a
  // precondition that callers pass the database id of a replica, not something they can count on
  // being told.
  if (imsg_should_trace(kObjMasterWFacility, 1)) {
    if (replica == 0)
      return f.failed(vob::logw::invalid(kName, kObjMasterWModule, __LINE__, TBS_ST_ERROR),
                      __LINE__);
    vob_mtype_t rm = 0;
    if ((st = f.check(map_obj_get_mtype(v, replica, &rm), __LINE__)) != 0) return st;
    if (rm != kObjMasterWMtReplica) {
      obj_master_w_not_supported(kName, rm, __LINE__);
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  vob_mtype_t m = 0;
  if ((st = f.check(map_obj_get_mtype(v, obj, &m), __LINE__)) != 0) return st;
  // A branch needs feature level 1 in a replay too, since this test stands before the fresh and
  // replayed cases part.
  if (m == kObjMasterWMtBranch && level < kObjMasterWLevelV3)
    return obj_master_w_level_too_low(f, "v3 chmaster", kObjMasterWLevelV3, __LINE__);
  const bool replaying = f.replaying();
  // A replayed entry is not held to the kind rules. In a fresh change a version must meet
  // version_rules, and any other kind outside the list is refused.
  if (!replaying && !chmaster_kind(m) && m != kObjMasterWMtBranch) {
    if (!obj_master_w_is_version(m)) {
      obj_master_w_not_supported(kName, m, __LINE__);
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
    if ((st = version_rules(f, obj, level, local, override_checks, __LINE__)) != 0) return st;
  }
  // The removed-replica test and the access check apply to fresh changes and replays alike, and
  // both come before the first write.
  if ((st = f.check(replica_ensure_not_removed(v, replica), __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_chmaster_int(v, obj, replica, access_flag), __LINE__)) != 0)
    return st;
  db_dbid_t stored = 0;
  if ((st = f.check_db(db_obj_get_master(f.dbh(), uint32_t(obj), &stored), __LINE__)) != 0)
    return st;
  // A handing back to default never counts as the same master, even when `replica` is the one
  // stored. A fresh change to the same master is an error. A replay that finds it in place skips
  // the write but still adds its event, goes on to the log and clears the cache.
  const bool same = stored == replica && set_default == 0;
  if (same && !replaying) {
    imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kMsgSameMaster);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  const bool type_to_default = m == kMtBrtype && set_default != 0;
  if (!same) {
    // Branches on default mastership follow their type, so giving the type a new master would move
    // them as well: that is why the type's branches are searched for checkouts and locks. A single
    // branch is tested for its own checkouts only. The override and a replay skip both tests.
    if (!replaying && override_checks == 0) {
      if (m == kMtBrtype && set_default == 0) {
        if ((st = brtype_blocked(f, obj, __LINE__)) != 0) return st;
      } else if (m == kObjMasterWMtBranch) {
        int blocks = 0;
        if ((st = f.check(obj_branch_has_blocking_ckouts(v, obj, &blocks), __LINE__)) != 0)
          return st;
        if (blocks != 0) {
          imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kMsgBranchCkouts,
                     obj_master_w_branch_text(v, obj).c_str());
          return f.failed(TBS_ST_CHECKOUTS_PREVENT, __LINE__);
        }
      }
    }
    // For a type handed back to default only its branches are written; the master stored on the
    // type itself stays as it is.
    if (type_to_default) {
      if ((st = brtype_to_default(f, obj, replica, event, override_checks, __LINE__)) != 0)
        return st;
    } else {
      // Default mastership is stored as 0, and only on a branch. Any other kind that gets here
      // stores `replica`, with or without `set_default`. A branch handed back by replica 7 thus
      // stores 0, while a branch given to replica 7 stores 7.
      const tbs_dbid_t master = m == kObjMasterWMtBranch && set_default != 0 ? 0 : replica;
      st = f.check_db(db_obj_set_master(f.dbh(), uint32_t(obj), uint32_t(master)), __LINE__);
      if (st != 0) return st;
    }
    // When a replay brings a branch to this replica, the marks left on the branch and on its
    // checkout by the time under another master are taken off. This needs feature level 6 and is
    // not done when the master was already in place.
    if (level >= kObjMasterWLevelCkoutFlags && replaying && replica == local &&
        m == kObjMasterWMtBranch) {
      if ((st = f.check(obj_find_ckout_clear_flags(v, obj), __LINE__)) != 0) return st;
    }
  }
  // Room for two full names and 64 bytes for the words around them.
  char comment[2 * kNameRoom + 64] = "";
  // A replay passes an empty comment along with the entry's event. In a fresh change from default
  // to a replica named "east", the two texts put in are "default" and "east".
  if (!replaying) {
    const std::string old_name = stored == 0 ? "default" : name_or_dbid(v, stored);
    const std::string new_name = set_default != 0 ? "default" : name_or_dbid(v, replica);
    (void)imsg_snprintf(comment, sizeof comment, _obj_vob_msg_table_adr(), kMsgChangedMaster,
                        old_name.c_str(), new_name.c_str());
  }
  // The event comes before the log entry because the append below needs its id.
  tbs_dbid_t ev = 0;
  st = f.check(obj_add_event_com(v, obj, kObjMasterWEvModifyMd, kObjMasterWOpChmaster, replica,
                                 event, comment, 2, &ev),
               __LINE__);
  if (st != 0) return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  // Nothing is logged in a VOB without replicas or when the caller passed `log` as 0. A fresh
  // handing back of a type is left out as well: an entry for the type on top of those of its
  // branches would record the same change twice.
  if (replicated != 0 && log != 0 && !(type_to_default && !replaying)) {
    // The branches' own changes were logged one by one; a type's entry received from an
    // older client still goes into the log as it came.
    if (type_to_default)
      imsg_print(IMSG_KIND_WARNING, _obj_vob_msg_table_adr(), kMsgDefaultPatch,
                 name_or_dbid(v, obj).c_str());
    // The payload is filled for a fresh change only; a replay hands the zeroed one to the append.
    vob_oplog_data_t payload{};
    if (!replaying &&
        (st = chmaster_payload(f, level, obj, replica, set_default, &payload, __LINE__)) != 0)
      return st;
    if ((st = f.append(&payload, ev, __LINE__)) != 0) return st;
  }
  // Masters cached before the write may now be out of date, so the cache is cleared on each
  // successful change, even on a replay that wrote no master.
  if ((st = f.check(map_master_cache_action(v, VOB_CACHE_CLEAR), __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Whether a filled report refuses the request: marked complete, with the mastership or one of
// the seven conditions blocking.
bool report_refuses(const vob_obj_rfm_blockers_t &b) {
  // The conditions are looked at only in a report marked complete. One with `flag` 0 does not
  // refuse, whatever its values say, so the caller must have checked the status of the call that
  // filled it.
  if (b.flag != 1) return false;
  for (const int32_t state : b.value)
    if (state == OBJ_RFM_BLOCKS) return true;
  return false;
}

// The request switches of a branch or branch type: which flag, which operation, which text.
struct DenySwitch {
  // The three fields go together and are passed to switch_flag as a set. A branch type's two
  // switches differ in flag, operation and wording, and choosing them in one place keeps them from
  // being mixed.
  uint32_t flag;
  vob_op_t op;
  // An index into the object module's table, already chosen for the direction of the switch, deny
  // or allow.
  int text;
};

// The start of the request switches: the handle (1072 for none), a write transaction,
// feature level 2 (`label` names the operation in the refusal).
tbs_status_t switch_start(vobh_t v, vob::logw::Trans &t, const char *label, int line) {
  // The caller builds `t` first and this starts it. On any nonzero result the caller returns at
  // once: either the transaction was never started or it has been marked failed. On 0 it is open
  // and the caller has to end it.
  vob::trace_called(kObjMasterWFacility, t.routine());
  if (v == nullptr) return vob::logw::invalid(t.routine(), kObjMasterWModule, line);
  if (!vob::check_handle(v, kObjMasterWModule, line)) return TBS_ST_ERROR;
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, line);
  if (st != 0) return st;
  int32_t level = 0;
  if ((st = t.check(map_get_feature_level(v, &level), line)) != 0) return st;
  return level < kLevelReqmaster ? obj_master_w_level_too_low(t, label, kLevelReqmaster, line) : 0;
}

// A request switch of `obj` in `target`: 1067 when it already has `value`, else the event
// with `text` and the flag, and the end of `t`.
tbs_status_t switch_flag(vob::logw::Trans &t, vobh_t target, tbs_dbid_t obj, uint32_t flag,
                         vob_op_t op, int text, int value, const vob_event_info_t *event,
                         int line) {
  // `t` has to be a transaction of the VOB behind `target`, since the event and the flag are
  // written there under it. On success `t` is ended here, so callers return the result and do
  // nothing more with it.
  int set = 0;
  tbs_status_t st = t.check(obj_get_flag(target, obj, flag, &set), line);
  if (st != 0) return st;
  // Compares truth values, not numbers: a set flag and a `value` of 5 count as equal. The test
  // comes before the event, so a switch that changes nothing leaves no trace in the history.
  if ((set != 0) == (value != 0)) return t.failed(TBS_ST_EEXIST, line);
  char comment[256] = "";
  (void)imsg_snprintf(comment, sizeof comment, _obj_vob_msg_table_adr(), text);
  tbs_dbid_t ev = 0;
  st = t.check(obj_add_event_com(target, obj, kObjMasterWEvModifyMd, op, 0, event, comment, 2, &ev),
               line);
  if (st != 0) return st;
  if ((st = t.check(obj_set_flag(target, obj, flag, value != 0), line)) != 0) return st;
  return t.end(line);
}

}  // namespace

namespace vob::masterw {

// Writes the comment of a granted request, cut to kRequestCommentMax characters and to the room in
// `out`, with a terminator. Null names count as empty. With a null `out` or a `size` of 0 nothing
// is written.
void request_comment(const char *old_name, const char *new_name, char *out, size_t size) {
  if (out == nullptr || size == 0) return;
  // Formatted whole first, so that a cut falls on the text and not on an argument.
  std::string whole(2 * kRequestCommentMax, '\0');
  for (;;) {
    const int n = imsg_snprintf(whole.data(), whole.size(), _obj_vob_msg_table_adr(),
                                kMsgReqChanged, old_name != nullptr ? old_name : "",
                                new_name != nullptr ? new_name : "");
    // A text that cannot be formatted gives an empty comment and not an error, so the request
    // itself goes on.
    if (n < 0) {
      out[0] = '\0';
      return;
    }
    // The length returned does not count the terminator, so it has to be less than the buffer's
    // size to fit. A text of 5000 characters that does not fit makes the buffer 5001 bytes, and
    // the next pass formats it whole.
    if (size_t(n) < whole.size()) {
      whole.resize(size_t(n));
      break;
    }
    whole.assign(size_t(n) + 1, '\0');
  }
  size_t keep = whole.size() < kRequestCommentMax ? whole.size() : kRequestCommentMax;
  // One byte is kept back for the terminator. With a `size` of 11 at most 10 characters are
  // copied, and the terminator lands at out[10] at the latest; with a `size` of 1 the result is
  // empty.
  if (keep >= size) keep = size - 1;
  std::memcpy(out, whole.data(), keep);
  out[keep] = '\0';
}

}  // namespace vob::masterw

extern "C" {

// The form with every switch open to the caller. The three entries below fix some of them:
// obj_set_master always asks for logging and passes access flag 0, obj_set_master_int leaves the
// access flag to the caller, and obj_set_master_loggable leaves the logging.
tbs_status_t obj_set_master_loggable_int(vobh_t v, tbs_dbid_t obj, tbs_dbid_t replica,
                                         const vob_event_info_t *event, int override_checks,
                                         int set_default, const vob_oplog_ent_t *entry, int log,
                                         int access_flag) {
  return set_master(v, obj, replica, event, override_checks, set_default, entry, log,
                    access_flag);
}

tbs_status_t obj_set_master(vobh_t v, tbs_dbid_t obj, tbs_dbid_t replica,
                            const vob_event_info_t *event, int override_checks, int set_default,
                            const vob_oplog_ent_t *entry) {
  vob::trace_called(kObjMasterWFacility, "obj_set_master");
  return set_master(v, obj, replica, event, override_checks, set_default, entry, 1, 0);
}

tbs_status_t obj_set_master_int(vobh_t v, tbs_dbid_t obj, tbs_dbid_t replica,
                                const vob_event_info_t *event, int override_checks,
                                int set_default, const vob_oplog_ent_t *entry, int access_flag) {
  vob::trace_called(kObjMasterWFacility, "obj_set_master_int");
  return set_master(v, obj, replica, event, override_checks, set_default, entry, 1,
                    access_flag);
}

tbs_status_t obj_set_master_loggable(vobh_t v, tbs_dbid_t obj, tbs_dbid_t replica,
                                     const vob_event_info_t *event, int override_checks,
                                     int set_default, const vob_oplog_ent_t *entry, int log) {
  vob::trace_called(kObjMasterWFacility, "obj_set_master_loggable");
  return set_master(v, obj, replica, event, override_checks, set_default, entry, log, 0);
}

// Grants mastership to a replica that asked for it. It does not go through set_master:
// obj_chk_req_master_genl decides whether the request may pass, and the master is then always
// stored explicitly, never as default. Event, log entry and cache follow in the same order as
// there. When `report` is given, a refusal leaves its reasons in it.
tbs_status_t obj_req_master_genl(vobh_t v, tbs_dbid_t obj, tbs_dbid_t replica,
                                 const vob_event_info_t *event, vob_obj_rfm_blockers_t *report,
                                 int *out) {
  static constexpr const char kName[] = "obj_req_master_genl";
  vob::trace_called(kObjMasterWFacility, kName);
  if (v == nullptr || event == nullptr)
    return vob::logw::invalid(kName, kObjMasterWModule, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kObjMasterWModule)) return TBS_ST_ERROR;
  Frame f(v, kObjMasterWFacility, kName, kObjMasterWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (out != nullptr) *out = 0;
  if (report != nullptr) {
    if ((st = f.check(obj_chk_req_master_genl(v, obj, replica, 1, report), __LINE__)) != 0)
      return st;
    // With a report, the check can return 0 and still have found a blocker, so the report has to
    // be read as well. Without one, the status alone decides.
    if (report_refuses(*report)) return f.failed(TBS_ST_ERROR, __LINE__);
  } else if ((st = f.check(obj_chk_req_master_genl(v, obj, replica, 0, nullptr), __LINE__)) !=
             0) {
    return st;
  }
  vob_mtype_t m = 0;
  if ((st = f.check(map_obj_get_mtype(v, obj, &m), __LINE__)) != 0) return st;
  // From here on `obj` is the branch. The master, the event and the log entry all belong to the
  // branch, though the request named a version on it.
  if (obj_master_w_is_version(m) && (st = f.check(ver_get_branch(v, obj, &obj), __LINE__)) != 0)
    return st;
  // Read before the write below; afterwards the comment would name the new master as the old one.
  tbs_dbid_t old = 0;
  if ((st = f.check(obj_get_master(v, obj, 0, &old), __LINE__)) != 0) return st;
  st = f.check_db(db_obj_set_master(f.dbh(), uint32_t(obj), uint32_t(replica)), __LINE__);
  if (st != 0) return st;
  // One byte more than the longest comment, so the cut comes from the comment's own limit and not
  // from this buffer.
  char comment[vob::masterw::kRequestCommentMax + 1];
  vob::masterw::request_comment(replica_text(v, old).c_str(), replica_text(v, replica).c_str(),
                                comment, sizeof comment);
  tbs_dbid_t ev = 0;
  st = f.check(obj_add_event_com(v, obj, kObjMasterWEvModifyMd, kObjMasterWOpChmaster, replica,
                                 event, comment, 2, &ev),
               __LINE__);
  if (st != 0) return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  // Unlike set_master, this has no switch to leave the log out: a replicated VOB always gets an
  // entry, with the default switch at 0.
  if (replicated != 0) {
    int32_t level = 0;
    if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
    vob_oplog_data_t payload{};
    if ((st = chmaster_payload(f, level, obj, replica, 0, &payload, __LINE__)) != 0) return st;
    if ((st = f.append(&payload, ev, __LINE__)) != 0) return st;
  }
  if ((st = f.check(map_master_cache_action(v, VOB_CACHE_CLEAR), __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Without a report a refused caller learns only the status, not which condition blocked.
tbs_status_t obj_req_master(vobh_t v, tbs_dbid_t obj, tbs_dbid_t replica,
                            const vob_event_info_t *event, int *out) {
  vob::trace_called(kObjMasterWFacility, "obj_req_master");
  return obj_req_master_genl(v, obj, replica, event, nullptr, out);
}

tbs_status_t obj_enable_reqmaster_replica(vobh_t v, tbs_dbid_t replica, int enable,
                                          const vob_event_info_t *event) {
  static constexpr const char kName[] = "obj_enable_reqmaster_replica";
  vob::logw::Trans t(v, kObjMasterWFacility, kName, kObjMasterWModule);
  tbs_status_t st = switch_start(v, t, "enable reqmaster", __LINE__);
  if (st != 0) return st;
  // The privilege is tested before anything about the replica is read or written.
  if ((st = t.check(map_is_privileged(v, 1), __LINE__)) != 0) return st;
  // As in set_master, the kind is tested only at trace level 1 or more, so passing a replica's id
  // is up to the caller.
  if (imsg_should_trace(kObjMasterWFacility, 1)) {
    vob_mtype_t m = 0;
    if ((st = t.check(map_obj_get_mtype(v, replica, &m), __LINE__)) != 0) return st;
    if (m != kObjMasterWMtReplica) {
      obj_master_w_not_supported(kName, m, __LINE__);
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  // On a replica the set flag means that requests are allowed, so `enable` is passed through as it
  // is. On a branch type the same bit means the opposite, and obj_deny_reqmaster passes `deny` for
  // it.
  return switch_flag(t, v, replica, kFlagEnable, kObjMasterWOpChreplica,
                     enable != 0 ? kMsgEnable : kMsgDisable, enable, event, __LINE__);
}

// Denies or allows requests for one branch, for a branch type itself, or, with `all_instances`,
// for all branches of a type. It first settles the flag, operation and text, then the VOB where
// the change belongs, and leaves the writing to switch_flag. The object, the VOB and the
// transaction must change together when the definition is in another VOB.
tbs_status_t obj_deny_reqmaster(vobh_t v, tbs_dbid_t obj, int deny, int all_instances,
                                const vob_event_info_t *event) {
  static constexpr const char kName[] = "obj_deny_reqmaster";
  vob::logw::Trans here(v, kObjMasterWFacility, kName, kObjMasterWModule);
  tbs_status_t st = switch_start(v, here, "reqmaster", __LINE__);
  if (st != 0) return st;
  vob_mtype_t m = 0;
  tbs_dbid_t local = 0;
  if ((st = here.check(map_obj_get_mtype(v, obj, &m), __LINE__)) != 0) return st;
  if ((st = here.check(map_get_wk_obj(v, vob::logw::kWkLocalReplica, &local), __LINE__)) != 0)
    return st;
  // Only a type has instances, so `all_instances` with a branch is refused just like an object of
  // another kind.
  if ((m != kObjMasterWMtBranch && m != kMtBrtype) ||
      (m == kObjMasterWMtBranch && all_instances != 0))
    return here.failed(vob::logw::invalid(kName, kObjMasterWModule, __LINE__), __LINE__);
  // With `all_instances` set and `deny` 0, for example, the choice is kFlagEnable,
  // kObjMasterWOpModtype and kMsgAllowAll, and the flag is then cleared.
  const DenySwitch sw =
      all_instances != 0
          ? DenySwitch{kFlagEnable, kObjMasterWOpModtype, deny != 0 ? kMsgDenyAll : kMsgAllowAll}
          : DenySwitch{kFlagDenyObj, kObjMasterWOpChreplica, deny != 0 ? kMsgDeny : kMsgAllow};
  // The switch of a single object may be turned only where that object is mastered. This is tested
  // on the object as passed in, before a local copy is exchanged for its definition. The switch
  // for all instances is not held to it.
  if (all_instances == 0) {
    tbs_dbid_t master = 0;
    if ((st = here.check(obj_get_master(v, obj, 0, &master), __LINE__)) != 0) return st;
    if (master != local) return here.failed(TBS_ST_NOT_MASTER, __LINE__);
  }
  // A local copy of a global branch type answers by its definition, which may live in the
  // administrative VOB: the change is made there, in a transaction of that VOB.
  vobh_t target = v;
  // Stays empty unless the definition is in another VOB, and that is how the end of the routine
  // tells which transaction is open.
  std::optional<vob::logw::Trans> there;
  if (m == kMtBrtype) {
    vob_type_globalness_t globalness = 0;
    if ((st = here.check(type_get_globalness(v, obj, &globalness), __LINE__)) != 0) return st;
    if (globalness == kGlobalnessLocalCopy) {
      vobh_t gv = nullptr;
      tbs_dbid_t gtype = 0;
      if ((st = here.check(type_find_gtype(v, obj, &gv, &gtype), __LINE__)) != 0) return st;
      // When no definition is found, the flag goes on the local copy itself. When it is in this
      // same VOB, only `obj` changes and the open transaction is kept.
      if (gv != nullptr && gtype != 0) {
        obj = gtype;
        if (gv != v) {
          // The first transaction ends before the other VOB's begins, so the two are never open
          // together. It has only read up to here, so a later failure in the other VOB leaves
          // nothing half done in this one.
          if ((st = here.end(__LINE__)) != 0) return st;
          there.emplace(gv, kObjMasterWFacility, kName, kObjMasterWModule);
          if ((st = there->start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
          target = gv;
        }
      }
    }
  }
  vob::logw::Trans &t = there ? *there : here;
  // The privilege is asked of the VOB that will be changed, so this test has to wait until
  // `target` is settled.
  if ((st = t.check(map_is_privileged(target, 1), __LINE__)) != 0) return st;
  return switch_flag(t, target, obj, sw.flag, sw.op, sw.text, deny, event, __LINE__);
}

tbs_status_t obj_set_mod_master(vobh_t v, tbs_dbid_t obj, int type_switch, int value) {
  static constexpr const char kName[] = "obj_set_mod_master";
  vob::trace_called(kObjMasterWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObjMasterWModule)) return TBS_ST_ERROR;
  // No transaction of its own: the reads and the flag write make theirs.
  vob::logw::Trans t(v, kObjMasterWFacility, kName, kObjMasterWModule);
  tbs_status_t st = 0;
  // `type_switch` tells that `obj` is a type. Only then is the master kind read, and a shared type
  // is refused with a message.
  if (type_switch != 0) {
    vob_master_kind_t kind = 0;
    if ((st = t.check(type_get_master_kind(v, obj, &kind), __LINE__)) != 0) return st;
    if (kind == kSharedType) {
      imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kMsgSharedModmaster);
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  // A replay sets the flag without owning the object. Otherwise the object must be mastered here,
  // and if it is not, the call fails without printing a message of its own.
  if (map_is_replaying(v) == 0) {
    int local = 0;
    if ((st = t.check(obj_has_local_mastership(v, obj, &local), __LINE__)) != 0) return st;
    if (local == 0) return t.failed(TBS_ST_ERROR, __LINE__);
  }
  return t.check(obj_set_flag(v, obj, kObjMasterWFlagModMaster, value != 0), __LINE__);
}

// Cleans up after a branch's master has changed: the pending flag of the branch, the flags of the
// checkout that locks it, and the master stored on that checkout. Below feature level 6 only the
// last is done. It starts a transaction of its own, and set_master also calls it from within its
// own.
tbs_status_t obj_find_ckout_clear_flags(vobh_t v, tbs_dbid_t branch) {
  static constexpr const char kName[] = "obj_find_ckout_clear_flags";
  vob::trace_called(kObjMasterWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObjMasterWModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, kObjMasterWFacility, kName, kObjMasterWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  int32_t level = 0;
  if ((st = t.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
  vob_mtype_t m = 0;
  if ((st = t.check(map_obj_get_mtype(v, branch, &m), __LINE__)) != 0) return st;
  // The branch is passed a second time only to name it in a failure message; for any other kind 0
  // is passed and the message goes without a pathname.
  if (level >= kObjMasterWLevelCkoutFlags &&
      (st = obj_master_w_clear_pending(t, branch, m == kObjMasterWMtBranch ? branch : 0,
                                       __LINE__)) != 0)
    return st;
  db_dbid_t ckout = 0;
  const int32_t db = db_branch_get_locking_ckout(t.dbh(), uint32_t(branch), &ckout);
  // Tested on the raw database status, before check_db could take it for a failure. A branch
  // without a locking checkout is a normal case, and the transaction is ended so that the flag
  // cleared above is kept.
  if (db == vob::logw::kDbNotFound) return t.end(__LINE__);
  if ((st = t.check_db(db, __LINE__)) != 0) return st;
  if (level >= kObjMasterWLevelCkoutFlags) {
    uint32_t flags = 0;
    if ((st = t.check(map_obj_get_flags(v, ckout, &flags), __LINE__)) != 0) return st;
    const uint32_t both = kObjMasterWFlagPendingCkout | kObjMasterWFlagLocalCkout;
    // Both bits must be set. With only the pending one, the mask gives 0x8000000 and not
    // 0x18000000, and the checkout's flags stay as they are.
    if ((flags & both) == both) {
      tbs_dbid_t on = 0;
      // The branch is wanted only for the failure message, so an unreadable one becomes 0 and does
      // not stop the clearing.
      if (ver_get_branch(v, ckout, &on) != 0) on = 0;
      if ((st = obj_master_w_clear_pending(t, ckout, on, __LINE__)) != 0) return st;
    }
  }
  // Storing 0 puts the checkout back on default mastership. This happens at every feature level
  // and whatever its flags were.
  if ((st = t.check_db(db_obj_set_master(t.dbh(), uint32_t(ckout), 0), __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

// Works in two stages: a transaction records the protection event and collects the element's
// containers, and after it has ended each container in the pool is reprotected. A directory
// element gets the event only.
tbs_status_t obj_replica_reprotect_container(vobh_t v, tbs_dbid_t element,
                                             const vob_event_info_t *event) {
  static constexpr const char kName[] = "obj_replica_reprotect_container";
  vob::trace_called(kObjMasterWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObjMasterWModule)) return TBS_ST_ERROR;
  // Refused inside a transaction already open: the containers are to follow a committed change,
  // and an outer transaction could still be undone after they had been touched.
  if (map_db_trans_in_progress(v) != 0) {
    tbs_log_int_error(kObjMasterWFacility, vob::vob_table(), kObjMasterWVobInTrans,
                      kObjMasterWModule, __LINE__, nullptr, kName);
    return TBS_ST_ERROR;
  }
  vob::logw::Trans t(v, kObjMasterWFacility, kName, kObjMasterWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (event == nullptr)
    return t.failed(vob::logw::invalid(kName, kObjMasterWModule, __LINE__), __LINE__);
  vob_mtype_t m = 0;
  if ((st = t.check(map_obj_get_mtype(v, element, &m), __LINE__)) != 0) return st;
  if (m != kObjMasterWMtFileElem && m != kObjMasterWMtDirElem) {
    obj_master_w_not_supported(kName, m, __LINE__);
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  tbs_dbid_t ev = 0;
  if ((st = t.check(
           obj_add_event(v, element, kObjMasterWEvModifyMd, kObjMasterWOpProtect, 0, event, &ev),
           __LINE__)) != 0)
    return st;
  // Stays null for a directory element, and the loop over the containers tests for that.
  elem_info_t *info = nullptr;
  if (m == kObjMasterWMtFileElem) {
    tbs_fstat_db_t stored;
    std::memset(&stored, 0, sizeof stored);
    const credutl_sid_credentials_t *owner = nullptr;
    if ((st = t.check(obj_get_stored_fstat_db(v, element, &stored), __LINE__)) != 0) return st;
    if ((st = t.check(map_get_vob_owner(v, &owner), __LINE__)) != 0) return st;
    // Warns when the element belongs to someone other than the VOB owner and its stored mode lacks
    // group read. Mode 0700 would bring the warning, 0750 would not. The work goes on either way.
    if (credutl_sid_eq(&stored.usid, &owner->usid) == 0 &&
        (stored.mode & kObjMasterWGroupRead) == 0)
      imsg_print(IMSG_KIND_WARNING, _obj_vob_msg_table_adr(), kObjMasterWMsgGroupRead);
    tbs_dbid_t main = 0;
    if ((st = t.check(elem_get_main_branch(v, element, &main), __LINE__)) != 0) return st;
    // Only the containers matter here: ids and containers, the whole tree below the main
    // branch.
    st = t.check(
        elem_get_elem_info(v, element, kObjMasterWContainersOnly, &main, 1, nullptr, 0, 1, &info),
        __LINE__);
    if (st != 0) return st;
  }
  // The containers are touched only once this has succeeded. If it fails, the collected list is
  // released here, since the loop and its release below are not reached.
  if ((st = t.end(__LINE__)) != 0) {
    (void)elem_info_free(&info);
    return st;
  }
  // The containers follow the committed change, outside any transaction.
  for (uint32_t i = 0; info != nullptr && i < info->cont_count && st == 0; ++i)
    st = pool_fix_container_protection(v, info->source_pool, element, nullptr,
                                       info->conts[i]->pname);
  (void)elem_info_free(&info);
  // The loop stops at the first container that fails, and those after it are not tried. The event
  // is already committed by then, so an error from here does not mean that nothing was changed.
  return st != 0 ? t.failed(st, __LINE__) : 0;
}

}  // extern "C"
