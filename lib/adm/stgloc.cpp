// Storage locations: the registry's storage-path entries (database 8) by name and kind.
#include <cstring>

#include "adm/adm.h"
#include "brokd/rgy.h"
#include "ks/stg.h"

namespace {

// A copy of the entry's item, NULL when it is absent.
char *item(const rgy_entry_t *entry, rgy_item_t which) {
  const char *value = nullptr;
  // A failed read and a missing text both end as NULL here, so the caller cannot tell one from the
  // other.
  if (rgy_getstring_from_entry_const(entry, which, &value) != 0 || value == nullptr)
    return nullptr;
  // The copy has to outlive the entry, because stgloc_get_entry deletes each entry in the same
  // pass that reads it.
  return stg_strdup(value);
}

}  // namespace

extern "C" {

// The texts handed out are literals and must not be freed. An unknown kind gives TBS_ST_EINVAL and
// leaves *value_out as it was.
tbs_status_t stgloc_rgy_kind_val(int32_t kind, int32_t flags, const char **value_out) {
  (void)flags;
  switch (kind) {
    case STGLOC_KIND_VIEW:
      *value_out = "view";
      return 0;
    case STGLOC_KIND_VOB:
      *value_out = "vob";
      return 0;
    default:
      return TBS_ST_EINVAL;
  }
}

// On success the caller owns *entry_out and releases it with stgloc_entry_dtor; on a failure it
// stays NULL.
tbs_status_t stgloc_get_entry(const char *rgy_host, const char *region, const char *name,
                              int32_t kind, stgloc_entry_t **entry_out) {
  *entry_out = nullptr;
  const char *kind_text = nullptr;
  tbs_status_t st = stgloc_rgy_kind_val(kind, 0, &kind_text);
  if (st != 0) return st;
  rgy_cursor_t *cursor = nullptr;
  stgloc_entry_t *found = nullptr;
  // Every entry of the name is looked at until one of the kind turns up.
  do {
    rgy_entry_t *entries[8] = {};
    int32_t count = 0;
    st = rgy_findbystring_entry(RGY_DB_STORAGE_PATH, rgy_host, region, RGY_ITEM_NAME, name,
                                &cursor, 8, entries, &count);
    if (st != 0) break;
    for (int32_t i = 0; i < count; ++i) {
      const char *type = nullptr;
      // After a match the remaining entries of the batch skip this test but still reach the delete
      // below.
      if (found == nullptr && rgy_getstring_from_entry_const(entries[i], RGY_ITEM_TYPE, &type) == 0 &&
          type != nullptr && std::strcmp(type, kind_text) == 0) {
        found = static_cast<stgloc_entry_t *>(stg_malloc(sizeof(stgloc_entry_t)));
        if (found != nullptr) {
          // Zeroing first means that a text the entry lacks, or an id that does not read, is left
          // as zeroes.
          std::memset(found, 0, sizeof *found);
          found->name = item(entries[i], RGY_ITEM_NAME);
          found->kind = kind;
          found->hostname = item(entries[i], RGY_ITEM_HOSTNAME);
          found->local_path = item(entries[i], RGY_ITEM_LOCAL_PATH);
          found->global_path = item(entries[i], RGY_ITEM_GLOBAL_PATH);
          rgy_getuuid_from_entry(entries[i], RGY_ITEM_ID, &found->id);
          found->owner = item(entries[i], RGY_ITEM_OWNER);
        } else {
          // The status ends the outer loop only after the whole batch has been released.
          st = TBS_ST_ENOMEM;
        }
      }
      rgy_delete_entry(&entries[i]);
    }
  } while (st == 0 && cursor != nullptr && found == nullptr);
  // A match or a failure can stop the loop while the search is still open, so the cursor is closed
  // here.
  if (cursor != nullptr) rgy_close_cursor(&cursor);
  if (st != 0) {
    stgloc_entry_dtor(found);
    return st;
  }
  if (found == nullptr) return TBS_ST_NOT_FOUND;
  *entry_out = found;
  return 0;
}

// NULL is accepted, which lets the error path above call this whether or not an entry was built.
void stgloc_entry_dtor(stgloc_entry_t *entry) {
  if (entry == nullptr) return;
  stg_free(entry->name);
  stg_free(entry->hostname);
  stg_free(entry->local_path);
  stg_free(entry->global_path);
  stg_free(entry->owner);
  stg_free(entry);
}

}  // extern "C"
