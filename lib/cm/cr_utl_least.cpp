// Least forms of the configuration-record walks and flat tables, until those modules exist:
// each logs an internal error naming itself; the creator answers NULL, the walk 1001, the
// version check 0, and the destroyer only clears the caller's pointer.  A -config rule of a
// config spec therefore counts one error.
#include "cm/cr_utl.h"

#include "tbs/tbs_product.h"

namespace {

void not_available(const char *call, int line) {
  tbs_log_int_error("cm", "%s not available\n", -1, __FILE__, line, nullptr, call);
}

}  // namespace

extern "C" {

tbs_status_t cr_utl_walk_crs(vobh_t, const tbs_uuid_t *, const tbs_oid_t *, const char *, int,
                             cr_utl_shared_table_t *, const char *, cr_utl_walk_fn_t, void *) {
  not_available("cr_utl_walk_crs", __LINE__);
  return TBS_ST_ERROR;
}

cr_utl_flattable_t *cr_utl_create_ft(stg_area_t, cr_utl_shared_table_t *, int, const char *,
                                     int) {
  not_available("cr_utl_create_ft", __LINE__);
  return nullptr;
}

tbs_status_t cr_utl_enter_cr_in_ft(cr_utl_flattable_t *, int, vobh_t, tbs_cr_t *) {
  not_available("cr_utl_enter_cr_in_ft", __LINE__);
  return TBS_ST_ERROR;
}

cr_utl_ft_group_t **cr_utl_get_mfs_groups(cr_utl_flattable_t *, stg_area_t, int,
                                          int *count_out) {
  not_available("cr_utl_get_mfs_groups", __LINE__);
  if (count_out != nullptr) *count_out = 0;
  return nullptr;
}

void cr_utl_sort_and_check_multi_mfs(cr_utl_flattable_t *, cr_utl_ft_group_t *, int) {
  not_available("cr_utl_sort_and_check_multi_mfs", __LINE__);
}

int cr_utl_check_is_version(cr_utl_flattable_t *, cr_utl_ft_item_t *, const char *,
                            tbs_dbid_t *, int *) {
  not_available("cr_utl_check_is_version", __LINE__);
  return 0;
}

void cr_utl_destroy_flattable(cr_utl_flattable_t **ft) {
  not_available("cr_utl_destroy_flattable", __LINE__);
  if (ft != nullptr) *ft = nullptr;
}

}  // extern "C"
