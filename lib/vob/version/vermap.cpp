// Version-map reads: whether a label type is a version map, its supertype, the version a map
// selects for an element (its own label, else its base map's), and whether a label type may
// be removed (it belongs to no baseline).
#include "vob/version/vermap.h"

#include "ob_cursor_priv.h"
#include "ver_priv.h"
#include "vob/access/type.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_cache_vob.h"
#include "vob/version/elem.h"

namespace {

using vob::objr::Read;
using vob::objr::with_read;

inline constexpr vob::objr::Facility kVermap{"vob/vermap", "vermap"};

constexpr vob_mtype_t kVermapMtypeLabelType = 20;
constexpr vob_wkobj_t kVermapWkBaselineLbtype = 69;
constexpr vob_wkobj_t kVermapWkBackstop = 75;
// Arrows read at once when asking whether a label type belongs to a baseline.
constexpr int32_t kBaselineArrows = 10;

tbs_status_t vermap_check_lbtype(Read &r, const char *routine, tbs_dbid_t lbtype) {
  return vob::verr::check_kind(r, kVermap, routine, lbtype,
                               [](vob_mtype_t m) { return m == kVermapMtypeLabelType; });
}

// The supertype of a label type inside the read `r`.
tbs_status_t vermap_supertype_of(Read &r, const char *routine, tbs_dbid_t lbtype,
                                 tbs_dbid_t *super) {
  tbs_status_t st = vermap_check_lbtype(r, routine, lbtype);
  if (st == 0) st = r.check(type_get_supertype(r.vob(), lbtype, super), __LINE__);
  return st;
}

}  // namespace

extern "C" {

tbs_status_t vermap_is_vermap(vobh_t v, tbs_dbid_t lbtype, int *is_vermap) {
  static constexpr const char kName[] = "vermap_is_vermap";
  if (is_vermap != nullptr) *is_vermap = 0;
  tbs_dbid_t super = 0;
  const tbs_status_t st = with_read(
      v, kName, is_vermap != nullptr,
      [&](Read &r) { return vermap_supertype_of(r, kName, lbtype, &super); }, kVermap);
  if (st == 0) *is_vermap = super != 0 ? 1 : 0;
  return st;
}

tbs_status_t vermap_get_info(vobh_t v, tbs_dbid_t lbtype, tbs_dbid_t *supertype) {
  static constexpr const char kName[] = "vermap_get_info";
  if (supertype != nullptr) *supertype = 0;
  tbs_dbid_t super = 0;
  const tbs_status_t st = with_read(
      v, kName, supertype != nullptr,
      [&](Read &r) { return vermap_supertype_of(r, kName, lbtype, &super); }, kVermap);
  if (st == 0) *supertype = super;
  return st;
}

tbs_status_t vermap_lookup_ver(vobh_t v, tbs_dbid_t vermap, tbs_dbid_t element,
                               tbs_dbid_t *version) {
  static constexpr const char kName[] = "vermap_lookup_ver";
  if (version != nullptr) *version = 0;
  tbs_dbid_t got = 0;
  const tbs_status_t st = with_read(
      v, kName, version != nullptr,
      [&](Read &r) {
        tbs_status_t s = vermap_check_lbtype(r, kName, vermap);
        if (s == 0)
          s = vob::verr::check_kind(r, kVermap, kName, element, vob::verr::is_element_kind);
        if (s != 0) return s;
        s = elem_get_label_ver(v, element, vermap, &got);
        if (s != TBS_ST_NOT_FOUND) return r.check(s, __LINE__);
        // An incremental map leaves the elements it does not change to its base map; one
        // step only, and never the bottom of the chain.
        tbs_dbid_t super = 0, backstop = 0;
        if ((s = r.check(type_get_supertype(v, vermap, &super), __LINE__)) != 0) return s;
        if ((s = r.check(map_get_wk_obj(v, kVermapWkBackstop, &backstop), __LINE__)) != 0) return s;
        if (super == 0 || super == backstop) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        s = elem_get_label_ver(v, element, super, &got);
        if (s == TBS_ST_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        return r.check(s, __LINE__);
      },
      kVermap);
  if (st == 0) *version = got;
  return st;
}

tbs_status_t vermap_ok_to_remove_lbtype(vobh_t v, tbs_dbid_t lbtype, int *ok) {
  static constexpr const char kName[] = "vermap_ok_to_remove_lbtype";
  if (ok != nullptr) *ok = 0;
  int got = 0;
  const tbs_status_t st = with_read(
      v, kName, ok != nullptr,
      [&](Read &r) {
        tbs_status_t s = vermap_check_lbtype(r, kName, lbtype);
        if (s != 0) return s;
        tbs_dbid_t hltype = 0;
        if ((s = r.check(map_get_wk_obj(v, kVermapWkBaselineLbtype, &hltype), __LINE__)) != 0)
          return s;
        // A VOB without the hyperlink type has no baselines.
        if (hltype == 0) {
          got = 1;
          return 0;
        }
        ob_cursor_t *cursor = nullptr;
        tbs_dbid_t arrows[kBaselineArrows];
        int32_t count = 0;
        s = obj_next_hlinks(v, lbtype, hltype, 0, &cursor, kBaselineArrows, arrows, &count);
        if (s != 0) {
          (void)ob_cursor_close(v, &cursor);
          return r.failed(s, __LINE__);
        }
        // A null cursor after the call means the scan was over before any arrow came.
        got = cursor == nullptr || count == 0 ? 1 : 0;
        if (cursor != nullptr && (s = ob_cursor_close(v, &cursor)) != 0) return r.failed(s, __LINE__);
        return 0;
      },
      kVermap);
  if (st == 0) *ok = got;
  return st;
}

}  // extern "C"
