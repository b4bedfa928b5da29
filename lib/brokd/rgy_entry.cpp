// Registry entries: the database and item names, the entry text and its parser, the item
// getters and setters, raw entry lists and attribute lists.
#include <cstring>
#include <new>

#include "brokd/rgy.h"
#include "ks/stg.h"
#include "rgy_priv.h"

namespace {

// The position in this table is the rgy_db_kind_t value, so the order of the names has to follow
// that enumeration. registry_db_name is the reader.
constexpr const char *kDbNames[RGY_DB_COUNT] = {
    "view_object", "view_tag", "vob_object",   "vob_tag",  "regions",    "bbase_object",
    "bbase_tag",   "site_config", "storage_path", "dct_dbs", "ct_servers", "domains"};

// Indexed by rgy_item_t in the same way. The leading '-' is part of each name and the parser
// depends on it: rgy_expand_flex_entry ends a value at ";-", so a name without the dash would be
// swallowed into the value before it.
constexpr const char *kItemNames[RGY_ITEM_COUNT] = {
    "-acl",          "-dtm",           "-global_path",     "-hostname",
    "-id",           "-local_path",    "-mount_access",    "-mount_options",
    "-name",         "-region",        "-tag",             "-title",
    "-value",        "-version",       "-view_uuid",       "-vob_family",
    "-vob_replica",  "-vob_set",       "-attributes",      "-view_exid",
    "-default_viewsize", "-type",      "-project",         "-owner",
    "-connect_info1", "-connect_info2", "-connect_options", "-database",
    "-dbset",        "-domain",        "-domain_type",     "-domain_uuid",
    "-family",       "-ndcs_url",      "-os",              "-replica",
    "-rnp_url",      "-server_unix",   "-server_win",      "-webdav_url"};

// Size of the buffer a uuid value is read through, and of a formatted uuid.
constexpr size_t kUuidReadSize = 51;
constexpr size_t kUuidTextSize = 52;

// The mark is set when an entry is built and zeroed by rgy_delete_entry, so this check turns away
// null pointers and blocks that do not carry the entry mark.
bool valid(const rgy_entry_t *entry) { return entry != nullptr && entry->mark == RGY_ENTRY_MARK; }

// A value that cannot stand in an entry line.
bool unstorable(const char *value) { return std::strpbrk(value, ";\n\r") != nullptr; }

// Copies n bytes that need not be terminated and adds the terminator. The caller owns the result
// and releases it with stg_free.
char *dup_n(const char *s, size_t n) {
  char *r = static_cast<char *>(stg_malloc(n + 1));
  if (r == nullptr) return nullptr;
  std::memcpy(r, s, n);
  r[n] = '\0';
  return r;
}

// Room for one more item: twice the size, or what is needed.
bool rgy_entry_grow(rgy_flex_entry_t *list) {
  // count is the number of items in use and size the number of slots allocated. Filling a list one
  // by one makes size go 1, 2, 4, 8.
  if (list->count < list->size) return true;
  int32_t size = list->size > 0 ? list->size * 2 : 1;
  if (size < list->count + 1) size = list->count + 1;
  // The list is changed only after the result is known to be non-null, so a failure leaves items
  // and size as they were and the list can still be destroyed.
  void *p = stg_realloc(list->items, static_cast<size_t>(size) * sizeof(rgy_flex_item_t));
  if (p == nullptr) return false;
  list->items = static_cast<rgy_flex_item_t *>(p);
  list->size = size;
  return true;
}

}  // namespace

// An out-of-range value gives an empty text rather than null, so the result can go straight into
// string calls.
extern "C" const char *registry_db_name(rgy_db_kind_t db) {
  return db >= 0 && db < RGY_DB_COUNT ? kDbNames[db] : "";
}

// Out of range gives "" here too. The getters then look for an item with an empty name instead of
// returning TBS_ST_EINVAL.
extern "C" const char *registry_item_name(rgy_item_t item) {
  return item >= 0 && item < RGY_ITEM_COUNT ? kItemNames[item] : "";
}

// --- Getters ---

extern "C" tbs_status_t rgy_getstring_from_entry_const(const rgy_entry_t *entry, rgy_item_t item,
                                                       const char **value) {
  if (!valid(entry) || value == nullptr) return TBS_ST_EINVAL;
  // The pointer handed out is the entry's own storage. It holds until the item is set again or the
  // entry is deleted, and the caller must not free it.
  const rgy_flex_item_t *found = rgy_find_item(&entry->items, registry_item_name(item));
  if (found == nullptr) return TBS_ST_NOT_FOUND;
  *value = found->value;
  return TBS_ST_OK;
}

extern "C" tbs_status_t rgy_getstring_from_entry(const rgy_entry_t *entry, rgy_item_t item,
                                                 size_t size, char *buffer) {
  if (buffer == nullptr) return TBS_ST_EINVAL;
  const char *value = nullptr;
  tbs_status_t st = rgy_getstring_from_entry_const(entry, item, &value);
  if (st != TBS_ST_OK) return st;
  // The size needed includes the terminator: a value of 10 characters wants a buffer of at least
  // 11. A shorter buffer is refused and left untouched, so no value comes back truncated.
  size_t need = std::strlen(value) + 1;
  if (need > size) return TBS_ST_EINVAL;
  std::memcpy(buffer, value, need);
  return TBS_ST_OK;
}

extern "C" tbs_status_t rgy_getuuid_from_entry(const rgy_entry_t *entry, rgy_item_t item,
                                               tbs_uuid_t *uuid) {
  // Goes through a fixed buffer, so a stored value longer than 50 characters fails with
  // TBS_ST_EINVAL before it is parsed as a uuid.
  char text[kUuidReadSize];
  tbs_status_t st = rgy_getstring_from_entry(entry, item, sizeof text, text);
  if (st != TBS_ST_OK) return st;
  return tbs_str_to_uuid(text, uuid);
}

extern "C" tbs_status_t rgy_getuuid_from_entry_fast(const rgy_entry_t *entry, rgy_item_t item,
                                                    tbs_uuid_t *uuid) {
  // Parses the value where it lies in the entry, without the copy and the length limit of
  // rgy_getuuid_from_entry.
  if (!valid(entry)) return TBS_ST_EINVAL;
  const rgy_flex_item_t *found = rgy_find_item(&entry->items, registry_item_name(item));
  if (found == nullptr) return TBS_ST_NOT_FOUND;
  return tbs_str_to_uuid(found->value, uuid);
}

extern "C" tbs_status_t rgy_get_item_from_entry(const rgy_entry_t *entry, int32_t n,
                                                size_t name_size, char *name, size_t value_size,
                                                char *value) {
  if (!valid(entry) || name == nullptr || value == nullptr) return TBS_ST_EINVAL;
  // n is a position from 0 to count - 1, so a caller can walk an entry by raising n until
  // TBS_ST_NOT_FOUND comes back. Duplicate names appear as separate positions.
  if (n < 0 || n >= entry->items.count) return TBS_ST_NOT_FOUND;
  const rgy_flex_item_t &it = entry->items.items[n];
  size_t nl = std::strlen(it.name) + 1;
  size_t vl = std::strlen(it.value) + 1;
  // Both sizes are checked before either copy, so a failure leaves both buffers as they were.
  if (nl > name_size || vl > value_size) return TBS_ST_EINVAL;
  std::memcpy(name, it.name, nl);
  std::memcpy(value, it.value, vl);
  return TBS_ST_OK;
}

// --- Setters ---

extern "C" tbs_status_t rgy_validate_string(const char *value) {
  // Null passes this check. rgy_setstring_in_entry refuses null on its own before it calls here.
  if (value == nullptr) return TBS_ST_OK;
  return unstorable(value) ? TBS_ST_EINVAL : TBS_ST_OK;
}

extern "C" tbs_status_t rgy_setstring_in_entry(rgy_entry_t *entry, rgy_item_t item,
                                               const char *value) {
  if (!valid(entry) || value == nullptr) return TBS_ST_EINVAL;
  // RGY_VALUE_MAX is compared with the length without the terminator, so a value of exactly that
  // length is accepted.
  if (std::strlen(value) > RGY_VALUE_MAX || rgy_validate_string(value) != TBS_ST_OK)
    return TBS_ST_EINVAL;
  const char *name = registry_item_name(item);
  // With duplicate names this is the last one, the same item the getters read, so a set value is
  // the one read back.
  rgy_flex_item_t *found = rgy_find_item(&entry->items, name);
  if (found != nullptr) {
    // The copy is made before the old value is freed. Running out of memory keeps the old value,
    // and the new value may point into the old one, as a pointer from
    // rgy_getstring_from_entry_const would.
    char *copy = stg_strdup(value);
    if (copy == nullptr) return TBS_ST_ENOMEM;
    stg_free(found->value);
    found->value = copy;
    return TBS_ST_OK;
  }
  char *n = stg_strdup(name);
  char *v = stg_strdup(value);
  // Growing comes last, so the array is enlarged only when both copies exist. If a step fails,
  // both copies are given back and the item count stays the same.
  if (n == nullptr || v == nullptr || !rgy_entry_grow(&entry->items)) {
    stg_free(n);
    stg_free(v);
    return TBS_ST_ENOMEM;
  }
  // The list owns both strings from here on, and rgy_destroy_flex_entry frees them.
  entry->items.items[entry->items.count++] = rgy_flex_item_t{n, v};
  return TBS_ST_OK;
}

extern "C" tbs_status_t rgy_setuuid_in_entry(rgy_entry_t *entry, rgy_item_t item,
                                             const tbs_uuid_t *uuid) {
  // The uuid is stored in its text form through rgy_setstring_in_entry, which also checks the
  // entry and replaces an earlier value.
  char text[kUuidTextSize] = "";
  if (uuid == nullptr || tbs_uuid_to_str(uuid, text) == nullptr) return TBS_ST_EINVAL;
  return rgy_setstring_in_entry(entry, item, text);
}

// --- Entries and lists ---

extern "C" tbs_status_t rgy_destroy_flex_entry(rgy_flex_entry_t *list) {
  // Frees what the list holds but not the list structure, which sits inside rgy_entry_t. The
  // fields are reset, so a second call finds no items and the list can be filled again.
  if (list == nullptr) return TBS_ST_OK;
  for (int32_t i = 0; i < list->count; ++i) {
    stg_free(list->items[i].name);
    stg_free(list->items[i].value);
  }
  stg_free(list->items);
  list->items = nullptr;
  list->count = 0;
  list->size = 0;
  return TBS_ST_OK;
}

extern "C" tbs_status_t rgy_delete_entry(rgy_entry_t **entry) {
  // Takes the address of the caller's pointer so that it can be cleared. A null or unmarked entry
  // is refused with TBS_ST_EINVAL and nothing is freed.
  if (entry == nullptr || !valid(*entry)) return TBS_ST_EINVAL;
  rgy_entry_t *e = *entry;
  stg_free(e->registry_host);
  rgy_destroy_flex_entry(&e->items);
  e->mark = 0;
  stg_free(e);
  *entry = nullptr;
  return TBS_ST_OK;
}

// Searches from the end, so the last of several equal names wins: in "-tag=a;-tag=b;" the item
// found has the value "b". The result points into the list's array and is out of date once
// rgy_entry_grow moves that array.
extern "C" rgy_flex_item_t *rgy_find_item(const rgy_flex_entry_t *list, const char *name) {
  if (list == nullptr || name == nullptr) return nullptr;
  for (int32_t i = list->count - 1; i >= 0; --i)
    if (std::strcmp(list->items[i].name, name) == 0) return &list->items[i];
  return nullptr;
}

extern "C" tbs_status_t rgy_expand_flex_entry(const char *text, rgy_flex_entry_t *list) {
  if (list == nullptr) return TBS_ST_EINVAL;
  // The list is pure output: whatever it held is overwritten without being freed, so an old list
  // has to be destroyed first.
  list->count = 0;
  list->size = 0;
  list->items = nullptr;
  if (text == nullptr) return TBS_ST_EINVAL;
  if (!rgy_entry_grow(list)) return TBS_ST_ENOMEM;
  const size_t len = std::strlen(text);
  // Empty text is a valid entry without items.
  if (len == 0) return TBS_ST_OK;
  // The parse reads the caller's text in place: names and values are copied out of it, so
  // nothing needs cutting.
  size_t pos = 0;
  tbs_status_t st = TBS_ST_OK;
  for (;;) {
    if (!rgy_entry_grow(list)) {
      st = TBS_ST_ENOMEM;
      break;
    }
    // The first '=' ends the name, so a name cannot contain one while a value can.
    const char *eq = std::strchr(text + pos, '=');
    if (eq == nullptr) {
      st = TBS_ST_EINVAL;
      break;
    }
    const size_t name_end = static_cast<size_t>(eq - text);
    const size_t vstart = name_end + 1;
    size_t vend, next;
    // A value ends at ";-" and not at a bare ';'. For "-tag=a;-title=b;" (length 16) the first
    // round finds '=' at 4 and ";-" at 6, takes "a" and goes on at 7. The second finds '=' at 13
    // and no ";-", takes "b" up to 15 and ends at 16.
    const char *sep = std::strstr(text + vstart, ";-");
    if (sep != nullptr) {
      vend = static_cast<size_t>(sep - text);
      // Steps over the ';' but leaves the '-', which begins the next name.
      next = vend + 1;
    } else {
      // The last value must be closed by a ';' at the very end, so "-tag=a" is refused while
      // "-tag=;" gives an empty value.
      if (vstart >= len || text[len - 1] != ';') {
        st = TBS_ST_EINVAL;
        break;
      }
      vend = len - 1;
      next = len;
    }
    char *n = dup_n(text + pos, name_end - pos);
    char *v = dup_n(text + vstart, vend - vstart);
    if (n == nullptr || v == nullptr) {
      stg_free(n);
      stg_free(v);
      st = TBS_ST_ENOMEM;
      break;
    }
    list->items[list->count++] = rgy_flex_item_t{n, v};
    if (next >= len) return TBS_ST_OK;
    pos = next;
  }
  // A failure part way drops the items already read, so the caller gets either the whole entry or
  // an empty list.
  rgy_destroy_flex_entry(list);
  // Running out of memory inside the loop is reported as TBS_ST_EINVAL. TBS_ST_ENOMEM comes only
  // from the first allocation above.
  return st == TBS_ST_ENOMEM ? TBS_ST_EINVAL : st;
}

extern "C" tbs_status_t rgy_gather_flex_entry(const rgy_flex_entry_t *list, char **text) {
  if (list == nullptr || text == nullptr) return TBS_ST_ERROR;
  // One buffer of the largest permitted size is taken up front, so nothing has to be measured or
  // regrown. On success it belongs to the caller, who releases it with stg_free.
  char *buf = static_cast<char *>(stg_malloc(RGY_ENTRY_TEXT_MAX + 1));
  if (buf == nullptr) return TBS_ST_ERROR;
  size_t used = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    const rgy_flex_item_t &it = list->items[i];
    const size_t nl = std::strlen(it.name);
    const size_t vl = std::strlen(it.value);
    // Counts the name, '=', the value and ';': "-tag" with "a" adds 4 + 1 + 1 + 1 = 7. The
    // terminator has its own extra byte in the buffer. A value with a ';' inside, which the parser
    // lets through, is refused here.
    if (unstorable(it.value) || used + nl + 1 + vl + 1 > RGY_ENTRY_TEXT_MAX) {
      stg_free(buf);
      return TBS_ST_ERROR;
    }
    std::memcpy(buf + used, it.name, nl);
    used += nl;
    buf[used++] = '=';
    std::memcpy(buf + used, it.value, vl);
    used += vl;
    buf[used++] = ';';
  }
  buf[used] = '\0';
  *text = buf;
  return TBS_ST_OK;
}

extern "C" rgy_elist_t rgy_elist_alloc(int32_t n) {
  // A count of 0 still allocates one slot, so null means a negative count or no memory. The slots
  // are zeroed because rgy_elist_free tells used ones by a non-null text.
  if (n < 0) return nullptr;
  rgy_elist_t list = static_cast<rgy_elist_t>(
      stg_malloc(static_cast<size_t>(n > 0 ? n : 1) * sizeof(rgy_elist_entry_t)));
  if (list != nullptr)
    std::memset(list, 0, static_cast<size_t>(n > 0 ? n : 1) * sizeof(rgy_elist_entry_t));
  return list;
}

extern "C" void rgy_elist_free(rgy_elist_t list, int32_t n) {
  if (list == nullptr) return;
  // n must not exceed the count the list was allocated with. Slots that were not filled have a
  // null text and are passed over.
  for (int32_t i = n - 1; i >= 0; --i)
    if (list[i].text != nullptr) stg_free(list[i].text);
  stg_free(list);
}

// --- Attribute lists ---

extern "C" tbs_status_t rgy_find_attrval(char *text, const char *name, char **value) {
  if (name == nullptr || value == nullptr) return TBS_ST_EINVAL;
  *value = nullptr;
  if (text == nullptr) return TBS_ST_NOT_FOUND;
  char *state = nullptr;
  // strtok_r writes terminators over the commas, so the caller's text is changed even when nothing
  // is found, and it skips empty elements. With the name "b", the text "a=1;x,b= 2" gives "2";
  // with "a" it gives "1", because a ';' ends the value.
  for (char *el = strtok_r(text, ",", &state); el != nullptr;
       el = strtok_r(nullptr, ",", &state)) {
    while (*el == ' ' || *el == '\t') ++el;
    // Blanks before "=" stay part of the name.
    char *name_end = el + std::strcspn(el, "=;");
    char *val = nullptr;
    char *val_end = nullptr;
    if (*name_end == '=') {
      val = name_end + 1;
      while (*val == ' ' || *val == '\t') ++val;
      val_end = val + std::strcspn(val, ";");
    }
    // The lengths are compared first, so that "tag" does not match an element named "tags".
    if (static_cast<size_t>(name_end - el) == std::strlen(name) &&
        std::strncmp(el, name, static_cast<size_t>(name_end - el)) == 0) {
      // An element without '=' still counts as found and leaves *value null. Otherwise *value
      // points into the caller's text and lives as long as that text.
      if (val != nullptr) {
        *val_end = '\0';
        *value = val;
      }
      *name_end = '\0';
      return TBS_ST_OK;
    }
  }
  return TBS_ST_NOT_FOUND;
}

// --- Entries built from replies ---

tbs_status_t rgy::entry_from_raw(const char *registry_host, rgy_db_kind_t,
                                 const rgy_dbstamp_t *stamp, const char *server_host,
                                 const rgy_elist_entry_t *element, rgy_entry_t **out) {
  *out = nullptr;
  auto *e = static_cast<rgy_entry_t *>(stg_malloc(sizeof(rgy_entry_t)));
  if (e == nullptr) return TBS_ST_ENOMEM;
  // Zeroing leaves the host null and the item list empty, so rgy_delete_entry can clean up after a
  // failure at each later step.
  std::memset(e, 0, sizeof *e);
  e->mark = RGY_ENTRY_MARK;
  e->registry_host = stg_strdup(registry_host != nullptr ? registry_host : "");
  if (e->registry_host == nullptr) {
    rgy_delete_entry(&e);
    return TBS_ST_ENOMEM;
  }
  if (stamp != nullptr) e->dbstamp = *stamp;
  e->entry_number = element->entry_number;
  tbs_status_t st =
      rgy_expand_flex_entry(element->text != nullptr ? element->text : "", &e->items);
  if (st != TBS_ST_OK) {
    rgy_delete_entry(&e);
    return st;
  }
  if (server_host != nullptr && server_host[0] != '\0') {
    rgy_flex_item_t *h = rgy_find_item(&e->items, registry_item_name(RGY_ITEM_HOSTNAME));
    // A host item equal to RGY_THE_SERVER is a placeholder and is replaced by the name passed in
    // server_host. With a null or empty server_host the placeholder stays in the entry.
    if (h != nullptr && std::strcmp(h->value, RGY_THE_SERVER) == 0) {
      char *copy = stg_strdup(server_host);
      if (copy == nullptr) {
        rgy_delete_entry(&e);
        return TBS_ST_ENOMEM;
      }
      stg_free(h->value);
      h->value = copy;
    }
  }
  *out = e;
  return TBS_ST_OK;
}

tbs_status_t rgy::free_entries(rgy_entry_t **entries, int32_t n) {
  if (entries == nullptr) return TBS_ST_OK;
  // Freed slots become null and null slots are skipped, so a partly freed array can be passed. The
  // first slot with a wrong mark stops the loop and leaves the later ones unfreed. The array
  // itself stays with the caller.
  for (int32_t i = 0; i < n; ++i) {
    if (entries[i] == nullptr) continue;
    if (entries[i]->mark != RGY_ENTRY_MARK) {
      print_op_failed("rgy_delete_entry", TBS_ST_EINVAL);
      return TBS_ST_EINVAL;
    }
    rgy_delete_entry(&entries[i]);
  }
  return TBS_ST_OK;
}
