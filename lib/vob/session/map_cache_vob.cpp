// Cached facts of a VOB and of links between its objects: well-known objects both ways, the
// feature level and ACL-enforcement setting, effective ACLs of role maps, masters, replica
// preservation modes, the element and branch of versions, user objects, pool kinds and the
// whole-copy manager of element types.
#include "vob/session/map_cache_vob.h"

#include <cstring>
#include <initializer_list>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "map_cache_priv.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"

namespace {

// Answers questions about a VOB and the links between its objects from caches on the handle, and
// turns to the database when they hold no answer. A typical read zeroes its output, checks the
// handle and arguments, tries its cache, and on a miss runs one database call inside a
// vob::FactRead. The answer is then stored after the transaction has ended, so a failed end leaves
// such a cache unfilled; well-known slots and effective ACLs are filled before the end. The
// feature level comes from fields that a transaction start refreshes, and both the ACL enforcement
// setting and the preservation modes depend on it.
constexpr const char kMapCacheVobModule[] = "map_cache_vob";
// Index of "Unable to fetch predefined VOB object: %d." in the session core's table.
constexpr int kMapNoPredefined = 31;
// Below this level map_get_acl_enforcement answers 0 with success and does not ask the database
// for the setting.
constexpr int32_t kMapCacheVobAclFeatureLevel = 8;
// From this level on a replica's permissions flag is read too; below it
// map_replica_get_td_preserve can answer 1 or 2 but not 3.
constexpr int32_t kPermsPreservedLevel = 4;
constexpr uint32_t kFlagIdentitiesPreserved = 0x100;
constexpr uint32_t kFlagPermissionsPreserved = 0x10000;
constexpr int32_t kMapCacheVobMtypeReplica = 24;
constexpr size_t kManagerName = 256;

// The meta-type of each well-known number; -1 where the reverse lookup knows none.
constexpr int32_t kNone = -1;
// Indexed by well-known number, so positions matter: map_find_wk_obj probes just the slots whose
// entry equals the wanted meta-type. Meta-type 2 leads to slots 2 and 17, meta-type 24 to slot 21
// alone. A wrong entry here hides an object from the reverse lookup, while map_get_wk_obj, which
// does not consult the table, still finds it.
constexpr int32_t kWkMtypes[VOBINFO_WK_OBJS] = {
    kNone, 1,  2,  14, 13, 13, 13, 13, 13, 20,     // 0 to 9
    20,    15, 15, 16, 12, 12, 12, 2,  13, 13,     // 10 to 19
    18,    24, kNone, 16, 16, 16, 16, 16, 16, 16,  // 20 to 29
    16,    16, 16, 28, 27, 16, 16, 29, 29, 29,     // 30 to 39
    29,    32, 32, 31, 31, 29, 30, 30, 30, 30,     // 40 to 49
    30,    13, kNone, 13, 31, 27, 27, 27, 27, 32,  // 50 to 59
    32,    27, 27, 27, 28, 28, 16, 16, 16, 16,     // 60 to 69
    15,    13, 13, 13, 13, 20, 16, 15, 13, 13,     // 70 to 79
    43,    44, kNone, kNone, kNone, kNone, kNone,  // 80 to 86
    kNone,                                         // 87: no object
};

template <class... Args>
void trace(int level, const char *format, Args... args) {
  if (imsg_trace_wanted(vob::kMapSubsystem, level))
    imsg_print(IMSG_KIND_TRACE, format, -1, args...);
}

tbs_status_t map_cache_vob_invalid(const char *routine, int line) {
  vob::invalid_args(routine, kMapCacheVobModule, line);
  return TBS_ST_ERROR;
}

// The kind check of the routines that make it only while tracing: the object must be given
// and be of one of `mtypes`.
tbs_status_t map_cache_vob_check_kind(vobinfo_t *v, const char *routine, tbs_dbid_t dbid,
                        std::initializer_list<int32_t> mtypes, int line) {
  // With level 1 tracing off nothing is looked up, and the object goes unchecked to the caller's
  // cache and database call. A caller must therefore not count on this check to keep out a zero or
  // an object of the wrong kind.
  if (!imsg_trace_wanted(vob::kMapSubsystem, 1)) return 0;
  if (dbid == 0) return map_cache_vob_invalid(routine, line);
  int32_t mtype = 0;
  const tbs_status_t st = map_obj_get_mtype(v, dbid, &mtype);
  if (st != 0) return st;
  for (int32_t m : mtypes)
    if (m == mtype) return 0;
  return vob::not_supported(routine, mtype, kMapCacheVobModule, line);
}

// One slot read from the database inside `r` (started here when needed): status 2 leaves it
// 0; another failure is logged with the number and mapped.
tbs_status_t read_slot(vobinfo_t *v, vob::FactRead &r, int32_t number) {
  // On success the transaction stays open for the caller to end, which lets map_find_wk_obj read
  // several slots before its one end.
  tbs_status_t st = r.start();
  if (st != 0) return r.failed(st, __LINE__);
  db_dbid_t dbid = 0;
  const int32_t db = db_get_wk_obj(r.dbh(), uint32_t(number), &dbid);
  // An absent object is a success with an empty slot. Since 0 also means not read yet, absence is
  // not remembered and the next request asks the database again.
  if (db == DB_S_NOT_FOUND) {
    v->wk_obj[number] = 0;
    return 0;
  }
  if (db != 0) {
    // Logged before db_failed, because the general report of the status does not say which
    // well-known number was wanted.
    tbs_log_int_error(vob::kMapSubsystem, vob::map_table(), kMapNoPredefined, kMapCacheVobModule,
                      __LINE__, nullptr, int(number));
    return r.db_failed(db, __LINE__);
  }
  vob::Inhibit bracket;
  v->wk_obj[number] = dbid;
  return 0;
}

// The kinds of entry copied out of a database answer. An entry of another meta-type is skipped by
// map_get_effective_acl_info and takes up no slot of the record.
bool kept_kind(int32_t mtype) { return mtype == 1 || mtype == 5 || mtype == 43 || mtype == 44; }

// Reduces a record to the entries of one kind, releasing the others.
void filter_kind(vob_eacl_info_t *e, int32_t mtype) {
  // Compacts in place: kept is the next free slot and never passes i. With kinds 1, 5, 1 and a
  // wanted kind of 1, slot 0 is written back, the ACL of slot 1 is freed, the entry of slot 2
  // moves to slot 1, and count becomes 2.
  int32_t kept = 0;
  for (int32_t i = 0; i < e->count; ++i) {
    vob_eacl_entry_t entry = e->entry[i];
    // Cleared before the entry is placed or freed, so that an ACL pointer stays in one slot at
    // most and a later release of the whole record cannot free it twice.
    e->entry[i] = vob_eacl_entry_t{};
    if (entry.mtype == mtype) {
      e->entry[kept++] = entry;
    } else if (entry.acl != nullptr) {
      tbs_sid_acl_free(&entry.acl);
    }
  }
  e->count = kept;
}

void map_cache_vob_release_eacl(vob_eacl_info_t *e) {
  // Walks the whole array rather than the first count entries: an entry whose ACL copy failed is
  // not counted yet, and its slot must be looked at too.
  for (vob_eacl_entry_t &entry : e->entry)
    if (entry.acl != nullptr) tbs_sid_acl_free(&entry.acl);
  memset(e, 0, sizeof *e);
}

}  // namespace

extern "C" {

// --- Well-known objects ---

tbs_status_t map_get_wk_obj(vobh_t v, vob_wkobj_t number, tbs_dbid_t *dbid) {
  static constexpr const char kName[] = "map_get_wk_obj";
  vob::trace_called(vob::kMapSubsystem, kName);
  if (dbid != nullptr) *dbid = 0;
  if (!VOB_CHECK_HANDLE(v, kMapCacheVobModule)) return TBS_ST_ERROR;
  // The number indexes the slots: one from outside them would read or write past them.
  if (dbid == nullptr || number < 0 || number >= VOB_WKOBJ_SLOTS)
    return map_cache_vob_invalid(kName, __LINE__);
  // A probe is counted for each request with good arguments; a hit is counted only when the slot
  // is already filled.
  ++v->wkobj_counts.probes;
  if (v->wk_obj[number] != 0) {
    ++v->wkobj_counts.hits;
    *dbid = v->wk_obj[number];
    return 0;
  }
  vob::FactRead r(v, kName, kMapCacheVobModule);
  // An object the database does not have leaves the slot at 0 and passes as success, so the caller
  // gets status 0 with a dbid of 0. map_get_feature_level relies on this for a database still
  // being created.
  tbs_status_t st = read_slot(v, r, number);
  if (st != 0) return st;
  st = r.end();
  if (st != 0) return r.failed(st, __LINE__);
  *dbid = v->wk_obj[number];
  return 0;
}

tbs_status_t map_find_wk_obj(vobh_t v, tbs_dbid_t dbid, int32_t mtype, vob_wkobj_t *number) {
  static constexpr const char kName[] = "map_find_wk_obj";
  vob::trace_called(vob::kMapSubsystem, kName);
  if (number != nullptr) *number = 0;
  if (!VOB_CHECK_HANDLE(v, kMapCacheVobModule)) return TBS_ST_ERROR;
  if (number == nullptr) return map_cache_vob_invalid(kName, __LINE__);
  vob::FactRead r(v, kName, kMapCacheVobModule);
  // Stays 0 when no candidate slot holds the dbid: an object that is not well known gives status 0
  // and number 0, not an error.
  vob_wkobj_t found = 0;
  for (int32_t n = 0; n < VOB_WKOBJ_SLOTS - 1; ++n) {
    // Skipping slots of other meta-types saves their database reads, as an empty candidate slot
    // costs one. It also means that a caller passing the wrong meta-type gets 0 even for a
    // well-known object.
    if (kWkMtypes[n] != mtype) continue;
    ++v->wkobj_counts.probes;
    if (v->wk_obj[n] != 0) {
      ++v->wkobj_counts.hits;
    } else {
      const tbs_status_t st = read_slot(v, r, n);
      if (st != 0) return st;
    }
    // An absent object leaves its slot at 0, so the first test keeps a dbid of 0 from matching it.
    if (v->wk_obj[n] != 0 && v->wk_obj[n] == dbid) {
      found = n;
      break;
    }
  }
  // One end serves all the slots read by the loop, and it is also reached when each candidate was
  // already cached and no transaction was started.
  const tbs_status_t st = r.end();
  if (st != 0) return r.failed(st, __LINE__);
  *number = found;
  return 0;
}

// --- The VOB's feature level and ACL enforcement ---

tbs_status_t map_get_feature_level(vobh_t v, int32_t *level) {
  static constexpr const char kName[] = "map_get_feature_level";
  vob::trace_called(vob::kMapSubsystem, kName);
  if (level != nullptr) *level = 0;
  if (!VOB_CHECK_HANDLE(v, kMapCacheVobModule)) return TBS_ST_ERROR;
  if (level == nullptr) return map_cache_vob_invalid(kName, __LINE__);
  // The age is compared with the same limit as the read shortcut of map_db.cpp, so facts too old
  // for this test are also too old for a start that skips the server. Marking them stale makes the
  // next outermost start ask.
  if (v->dbh != nullptr && vob::now() - v->vob_info_time > MAP_DB_VOB_INFO_FRESH)
    v->vob_info_stale = 1;
  // Without a session the level is not trusted either, because the start that opens one brings it
  // anew. With a session and fresh facts the field is answered directly, without a transaction.
  if (v->dbh == nullptr || v->vob_info_stale) {
    // Touching the VOB object starts a transaction, and that start refreshes the facts.
    tbs_dbid_t vob_object = 0;
    tbs_status_t st = map_get_wk_obj(v, 1, &vob_object);
    if (st != 0) return st;
    // A database still being created has no VOB object to touch: the handle's level, which
    // creation itself sets, is all there is.
    int flag = 0;
    if (vob_object != 0 && (st = obj_get_flag(v, vob_object, 0, &flag)) != 0) return st;
  }
  *level = v->feature_level;
  trace(3, "feature level is %d\n", int(v->feature_level));
  return 0;
}

tbs_status_t map_get_acl_enforcement(vobh_t v, int32_t *setting) {
  static constexpr const char kName[] = "map_get_acl_enforcement";
  vob::trace_called(vob::kMapSubsystem, kName);
  if (setting != nullptr) *setting = 0;
  if (!VOB_CHECK_HANDLE(v, kMapCacheVobModule)) return TBS_ST_ERROR;
  if (setting == nullptr) return map_cache_vob_invalid(kName, __LINE__);
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(v, &level);
  if (st != 0) return st;
  // Such a VOB gets the 0 already written to the output, with success.
  if (level < kMapCacheVobAclFeatureLevel) return 0;
  // 0 stands for not known here, so the field can hold 1 to 3 but cannot remember a setting of 0.
  if (v->acl_enforcement_cache != 0) {
    *setting = v->acl_enforcement_cache;
    return 0;
  }
  vob::FactRead r(v, kName, kMapCacheVobModule);
  st = r.start();
  if (st != 0) return r.failed(st, __LINE__);
  vob_acl_enforced_t got = 0;
  const int32_t db = db_vob_get_acl_enforcement(r.dbh(), &got);
  if (db != 0) return r.db_failed(db, __LINE__);
  // Checked before the end so that failed can still abort the transaction; a value outside 0 to 3
  // reaches neither the cache nor the caller.
  if (got < 0 || got > 3) {
    vob::unexpected(kMapCacheVobModule, __LINE__);
    return r.failed(TBS_ST_ERROR, __LINE__);
  }
  st = r.end();
  if (st != 0) return r.failed(st, __LINE__);
  // A setting of 0 is returned but not kept, as it would look like an empty cache; a VOB with that
  // setting is asked again on each call.
  if (got != 0) {
    vob::Inhibit bracket;
    v->acl_enforcement_cache = got;
  }
  *setting = got;
  return 0;
}

// --- Effective ACLs ---

tbs_status_t map_get_effective_acl_info(vobh_t v, tbs_dbid_t rolemap,
                                        const credutl_sid_credentials_t *credentials,
                                        const int32_t *mtype,
                                        const tbs_acl_permission_set_t *permissions,
                                        vob_eacl_info_t *eacl) {
  static constexpr const char kName[] = "map_get_effective_acl_info";
  vob::trace_called(vob::kMapSubsystem, kName);
  if (eacl != nullptr) memset(eacl, 0, sizeof *eacl);
  if (!VOB_CHECK_HANDLE(v, kMapCacheVobModule)) return TBS_ST_ERROR;
  if (eacl == nullptr || rolemap == 0) return map_cache_vob_invalid(kName, __LINE__);
  // The cache is keyed by role map alone, so an answer narrowed by credentials or permissions must
  // neither come from it nor go into it. The meta-type does not rule the cache out, because it can
  // be applied afterwards by filter_kind.
  const bool use_cache = credentials == nullptr && permissions == nullptr;
  if (use_cache && map_eacl_cache_lookup(v, rolemap, eacl) == 0) {
    if (mtype != nullptr) filter_kind(eacl, *mtype);
    return 0;
  }
  vob::FactRead r(v, kName, kMapCacheVobModule);
  tbs_status_t st = r.start();
  if (st != 0) return r.failed(st, __LINE__);
  db_effective_acl_query_t query;
  query.credentials = const_cast<credutl_sid_credentials_t *>(credentials);
  // When the answer is going to be cached the database is asked for all kinds; otherwise the
  // record saved for the role map would lack those this caller did not want.
  query.mtype = use_cache ? nullptr : const_cast<int32_t *>(mtype);
  query.permissions = const_cast<tbs_acl_permission_set_t *>(permissions);
  db_policy_data_t data;
  memset(&data, 0, sizeof data);
  const int32_t db = db_effective_acl_get_info(r.dbh(), rolemap, nullptr, &data, -1, &query);
  // The data is freed first in either failure path, because db_failed and failed abort the
  // transaction whose handle the free call uses.
  if (db != 0) {
    (void)db_effective_acl_free_data(r.dbh(), &data);
    return r.db_failed(db, __LINE__);
  }
  // Copying stops when the record is full at VOB_EACL_ENTRIES; skipped kinds do not count towards
  // that limit.
  for (uint32_t i = 0; i < data.entries.entries_len && eacl->count < VOB_EACL_ENTRIES; ++i) {
    const db_policy_entry_t &from = data.entries.entries_val[i];
    if (!kept_kind(from.mtype)) continue;
    vob_eacl_entry_t &to = eacl->entry[eacl->count];
    to.mtype = from.mtype;
    // An entry without an ACL is kept with a null pointer, which is why filter_kind and the
    // release test for null. The count goes up only after a good copy.
    if (from.acl != nullptr && tbs_sid_acl_copy(from.acl, &to.acl) != 0) {
      (void)db_effective_acl_free_data(r.dbh(), &data);
      map_cache_vob_release_eacl(eacl);
      return r.failed(TBS_ST_ERROR, __LINE__);
    }
    ++eacl->count;
  }
  if (use_cache) {
    // Saved before filtering, so the cache gets the full record. If a caller wanting kind 1
    // filtered first, a later caller wanting kind 5 would hit the cache and find nothing.
    map_effective_acl_info_cache_save(v, rolemap, eacl);
    if (mtype != nullptr) filter_kind(eacl, *mtype);
  }
  (void)db_effective_acl_free_data(r.dbh(), &data);
  st = r.end();
  // The caller gets an empty record with the failure, so the ACLs copied so far are released here.
  if (st != 0) {
    map_cache_vob_release_eacl(eacl);
    return r.failed(st, __LINE__);
  }
  return 0;
}

// --- Masters, preservation modes, versions and users ---

tbs_status_t map_get_master(vobh_t v, tbs_dbid_t dbid, tbs_dbid_t *master) {
  static constexpr const char kName[] = "map_get_master";
  vob::trace_called(vob::kMapSubsystem, kName);
  if (master != nullptr) *master = 0;
  if (!VOB_CHECK_HANDLE(v, kMapCacheVobModule)) return TBS_ST_ERROR;
  if (dbid == 0 || master == nullptr) return map_cache_vob_invalid(kName, __LINE__);
  // A hit writes the master straight to the output and returns without touching the database or
  // starting a transaction.
  if (vob::list_find(v, vob::List::master, dbid, master)) return 0;
  vob::FactRead r(v, kName, kMapCacheVobModule);
  tbs_status_t st = r.start();
  if (st != 0) return r.failed(st, __LINE__);
  db_dbid_t got = 0;
  const int32_t db = db_obj_get_master(r.dbh(), dbid, &got);
  if (db != 0) return r.db_failed(db, __LINE__);
  st = r.end();
  if (st != 0) return r.failed(st, __LINE__);
  vob::list_store(v, vob::List::master, dbid, got);
  *master = got;
  return 0;
}

tbs_status_t map_replica_get_td_preserve(vobh_t v, tbs_dbid_t replica, int32_t *mode) {
  static constexpr const char kName[] = "map_replica_get_td_preserve";
  vob::trace_called(vob::kMapSubsystem, kName);
  if (mode != nullptr) *mode = 0;
  if (!VOB_CHECK_HANDLE(v, kMapCacheVobModule)) return TBS_ST_ERROR;
  if (mode == nullptr) return map_cache_vob_invalid(kName, __LINE__);
  tbs_status_t st =
      map_cache_vob_check_kind(v, kName, replica, {kMapCacheVobMtypeReplica}, __LINE__);
  if (st != 0) return st;
  if (vob::td_preserve_find(v, replica, mode)) return 0;
  // Opened before the flag and level calls, so that a transaction they start themselves nests into
  // this one instead of being an outermost start.
  vob::FactRead r(v, kName, kMapCacheVobModule);
  st = r.start();
  if (st != 0) return r.failed(st, __LINE__);
  int identities = 0, permissions = 0;
  st = obj_get_flag(v, replica, kFlagIdentitiesPreserved, &identities);
  if (st != 0) return r.failed(st, __LINE__);
  int32_t level = 0;
  st = map_get_feature_level(v, &level);
  if (st != 0) return r.failed(st, __LINE__);
  if (level >= kPermsPreservedLevel) {
    st = obj_get_flag(v, replica, kFlagPermissionsPreserved, &permissions);
    if (st != 0) return r.failed(st, __LINE__);
  }
  st = r.end();
  if (st != 0) return r.failed(st, __LINE__);
  // Identities win over permissions. With both flags set the mode is 1, with permissions alone 3,
  // with neither 2; a VOB at level 3 whose replica lacks the identities flag gives 2 because the
  // other flag was not read.
  const int32_t got = identities ? 1 : permissions ? 3 : 2;
  vob::td_preserve_store(v, replica, got);
  *mode = got;
  return 0;
}

// The shared body of the element and branch lookups: table selects both the cache and the database
// call, so the two must be kept in step when a fact is added.
static tbs_status_t version_fact(vobinfo_t *v, tbs_dbid_t version, vob::VerTable table,
                                 tbs_dbid_t *answer, const char *routine) {
  vob::trace_called(vob::kMapSubsystem, routine);
  if (answer != nullptr) *answer = 0;
  if (!VOB_CHECK_HANDLE(v, kMapCacheVobModule)) return TBS_ST_ERROR;
  if (answer == nullptr) return map_cache_vob_invalid(routine, __LINE__);
  tbs_status_t st = map_cache_vob_check_kind(v, routine, version, {3, 6, 8}, __LINE__);
  if (st != 0) return st;
  if (vob::ver_find(v, table, version, answer)) return 0;
  vob::FactRead r(v, routine, kMapCacheVobModule);
  st = r.start();
  if (st != 0) return r.failed(st, __LINE__);
  db_dbid_t got = 0;
  // Anything other than elem falls to the branch call, so a third VerTable value would need its
  // own case here.
  const int32_t db = table == vob::VerTable::elem ? db_ver_get_elem(r.dbh(), version, &got)
                                                  : db_ver_get_branch(r.dbh(), version, &got);
  if (db != 0) return r.db_failed(db, __LINE__);
  st = r.end();
  if (st != 0) return r.failed(st, __LINE__);
  vob::ver_store(v, table, version, got);
  *answer = got;
  return 0;
}

tbs_status_t map_ver_get_elem(vobh_t v, tbs_dbid_t version, tbs_dbid_t *element) {
  return version_fact(v, version, vob::VerTable::elem, element, "map_ver_get_elem");
}

tbs_status_t map_ver_get_branch(vobh_t v, tbs_dbid_t version, tbs_dbid_t *branch) {
  return version_fact(v, version, vob::VerTable::branch, branch, "map_ver_get_branch");
}

tbs_status_t map_get_userobj(vobh_t v, tbs_dbid_t domain, const char *login, tbs_dbid_t *user) {
  static constexpr const char kName[] = "map_get_userobj";
  vob::trace_called(vob::kMapSubsystem, kName);
  if (user != nullptr) *user = 0;
  if (!VOB_CHECK_HANDLE(v, kMapCacheVobModule)) return TBS_ST_ERROR;
  if (login == nullptr || user == nullptr) return map_cache_vob_invalid(kName, __LINE__);
  if (vob::userobj_find(v, domain, login, user)) return 0;
  vob::FactRead r(v, kName, kMapCacheVobModule);
  tbs_status_t st = r.start();
  if (st != 0) return r.failed(st, __LINE__);
  db_dbid_t got = 0;
  const int32_t db = db_user_lookup_identity(r.dbh(), domain, login, &got);
  // A login unknown to the database fails here with the not-found status and is not stored, so a
  // user object created later is found by the next call.
  if (db != 0) return r.db_failed(db, __LINE__);
  st = r.end();
  if (st != 0) return r.failed(st, __LINE__);
  vob::userobj_store(v, domain, login, got);
  *user = got;
  return 0;
}

// --- Pools and type managers ---

tbs_status_t map_pool_get_poolkind(vobh_t v, tbs_dbid_t pool, int32_t *kind) {
  static constexpr const char kName[] = "map_pool_get_poolkind";
  vob::trace_called(vob::kMapSubsystem, kName);
  if (kind != nullptr) *kind = 0;
  if (!VOB_CHECK_HANDLE(v, kMapCacheVobModule)) return TBS_ST_ERROR;
  if (pool == 0 || kind == nullptr) return map_cache_vob_invalid(kName, __LINE__);
  uint32_t cached = 0;
  // The list holds unsigned values; the kind is cast on the way in and back on the way out, and
  // stays the same number.
  if (vob::list_find(v, vob::List::poolkind, pool, &cached)) {
    *kind = int32_t(cached);
    return 0;
  }
  vob::FactRead r(v, kName, kMapCacheVobModule);
  tbs_status_t st = r.start();
  if (st != 0) return r.failed(st, __LINE__);
  vob_pool_info_t info;
  memset(&info, 0, sizeof info);
  int32_t db = db_pool_get_info(r.dbh(), pool, &info);
  if (db != 0) return r.db_failed(db, __LINE__);
  // Taken out before the record is freed. A failing free counts as a database failure, and then
  // the kind is neither stored nor returned.
  const int32_t got = info.kind;
  db = db_pool_free_info(r.dbh(), &info);
  if (db != 0) return r.db_failed(db, __LINE__);
  st = r.end();
  if (st != 0) return r.failed(st, __LINE__);
  vob::list_store(v, vob::List::poolkind, pool, uint32_t(got));
  *kind = got;
  return 0;
}

tbs_status_t map_eltype_get_tsop_wc_mgr(vobh_t v, tbs_dbid_t eltype, int *flag) {
  static constexpr const char kName[] = "map_eltype_get_tsop_wc_mgr";
  vob::trace_called(vob::kMapSubsystem, kName);
  if (flag != nullptr) *flag = 0;
  if (!VOB_CHECK_HANDLE(v, kMapCacheVobModule)) return TBS_ST_ERROR;
  if (eltype == 0 || flag == nullptr) return map_cache_vob_invalid(kName, __LINE__);
  uint32_t cached = 0;
  if (vob::list_find(v, vob::List::tsop, eltype, &cached)) {
    *flag = int(cached);
    return 0;
  }
  char name[kManagerName] = "";
  int whole_copy = 0;
  // Runs without a FactRead of its own, so a failure here returns the status with no transaction
  // to abort.
  const tbs_status_t st = tsop_find_mgr_name(v, eltype, sizeof name, name, &whole_copy);
  if (st != 0) return st;
  // The manager's name alone decides, and both outcomes are stored, so an element type with
  // another manager also hits the list next time.
  const int got = strcmp(name, "whole_copy") == 0 ? 1 : 0;
  vob::list_store(v, vob::List::tsop, eltype, uint32_t(got));
  *flag = got;
  return 0;
}

}  // extern "C"
