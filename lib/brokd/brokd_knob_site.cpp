// The site knoblets of the knobs: entries of the registry's "site_config" database.
#include <cstring>
#include <string>
#include <vector>

#include "brokd/rgy.h"
#include "brokd_knob_priv.h"

namespace {

constexpr size_t kTextSize = 1024;
constexpr int kAttempts = 10;
constexpr char kViewCacheSize[] = "view_cache_size";

struct Cursor {
  rgy_cursor_t *c = nullptr;
  ~Cursor() {
    if (c != nullptr) rgy_close_cursor(&c);
  }
};

struct Entry {
  rgy_entry_t *e = nullptr;
  ~Entry() {
    if (e != nullptr) rgy_delete_entry(&e);
  }
};

// One entry's knob name and value: false when it carries neither name form.
bool name_and_value(const rgy_entry_t *e, std::string *name, std::string *value) {
  char buf[kTextSize];
  if (rgy_getstring_from_entry(e, RGY_ITEM_NAME, sizeof buf, buf) == 0) {
    *name = buf;
    *value = rgy_getstring_from_entry(e, RGY_ITEM_VALUE, sizeof buf, buf) == 0 ? buf : "";
    return true;
  }
  if (rgy_getstring_from_entry(e, RGY_ITEM_DEFAULT_VIEWSIZE, sizeof buf, buf) == 0) {
    *name = kViewCacheSize;
    *value = buf;
    return true;
  }
  return false;
}

// Walks the database one entry at a time; `visit` returns a status that ends the walk when
// it is not 0.  The walk ends at an entry with neither name form, as at the end.
template <class Visit>
tbs_status_t walk(const char *host, Visit &&visit) {
  Cursor cursor;
  for (;;) {
    Entry entry;
    int32_t count = 0;
    if (tbs_status_t st = rgy_get_entry(RGY_DB_SITE_CONFIG, host, nullptr, &cursor.c, 1,
                                        &entry.e, &count))
      return st;
    if (count > 0 && entry.e != nullptr) {
      std::string name, value;
      if (!name_and_value(entry.e, &name, &value)) return 0;
      if (tbs_status_t st = visit(entry.e, name, value)) return st;
    }
    if (cursor.c == nullptr) return 0;
  }
}

// Adds an entry of one item pair (or one item) to the database.
tbs_status_t add(const char *host, rgy_item_t item, const char *text, rgy_item_t item2,
                 const char *text2) {
  Entry entry;
  if (tbs_status_t st = rgy_create_entry(RGY_DB_SITE_CONFIG, host, &entry.e)) return st;
  if (tbs_status_t st = rgy_setstring_in_entry(entry.e, item, text)) return st;
  if (text2 != nullptr)
    if (tbs_status_t st = rgy_setstring_in_entry(entry.e, item2, text2)) return st;
  return rgy_add_entry(RGY_DB_SITE_CONFIG, entry.e);
}

struct Removed {
  bool default_form;
  std::string value;
};

// Writes the knob's entries; 1026 asks for another attempt.
tbs_status_t attempt(const char *name, bool view_cache, const char *host, const char *value,
                     std::vector<Removed> *removed) {
  tbs_status_t st = walk(host, [&](rgy_entry_t *e, const std::string &n, const std::string &v) {
    if (n != name) return tbs_status_t{0};
    char buf[kTextSize];
    const bool default_form = rgy_getstring_from_entry(e, RGY_ITEM_NAME, sizeof buf, buf) != 0;
    if (tbs_status_t rc = rgy_remove_entry(RGY_DB_SITE_CONFIG, e)) return rc;
    removed->push_back({default_form, v});
    return tbs_status_t{0};
  });
  if (st != 0 || value == nullptr) return st;
  if (view_cache)
    if ((st = add(host, RGY_ITEM_DEFAULT_VIEWSIZE, value, RGY_ITEM_NAME, nullptr)) != 0) return st;
  return add(host, RGY_ITEM_NAME, name, RGY_ITEM_VALUE, value);
}

}  // namespace

tbs_status_t brokd::knob_site_read(const char *name, bool view_cache, const char *host,
                                   std::string *value) {
  int found = 0;
  bool warned = false;
  const tbs_status_t st =
      walk(host, [&](rgy_entry_t *, const std::string &n, const std::string &v) {
        if (n != name) return tbs_status_t{0};
        if (++found == 1) *value = v;
        // A view cache size is written in both its forms, so a second entry is expected.
        else if (!(view_cache && found == 2) && !warned) {
          imsg_print(IMSG_KIND_WARNING, knob_table(), KNOB_MSG_DUPLICATE, name);
          warned = true;
        }
        return tbs_status_t{0};
      });
  if (st != 0) return st;
  return found > 0 ? 0 : TBS_ST_NOT_FOUND;
}

tbs_status_t brokd::knob_site_write(const char *name, bool view_cache, const char *host,
                                    const char *value) {
  tbs_status_t st = 0;
  std::vector<Removed> removed;
  for (int i = 0; i < kAttempts; ++i) {
    st = attempt(name, view_cache, host, value, &removed);
    if (st != TBS_ST_REGISTRY_MODIFIED) break;
  }
  if (st == 0 || st == TBS_ST_REGISTRY_MODIFIED || removed.empty()) return st;
  // The old entries are gone and the new one did not arrive: put the old setting back, so a
  // failed write leaves the knob as it was.
  for (const Removed &r : removed) {
    if (r.default_form) add(host, RGY_ITEM_DEFAULT_VIEWSIZE, r.value.c_str(), RGY_ITEM_NAME, nullptr);
    else add(host, RGY_ITEM_NAME, name, RGY_ITEM_VALUE, r.value.c_str());
  }
  return st;
}
