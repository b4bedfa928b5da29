// View-side writes through the real clients against hostA's database stand-in and vob
// server: the try-lock and unlock of an object, removing a view's stream association, the
// refused arguments of the stream calls, and the host name of a storage directory.
#include "vob/session/utl_w.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_check.h"
#include "ks/sysutl.h"
#include "utl_fixture.h"
#include "view/clnt/view_xdr_ctl.h"
#include "vob/object/ob.h"
#include "vob/session/map_db.h"

namespace {
namespace utl_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

constexpr vob_mtype_t kAttype = 15;
constexpr vob_mtype_t kActivity = 28;

class UtlWrites : public vobtest::UtlTest {};

// The first try-lock locks for everyone but the caller, with the comment on its event; the
// second finds the lock, is no failure and hands the lock out.  The unlock takes it off.
TEST_F(UtlWrites, TryLockTwiceThenUnlock) {
  const auto r = with_vob([&](Servers &s) {
    auto clock = vob_server();
    CHILD_CHECK(clock != nullptr);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t obj = seed(s, kAttype, "a");
    int locked = -1;
    CHILD_CHECK_EQ(utl_obj_try_lock(h, obj, "for the build", &locked, nullptr), 0);
    CHILD_CHECK_EQ(locked, 1);
    const std::string me = sysutl_myloginname();
    {
      auto g = s.db.lock();
      const auto it = s.vob->locks.find(obj);
      CHILD_CHECK(it != s.vob->locks.end());
      CHILD_CHECK_EQ(it->second.excepted.size(), 1u);
      CHILD_CHECK_EQ(it->second.excepted[0], me);
      bool commented = false;
      for (const vobdb::Event &e : vobdb::Fixture(*s.vob).events_of(obj))
        if (e.comment.find("for the build") != std::string::npos) commented = true;
      CHILD_CHECK(commented);
    }
    vob_lock_info_t lock{};
    locked = -1;
    CHILD_CHECK_EQ(utl_obj_try_lock(h, obj, "again", &locked, &lock), 0);
    CHILD_CHECK_EQ(locked, 0);
    CHILD_CHECK_EQ(lock.excepted_count, 1);
    CHILD_CHECK_EQ(std::string(lock.excepted_users[0]), me);
    CHILD_CHECK_EQ(ob_free_lock_info(h, &lock), 0);
    locked = -1;
    CHILD_CHECK_EQ(utl_obj_try_lock(h, obj, "again", &locked, nullptr), 0);
    CHILD_CHECK_EQ(locked, 0);
    CHILD_CHECK_EQ(utl_obj_unlock(h, obj, "done"), 0);
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->locks.count(obj) == 0);
    }
    // Nothing to unlock any more: the unlock's own refusal.
    CHILD_CHECK_NE(utl_obj_unlock(h, obj, "done"), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Removing a view's stream association with the mastership check: a work object of the view
// mastered by another replica than the original keeps it; when all are local the removal goes
// on to the project model, which finds no stream to remove.
TEST_F(UtlWrites, RemovingAStreamAssociationKeepsItForForeignWork) {
  struct Case {
    bool foreign;
    int check;
    tbs_status_t status;
    int kept;
  } cases[] = {
      {true, 1, 0, 1},
      {false, 1, 0, 0},
      {true, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.foreign) + "/" + std::to_string(c.check));
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      db_dbid_t original = 0, other = 0, view = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        original = f.replica("original", 0, true);
        other = f.replica("far");
        vobdb::Object v;
        v.mtype = 29;
        view = f.object(v);
        s.vob->queries.views[view] = {vobtest::view_v_uuid(), "hostA", "/vws/v.vws"};
      }
      set_wk(s, 21, original);
      const db_dbid_t local = seed(s, kActivity, "here", original);
      const db_dbid_t remote = seed(s, kActivity, "there", c.foreign ? other : original);
      {
        auto g = s.db.lock();
        for (int i = 0; i < 5; ++i) s.vob->queries.work[100 + db_dbid_t(i)] = {local, 0, view};
        s.vob->queries.work[200] = {remote, 0, view};
      }
      const tbs_uuid_t vu = vobtest::view_v_uuid();
      int kept = -1;
      CHILD_CHECK_EQ(utl_view_remove_stream(h, &vu, view, c.check, &kept), c.status);
      CHILD_CHECK_EQ(kept, c.kept);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      // Kept: the project model is not asked for the view's stream.
      CHILD_CHECK_EQ(s.calls(403) > 0, c.kept == 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// The stream calls refuse missing arguments before anything else.
TEST_F(UtlWrites, StreamCallsRefuseMissingArguments) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const tbs_uuid_t vu = vobtest::view_v_uuid();
    int kept = -1;
    CHILD_CHECK_EQ(utl_view_remove_stream(h, nullptr, 5, 1, &kept), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(utl_view_remove_stream(h, &vu, 0, 1, &kept), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(utl_view_remove_stream(nullptr, &vu, 5, 1, &kept), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(kept, 0);
    auto view = view_server(s);
    CHILD_CHECK(view != nullptr);
    view_clnt_handle_t *vh = nullptr;
    CHILD_CHECK_EQ(view_get_handle_by_tag("v", 1, &vh), 0);
    CHILD_CHECK_EQ(utl_view_unset_stream(vh, nullptr, 5, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(utl_view_unset_stream(vh, h, 0, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(view->count(VIEW_PROC_SETWORK_SET_VOBS), 0u);
    view_free_handle(vh);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"utl_view_unset_stream\"."));
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"utl_view_remove_stream\"."));
}

// Detaching a view from its stream runs inside the set-activity bracket: a failure inside it
// still hands the token back; a view the VOB does not know detaches nothing.
TEST_F(UtlWrites, DetachingCleansTheBracketUpOnFailure) {
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "known view" : "unknown view");
    const auto r = with_vob([&](Servers &s) {
      at_level(s, 7);
      auto view = view_server(s);
      CHILD_CHECK(view != nullptr);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t stream = seed(s, 39, "s1");
      if (known) {
        const db_dbid_t obj = seed(s, 29, "");
        auto g = s.db.lock();
        s.vob->queries.views[obj] = {vobtest::view_v_uuid(), "hostA", "/vws/v.vws"};
      }
      view_clnt_handle_t *vh = nullptr;
      CHILD_CHECK_EQ(view_get_handle_by_tag("v", 1, &vh), 0);
      // The project model's read of the view's stream fails inside the bracket.
      if (known) s.db.inject_nth(403, 1, 3);
      CHILD_CHECK_NE(utl_view_unset_stream(vh, h, stream, nullptr) == 0, known);
      testbed::View *model = view->model().find(vobtest::view_v_uuid());
      CHILD_CHECK(model != nullptr);
      CHILD_CHECK_EQ(model->ctl.setwork_vobs.size(), 1u);
      CHILD_CHECK_EQ(model->ctl.cleanups.size(), 1u);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      view_free_handle(vh);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// The host name of a storage directory: written here for this host; another host's
// administration server cannot be asked, which is 1001.
TEST_F(UtlWrites, HostNameOfAStorageDirectory) {
  const std::string dir = host().path() + "/stg";
  std::filesystem::create_directories(dir);
  const auto r = with_vob([&](Servers &) {
    CHILD_CHECK_EQ(utl_set_hostname(dir.c_str(), sysutl_myhostname()), 0);
    CHILD_CHECK_EQ(utl_set_hostname(dir.c_str(), "hostB"), TBS_ST_ERROR);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir + "/.hostname")) << r.err;
}

}  // namespace utl_w_test
}  // namespace
