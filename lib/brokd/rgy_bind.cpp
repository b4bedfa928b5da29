// Bindings to registry hosts: the configured registry host and its backups, one broker
// connection per registry host for the life of the process, and the per-host per-database
// lookup caches.
#include "brokd/rgy_bind.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ks/pfm.h"
#include "ks/stg.h"
#include "rgy_priv.h"

namespace {

// The configured registry host, read on first need and kept until rgy_hostname_cache_inval.
char configured_host[RGY_HOST_SIZE];
// Set only after a successful read, so a failed one is tried again at the next call.
bool configured_known = false;
// The backup host that answered for the configured one last.
char failover_host[RGY_HOST_SIZE];

// Growing may move this array, so callers are given indexes rather than pointers. A slot is in use
// when its handle is not null.
rgy_binding_t *bindings = nullptr;
// The number of allocated slots, including unused ones.
int32_t binding_count = 0;

bool cache_on = true;
// Time of the last switch-off; lookups filled at or before it are not fresh. The initial zero
// rules out nothing with a later time.
date_timeval_t flush_time = {0, 0};

// Apart from hits, misses, fills and repl, the counts come from check: timo for an expired lookup,
// svrdtm for a stamp unlike the cache's latest, dtm for a different caller's stamp, itemcoll for
// another item under the same key, and dtmsave for an expired lookup renewed by the cache's own
// fill time.
struct Counters {
  long hits, misses, timo, dtm, svrdtm, dtmsave, itemcoll, fills, repl;
};
Counters string_stats{}, uuid_stats{};
long idleflush = 0, tsflush = 0;

constexpr uint32_t kRgyBindBuckets = 31;
constexpr int32_t kFreshSeconds = 5;
constexpr int32_t kIdleSeconds = 60;
constexpr char kBackupSeparators[] = " \t\r\n:;";

// Keeps a fault from leaving in the middle of a change of the caches.
struct Inhibit {
  Inhibit() { pfm_inhibit(); }
  ~Inhibit() { pfm_enable(); }
  // A copy would call pfm_enable a second time for one pfm_inhibit.
  Inhibit(const Inhibit &) = delete;
  Inhibit &operator=(const Inhibit &) = delete;
};

date_timeval_t rgy_bind_now() {
  date_timeval_t t{};
  date_get_timeval(&t);
  return t;
}

// Strictly later: equal times give false, so a lookup filled at the very moment of a switch-off is
// not fresh.
bool later(const date_timeval_t &a, const date_timeval_t &b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec > b.tv_usec);
}

// Not in the future, after the last switch-off, and at most `seconds` whole seconds old.
bool fresh(const date_timeval_t &t, const date_timeval_t &at, int32_t seconds) {
  // The age is the difference of the seconds fields alone: filled at 10.9 and tested at 15.95
  // gives 5 and passes a limit of 5, while 16.1 gives 6 and fails. A fill time ahead of the clock
  // is refused, which covers a clock set back.
  return !later(t, at) && later(t, flush_time) &&
         static_cast<int64_t>(at.tv_sec) - t.tv_sec <= seconds;
}

// Frees what the lookup owns, not the lookup itself, whose storage belongs to the hash table.
void free_lookup(rgy_cached_lookup_t *l) {
  rgy_elist_free(l->entries, l->count);
  l->entries = nullptr;
  stg_free(l->region);
  l->region = nullptr;
}

void discard(rgy_cache_t **slot) {
  rgy_cache_t *c = *slot;
  if (c == nullptr) return;
  *slot = nullptr;
  hash_cursor_t *cur = nullptr;
  const void *key = nullptr;
  void *data = nullptr;
  // The lookups' own memory has to go before the tables, since deleting a table would lose the
  // pointers to it.
  while (hash_flen_next(c->uuid_hash, &cur, &key, &data))
    free_lookup(static_cast<rgy_cached_lookup_t *>(data));
  // The cursor starts again from null for the walk through the second table.
  cur = nullptr;
  const char *skey = nullptr;
  while (hash_str_next(c->string_hash, &cur, &skey, &data)) {
    free_lookup(static_cast<rgy_cached_lookup_t *>(data));
    // String keys are copies made by rgy_cache_enter_string and are freed here; the uuid table
    // holds its own copies of its keys.
    stg_free(const_cast<char *>(skey));
  }
  hash_delete_ht(&c->uuid_hash);
  hash_delete_ht(&c->string_hash);
  stg_free(c);
}

void discard_caches(rgy_binding_t &b, rgy_db_kind_t db) {
  Inhibit inhibit;
  for (int32_t i = 0; i < RGY_DB_COUNT; ++i)
    if (db == RGY_DB_ALL || db == i) discard(&b.caches[i]);
}

rgy_cache_t *make_cache() {
  auto *c = static_cast<rgy_cache_t *>(stg_malloc(sizeof(rgy_cache_t)));
  if (c == nullptr) return nullptr;
  std::memset(c, 0, sizeof *c);
  // The table copies each uuid key: the callers' keys live in their own frames, and a cached
  // lookup outlives the call that entered it.
  c->uuid_hash =
      hash_flen_create(kRgyBindBuckets, sizeof(rgy_cached_lookup_t), 1, sizeof(tbs_uuid_t));
  c->string_hash = hash_str_create(kRgyBindBuckets, sizeof(rgy_cached_lookup_t), 0);
  // A cache needs both tables, so if either is missing the whole cache is given up and the caller
  // gets null.
  if (c->uuid_hash == nullptr || c->string_hash == nullptr) {
    hash_delete_ht(&c->uuid_hash);
    hash_delete_ht(&c->string_hash);
    stg_free(c);
    return nullptr;
  }
  hash_set_order(c->uuid_hash);
  hash_set_order(c->string_hash);
  // An empty cache counts as filled now, so the freshness rules keep it until its first fill.
  c->fill_time = rgy_bind_now();
  return c;
}

void print_stats(const Counters &s, const Counters &u) {
  imsg_print(IMSG_KIND_TRACE, rgy::table(), rgy::MSG_CACHE_STATS, s.hits, s.misses, s.timo, s.dtm,
             s.svrdtm, s.dtmsave, s.itemcoll, s.fills, s.repl, u.hits, u.misses, u.timo, u.dtm,
             u.svrdtm, u.dtmsave, u.itemcoll, u.fills, u.repl, idleflush, tsflush);
}

bool exited = false;

void at_exit(int, void *) {
  // This routine is registered with both the fault manager and atexit, so the flag lets only the
  // first call do the work.
  if (exited) return;
  exited = true;
  for (int32_t i = 0; i < binding_count; ++i) {
    // The caches hang off the binding slots, so they are discarded before the array is freed.
    discard_caches(bindings[i], RGY_DB_ALL);
    if (bindings[i].handle != nullptr) brokd_free_handle(bindings[i].handle);
    bindings[i].handle = nullptr;
  }
  stg_free(bindings);
  bindings = nullptr;
  binding_count = 0;
  if (imsg_should_trace(rgy::kSubsystem, 3)) print_stats(string_stats, uuid_stats);
}

// Leaves the slot's caches alone; rgy_bind discards them itself when it reuses a slot.
void clear_slot(rgy_binding_t &b) {
  b.refcount = 0;
  b.handle = nullptr;
  b.host[0] = '\0';
}

// Connects an unused slot to `host`.
tbs_status_t connect(int32_t i, const char *host) {
  rgy_binding_t &b = bindings[i];
  // Tested before the copy into the slot's fixed host buffer. The slot is left unused on this and
  // the next failure.
  if (std::strlen(host) > RGY_HOST_MAX) {
    clear_slot(b);
    return TBS_ST_EINVAL;
  }
  std::memcpy(b.host, host, std::strlen(host) + 1);
  brokd_handle_t *h = nullptr;
  const int st = brokd_get_handle_prim(host, 1, &h);
  if (st != 0 || h == nullptr) {
    clear_slot(b);
    // A success status without a handle becomes an error, so the caller does not take the slot as
    // connected.
    return st != 0 ? st : TBS_ST_ERROR;
  }
  b.handle = h;
  // This first reference belongs to the caller of rgy_bind and is given back through rgy_unbind.
  b.refcount = 1;
  // The fault manager's exit routines run after the statics made since its start are gone
  // (the host layer's among them); registered after the first connection, this one runs
  // first at a normal exit, while the message layer can still print.
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] { at_exit(0, nullptr); });
  }
  return TBS_ST_OK;
}

bool rgy_bind_grow() {
  // The capacity goes from 0 to 8, then 16, then 32.
  const int32_t size = binding_count == 0 ? 8 : binding_count * 2;
  void *p = stg_realloc(bindings, static_cast<size_t>(size) * sizeof(rgy_binding_t));
  // The old array and count are untouched on failure, so existing bindings go on working.
  if (p == nullptr) return false;
  bindings = static_cast<rgy_binding_t *>(p);
  // Zeroed slots have a null handle, no references and no caches, which is what marks them as
  // unused.
  std::memset(static_cast<void *>(bindings + binding_count), 0,
              static_cast<size_t>(size - binding_count) * sizeof(rgy_binding_t));
  // Must come before the count changes, since a count of 0 is how the first growth is recognised.
  if (binding_count == 0) pfm_on_exit(at_exit, nullptr);
  binding_count = size;
  return true;
}

const char *key_text(const tbs_uuid_t *u, char *buf) { return tbs_uuid_to_str(u, buf); }

// Steps 1 to 3 of a lookup in one table, for either kind of key.
bool check(rgy_cache_t *cache, rgy_cached_lookup_t *l, const rgy_cursor_t *cursor,
           rgy_item_t item, const char *region, int32_t maximum, Counters &stats) {
  const date_timeval_t t = rgy_bind_now();
  // The cache holds the stamp of its most recent fill. If a lookup came back with a different
  // second part, the cache has since seen another state of the database, and the lookup is stale
  // whatever its age.
  if (std::memcmp(&cache->stamp.second, &l->stamp_returned.second, sizeof(tbs_uuid_t)) != 0) {
    ++stats.svrdtm;
    return false;
  }
  // With the stamps equal, a recent fill elsewhere in the cache vouches for an older lookup.
  // Filled at 100 and tested at 110, a lookup has expired; if the cache was last filled at 108,
  // the lookup takes 108 as its time and stays usable.
  if (!fresh(l->fill_time, t, kFreshSeconds)) {
    if (!fresh(cache->fill_time, t, kFreshSeconds)) {
      ++stats.timo;
      return false;
    }
    l->fill_time = cache->fill_time;
    ++stats.dtmsave;
  }
  if (l->item != item) {
    ++stats.itemcoll;
    return false;
  }
  // A stored result answers only a request that carries the same stamp as the one it was fetched
  // with.
  if (std::memcmp(&cursor->dbstamp, &l->stamp_sent, sizeof(rgy_dbstamp_t)) != 0) {
    ++stats.dtm;
    return false;
  }
  // The pointer test covers two null regions; a null region does not match a named one.
  const bool same_region = region == l->region ||
                           (region != nullptr && l->region != nullptr &&
                            std::strcmp(region, l->region) == 0);
  // A mismatch here has no counter of its own and shows up only in repl and misses, counted by
  // settle.
  return cursor->position == l->position_sent && maximum == l->maximum && same_region;
}

void trace(int index, const char *kind, rgy_item_t item, const char *key, const char *region,
           const rgy_cursor_t *cursor, int32_t maximum, const rgy_cached_lookup_t *l) {
  // Tested first so that the item name is not looked up when tracing is off.
  if (!imsg_should_trace(rgy::kSubsystem, 5)) return;
  const char *r = region != nullptr ? region : "<NR>";
  const unsigned long pos = cursor->position;
  if (l == nullptr)
    imsg_print(IMSG_KIND_TRACE, rgy::table(), index, kind, registry_item_name(item), key, r, pos,
               static_cast<long>(maximum));
  else
    imsg_print(IMSG_KIND_TRACE, rgy::table(), index, kind, registry_item_name(item), key, r, pos,
               static_cast<long>(maximum), static_cast<unsigned long>(l->position_sent),
               static_cast<long>(l->maximum), l->region != nullptr ? l->region : "<NR>");
}

// The outcome of a lookup in one table, for either kind of key: a stored result `l` (or NULL)
// is taken, or discarded with `remove`.
template <class Remove>
int32_t settle(rgy_cache_t *cache, rgy_cached_lookup_t *l, const rgy_cursor_t *cursor,
               const char *kind, const char *key, rgy_item_t item, const char *region,
               int32_t maximum, Counters &stats, rgy_cached_lookup_t **lookup, Remove remove) {
  // Nothing was stored under the key. It is counted as a fill because the caller is expected to
  // fetch the result and enter it; a discarded lookup counts as repl instead.
  if (l == nullptr) {
    ++stats.misses;
    ++stats.fills;
    trace(rgy::MSG_CACHE_MISSING, kind, item, key, region, cursor, maximum, nullptr);
    return 0;
  }
  if (check(cache, l, cursor, item, region, maximum, stats)) {
    ++stats.hits;
    trace(rgy::MSG_CACHE_FOUND, kind, item, key, region, cursor, maximum, nullptr);
    *lookup = l;
    return 1;
  }
  // Traced before the discard, because the trace reads the stored region and position.
  trace(rgy::MSG_CACHE_STALE, kind, item, key, region, cursor, maximum, l);
  Inhibit inhibit;
  // The lookup's own memory is freed while it is still in the table; after remove, l must not be
  // used.
  free_lookup(l);
  remove();
  ++stats.repl;
  ++stats.misses;
  return 0;
}

void fill(rgy_cache_t *cache, rgy_cached_lookup_t *l, const void *key, const char *region,
          rgy_item_t item, int32_t maximum, int32_t count, uint32_t position_sent,
          uint32_t position_returned, const rgy_dbstamp_t *stamp_sent,
          const rgy_dbstamp_t *stamp_returned, rgy_elist_t entries) {
  l->fill_time = rgy_bind_now();
  // A private copy, since free_lookup frees it and the caller's text may not last as long.
  l->region = region != nullptr ? stg_strdup(region) : nullptr;
  l->item = item;
  // The key as held by the table, not the caller's pointer.
  l->key = key;
  l->maximum = maximum;
  l->count = count;
  l->position_sent = position_sent;
  l->position_returned = position_returned;
  l->stamp_sent = *stamp_sent;
  l->stamp_returned = *stamp_returned;
  // The entries are taken over, not copied; free_lookup releases them later.
  l->entries = entries;
  // This moves the whole cache to the newest stamp, so lookups that came back with a different
  // second part fail check from now on.
  cache->stamp = *stamp_returned;
  cache->fill_time = l->fill_time;
}

}  // namespace

// --- The configured registry host ---

extern "C" tbs_status_t rgy_registry_host(const char **name) {
  if (!configured_known) {
    char backup[RGY_HOST_SIZE];
    size_t hl = 0, bl = 0;
    // The backup list has to be fetched along with the host but is not kept here;
    // rgy_get_cached_backup_list reads it anew.
    tbs_status_t st = registry_prop_get_hostnames_local(sizeof configured_host, sizeof backup,
                                                        &hl, &bl, configured_host, backup);
    if (st != TBS_ST_OK) {
      configured_host[0] = '\0';
      return st;
    }
    configured_known = true;
  }
  *name = configured_host;
  return TBS_ST_OK;
}

// A name obtained from rgy_registry_host points into this buffer and reads as empty after the
// call. Existing bindings keep their own copy of the host and are not affected.
extern "C" tbs_status_t rgy_hostname_cache_inval(void) {
  configured_known = false;
  configured_host[0] = '\0';
  return TBS_ST_OK;
}

extern "C" tbs_status_t rgy_get_server_host(int32_t, const char *, char **host) {
  const char *name = nullptr;
  tbs_status_t st = rgy_registry_host(&name);
  if (st != TBS_ST_OK) return st;
  // Success without a name: *host is not written, so the caller should set it to null beforehand.
  if (name == nullptr || name[0] == '\0') return TBS_ST_OK;
  // The copy belongs to the caller and outlasts rgy_hostname_cache_inval.
  char *copy = stg_strdup(name);
  if (copy == nullptr) return TBS_ST_ENOMEM;
  *host = copy;
  return TBS_ST_OK;
}

extern "C" tbs_status_t rgy_get_server_host_sil(int32_t unused1, const char *unused2,
                                                char **host) {
  return rgy_get_server_host(unused1, unused2, host);
}

extern "C" tbs_status_t rgy_get_cached_backup_list(char **list) {
  if (list == nullptr) return TBS_ST_EINVAL;
  char host[RGY_HOST_SIZE];
  char backup[RGY_HOST_SIZE];
  size_t hl = 0, bl = 0;
  tbs_status_t st =
      registry_prop_get_hostnames_local(sizeof host, sizeof backup, &hl, &bl, host, backup);
  if (st != TBS_ST_OK) return st;
  char *copy = stg_strdup(backup);
  if (copy == nullptr) return TBS_ST_ENOMEM;
  *list = copy;
  return TBS_ST_OK;
}

// --- Bindings ---

extern "C" tbs_status_t rgy_bind(const char *host, int32_t invalidate, rgy_db_kind_t db,
                                 int32_t *index) {
  if (host == nullptr || host[0] == '\0' || index == nullptr) return TBS_ST_EINVAL;
  *index = -1;
  for (int32_t i = 0; i < binding_count; ++i) {
    // Hosts are compared as exact text, so two spellings of one host get two connections.
    if (bindings[i].handle == nullptr || std::strcmp(bindings[i].host, host) != 0) continue;
    // Each successful bind adds a reference, to be matched by one rgy_unbind.
    ++bindings[i].refcount;
    if (invalidate) discard_caches(bindings[i], db);
    *index = i;
    return TBS_ST_OK;
  }
  // Slots are chosen in order of cost: an unused one, then a connection nobody refers to, then a
  // larger array. An unreferenced connection is thus kept for reuse until its slot is needed.
  int32_t slot = -1;
  for (int32_t i = 0; i < binding_count && slot < 0; ++i)
    if (bindings[i].handle == nullptr) slot = i;
  for (int32_t i = 0; i < binding_count && slot < 0; ++i) {
    if (bindings[i].refcount != 0) continue;
    brokd_free_handle(bindings[i].handle);
    clear_slot(bindings[i]);
    // Caches belong to the slot and not to the host, so without this the next host would be
    // answered from the previous host's lookups.
    discard_caches(bindings[i], RGY_DB_ALL);
    slot = i;
  }
  if (slot < 0) {
    // The first new slot has the old count as its index: growing from 8 to 16 gives slot 8.
    const int32_t first_new = binding_count;
    if (!rgy_bind_grow()) return TBS_ST_ENOMEM;
    slot = first_new;
  }
  tbs_status_t st = connect(slot, host);
  if (st == TBS_ST_OK) *index = slot;
  return st;
}

extern "C" tbs_status_t rgy_bind_default(const char **host, int32_t *index, int32_t invalidate,
                                         rgy_db_kind_t db) {
  if (host == nullptr) return TBS_ST_EINVAL;
  const bool defaulted = *host == nullptr;
  if (defaulted) {
    tbs_status_t st = rgy_registry_host(host);
    if (st != TBS_ST_OK) return st;
  }
  tbs_status_t st = rgy_bind(*host, invalidate, db, index);
  // Backups are tried only when the caller named no host, and only for these two failures; any
  // other result is returned as it is.
  if (!defaulted || (st != TBS_ST_TIMED_OUT && st != TBS_ST_NOT_REGISTRY_SERVER)) return st;
  char *list = nullptr;
  st = rgy_get_cached_backup_list(&list);
  if (st != TBS_ST_OK) return st;
  // Stands when the list is empty or each host on it fails in one of the two ways.
  st = TBS_ST_ERROR;
  char *state = nullptr;
  // Runs of separators count as one, so "a: b;c" gives a, b and c. The list is cut up in place,
  // which is fine for a private copy.
  for (char *h = strtok_r(list, kBackupSeparators, &state); h != nullptr;
       h = strtok_r(nullptr, kBackupSeparators, &state)) {
    const tbs_status_t b = rgy_bind(h, invalidate, db, index);
    // Any other outcome ends the search, an error of another kind included, and is what the caller
    // gets.
    if (b == TBS_ST_TIMED_OUT || b == TBS_ST_NOT_REGISTRY_SERVER) continue;
    // h points into the list freed below, so the name is kept in a static buffer. The next
    // failover overwrites it.
    std::strncpy(failover_host, h, sizeof failover_host - 1);
    failover_host[sizeof failover_host - 1] = '\0';
    *host = failover_host;
    st = b;
    break;
  }
  stg_free(list);
  return st;
}

// Drops a reference but leaves the connection open for a later rgy_bind. Clearing the caller's
// index makes a repeated call harmless.
extern "C" void rgy_unbind(int32_t *index) {
  if (index == nullptr || *index == -1) return;
  if (*index < 0 || *index >= binding_count || bindings[*index].handle == nullptr) return;
  if (bindings[*index].refcount > 0) --bindings[*index].refcount;
  *index = -1;
}

// The handle stays owned by the binding, so the caller must not free it. It is null for an unused
// slot.
extern "C" brokd_handle_t *rgy_binding_handle(int32_t index) {
  if (bindings == nullptr || index < 0 || index >= binding_count)
    pfm_assert_fail("rpc_binding != NULL && h.index >= 0 && h.index < rpc_binding_count",
                    __FILE__, __LINE__);
  return bindings[index].handle;
}

extern "C" tbs_status_t rgy_cursor_host(const char *host, char **cursor_host) {
  // A cursor stays with one host: a different name is refused, and a null host accepts the one
  // already set.
  if (*cursor_host != nullptr) {
    if (host != nullptr && std::strcmp(host, *cursor_host) != 0) return TBS_ST_EINVAL;
    return TBS_ST_OK;
  }
  if (host == nullptr) {
    tbs_status_t st = rgy_registry_host(&host);
    if (st != TBS_ST_OK) return st;
  }
  char *copy = stg_strdup(host);
  if (copy == nullptr) return TBS_ST_ENOMEM;
  *cursor_host = copy;
  return TBS_ST_OK;
}

// --- Caches ---

extern "C" int32_t rgy_cache_action(int32_t on) {
  const int32_t was = cache_on ? 1 : 0;
  // The time is recorded only on a change from on to off. Nothing is freed here; rgy_cache_get
  // discards a cache filled no later than this, so switching back on does not revive old lookups.
  if (!on && cache_on) flush_time = rgy_bind_now();
  cache_on = on != 0;
  return was;
}

extern "C" rgy_cache_t *rgy_cache_get(rgy_db_kind_t db, int32_t index) {
  // A null cache is a valid result: the find functions then report nothing found, and the enter
  // functions free the entries.
  if (!cache_on || db < 0 || db >= RGY_DB_COUNT || index < 0 || index >= binding_count)
    return nullptr;
  rgy_cache_t **slot = &bindings[index].caches[db];
  Inhibit inhibit;
  if (*slot != nullptr) {
    const date_timeval_t t = rgy_bind_now();
    const date_timeval_t f = (*slot)->fill_time;
    // The opposite of fresh, with the idle limit: a cache last filled at second 100 is kept at 160
    // and discarded at 161. Pointers to its lookups do not survive that.
    if (later(f, t) || !later(f, flush_time) ||
        static_cast<int64_t>(t.tv_sec) - f.tv_sec > kIdleSeconds) {
      discard(slot);
      ++idleflush;
    }
  }
  // Null again if there is no memory, which leaves the caller working without a cache.
  if (*slot == nullptr) *slot = make_cache();
  return *slot;
}

extern "C" int32_t rgy_cache_find_uuid(rgy_cache_t *cache, const rgy_cursor_t *cursor,
                                       const tbs_uuid_t *key, rgy_item_t item,
                                       const char *region, int32_t maximum,
                                       rgy_cached_lookup_t **lookup) {
  if (cache == nullptr || key == nullptr) return 0;
  char text[64];
  key_text(key, text);
  const void *k = nullptr;
  void *data = nullptr;
  hash_flen_lookup(cache->uuid_hash, key, &k, &data);
  // On a return of 1 the lookup still belongs to the cache and lasts until it is discarded. On 0,
  // no stored result remains under the key, so a new one can be entered.
  return settle(cache, static_cast<rgy_cached_lookup_t *>(data), cursor, "uuid", text, item,
                region, maximum, uuid_stats, lookup,
                [&] { hash_flen_free(cache->uuid_hash, key, &k, &data); });
}

extern "C" int32_t rgy_cache_find_string(rgy_cache_t *cache, const rgy_cursor_t *cursor,
                                         const char *key, rgy_item_t item, const char *region,
                                         int32_t maximum, rgy_cached_lookup_t **lookup) {
  if (cache == nullptr || key == nullptr) return 0;
  const char *k = nullptr;
  void *data = nullptr;
  hash_str_lookup(cache->string_hash, key, &k, &data);
  return settle(cache, static_cast<rgy_cached_lookup_t *>(data), cursor, "string", key, item,
                region, maximum, string_stats, lookup, [&] {
                  hash_str_free(cache->string_hash, key, &k, &data);
                  // This table does not own its keys, so the copy made on entry is freed here,
                  // after the table has let go of it.
                  stg_free(const_cast<char *>(k));
                });
}

extern "C" void rgy_cache_enter_uuid(rgy_cache_t *cache, const tbs_uuid_t *key,
                                     const char *region, rgy_item_t item, int32_t maximum,
                                     int32_t count, uint32_t position_sent,
                                     uint32_t position_returned, const rgy_dbstamp_t *stamp_sent,
                                     const rgy_dbstamp_t *stamp_returned, rgy_elist_t entries) {
  // The function takes over the entries in either case, so they are freed when they cannot be
  // stored.
  if (cache == nullptr || !cache_on) {
    rgy_elist_free(entries, count);
    return;
  }
  Inhibit inhibit;
  const void *hash_key_p = nullptr;
  rgy_cached_lookup_t *ent_p = nullptr;
  // Failing to enter the key is treated as fatal and not returned to the caller.
  if (hash_flen_enter(cache->uuid_hash, key, &hash_key_p, reinterpret_cast<void **>(&ent_p)) ||
      ent_p == nullptr)
    pfm_assert_fail(
        "!hash_flen_enter(cache_p->uuid_hash, (u_char *)uuid_p, &hash_key_p, (void **)&ent_p)",
        __FILE__, __LINE__);
  fill(cache, ent_p, hash_key_p, region, item, maximum, count, position_sent, position_returned,
       stamp_sent, stamp_returned, entries);
}

extern "C" void rgy_cache_enter_string(rgy_cache_t *cache, const char *key, const char *region,
                                       rgy_item_t item, int32_t maximum, int32_t count,
                                       uint32_t position_sent, uint32_t position_returned,
                                       const rgy_dbstamp_t *stamp_sent,
                                       const rgy_dbstamp_t *stamp_returned,
                                       rgy_elist_t entries) {
  if (cache == nullptr || !cache_on || key == nullptr) {
    rgy_elist_free(entries, count);
    return;
  }
  Inhibit inhibit;
  // The table was created without key copying, so it needs a copy that lives as long as the
  // lookup; settle or discard frees it.
  char *copy = stg_strdup(key);
  const char *hash_key_p = nullptr;
  rgy_cached_lookup_t *ent_p = nullptr;
  if (copy == nullptr ||
      hash_str_enter(cache->string_hash, copy, &hash_key_p, reinterpret_cast<void **>(&ent_p)) ||
      ent_p == nullptr)
    pfm_assert_fail(
        "!hash_str_enter(cache_p->string_hash, stg_strdup(string_p), &hash_key_p, (void "
        "**)&ent_p)",
        __FILE__, __LINE__);
  fill(cache, ent_p, hash_key_p, region, item, maximum, count, position_sent, position_returned,
       stamp_sent, stamp_returned, entries);
}

extern "C" void rgy_cache_flush_db(rgy_db_kind_t db, int32_t index) {
  if (index < 0 || index >= binding_count) return;
  discard_caches(bindings[index], db);
  // Counts the requests for a valid index, even when there was nothing to discard.
  ++tsflush;
}
