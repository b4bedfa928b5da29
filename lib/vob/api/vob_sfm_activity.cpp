// The project model's activity entries with logic of their own: its change-set queries and
// writes over the algorithms both families share (the project model's reader, the modification
// count of the info record, its recorder and messages), and the names of linked tasks.
#include "vob/object/ob_d.h"
#include "vob_api_priv.h"
#include "vob_cset.h"
#include "vob_sfm_activity_hidden.h"

namespace {

namespace vob_sfm_activity {

namespace sites = vob::api::sites;
// Every change-set entry below passes this one family record to the shared algorithms, so a change
// to the record affects them all together. It is returned by reference and nothing here copies or
// alters it.
const vob::api::CsetFamily &fam() { return vob::api::kSfmFamily; }

}  // namespace vob_sfm_activity

}  // namespace

extern "C" {

// The bounds first and end are passed on as given, without a check or a swap here. The results
// come back through hlinks, times, count and unreachable, so a caller has to look at unreachable
// as well as the status before taking the list as complete.
tbs_status_t vob_sfm_activity_cset_in_range(vob_ob_vobh_t vobh, tbs_dbid_t activity,
                                            int32_t first, int32_t end, stg_area_t area,
                                            tbs_dbid_t **hlinks, int32_t **times, int32_t *count,
                                            int *unreachable) {
  using namespace vob_sfm_activity;
  return vob::api::cset_in_range_entry(fam(), sites::vob_sfm_activity_cset_in_range, vobh,
                                       activity, first, end, area, hlinks, times, count,
                                       unreachable);
}

tbs_status_t vob_sfm_activity_cset_has_cis(vob_ob_vobh_t vobh, tbs_dbid_t activity, int *has) {
  using namespace vob_sfm_activity;
  return vob::api::cset_has_cis_entry(fam(), sites::vob_sfm_activity_cset_has_cis, vobh,
                                      activity, has);
}

tbs_status_t vob_sfm_activity_cset_is_empty(vob_ob_vobh_t vobh, tbs_dbid_t activity,
                                            int *empty) {
  using namespace vob_sfm_activity;
  // No site is passed, unlike in the neighbouring calls. The shared code gets the family's two
  // public queries instead, one for checkouts and one for checkins, and works out emptiness from
  // them. A change in what either query reports therefore changes this answer too.
  return vob::api::cset_is_empty_entry(fam(), vobh, activity, empty,
                                       &vob_sfm_activity_cset_has_cos,
                                       &vob_sfm_activity_cset_has_cis);
}

tbs_status_t vob_sfm_activity_ver_in_cset(vob_ob_vobh_t act_vobh, tbs_dbid_t activity,
                                          vob_ob_vobh_t vobh, tbs_dbid_t version, int *in) {
  using namespace vob_sfm_activity;
  // Activity and version each come with their own VOB handle, because a dbid has meaning only
  // within its VOB. Both pairs have the same types, so the compiler would accept them swapped: the
  // activity's pair must stay first.
  return vob::api::cset_ver_in_cset_entry(fam(), sites::vob_sfm_activity_ver_in_cset, act_vobh,
                                          activity, vobh, version, in);
}

// Handles are returned alongside the versions, since a bare dbid would not say which VOB it
// belongs to. The count of unavailable ones is a separate result, so a short list can be told from
// a complete one.
tbs_status_t vob_sfm_activity_cset_get_vers(vob_ob_vobh_t vobh, tbs_dbid_t activity,
                                            int checkouts_only, const tbs_uuid_t *view_uuid,
                                            int quiet, vob_ob_vobh_t **vobhs,
                                            tbs_dbid_t **versions, int32_t *count,
                                            int32_t *unavailable) {
  using namespace vob_sfm_activity;
  return vob::api::cset_get_vers_entry(fam(), sites::vob_sfm_activity_cset_get_vers, vobh,
                                       activity, checkouts_only, view_uuid, quiet, vobhs,
                                       versions, count, unavailable);
}

// The unnamed text parameter is accepted but goes no further. In the removal below, the same
// position holds the view tag, which is passed on.
tbs_status_t vob_sfm_activity_cset_add_ver(vob_ob_vobh_t act_vobh, tbs_dbid_t activity,
                                           vob_ob_vobh_t vobh, tbs_dbid_t version, int checkout,
                                           const char *, const vob_event_info_t *event) {
  using namespace vob_sfm_activity;
  return vob::api::cset_add_ver_entry(fam(), sites::vob_sfm_activity_cset_add_ver, act_vobh,
                                      activity, vobh, version, checkout, event);
}

tbs_status_t vob_sfm_activity_cset_rm_ver(vob_ob_vobh_t act_vobh, tbs_dbid_t activity,
                                          vob_ob_vobh_t vobh, tbs_dbid_t version, int checkout,
                                          const char *view_tag, vob_event_info_t *event) {
  using namespace vob_sfm_activity;
  // Takes the same two pairs of handle and id as the addition, in the same order, and in addition
  // hands over the view tag and an event that is not const.
  return vob::api::cset_rm_ver_entry(fam(), sites::vob_sfm_activity_cset_rm_ver, act_vobh,
                                     activity, vobh, version, checkout, view_tag, event);
}

tbs_status_t vob_sfm_activity_get_tasks(vob_ob_vobh_t vobh, tbs_dbid_t obj, ob_cursor_t **cursor,
                                        int32_t batch, char **names, int32_t *count) {
  using namespace vob_sfm_activity;
  // No family record is passed: the names of tasks are read by code that needs only the site and
  // the object. The caller keeps the cursor between batches.
  return vob::api::obj_task_names_entry(sites::vob_sfm_activity_get_tasks, vobh, obj, cursor,
                                        batch, names, count);
}

// Counterpart of the entry above: count and names must be those of a batch it returned. The handle
// is unnamed because freeing the texts does not involve the VOB.
tbs_status_t vob_sfm_activity_free_tasks(vob_ob_vobh_t, int32_t count, char **names) {
  return vob::api::free_task_texts(count, names);
}

}  // extern "C"
