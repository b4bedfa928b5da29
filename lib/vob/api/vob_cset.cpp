// The change-set algorithms of both activity families.
#include "vob_cset.h"

#include "vob_cset_walk.h"

#include <cstring>
#include <utility>
#include <vector>

#include "tbs/tbs_product.h"
#include "vob/activity/act.h"
#include "vob/activity/act_w.h"
#include "vob/activity/sfm_activity.h"
#include "vob/activity/sfm_activity_w.h"
#include "vob/api/vob_hlink.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_ver.h"
#include "vob/object/hlink.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_modes.h"
#include "vob/session/vob_msgs.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"
#include "vob_api_priv.h"

namespace {

namespace vob_cset {

// Change sets of activities are read and altered here by one set of algorithms, with a CsetFamily
// choosing the calls, names and messages of either activity kind. A change set is an ordered list
// of additions and removals that refer to change hyperlinks, and the modification count splits it
// into check-ins at the front and checkouts behind. Readers load the list, walk a range of it and
// resolve the hyperlinks to versions. Writers find or make the hyperlink first and then append an
// entry. The entry functions at the end put the VOB frames around these algorithms.
constexpr int kVobMsgUnknownKind = 80, kVobMsgNotSfm = 89, kVobMsgAddNoComponent = 103,
              kVobMsgRmNoComponent = 105;
constexpr vob_wkobj_t kWkChange = 25;
constexpr size_t kNameRoom = 1024;
constexpr size_t kGrowHeader = 16;  // capacity, element size, storage area, spare
constexpr int32_t kGrowFirst = 4;

tbs_status_t unexpected(const vob::api::Site &s) { return vob::api::cset_unexpected(s); }

// A heap array of `T` with the grown lists' header in front, doubled when full.
template <class T>
class Grown {
 public:
  // Elements not handed out by release are freed here, which lets a function return early in the
  // middle of filling a list. Elements are moved by reallocation and never destroyed one by one,
  // so T has to be a plain value type.
  ~Grown() { vob::api::cset_free_grown(data_); }
  bool push(const T &v) {
    if (count_ == room_) {
      // Room goes 4, 8, 16 and so on: the fifth push finds count_ and room_ both 4 and asks for
      // the 16 header bytes plus 8 elements.
      const int32_t room = room_ == 0 ? kGrowFirst : room_ * 2;
      // data_ points past the header, so the block's real start lies 16 bytes earlier;
      // reallocating from data_ itself would pass an address that was never allocated.
      char *base = data_ == nullptr ? nullptr : reinterpret_cast<char *>(data_) - kGrowHeader;
      void *p = stg_realloc(base, kGrowHeader + size_t(room) * sizeof(T));
      // data_ and room_ are not touched until the new block is there, so after a failed push the
      // list still describes its old elements.
      if (p == nullptr) return false;
      auto *head = static_cast<uint32_t *>(p);
      head[0] = uint32_t(room);
      head[1] = uint32_t(sizeof(T));
      head[2] = 1;
      head[3] = 0;
      data_ = reinterpret_cast<T *>(static_cast<char *>(p) + kGrowHeader);
      room_ = room;
    }
    data_[count_++] = v;
    return true;
  }
  // Ownership passes to the caller, and the null left behind keeps the destructor from freeing the
  // array. The result is null if nothing was pushed. It must go back through cset_free_grown, and
  // release has to be the last use of the list, since count_ and room_ are not reset.
  T *release() { return std::exchange(data_, nullptr); }

 private:
  T *data_ = nullptr;
  int32_t count_ = 0, room_ = 0;
};

// The change hyperlink between the activity and the version, as a dbid in the activity's VOB.
tbs_status_t find_change(vobh_t act_vobh, tbs_dbid_t activity, vobh_t vobh, tbs_dbid_t version,
                         vobh_t *hl_vobh, tbs_dbid_t *hlink) {
  *hl_vobh = nullptr;
  *hlink = 0;
  // A hyperlink may live in either VOB, so the handle that comes back matters as much as the id:
  // an id means nothing without its VOB. The callers treat a null handle as the activity's own
  // VOB.
  return obj_find_wk_hlink(act_vobh, activity, vobh, version, kWkChange, hl_vobh, hlink);
}

// Change-set entries hold ids of the activity's VOB, so a hyperlink found in another VOB has to be
// translated before it is compared or recorded. The hyperlink's two arrows are searched for the
// one in act_vobh, and its hyperlink id is taken.
tbs_status_t act_side(vobh_t act_vobh, vobh_t hl_vobh, tbs_dbid_t hlink, tbs_dbid_t *out) {
  *out = hlink;
  // Here the id already belongs to the activity's VOB, and reading the hyperlink would be wasted
  // work.
  if (hl_vobh == nullptr || hl_vobh == act_vobh) return 0;
  hlink_hlinkh_info_t info{};
  if (tbs_status_t st = hlink_get_info(hl_vobh, hlink, STG_AREA_HEAP, 1, &info); st != 0)
    return st;
  if (info.from_arrow != nullptr && info.from_arrow->vobh == act_vobh)
    *out = info.from_arrow->hlinkh;
  else if (info.to_arrow != nullptr && info.to_arrow->vobh == act_vobh)
    *out = info.to_arrow->hlinkh;
  (void)hlink_free_hlink_info(&info);
  // The id was copied out before the information was freed, so a problem in freeing it does not
  // spoil the result and is ignored.
  return 0;
}

// The version's component root directory element; 1001 after `msg` when it has none.
tbs_status_t component_of(vobh_t vobh, tbs_dbid_t version, int msg, const vob::api::Site &s,
                          tbs_dbid_t *crde) {
  // The component is reached through the version's element. A component id of 0 is not a failed
  // read but a version outside any component, and it is logged with the site of the calling entry.
  tbs_dbid_t elem = 0;
  *crde = 0;
  if (tbs_status_t st = ver_get_elem(vobh, version, &elem); st != 0) return st;
  if (tbs_status_t st = elem_get_crde(vobh, elem, crde); st != 0) return st;
  if (*crde != 0) return 0;
  tbs_log_int_error(s.facility, _vob_vob_msg_table_adr(), msg, s.module, s.line, nullptr);
  return TBS_ST_ERROR;
}

tbs_status_t record(const vob::api::CsetFamily &f, vobh_t act_vobh, tbs_dbid_t activity,
                    vob_cset_ent_kind_t kind, tbs_dbid_t hlink, vobh_t vobh, tbs_dbid_t crde,
                    int checkout, const vob_event_info_t *event) {
  // Both calls take the same arguments in the same order, so whatever is recorded for one family
  // is recorded alike for the other.
  return f.sfm ? sfm_activity_cset_add_ent(act_vobh, activity, kind, hlink, vobh, crde, checkout,
                                           event, nullptr)
               : act_cset_add_ent(act_vobh, activity, kind, hlink, vobh, crde, checkout, event,
                                  nullptr);
}

// The version's component, then its entry (`kind` 1 an addition, 2 a removal) recorded with
// the change hyperlink as the activity's VOB knows it; `no_component` the message without one.
tbs_status_t record_version(const vob::api::CsetFamily &f, const vob::api::Site &s,
                            vobh_t act_vobh, tbs_dbid_t activity, vob_cset_ent_kind_t kind,
                            vobh_t hl_vobh, tbs_dbid_t hlink, vobh_t vobh, tbs_dbid_t version,
                            int checkout, const vob_event_info_t *event, int no_component) {
  // The steps run in an order that leaves the write for last: a version without a component, or a
  // hyperlink that cannot be translated, fails while the change set is still unaltered.
  tbs_dbid_t crde = 0, mine = 0;
  tbs_status_t st = component_of(vobh, version, no_component, s, &crde);
  if (st == 0) st = act_side(act_vobh, hl_vobh, hlink, &mine);
  if (st == 0) st = record(f, act_vobh, activity, kind, mine, vobh, crde, checkout, event);
  return st;
}

}  // namespace vob_cset

}  // namespace

namespace vob::api {

// The values are positional and must follow the field order of CsetFamily. The entry names are
// what cset_kind_check prints, and the numbers after the table function choose messages from that
// table.
const CsetFamily kActFamily = {false,
                               "vob_act_cset_in_range",
                               "vob_act_has_cos",
                               "vob_act_cset_has_cis",
                               "vob_act_cset_is_empty",
                               "vob_act_ver_in_cset",
                               "vob_act_cset_get_vers",
                               &_act_vob_msg_table_adr,
                               78,
                               79,
                               82};
// The checkout test has no name here, because cset_act_has_cos is the one reader of that field and
// it works with kActFamily directly.
const CsetFamily kSfmFamily = {true,
                               "vob_sfm_activity_cset_in_range",
                               nullptr,
                               "vob_sfm_activity_cset_has_cis",
                               "vob_sfm_activity_cset_is_empty",
                               "vob_sfm_activity_ver_in_cset",
                               "vob_sfm_activity_cset_get_vers",
                               &_sfm_activity_vob_msg_table_adr,
                               4,
                               13,
                               9};

// The old list is released first, so one object can be read into repeatedly. The handle is kept
// because freeing the list needs the VOB it was read from. Only the pointer of the chosen family
// is filled.
tbs_status_t CsetList::read(vobh_t vobh, tbs_dbid_t activity) {
  release();
  vobh_ = vobh;
  return f_.sfm ? sfm_activity_get_changeset(vobh, activity, STG_AREA_HEAP, &sfm_, &n_)
                : act_get_cset_list(vobh, activity, STG_AREA_HEAP, &act_, &n_);
}

// The pointers and the count are cleared after freeing, so a second call finds nothing to free.
void CsetList::release() {
  if (act_ != nullptr) (void)act_free_cset_list(vobh_, act_, n_);
  if (sfm_ != nullptr) (void)sfm_activity_free_changeset(vobh_, sfm_, n_);
  act_ = nullptr;
  sfm_ = nullptr;
  n_ = 0;
}

// Change sets are kept only in a VOB of the lightweight project kind, and any other kind is
// refused under the name of the entry that was called. The family is not consulted, as the rule
// and the message are common to both.
tbs_status_t cset_kind_check(const CsetFamily &, const char *name, vobh_t vobh) {
  int kind = 0;
  if (tbs_status_t st = map_get_vob_type(vobh, &kind); st != 0) return st;
  if (kind == MAP_VOB_TYPE_PVOB_LIGHTWEIGHT) return 0;
  imsg_print(IMSG_KIND_ERROR, _vob_vob_msg_table_adr(), vob_cset::kVobMsgNotSfm, name);
  return TBS_ST_ERROR;
}

// The walk of [first, end) of the activity's list into arrays of `area`.
static tbs_status_t walk_range(const CsetFamily &f, const Site &s, vobh_t vobh,
                               tbs_dbid_t activity, int32_t first, int32_t end, stg_area_t area,
                               CsetWalkOut &out) {
  // The result is cleared before the first step that can fail, so a caller never sees pointers
  // left from an earlier walk.
  out = CsetWalkOut{nullptr, nullptr, 0, 0};
  CsetList list(f);
  if (tbs_status_t st = list.read(vobh, activity); st != 0) return st;
  const CsetReport report{s, f.in_range};
  if (tbs_status_t st = cset_check_range(list.size(), first, end, report); st != 0) return st;
  // The subtraction comes after the range check, which has compared first and end with the size of
  // the list. For the range 3 to 7 both arrays get room for 4 items, and out.count tells how many
  // of them the walk kept.
  const size_t n = size_t(end - first);
  out.hlinks = static_cast<tbs_dbid_t *>(stg_alloc(area, n * sizeof(tbs_dbid_t)));
  out.times = static_cast<int32_t *>(stg_alloc(area, n * sizeof(int32_t)));
  tbs_status_t st = 0;
  if (out.hlinks == nullptr || out.times == nullptr)
    st = TBS_ST_ENOMEM;
  else
    st = f.sfm ? cset_walk(list.sfm(), first, end, out, report)
               : cset_walk(list.act(), first, end, out, report);
  // Only heap arrays are given back here, and their pointers are cleared so that they cannot be
  // freed twice. Memory taken from another area is left to whoever manages that area.
  if (st != 0 && area == STG_AREA_HEAP) {
    stg_free(out.hlinks);
    stg_free(out.times);
    out.hlinks = nullptr;
    out.times = nullptr;
  }
  return st;
}

// On success the caller owns both arrays, which belong to the area it named. On failure hlinks,
// times and count are left as they were; unreachable is optional and is set to 0 once the VOB's
// kind has been accepted.
tbs_status_t cset_in_range(const CsetFamily &f, const Site &s, vobh_t vobh, tbs_dbid_t activity,
                           int32_t first, int32_t end, stg_area_t area, tbs_dbid_t **hlinks,
                           int32_t **times, int32_t *count, int *unreachable) {
  if (tbs_status_t st = cset_kind_check(f, f.in_range, vobh); st != 0) return st;
  if (unreachable != nullptr) *unreachable = 0;
  CsetWalkOut out{};
  if (tbs_status_t st = walk_range(f, s, vobh, activity, first, end, area, out); st != 0)
    return st;
  *hlinks = out.hlinks;
  *times = out.times;
  *count = out.count;
  if (unreachable != nullptr) *unreachable = out.unreachable;
  return 0;
}

// The count marks where check-ins end in the list. With 5 entries and a count of 3, the readers
// below treat entries 0 to 2 as check-ins and entries 3 and 4 as checkouts.
tbs_status_t cset_modcount(const CsetFamily &f, vobh_t vobh, tbs_dbid_t activity, uint32_t *m) {
  *m = 0;
  if (f.sfm) {
    vob_sfm_activity_info_t info{};
    if (tbs_status_t st = sfm_activity_get_info(vobh, activity, STG_AREA_HEAP, &info); st != 0)
      return st;
    *m = info.value;
    // The count is already stored, but the status of the free is returned, so callers treat a
    // failed free as a failed read.
    return sfm_activity_free_info(vobh, &info);
  }
  vob_activity_info_t info{};
  // The other family receives the count through the last argument, so the info structure is filled
  // only to be freed.
  if (tbs_status_t st = act_get_info(vobh, activity, ACT_FETCH_MODCNT, STG_AREA_HEAP, &info,
                                     nullptr, m);
      st != 0)
    return st;
  return act_free_info(vobh, &info);
}

tbs_status_t cset_act_has_cos(vobh_t vobh, tbs_dbid_t activity, int *has) {
  if (tbs_status_t st = cset_kind_check(kActFamily, kActFamily.has_cos, vobh); st != 0) return st;
  int32_t n = 0;
  {
    // The inner block ends the life of the list as soon as its size is known, so it is not held
    // while the activity is read again.
    CsetList list(kActFamily);
    if (tbs_status_t st = list.read(vobh, activity); st != 0) return st;
    n = list.size();
  }
  // Checkouts exist when the list is longer than its check-in part: 3 against 5 gives 1, and 5
  // against 5 gives 0. The two numbers differ in signedness, so both are widened to 64 bits before
  // they are compared.
  uint32_t m = 0;
  if (tbs_status_t st = cset_modcount(kActFamily, vobh, activity, &m); st != 0) return st;
  *has = int64_t(m) < int64_t(n) ? 1 : 0;
  return 0;
}

tbs_status_t cset_has_cis(const CsetFamily &f, const Site &s, vobh_t vobh, tbs_dbid_t activity,
                          int *has) {
  if (tbs_status_t st = cset_kind_check(f, f.has_cis, vobh); st != 0) return st;
  uint32_t m = 0;
  if (tbs_status_t st = cset_modcount(f, vobh, activity, &m); st != 0) return st;
  CsetWalkOut out{};
  // The front part is walked instead of just testing m above 0. What counts is what the walk
  // keeps, so entries that leave nothing behind do not count as check-ins.
  if (tbs_status_t st = walk_range(f, s, vobh, activity, 0, int32_t(m), STG_AREA_HEAP, out);
      st != 0)
    return st;
  stg_free(out.hlinks);
  stg_free(out.times);
  *has = out.count > 0 ? 1 : 0;
  return 0;
}

// A version belongs to the change set when the newest entry for its hyperlink is an addition. The
// hyperlink alone does not decide it, as it can remain after a removal has been recorded.
tbs_status_t cset_ver_in_cset(const CsetFamily &f, const Site &s, vobh_t act_vobh,
                              tbs_dbid_t activity, vobh_t vobh, tbs_dbid_t version, int *in) {
  if (tbs_status_t st = cset_kind_check(f, f.ver_in_cset, act_vobh); st != 0) return st;
  *in = 0;
  vobh_t hl_vobh = nullptr;
  tbs_dbid_t hlink = 0;
  tbs_status_t st = vob_cset::find_change(act_vobh, activity, vobh, version, &hl_vobh, &hlink);
  // No change hyperlink means that the version was never tied to this activity. That is an
  // ordinary answer, so the call succeeds with 0.
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st != 0) return st;
  tbs_dbid_t mine = 0;
  if ((st = vob_cset::act_side(act_vobh, hl_vobh, hlink, &mine)) != 0) return st;
  CsetList list(f);
  if ((st = list.read(act_vobh, activity)) != 0) return st;
  // The search runs from the end because later entries override earlier ones. With an addition at
  // 2 and a removal at 5 for the same hyperlink, entry 5 is met first and the answer is 0.
  for (int32_t i = list.size() - 1; i >= 0; --i) {
    const tbs_dbid_t d = f.sfm ? list.sfm()[i].ver_dbid : list.act()[i].obj_dbid;
    if (d != mine) continue;
    *in = (f.sfm ? list.sfm()[i].kind : list.act()[i].kind) == 1 ? 1 : 0;
    return 0;
  }
  // A hyperlink that exists while the list has no entry for it contradicts how the two are written
  // together, so it is reported as an internal error and not as "not in the set".
  return vob_cset::unexpected(s);
}

// This is the counterpart of Grown::release: the pointer is moved back over the header to the
// start of the block. Null is accepted, since an empty list is released as null.
void cset_free_grown(void *elements) {
  if (elements != nullptr) stg_free(static_cast<char *>(elements) - vob_cset::kGrowHeader);
}

// Versions are found by walking the list to hyperlinks and resolving their far ends. The caller
// gets two parallel arrays, where vobhs[i] goes with versions[i], and frees both with
// cset_free_grown. Both pointers must be given to get arrays; otherwise only the counts are
// filled.
tbs_status_t cset_get_vers(const CsetFamily &f, const Site &s, vobh_t vobh, tbs_dbid_t activity,
                           int checkouts_only, const tbs_uuid_t *view_uuid, int quiet,
                           vobh_t **vobhs, tbs_dbid_t **versions, int32_t *count,
                           int32_t *unavailable) {
  if (tbs_status_t st = cset_kind_check(f, f.get_vers, vobh); st != 0) return st;
  *count = 0;
  *unavailable = 0;
  if (vobhs != nullptr) *vobhs = nullptr;
  if (versions != nullptr) *versions = nullptr;
  int32_t n = 0;
  {
    // This read serves only to learn the length for the end of the range; walk_range reads the
    // list again for itself.
    CsetList list(f);
    if (tbs_status_t st = list.read(vobh, activity); st != 0) return st;
    n = list.size();
  }
  uint32_t first = 0;
  // Starting at the modification count skips the check-ins, so a count of 3 in a list of 5 walks
  // entries 3 and 4.
  if (checkouts_only != 0)
    if (tbs_status_t st = cset_modcount(f, vobh, activity, &first); st != 0) return st;
  CsetWalkOut out{};
  tbs_status_t st = walk_range(f, s, vobh, activity, int32_t(first), n, STG_AREA_HEAP, out);
  if (st != 0) return st;
  std::vector<vobh_t> end_vobhs(size_t(out.count), nullptr);
  std::vector<tbs_dbid_t> end_objs(size_t(out.count), 0);
  int gone = 0;
  // An empty result needs no lookup, and the empty vectors then have no element to offer the call.
  if (out.count > 0)
    st = hlink_hlinkhs_get_objs(vobh, out.hlinks, out.count, HLINK_END_TO, 1, 1,
                                end_vobhs.data(), end_objs.data(), &gone);
  // The hyperlink ids are finished with whether or not the lookup succeeded, so they are freed
  // before the status is tested.
  stg_free(out.hlinks);
  stg_free(out.times);
  if (st != 0) return st;
  // A null handle is itself proof of an unreachable version, so the warning is due even if the
  // lookup did not set the flag.
  for (vobh_t end_vobh : end_vobhs)
    if (end_vobh == nullptr) gone = 1;
  if (gone != 0 && quiet == 0) {
    // The activity's name is fetched only for the warning, yet failing to get it ends the call,
    // and no versions are returned. With quiet set this step is skipped.
    char name[vob_cset::kNameRoom] = "";
    if ((st = vob_obj_get_any_name(vobh, activity, nullptr, 1, sizeof name, name)) != 0)
      return st;
    imsg_print(IMSG_KIND_WARNING, f.table(), f.msg_unavailable, name);
  }
  vob_cset::Grown<vobh_t> kept_vobhs;
  vob_cset::Grown<tbs_dbid_t> kept_versions;
  const bool arrays = vobhs != nullptr && versions != nullptr;
  int32_t kept = 0, missing = 0;
  for (int32_t i = 0; i < out.count; ++i) {
    if (end_vobhs[size_t(i)] == nullptr) {
      ++missing;
      continue;
    }
    // The view filter applies to checkouts alone, and only if the caller names a view. A checkout
    // of another view is counted neither as kept nor as missing: of 4 entries with one unreachable
    // and one in another view, count is 2 and unavailable is 1.
    if (checkouts_only != 0 && view_uuid != nullptr) {
      vob_ckout_info_t co{};
      st = vob_ver_get_ckout_info(end_vobhs[size_t(i)], end_objs[size_t(i)], &co);
      // A version past the check-in part should have checkout information, so its absence is an
      // internal error and not a reason to skip it.
      if (st == TBS_ST_NOT_FOUND) return vob_cset::unexpected(s);
      if (st != 0) return st;
      if (tbs_uuid_eq(&co.view_uuid, view_uuid) == 0) continue;
    }
    ++kept;
    // Returning here leaks nothing, because both lists free what they hold when they go out of
    // scope.
    if (arrays &&
        (!kept_vobhs.push(end_vobhs[size_t(i)]) || !kept_versions.push(end_objs[size_t(i)])))
      return TBS_ST_ENOMEM;
  }
  *count = kept;
  *unavailable = missing;
  // The arrays are handed over only after the whole loop has succeeded. If nothing was kept both
  // pointers are null, with a count of 0.
  if (arrays) {
    *vobhs = kept_vobhs.release();
    *versions = kept_versions.release();
  }
  return 0;
}

tbs_status_t cset_add_ver(const CsetFamily &f, const Site &s, vobh_t act_vobh,
                          tbs_dbid_t activity, vobh_t vobh, tbs_dbid_t version, int checkout,
                          const vob_event_info_t *event) {
  // The steps sit in a lambda so that every failure inside them leaves by one exit, where the
  // family's message is printed once.
  auto steps = [&]() -> tbs_status_t {
    int kind = 0;
    tbs_status_t st = map_get_vob_type(act_vobh, &kind);
    if (st != 0) return st;
    vobh_t hl_vobh = nullptr;
    tbs_dbid_t hlink = 0;
    st = vob_cset::find_change(act_vobh, activity, vobh, version, &hl_vobh, &hlink);
    // A missing hyperlink is the usual case for a new version, so it is created in the activity's
    // VOB. Setting hl_vobh to match lets act_side return the new id unchanged. A hyperlink that
    // already exists is reused.
    if (st == TBS_ST_NOT_FOUND) {
      hl_vobh = act_vobh;
      st = hlink_create_wk(act_vobh, activity, vobh, version, vob_cset::kWkChange, event, &hlink);
    }
    // Only a lightweight project VOB keeps a list of entries; in any other kind the hyperlink is
    // the whole record and the work is done.
    if (st != 0 || kind != MAP_VOB_TYPE_PVOB_LIGHTWEIGHT) return st;
    return vob_cset::record_version(f, s, act_vobh, activity, 1, hl_vobh, hlink, vobh, version,
                                    checkout, event, vob_cset::kVobMsgAddNoComponent);
  };
  const tbs_status_t st = steps();
  if (st != 0) imsg_print(IMSG_KIND_ERROR, f.table(), f.msg_add_failed);
  return st;
}

tbs_status_t cset_rm_ver(const CsetFamily &f, const Site &s, vobh_t act_vobh, tbs_dbid_t activity,
                         vobh_t vobh, tbs_dbid_t version, int checkout, const char *view_tag,
                         vob_event_info_t *event) {
  auto steps = [&]() -> tbs_status_t {
    int kind = 0;
    tbs_status_t st = map_get_vob_type(act_vobh, &kind);
    if (st != 0) return st;
    vobh_t hl_vobh = nullptr;
    tbs_dbid_t hlink = 0;
    // Here a missing hyperlink is a failure, unlike in cset_add_ver: there is nothing to remove,
    // and the caller is told so.
    if ((st = vob_cset::find_change(act_vobh, activity, vobh, version, &hl_vobh, &hlink)) != 0)
      return st;
    if (hl_vobh == nullptr) hl_vobh = act_vobh;
    // In this kind of VOB membership is the hyperlink itself, so deleting it completes the removal
    // and no entry is written.
    if (kind == MAP_VOB_TYPE_PVOB) return vob_hlink_delete_sfm(hl_vobh, hlink, view_tag, event);
    if (kind != MAP_VOB_TYPE_PVOB_LIGHTWEIGHT) {
      tbs_log_int_error(s.facility, _vob_vob_msg_table_adr(), vob_cset::kVobMsgUnknownKind,
                        s.module, s.line, nullptr, kind);
      return TBS_ST_ERROR;
    }
    // A removal is recorded as a further entry of kind 2, not by erasing the addition, which is
    // why membership is decided by the newest entry.
    if ((st = vob_cset::record_version(f, s, act_vobh, activity, 2, hl_vobh, hlink, vobh, version,
                                       checkout, event, vob_cset::kVobMsgRmNoComponent)) != 0)
      return st;
    // The hyperlink goes only after the entry is recorded, since recording may still have to read
    // it. By then the removal stands, so the result of this deletion is ignored. For a version
    // that is not a checkout the hyperlink stays.
    if (checkout != 0)
      (void)hlink_delete(hl_vobh, hlink, 0, 0, 1, 1, 0, event, nullptr, 1);
    return 0;
  };
  const tbs_status_t st = steps();
  if (st != 0) imsg_print(IMSG_KIND_ERROR, f.table(), f.msg_rm_failed);
  return st;
}

// Both ends' handles of a version change: the second only when it is another VOB.
template <class Body>
static tbs_status_t two_vobs(const Site &s, vobh_t act_vobh, vobh_t vobh, Body &&body) {
  // Naming the same handle twice would enter one VOB two times, so the second place is null when
  // activity and version share a VOB.
  return multi(
      s, [&](auto &&f) { f(act_vobh); f(vobh != act_vobh ? vobh : nullptr); },
      std::forward<Body>(body));
}

tbs_status_t cset_in_range_entry(const CsetFamily &f, const Site &s, vobh_t vobh,
                                 tbs_dbid_t activity, int32_t first, int32_t end, stg_area_t area,
                                 tbs_dbid_t **hlinks, int32_t **times, int32_t *count,
                                 int *unreachable) {
  return framed(s, vobh, [&] {
    return cset_in_range(f, s, vobh, activity, first, end, area, hlinks, times, count,
                         unreachable);
  });
}

tbs_status_t cset_has_cis_entry(const CsetFamily &f, const Site &s, vobh_t vobh,
                                tbs_dbid_t activity, int *has) {
  return framed(s, vobh, [&] { return cset_has_cis(f, s, vobh, activity, has); });
}

tbs_status_t cset_is_empty_entry(const CsetFamily &f, vobh_t vobh, tbs_dbid_t activity,
                                 int *empty, tbs_status_t (*has_cos)(vobh_t, tbs_dbid_t, int *),
                                 tbs_status_t (*has_cis)(vobh_t, tbs_dbid_t, int *)) {
  // The kind is tested under this entry's own name, so a refusal names the call that was made and
  // not one of the two tests it relies on. No frame is opened here; the work is left to the
  // functions passed in.
  if (tbs_status_t st = cset_kind_check(f, f.is_empty, vobh); st != 0) return st;
  int has = 0;
  if (tbs_status_t st = has_cos(vobh, activity, &has); st != 0) return st;
  // One checkout settles the question, and the costlier walk over the check-ins is then not made.
  if (has != 0) {
    *empty = 0;
    return 0;
  }
  if (tbs_status_t st = has_cis(vobh, activity, &has); st != 0) return st;
  *empty = has == 0 ? 1 : 0;
  return 0;
}

tbs_status_t cset_ver_in_cset_entry(const CsetFamily &f, const Site &s, vobh_t act_vobh,
                                    tbs_dbid_t activity, vobh_t vobh, tbs_dbid_t version,
                                    int *in) {
  // The activity and the version can be in different VOBs, so both handles are covered and not
  // just the activity's.
  return two_vobs(s, act_vobh, vobh, [&] {
    return cset_ver_in_cset(f, s, act_vobh, activity, vobh, version, in);
  });
}

tbs_status_t cset_get_vers_entry(const CsetFamily &f, const Site &s, vobh_t vobh,
                                 tbs_dbid_t activity, int checkouts_only,
                                 const tbs_uuid_t *view_uuid, int quiet, vobh_t **vobhs,
                                 tbs_dbid_t **versions, int32_t *count, int32_t *unavailable) {
  // One handle is enough here: the versions may lie in other VOBs, but the caller names only the
  // activity's.
  return framed(s, vobh, [&] {
    return cset_get_vers(f, s, vobh, activity, checkouts_only, view_uuid, quiet, vobhs, versions,
                         count, unavailable);
  });
}

tbs_status_t cset_add_ver_entry(const CsetFamily &f, const Site &s, vobh_t act_vobh,
                                tbs_dbid_t activity, vobh_t vobh, tbs_dbid_t version,
                                int checkout, const vob_event_info_t *event) {
  return two_vobs(s, act_vobh, vobh, [&] {
    return cset_add_ver(f, s, act_vobh, activity, vobh, version, checkout, event);
  });
}

tbs_status_t cset_rm_ver_entry(const CsetFamily &f, const Site &s, vobh_t act_vobh,
                               tbs_dbid_t activity, vobh_t vobh, tbs_dbid_t version, int checkout,
                               const char *view_tag, vob_event_info_t *event) {
  return two_vobs(s, act_vobh, vobh, [&] {
    return cset_rm_ver(f, s, act_vobh, activity, vobh, version, checkout, view_tag, event);
  });
}

tbs_status_t obj_task_names_entry(const Site &s, vobh_t vobh, tbs_dbid_t obj,
                                  struct ob_cursor **cursor, int32_t batch, char **names,
                                  int32_t *count) {
  return framed(s, vobh, [&]() -> tbs_status_t {
    // The fetch, the test of the cursor and the freeing of the task records are passed as
    // callbacks, so the text conversion need not know the object. The cursor pointer may itself be
    // null, so it is tested before what it points to.
    return task_texts(
        batch, names, count,
        [&](vob_task_info_t *tasks) { return obj_get_tasks(vobh, obj, cursor, batch, tasks, count); },
        [&] { return cursor != nullptr && *cursor != nullptr; },
        [&](int32_t n, vob_task_info_t *tasks) { obj_free_tasks(vobh, n, tasks); });
  });
}

}  // namespace vob::api
