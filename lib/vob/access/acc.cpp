// The access-control frame: the lock-check list and the list of types already checked, the
// objects whose locks guard an object, the lock test with its per-object rules and messages,
// globalness, predefined objects and the texts of operations.
#include <cstdio>
#include <cstring>

#include "acc_priv.h"
#include "db_server/db_procs.h"
#include "ks/stg.h"
#include "vob/access/type.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl_obj.h"
#include "vob/version/ver.h"

namespace {

using vob::acc::enter;
using vob::acc::kAcc;
using vob::acc::kAccSubsystem;
using vob::acc::mtype_of;

constexpr int32_t kAccOpChmaster = 49;
constexpr int32_t kAccAclFeatureLevel = 8;
constexpr uint32_t kInitialRoom = 16;
constexpr size_t kAccNameSize = 1024;
constexpr size_t kExceptedSize = 1024;
constexpr int32_t kPoolKindSource = 1;

// A process-wide growable list of dbids without duplicates, in insertion order.  The storage
// is the long-lived heap's and lives as long as the process; emptying keeps it.
struct DbidList {
  tbs_dbid_t *dbids = nullptr;
  uint32_t count = 0;
  uint32_t room = 0;

  bool has(tbs_dbid_t dbid) const {
    for (uint32_t i = 0; i < count; ++i)
      if (dbids[i] == dbid) return true;
    return false;
  }
  tbs_status_t add(tbs_dbid_t dbid) {
    if (has(dbid)) return 0;
    if (count >= room) {
      uint32_t grown = room == 0 ? kInitialRoom : room * 2;
      if (grown < count + 1) grown = count + 1;
      auto *fresh =
          static_cast<tbs_dbid_t *>(stg_alloc(STG_AREA_HEAP, grown * sizeof(tbs_dbid_t)));
      if (fresh == nullptr) return TBS_ST_ENOMEM;  // the allocator has said so
      if (count > 0) std::memcpy(fresh, dbids, count * sizeof *fresh);
      stg_free(dbids);
      dbids = fresh;
      room = grown;
    }
    dbids[count++] = dbid;
    return 0;
  }
};

// Neither list is locked: the object layer runs on one thread at a time.
DbidList g_lock_list;
DbidList g_types_checked;

bool acc_is_version(vob_mtype_t m) { return m == 8 || m == 6 || m == 3; }
bool is_branch_or_version(vob_mtype_t m) { return m == 11 || acc_is_version(m); }

// Kinds whose own type guards them (elements, branches, hyperlinks, replicas, activities,
// states).
bool typed_kind(vob_mtype_t m) {
  switch (m) {
    case 5: case 2: case 11: case 10: case 24: case 28: case 30:
      return true;
    default:
      return false;
  }
}

// Kinds that are themselves in the lock-check list.
bool lockable_kind(vob_mtype_t m) {
  return m == 1 || m == 2 || m == 3 || m == 5 || m == 6 || m == 8 || (m >= 11 && m <= 18) ||
         m == 20 || (m >= 27 && m <= 39) || (m >= 41 && m <= 44);
}

// Kinds of which a local copy of a global type may be.
bool acc_may_be_global(vob_mtype_t m) {
  return m == 13 || m == 14 || m == 15 || m == 16 || m == 20;
}

// Kinds whose lock messages name them.
bool named_kind(vob_mtype_t m) {
  return m == 12 || (m >= 13 && m <= 18) || m == 20 || m == 24 || (m >= 27 && m <= 44);
}

// Kinds the lock messages call by their selector keyword.
bool selector_kind(vob_mtype_t m) { return m == 28 || m == 33 || (m >= 35 && m <= 42); }

tbs_status_t add_nonzero(tbs_dbid_t dbid) { return dbid != 0 ? acc_lock_list_add(dbid) : 0; }

tbs_status_t add_type_of(vobh_t v, tbs_dbid_t obj) {
  tbs_dbid_t type = 0;
  const tbs_status_t st = vob::acc::type_of(v, obj, &type);
  return st != 0 ? st : add_nonzero(type);
}

// Blocked: the oid of `entry` goes into the collection while there is room; true when the walk
// is to end (no collecting, or the collection is full).
struct Collect {
  uint32_t most;
  tbs_oid_t *oids;
  uint32_t *count;
  uint32_t got = 0;

  bool collecting() const { return most > 0; }
  tbs_status_t blocked(vobh_t v, tbs_dbid_t entry, bool *stop) {
    *stop = true;
    if (!collecting()) return TBS_ST_LOCKS_PREVENT;
    if (got < most) {
      tbs_oid_t oid{};
      const tbs_status_t st = map_obj_get_oid(v, entry, &oid);
      if (st != 0) return st;
      if (oids != nullptr) oids[got] = oid;
      ++got;
      if (count != nullptr) *count = got;
    }
    *stop = got >= most;
    return 0;
  }
};

// The lock test of the global definition of local type `entry`, in the definition's own VOB.
// A transaction open on `v` is committed first (the definition's VOB takes its own) and opened
// again at its level afterwards.
tbs_status_t check_gdef(vobh_t v, vobh_t gv, tbs_dbid_t gtype, int32_t op,
                        const credutl_sid_credentials_t *sid, int quiet, tbs_status_t *locked) {
  int32_t area = 0, intent = 0, level = 0;
  bool restart = false;
  if (gv != v && map_db_trans_in_progress(v)) {
    tbs_status_t st = map_get_curr_trans_info(v, &area, &intent, &level);
    int32_t ended = 0;
    if (st == 0) st = map_really_end_trans(v, &ended);
    if (st != 0) return st;
    (void)map_set_half_trans_committed(v, 1);
    // What the check read belonged to the transaction just ended.
    vob::acc::facts_forget();
    restart = true;
    level = ended;
  }
  *locked = acc_check_locks_on_obj_genl(gv, gtype, 1, op, sid, quiet);
  if (restart) {
    const tbs_status_t st = map_restart_trans_at_level(v, area, intent, level);
    if (st != 0) return st;
  }
  return 0;
}

// The facts of the check that runs.  Few objects take part in one check; once the memo is
// full, further objects go through a scratch entry that keeps nothing.
constexpr int kFactsRoom = 24;
struct AccFact {
  vobh_t v = nullptr;
  tbs_dbid_t obj = 0;
  bool has_mtype = false, has_type = false, has_flags = false;
  vob_mtype_t mtype = 0;
  tbs_dbid_t type = 0;
  uint32_t flags = 0;
};
struct Facts {
  int depth = 0;
  // The handle of the outermost check, and whether it runs inside a transaction of that
  // handle: only then is there one transaction the facts belong to.
  vobh_t v = nullptr;
  bool live = false;
  int count = 0;
  AccFact entries[kFactsRoom];
  AccFact scratch;

  AccFact &slot(vobh_t v, tbs_dbid_t obj) {
    for (int i = 0; i < count; ++i)
      if (entries[i].obj == obj && entries[i].v == v) return entries[i];
    AccFact &f = count < kFactsRoom ? entries[count++] : scratch;
    f = AccFact{};
    f.v = v;
    f.obj = obj;
    return f;
  }
};
Facts g_facts;

bool keeps(vobh_t v) { return g_facts.depth > 0 && g_facts.live && v == g_facts.v; }

// With the session's caches of the information word all off, a miss of any of its parts
// reads the whole word anyway: the check keeps every part of that one read.
bool reads_whole_word(vobh_t v) {
  return v != nullptr && v->magic == VOBINFO_MAGIC && v->mtype_on == 0 && v->objtype_on == 0 &&
         v->objflags_on == 0;
}

tbs_status_t read_whole_word(vobh_t v, AccFact &f) {
  uint32_t flags = 0;
  int32_t m = 0;
  tbs_dbid_t t = 0;
  if (tbs_status_t st = map_obj_get_info(v, f.obj, &flags, &m, &t, nullptr); st != 0) return st;
  f.has_mtype = f.has_type = f.has_flags = true;
  f.mtype = m;
  f.type = t;
  f.flags = flags;
  return 0;
}

}  // namespace

namespace vob::acc {

FactsScope::FactsScope(vobh_t v) {
  if (g_facts.depth++ > 0) return;
  g_facts.v = v;
  g_facts.live = v != nullptr && v->magic == VOBINFO_MAGIC && map_db_trans_in_progress(v);
}

FactsScope::~FactsScope() {
  if (--g_facts.depth == 0) g_facts.count = 0;
}

void facts_forget() { g_facts.count = 0; }

bool facts_kept(vobh_t v) { return keeps(v); }

tbs_status_t mtype_of(vobh_t v, tbs_dbid_t obj, vob_mtype_t *mtype) {
  if (!keeps(v) || obj == 0) return objr::mtype_of(v, obj, mtype);
  AccFact &f = g_facts.slot(v, obj);
  if (!f.has_mtype) {
    if (reads_whole_word(v)) {
      if (tbs_status_t st = read_whole_word(v, f); st != 0) return st;
    } else {
      if (tbs_status_t st = objr::mtype_of(v, obj, &f.mtype); st != 0) return st;
      f.has_mtype = true;
    }
  }
  *mtype = f.mtype;
  return 0;
}

tbs_status_t type_of(vobh_t v, tbs_dbid_t obj, tbs_dbid_t *type) {
  if (!keeps(v) || obj == 0) return map_obj_get_type(v, obj, type);
  AccFact &f = g_facts.slot(v, obj);
  if (!f.has_type) {
    if (reads_whole_word(v)) {
      if (tbs_status_t st = read_whole_word(v, f); st != 0) return st;
    } else {
      if (tbs_status_t st = map_obj_get_type(v, obj, &f.type); st != 0) return st;
      f.has_type = true;
    }
  }
  *type = f.type;
  return 0;
}

tbs_status_t flags_of(vobh_t v, tbs_dbid_t obj, uint32_t *flags) {
  if (!keeps(v) || obj == 0) return map_obj_get_flags(v, obj, flags);
  AccFact &f = g_facts.slot(v, obj);
  if (!f.has_flags) {
    if (reads_whole_word(v)) {
      if (tbs_status_t st = read_whole_word(v, f); st != 0) return st;
    } else {
      if (tbs_status_t st = map_obj_get_flags(v, obj, &f.flags); st != 0) return st;
      f.has_flags = true;
    }
  }
  *flags = f.flags;
  return 0;
}

tbs_status_t elem_of(vobh_t v, tbs_dbid_t obj, tbs_dbid_t *element) {
  if (!keeps(v) || obj == 0) return obj_get_elem(v, obj, element);
  vob_mtype_t m = 0;
  if (tbs_status_t st = mtype_of(v, obj, &m); st != 0) return st;
  // Versions and branches name their element in records of their own.
  if (acc_is_version(m) || m == 11) return obj_get_elem(v, obj, element);
  *element = m == 2 || m == 5 ? obj : 0;
  return 0;
}

tbs_status_t object_name(vobh_t v, vob_mtype_t mtype, tbs_dbid_t obj, size_t size, char *name,
                         bool *has_name) {
  *has_name = true;
  if (size > 0) name[0] = '\0';
  if (mtype == 1) {
    const char *vob_name = map_get_any_vob_name(v);
    std::snprintf(name, size, "%s", vob_name != nullptr ? vob_name : "");
    return 0;
  }
  if (mtype == 11) return branch_get_pname(v, obj, size, name);
  if (named_kind(mtype)) return map_obj_get_name(v, obj, size, name);
  *has_name = false;
  return 0;
}

}  // namespace vob::acc

extern "C" {

// --- Operation kinds and protected kinds ---

int acc_is_modifying_op(int32_t op) {
  switch (op) {
    case 5: case 6: case 8: case 9: case 10: case 12: case 13: case 14: case 15: case 16:
    case 17: case 18: case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 26:
    case 27: case 28: case 29: case 30: case 31: case 32: case 35: case 36: case 37: case 38:
    case 40: case 41: case 44: case 45: case 46: case 47: case 49: case 55: case 63: case 66:
    case 70: case 72: case 75: case 76: case 123: case 124: case 125: case 126: case 127:
      return 1;
    default:
      return 0;
  }
}

int acc_is_protected_kind(vob_mtype_t mtype) {
  switch (mtype) {
    case 1: case 2: case 3: case 5: case 6: case 8: case 43: case 44:
      return 1;
    default:
      return 0;
  }
}

const char *acc_op_text(int32_t op) {
  if (op == 0) return vob::acc::table()->texts[ACC_MSG_MODIFY_VOB];
  return utl_op_to_long_str(op);
}

// --- The two lists ---

tbs_status_t acc_lock_list_add(tbs_dbid_t obj) { return g_lock_list.add(obj); }

void acc_lock_list_reset(void) { g_lock_list.count = 0; }

const tbs_dbid_t *acc_lock_list_entries(uint32_t *count) {
  if (count != nullptr) *count = g_lock_list.count;
  return g_lock_list.dbids;
}

tbs_status_t acc_type_checked_add(tbs_dbid_t type) { return g_types_checked.add(type); }

void acc_clear_type_locked(void) { g_types_checked.count = 0; }

// --- What guards an object ---

tbs_status_t acc_lock_list_add_related(tbs_dbid_t obj, vobh_t v, int with_pool) {
  if (!enter(v, "acc_lock_list_add_related")) return TBS_ST_ERROR;
  tbs_dbid_t vob_object = 0;
  tbs_status_t st = map_get_wk_obj(v, vob::acc::kWkVob, &vob_object);
  if (st == 0) st = add_nonzero(vob_object);
  if (st != 0 || obj == 0) return st;
  vob_mtype_t m = 0;
  tbs_dbid_t elem = 0;
  if ((st = mtype_of(v, obj, &m)) != 0 || (st = vob::acc::elem_of(v, obj, &elem)) != 0)
    return st;
  tbs_dbid_t branch = 0;
  if (is_branch_or_version(m) && (st = add_type_of(v, elem)) != 0) return st;
  if (acc_is_version(m)) {
    // The session core's version cache answers a version's branch.
    if ((st = obj_get_branch(v, obj, &branch)) != 0 || (st = add_type_of(v, branch)) != 0)
      return st;
  }
  if (is_branch_or_version(m) && (st = add_nonzero(elem)) != 0) return st;
  if (acc_is_version(m) && (st = add_nonzero(branch)) != 0) return st;
  if (typed_kind(m) && (st = add_type_of(v, obj)) != 0) return st;
  if (with_pool && elem != 0) {
    vob_mtype_t em = m;
    if (elem != obj && (st = mtype_of(v, elem, &em)) != 0) return st;
    if (em != 2) {
      tbs_dbid_t pool = 0;
      if ((st = elem_get_pool(v, elem, kPoolKindSource, &pool)) != 0 ||
          (st = add_nonzero(pool)) != 0)
        return st;
    }
  }
  return lockable_kind(m) ? acc_lock_list_add(obj) : 0;
}

tbs_status_t acc_lock_list_add_rolemap(vobh_t v, tbs_dbid_t obj, vob_mtype_t mtype,
                                       tbs_dbid_t rolemap, int with_pool) {
  if (!enter(v, "acc_lock_list_add_rolemap")) return TBS_ST_ERROR;
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(v, &level);
  if (st != 0) return st;
  if (level < kAccAclFeatureLevel) return acc_lock_list_add_related(0, v, 0);
  tbs_dbid_t rm = 0;
  if (obj != 0) {
    if (mtype == 0 && (st = mtype_of(v, obj, &mtype)) != 0) return st;
    if (mtype == 1 || mtype == 2 || mtype == 5 || mtype == 43 || mtype == 44) {
      if ((st = obj_get_rolemap(v, obj, 1, 1, 0, &rm)) != 0) return st;
    }
  } else {
    rm = rolemap;
  }
  if (rm == 0 && (st = map_get_wk_obj(v, vob::acc::kWkDefaultRolemap, &rm)) != 0) return st;
  return acc_lock_list_add_related(rm, v, with_pool);
}

// --- The lock test ---

tbs_status_t acc_check_locks(vobh_t v, int32_t op, const credutl_whole_credentials_t *cred) {
  vob::trace_called(kAccSubsystem, "acc_check_locks");
  return acc_check_locks_int(v, cred, op, 0, nullptr, nullptr);
}

tbs_status_t acc_check_locks_int(vobh_t v, const credutl_whole_credentials_t *cred, int32_t op,
                                 uint32_t most, tbs_oid_t *oids, uint32_t *count) {
  static const char kName[] = "acc_check_locks_int";
  if (most > 0 && count != nullptr) *count = 0;
  if (!enter(v, kName)) return TBS_ST_ERROR;
  if (cred == nullptr || (most > 0 && (oids == nullptr || count == nullptr)))
    return vob::acc::invalid(kName, __LINE__);
  if (map_is_replaying(v)) return 0;
  credutl_sid_credentials_t sid{};
  credutl_init_sid_credentials(&cred->usid, &cred->gsid, cred->ngroups, cred->groups, &sid);
  vob::objr::Read r(v, kName, kAcc);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st != 0) return st;
  tbs_boolean_t any = 0;
  if (g_lock_list.count > 0) {
    st = r.check_db(db_obj_check_locks(r.dbh(), g_lock_list.dbids,
                                       int32_t(g_lock_list.count), &any),
                    __LINE__);
    if (st != 0) return st;
  }
  const int quiet = most > 0 ? 1 : 0;
  Collect c{most, oids, count};
  bool stop = false;
  // The list may not change under the walk: nothing below adds to it.
  for (uint32_t i = 0; i < g_lock_list.count && !stop; ++i) {
    const tbs_dbid_t entry = g_lock_list.dbids[i];
    if (any) {
      st = acc_check_locks_on_obj_genl(v, entry, 0, op, &sid, quiet);
      if (st == TBS_ST_LOCKS_PREVENT) st = c.blocked(v, entry, &stop);
      if (st != 0 || stop) break;
    }
    if (g_types_checked.has(entry)) continue;
    // Only the kinds that can be global have definitions elsewhere; the cached meta-type
    // spares the others the read that would tell the same.
    vob_mtype_t m = 0;
    if (mtype_of(v, entry, &m) == 0 && !acc_may_be_global(m)) continue;
    vobh_t gv = nullptr;
    tbs_dbid_t gtype = 0;
    st = type_find_gtype(v, entry, &gv, &gtype);
    if (st == TBS_ST_NOT_FOUND && credutl_is_privileged()) {
      st = 0;
      continue;
    }
    if (st != 0) break;
    if (gtype == 0) continue;
    tbs_status_t locked = 0;
    st = check_gdef(v, gv, gtype, op, &sid, quiet, &locked);
    if (st != 0) return st;  // the transaction could not be opened again: nothing to end
    if (locked == TBS_ST_LOCKS_PREVENT) {
      st = c.blocked(v, entry, &stop);
      if (st != 0 || stop) break;
    } else if (locked != 0) {
      st = locked;
      break;
    }
    if ((st = acc_type_checked_add(entry)) != 0) break;
  }
  if (st == 0 && c.collecting() && c.got > 0) st = TBS_ST_LOCKS_PREVENT;
  // The read level ends whatever the verdict: a refusal leaves the caller's transaction to it.
  const tbs_status_t ended = r.end();
  return st != 0 ? st : ended;
}

tbs_status_t acc_check_locks_on_obj(vobh_t v, tbs_dbid_t obj, int is_gdef, int32_t op,
                                    const credutl_sid_credentials_t *cred) {
  vob::trace_called(kAccSubsystem, "acc_check_locks_on_obj");
  return acc_check_locks_on_obj_genl(v, obj, is_gdef, op, cred, 0);
}

tbs_status_t acc_check_locks_on_obj_genl(vobh_t v, tbs_dbid_t obj, int is_gdef, int32_t op,
                                         const credutl_sid_credentials_t *cred, int quiet) {
  static const char kName[] = "acc_check_locks_on_obj_genl";
  if (!enter(v, kName)) return TBS_ST_ERROR;
  if (obj == 0) return vob::acc::invalid(kName, __LINE__);
  vob_lock_info_t lock{};
  tbs_status_t st = obj_get_lock(v, obj, STG_AREA_HEAP, &lock);
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st != 0) return st;
  bool restore = false;
  int replicated = 0;
  st = map_is_replicated(v, &replicated);
  if (st == 0 && replicated) {
    tbs_dbid_t local = 0;
    int awaiting = 0;
    st = map_get_wk_obj(v, vob::acc::kWkLocalReplica, &local);
    if (st == 0) st = replica_is_awaiting_recovery(v, local, &awaiting);
    restore = st == 0 && awaiting != 0;
  }
  bool passes = false;
  if (st == 0 && !restore) {
    vob_mtype_t m = 0;
    if (utl_lock_excludes_user(&lock, cred)) {
      passes = true;
    } else if (op == kAccOpChmaster && lock.obsolete) {
      passes = true;
    } else if (map_is_fix_cntr_ign_locks(v)) {
      st = mtype_of(v, obj, &m);
      passes = st == 0 && (m == 5 || m == 12);
    }
  }
  if (st == 0 && !passes) {
    st = TBS_ST_LOCKS_PREVENT;
    if (!quiet) {
      const tbs_status_t reported = acc_report_lock_on_obj(v, 0, obj, is_gdef, op, &lock,
                                                           restore ? 1 : 0);
      if (reported != 0) st = reported;
    }
  }
  (void)ob_free_lock_info(v, &lock);
  return passes ? 0 : st;
}

tbs_status_t acc_report_lock_on_obj(vobh_t v, vob_mtype_t mtype, tbs_dbid_t obj, int is_gdef,
                                    int32_t op, const vob_lock_info_t *lock, int restore_lock) {
  static const char kName[] = "acc_report_lock_on_obj";
  if (!enter(v, kName)) return TBS_ST_ERROR;
  if (obj == 0 || lock == nullptr) return vob::acc::invalid(kName, __LINE__);
  tbs_status_t st = 0;
  if (mtype == 0 && (st = mtype_of(v, obj, &mtype)) != 0) return st;
  char name[kAccNameSize] = "";
  bool has_name = false;
  if ((st = vob::acc::object_name(v, mtype, obj, sizeof name, name, &has_name)) != 0) return st;
  const char *op_text = acc_op_text(op);
  if (restore_lock) {
    imsg_print(IMSG_KIND_ERROR, vob::acc::table(), ACC_MSG_RESTORE_LOCK, op_text);
    return 0;
  }
  const char *kind = nullptr;
  if (selector_kind(mtype)) {
    vob_objsel_kind_t sel{};
    if (obj_get_selector_kind(v, obj, &sel) == 0) kind = utl_objsel_kind_to_str(sel);
  }
  if (kind == nullptr || *kind == '\0') kind = utl_mtype_to_str(mtype);
  const char *in_vob = map_get_any_vob_name(v);
  if (in_vob == nullptr) in_vob = "";
  const bool obsolete = lock->obsolete != 0;
  int index = 0;
  if (is_gdef) {
    index = obsolete ? (has_name ? ACC_MSG_GLOBAL_LOCK_OBSOLETE_NAMED : ACC_MSG_GLOBAL_LOCK_OBSOLETE)
                     : (has_name ? ACC_MSG_GLOBAL_LOCK_NAMED : ACC_MSG_GLOBAL_LOCK);
    if (has_name)
      imsg_print(IMSG_KIND_ERROR, vob::acc::table(), index, kind, name, in_vob, op_text);
    else
      imsg_print(IMSG_KIND_ERROR, vob::acc::table(), index, kind, in_vob, op_text);
  } else {
    index = obsolete ? (has_name ? ACC_MSG_LOCK_OBSOLETE_NAMED : ACC_MSG_LOCK_OBSOLETE)
                     : (has_name ? ACC_MSG_LOCK_NAMED : ACC_MSG_LOCK);
    if (has_name)
      imsg_print(IMSG_KIND_ERROR, vob::acc::table(), index, kind, name, op_text);
    else
      imsg_print(IMSG_KIND_ERROR, vob::acc::table(), index, kind, op_text);
  }
  char excepted[kExceptedSize];
  if (acc_lock_excepted_text(lock, sizeof excepted, excepted) > 0)
    imsg_print(IMSG_KIND_ERROR, vob::acc::table(), ACC_MSG_LOCK_EXCEPT, excepted);
  return 0;
}

// --- Globalness and predefined objects ---

tbs_status_t acc_check_globalness(int32_t op, vobh_t v, tbs_dbid_t type, int32_t requested) {
  if (!enter(v, "acc_check_globalness")) return TBS_ST_ERROR;
  if (map_is_replaying(v) || type == 0) return 0;
  vob_type_globalness_t globalness = 0;
  tbs_status_t st = type_get_globalness(v, type, &globalness);
  if (st != 0) return st;
  if (globalness == 2) {
    if (requested == 2) return 0;
    vob_mtype_t m = 0;
    if ((st = mtype_of(v, type, &m)) != 0) return st;
    imsg_print(IMSG_KIND_ERROR, vob::acc::table(), ACC_MSG_LOCAL_INSTANCE, acc_op_text(op),
               utl_mtype_to_str(m));
    return TBS_ST_ERROR;
  }
  if (requested == 2) {
    imsg_print(IMSG_KIND_ERROR, vob::acc::table(), ACC_MSG_NO_DIRECT_LOCAL);
    return TBS_ST_ERROR;
  }
  return 0;
}

tbs_status_t acc_check_not_predefined(tbs_dbid_t obj, vobh_t v, int32_t op) {
  if (!enter(v, "acc_check_not_predefined")) return TBS_ST_ERROR;
  vob_wkobj_t number = 0;
  tbs_status_t st = obj_find_wkobj(v, obj, &number);
  if (st != 0) return st;
  if (number == 0 || number == 77 || number == 80 || number == 81) return 0;
  vob_mtype_t m = 0;
  if ((st = mtype_of(v, obj, &m)) != 0) return st;
  imsg_print(IMSG_KIND_ERROR, vob::acc::table(), ACC_MSG_PREDEFINED, acc_op_text(op),
             utl_mtype_to_str(m));
  return TBS_ST_ERROR;
}

}  // extern "C"
