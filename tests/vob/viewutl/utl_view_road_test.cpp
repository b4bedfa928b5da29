// The whole road through dynamic view "vw" over real data: f.c checked out with \main\0's bytes
// placed writable at M:\vw\vob\f.c, edited and checked in as \main\1 with the edited bytes,
// checked out again and unchecked out with its file kept.  The VOB's storage is a share of this
// host, the stand-in manager stores the data, the view server selects what the VOB holds when
// it is asked and the driver shows the element's file as the view does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ks/credutl.h"
#include "tsop_fixture.h"
#include "utl_view_scene.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr_ws.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/mfs.h"
#include "vob/session/pool.h"
#include "vob/version/branch.h"
#include "vob/version/ver.h"
#include "vob/version/ver_n.h"
#include "vob/viewutl/utl_ckin_v.h"
#include "vob/viewutl/utl_ckout_v.h"

namespace {
namespace utl_view_road_test {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace viewscene;
using tsoptest::Env;
using vobtest::Servers;

constexpr vob_mtype_t kMtypeEltype = 13, kMtypePool = 12, kMtypeVersion = 8, kMtypeDoVersion = 6;
constexpr int32_t kViewPrivate = 19;

struct ViewClient {
  view_clnt_handle_t *h = nullptr;
  ~ViewClient() {
    if (h != nullptr) view_free_handle(h);
  }
};

struct Road {
  db_dbid_t element = 0, main = 0, main0 = 0;
  tbs_oid_t elem_oid{};
  tbs_oid_t dir_oid{};  // the version of the VOB's root directory the view shows at M:\vw\vob
};

// What the view selects at f.c: the view's checkout of the element while there is one, else
// the latest version on \main (null when the VOB holds neither).
struct Shown {
  tbs_oid_t oid{};
  bool checked_out = false;
};
Shown shown(Servers &s, const Road &r) {
  auto g = s.db.lock();
  Shown out;
  for (const auto &[ver, view] : s.vob->queries.ckouts) {
    const vobdb::Object *o = s.vob->find(ver);
    if (o != nullptr && o->element == r.element) {
      out.oid = o->oid;
      out.checked_out = true;
      return out;
    }
  }
  uint32_t number = 0;
  bool any = false;
  for (const auto &[dbid, o] : s.vob->objects())
    if ((o.mtype == kMtypeVersion || o.mtype == kMtypeDoVersion) && o.branch == r.main &&
        (!any || o.number >= number)) {
      number = o.number;
      out.oid = o.oid;
      any = true;
    }
  return out;
}

// A checkout of f.c's \main through the view to `target`, on a view handle of its own; the
// checked-out version in *ck.
tbs_status_t check_out(vobh_t v, const Road &r, const char *target, uint32_t opts,
                       tbs_dbid_t *ck) {
  ViewClient vc;
  if (tbs_status_t st = view_get_handle_config("", kHost, kStg, &kView, 0, &vc.h); st != 0)
    return st;
  objtest::Record rec("co");
  return vob_utl_checkout_pvt(v, kPname, target, r.element, r.main, 0, 0, vc.h, kTag, kHost,
                              kStg, &kView, opts, nullptr, 0, &rec.info, nullptr, nullptr,
                              nullptr, 0, nullptr, ck);
}

class ViewRoad : public tsoptest::TsopTest {
 protected:
  void SetUp() override {
    TsopTest::SetUp();
    install_broker();
    m_ = view_drive(host());
    install("tm", "create_version");
    install("tm", "construct_version");
    // The new container receives the data file's bytes.
    script("create_version", "copy 10 5\nexit 104\n");
    script("construct_version", "copy 1 2\nexit 102\n");
  }
  std::string on_m(const std::string &name) const { return m_ + "/vw/vob/" + name; }

  // f.c of a type stored by manager "tm", its \main\0 holding "data 0\n" in container c0 of the
  // source pool, with a cleartext pool beside it.
  static Road seed(Env &e) {
    Road r;
    tbs_dbid_t cpool = 0;
    {
      auto g = e.s->db.lock();
      vobdb::Vob &vob = *e.s->vob;
      vobdb::Fixture f(vob);
      const auto el = f.element("f.c", 1);
      r.element = el.element;
      r.main = el.main;
      r.main0 = el.versions.at(0);
      r.elem_oid = vob.find(r.element)->oid;
      r.dir_oid = vob.find(f.dir_element("vob", 1).versions.at(0))->oid;
      vobdb::Object type;
      type.mtype = kMtypeEltype;
      type.name = "t_tm";
      type.type_word = 5;
      type.manager = "tm";
      const tbs_dbid_t eltype = f.object(type);
      vobdb::Object cp;
      cp.mtype = kMtypePool;
      cp.name = "cdft";
      cp.pool_kind = 3;
      cpool = f.object(cp);
      const tbs_dbid_t pool = e.pool;
      vob.modify(r.element, [&](vobdb::Object &x) {
        x.type = eltype;
        x.pool = pool;
        x.pools = {0, pool, 0, cpool};
      }, true);
      // The local replica masters everything; the caller owns it.
      const db_dbid_t local = f.replica("L", 0, true);
      vob.start_trans(2, 1);
      vob.set_wk(21, local);
      vob.end_trans();
      credutl_sid_credentials_t me{};
      (void)credutl_get_sid_credentials(&me);
      std::vector<db_dbid_t> ids;
      for (const auto &[id, o] : vob.objects())
        if (o.master == 0) ids.push_back(id);
      for (const db_dbid_t id : ids)
        vob.modify(id, [&](vobdb::Object &o) {
          o.master = local;
          o.fstat.usid = me.usid;
          o.fstat.gsid = me.gsid;
        }, true);
      vob.containers[9000] = "c0";
      vob.ver_containers[r.main0] = 9000;
      vob.modify(r.main0, [](vobdb::Object &x) { x.fstat.mode = 0444; }, true);
    }
    e.put("c0", "data 0\n");
    char rel[1024] = "";
    if (pool_get_pname(e.v, cpool, 1, sizeof rel, rel) == 0) {
      std::string dir = e.root + "/vobs/a.vbs/" + rel;
      std::replace(dir.begin(), dir.end(), '\\', '/');
      std::filesystem::create_directories(dir);
    }
    return r;
  }

  // The view side over the road's VOB: the view server selects as `shown` says and finds the
  // versions' cleartext in container c0; the driver shows a checkout at f.c as a view-private
  // file of the element, else the selected version.
  // The view side starts before the VOB is reached (with_pool's `first`).
  std::function<int(Servers &)> view_first(ViewSide &v, bool snapshot = false) {
    return [this, &v, snapshot](Servers &s) {
      if (!serve_view(host().path(), broker(0), s, v, snapshot, global_stg())) return 90;
      register_view_tag(s);
      return 0;
    };
  }
  static bool serve(Env &e, ViewSide &v, const Road &r) {
    Servers &s = *e.s;
    testbed::View *view = v.view->model().find(kView);
    if (view == nullptr) return false;
    for (testbed::ViewObject &o : view->objects)
      if (o.fhandle.words[0] == 2) o.texts["cltxt"] = e.pool_rel + "\\c0";
    view->selector = [&s, r](const std::string &name, testbed::ViewObject &o) {
      if (name != "f.c") return;
      o.vstat.obj_oid = shown(s, r).oid;
      o.vstat.mtype = kMtypeVersion;
      o.name_state = 1;
      o.word = 1;
    };
    // Once told that f.c names the checked-in version, the view shows that version's data
    // there.
    const std::string at = e.root + "/mdrive/vw/vob/f.c";
    view->oid_changed = [&s, r, at](const testbed::ViewObject &o) {
      if (o.fhandle.words[0] == 2 && !shown(s, r).checked_out) qltest::write_file(at, "shown\n");
    };
    v.dezo->with([&](testbed::DezoModel &m) {
      m.objects[kDir].oid = m.objects[kDir].vstat.obj_oid = r.dir_oid;
      m.xstat = [&s, r](const std::string &pname, bool held, testbed::DezoObject &o) {
        if (pname != kPname) return held;
        const Shown now = shown(s, r);
        o.view_uuid = kView;
        o.tag = kTag;
        o.fh = fh(2);
        o.vstat.elem_oid = r.elem_oid;
        o.vstat.mtype = now.checked_out ? kViewPrivate : kMtypeVersion;
        o.oid = now.checked_out ? TBS_OID_NULL : now.oid;
        o.vstat.obj_oid = o.oid;
        return true;
      };
      return 0;
    });
    return true;
  }
  // Runs `body` in a child on an empty view directory, the road seeded and served; the driver
  // stops afterwards.
  template <class Body>
  qltest::ChildResult on_road(Body body, bool copy_route = false, bool snapshot = false) {
    std::filesystem::remove_all(m_ + "/vw/vob");
    std::filesystem::create_directories(m_ + "/vw/vob");
    ViewSide v;
    return with_pool(
        [&](Env &e) -> int {
          const Road road = seed(e);
          CHILD_CHECK(serve(e, v, road));
          const int rc = body(e, v, road);
          v.driver->stop();
          return rc;
        },
        copy_route, 0, view_first(v, snapshot));
  }
  std::string m_;
};

std::string bytes_of_version(Env &e, vobh_t v, db_dbid_t version) {
  char data[1024] = "";
  if (ver_get_data(v, version, 1, sizeof data, data) != 0) return "?";
  std::string p = e.root + "/vobs/a.vbs/" + data;
  std::replace(p.begin(), p.end(), '\\', '/');
  return qltest::read_file(p);
}

int count_log(const testbed::View &view, const std::string &prefix) {
  return int(std::count_if(view.log.begin(), view.log.end(), [&](const std::string &l) {
    return l.rfind(prefix, 0) == 0;
  }));
}

TEST_F(ViewRoad, CheckoutCheckinAndUncheckoutThroughTheView) {
  const auto r = on_road([&](Env &e, ViewSide &v, const Road &road) -> int {
    const testbed::View &view = *v.view->model().find(kView);

    // Checkout: a reserved checkout of \main from \main\0, its bytes placed writable.
    tbs_dbid_t ck = 0;
    CHILD_CHECK_EQ(
        check_out(e.v, road, kPname, CKOUT_OPT_UNRESERVED | CKOUT_OPT_RESERVED_IF_POSSIBLE, &ck),
        0);
    CHILD_CHECK(ck != 0);
    int reserved = 0;
    CHILD_CHECK_EQ(branch_check_reserved(e.v, road.main, 1, &reserved, nullptr), 0);
    CHILD_CHECK_EQ(reserved, 1);
    db_dbid_t pred = 0;
    CHILD_CHECK_EQ(ver_get_pred_ver(e.v, ck, &pred), 0);
    CHILD_CHECK_EQ(pred, road.main0);
    CHILD_CHECK_EQ(qltest::read_file(on_m("f.c")), std::string("data 0\n"));
    struct stat st {};
    CHILD_CHECK_EQ(::stat(on_m("f.c").c_str(), &st), 0);
    CHILD_CHECK((st.st_mode & S_IWUSR) != 0);
    CHILD_CHECK_EQ(count_log(view, "vob_save_path"), 1);
    // The driver was told to drop the element and the leaf's cached name.
    const auto invals = v.dezo->with([&](testbed::DezoModel &m) {
      std::pair<int, int> n{0, 0};
      for (const testbed::DezoInval &iv : m.invals) {
        tbs_oid_t of{};
        std::memcpy(&of, &iv.rec.uuid2, sizeof of);
        if (tbs_oid_eq(&of, &road.elem_oid)) ++n.first;
        if (iv.name == "f.c") ++n.second;
      }
      return n;
    });
    CHILD_CHECK(invals.first >= 1);
    CHILD_CHECK(invals.second >= 1);
    CHILD_CHECK_EQ(e.v->tr_lvl, 0);

    // Checkin of the edited file: \main\1 holds the edit, the view server is told that f.c
    // names it, and the view-private file goes.
    qltest::write_file(on_m("f.c"), "edited\n");
    objtest::Record ci("ci");
    tbs_dbid_t made = 0;
    CHILD_CHECK_EQ(vob_utl_checkin(e.v, kPname, nullptr, road.element, road.main, kTag, kHost,
                                   kStg, &kView, 1, 0, 0, 0, 0, 0, &ci.info, &made),
                   0);
    CHILD_CHECK_EQ(made, ck);
    {
      vobh_t dv = nullptr;
      CHILD_CHECK_EQ(map_mount_pname_to_vobh(kPname, 1, 0, &dv), 0);
      CHILD_CHECK(dv == e.v);
    }
    char id[1024] = "";
    CHILD_CHECK_EQ(ver_get_idstr(e.v, made, sizeof id, id), 0);
    CHILD_CHECK_EQ(std::string(id), std::string("\\main\\1"));
    CHILD_CHECK_EQ(bytes_of_version(e, e.v, made), std::string("edited\n"));
    CHILD_CHECK(!std::filesystem::exists(on_m("f.c.keep")));
    CHILD_CHECK_EQ(qltest::read_file(on_m("f.c")), std::string("shown\n"));
    CHILD_CHECK_EQ(count_log(view, "change_oid"), 1);
    CHILD_CHECK_EQ(e.v->tr_lvl, 0);

    // Checkout again from \main\1, then cancel it keeping the file: f.c.keep, no checkout.
    // (What the view showed at f.c is no file of the view's own: the stand-in drive drops it.)
    std::filesystem::remove(on_m("f.c"));
    CHILD_CHECK_EQ(check_out(e.v, road, kPname, 0, &ck), 0);
    CHILD_CHECK_EQ(ver_get_pred_ver(e.v, ck, &pred), 0);
    CHILD_CHECK_EQ(pred, made);
    qltest::write_file(on_m("f.c"), "second edit\n");
    objtest::Record un("unco");
    CHILD_CHECK_EQ(vob_utl_uncheckout(e.v, kPname, road.element, road.main, kTag, kHost, kStg,
                                      &kView, 1, &un.info),
                   0);
    {
      auto g = e.s->db.lock();
      CHILD_CHECK(e.s->vob->queries.ckouts.empty());
    }
    CHILD_CHECK_EQ(qltest::read_file(on_m("f.c.keep")), std::string("second edit\n"));
    CHILD_CHECK(!std::filesystem::exists(on_m("f.c")));
    CHILD_CHECK_EQ(e.v->tr_lvl, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  // The view selected what was checked out and checked in: no selection warning.
  EXPECT_THAT(r.err, Not(HasSubstr("not selected by view")));
  EXPECT_THAT(r.err, Not(HasSubstr("VOB updated")));
  EXPECT_THAT(r.err, Not(HasSubstr("is already a version")));
  EXPECT_THAT(r.out, HasSubstr("Private version of \"M:\\vw\\vob\\f.c\" saved in "
                               "\"M:\\vw\\vob\\f.c.keep\".\n"));
}

// The data pathname of a checkin: a version of the element shown there is data already
// stored, which is reported before the checkin goes on; the view's checked-out file, which
// names the checked-out version too, is not, nor a file that lies in no VOB.
TEST_F(ViewRoad, DataAlreadyAVersionIsReported) {
  struct Case {
    const char *what;
    const char *data;  // the data pathname (the source pathname when not the element's)
    bool shows_main0;  // the view shows \main\0 there, else the checked-out version as its file
    bool warned;
  };
  const Case cases[] = {
      {"a version of the element", "M:\\vw\\vob\\g.c", true, true},
      {"the checked-out file", kPname, false, false},
      {"a file outside any VOB", "C:\\in\\g.c", true, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = on_road([&](Env &e, ViewSide &v, const Road &road) -> int {
      tbs_dbid_t ck = 0;
      CHILD_CHECK_EQ(check_out(e.v, road, kPname, 0, &ck), 0);
      tbs_oid_t main0{}, ck_oid{};
      {
        auto g = e.s->db.lock();
        main0 = e.s->vob->find(road.main0)->oid;
        ck_oid = e.s->vob->find(ck)->oid;
      }
      const std::string data = k.data;
      const std::string leaf = data.substr(data.rfind('\\') + 1);
      if (data.rfind("C:", 0) == 0)
        host().write_file("drive_c/in/" + leaf, "from elsewhere\n");
      else
        qltest::write_file(on_m(leaf), "from elsewhere\n");
      v.dezo->with([&](testbed::DezoModel &m) {
        testbed::DezoObject o;
        o.view_uuid = kView;
        o.tag = kTag;
        o.fh = data == kPname ? fh(2) : fh(3);
        o.oid = o.vstat.obj_oid = k.shows_main0 ? main0 : ck_oid;
        o.vstat.mtype = k.shows_main0 ? kMtypeVersion : kViewPrivate;
        o.vstat.elem_oid = road.elem_oid;
        m.xstat = nullptr;
        m.objects[data] = o;
        return 0;
      });
      objtest::Record ci("ci");
      tbs_dbid_t made = 0;
      CHILD_CHECK_EQ(vob_utl_checkin(e.v, kPname, data == kPname ? nullptr : data.c_str(),
                                     road.element, road.main, kTag, kHost, kStg, &kView, 0, 0, 0,
                                     0, 0, 0, &ci.info, &made),
                     0);
      CHILD_CHECK_EQ(made, ck);
      CHILD_CHECK_EQ(bytes_of_version(e, e.v, made), std::string("from elsewhere\n"));
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err << event_log();
    EXPECT_THAT(r.err, Not(HasSubstr("VOB updated")));
    const std::string warning = "Data checked in (\"" + std::string(k.data) +
                                "\") is already a version (\"\\main\\0\").\n";
    if (k.warned) {
      EXPECT_THAT(r.err, HasSubstr(warning));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("is already a version")));
    }
  }
}

// An import checks out the latest version and checks the file in at once: one new version
// holding the file's bytes, no checkout left.
TEST_F(ViewRoad, AnImportMakesOneVersionOfAFile) {
  host().write_file("drive_c/in/f.c", "imported\n");
  const auto r = on_road([&](Env &e, ViewSide &, const Road &road) -> int {
    objtest::Record rec("import");
    tbs_dbid_t made = 0;
    CHILD_CHECK_EQ(vob_utl_import_version(e.v, kPname, "C:\\in\\f.c", 1, road.element, road.main,
                                          kTag, kHost, kStg, &kView, 0, 0, &rec.info, 0, &made),
                   0);
    CHILD_CHECK(made != 0);
    char id[1024] = "";
    CHILD_CHECK_EQ(ver_get_idstr(e.v, made, sizeof id, id), 0);
    CHILD_CHECK_EQ(std::string(id), std::string("\\main\\1"));
    CHILD_CHECK_EQ(bytes_of_version(e, e.v, made), std::string("imported\n"));
    {
      auto g = e.s->db.lock();
      CHILD_CHECK(e.s->vob->queries.ckouts.empty());
    }
    CHILD_CHECK_EQ(e.v->tr_lvl, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
}

// Where the VOB's data travel through the file copy service, the checkout fetches the
// cleartext through it into a temporary file, places its bytes and removes the temporary file.
TEST_F(ViewRoad, TheCleartextComesThroughTheFileCopyService) {
  // The storage's share leads nowhere: only the file copy service reaches the data.
  host().set_setting("share.vobs", host().path() + "/nowhere");
  const auto r = on_road([&](Env &e, ViewSide &, const Road &road) -> int {
    tbs_dbid_t ck = 0;
    CHILD_CHECK_EQ(check_out(e.v, road, kPname, 0, &ck), 0);
    CHILD_CHECK_EQ(qltest::read_file(on_m("f.c")), std::string("data 0\n"));
    return 0;
  }, true);
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_TRUE(tmp_files().empty());
}

// The VOB's pool map decides where the cleartext of a checkout is read: a pool mapped to
// another directory is read there, not below the storage directory.
TEST_F(ViewRoad, TheCleartextIsReadWhereThePoolMapPutsIt) {
  host().write_file("drive_c/mapped/c0", "mapped data\n");
  const auto r = on_road([&](Env &e, ViewSide &v, const Road &road) -> int {
    v.vobs->with([&](testbed::DezoVobModel &m) {
      m.vobs[0].poolmaps = {{e.pool_rel + "\\", "C:\\mapped\\"}};
      return 0;
    });
    CHILD_CHECK_EQ(map_fill_in_poolmaps(e.v, nullptr, 0), 0);
    CHILD_CHECK_EQ(e.v->poolmap_count, 1);
    tbs_dbid_t ck = 0;
    CHILD_CHECK_EQ(check_out(e.v, road, kPname, 0, &ck), 0);
    CHILD_CHECK_EQ(qltest::read_file(on_m("f.c")), std::string("mapped data\n"));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
}

// A checkout to another target whose data predecessor is a derived-object version: the view
// winks the derived object in under the target's name instead of a copy, and the element's own
// file is left as it is.
TEST_F(ViewRoad, ADerivedObjectIsWinkedInAtTheTarget) {
  const auto r = on_road([&](Env &e, ViewSide &v, const Road &road) -> int {
    qltest::write_file(on_m("f.c"), "mine\n");
    {
      auto g = e.s->db.lock();
      e.s->vob->modify(road.main0, [](vobdb::Object &x) { x.mtype = kMtypeDoVersion; }, true);
    }
    tbs_dbid_t ck = 0;
    const char *target = "M:\\vw\\vob\\out.o";
    CHILD_CHECK_EQ(check_out(e.v, road, target, CKOUT_OPT_NO_SELECTION_WARN, &ck), 0);
    bool named = false;
    for (const testbed::ViewObject &o : v.view->model().find(kView)->objects)
      if (o.fhandle.words[0] == 1)
        for (const testbed::ViewEntry &en : o.entries) named = named || en.name == "out.o";
    CHILD_CHECK(named);
    CHILD_CHECK(!std::filesystem::exists(on_m("out.o")));
    CHILD_CHECK_EQ(qltest::read_file(on_m("f.c")), std::string("mine\n"));
    CHILD_CHECK(!std::filesystem::exists(on_m("f.c.keep")));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
}

// What the view server refuses after the VOB changed only warns: a failed request to remember
// the VOB's pathname leaves the checkout going on, and a refused change of the element's object
// (not the statuses that say there was nothing to change) leaves the checked-in version.
TEST_F(ViewRoad, ViewServerRefusalsOnlyWarn) {
  constexpr uint32_t kSavePath = 45, kChangeOid = 13, kChangeOid9 = 118;
  struct Case {
    const char *what;
    uint32_t proc;
    int32_t status;
    const char *text;  // nullptr: no warning
  };
  const Case cases[] = {
      {"remembering the VOB's pathname", kSavePath, TBS_ST_EACCES,
       "Unable to update view \"vw\": "},
      {"nothing to change", kChangeOid, 1087, nullptr},
      {"change refused", kChangeOid, 1099,
       "Operation \"view_change_oid\" failed (\"M:\\vw\\vob\\f.c\"): "},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = on_road([&](Env &e, ViewSide &v, const Road &road) -> int {
      if (k.proc == kSavePath) v.view->set_status(kSavePath, k.status, 1);
      tbs_dbid_t ck = 0, made = 0;
      CHILD_CHECK_EQ(check_out(e.v, road, kPname, 0, &ck), 0);
      CHILD_CHECK(ck != 0);
      if (k.proc == kChangeOid) {
        v.view->set_status(kChangeOid, k.status, 1);
        v.view->set_status(kChangeOid9, k.status, 1);
      }
      objtest::Record ci("ci");
      CHILD_CHECK_EQ(vob_utl_checkin(e.v, kPname, nullptr, road.element, road.main, kTag, kHost,
                                     kStg, &kView, 0, 0, 0, 0, 0, 0, &ci.info, &made),
                     0);
      CHILD_CHECK_EQ(made, ck);
      CHILD_CHECK_EQ(bytes_of_version(e, e.v, made), std::string("data 0\n"));
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err << event_log();
    if (k.text != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.text));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("Warning")));
    }
    if (k.proc == kChangeOid && k.text != nullptr) {
      EXPECT_THAT(r.err, HasSubstr("VOB updated, but view update of checkin of "
                                   "\"M:\\vw\\vob\\f.c\" failed: "));
    }
  }
}

// A checkin in a snapshot view leaves the workspace's file as the new version's, with its
// stored mode: kept as a copy when asked, and removed only when the data came from elsewhere
// (the element is reloaded then).  An element the view does not load is warned of.
TEST_F(ViewRoad, ASnapshotViewsFileStaysAsTheCheckedInVersion) {
  struct Case {
    const char *what;
    int keep;
    bool from_elsewhere, loaded;
    bool stays, kept;
  };
  const Case cases[] = {
      {"kept as a copy", 1, false, false, true, true},
      {"left in place", 0, false, false, true, false},
      {"data from elsewhere", 0, true, false, false, false},
      {"loaded", 0, false, true, true, false},
  };
  host().write_file("drive_c/in/g.c", "from elsewhere\n");
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = on_road(
        [&](Env &e, ViewSide &v, const Road &road) -> int {
          testbed::View &view = *v.view->model().find(kView);
          if (k.loaded) {
            auto shows = view.selector;
            view.selector = [shows](const std::string &name, testbed::ViewObject &o) {
              shows(name, o);
              if (name == "f.c") o.name_state |= 0x200;
            };
          }
          put_in_registry(*e.s, vobtest::uuid(1), "\\vob");
          CHILD_CHECK(as_workspace(v, m_, VIEW_FRZ_STATE_LOADED, false));
          objtest::Record co("co");
          tbs_dbid_t ck = 0;
          CHILD_CHECK_EQ(branch_checkout(e.v, road.main, kHost, kStg, &kView, 0, 1, nullptr, 0,
                                         &co.info, 0, nullptr, &ck),
                         0);
          qltest::write_file(on_m("f.c"), "edited\n");
          objtest::Record ci("ci");
          tbs_dbid_t made = 0;
          CHILD_CHECK_EQ(vob_utl_checkin(e.v, kPname, k.from_elsewhere ? "C:\\in\\g.c" : nullptr,
                                         road.element, road.main, kTag, kHost, kStg, &kView, 0,
                                         0, 0, k.keep, 0, 0, &ci.info, &made),
                         0);
          CHILD_CHECK_EQ(made, ck);
          CHILD_CHECK_EQ(bytes_of_version(e, e.v, made),
                         std::string(k.from_elsewhere ? "from elsewhere\n" : "edited\n"));
          CHILD_CHECK_EQ(std::filesystem::exists(on_m("f.c")), k.stays);
          CHILD_CHECK_EQ(std::filesystem::exists(on_m("f.c.keep")), k.kept);
          if (k.stays) {
            CHILD_CHECK_EQ(qltest::read_file(on_m("f.c")), std::string("edited\n"));
            // The stored mode of \main\0 went to the new version: read-only.
            struct stat st {};
            CHILD_CHECK_EQ(::stat(on_m("f.c").c_str(), &st), 0);
            CHILD_CHECK_EQ(st.st_mode & S_IWUSR, 0u);
          }
          if (k.kept) CHILD_CHECK_EQ(qltest::read_file(on_m("f.c.keep")), std::string("edited\n"));
          CHILD_CHECK_EQ(count_log(view, "change_oid"), 0);
          return 0;
        },
        false, true);
    EXPECT_EQ(r.status, 0) << r.err << event_log();
    EXPECT_THAT(r.err, Not(HasSubstr("VOB updated")));
    const std::string unloaded = "Element \"M:\\vw\\vob\\f.c\" is no longer being loaded";
    if (k.loaded) {
      EXPECT_THAT(r.err, Not(HasSubstr(unloaded)));
    } else {
      EXPECT_THAT(r.err, HasSubstr(unloaded));
    }
  }
}

// A checkout in a snapshot view places the data at the workspace's file: a loaded file that
// holds the checked-out version's data stays as it is and becomes writable; a missing one is
// copied from the cleartext; a hijacked one is kept under its ".keep" name first.
TEST_F(ViewRoad, ASnapshotCheckoutPlacesTheDataAtTheWorkspacesFile) {
  struct Case {
    const char *what;
    const char *file;  // nullptr: none on disk
    bool hijacked;
    const char *placed;
    const char *kept;  // nullptr: none
  };
  const Case cases[] = {
      {"loaded file", "as loaded\n", false, "as loaded\n", nullptr},
      {"missing file", nullptr, false, "data 0\n", nullptr},
      {"hijacked file", "hijacked\n", true, "data 0\n", "hijacked\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = on_road(
        [&](Env &e, ViewSide &v, const Road &road) -> int {
          put_in_registry(*e.s, vobtest::uuid(1), "\\vob");
          CHILD_CHECK(as_workspace(v, m_, VIEW_FRZ_STATE_LOADED, k.hijacked));
          testbed::View &view = *v.view->model().find(kView);
          auto shows = view.selector;
          view.selector = [shows](const std::string &name, testbed::ViewObject &o) {
            shows(name, o);
            if (name == "f.c") o.name_state |= 0x200;
          };
          if (k.file != nullptr) {
            qltest::write_file(on_m("f.c"), k.file);
            CHILD_CHECK_EQ(::chmod(on_m("f.c").c_str(), 0444), 0);
          }
          ViewClient vc;
          CHILD_CHECK_EQ(view_get_handle_config("", kHost, kStg, &kView, 0, &vc.h), 0);
          objtest::Record rec("co");
          tbs_dbid_t ck = 0;
          CHILD_CHECK_EQ(vob_utl_checkout_pvt(e.v, kPname, kPname, road.element, road.main,
                                              road.main0, 0, vc.h, kTag, kHost, kStg, &kView, 0,
                                              nullptr, 0, &rec.info, nullptr, nullptr, nullptr, 0,
                                              nullptr, &ck),
                         0);
          db_dbid_t pred = 0;
          CHILD_CHECK_EQ(ver_get_pred_ver(e.v, ck, &pred), 0);
          CHILD_CHECK_EQ(pred, road.main0);
          CHILD_CHECK_EQ(qltest::read_file(on_m("f.c")), std::string(k.placed));
          struct stat st {};
          CHILD_CHECK_EQ(::stat(on_m("f.c").c_str(), &st), 0);
          CHILD_CHECK((st.st_mode & S_IWUSR) != 0);
          CHILD_CHECK_EQ(std::filesystem::exists(on_m("f.c.keep")), k.kept != nullptr);
          if (k.kept != nullptr)
            CHILD_CHECK_EQ(qltest::read_file(on_m("f.c.keep")), std::string(k.kept));
          return 0;
        },
        false, true);
    EXPECT_EQ(r.status, 0) << r.err << event_log();
    EXPECT_THAT(r.err, Not(HasSubstr("could not copy")));
  }
}

// A hijacked file kept by a checkout of another version than the one it was loaded as (the
// branch's latest, \main\1, over the loaded \main\0) is merged with the checked-out data: that
// data goes to a ".checkedout" copy, and both contributors stay, named, whatever the merge
// gives (the stand-in manager has no merge).
TEST_F(ViewRoad, AKeptHijackedFileIsMergedWithTheCheckedOutVersion) {
  const auto r = on_road(
      [&](Env &e, ViewSide &v, const Road &road) -> int {
        put_in_registry(*e.s, vobtest::uuid(1), "\\vob");
        CHILD_CHECK(as_workspace(v, m_, VIEW_FRZ_STATE_LOADED, true));
        tbs_oid_t main0{}, main1{};
        {
          auto g = e.s->db.lock();
          vobdb::Fixture f(*e.s->vob);
          const db_dbid_t v1 = f.version(road.main);
          e.s->vob->ver_containers[v1] = 9000;
          e.s->vob->modify(v1, [](vobdb::Object &x) { x.fstat.mode = 0444; }, true);
          main0 = e.s->vob->find(road.main0)->oid;
          main1 = e.s->vob->find(v1)->oid;
        }
        // The workspace holds \main\0; the view server finds \main\1's cleartext by its oid.
        testbed::View &view = *v.view->model().find(kView);
        view.selector = [main0](const std::string &name, testbed::ViewObject &o) {
          if (name != "f.c") return;
          o.vstat.obj_oid = main0;
          o.vstat.mtype = kMtypeVersion;
          o.name_state = 1 | 0x200;
          o.word = 1;
        };
        view_vstat_t latest{};
        latest.mtype = kMtypeVersion;
        latest.obj_oid = main1;
        testbed::ViewFixture(v.view->model())
            .on(kView)
            .file(fh(1), "f.c@@latest", fh(3), latest)
            .text(fh(3), "cltxt", e.pool_rel + "\\c0");
        qltest::write_file(on_m("f.c"), "hijacked\n");
        const ckout_choose_fn keep = [](const char *, void *, int, ckout_choice_t *recs, int,
                                        int hijacked, int *keep_hijacked) {
          *keep_hijacked = hijacked;
          return recs[0].needs_merge != 0 ? -2 : -1;
        };
        ViewClient vc;
        CHILD_CHECK_EQ(view_get_handle_config("", kHost, kStg, &kView, 0, &vc.h), 0);
        objtest::Record rec("co");
        tbs_dbid_t ck = 0;
        CHILD_CHECK_EQ(vob_utl_checkout_pvt(e.v, kPname, kPname, road.element, road.main, 0, 0,
                                            vc.h, kTag, kHost, kStg, &kView, 0, nullptr, 0,
                                            &rec.info, keep, nullptr, nullptr, 0, nullptr, &ck),
                       0);
        CHILD_CHECK(ck != 0);
        CHILD_CHECK_EQ(qltest::read_file(on_m("f.c.hijacked")), std::string("hijacked\n"));
        CHILD_CHECK_EQ(qltest::read_file(on_m("f.c.checkedout")), std::string("data 0\n"));
        return 0;
      },
      false, true);
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("The merge of the hijacked file has not succeeded.\n"));
  EXPECT_THAT(r.out, HasSubstr("The hijacked contributor has been saved as "
                               "\"M:\\vw\\vob\\f.c.hijacked\"\n"));
  EXPECT_THAT(r.out, HasSubstr("The checkout contributor has been saved as "
                               "\"M:\\vw\\vob\\f.c.checkedout\"\n"));
}

}  // namespace utl_view_road_test
}  // namespace
