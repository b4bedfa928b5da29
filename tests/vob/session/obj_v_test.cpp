// Objects seen through views against hostA's database stand-in, a view server on hostA (view
// "v") and, where the case needs the process's view or the view root, the stand-in driver.
#include "vob/session/obj_v.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "child_check.h"
#include "dezo/dezo_ioctl.h"
#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/view/view_server.h"
#include "view/clnt/view_mfs.h"
#include "view/clnt/view_xdr_obj.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {
namespace obj_v_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

// The VOB is registered under this tag, and the expected texts below spell it out as literals, so
// a change here must be made there as well.
constexpr char kMountDir[] = "\\vobs\\src";
constexpr vob_mtype_t kLabelType = 20;
constexpr vob_mtype_t kPoolType = 12;

// One value identifies view "v" in the driver's model, the view server's model and both registry
// entries; these must agree for the tag to lead to the served view.
tbs_uuid_t view_uuid() {
  tbs_uuid_t u{};
  u.time_low = 0x4242;
  u.node[5] = 9;
  return u;
}

// Handles differ in the first word alone: build() uses 1 for the VOB root and 2 for foo.c.
view_fhandle_t fh(uint32_t n) {
  view_fhandle_t f{};
  f.words[0] = n;
  return f;
}

// What one case sets up: the view's objects and the VOB's.
struct World {
  vobh_t h = nullptr;
  vobdb::Fixture::Element file;  // foo.c with one version
  db_dbid_t label = 0, pool = 0;
  // The cases reach into this server's model after build() to change what the view answers.
  std::unique_ptr<testbed::ViewServer> view;
  std::unique_ptr<testbed::Credmap> mapper;
  std::unique_ptr<testbed::DezoDriver> driver;
  // Declared after the driver it is constructed on, so that it is destroyed before it; swapping
  // the two members would destroy the driver first.
  std::unique_ptr<testbed::DezoViews> dezo;
};

class ObjV : public vobtest::VobTest {
 protected:
  void SetUp() override {
    vobtest::VobTest::SetUp();
    install_broker();
    host().set_setting("view.contact_timeout", "60");
    // A plain directory under the host's own path is set as drive M, the drive on which the
    // expected view-prefixed names start.
    const std::string m = host().path() + "/mdrive";
    mkdir(m.c_str(), 0755);
    host().set_setting("drive.m", m);
  }

  // The view "v" shows the VOB root (\.) and foo.c (its element, gpath "\foo.c"); the VOB is
  // mounted at \vobs\src.  `snapshot` sets the view's snapshot property; `driver` starts the
  // stand-in driver with the process set to `process_view`.
  bool build(Servers &s, World &w, bool snapshot = false, bool driver = false,
             const std::string &process_view = "") {
    // The driver first: the view root is read once per process.
    if (driver) {
      w.driver = std::make_unique<testbed::DezoDriver>(host().path());
      w.dezo = std::make_unique<testbed::DezoViews>(*w.driver);
      if (!w.driver->start(DEZO_VIEW_ROOT_TYPE)) return false;
      // The model is filled through with() once the driver has started. process_view may name a
      // view that is missing from m.views, as the case with "w" does.
      w.dezo->with([&](testbed::DezoModel &m) {
        m.views["v"] = {"v", view_uuid(), "\\\\hostA\\vws\\v.vws", "hostA", "/vws/v.vws"};
        m.process_view = process_view;
        return 0;
      });
    }
    w.mapper = mapper_on_a();
    if (w.mapper == nullptr) return false;
    {
      // The guard ends with this block, so the lock is not held during the register_a() call that
      // follows.
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      w.file = f.element("foo.c");
      w.label = f.type(kLabelType, "REL");
      w.pool = f.type(kPoolType, "sdft");
    }
    w.h = register_a(s, 1, kMountDir);
    if (w.h == nullptr) return false;
    tbs_oid_t elem_oid{};
    {
      // The fixture hands back dbids, while the view refers to VOB objects by oid, so the
      // element's oid is looked up here for file.obj_oid below.
      auto g = s.db.lock();
      elem_oid = s.vob->find(w.file.element)->oid;
    }
    w.view = std::make_unique<testbed::ViewServer>();
    testbed::ViewFixture vf(w.view->model());
    vf.view(view_uuid(), "/vws/v.vws").prop(VIEW_PROP_SNAPSHOT, snapshot ? 1 : 0);
    view_vstat_t root{}, file{};
    root.mtype = 2;
    file.mtype = 5;
    file.obj_oid = elem_oid;
    vf.file(fh(1), "foo.c", fh(2), file);
    // The first object is the view's root. Its status gets a type but no oid of a VOB object; the
    // case for the VOB root fills that in later.
    vf.current().objects.front().vstat = root;
    vf.text(fh(2), "gpath1", "\\foo.c");
    // This pair is how the view knows the VOB: once PathnameFailures replaces the uuid in it, the
    // VOB can no longer be located.
    vf.current().replica_roots.push_back({vobtest::uuid(1), fh(1)});
    if (!w.view->start("127.0.1.1")) return false;
    w.view->register_with(broker(0), "/vws");
    char u[64];
    const tbs_uuid_t vu = view_uuid();
    // Two entries describe the view: the tag entry gives its uuid and host, the object entry gives
    // the storage path on that host. That path must equal the one passed to vf.view() above.
    s.registry->put(RGY_DB_VIEW_TAG, std::string("-tag=v;-hostname=hostA;-global_path=") +
                                         "\\\\hostA\\vws\\v.vws;-view_uuid=" +
                                         tbs_uuid_to_str(&vu, u) + ";",
                    "site");
    s.registry->put(RGY_DB_VIEW_OBJECT, std::string("-hostname=hostA;-local_path=/vws/v.vws;") +
                                            "-view_uuid=" + tbs_uuid_to_str(&vu, u) +
                                            ";");
    return true;
  }
};

// Each case gets its own child and World, because the view root is read once per process and the
// cases need different process views.
TEST_F(ObjV, PathnamesInAView) {
  struct Case {
    const char *what;
    bool snapshot;
    bool driver;
    const char *process_view;
    uint32_t flags;
    bool root;             // the VOB root instead of foo.c
    const char *expected;  // "" for a failure
  };
  // The view asked for is "v" in all cases. With the process set to "v" the plain VOB path is
  // enough; set to "w", the same path would lead into the other view, so M:\v goes in front unless
  // the flags forbid it. The VIEW_PREFIX flag asks for the prefix even where the process view
  // matches. The trailing @@ is expected on the element and not on the root directory.
  const Case cases[] = {
      {"process set to the view", false, true, "v", 0, false, "\\vobs\\src\\foo.c@@"},
      {"view prefix asked", false, true, "v", VOB_OBJ_TO_PNAME_VIEW_PREFIX, false,
       "M:\\v\\vobs\\src\\foo.c@@"},
      {"another view set", false, true, "w", 0, false, "M:\\v\\vobs\\src\\foo.c@@"},
      {"no prefix", false, true, "w", VOB_OBJ_TO_PNAME_NO_PREFIX, false,
       "\\vobs\\src\\foo.c@@"},
      {"the VOB root", false, true, "v", 0, true, "\\vobs\\src\\."},
      // No workspace root registered for the snapshot view: its tag stands in.
      {"snapshot view without a root", true, false, "", 0, false,
       "<View v>\\vobs\\src\\foo.c@@"},
      {"snapshot form falling back", true, false, "",
       VOB_OBJ_TO_PNAME_WS_FORM | VOB_OBJ_TO_PNAME_WS_FALLBACK, false,
       "<View v>\\vobs\\src\\foo.c@@"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      CHILD_CHECK(build(s, w, c.snapshot, c.driver, c.process_view));
      if (c.root) {
        // The VOB root directory is the view's root object.
        auto g = s.db.lock();
        vobdb::Object d;
        d.mtype = 3;  // the root directory's version: no extended-naming symbol
        d.name = "root";
        db_dbid_t id = 0;
        s.vob->create(d, &id, true);
        // The view's objects are tied to the VOB's by oid, so the root's status must carry the oid
        // of the directory just created; build() left it zero.
        w.view->model().find(view_uuid())->objects.front().vstat.obj_oid = s.vob->find(id)->oid;
        // Reusing the element field lets the two calls below serve both kinds of case.
        w.file.element = id;
      }
      char out[1024] = "";
      CHILD_CHECK_EQ(obj_to_pname_flags(w.h, w.file.element, "v", nullptr, c.flags, sizeof out,
                                        out),
                     0);
      CHILD_CHECK_EQ(std::string(out), std::string(c.expected));
      // One byte short of the result and its terminator.
      const size_t n = strlen(c.expected);
      // For \vobs\src\foo.c@@ n is 17, while the text with its terminator takes 18, so the call
      // must fail and not pass off a cut name as a result.
      CHILD_CHECK_EQ(obj_to_pname_flags(w.h, w.file.element, "v", nullptr, c.flags, n, out),
                     TBS_ST_ENAMETOOLONG);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The driver is not started here. Each case breaks one condition, and since the status is
// TBS_ST_ERROR for all of them, the message is what tells the failures apart.
TEST_F(ObjV, PathnameFailures) {
  struct Case {
    const char *what;
    int kind;  // 0 unlocatable VOB, 1 transaction open, 2 a pool, 3 quiet unlocatable
    tbs_status_t status;
    const char *text;
  };
  const Case cases[] = {
      {"VOB unknown to the view", 0, TBS_ST_ERROR,
       "Unable to locate VOB \"\\vobs\\src\" from view \"v\" server host \"hostA\".\n"},
      {"quiet", 3, TBS_ST_ERROR, nullptr},
      {"in a transaction", 1, TBS_ST_ERROR,
       "Can't perform operation \"obj_to_pname_flags\" while transaction in progress.\n"},
      {"a pool", 2, TBS_ST_ERROR, "Operation \"obj_to_pname_gpath\" not supported"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      CHILD_CHECK(build(s, w));
      // With uuid(7) in the pair the view holds no root for replica uuid(1). Kinds 0 and 3 share
      // this failure and differ in the quiet flag.
      if (c.kind == 0 || c.kind == 3)
        w.view->model().find(view_uuid())->replica_roots[0].first = vobtest::uuid(7);
      tbs_dbid_t obj = c.kind == 2 ? w.pool : w.file.element;
      db_db_h_t dbh = nullptr;
      // A read transaction is enough to make the call refuse, and the refused call must leave it
      // open: ending it through the same dbh has to succeed below.
      if (c.kind == 1) CHILD_CHECK_EQ(map_db_start_trans(w.h, 1, MAP_DB_INTENT_READ, &dbh), 0);
      char out[1024];
      CHILD_CHECK_EQ(obj_to_pname_flags(w.h, obj, "v", nullptr,
                                        c.kind == 3 ? VOB_OBJ_TO_PNAME_QUIET : 0u, sizeof out,
                                        out),
                     c.status);
      if (dbh != nullptr) CHILD_CHECK_EQ(map_db_end_trans(w.h, &dbh), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // A message may reach stderr or the event log, so both are searched as one text. The quiet
    // case has no text of its own and requires that the locating message is absent from both.
    const std::string all = r.err + event_log();
    if (c.text != nullptr)
      EXPECT_THAT(all, HasSubstr(c.text));
    else
      EXPECT_THAT(all, Not(HasSubstr("Unable to locate")));
  }
}

TEST_F(ObjV, NamesAndSelectors) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    CHILD_CHECK(build(s, w));
    char out[1024];
    // Without a view tag there is no name to give for a file element, and "?" comes back with
    // status 0, so success alone does not prove a real name.
    CHILD_CHECK_EQ(obj_get_any_name(w.h, w.file.element, nullptr, 0, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "?");
    CHILD_CHECK_EQ(obj_get_any_name(w.h, w.label, nullptr, 0, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "REL");
    // "REL" needs four bytes with its terminator, one more than is offered.
    CHILD_CHECK_EQ(obj_get_any_name(w.h, w.label, nullptr, 0, 3, out), TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(obj_get_selector(w.h, w.label, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "lbtype:REL@\\vobs\\src");
    // The element whose name came out as "?" above gets no selector: here the lack of a name is an
    // error.
    CHILD_CHECK_EQ(obj_get_selector(w.h, w.file.element, sizeof out, out), TBS_ST_ERROR);
    tbs_oid_t label_oid{};
    {
      auto g = s.db.lock();
      label_oid = s.vob->find(w.label)->oid;
    }
    // The universal form puts identities in place of both names: the label's oid, and a uuid
    // computed from the VOB's oid. It therefore does not depend on the local tag \vobs\src.
    const std::string universal =
        "oid:" + vobtest::text(label_oid) + "@vobuuid:" + [&] {
          tbs_uuid_t u{};
          tbs_oid_to_uuid(&s.vob_oid, &u);
          return vobtest::text(u);
        }();
    CHILD_CHECK_EQ(obj_get_uselector(w.h, w.label, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), universal);
    CHILD_CHECK_EQ(obj_get_uselector(w.h, w.label, universal.size(), out), TBS_ST_ENAMETOOLONG);
    // Replica selectors: found, not found, VOB unknown here.
    CHILD_CHECK_EQ(obj_get_replica_selector(&s.vob_oid, &label_oid, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "REL@\\vobs\\src");
    // The VOB is known but the object is not, so just the object part falls back to an oid. For
    // other_vob below the VOB part falls back too, although label_oid exists in the registered
    // VOB.
    const tbs_oid_t nowhere = vobtest::oid(77);
    CHILD_CHECK_EQ(obj_get_replica_selector(&s.vob_oid, &nowhere, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "oid:" + vobtest::text(nowhere) + "@\\vobs\\src");
    const tbs_oid_t other_vob = vobtest::oid(78);
    CHILD_CHECK_EQ(obj_get_replica_selector(&other_vob, &label_oid, sizeof out, out), 0);
    tbs_uuid_t other_uuid{};
    tbs_oid_to_uuid(&other_vob, &other_uuid);
    CHILD_CHECK_EQ(std::string(out),
                   "oid:" + vobtest::text(label_oid) + "@vobuuid:" + vobtest::text(other_uuid));
    CHILD_CHECK_EQ(obj_build_genl_selector(out, "", w.h, 1, 15, sizeof out), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(obj_build_uselector(nullptr, &s.vob_oid, sizeof out, out), TBS_ST_EINVAL);
    // A hyperlink is named by its id text, which names its VOB already.
    db_dbid_t hlink = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      vobdb::Object o;
      o.mtype = 10;
      o.type = f.type(16, "design");
      s.vob->create(o, &hlink, true);
    }
    // The text joins the type's name, the hyperlink's dbid and the VOB tag: a dbid of 30 would
    // give design@30@\vobs\src. Both functions must return it without a kind in front or a second
    // VOB suffix.
    const std::string id = "design@" + std::to_string(hlink) + "@\\vobs\\src";
    CHILD_CHECK_EQ(obj_get_any_name(w.h, hlink, nullptr, 0, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), id);
    CHILD_CHECK_EQ(obj_get_genl_selector_from_dbid(hlink, w.h, 0, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), id);
    // With a view tag, a file is named by its pathname in the view.
    CHILD_CHECK_EQ(obj_get_any_name(w.h, w.file.element, "v", 1, sizeof out, out), 0);
    // A substring is compared, which leaves open whether a view prefix or a version suffix
    // surrounds the path.
    CHILD_CHECK(std::string(out).find("\\vobs\\src\\foo.c") != std::string::npos);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A failure shows both in the status and in warning texts. The cases vary where it arises: in the
// view server's answer, or in the snapshot update that comes on top of the server call.
TEST_F(ObjV, InvalidationWarnsOnly) {
  struct Case {
    const char *what;
    bool snapshot;
    tbs_status_t view_status;
    const char *tag;
    bool expect_ok;
    // All of these must appear on stderr; an empty list requires that no "Trouble" message
    // appears.
    std::vector<const char *> texts;
  };
  const Case cases[] = {
      {"empty tag", false, 0, "", true, {}},
      {"dynamic view", false, 0, "v", true, {}},
      {"view failure", false, TBS_ST_ERROR, "v", false,
       {"Operation \"view_inval_obj\" failed:", "Trouble invalidating object in dezo/view caches: "}},
      {"snapshot without a workspace layer", true, 0, "v", false,
       {"Trouble updating object in snapshot view: ",
        "A separate update may need to be performed in order to reflect the results of the "
        "operation in the snapshot view.\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      CHILD_CHECK(build(s, w, c.snapshot));
      w.view->model().find(view_uuid())->ctl.inval_status = c.view_status;
      const tbs_status_t st = obj_inval_obj(w.h, w.file.versions[0], c.tag, 13, 0);
      CHILD_CHECK_EQ(st == 0, c.expect_ok);
      const size_t told = w.view->model().find(view_uuid())->ctl.invalidations.size();
      // The request reaches the server once for tag "v" even where the call as a whole fails, and
      // not at all for an empty tag.
      CHILD_CHECK_EQ(told, std::string(c.tag).empty() ? 0u : 1u);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *t : c.texts) {
      EXPECT_THAT(r.err, HasSubstr(t));
    }
    if (c.texts.empty()) {
      EXPECT_THAT(r.err, Not(HasSubstr("Trouble")));
    }
  }
}

TEST_F(ObjV, NameInvalidations) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    CHILD_CHECK(build(s, w, true));
    tbs_uuid_t replica = vobtest::uuid(1);
    const tbs_oid_t dir = vobtest::oid(5);
    // A snapshot view is not brought in step for a name known only by oids.
    CHILD_CHECK_EQ(obj_inval_oid_name_oid(&replica, &dir, "x.c", "v", 17, 0), 0);
    CHILD_CHECK_EQ(obj_inval_oid_name_oid(&replica, &dir, "x.c", "", 17, 0), 0);
    // An operation the workspace table does not know.
    tbs_oid_t elem{};
    {
      auto g = s.db.lock();
      elem = s.vob->find(w.file.element)->oid;
    }
    // Status 0 is expected although the snapshot view is left as it was, so a caller cannot learn
    // of that from the status.
    CHILD_CHECK(obj_inval_elem_oid(w.h, &elem, "v", 13, 1) == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The text is looked for in the stderr of the whole child, so this does not show which of the
  // calls above wrote it.
  EXPECT_THAT(r.err, HasSubstr("Snapshot view was not updated.  Feature not yet implemented.\n"));
}

}  // namespace obj_v_test
}  // namespace
