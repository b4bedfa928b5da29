// The element snapshot's lookups, comparison and release.  Everything a snapshot holds lives
// in its area, so releasing it is deleting two tables and one area.
#include "vob/version/elem_info.h"

#include <cstring>

#include "map_priv.h"

namespace {

constexpr const char kSubsystem[] = "vob/elem";

// The entry stored under `key` in a table whose cells hold one pointer; NULL when absent or
// the table was never made.
void *find(hash_ht_t table, tbs_dbid_t key) {
  if (table == nullptr) return nullptr;
  void *const *cell = static_cast<void *const *>(hash_int_find(table, int32_t(key)));
  return cell != nullptr ? *cell : nullptr;
}

template <class Entry>
tbs_status_t lookup(const char *name, hash_ht_t table, tbs_dbid_t key, Entry **entry) {
  vob::trace_called(kSubsystem, name);
  Entry *found = static_cast<Entry *>(find(table, key));
  if (entry != nullptr) *entry = found;
  return found != nullptr ? 0 : TBS_ST_NOT_FOUND;
}

}  // namespace

extern "C" {

tbs_status_t elem_info_get_branch(const elem_info_t *info, tbs_dbid_t branch,
                                  elem_info_branch_t **entry) {
  return lookup("elem_info_get_branch", info != nullptr ? info->obj_table : nullptr, branch,
                entry);
}

tbs_status_t elem_info_get_ver(const elem_info_t *info, tbs_dbid_t version,
                               elem_info_ver_t **entry) {
  return lookup("elem_info_get_ver", info != nullptr ? info->obj_table : nullptr, version,
                entry);
}

tbs_status_t elem_info_get_cont(const elem_info_t *info, tbs_dbid_t container,
                                elem_info_cont_t **entry) {
  return lookup("elem_info_get_cont", info != nullptr ? info->cont_table : nullptr, container,
                entry);
}

int elem_info_differ(const elem_info_t *a, const elem_info_t *b) {
  if (a->eltype != b->eltype || a->source_pool != b->source_pool ||
      a->cont_count != b->cont_count)
    return 1;
  for (uint32_t i = 0; i < a->cont_count; ++i) {
    const elem_info_cont_t *x = a->conts[i];
    const elem_info_cont_t *y = b->conts[i];
    if (x->dbid != y->dbid) return 1;
    const char *px = x->pname != nullptr ? x->pname : "";
    const char *py = y->pname != nullptr ? y->pname : "";
    if (std::strcmp(px, py) != 0) return 1;
  }
  return 0;
}

tbs_status_t elem_info_free(elem_info_t **info) {
  if (info == nullptr || *info == nullptr) return 0;
  elem_info_t *snapshot = *info;
  *info = nullptr;
  hash_delete_ht(&snapshot->obj_table);
  hash_delete_ht(&snapshot->cont_table);
  // The record itself lives in the area: take the area out of it before deleting.
  stg_area_t area = snapshot->area;
  if (area != STG_AREA_NULL) stg_delete_area(&area);
  return 0;
}

}  // extern "C"
