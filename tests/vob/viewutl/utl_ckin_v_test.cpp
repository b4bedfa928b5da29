// Uncheckout through a view against hostA's database stand-in: element f.c checked out in view
// "vw" (M:\vw\vob\f.c), its refusals before anything changes, and the VOB's checkout cancelled
// even where the view cannot be brought up to date.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "dezo/dezo_ioctl.h"
#include "hlink_w_fixture.h"
#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "trig_fixture.h"
#include "view/clnt/view_xdr_obj.h"
#include "view/clnt/view_xdr_ws.h"
#include "vob/version/branch_w.h"
#include "utl_view_scene.h"
#include "vob/version/ver.h"
#include "vob/viewutl/utl_ckin_v.h"

namespace {
namespace utl_ckin_v_test {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace viewscene;
using vobtest::Servers;

class Uncheckout : public ViewScene {
 protected:
  // In a child: f.c checked out in the view (a snapshot view when told, its workspace known
  // when `known`), unchecked out keeping its file as told; the VOB's checkout is gone.
  // `loaded`: the view's entry of f.c says that the workspace loads it.
  qltest::ChildResult uncheckout_in_view(bool snapshot, bool known, int keep,
                                         bool loaded = false) {
    return with_vob([&](Servers &s) {
      ViewSide v;
      World w;
      Open o;
      CHILD_CHECK(checked_out_in_view(s, v, w, o, snapshot));
      if (known) CHILD_CHECK(as_workspace(v, m_, VIEW_FRZ_STATE_LOADED, false));
      if (loaded) {
        put_in_registry(s, vobtest::uuid(1), "\\vob");
        testbed::View &view = *v.view->model().find(kView);
        for (testbed::ViewObject &x : view.objects)
          if (x.fhandle.words[0] == 2) x.name_state |= 0x200;
        tbs_oid_t elem{};
        {
          auto g = s.db.lock();
          elem = s.vob->find(w.element)->oid;
        }
        for (testbed::ViewLoaded &l : view.snap.loaded) std::memcpy(&l.id1, &elem, sizeof l.id1);
      }
      objtest::Record rec("unco");
      CHILD_CHECK_EQ(vob_utl_uncheckout(o.h, kPname, w.element, w.main, kTag, kHost, kStg,
                                        &kView, keep, &rec.info),
                     0);
      CHILD_CHECK(!checked_out(s, w.ckout));
      if (loaded) {
        // The workspace loaded the element again in an update session of its own.
        std::string all;
        for (const std::string &l : v.view->model().find(kView)->snap.log) all += l + "|";
        CHILD_CHECK(all.find("begin 0|load f.c 1|end 1|") != std::string::npos);
      }
      v.driver->stop();
      return 0;
    });
  }
};

// A version in the change sets of two activities cannot be unchecked out: 1001, the checkout
// stays and the view is not asked.
TEST_F(Uncheckout, AVersionOfTwoActivitiesIsRefused) {
  const auto r = with_vob([&](Servers &s) {
    World w = world(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    CHILD_CHECK_EQ(check_out(o.h, w), 0);
    in_activities(s, w, 2);
    objtest::Record rec("unco");
    CHILD_CHECK_EQ(vob_utl_uncheckout(o.h, kPname, w.element, w.main, kTag, kHost, kStg, &kView,
                                      1, &rec.info),
                   TBS_ST_ERROR);
    CHILD_CHECK(checked_out(s, w.ckout));
    CHILD_CHECK_EQ(o.h->tr_lvl, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("VOB updated")));
}

// With no view server to ask, the VOB's checkout is still cancelled; the failed view update
// only warns.
TEST_F(Uncheckout, AFailedViewUpdateOnlyWarns) {
  const auto r = with_vob([&](Servers &s) {
    World w = world(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    CHILD_CHECK_EQ(check_out(o.h, w), 0);
    CHILD_CHECK(checked_out(s, w.ckout));
    objtest::Record rec("unco");
    CHILD_CHECK_EQ(vob_utl_uncheckout(o.h, kPname, w.element, w.main, kTag, kHost, kStg, &kView,
                                      0, &rec.info),
                   0);
    CHILD_CHECK(!checked_out(s, w.ckout));
    CHILD_CHECK_EQ(o.h->tr_lvl, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("VOB updated, but view update of uncheckout of \"M:\\vw\\vob\\f.c\""
                               " failed: "));
}

// The checked-out file goes to its first free ".keep" name, or, not kept, is removed.
TEST_F(Uncheckout, TheCheckedOutFileIsKeptOrRemoved) {
  struct Case {
    const char *what;
    int keep;
    bool older_keep;
    const char *kept;  // nullptr: removed
  };
  const Case cases[] = {
      {"kept", 1, false, "f.c.keep"},
      {"kept past .keep", 1, true, "f.c.keep.1"},
      {"removed", 0, false, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::filesystem::remove_all(m_ + "/vw/vob");
    std::filesystem::create_directories(m_ + "/vw/vob");
    qltest::write_file(on_m("vw/vob/f.c"), "edited\n");
    if (k.older_keep) qltest::write_file(on_m("vw/vob/f.c.keep"), "older\n");
    const auto r = uncheckout_in_view(false, false, k.keep);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("VOB updated"))) << event_log();
    EXPECT_FALSE(std::filesystem::exists(on_m("vw/vob/f.c")));
    if (k.kept != nullptr) {
      EXPECT_EQ(qltest::read_file(on_m(std::string("vw/vob/") + k.kept)), "edited\n");
      EXPECT_THAT(r.out, HasSubstr(std::string("Private version of \"M:\\vw\\vob\\f.c\" saved "
                                               "in \"M:\\vw\\vob\\") +
                                   k.kept + "\".\n"));
    } else {
      EXPECT_EQ(std::filesystem::directory_iterator(m_ + "/vw/vob"),
                std::filesystem::directory_iterator());
    }
    if (k.older_keep) {
      EXPECT_EQ(qltest::read_file(on_m("vw/vob/f.c.keep")), "older\n");
    }
  }
}

// A snapshot view's file is the workspace's.  Without a workspace this process knows, the
// VOB's checkout is still cancelled, the snapshot warning names the element and the file stays;
// with one, the file the view no longer loads is kept (renamed) or removed, with the warning
// that the element will not be updated, and one it loads is removed and loaded again.
TEST_F(Uncheckout, ASnapshotViewsFileIsKeptOrRemoved) {
  struct Case {
    const char *what;
    bool known;
    int keep;
    bool stays;
    const char *kept;  // nullptr: none
    const char *text;
    bool loaded = false;  // the workspace loads the element: it is loaded again, no warning
  };
  const Case cases[] = {
      {"loaded", true, 0, false, nullptr, "", true},
      {"no workspace", false, 1, true, nullptr,
       "VOB updated, but failure updating snapshot view to reflect uncheckout of "
       "\"M:\\vw\\vob\\f.c\": "},
      {"kept", true, 1, false, "f.c.keep",
       "Element \"M:\\vw\\vob\\f.c\" is no longer being loaded and will not be updated as part "
       "of this operation.\n"},
      {"removed", true, 0, false, nullptr,
       "Element \"M:\\vw\\vob\\f.c\" is no longer being loaded"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::filesystem::remove_all(m_ + "/vw/vob");
    std::filesystem::create_directories(m_ + "/vw/vob");
    qltest::write_file(on_m("vw/vob/f.c"), "edited\n");
    const auto r = uncheckout_in_view(true, k.known, k.keep, k.loaded);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(k.text));
    if (k.loaded) {
      EXPECT_THAT(r.err, Not(HasSubstr("no longer being loaded")));
    }
    if (k.known) {
      EXPECT_THAT(r.err, Not(HasSubstr("VOB updated")));
    }
    EXPECT_EQ(std::filesystem::exists(on_m("vw/vob/f.c")), k.stays);
    if (k.stays) {
      EXPECT_EQ(qltest::read_file(on_m("vw/vob/f.c")), "edited\n");
    }
    if (k.kept != nullptr) {
      EXPECT_EQ(qltest::read_file(on_m(std::string("vw/vob/") + k.kept)), "edited\n");
    } else if (!k.stays) {
      EXPECT_EQ(std::filesystem::directory_iterator(m_ + "/vw/vob"),
                std::filesystem::directory_iterator());
    }
  }
}

class Checkin : public ViewScene {};

// Refusals before the VOB changes: the checkout stays.
TEST_F(Checkin, RefusalsKeepTheCheckout) {
  struct Case {
    const char *what;
    int activities;
    bool directory_source;
    const char *text;  // nullptr: none
  };
  const Case cases[] = {
      {"two activities", 2, false, nullptr},
      {"data pathname missing", 0, false, "Unable to access \"M:\\vw\\vob\\gone.c\": "},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      World w = world(s);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      CHILD_CHECK_EQ(check_out(o.h, w), 0);
      if (k.activities > 0) in_activities(s, w, k.activities);
      objtest::Record rec("ci");
      tbs_dbid_t made = 0;
      CHILD_CHECK_EQ(vob_utl_checkin(o.h, kPname, k.activities > 0 ? nullptr : "M:\\vw\\vob\\gone.c",
                                     w.element, w.main, kTag, kHost, kStg, &kView, 0, 0, 0, 0, 0,
                                     0, &rec.info, &made),
                     TBS_ST_ERROR);
      CHILD_CHECK(checked_out(s, w.ckout));
      CHILD_CHECK_EQ(o.h->tr_lvl, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (k.text != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.text));
    }
  }
}

// The trigger-type seed of the trigger tests.
struct Trig : trigtest::TrigTest {
  using TrigTest::trtype_in;
};

// A pre-operation trigger that refuses a checkin through the view stops it before anything
// changes: its status, the checkout and the view's file stay, no new version.
TEST_F(Checkin, APreOperationTriggerRefuses) {
  qltest::write_file(on_m("vw/vob/f.c"), "edited\n");
  const auto r = with_vob([&](Servers &s) {
    ViewSide v;
    World w;
    Open o;
    CHILD_CHECK(checked_out_in_view(s, v, w, o, false));
    trigtest::TrType tt;
    tt.ops = {trigtest::kCheckin};
    tt.actions = {{1, "\"/bin/false\""}};
    (void)Trig::trtype_in(s.db, s.vob, tt, w.element);
    objtest::Record rec("ci");
    tbs_dbid_t made = 7;
    CHILD_CHECK_EQ(vob_utl_checkin(o.h, kPname, nullptr, w.element, w.main, kTag, kHost, kStg,
                                   &kView, 0, 0, 0, 0, 0, 0, &rec.info, &made),
                   TBS_ST_ERROR);
    CHILD_CHECK(checked_out(s, w.ckout));
    CHILD_CHECK_EQ(o.h->tr_lvl, 0);
    v.driver->stop();
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Trigger \"t1\" has refused to let checkin proceed."));
  EXPECT_THAT(r.err, Not(HasSubstr("VOB updated")));
  EXPECT_EQ(qltest::read_file(on_m("vw/vob/f.c")), "edited\n");
}

// A directory element's checkin through the view: its version takes no data, so the branch
// checkin is given no data pathname, and the new version is made.
TEST_F(Checkin, ADirectoryIsCheckedInWithoutData) {
  std::filesystem::create_directories(on_m("vw/vob/d"));
  const auto r = with_vob([&](Servers &s) {
    ViewSide v;
    CHILD_CHECK(serve_view(s, v));
    World w = world(s);
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const auto d = f.dir_element("d", 1);
      w.element = d.element;
      w.main = d.main;
    }
    master_all(s.db, s.vob);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    CHILD_CHECK_EQ(check_out(o.h, w), 0);
    objtest::Record rec("ci");
    tbs_dbid_t made = 0;
    CHILD_CHECK_EQ(vob_utl_checkin(o.h, "M:\\vw\\vob\\d", nullptr, w.element, w.main, kTag, kHost,
                                   kStg, &kView, 0, 0, 0, 0, 0, 0, &rec.info, &made),
                   0);
    CHILD_CHECK_EQ(made, w.ckout);
    CHILD_CHECK(!checked_out(s, w.ckout));
    CHILD_CHECK_EQ(o.h->tr_lvl, 0);
    v.driver->stop();
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, Not(HasSubstr("Can't checkin")));
}

// An import without a view uuid is an internal error that leaves no checkout behind.
TEST_F(Checkin, AnImportNeedsTheViewsUuid) {
  const auto r = with_vob([&](Servers &s) {
    World w = world(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec("import");
    tbs_dbid_t made = 0;
    CHILD_CHECK_EQ(vob_utl_import_version(o.h, kPname, "N:\\f.c", 1, w.element, w.main, kTag,
                                          kHost, kStg, &TBS_UUID_NULL, 0, 0, &rec.info, 0,
                                          &made),
                   TBS_ST_EINVAL);
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->queries.ckouts.empty());
    }
    CHILD_CHECK_EQ(o.h->tr_lvl, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
}

}  // namespace utl_ckin_v_test
}  // namespace
