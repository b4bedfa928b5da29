// Road 7: activities across two VOBs.  A process VOB is made beside the ordinary one, both by
// the public creation entry; in the process VOB a project, its stream, a component and an
// activity; the view is attached to the stream and set to the activity; a file element of
// the ordinary VOB checked out and in through the view lands in the activity's change set
// (pending while checked out, committed with the checkin), and a baseline of the component
// records the activity at its modification count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "road_activities_steps.h"
#include "roads_scene.h"
#include "vob/api/vob_act.h"
#include "vob/api/vob_elem.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_sfm.h"
#include "vob/api/vob_sfm_activity.h"
#include "vob/session/utl_w.h"

namespace {
namespace road_activities_test {

using namespace roads;

constexpr vob_wkobj_t kWkRootFolder = 64;
constexpr vob_mtype_t kMtypeComponent = 35;

class RoadActivities : public RoadsTest {};

// The kinds of the activity's change-set entries, in order.
std::vector<int> cset_kinds(vobh_t pvob, tbs_dbid_t act) {
  vob_sfm_activity_cset_t *entries = nullptr;
  int32_t n = 0;
  if (vob_sfm_activity_get_changeset(pvob, act, STG_AREA_HEAP, &entries, &n) != 0) return {-1};
  std::vector<int> out;
  for (int32_t i = 0; i < n; ++i) out.push_back(int(entries[i].kind));
  (void)vob_sfm_activity_free_changeset(pvob, entries, n);
  return out;
}

// Whether the version of the ordinary VOB is in the activity's change set (-1: unreadable).
int in_cset(Scene &s, vobh_t pvob, tbs_dbid_t act, tbs_dbid_t version) {
  int in = -1;
  return vob_sfm_activity_ver_in_cset(pvob, act, s.vob, version, &in) == 0 ? in : -1;
}

uint32_t mod_count(vobh_t pvob, tbs_dbid_t act) {
  uint32_t n = 9999;
  return vob_sfm_activity_get_mod_count(pvob, act, &n) == 0 ? n : 9999;
}

TEST_F(RoadActivities, ChangeSetAndBaselineAcrossTwoVobs) {
  const auto r = on_road([&](Scene &s) -> int {
    CHILD_CHECK_EQ(vob_in_view(s), 0);
    Pvob p;
    CHILD_CHECK_EQ(create_pvob(s, p), 0);
    CHILD_CHECK(p.vob != nullptr);
    if (p.vob == nullptr) return 1;
    CHILD_CHECK_EQ(mount_pvob(s, p), 0);
    int is_pvob = -1;
    CHILD_CHECK_EQ(vob_ob_is_pvob(p.vob, &is_pvob), 0);
    CHILD_CHECK_EQ(is_pvob, 1);
    CHILD_CHECK_EQ(vob_ob_is_pvob(s.vob, &is_pvob), 0);
    CHILD_CHECK_EQ(is_pvob, 0);

    // The project model in the process VOB.
    Event ev("road");
    tbs_dbid_t root_folder = 0, project = 0, stream = 0, component = 0, act = 0;
    CHILD_CHECK_EQ(vob_ob_get_wk_obj(p.vob, kWkRootFolder, &root_folder), 0);
    CHILD_CHECK_EQ(vob_sfm_project_create(p.vob, "road_proj", root_folder, &ev.info, 0, &project),
                   0);
    CHILD_CHECK_EQ(vob_sfm_stream_create(p.vob, "road_int", project, 0, &ev.info, &stream), 0);
    CHILD_CHECK_EQ(vob_sfm_component_create(p.vob, "road_comp", &ev.info, &component), 0);
    CHILD_CHECK_EQ(
        vob_sfm_activity_create(p.vob, "fix_parser", "Fix the parser", stream, &ev.info, &act), 0);
    tbs_dbid_t parent = 0;
    CHILD_CHECK_EQ(vob_sfm_stream_get_project(p.vob, stream, &parent), 0);
    CHILD_CHECK_EQ(parent, project);
    CHILD_CHECK_EQ(vob_sfm_activity_get_parent(p.vob, act, &parent), 0);
    CHILD_CHECK_EQ(parent, stream);

    // The component's root directory "comp" below the VOB's root, made before the view works
    // in the activity, with the file to work on in it, which takes its component from there.
    tbs_dbid_t root = 0, comp = 0, comp_main = 0, dir_ck = 0, dir_made = 0, elem = 0, main = 0;
    CHILD_CHECK_EQ(vob_ob_get_root_nsdir_elem(s.vob, &root), 0);
    CHILD_CHECK_EQ(vob_elem_create_cat_crde(s.vob, root, nullptr, "comp", kViewTag, &ev.info, &comp),
                   0);
    CHILD_CHECK_EQ(reload_view(s), 0);
    CHILD_CHECK_EQ(vob_elem_get_main_branch(s.vob, comp, &comp_main), 0);
    CHILD_CHECK_EQ(check_out(s, "comp", comp, comp_main, &dir_ck), 0);
    CHILD_CHECK_EQ(make_element(s, dir_ck, "f.c", "text_file", &elem), 0);
    CHILD_CHECK_EQ(check_in(s, "comp", comp, comp_main, &dir_made), 0);
    CHILD_CHECK_EQ(reload_view(s), 0);
    CHILD_CHECK_EQ(vob_elem_get_main_branch(s.vob, elem, &main), 0);
    tbs_dbid_t crde = 0;
    CHILD_CHECK_EQ(vob_elem_get_crde(s.vob, elem, &crde), 0);
    CHILD_CHECK_EQ(crde, comp);
    tbs_dbid_t v1 = 0;
    CHILD_CHECK_EQ(new_version(s, "comp\\f.c", elem, main, "first\n", &v1, true), 0);

    // The view works in the stream, on the activity.
    CHILD_CHECK_EQ(utl_view_set_stream(s.view, p.vob, stream, &ev.info), 0);
    CHILD_CHECK_EQ(vob_sfm_view_set_activity(p.vob, &s.view_uuid, act, &ev.info), 0);
    tbs_dbid_t current = 0;
    CHILD_CHECK_EQ(vob_sfm_view_get_activity(p.vob, &s.view_uuid, &current), 0);
    CHILD_CHECK_EQ(current, act);

    // A checkout in the activity: a pending entry, nothing committed yet.
    tbs_dbid_t ck = 0;
    CHILD_CHECK_EQ(check_out(s, "comp\\f.c", elem, main, &ck), 0);
    CHILD_CHECK_EQ(reload_view(s), 0);
    CHILD_CHECK_EQ(cset_kinds(p.vob, act), std::vector<int>{1});
    CHILD_CHECK_EQ(mod_count(p.vob, act), 0u);
    CHILD_CHECK_EQ(in_cset(s, p.vob, act, ck), 1);
    int has = -1;
    CHILD_CHECK_EQ(vob_sfm_activity_cset_has_cos(p.vob, act, &has), 0);
    CHILD_CHECK_EQ(has, 1);

    // Its checkin: the version committed at count 1, no checkout left.
    edit(s, "comp\\f.c", "second\n");
    tbs_dbid_t made = 0;
    CHILD_CHECK_EQ(check_in(s, "comp\\f.c", elem, main, &made), 0);
    CHILD_CHECK_EQ(made, ck);
    CHILD_CHECK_EQ(cset_kinds(p.vob, act), std::vector<int>{1});
    CHILD_CHECK_EQ(mod_count(p.vob, act), 1u);
    CHILD_CHECK_EQ(vob_sfm_activity_cset_has_cos(p.vob, act, &has), 0);
    CHILD_CHECK_EQ(has, 0);
    CHILD_CHECK_EQ(vob_sfm_activity_cset_has_cis(p.vob, act, &has), 0);
    CHILD_CHECK_EQ(has, 1);
    // The checked-in version is in it; the version made before the activity is not.
    CHILD_CHECK_EQ(in_cset(s, p.vob, act, made), 1);
    CHILD_CHECK_EQ(in_cset(s, p.vob, act, v1), 0);

    // A baseline of the component with the activity at its count.
    const vob_sfm_activity_modcount_t acts[] = {{act, mod_count(p.vob, act)}};
    tbs_dbid_t baseline = 0;
    CHILD_CHECK_EQ(vob_sfm_baseline_create(p.vob, "road_bl1", "after the parser fix",
                                           kMtypeComponent, component, "", 1, acts, -1, 0,
                                           nullptr, &ev.info, &baseline),
                   0);
    vob_baseline_t *bls = nullptr;
    int32_t n = 0;
    CHILD_CHECK_EQ(vob_sfm_component_get_baseline(p.vob, component, STG_AREA_HEAP, &bls, &n), 0);
    CHILD_CHECK_EQ(n, 1);
    if (n == 1) CHILD_CHECK_EQ(bls[0].baseline_dbid, baseline);
    (void)vob_sfm_component_free_baseline(p.vob, bls, n);
    vob_sfm_activity_modcount_t *recorded = nullptr;
    CHILD_CHECK_EQ(vob_sfm_baseline_get_cset_list(p.vob, baseline, STG_AREA_HEAP, &recorded, &n),
                   0);
    CHILD_CHECK_EQ(n, 1);
    if (n == 1) {
      CHILD_CHECK_EQ(recorded[0].activity_dbid, act);
      CHILD_CHECK_EQ(recorded[0].modcount, 1u);
    }
    (void)vob_sfm_baseline_free_cset_list(p.vob, recorded, n);
    vob_sfm_baseline_info_t info{};
    CHILD_CHECK_EQ(vob_sfm_baseline_get_info(p.vob, baseline, STG_AREA_HEAP, &info), 0);
    CHILD_CHECK_EQ(info.dbid, component);
    CHILD_CHECK_EQ(info.mtype, kMtypeComponent);
    (void)vob_sfm_baseline_free_info(p.vob, &info);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err << event_log();
}

}  // namespace road_activities_test
}  // namespace
