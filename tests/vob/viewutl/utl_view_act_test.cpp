// A view that works on an activity of a lightweight process VOB below the project model's
// level: a checkout through the view puts the checked-out version into the activity's change
// set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "act_w_fixture.h"
#include "utl_view_scene.h"
#include "vob/api/vob_act.h"
#include "vob/version/ver.h"
#include "vob/viewutl/utl_ckout_v.h"

namespace {
namespace utl_view_act_test {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace viewscene;
using vobtest::Servers;

class ViewActivity : public actwtest::ActWriteTest {
 protected:
  void SetUp() override {
    ActWriteTest::SetUp();
    install_broker();
    m_ = view_drive(host());
  }
  std::string m_;
};

struct ViewClient {
  view_clnt_handle_t *h = nullptr;
  ~ViewClient() {
    if (h != nullptr) view_free_handle(h);
  }
};

TEST_F(ViewActivity, ACheckoutThroughTheViewEntersItsActivitysChangeSet) {
  const auto r = with_vob([&](Servers &s) {
    ViewSide v;
    CHILD_CHECK(serve_view(host().path(), broker(0), s, v, false, vobtest::kGlobalPath));
    actwtest::World w;
    namedwtest::Vob how;
    how.level = 6;
    how.replicated = false;
    vobh_t h = open_world(s, &w, how, 2);
    CHILD_CHECK(h != nullptr);
    (void)hltype(s.db, s.vob, "Change", 25, 4025);
    const db_dbid_t root_dir = make(s, 2, "component root");
    tbs_oid_t shown{};
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      f.crde(w.element, root_dir);
      shown = s.vob->find(w.version)->oid;
      // The view works on activity a: its work item for the VOB's every-user object.
      s.vob->queries.views[7777] = {kView, kHost, kStg};
      s.vob->queries.work[9001] = {w.a, w.every_user, 7777};
    }
    register_view_tag(s);
    testbed::View &view = *v.view->model().find(kView);
    view.ctl.setwork_vobs = {vobtest::uuid(1)};
    for (testbed::ViewObject &o : view.objects)
      if (o.fhandle.words[0] == 2) {
        o.vstat.obj_oid = shown;
        o.name_state = 1;
        o.word = 1;
      }
    db_dbid_t main = 0;
    CHILD_CHECK_EQ(ver_get_branch(h, w.version, &main), 0);
    ViewClient vc;
    CHILD_CHECK_EQ(view_get_handle_config("", kHost, kStg, &kView, 0, &vc.h), 0);
    objtest::Record rec("co");
    tbs_dbid_t ck = 0;
    CHILD_CHECK_EQ(vob_utl_checkout_pvt(h, kPname, nullptr, w.element, main, w.version, 0, vc.h,
                                        kTag, kHost, kStg, &kView, CKOUT_OPT_NO_SELECTION_WARN,
                                        nullptr, 0, &rec.info, nullptr, nullptr, nullptr, 0,
                                        nullptr, &ck),
                   0);
    CHILD_CHECK(ck != 0);
    int in = 7;
    CHILD_CHECK_EQ(vob_act_ver_in_cset(h, w.a, h, ck, &in), 0);
    CHILD_CHECK_EQ(in, 1);
    CHILD_CHECK_EQ(h->tr_lvl, 0);
    v.driver->stop();
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, Not(HasSubstr("Correct the condition")));
}

}  // namespace utl_view_act_test
}  // namespace
