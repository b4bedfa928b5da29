// Setting a view's work objects against view "vw" of the view server stand-in and hostA's
// database stand-in: the server's bracket around the change, and the requests refused before
// it opens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "utl_view_scene.h"
#include "view/clnt/view_xdr_ctl.h"
#include "vob/viewutl/utl_work_v.h"

namespace {
namespace utl_setwork_v_test {

using ::testing::HasSubstr;
using viewscene::ViewSide;
using vobtest::Servers;

class SetWork : public viewscene::ViewScene {};

TEST_F(SetWork, RequestsAreCheckedBeforeTheBracketOpens) {
  struct Case {
    const char *what;
    int requests;      // 0, 1 or 2 requests in hostA's VOB
    bool other_view;   // the request names another view
    bool other_user;   // the second request another user
    bool pvob;         // the view's activity refers to hostA's VOB
    const char *user;  // the user asked for there
    tbs_status_t want;
    const char *says;
    bool current = false;  // the request is the view's current work already
  };
  const Case cases[] = {
      {"nothing to change", 0, false, false, false, nullptr, 0, nullptr},
      {"equal to the current work", 1, false, false, false, nullptr, 0, nullptr, true},
      {"another view", 1, true, false, false, nullptr, TBS_ST_ERROR, "Unexpected error.\n"},
      {"one VOB, two users", 2, false, true, false, nullptr, TBS_ST_ERROR,
       "Unexpected error.\n"},
      {"unknown user", 0, false, false, true, "no_such_user", TBS_ST_ERROR,
       "Could not determine work objects for user\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      ViewSide v;
      CHILD_CHECK(serve_view(s, v));
      (void)world(s);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      if (k.pvob) v.view->model().find(viewscene::kView)->ctl.setwork_vobs = {vobtest::uuid(1)};
      ob_work_info_t work[2] = {};
      vob_ob_vobh_t vobhs[2] = {o.h, o.h};
      for (int i = 0; i < 2; ++i) {
        work[i].user = db_dbid_t(i == 1 && k.other_user ? 2 : 1);
        work[i].view = k.other_view ? vobtest::uuid(41) : viewscene::kView;
        work[i].activity = db_dbid_t(50 + i);
      }
      if (k.current) {
        auto g = s.db.lock();
        s.vob->queries.views[7777] = {viewscene::kView, "hostA", viewscene::kStg};
        s.vob->queries.work[9001] = {50, 1, 7777};
      }
      objtest::Record rec("setwork");
      CHILD_CHECK_EQ(vob_utl_set_work(nullptr, k.user, &viewscene::kView, k.requests, vobhs, work,
                                      viewscene::kTag, &rec.info),
                     k.want);
      // The bracket opens only for a request that passed, and is closed again.
      const size_t opened = v.view->count(VIEW_PROC_SETWORK_SET_VOBS);
      CHILD_CHECK_EQ(opened, size_t(k.want == 0 ? 1 : 0));
      CHILD_CHECK_EQ(v.view->model().find(viewscene::kView)->ctl.cleanups.size(), opened);
      CHILD_CHECK_EQ(o.h->tr_lvl, 0);
      if (k.current) {
        // Neither unset nor set: the one entry stands as it was.
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->queries.work.size(), 1u);
        CHILD_CHECK_EQ(s.vob->queries.work.count(9001), 1u);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (k.says != nullptr) {
      EXPECT_THAT(r.err + event_log(), HasSubstr(k.says));
    }
  }
}

}  // namespace utl_setwork_v_test
}  // namespace
