// libFuzzer target of the configuration-record tables and hashes.  An input is taken twice: as
// the bytes of a compressed record, and as build-script texts (split at NUL bytes).  A record
// that decodes goes through the name tables of orders 0, 1 and 2 (no VOB is mounted, so no VOB
// handle is had), every object's parent and pathname, and the dependency hashes; the scripts go
// through the build-scripts list, its hash, the array form (which must end every script with a
// newline and hash the same) and the folding of each line.  Run with -close_fd_mask=3: records
// naming VOBs print that they are not mounted.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cfs_fuzz_root.h"
#include "cm/cm_cr.h"
#include "cm/cr_utl.h"
#include "ks/list.h"
#include "ks/stg.h"

namespace {

void setup() { qlfuzz::cfs_world("ql_cr_tbl_fuzz", false); }

void tables(const uint8_t *data, size_t size) {
  std::vector<char> bytes(data, data + size);
  const tbs_cr_compressed_t compressed{TBS_CR_COMPRESSED_CURR_FORMAT, size, bytes.data()};
  tbs_cr_t cr{};
  if (tbs_cr_compressed_to_cr(&compressed, &cr) != 0) {
    tbs_cr_free_cr_xdr(&cr);
    return;
  }
  stg_area_t area = stg_create_area(4000);
  cr_utl_shared_table_t *shared = cr_utl_create_shared_tables(area, "C:\\", nullptr, 0, nullptr);
  if (shared == nullptr) abort();
  for (int order = 0; order <= 2; ++order) {
    cr_utl_nametable_t *n = cr_utl_create_nametable(order == 1 ? area : STG_AREA_HEAP, shared,
                                                     &cr, order);
    if (n == nullptr) abort();
    char pn[1024];
    for (unsigned i = 0; i < cr.obj_count; ++i) {
      if (cr_utl_get_parent_dir(n, i) == nullptr) abort();
      (void)cr_utl_get_pn(n, &cr, i, sizeof pn, pn);
    }
    cr_utl_destroy_nametable(&n);
  }
  int count = 0;
  tbs_cr_dep_hash_t *hashes = nullptr;
  cr_utl_dep_hash_array_t *deps = nullptr;
  if (cm_cr_get_dep_hashes(&cr, STG_AREA_HEAP, &count, &hashes, &deps) != 0) abort();
  if (count < 0 || count > int(cr.obj_count)) abort();
  cr_utl_destroy_dep_hash_array(deps);
  cr_utl_destroy_shared_tables(&shared);
  stg_delete_area(&area);
  tbs_cr_free_cr_xdr(&cr);
}

void scripts(const uint8_t *data, size_t size) {
  std::vector<std::string> texts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      texts.emplace_back();
    else
      texts.back().push_back(char(data[i]));
  }
  std::vector<char *> ptrs;
  for (std::string &t : texts) ptrs.push_back(t.data());
  list_hdr_t *list = nullptr;
  if (cr_utl_get_bs_list_from_bs_array(int(ptrs.size()), ptrs.data(), &list) != 0) abort();
  uint32_t hash = 0;
  cr_utl_build_scripts_hash(list, &hash);
  int n = 0;
  char **array = nullptr;
  if (cr_utl_get_bs_array_from_bs_list(list, &n, &array) != 0 || n != int(ptrs.size())) abort();
  list_hdr_t *again = nullptr;
  if (cr_utl_get_bs_list_from_bs_array(n, array, &again) != 0) abort();
  uint32_t rehash = 0;
  cr_utl_build_scripts_hash(again, &rehash);
  if (rehash != hash) abort();
  for (int i = 0; i < n; ++i) {
    const size_t len = strlen(array[i]);
    if (len > 0 && array[i][len - 1] != '\n') abort();
  }
  cr_utl_destroy_bs_list(again);
  cr_utl_destroy_bs_array(n, array);
  cr_utl_destroy_bs_list(list);
  for (std::string &t : texts) {
    for (int trim = 0; trim <= 1; ++trim) {
      int different = -1;
      char *canonical = nullptr;
      cr_utl_canonicalize_line(t.c_str(), trim, trim, &different, &canonical);
      if (canonical == nullptr || (different != 0 && different != 1)) continue;
      if (!different && strcmp(canonical, t.c_str()) != 0) abort();
      if (canonical != t.c_str()) stg_free(canonical);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  tables(data, size);
  scripts(data, size);
  return 0;
}
