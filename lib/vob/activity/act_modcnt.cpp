// What the lines of "ACT_VOB_MODCNT" need of the VOBs: the variable's text read without failing
// the open transaction, and the root directory element of a VOB named by its oid.
#include "act_modcnt_priv.h"

#include <cstring>

#include "db_server/db_procs.h"
#include "vob/session/map.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"

namespace vob::modcnt {

namespace {

// Reads the stored count text and turns parsed lines into arrays. read_var fetches the text
// through the transaction's database handle, fill_roots completes Line records by asking
// root_dir_of for each missing component root, and to_arrays copies the records into three
// parallel arrays, where entry i of each belongs to line i.
constexpr vob_wkobj_t kWkRootDir = 2;

}  // namespace

tbs_status_t root_dir_of(const tbs_oid_t &vob_oid, tbs_oid_t *out, bool quiet) {
  *out = tbs_oid_t{};
  vobh_t vh = nullptr;
  tbs_status_t st = map_vob_oid_to_vobh(&vob_oid, quiet ? 1 : 0, &vh, nullptr);
  if (st != 0) return st;
  tbs_dbid_t root = 0;
  // A failed lookup and a zero dbid both end as status 0 with *out still the null oid set above,
  // so callers must test the oid too.
  if (map_get_wk_obj(vh, kWkRootDir, &root) != 0 || root == 0) return 0;
  return map_obj_get_oid(vh, root, out);
}

tbs_status_t read_var(logw::Trans &t, tbs_dbid_t activity, std::string *text, bool *present,
                      int line) {
  vob_procdef_pvar_type_t kind = 0;
  vob_mtype_t m = 0;
  char *stored = nullptr;
  const int dst = db_process_get_var(t.dbh(), uint32_t(activity), kVar, &kind, &m, &stored);
  text->clear();
  *present = false;
  // This test has to come before check_db, which is given the other nonzero results.
  if (dst == logw::kDbNotFound) return 0;
  if (dst != 0) return t.check_db(dst, line);
  *present = true;
  // A variable found without a stored value leaves *present true and the text empty.
  if (stored != nullptr) {
    *text = stored;
    (void)db_process_free_var(t.dbh(), stored);
  }
  return 0;
}

tbs_status_t fill_roots(std::vector<Line> *lines, bool current) {
  for (Line &l : *lines) {
    // In the current form a root already parsed is kept; older lines carry none, so all are looked
    // up.
    if (current && !is_null(l.first)) continue;
    if (tbs_status_t st = root_dir_of(l.vob, &l.first); st != 0) return st;
  }
  return 0;
}

tbs_status_t to_arrays(stg_area_t area, const std::vector<Line> &lines, size_t room,
                       tbs_oid_t **crds, tbs_oid_t **vobs, uint32_t **counts, int32_t *number) {
  if (room < lines.size()) room = lines.size();
  auto *a = static_cast<tbs_oid_t *>(stg_alloc(area, room * sizeof(tbs_oid_t)));
  auto *b = static_cast<tbs_oid_t *>(stg_alloc(area, room * sizeof(tbs_oid_t)));
  auto *c = static_cast<uint32_t *>(stg_alloc(area, room * sizeof(uint32_t)));
  if (a == nullptr || b == nullptr || c == nullptr) {
    // Only heap blocks are given back singly; blocks of another area stay with it.
    if (area == STG_AREA_HEAP) {
      stg_free(a);
      stg_free(b);
      stg_free(c);
    }
    return TBS_ST_ENOMEM;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    a[i] = lines[i].first;
    b[i] = lines[i].vob;
    c[i] = lines[i].count;
  }
  *crds = a;
  *vobs = b;
  *counts = c;
  *number = int32_t(lines.size());
  return 0;
}

}  // namespace vob::modcnt
