// The scene of the view-aware checkout tests: element f.c of hostA's database stand-in,
// dynamic view "vw" served by the view server and the stand-in driver at M:\vw\vob, where the
// driver mounts the VOB.
#ifndef QL_TESTS_VOB_VIEWUTL_UTL_VIEW_SCENE_H
#define QL_TESTS_VOB_VIEWUTL_UTL_VIEW_SCENE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "dezo/dezo_ioctl.h"
#include "hlink_w_fixture.h"
#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"
#include "testbed/dezo_vobs.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr_obj.h"
#include "view/ws/ws.h"
#include "vob/version/branch_w.h"

namespace viewscene {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

inline constexpr vob_mtype_t kActivity = 38;
inline const tbs_uuid_t kView = vobtest::uuid(40);
inline constexpr char kTag[] = "vw";
inline constexpr char kHost[] = "hostA";
inline constexpr char kStg[] = "/vws/vw.vws";
inline constexpr char kDir[] = "M:\\vw\\vob";
inline constexpr char kPname[] = "M:\\vw\\vob\\f.c";

inline view_fhandle_t fh(uint32_t n) {
  view_fhandle_t f{};
  f.words[0] = n;
  return f;
}

// The view as the stand-in driver and the view server show it: M:\vw\vob (file handle 1),
// the root of the VOB mounted there (stored at `global`), holds f.c (file handle 2).
struct ViewSide {
  std::unique_ptr<testbed::DezoDriver> driver;
  std::unique_ptr<testbed::DezoViews> dezo;
  std::unique_ptr<testbed::DezoVobs> vobs;
  std::unique_ptr<testbed::ViewServer> view;
};
// The driver first: the view root is read once per process.
inline bool serve_view(const std::string &root, testbed::Brokd &broker, Servers &s, ViewSide &v,
                       bool snapshot, const std::string &global) {
  v.driver = std::make_unique<testbed::DezoDriver>(root);
  v.dezo = std::make_unique<testbed::DezoViews>(*v.driver);
  v.vobs = std::make_unique<testbed::DezoVobs>(*v.driver);
  if (!v.driver->start(DEZO_VIEW_ROOT_TYPE)) return false;
  v.dezo->with([&](testbed::DezoModel &m) {
    m.views[kTag] = {kTag, kView, "\\\\hostA\\vws\\vw.vws", kHost, kStg};
    testbed::DezoObject d;
    d.oid = vobtest::oid(901);
    d.vstat.mtype = 3;
    d.vstat.obj_oid = d.oid;
    d.view_uuid = kView;
    d.fh = fh(1);
    m.objects[kDir] = d;
    return 0;
  });
  v.vobs->with([&](testbed::DezoVobModel &m) {
    testbed::DezoVob vob;
    vob.tag = "\\vob";
    vob.root = kDir;
    vob.stg_path = global;
    vob.host = "hostA";
    vob.host_path = vobtest::kLocalPath;
    vob.vob_oid = s.vob_oid;
    vob.replica_uuid = vobtest::uuid(1);
    m.vobs = {vob};
    m.not_found = TBS_ST_NOT_OBJECT;
    return 0;
  });
  v.view = std::make_unique<testbed::ViewServer>();
  testbed::ViewFixture vf(v.view->model());
  vf.view(kView, kStg).prop(VIEW_PROP_WEB, 0).prop(VIEW_PROP_SNAPSHOT, snapshot ? 1 : 0);
  view_vstat_t file{};
  file.mtype = 8;
  vf.file(fh(1), "f.c", fh(2), file);
  if (!v.view->start("127.0.1.1")) return false;
  v.view->register_with(broker, "/vws");
  s.registry->put(RGY_DB_VIEW_OBJECT, std::string("-hostname=hostA;-local_path=") + kStg +
                                          ";-view_uuid=" + vobtest::text(kView) + ";");
  return true;
}

// The view's settings of the host: the view server's contact timeout, and drive M: on the
// directory "mdrive" of the host's root with M:\vw\vob in it; that directory.
template <class Host>
std::string view_drive(Host &host) {
  host.set_setting("view.contact_timeout", "60");
  const std::string m = host.path() + "/mdrive";
  std::filesystem::create_directories(m + "/vw/vob");
  host.set_setting("drive.m", m);
  return m;
}

// The view's tag in the site's registry.
inline void register_view_tag(Servers &s) {
  s.registry->put(RGY_DB_VIEW_TAG,
                  std::string("-tag=") + kTag + ";-hostname=" + kHost +
                      ";-global_path=\\\\hostA\\vws\\vw.vws;-view_uuid=" + vobtest::text(kView) +
                      ";",
                  "site");
}

// Makes "vw" a snapshot view whose workspace is rooted at M:\vw (`m` the host's directory of
// M:): its view.dat, the workspace known to this process and the VOB's root at the view server
// (the VOB's tag "\vob" is the caller's to register); the view's load state is `state`, and
// f.c is loaded there, changed since (hijacked) when told.
inline bool as_workspace(ViewSide &v, const std::string &m, int32_t state, bool hijacked) {
  testbed::View &view = *v.view->model().find(kView);
  view.props[5] = 0;
  view.props[14] = 0;
  testbed::ViewLoaded f;
  f.dir_pathname = "vob";
  f.name = "f.c";
  f.modified.modified = hijacked ? 1 : 0;
  view.snap.loaded.push_back(f);
  view.snap.state = state;
  view.snap.reload.start_time = 1000;
  view.snap.reload_user = "someone";
  view.snap.reload_process = "4711";
  view.replica_roots = {{vobtest::uuid(1), fh(1)}};
  const tbs_oid_t ws_oid = vobtest::oid(61);
  char oid[40], uuid[40];
  qltest::write_file(m + "/vw/view.dat", std::string("ws_oid:") + tbs_oid_to_dstr(&ws_oid, oid) +
                                             " view_uuid:" + tbs_uuid_to_dstr(&kView, uuid));
  view_clnt_handle_t *vh = nullptr;
  if (view_get_handle_by_tag(kTag, 1, &vh) != 0) return false;
  ws_handle_t *ws = nullptr;
  if (ws_get_handle_int(vh, &kView, &ws_oid, "M:\\vw", &ws) != 0) return false;
  ws_free_handle(&ws);
  return true;
}

class ViewScene : public hlinkwtest::HlinkWriteTest {
 protected:
  struct World {
    db_dbid_t element = 0, main = 0, ckout = 0;
  };
  void SetUp() override {
    hlinkwtest::HlinkWriteTest::SetUp();
    install_broker();
    m_ = view_drive(host());
  }
  bool serve_view(Servers &s, ViewSide &v, bool snapshot = false) {
    return viewscene::serve_view(host().path(), broker(0), s, v, snapshot, vobtest::kGlobalPath);
  }
  // The view selects the checked-out version at f.c.
  static void select_ckout(Servers &s, const World &w, ViewSide &v) {
    tbs_oid_t ver_oid{};
    {
      auto g = s.db.lock();
      ver_oid = s.vob->find(w.ckout)->oid;
    }
    for (testbed::ViewObject &o : v.view->model().find(kView)->objects)
      if (o.fhandle.words[0] == 2) {
        o.vstat.obj_oid = ver_oid;
        o.name_state = 1;
      }
  }
  // The whole scene: the view served, f.c checked out in it and selected there.
  bool checked_out_in_view(Servers &s, ViewSide &v, World &w, Open &o, bool snapshot) {
    if (!serve_view(s, v, snapshot)) return false;
    w = world(s);
    o = open(s);
    if (o.h == nullptr || check_out(o.h, w) != 0) return false;
    select_ckout(s, w, v);
    return true;
  }
  std::string on_m(const std::string &name) const { return m_ + "/" + name; }
  std::string m_;

  // f.c with \main\0 (in a replicated VOB when told); the view's tag in the site's registry.
  static World world(Servers &s, bool replicated = false) {
    home(s, 8, replicated);
    World w;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const auto e = f.element("f.c", 1);
      w.element = e.element;
      w.main = e.main;
    }
    master_all(s.db, s.vob);
    register_view_tag(s);
    return w;
  }
  // The view's checkout of \main.
  static tbs_status_t check_out(vobh_t h, World &w) {
    objtest::Record rec("co");
    return branch_checkout(h, w.main, kHost, kStg, &kView, 0, 1, nullptr, 0, &rec.info, 0,
                           nullptr, &w.ckout);
  }
  // "Change" arrows to the checked-out version from `n` activities of the VOB.
  static void in_activities(Servers &s, const World &w, int n) {
    const db_dbid_t change = hltype(s.db, s.vob, "Change", 25, 4025);
    tbs_oid_t ver_oid{};
    {
      auto g = s.db.lock();
      ver_oid = s.vob->find(w.ckout)->oid;
    }
    for (int i = 0; i < n; ++i) {
      hlinktest::Arrow a;
      a.type = change;
      a.hlink_vob = a.from_vob = a.to_vob = s.vob_oid;
      a.hlink = vobtest::oid(uint32_t(700 + i));
      a.from_obj = vobtest::oid(uint32_t(800 + i));
      a.to_obj = ver_oid;
      (void)object(s.db, s.vob, kActivity, a.from_obj);
      arrow(s.db, s.vob, db_dbid_t(7000 + i), a, w.ckout, false);
    }
  }
  static bool checked_out(Servers &s, db_dbid_t ver) {
    auto g = s.db.lock();
    return s.vob->queries.ckouts.count(ver) != 0;
  }
};

}  // namespace viewscene

#endif
