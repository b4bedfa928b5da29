// libFuzzer target of the record dump, the flag words and the flat tables.  The input is the
// bytes of a compressed record; one that decodes is dumped, every object's and outside
// dependency's flags are turned into words for every file type, and the record is entered into
// a one-sided and a two-sided flat table (no VOB is mounted, so no VOB handle is had) whose
// groups are listed in both orders and whose multi-version names are sorted and reported.  The
// flag words of the first four bytes, as a flag word, are taken for every file type too.  Run
// with -close_fd_mask=3: the dump and the reports print.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cfs_fuzz_root.h"
#include "cm/cr_utl.h"
#include "ks/stg.h"

namespace {

void setup() { qlfuzz::cfs_world("ql_cr_walk_fuzz", false); }

void words(tbs_cr_obj_flags_t flags) {
  for (int ftype = 0; ftype <= 8; ++ftype) {
    for (int verbose = 0; verbose <= 1; ++verbose) {
      const char *text = cr_utl_obj_flags_to_str(ftype, &flags, verbose);
      if (text == nullptr || strlen(text) >= 300) abort();
    }
  }
}

void flat(tbs_cr_t *cr, cr_utl_shared_table_t *shared, int two_sided, int flags) {
  cr_utl_flattable_t *ft = cr_utl_create_ft(STG_AREA_HEAP, shared, two_sided, "*.c", flags);
  if (ft == nullptr) abort();
  if (cr_utl_enter_cr_in_ft(ft, 0, nullptr, cr) != 0) abort();
  if (cr_utl_enter_cr_in_ft(ft, two_sided, nullptr, cr) != 0) abort();
  for (int order = 1; order <= 2; ++order) {
    int count = -1;
    cr_utl_ft_group_t **groups = cr_utl_get_mfs_groups(ft, STG_AREA_HEAP, order, &count);
    if (count < 0 || (count > 0 && groups == nullptr)) abort();
    for (int i = 0; i < count; ++i) {
      if (groups[i]->count[0] < 0 || groups[i]->count[1] < 0) abort();
      cr_utl_sort_and_check_multi_mfs(ft, groups[i], order);
    }
    stg_free(groups);
    int other = -1;
    cr_utl_ft_other_group_t **others = cr_utl_get_non_mfs_groups(ft, STG_AREA_HEAP, order, &other);
    if (other < 0) abort();
    stg_free(others);
  }
  cr_utl_destroy_flattable(&ft);
  if (ft != nullptr) abort();
}

void record(const uint8_t *data, size_t size) {
  std::vector<char> bytes(data, data + size);
  const tbs_cr_compressed_t compressed{TBS_CR_COMPRESSED_CURR_FORMAT, size, bytes.data()};
  tbs_cr_t cr{};
  if (tbs_cr_compressed_to_cr(&compressed, &cr) != 0) {
    tbs_cr_free_cr_xdr(&cr);
    return;
  }
  cr_utl_dump_cr(&cr, nullptr);
  for (uint32_t i = 0; i < cr.obj_count; ++i)
    if (cr.objs[i] != nullptr) words(cr.objs[i]->result_obj_flags);
  for (uint32_t i = 0; i < cr.fs_predef_count; ++i)
    if (cr.fs_predefs[i] != nullptr) words(cr.fs_predefs[i]->result_obj_flags);
  stg_area_t area = stg_create_area(4000);
  cr_utl_shared_table_t *shared = cr_utl_create_shared_tables(area, "C:\\", nullptr, 0, nullptr);
  if (shared == nullptr) abort();
  flat(&cr, shared, 0, 0);
  flat(&cr, shared, 1, 0x2 | 0x40);
  cr_utl_destroy_shared_tables(&shared);
  stg_delete_area(&area);
  tbs_cr_free_cr_xdr(&cr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  if (size >= 4) {
    tbs_cr_obj_flags_t flags = 0;
    memcpy(&flags, data, sizeof flags);
    words(flags);
  }
  record(data, size);
  return 0;
}
