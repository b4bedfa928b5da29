// The per-VOB caches: their stores, bounds and first-in first-out eviction, their lookups, the
// actions on each cache and on every cache of one or all handles, and the process default
// with its stack.
#include <cstring>
#include <string>
#include <vector>

#include "ks/hash.h"
#include "ks/ntcreds.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "map_cache_priv.h"
#include "tbs/tbs_acl.h"
#include "vob/session/map_cache.h"

namespace {

// Keeps what was read about VOB objects in per-handle caches inside vobinfo_t, so that a repeated
// question is answered from memory. A read first probes its cache, and on a miss the answer is
// handed to the matching save or store routine, which does nothing while that cache is switched
// off. Hash caches make their tables on demand, and short lists are fixed arrays inside the
// record. The six caches described by Bounded share one set of store, probe, drop and action
// helpers; the oid, name and version caches have their own. Stores and drops run inside a
// vob::Inhibit scope. Handles take their initial switches from a process default, which a stack
// can override for a while and then restore.
constexpr const char kMapCacheModule[] = "map_cache";

// Indexes of the statistics lines in the session core's table.
enum StatMsg {
  STAT_NAME = 28,
  STAT_MTYPE = 29,
  STAT_WKOBJ = 30,
  STAT_POOLKIND = 34,
  STAT_OID = 37,
  STAT_MASTER = 48,
  STAT_USEROBJ = 71,
  STAT_OBJFLAGS = 72,
  STAT_OBJTYPE = 73,
  STAT_FSTAT = 83,
  STAT_EACL = 91,
  STAT_OBJPERM = 93,
  STAT_TSOP = 95,
  STAT_VERELEM = 96,
  STAT_VERBRANCH = 97,
};

// Indexes of the common table of the basic types.
constexpr int kCommonLine = 2;           // "%s\n"
constexpr int kMapCacheCommonInvalidArgs = 38;  // "Invalid input arguments to "%s".\n"

// Tables are made with about as many buckets as entries they hold (a bounded cache: its bound)
// and grow past two entries a bucket, so that a hit walks a chain of one or two cells.
constexpr uint32_t kNameBuckets = 256;
constexpr uint32_t kVerBuckets = 128;
// Passed to hash_set_dynamic by make_int_table and for the oid table, so a table that outgrows its
// first bucket count is enlarged instead of growing long chains.
constexpr uint32_t kGrowth = 2;
constexpr size_t kNameBlock = 512;

// The process default and its stack (entry 0: the default before the first push).
bool g_default_on = false;
// While g_depth is above 0 the stack holds g_depth + 1 entries, and the entry at g_depth is the
// default now in force. With the default off, one PUSH_ENABLE gives {DISABLE, ENABLE} at depth 1,
// and the pop applies entry 0, DISABLE.
std::vector<int32_t> *map_cache_g_stack = nullptr;
int32_t g_depth = 0;

// A trace naming an object by its oid: the oid's text is made only when the trace is wanted,
// not on every save into the cache.
void trace_oid(const char *format, tbs_dbid_t dbid, const tbs_oid_t &oid);

// The rate is a whole percentage rounded down: 3 hits in 7 probes print 42. A cache that was never
// probed prints 0 rather than dividing by zero, and the product is taken in 64 bits because hits
// times 100 can pass the range of an int.
void print_stats(int index, const vobinfo_cache_counts_t &c) {
  const int rate = c.probes > 0 ? int(int64_t(c.hits) * 100 / c.probes) : 0;
  imsg_print(IMSG_KIND_OK, vob::map_table(), index, int(c.hits), int(c.probes), rate);
}

tbs_status_t bad_action(const char *routine, int line) {
  vob::invalid_args(routine, kMapCacheModule, line);
  return TBS_ST_ERROR;
}

// Never returns null: a failed creation ends in pfm_panic, so callers use the table without a
// test. Pass `ordered` for a table whose oldest entry must be found later, since evict_oldest and
// map_oid_cache_save walk it with hash_int_next_in_order.
hash_ht_t make_int_table(uint32_t buckets, size_t value_size, bool ordered) {
  hash_ht_t t = hash_int_create(buckets, value_size);
  if (t == nullptr) pfm_panic(kMapCacheModule, __LINE__);
  if (ordered) hash_set_order(t);
  hash_set_dynamic(t, kGrowth);
  return t;
}

// Identifiers are random enough that folding their halves spreads them.
uint32_t hash_oid(const void *key, size_t) {
  // Reads the first 16 bytes of the key through memcpy, so the key needs no particular alignment.
  // The length argument is ignored, which ties this function to keys of at least that size.
  uint64_t a = 0, b = 0;
  memcpy(&a, key, sizeof a);
  memcpy(&b, static_cast<const char *>(key) + sizeof a, sizeof b);
  // Multiplying one half first keeps the halves from cancelling: a plain a ^ b would be 0 for
  // every identifier with equal halves. The upper 32 bits of the product are returned because they
  // depend on more of the input bits than the lower ones.
  const uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
  return static_cast<uint32_t>(h >> 32);
}

// --- Bounded hash caches ---

struct OidRecord {
  // These records live by value in the cells of dbid_cache, while oid_cache maps an oid to a
  // pointer to such a cell. The pair therefore relies on cells keeping their address while
  // dbid_cache grows, and on the oid entry being removed before its record is freed.
  tbs_dbid_t dbid;
  tbs_oid_t oid;
};

// Visits the whole entry array and not just the first `count` entries. The pointers are nulled and
// the count zeroed, so a second release of the same value finds nothing to free.
void release_eacl(vob_eacl_info_t *e) {
  for (vob_eacl_entry_t &entry : e->entry) {
    if (entry.acl != nullptr) tbs_sid_acl_free(&entry.acl);
    entry.acl = nullptr;
  }
  e->count = 0;
}

// One bounded cache of a handle: where its parts live.
struct Bounded {
  // The pointers lead into the vobinfo_t the descriptor was made from, so a change through them
  // changes the handle itself. A descriptor is built afresh for each operation and must not
  // outlive its handle.
  hash_ht_t *table;
  int32_t *on;
  int32_t *count;
  vobinfo_cache_counts_t *counts;
  // Must equal the size of the type that store_plain and lookup_plain are used with for this
  // cache, because they copy sizeof that type to or from a cell of this size.
  size_t value_size;
  int32_t bound;
  // Frees what a value owns beyond its own cell; null for plain values, which are simply
  // overwritten or deleted with their table.
  void (*release)(void *value);
};

// The initializer is positional, so these descriptor functions must follow the member order of
// Bounded: table, switch, count, statistics, value size, bound, release.
Bounded map_cache_mtype_of(vobinfo_t *v) {
  return {&v->mtype_cache, &v->mtype_on, &v->mtype_count, &v->mtype_counts, sizeof(int32_t),
          VOBINFO_MTYPE_CACHE, nullptr};
}
Bounded objflags_of(vobinfo_t *v) {
  return {&v->objflags_cache, &v->objflags_on, &v->objflags_count, &v->objflags_counts,
          sizeof(uint32_t), VOBINFO_OBJFLAGS_CACHE, nullptr};
}
Bounded objperm_of(vobinfo_t *v) {
  return {&v->objperm_cache, &v->objperm_on, &v->objperm_count, &v->objperm_counts,
          sizeof(uint32_t), VOBINFO_OBJPERM_CACHE, nullptr};
}
Bounded objtype_of(vobinfo_t *v) {
  return {&v->objtype_cache, &v->objtype_on, &v->objtype_count, &v->objtype_counts,
          sizeof(tbs_dbid_t), VOBINFO_OBJTYPE_CACHE, nullptr};
}
Bounded fstat_of(vobinfo_t *v) {
  return {&v->fstat_cache, &v->fstat_on, &v->fstat_count, &v->fstat_counts,
          sizeof(tbs_fstat_db_t), VOBINFO_FSTAT_CACHE, nullptr};
}
// The one bounded cache whose values own memory: its cells hold pointers to ACL copies, so it
// supplies a release function for replacement, eviction and drop.
Bounded eacl_of(vobinfo_t *v) {
  return {&v->eacl_cache, &v->eacl_on, &v->eacl_count, &v->eacl_counts,
          sizeof(vob_eacl_info_t), VOBINFO_EACL_CACHE,
          [](void *value) { release_eacl(static_cast<vob_eacl_info_t *>(value)); }};
}

// Removes the oldest entry in insertion order, releasing what it owns.
void evict_oldest(const Bounded &b) {
  hash_cursor_t *cursor = nullptr;
  int32_t *key = nullptr;
  void *data = nullptr;
  if (!hash_int_next_in_order(*b.table, &cursor, &key, &data)) return;
  // The key is copied out because `key` points at the entry about to be removed, and hash_int_free
  // also overwrites the pointer.
  const int32_t oldest = *key;
  // The scan is abandoned after a single step, so its cursor has to be closed here, before the
  // table is changed. release_all needs no such call because it runs its scan to the end.
  hash_term_scan(&cursor);
  // The value is released while its cell still exists; after hash_int_free the pointers inside it
  // could no longer be reached.
  if (b.release != nullptr) b.release(data);
  hash_int_free(*b.table, oldest, &key, &data);
}

// Stores `value` (value_size bytes) under `dbid`; `fill` writes a new value into the cell,
// so that a cache that owns parts of its values makes its own copies.
template <class Fill>
void store(const Bounded &b, tbs_dbid_t dbid, bool keep_present, Fill fill) {
  if (!*b.on) return;
  vob::Inhibit bracket;
  // The table appears with the first store, so a cache that is switched on but unused costs no
  // table. It is made ordered because eviction depends on insertion order.
  if (*b.table == nullptr) *b.table = make_int_table(uint32_t(b.bound), b.value_size, true);
  int32_t *key = nullptr;
  void *data = nullptr;
  const bool present = hash_int_enter(*b.table, vob::cache_key(dbid), &key, &data) != 0;
  if (data == nullptr) return;
  if (present) {
    // With keep_present the first value wins and `fill` is not run, so no copies are made that
    // would have to be freed again. Without it the old value is released before being overwritten
    // in place, and the entry count stays as it is.
    if (keep_present) return;
    if (b.release != nullptr) b.release(data);
    fill(data);
    return;
  }
  fill(data);
  // The new entry is already in the table at this point. Below the bound it is only counted; at
  // the bound the count stays and the oldest entry goes. With a bound of 100, the 101st key makes
  // 101 entries for a moment and evict_oldest brings them back to 100.
  if (*b.count < b.bound)
    ++*b.count;
  else
    evict_oldest(b);
}

// For values that own nothing: a byte copy into the cell is enough, and a value already stored for
// the object is replaced.
template <class T>
void store_plain(const Bounded &b, tbs_dbid_t dbid, const T &value) {
  store(b, dbid, false, [&](void *data) { memcpy(data, &value, sizeof value); });
}

// The cell of a key, counting a probe while enabled and a hit when found.
void *map_cache_probe(const Bounded &b, tbs_dbid_t dbid) {
  // A switched-off cache counts no probe, so the printed rate covers only the time it was on. A
  // probe of a table not yet made does count, as a miss.
  if (!*b.on) return nullptr;
  ++b.counts->probes;
  if (*b.table == nullptr) return nullptr;
  int32_t *key = nullptr;
  void *data = nullptr;
  if (!hash_int_lookup(*b.table, vob::cache_key(dbid), &key, &data)) return nullptr;
  ++b.counts->hits;
  // This points into the table's own cell. It is good only until the entry is replaced, evicted or
  // dropped, so callers copy the value out at once.
  return data;
}

// On a miss `out` is left untouched and TBS_ST_NOT_FOUND is returned; callers must test the status
// before using it.
template <class T>
tbs_status_t lookup_plain(const Bounded &b, tbs_dbid_t dbid, T *out) {
  void *data = map_cache_probe(b, dbid);
  if (data == nullptr) return TBS_ST_NOT_FOUND;
  memcpy(out, data, sizeof *out);
  return 0;
}

void release_all(hash_ht_t table, void (*release)(void *)) {
  // Values that own nothing need no walk, so a cache without a release function goes straight to
  // deleting its table.
  if (table == nullptr || release == nullptr) return;
  hash_cursor_t *cursor = nullptr;
  int32_t *key = nullptr;
  void *data = nullptr;
  while (hash_int_next(table, &cursor, &key, &data)) release(data);
}

// Owned parts are released before the table goes, since deleting the table frees the cells but
// knows nothing of what they point to. The count returns to 0 with the table, or the next fill
// would evict too early. The hit and probe counters are kept.
void drop(const Bounded &b) {
  release_all(*b.table, b.release);
  hash_delete_ht(b.table);
  *b.count = 0;
}

tbs_status_t bounded_action(vobinfo_t *v, Bounded (*of)(vobinfo_t *), vob_cache_actn_t action,
                            int stat, const char *routine) {
  vob::trace_called(vob::kMapSubsystem, routine);
  // The handle must be checked before of(v) runs, because the descriptor is made of addresses
  // inside the record.
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  const Bounded b = of(v);
  switch (action) {
    case VOB_CACHE_ENABLE:
      *b.on = 1;
      return 0;
    case VOB_CACHE_DISABLE:
    case VOB_CACHE_CLEAR:
      // A disabled cache is already empty: disabling drops its entries and store refuses new ones.
      // Clearing it therefore has nothing to do, and clearing an enabled one leaves it on.
      if (*b.on) {
        vob::Inhibit bracket;
        if (action == VOB_CACHE_DISABLE) *b.on = 0;
        drop(b);
      }
      return 0;
    case VOB_CACHE_PRINT:
      print_stats(stat, *b.counts);
      return 0;
    default:
      return bad_action(routine, __LINE__);
  }
}

// --- The oid/dbid pair ---

std::string map_cache_oid_text(const tbs_oid_t &oid) {
  char buf[64];
  return tbs_oid_to_str(&oid, buf);
}

void trace_oid(const char *format, tbs_dbid_t dbid, const tbs_oid_t &oid) {
  // The temporary string made for the message lives until the end of the full print call, so
  // passing its c_str() is valid.
  if (imsg_trace_wanted(vob::kMapSubsystem, 4))
    imsg_print(IMSG_KIND_TRACE, format, -1, long(dbid), map_cache_oid_text(oid).c_str());
}

// Finds the record by dbid without touching the counters, so that callers decide whether the
// question counts as a probe. The result points into dbid_cache.
OidRecord *oid_record(vobinfo_t *v, tbs_dbid_t dbid) {
  if (v->dbid_cache == nullptr) return nullptr;
  int32_t *key = nullptr;
  void *data = nullptr;
  if (!hash_int_lookup(v->dbid_cache, vob::cache_key(dbid), &key, &data)) return nullptr;
  return static_cast<OidRecord *>(data);
}

// Removes only the oid side of the pair. The caller must then free, or re-enter under another oid,
// the record in dbid_cache that the removed entry pointed to.
void oid_forget(vobinfo_t *v, const tbs_oid_t &oid) {
  const void *key = nullptr;
  void *data = nullptr;
  hash_flen_free(v->oid_cache, &oid, &key, &data);
}

// Both tables are dropped together, because the values of oid_cache are pointers to records inside
// dbid_cache.
void oid_drop(vobinfo_t *v) {
  hash_delete_ht(&v->oid_cache);
  hash_delete_ht(&v->dbid_cache);
  v->oid_count = 0;
}

// --- The name cache ---

void name_drop(vobinfo_t *v) {
  // The cached entries point at text in name_area, so table and area are dropped as one; keeping
  // the table alone would leave its entries with dangling names.
  hash_delete_ht(&v->name_cache);
  if (v->name_area != nullptr) stg_delete_area(&v->name_area);
  v->name_count = 0;
}

// --- The short lists ---

uint32_t (*list_of(vobinfo_t *v, vob::List list))[2] {
  // Returns an array of pairs in which [0] is the key and [1] the value. This switch and those in
  // list_size, list_on and list_counts must agree on each list, and in all four the default branch
  // stands for the master list.
  switch (list) {
    case vob::List::poolkind:
      return v->poolkind_list;
    case vob::List::tsop:
      return v->tsop_list;
    default:
      return v->master_cache;
  }
}

size_t list_size(vob::List list) {
  switch (list) {
    case vob::List::poolkind:
      // A number of pairs, not bytes: list_action and list_store multiply it by
      // sizeof(uint32_t[2]).
      return VOBINFO_POOLKIND_CACHE;
    case vob::List::tsop:
      return VOBINFO_TSOP_CACHE;
    default:
      return VOBINFO_MASTER_CACHE;
  }
}

int32_t *list_on(vobinfo_t *v, vob::List list) {
  switch (list) {
    case vob::List::poolkind:
      return &v->poolkind_on;
    case vob::List::tsop:
      return &v->tsop_on;
    default:
      return &v->master_on;
  }
}

vobinfo_cache_counts_t *list_counts(vobinfo_t *v, vob::List list) {
  switch (list) {
    case vob::List::poolkind:
      return &v->poolkind_counts;
    case vob::List::tsop:
      return &v->tsop_counts;
    default:
      return &v->master_counts;
  }
}

tbs_status_t list_action(vobinfo_t *v, vob::List list, vob_cache_actn_t action, int stat,
                         const char *routine) {
  vob::trace_called(vob::kMapSubsystem, routine);
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  int32_t *on = list_on(v, list);
  switch (action) {
    case VOB_CACHE_ENABLE:
      *on = 1;
      return 0;
    case VOB_CACHE_DISABLE:
    case VOB_CACHE_CLEAR:
      if (*on) {
        vob::Inhibit bracket;
        if (action == VOB_CACHE_DISABLE) *on = 0;
        // Zeroing the array empties the list, since key 0 marks an unused pair and list_find never
        // matches it.
        memset(list_of(v, list), 0, list_size(list) * sizeof(uint32_t[2]));
      }
      return 0;
    case VOB_CACHE_PRINT:
      print_stats(stat, *list_counts(v, list));
      return 0;
    default:
      return bad_action(routine, __LINE__);
  }
}

void userobj_empty(vobinfo_t *v) {
  // Each entry owns its login string, and a null login marks a free slot, so freeing is followed
  // by a reset of the whole entry.
  for (vobinfo_userobj_entry_t &e : v->userobj_list) {
    stg_free(e.login);
    e = vobinfo_userobj_entry_t{};
  }
}

// --- The version tables ---

hash_ht_t *ver_table(vobinfo_t *v, vob::VerTable t) {
  return t == vob::VerTable::elem ? &v->verelem_cache : &v->verbranch_cache;
}
int32_t *ver_on(vobinfo_t *v, vob::VerTable t) {
  return t == vob::VerTable::elem ? &v->verelem_on : &v->verbranch_on;
}
vobinfo_cache_counts_t *ver_counts(vobinfo_t *v, vob::VerTable t) {
  return t == vob::VerTable::elem ? &v->verelem_counts : &v->verbranch_counts;
}

tbs_status_t ver_action(vobinfo_t *v, vob::VerTable t, vob_cache_actn_t action, int stat,
                        const char *routine) {
  vob::trace_called(vob::kMapSubsystem, routine);
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  switch (action) {
    case VOB_CACHE_ENABLE:
      *ver_on(v, t) = 1;
      return 0;
    case VOB_CACHE_DISABLE:
      *ver_on(v, t) = 0;
      return 0;
    case VOB_CACHE_CLEAR: {
      vob::Inhibit bracket;
      hash_delete_ht(ver_table(v, t));
      return 0;
    }
    case VOB_CACHE_PRINT:
      print_stats(stat, *ver_counts(v, t));
      return 0;
    default:
      return 0;
  }
}

void set_nobody(credutl_sid_credentials_t *c) {
  // The memset also sets the group count to 0, so the result is an identity with no groups.
  memset(c, 0, sizeof *c);
  c->usid = CREDUTL_SID_NOBODY;
  c->gsid = CREDUTL_SID_NOBODY;
}

// The caches of one handle in the order every action visits them.
tbs_status_t act_on_handle(vobinfo_t *v, vob_cache_actn_t action) {
  using Action = tbs_status_t (*)(vobh_t, vob_cache_actn_t);
  // act_on_handle stops at the first failure, so an action one cache rejects must not reach the
  // others half applied. map_wkobj_cache_action stands first and rejects an unknown action before
  // any cache has changed. Caches with no switch of their own return 0 for ENABLE and DISABLE to
  // let the walk go on.
  static const Action kOrder[] = {
      map_wkobj_cache_action,         map_mtype_cache_action,
      map_poolkind_cache_action,      map_tsop_wc_mgr_cache_action,
      map_name_cache_action,          map_oid_cache_action,
      map_userobj_cache_action,       map_objflags_cache_action,
      map_objtype_cache_action,       map_fstat_cache_action,
      map_master_cache_action,        map_acl_enforcement_cache_action,
      map_feature_level_cache_action, map_td_preserve_mode_cache_action,
      map_effective_acl_cache_action, map_objperm_cache_action,
      map_ver_get_elem_cache_action,  map_ver_get_branch_cache_action,
  };
  for (Action a : kOrder) {
    const tbs_status_t st = a(v, action);
    if (st != 0) return st;
  }
  return 0;
}

}  // namespace

// --- Helpers of the cached reads ---

bool vob::same_sids(const credutl_sid_credentials_t &a, const credutl_sid_credentials_t &b) {
  // User and group are compared bytewise, then the group lists in order: {10, 20} and {20, 10}
  // count as different. An unequal answer for the same set is possible, but two identities with
  // different stored groups are not taken for equal.
  if (memcmp(&a.usid, &b.usid, sizeof a.usid) != 0) return false;
  if (memcmp(&a.gsid, &b.gsid, sizeof a.gsid) != 0) return false;
  if (a.ngroups != b.ngroups) return false;
  // The count is clamped to the array before it becomes a length: a negative one compares no
  // groups, and one above CREDUTL_MAX_GROUPS compares just the groups the array can hold.
  const int n = a.ngroups < 0 ? 0 : a.ngroups > CREDUTL_MAX_GROUPS ? CREDUTL_MAX_GROUPS
                                                                     : a.ngroups;
  return memcmp(a.groups, b.groups, sizeof a.groups[0] * size_t(n)) == 0;
}

void vob::invalid_args(const char *routine, const char *module, int line) {
  tbs_log_int_error(kMapSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kMapCacheCommonInvalidArgs,
                    module, line, nullptr, routine);
}

bool vob::oid_cache_find_dbid(vobinfo_t *v, const tbs_oid_t &oid, tbs_dbid_t *dbid) {
  // Counts into the same statistics as map_oid_cache_lookup, so the printed oid line covers both
  // directions of the pair.
  if (!v->oid_on) return false;
  ++v->oid_counts.probes;
  if (v->oid_cache == nullptr) return false;
  const void *key = nullptr;
  void *data = nullptr;
  if (!hash_flen_lookup(v->oid_cache, &oid, &key, &data)) return false;
  ++v->oid_counts.hits;
  *dbid = (*static_cast<OidRecord **>(data))->dbid;
  return true;
}

bool vob::oid_cache_holds(vobinfo_t *v, tbs_dbid_t dbid, const tbs_oid_t &oid) {
  // A quiet check that counts no probe. False means only that the cache cannot confirm the pair:
  // it may be off, lack the dbid, or hold another oid for it.
  const OidRecord *r = v->oid_on ? oid_record(v, dbid) : nullptr;
  return r != nullptr && tbs_oid_eq(&r->oid, &oid);
}

bool vob::list_find(vobinfo_t *v, List list, uint32_t key, uint32_t *value) {
  if (!*list_on(v, list)) return false;
  vobinfo_cache_counts_t *counts = list_counts(v, list);
  ++counts->probes;
  uint32_t(*pairs)[2] = list_of(v, list);
  for (size_t i = 0; i < list_size(list); ++i) {
    // Key 0 is excluded because unused pairs hold it; without the test, a search for 0 would hit
    // an empty slot and return its value as an answer.
    if (pairs[i][0] == key && key != 0) {
      ++counts->hits;
      *value = pairs[i][1];
      return true;
    }
  }
  return false;
}

void vob::list_store(vobinfo_t *v, List list, uint32_t key, uint32_t value) {
  if (!*list_on(v, list)) return;
  Inhibit bracket;
  uint32_t(*pairs)[2] = list_of(v, list);
  const size_t n = list_size(list);
  // Everything moves one place back and the last pair falls off: storing k into {a, b, c} gives
  // {k, a, b}. The ranges overlap, hence memmove. A key already in the list is not looked for, but
  // the newer pair is in front and list_find meets it first.
  memmove(pairs[1], pairs[0], (n - 1) * sizeof(uint32_t[2]));
  pairs[0][0] = key;
  pairs[0][1] = value;
}

bool vob::userobj_find(vobinfo_t *v, tbs_dbid_t domain, const char *login, tbs_dbid_t *user) {
  if (!v->userobj_on) return false;
  ++v->userobj_counts.probes;
  for (const vobinfo_userobj_entry_t &e : v->userobj_list) {
    if (e.login != nullptr && e.domain == domain && strcmp(e.login, login) == 0) {
      ++v->userobj_counts.hits;
      *user = e.user;
      return true;
    }
  }
  return false;
}

void vob::userobj_store(vobinfo_t *v, tbs_dbid_t domain, const char *login, tbs_dbid_t user) {
  if (!v->userobj_on) return;
  // The copy is made before the list is touched, so a failed allocation leaves the cached entries
  // as they were.
  char *copy = stg_strdup(login);
  if (copy == nullptr) return;
  Inhibit bracket;
  vobinfo_userobj_entry_t *list = v->userobj_list;
  // The last entry is about to be overwritten by the shift, so its string must be freed first.
  // After the move slots 0 and 1 share one login pointer; assigning slot 0 leaves slot 1 as its
  // sole owner.
  stg_free(list[VOBINFO_USEROBJ_CACHE - 1].login);
  memmove(&list[1], &list[0], (VOBINFO_USEROBJ_CACHE - 1) * sizeof list[0]);
  list[0] = vobinfo_userobj_entry_t{domain, copy, user};
}

bool vob::ver_find(vobinfo_t *v, VerTable t, tbs_dbid_t version, tbs_dbid_t *answer) {
  // Counted before the switch is tested, so version probes add up even while the cache is off and
  // lower its printed rate, unlike those of the bounded caches.
  ++ver_counts(v, t)->probes;
  if (!*ver_on(v, t)) return false;
  hash_ht_t *table = ver_table(v, t);
  if (*table == nullptr) {
    Inhibit bracket;
    *table = make_int_table(kVerBuckets, sizeof(tbs_dbid_t), false);
  }
  int32_t *key = nullptr;
  void *data = nullptr;
  if (!hash_int_lookup(*table, vob::cache_key(version), &key, &data)) return false;
  ++ver_counts(v, t)->hits;
  memcpy(answer, data, sizeof *answer);
  return true;
}

void vob::ver_store(vobinfo_t *v, VerTable t, tbs_dbid_t version, tbs_dbid_t answer) {
  if (!*ver_on(v, t)) return;
  Inhibit bracket;
  hash_ht_t *table = ver_table(v, t);
  if (*table == nullptr) *table = make_int_table(kVerBuckets, sizeof(tbs_dbid_t), false);
  int32_t *key = nullptr;
  void *data = nullptr;
  // Enters or overwrites: the return value is not needed because a new and an existing cell are
  // filled the same way, and no entry count is kept for these tables.
  hash_int_enter(*table, vob::cache_key(version), &key, &data);
  if (data != nullptr) memcpy(data, &answer, sizeof answer);
}

bool vob::td_preserve_find(vobinfo_t *v, tbs_dbid_t replica, int32_t *mode) {
  // This cache has no switch and no counters: it answers whenever an entry exists, and only a
  // CLEAR action or the release of the handle deletes its table.
  if (v->td_preserve_cache == nullptr) {
    Inhibit bracket;
    v->td_preserve_cache = make_int_table(kVerBuckets, sizeof(int32_t), false);
  }
  int32_t *key = nullptr;
  void *data = nullptr;
  if (!hash_int_lookup(v->td_preserve_cache, vob::cache_key(replica), &key, &data)) return false;
  memcpy(mode, data, sizeof *mode);
  return true;
}

void vob::td_preserve_store(vobinfo_t *v, tbs_dbid_t replica, int32_t mode) {
  Inhibit bracket;
  if (v->td_preserve_cache == nullptr)
    v->td_preserve_cache = make_int_table(kVerBuckets, sizeof(int32_t), false);
  int32_t *key = nullptr;
  void *data = nullptr;
  hash_int_enter(v->td_preserve_cache, vob::cache_key(replica), &key, &data);
  if (data != nullptr) memcpy(data, &mode, sizeof mode);
}

bool vob::namestat_take_over(vobinfo_t *v, const credutl_sid_t *own) {
  // Another identity: nothing read for the one before may answer this one.  What was stored
  // before any identity read stems from this process's own writes and stays.
  const credutl_sid_t user = own[0], group = own[1];
  // Both caches are cleared because their contents depend on who read them. A cache that is
  // switched off ignores the clear, but it holds no entries then either.
  if (v->namestat_sids.usid.type != CREDUTL_SID_TYPE_NOBODY) {
    (void)map_name_cache_action(v, VOB_CACHE_CLEAR);
    (void)map_fstat_cache_action(v, VOB_CACHE_CLEAR);
  }
  Inhibit bracket;
  // Starts from zero so that the group count and group array of the identity before do not remain
  // beside the new user and group. `own` must hold at least two elements, the user first and the
  // group second; both were copied above before this record is wiped.
  memset(&v->namestat_sids, 0, sizeof v->namestat_sids);
  v->namestat_sids.usid = user;
  v->namestat_sids.gsid = group;
  return true;
}

extern "C" {

// --- Records ---

void map_cache_init_vobinfo(vobinfo_t *v) {
  // The default is read once, when the record is set up; a handle already open follows later
  // changes only through map_all_cache_action. Tables, lists and counts are not set here, so the
  // record must arrive with them empty.
  const int32_t on = g_default_on ? 1 : 0;
  for (int32_t *flag : {&v->mtype_on, &v->poolkind_on, &v->tsop_on, &v->name_on, &v->oid_on,
                        &v->master_on, &v->userobj_on, &v->objflags_on, &v->objperm_on,
                        &v->objtype_on, &v->fstat_on, &v->eacl_on, &v->verelem_on,
                        &v->verbranch_on})
    *flag = on;
  set_nobody(&v->objperm_sids);
  set_nobody(&v->namestat_sids);
}

void map_cache_free_vobinfo(vobinfo_t *v) {
  vob::Inhibit bracket;
  // Everything is dropped without looking at the switches, since the version tables can still hold
  // entries while off. The short lists are arrays inside the record and own nothing. The record
  // itself is not freed here.
  for (const Bounded &b : {map_cache_mtype_of(v), objflags_of(v), objperm_of(v), objtype_of(v),
                           fstat_of(v), eacl_of(v)})
    drop(b);
  oid_drop(v);
  name_drop(v);
  userobj_empty(v);
  hash_delete_ht(&v->verelem_cache);
  hash_delete_ht(&v->verbranch_cache);
  hash_delete_ht(&v->td_preserve_cache);
}

// --- Stores ---

void map_mtype_cache_save(vobh_t v, tbs_dbid_t dbid, int32_t mtype) {
  // The save routines use the handle unchecked and report nothing; the enter routines further down
  // check it first and then call them.
  store_plain(map_cache_mtype_of(v), dbid, mtype);
}

void map_objflags_cache_save(vobh_t v, tbs_dbid_t dbid, uint32_t flags) {
  store_plain(objflags_of(v), dbid, flags);
}

void map_objperm_cache_save(vobh_t v, tbs_dbid_t dbid, uint32_t perms) {
  store_plain(objperm_of(v), dbid, perms);
}

void map_objtype_cache_save(vobh_t v, tbs_dbid_t dbid, tbs_dbid_t type) {
  store_plain(objtype_of(v), dbid, type);
}

void map_fstat_cache_save(vobh_t v, tbs_dbid_t dbid, const tbs_fstat_db_t *fstat) {
  store_plain(fstat_of(v), dbid, *fstat);
}

void map_effective_acl_info_cache_save(vobh_t v, tbs_dbid_t dbid, const vob_eacl_info_t *eacl) {
  // keep_present is true here: an object already cached keeps its value and this call changes
  // nothing. To replace it, call map_effective_acl_info_cache_invalidate first.
  store(eacl_of(v), dbid, true, [&](void *data) {
    auto *e = static_cast<vob_eacl_info_t *>(data);
    // The cell may be new or just released, so it is zeroed before use; entries beyond the count,
    // and those with no ACL in the source, then have null pointers that release_eacl skips.
    memset(e, 0, sizeof *e);
    // The count is forced into 0..VOB_EACL_ENTRIES because it bounds writes into the fixed entry
    // array here and, once stored, the loop in map_eacl_cache_lookup.
    const int32_t n = eacl->count < 0 ? 0
                      : eacl->count > VOB_EACL_ENTRIES ? VOB_EACL_ENTRIES
                                                       : eacl->count;
    for (int32_t i = 0; i < n; ++i) {
      e->entry[i].mtype = eacl->entry[i].mtype;
      if (eacl->entry[i].acl != nullptr) (void)tbs_sid_acl_copy(eacl->entry[i].acl, &e->entry[i].acl);
    }
    e->count = n;
  });
}

void map_oid_cache_save(vobh_t v, tbs_dbid_t dbid, const tbs_oid_t *oid) {
  if (!v->oid_on) return;
  vob::Inhibit bracket;
  // Ordered, because the oldest record is looked up in this table when the cache is full. The oid
  // table needs no order: its entries are removed by key along with their records.
  if (v->dbid_cache == nullptr) v->dbid_cache = make_int_table(VOBINFO_OID_CACHE, sizeof(OidRecord), true);
  if (v->oid_cache == nullptr) {
    v->oid_cache = hash_flen_create_with_fns(VOBINFO_OID_CACHE, sizeof(OidRecord *), 0, sizeof(tbs_oid_t),
                                             hash_oid, nullptr);
    if (v->oid_cache == nullptr) pfm_panic(kMapCacheModule, __LINE__);
    hash_set_dynamic(v->oid_cache, kGrowth);
  }
  int32_t *key = nullptr;
  void *data = nullptr;
  const bool present = hash_int_enter(v->dbid_cache, vob::cache_key(dbid), &key, &data) != 0;
  if (data == nullptr) return;
  auto *r = static_cast<OidRecord *>(data);
  if (present) {
    trace_oid("refreshing dbid %ld, was %s\n", dbid, r->oid);
    // The entry for the old oid must go while r->oid still holds it. Otherwise oid_cache would
    // keep an entry for the old oid that leads to a record now carrying the new one.
    oid_forget(v, r->oid);
  } else {
    trace_oid("adding dbid %ld, is %s\n", dbid, *oid);
  }
  // An oid names one object: a record that held it for another dbid goes.
  const void *okey = nullptr;
  void *odata = nullptr;
  // Suppose dbid 5 is saved with oid B while dbid 9 holds B. The record of 9 and its oid entry are
  // removed and the count falls by one, so each oid leads to one record and each record has one
  // oid entry.
  if (hash_flen_lookup(v->oid_cache, oid, &okey, &odata)) {
    OidRecord *other = *static_cast<OidRecord **>(odata);
    if (other != r) {
      // The dbid is copied because `other` lies in the cell that hash_int_free removes, and its
      // oid entry is taken out first, while the record can still be read.
      const tbs_dbid_t other_dbid = other->dbid;
      oid_forget(v, other->oid);
      hash_int_free(v->dbid_cache, vob::cache_key(other_dbid), &key, &data);
      --v->oid_count;
    }
  }
  r->dbid = dbid;
  r->oid = *oid;
  // The record is filled in before its oid is entered, so the pointer stored on the next line
  // leads to complete data.
  hash_flen_enter(v->oid_cache, &r->oid, &okey, &odata);
  if (odata != nullptr) *static_cast<OidRecord **>(odata) = r;
  if (present) {
    trace_oid("refreshed dbid %ld, is %s\n", dbid, *oid);
    return;
  }
  // Only a new dbid gets here. When a clash removed another record above, the count has already
  // dropped by one, so a full cache takes the new entry without evicting anything further.
  if (v->oid_count < VOBINFO_OID_CACHE) {
    ++v->oid_count;
    return;
  }
  hash_cursor_t *cursor = nullptr;
  if (!hash_int_next_in_order(v->dbid_cache, &cursor, &key, &data)) return;
  hash_term_scan(&cursor);
  auto *oldest = static_cast<OidRecord *>(data);
  // Saved before the record is freed. The order is the same as for a clash: trace and oid_forget
  // read the record, and hash_int_free then removes it.
  const tbs_dbid_t oldest_dbid = oldest->dbid;
  trace_oid("dropped dbid %ld, was %s\n", oldest_dbid, oldest->oid);
  oid_forget(v, oldest->oid);
  hash_int_free(v->dbid_cache, vob::cache_key(oldest_dbid), &key, &data);
}

void map_name_cache_save(vobh_t v, tbs_dbid_t dbid, int32_t mtype, const char *name) {
  if (!v->name_on || name == nullptr) return;
  vob::Inhibit bracket;
  if (v->name_cache == nullptr)
    v->name_cache = make_int_table(kNameBuckets, sizeof(vob::NameEntry), true);
  if (v->name_area == nullptr) v->name_area = stg_create_area(kNameBlock);
  if (v->name_area == nullptr) return;
  // The text is copied before the table is entered, so a failed copy returns with any earlier
  // entry for the object intact. The string belongs to name_area and is given back with the whole
  // area in name_drop, not one by one.
  char *copy = stg_area_strdup(v->name_area, name);
  if (copy == nullptr) return;
  const size_t length = strlen(copy);
  int32_t *key = nullptr;
  void *data = nullptr;
  const bool present = hash_int_enter(v->name_cache, vob::cache_key(dbid), &key, &data) != 0;
  if (data == nullptr) return;
  // Counts distinct objects, so renaming an entry in place leaves the number alone. No eviction
  // takes place in this routine.
  if (!present) ++v->name_count;
  *static_cast<vob::NameEntry *>(data) = vob::NameEntry{dbid, mtype, copy, length};
}

// --- Enter routines of the writes ---

tbs_status_t map_mtype_cache_enter(vobh_t v, tbs_dbid_t dbid, int32_t mtype) {
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  map_mtype_cache_save(v, dbid, mtype);
  return 0;
}

tbs_status_t map_oid_cache_enter(vobh_t v, tbs_dbid_t dbid, const tbs_oid_t *oid) {
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  map_oid_cache_save(v, dbid, oid);
  return 0;
}

tbs_status_t map_objflags_cache_enter(vobh_t v, tbs_dbid_t dbid, uint32_t flags) {
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  map_objflags_cache_save(v, dbid, flags);
  return 0;
}

tbs_status_t map_objperm_cache_enter(vobh_t v, tbs_dbid_t dbid, uint32_t perms) {
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  map_objperm_cache_save(v, dbid, perms);
  return 0;
}

tbs_status_t map_objtype_cache_enter(vobh_t v, tbs_dbid_t dbid, tbs_dbid_t type) {
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  map_objtype_cache_save(v, dbid, type);
  return 0;
}

tbs_status_t map_fstat_cache_enter(vobh_t v, tbs_dbid_t dbid, const tbs_fstat_db_t *fstat) {
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  // The status is the writer's to see: it joins the cache only under the writer's identity.
  if (vob::namestat_identity(v)) map_fstat_cache_save(v, dbid, fstat);
  return 0;
}

tbs_status_t map_effective_acl_info_cache_invalidate(vobh_t v, tbs_dbid_t dbid) {
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  if (!v->eacl_on || v->eacl_cache == nullptr) return TBS_ST_NOT_FOUND;
  vob::Inhibit bracket;
  int32_t *key = nullptr;
  void *data = nullptr;
  if (!hash_int_lookup(v->eacl_cache, vob::cache_key(dbid), &key, &data)) return TBS_ST_NOT_FOUND;
  // Here too the ACL copies are released before the entry is removed, and the count is lowered
  // afterwards. Without that decrement, store would take the cache for full and evict while there
  // was still room.
  release_eacl(static_cast<vob_eacl_info_t *>(data));
  hash_int_free(v->eacl_cache, vob::cache_key(dbid), &key, &data);
  --v->eacl_count;
  return 0;
}

// --- Lookups ---

tbs_status_t map_mtype_cache_lookup(vobh_t v, tbs_dbid_t dbid, int32_t *mtype) {
  return lookup_plain(map_cache_mtype_of(v), dbid, mtype);
}

tbs_status_t map_objflags_cache_lookup(vobh_t v, tbs_dbid_t dbid, uint32_t *flags) {
  return lookup_plain(objflags_of(v), dbid, flags);
}

tbs_status_t map_objperm_cache_lookup(vobh_t v, tbs_dbid_t dbid, uint32_t *perms) {
  return lookup_plain(objperm_of(v), dbid, perms);
}

tbs_status_t map_objtype_cache_lookup(vobh_t v, tbs_dbid_t dbid, tbs_dbid_t *type) {
  return lookup_plain(objtype_of(v), dbid, type);
}

tbs_status_t map_fstat_cache_lookup(vobh_t v, tbs_dbid_t dbid, tbs_fstat_db_t *fstat) {
  return lookup_plain(fstat_of(v), dbid, fstat);
}

tbs_status_t map_eacl_cache_lookup(vobh_t v, tbs_dbid_t dbid, vob_eacl_info_t *eacl) {
  void *data = map_cache_probe(eacl_of(v), dbid);
  if (data == nullptr) return TBS_ST_NOT_FOUND;
  const auto *e = static_cast<const vob_eacl_info_t *>(data);
  // The output is wiped without freeing anything, so ACLs it already holds must be released by the
  // caller beforehand. On a miss it is not touched.
  memset(eacl, 0, sizeof *eacl);
  for (int32_t i = 0; i < e->count; ++i) {
    eacl->entry[i].mtype = e->entry[i].mtype;
    // The ACLs are copied rather than shared, because the cached ones are freed on eviction,
    // invalidation or clear. The copies belong to the caller.
    if (e->entry[i].acl != nullptr) (void)tbs_sid_acl_copy(e->entry[i].acl, &eacl->entry[i].acl);
  }
  eacl->count = e->count;
  return 0;
}

tbs_status_t map_oid_cache_lookup(vobh_t v, tbs_dbid_t dbid, tbs_oid_t *oid) {
  if (!v->oid_on) return TBS_ST_NOT_FOUND;
  ++v->oid_counts.probes;
  const OidRecord *r = oid_record(v, dbid);
  if (r == nullptr) return TBS_ST_NOT_FOUND;
  ++v->oid_counts.hits;
  *oid = r->oid;
  return 0;
}

// --- Actions on one cache ---

tbs_status_t map_wkobj_cache_action(vobh_t v, vob_cache_actn_t action) {
  vob::trace_called(vob::kMapSubsystem, "map_wkobj_cache_action");
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  switch (action) {
    case VOB_CACHE_ENABLE:
    // There is no switch for this cache; ENABLE and DISABLE are accepted as no-ops so that
    // act_on_handle can continue to the others.
    case VOB_CACHE_DISABLE:
      return 0;
    case VOB_CACHE_CLEAR: {
      vob::Inhibit bracket;
      memset(v->wk_obj, 0, sizeof v->wk_obj);
      return 0;
    }
    case VOB_CACHE_PRINT:
      print_stats(STAT_WKOBJ, v->wkobj_counts);
      return 0;
    default:
      return bad_action("map_wkobj_cache_action", __LINE__);
  }
}

tbs_status_t map_mtype_cache_action(vobh_t v, vob_cache_actn_t action) {
  return bounded_action(v, map_cache_mtype_of, action, STAT_MTYPE, "map_mtype_cache_action");
}

tbs_status_t map_poolkind_cache_action(vobh_t v, vob_cache_actn_t action) {
  return list_action(v, vob::List::poolkind, action, STAT_POOLKIND, "map_poolkind_cache_action");
}

tbs_status_t map_tsop_wc_mgr_cache_action(vobh_t v, vob_cache_actn_t action) {
  return list_action(v, vob::List::tsop, action, STAT_TSOP, "map_tsop_wc_mgr_cache_action");
}

tbs_status_t map_master_cache_action(vobh_t v, vob_cache_actn_t action) {
  return list_action(v, vob::List::master, action, STAT_MASTER, "map_master_cache_action");
}

tbs_status_t map_name_cache_action(vobh_t v, vob_cache_actn_t action) {
  vob::trace_called(vob::kMapSubsystem, "map_name_cache_action");
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  switch (action) {
    case VOB_CACHE_ENABLE:
      v->name_on = 1;
      return 0;
    case VOB_CACHE_DISABLE:
    case VOB_CACHE_CLEAR:
      // name_drop is needed only when the cache is on, since an earlier DISABLE has already
      // emptied it and saves are refused while it is off.
      if (v->name_on) {
        vob::Inhibit bracket;
        if (action == VOB_CACHE_DISABLE) v->name_on = 0;
        name_drop(v);
      }
      return 0;
    case VOB_CACHE_PRINT:
      print_stats(STAT_NAME, v->name_counts);
      return 0;
    default:
      return bad_action("map_name_cache_action", __LINE__);
  }
}

tbs_status_t map_oid_cache_action(vobh_t v, vob_cache_actn_t action) {
  vob::trace_called(vob::kMapSubsystem, "map_oid_cache_action");
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  switch (action) {
    case VOB_CACHE_ENABLE:
      v->oid_on = 1;
      return 0;
    case VOB_CACHE_DISABLE:
    case VOB_CACHE_CLEAR:
      if (v->oid_on) {
        vob::Inhibit bracket;
        if (action == VOB_CACHE_DISABLE) v->oid_on = 0;
        oid_drop(v);
      }
      return 0;
    case VOB_CACHE_PRINT:
      print_stats(STAT_OID, v->oid_counts);
      return 0;
    default:
      return bad_action("map_oid_cache_action", __LINE__);
  }
}

tbs_status_t map_userobj_cache_action(vobh_t v, vob_cache_actn_t action) {
  vob::trace_called(vob::kMapSubsystem, "map_userobj_cache_action");
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  switch (action) {
    case VOB_CACHE_ENABLE:
      v->userobj_on = 1;
      return 0;
    case VOB_CACHE_DISABLE:
    case VOB_CACHE_CLEAR:
      if (v->userobj_on) {
        vob::Inhibit bracket;
        if (action == VOB_CACHE_DISABLE) v->userobj_on = 0;
        userobj_empty(v);
      }
      return 0;
    case VOB_CACHE_PRINT:
      print_stats(STAT_USEROBJ, v->userobj_counts);
      return 0;
    default:
      return bad_action("map_userobj_cache_action", __LINE__);
  }
}

tbs_status_t map_objflags_cache_action(vobh_t v, vob_cache_actn_t action) {
  return bounded_action(v, objflags_of, action, STAT_OBJFLAGS, "map_objflags_cache_action");
}

tbs_status_t map_objperm_cache_action(vobh_t v, vob_cache_actn_t action) {
  // The switch is read beforehand because DISABLE clears it inside bounded_action. Null and the
  // magic are tested here since this runs before the handle check made there.
  const bool was_on = v != nullptr && v->magic == VOBINFO_MAGIC && v->objperm_on;
  const tbs_status_t st =
      bounded_action(v, objperm_of, action, STAT_OBJPERM, "map_objperm_cache_action");
  if (st == 0 && was_on && (action == VOB_CACHE_DISABLE || action == VOB_CACHE_CLEAR)) {
    vob::Inhibit bracket;
    // The recorded identity describes whose permissions the cache held; once the entries are gone
    // it returns to nobody, so it cannot vouch for an empty cache.
    set_nobody(&v->objperm_sids);
  }
  return st;
}

tbs_status_t map_objtype_cache_action(vobh_t v, vob_cache_actn_t action) {
  return bounded_action(v, objtype_of, action, STAT_OBJTYPE, "map_objtype_cache_action");
}

tbs_status_t map_fstat_cache_action(vobh_t v, vob_cache_actn_t action) {
  return bounded_action(v, fstat_of, action, STAT_FSTAT, "map_fstat_cache_action");
}

tbs_status_t map_effective_acl_cache_action(vobh_t v, vob_cache_actn_t action) {
  return bounded_action(v, eacl_of, action, STAT_EACL, "map_effective_acl_cache_action");
}

tbs_status_t map_acl_enforcement_cache_action(vobh_t v, vob_cache_actn_t action) {
  vob::trace_called(vob::kMapSubsystem, "map_acl_enforcement_cache_action");
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  // Other actions, PRINT included, succeed without effect, which keeps the walk in act_on_handle
  // going.
  if (action == VOB_CACHE_CLEAR) v->acl_enforcement_cache = 0;
  return 0;
}

tbs_status_t map_feature_level_cache_action(vobh_t v, vob_cache_actn_t action) {
  vob::trace_called(vob::kMapSubsystem, "map_feature_level_cache_action");
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  // Clearing only marks the information stale; nothing is freed or read again at this point.
  if (action == VOB_CACHE_CLEAR) v->vob_info_stale = 1;
  return 0;
}

tbs_status_t map_td_preserve_mode_cache_action(vobh_t v, vob_cache_actn_t action) {
  vob::trace_called(vob::kMapSubsystem, "map_td_preserve_mode_cache_action");
  if (!VOB_CHECK_HANDLE(v, kMapCacheModule)) return TBS_ST_ERROR;
  if (action == VOB_CACHE_CLEAR) {
    vob::Inhibit bracket;
    hash_delete_ht(&v->td_preserve_cache);
  }
  return 0;
}

tbs_status_t map_ver_get_elem_cache_action(vobh_t v, vob_cache_actn_t action) {
  return ver_action(v, vob::VerTable::elem, action, STAT_VERELEM,
                    "map_ver_get_elem_cache_action");
}

tbs_status_t map_ver_get_branch_cache_action(vobh_t v, vob_cache_actn_t action) {
  return ver_action(v, vob::VerTable::branch, action, STAT_VERBRANCH,
                    "map_ver_get_branch_cache_action");
}

// --- Every cache ---

tbs_status_t map_all_cache_action(vobh_t vobh, vob_cache_actn_t action, int global) {
  vob::trace_called(vob::kMapSubsystem, "map_all_cache_action");
  vob_cache_actn_t apply = action;
  if (action == VOB_CACHE_PUSH_ENABLE || action == VOB_CACHE_PUSH_DISABLE) {
    // The stack belongs to the process default, so pushing needs a null handle and a nonzero
    // `global`; POP makes the same demand and also needs a push to undo.
    if (vobh != nullptr || !global) return bad_action("map_all_cache_action", __LINE__);
    vob::Inhibit bracket;
    if (map_cache_g_stack == nullptr) {
      map_cache_g_stack = new std::vector<int32_t>();
      map_cache_g_stack->reserve(4);
    }
    if (g_depth == 0) {
      // Entry 0 is taken afresh at the first push, because the default may have been changed while
      // the stack was empty.
      map_cache_g_stack->assign(1, g_default_on ? VOB_CACHE_ENABLE : VOB_CACHE_DISABLE);
      g_depth = 1;
    } else {
      ++g_depth;
    }
    apply = action == VOB_CACHE_PUSH_ENABLE ? VOB_CACHE_ENABLE : VOB_CACHE_DISABLE;
    map_cache_g_stack->resize(size_t(g_depth) + 1);
    (*map_cache_g_stack)[size_t(g_depth)] = apply;
  } else if (action == VOB_CACHE_POP) {
    if (vobh != nullptr || !global || map_cache_g_stack == nullptr || g_depth < 1)
      return bad_action("map_all_cache_action", __LINE__);
    vob::Inhibit bracket;
    // The entry below the top is what was in force before the matching push. With {DISABLE,
    // ENABLE, DISABLE} at depth 2, a pop applies entry 1, ENABLE, and leaves {DISABLE, ENABLE} at
    // depth 1.
    apply = (*map_cache_g_stack)[size_t(g_depth) - 1];
    --g_depth;
    map_cache_g_stack->resize(size_t(g_depth) + 1);
  } else if (vobh != nullptr) {
    if (!VOB_CHECK_HANDLE(vobh, kMapCacheModule)) return TBS_ST_ERROR;
    // An action on one handle ends here: `global` is not consulted, and neither the process
    // default nor the stack changes.
    return act_on_handle(vobh, action);
  } else if ((action == VOB_CACHE_ENABLE || action == VOB_CACHE_DISABLE) && global &&
             g_depth > 0) {
    // The top of the stack is replaced, so that the pop restores the default from before the
    // push.
    (*map_cache_g_stack)[size_t(g_depth)] = action;
  }
  if (list_hdr_t *list = vob::handle_list()) {
    for (list_elem_t *e = list->first; e != nullptr; e = e->next) {
      auto *v = static_cast<vobinfo_t *>(e->value);
      // The name is printed ahead of the statistics so that the lines of several handles can be
      // told apart; the single-handle path above prints no such line.
      if (apply == VOB_CACHE_PRINT)
        imsg_print(IMSG_KIND_OK, _tbs_cmsg_tbs_msg_table_adr(), kCommonLine,
                   map_get_any_vob_name(v));
      const tbs_status_t st = act_on_handle(v, apply);
      if (st != 0) return st;
    }
  }
  // The default changes only after every open handle has accepted the action, since a failure
  // returns from the loop. Without `global`, the open handles are switched but those set up later
  // still follow the old default.
  if (global && apply == VOB_CACHE_ENABLE) g_default_on = true;
  if (global && apply == VOB_CACHE_DISABLE) g_default_on = false;
  return 0;
}

}  // extern "C"
