// Element writes: creating an element with its main branch and version 0 (checks in a read
// transaction, the initial data through the type manager with no transaction held, the
// objects, pools, catalog, triggers and container in one write transaction), the pool list
// of an element, its component root directory element, and the triggers a new element
// inherits from its parent directory.
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/credutl.h"
#include "new_owner.h"
#include "obj_logw_priv.h"
#include "ver_priv.h"
#include "vob/access/acc.h"
#include "vob/access/eltype.h"
#include "vob/access/type.h"
#include "vob/object/ob.h"
#include "vob/object/event.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/utl_obj.h"
#include "vob/version/branch.h"
#include "vob/version/elem.h"
#include "vob/version/elem_w.h"
#include "vob/version/nsdir.h"
#include "vob/version/ver_w.h"

namespace {

using vob::logw::Frame;
using vob::verr::is_element_kind;

// Creates elements and changes their pools, component root and triggers, both for live calls and
// when replaying log entries. elem_w_create drives creation: elem_w_prepare collects the facts in
// a NewElem, from the arguments or from the log payload, and the later phases work from that
// record. A Frame carries the transaction and the replay state through the steps.
// ElemWMadeContainer guards the one thing made outside the database and deletes it unless the
// commit succeeds. The log entry is written last in the write transaction, because it records
// statuses read back from the finished objects.
constexpr vob::objr::Facility kElemWElemW{"vob/elem", "elem_w"};

constexpr vob_mtype_t kElemWMtypeDirElem = 2;
constexpr vob_mtype_t kElemWMtypeDirVersion = 3;
constexpr vob_mtype_t kElemWMtypeTreeElem = 4;
constexpr vob_mtype_t kElemWMtypeFileElem = 5;
constexpr vob_mtype_t kElemWMtypePool = 12;
constexpr vob_mtype_t kElemWMtypeEltype = 13;

constexpr vob_wkobj_t kWkMainType = 3;
constexpr vob_wkobj_t kWkSourcePool = 14;
constexpr vob_wkobj_t kElemWWkDerivedPool = 15;
constexpr vob_wkobj_t kWkCleartextPool = 16;
constexpr vob_wkobj_t kElemWWkBinaryDelta = 51;
constexpr vob_wkobj_t kElemWWkDefaultRolemap = 81;

constexpr vob_poolkind_t kElemWPoolSource = 1;
constexpr vob_poolkind_t kElemWPoolDerived = 2;
// Pool kinds double as slot numbers in the database's list, where derived comes before cleartext.
// NewElem.pools is ordered source, cleartext, derived instead, so the two orders must not be
// mixed.
constexpr vob_poolkind_t kElemWPoolCleartext = 3;
// The pool list: slot 0 names no kind, then source, derived and cleartext.
constexpr int32_t kElemWPoolSlots = 4;

constexpr vob_evkind_t kElemWEvModifyMd = 7;
constexpr vob_op_t kElemWOpProtect = 30;
constexpr vob_op_t kElemWOpMkelem = 11;

constexpr vob_oplog_op_t kLogMkelemV2 = 31;
constexpr vob_oplog_op_t kLogMkelemV3 = 76;
constexpr vob_oplog_op_t kLogMkelemV4 = 148;
constexpr vob_oplog_op_t kLogMkelem = 214;
constexpr vob_oplog_op_t kLogSetCrde = 165;
constexpr vob_oplog_op_t kElemWLogLnname = 42;
// The log forms that replay accepts. The middle numbers match the feature levels from which
// elem_w_log_create writes each form: 0, 1, 2 and 8.
constexpr vob::logw::Kind kMkelemKinds[] = {{kLogMkelemV2, 0, nullptr},
                                 {kLogMkelemV3, 1, "v3 mkelem"},
                                 {kLogMkelemV4, 2, "v4 mkelem"},
                                 {kLogMkelem, 8, "V5 mkelem"}};
constexpr vob::logw::Kind kSetCrdeKinds[] = {{kLogSetCrde, 0, nullptr}};

constexpr int32_t kElemWLevelMastership = 1;
constexpr int32_t kElemWLevelBinaryDelta = 1;
constexpr int32_t kLevelV3 = 1;
constexpr int32_t kLevelV4 = 2;
constexpr int32_t kLevelCrde = 3;
constexpr int32_t kElemWLevelAcls = 8;

// Indexes of the element table.
constexpr int kMsgNoManager = 18;
// These are positions in the element table, not catalogue ids: 35 picks the text whose id is 40.
constexpr int kMsgGroupRead = 35;
constexpr int kMsgInherited = 36;
constexpr int kMsgReassign = 45;
constexpr int kMsgDefaultProtection = 53;
// Indexes of the general table and of the common table.
constexpr int kElemWVobLevelTooLow = 81;
constexpr int kElemWCommonText = 0;
constexpr int kElemWCommonNotYet = 37;

// Drops the write bits and the sticky bit, and keeps set-user-id and set-group-id: a requested
// 0755 becomes 0555, and 0664 becomes 0444.
constexpr tbs_fmode_t kModeMask = 06555;
constexpr tbs_fmode_t kModeDirDefault = 0777;
constexpr tbs_fmode_t kModeFileDefault = 0444;
constexpr tbs_fmode_t kGroupRead = 040;
constexpr tbs_fmode_t kGroupReadExec = 050;

constexpr size_t kElemWNameSize = 256;
constexpr size_t kElemWPnameSize = 1024;
constexpr int32_t kTriggerBatch = 8;
// The protection warning replaces the replayed event's comment in the element's event.
constexpr int kElemWCommentReplace = VOB_COMMENT_REPLACE;

constexpr char kElemWRelocateContainer[] = "..bogus-temporary-relocate-container..";

bool elem_w_is_dir_version(vob_mtype_t m) { return m == kElemWMtypeDirVersion; }
bool is_eltype(vob_mtype_t m) { return m == kElemWMtypeEltype; }
bool is_pool(vob_mtype_t m) { return m == kElemWMtypePool; }

template <class Ok>
tbs_status_t elem_w_check_kind(vob::logw::Trans &t, tbs_dbid_t obj, Ok ok) {
  return vob::verr::check_kind(t, kElemWElemW, obj, ok);
}

// The feature-level refusal of `label`, 1043 after the failure path.
tbs_status_t elem_w_level_too_low(vob::logw::Trans &t, const char *label, int32_t level, int line) {
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kElemWVobLevelTooLow, label, int(level));
  return t.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
}

tbs_status_t elem_w_unexpected(vob::logw::Trans &t, int line) {
  return t.failed(vob::logw::unexpected(kElemWElemW.module, line), line);
}

bool absent(const credutl_sid_t &sid) { return sid.type == 0; }

// The facts of a new element that phase A settles and phases B and C use.
struct NewElem {
  tbs_oid_t elem_oid = TBS_OID_NULL, branch_oid = TBS_OID_NULL, ver_oid = TBS_OID_NULL;
  tbs_dbid_t dir_version = 0, eltype = 0, rolemap = 0, parent_rolemap = 0;
  // `master` must be non-zero by the end of phase A, while `branch_master` stays 0 unless the
  // caller or the log entry asked for mastership.
  tbs_dbid_t parent = 0, master = 0, branch_master = 0;
  tbs_dbid_t pools[3] = {0, 0, 0};  // source, cleartext, derived
  vob_mtype_t mtype = 0, ver_mtype = 0;
  std::string name;
  int mastership = 0;
  // `relocation` marks a replayed entry with log id 0, for which the type manager is not called.
  // `warn_protection` says that the entry's role map was given up for one found here.
  bool relocation = false, warn_protection = false, have_fstat = false;
  int32_t level = 0, preserve = 1;
  tbs_fstat_db_t fstat{}, branch_fstat{}, ver_fstat{};
  tbs_timeval_t dir_mtime{};
  const vob_event_info_t *event = nullptr;
};

// Trace level 1 checks of the arguments.
tbs_status_t check_create_args(Frame &f, const NewElem &n) {
  // Returns success at once unless tracing is wanted at level 1, so later steps must not count on
  // these kinds having been checked. A zero dir_version is allowed and skips its check.
  if (!imsg_trace_wanted(kElemWElemW.subsystem, 1)) return 0;
  if (n.dir_version != 0) {
    if (const tbs_status_t st = elem_w_check_kind(f, n.dir_version, elem_w_is_dir_version); st != 0)
      return st;
  }
  return elem_w_check_kind(f, n.eltype, is_eltype);
}

// The payload's facts of a replayed mkelem entry of any form.
tbs_status_t elem_w_from_entry(Frame &f, NewElem *n) {
  const vob_oplog_data_t &d = f.payload();
  // The fields every form shares; the statuses as the form holds them.
  const auto take = [n](const auto &p) {
    n->elem_oid = p.elem_oid;
    n->branch_oid = p.main_branch_oid;
    n->ver_oid = p.main_zero_ver_oid;
    n->name = p.name_p != nullptr ? p.name_p : "";
    n->dir_mtime = p.nsdir_ver_fstat_mtime;
    return std::pair{&p.nsdir_ver_oid, &p.eltype_oid};
  };
  const auto db_statuses = [n](const auto &p) {
    n->fstat = p.elem_fstat;
    n->branch_fstat = p.main_branch_fstat;
    n->ver_fstat = p.main_zero_ver_fstat;
    n->mastership = p.set_master;
  };
  // The older forms carry operating-system statuses.
  const auto os_statuses = [n](const auto &p) {
    tbs_fstat_cvt_to_db(&p.elem_fstat, 1, &n->fstat);
    tbs_fstat_cvt_to_db(&p.main_branch_fstat, 1, &n->branch_fstat);
    tbs_fstat_cvt_to_db(&p.main_zero_ver_fstat, 1, &n->ver_fstat);
  };
  std::pair<const tbs_oid_t *, const tbs_oid_t *> oids{};
  tbs_status_t st = 0;
  // The op tells which member of the payload union is filled, so each branch reads its own member
  // only.
  if (d.op == kLogMkelem) {
    const auto &p = d.u.mkelem;
    oids = take(p);
    db_statuses(p);
    n->preserve = int32_t(p.preserve_mode);
    // Only this form carries role maps. The others leave n->rolemap as it was passed in and the
    // parent's map at 0.
    if ((st = f.dbid_of(p.rolemap_oid, &n->rolemap, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(p.nsdir_rolemap_oid, &n->parent_rolemap, __LINE__)) != 0) return st;
  } else if (d.op == kLogMkelemV4) {
    oids = take(d.u.mkelem_v4);
    db_statuses(d.u.mkelem_v4);
  } else if (d.op == kLogMkelemV3) {
    oids = take(d.u.mkelem_v3);
    os_statuses(d.u.mkelem_v3);
    n->mastership = d.u.mkelem_v3.set_master;
  } else {
    oids = take(d.u.mkelem_v2);
    os_statuses(d.u.mkelem_v2);
    n->mastership = 0;
  }
  n->have_fstat = true;
  if ((st = f.dbid_of(*oids.first, &n->dir_version, __LINE__)) != 0) return st;
  return f.dbid_of(*oids.second, &n->eltype, __LINE__);
}

// Owner and group of a new element, or by the identity rule of a replayed one.
tbs_status_t identities(Frame &f, NewElem *n, const credutl_sid_credentials_t *owner,
                        credutl_sid_credentials_t *creds) {
  // Settles who owns the element. In replay the owner and group go straight into n->fstat; for a
  // live create they go into `creds`, from which the status is made later. From level 8 on, an
  // element with a parent can take its group from there.
  vobh_t v = f.vobh();
  tbs_status_t st = 0;
  tbs_fstat_db_t parent{};
  const bool parent_group = n->level >= kElemWLevelAcls && n->parent != 0;
  if (parent_group && (st = f.check(obj_get_stored_fstat_db(v, n->parent, &parent), __LINE__)))
    return st;
  if (f.replaying()) {
    const bool both = !absent(n->fstat.usid) && !absent(n->fstat.gsid);
    // In a relocation the entry's identities are kept, and the VOB owner's pair replaces them only
    // when the user or the group is absent.
    if (f.entry()->oplog_id == 0) {
      if (!both) {
        n->fstat.usid = owner->usid;
        n->fstat.gsid = owner->gsid;
      }
      return 0;
    }
    // Identities from the entry survive only if the local mode is 1 and both are present.
    // Otherwise the user becomes the VOB owner, and the group the parent's, or the VOB owner's
    // group when no parent group applies.
    int32_t local_mode = 1;
    if ((st = f.local_preservation(&local_mode, __LINE__)) != 0) return st;
    if (local_mode == 1 && both) return 0;
    n->fstat.usid = owner->usid;
    n->fstat.gsid = parent_group ? parent.gsid : owner->gsid;
    return 0;
  }
  // Left empty when the parent's group does not apply. The lambda refers to the local `parent`, so
  // it must not be used after this function returns.
  std::function<tbs_status_t(credutl_sid_t *)> from_parent;
  if (parent_group)
    from_parent = [&parent](credutl_sid_t *group) {
      *group = parent.gsid;
      return tbs_status_t(0);
    };
  return vob::verw::new_owner(f, kElemWElemW.subsystem, *owner, from_parent, true, creds);
}

// The mode of a new element (not replayed).
tbs_status_t elem_w_new_mode(Frame &f, const NewElem &n, tbs_fmode_t mode, tbs_fmode_t *out) {
  // TBS_FMODE_UNKNOWN asks for the default, 0444 for a file and 0777 for a directory, passed
  // through tbs_umask_fmode. An explicit mode is cut down by kModeMask instead.
  if (mode == TBS_FMODE_UNKNOWN) {
    mode = tbs_umask_fmode(n.mtype == kElemWMtypeFileElem ? kModeFileDefault : kModeDirDefault);
  } else {
    mode &= kModeMask;
  }
  // Directories are left alone. A file needs group read: when map_is_privileged answers yes, 0400
  // becomes 0440 with a warning, and otherwise the mode stays as asked.
  if (n.mtype != kElemWMtypeDirElem) {
    const tbs_fmode_t need = n.mtype == kElemWMtypeTreeElem ? kGroupReadExec : kGroupRead;
    if ((mode & need) != need && map_is_privileged(f.vobh(), 1) != 0) {
      imsg_print(IMSG_KIND_WARNING, _elem_vob_msg_table_adr(), kMsgGroupRead);
      mode |= need;
    }
  }
  *out = mode;
  return 0;
}

// Phase A: everything checked and settled in a read transaction.
tbs_status_t elem_w_prepare(Frame &f, const vob_oplog_ent_t *entry, tbs_fmode_t mode, NewElem *n) {
  // Order matters here: the feature level comes first because the refusals need it, the element
  // type decides which pools are looked up, and the pools and role map feed the access check.
  // Success ends the transaction, and `n` carries the results to the later phases.
  vobh_t v = f.vobh();
  tbs_status_t st = f.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  if ((st = f.check(map_get_feature_level(v, &n->level), __LINE__)) != 0) return st;
  tbs_dbid_t binary_delta = 0;
  if ((st = f.check(map_get_wk_obj(v, kElemWWkBinaryDelta, &binary_delta), __LINE__)) != 0)
    return st;
  if (entry != nullptr) {
    if ((st = f.replay(entry, kMkelemKinds, std::size(kMkelemKinds), __LINE__)) != 0) return st;
    n->relocation = entry->oplog_id == 0;
    if ((st = elem_w_from_entry(f, n)) != 0) return st;
    if (entry->op == kLogMkelemV2 && n->eltype == binary_delta && n->level < kElemWLevelBinaryDelta)
      return elem_w_level_too_low(f, "create binary delta element", kElemWLevelBinaryDelta,
                                  __LINE__);
    n->event = f.event();
    if ((st = f.creation_master(&n->master, __LINE__)) != 0) return st;
  } else {
    if (n->mastership != 0 && n->level < kElemWLevelMastership)
      return elem_w_level_too_low(f, "create element with mastership", kElemWLevelMastership,
                                  __LINE__);
    if (n->eltype != 0 && n->eltype == binary_delta && n->level < kElemWLevelBinaryDelta)
      return elem_w_level_too_low(f, "create binary delta element", kElemWLevelBinaryDelta,
                                  __LINE__);
    // The OIDs are made before any object exists, because phase B passes all three to the type
    // manager when it stores version 0's data.
    for (tbs_oid_t *oid : {&n->elem_oid, &n->branch_oid, &n->ver_oid})
      if ((st = f.check(ob_gen_oid(v, oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&n->master, __LINE__)) != 0) return st;
  }
  if (n->master == 0) return elem_w_unexpected(f, __LINE__);  // "DB_DBID_NULL != master_dbid_elem"
  n->branch_master = n->mastership != 0 ? n->master : 0;
  if ((st = check_create_args(f, *n)) != 0) return st;
  // The type decides what is made: a file element gets a container, a directory element a derived
  // pool. Tree elements are refused with a message, and other kinds count as internal errors.
  if ((st = f.check(eltype_get_elem_mtype(v, n->eltype, &n->mtype), __LINE__)) != 0) return st;
  if (n->mtype == kElemWMtypeTreeElem) {
    imsg_print_shared(IMSG_KIND_ERROR, vob::kVobSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      kElemWCommonNotYet);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  if (n->mtype != kElemWMtypeFileElem && n->mtype != kElemWMtypeDirElem)
    return elem_w_unexpected(f, __LINE__);
  n->ver_mtype = n->mtype == kElemWMtypeDirElem ? kElemWMtypeDirVersion : 8;
  bool keep = true;
  if ((st = f.local_preservation(&n->preserve, __LINE__)) != 0) return st;
  const int32_t entry_mode =
      entry != nullptr && f.payload().op == kLogMkelem ? int32_t(f.payload().u.mkelem.preserve_mode)
                                                       : 0;
  if ((st = f.keeps_identities(entry_mode, &keep, __LINE__)) != 0) return st;
  const tbs_dbid_t entry_rolemap = n->rolemap;
  // When identities are not kept, the entry's role map is dropped, and the 0 makes the lookup
  // below take the parent's. The warning is due only if the entry's map differed from its
  // directory's: maps 70 and 70 give none, 70 and 71 do.
  if (entry != nullptr && n->level >= kElemWLevelAcls && !n->relocation && !keep) {
    n->rolemap = 0;
    n->warn_protection = entry_rolemap != n->parent_rolemap;
  }
  if (n->level < kElemWLevelAcls) n->rolemap = 0;
  if (n->dir_version != 0) {
    if ((st = f.check(map_ver_get_elem(v, n->dir_version, &n->parent), __LINE__)) != 0) return st;
    // A map that is already set wins over the parent's.
    if (n->rolemap == 0 && n->level >= kElemWLevelAcls &&
        (st = f.check(obj_get_rolemap(v, n->parent, 1, 1, 1, &n->rolemap), __LINE__)) != 0)
      return st;
    // Pools follow the parent directory element. Only a directory looks up the derived pool, so
    // for a file pools[2] stays 0 and elem_set_pools leaves that slot alone.
    if ((st = f.check(elem_get_pool(v, n->parent, kElemWPoolSource, &n->pools[0]), __LINE__)) != 0)
      return st;
    if ((st = f.check(elem_get_pool(v, n->parent, kElemWPoolCleartext, &n->pools[1]), __LINE__)) !=
        0)
      return st;
    if (n->mtype == kElemWMtypeDirElem &&
        (st = f.check(elem_get_pool(v, n->parent, kElemWPoolDerived, &n->pools[2]), __LINE__)) != 0)
      return st;
  } else {
    if ((st = f.check(map_get_wk_obj(v, kElemWWkDefaultRolemap, &n->rolemap), __LINE__)) != 0)
      return st;
    if ((st = f.check(map_get_wk_obj(v, kWkSourcePool, &n->pools[0]), __LINE__)) != 0) return st;
    if ((st = f.check(map_get_wk_obj(v, kWkCleartextPool, &n->pools[1]), __LINE__)) != 0)
      return st;
    if (n->mtype == kElemWMtypeDirElem &&
        (st = f.check(map_get_wk_obj(v, kElemWWkDerivedPool, &n->pools[2]), __LINE__)) != 0)
      return st;
  }
  const credutl_sid_credentials_t *owner = nullptr;
  if ((st = f.check(map_get_vob_owner(v, &owner), __LINE__)) != 0) return st;
  credutl_sid_credentials_t creds{};
  if ((st = identities(f, n, owner, &creds)) != 0) return st;
  // The access check must see the group the element will really get, which sits in the status
  // during replay and in `creds` otherwise.
  const credutl_sid_t &group = f.replaying() ? n->fstat.gsid : creds.gsid;
  const tbs_dbid_t check_pool = n->mtype == kElemWMtypeDirElem ? 0 : n->pools[0];
  st = f.check(acc_check_mkelem(v, n->eltype, check_pool, n->rolemap, &group), __LINE__);
  if (st != 0) return st;
  if (!f.replaying()) {
    tbs_fmode_t m = 0;
    if ((st = elem_w_new_mode(f, *n, mode, &m)) != 0) return st;
    if ((st = f.check(utl_fstat_init(v, n->mtype, &creds, m, &n->fstat), __LINE__)) != 0)
      return st;
    // A new directory starts with link count 2, as is usual on Unix, and a file with 1.
    n->fstat.nlink = n->mtype == kElemWMtypeDirElem ? 2 : 1;
  }
  if (n->mtype == kElemWMtypeFileElem && !n->relocation) {
    char mgr[kElemWNameSize] = "";
    tbs_dbid_t named_by = 0;
    // Asked before phase B, so that a type without a manager is refused before any data is made.
    // The raw status is looked at first because not-found gets a message of its own.
    st = type_find_mgr_name(v, n->eltype, &named_by, sizeof mgr, mgr);
    if (st == TBS_ST_NOT_FOUND) {
      char type_name[kElemWNameSize] = "";
      (void)map_obj_get_name(v, n->eltype, sizeof type_name, type_name);
      imsg_print(IMSG_KIND_ERROR, _elem_vob_msg_table_adr(), kMsgNoManager, type_name);
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
    if ((st = f.check(st, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

// The fields every mkelem form shares, and the element's status in the form's shape.
template <class P, class Status>
tbs_status_t fill_common(Frame &f, const NewElem &n, P *p, Status set_status) {
  // The name is lent, not copied, so `n` must outlive the payload's use. The cast is there because
  // the field is a plain char pointer; nothing in this function writes through it.
  p->elem_oid = n.elem_oid;
  p->name_p = const_cast<char *>(n.name.c_str());
  p->nsdir_ver_fstat_mtime = n.dir_mtime;
  p->main_branch_oid = n.branch_oid;
  p->main_zero_ver_oid = n.ver_oid;
  tbs_status_t st = f.oid_of(n.dir_version, &p->nsdir_ver_oid, __LINE__);
  if (st == 0) st = f.oid_of(n.eltype, &p->eltype_oid, __LINE__);
  if (st == 0) st = f.check(set_status(&n.fstat, &p->elem_fstat), __LINE__);
  return st;
}

// The operation-log entry of a new element in the form the feature level selects.
tbs_status_t elem_w_log_create(Frame &f, const NewElem &n, tbs_dbid_t branch, tbs_dbid_t ev,
                               int log) {
  vobh_t v = f.vobh();
  int replicated = 0;
  tbs_status_t st = f.check(map_is_replicated(v, &replicated), __LINE__);
  if (st != 0 || replicated == 0 || log == 0) return st;
  // A replayed entry with a log id gets no new payload. A relocation, whose id is 0, falls through
  // and has one built below, just like a live create.
  if (f.replaying() && f.entry()->oplog_id != 0) return f.append(nullptr, ev, __LINE__);
  tbs_dbid_t version = 0;
  if ((st = f.check(branch_get_ver(v, branch, 0, &version), __LINE__)) != 0) return st;
  // Statuses are read back from the database, so the entry holds what was really stored for the
  // branch and version 0.
  tbs_fstat_db_t bfs{}, vfs{};
  if ((st = f.check(map_obj_get_fstat_db(v, branch, &bfs), __LINE__)) != 0) return st;
  if ((st = f.check(map_obj_get_fstat_db(v, version, &vfs), __LINE__)) != 0) return st;
  const int remote = n.preserve == 1 ? 1 : 0;
  const auto db_form = [v, remote](const tbs_fstat_db_t *in, tbs_fstat_db_t *out) {
    return oplog_set_fstat_db(v, in, remote, out);
  };
  const auto os_form = [v, remote](const tbs_fstat_db_t *in, tbs_fstat_t *out) {
    return oplog_set_fstat(v, in, remote, out);
  };
  // Each form: the shared fields, the two stored statuses in its shape, the mastership flag
  // from the third form on.
  const auto db_tail = [&](auto *q) {
    q->main_branch_fstat = bfs;
    q->main_zero_ver_fstat = vfs;
    q->set_master = n.mastership != 0;
    return fill_common(f, n, q, db_form);
  };
  // Does the same for the two older shapes, but here the first failed conversion stops the chain.
  // set_master is left to the caller, which sets it for the V3 form alone.
  const auto os_tail = [&](auto *q) {
    tbs_status_t s = f.check(os_form(&bfs, &q->main_branch_fstat), __LINE__);
    if (s == 0) s = f.check(os_form(&vfs, &q->main_zero_ver_fstat), __LINE__);
    return s != 0 ? s : fill_common(f, n, q, os_form);
  };
  vob_oplog_data_t payload{};
  // The level picks the form: 8 and up the newest, 2 to 7 the V4 form, exactly 1 the V3 form, and
  // below that the V2 form. The tests run from the highest down, so their order must stay.
  if (n.level >= kElemWLevelAcls) {
    payload.op = kLogMkelem;
    auto &q = payload.u.mkelem;
    if ((st = db_tail(&q)) != 0) return st;
    if ((st = f.oid_of(n.parent_rolemap, &q.nsdir_rolemap_oid, __LINE__)) != 0) return st;
    if ((st = f.oid_of(n.rolemap, &q.rolemap_oid, __LINE__)) != 0) return st;
    q.preserve_mode = vob_td_preserve_t(n.preserve);
  } else if (n.level >= kLevelV4) {
    payload.op = kLogMkelemV4;
    if ((st = db_tail(&payload.u.mkelem_v4)) != 0) return st;
  } else if (n.level >= kLevelV3) {
    payload.op = kLogMkelemV3;
    if ((st = os_tail(&payload.u.mkelem_v3)) != 0) return st;
    payload.u.mkelem_v3.set_master = n.mastership != 0;
  } else {
    payload.op = kLogMkelemV2;
    if ((st = os_tail(&payload.u.mkelem_v2)) != 0) return st;
  }
  return f.append(&payload, ev, __LINE__, true);
}

// The catalog step of a new element in its directory version: the name-space write without
// an entry of its own, or, in replay, an lnname entry built from the mkelem entry's header
// and payload.
tbs_status_t elem_w_catalog(Frame &f, const NewElem &n, tbs_dbid_t element, int require_ckout,
                     int ci_exempt) {
  vobh_t v = f.vobh();
  if (n.dir_version == 0) return 0;
  if (!f.replaying())
    return f.check(nsdir_catalog_obj(v, n.dir_version, n.name.c_str(), element, require_ckout, 0,
                                     ci_exempt, n.event, nullptr, 0, 1),
                   __LINE__);
  // Replay catalogs through a log entry too. The name, directory and time come from the mkelem
  // facts, and the object is the element just created.
  vob_oplog_data_t lnname{};
  lnname.op = kElemWLogLnname;
  lnname.u.lnname.name_p = const_cast<char *>(n.name.c_str());
  lnname.u.lnname.nsdir_ver_fstat_mtime = n.dir_mtime;
  tbs_status_t st = f.oid_of(n.dir_version, &lnname.u.lnname.nsdir_ver_oid, __LINE__);
  if (st == 0) st = f.oid_of(element, &lnname.u.lnname.obj_oid, __LINE__);
  if (st != 0) return st;
  char *bytes = nullptr;
  size_t length = 0;
  XDR *encoded = nullptr;
  if ((st = oplog_encode_data(&lnname, &bytes, &length, &encoded)) != 0) {
    (void)oplog_encode_free(&encoded);
    return f.failed(st, __LINE__);
  }
  // The copy keeps the mkelem entry's other header fields and leaves the original unchanged. Its
  // payload points at the encoded bytes, so the encoding is freed only after the catalog call
  // returns.
  vob_oplog_ent_t entry = *f.entry();
  entry.op = kElemWLogLnname;
  entry.payload = bytes;
  entry.payload_length = length;
  st = nsdir_catalog_obj(v, 0, nullptr, 0, 0, 0, 0, nullptr, &entry, 0, 0);
  (void)oplog_encode_free(&encoded);
  return f.check(st, __LINE__);
}

// A container made for the new element that the database has not recorded yet.
struct ElemWMadeContainer {
  // Works as a guard: while `pending` is true, leaving the scope deletes the container.
  // elem_w_create sets the flag once a name exists and clears it after the commit, so the error
  // returns in between need no cleanup of their own.
  vobh_t vobh;
  tbs_dbid_t pool = 0;
  char name[kElemWPnameSize] = "";
  bool pending = false;
  ~ElemWMadeContainer() {
    if (pending) (void)pool_delete_container(vobh, pool, name);
  }
};

tbs_status_t elem_w_create(vobh_t vobh, tbs_dbid_t dir_version, const char *name, tbs_dbid_t eltype,
                    tbs_dbid_t rolemap, tbs_fmode_t mode, int require_ckout, int ci_exempt,
                    const vob_event_info_t *event, int mastership,
                    const vob_oplog_ent_t *entry, int log, tbs_dbid_t *element) {
  // Common body of the three public creators. With an `entry`, the log payload replaces the name,
  // type, directory, mastership and event arguments. *element is set to 0 at the start and gets
  // the new dbid only after the commit.
  static constexpr const char kName[] = "elem_create_cat_loggable";
  vob::trace_called(kElemWElemW.subsystem, kName);
  if (element != nullptr) *element = 0;
  if (!VOB_CHECK_HANDLE(vobh, kElemWElemW.module)) return TBS_ST_ERROR;
  Frame f(vobh, kElemWElemW.subsystem, kName, kElemWElemW.module);
  // A name is required only for a live create into a directory: replay takes it from the payload,
  // and without a directory there is no catalog entry to name.
  if (element == nullptr || (entry == nullptr && name == nullptr && dir_version != 0))
    return f.failed(vob::objr::invalid(kElemWElemW, kName, __LINE__, TBS_ST_ERROR), __LINE__);
  NewElem n;
  n.dir_version = dir_version;
  n.name = name != nullptr ? name : "";
  n.eltype = eltype;
  n.rolemap = rolemap;
  n.mastership = mastership;
  n.event = event;
  tbs_status_t st = elem_w_prepare(f, entry, mode, &n);
  if (st != 0) return st;
  // Phase B: the type manager makes version 0's data with no transaction held.
  ElemWMadeContainer made{vobh};
  made.pool = n.pools[0];
  char old_cont[kElemWPnameSize] = "";
  uint32_t cont_status = VER_CONT_NONE;
  // Directories skip this phase, and so do relocations. made.name then stays empty, the guard
  // stays off, and cont_status keeps VER_CONT_NONE.
  if (n.mtype == kElemWMtypeFileElem && !n.relocation) {
    tbs_fstat_full_t full{};
    tbs_fstat_cvt_to_full(&n.fstat, &full);
    // The element is not in the VOB yet: its container is protected by the role map it is
    // made with.
    full.rolemap_dbid = uint32_t(n.rolemap);
    // The event's seconds are passed as two 32-bit halves: 0x100000005 goes as low word 5 and high
    // word 1. With no event both are 0.
    const int64_t when = n.event != nullptr ? int64_t(n.event->time.tv_sec) : 0;
    tbs_dbid_t pred = 0;
    st = ver_store_data_upd_cont_full(vobh, &n.ver_oid, &n.elem_oid, &n.branch_oid, n.eltype,
                                      n.pools[0], 0, 0, nullptr, uint32_t(uint64_t(when)),
                                      uint32_t(uint64_t(when) >> 32), &full, 0, &pred,
                                      sizeof old_cont, old_cont, sizeof made.name, made.name,
                                      &cont_status);
    if (st != 0) return f.failed(st, __LINE__);
    tbs_fstat_cvt_from_full(&full, &n.fstat);
    // Set before the check below, so that its error return also deletes the container. Version 0
    // can have no predecessor, which makes a non-zero `pred` an internal error.
    made.pending = made.name[0] != '\0';
    if (pred != 0) return elem_w_unexpected(f, __LINE__);
  }
  // Phase C: the objects in one write transaction.
  if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  // The facts in `n` were read in an earlier transaction, so the sequence is checked again before
  // anything is written on the strength of them.
  if ((st = f.recheck_sequence(__LINE__)) != 0) return st;
  tbs_dbid_t made_elem = 0, ev = 0;
  st = f.check(obj_create_with_oid_rolemap(vobh, &n.elem_oid, nullptr, n.mtype, n.eltype,
                                           n.master, n.rolemap, n.event, &n.fstat, &made_elem,
                                           &ev),
               __LINE__);
  if (st != 0) return st;
  // Set only in replay. The warning is kept as an event on the new element, naming the local
  // replica, rather than printed.
  if (n.warn_protection) {
    char replica[kElemWNameSize] = "";
    tbs_dbid_t local = 0;
    if ((st = f.local_replica(&local, __LINE__)) != 0) return st;
    if ((st = f.check(map_obj_get_name(vobh, local, sizeof replica, replica), __LINE__)) != 0)
      return st;
    char text[2 * kElemWNameSize + 128] = "";
    (void)imsg_snprintf(text, sizeof text, _elem_vob_msg_table_adr(), kMsgDefaultProtection,
                        replica);
    st = f.check(obj_add_event_com(vobh, made_elem, kElemWEvModifyMd, kElemWOpProtect, 0, n.event,
                                   text, kElemWCommentReplace, nullptr),
                 __LINE__);
    if (st != 0) return st;
  }
  if ((st = elem_w_catalog(f, n, made_elem, require_ckout, ci_exempt)) != 0) return st;
  st = f.check(elem_set_pools(vobh, made_elem, n.pools[0], n.pools[1], n.pools[2]), __LINE__);
  if (st != 0) return st;
  if (n.parent != 0 &&
      (st = f.check(elem_inherit_triggers(vobh, n.event, made_elem, n.parent), __LINE__)) != 0)
    return st;
  tbs_dbid_t main_type = 0;
  if ((st = f.check(map_get_wk_obj(vobh, kWkMainType, &main_type), __LINE__)) != 0) return st;
  vob_event_info_t copy{};
  // Branch and version get the caller's event without its comment, marked as the mkelem operation
  // on the main branch type. The original is left unchanged because branch_add_ver still takes it.
  if (n.event != nullptr) copy = *n.event;
  copy.comment = nullptr;
  copy.dbid = main_type;
  copy.op = kElemWOpMkelem;
  tbs_dbid_t branch = 0, version = 0;
  // Replay hands the logged status to branch_create. The ver_create call takes none, so the
  // version's status is set in a step of its own further down.
  st = f.check(branch_create(vobh, &n.branch_oid, main_type, made_elem, n.branch_master,
                             f.replaying() ? &n.branch_fstat : nullptr, &copy, &branch, nullptr),
               __LINE__);
  if (st != 0) return st;
  st = f.check_db(db_elem_sprout_main_branch(f.dbh(), uint32_t(made_elem), uint32_t(branch)),
                  __LINE__);
  if (st != 0) return st;
  st = f.check(ver_create(vobh, &n.ver_oid, made_elem, n.ver_mtype, 0, &copy, nullptr, &version),
               __LINE__);
  if (st != 0) return st;
  if ((st = f.check(branch_add_ver(vobh, branch, version, n.event), __LINE__)) != 0) return st;
  if (f.replaying() && (st = f.check(obj_set_fstat_db(vobh, version, &n.ver_fstat), __LINE__)))
    return st;
  if (n.relocation && n.mtype == kElemWMtypeFileElem) {
    // A relocated file is given a fixed container name, since phase B made no container for it.
    st = f.check(ver_store_data_write(vobh, version, kElemWRelocateContainer, 0, VER_CONT_NEW),
                 __LINE__);
  } else if (n.mtype == kElemWMtypeFileElem) {
    st = f.check(ver_store_data_write(vobh, version, made.name, 0, cont_status), __LINE__);
  }
  if (st != 0) return st;
  if (n.dir_version != 0) {
    tbs_fstat_db_t dir{};
    if ((st = f.check(map_obj_get_fstat_db(vobh, n.dir_version, &dir), __LINE__)) != 0) return st;
    // The status was read after the catalog step, so a live create logs the directory time as that
    // step left it. In replay the time from the entry stays.
    if (!f.replaying()) n.dir_mtime = dir.mtime;
  }
  if ((st = elem_w_log_create(f, n, branch, ev, log)) != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  // The database now refers to the container, so the guard is switched off here and not earlier:
  // after a failed commit the container still has to go.
  made.pending = false;
  // Old data may be removed only once the commit stands. The result is ignored because the element
  // exists by now, and an error would tell the caller otherwise.
  if (n.mtype == kElemWMtypeFileElem && !n.relocation)
    (void)ver_upd_cont_del_old(vobh, made_elem, old_cont, cont_status, made.name);
  *element = made_elem;
  return 0;
}

}  // namespace

extern "C" {

tbs_status_t elem_create_cat_loggable(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                      tbs_dbid_t eltype, tbs_dbid_t rolemap, tbs_fmode_t mode,
                                      int require_ckout, int ci_exempt,
                                      const vob_event_info_t *event, int mastership,
                                      const vob_oplog_ent_t *entry, int log,
                                      tbs_dbid_t *element) {
  return elem_w_create(vobh, dir_version, name, eltype, rolemap, mode, require_ckout, ci_exempt,
                       event, mastership, entry, log, element);
}

tbs_status_t elem_create_cat(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                             tbs_dbid_t eltype, tbs_dbid_t rolemap, tbs_fmode_t mode,
                             int require_ckout, const vob_event_info_t *event, int mastership,
                             const vob_oplog_ent_t *entry, tbs_dbid_t *element) {
  // Fixes ci_exempt at 0 and turns logging on; the `rcheck` form below leaves ci_exempt to its
  // caller.
  return elem_w_create(vobh, dir_version, name, eltype, rolemap, mode, require_ckout, 0, event,
                mastership, entry, 1, element);
}

tbs_status_t elem_create_cat_rcheck(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                    tbs_dbid_t eltype, tbs_dbid_t rolemap, tbs_fmode_t mode,
                                    int require_ckout, int ci_exempt,
                                    const vob_event_info_t *event, int mastership,
                                    const vob_oplog_ent_t *entry, tbs_dbid_t *element) {
  return elem_w_create(vobh, dir_version, name, eltype, rolemap, mode, require_ckout, ci_exempt,
                       event, mastership, entry, 1, element);
}

// Changes an element's pools, where a 0 argument keeps that slot as it is. With stored slots {0,
// 5, 0, 7} and only source_pool 9 given, the access check sees the change from 5 to 9, and {0, 9,
// 0, 7} is written back.
tbs_status_t elem_set_pools(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t source_pool,
                            tbs_dbid_t cleartext_pool, tbs_dbid_t derived_pool) {
  static constexpr const char kName[] = "elem_set_pools";
  vob::trace_called(kElemWElemW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kElemWElemW.module)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kElemWElemW.subsystem, kName, kElemWElemW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = elem_w_check_kind(t, element, is_element_kind)) != 0) return st;
  for (const tbs_dbid_t pool : {source_pool, cleartext_pool, derived_pool})
    if (pool != 0 && (st = elem_w_check_kind(t, pool, is_pool)) != 0) return st;
  // One slot more than the list should have, so a longer list shows up as a count of 5 and is
  // refused instead of being cut short.
  db_dbid_t pools[kElemWPoolSlots + 1] = {};
  int32_t count = 0;
  st = t.check_db(db_elem_get_info(t.dbh(), uint32_t(element), kElemWPoolSlots + 1, pools, &count),
                  __LINE__);
  if (st != 0) return st;
  if (count > kElemWPoolSlots) return elem_w_unexpected(t, __LINE__);
  // The whole list is written back, so slots past the returned count are cleared. A count of 2
  // keeps slots 0 and 1 and zeroes 2 and 3; a negative count zeroes all four.
  for (int32_t i = count < 0 ? 0 : count; i < kElemWPoolSlots; ++i) pools[i] = 0;
  const struct {
    tbs_dbid_t pool;
    int slot;
  } changes[] = {{source_pool, kElemWPoolSource},
                 {cleartext_pool, kElemWPoolCleartext},
                 {derived_pool, kElemWPoolDerived}};
  // The access checks all pass before any slot changes. An empty slot needs no check, which is how
  // a new element gets its first pools.
  for (const auto &c : changes) {
    if (c.pool == 0 || pools[c.slot] == 0) continue;
    st = t.check(acc_check_chpool(vobh, element, pools[c.slot], c.pool), __LINE__);
    if (st != 0) return st;
  }
  for (const auto &c : changes)
    if (c.pool != 0) pools[c.slot] = db_dbid_t(c.pool);
  st = t.check_db(db_elem_set_info(t.dbh(), uint32_t(element), pools, kElemWPoolSlots), __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

// Sets or, with a `crde` of 0, clears an element's component root. In replay the entry's OIDs
// replace both arguments, which is why the kind checks come after that block.
tbs_status_t elem_set_crde(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t crde, int log,
                           const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "elem_set_crde";
  vob::trace_called(kElemWElemW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kElemWElemW.module)) return TBS_ST_ERROR;
  Frame f(vobh, kElemWElemW.subsystem, kName, kElemWElemW.module);
  int32_t level = 0;
  tbs_status_t st = f.check(map_get_feature_level(vobh, &level), __LINE__);
  if (st != 0) return st;
  if (level < kLevelCrde) return elem_w_level_too_low(f, kName, kLevelCrde, __LINE__);
  if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  if (entry != nullptr) {
    if ((st = f.replay(entry, kSetCrdeKinds, 1, __LINE__)) != 0) return st;
    const vob_oplog_elem_set_crde_t &p = f.payload().u.elem_set_crde;
    if ((st = f.dbid_of(p.elem_oid, &element, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(p.crde_oid, &crde, __LINE__)) != 0) return st;
  }
  if ((st = elem_w_check_kind(f, element, is_element_kind)) != 0) return st;
  if (crde != 0 && (st = elem_w_check_kind(f, crde, is_element_kind)) != 0) return st;
  if ((st = f.check(acc_check_elem_set_crde(vobh, element), __LINE__)) != 0) return st;
  tbs_dbid_t current = 0;
  if ((st = f.check(elem_get_crde(vobh, element, &current), __LINE__)) != 0) return st;
  // A first assignment, a repeat of the same one and clearing pass; going straight from one root
  // to another is refused. With 12 stored, new values 12 and 0 are accepted and 15 is not.
  if (current != 0 && crde != 0 && current != crde) {
    imsg_print(IMSG_KIND_ERROR, _elem_vob_msg_table_adr(), kMsgReassign);
    if (imsg_should_trace(kElemWElemW.subsystem, 2)) {
      char text[kElemWPnameSize + 128] = "";
      const char *vob = map_get_any_vob_name(vobh);
      (void)std::snprintf(text, sizeof text, "vob=%s, elem=%d, crde=%d, new crde=%d\n",
                          vob != nullptr ? vob : "", int(element), int(current), int(crde));
      imsg_print_shared(IMSG_KIND_TRACE, kElemWElemW.subsystem, _tbs_cmsg_tbs_msg_table_adr(),
                        kElemWCommonText, text);
    }
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  st = f.check_db(db_elem_set_crde(f.dbh(), uint32_t(element), uint32_t(crde)), __LINE__);
  if (st != 0) return st;
  // The entry is written inside the same transaction as the change, so the two are committed
  // together.
  if (log != 0) {
    vob_oplog_data_t payload{};
    payload.op = kLogSetCrde;
    if ((st = f.oid_of(element, &payload.u.elem_set_crde.elem_oid, __LINE__)) != 0) return st;
    if ((st = f.oid_of(crde, &payload.u.elem_set_crde.crde_oid, __LINE__)) != 0) return st;
    if ((st = f.log(&payload, 0, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

// Adds the parent's trigger types to a new element, batch by batch. It starts no transaction of
// its own; elem_w_create calls it inside the write transaction.
tbs_status_t elem_inherit_triggers(vobh_t vobh, const vob_event_info_t *event, tbs_dbid_t element,
                                   tbs_dbid_t parent) {
  static constexpr const char kName[] = "elem_inherit_triggers";
  vob::trace_called(kElemWElemW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kElemWElemW.module)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kElemWElemW.subsystem, kName, kElemWElemW.module);
  vob_mtype_t mtype = 0;
  tbs_status_t st = t.check(vob::objr::mtype_of(vobh, element, &mtype), __LINE__);
  if (st != 0) return st;
  // A copy is changed, so the caller's event keeps its own comment. The new comment is a local
  // buffer, and the copy must not be used beyond this call.
  vob_event_info_t copy{};
  if (event != nullptr) copy = *event;
  char comment[kElemWNameSize] = "";
  (void)imsg_snprintf(comment, sizeof comment, _elem_vob_msg_table_adr(), kMsgInherited);
  copy.comment = comment;
  ob_cursor_t *cursor = nullptr;
  do {
    tbs_dbid_t trtypes[kTriggerBatch] = {};
    int32_t count = 0;
    st = obj_next_triggers(vobh, parent, 0, &cursor, kTriggerBatch, trtypes, &count);
    for (int32_t i = 0; st == 0 && i < count; ++i) {
      // A directory element gets each trigger twice, with the fourth argument 1 and then 0; other
      // elements get the first form only. Three triggers mean six calls for a directory.
      st = obj_add_trigger(vobh, element, trtypes[i], 1, 0, 1, &copy);
      if (st == 0 && mtype == kElemWMtypeDirElem)
        st = obj_add_trigger(vobh, element, trtypes[i], 0, 0, 1, &copy);
    }
  } while (st == 0 && cursor != nullptr);
  // Still open only after an error broke the loop. The cursor is closed before the loop's status
  // is reported, so that both endings share one exit.
  if (cursor != nullptr) (void)ob_cursor_close(vobh, &cursor);
  return t.check(st, __LINE__);
}

}  // extern "C"
