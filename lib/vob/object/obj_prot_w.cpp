// Protection of objects and their containers.  The database change, its event and its log
// entry commit first; the containers of a derived object or file element are reprotected
// afterwards through the vob server, so a failure there leaves the new protection recorded
// and is returned to the caller.
#include "vob/object/obj_prot_w.h"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ks/cl.h"
#include "ks/pfm.h"
#include "obj_logw_priv.h"
#include "obj_priv.h"
#include "pool_priv.h"
#include "vob/access/acc.h"
#include "vob/access/lbtype.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/ob_settings_w.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_msgs.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/pool.h"
#include "vob/session/tsop.h"
#include "vob/session/vob_xfer.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"
#include "nt/unixemu.h"

namespace {

using vob::logw::Frame;

constexpr const char kObjProtWFacility[] = "vob/obj";
constexpr const char kObjProtWModule[] = "obj_prot_w";
constexpr vob::objr::Facility kProt{kObjProtWFacility, kObjProtWModule};

// Indexes of the object module's table.
constexpr int kMsgChmod = 25;
constexpr int kMsgChown = 26;
constexpr int kMsgChgrp = 27;
constexpr int kMsgUnsharedDo = 28;
constexpr int kObjProtWMsgGroupRead = 29;
constexpr int kMsgSetidDropped = 30;
constexpr int kMsgSetidNeedsExec = 31;
constexpr int kMsgSetidFilesOnly = 32;
constexpr int kMsgModmasterDisabled = 93;
constexpr int kMsgModmasterCkouts = 94;
// Indexes of the general table.
constexpr int kObjProtWVobInTrans = 16;
constexpr int kObjProtWVobLevelTooLow = 81;
constexpr int kObjProtWVobHandlingSignal = 5;

constexpr vob_mtype_t kObjProtWMtDirElem = 2;
constexpr vob_mtype_t kObjProtWMtFileElem = 5;
constexpr vob_mtype_t kObjProtWMtSlink = 7;
constexpr vob_mtype_t kObjProtWMtDo = 9;
constexpr vob_mtype_t kMtLbtype = 20;

constexpr vob_evkind_t kObjProtWEvModifyMd = 7;
constexpr vob_op_t kObjProtWOpProtect = 30;
constexpr int kMergeMode = 2;
constexpr vob_oplog_op_t kLogProtectV3 = 54;
constexpr vob_oplog_op_t kLogProtect = 149;
constexpr const char kV4Protect[] = "v4 protect";
constexpr int32_t kLevelOwnerChange = 1;
constexpr int32_t kLevelV4Protect = 2;
constexpr int32_t kLevelLockedServer = 8;
// take_entry gives this table to the frame's replay, so an entry of a kind other than 149 or 54
// has no row here. The levels match the choice log_protect makes when it writes: 149 from feature
// level 2 on, 54 below it. A new entry kind needs a row here and a branch in both of those
// functions.
constexpr vob::logw::Kind kObjProtWKinds[] = {{kLogProtect, kLevelV4Protect, kV4Protect},
                                   {kLogProtectV3, 0, nullptr}};

// Preservation modes of the local replica.
constexpr int32_t kObjProtWPreserveAll = 1;
constexpr int32_t kPreserveNone = 2;
constexpr int32_t kObjProtWPreservePerms = 3;

// The nine rwx bits (0x1FF) plus kModMasterBit. The set-id bits 0x800 and 0x400 lie outside the
// mask, so in a permission-preserving replica a change of set-id alone counts as no change, and is
// neither logged nor taken from an entry.
constexpr tbs_fmode_t kPermMask = 0x400001FF;
constexpr tbs_fmode_t kModMasterBit = 0x40000000;
constexpr tbs_fmode_t kSetuid = 0x800;
constexpr tbs_fmode_t kSetgid = 0x400;
constexpr tbs_fmode_t kSetids = kSetuid | kSetgid;
constexpr tbs_fmode_t kOwnerExec = 0x40;
constexpr tbs_fmode_t kGroupExec = 0x8;
constexpr tbs_fmode_t kObjProtWGroupRead = 0x20;
// The write bits of owner, group and others: 0x80, 0x10 and 0x2.
constexpr tbs_fmode_t kWriteBits = 0x92;

constexpr int32_t kObjProtWLabelBatch = 100;
constexpr size_t kPnameRoom = 1024;
// Whole-tree snapshot of the main branch: version ids and oids and the containers.
constexpr uint32_t kSnapshotMask =
    ELEM_INFO_NO_BRANCH_OIDS | ELEM_INFO_NO_BRANCH_LINKS | ELEM_INFO_NO_VER_NUMS;
constexpr vob_poolkind_t kObjProtWCleartextPool = 3;
constexpr const char *kTextModes[] = {"msdos", "mac", "strip_cr"};

// A null pointer and a DONTCARE sid both mean that the caller leaves this id as it is.
bool obj_prot_w_given(const credutl_sid_t *sid) {
  return sid != nullptr && sid->type != CREDUTL_SID_TYPE_DONTCARE;
}

// Kinds whose owner or group may change.
bool obj_prot_w_owner_kind(vob_mtype_t m) {
  return m == 2 || m == 5 || m == 7 || m == 9 || m == 10 || (m >= 12 && m <= 18) || m == 20 ||
         m == 24 || (m >= 27 && m <= 44);
}

// Narrower than the owner kinds, and contained in them: each of these four kinds also passes
// obj_prot_w_owner_kind. A label type is not among them, so its mode changes through the
// mastership bit and not through clear or set bits.
bool mode_kind(vob_mtype_t m) {
  return m == kObjProtWMtFileElem || m == kObjProtWMtDirElem || m == kObjProtWMtSlink ||
         m == kObjProtWMtDo;
}

void obj_prot_w_trace2(const char *text) {
  if (imsg_trace_wanted(kObjProtWFacility, 2)) imsg_print(IMSG_KIND_TRACE, text, -1);
}

// The line is passed in so that the logged error points at the caller's check and not at this
// helper.
tbs_status_t obj_prot_w_refuse_in_trans(const char *routine, int line) {
  tbs_log_int_error(kObjProtWFacility, vob::vob_table(), kObjProtWVobInTrans, kObjProtWModule, line,
                    nullptr, routine);
  return TBS_ST_ERROR;
}

tbs_status_t obj_prot_w_level_too_low(Frame &f, const char *label, int32_t level, int line) {
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kObjProtWVobLevelTooLow, label, int(level));
  return f.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
}

// Prints the message for the user and hands back the frame's failure status, so a caller can
// refuse in a single return statement.
tbs_status_t obj_prot_w_error(Frame &f, int index, int line) {
  imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), index);
  return f.failed(TBS_ST_ERROR, line);
}

// Whether any version carrying the label type is checked out, one read transaction per batch.
tbs_status_t label_on_checkout(Frame &f, tbs_dbid_t lbtype, ob_cursor_t **cursor, bool *found) {
  *found = false;
  tbs_dbid_t versions[kObjProtWLabelBatch];
  for (;;) {
    // The cursor lives in the caller's variable and outlasts the transactions: each round opens a
    // read, fetches up to 100 version ids, tests them and ends the read before the next round.
    tbs_status_t st = f.start(MAP_DB_INTENT_READ, __LINE__);
    if (st != 0) return st;
    int32_t count = 0;
    st = f.check(
        lbtype_next_objs(f.vobh(), lbtype, 0, 0, cursor, kObjProtWLabelBatch, versions, &count),
        __LINE__);
    if (st != 0) return st;
    if (*cursor == nullptr) return f.end(__LINE__);
    for (int32_t i = 0; i < count; ++i) {
      int out = 0;
      st = f.check(ver_is_checked_out(f.vobh(), versions[i], &out), __LINE__);
      if (st != 0) return st;
      // One checked-out version settles the question. This return leaves the cursor and the
      // round's read open: protect closes the cursor and then refuses through the frame.
      if (out != 0) {
        *found = true;
        return 0;
      }
    }
    st = f.end(__LINE__);
    if (st != 0) return st;
  }
}

// The history comment of a protection: each part whose text is given, joined by "; ".
std::string comment_of(const char *mode_text, const char *owner_text, const char *group_text,
                       bool mode_given, bool owner_given, bool group_given) {
  std::string out;
  auto add = [&out](int index, const char *text) {
    char part[kPnameRoom];
    (void)imsg_snprintf(part, sizeof part, _obj_vob_msg_table_adr(), index, text);
    if (!out.empty()) out += "; ";
    out += part;
  };
  // A part needs both its flag and its text. With mode and group given, the result is the chmod
  // text, "; " and the chgrp text. A change whose text is null adds nothing, and when no part is
  // added the string stays empty, which protect passes on as a null comment.
  if (mode_given && mode_text != nullptr) add(kMsgChmod, mode_text);
  if (owner_given && owner_text != nullptr) add(kMsgChown, owner_text);
  if (group_given && group_text != nullptr) add(kMsgChgrp, group_text);
  return out;
}

// The request's state, shared by the steps of one protection.
struct ObjProtWRequest {
  tbs_dbid_t obj = 0;
  credutl_sid_t owner = CREDUTL_SID_DONTCARE;
  credutl_sid_t group = CREDUTL_SID_DONTCARE;
  // In clear_bits and set_bits, -1 means not given. A value of 0 is a given mode request that
  // happens to touch no bit, and it still goes through the kind and level checks for modes.
  int32_t clear_bits = -1;
  int32_t set_bits = -1;
  int modmaster = 0;
  // Borrowed: it points at the caller's event or, on replay, at the frame's, and is not freed
  // here.
  const vob_event_info_t *event = nullptr;
  vob_mtype_t mtype = 0;
  int32_t level = 0;
  bool follow = false;  // the containers follow the object
  // A derived object's container.
  tbs_dbid_t do_pool = 0, do_container = 0;
  // Filled inside the write transaction, because the container is fixed after that transaction has
  // ended.
  char do_pname[kPnameRoom] = "";
  // The replayed file status (replay only).
  tbs_fstat_db_t replayed{};
};

// Steps of a mode computed from the stored status; a refusal prints and fails.
tbs_status_t obj_prot_w_new_mode(Frame &f, const ObjProtWRequest &q, const tbs_fstat_db_t &stored,
                      tbs_fstat_db_t *out) {
  tbs_fmode_t mode = stored.mode;
  // Clearing comes before setting, so a bit named in both ends up set. For a file element stored
  // as 0x1A4, clearing 0x1FF gives 0; setting 0x1ED then loses the write bit 0x80 below and gives
  // 0x16D.
  if (q.clear_bits != -1) mode &= ~tbs_fmode_t(q.clear_bits);
  if (q.set_bits != -1) {
    tbs_fmode_t set = tbs_fmode_t(q.set_bits);
    credutl_whole_credentials_t whole{};
    const int cst = credutl_get_whole_credentials(&whole);
    if (cst != 0) return f.failed(cst, __LINE__);
    // Requested write bits are dropped without a message except for directory elements and derived
    // objects. Just the request is filtered: a write bit already stored stays until clear_bits
    // names it.
    if (q.mtype != kObjProtWMtDirElem && q.mtype != kObjProtWMtDo) set &= ~kWriteBits;
    // Ownership is judged by the stored user, not by an owner this same request asks for. A caller
    // who is not the present owner gets neither set-id bit, and the drop is silent.
    const bool owner = credutl_has_user(&stored.usid, &whole) != 0;
    if (!owner) set &= ~kSetuid;
    // The caller must belong to the group the object will end up with: the requested one if given,
    // otherwise the stored one.
    const credutl_sid_t &group = obj_prot_w_given(&q.group) ? q.group : stored.gsid;
    if (!owner || credutl_has_group_whole(&group, &whole) == 0) set &= ~kSetgid;
    credutl_free_whole_credentials(&whole);
    mode |= set;
  }
  // This looks at the resulting mode, so a set-id bit that was already stored on another kind also
  // refuses the request unless clear_bits removes it.
  if ((mode & kSetids) != 0 && q.mtype != kObjProtWMtFileElem && q.mtype != kObjProtWMtDo)
    return obj_prot_w_error(f, kMsgSetidFilesOnly, __LINE__);
  const struct {
    tbs_fmode_t setid, exec;
  } pairs[] = {{kSetuid, kOwnerExec}, {kSetgid, kGroupExec}};
  for (const auto &p : pairs) {
    // A set-id bit needs its matching execute bit. Adding setuid to 0x1A4 as the owner gives
    // 0x9A4, which has no owner execute and is refused, since the bit is new. Clearing 0x40 from a
    // stored 0x9ED gives 0x9AD; there the bit was already stored, so it is dropped with a warning
    // and 0x1AD remains.
    if ((mode & p.setid) == 0 || (mode & p.exec) != 0) continue;
    if ((stored.mode & p.setid) == 0) return obj_prot_w_error(f, kMsgSetidNeedsExec, __LINE__);
    imsg_print(IMSG_KIND_WARNING, _obj_vob_msg_table_adr(), kMsgSetidDropped);
    mode &= ~p.setid;
  }
  *out = stored;
  if (obj_prot_w_given(&q.owner)) out->usid = q.owner;
  if (obj_prot_w_given(&q.group)) out->gsid = q.group;
  // Naming an owner or group clears both set-id bits, even if the id equals the stored one. It
  // comes after the checks above, so a request that combines a new owner with a bad set-id is
  // still refused.
  if (obj_prot_w_given(&q.owner) || obj_prot_w_given(&q.group)) mode &= ~kSetids;
  // Containers that follow an object not owned by the VOB owner must stay readable through the
  // group. The test uses out->usid, so it has to come after the new owner is filled in. A mode of
  // 0x180 becomes 0x1A0, with a warning.
  if (q.follow && (mode & kObjProtWGroupRead) == 0) {
    const credutl_sid_credentials_t *vob_owner = nullptr;
    const tbs_status_t st = f.check(map_get_vob_owner(f.vobh(), &vob_owner), __LINE__);
    if (st != 0) return st;
    if (credutl_sid_eq(&out->usid, &vob_owner->usid) == 0) {
      imsg_print(IMSG_KIND_WARNING, _obj_vob_msg_table_adr(), kObjProtWMsgGroupRead);
      mode |= kObjProtWGroupRead;
    }
  }
  // Reads the event without a check: protect has refused a null event before it gets here.
  out->ctime = q.event->time;
  // For a label type the mastership bit is the one mode change that can happen here, since
  // check_kind refuses clear and set bits for that kind. The KEEP value leaves the stored bit
  // alone.
  if (q.mtype == kMtLbtype && q.modmaster == OBJ_PROT_MODMASTER_ENABLE) mode |= kModMasterBit;
  if (q.mtype == kMtLbtype && q.modmaster == OBJ_PROT_MODMASTER_DISABLE) mode &= ~kModMasterBit;
  out->mode = mode;
  return 0;
}

// The entry of a protection: kind 54 below feature level 2, else 149.
tbs_status_t log_protect(Frame &f, const ObjProtWRequest &q, const tbs_fstat_db_t &fstat,
                         tbs_dbid_t ev) {
  vob_oplog_data_t payload{};
  // On replay the payload goes out empty, with just the event's id; no oid is looked up and no
  // status is converted.
  if (f.replaying()) return f.log(&payload, ev, __LINE__);
  tbs_oid_t oid = TBS_OID_NULL;
  tbs_status_t st = f.oid_of(q.obj, &oid, __LINE__);
  if (st != 0) return st;
  // The two payload records hold the status in different forms, so each branch uses its own
  // converter. Both leave their result in st, and a failed conversion returns before anything is
  // logged.
  if (q.level < kLevelV4Protect) {
    payload.op = kLogProtectV3;
    payload.u.protect_v3.obj_oid = oid;
    st = f.check(oplog_set_fstat(f.vobh(), &fstat, 1, &payload.u.protect_v3.obj_fstat), __LINE__);
  } else {
    payload.op = kLogProtect;
    payload.u.protect.obj_oid = oid;
    st = f.check(oplog_set_fstat_db(f.vobh(), &fstat, 1, &payload.u.protect.obj_fstat),
                 __LINE__);
  }
  if (st != 0) return st;
  return f.log(&payload, ev, __LINE__);
}

// The replay prologue: the entry's object, status and event become the request's.
tbs_status_t take_entry(Frame &f, const vob_oplog_ent_t *entry, ObjProtWRequest *q) {
  tbs_status_t st = f.replay(entry, kObjProtWKinds, std::size(kObjProtWKinds), __LINE__);
  if (st != 0) return st;
  const vob_oplog_data_t &p = f.payload();
  if (p.op == kLogProtect) {
    st = f.dbid_of(p.u.protect.obj_oid, &q->obj, __LINE__);
    q->replayed = p.u.protect.obj_fstat;
    // An entry of kind 149 states mastership through the bit alone, so KEEP cannot come out of it:
    // a replayed label type is switched either on or off. Other kinds ignore the value, because
    // its users test for the label type first.
    q->modmaster = (q->replayed.mode & kModMasterBit) != 0 ? OBJ_PROT_MODMASTER_ENABLE
                                                            : OBJ_PROT_MODMASTER_DISABLE;
  } else {
    st = f.dbid_of(p.u.protect_v3.obj_oid, &q->obj, __LINE__);
    // The older entry's status is widened to the stored form here, so the rest of protect deals
    // with one type. This branch leaves modmaster as the caller passed it.
    tbs_fstat_cvt_to_db(&p.u.protect_v3.obj_fstat, 1, &q->replayed);
  }
  if (st != 0) return st;
  // The entry replaces the caller's request. With both bit masks at -1, protect sees no mode
  // request and new_mode is not used; the group is kept so that the kind and access checks see an
  // id change when the entry carries one.
  q->owner = CREDUTL_SID_DONTCARE;
  q->group = q->replayed.gsid;
  q->clear_bits = -1;
  q->set_bits = -1;
  q->event = f.event();
  return 0;
}

// The mastership checks of a label type inside the write transaction.
tbs_status_t switch_modmaster(Frame &f, const ObjProtWRequest &q) {
  int enabled = 0;
  tbs_status_t st = f.check(ob_is_mod_master_enabled(f.vobh(), &enabled), __LINE__);
  if (st != 0) return st;
  // A caller may neither enable nor disable mastership while the VOB-wide switch is off. A
  // replayed entry is let through, and if it enables the object it turns the switch on as well.
  if (!f.replaying() && enabled == 0) return obj_prot_w_error(f, kMsgModmasterDisabled, __LINE__);
  if (q.modmaster == OBJ_PROT_MODMASTER_ENABLE) {
    st = f.check(obj_set_mod_master(f.vobh(), q.obj, 0, 1), __LINE__);
    // The VOB-wide switch is only ever turned on; once on there is nothing to write.
    if (st == 0 && f.replaying() && enabled == 0) st = f.check(ob_set_mod_master(f.vobh()), __LINE__);
    return st;
  }
  // With the switch off, which only a replay can reach here, there is no mastership to take away
  // and nothing is written.
  if (enabled != 0) return f.check(obj_set_mod_master(f.vobh(), q.obj, 0, 0), __LINE__);
  return 0;
}

// Steps 8 and 9 of the request: which kinds may change mode and owner, at which level.
tbs_status_t obj_prot_w_check_kind(Frame &f, const ObjProtWRequest &q, bool mode_given,
                                   bool ids_given) {
  // Both tests are needed: the first covers an entry handed to this call, the second a call made
  // while the handle itself is replaying.
  const bool outside_replay = !f.replaying() && map_is_replaying(f.vobh()) == 0;
  const bool slink_level =
      q.mtype == kObjProtWMtSlink && outside_replay && q.level < kLevelV4Protect;
  if (mode_given) {
    if (!mode_kind(q.mtype))
      return f.failed(vob::objr::not_supported(kProt, "obj_protect", q.mtype, __LINE__),
                      __LINE__);
    if (slink_level) return obj_prot_w_level_too_low(f, kV4Protect, kLevelV4Protect, __LINE__);
  }
  if (!ids_given) return 0;
  // Below level 1 just file elements, directory elements and derived objects may change owner or
  // group. At level 0 a label type is refused with "protect" and level 1; at level 1 it passes. A
  // symbolic link outside replay is refused at level 1 too, with "v4 protect" and level 2.
  if (q.level < kLevelOwnerChange) {
    if (q.mtype != kObjProtWMtFileElem && q.mtype != kObjProtWMtDirElem && q.mtype != kObjProtWMtDo)
      return obj_prot_w_level_too_low(f, "protect", kLevelOwnerChange, __LINE__);
    return 0;
  }
  if (!obj_prot_w_owner_kind(q.mtype))
    return f.failed(vob::objr::not_supported(kProt, "obj_protect", q.mtype, __LINE__), __LINE__);
  if (slink_level) return obj_prot_w_level_too_low(f, kV4Protect, kLevelV4Protect, __LINE__);
  return 0;
}

// What a fault reaching the frame must give back before it travels on.
struct ObjProtWHeld {
  // obj_protect owns this record outside the guarded body. protect notes each resource here as
  // soon as it has it, so the fault handler can tell what is still held.
  vobh_t v = nullptr;
  bool vobsvr = false;
  ob_cursor_t *cursor = nullptr;
  elem_info_t *info = nullptr;
};

// Runs one protection from start to end. A replay takes its request from the entry; a direct call
// first reads the type and checks label checkouts, then opens the write transaction. The kind and
// level checks, new status, event, container lookup and log entry follow inside that transaction.
// Disk work starts after it has ended and uses just what was copied into q and held. The snapshot
// in held.info is left for obj_protect to free.
tbs_status_t protect(ObjProtWHeld &held, const char *owner_text, const char *group_text,
                     const char *mode_text, ObjProtWRequest &q, const vob_oplog_ent_t *entry,
                     int source_only) {
  static constexpr const char kName[] = "obj_protect";
  vobh_t v = held.v;
  Frame f(v, kObjProtWFacility, kName, kObjProtWModule);
  tbs_status_t st = 0;
  if (entry != nullptr) {
    // The entry must be taken before the type can be read, because q.obj comes from the entry's
    // oid.
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    if ((st = take_entry(f, entry, &q)) != 0) return st;
    if ((st = f.check(map_obj_get_mtype(v, q.obj, &q.mtype), __LINE__)) != 0) return st;
  } else {
    // The type is read in a short transaction of its own, since the checkout scan of a label type
    // opens its own reads and has to finish before the write transaction starts.
    if ((st = f.start(MAP_DB_INTENT_READ, __LINE__)) != 0) return st;
    if ((st = f.check(map_obj_get_mtype(v, q.obj, &q.mtype), __LINE__)) != 0) return st;
    if ((st = f.end(__LINE__)) != 0) return st;
    if (q.mtype == kMtLbtype && q.modmaster == OBJ_PROT_MODMASTER_ENABLE) {
      bool found = false;
      st = label_on_checkout(f, q.obj, &held.cursor, &found);
      // Closed before the scan's result is looked at, so a failure, a hit and a clean finish all
      // release the cursor.
      if (held.cursor != nullptr) (void)ob_cursor_close(v, &held.cursor);
      if (st != 0) return st;
      if (found) return obj_prot_w_error(f, kMsgModmasterCkouts, __LINE__);
      if ((st = f.end(__LINE__)) != 0) return st;
    }
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    if (q.event == nullptr)
      return f.failed(vob::logw::invalid(kName, kObjProtWModule, __LINE__), __LINE__);
  }
  if (q.mtype == kMtLbtype && q.modmaster != OBJ_PROT_MODMASTER_KEEP &&
      (st = switch_modmaster(f, q)) != 0)
    return st;
  if ((st = f.check(map_get_feature_level(v, &q.level), __LINE__)) != 0) return st;
  const bool mode_given = q.clear_bits != -1 || q.set_bits != -1;
  bool ids_given = obj_prot_w_given(&q.owner) || obj_prot_w_given(&q.group);
  if ((st = obj_prot_w_check_kind(f, q, mode_given, ids_given)) != 0) return st;

  tbs_fstat_db_t stored{};
  if ((st = f.check(obj_get_stored_fstat_db(v, q.obj, &stored), __LINE__)) != 0) return st;
  tbs_dbid_t local = 0;
  int32_t preserve = 0;
  if ((st = f.check(map_get_wk_obj(v, vob::logw::kWkLocalReplica, &local), __LINE__)) != 0)
    return st;
  // The local replica's preservation mode steers two choices below: how much of a replayed entry
  // is taken, and what a direct change writes to the log.
  if ((st = f.check(map_replica_get_td_preserve(v, local, &preserve), __LINE__)) != 0) return st;

  // With an entry, what of it this replica takes; `apply` false skips to the entry's storing.
  bool mode_changed = mode_given;
  bool apply = true;
  // Starts as the stored status. A replay adjusts it in the switch below; a direct call has it
  // computed later by obj_prot_w_new_mode.
  tbs_fstat_db_t fresh = stored;
  if (entry != nullptr) {
    mode_changed = false;
    switch (preserve) {
      case kObjProtWPreserveAll:
        fresh = q.replayed;
        // An entry logged by a permission-preserving replica carries DONTCARE ids (see the logging
        // switch below). The stored user and group then stay, and the rest of the replayed status
        // is taken.
        if (!obj_prot_w_given(&q.replayed.gsid)) {
          fresh.usid = stored.usid;
          fresh.gsid = stored.gsid;
        }
        break;
      // The object stays as it is, but the entry is still logged below, since a replay sets `log`
      // in any case.
      case kPreserveNone:
        obj_prot_w_trace2("Skip replay in non-preserving replica.\n");
        apply = false;
        break;
      case kObjProtWPreservePerms:
        // Compared and merged through kPermMask. With 0x9A4 stored and 0x1ED replayed the rwx bits
        // differ, so fresh.mode is 0x800 | 0x1ED = 0x9ED: the local setuid bit survives.
        if (((q.replayed.mode ^ stored.mode) & kPermMask) != 0) {
          fresh = stored;
          fresh.mode = (stored.mode & ~kPermMask) | (q.replayed.mode & kPermMask);
          // No id changes in this mode, so the access check below must see a pure mode change.
          q.owner = CREDUTL_SID_DONTCARE;
          q.group = CREDUTL_SID_DONTCARE;
          mode_changed = true;
        } else {
          obj_prot_w_trace2(
              "Skip replay in permission-preserving replica because no changes to rwx "
              "permissions.\n");
          apply = false;
        }
        break;
      default:
        return f.failed(vob::logw::unexpected(kObjProtWModule, __LINE__), __LINE__);
    }
  }

  tbs_dbid_t ev = 0;
  if (apply) {
    // Must be set before obj_prot_w_new_mode runs, which uses it to decide whether group read is
    // forced.
    q.follow = q.mtype == kObjProtWMtDo || q.mtype == kObjProtWMtFileElem;
    if (q.mtype == kObjProtWMtDo) {
      int has_data = 0;
      if ((st = f.check(do_get_locn_info(v, q.obj, &has_data, &q.do_pool, &q.do_container),
                        __LINE__)) != 0)
        return st;
      // A derived object without data or without a container here has nothing that could follow
      // the change. It is refused before the new status is written.
      if (has_data == 0 || q.do_container == 0)
        return obj_prot_w_error(f, kMsgUnsharedDo, __LINE__);
    }
    if ((st = f.check(acc_check_protect(v, q.obj, &q.group, mode_changed ? 1 : 0), __LINE__)) !=
        0)
      return st;
    // A replay skips the computation: its status was settled by the preservation mode above, and
    // the caller's credentials do not shape it.
    if (entry == nullptr && (st = obj_prot_w_new_mode(f, q, stored, &fresh)) != 0) return st;
    if ((st = f.check(obj_set_fstat_db(v, q.obj, &fresh), __LINE__)) != 0) return st;
    const std::string comment =
        entry != nullptr ? std::string()
                         : comment_of(mode_text, owner_text, group_text, mode_given,
                                      obj_prot_w_given(&q.owner), obj_prot_w_given(&q.group));
    st = f.check(obj_add_event_com(v, q.obj, kObjProtWEvModifyMd, kObjProtWOpProtect, 0, q.event,
                                   comment.empty() ? nullptr : comment.c_str(), kMergeMode, &ev),
                 __LINE__);
    if (st != 0) return st;
    if (q.mtype == kObjProtWMtDo) {
      // The container's path needs the database, so it is resolved while the transaction is open
      // and used after it has ended.
      st = f.check_db(db_container_get_pname(f.dbh(), uint32_t(q.do_container),
                                             int32_t(sizeof q.do_pname), q.do_pname),
                      __LINE__);
      if (st != 0) return st;
    } else if (q.mtype == kObjProtWMtFileElem) {
      tbs_dbid_t main = 0;
      if ((st = f.check(elem_get_main_branch(v, q.obj, &main), __LINE__)) != 0) return st;
      // The snapshot lists the main branch's versions and the element's containers for
      // obj_reprotect_containers, which refuses to run inside a transaction. Storing it in `held`
      // lets obj_protect free it on both the normal and the fault path.
      st = f.check(elem_get_elem_info(v, q.obj, kSnapshotMask, &main, 1, nullptr, 0, 1,
                                      &held.info),
                   __LINE__);
      if (st != 0) return st;
    }
  }

  // A replayed entry is logged whether or not it was applied. A direct change is logged for the
  // logged kinds, as the preservation mode allows.
  bool log = entry != nullptr;
  tbs_fstat_db_t logged = fresh;
  if (entry == nullptr && vob::logw::logged_kind(q.mtype)) {
    switch (preserve) {
      case kObjProtWPreserveAll:
        log = true;
        break;
      case kPreserveNone:
        obj_prot_w_trace2("Skip logging in non-preserving replica.\n");
        break;
      case kObjProtWPreservePerms:
        if (((stored.mode ^ fresh.mode) & kPermMask) != 0) {
          log = true;
          // The ids are blanked and the mode is cut to the shared bits, so a replica that
          // preserves everything keeps its own user and group when it replays this entry.
          logged.usid = CREDUTL_SID_DONTCARE;
          logged.gsid = CREDUTL_SID_DONTCARE;
          logged.mode = fresh.mode & kPermMask;
        } else {
          obj_prot_w_trace2(
              "Skip logging in permissions-preserving replica because no changes to rwx "
              "permissions.\n");
        }
        break;
      default:
        return f.failed(vob::logw::unexpected(kObjProtWModule, __LINE__), __LINE__);
    }
  }
  // Comes after the event, whose id the entry refers to, and before the end of the transaction.
  // For a replay that was not applied, ev is still 0.
  if (log && (st = log_protect(f, q, logged, ev)) != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  if (!apply || !q.follow) return 0;

  if (q.mtype == kObjProtWMtDo)
    return pool_fix_container_protection(v, q.do_pool, q.obj, nullptr, q.do_pname);
  const bool locked = q.level >= kLevelLockedServer;
  if (locked) {
    // An interrupt must not leave the server locked: delivery waits until the lock is gone.
    pfm_inhibit();
    pfm_inhibit_suspend();
    pfm_enable();
    vobsvr_handle_t *h = nullptr;
    st = map_get_vobsvrh_proto(v, MAP_VOBSVR_TCP, 1, &h);
    // Set just on success, so neither the release below nor the fault handler gives back a handle
    // that was not obtained.
    held.vobsvr = st == 0;
  }
  // If the handle could not be had, st is nonzero and the containers are left alone, yet the code
  // below still runs to let delivery resume. The null batch makes the call apply its own work
  // before it returns.
  if (st == 0) st = obj_reprotect_containers(v, q.obj, nullptr, held.info, source_only, nullptr);
  if (locked) {
    if (held.vobsvr) (void)map_vobsvr_free_handle(v);
    held.vobsvr = false;
    // Undoes the suspension in the reverse order, after the handle is released. Moving it up would
    // let an interrupt arrive while the server is still held.
    pfm_inhibit();
    pfm_enable_suspend();
    pfm_enable();
  }
  return st;
}

// Defers the cleartext containers of the snapshot's versions; a status other than a combined
// deferral failure ends the whole reprotection (*fatal).
tbs_status_t defer_cleartext(vobh_t v, tbs_dbid_t element, vob::ElementDeferrals &deferrals,
                             const elem_info_t *info, int use_qlfs, pool_prot_batch_t **batch,
                             bool *fatal) {
  *fatal = true;
  tbs_dbid_t pool = 0;
  char pool_pname[kPnameRoom] = "";
  {
    // The pool's id and path are read in one short transaction, closed before the loop starts to
    // probe files for each version.
    Frame f(v, kObjProtWFacility, "obj_reprotect_containers", kObjProtWModule);
    tbs_status_t st = f.start(MAP_DB_INTENT_READ, __LINE__);
    if (st == 0) st = f.check(elem_get_pool(v, element, kObjProtWCleartextPool, &pool), __LINE__);
    if (st == 0) st = f.check(pool_get_pname(v, pool, 0, sizeof pool_pname, pool_pname), __LINE__);
    if (st == 0) st = f.end(__LINE__);
    if (st != 0) return st;
  }
  const size_t prefix = std::strlen(pool_pname);
  tbs_status_t combined = 0;
  for (uint32_t i = 0; i < info->ver_count; ++i) {
    const elem_info_ver_t *ver = info->vers[i];
    char pname[kPnameRoom] = "", local[kPnameRoom] = "";
    tbs_status_t st =
        use_qlfs != 0
            ? ver_get_data_pname(v, ver->dbid, &ver->oid, element, 1, sizeof pname, pname)
            : ver_get_data_pname_ext(v, ver->dbid, &ver->oid, element, sizeof pname, pname,
                                     sizeof local, local);
    // A version without a cleartext name has nothing to protect. Any other failure returns with
    // *fatal still set.
    if (st == TBS_ST_NOT_FOUND) continue;
    if (st != 0) return st;
    // Variant -1 is the plain name; 0 to 2 add a text mode. For "c/ab" the names tried are c/ab,
    // c/ab.msdos, c/ab.mac and c/ab.strip_cr. The cast to int matters: compared with an unsigned
    // size, -1 would become a huge value and the loop would not run at all.
    for (int variant = -1; variant < int(std::size(kTextModes)); ++variant) {
      std::string remote = pname, here = local;
      if (variant >= 0) {
        remote = remote + "." + kTextModes[variant];
        here = here + "." + kTextModes[variant];
      }
      bool present = false;
      if (use_qlfs != 0) {
        tbs_fstat_db_t fstat{};
        st = vob_xfer_get_fstat(v, remote.c_str(), 0, &fstat);
        // EACCES means the file is there but its status may not be read, so it still counts as
        // present. ENOENT is the one answer that means absent.
        if (st != 0 && st != TBS_ST_EACCES && st != TBS_ST_ENOENT) return st;
        present = st != TBS_ST_ENOENT;
      } else {
        present = unix_nt_access(here.c_str(), 0) == 0;
      }
      if (!present) continue;
      // The pool keeps the name relative to its own directory.
      const char *rel = remote.c_str();
      // With the pool at "/v/c", the name "/v/c/ab/x" becomes "ab/x": the prefix goes first, then
      // the separators. A name that does not start with the pool's path is handed on whole.
      if (prefix > 0 && remote.compare(0, prefix, pool_pname) == 0) {
        rel += prefix;
        while (*rel == '/' || *rel == '\\') ++rel;
      }
      // A failed deferral does not stop the loop; the remaining containers are still deferred and
      // the statuses are merged.
      combined = obj_merge_status(combined, deferrals.defer(pool, rel, batch));
    }
  }
  *fatal = false;
  return combined;
}

}  // namespace

extern "C" {

tbs_status_t obj_protect(vobh_t vobh, tbs_dbid_t obj, const char *owner_text,
                         const char *group_text, const char *mode_text,
                         const credutl_sid_t *owner, const credutl_sid_t *group,
                         int32_t clear_bits, int32_t set_bits, const vob_event_info_t *event,
                         int modmaster, const vob_oplog_ent_t *entry, int source_only) {
  static constexpr const char kName[] = "obj_protect";
  vob::trace_called(kObjProtWFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, kObjProtWModule)) return TBS_ST_ERROR;
  // The call must own its transactions: it commits the change before it turns to the containers,
  // which it could not do inside a transaction of the caller's.
  if (map_db_trans_in_progress(vobh)) return obj_prot_w_refuse_in_trans(kName, __LINE__);
  ObjProtWRequest q;
  q.obj = obj;
  if (owner != nullptr) q.owner = *owner;
  if (group != nullptr) q.group = *group;
  q.clear_bits = clear_bits;
  q.set_bits = set_bits;
  q.event = event;
  q.modmaster = modmaster;
  // Declared outside the guarded body, so the handler can still reach it after a fault has left
  // protect.
  ObjProtWHeld held;
  held.v = vobh;
  tbs_status_t st = 0;
  cl_rec_t rec;
  ks::pfm_protect(
      rec, 0,
      [&] { st = protect(held, owner_text, group_text, mode_text, q, entry, source_only); },
      [&](int) {
        // The server handle, cursor and snapshot are given back first, each if it is held, and the
        // open transaction is aborted last.
        if (held.vobsvr) (void)map_vobsvr_free_handle(vobh);
        if (held.cursor != nullptr) (void)ob_cursor_close(vobh, &held.cursor);
        (void)elem_info_free(&held.info);
        if (imsg_trace_wanted(kObjProtWFacility, 1))
          imsg_print(IMSG_KIND_TRACE, vob::vob_table(), kObjProtWVobHandlingSignal, __FILE__,
                     __LINE__);
        (void)map_db_abort_trans_on_exception(vobh);
      });
  (void)elem_info_free(&held.info);
  return st;
}

tbs_status_t obj_reprotect_containers(vobh_t vobh, tbs_dbid_t element,
                                      const vob_eacl_obj_mappable_t *acl,
                                      const elem_info_t *info, int source_only,
                                      pool_prot_batch_t **batch) {
  static constexpr const char kName[] = "obj_reprotect_containers";
  vob::trace_called(kObjProtWFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, kObjProtWModule)) return TBS_ST_ERROR;
  pool_prot_batch_t *own = nullptr;
  // With no batch from the caller, the work collects in `own` and is applied before the return.
  pool_prot_batch_t **b = batch != nullptr ? batch : &own;
  if (map_db_trans_in_progress(vobh)) {
    (void)pool_fix_container_protection_abort(b);
    return obj_prot_w_refuse_in_trans(kName, __LINE__);
  }
  if (info == nullptr) return vob::logw::invalid(kName, kObjProtWModule, __LINE__);
  int use_qlfs = 0;
  tbs_status_t st = map_use_qlfs(vobh, &use_qlfs);
  if (st != 0) {
    (void)pool_fix_container_protection_abort(b);
    return st;
  }
  tbs_status_t combined = 0;
  // Every container takes the element's protection: it is computed once for all of them.
  vob::ElementDeferrals deferrals(vobh, element, acl);
  // The array borrows the path strings of `info`, which must stay alive until defer_all returns.
  std::vector<const char *> names(info->cont_count);
  for (uint32_t i = 0; i < info->cont_count; ++i) names[i] = info->conts[i]->pname;
  combined = deferrals.defer_all(info->source_pool, names.data(), info->cont_count, b,
                                 obj_merge_status);
  // A nonzero source_only leaves the cleartext containers alone. They are also skipped when the
  // element type's manager works with whole copies.
  if (source_only == 0) {
    int whole_copy = 0;
    st = tsop_uses_wc_mgr(vobh, info->eltype, &whole_copy);
    // Two kinds of failure part here. A fatal one drops the batch and returns; a failed deferral
    // is merged into `combined`, and what could be deferred is still applied.
    bool fatal = st != 0;
    if (st == 0 && whole_copy == 0) {
      st = defer_cleartext(vobh, element, deferrals, info, use_qlfs, b, &fatal);
      if (!fatal) combined = obj_merge_status(combined, st);
    }
    // The abort covers the source containers deferred above and also whatever the caller had
    // already put into its own batch.
    if (fatal) {
      (void)pool_fix_container_protection_abort(b);
      return st;
    }
  }
  // On success a caller's batch stays pending: the caller ends it with obj_containers_finalize or
  // obj_containers_abort. After a failed deferral the batch is executed here instead, even if it
  // is the caller's.
  if (combined == 0) return batch == nullptr ? pool_fix_container_protection_execute(&own) : 0;
  // What was deferred is applied anyway; only an application failing otherwise is reported
  // in place of the first failure.
  st = pool_fix_container_protection_execute(b);
  // If the first failure was EACCES, then executing with 0 or EACCES keeps EACCES, while any other
  // failure turns the result into TBS_ST_ERROR, the same rule as obj_merge_status.
  if (st != 0 && st != combined) combined = TBS_ST_ERROR;
  (void)pool_fix_container_protection_abort(b);
  return combined;
}

// Applies a batch that obj_reprotect_containers left pending, so one batch can gather several
// elements before it is executed.
tbs_status_t obj_containers_finalize(pool_prot_batch_t **batch) {
  return pool_fix_container_protection_execute(batch);
}

void obj_containers_abort(pool_prot_batch_t **batch) {
  (void)pool_fix_container_protection_abort(batch);
}

}  // extern "C"
