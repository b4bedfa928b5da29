// Registry operations: searches with their cursors, creating, adding and removing entries,
// the convenience forms over a single key, object entries, the privileged-modification
// password, the database list, the backup setting and time stamps.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "brokd/rgy.h"
#include "brokd/rgy_bind.h"
#include "brokd/rgy_xdr.h"
#include "ks/imsg_prompt.h"
#include "ks/stg.h"
#include "rgy_priv.h"

namespace {

// Selects the remote call made in rgy_ops_call, and with it which fields of Search are read.
enum class Kind { get, string, uuid, attr, pattern };

// What a search sends besides the common fields.
struct Search {
  // A default Search is a plain read without a filter. The pointers below are borrowed, so what
  // they point to has to last until the search returns.
  Kind kind = Kind::get;
  rgy_item_t item = 0;
  const char *key = nullptr;
  const tbs_uuid_t *uuid = nullptr;
  const char *attr_name = nullptr;
  const char *attr_value = nullptr;
  const char *const *patterns = nullptr;
  int32_t npatterns = 0;
};

// How often add_object starts over when the registry reports a change under it.
constexpr int32_t kAddAttempts = 10;
// Both the size of the entry array in remove_all and the maximum it asks for, so the two cannot
// drift apart.
constexpr int32_t kRemoveBatch = 20;
// Length limit of the joined attributes, without terminator. Three attributes of 400 characters
// join to 1202 with their commas and are cut to 1023. It must not exceed RGY_VALUE_MAX, or
// rgy_setstring_in_entry would refuse the text instead.
constexpr size_t kAttrsMax = 1023;

// Gives a binding back on every way out.
struct Binding {
  // Stays -1 until a bind call fills it in. The destructor runs after a failed bind too, and after
  // rgy_ops_search has already called rgy_unbind by hand.
  int32_t index = -1;
  ~Binding() { rgy_unbind(&index); }
};

// Writes through a volatile pointer so that the compiler cannot drop the stores as dead just
// before the memory is freed.
void wipe(char *p, size_t n) {
  volatile char *v = p;
  while (n-- > 0) *v++ = 0;
}

// Expects a non-null *cursor; the callers check that first. Clears the caller's pointer, which is
// also how the end of a search is signalled.
void free_cursor(rgy_cursor_t **cursor) {
  stg_free((*cursor)->registry_host);
  (*cursor)->mark = 0;
  stg_free(*cursor);
  *cursor = nullptr;
}

// The registry call of one search batch.
tbs_status_t rgy_ops_call(const Search &s, brokd_handle_t *h, rgy_db_kind_t db, const char *region,
                  rgy_cursor_t *c, int32_t maximum, int32_t *count, rgy_elist_t raw) {
  // The cursor's stamp and position go by address: they tell the server where to go on and come
  // back updated for the next batch.
  const int32_t v = RGY_PROTO_VERSION;
  switch (s.kind) {
    case Kind::get:
      return brokd_rgy_get_entry(h, db, v, &c->dbstamp, region, &c->position, maximum, count,
                                 raw);
    case Kind::string:
      return brokd_rgy_findbystring_entry(h, db, v, &c->dbstamp, region, &c->position, maximum,
                                          registry_item_name(s.item), s.key, count, raw);
    case Kind::uuid:
      return brokd_rgy_findbyuuid_entry(h, db, v, &c->dbstamp, region, &c->position, maximum,
                                        registry_item_name(s.item), s.uuid, count, raw);
    case Kind::attr:
      return brokd_rgy_findbyattr_entry(h, db, v, &c->dbstamp, region, &c->position, maximum,
                                        registry_item_name(s.item), s.attr_name, s.attr_value,
                                        count, raw);
    case Kind::pattern:
      return brokd_rgy_get_pattern_entry(h, db, v, &c->dbstamp, region, &c->position,
                                         s.patterns, s.npatterns, maximum, count, raw);
  }
  return TBS_ST_ERROR;
}

// One call of the cursor protocol.  With `unexpanded` the raw entries go to the caller's list
// `raw_out`; otherwise entries are built into `entries`.
tbs_status_t rgy_ops_search(const Search &s, rgy_db_kind_t db, const char *host, const char *region,
                    rgy_cursor_t **cursor, int32_t maximum, rgy_entry_t **entries,
                    rgy_elist_t raw_out, int32_t *count) {
  // A non-null raw_out switches the whole function: the texts stay unparsed, the cache is not
  // used, and a failed bind is printed here.
  const bool unexpanded = raw_out != nullptr;
  if (cursor == nullptr || count == nullptr || (!unexpanded && entries == nullptr))
    return TBS_ST_EINVAL;
  // A null cursor starts a search. The new cursor is stored with the caller at once, so after a
  // later failure the caller still holds it and has to close it.
  if (*cursor == nullptr) {
    auto *c = static_cast<rgy_cursor_t *>(stg_malloc(sizeof(rgy_cursor_t)));
    if (c == nullptr) return TBS_ST_ENOMEM;
    std::memset(c, 0, sizeof *c);
    c->mark = RGY_CURSOR_MARK;
    *cursor = c;
  } else if ((*cursor)->mark != RGY_CURSOR_MARK) {
    return TBS_ST_EINVAL;
  } else if ((*cursor)->finished) {
    // The call before this one delivered the last batch. *count is not written on this path, so
    // callers set theirs to 0 beforehand and take the null cursor as the end.
    free_cursor(cursor);
    return TBS_ST_OK;
  }
  rgy_cursor_t *c = *cursor;
  tbs_status_t st = rgy_cursor_host(host, &c->registry_host);
  if (st != TBS_ST_OK) return st;

  Binding b;
  // The second argument is 0 for searches, while adding and removing entries pass 1.
  st = rgy_bind(c->registry_host, 0, db, &b.index);
  if (st != TBS_ST_OK) {
    // The expanding form returns the bind status unprinted and leaves the message to its caller.
    // The raw form prints the trouble and reduces the status to TBS_ST_ERROR.
    if (!unexpanded) return st;
    rgy::print_trouble(c->registry_host, st);
    return TBS_ST_ERROR;
  }
  // Plain, attribute and pattern searches go to the server each time, as does the raw form.
  const bool cacheable = !unexpanded && (s.kind == Kind::string || s.kind == Kind::uuid);
  rgy_cache_t *cache = cacheable ? rgy_cache_get(db, b.index) : nullptr;
  rgy_cached_lookup_t *hit = nullptr;
  if (cache != nullptr) {
    const int32_t found =
        s.kind == Kind::uuid
            ? rgy_cache_find_uuid(cache, c, s.uuid, s.item, region, maximum, &hit)
            : rgy_cache_find_string(cache, c, s.key, s.item, region, maximum, &hit);
    // hit alone decides below between the cache and the server, so it must be null unless the
    // lookup succeeded.
    if (!found) hit = nullptr;
  }

  int32_t n = 0;
  rgy_elist_t raw = nullptr;
  // The call overwrites position and stamp in the cursor. The values sent are saved because the
  // cache needs both: the state a lookup started from and the state it led to.
  const uint32_t position_sent = c->position;
  const rgy_dbstamp_t stamp_sent = c->dbstamp;
  if (hit != nullptr) {
    // These entries still belong to the cache, so the exits below free raw only when hit is null.
    raw = hit->entries;
    n = hit->count;
    // Moves the cursor on as the server's answer would have, so the caller cannot tell a cached
    // batch from a fresh one.
    c->position = hit->position_returned;
    c->dbstamp = hit->stamp_returned;
  } else {
    // In the raw form the caller's list is filled directly. Otherwise a list of maximum slots is
    // made here and has to be freed or handed on at each exit.
    raw = unexpanded ? raw_out : rgy_elist_alloc(maximum > 0 ? maximum : 0);
    st = raw != nullptr
             ? rgy_ops_call(s, rgy_binding_handle(b.index), db, region, c, maximum, &n, raw)
             : TBS_ST_ENOMEM;
    // The connection is no longer needed once the answer is in, so it is given back before
    // messages are printed or entries are built.
    rgy_unbind(&b.index);
    // Passed on unchanged and unprinted, so the caller of a pattern search can tell this answer
    // from other failures, which become TBS_ST_ERROR.
    if (st == TBS_ST_VERSION_MISMATCH && s.kind == Kind::pattern) {
      if (!unexpanded) rgy_elist_free(raw, maximum);
      return st;
    }
    if (st != TBS_ST_OK) {
      if (!unexpanded) rgy_elist_free(raw, maximum);
      rgy::print_trouble(c->registry_host, st);
      return TBS_ST_ERROR;
    }
  }
  // Gives back the binding on the cache path, where the release after the call was not reached.
  rgy_unbind(&b.index);

  if (!unexpanded) {
    // The name that takes the place of RGY_THE_SERVER in host items. Without it the entries are
    // still built and keep the placeholder.
    const char *server = nullptr;
    if (rgy_registry_host(&server) != TBS_ST_OK) server = nullptr;
    for (int32_t i = 0; i < n; ++i) {
      st = rgy::entry_from_raw(c->registry_host, db, &c->dbstamp, server, &raw[i], &entries[i]);
      if (st != TBS_ST_OK) {
        // Entry i was not built and its slot is null, so the i entries before it are freed and the
        // caller receives none. The cursor has already moved past this batch.
        rgy::free_entries(entries, i);
        if (hit == nullptr) rgy_elist_free(raw, maximum);
        return st;
      }
    }
    // A fresh list is either handed to the cache, and then not freed here, or released. A list
    // from the cache needs neither.
    if (hit == nullptr) {
      // Only a single answer is kept: a longer one depends on how far a caller reads.
      if (cacheable && n <= 1) {
        if (s.kind == Kind::uuid)
          rgy_cache_enter_uuid(cache, s.uuid, region, s.item, maximum, n, position_sent,
                               c->position, &stamp_sent, &c->dbstamp, raw);
        else
          rgy_cache_enter_string(cache, s.key, region, s.item, maximum, n, position_sent,
                                 c->position, &stamp_sent, &c->dbstamp, raw);
      } else {
        rgy_elist_free(raw, maximum);
      }
    }
  }
  *count = n;
  // Position 0 in the answer means there is no more to read. If 25 entries match, maximum is 20
  // and batches come back full, the first call gives 20, the second gives 5 and sets finished, and
  // the third frees the cursor. An empty last batch frees the cursor at once.
  if (c->position == 0) {
    if (n == 0)
      free_cursor(cursor);
    else
      c->finished = 1;
  }
  return TBS_ST_OK;
}

// Lets a unique_ptr own an entry. rgy_delete_entry clears the local copy of the pointer here, and
// the unique_ptr looks after its own.
struct EntryFree {
  void operator()(rgy_entry_t *e) const { rgy_delete_entry(&e); }
};
using EntryPtr = std::unique_ptr<rgy_entry_t, EntryFree>;

// Closes a search that is left early. rgy_ops_search works on c directly, so after a search that
// ran to its end c is null and there is nothing to close.
struct CursorClose {
  rgy_cursor_t *c = nullptr;
  ~CursorClose() {
    if (c != nullptr) rgy_close_cursor(&c);
  }
};

// The first entries (up to `maximum`) whose item matches: a fresh search of one call.
tbs_status_t first_matches(const Search &s, rgy_db_kind_t db, const char *host,
                           const char *region, int32_t maximum, rgy_entry_t **entries,
                           int32_t *count) {
  // The cursor lasts for this one call, so matches beyond maximum are dropped unread.
  CursorClose cur;
  *count = 0;
  tbs_status_t st = rgy_ops_search(s, db, host, region, &cur.c, maximum, entries, nullptr, count);
  // A fresh search comes back without a cursor only when nothing matched.
  if (st == TBS_ST_OK && cur.c == nullptr) *count = 0;
  return st;
}

// Names the public function for messages. The callers build their searches with by_string or
// by_uuid, so two names are enough.
const char *search_name(const Search &s) {
  return s.kind == Kind::uuid ? "rgy_findbyuuid_entry" : "rgy_findbystring_entry";
}

tbs_status_t getinfo(const Search &s, rgy_db_kind_t db, const char *host, const char *region,
                     size_t host_size, char *host_buf, size_t local_size, char *local_buf,
                     size_t global_size, char *global_buf, size_t options_size,
                     char *options_buf) {
  rgy_entry_t *e[1] = {nullptr};
  int32_t n = 0;
  // Asks for one entry, so further matches go unnoticed here. item_of_first is the form that
  // reports them.
  tbs_status_t st = first_matches(s, db, host, region, 1, e, &n);
  if (st != TBS_ST_OK) {
    rgy::print_op_failed(search_name(s), st);
    // The uuid form keeps the status of the search, while the string form reduces it to
    // TBS_ST_ERROR.
    return s.kind == Kind::uuid ? st : TBS_ST_ERROR;
  }
  // Returned without a message, because add_object takes this as the good case.
  if (n == 0) return TBS_ST_NOT_FOUND;
  EntryPtr entry(e[0]);
  struct Out {
    rgy_item_t item;
    size_t size;
    char *buf;
  } const outs[] = {{RGY_ITEM_HOSTNAME, host_size, host_buf},
                    {RGY_ITEM_LOCAL_PATH, local_size, local_buf},
                    {RGY_ITEM_GLOBAL_PATH, global_size, global_buf},
                    {RGY_ITEM_MOUNT_OPTIONS, options_size, options_buf}};
  for (const Out &o : outs) {
    // Items without a buffer are skipped. With no buffers at all the function becomes a pure test
    // of whether the entry exists.
    if (o.buf == nullptr || o.size == 0) continue;
    // An item missing from the entry, or too long for its buffer, ends the call with that status.
    // Buffers earlier in the list have been filled by then.
    st = rgy_getstring_from_entry(entry.get(), o.item, o.size, o.buf);
    if (st != TBS_ST_OK) {
      rgy::print_op_failed("rgy_getstring_from_entry", st);
      return st;
    }
  }
  return TBS_ST_OK;
}

// Reads an item of the first of up to two matches with `read`; *ambiguous tells whether there
// was a second.
template <class Read>
tbs_status_t item_of_first(const Search &s, rgy_db_kind_t db, const char *host,
                           const char *region, int32_t *ambiguous, Read read) {
  // Asks for two entries only to learn whether the match is unique; the second is freed unread.
  rgy_entry_t *e[2] = {nullptr, nullptr};
  int32_t n = 0;
  tbs_status_t st = first_matches(s, db, host, region, 2, e, &n);
  if (st != TBS_ST_OK) {
    rgy::print_op_failed(search_name(s), st);
    return TBS_ST_ERROR;
  }
  // With no match e[0] is still null, and the EntryPtr is simply empty.
  EntryPtr first(e[0]);
  EntryPtr second(n > 1 ? e[1] : nullptr);
  // Set before the test for no match, so TBS_ST_NOT_FOUND comes with 0. After a failed search it
  // is left unwritten.
  if (ambiguous != nullptr) *ambiguous = n > 1 ? 1 : 0;
  if (n == 0) return TBS_ST_NOT_FOUND;
  // A failure of read goes back to the caller without a message.
  return read(first.get());
}

tbs_status_t remove_all(const Search &s, rgy_db_kind_t db, const char *host,
                        const char *region) {
  CursorClose cur;
  bool removed = false;
  // Each round fetches up to 20 matches and removes them one by one before asking for more. The
  // array and n are fresh in each round because the call that ends the search writes neither.
  do {
    rgy_entry_t *e[kRemoveBatch] = {};
    int32_t n = 0;
    tbs_status_t st = rgy_ops_search(s, db, host, region, &cur.c, kRemoveBatch, e, nullptr, &n);
    if (st != TBS_ST_OK) {
      rgy::print_op_failed(search_name(s), st);
      return st;
    }
    // The search is over and this round brought nothing.
    if (cur.c == nullptr && n == 0) break;
    for (int32_t i = 0; i < n; ++i) {
      // Every removal makes a binding of its own, to the host recorded in the entry rather than to
      // the host parameter.
      st = rgy_remove_entry(db, e[i]);
      if (st != TBS_ST_OK) {
        rgy::print_op_failed("rgy_remove_entry", st);
        // Entries already removed have null slots and are skipped. Their removal is not undone, so
        // a failure can leave some of the matches gone and the rest in place.
        rgy::free_entries(e, n);
        return st;
      }
      removed = true;
      rgy_delete_entry(&e[i]);
    }
  } while (cur.c != nullptr);
  // Reaching the end without a removal means that nothing matched.
  return removed ? TBS_ST_OK : TBS_ST_NOT_FOUND;
}

// One attempt's entry: created, filled and checked; on failure *step names what failed.
struct ObjectEntry {
  // The pointers here are borrowed from the caller of add_object and have to last through all its
  // attempts. The callers fill the structure by position, so a change in the order of the fields
  // has to be made there as well.
  rgy_db_kind_t db;
  const char *host;
  // Used twice: as the region item of the new entry and to narrow the search for an existing one.
  const char *region;
  // Item that holds the identifying uuid. It is both written to the entry and searched for to
  // detect a duplicate.
  rgy_item_t uuid_item;
  const tbs_uuid_t *uuid;
  // A null text leaves its item out of the entry, while an empty one is stored as an empty value.
  const char *host_name, *local_path, *global_path, *owner;
  // Optional: when it is null, second_item is not looked at.
  const tbs_uuid_t *second_uuid;
  rgy_item_t second_item;
  int32_t nattrs;
  const char *const *attrs;
};

tbs_status_t build(const ObjectEntry &o, EntryPtr *out, const char **step) {
  rgy_entry_t *raw = nullptr;
  *step = "rgy_create_entry";
  // Asks the server for the current stamp of the database, so a new attempt needs a new entry and
  // cannot reuse the old one.
  tbs_status_t st = rgy_create_entry(o.db, o.host, &raw);
  if (st != TBS_ST_OK) return st;
  // Ownership passes to the caller's pointer at once, so the early returns below do not leak the
  // entry.
  out->reset(raw);
  rgy_entry_t *e = out->get();
  *step = "rgy_setstring_in_entry";
  const struct {
    rgy_item_t item;
    const char *value;
  } texts[] = {{RGY_ITEM_HOSTNAME, o.host_name},
               {RGY_ITEM_LOCAL_PATH, o.local_path},
               {RGY_ITEM_GLOBAL_PATH, o.global_path},
               {RGY_ITEM_REGION, o.region},
               {RGY_ITEM_OWNER, o.owner}};
  for (const auto &t : texts)
    if (t.value != nullptr && (st = rgy_setstring_in_entry(e, t.item, t.value)) != TBS_ST_OK)
      return st;
  *step = "rgy_setuuid_in_entry";
  if ((st = rgy_setuuid_in_entry(e, o.uuid_item, o.uuid)) != TBS_ST_OK) return st;
  if (o.second_uuid != nullptr &&
      (st = rgy_setuuid_in_entry(e, o.second_item, o.second_uuid)) != TBS_ST_OK)
    return st;
  if (o.nattrs > 0 && o.attrs != nullptr) {
    std::string joined;
    for (int32_t i = 0; i < o.nattrs; ++i) {
      // The comma is added for a null attribute too: "a", null, "b" gives "a,,b". rgy_find_attrval
      // skips such empty elements.
      if (i > 0) joined += ",";
      if (o.attrs[i] != nullptr) joined += o.attrs[i];
    }
    // What does not fit an item value is cut off.
    if (joined.size() > kAttrsMax) joined.resize(kAttrsMax);
    *step = "rgy_setstring_in_entry";
    if ((st = rgy_setstring_in_entry(e, RGY_ITEM_ATTRIBUTES, joined.c_str())) != TBS_ST_OK)
      return st;
  }
  return TBS_ST_OK;
}

tbs_status_t add_object(const ObjectEntry &o) {
  if (o.uuid == nullptr) return TBS_ST_EINVAL;
  const char *step = "rgy_add_entry";
  tbs_status_t st = TBS_ST_REGISTRY_MODIFIED;
  // The order inside an attempt matters. build fetches the stamp first, then the lookup checks for
  // a duplicate, then the add sends that stamp along. A change made after the stamp was fetched
  // can thus show up as TBS_ST_REGISTRY_MODIFIED, and the whole attempt, lookup included, is
  // repeated.
  for (int32_t attempt = 0; attempt < kAddAttempts; ++attempt) {
    EntryPtr e;
    st = build(o, &e, &step);
    if (st != TBS_ST_OK) break;
    // The sizes of 0 and the null buffers make this an existence test, which copies nothing.
    st = rgy_getinfo_by_uuid(o.db, o.host, o.region, o.uuid_item, o.uuid, 0, nullptr, 0,
                             nullptr, 0, nullptr, 0, nullptr);
    // A duplicate is an ordinary answer and is returned without a message of this function.
    if (st == TBS_ST_OK) return TBS_ST_EEXIST;
    // Only "not found" allows the add; another status leaves open whether the uuid is in use.
    if (st != TBS_ST_NOT_FOUND) {
      step = "rgy_getinfo_by_uuid";
      break;
    }
    step = "rgy_add_entry";
    st = rgy_add_entry(o.db, e.get());
    // Success and other errors end the loop. If the last of the 10 attempts also meets a change,
    // TBS_ST_REGISTRY_MODIFIED is printed and returned.
    if (st != TBS_ST_REGISTRY_MODIFIED) break;
  }
  if (st != TBS_ST_OK) rgy::print_op_failed(step, st);
  return st;
}

// The key is borrowed, not copied, and the item is turned into its name only when the call is
// made.
Search by_string(rgy_item_t item, const char *key) {
  Search s;
  s.kind = Kind::string;
  s.item = item;
  s.key = key;
  return s;
}

Search by_uuid(rgy_item_t item, const tbs_uuid_t *uuid) {
  Search s;
  s.kind = Kind::uuid;
  s.item = item;
  s.uuid = uuid;
  return s;
}

// Stricter than the mark alone: writing binds to the host kept in the entry, so that host must be
// present and not empty.
bool valid_entry(const rgy_entry_t *e) {
  return e != nullptr && e->mark == RGY_ENTRY_MARK && e->registry_host != nullptr &&
         e->registry_host[0] != '\0';
}

}  // namespace

// --- Searches ---

extern "C" tbs_status_t rgy_get_entry(rgy_db_kind_t db, const char *host, const char *region,
                                      rgy_cursor_t **cursor, int32_t maximum,
                                      rgy_entry_t **entries, int32_t *count) {
  // The caller starts with *cursor null and repeats the call with the same arguments until it
  // comes back null. A last batch may arrive with the cursor still set; the call after it then
  // frees the cursor.
  return rgy_ops_search(Search{}, db, host, region, cursor, maximum, entries, nullptr, count);
}

extern "C" tbs_status_t rgy_findbystring_entry(rgy_db_kind_t db, const char *host,
                                               const char *region, rgy_item_t item,
                                               const char *key, rgy_cursor_t **cursor,
                                               int32_t maximum, rgy_entry_t **entries,
                                               int32_t *count) {
  if (key == nullptr) return TBS_ST_EINVAL;
  return rgy_ops_search(by_string(item, key), db, host, region, cursor, maximum, entries, nullptr,
                count);
}

extern "C" tbs_status_t rgy_findbyuuid_entry(rgy_db_kind_t db, const char *host,
                                             const char *region, rgy_item_t item,
                                             const tbs_uuid_t *uuid, rgy_cursor_t **cursor,
                                             int32_t maximum, rgy_entry_t **entries,
                                             int32_t *count) {
  if (uuid == nullptr) return TBS_ST_EINVAL;
  return rgy_ops_search(by_uuid(item, uuid), db, host, region, cursor, maximum, entries, nullptr,
                        count);
}

extern "C" tbs_status_t rgy_findbyattr_entry(rgy_db_kind_t db, const char *host,
                                             const char *region, rgy_item_t item,
                                             const char *attr_name, const char *attr_value,
                                             rgy_cursor_t **cursor, int32_t maximum,
                                             rgy_entry_t **entries, int32_t *count) {
  // Finds entries by an attribute name and value within the given item. These answers are not
  // cached, since the cache is used only for string and uuid keys.
  Search s;
  s.kind = Kind::attr;
  s.item = item;
  s.attr_name = attr_name;
  s.attr_value = attr_value;
  return rgy_ops_search(s, db, host, region, cursor, maximum, entries, nullptr, count);
}

extern "C" tbs_status_t rgy_get_pattern_entry(rgy_db_kind_t db, const char *host,
                                              const char *region, rgy_cursor_t **cursor,
                                              const char *const *patterns, int32_t npatterns,
                                              int32_t maximum, rgy_entry_t **entries,
                                              int32_t *count) {
  // A server that answers TBS_ST_VERSION_MISMATCH gets that status passed through to the caller,
  // without a message.
  Search s;
  s.kind = Kind::pattern;
  s.patterns = patterns;
  s.npatterns = npatterns;
  return rgy_ops_search(s, db, host, region, cursor, maximum, entries, nullptr, count);
}

extern "C" tbs_status_t rgy_get_entry_unexpanded(rgy_db_kind_t db, const char *host,
                                                 const char *region, rgy_cursor_t **cursor,
                                                 int32_t maximum, rgy_elist_t raw,
                                                 int32_t *count) {
  // Null has to be refused here because rgy_ops_search would take it as a request for built
  // entries. The list needs room for maximum elements and stays with the caller.
  if (raw == nullptr) return TBS_ST_EINVAL;
  return rgy_ops_search(Search{}, db, host, region, cursor, maximum, nullptr, raw, count);
}

extern "C" tbs_status_t rgy_close_cursor(rgy_cursor_t **cursor) {
  // For a caller that stops before the end. After a complete search the cursor is already null,
  // and this returns TBS_ST_EINVAL.
  if (cursor == nullptr || *cursor == nullptr) return TBS_ST_EINVAL;
  free_cursor(cursor);
  return TBS_ST_OK;
}

// --- Writing ---

extern "C" tbs_status_t rgy_create_entry(rgy_db_kind_t db, const char *host,
                                         rgy_entry_t **entry) {
  if (entry == nullptr) return TBS_ST_EINVAL;
  *entry = nullptr;
  const char *h = host;
  Binding b;
  // h goes in as the requested host and is used afterwards as the host that was bound, for
  // messages and for the entry. The 1 is the same flag that adding and removing pass.
  tbs_status_t st = rgy_bind_default(&h, &b.index, 1, db);
  if (st != TBS_ST_OK) return st;
  rgy_dbstamp_t id{};
  // The stamp records the state of the database that the new entry is based on. rgy_add_entry
  // sends it back with the text.
  st = brokd_rgy_get_id(rgy_binding_handle(b.index), db, RGY_PROTO_VERSION, &id);
  if (st != TBS_ST_OK) {
    rgy::print_trouble(h, st);
    return TBS_ST_ERROR;
  }
  auto *e = static_cast<rgy_entry_t *>(stg_malloc(sizeof(rgy_entry_t)));
  if (e == nullptr) return TBS_ST_ENOMEM;
  // Leaves the entry with no items and with entry number 0, and lets rgy_delete_entry clean up if
  // the host cannot be copied.
  std::memset(e, 0, sizeof *e);
  e->mark = RGY_ENTRY_MARK;
  // Keeps the host, so that rgy_add_entry later writes to the registry the stamp came from.
  e->registry_host = stg_strdup(h);
  if (e->registry_host == nullptr) {
    rgy_delete_entry(&e);
    return TBS_ST_ENOMEM;
  }
  e->dbstamp = id;
  *entry = e;
  return TBS_ST_OK;
}

extern "C" tbs_status_t rgy_add_entry(rgy_db_kind_t db, rgy_entry_t *entry) {
  if (!valid_entry(entry)) return TBS_ST_EINVAL;
  char *text = nullptr;
  // The text is put together before the binding is made, so an entry that cannot be stored fails
  // without a call to the server.
  tbs_status_t st = rgy_gather_flex_entry(&entry->items, &text);
  if (st != TBS_ST_OK) return st;
  // Frees the text on each return below.
  std::unique_ptr<char, decltype(&stg_free)> owned(text, stg_free);
  Binding b;
  st = rgy_bind(entry->registry_host, 1, db, &b.index);
  if (st != TBS_ST_OK) return st;
  st = brokd_rgy_add_entry(rgy_binding_handle(b.index), db, RGY_PROTO_VERSION, &entry->dbstamp,
                           text);
  // TBS_ST_REGISTRY_MODIFIED is returned without a message, as add_object answers it with another
  // attempt.
  if (st == TBS_ST_OK || st == TBS_ST_REGISTRY_MODIFIED) return st;
  if (st == TBS_ST_EACCES) {
    // Refused access keeps its own status and names the operation, whereas the remaining failures
    // are reported as trouble with the host and become TBS_ST_ERROR.
    rgy::print_op_failed("rgy_add_entry", st);
    return st;
  }
  rgy::print_trouble(entry->registry_host, st);
  return TBS_ST_ERROR;
}

extern "C" tbs_status_t rgy_remove_entry(rgy_db_kind_t db, rgy_entry_t *entry) {
  if (!valid_entry(entry)) return TBS_ST_EINVAL;
  Binding b;
  tbs_status_t st = rgy_bind(entry->registry_host, 1, db, &b.index);
  if (st != TBS_ST_OK) return st;
  // The entry is named by its stamp and number, not by its contents, so it should be one that a
  // search returned. Changes made to its items beforehand have no effect on what is removed.
  st = brokd_rgy_remove_entry(rgy_binding_handle(b.index), db, RGY_PROTO_VERSION,
                              &entry->dbstamp, entry->entry_number);
  // Unlike rgy_add_entry, this reduces every failure of the call to TBS_ST_ERROR, so a caller
  // cannot tell a changed registry from refused access.
  if (st == TBS_ST_OK) return st;
  rgy::print_trouble(entry->registry_host, st);
  return TBS_ST_ERROR;
}

// --- Convenience forms ---

extern "C" tbs_status_t rgy_getinfo_by_string(rgy_db_kind_t db, const char *host,
                                              const char *region, rgy_item_t item,
                                              const char *key, size_t host_size, char *host_buf,
                                              size_t local_size, char *local_buf,
                                              size_t global_size, char *global_buf) {
  if (key == nullptr) return TBS_ST_EINVAL;
  // The 0 and null at the end make getinfo skip the mount options, which this form does not offer.
  return getinfo(by_string(item, key), db, host, region, host_size, host_buf, local_size,
                 local_buf, global_size, global_buf, 0, nullptr);
}

extern "C" tbs_status_t rgy_getinfo_by_uuid(rgy_db_kind_t db, const char *host,
                                            const char *region, rgy_item_t item,
                                            const tbs_uuid_t *uuid, size_t host_size,
                                            char *host_buf, size_t local_size, char *local_buf,
                                            size_t global_size, char *global_buf,
                                            size_t options_size, char *options_buf) {
  if (uuid == nullptr) return TBS_ST_EINVAL;
  // add_object calls this with zero sizes and null buffers to learn whether a uuid is registered.
  return getinfo(by_uuid(item, uuid), db, host, region, host_size, host_buf, local_size,
                 local_buf, global_size, global_buf, options_size, options_buf);
}

extern "C" tbs_status_t rgy_getstring_by_string(rgy_db_kind_t db, const char *host,
                                                const char *region, rgy_item_t item,
                                                const char *key, rgy_item_t out_item,
                                                size_t size, char *buffer, int32_t *ambiguous) {
  if (key == nullptr) return TBS_ST_EINVAL;
  // The function passed along runs before item_of_first returns, so it may refer to the parameters
  // directly. A value that does not fit the buffer gives TBS_ST_EINVAL.
  return item_of_first(by_string(item, key), db, host, region, ambiguous,
                       [&](const rgy_entry_t *e) {
                         return rgy_getstring_from_entry(e, out_item, size, buffer);
                       });
}

extern "C" tbs_status_t rgy_getstring_by_uuid(rgy_db_kind_t db, const char *host,
                                              const char *region, rgy_item_t item,
                                              const tbs_uuid_t *uuid, rgy_item_t out_item,
                                              size_t size, char *buffer, int32_t *ambiguous) {
  if (uuid == nullptr) return TBS_ST_EINVAL;
  return item_of_first(by_uuid(item, uuid), db, host, region, ambiguous,
                       [&](const rgy_entry_t *e) {
                         return rgy_getstring_from_entry(e, out_item, size, buffer);
                       });
}

extern "C" tbs_status_t rgy_getuuid_by_string(rgy_db_kind_t db, const char *host,
                                              const char *region, rgy_item_t item,
                                              const char *key, rgy_item_t out_item,
                                              tbs_uuid_t *out, int32_t *ambiguous) {
  if (key == nullptr) return TBS_ST_EINVAL;
  return item_of_first(by_string(item, key), db, host, region, ambiguous,
                       [&](const rgy_entry_t *e) {
                         // Reads the stored text and parses it, so a value that is not a uuid
                         // fails even though the entry was found.
                         return rgy_getuuid_from_entry(e, out_item, out);
                       });
}

extern "C" tbs_status_t rgy_getuuid_by_uuid(rgy_db_kind_t db, const char *host,
                                            const char *region, rgy_item_t item,
                                            const tbs_uuid_t *uuid, rgy_item_t out_item,
                                            tbs_uuid_t *out, int32_t *ambiguous) {
  if (uuid == nullptr) return TBS_ST_EINVAL;
  return item_of_first(by_uuid(item, uuid), db, host, region, ambiguous,
                       [&](const rgy_entry_t *e) {
                         return rgy_getuuid_from_entry(e, out_item, out);
                       });
}

extern "C" tbs_status_t rgy_remove_by_string(rgy_db_kind_t db, const char *host,
                                             const char *region, rgy_item_t item,
                                             const char *key) {
  if (key == nullptr) return TBS_ST_EINVAL;
  // Removes every entry that matches, not just the first, and returns TBS_ST_NOT_FOUND when there
  // was none.
  return remove_all(by_string(item, key), db, host, region);
}

extern "C" tbs_status_t rgy_remove_by_uuid(rgy_db_kind_t db, const char *host,
                                           const char *region, rgy_item_t item,
                                           const tbs_uuid_t *uuid) {
  if (uuid == nullptr) return TBS_ST_EINVAL;
  return remove_all(by_uuid(item, uuid), db, host, region);
}

extern "C" tbs_status_t rgy_addinfo(rgy_db_kind_t db, const char *host, const char *region,
                                    rgy_item_t uuid_item, const tbs_uuid_t *uuid,
                                    const char *host_name, const char *local_path,
                                    const char *global_path, const tbs_uuid_t *second_uuid,
                                    rgy_item_t second_item, int32_t nattrs,
                                    const char *const *attrs) {
  // The null after the global path is the owner, which this form does not take.
  return add_object({db, host, region, uuid_item, uuid, host_name, local_path, global_path,
                     nullptr, second_uuid, second_item, nattrs, attrs});
}

extern "C" tbs_status_t rgy_add_view_object(const char *host, const char *owner,
                                            const tbs_uuid_t *view_uuid, const char *host_name,
                                            const char *local_path, int32_t nattrs,
                                            const char *const *attrs) {
  // View objects are stored without a region or global path. The second uuid is null, so the 0
  // after it is not used as an item.
  return add_object({RGY_DB_VIEW_OBJECT, host, nullptr, RGY_ITEM_VIEW_UUID, view_uuid,
                     host_name, local_path, nullptr, owner, nullptr, 0, nattrs, attrs});
}

extern "C" tbs_status_t rgy_add_vob_object(const char *host, const tbs_uuid_t *replica_uuid,
                                           const char *host_name, const char *local_path,
                                           const tbs_uuid_t *family_uuid, int32_t nattrs,
                                           const char *const *attrs) {
  // The replica uuid identifies the entry and is checked for duplicates. The family uuid is stored
  // beside it, and left out when null.
  return add_object({RGY_DB_VOB_OBJECT, host, nullptr, RGY_ITEM_VOB_REPLICA, replica_uuid,
                     host_name, local_path, nullptr, nullptr, family_uuid, RGY_ITEM_VOB_FAMILY,
                     nattrs, attrs});
}

// --- Access and administration ---

extern "C" tbs_status_t rgy_chk_access(rgy_db_kind_t db, const char *host,
                                       const char *password) {
  const char *h = host;
  Binding b;
  tbs_status_t st = rgy_bind_default(&h, &b.index, 1, db);
  if (st != TBS_ST_OK) return st;
  // A null password is sent as an empty one.
  st = brokd_rgy_chk_access(rgy_binding_handle(b.index), db, RGY_PROTO_VERSION, 0,
                            password != nullptr ? password : "");
  // These three answers go back unprinted because callers need to tell them apart;
  // rgy_chk_tag_priv builds its messages from them.
  if (st == TBS_ST_OK || st == TBS_ST_NOT_FOUND || st == TBS_ST_EACCES) return st;
  rgy::print_trouble(h, st);
  return TBS_ST_ERROR;
}

extern "C" tbs_status_t rgy_chk_tag_priv(const char *host, char *password) {
  if (password == nullptr) return TBS_ST_EINVAL;
  // password is both input and output. An empty text asks the user and stores the answer there, so
  // the buffer must hold RGY_PASSWORD_SIZE bytes, and a caller that passes it again is not
  // prompted twice.
  if (password[0] == '\0') {
    char prompt[256] = "";
    imsg_snprintf(prompt, sizeof prompt, rgy::table(), rgy::MSG_PASSWORD_PROMPT);
    char *answer = nullptr;
    const int rc = imsg_prompt_password(prompt, &answer);
    if (rc != IMSG_PROMPT_ANSWERED || answer == nullptr) {
      // An answer may be present even when the prompt did not end normally, so it is wiped and
      // freed on this path as well.
      if (answer != nullptr) {
        wipe(answer, std::strlen(answer));
        std::free(answer);
      }
      return TBS_ST_ERROR;
    }
    const size_t len = std::strlen(answer);
    // The comparison is strict to leave room for the terminator. A longer answer is refused, not
    // shortened.
    const bool fits = len < RGY_PASSWORD_SIZE;
    if (fits) std::memcpy(password, answer, len + 1);
    // Wiped before it is freed, whether or not it fitted, so the password does not linger in
    // released memory.
    wipe(answer, len);
    std::free(answer);
    if (!fits) return TBS_ST_ERROR;
  }
  // The check is made against the vob_tag database whatever the caller is about to change.
  const tbs_status_t st = rgy_chk_access(RGY_DB_VOB_TAG, host, password);
  // Both answers mean refusal. The first line is printed as an error and the next ones plain, so
  // they read as one message; TBS_ST_NOT_FOUND adds the line about the missing password.
  if (st == TBS_ST_EACCES || st == TBS_ST_NOT_FOUND) {
    imsg_print(IMSG_KIND_ERROR, rgy::table(), rgy::MSG_ACCESS_DENIED_1);
    imsg_print(IMSG_KIND_ERROR_PLAIN, rgy::table(), rgy::MSG_ACCESS_DENIED_2);
    if (st == TBS_ST_NOT_FOUND) imsg_print(IMSG_KIND_ERROR_PLAIN, rgy::table(), rgy::MSG_NO_PASSWORD);
  }
  return st;
}

extern "C" tbs_status_t rgy_get_db_list(const char *host, int32_t selector,
                                        rgy_db_info_t **list, int32_t *count) {
  if (list == nullptr || count == nullptr) return TBS_ST_EINVAL;
  const char *h = host;
  Binding b;
  tbs_status_t st = rgy_bind_default(&h, &b.index, 0, RGY_DB_ALL);
  // A failed bind is printed and becomes TBS_ST_ERROR, while the status of the list call itself is
  // returned unprinted.
  if (st != TBS_ST_OK) {
    rgy::print_trouble(h != nullptr ? h : "", st);
    return TBS_ST_ERROR;
  }
  return brokd_rgy_get_db_list(rgy_binding_handle(b.index), RGY_PROTO_VERSION, selector, count,
                               list);
}

extern "C" tbs_status_t rgy_get_current_backup(char *text) {
  // No size goes with text, so the caller has to supply as much room as the remote call may fill.
  if (text == nullptr) return TBS_ST_EINVAL;
  const char *h = nullptr;
  Binding b;
  tbs_status_t st = rgy_bind_default(&h, &b.index, 0, RGY_DB_ALL);
  if (st == TBS_ST_OK)
    st = brokd_rgy_get_backup(rgy_binding_handle(b.index), RGY_PROTO_VERSION, text);
  // Failures of the bind and of the call share the message below. h may still be null if no host
  // was settled on, hence the fallback to an empty name.
  if (st == TBS_ST_OK) return st;
  rgy::print_trouble(h != nullptr ? h : "", st);
  return TBS_ST_ERROR;
}

extern "C" tbs_status_t rgy_set_current_backup(const char *text) {
  const char *h = nullptr;
  Binding b;
  // Passes 1 where rgy_get_current_backup passes 0, because this one changes the registry.
  tbs_status_t st = rgy_bind_default(&h, &b.index, 1, RGY_DB_ALL);
  if (st == TBS_ST_OK)
    st = brokd_rgy_set_backup(rgy_binding_handle(b.index), RGY_PROTO_VERSION,
                              text != nullptr ? text : "");
  if (st == TBS_ST_OK) return st;
  rgy::print_trouble(h != nullptr ? h : "", st);
  return TBS_ST_ERROR;
}

// --- Time stamps ---

extern "C" tbs_status_t rgy_create_timestamp(rgy_db_kind_t db, const char *host,
                                             rgy_timestamp_t **stamp) {
  if (stamp == nullptr) return TBS_ST_EINVAL;
  *stamp = nullptr;
  const char *h = host;
  Binding b;
  tbs_status_t st = rgy_bind_default(&h, &b.index, 0, db);
  // Collected in a local first, so that nothing has to be freed when the bind or the call fails.
  rgy_timestamp_t got{};
  if (st == TBS_ST_OK)
    st = brokd_rgy_get_dtm(rgy_binding_handle(b.index), db, RGY_PROTO_VERSION, &got.dbstamp,
                           &got.uuid1, &got.uuid2);
  if (st != TBS_ST_OK) {
    rgy::print_trouble(h != nullptr ? h : "", st);
    return TBS_ST_ERROR;
  }
  auto *t = static_cast<rgy_timestamp_t *>(stg_malloc(sizeof(rgy_timestamp_t)));
  if (t == nullptr) return TBS_ST_ENOMEM;
  *t = got;
  // Has to follow the copy of got, which would otherwise overwrite the pointer with null and leak
  // the string.
  t->registry_host = stg_strdup(h);
  if (t->registry_host == nullptr) {
    stg_free(t);
    return TBS_ST_ENOMEM;
  }
  *stamp = t;
  return TBS_ST_OK;
}

extern "C" tbs_status_t rgy_check_timestamp(rgy_db_kind_t db, const char *host,
                                            rgy_timestamp_t *stamp, int32_t *changed) {
  if (stamp == nullptr || changed == nullptr || stamp->registry_host == nullptr)
    return TBS_ST_EINVAL;
  // The stamp already knows its host. The parameter merely confirms it: null is accepted, and
  // another name, even one differing only in case, is refused.
  if (host != nullptr && std::strcmp(host, stamp->registry_host) != 0) return TBS_ST_EINVAL;
  Binding b;
  tbs_status_t st = rgy_bind(stamp->registry_host, 0, db, &b.index);
  rgy_timestamp_t now{};
  if (st == TBS_ST_OK)
    st = brokd_rgy_get_dtm(rgy_binding_handle(b.index), db, RGY_PROTO_VERSION, &now.dbstamp,
                           &now.uuid1, &now.uuid2);
  if (st != TBS_ST_OK) {
    rgy::print_trouble(stamp->registry_host, st);
    return TBS_ST_ERROR;
  }
  // The database counts as unchanged only if the stamp, compared byte by byte, and both uuids
  // agree.
  const bool same = std::memcmp(&now.dbstamp, &stamp->dbstamp, sizeof now.dbstamp) == 0 &&
                    tbs_uuid_eq(&now.uuid1, &stamp->uuid1) &&
                    tbs_uuid_eq(&now.uuid2, &stamp->uuid2);
  *changed = same ? 0 : 1;
  // After a change the cached lookups of this database are dropped and the new values are stored
  // in the stamp, so the next check reports only what changed since this one.
  if (!same) {
    // Needs the binding's index, so it has to run while b is still held.
    rgy_cache_flush_db(db, b.index);
    stamp->dbstamp = now.dbstamp;
    stamp->uuid1 = now.uuid1;
    stamp->uuid2 = now.uuid2;
  }
  return TBS_ST_OK;
}

extern "C" tbs_status_t rgy_destroy_timestamp(rgy_timestamp_t **stamp) {
  // A second call on the same variable finds null and returns TBS_ST_EINVAL.
  if (stamp == nullptr || *stamp == nullptr) return TBS_ST_EINVAL;
  stg_free((*stamp)->registry_host);
  stg_free(*stamp);
  *stamp = nullptr;
  return TBS_ST_OK;
}
