// The view client's name cache: three tables of the kernel services (requests to replies, the
// interned texts, file handles to their oids), emptied whole on a time-out, at an entry limit
// and on invalidation of a view or VOB; invalidation of an object or a name marks entries.
#include "view/clnt/view_clnt_cache.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ks/hash.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/strutl_cvt.h"
#include "nt/unixemu.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_obj.h"
#include "view_msgs.h"
#include "view_stub.h"

namespace {

constexpr uint32_t kViewClntCacheBuckets = 64;
constexpr int32_t kDefaultTimeout = 8;
constexpr int32_t kDefaultLimit = 200;
constexpr uint32_t kKeepsRuleText = 0x80;  // name state bit: the rule text is kept
constexpr int kKindLookup = 0;
constexpr int kKindLookupExt = 1;

// The request, by which a reply is found again.  Zeroed whole before it is filled, so that
// its padding compares equal too.
struct Key {
  tbs_uuid_t view_uuid;
  view_bhandle_t bhandle;
  view_fhandle_t dir;
  const char *name;   // interned
  int32_t kind;
  int32_t flags;
  const char *pname;  // interned; none for the extended lookup
};

struct Entry {
  int32_t invalid;
  tbs_status_t status;
  view_name_state_t name_state;
  view_fhandle_t fhandle;
  view_vstat_t vstat;
  uint32_t word;        // lookup: its word; extended lookup: the rule number
  int32_t flag;
  struct timeval time;
  tbs_uuid_t oid;       // extended lookup: the selected object
  const char *text;     // extended lookup: the interned rule text, when kept
};

struct FhOids {
  tbs_oid_t obj_oid;
  tbs_oid_t elem_oid;
};

enum Counter {
  kHits, kMisses, kNmInvals, kObInvals, kVbInvals, kVwInvals, kWhInvals, kFlenDup, kFlenNew,
  kStrDup, kStrNew, kFhoidDup, kFhoidNew, kDataMismatch, kSzInits, kToutInits, kCounters
};

struct State {
  bool enabled = false;
  bool pending = false;
  int64_t timeout = -1;
  int32_t limit = kDefaultLimit;
  int64_t deadline = 0;
  int32_t entries = 0;
  std::vector<int> stack;  // pushed states (1 on, 2 off); empty: "off"
  long counters[kCounters] = {};
  bool exit_stats = false;
  hash_ht_t flen = nullptr;
  hash_ht_t str = nullptr;
  hash_ht_t fh_to_oid = nullptr;
};

State &state() {
  static State *s = new State;  // lives for the process
  return *s;
}

int64_t now() { return unix_nt_time(nullptr); }

bool view_clnt_cache_tracing(int level) { return imsg_should_trace(view::kSubsystem, level) != 0; }

void trace5(int msg, const char *what) {
  if (view_clnt_cache_tracing(5)) imsg_print(IMSG_KIND_TRACE, view::table(), msg, what);
}

// A setting from the environment: absent or unusable gives the default.
int32_t setting(const char *name, int32_t fallback) {
  const char *text = std::getenv(name);
  if (text == nullptr) return fallback;
  int32_t value = 0;
  if (strutl_strtol(text, 0, &value) != 0) {
    imsg_print(IMSG_KIND_WARNING, "Error (%d) getting value for EV (%s) using default (%d)\n", -1,
               EINVAL, name, fallback);
    return fallback;
  }
  if (value < 0) {
    imsg_print(IMSG_KIND_WARNING, "EV %s (%ld) < 0, using default (%d)\n", -1, name, long(value),
               fallback);
    return fallback;
  }
  return value;
}

// The fixed-length keys' hash: eight bytes at a time (the kernel services' default takes the
// keys a byte at a time, which is most of a hit's cost for 88-byte keys).
inline uint64_t hash_word(uint64_t h, const unsigned char *p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  h = (h ^ w) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 29);
}

inline uint32_t hash_end(uint64_t h, const unsigned char *p, size_t from, size_t key_bytes) {
  for (size_t i = from; i < key_bytes; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return uint32_t(h ^ (h >> 32));
}

// The same for a size known here, its loop unrolled.
template <size_t N>
uint32_t fixed_key_hash(const unsigned char *p) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ N;
#pragma GCC unroll 16
  for (size_t i = 0; i + 8 <= N; i += 8) h = hash_word(h, p + i);
  return hash_end(h, p, N / 8 * 8, N);
}

uint32_t key_hash(const void *key, size_t key_bytes) {
  const auto *p = static_cast<const unsigned char *>(key);
  if (key_bytes == sizeof(Key)) return fixed_key_hash<sizeof(Key)>(p);
  if (key_bytes == sizeof(view_fhandle_t)) return fixed_key_hash<sizeof(view_fhandle_t)>(p);
  uint64_t h = 0x9E3779B97F4A7C15ull ^ key_bytes;
  size_t i = 0;
  for (; i + 8 <= key_bytes; i += 8) h = hash_word(h, p + i);
  return hash_end(h, p, i, key_bytes);
}

hash_ht_t flen_table(size_t dbytes, size_t key_bytes) {
  return hash_flen_create_with_fns(kViewClntCacheBuckets, dbytes, 1, key_bytes, key_hash, nullptr);
}

void delete_tables() {
  State &s = state();
  hash_delete_ht(&s.flen);
  hash_delete_ht(&s.str);
  hash_delete_ht(&s.fh_to_oid);
}

// Makes the three tables; false (all deleted, enable pending) when one cannot be made.
bool create_tables() {
  State &s = state();
  if (s.flen != nullptr) trace5(view::MSG_NC_INITIALIZED, "flen");
  if (s.str != nullptr) trace5(view::MSG_NC_INITIALIZED, "str");
  if (s.fh_to_oid != nullptr) trace5(view::MSG_NC_INITIALIZED, "fh_to_oid");
  if (s.flen == nullptr) s.flen = flen_table(sizeof(Entry), sizeof(Key));
  if (s.flen == nullptr) {
    trace5(view::MSG_NC_TABLE_FAILED, "flen");
  } else {
    if (s.str == nullptr) s.str = hash_str_create(kViewClntCacheBuckets, sizeof(int), 1);
    if (s.str == nullptr) {
      trace5(view::MSG_NC_TABLE_FAILED, "str");
    } else {
      if (s.fh_to_oid == nullptr)
        s.fh_to_oid = flen_table(sizeof(FhOids), sizeof(view_fhandle_t));
      if (s.fh_to_oid != nullptr) return true;
      trace5(view::MSG_NC_TABLE_FAILED, "fh_to_oid");
    }
  }
  delete_tables();
  s.enabled = false;
  s.pending = true;
  return false;
}

void restart_deadline() {
  State &s = state();
  s.deadline = s.timeout > 0 ? now() + s.timeout : 0;
  s.entries = 0;
}

void print_stats() {
  State &s = state();
  const long *c = s.counters;
  imsg_print(IMSG_KIND_OUT,
             "view client cache stats:\n\tname: %ld hits, %ld misses, %ld nm invals, %ld ob "
             "invals, %ld vb invals, %ld vw invals, %ld wh invals, %ld flen dup, %ld flen new, "
             "%ld str dup, %ld str new, %ld fhoid dup, %ld fhoid new, %ld data mismatch, %ld sz "
             "inits, %I64d tout secs, %ld tout inits\n",
             -1, c[kHits], c[kMisses], c[kNmInvals], c[kObInvals], c[kVbInvals], c[kVwInvals],
             c[kWhInvals], c[kFlenDup], c[kFlenNew], c[kStrDup], c[kStrNew], c[kFhoidDup],
             c[kFhoidNew], c[kDataMismatch], c[kSzInits], static_cast<long long>(s.timeout),
             c[kToutInits]);
  const struct {
    const char *title;
    hash_ht_t table;
  } tables[] = {{"request to reply (flen) name cache hash table stats:\n", s.flen},
                {"string (str) name cache hash table stats:\n", s.str},
                {"fh to oid (flen) name cache hash table stats:\n", s.fh_to_oid}};
  for (const auto &t : tables) {
    imsg_print(IMSG_KIND_OUT, t.title, -1);
    if (t.table != nullptr) hash_dump_stats(t.table);
  }
}

void stats_at_exit(int, void *) { print_stats(); }

// Empties the whole cache ("vcc_name_inval_whole"); in the bracket.
void inval_whole(bool reset_stats) {
  State &s = state();
  VIEW_TRACE("vcc_name_inval_whole( \"%s\" )\n", -1, reset_stats ? "reset" : "no_reset");
  if (!s.enabled) return;
  delete_tables();
  if (reset_stats) std::memset(s.counters, 0, sizeof s.counters);
  if (!create_tables()) return;
  restart_deadline();
  ++s.counters[kWhInvals];
}

void switch_on() {
  State &s = state();
  if (const char *off = std::getenv("QLASE_VCNC_NOCACHE")) {
    VIEW_TRACE("View client name caching disabled by env var (%s)\n", -1, off);
    return;
  }
  if (!s.enabled) s.pending = true;
  s.timeout = setting("QLASE_VCNC_TIMEOUT", kDefaultTimeout);
  s.limit = setting("QLASE_VCNC_ENTRY_LIMIT", kDefaultLimit);
  if (view_clnt_cache_tracing(3) && !s.exit_stats) {
    s.exit_stats = true;
    pfm_on_exit(stats_at_exit, nullptr);
  }
}

void switch_off() {
  State &s = state();
  if (s.enabled) {
    if (view_clnt_cache_tracing(3)) print_stats();
    delete_tables();
  }
  s.entries = 0;
  s.deadline = 0;
  s.pending = false;
  s.enabled = false;
  s.timeout = -1;
}

void apply(int on_off) {
  if (on_off == 1)
    switch_on();
  else
    switch_off();
}

// The start of every lookup: tables made when switched on, emptied on time-out or at the
// limit.  True when the cache is on.  In the bracket.
bool ready() {
  State &s = state();
  if (s.pending) {
    std::memset(s.counters, 0, sizeof s.counters);
    if (!create_tables()) return false;
    s.pending = false;
    s.enabled = true;
    restart_deadline();
  }
  if (!s.enabled) return false;
  if (s.deadline != 0 && now() >= s.deadline) {
    ++s.counters[kToutInits];
    inval_whole(false);
    if (!s.enabled) return false;
  }
  if (s.entries >= s.limit) {
    ++s.counters[kSzInits];
    inval_whole(false);
    if (!s.enabled) return false;
  }
  return true;
}

const char *intern(const char *text) {
  State &s = state();
  if (text == nullptr) return nullptr;
  const char *kept = nullptr;
  void *data = nullptr;
  ++s.counters[hash_str_enter(s.str, text, &kept, &data) ? kStrDup : kStrNew];
  return kept;
}

// The key of a request into `k`, zeroed whole first.
void make_key(Key &k, const view_clnt_handle_t *h, const view_fhandle_t *dir, const char *name,
              int kind, int32_t flags, const char *pname) {
  std::memset(&k, 0, sizeof k);
  k.view_uuid = h->vsh->view_uuid;
  k.bhandle = h->bhandle;
  k.dir = *dir;
  k.name = intern(name);
  k.kind = kind;
  k.flags = flags;
  k.pname = intern(pname);
}

// A valid entry of `key`, or nullptr; an entry marked invalid is dropped.  In the bracket.
const Entry *find(const Key &key) {
  State &s = state();
  const void *kept = nullptr;
  void *data = nullptr;
  if (!hash_flen_lookup(s.flen, &key, &kept, &data)) return nullptr;
  const auto *e = static_cast<const Entry *>(data);
  if (!e->invalid) return e;
  if (!hash_flen_free(s.flen, &key, &kept, &data)) {
    if (view_clnt_cache_tracing(5))
      imsg_print(IMSG_KIND_TRACE, "hash_flen_free() failed to find key.\n", -1);
  } else {
    --s.entries;
  }
  return nullptr;
}

// Enters a server's reply; in the bracket.  A reply that came while the cache was switched
// off or emptied goes in only when the tables stand.
void enter(const Key &key, const Entry &reply) {
  State &s = state();
  if (!s.enabled || s.flen == nullptr) return;
  const void *kept = nullptr;
  void *data = nullptr;
  if (hash_flen_enter(s.flen, &key, &kept, &data)) {
    ++s.counters[kFlenDup];
    auto *e = static_cast<Entry *>(data);
    if (e->invalid) {
      *e = reply;
      ++s.counters[kDataMismatch];
    }
  } else {
    if (data == nullptr) return;
    *static_cast<Entry *>(data) = reply;
    ++s.entries;
    ++s.counters[kFlenNew];
  }
  if (reply.status != 0) return;
  if (hash_flen_enter(s.fh_to_oid, &reply.fhandle, &kept, &data)) {
    ++s.counters[kFhoidDup];
  } else if (data != nullptr) {
    ++s.counters[kFhoidNew];
  }
  if (data != nullptr) *static_cast<FhOids *>(data) = {reply.vstat.obj_oid, reply.vstat.elem_oid};
}

bool oid_eq(const tbs_oid_t &a, const tbs_oid_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The file-handle record of a directory, or nullptr.
const FhOids *dir_record(const view_fhandle_t &dir) {
  const void *kept = nullptr;
  void *data = nullptr;
  if (!hash_flen_lookup(state().fh_to_oid, &dir, &kept, &data)) return nullptr;
  return static_cast<const FhOids *>(data);
}

bool holds(const FhOids *r, const tbs_oid_t &oid) {
  return r != nullptr && (oid_eq(r->obj_oid, oid) || oid_eq(r->elem_oid, oid));
}

// Marks entries of the handle's view in the VOB `vob`; `mark` says which and whether the scan
// goes on.  In the bracket.
template <class Mark>
void mark_entries(const view_clnt_handle_t *h, const tbs_oid_t &vob, Mark mark) {
  State &s = state();
  if (!s.enabled || s.flen == nullptr) return;
  hash_cursor_t *cursor = nullptr;
  const void *kp = nullptr;
  void *data = nullptr;
  while (hash_flen_next(s.flen, &cursor, &kp, &data)) {
    const auto *k = static_cast<const Key *>(kp);
    auto *e = static_cast<Entry *>(data);
    if (e->invalid || !tbs_uuid_eq(&k->view_uuid, &h->vsh->view_uuid)) continue;
    if (e->status == 0 && std::memcmp(&e->fhandle.oid, &vob, sizeof vob) != 0) continue;
    if (!mark(*k, e)) {
      hash_term_scan(&cursor);
      return;
    }
  }
}

// The caller's outputs of a plain lookup from an entry or a reply: the name state always, the
// rest on success.  A hit copies straight out of the table inside the bracket, so no copy of
// the whole entry is made on the way.
struct LookupOut {
  view_fhandle_t *fh;
  view_vstat_t *attrs;
  uint32_t *word;
  int *flag;
  view_name_state_t *name_state;
  struct timeval *time;
};

tbs_status_t put_lookup(const LookupOut &o, const Entry &e) {
  view::put(o.name_state, e.name_state);
  if (e.status != 0) return e.status;
  view::put(o.fh, e.fhandle);
  view::put(o.attrs, e.vstat);
  view::put(o.word, e.word);
  view::put(o.flag, int(e.flag));
  view::put(o.time, e.time);
  return 0;
}

// The same for an extended lookup; `text` is the rule text (nullptr: none kept).  The name
// state of a failed extended lookup is not the reply's: only success has one.
struct LookupExtOut {
  view_fhandle_t *fh;
  view_vstat_t *attrs;
  view_name_state_t *name_state;
  uint32_t *word;
  tbs_uuid_t *oid;
  uint32_t name_size;
  char *name;
};

tbs_status_t put_lookup_ext(const LookupExtOut &o, const Entry &e, const char *text) {
  if (e.status != 0) return e.status;
  view::put(o.fh, e.fhandle);
  view::put(o.attrs, e.vstat);
  view::put(o.name_state, e.name_state);
  view::put(o.word, e.word);
  view::put(o.oid, e.oid);
  if (o.name != nullptr && o.name_size > 0) {
    const char *t = text != nullptr ? text : "";
    const size_t n = std::strlen(t);
    const size_t len = n < o.name_size - 1 ? n : o.name_size - 1;
    std::memcpy(o.name, t, len);
    o.name[len] = '\0';
  }
  return 0;
}

// Runs `body` with the cache state in the bracket.
template <class Body>
auto inhibited(Body body) {
  pfm_inhibit();
  struct Enable {
    ~Enable() { pfm_enable(); }
  } enable;
  return body();
}

const char *const kActionNames[] = {"null",       "on",      "off",      "invalidate",
                                    "dump_stats", "push_on", "push_off", "pop"};

}  // namespace

extern "C" {

tbs_status_t view_clnt_cache_name_lookup(view_clnt_handle_t *h, const view_fhandle_t *dir,
                                         const char *name, int32_t lookup_flags,
                                         const char *pname, view_fhandle_t *fh_out,
                                         view_vstat_t *attrs_out, uint32_t *word_out,
                                         int *flag_out, view_name_state_t *name_state_out,
                                         struct timeval *time_out) {
  const LookupOut out{fh_out, attrs_out, word_out, flag_out, name_state_out, time_out};
  Key key;
  tbs_status_t hit_status = 0;
  const int found = inhibited([&] {
    if (!ready()) return -1;
    make_key(key, h, dir, name, kKindLookup, lookup_flags, pname);
    if (const Entry *e = find(key)) {
      ++state().counters[kHits];
      hit_status = put_lookup(out, *e);
      return 1;
    }
    ++state().counters[kMisses];
    return 0;
  });
  if (found < 0)
    return view_lookup(h, dir, name, lookup_flags, pname, fh_out, attrs_out, word_out, flag_out,
                       name_state_out, time_out);
  if (found > 0) return hit_status;
  Entry reply{};
  int flag = 0;
  const tbs_status_t st = view_lookup(h, dir, name, lookup_flags, pname, &reply.fhandle,
                                      &reply.vstat, &reply.word, &flag, &reply.name_state,
                                      &reply.time);
  // A failed call (dead connection, RPC failure) is not a server's answer: not kept, so a
  // passing fault of the transport is not replayed.
  if (st == TBS_ST_TIMED_OUT) return st;
  reply.status = st;
  reply.flag = flag;
  inhibited([&] { enter(key, reply); });
  return put_lookup(out, reply);
}

tbs_status_t view_clnt_cache_name_lookup_ext(view_clnt_handle_t *h, const view_fhandle_t *dir,
                                             const char *name, view_fhandle_t *fh_out,
                                             view_vstat_t *attrs_out,
                                             view_name_state_t *name_state_out,
                                             uint32_t *word_out, tbs_uuid_t *oid_out,
                                             uint32_t name_size, char *name_out) {
  const LookupExtOut out{fh_out, attrs_out, name_state_out, word_out, oid_out, name_size,
                         name_out};
  Key key;
  tbs_status_t hit_status = 0;
  const int found = inhibited([&] {
    if (!ready()) return -1;
    make_key(key, h, dir, name, kKindLookupExt, 0, nullptr);
    if (const Entry *e = find(key)) {
      ++state().counters[kHits];
      hit_status = put_lookup_ext(out, *e, e->text);
      return 1;
    }
    ++state().counters[kMisses];
    return 0;
  });
  if (found < 0)
    return view_lookup_ext(h, dir, name, fh_out, attrs_out, name_state_out, word_out, oid_out,
                           name_size, name_out, nullptr, nullptr);
  if (found > 0) return hit_status;
  Entry reply{};
  std::vector<char> text(name_size > 0 ? name_size : 1, '\0');
  const tbs_status_t st =
      view_lookup_ext(h, dir, name, &reply.fhandle, &reply.vstat, &reply.name_state,
                      &reply.word, &reply.oid, name_size, text.data(), nullptr, nullptr);
  if (st == TBS_ST_TIMED_OUT) return st;  // not a server's answer: not kept
  reply.status = st;
  inhibited([&] {
    if (st == 0 && (reply.name_state & kKeepsRuleText) && state().enabled)
      reply.text = intern(text.data());
    enter(key, reply);
  });
  if (st != 0) return st;
  view::put(fh_out, reply.fhandle);
  view::put(attrs_out, reply.vstat);
  view::put(name_state_out, reply.name_state);
  view::put(word_out, reply.word);
  view::put(oid_out, reply.oid);
  if (name_out != nullptr && name_size > 0) std::memcpy(name_out, text.data(), name_size);
  return 0;
}

tbs_status_t view_clnt_cache_all_action(int action) {
  if (action < VIEW_CLNT_CACHE_NULL || action > VIEW_CLNT_CACHE_POP) return TBS_ST_EINVAL;
  VIEW_TRACE("view_clnt_cache_all_action( \"%s\" )\n", -1, kActionNames[action]);
  return inhibited([&]() -> tbs_status_t {
    State &s = state();
    switch (action) {
      case VIEW_CLNT_CACHE_NULL:
        return 0;
      case VIEW_CLNT_CACHE_ON:
      case VIEW_CLNT_CACHE_OFF:
        if (!s.stack.empty()) s.stack.back() = action;
        apply(action);
        return 0;
      case VIEW_CLNT_CACHE_INVALIDATE:
        inval_whole(true);
        return 0;
      case VIEW_CLNT_CACHE_DUMP_STATS:
        print_stats();
        return 0;
      case VIEW_CLNT_CACHE_PUSH_ON:
      case VIEW_CLNT_CACHE_PUSH_OFF: {
        const int on_off = action == VIEW_CLNT_CACHE_PUSH_ON ? 1 : 2;
        s.stack.push_back(on_off);
        apply(on_off);
        return 0;
      }
      case VIEW_CLNT_CACHE_POP:
        if (s.stack.empty()) return TBS_ST_ERROR;
        s.stack.pop_back();
        apply(s.stack.empty() ? 2 : s.stack.back());
        return 0;
    }
    return TBS_ST_EINVAL;
  });
}

void view_clnt_cache_all_inval(view_clnt_handle_t *h, int kind, tbs_oid_t vob_oid,
                               tbs_oid_t object_oid, const char *name) {
  switch (kind) {
    case VIEW_CLNT_CACHE_INVAL_VIEW:
      view_clnt_cache_name_inval_view(h);
      return;
    case VIEW_CLNT_CACHE_INVAL_VOB:
      view_clnt_cache_name_inval_vob(h, vob_oid);
      return;
    case VIEW_CLNT_CACHE_INVAL_OBJ:
      view_clnt_cache_name_inval_obj(h, vob_oid, object_oid);
      return;
    case VIEW_CLNT_CACHE_INVAL_NAME:
      view_clnt_cache_name_inval_name(h, vob_oid, object_oid, name);
      return;
    default:
      inhibited([] { inval_whole(false); });
  }
}

void view_clnt_cache_name_inval_view(view_clnt_handle_t *) {
  VIEW_TRACE("%s( \"%s\" )\n", -1, "view_clnt_cache_name_inval_view", "");
  inhibited([] {
    if (!state().enabled) return;
    ++state().counters[kVwInvals];
    inval_whole(false);
  });
}

void view_clnt_cache_name_inval_vob(view_clnt_handle_t *, tbs_oid_t) {
  VIEW_TRACE("%s( \"%s\" )\n", -1, "view_clnt_cache_name_inval_vob", "");
  inhibited([] {
    if (!state().enabled) return;
    ++state().counters[kVbInvals];
    inval_whole(false);
  });
}

void view_clnt_cache_name_inval_obj(view_clnt_handle_t *h, tbs_oid_t vob_oid,
                                    tbs_oid_t object_oid) {
  VIEW_TRACE("%s( \"%s\" )\n", -1, "view_clnt_cache_name_inval_obj", "");
  inhibited([&] {
    mark_entries(h, vob_oid, [&](const Key &k, Entry *e) {
      const FhOids *r = dir_record(k.dir);
      const bool reached = r == nullptr || holds(r, object_oid) ||
                           (e->status == 0 && (oid_eq(e->vstat.elem_oid, object_oid) ||
                                               oid_eq(e->vstat.obj_oid, object_oid)));
      if (reached) {
        e->invalid = 1;
        ++state().counters[kObInvals];
      }
      return true;
    });
  });
}

void view_clnt_cache_name_inval_name(view_clnt_handle_t *h, tbs_oid_t vob_oid, tbs_oid_t dir_oid,
                                     const char *name) {
  VIEW_TRACE("%s( \"%s\" )\n", -1, "view_clnt_cache_name_inval_name", name ? name : "");
  if (name == nullptr) return;
  inhibited([&] {
    mark_entries(h, vob_oid, [&](const Key &k, Entry *e) {
      if (k.name == nullptr || std::strcmp(k.name, name) != 0) return true;
      const FhOids *r = dir_record(k.dir);
      if (r == nullptr) {
        e->invalid = 1;
        ++state().counters[kNmInvals];
        return true;
      }
      if (!holds(r, dir_oid)) return true;
      e->invalid = 1;
      ++state().counters[kNmInvals];
      return false;
    });
  });
}

}  // extern "C"
